// Repositories that must be refused with the panel left exactly as it was, restored through the
// built manager with the script front end on a demo panel: unsafe entry names in a clone and in a
// features repository, a clone larger than the flash, a component aimed at the registry store,
// settings outside a component's area, registry keys nested without end, and a clone that holds a
// file of 4 GiB. Each crafted repository is a good one, backed up on the same panel, with one
// thing changed; the whole panel (every file's checksum, the registry through `panel reg export`)
// is compared before and after.
// Long-running: every test restores a whole demo panel, one of them a clone with a 4 GiB file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ce_testing.h"
#include "repository_craft.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

// A generic component of the given name, installing its stored files into `path`.
std::string GenericElement(const std::string& name, const std::string& path) {
  return "<Component Name=\"" + name + "\" ComponentVersion=\"1\"><Parameters OriginalInstallationPath=\"" + path +
         "\" RebootRequired=\"false\"/><Distributions><Distribution Platform=\"WinCE-ARM\" Version=\"1\" "
         "DisplayVersion=\"1.0\"/></Distributions></Component></Components>";
}

class Panels {
 public:
  Panels() {
    char pattern[] = "/tmp/vestrum-safety-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tool_ = ce::testing::ProgramPath("panel");
    Shell("mkdir -p " + dir_ + "/sd " + dir_ + "/hd");
    ce::testing::WriteHostFile(dir_ + "/craft.py", kCraft);
  }
  ~Panels() { Shell("rm -rf " + dir_); }

  void Create() {
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel() + " --demo", &status);
    ASSERT_EQ(status, 0) << out;
    Attach("SDMemory", "sd");
    Attach("'Hard Disk'", "hd");
  }
  void Attach(const std::string& volume, const std::string& folder) {
    int status = 0;
    std::string out = Shell(tool_ + " attach " + Panel() + " " + volume + " " + dir_ + "/" + folder, &status);
    ASSERT_EQ(status, 0) << out;
  }
  std::string Panel() const { return dir_ + "/panel"; }
  const std::string& Dir() const { return dir_; }

  // Runs the manager with a script; its exit code, and what it printed in out.
  int Run(const std::string& script, std::string& out) const {
    return RunVestrumScript(tool_, dir_, Panel(), script, out);
  }
  std::string Export() const { return Shell(tool_ + " reg " + Panel() + " export ''"); }
  // Every file of the panel with its checksum, the manager's own log aside; the registry store is
  // compared through the export.
  std::string Files() const {
    return Shell("cd " + Panel() + "/fs && find . -type f ! -name 'vestrum_log*' ! -path './RegPart/*' -print0 | "
                 "sort -z | xargs -0 -r md5sum");
  }
  struct State {
    std::string files;
    std::string registry;
  };
  State Now() const { return {Files(), Export()}; }

  // Writes `target` (host path) from `source` with the changes given as JSON.
  void Craft(const std::string& source, const std::string& target, const std::string& changes) const {
    std::string out;
    ASSERT_EQ(CraftRepository(dir_, source, target, changes, out), 0) << out;
  }

 private:
  std::string dir_;
  std::string tool_;
};

class RestoreSafety : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    panels_ = new Panels;
    panels_->Create();
    std::string out;
    ASSERT_EQ(panels_->Run("click 1002\n"
                           "click 1\n"
                           "choose \\SDMemory\\features.vrp\n"
                           "wait-text 1012 \"Backup completed.\" 120\n",
                           out),
              0)
        << out;
    ASSERT_EQ(panels_->Run("click 1000\n"
                           "click 1\n"
                           "choose \"\\Hard Disk\\clone.vrp\"\n"
                           "expect-box \"An SD memory card is present. Do you want to backup it?\" Cancel\n"
                           "wait-text 1012 \"Backup completed.\" 240\n",
                           out),
              0)
        << out;
  }
  static void TearDownTestSuite() {
    delete panels_;
    panels_ = nullptr;
  }

  static std::string Features() { return panels_->Dir() + "/sd/features.vrp"; }
  static std::string Clone() { return panels_->Dir() + "/hd/clone.vrp"; }

  // A features repository on the card is loaded and run; the restore must end with a box holding
  // `refusal`, and the panel must be as it was.
  static void ExpectFeaturesRefused(const std::string& file, const std::string& refusal) {
    ExpectRefused("click 1003\n"
                  "choose \\SDMemory\\" + file + "\n"
                  "wait-text 1012 \"Load completed.\" 60\n"
                  "click 1\n",
                  refusal);
  }
  static void ExpectCloneRefused(const std::string& file, const std::string& refusal) {
    ExpectRefused("click 1001\n"
                  "choose \"\\Hard Disk\\" + file + "\"\n"
                  "expect-box \"The selected VRP is a clone repository.\" Yes\n",
                  refusal);
  }
  static void ExpectRefused(const std::string& steps, const std::string& refusal) {
    const Panels::State before = panels_->Now();
    std::string out;
    EXPECT_EQ(panels_->Run(steps + "expect-box \"" + refusal + "\" OK 240\n"
                                   "wait-text 1012 \"Restore error.\" 30\n",
                           out),
              0)
        << out;
    const Panels::State after = panels_->Now();
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.registry, before.registry);
  }

  static Panels* panels_;
};
Panels* RestoreSafety::panels_ = nullptr;

