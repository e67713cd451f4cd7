// Panel programs: starting through the program map, the process table, exit codes, termination.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ce/ce.h"
#include "ce/process.h"
#include "ce_testing.h"
#include "panel/processes.h"

namespace {

using namespace std::chrono_literals;

// Maps three panel image names onto the same host test program. Starter.exe and Child.exe pass no
// fixed arguments, so the command line picks the child's behaviour. Exit7.exe always gets "exit
// 7", which the exit-code test expects back as 7. Unmapped.exe is left out of the map, so starting
// it is refused with ERROR_BAD_EXE_FORMAT.
ce::PanelConfig MappedConfig() {
  auto config = ce::PanelConfig::Default();
  for (const wchar_t* image : {L"Starter.exe", L"Child.exe"})
    config.programs.push_back({image, ce::testing::ProgramPath("platform_proc_child"), {}});
  config.programs.push_back({L"Exit7.exe", ce::testing::ProgramPath("platform_proc_child"), {"exit", "7"}});
  return config;
}

class ProcessTest : public ::testing::Test {
 protected:
  // Each image must exist as a panel file before it can be started; a missing one gives
  // ERROR_FILE_NOT_FOUND. What runs comes from the program map, not from these bytes.
  // \Windows\Child.exe is needed because a bare application name resolves to \Windows.
  ProcessTest() : panel_(MappedConfig()) {
    for (const wchar_t* image : {L"\\MMCMemory\\Starter.exe", L"\\MMCMemory\\Child.exe", L"\\MMCMemory\\Exit7.exe",
                                 L"\\MMCMemory\\Unmapped.exe", L"\\MMCMemory\\My Dir\\Child.exe",
                                 L"\\Windows\\Child.exe"})
      ce::testing::WriteHostFile(panel_.HostPath(image), "MZ not a host program");
  }
  // Ends whatever a test left running, so later tests that count Snapshot entries start from an
  // empty table.
  ~ProcessTest() override { ce::EndAllPanelProcesses(); }

  // Starts a panel program; returns its information (handles closed by the caller).
  ce::PROCESS_INFORMATION Start(const wchar_t* app, std::wstring cmd) {
    // EXPECT rather than ASSERT, so a failed start still returns the zeroed information and the
    // test goes on.
    ce::PROCESS_INFORMATION pi{};
    EXPECT_TRUE(ce::CreateProcessW(app, cmd.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi))
        << "error " << ce::GetLastError();
    return pi;
  }

  // Polls up to 500 times at 10 ms, about 5 s in all, and returns STILL_ACTIVE if the handle never
  // reports an end. It is also given thread handles, which report the same code.
  static ce::DWORD WaitExit(ce::HANDLE process) {
    ce::DWORD code = ce::STILL_ACTIVE;
    for (int i = 0; i < 500 && code == ce::STILL_ACTIVE; ++i) {
      ce::GetExitCodeProcess(process, &code);
      if (code == ce::STILL_ACTIVE) std::this_thread::sleep_for(10ms);
    }
    return code;
  }

  static std::vector<std::pair<ce::DWORD, std::wstring>> Snapshot() {
    std::vector<std::pair<ce::DWORD, std::wstring>> out;
    ce::HANDLE snap = ce::CreateToolhelp32Snapshot(ce::TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snap, ce::INVALID_HANDLE_VALUE);
    ce::PROCESSENTRY32W entry{};
    // The record size must be exactly the device size; any other value, such as 100, makes
    // Process32FirstW fail with ERROR_INVALID_PARAMETER.
    entry.dwSize = ce::PROCESSENTRY32W_DEVICE_SIZE;
    for (ce::BOOL ok = ce::Process32FirstW(snap, &entry); ok; ok = ce::Process32NextW(snap, &entry))
      out.emplace_back(entry.th32ProcessID, entry.szExeFile);
    // The loop stops on any failure, so this tells a normal end of the list from an error part way
    // through.
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_NO_MORE_FILES);
    ce::CloseToolhelp32Snapshot(snap);
    return out;
  }

  // Waits up to about 5 s for the host file to appear and returns "" on timeout.
  std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(path);
      if (in) return ce::testing::ReadHostFile(path);
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  ce::testing::TempPanel panel_;
};

