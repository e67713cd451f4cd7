// The panel's file system through the CE file API, against a real panel in a temporary folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../src/files/path.h"
#include "../src/files/stream.h"
#include "../src/files/usage.h"
#include "../src/internal.h"
#include "ce/ext.h"
#include "ce/file.h"
#include "ce_testing.h"
#include "panel/host_faults.h"

namespace {

using namespace ce;
namespace fs = std::filesystem;
using ce::testing::ReadHostFile;
using ce::testing::TempPanel;
using ce::testing::WriteHostFile;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Converts a wide path to UTF-8 for failure messages and traces.
std::string ToUtf8Debug(std::wstring_view s) { return detail::ToUtf8(s); }

// Same as the other test file's Open, but it also passes flags, which CreateFileW takes as the
// attributes of a file it makes.
HANDLE Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD share = kShareAll, DWORD flags = 0) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Writes a whole file through the API; the error code, 0 on success.
DWORD Put(const std::wstring& path, const std::string& content) {
  HANDLE h = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD done = 0;
  DWORD error = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr) ? 0 : GetLastError();
  CloseHandle(h);
  return error;
}

// Returns nullopt when the open fails. Otherwise it reads in 4096-byte chunks until a read returns
// nothing or fails, so a whole file comes back however long it is.
std::optional<std::string> Get(const std::wstring& path) {
  HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// Collects the names a search yields, in the order given. When error is given, it receives the
// first call's error on an empty result, or else the error FindNextFileW left when the listing
// ended, read before FindClose can change it.
std::vector<std::wstring> Find(const std::wstring& pattern, DWORD* error = nullptr) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  do names.emplace_back(data.cFileName);
  while (FindNextFileW(h, &data));
  if (error) *error = GetLastError();
  FindClose(h);
  return names;
}

// Returns ~0 on failure, so a failed query never equals the byte count a test expects.
std::uint64_t FreeBytes(const std::wstring& dir) {
  ULARGE_INTEGER free{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(dir.c_str(), &free, &total, &totalFree)) return ~0ull;
  return free.QuadPart;
}

// Full host paths of everything below dir. Tests compare two of these sets taken before and after
// to show that nothing was written.
std::set<std::string> HostListing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().string());
  return names;
}

// A panel with a small volume for the disk-full cases.
PanelConfig SmallVolumeConfig() {
  PanelConfig c = PanelConfig::Default();
  VolumeConfig v;
  v.name = L"Small";
  v.capacity = 1000;
  c.volumes.push_back(v);
  return c;
}

class Files : public ::testing::Test {
 protected:
  // Every Files test gets the Small volume in addition to the default ones.
  Files() : panel_(SmallVolumeConfig()) {}
  // Maps a CE path to where the panel keeps it on the host.
  std::string Host(const std::wstring& ce) const { return panel_.HostPath(ce); }
  TempPanel panel_;
};

// ---- Paths ---------------------------------------------------------------------------------

TEST_F(Files, LookupFoldsCaseAndCreateKeepsTheCaseGiven) {
  // The volume is named in lower case but resolves to MMCMemory; the new folder keeps the case it
  // was given, "Projects".
  ASSERT_TRUE(CreateDirectoryW(L"\\mmcmemory\\Projects", nullptr));
  ASSERT_EQ(Put(L"\\MMCMEMORY\\projects\\Report.TXT", "data"), 0u);
  // The host file carries the stored case of every component: the folder's case from its creation
  // and the file's case from the Put.
  EXPECT_TRUE(fs::is_regular_file(Host(L"\\MMCMemory\\Projects\\Report.TXT")));
  // Forward slashes, no leading separator, doubled separators and a trailing separator all resolve
  // to the same file.
  for (const wchar_t* alias : {L"\\mmcmemory\\PROJECTS\\report.txt", L"/MMCMemory/Projects/REPORT.txt",
                               L"MMCMemory\\Projects\\Report.TXT", L"\\\\MMCMemory\\\\Projects\\Report.txt\\"}) {
    EXPECT_EQ(Get(alias).value_or("<missing>"), "data") << ToUtf8Debug(alias);
  }
  // A second create in another case opens the same file; no case twin appears on the host.
  ASSERT_EQ(Put(L"\\MMCMemory\\PROJECTS\\REPORT.TXT", "new"), 0u);
  EXPECT_EQ(Find(L"\\MMCMemory\\Projects\\*"), std::vector<std::wstring>{L"Report.TXT"});
  DWORD error = 0;
  // The resolver reports the stored spelling of every component, plus the volume name, whatever
  // case was asked for.
  auto r = detail::ResolvePanelPath(L"/mmcmemory/projects/report.txt", &error);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ce, L"\\MMCMemory\\Projects\\Report.TXT");
  EXPECT_EQ(r->volume, L"MMCMemory");
  // Non-ASCII names fold too.
  ASSERT_EQ(Put(L"\\Temp\\\u00c4rger.txt", "x"), 0u);
  EXPECT_TRUE(Get(L"\\TEMP\\\u00e4RGER.TXT"));
  EXPECT_TRUE(fs::exists(Host(L"\\Temp\\\u00c4rger.txt")));
}

