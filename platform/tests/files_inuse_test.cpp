// The file system as several panel processes see it: the in-use rule, share modes, and volumes
// attached by another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <thread>

#include "../src/files/in_use.h"
#include "../src/internal.h"
#include "ce/file.h"
#include "ce_testing.h"

namespace {

using namespace ce;
using ce::testing::TempPanel;

// Both read and write sharing. It is the default share of every helper open here, and it is also
// passed to the child, in decimal, as the share mode the holder uses.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens or makes a file through the CE API with no flags and no template. Because the share
// defaults to kShareAll, a helper's open only collides with handles that themselves refuse
// sharing.
HANDLE Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD share = kShareAll) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

// Replaces the file with content through the API. Returns 0, or the Win32 error of the step that
// failed.
DWORD Put(const std::wstring& path, const std::string& content) {
  HANDLE h = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD done = 0;
  // The write's error is read before CloseHandle runs, because the close could otherwise overwrite
  // the last error.
  DWORD error = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr) ? 0 : GetLastError();
  CloseHandle(h);
  return error;
}

// Reads at most 256 bytes in a single ReadFile, which is enough for the short contents these tests
// write. A failed open comes back as "<error N>" text, so a test can compare it as a string, as
// the attached-volume test does.
std::string Get(const std::wstring& path) {
  HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
  char buf[256];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return std::string(buf, got);
}

// Looks at the host file system directly, not through the CE API, because the ready marker is a
// host path.
bool Exists(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0;
}

