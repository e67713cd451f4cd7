// Reboot and boot: every panel process ends, run/ starts empty, volatile keys go, and the HKLM
// "init" Launch entries start in ascending order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/boot.h"
#include "panel/os_image.h"
#include "panel/processes.h"
#include "panel/registry_store.h"

namespace {

using namespace std::chrono_literals;

std::string Utf16(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text + L'\0') {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>((c >> 8) & 0xFF);
  }
  return out;
}

class PowerTest : public ::testing::Test {
 protected:
  static ce::PanelConfig Config() {
    auto config = ce::PanelConfig::Default();
    std::string stub = ce::testing::ProgramPath("stub_runtime");
    config.programs.push_back({L"First.exe", stub, {"--class", "FirstLaunched"}});
    config.programs.push_back({L"Second.exe", stub, {"--class", "SecondLaunched"}});
    config.programs.push_back({L"Old.exe", stub, {"--class", "OldProgram"}});
    config.programs.push_back({L"Copied.exe", stub, {"--class", "CopiedProgram"}});
    config.programs.push_back({L"Rebooter.exe", ce::testing::ProgramPath("platform_proc_child"), {"reboot"}});
    return config;
  }
  PowerTest() : panel_(Config()) {
    for (const wchar_t* image : {L"\\MMCMemory\\First.exe", L"\\MMCMemory\\Second Program\\Second.exe", L"\\MMCMemory\\Old.exe",
                                 L"\\MMCMemory\\Rebooter.exe", L"\\Windows\\shell.exe"})
      ce::testing::WriteHostFile(panel_.HostPath(image), "image");
    ce::HKEY init = nullptr;
    ce::DWORD disposition = 0;
    EXPECT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"init", 0, nullptr, 0, 0, nullptr, &init, &disposition),
              ce::ERROR_SUCCESS);
    // Launch numbers out of creation order; an unmapped and a missing program; a dependency; a folder
    // with a blank (the value is the program, not a command line).
    SetText(init, L"Launch60", L"\\MMCMemory\\First.exe");
    SetText(init, L"Launch20", L"shell.exe");
    SetText(init, L"Launch45", L"\\MMCMemory\\Second Program\\Second.exe");
    SetText(init, L"Launch50", L"\\MMCMemory\\Missing.exe");
    SetText(init, L"Launch7", L"\\MMCMemory\\Old.exe");  // not two digits: not a launch entry
    const ce::BYTE depend[] = {0x2D, 0x00};
    ce::RegSetValueExW(init, L"Depend60", 0, ce::REG_BINARY, depend, 2);
    ce::RegCloseKey(init);
    ce::RegFlushKey(ce::HKEY_LOCAL_MACHINE);
  }
  ~PowerTest() override {
    ce::SetRebootHandler(nullptr);
    ce::EndAllPanelProcesses();
  }
  static void SetText(ce::HKEY key, const wchar_t* name, const std::wstring& text) {
    auto bytes = Utf16(text);
    EXPECT_EQ(ce::RegSetValueExW(key, name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(bytes.data()),
                                 static_cast<ce::DWORD>(bytes.size())),
              ce::ERROR_SUCCESS);
  }
  static std::vector<std::wstring> RunningImages() {
    std::vector<std::wstring> out;
    for (auto& p : ce::ListPanelProcesses()) out.push_back(p.image);
    return out;
  }
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  ce::testing::TempPanel panel_;
};

TEST_F(PowerTest, BootEndsEveryProcessAndStartsLaunchEntriesInOrder) {
  std::wstring old = L"\\MMCMemory\\Old.exe";
  ce::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(ce::CreateProcessW(old.c_str(), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
  ce::HKEY key = nullptr;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"Volatile", 0, nullptr, ce::REG_OPTION_VOLATILE, 0, nullptr,
                                &key, nullptr),
            ce::ERROR_SUCCESS);
  ce::RegCloseKey(key);
  ce::testing::WriteHostFile(panel_.root() + "/run/leftover", "x");

  auto report = ce::BootPanel();
  EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, 5000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(report.started, (std::vector<std::wstring>{L"\\MMCMemory\\Second Program\\Second.exe", L"\\MMCMemory\\First.exe"}));
  ASSERT_EQ(report.skipped.size(), 2u);
  EXPECT_EQ(RunningImages(), (std::vector<std::wstring>{L"\\MMCMemory\\Second Program\\Second.exe", L"\\MMCMemory\\First.exe"}));
  EXPECT_FALSE(ce::testing::ReadHostFile(panel_.root() + "/run/leftover").size());
  EXPECT_NE(ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, L"Volatile", 0, 0, &key), ce::ERROR_SUCCESS);
  ASSERT_EQ(ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, L"init", 0, 0, &key), ce::ERROR_SUCCESS);
  ce::RegCloseKey(key);
  auto log = ce::testing::ReadHostFile(panel_.root() + "/run/boot.log");
  EXPECT_NE(log.find("Launch20 \"shell.exe\": skipped, not in the program map"), std::string::npos) << log;
  EXPECT_NE(log.find("Launch50 \"\\MMCMemory\\Missing.exe\": skipped, no such program"), std::string::npos) << log;
  // The started programs are reachable: windows and messages work in the new run/.
  EXPECT_TRUE(WaitFor([] { return ce::FindWindowW(L"FirstLaunched", nullptr) && ce::FindWindowW(L"SecondLaunched", nullptr); }));
  ce::CloseHandle(pi.hProcess);
  ce::CloseHandle(pi.hThread);
}