TEST_F(Files, BadNamesAreRefusedAndWriteNothing) {
  ASSERT_EQ(Put(L"\\Temp\\src.txt", "src"), 0u);
  // The listing starts one level above the panel root, so anything written outside the panel would
  // show up as well.
  const std::string base = fs::path(panel_.root()).parent_path().string();
  auto before = HostListing(base);
  // A 256-character name is refused as too long.
  const std::wstring longName(256, L'n');
  // Starting at 10 characters and adding 11 per segment, the path reaches 263 characters after 23
  // segments. That is the first length at or past MAX_PATH (260).
  std::wstring longPath = L"\\MMCMemory";
  while (longPath.size() < MAX_PATH) longPath += L"\\abcdefghij";
  struct Case {
    std::wstring path;
    DWORD error;
  };
  // Dot segments are refused rather than resolved, so no spelling can climb out of the panel.
  // Drive letters, colons, control characters, | and * are refused as names. An empty path, a
  // missing folder and an unknown top-level name are reported as path not found.
  const Case cases[] = {
      {L"\\MMCMemory\\..\\..\\escape.txt", ERROR_INVALID_NAME},
      {L"\\..\\panel.xml", ERROR_INVALID_NAME},
      {L"..\\..\\escape.txt", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\.\\a.txt", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\sub\\..", ERROR_INVALID_NAME},
      {L"C:\\escape.txt", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\COM1:", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\a:b.txt", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\tab\there", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\a|b", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\a*b", ERROR_INVALID_NAME},
      {L"\\MMCMemory\\" + longName, ERROR_FILENAME_EXCED_RANGE},
      {longPath, ERROR_FILENAME_EXCED_RANGE},
      {L"", ERROR_PATH_NOT_FOUND},
      {L"\\MMCMemory\\missing\\a.txt", ERROR_PATH_NOT_FOUND},
      {L"\\NoSuchTop\\a.txt", ERROR_PATH_NOT_FOUND},
  };
  // Each bad path is tried as a create, a new folder, a copy target and a move target. Only the
  // create's error code is checked; the other three only have to fail.
  for (const auto& c : cases) {
    HANDLE h = Open(c.path, GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << ToUtf8Debug(c.path);
    EXPECT_EQ(GetLastError(), c.error) << ToUtf8Debug(c.path);
    EXPECT_FALSE(CreateDirectoryW(c.path.c_str(), nullptr));
    EXPECT_FALSE(CopyFileW(L"\\Temp\\src.txt", c.path.c_str(), FALSE));
    EXPECT_FALSE(MoveFileW(L"\\Temp\\src.txt", c.path.c_str()));
  }
  // NUL inside a name cannot come through a C string but can through the resolver.
  DWORD error = 0;
  // The view's length of 14 includes the NUL, so the resolver sees the full name with a NUL inside
  // it.
  EXPECT_FALSE(detail::ResolvePanelPath(std::wstring_view(L"\\MMCMemory\\a\0b", 14), &error));
  EXPECT_EQ(error, ERROR_INVALID_NAME);
  // None of the calls above made anything on the host.
  EXPECT_EQ(HostListing(base), before);
}

TEST_F(Files, LinksPlantedUnderThePanelAreNeverFollowed) {
  // The outside folder sits beside the panel root, beyond the panel's reach.
  const std::string outside = fs::path(panel_.root()).parent_path().string() + "/outside";
  WriteHostFile(outside + "/secret.txt", "secret");
  // Three kinds of link: a folder link inside a volume, a file link, and a folder link directly in
  // the panel's top level, which would appear as \escape.
  fs::create_directory_symlink(outside, Host(L"\\MMCMemory\\linkdir"));
  fs::create_symlink(outside + "/secret.txt", Host(L"\\MMCMemory\\secret.lnk"));
  fs::create_directory_symlink(outside, panel_.panel().FsDir() + "/escape");
  ASSERT_EQ(Put(L"\\MMCMemory\\mine.txt", "mine"), 0u);
  auto before = HostListing(outside);

  // Each path goes through a link, either as its last component or as a folder on the way. LINKDIR
  // tests that a case-folded lookup does not find the link either.
  for (const wchar_t* path : {L"\\MMCMemory\\linkdir\\new.txt", L"\\MMCMemory\\secret.lnk", L"\\escape\\secret.txt",
                              L"\\escape\\new.txt", L"\\MMCMemory\\LINKDIR\\secret.txt"}) {
    SCOPED_TRACE(ToUtf8Debug(path));
    // Even OPEN_EXISTING is refused, with ERROR_ACCESS_DENIED, so a link cannot be read through
    // either.
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
      EXPECT_EQ(Open(path, GENERIC_READ | GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_FALSE(CreateDirectoryW(path, nullptr));
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(MoveFileW(path, L"\\MMCMemory\\moved"));
    EXPECT_FALSE(CopyFileW(path, L"\\MMCMemory\\copied", FALSE));
    EXPECT_FALSE(CopyFileW(L"\\MMCMemory\\mine.txt", path, FALSE));
  }
  // Nor can a panel file be moved or copied through a link.
  EXPECT_FALSE(MoveFileW(L"\\MMCMemory\\mine.txt", L"\\MMCMemory\\linkdir\\mine.txt"));
  EXPECT_FALSE(CopyFileW(L"\\MMCMemory\\mine.txt", L"\\escape\\mine.txt", FALSE));
  // Listings leave links out.
  EXPECT_EQ(Find(L"\\MMCMemory\\*"), std::vector<std::wstring>{L"mine.txt"});
  for (const auto& name : Find(L"\\*")) EXPECT_NE(name, L"escape");
  EXPECT_EQ(HostListing(outside), before);
  EXPECT_EQ(ReadHostFile(outside + "/secret.txt"), "secret");

  // A link swapped in between lookup and open is not followed either.
  ASSERT_TRUE(CreateDirectoryW(L"\\MMCMemory\\d", nullptr));
  ASSERT_EQ(Put(L"\\MMCMemory\\d\\secret.txt", "panel"), 0u);
  DWORD error = 0;
  auto r = detail::ResolvePanelPath(L"\\MMCMemory\\d\\secret.txt", &error);
  ASSERT_TRUE(r);
  fs::rename(Host(L"\\MMCMemory\\d"), Host(L"\\MMCMemory\\d.old"));
  fs::create_directory_symlink(outside, Host(L"\\MMCMemory\\d"));
  errno = 0;
  // OpenResolved takes POSIX open flags. With O_TRUNC, following the link would have emptied the
  // outside file; the read at the end shows it did not.
  EXPECT_EQ(detail::OpenResolved(*r, O_RDWR | O_TRUNC), -1);
  EXPECT_TRUE(errno == ELOOP || errno == EXDEV) << errno;
  EXPECT_EQ(ReadHostFile(outside + "/secret.txt"), "secret");
}

// A hard link is a second name of a host file: one planted in fs/ (pointing outside, or giving a
// panel file a name outside) is refused and left out like a symbolic link.
TEST_F(Files, HardLinksPlantedUnderThePanelAreRefusedLikeLinks) {
  // As in the symbolic link test, the outside folder sits beside the panel root.
  const std::string outside = fs::path(panel_.root()).parent_path().string() + "/outside";
  WriteHostFile(outside + "/secret.txt", "secret");
  // secret.txt inside the volume is a second name of an outside file. Later, shared.txt, a panel
  // file, gains an outside name alias.txt. Both count as planted.
  fs::create_hard_link(outside + "/secret.txt", Host(L"\\MMCMemory\\secret.txt"));
  ASSERT_EQ(Put(L"\\MMCMemory\\shared.txt", "panel"), 0u);
  fs::create_hard_link(Host(L"\\MMCMemory\\shared.txt"), outside + "/alias.txt");
  ASSERT_EQ(Put(L"\\MMCMemory\\mine.txt", "mine"), 0u);

  for (const wchar_t* path : {L"\\MMCMemory\\secret.txt", L"\\MMCMemory\\SHARED.TXT"}) {
    SCOPED_TRACE(ToUtf8Debug(path));
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
      EXPECT_EQ(Open(path, GENERIC_READ | GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // A plain read is refused too. Only the failure is checked, not its code.
    EXPECT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(CopyFileW(path, L"\\MMCMemory\\copied", FALSE));
    EXPECT_FALSE(CopyFileW(L"\\MMCMemory\\mine.txt", path, FALSE));
    EXPECT_FALSE(MoveFileW(path, L"\\MMCMemory\\moved"));
  }
  // The copy attempts above did not leave a file behind.
  EXPECT_EQ(GetFileAttributesW(L"\\MMCMemory\\copied"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Find(L"\\MMCMemory\\*"), std::vector<std::wstring>{L"mine.txt"});
  // A search for one name finds no more than the listing does.
  EXPECT_TRUE(Find(L"\\MMCMemory\\secret.txt").empty());
  EXPECT_TRUE(Find(L"\\MMCMemory\\Shared.txt").empty());
  EXPECT_EQ(ReadHostFile(outside + "/secret.txt"), "secret");
  EXPECT_EQ(ReadHostFile(outside + "/alias.txt"), "panel");

  // A second name made between lookup and open is refused at the open.
  DWORD error = 0;
  auto r = detail::ResolvePanelPath(L"\\MMCMemory\\mine.txt", &error);
  ASSERT_TRUE(r);
  fs::create_hard_link(Host(L"\\MMCMemory\\mine.txt"), outside + "/late.txt");
  errno = 0;
  EXPECT_EQ(detail::OpenResolved(*r, O_RDWR | O_TRUNC), -1);
  // The check is made at open time, so the name added after the lookup is caught, with ELOOP.
  EXPECT_EQ(errno, ELOOP);
  // Once the outside name is gone the file is the panel's alone again.
  fs::remove(outside + "/late.txt");
  // The refusal is not remembered: with its second name gone, the file opens again.
  EXPECT_EQ(Get(L"\\MMCMemory\\mine.txt"), std::optional<std::string>("mine"));
}

// A device that records what reaches it.
struct FakeDevice : detail::StreamObject {
  // Everything written to the device, in order.
  std::string written;
  // Takes every byte and reports all of them as done.
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override {
    written.append(static_cast<const char*>(buffer), size);
    *done = size;
    return 0;
  }
  // Fills the whole buffer with 'd' and reports it as read, so a read of any length succeeds.
  DWORD Read(void* buffer, DWORD size, DWORD* done) override {
    std::memset(buffer, 'd', size);
    *done = size;
    return 0;
  }
};

TEST_F(Files, DeviceNamesGoToTheRegisteredOpener) {
  // With no opener installed, device names fail as missing files. The previous opener is kept so
  // it can be restored at the end.
  auto previous = detail::SetDeviceOpener(nullptr);
  for (const wchar_t* name : {L"BKL1:", L"\\NANDFlash\\Vol:", L"eei1:"}) {
    EXPECT_EQ(Open(name, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  auto device = std::make_shared<FakeDevice>();
  std::vector<std::wstring> opened;
  // Records every name it is asked for. Two names get the shared fake device; any other name fails
  // with ERROR_DEVICE_NOT_AVAILABLE, which is passed back to the caller.
  detail::SetDeviceOpener([&](const std::wstring& name, DWORD, DWORD, DWORD, DWORD, DWORD* error)
                              -> std::shared_ptr<detail::StreamObject> {
    opened.push_back(name);
    if (name == L"BKL1:" || name == L"\\NANDFlash\\Vol:") return device;
    *error = ERROR_DEVICE_NOT_AVAILABLE;
    return nullptr;
  });
  // GENERIC_READ | GENERIC_WRITE so the same handle can both write and read below.
  HANDLE h = Open(L"BKL1:", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &done, nullptr));
  char buf[2];
  EXPECT_TRUE(ReadFile(h, buf, 2, &done, nullptr));
  EXPECT_EQ(std::string(buf, 2), "dd");
  EXPECT_EQ(device->written, "abc");
  // What a device does not do fails with 1, never with a crash.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  DWORD returned = 7;
  // FakeDevice does not override IoControl, so this is the base class's answer for an unsupported
  // call.
  EXPECT_EQ(device->IoControl(1, nullptr, 0, nullptr, 0, &returned), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(GetFileTime(h, nullptr, nullptr, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Open(L"ZZZ9:", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_AVAILABLE);
  // Names that only look similar are file names (and bad ones at that).
  EXPECT_EQ(Open(L"\\MMCMemory\\BKL1:", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // Only two names reached the opener. The opener was not installed yet when \NANDFlash\Vol: was
  // tried, and the file path above never reached it.
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"BKL1:", L"ZZZ9:"}));
  // A device name is either NAME: alone, or a single top-level folder followed by Vol: (in any
  // case), with either kind of slash.
  for (const wchar_t* name : {L"I2C1:", L"DSK10:", L"\\USB Disk\\Vol:", L"/NANDFlash/vol:"})
    EXPECT_TRUE(detail::IsDeviceName(name)) << ToUtf8Debug(name);
  // A leading separator before a bare NAME:, a deeper folder, a bare Vol: at the top, a name
  // without its colon, and a colon alone are not device names.
  for (const wchar_t* name : {L":", L"\\BKL1:", L"\\NANDFlash\\x\\Vol:", L"\\Vol:", L"BKL1"})
    EXPECT_FALSE(detail::IsDeviceName(name)) << ToUtf8Debug(name);
  // Restores the panel's own opener so later tests see it again.
  detail::SetDeviceOpener(previous);
}

// ---- Open, read, write ---------------------------------------------------------------------

TEST_F(Files, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    DWORD disposition;
    bool exists;
    DWORD error;        // 0: opens
    DWORD lastError;    // after a successful open
    const char* after;  // content afterwards, nullptr when there is no file
  };
  // One row for each disposition with the file present and missing. Per the Case fields,
  // CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed but leave ERROR_ALREADY_EXISTS, and
  // CREATE_ALWAYS and TRUNCATE_EXISTING empty the old content.
  const Case cases[] = {
      {CREATE_NEW, false, 0, 0, ""},
      {CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "old"},
      {CREATE_ALWAYS, false, 0, 0, ""},
      {CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
      {OPEN_EXISTING, true, 0, 0, "old"},
      {OPEN_ALWAYS, false, 0, 0, ""},
      {OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
      {TRUNCATE_EXISTING, true, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
    const std::wstring path = L"\\Temp\\d.txt";
    // Its result is ignored, because the file may or may not exist at this point.
    DeleteFileW(path.c_str());
    if (c.exists) {
      ASSERT_EQ(Put(path, "old"), 0u);
    }
    // A stale value that no call sets. A successful open has to set the last error to exactly
    // c.lastError, so the 0 rows show that success clears it.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    if (c.error) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.lastError);
      CloseHandle(h);
    }
    auto content = Get(path);
    if (c.after) {
      EXPECT_EQ(content.value_or("<missing>"), c.after);
    } else {
      EXPECT_FALSE(content);
    }
  }
  // Calls that make no sense are refused before anything happens.
  EXPECT_EQ(Open(L"\\Temp\\x", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(L"\\Temp\\d.txt", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Folders, volumes and the root are not files.
  for (const wchar_t* folder : {L"\\Temp", L"\\", L"\\MMCMemory\\"}) {
    EXPECT_EQ(Open(folder, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST_F(Files, ReadWriteSeekAndSize) {
  // A handle that shares writing asks the host for the size; one that does not keeps it itself.
  for (DWORD share : {kShareAll, DWORD(FILE_SHARE_READ)}) {
    SCOPED_TRACE(share);
    DeleteFileW(L"\\Temp\\rw.bin");
    // CREATE_NEW after the delete gives every pass an empty file.
    HANDLE h = Open(L"\\Temp\\rw.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, share);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(done, 0u);
    // After 11 bytes, FILE_END -5 gives 6, and FILE_CURRENT -2 from there gives 4.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 4u);
    // A seek before the start fails and leaves the position alone.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);
    // 7 is not one of the three move methods, so the call is refused.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Writing past the end leaves a hole of zeros; SetEndOfFile cuts at the position.
    EXPECT_EQ(SetFilePointer(h, 14, nullptr, FILE_BEGIN), 14u);
    ASSERT_TRUE(WriteFile(h, "!", 1, &done, nullptr));
    // It starts at 9 so the test can see GetFileSize set the high part to 0.
    DWORD high = 9;
    EXPECT_EQ(GetFileSize(h, &high), 15u);
    EXPECT_EQ(high, 0u);
    // Cutting at 5 leaves "hello".
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    EXPECT_TRUE(FlushFileBuffers(h));
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(Get(L"\\Temp\\rw.bin"), "hello");
  }
  // Closed and foreign handles.
  HANDLE h = Open(L"\\Temp\\rw.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_TRUE(CloseHandle(h));
  char buf[1];
  DWORD done = 0;
  EXPECT_FALSE(ReadFile(h, buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // INVALID_HANDLE_VALUE is never a file handle here.
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, HandlesOnlyDoWhatTheyWereOpenedFor) {
  ASSERT_EQ(Put(L"\\Temp\\a.txt", "abc"), 0u);
  DWORD done = 0;
  char buf[4];
  // Two handles, one for each direction, so that each one is shown refusing the other direction.
  HANDLE reader = Open(L"\\Temp\\a.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  FILETIME t{1, 1};
  // Setting times counts as writing, so a read-only handle refuses it.
  EXPECT_FALSE(SetFileTime(reader, nullptr, nullptr, &t));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE writer = Open(L"\\Temp\\a.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(writer, buf, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A read with no buffer is refused with ERROR_INVALID_PARAMETER, not an access error.
  EXPECT_FALSE(ReadFile(reader, nullptr, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(reader);
  CloseHandle(writer);
  // None of the refused calls changed the content.
  EXPECT_EQ(Get(L"\\Temp\\a.txt"), "abc");
}

TEST(FilesLarge, PositionsAndSizesBeyondFourGigabytes) {
  PanelConfig c = PanelConfig::Default();
  // A 16 GiB volume, so positions past 4 GiB stay within its capacity.
  c.volumes.push_back(VolumeConfig{L"Big", 16ull << 30, false, true, "", L""});
  TempPanel panel(c);
  HANDLE h = Open(L"\\Big\\sparse.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = 1;
  // High 1 and low 16 give 2^32 + 16. After the 3-byte write the size is 2^32 + 19, returned as
  // low 19 and high 1.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "end", 3, &done, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 19u);
  EXPECT_EQ(sizeHigh, 1u);
  // Negative 64-bit distances through the high part.
  high = -1;
  EXPECT_EQ(SetFilePointer(h, -3, &high, FILE_END), 16u);
  EXPECT_EQ(high, 1);
  char buf[3];
  ASSERT_TRUE(ReadFile(h, buf, 3, &done, nullptr));
  EXPECT_EQ(std::string(buf, 3), "end");
  // Without the high part a position past 4 GiB cannot be answered: it fails and does not move.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // After the 3-byte read the position is 2^32 + 19. It is unchanged by the failed seek before it
  // and is read back here as low 19, high 1.
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 19u);
  EXPECT_EQ(high, 1);
  CloseHandle(h);
}

// ---- Folders, delete, move, copy -----------------------------------------------------------

TEST_F(Files, FolderAndDeleteErrors) {
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\dir", nullptr));
  ASSERT_EQ(Put(L"\\Temp\\dir\\f.txt", "x"), 0u);
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  };
  // Each row is a call that must fail, with its expected error. Volumes and the root can be
  // neither made, removed nor deleted. Deleting a folder gives ERROR_ACCESS_DENIED, while removing
  // a file as a folder gives ERROR_DIRECTORY. A missing last component is reported as file not
  // found, a missing folder on the way as path not found.
  const Case cases[] = {
      {"create existing folder", [] { return CreateDirectoryW(L"\\temp\\DIR", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create over a file", [] { return CreateDirectoryW(L"\\Temp\\dir\\f.txt", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create a volume", [] { return CreateDirectoryW(L"\\MMCMemory", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create in missing parent", [] { return CreateDirectoryW(L"\\Temp\\no\\dir", nullptr); }, ERROR_PATH_NOT_FOUND},
      {"create under a file", [] { return CreateDirectoryW(L"\\Temp\\dir\\f.txt\\d", nullptr); }, ERROR_PATH_NOT_FOUND},
      {"remove non-empty", [] { return RemoveDirectoryW(L"\\Temp\\dir"); }, ERROR_DIR_NOT_EMPTY},
      {"remove missing", [] { return RemoveDirectoryW(L"\\Temp\\none"); }, ERROR_FILE_NOT_FOUND},
      {"remove a file", [] { return RemoveDirectoryW(L"\\Temp\\dir\\f.txt"); }, ERROR_DIRECTORY},
      {"remove a volume", [] { return RemoveDirectoryW(L"\\Temp"); }, ERROR_ACCESS_DENIED},
      {"remove the root", [] { return RemoveDirectoryW(L"\\"); }, ERROR_ACCESS_DENIED},
      {"delete missing", [] { return DeleteFileW(L"\\Temp\\none.txt"); }, ERROR_FILE_NOT_FOUND},
      {"delete in missing parent", [] { return DeleteFileW(L"\\Temp\\none\\x.txt"); }, ERROR_PATH_NOT_FOUND},
      {"delete a folder", [] { return DeleteFileW(L"\\Temp\\dir"); }, ERROR_ACCESS_DENIED},
      {"delete a volume", [] { return DeleteFileW(L"\\Temp"); }, ERROR_ACCESS_DENIED},
      {"attributes of missing", [] { return BOOL(GetFileAttributesW(L"\\Temp\\none") != INVALID_FILE_ATTRIBUTES); },
       ERROR_FILE_NOT_FOUND},
      {"attributes in missing parent",
       [] { return BOOL(GetFileAttributesW(L"\\Temp\\no\\ne") != INVALID_FILE_ATTRIBUTES); }, ERROR_PATH_NOT_FOUND},
      {"attributes of missing", [] { return SetFileAttributesW(L"\\Temp\\none", FILE_ATTRIBUTE_HIDDEN); },
       ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The failed calls left the file in place.
  EXPECT_TRUE(fs::exists(Host(L"\\Temp\\dir\\f.txt")));

  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\dir") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  // The root reports exactly the directory attribute and nothing else.
  EXPECT_EQ(GetFileAttributesW(L"\\"), FILE_ATTRIBUTE_DIRECTORY);
  // The file and then the folder are removed, each spelled in another case.
  ASSERT_TRUE(DeleteFileW(L"\\TEMP\\DIR\\F.TXT"));
  ASSERT_TRUE(RemoveDirectoryW(L"\\Temp\\Dir"));
  EXPECT_FALSE(fs::exists(Host(L"\\Temp\\dir")));
  // The object store: folders and files right under the root.
  ASSERT_TRUE(CreateDirectoryW(L"\\Store", nullptr));
  ASSERT_EQ(Put(L"\\Store\\x.txt", "x"), 0u);
  EXPECT_TRUE(fs::exists(panel_.panel().FsDir() + "/Store/x.txt"));
}

// A name to be added is looked up under the folder's lock, from the folder's table when it is
// current: a name planted from the host just after the table was read is still never replaced.
TEST_F(Files, NamesPlantedFromTheHostAreNeverReplacedByNewOnes) {
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\p", nullptr));
  // After this Put the folder's name table is up to date, so the plants that follow arrive after
  // the table was read.
  ASSERT_EQ(Put(L"\\Temp\\p\\a.txt", "a"), 0u);  // the folder's table is current from here
  const std::string dir = Host(L"\\Temp\\p");
  WriteHostFile(dir + "/new.txt", "planted");
  WriteHostFile(dir + "/Moved.txt", "planted too");
  // CREATE_NEW must see the name planted on the host, not miss it and replace it.
  HANDLE h = CreateFileW(L"\\Temp\\p\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // The target differs from the planted Moved.txt in case only, and it is still refused.
  EXPECT_FALSE(MoveFileW(L"\\Temp\\p\\a.txt", L"\\Temp\\p\\moved.TXT"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // OPEN_ALWAYS opens the planted file instead of making a new one, and reports
  // ERROR_ALREADY_EXISTS to say so.
  h = CreateFileW(L"\\Temp\\p\\NEW.TXT", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  // The listing is in case-folded order, and the planted names keep their host case.
  EXPECT_EQ(Find(L"\\Temp\\p\\*"), (std::vector<std::wstring>{L"a.txt", L"Moved.txt", L"new.txt"}));
  EXPECT_EQ(Get(L"\\Temp\\p\\new.txt").value_or("<missing>"), "planted");
  EXPECT_EQ(Get(L"\\Temp\\p\\moved.txt").value_or("<missing>"), "planted too");
  EXPECT_EQ(Get(L"\\Temp\\p\\a.txt").value_or("<missing>"), "a");
}

TEST_F(Files, MoveRenamesFilesAndFoldersButNeverReplaces) {
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\src", nullptr));
  ASSERT_EQ(Put(L"\\Temp\\src\\a.txt", "a"), 0u);
  ASSERT_EQ(Put(L"\\Temp\\b.txt", "b"), 0u);
  // A move never replaces an existing name, even one that differs only in case.
  EXPECT_FALSE(MoveFileW(L"\\Temp\\src\\a.txt", L"\\Temp\\B.TXT"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFileW(L"\\Temp\\none", L"\\Temp\\c"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileW(L"\\Temp\\b.txt", L"\\Temp\\none\\c"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A folder cannot move into itself, a volume cannot be renamed, and a volume name is an existing
  // name that cannot be moved onto.
  EXPECT_FALSE(MoveFileW(L"\\Temp\\src", L"\\Temp\\src\\inner"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileW(L"\\Temp", L"\\Temp2"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(MoveFileW(L"\\Temp\\b.txt", L"\\MMCMemory"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Get(L"\\Temp\\b.txt"), "b");

  // A folder moves across volumes with its contents, and the new name keeps the case it was given.
  ASSERT_TRUE(MoveFileW(L"\\temp\\SRC", L"\\MMCMemory\\Moved"));
  EXPECT_EQ(Get(L"\\MMCMemory\\moved\\a.txt"), "a");
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\src"), INVALID_FILE_ATTRIBUTES);
  // A change of case only is a rename, not a clash with itself.
  ASSERT_TRUE(MoveFileW(L"\\MMCMemory\\moved\\a.txt", L"\\MMCMemory\\moved\\A.TXT"));
  EXPECT_EQ(Find(L"\\MMCMemory\\Moved\\*"), std::vector<std::wstring>{L"A.TXT"});
  // Read-only files move too.
  ASSERT_TRUE(SetFileAttributesW(L"\\Temp\\b.txt", FILE_ATTRIBUTE_READONLY));
  // The attribute comes along with the file.
  ASSERT_TRUE(MoveFileW(L"\\Temp\\b.txt", L"\\Temp\\c.txt"));
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\c.txt"), FILE_ATTRIBUTE_READONLY);
}

TEST_F(Files, AnOpenFileCanBeMovedAndKeepsItsHandle) {
  HANDLE h = Open(L"\\Temp\\open.log", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  // The first half of the content is written under the old name, the second after the move,
  // through the same handle.
  ASSERT_TRUE(WriteFile(h, "one ", 4, &done, nullptr));
  ASSERT_TRUE(MoveFileW(L"\\Temp\\open.log", L"\\Temp\\_rm_open.log"));
  ASSERT_TRUE(WriteFile(h, "two", 3, &done, nullptr));
  // Still open under its new name: it cannot be deleted yet.
  EXPECT_FALSE(DeleteFileW(L"\\Temp\\_rm_open.log"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  // Both writes landed in the one file under its new name.
  EXPECT_EQ(Get(L"\\Temp\\_rm_open.log"), "one two");
  EXPECT_TRUE(DeleteFileW(L"\\Temp\\_rm_open.log"));
}

TEST_F(Files, CopyKeepsAttributesAndTimesAndRefusesWhatItMust) {
  ASSERT_EQ(Put(L"\\Temp\\src.txt", "source"), 0u);
  ASSERT_EQ(Put(L"\\Temp\\dst.txt", "old target"), 0u);
  // With failIfExists TRUE an existing target is refused, even when spelled in another case.
  EXPECT_FALSE(CopyFileW(L"\\Temp\\src.txt", L"\\Temp\\DST.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Get(L"\\Temp\\dst.txt"), "old target");
  EXPECT_FALSE(CopyFileW(L"\\Temp\\none.txt", L"\\Temp\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CopyFileW(L"\\Temp\\src.txt", L"\\Temp\\none\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A volume is not a file target.
  EXPECT_FALSE(CopyFileW(L"\\Temp\\src.txt", L"\\Temp", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // An arbitrary last-write time, set explicitly so the test can see it carried over by the copy.
  FILETIME written{0x12345678, 0x01D00000};
  HANDLE h = Open(L"\\Temp\\src.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(L"\\Temp\\src.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CopyFileW(L"\\Temp\\src.txt", L"\\Temp\\dst.txt", FALSE));
  // The copy replaced the target's content and took the source's attributes and write time.
  EXPECT_EQ(Get(L"\\Temp\\dst.txt"), "source");
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\dst.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(L"\\Temp\\dst.txt", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FindClose(f);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
  // 6 bytes, the length of "source".
  EXPECT_EQ(data.nFileSizeLow, 6u);
  // The copy is read-only now: copying onto it again is refused.
  EXPECT_FALSE(CopyFileW(L"\\Temp\\src.txt", L"\\Temp\\dst.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A fresh copy into a new name on another volume.
  ASSERT_TRUE(CopyFileW(L"\\Temp\\src.txt", L"\\MMCMemory\\New.txt", TRUE));
  EXPECT_EQ(Find(L"\\MMCMemory\\new.*"), std::vector<std::wstring>{L"New.txt"});
}

// ---- Attributes and times ------------------------------------------------------------------

TEST_F(Files, ReadOnlyIsHonouredByTheLayerEvenForRoot) {
  ASSERT_EQ(Put(L"\\Temp\\ro.txt", "keep"), 0u);
  ASSERT_EQ(Put(L"\\Temp\\other.txt", "other"), 0u);
  // ARCHIVE is kept alongside READONLY and read back exactly.
  ASSERT_TRUE(SetFileAttributesW(L"\\Temp\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // Every disposition that opens for writing is refused, including CREATE_ALWAYS, which would
  // otherwise replace the file.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(L"\\Temp\\ro.txt", GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE) << disposition;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(DeleteFileW(L"\\Temp\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileW(L"\\Temp\\other.txt", L"\\Temp\\ro.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Reading a read-only file is still allowed.
  HANDLE reader = Open(L"\\Temp\\ro.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  EXPECT_EQ(Get(L"\\Temp\\ro.txt"), "keep");
  // A file made read-only from the host side counts as read-only too.
  ::chmod(Host(L"\\Temp\\other.txt").c_str(), 0444);
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\other.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(L"\\Temp\\other.txt"));
  // Clearing the attribute gives the file back.
  ASSERT_TRUE(SetFileAttributesW(L"\\Temp\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(SetFileAttributesW(L"\\Temp\\other.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(L"\\Temp\\ro.txt"));
  EXPECT_TRUE(DeleteFileW(L"\\Temp\\other.txt"));
  // A read-only folder cannot be removed; files inside it stay writable.
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\rodir", nullptr));
  ASSERT_TRUE(SetFileAttributesW(L"\\Temp\\rodir", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\rodir"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  // Inside a read-only folder, a file can still be created and deleted; only the folder's own
  // removal is refused.
  EXPECT_EQ(Put(L"\\Temp\\rodir\\inside.txt", "ok"), 0u);
  EXPECT_TRUE(DeleteFileW(L"\\Temp\\rodir\\inside.txt"));
  EXPECT_FALSE(RemoveDirectoryW(L"\\Temp\\rodir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, AttributesAreStoredWithTheFile) {
  ASSERT_EQ(Put(L"\\Temp\\plain.txt", ""), 0u);
  // A fresh file has the archive attribute alone.
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE);
  const DWORD all = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  // The directory bit is ignored when given to a file: reading back gives the other three
  // attributes only.
  ASSERT_TRUE(SetFileAttributesW(L"\\Temp\\plain.txt", all | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\plain.txt"), all);
  // They travel with a move and survive a new process: they live on the host file.
  ASSERT_TRUE(MoveFileW(L"\\Temp\\plain.txt", L"\\MMCMemory\\plain.txt"));
  EXPECT_EQ(GetFileAttributesW(L"\\MMCMemory\\plain.txt"), all);
  // Created with attributes: the handle still writes.
  HANDLE h = Open(L"\\Temp\\made.txt", GENERIC_WRITE, CREATE_NEW, 0, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, "x", 1, &done, nullptr));
  CloseHandle(h);
  // ARCHIVE is added to the attributes the file was given.
  EXPECT_EQ(GetFileAttributesW(L"\\Temp\\made.txt"),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(Files, CreationTimeIsKeptApartFromWrites) {
  HANDLE h = Open(L"\\Temp\\t.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Three distinct times, so that a mix-up between them would show.
  const FILETIME creation{0x11111111, 0x01C00000}, access{0x22222222, 0x01D00000}, write{0x33333333, 0x01D10000};
  ASSERT_TRUE(SetFileTime(h, &creation, &access, &write));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  auto same = [](const FILETIME& x, const FILETIME& y) {
    // The host keeps nanoseconds: a 100 ns tick survives exactly.
    return x.dwLowDateTime == y.dwLowDateTime && x.dwHighDateTime == y.dwHighDateTime;
  };
  EXPECT_TRUE(same(c, creation));
  EXPECT_TRUE(same(a, access));
  EXPECT_TRUE(same(w, write));
  DWORD done = 0;
  // The write after SetFileTime moves the write time on, while the creation time stays, and it
  // survives the move.
  ASSERT_TRUE(WriteFile(h, "more", 4, &done, nullptr));
  CloseHandle(h);
  ASSERT_TRUE(MoveFileW(L"\\Temp\\t.txt", L"\\Temp\\u.txt"));
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(L"\\Temp\\u.txt", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FindClose(f);
  EXPECT_TRUE(same(data.ftCreationTime, creation));
  EXPECT_FALSE(same(data.ftLastWriteTime, write));  // the write moved it on
  // A new file's creation time is now, not something left over.
  ASSERT_EQ(Put(L"\\Temp\\fresh.txt", "x"), 0u);
  h = Open(L"\\Temp\\fresh.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_TRUE(GetFileTime(h, &c, nullptr, &w));
  CloseHandle(h);
  // Each time as one 64-bit count of 100 ns ticks. The creation time must not be after the write
  // time, and the two must be less than 600 s apart, which is 6,000,000,000 ticks.
  ULONGLONG ct = (ULONGLONG(c.dwHighDateTime) << 32) | c.dwLowDateTime;
  ULONGLONG wt = (ULONGLONG(w.dwHighDateTime) << 32) | w.dwLowDateTime;
  EXPECT_LE(ct, wt);
  EXPECT_LT(wt - ct, 600ull * 10'000'000ull);
}

// ---- Find ----------------------------------------------------------------------------------

TEST_F(Files, FindListsInCaseFoldedOrderWithPatterns) {
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\f", nullptr));
  // The names differ in case and extension, so that both the order and the pattern matching can be
  // checked.
  for (const wchar_t* name : {L"b.txt", L"A.TXT", L"c.Txt", L"ab.dll", L"README", L"a.txt.bak", L"Zeta"})
    ASSERT_EQ(Put(std::wstring(L"\\Temp\\f\\") + name, ""), 0u);
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\f\\Sub", nullptr));
  struct Case {
    const wchar_t* pattern;
    std::vector<std::wstring> names;
  };
  // The order is case-folded: "a.txt" comes before "a.txt.bak", which comes before "ab.dll"
  // because '.' sorts before 'b'. "*.*" also matches names without a dot, such as README, Sub and
  // Zeta. "?" matches exactly one character, and patterns match in any case.
  const Case cases[] = {
      {L"*", {L"A.TXT", L"a.txt.bak", L"ab.dll", L"b.txt", L"c.Txt", L"README", L"Sub", L"Zeta"}},
      {L"*.*", {L"A.TXT", L"a.txt.bak", L"ab.dll", L"b.txt", L"c.Txt", L"README", L"Sub", L"Zeta"}},
      {L"*.txt", {L"A.TXT", L"b.txt", L"c.Txt"}},
      {L"?.TXT", {L"A.TXT", L"b.txt", L"c.Txt"}},
      {L"a*", {L"A.TXT", L"a.txt.bak", L"ab.dll"}},
      {L"readme", {L"README"}},
      {L"*.dll", {L"ab.dll"}},
      {L"s?b", {L"Sub"}},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(Find(std::wstring(L"\\Temp\\f\\") + c.pattern, &error), c.names) << ToUtf8Debug(c.pattern);
    // A listing that ran to the end leaves ERROR_NO_MORE_FILES.
    EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  }
  DWORD error = 0;
  // With no match the error is file not found, and with a missing folder it is path not found. An
  // empty folder also gives file not found, because no "." or ".." entries are listed.
  EXPECT_TRUE(Find(L"\\Temp\\f\\*.exe", &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Find(L"\\Temp\\missing\\*", &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\empty", nullptr));
  EXPECT_TRUE(Find(L"\\Temp\\empty\\*", &error).empty());  // no "." and ".."
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(L"\\Temp\\f\\s*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The folder Sub is reported with exactly the directory attribute.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  // A search handle closes once; the second close fails.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, FindWorksOnASnapshot) {
  // Three names that sort before "Temp"'s other contents do not matter here; what matters is that
  // all three are listed.
  for (const wchar_t* name : {L"1", L"2", L"3"}) ASSERT_EQ(Put(std::wstring(L"\\Temp\\") + name, ""), 0u);
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(L"\\Temp\\*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Deleting while enumerating (as a tree delete does) neither skips nor repeats entries.
  std::vector<std::wstring> seen;
  // Each pass deletes the entry just returned and writes "0new", which would sort first. Neither
  // change shows in the listing, because it comes from the state at FindFirstFileW.
  do {
    seen.emplace_back(data.cFileName);
    EXPECT_TRUE(DeleteFileW((L"\\Temp\\" + seen.back()).c_str()));
    ASSERT_EQ(Put(L"\\Temp\\0new", ""), 0u);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"1", L"2", L"3"}));
}

// A volume's folder is looked at once per process; removed from the host after that, it is made
// again on the next use, as on first use, and what is planted in it is found.
TEST_F(Files, AVolumeFolderRemovedFromTheHostIsMadeAgain) {
  ASSERT_EQ(Put(L"\\Temp\\seen.txt", "seen"), 0u);
  // The volume's folder is removed on the host after the panel has already used it.
  fs::remove_all(Host(L"\\Temp"));
  // The old file is gone, but the lookup makes the volume's folder again.
  EXPECT_FALSE(Get(L"\\Temp\\seen.txt"));
  EXPECT_TRUE(fs::is_directory(Host(L"\\Temp")));
  fs::remove_all(Host(L"\\Temp"));
  ASSERT_EQ(Put(L"\\Temp\\new.txt", "new"), 0u);
  EXPECT_EQ(Get(L"\\temp\\NEW.txt").value_or("<missing>"), "new");
  fs::remove_all(Host(L"\\Temp"));
  EXPECT_TRUE(CreateDirectoryW(L"\\Temp\\Dir", nullptr));
  WriteHostFile(Host(L"\\Temp") + "/Dir/Planted.txt", "planted");
  // The name planted on the host is found in another case.
  EXPECT_EQ(Get(L"\\Temp\\dir\\planted.TXT").value_or("<missing>"), "planted");
}

// Lookups of names not there yet are answered from a table of the folder's names; what happens to
// the folder outside the API (another process) is seen at once, what the API does keeps it current.
TEST_F(Files, NameLookupsSeeChangesFromBothSides) {
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\t", nullptr));
  // Twenty files give the folder a name table worth keeping.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Put(L"\\Temp\\t\\f" + std::to_wstring(i), "x"), 0u);
  // A miss on a name that is not there yet, answered before anything is planted.
  EXPECT_FALSE(Get(L"\\Temp\\t\\NEW.txt"));
  // Outside the API: planted, renamed, removed, replaced by a folder of another case.
  WriteHostFile(Host(L"\\Temp\\t") + "/New.TXT", "planted");
  // A file planted on the host is seen at once, in any case, and listed with its host spelling.
  EXPECT_EQ(Get(L"\\temp\\T\\new.txt").value_or("<missing>"), "planted");
  EXPECT_EQ(Find(L"\\Temp\\t\\nEW.txt"), std::vector<std::wstring>{L"New.TXT"});
  fs::rename(Host(L"\\Temp\\t") + "/New.TXT", Host(L"\\Temp\\t") + "/Other.txt");
  // After the host rename only the new name resolves, and after the host delete neither does.
  EXPECT_FALSE(Get(L"\\Temp\\t\\new.txt"));
  EXPECT_EQ(Get(L"\\Temp\\t\\OTHER.TXT").value_or("<missing>"), "planted");
  fs::remove(Host(L"\\Temp\\t") + "/Other.txt");
  EXPECT_FALSE(Get(L"\\Temp\\t\\other.txt"));
  // The folder is replaced by one spelled "T" holding a subfolder. The old files, such as f1, are
  // gone with it.
  fs::remove_all(Host(L"\\Temp\\t"));
  fs::create_directories(Host(L"\\Temp") + "/T/Sub");
  WriteHostFile(Host(L"\\Temp") + "/T/Sub/f0", "again");
  EXPECT_EQ(Get(L"\\Temp\\t\\sub\\F0").value_or("<missing>"), "again");
  EXPECT_FALSE(Get(L"\\Temp\\t\\f1"));

  // Through the API: create, rename within and across folders, delete, make and remove folders.
  ASSERT_EQ(Put(L"\\Temp\\T\\Made.txt", "made"), 0u);
  EXPECT_EQ(Get(L"\\Temp\\T\\MADE.TXT").value_or("<missing>"), "made");
  ASSERT_TRUE(MoveFileW(L"\\Temp\\T\\made.txt", L"\\Temp\\T\\Moved.txt"));
  EXPECT_FALSE(Get(L"\\Temp\\T\\MADE.txt"));
  EXPECT_EQ(Get(L"\\Temp\\T\\moved.TXT").value_or("<missing>"), "made");
  // A change of case alone, which the listing then shows.
  ASSERT_TRUE(MoveFileW(L"\\Temp\\T\\moved.txt", L"\\Temp\\T\\MOVED.txt"));  // the case alone
  EXPECT_EQ(Find(L"\\Temp\\T\\moved.txt"), std::vector<std::wstring>{L"MOVED.txt"});
  ASSERT_TRUE(MoveFileW(L"\\Temp\\T\\moved.txt", L"\\Temp\\T\\Sub\\Away.txt"));
  EXPECT_FALSE(Get(L"\\Temp\\T\\Moved.txt"));
  EXPECT_EQ(Get(L"\\Temp\\T\\SUB\\away.txt").value_or("<missing>"), "made");
  ASSERT_TRUE(DeleteFileW(L"\\Temp\\T\\sub\\AWAY.TXT"));
  EXPECT_FALSE(Get(L"\\Temp\\T\\Sub\\away.txt"));
  ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\T\\Dir", nullptr));
  // Folder creation sees the new folder in any case. Once it is removed, the name is free for a
  // new spelling.
  EXPECT_FALSE(CreateDirectoryW(L"\\Temp\\T\\DIR", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(RemoveDirectoryW(L"\\Temp\\T\\dir"));
  EXPECT_TRUE(CreateDirectoryW(L"\\Temp\\T\\DIR", nullptr));
  EXPECT_TRUE(fs::is_directory(Host(L"\\Temp") + "/T/DIR"));
  // A name with wildcards still lists; one without them fails as the listing would.
  DWORD error = 0;
  EXPECT_TRUE(Find(L"\\Temp\\T\\none", &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Find(L"\\Temp\\missing\\none", &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  // Without a wildcard, a volume name finds itself in its stored case.
  EXPECT_EQ(Find(L"\\mmcmemory"), std::vector<std::wstring>{L"MMCMemory"});
}

TEST_F(Files, RootListsVolumesAndTheObjectStore) {
  // A file and a folder right under the root live in the object store, next to the volumes.
  ASSERT_EQ(Put(L"\\loose.txt", "x"), 0u);
  ASSERT_TRUE(CreateDirectoryW(L"\\Store", nullptr));
  auto names = Find(L"\\*");
  // Volumes and object store entries are listed together in case-folded order. USB Disk and
  // SDMemory are configured but not attached, so they are absent.
  std::vector<std::wstring> expected = {L"loose.txt", L"MMCMemory", L"NANDFlash", L"RegPart", L"Small",
                                        L"Store", L"Temp", L"Windows"};
  EXPECT_EQ(names, expected);
  // A pattern with no leading separator searches the root.
  EXPECT_EQ(Find(L"*.txt"), std::vector<std::wstring>{L"loose.txt"});
  EXPECT_EQ(Find(L"\\mmc*"), std::vector<std::wstring>{L"MMCMemory"});
}

// ---- Volumes and space ---------------------------------------------------------------------

TEST_F(Files, FullVolumeFailsWritesWith112AndLosesNothing) {
  // Growth is measured against the size the host tells, or the one a sole writer keeps.
  for (DWORD share : {kShareAll, DWORD(FILE_SHARE_READ)}) {
    SCOPED_TRACE(share);
    // The full 1000 bytes are free at the start of both passes; the first pass deletes its file.
    EXPECT_EQ(FreeBytes(L"\\Small"), 1000u);
    HANDLE h = Open(L"\\Small\\a.bin", GENERIC_WRITE, CREATE_NEW, share);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string block(600, 'a');
    DWORD done = 0;
    // 600 bytes written leave 400 free. The next 600 do not fit and are refused whole, with
    // nothing written.
    ASSERT_TRUE(WriteFile(h, block.data(), 600, &done, nullptr));
    EXPECT_EQ(FreeBytes(L"\\small\\"), 400u);
    EXPECT_FALSE(WriteFile(h, block.data(), 600, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(done, 0u);
    // Overwriting in place needs no new space.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_TRUE(WriteFile(h, block.data(), 600, &done, nullptr));
    // Extending to 2000 would need 1400 more bytes, and only 400 are free.
    EXPECT_EQ(SetFilePointer(h, 2000, nullptr, FILE_BEGIN), 2000u);
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    CloseHandle(h);
    EXPECT_EQ(Get(L"\\Small\\a.bin"), block);
    // The second pass keeps a.bin, 600 bytes, for the copy and move cases below.
    if (share == kShareAll) {
      ASSERT_TRUE(DeleteFileW(L"\\Small\\a.bin"));
    }
  }
  // A copy that does not fit leaves the old target as it was.
  ASSERT_EQ(Put(L"\\Small\\b.bin", "bb"), 0u);
  EXPECT_FALSE(CopyFileW(L"\\Small\\a.bin", L"\\Small\\b.bin", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(Get(L"\\Small\\b.bin"), "bb");
  // Nor does a move in from another volume.
  ASSERT_EQ(Put(L"\\Temp\\big.bin", std::string(500, 'x')), 0u);
  EXPECT_FALSE(MoveFileW(L"\\Temp\\big.bin", L"\\Small\\big.bin"));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_TRUE(Get(L"\\Temp\\big.bin"));
  // Deleting and truncating give the space back.
  ASSERT_TRUE(DeleteFileW(L"\\Small\\a.bin"));
  // Without a.bin, 998 are free. After moving the 500-byte file in, 498 are free. Emptying it
  // returns the volume to 998.
  EXPECT_EQ(FreeBytes(L"\\Small"), 998u);
  ASSERT_TRUE(MoveFileW(L"\\Temp\\big.bin", L"\\Small\\big.bin"));
  EXPECT_EQ(FreeBytes(L"\\Small"), 498u);
  ASSERT_EQ(Put(L"\\Small\\big.bin", ""), 0u);
  EXPECT_EQ(FreeBytes(L"\\Small"), 998u);
}

// A file made without a name is nowhere in its folder until it is named: nothing lists, opens or
// replaces it, a name taken in any case leaves it unnamed, and one closed unnamed leaves neither a
// file nor used space behind. Named, it is an ordinary file with what its handle gave it.
TEST_F(Files, UnnamedFilesAppearOnlyOnceNamed) {
  ASSERT_TRUE(CreateDirectoryW(L"\\Small\\dir", nullptr));
  ASSERT_EQ(Put(L"\\Small\\dir\\Taken.txt", "old"), 0u);
  // The path names the folder, a lower-case spelling of \Small\dir. Its last component is not used
  // as the file's name, since New.txt is given later.
  HANDLE h = ext::CreateUnnamedFileW(L"\\small\\DIR\\new.txt", GENERIC_WRITE, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "fresh", 5, &done, nullptr));
  // 1000 minus 3 for "old" minus 5 for "fresh" is 992: the unnamed file's bytes count against the
  // volume already.
  EXPECT_EQ(FreeBytes(L"\\Small"), 992u);
  const FILETIME t{0x12345600, 0x01D00000};
  // Times set on the unnamed handle are still there after it is named.
  ASSERT_TRUE(SetFileTime(h, &t, nullptr, &t));
  EXPECT_EQ(Find(L"\\Small\\dir\\*"), std::vector<std::wstring>{L"Taken.txt"});
  EXPECT_FALSE(Get(L"\\Small\\dir\\new.txt"));
  // Only Taken.txt is on the host under this folder, so the unnamed file has no entry there.
  EXPECT_EQ(HostListing(Host(L"\\Small\\dir")).size(), 1u);
  const struct {
    const wchar_t* name;
    DWORD error;
  } refused[] = {{L"TAKEN.TXT", ERROR_ALREADY_EXISTS}, {L"sub\\x.txt", ERROR_INVALID_NAME}, {L"bad?.txt", ERROR_INVALID_NAME}};
  for (const auto& r : refused) {
    EXPECT_FALSE(ext::NameFileW(h, r.name)) << ToUtf8Debug(r.name);
    EXPECT_EQ(GetLastError(), r.error) << ToUtf8Debug(r.name);
  }
  EXPECT_EQ(Get(L"\\Small\\dir\\Taken.txt"), "old");
  ASSERT_TRUE(ext::NameFileW(h, L"New.txt"));
  // Named, it takes no second name, and its handle's sharing holds.
  EXPECT_FALSE(ext::NameFileW(h, L"again.txt"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The creating handle shares no reading, so once named the file cannot be opened for reading
  // while that handle is open.
  EXPECT_EQ(Open(L"\\Small\\dir\\new.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(Get(L"\\Small\\dir\\new.txt"), "fresh");
  EXPECT_EQ(Find(L"\\Small\\dir\\n*"), std::vector<std::wstring>{L"New.txt"});
  // The attribute given at creation, plus ARCHIVE.
  EXPECT_EQ(GetFileAttributesW(L"\\Small\\dir\\New.txt"), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  HANDLE named = Open(L"\\Small\\dir\\New.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(named, INVALID_HANDLE_VALUE);
  FILETIME creation{}, write{};
  ASSERT_TRUE(GetFileTime(named, &creation, nullptr, &write));
  EXPECT_EQ(creation.dwLowDateTime, t.dwLowDateTime);
  EXPECT_EQ(write.dwHighDateTime, t.dwHighDateTime);
  // An ordinary handle has a name already.
  EXPECT_FALSE(ext::NameFileW(named, L"other.txt"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(named);

  HANDLE gone = ext::CreateUnnamedFileW(L"\\Small\\dir\\gone.txt", GENERIC_WRITE, 0);
  ASSERT_NE(gone, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(gone, std::string(100, 'g').data(), 100, &done, nullptr));
  // The 100 bytes written take the free space from 992 to 892. Closing the handle unnamed gives
  // them back.
  EXPECT_EQ(FreeBytes(L"\\Small"), 892u);
  CloseHandle(gone);
  EXPECT_EQ(FreeBytes(L"\\Small"), 992u);
  // New.txt and Taken.txt are the only host files, so the closed unnamed file left nothing behind.
  EXPECT_EQ(HostListing(Host(L"\\Small\\dir")).size(), 2u);

  const struct {
    const wchar_t* path;
    DWORD error;
  } nowhere[] = {{L"\\root.txt", ERROR_NOT_SUPPORTED},
                 {L"\\Small\\missing\\a.txt", ERROR_PATH_NOT_FOUND},
                 {L"\\Small\\dir\\New.txt\\a.txt", ERROR_PATH_NOT_FOUND},
                 {L"\\Small\\dir\\a?.txt", ERROR_INVALID_NAME}};
  for (const auto& n : nowhere) {
    EXPECT_EQ(ext::CreateUnnamedFileW(n.path, GENERIC_WRITE, 0), INVALID_HANDLE_VALUE) << ToUtf8Debug(n.path);
    EXPECT_EQ(GetLastError(), n.error) << ToUtf8Debug(n.path);
  }
}

// Where the host cannot make an unnamed file the caller is told to make a named one; a naming the
// host fails leaves the file unnamed, to be named once it can.
TEST_F(Files, UnnamedFilesWhereTheHostFails) {
  // The fault fails the first unnamed create under /Temp with EOPNOTSUPP. The retry right after
  // succeeds, so the fault is taken once.
  ce::InjectHostFault({ce::HostCall::Open, EOPNOTSUPP, 1, 1, false, "/Temp"});
  EXPECT_EQ(ext::CreateUnnamedFileW(L"\\Temp\\a.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  HANDLE h = ext::CreateUnnamedFileW(L"\\Temp\\a.txt", GENERIC_WRITE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &done, nullptr));
  // The host link used to name the file fails with EIO, which reaches the caller as
  // ERROR_GEN_FAILURE.
  ce::InjectHostFault({ce::HostCall::Link, EIO, 1, 1, false, "a.txt"});
  EXPECT_FALSE(ext::NameFileW(h, L"a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(ce::HostFaultsTaken(), 2);
  // The failed naming left the file without a name.
  EXPECT_FALSE(Get(L"\\Temp\\a.txt"));
  EXPECT_TRUE(ext::NameFileW(h, L"a.txt"));
  CloseHandle(h);
  EXPECT_EQ(Get(L"\\Temp\\a.txt"), "abc");
  // Clears the faults so later tests run without them.
  ce::ClearHostFaults();
}

TEST_F(Files, UsageIsMeasuredFromWhatIsAlreadyThere) {
  // 300 bytes are written behind the panel's back, in a folder the panel has not made.
  WriteHostFile(Host(L"\\Small\\pre\\existing.bin"), std::string(300, 'p'));
  // Cached usage is dropped so that the next query measures what is on the host: 1000 minus 300
  // leaves 700.
  detail::ForgetUsage();
  ULARGE_INTEGER free{}, total{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"\\Small\\pre", &free, &total, &totalFree));
  EXPECT_EQ(free.QuadPart, 700u);
  EXPECT_EQ(totalFree.QuadPart, 700u);
  EXPECT_EQ(total.QuadPart, 1000u);
  // The object store counts its own files, not the volumes inside fs/.
  ASSERT_TRUE(GetDiskFreeSpaceExW(nullptr, &free, &total, nullptr));
  EXPECT_EQ(total.QuadPart, PanelConfig::Default().rootCapacity);
  EXPECT_EQ(free.QuadPart, total.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"\\Small\\missing", &free, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, ExternalVolumesComeAndGoWithTheConfiguration) {
  // The medium is a host folder beside the panel root, outside the panel's tree.
  const std::string medium = fs::path(panel_.root()).parent_path().string() + "/usb";
  WriteHostFile(medium + "/Data/log.txt", "on the stick");
  ULARGE_INTEGER free{};
  // The volume is configured but not attached: space queries report not ready, file lookups report
  // a missing path.
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"\\USB Disk", &free, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"\\USB Disk\\Data", &free, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(Open(L"\\USB Disk\\Data\\log.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(L"\\USB Disk"), INVALID_FILE_ATTRIBUTES);
  // The object store does not take a folder under an unattached volume's name.
  EXPECT_FALSE(CreateDirectoryW(L"\\USB Disk", nullptr));  // no stand-in folder in the object store
  EXPECT_FALSE(fs::exists(panel_.panel().FsDir() + "/USB Disk"));

  // The configuration is changed through UpdateConfig, which the panel sees at once.
  PanelConfig c = *panel_.panel().Config();
  c.FindVolume(L"USB Disk")->attached = true;
  c.FindVolume(L"USB Disk")->hostDir = medium;
  panel_.panel().UpdateConfig(c);
  EXPECT_EQ(Get(L"\\usb disk\\DATA\\LOG.TXT"), "on the stick");
  ASSERT_EQ(Put(L"\\USB Disk\\new.txt", "written"), 0u);
  EXPECT_EQ(ReadHostFile(medium + "/new.txt"), "written");
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"\\USB Disk\\Data", &free, nullptr, nullptr));
  // "on the stick" is 12 bytes and "written" 7, so 19 bytes are in use.
  EXPECT_EQ(free.QuadPart, c.FindVolume(L"USB Disk")->capacity - 19);
  auto root = Find(L"\\*");
  EXPECT_NE(std::find(root.begin(), root.end(), L"USB Disk"), root.end());
  // A folder moves off the attached volume into a panel volume.
  ASSERT_TRUE(MoveFileW(L"\\USB Disk\\Data", L"\\MMCMemory\\Data"));
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\log.txt"), "on the stick");

  c.FindVolume(L"USB Disk")->attached = false;
  panel_.panel().UpdateConfig(c);
  // Detached, the volume disappears from the panel's view while its host files stay in place.
  EXPECT_EQ(Open(L"\\USB Disk\\new.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  root = Find(L"\\*");
  EXPECT_EQ(std::find(root.begin(), root.end(), L"USB Disk"), root.end());
  EXPECT_TRUE(fs::exists(medium + "/new.txt"));
}

TEST_F(Files, MovesToAnotherHostFileSystemCopyThenRemove) {
  // Uses a folder under /dev/shm, so that the medium is on another host file system from the
  // panel.
  char tmpl[] = "/dev/shm/cefiles-XXXXXX";
  if (!::mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm here";
  const std::string medium = tmpl;
  // Removes the medium whichever way the test ends.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{medium};
  struct stat a {}, b {};
  ::stat(medium.c_str(), &a);
  ::stat(panel_.root().c_str(), &b);
  // A move between folders on the same device would not exercise the copy path.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system as the panel";
  PanelConfig c = *panel_.panel().Config();
  c.FindVolume(L"SDMemory")->attached = true;
  c.FindVolume(L"SDMemory")->hostDir = medium;
  panel_.panel().UpdateConfig(c);

  ASSERT_TRUE(CreateDirectoryW(L"\\MMCMemory\\dir", nullptr));
  ASSERT_EQ(Put(L"\\MMCMemory\\dir\\a.txt", "aaa"), 0u);
  ASSERT_TRUE(SetFileAttributesW(L"\\MMCMemory\\dir\\a.txt", FILE_ATTRIBUTE_HIDDEN));
  // Free space on both volumes is taken before the move, so the 3 bytes of "aaa" can be seen
  // changing sides.
  const std::uint64_t mmcFree = FreeBytes(L"\\MMCMemory"), sdFree = FreeBytes(L"\\SDMemory");
  ASSERT_TRUE(MoveFileW(L"\\MMCMemory\\dir", L"\\SDMemory\\dir"));
  EXPECT_EQ(ReadHostFile(medium + "/dir/a.txt"), "aaa");
  // The copy carried the hidden attribute over to the other file system.
  EXPECT_EQ(GetFileAttributesW(L"\\SDMemory\\dir\\a.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(fs::exists(Host(L"\\MMCMemory\\dir")));
  EXPECT_EQ(FreeBytes(L"\\MMCMemory"), mmcFree + 3);
  EXPECT_EQ(FreeBytes(L"\\SDMemory"), sdFree - 3);

  // An open file cannot leave its file system: the copy could be made, the original not removed.
  HANDLE h = Open(L"\\SDMemory\\dir\\a.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileW(L"\\SDMemory\\dir\\a.txt", L"\\MMCMemory\\a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(fs::exists(Host(L"\\MMCMemory\\a.txt")));
  EXPECT_EQ(FreeBytes(L"\\MMCMemory"), mmcFree + 3);
  CloseHandle(h);
  // With the handle closed the move completes, and the source is gone.
  ASSERT_TRUE(MoveFileW(L"\\SDMemory\\dir\\a.txt", L"\\MMCMemory\\a.txt"));
  EXPECT_EQ(Get(L"\\MMCMemory\\a.txt"), "aaa");
  EXPECT_FALSE(fs::exists(medium + "/dir/a.txt"));
}

// ---- Hooks ---------------------------------------------------------------------------------

TEST_F(Files, WriteGuardStopsEveryChangeUnderItsPaths) {
  // The panel's own guard (the flash lock) is set aside; this test installs its own.
  auto previous = detail::SetWriteGuard(nullptr);
  ASSERT_EQ(Put(L"\\NANDFlash\\f.txt", "flash"), 0u);
  ASSERT_TRUE(CreateDirectoryW(L"\\NANDFlash\\dir", nullptr));
  HANDLE early = Open(L"\\NANDFlash\\f.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(early, INVALID_HANDLE_VALUE);
  // Every path the guard is asked about, so the test can check their spelling.
  std::vector<std::wstring> asked;
  // The guard refuses every path under \NANDFlash with ERROR_WRITE_PROTECT and lets everything
  // else through.
  detail::SetWriteGuard([&](const std::wstring& path) -> DWORD {
    asked.push_back(path);
    return path.rfind(L"\\NANDFlash", 0) == 0 ? ERROR_WRITE_PROTECT : 0;
  });
  DWORD done = 0;
  FILETIME t{1, 1};
  struct Case {
    const char* what;
    std::function<BOOL()> call;
  };
  // Every kind of change is covered, including those made through a handle opened before the guard
  // was installed. A move out is refused for its source, a move or copy in for its target.
  const Case cases[] = {
      {"write", [&] { return WriteFile(early, "x", 1, &done, nullptr); }},
      {"set end", [&] { return SetEndOfFile(early); }},
      {"set time", [&] { return SetFileTime(early, &t, nullptr, nullptr); }},
      {"create", [&] { return BOOL(Put(L"\\nandflash\\new.txt", "x") == 0); }},
      {"overwrite", [&] { return BOOL(Open(L"\\NANDFlash\\f.txt", GENERIC_WRITE, CREATE_ALWAYS) != INVALID_HANDLE_VALUE); }},
      {"delete", [&] { return DeleteFileW(L"\\NANDFlash\\f.txt"); }},
      {"move out", [&] { return MoveFileW(L"\\NANDFlash\\f.txt", L"\\Temp\\f.txt"); }},
      {"move in", [&] { return MoveFileW(L"\\Temp\\in.txt", L"\\NANDFlash\\in.txt"); }},
      {"copy in", [&] { return CopyFileW(L"\\Temp\\in.txt", L"\\NANDFlash\\in.txt", FALSE); }},
      {"attributes", [&] { return SetFileAttributesW(L"\\NANDFlash\\f.txt", FILE_ATTRIBUTE_HIDDEN); }},
      {"mkdir", [&] { return CreateDirectoryW(L"\\NANDFlash\\d2", nullptr); }},
      {"rmdir", [&] { return RemoveDirectoryW(L"\\NANDFlash\\dir"); }},
  };
  // in.txt has to exist so that only the guard can refuse the move and copy in.
  ASSERT_EQ(Put(L"\\Temp\\in.txt", "in"), 0u);
  for (const auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT) << c.what;
  }
  // Reading is not a change; other volumes are not guarded.
  EXPECT_EQ(Get(L"\\NANDFlash\\f.txt"), "flash");
  EXPECT_EQ(Put(L"\\Temp\\free.txt", "x"), 0u);
  // The guard sees normalised paths.
  EXPECT_NE(std::find(asked.begin(), asked.end(), L"\\NANDFlash\\new.txt"), asked.end());
  // With the guard gone, the same early handle writes again.
  detail::SetWriteGuard(nullptr);
  EXPECT_TRUE(WriteFile(early, "x", 1, &done, nullptr));
  CloseHandle(early);
  // Puts back the panel's own guard, set aside at the start.
  detail::SetWriteGuard(previous);
}

TEST_F(Files, InjectedFaultFailsOneFilesWrites) {
  // The fault is keyed by a path that is opened in another case below. The writes show that it
  // takes only the second write to this file.
  InjectFault({"file:\\MMCMemory\\TARGET.bin", ERROR_WRITE_FAULT, 1, 1});
  HANDLE target = Open(L"\\mmcmemory\\TARGET.bin", GENERIC_WRITE, CREATE_NEW);
  HANDLE other = Open(L"\\MMCMemory\\other.bin", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(target, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(target, "1", 1, &done, nullptr));
  EXPECT_TRUE(WriteFile(other, "1", 1, &done, nullptr));
  EXPECT_FALSE(WriteFile(target, "2", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  EXPECT_TRUE(WriteFile(other, "2", 1, &done, nullptr));
  EXPECT_TRUE(WriteFile(target, "3", 1, &done, nullptr));
  CloseHandle(target);
  CloseHandle(other);
  // The failed second write left nothing, so the file holds the first and third bytes.
  EXPECT_EQ(Get(L"\\MMCMemory\\TARGET.bin"), "13");
  ClearInjectedFaults();
}

// A move onto the name fails, once; a move elsewhere and the writes into the file pass.
TEST_F(Files, InjectedFaultFailsAMoveOntoTheName) {
  ASSERT_EQ(Put(L"\\MMCMemory\\staged.bin", "new"), 0u);
  // The key is the move target. The Put and delete of that same name pass, so the fault applies to
  // moves only.
  InjectFault({"move:\\MMCMemory\\TARGET.bin", ERROR_WRITE_FAULT, 0, 1});
  ASSERT_EQ(Put(L"\\MMCMemory\\TARGET.bin", "written"), 0u);
  ASSERT_TRUE(DeleteFileW(L"\\MMCMemory\\TARGET.bin"));
  EXPECT_FALSE(MoveFileW(L"\\MMCMemory\\staged.bin", L"\\mmcmemory\\TARGET.bin"));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  // The failed move made no file under the target name.
  EXPECT_FALSE(Get(L"\\MMCMemory\\TARGET.bin").has_value());
  // A move to another name is not affected, and the later move onto the target passes.
  EXPECT_TRUE(MoveFileW(L"\\MMCMemory\\staged.bin", L"\\MMCMemory\\other.bin"));
  EXPECT_TRUE(MoveFileW(L"\\MMCMemory\\other.bin", L"\\MMCMemory\\TARGET.bin")) << "the fault was taken once";
  ClearInjectedFaults();
}

}  // namespace