// A second panel process that holds a file open until released.
class Holder {
 public:
  // Starts the child with the given arguments followed by two host paths: the ready marker, which
  // WaitReady polls for, and the release marker, which Release writes before waiting for the child
  // to exit.
  Holder(TempPanel& panel, const std::vector<std::string>& args) {
    // The counter keeps the markers of every Holder in this process apart, so a second holder in
    // one test never sees the first holder's ready file.
    static int serial = 0;
    const std::string base = panel.root() + "/holder" + std::to_string(++serial);
    ready_ = base + ".ready";
    release_ = base + ".release";
    std::vector<std::string> argv = {ce::testing::ProgramPath("platform_files_child")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(ready_);
    argv.push_back(release_);
    pid_ = ce::testing::StartProgram(panel.root(), argv);
  }
  // A test that stops at a failed ASSERT still releases its child here. After Release or Kill,
  // pid_ is -1 and nothing is waited for again.
  ~Holder() {
    if (pid_ > 0) Release();
  }
  // True once the child has the file open.
  bool WaitReady() {
    // Polls every 5 ms for up to 30 seconds. A false result means the marker never appeared, and
    // every caller ASSERTs on it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Exists(ready_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Returns the child's exit status. The tests expect 0 from a child that was let go normally.
  int Release() {
    ce::testing::WriteHostFile(release_, "go");
    int code = ce::testing::WaitProgram(pid_);
    pid_ = -1;
    return code;
  }
  // Ends the child with SIGKILL so it never closes its file itself. The test expects 128 + SIGKILL
  // back as the status.
  int Kill() {
    ::kill(pid_, SIGKILL);
    int code = ce::testing::WaitProgram(pid_);
    pid_ = -1;
    return code;
  }

 private:
  std::string ready_, release_;
  int pid_ = -1;
};

// Each test gets a fresh TempPanel, and the Holder children are started in its root so they work
// on the same panel.
class InUse : public ::testing::Test {
 protected:
  TempPanel panel_;
};

TEST_F(InUse, AFileOpenInAnotherProcessCanBeMovedButNotDeletedOrOverwritten) {
  // Both files exist before the holder starts, because the holder opens an existing file.
  ASSERT_EQ(Put(L"\\MMCMemory\\held.txt", "held"), 0u);
  ASSERT_EQ(Put(L"\\MMCMemory\\other.txt", "other"), 0u);
  // With share kShareAll the holder lets others read and write, so every refusal below comes from
  // the in-use rule and not from the share mode.
  Holder holder(panel_, {"hold", "\\MMCMemory\\held.txt", std::to_string(kShareAll)});
  ASSERT_TRUE(holder.WaitReady());

  struct Case {
    const char* what;
    std::function<bool()> call;
  };
  // Each call would remove or replace the held file. The delete spells the name in another case,
  // so the in-use check has to match names case-insensitively.
  const Case refused[] = {
      {"delete", [] { return DeleteFileW(L"\\mmcmemory\\HELD.TXT") != FALSE; }},
      {"create always", [] { return Open(L"\\MMCMemory\\held.txt", GENERIC_WRITE, CREATE_ALWAYS) != INVALID_HANDLE_VALUE; }},
      {"truncate", [] { return Open(L"\\MMCMemory\\held.txt", GENERIC_WRITE, TRUNCATE_EXISTING) != INVALID_HANDLE_VALUE; }},
      {"copy onto", [] { return CopyFileW(L"\\MMCMemory\\other.txt", L"\\MMCMemory\\held.txt", FALSE) != FALSE; }},
  };
  // GetLastError is read straight after each call, before any other call can change it.
  for (const auto& c : refused) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << c.what;
  }
  // Moving onto it is refused as any move onto an existing name is.
  EXPECT_FALSE(MoveFileW(L"\\MMCMemory\\other.txt", L"\\MMCMemory\\held.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // None of the refused calls touched the content.
  EXPECT_EQ(Get(L"\\MMCMemory\\held.txt"), "held");

  // The holder shares reading and writing: opening it for both still works.
  HANDLE both = Open(L"\\MMCMemory\\held.txt", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  EXPECT_NE(both, INVALID_HANDLE_VALUE);
  CloseHandle(both);

  // Moved aside, it stays in use under its new name, and its old name is free again.
  ASSERT_TRUE(MoveFileW(L"\\MMCMemory\\held.txt", L"\\MMCMemory\\_rm_held.txt"));
  EXPECT_FALSE(DeleteFileW(L"\\MMCMemory\\_rm_held.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Copying onto the old name makes a fresh file there while the moved file is still held.
  ASSERT_TRUE(CopyFileW(L"\\MMCMemory\\other.txt", L"\\MMCMemory\\held.txt", FALSE));
  EXPECT_EQ(Get(L"\\MMCMemory\\held.txt"), "other");

  // Once the child has exited, the moved name is no longer in use and can be deleted.
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_TRUE(DeleteFileW(L"\\MMCMemory\\_rm_held.txt"));
}

TEST_F(InUse, TheRuleDiesWithTheProcess) {
  ASSERT_EQ(Put(L"\\Temp\\crash.txt", "x"), 0u);
  // Share 0 means the holder refuses all sharing, so even the delete is refused while the child
  // lives.
  Holder holder(panel_, {"hold", "\\Temp\\crash.txt", "0"});
  ASSERT_TRUE(holder.WaitReady());
  EXPECT_FALSE(DeleteFileW(L"\\Temp\\crash.txt"));
  // The killed child never closes its handle, yet the delete that follows succeeds: the hold ends
  // with the process.
  EXPECT_EQ(holder.Kill(), 128 + SIGKILL);
  EXPECT_TRUE(DeleteFileW(L"\\Temp\\crash.txt"));
}

TEST_F(InUse, ShareModesOfAnotherProcessAreHonoured) {
  ASSERT_EQ(Put(L"\\Temp\\s.txt", "s"), 0u);
  {
    // The inner scope makes the exclusive holder's destructor release it at the closing brace,
    // before the reader starts.
    Holder exclusive(panel_, {"hold", "\\Temp\\s.txt", "0"});
    ASSERT_TRUE(exclusive.WaitReady());
    EXPECT_EQ(Open(L"\\Temp\\s.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(CopyFileW(L"\\Temp\\s.txt", L"\\Temp\\copy.txt", FALSE));  // copying reads it
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  // This holder shares reading only, so other readers are let in and writers are kept out.
  Holder reader(panel_, {"hold", "\\Temp\\s.txt", std::to_string(FILE_SHARE_READ)});
  ASSERT_TRUE(reader.WaitReady());
  HANDLE r = Open(L"\\Temp\\s.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);
  CloseHandle(r);
  EXPECT_EQ(Open(L"\\Temp\\s.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The copy only reads its source, so read sharing is enough for it to succeed.
  EXPECT_TRUE(CopyFileW(L"\\Temp\\s.txt", L"\\Temp\\copy.txt", FALSE));
}

TEST(InUseShare, HandlesOfOneProcessFollowTheSameRules) {
  // There is no fixture here: the panel is made in the test, and both handles belong to this one
  // process.
  TempPanel panel;
  ASSERT_EQ(Put(L"\\Temp\\f.txt", "f"), 0u);
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
  };
  // Each row gives the first handle's access and share, then the second's, then whether the second
  // opens. It opens only when each handle's share allows the other's access. For example, {R, SR,
  // W, SR|SW} fails because the first shares no writing, and {W, SR, R, SR} fails because the
  // second refuses writing while the first writes. {0, 0, R, SR|SW} opens, because a handle with
  // no access restricts nobody, whatever its share.
  const Case cases[] = {
      {R, SR, R, SR, true},          {R, SR, W, SR | SW, false},  {R, SR | SW, W, SR | SW, true},
      {W, SR, R, SR, false},         {W, SR, R, SR | SW, true},   {R, 0, R, SR | SW, false},
      {R, SR | SW, R, 0, false},     {0, 0, R, SR | SW, true},    {R | W, SR | SW, R | W, SR | SW, true},
  };
  // The first handle opens the file, or makes it (a new file takes its locks without checking).
  for (bool made : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << (made ? "made " : "opened ") << c.firstAccess << "/" << c.firstShare
                                        << " then " << c.secondAccess << "/" << c.secondShare);
      // In the made pass, the previous row's file (or the Put's file) is deleted first so that
      // CREATE_NEW makes it anew. The delete succeeds because the previous row closed its first
      // handle.
      if (made) {
        ASSERT_TRUE(DeleteFileW(L"\\Temp\\f.txt"));
      }
      HANDLE first = Open(L"\\Temp\\f.txt", c.firstAccess, made ? CREATE_NEW : OPEN_EXISTING, c.firstShare);
      ASSERT_NE(first, INVALID_HANDLE_VALUE);
      // The second open always uses OPEN_EXISTING, so only sharing can refuse it.
      HANDLE second = Open(L"\\Temp\\f.txt", c.secondAccess, OPEN_EXISTING, c.secondShare);
      EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens);
      if (second != INVALID_HANDLE_VALUE) {
        CloseHandle(second);
      } else {
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      }
      // Any handle, even one with no access, keeps the file from being deleted.
      EXPECT_FALSE(DeleteFileW(L"\\Temp\\f.txt"));
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      CloseHandle(first);
    }
  }
  // The last row of the made pass created the file, so there is still one to delete.
  EXPECT_TRUE(DeleteFileW(L"\\Temp\\f.txt"));
}

TEST_F(InUse, ARunningImageIsInUseUntilItsHolderGoes) {
  // The two-byte contents let a read show which of the two files sits under the name.
  ASSERT_EQ(Put(L"\\MMCMemory\\Prog.exe", "MZ"), 0u);
  ASSERT_EQ(Put(L"\\MMCMemory\\new.exe", "MZ2"), 0u);
  {
    // In this process: the owner object keeps the file in use.
    auto hold = detail::HoldInUse(L"\\mmcmemory\\prog.exe");
    // The returned owner tests true while it holds the file. Leaving the braces destroys it, and
    // the delete below is no longer refused.
    ASSERT_TRUE(hold);
    EXPECT_FALSE(DeleteFileW(L"\\MMCMemory\\Prog.exe"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  // A missing file gives an owner that tests false, with ERROR_FILE_NOT_FOUND as the last error.
  EXPECT_FALSE(detail::HoldInUse(L"\\MMCMemory\\none.exe"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The child runs in "image" mode on the program. Unlike "hold", it is given no share argument.
  Holder image(panel_, {"image", "\\MMCMemory\\Prog.exe"});
  ASSERT_TRUE(image.WaitReady());
  EXPECT_FALSE(DeleteFileW(L"\\MMCMemory\\Prog.exe"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(L"\\MMCMemory\\Prog.exe", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(CopyFileW(L"\\MMCMemory\\new.exe", L"\\MMCMemory\\Prog.exe", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The refused overwrite attempts left the old content in place.
  EXPECT_EQ(Get(L"\\MMCMemory\\Prog.exe"), "MZ");
  // Replacing a running program: move it aside, put the new one in its place.
  ASSERT_TRUE(MoveFileW(L"\\MMCMemory\\Prog.exe", L"\\MMCMemory\\_rm_Prog.exe"));
  // The new program takes the freed name while the old image stays in use as _rm_Prog.exe until
  // its holder exits.
  ASSERT_TRUE(MoveFileW(L"\\MMCMemory\\new.exe", L"\\MMCMemory\\Prog.exe"));
  EXPECT_EQ(Get(L"\\MMCMemory\\Prog.exe"), "MZ2");
  EXPECT_EQ(image.Release(), 0);
  EXPECT_TRUE(DeleteFileW(L"\\MMCMemory\\_rm_Prog.exe"));
}

TEST_F(InUse, AVolumeAttachedByAnotherProcessAppears) {
  // The medium is a host folder beside the panel root, outside the panel's own tree.
  const std::string medium = panel_.root() + "/../sd";
  ce::testing::WriteHostFile(medium + "/card.txt", "card");
  // Before any attach the volume is unknown here, so the read comes back as an error string.
  EXPECT_EQ(Get(L"\\SDMemory\\card.txt"), "<error 3>");
  // A separate child attaches the volume, and this process has to see it without being told.
  ASSERT_EQ(ce::testing::RunProgram(panel_.root(), {ce::testing::ProgramPath("platform_files_child"), "attach",
                                                   "SDMemory", medium}),
            0);
  EXPECT_EQ(Get(L"\\SDMemory\\card.txt"), "card");
}

// Two processes open or make the same names at once, each in a case of its own: every name is made
// once, in one case, as on the panel's case-insensitive file system.
TEST_F(InUse, TwoProcessesNeverMakeTwoCasesOfOneName) {
  // Many names make it likely that the two children reach the same name at the same moment.
  constexpr int kNames = 300;
  ASSERT_TRUE(CreateDirectoryW(L"\\MMCMemory\\Race", nullptr));
  std::vector<int> pids;
  // One child makes every name in lower case and the other in upper case. The last argument is a
  // host path prefix handed to both children.
  for (const char* side : {"lower", "upper"})
    pids.push_back(ce::testing::StartProgram(
        panel_.root(), {ce::testing::ProgramPath("platform_files_child"), "variants", "\\MMCMemory\\Race",
                        std::to_string(kNames), side, panel_.root() + "/../race."}));
  for (int pid : pids) EXPECT_EQ(ce::testing::WaitProgram(pid), 0);

  // Keyed by the folded name, so each entry collects every host spelling of one name.
  std::map<std::wstring, std::vector<std::string>> byName;
  for (const auto& e : std::filesystem::directory_iterator(panel_.root() + "/fs/MMCMemory/Race")) {
    std::string name = e.path().filename().string();
    byName[detail::FoldCase(detail::FromUtf8(name))].push_back(name);
  }
  // Every name was made, and each folded name has exactly one spelling on the host.
  EXPECT_EQ(byName.size(), static_cast<std::size_t>(kNames));
  for (const auto& [folded, names] : byName) EXPECT_EQ(names.size(), 1u) << names.front() << " and " << names.back();
}

}  // namespace