// As the panel does, the boot copies the files of "\MMCMemory\CopyToWindows" into "\Windows" (not its
// sub-folders) before the launch entries start: a program placed there starts from the system folder.
TEST_F(PowerTest, BootCopiesTheFilesOfCopyToWindowsIntoTheSystemFolder) {
  for (const auto& [path, text] : {std::pair{L"\\MMCMemory\\CopyToWindows\\Copied.exe", "image"},
                                   std::pair{L"\\MMCMemory\\CopyToWindows\\Symbols.ttc", "new font"},
                                   std::pair{L"\\MMCMemory\\CopyToWindows\\Sub\\inner.dll", "inner"},
                                   std::pair{L"\\Windows\\Symbols.ttc", "old font"}})
    ce::testing::WriteHostFile(panel_.HostPath(path), text);
  ce::HKEY init = nullptr;
  ASSERT_EQ(ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, L"init", 0, 0, &init), ce::ERROR_SUCCESS);
  SetText(init, L"Launch70", L"\\Windows\\Copied.exe");
  ce::RegCloseKey(init);

  auto report = ce::BootPanel();
  EXPECT_EQ(ce::testing::ReadHostFile(panel_.HostPath(L"\\Windows\\Copied.exe")), "image");
  EXPECT_EQ(ce::testing::ReadHostFile(panel_.HostPath(L"\\Windows\\Symbols.ttc")), "new font");
  EXPECT_EQ(ce::GetFileAttributesW(L"\\Windows\\Sub"), ce::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ce::GetFileAttributesW(L"\\Windows\\inner.dll"), ce::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(report.started.back(), L"\\Windows\\Copied.exe");
  const std::string log = ce::testing::ReadHostFile(panel_.root() + "/run/boot.log");
  EXPECT_NE(log.find("copied \\MMCMemory\\CopyToWindows\\Copied.exe into \\Windows"), std::string::npos) << log;
}

TEST_F(PowerTest, ResetFromAPanelProgramRebootsThePanel) {
  std::wstring old = L"\\MMCMemory\\Old.exe", rebooter = L"\\MMCMemory\\Rebooter.exe";
  ce::PROCESS_INFORMATION a{}, b{};
  ASSERT_TRUE(ce::CreateProcessW(old.c_str(), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &a));
  ASSERT_TRUE(ce::CreateProcessW(rebooter.c_str(), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &b));
  ce::HANDLE both[] = {a.hProcess, b.hProcess};
  EXPECT_EQ(ce::WaitForMultipleObjects(2, both, 1, 20000), ce::WAIT_OBJECT_0);
  // The requester was ended by the reboot, not by returning from the request.
  ce::DWORD code = 0;
  ce::GetExitCodeProcess(b.hProcess, &code);
  EXPECT_NE(code, 4u);
  EXPECT_TRUE(WaitFor([] { return RunningImages().size() == 2; }));
  EXPECT_EQ(RunningImages(), (std::vector<std::wstring>{L"\\MMCMemory\\Second Program\\Second.exe", L"\\MMCMemory\\First.exe"}));
  for (auto h : {a.hProcess, a.hThread, b.hProcess, b.hThread}) ce::CloseHandle(h);
}

// Boot hosts of one reboot request racing each other (and, through the same turn, `panel boot`
// during a reboot): one boots, the others join it, and every program runs once.
TEST_F(PowerTest, BootsAtOnceStartEveryProgramOnce) {
  const std::string host = "PANEL_ROOT=" + panel_.root() + " " + ce::testing::ProgramPath("stub_runtime") + " --reboot " +
                           std::to_string(ce::BootsBegun());
  const std::string out = ce::testing::RunHostCommand("for i in 1 2 3 4; do " + host + " & done; wait 2>&1");
  EXPECT_EQ(ce::BootsBegun(), 1u) << out;
  EXPECT_EQ(RunningImages(), (std::vector<std::wstring>{L"\\MMCMemory\\Second Program\\Second.exe", L"\\MMCMemory\\First.exe"}))
      << out;
  std::size_t joined = 0;
  for (std::size_t at = 0; (at = out.find("done by a boot begun since", at)) != std::string::npos; ++at) ++joined;
  EXPECT_EQ(joined, 3u) << out;
  // A boot asked for afterwards is a boot of its own.
  EXPECT_FALSE(ce::BootPanel().joined);
  EXPECT_EQ(ce::BootsBegun(), 2u);
  EXPECT_EQ(RunningImages().size(), 2u);
}