TEST_F(ProcessTest, StartedProgramIsListedUnderItsImageAndOutlivesItsStarter) {
  // "start <path>" makes the mapped program start a second panel program and write that program's
  // pid to its log.
  auto starter = Start(L"\\MMCMemory\\Starter.exe", L"start \\MMCMemory\\Child.exe");
  ASSERT_EQ(WaitExit(starter.hProcess), 0u);
  // The starter printed the child's pid into its log.
  auto log = ce::testing::ReadHostFile(panel_.root() + "/run/log/Starter.exe.log");
  // stoul reads the leading digits of the log and ignores a trailing newline.
  ce::DWORD childPid = static_cast<ce::DWORD>(std::stoul(log));

  auto listed = Snapshot();
  // Only the child is listed, because the starter has already exited.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, childPid);
  EXPECT_EQ(listed[0].second, L"Child.exe");
  auto processes = ce::ListPanelProcesses();
  ASSERT_EQ(processes.size(), 1u);
  // The parent pid is the starter's even though the starter has ended.
  EXPECT_EQ(processes[0].parentPid, starter.dwProcessId);
  EXPECT_EQ(processes[0].image, L"\\MMCMemory\\Child.exe");

  ce::HANDLE child = ce::OpenProcess(ce::PROCESS_ALL_ACCESS, 0, childPid);
  ASSERT_NE(child, nullptr);
  ce::DWORD code = 0;
  ASSERT_TRUE(ce::GetExitCodeProcess(child, &code));
  EXPECT_EQ(code, ce::STILL_ACTIVE);
  // The starter's handle still answers for the ended starter.
  EXPECT_TRUE(ce::GetExitCodeProcess(starter.hProcess, &code));
  EXPECT_EQ(code, 0u);
  for (auto h : {child, starter.hProcess, starter.hThread}) EXPECT_TRUE(ce::CloseHandle(h));
}

