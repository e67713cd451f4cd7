// End to end on demo panels, with the real programs: the boot starts the helper, a USB stick's
// "Vestrum.xml" runs its commands only with a login the panel holds, the helper installs itself
// from an external disk, and the manager's quit message ends it. Everything is checked from
// outside: `panel ps`, the helper's log, the panel's files and config.xml.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "panel/panel.h"
#include "ce_testing.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

// Waits (at most 120 s) until the condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 1200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HelperDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vestrum-helper-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tool_ = ce::testing::ProgramPath("panel");
    int status = 0;
    const std::string out = Shell(tool_ + " create " + Root() + " --demo", &status);
    ASSERT_EQ(status, 0) << out;
    // Two programs of the tests: a step that a stick's file starts, and the manager's quit message.
    auto panel = ce::Panel::Open(Root());
    ce::PanelConfig config = *panel->Config();
    config.programs.push_back({L"Step.exe", ce::testing::ProgramPath("helper_step"), {}});
    config.programs.push_back({L"QuitHelper.exe", ce::testing::ProgramPath("helper_quit_sender"), {}});
    panel->UpdateConfig(config);
    for (const char* image : {"Step.exe", "QuitHelper.exe"}) ce::testing::WriteHostFile(Fs("MMCMemory/") + image, "image");
  }
  void TearDown() override {
    Panel("shutdown");
    Shell("rm -rf " + dir_);
  }

  std::string Root() const { return dir_ + "/panel"; }
  std::string Fs(const std::string& path) const { return Root() + "/fs/" + path; }
  std::string Panel(const std::string& command, const std::string& args = "", int* status = nullptr) {
    return Shell(tool_ + " " + command + " " + Root() + " " + args, status);
  }
  std::string Log() const {
    return ce::testing::ReadHostFile(Fs("MMCMemory/Vestrum/helper_log0.txt")) +
           ce::testing::ReadHostFile(Fs("MMCMemory/Vestrum/helper_log1.txt"));
  }
  std::size_t Helpers() { return Count(Panel("ps"), "VestrumHelper.exe  "); }
  std::string Steps() const { return ce::testing::ReadHostFile(Fs("MMCMemory/steps.txt")); }
  // Boots the panel and waits for the helper's modules.
  void Boot() {
    int status = 0;
    const std::string out = Panel("boot", "", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Module manager initialization") != std::string::npos; })) << Log();
  }

  std::string dir_;
  std::string tool_;
};

// (1) The boot starts the helper through its autorun entry; a second start returns at once.
TEST_F(HelperDemo, BootStartsTheHelperAndASecondStartReturnsAtOnce) {
  Boot();
  EXPECT_NE(ce::testing::ReadHostFile(Root() + "/run/boot.log").find("Launch61 \"\\MMCMemory\\Vestrum\\VestrumHelper.exe\": started"),
            std::string::npos);
  EXPECT_EQ(Helpers(), 1u) << Panel("ps");
  int status = -1;
  const std::string out = Panel("run", "'\\MMCMemory\\Vestrum\\VestrumHelper.exe'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(Helpers(), 1u) << Panel("ps");
  EXPECT_EQ(Count(Log(), "Init of Helper"), 1u) << "the second one logs nothing\n" << Log();
}

// (3) A stick whose login the panel holds runs its commands in order, the second only after the
// first ended; one wrong password byte, or a file that vouches for itself, runs nothing.
TEST_F(HelperDemo, StickRunsItsCommandsOnlyWithALoginThePanelHolds) {
  int status = 0;
  std::string out = Shell("printf 'secret\\n' | " + tool_ + " usb-login " + Root() + " set tech", &status);
  ASSERT_EQ(status, 0) << out;
  Boot();
  const std::string stick = dir_ + "/stick";
  Shell("mkdir -p " + stick);
  auto file = [&](const std::string& login, const std::string& more) {
    ce::testing::WriteHostFile(
        stick + "/Vestrum.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Vestrum>\n  " + login + more +
            "\n  <Commands>\n"
            "    <Command Type=\"RunProcess\" FilePath=\"\\MMCMemory\\Step.exe\" Arguments=\"first hold\" WaitCompletion=\"1\"/>\n"
            "    <Command Type=\"RunProcess\" FilePath=\"\\MMCMemory\\Step.exe\" Arguments=\"second\" WaitCompletion=\"1\"/>\n"
            "  </Commands>\n</Vestrum>\n");
  };

  file("<Login Username=\"tech\" Password=\"736563726574\"/>", "");
  out = Panel("attach", "'USB Disk' " + stick, &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(WaitUntil([&] { return !Steps().empty(); })) << Log();
  EXPECT_EQ(Steps(), "begin first hold\n") << "the second waits for the first";
  ce::testing::WriteHostFile(Fs("MMCMemory/release.txt"), "");
  ASSERT_TRUE(WaitUntil([&] { return Steps().find("end second") != std::string::npos; })) << Steps();
  EXPECT_EQ(Steps(), "begin first hold\nend first hold\nbegin second\nend second\n");
  Panel("detach", "'USB Disk'");

  Shell("rm -f " + Fs("MMCMemory/steps.txt"));
  file("<Login Username=\"tech\" Password=\"736563726575\"/>", "");
  Panel("attach", "'USB Disk' " + stick);
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "XML configuration;error;Invalid login") == 1; })) << Log();
  Panel("detach", "'USB Disk'");

  file("<Login Username=\"tech\" Password=\"6d696e65\"/>", "<Users><User Username=\"tech\" Password=\"6d696e65\"/></Users>");
  Panel("attach", "'USB Disk' " + stick);
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "XML configuration;error;Invalid login") == 2; })) << Log();
  EXPECT_EQ(Steps(), "") << "nothing ran";
  EXPECT_EQ(Log().find("736563726574"), std::string::npos) << "no password in the log";
}