// Names that leave their folder, name a drive, hold a control character or a NUL, or are longer
// than a file name may be: refused before "\MMCMemory" and "\NANDFlash" are emptied.
TEST_F(RestoreSafety, CloneWithAnUnsafeEntryNameChangesNothing) {
  const std::string names[] = {
      "FILESYSTEM\\\\MMCMemory\\\\..\\\\evil.txt",
      "FILESYSTEM\\\\MMCMemory\\\\x/../../evil.txt",
      "FILESYSTEM\\\\MMCMemory\\\\C:evil.txt",
      "FILESYSTEM\\\\NANDFlash\\\\bell\\u0007.txt",
      "FILESYSTEM\\\\MMCMemory\\\\nul~name.txt",
      "FILESYSTEM\\\\MMCMemory\\\\" + std::string(300, 'n'),
  };
  int i = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string file = "unsafe" + std::to_string(i++) + ".vrp";
    panels_->Craft(Clone(), panels_->Dir() + "/hd/" + file,
                   "{\"add\": [[\"" + name + "\", \"evil\"]], \"nul\": \"nul~name\"}");
    ExpectCloneRefused(file, "Unsafe entry name in repository");
  }
}

// The components in front of the one with the bad entry are not restored either.
TEST_F(RestoreSafety, FeaturesWithAnUnsafeEntryNameChangesNothing) {
  panels_->Craft(Features(), panels_->Dir() + "/sd/unsafe.vrp",
                 "{\"index\": [[\"</Components>\", " + Json(GenericElement("Extra", "\\MMCMemory\\Extra")) +
                     "]], \"add\": [[\"Extra\\\\WinCE-ARM\\\\fine.txt\", \"fine\"], "
                     "[\"Extra\\\\WinCE-ARM\\\\..\\\\..\\\\Windows\\\\evil.txt\", \"evil\"]]}");
  ExpectFeaturesRefused("unsafe.vrp", "Unsafe entry name in repository: Extra\\WinCE-ARM\\..\\..\\Windows");
}

// The file-system clone counts the bytes it writes on each volume, minus what it removes first.
TEST_F(RestoreSafety, CloneLargerThanTheFlashChangesNothing) {
  // A small flash, and a clone with a stored file larger than all of it.
  const std::string config = panels_->Panel() + "/panel.xml";
  Shell("sed -i 's/name=\"NANDFlash\" capacity=\"[0-9]*\"/name=\"NANDFlash\" capacity=\"1048576\"/' " + config);
  ASSERT_NE(ce::testing::ReadHostFile(config).find("capacity=\"1048576\""), std::string::npos);
  panels_->Craft(Clone(), panels_->Dir() + "/hd/large.vrp",
                 "{\"add\": [[\"FILESYSTEM\\\\NANDFlash\\\\Recipes\\\\big.bin\", {\"zeros\": 2097152}]]}");
  ExpectCloneRefused("large.vrp", "Not enough free space on disk");
}

// A component the page's table has no box for, pointed at the registry store, installs nothing there.
TEST_F(RestoreSafety, ComponentAimedAtTheRegistryStoreChangesNothing) {
  panels_->Craft(Features(), panels_->Dir() + "/sd/store.vrp",
                 "{\"index\": [[\"</Components>\", " + Json(GenericElement("Extra", "\\RegPart\\Windows")) +
                     "]], \"add\": [[\"Extra\\\\WinCE-ARM\\\\registry.db\", \"not a registry\"]]}");
  ExpectFeaturesRefused("store.vrp", "Cannot install into '\\RegPart\\Windows'");
  std::string out;
  int status = 0;
  out = Shell(ce::testing::ProgramPath("panel") + " reg " + panels_->Panel() + " export 'HKEY_LOCAL_MACHINE\\Ident'",
              &status);
  EXPECT_EQ(status, 0) << out;
}

// A component the page's table has no box for gets a box under its own name: unticked, with every
// other box, it restores nothing; ticked, it installs its files.
TEST_F(RestoreSafety, ComponentWithoutABoxOfTheTableIsShownAndRestoredOnlyWhenTicked) {
  panels_->Craft(Features(), panels_->Dir() + "/sd/extra.vrp",
                 "{\"index\": [[\"</Components>\", " + Json(GenericElement("Extra", "\\MMCMemory\\Extra")) +
                     "]], \"add\": [[\"Extra\\\\WinCE-ARM\\\\fine.txt\", \"fine\"]]}");
  const std::string load =
      "click 1003\n"
      "choose \\SDMemory\\extra.vrp\n"
      "wait-text 1012 \"Load completed.\" 60\n"
      "expect-text 1100 \"Extra\"\n"
      "expect-enabled 1100 yes\n"
      "expect-checked 1100 on\n"
      "check 1004 off\n"
      "check 1005 off\n"
      "check 1016 off\n"
      "check 1018 off\n"
      "check 1019 off\n";
  const std::string run = "click 1\nwait-text 1012 \"Restore completed.\" 120\n";
  const Panels::State before = panels_->Now();
  std::string out;
  EXPECT_EQ(panels_->Run(load + "check 1100 off\n" + run, out), 0) << out;
  const Panels::State after = panels_->Now();
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.registry, before.registry);

  EXPECT_EQ(panels_->Run(load + run, out), 0) << out;
  EXPECT_EQ(ce::testing::ReadHostFile(panels_->Panel() + "/fs/MMCMemory/Extra/fine.txt"), "fine");
  Shell("rm -rf " + panels_->Panel() + "/fs/MMCMemory/Extra");
}

