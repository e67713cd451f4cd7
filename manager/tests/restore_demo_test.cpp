// End to end on demo panels: the built manager restores through `panel run` with the script front
// end. A features repository and a clone are written on a first panel once; restores then run on a
// second panel whose settings were changed, on the first panel after its files were changed, after a
// reboot from a follow-up record, and from damaged files. Results are read from outside: registry
// exports, the panel's files, config.xml and the traces a reboot leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ce_testing.h"
#include "panel/panel.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The settings a features restore of the OS configuration puts back: locale, general, time, display.
const char* const kRestoredKeys[] = {
    "HKEY_CURRENT_USER\\Control Panel\\International",
    "HKEY_LOCAL_MACHINE\\Ident",
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Clock",
    "HKEY_LOCAL_MACHINE\\SYSTEM\\GDI\\Rotation",
};

// Another plant's settings for the same keys.
const char* const kOtherSettings =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Control Panel\\International]\n"
    "\"Locale\"=dword:00000409\n\"sDecimal\"=\".\"\n\"sShortDate\"=\"M/d/yyyy\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Ident]\n\"Name\"=\"LINE9-HMI\"\n\"Desc\"=\"Line 9 operator panel\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Clock]\n\"AutoDST\"=dword:00000000\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\GDI\\Rotation]\n\"Angle\"=dword:0000005a\n";

const char* const kRebootQuestion =
    "The restore procedure needs to reboot in order to apply the registry settings.\\n\\nDo you want to reboot now?";

class RestoreDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vestrum-restore-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tool_ = ce::testing::ProgramPath("panel");
    Shell("mkdir -p " + dir_ + "/sd " + dir_ + "/hd");
    ce::testing::WriteHostFile(dir_ + "/other.reg", kOtherSettings);
    for (const char* panel : {"first", "second"}) {
      int status = 0;
      std::string out = Shell(tool_ + " create " + Panel(panel) + " --demo", &status);
      ASSERT_EQ(status, 0) << out;
      out = Shell(tool_ + " attach " + Panel(panel) + " SDMemory " + dir_ + "/sd", &status);
      ASSERT_EQ(status, 0) << out;
    }
    int status = 0;
    std::string out = Shell(tool_ + " attach " + Panel("first") + " 'Hard Disk' " + dir_ + "/hd", &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* key : kRestoredKeys) firstKeys_.push_back(Export("first", key));

    ASSERT_EQ(Run("first",
                  "click 1002\n"
                  "click 1\n"
                  "choose \\SDMemory\\features.vrp\n"
                  "wait-text 1012 \"Backup completed.\" 120\n",
                  out),
              0)
        << out;
    ASSERT_EQ(Run("first",
                  "click 1000\n"
                  "click 1\n"
                  "choose \"\\Hard Disk\\clone.vrp\"\n"
                  "expect-box \"An SD memory card is present. Do you want to backup it?\" Cancel\n"
                  "wait-text 1012 \"Backup completed.\" 240\n",
                  out),
              0)
        << out;
    firstFiles_ = Files("first");
  }
  static void TearDownTestSuite() {
    // A booted panel runs the helper: it ends with its panel.
    for (const char* panel : {"first", "second"}) Shell(tool_ + " shutdown " + Panel(panel));
    Shell("rm -rf " + dir_);
  }

  static std::string Panel(const std::string& name) { return dir_ + "/" + name; }

  // Runs the manager on a panel with a script; its exit code, and what it printed in out.
  static int Run(const std::string& panel, const std::string& script, std::string& out, const std::string& args = "") {
    const std::string file = dir_ + "/script.txt";
    ce::testing::WriteHostFile(file, script);
    int status = 0;
    out = Shell("PANEL_UI=script:" + file + " timeout 300 " + tool_ + " run " + Panel(panel) +
                    " '\\MMCMemory\\Vestrum\\Vestrum.exe' " + args,
                &status);
    return status;
  }
  static std::string Export(const std::string& panel, const std::string& key) {
    return Shell(tool_ + " reg " + Panel(panel) + " export '" + key + "'");
  }
  static std::vector<std::string> Keys(const std::string& panel) {
    std::vector<std::string> keys;
    for (const char* key : kRestoredKeys) keys.push_back(Export(panel, key));
    return keys;
  }
  static void ChangeSettings(const std::string& panel) {
    int status = 0;
    std::string out = Shell(tool_ + " reg " + Panel(panel) + " import " + dir_ + "/other.reg", &status);
    ASSERT_EQ(status, 0) << out;
  }
  // The faults panel.xml arms for the panel's next program runs.
  static void SetFaults(const std::string& panel, std::vector<ce::FaultConfig> faults) {
    auto opened = ce::Panel::Open(Panel(panel));
    ce::PanelConfig config = *opened->Config();
    config.faults = std::move(faults);
    opened->UpdateConfig(config);
  }
  // Every file of the panel with its checksum; the manager's own folder (its log and config.xml)
  // and the registry store are left out.
  static std::string Files(const std::string& panel) {
    return Shell("cd " + Panel(panel) + "/fs && find . -type f ! -path './MMCMemory/Vestrum/*' ! -path './RegPart/*'" +
                 " -print0 | sort -z | xargs -0 -r md5sum");
  }
  // A reboot leaves the boot host's report in dev/ and a fresh boot log in the emptied run/.
  static bool WaitForReboot(const std::string& panel) {
    const std::string report = Panel(panel) + "/dev/reboot.log";
    for (int i = 0; i < 600; ++i) {
      if (Shell("cat " + report + " 2>/dev/null").find("reboot: ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static std::string dir_;
  static std::string tool_;
  static std::vector<std::string> firstKeys_;
  static std::string firstFiles_;
};
std::string RestoreDemo::dir_;
std::string RestoreDemo::tool_;
std::vector<std::string> RestoreDemo::firstKeys_;
std::string RestoreDemo::firstFiles_;

TEST_F(RestoreDemo, FeaturesRestoredOnASecondPanelThenYesReboots) {
  ChangeSettings("second");
  const std::vector<std::string> before = Keys("second");
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_NE(before[i], firstKeys_[i]) << kRestoredKeys[i];
  Shell("rm -f " + Panel("second") + "/dev/reboot.log");
  Shell("echo stale > " + Panel("second") + "/run/marker");

  std::string out;
  const int code = Run("second",
                       "click 1003\n"
                       "choose \\SDMemory\\features.vrp\n"
                       "wait-text 1012 \"Load completed.\" 60\n"
                       "expect-checked 1015 on\n"
                       "check 1015 off\n"  // the display settings stay as they are
                       "click 1\n"
                       "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 120\n"
                       "click 1030\n",
                       out);
  // Yes ends the manager with the reboot: its script says so, with its own exit code.
  ASSERT_TRUE(WaitForReboot("second")) << out;
  EXPECT_EQ(code, 4) << out;
  EXPECT_NE(out.find("panel rebooted after the last step\n"), std::string::npos) << out;
  EXPECT_NE(out.find("panel run: Vestrum.exe: panel rebooted; the restore completed\n"), std::string::npos) << out;
  EXPECT_NE(ce::testing::ReadHostFile(Panel("second") + "/run/boot.log").find(" boot\n"), std::string::npos);
  EXPECT_EQ(Shell("ls " + Panel("second") + "/run | grep -c marker"), "0\n") << "run/ emptied";
  EXPECT_EQ(Shell(tool_ + " ps " + Panel("second") + " | grep -c 'Vestrum.exe'"), "0\n") << "the manager ended";
  const std::vector<std::string> after = Keys("second");
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i], i == 3 ? before[i] : firstKeys_[i]) << kRestoredKeys[i];  // 3: display, unticked
}

TEST_F(RestoreDemo, CloneBringsBackFilesAndKeysOfAChangedPanel) {
  const std::string fs = Panel("first") + "/fs";
  Shell("rm " + fs + "/MMCMemory/Projects/Line7/Screens/alarms.scr");
  Shell("echo changed > " + fs + "/NANDFlash/Recipes/recipe1.csv");
  Shell("head -c 100 /dev/zero >> " + fs + "/MMCMemory/Projects/Line7/Screens/main.scr");
  ChangeSettings("first");
  ASSERT_NE(Files("first"), firstFiles_);

  std::string out;
  ASSERT_EQ(Run("first",
                "click 1001\n"
                "choose \"\\Hard Disk\\clone.vrp\"\n"
                "expect-box \"The selected VRP is a clone repository.\" Yes\n"
                "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 240\n"
                "click 1031\n"
                "wait-text 1012 \"Restore completed.\" 30\n",
                out),
            0)
      << out;
  EXPECT_EQ(Files("first"), firstFiles_);
  EXPECT_EQ(Keys("first"), firstKeys_);
  // The image the panel runs already is left out, and the log says why beside its number.
  const std::string log = Shell("cat " + Panel("first") + "/fs/MMCMemory/Vestrum/vestrum_log*.txt");
  EXPECT_NE(log.find("INFO;Result: 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO;WinCEOSImage: the panel already has this version: nothing to restore"), std::string::npos)
      << log;
}

// The record a restore leaves for after a reboot, as config.xml stores it: at the boot the helper
// starts the manager with "-wait", which resumes it (only the recorded components, then the last
// reboot question). Nobody starts the manager by hand.
TEST_F(RestoreDemo, FollowUpRecordResumedAfterBoot) {
  ChangeSettings("second");
  const std::vector<std::string> changed = Keys("second");
  Shell("cp " + dir_ + "/sd/features.vrp " + Panel("second") + "/fs/MMCMemory/followup.vrp");
  const std::string config = Panel("second") + "/fs/MMCMemory/Vestrum/config.xml";
  ce::testing::WriteHostFile(config,
                             "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<OrvaVestrum Version=\"1\">\n"
                             "    <Settings>\n"
                             "        <Parameters LogLevel=\"2\"/>\n"
                             "        <CleanupDirectories/>\n"
                             "    </Settings>\n"
                             "    <Restore InProgress=\"1\" RepositoryPath=\"\\MMCMemory\\followup.vrp\" Force=\"0\" "
                             "DeleteVrpAfterRestore=\"1\">\n"
                             "        <Components>\n"
                             "            <Component Name=\"OSConfigurationLocale\"/>\n"
                             "            <Component Name=\"OSConfigurationGeneral\"/>\n"
                             "        </Components>\n"
                             "    </Restore>\n"
                             "</OrvaVestrum>\n");
  const std::string script = dir_ + "/followup.txt";
  ce::testing::WriteHostFile(script,
                             "wait-text 1029 \"Vestrum needs to complete the restore. Press 'OK' to continue.\" 60\n"
                             "click 1\n"
                             "wait-text 1029 \"The new operating system image has been succesfully applied.\\nThe restore "
                             "procedure needs to reboot one last time in order to apply the registry settings.\\n\\nDo you "
                             "want to reboot now?\" 120\n"
                             "click 1031\n"
                             "wait-text 1012 \"Restore completed.\" 30\n");
  // The helper hands its environment on: the manager it starts follows the script.
  int status = 0;
  std::string out = Shell("PANEL_UI=script:" + script + " " + tool_ + " boot " + Panel("second"), &status);
  ASSERT_EQ(status, 0) << out;
  const std::string manager = Panel("second") + "/run/log/Vestrum.exe.log";
  bool ended = false;
  for (int i = 0; i < 3000 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = ce::testing::ReadHostFile(config).find("<Restore InProgress=\"0\"/>") != std::string::npos &&
            Shell(tool_ + " ps " + Panel("second") + " | grep -c 'Vestrum.exe'") == "0\n";
  }
  ASSERT_TRUE(ended) << ce::testing::ReadHostFile(manager) << Shell(tool_ + " ps " + Panel("second"));
  EXPECT_EQ(ce::testing::ReadHostFile(manager).find("script "), std::string::npos) << ce::testing::ReadHostFile(manager);
  const std::string helperLog = ce::testing::ReadHostFile(Panel("second") + "/fs/MMCMemory/Vestrum/helper_log0.txt");
  EXPECT_NE(helperLog.find("Follow up needed"), std::string::npos) << helperLog;
  const std::string saved = ce::testing::ReadHostFile(config);
  EXPECT_NE(saved.find("<Restore InProgress=\"0\"/>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("InProgress=\"1\""), std::string::npos) << saved;
  EXPECT_EQ(Shell("ls " + Panel("second") + "/fs/MMCMemory | grep -c followup"), "0\n") << "its delete flag was set";
  const std::vector<std::string> now = Keys("second");
  EXPECT_EQ(now[0], firstKeys_[0]) << "locale, recorded";
  EXPECT_EQ(now[1], firstKeys_[1]) << "general, recorded";
  EXPECT_EQ(now[2], changed[2]) << "time, not recorded";
  EXPECT_EQ(now[3], changed[3]) << "display, not recorded";
}

// A resumed restore after which config.xml still records one for the next boot: its reboot is not
// the last one, and the page says the rest follows after the reboot, not that the restore
// completed, and so does the quit.
TEST_F(RestoreDemo, ARestoreStillRecordedIsPendingOnThePageAndAtTheQuit) {
  Shell("cp " + dir_ + "/sd/features.vrp " + Panel("second") + "/fs/MMCMemory/followup.vrp");
  const std::string config = Panel("second") + "/fs/MMCMemory/Vestrum/config.xml";
  const std::string head =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OrvaVestrum Version=\"1\">\n"
      "    <Settings>\n"
      "        <Parameters LogLevel=\"2\"/>\n"
      "        <CleanupDirectories/>\n"
      "    </Settings>\n";
  auto record = [](const char* component) {
    return std::string("    <Restore InProgress=\"1\" RepositoryPath=\"\\MMCMemory\\followup.vrp\" Force=\"0\">\n"
                       "        <Components>\n"
                       "            <Component Name=\"") +
           component + "\"/>\n        </Components>\n    </Restore>\n";
  };
  ce::testing::WriteHostFile(config, head + record("OSConfigurationLocale") + record("OSConfigurationGeneral") +
                                         "</OrvaVestrum>\n");
  std::string out;
  EXPECT_EQ(Run("second",
                "wait-text 1029 \"Vestrum needs to complete the restore. Press 'OK' to continue.\" 60\n"
                "click 1\n"
                "wait-text 1029 \"The restore procedure needs to reboot in order to apply the registry settings."
                "\\n\\nDo you want to reboot now?\" 120\n"
                "click 1031\n"
                "wait-text 1012 \"Restore pending: the rest follows after the reboot.\" 30\n"
                "cancel\n"
                "expect-box \"The restore is not complete: the rest of it follows after the next reboot of the "
                "panel.\" OK\n",
                out),
            0)
      << out;
  const std::string saved = ce::testing::ReadHostFile(config);
  EXPECT_NE(saved.find("<Component Name=\"OSConfigurationGeneral\"/>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("OSConfigurationLocale"), std::string::npos) << "restored\n" << saved;
  ce::testing::WriteHostFile(config, head + "</OrvaVestrum>\n");
  Shell("rm -f " + Panel("second") + "/fs/MMCMemory/followup.vrp");
}

// Bytes of one stored entry overwritten, past its local header.
std::string DamageEntry(std::string bytes, const std::string& name) {
  const std::string header = std::string("PK\x03\x04", 4);
  for (std::size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 4)) {
    const auto u16 = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    const std::size_t nameLength = u16(at + 26), extraLength = u16(at + 28);
    if (bytes.compare(at + 30, nameLength, name) != 0) continue;
    const std::size_t data = at + 30 + nameLength + extraLength;
    for (std::size_t i = data + 10; i < data + 40 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    return bytes;
  }
  ADD_FAILURE() << "no entry " << name;
  return bytes;
}

// A damaged repository changes nothing on the panel: a broken archive or index is refused when it
// loads, a broken component entry when Run checks the file.
TEST_F(RestoreDemo, DamagedRepositoryLeavesThePanelUnchanged) {
  const std::string good = ce::testing::ReadHostFile(dir_ + "/sd/features.vrp");
  ASSERT_FALSE(good.empty());
  ChangeSettings("second");
  struct Case {
    const char* file;
    std::string bytes;
    std::string steps;
    const char* logged;  // the log line that tells support what is wrong
  };
  const std::string loadError =
      "expect-box \"Invalid VRP file given\" OK 60\n"
      "wait-text 1012 \"Load error.\" 30\n";
  const Case cases[] = {
      {"truncated.vrp", good.substr(0, good.size() / 2), loadError,
       "ERROR;Zip;\\SDMemory\\truncated.vrp: damaged: its directory cannot be found"},
      {"index.vrp", DamageEntry(good, "index.xml"), loadError, "ERROR;Zip;\\SDMemory\\index.vrp: damaged: entry index.xml: its data"},
      {"entry.vrp", DamageEntry(good, "REGISTRY\\OSConfigurationTime.reg"),
       "wait-text 1012 \"Load completed.\" 60\n"
       "click 1\n"
       "expect-box \"The given file is corrupted. No restore performed.\" OK 120\n"
       "wait-text 1012 \"Restore error.\" 30\n",
       "ERROR;Zip;\\SDMemory\\entry.vrp: damaged: entry REGISTRY\\OSConfigurationTime.reg: its data"},
  };
  const std::string log = Panel("second") + "/fs/MMCMemory/Vestrum/vestrum_log*.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ce::testing::WriteHostFile(dir_ + "/sd/" + c.file, c.bytes);
    const std::string registry = Export("second", "");
    const std::string files = Files("second");
    std::string out;
    Shell("rm -f " + log);
    EXPECT_EQ(Run("second", "click 1003\nchoose \\SDMemory\\" + std::string(c.file) + "\n" + c.steps, out), 0) << out;
    const std::string logged = Shell("cat " + log);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_EQ(Export("second", ""), registry);
    EXPECT_EQ(Files("second"), files);
  }
}

// The programs a panel runs, by image.
std::string Programs(const std::string& tool, const std::string& panel) {
  return Shell(tool + " ps " + panel + " | awk 'NR > 1 {print $3}' | grep -v 'Vestrum\\.exe$' | sort");
}

// Restores whose write fails (a panel.xml fault with error 112, "disk full", not a power cut): a
// clone's file-system write, and the swap that puts each runtime's new folder in place. Each leaves
// the panel as a cut would: the error box says the restore stopped part-way, the record stays, the
// runtimes run from their whole old folders (a clone asks for the reboot). After `panel boot` the
// helper resumes the restore and the panel ends with the repository's content, its programs running
// and no record; where the fault persists, the resume fails again, the old runtime stays whole and
// the record waits, stopped, for the technician instead of resuming at every start.
TEST_F(RestoreDemo, AFailedWriteLeavesThePanelAsACutWouldAndTheNextStartGoesOn) {
  const struct Row {
    const char* panel;
    bool clone;
    const char* target;
    bool persists = false;  // the fault stays for the boot
    // What the restore changed before the failure applies at the boot (the settings restored before
    // the runtime): the box asks for the reboot. CODESYS comes first.
    bool asksReboot = true;
  } rows[] = {
      {"fail-clone", true, "file:\\MMCMemory\\CastrelHMI\\Ferrydock.exe"},
      {"fail-hmi", false, "move:\\MMCMemory\\CastrelHMI"},
      {"fail-remote", false, "move:\\MMCMemory\\Tessaryn Runtime"},
      {"fail-codesys", false, "move:\\MMCMemory\\CoDeSys3", false, false},
      {"fail-hmi-persists", false, "move:\\MMCMemory\\CastrelHMI", true},
  };
  // The runtimes' folders and the projects, as the first panel has them.
  const auto runtimes = [](const std::string& files) {
    std::string kept;
    std::size_t start = 0;
    while (start < files.size()) {
      const std::size_t end = files.find('\n', start) + 1;
      const std::string line = files.substr(start, end - start);
      for (const char* folder : {"./MMCMemory/CastrelHMI/", "./MMCMemory/CoDeSys3/", "./MMCMemory/Tessaryn Runtime/",
                                 "./MMCMemory/Projects/"})
        if (line.find("  " + std::string(folder)) != std::string::npos) kept += line;
      start = end;
    }
    return kept;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.panel);
    const std::string panel = row.panel, fs = Panel(panel) + "/fs", config = fs + "/MMCMemory/Vestrum/config.xml";
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel(panel) + " --demo", &status);
    ASSERT_EQ(status, 0) << out;
    Shell(tool_ + " attach " + Panel(panel) + " SDMemory " + dir_ + "/sd; " + tool_ + " attach " + Panel(panel) +
          " 'Hard Disk' " + dir_ + "/hd");
    ChangeSettings(panel);
    Shell("echo changed > " + fs + "/MMCMemory/CastrelHMI/runtime.ini; echo changed > '" + fs +
          "/MMCMemory/Tessaryn Runtime/config.xml'; echo changed > " + fs + "/MMCMemory/CoDeSys3/CODESYSControl.cfg");
    out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    const std::string programs = Programs(tool_, Panel(panel));
    ASSERT_NE(programs.find("CastrelHMICE.exe"), std::string::npos) << programs;
    // A move fails once in each program run: the old folder's way back stays open.
    SetFaults(panel, {{row.target, 112, 0, std::string(row.target).rfind("move:", 0) == 0 ? 1 : -1}});
    const std::string stopped =
        "expect-box \"The restore stopped part-way: the panel is not complete.\" OK 300\n" +
        std::string(row.asksReboot ? "expect-box \"The restore could not be completed.\" No 30\n" : "") +
        "wait-text 1012 \"Restore error.\" 30\n";
    ASSERT_EQ(Run(panel,
                  row.clone ? "click 1001\nchoose \"\\Hard Disk\\clone.vrp\"\n"
                              "expect-box \"The selected VRP is a clone repository.\" Yes\n" + stopped
                            : "click 1003\nchoose \\SDMemory\\features.vrp\nwait-text 1012 \"Load completed.\" 60\n"
                              "check 1014 off\nclick 1\n" + stopped,
                  out),
              0)
        << out;
    std::string saved = ce::testing::ReadHostFile(config);
    ASSERT_EQ(Count(saved, "InProgress=\"1\""), 1u) << saved;
    if (!row.clone) {
      // Stopped for the restore, started again from their whole folders.
      EXPECT_EQ(Programs(tool_, Panel(panel)), programs);
    }

    if (!row.persists) SetFaults(panel, {});
    // Off and on: the boot starts the helper, which resumes; the resumed restore ends in its reboot,
    // or, where the fault persists, fails again and says so (the technician declines the reboot).
    Shell(tool_ + " shutdown " + Panel(panel) + "; rm -f " + Panel(panel) + "/dev/reboot.log");
    if (row.persists) {
      const std::string script = dir_ + "/again.txt";
      ce::testing::WriteHostFile(script,
                                 "wait-text 1029 \"Vestrum needs to complete the restore. Press 'OK' to continue.\" 60\n"
                                 "click 1\n"
                                 "expect-box \"The restore stopped part-way again: the panel is not complete.\" OK 300\n"
                                 "expect-box \"The restore could not be completed.\" No 30\n"
                                 "wait-text 1012 \"Restore error.\" 30\n"
                                 "cancel\n"
                                 "expect-box \"The restore is not complete: it stopped part-way and does not go on by "
                                 "itself. Please run the restore again.\" OK\n");
      out = Shell("PANEL_UI=script:" + script + " " + tool_ + " boot " + Panel(panel), &status);
      ASSERT_EQ(status, 0) << out;
      bool ended = false;
      for (int i = 0; i < 3000 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = Count(ce::testing::ReadHostFile(config), "Stopped=\"1\"") == 1 &&
                Shell(tool_ + " ps " + Panel(panel) + " | grep -c 'Vestrum.exe'") == "0\n";
      }
      ASSERT_TRUE(ended) << ce::testing::ReadHostFile(Panel(panel) + "/run/log/Vestrum.exe.log");
    } else {
      out = Shell(tool_ + " boot " + Panel(panel), &status);
      ASSERT_EQ(status, 0) << out;
      ASSERT_TRUE(WaitForReboot(panel)) << ce::testing::ReadHostFile(fs + "/MMCMemory/Vestrum/vestrum_log0.txt");
    }
    saved = ce::testing::ReadHostFile(config);
    std::string now;
    for (int i = 0; i < 300 && now != programs; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      now = Programs(tool_, Panel(panel));
    }
    EXPECT_EQ(now, programs) << "every program that ran before the restore runs";
    if (row.persists) {
      EXPECT_EQ(Count(saved, "InProgress=\"1\""), 1u) << saved;
      EXPECT_EQ(Count(saved, "Stopped=\"1\""), 1u) << saved;
      EXPECT_NE(ce::testing::ReadHostFile(fs + "/MMCMemory/CastrelHMI/runtime.ini"), "") << "the old runtime, whole";
      EXPECT_EQ(ce::testing::ReadHostFile(fs + "/MMCMemory/CastrelHMI/runtime.ini"), "changed\n");

      // The technician runs the same restore again, once the fault is gone: it replaces the stopped
      // record, runs once and leaves nothing for the next boot.
      Shell(tool_ + " shutdown " + Panel(panel));
      SetFaults(panel, {});
      ASSERT_EQ(Run(panel,
                    "expect-box \"stopped part-way and did not go on: the panel is not complete.\" OK 60\n"
                    "click 1003\nchoose \\SDMemory\\features.vrp\nwait-text 1012 \"Load completed.\" 60\n"
                    "check 1014 off\nclick 1\n"
                    "expect-box \"features.vrp stopped part-way.\" Yes 30\n"
                    "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 300\n"
                    "click 1031\n"
                    "wait-text 1012 \"Restore completed.\" 30\n",
                    out),
                0)
          << out;
      saved = ce::testing::ReadHostFile(config);
      EXPECT_EQ(Count(saved, "InProgress=\"1\""), 0u) << saved;
      EXPECT_EQ(runtimes(Files(panel)), runtimes(firstFiles_));
    } else {
      EXPECT_EQ(Count(saved, "InProgress=\"1\""), 0u) << saved;
      EXPECT_EQ(runtimes(Files(panel)), runtimes(firstFiles_));
      EXPECT_EQ(Keys(panel), firstKeys_);
    }
    Shell(tool_ + " shutdown " + Panel(panel));
  }
}