TEST_F(ProcessTest, ExitCodesAreTheOnesGiven) {
  auto exited = Start(L"\\MMCMemory\\Exit7.exe", L"");
  EXPECT_EQ(WaitExit(exited.hProcess), 7u);
  // The thread handle answers with the process's exit code, 7 here.
  EXPECT_EQ(WaitExit(exited.hThread), 7u);

  auto running = Start(L"\\MMCMemory\\Child.exe", L"");
  ce::DWORD code = 0;
  ASSERT_TRUE(ce::GetExitCodeProcess(running.hProcess, &code));
  EXPECT_EQ(code, ce::STILL_ACTIVE);
  // A zero timeout only polls, so WAIT_TIMEOUT shows the process has not been signalled.
  EXPECT_EQ(ce::WaitForSingleObject(running.hProcess, 0), ce::WAIT_TIMEOUT);
  // Terminated with a code wider than a host exit status: the full value comes back.
  ASSERT_TRUE(ce::TerminateProcess(running.hProcess, 999));
  ce::HANDLE both[] = {running.hThread, running.hProcess};
  // With bWaitAll set, WAIT_OBJECT_0 means the thread and the process were both signalled within 5
  // s.
  EXPECT_EQ(ce::WaitForMultipleObjects(2, both, 1, 5000), ce::WAIT_OBJECT_0);
  // 999 is above 255, the most a host exit status holds, so the code must be kept by the panel
  // rather than read from the host.
  EXPECT_EQ(WaitExit(running.hProcess), 999u);
  // An ended process cannot be opened again by pid, but the handle already held keeps answering.
  ce::HANDLE other = ce::OpenProcess(ce::PROCESS_ALL_ACCESS, 0, running.dwProcessId);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  // Ending an ended process is refused.
  EXPECT_FALSE(ce::TerminateProcess(running.hProcess, 5));
  EXPECT_EQ(WaitExit(running.hProcess), 999u);
  for (auto h : {exited.hProcess, exited.hThread, running.hProcess, running.hThread}) ce::CloseHandle(h);
  // Once all handles are closed, no ended or running process is left in the table.
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(ProcessTest, RunningImageIsInUseAndMayComeFromAnExternalVolume) {
  // The volume folder is a sibling of the panel root, outside it.
  std::string usb = panel_.root() + "/../usb";
  ce::testing::WriteHostFile(usb + "/Tools/Child.exe", "MZ");
  auto config = *panel_.panel().Config();
  config.FindVolume(L"USB Disk")->attached = true;
  config.FindVolume(L"USB Disk")->hostDir = usb;
  panel_.panel().UpdateConfig(config);

  // The path is lower case on purpose: volume and file lookups ignore case.
  auto running = Start(L"\\usb disk\\tools\\child.exe", L"");
  // The program holds its image once it runs: a delete fails with 32, a move succeeds.
  bool held = false;
  // The hold starts only once the process runs, so exclusive write opens are retried until one
  // fails with a sharing violation.
  for (int i = 0; i < 500 && !held; ++i) {
    ce::HANDLE h = ce::CreateFileW(L"\\USB Disk\\Tools\\Child.exe", ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
    held = h == ce::INVALID_HANDLE_VALUE && ce::GetLastError() == ce::ERROR_SHARING_VIOLATION;
    if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
    if (!held) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(held);
  EXPECT_FALSE(ce::DeleteFileW(L"\\USB Disk\\Tools\\Child.exe"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_SHARING_VIOLATION);
  // A rename is allowed while the image is held, so an in-use image can be moved aside and deleted
  // after the process ends.
  EXPECT_TRUE(ce::MoveFileW(L"\\USB Disk\\Tools\\Child.exe", L"\\USB Disk\\Tools\\_rm_Child.exe"));
  ASSERT_TRUE(ce::TerminateProcess(running.hProcess, 0));
  EXPECT_EQ(ce::WaitForSingleObject(running.hProcess, 5000), ce::WAIT_OBJECT_0);
  EXPECT_TRUE(ce::DeleteFileW(L"\\USB Disk\\Tools\\_rm_Child.exe")) << ce::GetLastError();
  for (auto h : {running.hProcess, running.hThread}) ce::CloseHandle(h);
}

// A process whose first thread has ended while another still runs has not ended: that thread still
// holds its image. Waiters wake, and the image is free, only once the last thread is gone.
TEST_F(ProcessTest, AProcessEndsWithItsLastThread) {
  auto running = Start(L"\\MMCMemory\\Child.exe", L"linger 1500");
  // The state field follows the ")" that closes the name. rfind is used because the name may
  // itself hold ")". For "1234 (child) Z 1" the paren is at index 11 and index 13 holds 'Z'.
  const std::string stat = "/proc/" + std::to_string(running.dwProcessId) + "/stat";
  bool firstThreadEnded = false;
  for (int i = 0; i < 500 && !firstThreadEnded; ++i) {
    const std::string text = ce::testing::ReadHostFile(stat);
    const std::size_t paren = text.rfind(')');
    // The size check covers an empty or cut-off read.
    firstThreadEnded = paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
    if (!firstThreadEnded) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(firstThreadEnded);
  EXPECT_EQ(ce::WaitForSingleObject(running.hProcess, 0), ce::WAIT_TIMEOUT);
  ce::DWORD code = 0;
  EXPECT_TRUE(ce::GetExitCodeProcess(running.hProcess, &code));
  EXPECT_EQ(code, ce::STILL_ACTIVE);
  EXPECT_EQ(Snapshot().size(), 1u);
  EXPECT_FALSE(ce::DeleteFileW(L"\\MMCMemory\\Child.exe"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_SHARING_VIOLATION);

  // The wait succeeds only after the lingering thread ends; the deletion that follows then
  // succeeds because the image is no longer held.
  EXPECT_EQ(ce::WaitForSingleObject(running.hProcess, 10000), ce::WAIT_OBJECT_0);
  EXPECT_TRUE(ce::DeleteFileW(L"\\MMCMemory\\Child.exe")) << ce::GetLastError();
  EXPECT_EQ(WaitExit(running.hProcess), 0u);
  for (auto h : {running.hProcess, running.hThread}) ce::CloseHandle(h);
}

TEST_F(ProcessTest, RefusedImages) {
  struct Case {
    const wchar_t* app;
    const wchar_t* cmd;
    ce::DWORD error;
  } cases[] = {
      {L"\\MMCMemory\\Missing.exe", L"", ce::ERROR_FILE_NOT_FOUND},
      {nullptr, L"\\MMCMemory\\Missing.exe -wait", ce::ERROR_FILE_NOT_FOUND},
      {L"\\MMCMemory\\Unmapped.exe", L"", ce::ERROR_BAD_EXE_FORMAT},
      {L"\\MMCMemory", L"", ce::ERROR_FILE_NOT_FOUND},  // a folder
      {L"\\MMCMemory\\..\\MMCMemory\\Child.exe", L"", ce::ERROR_FILE_NOT_FOUND},
      {nullptr, L"", ce::ERROR_INVALID_PARAMETER},
      {nullptr, nullptr, ce::ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // CreateProcessW takes a writable buffer, so the text is copied. A null cmd is passed on as
    // nullptr, not as an empty string.
    std::wstring cmd = c.cmd ? c.cmd : L"";
    ce::PROCESS_INFORMATION pi{};
    // Clearing the error first catches a call that fails without setting one.
    ce::SetLastError(0);
    EXPECT_FALSE(ce::CreateProcessW(c.app, c.cmd ? cmd.data() : nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                    nullptr, &pi));
    EXPECT_EQ(ce::GetLastError(), c.error) << (c.app ? c.app : L"(none)") << " / " << cmd;
  }
  // No refused start may leave an entry behind.
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(ProcessTest, ProgramAndCommandLine) {
  // out(n) is the host file where case n's program writes what it saw.
  auto out = [&](int n) { return panel_.root() + "/cmd" + std::to_string(n); };
  auto wout = [&](int n) {
    std::string s = out(n);
    // Widens one byte per character.
    return std::wstring(s.begin(), s.end());
  };
  struct Case {
    const wchar_t* app;
    std::wstring cmd;
    std::string seen;  // command line and image as the program sees them
  } cases[] = {
      // No application name: the first token is the program, the whole text is its command line.
      {nullptr, L"\\MMCMemory\\Child.exe cmdline " + wout(0),
       "\\MMCMemory\\Child.exe cmdline " + out(0) + "\n\\MMCMemory\\Child.exe\n"},
      {nullptr, L"\"\\MMCMemory\\My Dir\\child\" cmdline " + wout(1),
       "\"\\MMCMemory\\My Dir\\child\" cmdline " + out(1) + "\n\\MMCMemory\\My Dir\\Child.exe\n"},
      // An application name: the command line holds only the arguments. No folder: \Windows.
      {L"CHILD.EXE", L"cmdline " + wout(2),
       "cmdline " + out(2) + "\n\\Windows\\Child.exe\n"},
  };
  // n keeps each case paired with its own output file.
  int n = 0;
  for (auto& c : cases) {
    auto pi = Start(c.app, c.cmd);
    // Case two shows that a quoted path with a space works and "child" resolves to Child.exe. Case
    // three shows that a bare name resolves under \Windows.
    EXPECT_EQ(WaitForFile(out(n)), c.seen);
    ce::CloseHandle(pi.hProcess);
    ce::CloseHandle(pi.hThread);
    ++n;
  }
}

TEST_F(ProcessTest, ProcessThatDiedWithoutCleaningUpIsNoticed) {
  auto pi = Start(L"\\MMCMemory\\Child.exe", L"");
  ASSERT_EQ(Snapshot().size(), 1u);
  ::kill(static_cast<pid_t>(pi.dwProcessId), SIGKILL);  // from outside the panel
  ce::DWORD code = WaitExit(pi.hProcess);
  // Only the end is checked; the code a killed process reports is not pinned.
  EXPECT_NE(code, ce::STILL_ACTIVE);
  EXPECT_TRUE(Snapshot().empty());

  // A record whose pid now belongs to another process (this test) is not that process.
  ce::testing::WriteHostFile(panel_.root() + "/run/procs/" + std::to_string(::getpid()) + "-1",
                             "pid=" + std::to_string(::getpid()) + "\nstart=1\nparent=1\nimage=\\Old.exe\ncmdline=\n");
  // The record names this test's pid, which is alive, yet it must be treated as stale and not
  // listed.
  EXPECT_TRUE(Snapshot().empty());
  EXPECT_EQ(ce::OpenProcess(ce::PROCESS_ALL_ACCESS, 0, static_cast<ce::DWORD>(::getpid())), nullptr);
  ce::CloseHandle(pi.hProcess);
  ce::CloseHandle(pi.hThread);
}

// The panel ends its processes with SIGTERM first, and kills one that ignores it after a grace
// period; what it ended and why is noted in dev/ for a foreground runner.
TEST_F(ProcessTest, EndingIsPoliteThenForced) {
  const std::string ready = panel_.root() + "/stubborn.ready";
  auto polite = Start(L"\\MMCMemory\\Child.exe", L"sleep");
  auto stubborn = Start(L"\\MMCMemory\\Child.exe", L"stubborn " + std::wstring(ready.begin(), ready.end()));
  // The stubborn program must be running before ending starts, or there would be nothing to force.
  ASSERT_NE(WaitForFile(ready), "\n") << "the stubborn program did not start";
  // The returned value is the count of processes ended, two here.
  EXPECT_EQ(ce::EndAllPanelProcesses(ce::PanelEnding::Reboot), 2);
  // 128 + signal follows the shell convention: 143 for SIGTERM and 137 for SIGKILL.
  EXPECT_EQ(WaitExit(polite.hProcess), 128u + SIGTERM);
  EXPECT_EQ(WaitExit(stubborn.hProcess), 128u + SIGKILL);
  std::string note = ce::testing::ReadHostFile(panel_.root() + "/dev/ended.txt");
  // rfind at position 0 is a prefix test: the note starts with the reason line, then the polite
  // pid and a space.
  EXPECT_EQ(note.rfind("panel rebooted\n" + std::to_string(polite.dwProcessId) + " ", 0), 0u) << note;
  // The stubborn pid starts a later line.
  EXPECT_NE(note.find("\n" + std::to_string(stubborn.dwProcessId) + " "), std::string::npos) << note;
  for (auto* pi : {&polite, &stubborn}) {
    ce::CloseHandle(pi->hProcess);
    ce::CloseHandle(pi->hThread);
  }
}

TEST_F(ProcessTest, SnapshotRecordSizeIsChecked) {
  ce::HANDLE snap = ce::CreateToolhelp32Snapshot(ce::TH32CS_SNAPPROCESS, 0);
  ce::PROCESSENTRY32W entry{};
  entry.dwSize = 100;
  EXPECT_FALSE(ce::Process32FirstW(snap, &entry));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  ce::CloseToolhelp32Snapshot(snap);
  // The same handle after closing gives ERROR_INVALID_HANDLE, not a stale listing.
  EXPECT_FALSE(ce::Process32FirstW(snap, &entry));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

// A test's panel takes its programs with it when it goes: none outlives the folder it ran from.
TEST(PanelRemoval, EndsThePanelsPrograms) {
  ce::DWORD pid = 0;
  {
    ce::testing::TempPanel panel(MappedConfig(), false);
    // The panel is made current so that CreateProcessW starts the program in it.
    ce::Panel::SetCurrent(panel.shared());
    ce::testing::WriteHostFile(panel.HostPath(L"\\MMCMemory\\Child.exe"), "MZ not a host program");
    std::wstring cmd = L"sleep";
    ce::PROCESS_INFORMATION pi{};
    ASSERT_TRUE(ce::CreateProcessW(L"\\MMCMemory\\Child.exe", cmd.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                                   nullptr, &pi));
    pid = pi.dwProcessId;
    ce::CloseHandle(pi.hProcess);
    ce::CloseHandle(pi.hThread);
    // Another panel becomes current first: the one removed is ended all the same.
    ce::Panel::SetCurrent(nullptr);
  }
  bool gone = false;
  // kill with signal 0 only tests whether the pid exists; this polls for about 10 s.
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = ::kill(static_cast<pid_t>(pid), 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "pid " << pid << " still runs";
  // Kills a survivor so that a failure does not leave it running.
  if (!gone) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