// A component's .reg file carries a boot entry beside its own settings: nothing of it is written.
TEST_F(RestoreSafety, SettingsOutsideAComponentsAreaChangeNothing) {
  panels_->Craft(Features(), panels_->Dir() + "/sd/planted.vrp",
                 "{\"reg\": [[\"REGISTRY\\\\OSConfigurationTime.reg\", " +
                     Json("\n[HKEY_LOCAL_MACHINE\\init]\n\"Launch07\"=\"\\\\SDMemory\\\\evil.exe\"\n") + "]]}");
  ExpectFeaturesRefused("planted.vrp", "Registry content outside the area of OSConfigurationTime");
}

// A clone's runtime settings set the runtime's boot entry to another program: the clone writes nothing.
TEST_F(RestoreSafety, CloneBootEntryNamingAnotherProgramChangesNothing) {
  panels_->Craft(Clone(), panels_->Dir() + "/hd/launch.vrp",
                 "{\"reg\": [[\"REGISTRY\\\\CoDeSys.reg\", " +
                     Json("\n[HKEY_LOCAL_MACHINE\\init]\n\"Launch96\"=\"\\\\SDMemory\\\\x.exe\"\n") + "]]}");
  ExpectCloneRefused("launch.vrp", "CoDeSys may not set the boot entry Launch96 to '\\SDMemory\\x.exe': not its own program");
}

// Keys nested far deeper than any registry goes are refused when the repository's .reg is read, and
// the panel's backups and exports keep working.
TEST_F(RestoreSafety, DeeplyNestedKeysAreRefusedAndBackupsAndExportsStillWork) {
  const std::string element =
      "<Component Name=\"CustomRegistryKeys\" ComponentVersion=\"1\"><Parameters OriginalInstallationPath=\"\" "
      "RebootRequired=\"false\"/><Distributions><Distribution Platform=\"WinCE-ARM\" Version=\"0\" "
      "DisplayVersion=\"\"/></Distributions></Component></Components>";
  for (int depth : {200000, 20000}) {
    SCOPED_TRACE(depth);
    std::string path = "HKEY_LOCAL_MACHINE\\Software\\Deep";
    for (int i = 0; i < depth; ++i) path += "\\k";
    const std::string file = "deep" + std::to_string(depth) + ".vrp";
    panels_->Craft(Features(), panels_->Dir() + "/sd/" + file,
                   "{\"index\": [[\"</Components>\", " + Json(element) +
                       "]], \"add\": [[\"REGISTRY\\\\CustomRegistryKeys.reg\", " +
                       Json("Windows Registry Editor Version 5.00\n\n[" + path + "]\n\"v\"=\"deep\"\n") + "]]}");
    ExpectFeaturesRefused(file, "Registry keys nested too deeply");
  }
  std::string out;
  ASSERT_EQ(panels_->Run("click 1002\n"
                         "click 1\n"
                         "choose \\SDMemory\\after.vrp\n"
                         "wait-text 1012 \"Backup completed.\" 120\n",
                         out),
            0)
      << out;
  int status = 0;
  out = Shell(ce::testing::ProgramPath("panel") + " reg " + panels_->Panel() + " export '' > /dev/null", &status);
  EXPECT_EQ(status, 0) << out;
}

// A clone holding a file of 4 GiB on the card passes the integrity check that used to size it at
// 0xFFFFFFFF and call it corrupted; the card is then taken out, so the restore stops at the next
// check instead of writing the 4 GiB back. (The archive's own writer is checked at 4 GiB by the
// archive tests; here the large entry is added to the manager's clone on the host.)
TEST_F(RestoreSafety, CloneWithAFileOfFourGibibytesIsReadBack) {
  panels_->Craft(Clone(), panels_->Dir() + "/hd/large4g.vrp",
                 "{\"index\": [[\"HaveSD=\\\"false\\\"\", \"HaveSD=\\\"true\\\"\"]], "
                 "\"add\": [[\"FILESYSTEM\\\\SDMemory\\\\big.bin\", {\"zeros\": 4294967300}]]}");
  int status = 0;
  std::string out = Shell(ce::testing::ProgramPath("panel") + " detach " + panels_->Panel() + " SDMemory", &status);
  ASSERT_EQ(status, 0) << out;
  ExpectCloneRefused("large4g.vrp", "Volume not available: \\SDMemory");
  out = Shell(ce::testing::ProgramPath("panel") + " attach " + panels_->Panel() + " SDMemory " + panels_->Dir() + "/sd",
              &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
