// "Vestrum.xml" on a volume: every way the file is refused, the login checked against the panel's
// own logins, and the commands run in order, each waiting for the one before when asked to.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

#include "ConfigurationApplier.h"
#include "UsbLoginStore.h"
#include "XmlConfiguration.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "helper_fixture.h"
#include "panel/storage.h"

namespace {

const wchar_t* const kVolume = L"\\Temp\\USB Disk";
// The file is looked for in the root of the volume.
const wchar_t* const kFile = L"\\Temp\\USB Disk\\Vestrum.xml";
const wchar_t* const kLogins = L"\\MMCMemory\\Vestrum\\UsbLogins.xml";
const char* const kSecretHex = "736563726574";  // "secret"

// By default a command waits for its program to finish; Step.exe maps to the helper_step program
// given in the fixture.
std::string Command(const std::string& arguments, const std::string& wait = "1") {
  return "<Command Type=\"RunProcess\" FilePath=\"\\MMCMemory\\Step.exe\" Arguments=\"" + arguments +
         "\" WaitCompletion=\"" + wait + "\"/>";
}

std::string File(const std::string& login, const std::string& rest) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Vestrum>" + login + rest + "</Vestrum>\n";
}

std::string Login(const std::string& user, const std::string& password) {
  return "<Login Username=\"" + user + "\" Password=\"" + password + "\"/>";
}

// Two waited commands whose programs log "begin" and "end" with their arguments in steps.txt.
const std::string kTwoCommands = "<Commands>" + Command("one") + Command("two") + "</Commands>";

class ConfigurationTest : public ::testing::Test {
 protected:
  ConfigurationTest() {
    ce::PanelConfig config = *panel_.panel().Config();
    // Running Step.exe on the test panel starts the host program helper_step.
    config.programs.push_back({L"Step.exe", ce::testing::ProgramPath("helper_step"), {}});
    panel_.panel().UpdateConfig(config);
    // The panel file has to exist for the command's path; its content is never run.
    ce::testing::PutPanelFile(L"\\MMCMemory\\Step.exe", "image");
    ce::testing::MakePanelDir(kVolume);
    ce::testing::MakePanelDir(L"\\MMCMemory\\Vestrum");
    UsbLoginStore logins;
    // The panel's only USB login, which every file is checked against.
    logins.Set(L"tech", {'s', 'e', 'c', 'r', 'e', 't'}, 1000);
    logins.Save(kLogins);
  }
  // A step program still held is released, and ends before the panel goes.
  ~ConfigurationTest() override {
    // Any step program still held by a "hold" argument goes on once this file exists.
    ce::testing::PutPanelFile(L"\\MMCMemory\\release.txt", "");
    auto count = [](const std::string& text, const std::string& word) {
      std::size_t n = 0;
      for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
      return n;
    };
    // Waits up to 1000 times 10 ms until every "begin" in the steps log has its "end".
    for (int i = 0; i < 1000 && count(Steps(), "begin") != count(Steps(), "end"); ++i) ce::Sleep(10);
  }

  std::string Steps() { return ce::testing::GetPanelFile(L"\\MMCMemory\\steps.txt").value_or(""); }
  // Hands the applier a volume as the USB monitor reports it; the error lines logged meanwhile.
  std::vector<std::wstring> Attach(ConfigurationApplier& applier, const std::wstring& volume = kVolume) {
    log_.Clear();
    // The same attach event the USB monitor would pass on for this volume.
    applier.OnDeviceEvent({USBDeviceEvent::kAttached, L"DSK4:", volume});
    // Level 1 holds the error lines only; lines at other levels are not returned.
    return log_.Texts(1);
  }

  ce::testing::TempPanel panel_;
  LogCapture log_;
  USBDeviceMonitor monitor_;
};

