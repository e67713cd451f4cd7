// End to end on a demo panel: the built manager run through `panel run` with the script front end,
// backups and clones written to attached volumes and checked from outside with unzip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ce_testing.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

class DemoPanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vestrum-demo-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tool_ = ce::testing::ProgramPath("panel");
    int status = 0;
    std::string out = Shell(tool_ + " create " + dir_ + "/panel --demo", &status);
    ASSERT_EQ(status, 0) << out;
    Shell("mkdir -p " + dir_ + "/sd " + dir_ + "/hd");
    out = Shell(tool_ + " attach " + dir_ + "/panel SDMemory " + dir_ + "/sd", &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { Shell("rm -rf " + dir_); }

  // Runs the manager with a script; its exit code, and what it printed in out.
  int RunScript(const std::string& script, std::string& out) {
    const std::string file = dir_ + "/script.txt";
    ce::testing::WriteHostFile(file, script);
    int status = 0;
    out = Shell("PANEL_UI=script:" + file + " timeout 300 " + tool_ + " run " + dir_ +
                    "/panel '\\MMCMemory\\Vestrum\\Vestrum.exe'",
                &status);
    return status;
  }
  void SetCapacity(const std::string& volume, const std::string& bytes) {
    Shell("sed -i 's|\\(name=\"" + volume + "\" capacity=\"\\)[0-9]*|\\1" + bytes + "|' " + dir_ + "/panel/panel.xml");
  }

  static std::string dir_;
  static std::string tool_;
};
std::string DemoPanel::dir_;
std::string DemoPanel::tool_;

TEST_F(DemoPanel, FeaturesBackupToTheSdCard) {
  std::string out;
  ASSERT_EQ(RunScript("click 1002\n"
                      "expect-checked 1009 on\n"    // the HMI runtime and its projects
                      "expect-enabled 1009 yes\n"
                      "expect-checked 1010 on\n"
                      "click 1015\n"                // untick the display settings
                      "click 1\n"
                      "choose \\SDMemory\\features.vrp\n"
                      "wait-text 1012 \"Backup completed.\" 120\n",
                      out),
            0)
      << out;
  const std::string vrp = dir_ + "/sd/features.vrp";
  int status = 0;
  std::string test = Shell("unzip -t " + vrp, &status);
  EXPECT_EQ(status, 0) << test;
  const std::string index = Shell("unzip -p " + vrp + " index.xml");
  EXPECT_NE(index.find("<BackupInformation Type=\"Backup\"/>"), std::string::npos) << index;
  for (const char* name :
       {"OSConfigurationAutorun", "OSConfigurationLocale", "OSConfigurationTime", "CastrelHMI", "CastrelHMIProjects"})
    EXPECT_NE(index.find("Component Name=\"" + std::string(name) + "\""), std::string::npos) << name << "\n" << index;
  EXPECT_EQ(index.find("OSConfigurationDisplay"), std::string::npos) << "unticked\n" << index;
  EXPECT_EQ(Shell("ls " + dir_ + "/sd"), "features.vrp\n");
}

