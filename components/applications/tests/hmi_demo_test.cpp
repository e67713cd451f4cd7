// End to end on demo panels: the built manager backs up the HMI runtime and its projects through
// the script front end, restores them onto a spare panel that has only Vestrum (the runtime is
// installed and starts at the next boot), restores them over the running runtime (stopped through
// its stop program, files replaced, started again by the boot), and refuses repositories whose
// install folder is the panel's root or its system folder. Checked from outside: the repository's
// entries, `panel reg export`, the panel's files, `panel ps` and the stub runtimes' logs.
#include "demo_panels.h"

namespace {

class HmiDemo : public DemoPanels {
 protected:
  static void SetUpTestSuite() {
    MakeDir("vestrum-hmi");
    CreatePanel("first", "--demo");
    CreatePanel("spare", "--vestrum");
    BackupFeatures("first",
                   "expect-checked 1009 on\n"
                   "expect-checked 1010 on\n");
  }
  static void TearDownTestSuite() { RemoveAll(); }

  static std::string ManagerLog(const std::string& panel) { return Log(panel, "vestrum_log"); }
};

TEST_F(HmiDemo, FeaturesBackupCarriesTheRuntimeAndItsProjects) {
  const std::string vrp = dir_ + "/sd/features.vrp";
  const std::string entries = Shell("unzip -Z1 " + vrp);
  for (const char* entry : {"CastrelHMI\\WinCE-ARM\\CastrelHMI\\CastrelHMICE.exe",
                            "CastrelHMI\\WinCE-ARM\\CastrelHMI\\Drivers\\canopen.dll",
                            // The demo panel has the MPI server: its own component carries the libraries.
                            "MPIServer\\WinCE-ARM\\MMCMemory\\sys\\MPI_api.dll",
                            "FILESYSTEM\\MMCMemory\\Projects\\Line7\\Line7.hmiprj",
                            "FILESYSTEM\\MMCMemory\\Projects\\Packing\\alarm\\alarms.csv",
                            "FILESYSTEM\\MMCMemory\\CastrelHMICE.boot",
                            "FILESYSTEM\\MMCMemory\\CopyToWindows\\PlantSymbols.ttc"})
    EXPECT_TRUE(Has(entries, entry)) << entry << "\n" << entries;
  EXPECT_FALSE(Has(entries, "Screens\\main.scr")) << "not part of a project's stored files";
  EXPECT_FALSE(Has(entries, "CastrelHMI\\WinCE-ARM\\MMCMemory\\sys")) << entries;
  const std::string index = Shell("unzip -p " + vrp + " index.xml");
  EXPECT_TRUE(Has(index, "ProductName=\"Castrel HMI\"")) << index;
  EXPECT_TRUE(Has(index, "OriginalInstallationPath=\"\\MMCMemory\\CastrelHMI\"")) << index;
  EXPECT_TRUE(Has(index, "DisplayVersion=\"2.14.3301.5\"")) << index;
  EXPECT_TRUE(Has(index, "<Project Name=\"Line7\" OriginalPath=\"\\MMCMemory\\Projects\\Line7\"/>")) << index;
}

TEST_F(HmiDemo, RestoredOntoASparePanelTheRuntimeIsInstalledAndStartsAtBoot) {
  ASSERT_FALSE(Has(Export("spare", "HKEY_LOCAL_MACHINE\\init"), "Launch80"));
  ASSERT_FALSE(Has(Shell("ls " + Panel("spare") + "/fs/MMCMemory"), "CastrelHMI"));
  Shell("rm -f " + Panel("spare") + "/dev/reboot.log");
  std::string out;
  Run("spare",
      "click 1003\n"
      "choose \\SDMemory\\features.vrp\n"
      "wait-text 1012 \"Load completed.\" 60\n"
      "check 1004 off\n"  // the operating system settings stay the spare panel's
      "expect-checked 1009 on\n"
      "expect-checked 1010 on\n"
      "click 1\n"
      "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 120\n"
      "click 1030\n",
      out);
  ASSERT_TRUE(WaitFor([&] { return Has(Shell("cat " + Panel("spare") + "/dev/reboot.log"), "reboot: "); })) << out;
  // Described by the brand's product name.
  const std::string log = ManagerLog("spare");
  EXPECT_TRUE(Has(log, "CastrelHMI (Castrel HMI) v. 4")) << log;
  EXPECT_TRUE(Has(log, "CastrelHMIProjects (Castrel HMI projects) v. 1")) << log;

  for (const char* file : {"MMCMemory/CastrelHMI/CastrelHMICE.exe", "MMCMemory/CastrelHMI/Haltpanel.exe",
                           "MMCMemory/CastrelHMI/Drivers/canopen.dll", "MMCMemory/sys/MPI_api.dll",
                           "MMCMemory/Projects/Line7/Line7.hmiprj", "MMCMemory/Projects/Line7/images/logo.bmp",
                           "MMCMemory/Projects/Packing/Packing.hmiprj", "MMCMemory/CastrelHMICE.boot",
                           "MMCMemory/CopyToWindows/PlantSymbols.ttc"})
    EXPECT_EQ(Sum("spare", file), Sum("first", file)) << file;
  const std::string init = Export("spare", "HKEY_LOCAL_MACHINE\\init");
  EXPECT_TRUE(Has(init, "\"Launch80\"=\"\\\\MMCMemory\\\\CastrelHMI\\\\CastrelHMICE.exe\"")) << init;
  EXPECT_TRUE(Has(init, "\"Depend80\"=hex:32,00")) << init;
  EXPECT_TRUE(Has(init, "\"Launch90\"=\"\\\\MMCMemory\\\\CastrelHMI\\\\Ferrydock.exe\"")) << init;
  EXPECT_TRUE(Has(Export("spare", "HKEY_CLASSES_ROOT\\.hmiprj"), "=\"Castrel HMI.Document\""));
  EXPECT_TRUE(Has(Export("spare", "HKEY_CLASSES_ROOT\\Castrel HMI.Document\\shell\\open\\command"),
                  "\\\\MMCMemory\\\\CastrelHMI\\\\CastrelHMICE.exe"));
  EXPECT_TRUE(Has(Export("spare", "HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver"), "\\\\MMCMemory\\\\www"));
  EXPECT_TRUE(Has(Export("spare", "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\FontLink\\SystemLink"), "Tahoma"));

  // The boot the restore asked for started the runtime and its upload server.
  EXPECT_TRUE(WaitFor([&] {
    const std::string ps = Ps("spare");
    return Has(ps, "CastrelHMICE.exe") && Has(ps, "Ferrydock.exe");
  })) << Ps("spare");
}

TEST_F(HmiDemo, RestoreOverTheRunningRuntimeStopsItFirst) {
  int status = 0;
  std::string out = Shell(tool_ + " boot " + Panel("first"), &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(WaitFor([&] { return Has(Ps("first"), "CastrelHMICE.exe") && Has(Ps("first"), "Ferrydock.exe"); }))
      << Ps("first");
  const std::string runtimeIni = Sum("first", "MMCMemory/CastrelHMI/runtime.ini");
  ce::testing::WriteHostFile(Panel("first") + "/fs/MMCMemory/CastrelHMI/runtime.ini", "changed");
  ce::testing::WriteHostFile(Panel("first") + "/fs/MMCMemory/CastrelHMI/stray.txt", "stray");

  ASSERT_EQ(Run("first",
                "click 1003\n"
                "choose \\SDMemory\\features.vrp\n"
                "wait-text 1012 \"Load completed.\" 60\n"
                "check 1004 off\n"
                "click 1\n"
                "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 120\n"
                "click 1031\n"
                "wait-text 1012 \"Restore completed.\" 30\n",
                out),
            0)
      << out;
  // Its stop program asked it to close, and it did; the upload server was ended.
  const std::string runtimeLog = Shell("cat " + Panel("first") + "/run/log/CastrelHMICE.exe.log");
  EXPECT_TRUE(Has(runtimeLog, "WM_CLOSE received")) << runtimeLog;
  EXPECT_TRUE(Has(Shell("cat " + Panel("first") + "/run/log/Haltpanel.exe.log"), "asked HmiRuntimeWnd to close"));
  // The technician declined the reboot: what the restore stopped runs again, from the new folder.
  EXPECT_TRUE(WaitFor([&] { return Has(Ps("first"), "CastrelHMICE.exe") && Has(Ps("first"), "Ferrydock.exe"); }))
      << Ps("first");
  EXPECT_EQ(Sum("first", "MMCMemory/CastrelHMI/runtime.ini"), runtimeIni);
  EXPECT_EQ(Shell("ls " + Panel("first") + "/fs/MMCMemory/CastrelHMI | grep -c -e stray -e _rm_"), "0\n")
      << Shell("ls -la " + Panel("first") + "/fs/MMCMemory/CastrelHMI") << ManagerLog("first");

  // The reboot the technician declined comes later: the boot starts the runtime as well.
  out = Shell(tool_ + " boot " + Panel("first"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(WaitFor([&] { return Has(Ps("first"), "CastrelHMICE.exe"); })) << Ps("first");
  Shell(tool_ + " shutdown " + Panel("first"));
}

// A repository whose install folder is the panel's root or its system folder is refused when it
// loads; nothing on the panel changes.
TEST_F(HmiDemo, RepositoryNamingTheRootOrTheSystemFolderIsRefused) {
  for (const char* folder : {"\\\\", "\\\\Windows"}) {
    SCOPED_TRACE(folder);
    const std::string index = CraftFromFeatures(
        std::string("s|OriginalInstallationPath=\"[^\"]*\"|OriginalInstallationPath=\"") + folder + "\"|");
    ASSERT_TRUE(Has(index, std::string("OriginalInstallationPath=\"") + (folder[2] ? "\\Windows\"" : "\\\"")));
    ExpectCraftedRefused("first");
    EXPECT_TRUE(Has(ManagerLog("first"), "refused")) << "the reason is logged";
  }
}

}  // namespace