// (4) Started from "\Hard Disk\Vestrum" with an empty install folder: the helper installs itself and
// the manager, retires its start folder and starts the installed copy, which removes the "_rm_"
// leftovers at its next start.
TEST_F(HelperDemo, StartedFromAnExternalDiskItInstallsItselfAndTheManager) {
  Shell("rm -rf " + Fs("MMCMemory/Vestrum") + " && mkdir " + Fs("MMCMemory/Vestrum"));
  const std::string disk = dir_ + "/disk";
  Shell("mkdir -p " + disk + "/Vestrum");
  for (const char* name : {"Vestrum.exe", "VestrumHelper.exe", "OSImageCompatibility.xml"})
    ce::testing::WriteHostFile(disk + "/Vestrum/" + name, std::string("disk ") + name);
  int status = 0;
  std::string out = Panel("attach", "'Hard Disk' " + disk, &status);
  ASSERT_EQ(status, 0) << out;

  out = Panel("run", "'\\Hard Disk\\Vestrum\\VestrumHelper.exe'", &status);
  EXPECT_EQ(status, 0) << out << Log();
  for (const char* name : {"Vestrum.exe", "VestrumHelper.exe", "OSImageCompatibility.xml"})
    EXPECT_EQ(ce::testing::ReadHostFile(Fs("MMCMemory/Vestrum/") + name), std::string("disk ") + name);
  const std::string left = Shell("ls " + disk);
  EXPECT_TRUE(left == "" || left == "_rm_Vestrum\n") << "removed, or moved aside while its image ran: " << left;
  for (const char* line : {"I am not executing from the right path (\\Hard Disk\\Vestrum)",
                           "Installing vestrum in the right path", "Restart from right path needed"})
    EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
  ASSERT_TRUE(WaitUntil([&] { return Count(Panel("ps"), "\\MMCMemory\\Vestrum\\VestrumHelper.exe") > 0; }))
      << "the installed copy runs\n" << Log();

  Boot();  // the installed copy's next start
  const std::string config = Fs("MMCMemory/Vestrum/config.xml");
  ASSERT_TRUE(WaitUntil([&] {
    return Shell("ls " + disk) == "" &&
           ce::testing::ReadHostFile(config).find("<CleanupDirectories/>") != std::string::npos;
  })) << Shell("ls -R " + disk) << ce::testing::ReadHostFile(config) << Log();
}

// (5) The manager's quit message ends the helper, with exit code 0.
TEST_F(HelperDemo, QuitMessageEndsTheHelperWithZero) {
  const std::string rc = dir_ + "/rc";
  Shell("(" + tool_ + " run " + Root() + " '\\MMCMemory\\Vestrum\\VestrumHelper.exe'; echo $? > " + rc +
        ") >/dev/null 2>&1 &");
  int status = -1;
  const std::string out = Panel("run", "'\\MMCMemory\\QuitHelper.exe'", &status);
  EXPECT_EQ(status, 0) << out;
  ASSERT_TRUE(WaitUntil([&] { return ce::testing::ReadHostFile(rc) != ""; })) << Log();
  EXPECT_EQ(ce::testing::ReadHostFile(rc), "0\n");
  for (const char* line : {"IPCDispatcher;message received 1", "IPCDispatcher;message handled 1 result: 0",
                           "Module manager terminated", "Helper terminated"})
    EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
  EXPECT_EQ(Helpers(), 0u);
}

}  // namespace
