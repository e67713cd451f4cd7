// Finding and ending panel processes by the name of their program file, over real panel processes
// started through the program map.
#include "OrvaUtils/ProcessUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OrvaUtils/StringUtils.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/modules.h"
#include "panel/processes.h"

namespace {

using OrvaUtils::IProcessExecutionHelper;

// MappedConfig maps each of these names to the sleeper program, so starting \MMCMemory\<name> runs
// a process that waits to be ended.
const wchar_t* const kImages[] = {L"RuntimeA.exe", L"RuntimeB.exe", L"ORVAVestrum.exe"};

ce::PanelConfig MappedConfig() {
  auto config = ce::PanelConfig::Default();
  for (const wchar_t* image : kImages)
    config.programs.push_back({image, ce::testing::ProgramPath("utils_procutil_sleeper"), {}});
  return config;
}

// Owns the handles of one started process and closes them when it goes out of scope, whether or
// not the process has ended.
struct Started {
  ce::PROCESS_INFORMATION info{};
  ~Started() {
    if (info.hProcess) ce::CloseHandle(info.hProcess);
    if (info.hThread) ce::CloseHandle(info.hThread);
  }
  // The exit code once the process has ended, or 259 when it still runs after the wait.
  ce::DWORD ExitCode(ce::DWORD waitMs = 5000) const {
    ce::WaitForSingleObject(info.hProcess, waitMs);
    // Stays 0 if the exit code cannot be read.
    ce::DWORD code = 0;
    ce::GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
};

class ProcessUtils : public ::testing::Test {
 protected:
  // Each image path is written as a panel file before any test calls Start on it.
  ProcessUtils() : panel_(MappedConfig()) {
    for (const wchar_t* image : kImages)
      ce::testing::WriteHostFile(panel_.HostPath(std::wstring(L"\\MMCMemory\\") + image), "MZ");
  }
  // Ends every panel process, so sleepers started by a failed test do not run on.
  ~ProcessUtils() override { ce::EndAllPanelProcesses(); }

  void Start(Started& process, const wchar_t* image) {
    std::wstring path = std::wstring(L"\\MMCMemory\\") + image;
    std::wstring cmd;
    // The command line is empty but passed as writable characters. On failure, ASSERT_TRUE only
    // returns from Start, and the calling test goes on.
    ASSERT_TRUE(ce::CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                   &process.info))
        << "error " << ce::GetLastError();
  }