// A boot that died on the way (interrupted, killed: its state still says it is booting) while
// another waited for its turn: the waiting one boots by itself, and so does a reboot asked for
// before it began.
TEST_F(PowerTest, ABootThatJoinsABootThatDiedBootsByItself) {
  const std::string dev = panel_.root() + "/dev";
  for (const bool reboot : {false, true}) {
    SCOPED_TRACE(reboot ? "a reboot" : "a boot");
    ce::EndAllPanelProcesses();
    const std::uint64_t asked = ce::BootsBegun();
    ce::testing::WriteHostFile(dev + "/boot.state", std::to_string(asked + 1) + " booting\n");
    std::filesystem::remove(dev + "/held");
    // The dead boot's turn, held until this boot waits for it.
    const std::string holder = "flock " + dev + "/boot.lock sh -c 'touch " + dev + "/held; sleep 1' >/dev/null 2>&1 &";
    ce::testing::RunHostCommand(holder);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dev + "/held"); }));
    const ce::BootReport report = reboot ? ce::BootPanel(asked) : ce::BootPanel();
    EXPECT_FALSE(report.joined);
    EXPECT_EQ(RunningImages(),
              (std::vector<std::wstring>{L"\\MMCMemory\\Second Program\\Second.exe", L"\\MMCMemory\\First.exe"}));
    EXPECT_EQ(ce::testing::ReadHostFile(dev + "/boot.state"), std::to_string(asked + 2) + " ok\n");
  }
}

// The panel tool on a panel whose registry was cleared for a new image (a cut before the reboot):
// a read says so and makes no store, so the boot still rebuilds the registry of the image in the
// NAND. And the service write: image files checked whole before the first one is written, never
// while the panel runs, and a panel that did not start boots once they are in.
TEST_F(PowerTest, PanelToolBetweenACutAndTheBoot) {
  const std::string tool = ce::testing::ProgramPath("panel");
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no panel tool";
  auto run = [&](const std::string& args, int& status) {
    return ce::testing::RunHostCommand(tool + " " + args + " 2>&1", &status);
  };
  int status = 0;
  const ce::OsImageIdentity image{"4613027C", 15, 5};
  const std::string folder = panel_.root() + "/service";
  ce::testing::WriteHostFile(folder + "/eboot.nb0", ce::MakeOsImage(ce::OsImageKind::kBootLoader, image, 4096));
  std::string kernel = ce::MakeOsImage(ce::OsImageKind::kKernel, image, 8192);
  ce::testing::WriteHostFile(folder + "/nk.nb0", kernel.substr(0, 6000));
  ce::WriteNandImage(panel_.panel(), ce::NAND_IMAGE_NK, kernel.substr(0, 6000));  // a write cut short
  EXPECT_THROW(ce::BootPanel(), ce::PanelError);

  // A damaged file is refused, and nothing is written: not even the whole boot loader beside it.
  std::string out = run("image " + panel_.root() + " write " + folder, status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("nk.nb0 cannot be written: truncated"), std::string::npos) << out;
  EXPECT_FALSE(ce::CheckNandImage(panel_.panel(), ce::NAND_IMAGE_EBOOT).present);
  ce::testing::WriteHostFile(folder + "/nk.nb0", kernel);
  out = run("image " + panel_.root() + " write " + folder, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(ce::CheckNandImage(panel_.panel(), ce::NAND_IMAGE_NK).whole);

  // The registry cleared, as a finished write leaves it; the tool's read between that and the boot.
  ce::CloseRegistryStore();
  std::filesystem::remove_all(panel_.root() + "/fs/RegPart/Windows");
  out = run("reg " + panel_.root() + " export 'HKLM\\ORVA'", status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("the panel has no registry store now"), std::string::npos) << out;
  EXPECT_TRUE(ce::RegistryStoreMissing());

  ce::BootPanel();
  EXPECT_NE(ce::testing::ReadHostFile(panel_.root() + "/run/boot.log").find("registry rebuilt"), std::string::npos);
  out = run("reg " + panel_.root() + " export 'HKLM\\ORVA'", status);
  EXPECT_NE(out.find("\"Version\"=\"4613027C.15\""), std::string::npos) << out;
  // A panel that runs a program: its NAND is not written under it.
  ce::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(ce::CreateProcessW(L"\\MMCMemory\\Old.exe", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
  ce::CloseHandle(pi.hProcess);
  ce::CloseHandle(pi.hThread);
  out = run("image " + panel_.root() + " write " + folder, status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("the panel is running"), std::string::npos) << out;
}

TEST_F(PowerTest, ResetCanBeTakenAsARequest) {
  int requests = 0;
  ce::SetRebootHandler([&] { ++requests; });
  EXPECT_EQ(ce::SetSystemPowerState(nullptr, ce::POWER_STATE_ON, 0), ce::ERROR_SUCCESS);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(ce::SetSystemPowerState(nullptr, ce::POWER_STATE_RESET, 0), ce::ERROR_SUCCESS);
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(RunningImages().empty());
}

}  // namespace
