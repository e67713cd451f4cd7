// Repositories a technician makes with the system on demo panels, each restored through the built
// manager (script front end) on its own panel and on a fresh one: projects at a volume's root and a
// licence added at one, the panel's own boot entries exported as custom registry keys, a clone made
// while the memory card held no file, a program and a project in sub-folders of the folder the boot
// copies into the system folder, and a clone of a panel whose HMI runtime lies outside the volumes.
// Each restores with its content back (checksums compared from outside) and the runtimes running
// after the boot; what belongs to another component stays as the panel has it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ce_testing.h"
#include "repository_craft.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kRebootQuestion =
    "The restore procedure needs to reboot in order to apply the registry settings.\\n\\nDo you want to reboot now?";
const char* const kRuntimes[] = {"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe", "\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe",
                                 "\\MMCMemory\\CoDeSys3\\Runlatch.exe"};

class HonestRepositories : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vestrum-honest-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tool_ = ce::testing::ProgramPath("panel");
    Shell("mkdir -p " + dir_ + "/hd");
    ce::testing::WriteHostFile(dir_ + "/craft.py", kCraft);
  }
  void TearDown() override {
    for (const char* panel : {"own", "fresh"}) Shell(tool_ + " shutdown " + Panel(panel));
    Shell("rm -rf " + dir_);
  }

  std::string Panel(const std::string& name) const { return dir_ + "/" + name; }
  std::string Fs(const std::string& panel) const { return Panel(panel) + "/fs/"; }
  // A demo panel, its hard disk the repositories' folder, booted: its helper and runtimes run.
  void Create(const std::string& panel) {
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel(panel) + " --demo", &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(tool_ + " attach " + Panel(panel) + " 'Hard Disk' " + dir_ + "/hd", &status);
    ASSERT_EQ(status, 0) << out;
    Boot(panel);
  }
  // The panel's memory card: a host folder of its own.
  void AttachCard(const std::string& panel) {
    Shell("mkdir -p " + dir_ + "/sd-" + panel);
    int status = 0;
    const std::string out = Shell(tool_ + " attach " + Panel(panel) + " SDMemory " + dir_ + "/sd-" + panel, &status);
    ASSERT_EQ(status, 0) << out;
  }
  void Boot(const std::string& panel) {
    int status = 0;
    const std::string out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
  }
  int Run(const std::string& panel, const std::string& script, std::string& out) {
    return RunVestrumScript(tool_, dir_, Panel(panel), script, out);
  }
  void Craft(const std::string& source, const std::string& target, const std::string& changes) {
    std::string out;
    ASSERT_EQ(CraftRepository(dir_, dir_ + "/hd/" + source, dir_ + "/hd/" + target, changes, out), 0) << out;
  }
  // Every file below the panel's paths (relative to fs/) with its checksum.
  std::string Snapshot(const std::string& panel, const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) list += " '" + path + "'";
    return Shell("cd " + Fs(panel) + " && find" + list + " -type f -print0 | sort -z | xargs -0 -r md5sum");
  }
  std::string Export(const std::string& panel, const std::string& key) {
    return Shell(tool_ + " reg " + Panel(panel) + " export '" + key + "'");
  }
  std::string Log(const std::string& panel) { return Shell("cat " + Fs(panel) + "MMCMemory/Vestrum/vestrum_log*.txt"); }
  // After a boot the helper and the runtimes run.
  void ExpectRunningAfterBoot(const std::string& panel, const std::vector<std::string>& programs) {
    Boot(panel);
    std::string ps;
    bool all = false;
    for (int i = 0; i < 100 && !all; ++i) {
      ps = Shell(tool_ + " ps " + Panel(panel));
      all = Has(ps, "\\MMCMemory\\Vestrum\\VestrumHelper.exe");
      for (const std::string& program : programs) all = all && Has(ps, program);
      if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(all) << ps;
  }
  // A features restore of the repository on the hard disk, with the given box changes, answering No
  // to the reboot question when it comes.
  void RestoreFeatures(const std::string& panel, const std::string& file, const std::string& ticks, bool reboots) {
    std::string out;
    EXPECT_EQ(Run(panel,
                  "click 1003\nchoose \"\\Hard Disk\\" + file + "\"\nwait-text 1012 \"Load completed.\" 60\n" + ticks +
                      "click 1\n" +
                      (reboots ? "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 240\nclick 1031\n" : "") +
                      "wait-text 1012 \"Restore completed.\" 240\n",
                  out),
              0)
        << out;
  }
  // A clone restore of the file on the hard disk, answering No to its reboot: the page then names the
  // runtimes that ran before it and that it left stopped until the boot.
  void RestoreClone(const std::string& panel, const std::string& file) {
    const std::string ps = Shell(tool_ + " ps " + Panel(panel));
    std::string stopped;
    for (const char* name : {"CastrelHMICE.exe", "Ferrydock.exe", "Runlatch.exe", "TessarynRuntimeCE.exe"})
      if (Has(ps, std::string("\\") + name)) stopped += (stopped.empty() ? "" : ", ") + std::string(name);
    const std::string status =
        stopped.empty() ? "Restore completed." : "Restore completed. Until the reboot, not running: " + stopped;
    std::string out;
    EXPECT_EQ(Run(panel,
                  "click 1001\nchoose \"\\Hard Disk\\" + file + "\"\n"
                  "expect-box \"The selected VRP is a clone repository.\" Yes\n"
                  "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 240\n"
                  "click 1031\n"
                  "wait-text 1012 \"" + status + "\" 60\n",
                  out),
              0)
        << out;
  }

  std::string dir_;
  std::string tool_;
};