TEST_F(ConfigurationTest, EachRefusedFileLogsOneLineAndRunsNothing) {
  struct Case {
    const char* what;
    std::string content;
    std::wstring error;  // empty: nothing at ERROR
    std::string steps;
  };
  // The panel's login with its password in hex; every case below that rejects the file's login
  // keeps the rest of the file valid.
  const std::string good = Login("tech", kSecretHex);
  // Parsing is all or nothing: a bad second command stops the good first one as well. The login
  // must match the panel's logins byte for byte and by name with its case; a Users list inside the
  // file does not count as a login. A missing attribute ends in the XML layer's generic message,
  // and unknown sections are ignored.
  const Case cases[] = {
      {"not XML", "this is no XML", L"XML configuration;error;Generic Exception", ""},
      {"other root", "<Other>" + good + kTwoCommands + "</Other>", L"XML configuration;error;Invalid root element", ""},
      {"not a Command", File(good, "<Commands>" + Command("one") + "<Cmd/></Commands>"),
       L"XML configuration;error;Expected command", ""},
      {"other type",
       File(good, "<Commands><Command Type=\"Shell\" FilePath=\"a\" Arguments=\"\" WaitCompletion=\"1\"/></Commands>"),
       L"XML configuration;error;Invalid command type", ""},
      {"WaitCompletion true, after a good command", File(good, "<Commands>" + Command("one") + Command("two", "true") + "</Commands>"),
       L"XML configuration;error;Invalid WaitCompletion attribute", ""},
      {"attribute missing",
       File(good, "<Commands><Command Type=\"RunProcess\" FilePath=\"a\" WaitCompletion=\"1\"/></Commands>"),
       L"XML configuration;error;Generic Exception", ""},
      {"no program path", File(good, "<Commands>" + std::string("<Command Type=\"RunProcess\" FilePath=\"\" ") +
                                         "Arguments=\"\\MMCMemory\\Step.exe x\" WaitCompletion=\"1\"/></Commands>"),
       L"XML configuration;error;Invalid FilePath attribute", ""},
      {"password one byte off", File(Login("tech", "736563726575"), kTwoCommands),
       L"XML configuration;error;Invalid login", ""},
      {"password one byte longer", File(Login("tech", "73656372657400"), kTwoCommands),
       L"XML configuration;error;Invalid login", ""},
      {"user unknown to the panel", File(Login("Tech", kSecretHex), kTwoCommands),
       L"XML configuration;error;Invalid login", ""},
      {"signed only by its own users",
       File(Login("tech", "70617373"), "<Users><User Username=\"tech\" Password=\"70617373\"/></Users>" + kTwoCommands),
       L"XML configuration;error;Invalid login", ""},
      {"no login", File("", kTwoCommands), L"XML configuration;error;Invalid login", ""},
      {"password not hex", File(Login("tech", "7365637Z6574"), kTwoCommands),
       L"XML configuration;error;Invalid password: not hexadecimal text", ""},
      {"password of odd length", File(Login("tech", "736"), kTwoCommands),
       L"XML configuration;error;Invalid password: not hexadecimal text", ""},
      {"malformed UTF-8", File(Login("te\xff\xfe", kSecretHex), kTwoCommands),
       L"XML configuration;error;Invalid UTF-8 text in attribute Username", ""},
      {"login and users, no commands",
       File(good, "<Users><User Username=\"x\" Password=\"00\"/></Users><Other/>"), L"", ""},
      {"valid", File(good, "<Users/>" + kTwoCommands), L"", "begin one\nend one\nbegin two\nend two\n"},
  };
  // One applier handles every case, so nothing is kept from one attach to the next.
  ConfigurationApplier applier(monitor_, kLogins);
  for (const Case& c : cases) {
    // The steps log is cleared, so each case sees only the steps it ran.
    ce::DeleteFileW(L"\\MMCMemory\\steps.txt");
    ASSERT_TRUE(ce::testing::PutPanelFile(kFile, c.content));
    const auto errors = Attach(applier);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.what << ": " << (errors.empty() ? "" : std::string(errors[0].begin(), errors[0].end()));
    } else {
      // Exactly one error line, and it is the expected one.
      EXPECT_EQ(errors, std::vector<std::wstring>{c.error}) << c.what;
    }
    EXPECT_EQ(Steps(), c.steps) << c.what;
  }
}

TEST_F(ConfigurationTest, OnlyNamedVolumesWithTheFileAndPanelLoginsCount) {
  ConfigurationApplier applier(monitor_, kLogins);
  const std::string valid = File(Login("tech", kSecretHex), kTwoCommands);
  ce::testing::MakePanelDir(L"\\Temp\\Stick");
  ASSERT_TRUE(ce::testing::PutPanelFile(L"\\Temp\\Stick\\Vestrum.xml", valid));
  // "Stick" is not a volume name the applier looks at: the attach line is the only line logged, at
  // any level.
  EXPECT_TRUE(Attach(applier, L"\\Temp\\Stick").empty());
  EXPECT_EQ(log_.Texts(), std::vector<std::wstring>{L"Device Attached : DSK4: - \\Temp\\Stick"});

  EXPECT_TRUE(Attach(applier).empty());
  // The volume's name is known but no file was put there in this test; that is logged, but not as
  // an error.
  EXPECT_TRUE(log_.Has(L"File not found"));

  ce::testing::MakePanelDir(L"\\Temp\\Hard Disk2");
  ASSERT_TRUE(ce::testing::PutPanelFile(L"\\Temp\\Hard Disk2\\Vestrum.xml", valid));
  EXPECT_TRUE(Attach(applier, L"\\Temp\\Hard Disk2").empty());
  EXPECT_EQ(Steps(), "begin one\nend one\nbegin two\nend two\n");
  // The same name in lowercase is not taken for "USB Disk".
  EXPECT_TRUE(Attach(applier, L"\\Temp\\usb disk").empty()) << "the names are searched with their case";

  ce::DeleteFileW(L"\\MMCMemory\\steps.txt");
  ce::DeleteFileW(kLogins);
  ASSERT_TRUE(ce::testing::PutPanelFile(kFile, valid));
  // Without the panel's logins file a valid file is refused before anything runs.
  EXPECT_EQ(Attach(applier), std::vector<std::wstring>{L"XML configuration;error;No USB login is set up on this panel"});
  // A user without a password makes the logins file damaged.
  ASSERT_TRUE(ce::testing::PutPanelFile(kLogins, "<UsbLogins><User Name=\"tech\"/></UsbLogins>"));
  EXPECT_EQ(Attach(applier), std::vector<std::wstring>{L"XML configuration;error;Damaged USB logins of the panel"});
  EXPECT_EQ(Steps(), "");
}