TEST_F(DemoPanel, CloneGoesToTheHardDiskAndNeverToTheMemoryCard) {
  int status = 0;
  std::string out = Shell(tool_ + " attach " + dir_ + "/panel 'Hard Disk' " + dir_ + "/hd", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(RunScript("click 1000\n"
                      "click 1\n"
                      "choose \\MMCMemory\\clone.vrp\n"
                      "expect-box \"An SD memory card is present. Do you want to backup it?\" Cancel\n"
                      "expect-box \"The clone must be saved in an external drive\" OK\n"
                      "choose \"\\Hard Disk\\clone.vrp\"\n"
                      "expect-box \"An SD memory card is present. Do you want to backup it?\" Cancel\n"
                      "wait-text 1012 \"Backup completed.\" 240\n",
                      out),
            0)
      << out;
  EXPECT_EQ(Shell("ls " + dir_ + "/panel/fs/MMCMemory | grep -c clone.vrp"), "0\n");
  const std::string vrp = dir_ + "/hd/clone.vrp";
  std::string test = Shell("unzip -t " + vrp, &status);
  EXPECT_EQ(status, 0) << test;
  const std::string index = Shell("unzip -p " + vrp + " index.xml");
  EXPECT_NE(index.find("<BackupInformation Type=\"Clone\"/>"), std::string::npos) << index;
  EXPECT_NE(index.find("Component Name=\"FileSystem\""), std::string::npos) << index;
  Shell(tool_ + " detach " + dir_ + "/panel 'Hard Disk'");
}

// A volume too small for the repository: the technician reads "Backup error." and nothing that
// looks like a repository stays on it.
TEST_F(DemoPanel, BackupOntoAVolumeTooSmallEndsInErrorWithNothingLeft) {
  SetCapacity("SDMemory", "1500");
  std::string out;
  EXPECT_EQ(RunScript("click 1002\n"
                      "click 1\n"
                      "choose \\SDMemory\\small.vrp\n"
                      "expect-box \"Backup error.\" OK 120\n"
                      "expect-text 1012 \"Backup error.\"\n",
                      out),
            0)
      << out;
  SetCapacity("SDMemory", "4294967296");
  EXPECT_EQ(Shell("ls " + dir_ + "/sd | grep -c small"), "0\n");
  // The box's text stays fixed; the log says what a technician can do something about.
  const std::string log = Shell("cat " + dir_ + "/panel/fs/MMCMemory/Vestrum/vestrum_log*.txt");
  EXPECT_NE(log.find(";ERROR;Zip;cannot write \\SDMemory\\small.vrp.part: the volume is full (error 112)"),
            std::string::npos)
      << log;
}

// A backup cut off with the program (Ctrl-C, a kill) leaves its partial file, which the next start
// removes on the word of the note the backup left; a note naming anything but a partial repository
// file removes nothing.
TEST_F(DemoPanel, APartialFileLeftByABackupCutOffGoesAtTheNextStart) {
  const std::string note = dir_ + "/panel/fs/MMCMemory/Vestrum/PartialBackup.txt";
  for (const char* name : {"cut.vrp.part", "keep.vrp"}) {
    SCOPED_TRACE(name);
    ce::testing::WriteHostFile(dir_ + "/sd/" + name, "partial");
    ce::testing::WriteHostFile(note, std::string("\\SDMemory\\") + name);
    std::string out;
    ASSERT_EQ(RunScript("expect-enabled 1002 yes\n", out), 0) << out;
    const bool partial = std::string(name).ends_with(".part");
    EXPECT_EQ(Shell("ls " + dir_ + "/sd | grep -c " + name), partial ? "0\n" : "1\n");
    EXPECT_EQ(Shell("ls " + note + " 2>/dev/null | wc -l"), "0\n") << "the note goes";
    const std::string log = Shell("cat " + dir_ + "/panel/fs/MMCMemory/Vestrum/vestrum_log*.txt");
    EXPECT_EQ(log.find(std::string("partial file \\SDMemory\\") + name + " is removed") != std::string::npos, partial)
        << log;
    Shell("rm -f " + dir_ + "/sd/" + name);
  }
}

// Each file dialog opens in the folder of the file chosen last (names without a folder are taken
// there), and a slip of Enter at the replace question keeps the file: No is its default.
TEST_F(DemoPanel, FileDialogsOpenWhereTheLastFileWasAndAReplaceWantsYes) {
  ce::testing::WriteHostFile(dir_ + "/sd/keep.vrp", "kept");
  std::string out;
  ASSERT_EQ(RunScript("click 1002\n"
                      "click 1\n"
                      "choose \\SDMemory\\first.vrp\n"
                      "wait-text 1012 \"Backup completed.\" 120\n"
                      "click 2\n"
                      "click 1002\n"
                      "click 1\n"
                      "choose keep.vrp\n"
                      "expect-box \"\\SDMemory\\keep.vrp already exists.\\nDo you want to replace it?\"\n"
                      "choose-cancel\n"
                      "click 2\n"
                      "click 1003\n"
                      "choose first.vrp\n"
                      "wait-text 1012 \"Load completed.\" 60\n",
                      out),
            0)
      << out;
  EXPECT_EQ(ce::testing::ReadHostFile(dir_ + "/sd/keep.vrp"), "kept");
  const std::string log = Shell("cat " + dir_ + "/panel/fs/MMCMemory/Vestrum/vestrum_log*.txt");
  EXPECT_NE(log.find("Start loading of VRP: \\SDMemory\\first.vrp"), std::string::npos) << log;
  Shell("rm -f " + dir_ + "/sd/keep.vrp " + dir_ + "/sd/first.vrp");
}

}  // namespace