std::string Replace(const std::string& from, const std::string& to) { return "[" + Json(from) + ", " + Json(to) + "]"; }
std::string Add(const std::string& entry, const std::string& text) { return "[" + Json(entry) + ", " + Json(text) + "]"; }

// Projects found at the roots of the memory card and of "\MMCMemory", and a licence a generic
// component adds at the root of "\NANDFlash": each entry is judged where it lands, so the backup
// restores (the manager's folder inside "\MMCMemory" stays its own).
TEST_F(HonestRepositories, ProjectsAtAVolumesRootAndALicenceAddedAtOne) {
  Create("own");
  AttachCard("own");
  ce::testing::WriteHostFile(dir_ + "/sd-own/SdRoot.hmiprj", "<HmiProject Name=\"SdRoot\"/>\n");
  ce::testing::WriteHostFile(dir_ + "/sd-own/SdRoot.hmitags", "Level;INT;DB1.DBW0\r\n");
  ce::testing::WriteHostFile(dir_ + "/sd-own/images/tank.bmp", "BM tank");
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/MmcRoot.hmiprj", "<HmiProject Name=\"MmcRoot\"/>\n");
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/MmcRoot.hmitags", "Speed;INT;DB10.DBW0\r\n");
  std::string out;
  ASSERT_EQ(Run("own", "click 1002\nclick 1\nchoose \"\\Hard Disk\\roots.vrp\"\nwait-text 1012 \"Backup completed.\" 120\n", out),
            0)
      << out;
  const std::string index = Shell("unzip -p " + dir_ + "/hd/roots.vrp index.xml");
  EXPECT_TRUE(Has(index, "OriginalPath=\"\\SDMemory\"")) << index;
  EXPECT_TRUE(Has(index, "OriginalPath=\"\\MMCMemory\"")) << index;
  Craft("roots.vrp", "licence.vrp",
        "{\"index\": [" +
            Replace("</Components>",
                    "<Component Name=\"Licence\" ComponentVersion=\"1\"><Parameters OriginalInstallationPath=\"\\NANDFlash\" "
                    "RebootRequired=\"false\"/><Distributions><Distribution Platform=\"WinCE-ARM\" Version=\"1\" "
                    "DisplayVersion=\"1.0\"/></Distributions></Component></Components>") +
            "], \"add\": [" + Add("Licence\\WinCE-ARM\\licence.key", "LICENCE 42") + "]}");
  const std::vector<std::string> content = {"MMCMemory/MmcRoot.hmiprj", "MMCMemory/MmcRoot.hmitags"};
  const std::string mmc = Snapshot("own", content);
  const std::string card = Shell("cd " + dir_ + "/sd-own && find . -type f | sort | xargs md5sum");
  const std::string manager = Snapshot("own", {"MMCMemory/Vestrum"});

  // Its own panel, its projects changed.
  ce::testing::WriteHostFile(dir_ + "/sd-own/SdRoot.hmitags", "changed");
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/MmcRoot.hmitags", "changed");
  RestoreFeatures("own", "licence.vrp", "check 1014 off\n", true);
  EXPECT_EQ(Snapshot("own", content), mmc);
  EXPECT_EQ(Shell("cd " + dir_ + "/sd-own && find . -type f | sort | xargs md5sum"), card);
  EXPECT_EQ(ce::testing::ReadHostFile(Fs("own") + "NANDFlash/licence.key"), "LICENCE 42");
  ExpectRunningAfterBoot("own", {kRuntimes[0], kRuntimes[1], kRuntimes[2]});

  // A fresh panel with an empty card.
  Create("fresh");
  AttachCard("fresh");
  const std::string freshManager = Snapshot("fresh", {"MMCMemory/Vestrum"});
  RestoreFeatures("fresh", "licence.vrp", "check 1014 off\n", true);
  EXPECT_EQ(Snapshot("fresh", content), mmc);
  EXPECT_EQ(Shell("cd " + dir_ + "/sd-fresh && find . -type f | sort | xargs md5sum"), card);
  EXPECT_EQ(ce::testing::ReadHostFile(Fs("fresh") + "NANDFlash/licence.key"), "LICENCE 42");
  // The manager's folder inside the volume's root was never the projects' to write.
  const std::string freshManagerAfter = Snapshot("fresh", {"MMCMemory/Vestrum"});
  EXPECT_FALSE(Has(freshManagerAfter, "MmcRoot")) << freshManagerAfter;
  ExpectRunningAfterBoot("fresh", {kRuntimes[0], kRuntimes[1], kRuntimes[2]});
}