// A clone restored on a running panel, its reboot declined: the runtimes the clone stopped start
// only at the boot, and the page and the quit say which.
TEST_F(RestoreDemo, ADeclinedRebootSaysWhichProgramsWaitForIt) {
  const std::string panel = "declined";
  int status = 0;
  std::string out = Shell(tool_ + " create " + Panel(panel) + " --demo", &status);
  ASSERT_EQ(status, 0) << out;
  Shell(tool_ + " attach " + Panel(panel) + " 'Hard Disk' " + dir_ + "/hd");
  out = Shell(tool_ + " boot " + Panel(panel), &status);
  ASSERT_EQ(status, 0) << out;
  const std::string programs = Programs(tool_, Panel(panel));
  ASSERT_NE(programs.find("CastrelHMICE.exe"), std::string::npos) << programs;
  const std::string waiting = "CastrelHMICE.exe, Ferrydock.exe, Runlatch.exe, TessarynRuntimeCE.exe";
  EXPECT_EQ(Run(panel,
                "click 1001\nchoose \"\\Hard Disk\\clone.vrp\"\n"
                "expect-box \"The selected VRP is a clone repository.\" Yes\n"
                "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 240\n"
                "click 1031\n"
                "wait-text 1012 \"Restore completed. Until the reboot, not running: " + waiting + "\" 30\n"
                "cancel\n"
                "expect-box \"The restore is complete, but its settings take effect only after the next reboot of the "
                "panel.\\nUntil then these programs do not run: " + waiting + ".\" OK\n",
                out),
            0)
      << out;
  EXPECT_EQ(Programs(tool_, Panel(panel)), "\\MMCMemory\\Vestrum\\VestrumHelper.exe\n");
  Shell(tool_ + " shutdown " + Panel(panel));
}

