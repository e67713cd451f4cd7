// End to end on demo panels through the built manager and the script front end: a features backup
// carries the CODESYS runtime and the MPI server, and restored onto a panel without them brings back
// their files, the launcher's key, the runtime's start-up entry and its retentive data, while the MPI
// server is neither given a start-up entry nor started again; a repository of the manager's own
// component made from the demo's prepared folder updates the manager over the older install layout
// (the old folder goes, the running helper quits on its message, the files, the applet and the
// autorun are written, and after the boot the new helper runs and writes the association); a
// repository whose manager component needs a newer program is refused on both restore pages with
// nothing changed. Checked from outside: the repository's entries, `panel reg export`, the panel's
// files, `panel ps` and the logs.
#include "demo_panels.h"

namespace {

// ---- CODESYS and the MPI server ------------------------------------------------------------------

class CodesysAndMpiDemo : public DemoPanels {
 protected:
  static void SetUpTestSuite() {
    MakeDir("vestrum-apps");
    CreatePanel("first", "--demo");
    CreatePanel("spare", "--vestrum");
    BackupFeatures("first",
                   "expect-checked 1018 on\n"
                   "expect-checked 1019 on\n");
  }
  static void TearDownTestSuite() { RemoveAll(); }

  // Only the CODESYS and MPI server boxes stay ticked; the restore needs no reboot.
  static void RestoreOntoSpare() {
    std::string out;
    ASSERT_EQ(Run("spare",
                  "click 1003\n"
                  "choose \\SDMemory\\features.vrp\n"
                  "wait-text 1012 \"Load completed.\" 60\n"
                  "check 1004 off\n"
                  "check 1016 off\n"
                  "check 1005 off\n"
                  "expect-checked 1018 on\n"
                  "expect-checked 1019 on\n"
                  "click 1\n"
                  "wait-text 1012 \"Restore completed.\" 120\n",
                  out),
              0)
        << out;
  }
};

TEST_F(CodesysAndMpiDemo, FeaturesBackupCarriesBoth) {
  const std::string vrp = dir_ + "/sd/features.vrp";
  const std::string entries = Shell("unzip -Z1 " + vrp);
  for (const char* entry : {"CoDeSys\\WinCE-ARM\\CoDeSys3\\CoDeSysControlWinCE70.exe",
                            "CoDeSys\\WinCE-ARM\\CoDeSys3\\Runlatch.exe",
                            "CoDeSys\\WinCE-ARM\\CoDeSys3\\PlcLogic\\Application\\Application.app",
                            "CoDeSys\\WinCE-ARM\\Retentive\\Application.ret", "REGISTRY\\CoDeSys.reg",
                            "MPIServer\\WinCE-ARM\\MPIServer\\MPIServer.exe",
                            "MPIServer\\WinCE-ARM\\MPIServer\\MPIServer.dll",
                            "MPIServer\\WinCE-ARM\\MMCMemory\\sys\\gpt_isr.dll"})
    EXPECT_TRUE(Has(entries, entry)) << entry << "\n" << entries;
  EXPECT_FALSE(Has(entries, "CastrelHMI\\WinCE-ARM\\MMCMemory\\sys")) << "the MPI server's component carries them";
  const std::string index = Shell("unzip -p " + vrp + " index.xml");
  EXPECT_TRUE(Has(index, "OriginalInstallationPath=\"\\MMCMemory\\CoDeSys3\"")) << index;
  EXPECT_TRUE(Has(index, "Version=\"3050017\" DisplayVersion=\"3.5.17.30\"")) << index;
  EXPECT_TRUE(Has(Shell("unzip -p " + vrp + " 'REGISTRY\\\\CoDeSys.reg' | iconv -f UTF-16LE -t UTF-8"),
                  "[HKEY_LOCAL_MACHINE\\Software\\ORVA\\Runlatch]"));
}

TEST_F(CodesysAndMpiDemo, RestoredOntoAPanelWithoutThem) {
  ASSERT_FALSE(Exists("spare", "MMCMemory/CoDeSys3"));
  ASSERT_FALSE(Exists("spare", "NANDFlash/MPIServer"));
  RestoreOntoSpare();
  for (const char* file : {"MMCMemory/CoDeSys3/CoDeSysControlWinCE70.exe", "MMCMemory/CoDeSys3/Runlatch.exe",
                           "MMCMemory/CoDeSys3/CODESYSControl.cfg",
                           "MMCMemory/CoDeSys3/PlcLogic/Application/Application.app",
                           "NANDFlash/CoDeSys3/Application.ret", "NANDFlash/CoDeSys3/PersistentVars.bin",
                           "NANDFlash/MPIServer/MPIServer.exe", "NANDFlash/MPIServer/MPIServer.dll",
                           "MMCMemory/sys/MPI_api.dll", "MMCMemory/sys/gpt_driver.dll", "MMCMemory/sys/gpt_isr.dll"}) {
    ASSERT_TRUE(Exists("spare", file)) << file;
    EXPECT_EQ(Sum("spare", file), Sum("first", file)) << file;
  }
  EXPECT_EQ(Export("spare", "HKEY_LOCAL_MACHINE\\Software\\ORVA\\Runlatch"),
            Export("first", "HKEY_LOCAL_MACHINE\\Software\\ORVA\\Runlatch"));
  const std::string init = Export("spare", "HKEY_LOCAL_MACHINE\\init");
  EXPECT_TRUE(Has(init, "\"Launch96\"=\"\\\\MMCMemory\\\\CoDeSys3\\\\Runlatch.exe\"")) << init;
  EXPECT_TRUE(Has(init, "\"Depend96\"=hex:32,00")) << init;
  EXPECT_FALSE(Has(init, "MPIServer")) << init;
  EXPECT_FALSE(Has(Ps("spare"), "MPIServer.exe"));

  // The boot starts the runtime's launcher through its entry, never the MPI server.
  Boot("spare");
  ASSERT_TRUE(WaitFor([&] { return Has(Ps("spare"), "Runlatch.exe"); })) << Ps("spare");
  EXPECT_FALSE(Has(Ps("spare"), "MPIServer.exe"));

  // Restored again while the launcher and a started MPI server run: both are stopped; the launcher
  // runs again once its files are back, the MPI server only with the next boot.
  Shell("(" + tool_ + " run " + Panel("spare") + " '\\NANDFlash\\MPIServer\\MPIServer.exe' >/dev/null 2>&1 &)");
  ASSERT_TRUE(WaitFor([&] { return Has(Ps("spare"), "MPIServer.exe"); })) << Ps("spare");
  ce::testing::WriteHostFile(Panel("spare") + "/fs/MMCMemory/CoDeSys3/CODESYSControl.cfg", "changed");
  RestoreOntoSpare();
  const std::string ps = Ps("spare");
  EXPECT_FALSE(Has(ps, "MPIServer.exe")) << ps;
  EXPECT_TRUE(Has(ps, "\\MMCMemory\\CoDeSys3\\Runlatch.exe")) << ps;
  EXPECT_EQ(Sum("spare", "MMCMemory/CoDeSys3/CODESYSControl.cfg"), Sum("first", "MMCMemory/CoDeSys3/CODESYSControl.cfg"));
  Shell(tool_ + " shutdown " + Panel("spare"));
}

// ---- The manager's own component -----------------------------------------------------------------

class ManagerDemo : public DemoPanels {
 protected:
  // A demo panel, and the repository of its prepared manager folder on the SD card.
  static void SetUpTestSuite() {
    MakeDir("vestrum-apps");
    CreatePanel("panel", "--demo");
    const int code = ce::testing::RunProgram(
        Panel("panel"), {ce::testing::ProgramPath("applications_vrp"), "backup", "\\SDMemory\\manager.vrp",
                         "ORVAVestrum;Platform=WinCE-ARM;SourceDir=\\Temp\\VestrumUpdate;"
                         "FontsDir=\\Temp\\VestrumUpdate\\Fonts"});
    ASSERT_EQ(code, 0);
  }
  static void TearDownTestSuite() { RemoveAll(); }
};

// Restores every component of a features repository on the card and answers No to the reboot: the
// page then says what does not run until the reboot (the manager's component stops the helper).
std::string RestoreAllScript(const std::string& file, const std::string& status = "Restore completed.") {
  return "click 1003\nchoose \\SDMemory\\" + file +
         "\n"
         "wait-text 1012 \"Load completed.\" 60\n"
         "click 1\n"
         "wait-text 1029 \"" +
         std::string(kRebootQuestion) +
         "\" 120\n"
         "click 1031\n"
         "wait-text 1012 \"" + status + "\" 30\n";
}

const char* const kHelperWaits = "Restore completed. Until the reboot, not running: VestrumHelper.exe";

const char* const kManagerFiles[] = {"Vestrum.exe", "VestrumHelper.exe", "OSImageCompatibility.xml", "Vestrum.cpl",
                                     "Dummy.cpl", "Fonts/PanelSymbols.ttf"};

TEST_F(ManagerDemo, UpdateOverTheOlderLayout) {
  const std::string vrp = dir_ + "/sd/manager.vrp";
  const std::string entries = Shell("unzip -Z1 " + vrp);
  for (const char* entry : {"ORVAVestrum\\WinCE-ARM\\Vestrum\\Vestrum.exe", "ORVAVestrum\\WinCE-ARM\\Vestrum\\VestrumHelper.exe",
                            "ORVAVestrum\\WinCE-ARM\\Vestrum\\OSImageCompatibility.xml",
                            "ORVAVestrum\\WinCE-ARM\\Vestrum\\Fonts\\PanelSymbols.ttf",
                            "ORVAVestrum\\WinCE-ARM\\Windows\\Vestrum.cpl", "ORVAVestrum\\WinCE-ARM\\Windows\\Dummy.cpl"})
    EXPECT_TRUE(Has(entries, entry)) << entry << "\n" << entries;
  EXPECT_TRUE(Has(Shell("unzip -p " + vrp + " index.xml"), "Version=\"2010000\" DisplayVersion=\"2.1.0\""));

  // The older layout beside an older installation of the manager, whose helper runs; the older
  // manager's association and an autorun entry written in other letter case.
  const std::string fs = Panel("panel") + "/fs/";
  Shell("mkdir -p " + fs + "MMCMemory/ORVAVestrum " + fs + "Windows " + fs + "MMCMemory/CopyToWindows");
  for (const char* file : {"MMCMemory/ORVAVestrum/ORVAVestrum.exe", "Windows/ORVAVestrumHelper.exe",
                           "Windows/ORVAVestrum.cpl", "MMCMemory/CopyToWindows/ORVAVestrum.cpl"})
    ce::testing::WriteHostFile(fs + file, "older layout");
  ce::testing::WriteHostFile(fs + "MMCMemory/Vestrum/Vestrum.exe", "manager 1.9");
  ce::testing::WriteHostFile(fs + "MMCMemory/Vestrum/VestrumHelper.exe", "helper 1.9");
  Boot("panel");
  ASSERT_TRUE(WaitFor([&] { return Has(Ps("panel"), "VestrumHelper.exe"); })) << Ps("panel");
  ASSERT_TRUE(WaitFor([&] { return Has(Log("panel", "helper_log"), "Module manager initialization"); }));
  ce::testing::WriteHostFile(dir_ + "/older.reg",
                             "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CLASSES_ROOT\\vrpfile\\shell\\open\\command]\n"
                             "\"\"=\"\\\"\\\\MMCMemory\\\\ORVAVestrum\\\\ORVAVestrum.exe\\\" \\\"%1\\\"\"\n\n"
                             "[HKEY_LOCAL_MACHINE\\init]\n"
                             "\"Launch61\"=\"\\\\MMCMemory\\\\vestrum\\\\vestrumhelper.exe\"\n");
  int status = 0;
  std::string out = Shell(tool_ + " reg " + Panel("panel") + " import " + dir_ + "/older.reg", &status);
  ASSERT_EQ(status, 0) << out;

  ASSERT_EQ(Run("panel", RestoreAllScript("manager.vrp", kHelperWaits), out), 0) << out;
  EXPECT_TRUE(Has(Log("panel", "vestrum_log"), "ORVAVestrum (Vestrum) v. 2"));
  EXPECT_FALSE(Exists("panel", "MMCMemory/ORVAVestrum"));
  EXPECT_EQ(Sum("panel", "MMCMemory/CopyToWindows/ORVAVestrum.cpl"), Sum("panel", "Temp/VestrumUpdate/Dummy.cpl"));
  EXPECT_EQ(Sum("panel", "MMCMemory/CopyToWindows/Vestrum.cpl"), Sum("panel", "Temp/VestrumUpdate/Vestrum.cpl"));
  for (const char* file : kManagerFiles)
    EXPECT_EQ(Sum("panel", std::string("MMCMemory/Vestrum/") + file),
              Sum("panel", std::string("Temp/VestrumUpdate/") + file))
        << file;
  // The helper quit on its message before its program was replaced.
  EXPECT_FALSE(Has(Ps("panel"), "VestrumHelper.exe")) << Ps("panel");
  const std::string helperLog = Log("panel", "helper_log");
  EXPECT_TRUE(Has(helperLog, "IPCDispatcher;message received 1")) << helperLog;
  EXPECT_TRUE(Has(helperLog, "Helper terminated")) << helperLog;
  const std::string init = Export("panel", "HKEY_LOCAL_MACHINE\\init");
  EXPECT_TRUE(Has(init, "\"Launch61\"=\"\\\\MMCMemory\\\\Vestrum\\\\VestrumHelper.exe\"")) << init;
  EXPECT_TRUE(Has(init, "\"Depend61\"=hex:32,00")) << init;
  const std::string config = Shell("cat " + fs + "MMCMemory/Vestrum/config.xml");
  for (const char* folder : {"\"\\MMCMemory\"", "\"\\MMCMemory\\CopyToWindows\"", "\"\\MMCMemory\\Vestrum\""})
    EXPECT_TRUE(Has(config, std::string("<Directory Name=") + folder)) << config;

  // After the boot the new helper runs, writes the association for the manager and removes what
  // the update moved aside.
  Boot("panel");
  EXPECT_TRUE(WaitFor([&] { return Has(Ps("panel"), "VestrumHelper.exe"); })) << Ps("panel");
  EXPECT_TRUE(WaitFor([&] {
    return Has(Export("panel", "HKEY_CLASSES_ROOT\\vrpfile\\shell\\open\\command"),
               "\\\\MMCMemory\\\\Vestrum\\\\Vestrum.exe\\\" \\\"%1\\\"");
  })) << Export("panel", "HKEY_CLASSES_ROOT\\vrpfile");
  EXPECT_TRUE(Has(Export("panel", "HKEY_CLASSES_ROOT\\.vrp"), "=\"vrpfile\""));
  EXPECT_TRUE(Has(Log("panel", "helper_log"), "Associate .vrp file to Vestrum.exe"));
  EXPECT_TRUE(WaitFor([&] { return Shell("ls " + fs + "MMCMemory/Vestrum | grep -c _rm_") == "0\n"; }))
      << Shell("ls " + fs + "MMCMemory/Vestrum");
  Shell(tool_ + " shutdown " + Panel("panel"));
}

TEST_F(ManagerDemo, NewerStoredFormatIsRefusedOnBothPagesWithNothingChanged) {
  const std::string edit = dir_ + "/edit";
  Shell("mkdir -p " + edit + " && cp " + dir_ + "/sd/manager.vrp " + dir_ + "/sd/newer.vrp");
  std::string index = Shell("unzip -p " + dir_ + "/sd/newer.vrp index.xml");
  const std::string from = "Name=\"ORVAVestrum\" ComponentVersion=\"2\"";
  ASSERT_TRUE(Has(index, from)) << index;
  index.replace(index.find(from), from.size(), from + " MinimumComponentVersion=\"3\"");
  ce::testing::WriteHostFile(edit + "/index.xml", index);
  int status = 0;
  std::string out = Shell("cd " + edit + " && zip -q " + dir_ + "/sd/newer.vrp index.xml", &status);
  ASSERT_EQ(status, 0) << out;

  Boot("panel");
  ASSERT_TRUE(WaitFor([&] { return Has(Ps("panel"), "VestrumHelper.exe"); })) << Ps("panel");
  ASSERT_TRUE(WaitFor([&] { return Has(Log("panel", "helper_log"), "Module manager initialization"); }));
  const std::string files = Files("panel");
  const std::string registry = Export("panel");
  const std::string managerFiles = Shell("cd " + Panel("panel") + "/fs/MMCMemory/Vestrum && md5sum Vestrum.exe VestrumHelper.exe");

  ASSERT_EQ(Run("panel",
                "click 1003\n"
                "choose \\SDMemory\\newer.vrp\n"
                "expect-box \"is newer than the ORVA Vestrum, and is not supported.\" OK\n"
                "wait-text 1012 \"Load error.\" 30\n"
                "click 1001\n"
                "choose \\SDMemory\\newer.vrp\n"
                "expect-box \"is newer than the ORVA Vestrum, and is not supported.\" OK\n"
                "wait-text 1012 \"Load error.\" 30\n",
                out),
            0)
      << out;
  EXPECT_EQ(Files("panel"), files);
  EXPECT_EQ(Export("panel"), registry);
  EXPECT_EQ(Shell("cd " + Panel("panel") + "/fs/MMCMemory/Vestrum && md5sum Vestrum.exe VestrumHelper.exe"), managerFiles);
  EXPECT_TRUE(Has(Ps("panel"), "VestrumHelper.exe")) << "the helper was not stopped";
  EXPECT_FALSE(Has(Log("panel", "helper_log"), "IPCDispatcher;message received"));
  Shell(tool_ + " shutdown " + Panel("panel"));
}

// The manager's component installs its files by name: one more stored file for its folder (the USB
// logins, config.xml, a program) is left out, the rest restores and the helper starts at the boot.
TEST_F(ManagerDemo, FilesItDoesNotInstallByNameAreLeftOut) {
  const std::string sd = dir_ + "/sd/";
  int status = 0;
  std::string out = Shell(
      "python3 -c 'import shutil, sys, zipfile\n"
      "shutil.copy(sys.argv[1], sys.argv[2])\n"
      "with zipfile.ZipFile(sys.argv[2], \"a\") as z:\n"
      "    for name in sys.argv[3:]:\n"
      "        z.writestr(name, \"<UsbLogins><Login User=\\\"planted\\\"/></UsbLogins>\")' " +
          sd + "manager.vrp " + sd + "planted.vrp 'ORVAVestrum\\WinCE-ARM\\Vestrum\\UsbLogins.xml' " +
          "'ORVAVestrum\\WinCE-ARM\\Vestrum\\config.xml' 'ORVAVestrum\\WinCE-ARM\\Windows\\Planted.exe'",
      &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(Has(Shell("unzip -Z1 " + sd + "planted.vrp"), "Vestrum\\UsbLogins.xml"));
  const std::string fs = Panel("panel") + "/fs/";
  ce::testing::WriteHostFile(fs + "MMCMemory/Vestrum/UsbLogins.xml", "<UsbLogins/>\n");
  Boot("panel");
  ASSERT_TRUE(WaitFor([&] { return Has(Ps("panel"), "VestrumHelper.exe"); })) << Ps("panel");
  const std::string logins = Sum("panel", "MMCMemory/Vestrum/UsbLogins.xml");

  ASSERT_EQ(Run("panel", RestoreAllScript("planted.vrp", kHelperWaits), out), 0) << out;
  EXPECT_EQ(Sum("panel", "MMCMemory/Vestrum/UsbLogins.xml"), logins);
  EXPECT_FALSE(Has(Shell("cat " + fs + "MMCMemory/Vestrum/config.xml"), "planted"));
  EXPECT_FALSE(Exists("panel", "MMCMemory/Vestrum/Planted.exe"));
  for (const char* file : kManagerFiles)
    EXPECT_EQ(Sum("panel", std::string("MMCMemory/Vestrum/") + file),
              Sum("panel", std::string("Temp/VestrumUpdate/") + file))
        << file;
  const std::string log = Log("panel", "vestrum_log");
  EXPECT_TRUE(Has(log, "Not installed from the repository: Vestrum\\UsbLogins.xml")) << log;
  EXPECT_TRUE(Has(log, "Not installed from the repository: Windows\\Planted.exe")) << log;
  Boot("panel");
  EXPECT_TRUE(WaitFor([&] { return Has(Ps("panel"), "VestrumHelper.exe"); })) << Ps("panel");
  Shell(tool_ + " shutdown " + Panel("panel"));
}

}  // namespace