// The panel's own HKLM "init" exported as custom registry keys, with the boot entry of the
// technician's tool: the tool's entry restores, the entries the helper and the runtimes own stay as
// each panel has them, and the log says so.
TEST_F(HonestRepositories, CustomRegistryKeysHoldingThePanelsBootEntries) {
  Create("own");
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/Tool/Quillroute.exe", "MZ tool");
  ce::testing::WriteHostFile(dir_ + "/tool.reg",
                             "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\init]\n"
                             "\"Launch70\"=\"\\\\MMCMemory\\\\Tool\\\\Quillroute.exe\"\n");
  int status = 0;
  std::string out = Shell(tool_ + " reg " + Panel("own") + " import " + dir_ + "/tool.reg", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string init = Export("own", "HKEY_LOCAL_MACHINE\\init");
  ASSERT_TRUE(Has(init, "\"Launch61\"=")) << init;
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/init.reg", init);
  const std::string onlyCustom = "check 1004 off\ncheck 1005 off\ncheck 1014 off\ncheck 1016 off\ncheck 1018 off\ncheck 1019 off\n";
  ASSERT_EQ(Run("own",
                "click 1002\n" + onlyCustom + "check 1022 on\nclick 1023\nchoose \\MMCMemory\\init.reg\nclick 1\n"
                "choose \"\\Hard Disk\\init.vrp\"\nwait-text 1012 \"Backup completed.\" 120\n",
                out),
            0)
      << out;
  const std::string stored = Shell("unzip -p " + dir_ + "/hd/init.vrp '*CustomRegistryKeys.reg' | tr -d '\\000'");
  EXPECT_TRUE(Has(stored, "Launch61")) << stored;

  // Its own panel, the tool's entry changed since.
  ce::testing::WriteHostFile(dir_ + "/changed.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\init]\n"
                                                    "\"Launch70\"=\"\\\\MMCMemory\\\\Tool\\\\Old.exe\"\n");
  out = Shell(tool_ + " reg " + Panel("own") + " import " + dir_ + "/changed.reg", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_NE(Export("own", "HKEY_LOCAL_MACHINE\\init"), init);
  RestoreFeatures("own", "init.vrp", onlyCustom + "check 1022 on\n", false);
  EXPECT_EQ(Export("own", "HKEY_LOCAL_MACHINE\\init"), init);
  const std::string log = Log("own");
  for (const char* line : {"Restore;kept aside;CustomRegistryKeys;HKEY_LOCAL_MACHINE\\init\\Launch61;the manager's boot entry",
                           "Restore;kept aside;CustomRegistryKeys;HKEY_LOCAL_MACHINE\\init\\Depend61;the manager's boot entry",
                           "Restore;kept aside;CustomRegistryKeys;HKEY_LOCAL_MACHINE\\init\\Launch80;the boot entry of CastrelHMI",
                           "Restore;kept aside;CustomRegistryKeys;HKEY_LOCAL_MACHINE\\init\\Launch96;the boot entry of CoDeSys",
                           "Restore;kept aside;CustomRegistryKeys;HKEY_LOCAL_MACHINE\\init\\Launch98;the boot entry of TessarynRuntime"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
  ExpectRunningAfterBoot("own", {kRuntimes[0], kRuntimes[1], kRuntimes[2], "\\MMCMemory\\Tool\\Quillroute.exe"});

  // A fresh panel: the tool's entry comes, the others are the fresh panel's own.
  Create("fresh");
  const std::string freshInit = Export("fresh", "HKEY_LOCAL_MACHINE\\init");
  ce::testing::WriteHostFile(Fs("fresh") + "MMCMemory/Tool/Quillroute.exe", "MZ tool");
  RestoreFeatures("fresh", "init.vrp", onlyCustom + "check 1022 on\n", false);
  EXPECT_EQ(Export("fresh", "HKEY_LOCAL_MACHINE\\init"), init);
  EXPECT_NE(freshInit, init);
  ExpectRunningAfterBoot("fresh", {kRuntimes[0], kRuntimes[1], kRuntimes[2], "\\MMCMemory\\Tool\\Quillroute.exe"});
}

// A project in a sub-folder of the folder the boot copies into the system folder, and a generic
// component adding fonts to another: the boot copies only the files directly in that folder, so its
// sub-folders are the technician's and both restore.
TEST_F(HonestRepositories, SubFoldersOfTheFolderTheBootCopies) {
  Create("own");
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/CopyToWindows/Sub/LineW.hmiprj", "<HmiProject Name=\"LineW\"/>\n");
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/CopyToWindows/Sub/LineW.hmitags", "Flow;INT;DB2.DBW0\r\n");
  std::string out;
  ASSERT_EQ(Run("own", "click 1002\nclick 1\nchoose \"\\Hard Disk\\sub.vrp\"\nwait-text 1012 \"Backup completed.\" 120\n", out), 0)
      << out;
  const std::string index = Shell("unzip -p " + dir_ + "/hd/sub.vrp index.xml");
  EXPECT_TRUE(Has(index, "OriginalPath=\"\\MMCMemory\\CopyToWindows\\Sub\"")) << index;
  Craft("sub.vrp", "fonts.vrp",
        "{\"index\": [" +
            Replace("</Components>",
                    "<Component Name=\"SiteFonts\" ComponentVersion=\"1\"><Parameters "
                    "OriginalInstallationPath=\"\\MMCMemory\\CopyToWindows\\Fonts\" RebootRequired=\"false\"/>"
                    "<Distributions><Distribution Platform=\"WinCE-ARM\" Version=\"1\" DisplayVersion=\"1.0\"/>"
                    "</Distributions></Component></Components>") +
            "], \"add\": [" + Add("SiteFonts\\WinCE-ARM\\Plant.ttf", "TTF plant") + "]}");
  const std::vector<std::string> content = {"MMCMemory/CopyToWindows/Sub"};
  const std::string project = Snapshot("own", content);

  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/CopyToWindows/Sub/LineW.hmitags", "changed");
  RestoreFeatures("own", "fonts.vrp", "check 1014 off\n", true);
  EXPECT_EQ(Snapshot("own", content), project);
  EXPECT_EQ(ce::testing::ReadHostFile(Fs("own") + "MMCMemory/CopyToWindows/Fonts/Plant.ttf"), "TTF plant");
  ExpectRunningAfterBoot("own", {kRuntimes[0], kRuntimes[1], kRuntimes[2]});
  // The boot copied the font of the folder itself, nothing of its sub-folders.
  EXPECT_EQ(Shell("ls " + Fs("own") + "Windows | grep -c -e LineW -e Plant.ttf"), "0\n");

  Create("fresh");
  RestoreFeatures("fresh", "fonts.vrp", "check 1014 off\n", true);
  EXPECT_EQ(Snapshot("fresh", content), project);
  EXPECT_EQ(ce::testing::ReadHostFile(Fs("fresh") + "MMCMemory/CopyToWindows/Fonts/Plant.ttf"), "TTF plant");
  ExpectRunningAfterBoot("fresh", {kRuntimes[0], kRuntimes[1], kRuntimes[2]});
}

// A clone made while the memory card held no file restores, on its own panel and on a fresh one; the
// same clone crafted to bring files into the manager's older folder and, in its oldest autorun
// format, another program at the helper's boot entry restores with both kept aside.
TEST_F(HonestRepositories, CloneMadeWhileTheCardHeldNoFile) {
  Create("own");
  AttachCard("own");
  ce::testing::WriteHostFile(Fs("own") + "MMCMemory/Projects/Line7/notes.txt", "the own panel's notes");
  ce::testing::WriteHostFile(Fs("own") + "NANDFlash/Recipes/recipe3.csv", "3;4;5");
  std::string out;
  ASSERT_EQ(Run("own",
                "click 1000\nclick 1\nchoose \"\\Hard Disk\\clone.vrp\"\n"
                "expect-box \"An SD memory card is present. Do you want to backup it?\" OK\n"
                "wait-text 1012 \"Backup completed.\" 240\n",
                out),
            0)
      << out;
  const std::string index = Shell("unzip -p " + dir_ + "/hd/clone.vrp index.xml");
  ASSERT_TRUE(Has(index, "HaveSD=\"true\"")) << index;
  EXPECT_FALSE(Has(Shell("unzip -l " + dir_ + "/hd/clone.vrp"), "SDMemory"));
  auto withoutManager = [&](const std::string& panel) {
    return Shell("cd " + Fs(panel) + " && find MMCMemory NANDFlash -type f ! -path 'MMCMemory/Vestrum/*' -print0 | sort -z "
                 "| xargs -0 -r md5sum");
  };
  const std::string own = withoutManager("own");

  ce::testing::WriteHostFile(Fs("own") + "NANDFlash/Recipes/recipe3.csv", "changed");
  RestoreClone("own", "clone.vrp");
  EXPECT_EQ(withoutManager("own"), own);
  ExpectRunningAfterBoot("own", {kRuntimes[0], kRuntimes[1], kRuntimes[2]});

  Create("fresh");
  AttachCard("fresh");
  RestoreClone("fresh", "clone.vrp");
  EXPECT_EQ(withoutManager("fresh"), own);
  ExpectRunningAfterBoot("fresh", {kRuntimes[0], kRuntimes[1], kRuntimes[2]});

  // Crafted: files in the manager's older folder, and the oldest autorun format setting the
  // helper's entry to another program.
  Craft("clone.vrp", "older.vrp",
        "{\"index\": [" +
            Replace("Name=\"OSConfigurationAutorun\" ComponentVersion=\"3\" MinimumComponentVersion=\"3\"",
                    "Name=\"OSConfigurationAutorun\" ComponentVersion=\"1\"") +
            "], \"reg\": [" +
            Add("REGISTRY\\OSConfigurationAutorun.reg",
                "\n[HKEY_LOCAL_MACHINE\\init]\n\"Launch61\"=\"\\\\MMCMemory\\\\ORVAVestrum\\\\VestrumHelper.exe\"\n") +
            "], \"add\": [" + Add("FILESYSTEM\\MMCMemory\\ORVAVestrum\\VestrumHelper.exe", "MZ older helper") + ", " +
            Add("FILESYSTEM\\MMCMemory\\ORVAVestrum\\UsbLogins.xml", "<UsbLogins><Login User=\"planted\"/></UsbLogins>") +
            "]}");
  ASSERT_TRUE(Has(Shell("unzip -p " + dir_ + "/hd/older.vrp index.xml"), "Name=\"OSConfigurationAutorun\" ComponentVersion=\"1\""));
  const std::string init = Export("own", "HKEY_LOCAL_MACHINE\\init");
  RestoreClone("own", "older.vrp");
  EXPECT_EQ(Shell("test -e " + Fs("own") + "MMCMemory/ORVAVestrum && echo there"), "");
  EXPECT_EQ(Export("own", "HKEY_LOCAL_MACHINE\\init"), init);
  EXPECT_TRUE(Has(Log("own"), "Restore;kept aside;OSConfigurationAutorun;HKEY_LOCAL_MACHINE\\init\\Launch61;the manager's boot entry"));
  ExpectRunningAfterBoot("own", {kRuntimes[0], kRuntimes[1], kRuntimes[2]});
}

// A clone of a panel whose HMI runtime lies in "\Program Files\CastrelHMI", outside the volumes the
// clone's file system brings back: the runtime's component carries its folder, so the clone brings
// the runtime back on its own panel and on a fresh one, where the boot starts it from there. A clone
// without that folder is refused before anything changes rather than leaving boot entries that name
// a program that is not there.
TEST_F(HonestRepositories, CloneCarriesAnHmiRuntimeOutsideTheVolumes) {
  Create("own");
  Shell("mkdir -p '" + Fs("own") + "Program Files' && mv " + Fs("own") + "MMCMemory/CastrelHMI '" + Fs("own") +
        "Program Files/CastrelHMI'");
  ce::testing::WriteHostFile(dir_ + "/hmi.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\init]\n"
                                                "\"Launch80\"=\"\\\\Program Files\\\\CastrelHMI\\\\CastrelHMICE.exe\"\n"
                                                "\"Launch90\"=\"\\\\Program Files\\\\CastrelHMI\\\\Ferrydock.exe\"\n");
  int status = 0;
  std::string out = Shell(tool_ + " reg " + Panel("own") + " import " + dir_ + "/hmi.reg", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string runtime = "\\Program Files\\CastrelHMI\\CastrelHMICE.exe";
  ExpectRunningAfterBoot("own", {runtime, kRuntimes[1], kRuntimes[2]});
  ASSERT_EQ(Run("own", "click 1000\nclick 1\nchoose \"\\Hard Disk\\clone.vrp\"\nwait-text 1012 \"Backup completed.\" 240\n", out),
            0)
      << out;
  EXPECT_TRUE(Has(Shell("unzip -l " + dir_ + "/hd/clone.vrp"), "FILESYSTEM\\Program Files\\CastrelHMI\\CastrelHMICE.exe"));
  const std::vector<std::string> content = {"Program Files/CastrelHMI"};
  const std::string hmi = Snapshot("own", content);
  const std::string init = Export("own", "HKEY_LOCAL_MACHINE\\init");

  ce::testing::WriteHostFile(Fs("own") + "Program Files/CastrelHMI/runtime.ini", "changed");
  RestoreClone("own", "clone.vrp");
  EXPECT_EQ(Snapshot("own", content), hmi);
  EXPECT_EQ(Export("own", "HKEY_LOCAL_MACHINE\\init"), init);
  ExpectRunningAfterBoot("own", {runtime, kRuntimes[1], kRuntimes[2]});

  // Without the folder the clone would bring no runtime to a fresh panel: refused, nothing changed.
  Create("fresh");
  Craft("clone.vrp", "without.vrp", "{\"drop\": [" + Json("FILESYSTEM\\Program Files\\") + "]}");
  auto panelFiles = [&](const std::string& panel) {
    return Shell("cd " + Fs(panel) + " && find MMCMemory NANDFlash -type f ! -path 'MMCMemory/Vestrum/*' -print0 | sort -z "
                 "| xargs -0 -r md5sum");
  };
  const std::string freshFiles = panelFiles("fresh");
  EXPECT_EQ(Run("fresh",
                "click 1001\nchoose \"\\Hard Disk\\without.vrp\"\n"
                "expect-box \"The selected VRP is a clone repository.\" Yes\n"
                "expect-box \"Missing in the repository: FILESYSTEM\\Program Files\\CastrelHMI\" OK 240\n"
                "wait-text 1012 \"Restore error.\" 30\n",
                out),
            0)
      << out;
  EXPECT_EQ(panelFiles("fresh"), freshFiles);

  RestoreClone("fresh", "clone.vrp");
  EXPECT_EQ(Snapshot("fresh", content), hmi);
  EXPECT_EQ(Export("fresh", "HKEY_LOCAL_MACHINE\\init"), init);
  EXPECT_EQ(Shell("test -e " + Fs("fresh") + "MMCMemory/CastrelHMI && echo there"), "");
  ExpectRunningAfterBoot("fresh", {runtime, kRuntimes[1], kRuntimes[2]});
}

}  // namespace