// A power cut in a features restore, inside a runtime's swap (a panel.xml fault stops the manager
// between the two renames that put the HMI runtime's or the remote-access runtime's new folder in
// place, the old one moved aside, the remote-access runtime's configuration kept aside): the panel
// boots, the helper resumes the restore from its record, and the panel ends with the first panel's
// files and settings, no record in progress and no work folder left but the remote-access runtime's
// previous configuration. The repository lies in a technician's folder of the card
// ("\MMCMemory\Temp\2025"), beside another folder with a decimal name ("\Temp\4711"): both stay.
TEST_F(RestoreDemo, FeaturesRestoreCutInsideARuntimeResumesAtTheNextBoot) {
  const struct Row {
    const char* panel;
    const char* cutAt;
  } rows[] = {
      // Between the two renames of the runtime's swap: its old folder aside, the new one not in place.
      {"cut-hmi", "move:\\MMCMemory\\CastrelHMI"},
      {"cut-remote", "move:\\MMCMemory\\Tessaryn Runtime"},
  };
  const std::string repository = "./MMCMemory/Temp/2025/features.vrp", notes = "./Temp/4711/notes.txt";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.panel);
    const std::string panel = row.panel, fs = Panel(panel) + "/fs";
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel(panel) + " --demo", &status);
    ASSERT_EQ(status, 0) << out;
    ChangeSettings(panel);
    Shell("echo changed > " + fs + "/MMCMemory/CastrelHMI/runtime.ini; echo changed > '" + fs +
          "/MMCMemory/Tessaryn Runtime/config.xml'; mkdir -p " + fs + "/MMCMemory/Temp/2025 " + fs +
          "/Temp/4711; cp " + dir_ + "/sd/features.vrp " + fs + "/MMCMemory/Temp/2025/; echo mine > " + fs + "/" +
          notes);
    SetFaults(panel, {{row.cutAt, 0xDEADDEAD, 0, 1}});
    Run(panel,
        "click 1003\n"
        "choose \"\\MMCMemory\\Temp\\2025\\features.vrp\"\n"
        "wait-text 1012 \"Load completed.\" 60\n"
        "check 1014 off\n"
        "click 1\n"
        "wait-text 1012 \"never shown\" 300\n",
        out);
    ASSERT_NE(out.find("Vestrum.exe: killed by signal 9"), std::string::npos) << out;
    const std::string config = fs + "/MMCMemory/Vestrum/config.xml";
    ASSERT_NE(ce::testing::ReadHostFile(config).find("InProgress=\"1\""), std::string::npos)
        << ce::testing::ReadHostFile(config);
    SetFaults(panel, {});

    // The boot starts the helper, which resumes; the resumed restore ends in its reboot.
    Shell("rm -f " + Panel(panel) + "/dev/reboot.log");
    out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    bool rebooted = false;
    for (int i = 0; i < 3000 && !rebooted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      rebooted = ce::testing::ReadHostFile(Panel(panel) + "/dev/reboot.log").find("reboot: ") != std::string::npos;
    }
    const std::string log = ce::testing::ReadHostFile(fs + "/MMCMemory/Vestrum/vestrum_log0.txt");
    ASSERT_TRUE(rebooted) << log;
    EXPECT_NE(log.find("Follow up of repository: \\MMCMemory\\Temp\\2025\\features.vrp"), std::string::npos) << log;
    const std::string saved = ce::testing::ReadHostFile(config);
    EXPECT_EQ(saved.find("InProgress=\"1\""), std::string::npos) << saved;

    // The boot copied the card's font of "\MMCMemory\CopyToWindows" into "\Windows" (the first
    // panel never booted).
    // The remote-access runtime's previous configuration stays in a work folder of "\Temp", alone.
    const std::string keptFolder =
        Shell("cd " + fs + " && find Temp -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' ! -name 4711");
    ASSERT_EQ(std::count(keptFolder.begin(), keptFolder.end(), '\n'), 1) << keptFolder;
    const std::string kept = keptFolder.substr(0, keptFolder.size() - 1);
    EXPECT_EQ(Shell("cd " + fs + "/" + kept + " && find . -type f | sort"),
              "./kept/certs/ca.crt\n./kept/certs/panel.crt\n./kept/config.xml\n");
    EXPECT_EQ(ce::testing::ReadHostFile(fs + "/" + kept + "/kept/config.xml"), "changed\n");

    std::string files = Files(panel);
    for (const std::string& extra : {repository, notes, std::string("./Windows/PlantSymbols.ttc"),
                                     "./" + kept + "/kept/certs/ca.crt", "./" + kept + "/kept/certs/panel.crt",
                                     "./" + kept + "/kept/config.xml"}) {
      const std::size_t at = files.find("  " + extra + "\n");
      ASSERT_NE(at, std::string::npos) << extra << " stays\n" << files;
      const std::size_t line = files.rfind('\n', at) + 1;
      files.erase(line, at + extra.size() + 3 - line);
    }
    EXPECT_EQ(files, firstFiles_);
    EXPECT_EQ(Keys(panel), firstKeys_);
    // The work folder's number is the panel's to choose: it sorts before or after the others.
    EXPECT_EQ(Shell("cd " + fs + " && find Temp MMCMemory/Temp -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' | sort"),
              Shell("printf 'MMCMemory/Temp/2025\\n" + keptFolder.substr(0, keptFolder.size() - 1) +
                    "\\nTemp/4711\\n' | sort"))
        << "no other work folder left";
    Shell(tool_ + " shutdown " + Panel(panel));
  }
}

}  // namespace