  ce::testing::TempPanel panel_;
};

// Matching is a case-sensitive substring test on the bare file name. The full name, its start or
// its end match; a lower-case spelling, a longer name, a folder path and the empty name do not.
TEST_F(ProcessUtils, NamesMatchByCaseSensitiveContainment) {
  Started vestrum;
  Start(vestrum, L"ORVAVestrum.exe");
  struct Case {
    const wchar_t* text;
    bool running;
  } cases[] = {
      {L"Vestrum.exe", true}, {L"ORVAVestrum.exe", true}, {L"ORVA", true},
      {L"vestrum.exe", false}, {L"VestrumHelper.exe", false},
      {L"\\MMCMemory\\ORVAVestrum.exe", false},  // the name carries no folder
      {L"", false},                              // an empty name matches nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(OrvaUtils::IsProcessRunning(c.text), c.running) << OrvaUtils::WideToUtf8(c.text);
}

// "Runtime" matches both images. Only RuntimeA, started first, is ended, and RuntimeB still
// matches afterwards.
TEST_F(ProcessUtils, TerminateByNameEndsOnlyTheFirstMatch) {
  Started a;
  Started b;
  Start(a, L"RuntimeA.exe");
  Start(b, L"RuntimeB.exe");

  // Names that match nothing end nothing, the empty one included.
  for (const wchar_t* text : {L"Runtime.exe", L"runtime", L""}) OrvaUtils::TerminateProcessByName(text);
  // The 200 ms wait gives a wrongly ended process time to exit; the second process is then checked
  // without waiting.
  EXPECT_EQ(a.ExitCode(200), ce::STILL_ACTIVE);
  EXPECT_EQ(b.ExitCode(0), ce::STILL_ACTIVE);

  OrvaUtils::TerminateProcessByName(L"Runtime");
  EXPECT_EQ(a.ExitCode(), OrvaUtils::kTerminateExitCode);
  EXPECT_EQ(b.ExitCode(200), ce::STILL_ACTIVE);
  EXPECT_FALSE(OrvaUtils::IsProcessRunning(L"RuntimeA"));
  EXPECT_TRUE(OrvaUtils::IsProcessRunning(L"Runtime"));

  // By id, the call returns true when the process could be opened and ended, and false once it is
  // gone.
  EXPECT_TRUE(OrvaUtils::TerminateProcessById(b.info.dwProcessId));
  EXPECT_EQ(b.ExitCode(), OrvaUtils::kTerminateExitCode);
  // Gone, or never there: nothing to open.
  EXPECT_FALSE(OrvaUtils::TerminateProcessById(b.info.dwProcessId));
  EXPECT_FALSE(OrvaUtils::IsProcessRunning(L"Runtime"));
}

// The helper binds to the first match when it is created and keeps that binding.
TEST_F(ProcessUtils, HelperFollowsAndEndsTheProcessFoundAtConstruction) {
  Started a;
  Started b;
  Start(a, L"RuntimeA.exe");
  Start(b, L"RuntimeB.exe");

  std::unique_ptr<IProcessExecutionHelper> helper;
  OrvaUtils::CreateProcessExecutionHelper(helper, L"Runtime");
  ASSERT_NE(helper, nullptr);
  EXPECT_TRUE(helper->IsValid());
  EXPECT_TRUE(helper->IsRunning());
  std::wstring exe;
  helper->GetExeFile(exe);
  EXPECT_EQ(exe, L"RuntimeA.exe");

  helper->Terminate();
  EXPECT_EQ(a.ExitCode(), OrvaUtils::kTerminateExitCode);
  EXPECT_FALSE(helper->IsRunning());
  EXPECT_EQ(b.ExitCode(0), ce::STILL_ACTIVE);
  // The helper is not refreshed: it still names the ended process, not the other match.
  helper->GetExeFile(exe);
  EXPECT_EQ(exe, L"RuntimeA.exe");

  // A process ended by someone else is seen as ended too.
  OrvaUtils::CreateProcessExecutionHelper(helper, L"RuntimeB");
  // The second creation replaced the helper through the same pointer; it now follows RuntimeB.
  ASSERT_TRUE(helper->IsRunning());
  // Ended outside the helper with exit code 3. The helper notices, and still counts as valid.
  ASSERT_TRUE(ce::TerminateProcess(b.info.hProcess, 3));
  EXPECT_EQ(b.ExitCode(), 3u);
  EXPECT_FALSE(helper->IsRunning());
  EXPECT_TRUE(helper->IsValid());
}

// With no match the helper is still created, but invalid: Terminate does nothing, and GetExeFile
// throws before touching its argument.
TEST_F(ProcessUtils, HelperForNoProcess) {
  Started a;
  Start(a, L"RuntimeA.exe");
  for (const wchar_t* text : {L"VestrumHelper.exe", L""}) {
    std::unique_ptr<IProcessExecutionHelper> helper;
    OrvaUtils::CreateProcessExecutionHelper(helper, text);
    EXPECT_FALSE(helper->IsValid());
    EXPECT_FALSE(helper->IsRunning());
    helper->Terminate();  // nothing to end
    std::wstring exe = L"unchanged";
    try {
      helper->GetExeFile(exe);
      ADD_FAILURE() << "no exception";
    } catch (const OrvaUtils::Exception& e) {
      EXPECT_EQ(e.GetMessage(), L"Process not found");
    }
    EXPECT_EQ(exe, L"unchanged");
  }
  EXPECT_EQ(a.ExitCode(100), ce::STILL_ACTIVE);
}

// Each case hides Toolhelp.dll or some of its exports. Every enumerating operation then throws
// LoadLibraryException naming the first part that failed, and leaves the library unloaded.
TEST_F(ProcessUtils, MissingToolHelpFailsEveryEnumeration) {
  Started a;
  Start(a, L"RuntimeA.exe");
  const auto original = *panel_.panel().Config();
  struct Case {
    bool libraryMissing;
    std::vector<std::string> missingExports;
    std::wstring message;
  } cases[] = {
      {true, {}, L"Load Toolhelp.dll failed"},
      {false, {"CreateToolhelp32Snapshot"}, L"Get address of CreateToolhelp32Snapshot failed"},
      // Resolved in order: the first missing one is named.
      {false, {"Process32Next", "Process32First"}, L"Get address of Process32First failed"},
      {false, {"Process32Next"}, L"Get address of Process32Next failed"},
  };
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"IsProcessRunning", [] { OrvaUtils::IsProcessRunning(L"RuntimeA"); }},
      {"TerminateProcessByName", [] { OrvaUtils::TerminateProcessByName(L"RuntimeA"); }},
      {"CreateProcessExecutionHelper",
       [] {
         std::unique_ptr<IProcessExecutionHelper> helper;
         OrvaUtils::CreateProcessExecutionHelper(helper, L"RuntimeA");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.message));
    // Each case starts from the saved configuration, so exports hidden by an earlier case do not
    // carry over.
    auto config = original;
    for (auto& library : config.libraries) {
      if (library.name != L"Toolhelp.dll") continue;
      library.missing = c.libraryMissing;
      library.missingExports = c.missingExports;
    }
    panel_.panel().UpdateConfig(config);
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(name);
      try {
        operation();
        ADD_FAILURE() << "no exception";
      } catch (const OrvaUtils::LoadLibraryException& e) {
        EXPECT_EQ(e.GetMessage(), c.message);
      }
      // A failed lookup still releases the library it loaded.
      EXPECT_EQ(ce::LoadedLibraryReferences(L"Toolhelp.dll"), 0) << "the library is released";
    }
  }
  EXPECT_EQ(a.ExitCode(0), ce::STILL_ACTIVE);
  // Restoring the configuration makes enumeration work again while the process keeps running.
  panel_.panel().UpdateConfig(original);
  EXPECT_TRUE(OrvaUtils::IsProcessRunning(L"RuntimeA"));
  EXPECT_EQ(ce::LoadedLibraryReferences(L"Toolhelp.dll"), 0);
}

}  // namespace
