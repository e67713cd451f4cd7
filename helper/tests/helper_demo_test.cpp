// End to end on demo panels, with the real programs: the boot starts the helper, a USB stick's
// "Vestrum.xml" runs its commands only with a login the panel holds, the helper installs itself
// from an external disk, and the manager's quit message ends it; its screen saver dims the
// back-light, its touch buzzer clicks, and its eMMC statistics count the controller's writes, on a
// panel whose clock moves only when the test moves it. Everything is checked from outside: `panel
// ps`, `panel screen`, the helper's log, the device logs and state, the panel's files and config.xml.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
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
    config.programs.push_back({L"MessageSender.exe", ce::testing::ProgramPath("helper_message_sender"), {}});
    panel->UpdateConfig(config);
    for (const char* image : {"Step.exe", "QuitHelper.exe", "MessageSender.exe"})
      ce::testing::WriteHostFile(Fs("MMCMemory/") + image, "image");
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

  // The helper's answer to a registered message, through an outside program.
  int Send(const std::string& message, int wParam, int lParam) {
    int status = -1;
    Panel("run", "'\\MMCMemory\\MessageSender.exe' " + message + " " + std::to_string(wParam) + " " +
                     std::to_string(lParam),
          &status);
    return status;
  }
  void Quit() {
    int status = -1;
    const std::string out = Panel("run", "'\\MMCMemory\\QuitHelper.exe'", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(WaitUntil([&] { return Helpers() == 0; })) << Panel("ps");
  }
  // Starts the installed helper in the background, as the boot would.
  void StartHelper() {
    Shell("(" + tool_ + " run " + Root() + " '\\MMCMemory\\Vestrum\\VestrumHelper.exe' >/dev/null 2>&1 &)");
    ASSERT_TRUE(WaitUntil([&] { return Helpers() == 1; })) << Panel("ps");
  }
  void ManualClock() {
    int status = 0;
    const std::string out = Panel("clock", "manual", &status);
    ASSERT_EQ(status, 0) << out;
  }
  // Moves the panel's clock on by ms until the condition holds: a thread may begin its timed wait
  // only after the clock first moved.
  bool AdvanceUntil(unsigned ms, const std::function<bool()>& condition) {
    for (int i = 0; i < 100; ++i) {
      Panel("clock", "advance " + std::to_string(ms));
      for (int j = 0; j < 20; ++j) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return condition();
  }
  // Words 0 to 3 of the back-light's record (dev/backlight.bin; the factory's until written).
  std::array<unsigned, 4> BackLight() const {
    const std::string bytes = ce::testing::ReadHostFile(Root() + "/dev/backlight.bin");
    if (bytes.size() != 16) return {255, 0, 255, 0};
    std::array<unsigned, 4> words{};
    for (int w = 0; w < 4; ++w)
      for (int i = 3; i >= 0; --i) words[w] = words[w] << 8 | static_cast<unsigned char>(bytes[4 * w + i]);
    return words;
  }
  // "<frequency> <duration>" of each sound in the buzzer's request log.
  std::vector<std::string> Clicks() const {
    std::vector<std::string> out;
    const std::string log = ce::testing::ReadHostFile(Root() + "/dev/log/BZR1.log");
    for (std::size_t at = 0; (at = log.find("0x01012EF4 in=", at)) != std::string::npos; ++at) {
      auto word = [&](std::size_t offset) {
        unsigned value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | std::stoul(log.substr(at + 14 + offset + 2 * i, 2), nullptr, 16);
        return value;
      };
      out.push_back(std::to_string(word(0)) + " " + std::to_string(word(8)));
    }
    return out;
  }
  // A value of "EMMC.xml"; empty while the file is not there.
  std::string Emmc(const std::string& name) const {
    const std::string text = ce::testing::ReadHostFile(Fs("MMCMemory/Vestrum/EMMC.xml"));
    const std::size_t at = text.find("<" + name + ">");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 2;
    return text.substr(from, text.find('<', from) - from);
  }
  void WriteSettings(const std::string& file, const std::string& root, const std::string& settings) {
    ce::testing::WriteHostFile(Fs("MMCMemory/Vestrum/") + file,
                               "<?xml version=\"1.0\"?>\n<" + root + "><Settings>" + settings + "</Settings></" + root + ">\n");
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
  // The demo panel carries the modules' settings files: a fresh boot logs no error.
  EXPECT_NE(Log().find("ScreenSaverModule;settings loaded"), std::string::npos) << Log();
  EXPECT_EQ(Log().find(";ERROR;"), std::string::npos) << Log();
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
  // Each command's start and end are in the log.
  ASSERT_TRUE(WaitUntil([&] { return Log().find("RunProcess;ended;\\MMCMemory\\Step.exe second") != std::string::npos; }))
      << Log();
  for (const char* line : {"XML configuration;login accepted;tech;2 commands",
                           "RunProcess;started;\\MMCMemory\\Step.exe first hold",
                           "RunProcess;ended;\\MMCMemory\\Step.exe first hold;exit code 0",
                           "RunProcess;started;\\MMCMemory\\Step.exe second"})
    EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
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

// (6) The screen saver: idleness past the time-out dims "BKL1:" to the minimum and a touch brings it
// back; at a minimum of 0 the black window covers the screen and the cursor hides; the helper's end
// leaves the light on. An image older than 15 keeps no eMMC statistics.
TEST_F(HelperDemo, IdlenessDimsTheBackLightAndATouchBringsItBack) {
  WriteSettings("ScreenSaverConfig.xml", "ScreenSaver",
                "<Enabled>1</Enabled><UserInactivityTimeout>30000</UserInactivityTimeout><MinLuminosityLevel>64</MinLuminosityLevel>");
  ManualClock();
  Boot();
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ScreenSaverModule;settings loaded;timeout: 30000 backlight: 64 enabled: 1") != std::string::npos; }))
      << Log();
  EXPECT_EQ(BackLight(), (std::array<unsigned, 4>{255, 0, 255, 0}));

  Panel("input", "idle");
  ASSERT_TRUE(AdvanceUntil(30000, [&] { return BackLight()[0] == 63; })) << Log();
  EXPECT_EQ(BackLight(), (std::array<unsigned, 4>{63, 0, 63, 0}));
  const std::string log = ce::testing::ReadHostFile(Root() + "/dev/log/BKL1.log");
  EXPECT_NE(log.find("0x0113040C in=3F000000000000003F00000000000000"), std::string::npos) << log;
  Panel("input", "touch 10 10");
  ASSERT_TRUE(WaitUntil([&] { return BackLight()[0] == 255; })) << Log();
  EXPECT_EQ(BackLight(), (std::array<unsigned, 4>{255, 0, 255, 0}));

  // Minimum 0: the black window and the hidden cursor, seen from another process.
  EXPECT_EQ(Send("ORVAVestrumScreenSaverMsg", 4, 0), 0);
  EXPECT_EQ(Send("ORVAVestrumScreenSaverMsg", 4, 256), 3);
  auto blackWindow = [&](const char* shown) {
    const std::string screen = Panel("screen");
    for (std::size_t at = 0; (at = screen.find("ORVAScreenSaver", at)) != std::string::npos; ++at) {
      const std::size_t line = screen.rfind('\n', at) + 1;
      if (screen.substr(line, at - line).find(std::string(" ") + shown + " ") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(blackWindow("no")) << Panel("screen");
  EXPECT_NE(Panel("screen").find("0,0 800x480"), std::string::npos) << Panel("screen");
  Panel("input", "idle");
  ASSERT_TRUE(AdvanceUntil(30000, [&] { return BackLight()[0] == 0 && blackWindow("yes"); })) << Panel("screen");
  EXPECT_NE(Panel("screen").find("cursor hidden (-1)"), std::string::npos) << Panel("screen");
  Panel("input", "touch 10 10");
  ASSERT_TRUE(WaitUntil([&] { return BackLight()[0] == 255 && blackWindow("no"); })) << Panel("screen");
  EXPECT_NE(Panel("screen").find("cursor shown (0)"), std::string::npos) << Panel("screen");

  // The helper ends while the light is dimmed: it is brought back first.
  Panel("input", "idle");
  ASSERT_TRUE(AdvanceUntil(30000, [&] { return BackLight()[0] == 0; }));
  Quit();
  EXPECT_EQ(BackLight(), (std::array<unsigned, 4>{255, 0, 255, 0}));
  EXPECT_NE(Panel("screen").find("cursor shown (0)"), std::string::npos) << Panel("screen");
  EXPECT_FALSE(blackWindow("yes") || blackWindow("no")) << Panel("screen");
  EXPECT_EQ(Shell("test -e " + Fs("MMCMemory/Vestrum/EMMC.xml") + " && echo there"), "") << "image 14: no statistics";
}

// (7) The touch buzzer: silent while disabled; a reload after the file was edited makes every touch
// click "BZR1:" with the configured frequency, and a frequency of -1 takes the one of the model.
TEST_F(HelperDemo, ATouchClicksTheBuzzerAsTheReloadedFileSays) {
  WriteSettings("TouchBuzzerConfig.xml", "TouchBuzzer", "<Enabled>0</Enabled><Frequency>2000</Frequency>");
  Boot();
  ASSERT_TRUE(WaitUntil([&] { return Log().find("BuzzerModule;settings loaded; enabled: 0") != std::string::npos; })) << Log();
  EXPECT_NE(Panel("input", "touch 10 10").find("reached 0 panel processes"), std::string::npos) << "no hook";
  EXPECT_TRUE(Clicks().empty());

  WriteSettings("TouchBuzzerConfig.xml", "TouchBuzzer", "<Enabled>1</Enabled><Frequency>2000</Frequency>");
  EXPECT_EQ(Send("ORVAVestrumBuzzerMsg", 1, 0), 0);
  EXPECT_NE(Panel("input", "touch 10 10").find("reached 1 panel processes"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return Clicks().size() == 1; })) << Log();
  EXPECT_EQ(Clicks(), std::vector<std::string>{"2000 50"});

  WriteSettings("TouchBuzzerConfig.xml", "TouchBuzzer", "<Enabled>0</Enabled><Frequency>2000</Frequency>");
  EXPECT_EQ(Send("ORVAVestrumBuzzerMsg", 1, 0), 0);
  WriteSettings("TouchBuzzerConfig.xml", "TouchBuzzer", "<Enabled>1</Enabled><Frequency>-1</Frequency>");
  EXPECT_EQ(Send("ORVAVestrumBuzzerMsg", 1, 0), 0);
  EXPECT_EQ(Send("ORVAVestrumBuzzerMsg", 2, 0), 1);
  Panel("input", "touch 10 10");
  ASSERT_TRUE(WaitUntil([&] { return Clicks().size() == 2; })) << Log();
  EXPECT_EQ(Clicks().back(), "2400 50") << "the demo's model 0x0B15 clicks at 2400 Hz";
  const std::string file = ce::testing::ReadHostFile(Fs("MMCMemory/Vestrum/TouchBuzzerConfig.xml"));
  EXPECT_NE(file.find("<Enabled>1</Enabled>"), std::string::npos) << file;
  EXPECT_NE(file.find("<Frequency>2400</Frequency>"), std::string::npos) << file;
}

// (8) The eMMC statistics on an image 17: writes between two five-minute ticks reach "EMMC.xml", and
// neither a helper restart nor a reboot counts any write twice.
TEST_F(HelperDemo, EmmcStatisticsCountEveryWriteOnceAcrossRestartsAndReboots) {
  ce::testing::WriteHostFile(dir_ + "/orva.reg",
                             "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\ORVA]\r\n"
                             "\"Version\"=\"4613027C.17\"\r\n");
  int status = 0;
  std::string out = Panel("reg", "import " + dir_ + "/orva.reg", &status);
  ASSERT_EQ(status, 0) << out;
  Panel("emmc", "add 300");  // written before the statistics began: the counter counts since the factory
  ManualClock();
  Boot();
  ASSERT_TRUE(WaitUntil([&] { return Emmc("WriteCounter") == "300"; })) << Log();
  EXPECT_EQ(Emmc("TotalWriteCountLow"), "300");
  EXPECT_EQ(Emmc("SessionDuration"), "0") << "the uptime on a clock that stood still";

  Panel("emmc", "add 1000");
  EXPECT_EQ(Emmc("TotalWriteCountLow"), "300") << "not before the tick";
  ASSERT_TRUE(AdvanceUntil(300000, [&] { return Emmc("TotalWriteCountLow") == "1300"; })) << Log();
  EXPECT_EQ(Emmc("SessionWriteCountLow"), "1300");

  // A restart between two ticks: the writes since the last tick are counted once, by the new session.
  Panel("emmc", "add 500");
  Quit();
  StartHelper();
  ASSERT_TRUE(WaitUntil([&] { return Emmc("TotalWriteCountLow") == "1800"; })) << Log();
  EXPECT_EQ(Emmc("SessionWriteCountLow"), "500");
  EXPECT_EQ(Emmc("TotalWriteCountHigh"), "0");

  // A reboot: the counter goes on; the helper the boot starts counts what came since.
  Panel("emmc", "add 250");
  Boot();
  ASSERT_TRUE(WaitUntil([&] { return Emmc("TotalWriteCountLow") == "2050"; })) << Log();
  EXPECT_EQ(Emmc("SessionWriteCountLow"), "250");
  Panel("emmc", "add 50");
  ASSERT_TRUE(AdvanceUntil(300000, [&] { return Emmc("TotalWriteCountLow") == "2100"; })) << Log();
  EXPECT_EQ(Emmc("SessionWriteCountLow"), "300");
  EXPECT_EQ(Log().find("EMMCMonitor;"), std::string::npos) << Log();
}

}  // namespace