// The second command starts only once the first, which waits to be released, has ended.
TEST_F(ConfigurationTest, AWaitedCommandHoldsTheNextOne) {
  ConfigurationApplier applier(monitor_, kLogins);
  ASSERT_TRUE(ce::testing::PutPanelFile(
      kFile, File(Login("tech", kSecretHex), "<Commands>" + Command("one hold") + Command("two", "0") + "</Commands>")));
  // The attach runs on a thread of its own, because the applier does not return while the held
  // command runs.
  std::thread device([&] { applier.OnDeviceEvent({USBDeviceEvent::kAttached, L"DSK4:", kVolume}); });
  // Polls up to 6000 times 10 ms for the first step to begin.
  for (int i = 0; i < 6000 && Steps().empty(); ++i) ce::Sleep(10);
  EXPECT_EQ(Steps(), "begin one hold\n");
  ce::testing::PutPanelFile(L"\\MMCMemory\\release.txt", "");
  // The attach returns once the first program has ended; the second, started without waiting, may
  // still run.
  device.join();
  for (int i = 0; i < 6000 && Steps().find("end two") == std::string::npos; ++i) ce::Sleep(10);
  EXPECT_EQ(Steps(), "begin one hold\nend one hold\nbegin two\nend two\n");
}

// The helper ends while a command is waited for: the wait ends, later commands do not run. The
// stick comes through the USB monitor, which keeps the applier until its event is handled.
TEST_F(ConfigurationTest, EndingTheApplierEndsAWaitWithoutLimit) {
  char pattern[] = "/tmp/vestrum-stick-XXXXXX";
  // A real host directory serves as the stick's contents for the attached volume.
  const std::string stick = ::mkdtemp(pattern);
  ce::testing::WriteHostFile(stick + "/Vestrum.xml",
                             File(Login("tech", kSecretHex), "<Commands>" + Command("one hold") + Command("two") + "</Commands>"));
  auto applier = std::make_unique<ConfigurationApplier>(monitor_, kLogins);
  // The USB monitor runs, so the volume attached next reaches the applier through its thread.
  monitor_.Start();
  ce::AttachVolume(L"USB Disk", stick);
  for (int i = 0; i < 6000 && Steps().empty(); ++i) ce::Sleep(10);
  EXPECT_EQ(Steps(), "begin one hold\n");
  // Destroying the applier must end the wait for the held command, which has no time limit.
  applier.reset();
  monitor_.Stop();
  // The second command never began, and the first is still held until the fixture releases it.
  EXPECT_EQ(Steps(), "begin one hold\n");
  ce::testing::RunHostCommand("rm -rf " + stick);
}

TEST(XmlConfiguration, CommandsAnswerTheUnusedOperationWithZero) {
  const auto configuration = XmlConfiguration::FromText(File(Login("tech", kSecretHex), kTwoCommands));
  ASSERT_EQ(configuration->GetCommands().size(), 2u);
  // Each command answers Reserved with 0.
  for (const auto& command : configuration->GetCommands()) EXPECT_EQ(command->Reserved(), 0);
}

TEST(PasswordBytes, HexTextOnly) {
  // An empty text is even in length and gives no bytes.
  EXPECT_EQ(PasswordBytes(L""), std::vector<std::uint8_t>{});
  EXPECT_EQ(PasswordBytes(L"00fFa5"), (std::vector<std::uint8_t>{0x00, 0xFF, 0xA5}));
  // Odd length ("0", " 00"), letters past f, a "0x" prefix and non-ASCII digits are all refused.
  for (const wchar_t* bad : {L"0", L"0g", L"g0", L" 00", L"0x00", L"\u0660\u0661"})
    EXPECT_THROW(PasswordBytes(bad), ConfigurationException) << bad;
}

}  // namespace
