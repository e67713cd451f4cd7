// End to end on demo panels: the built manager backs up the HMI runtime and its projects through
// the script front end, restores them onto a spare panel that has only Vestrum (the runtime is
// installed and starts at the next boot), restores them over the running runtime (stopped through
// its stop program, files replaced, started again by the boot), and refuses repositories whose
// install folder is the panel's root or its system folder. Checked from outside: the repository's
// entries, `panel reg export`, the panel's files, `panel ps` and the stub runtimes' logs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ce_testing.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kRebootQuestion =
    "The restore procedure needs to reboot in order to apply the registry settings.\\n\\nDo you want to reboot now?";

class HmiDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vestrum-hmi-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tool_ = ce::testing::ProgramPath("panel");
    Shell("mkdir -p " + dir_ + "/sd");
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel("first") + " --demo", &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(tool_ + " create " + Panel("spare") + " --vestrum", &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* panel : {"first", "spare"}) {
      out = Shell(tool_ + " attach " + Panel(panel) + " SDMemory " + dir_ + "/sd", &status);
      ASSERT_EQ(status, 0) << out;
    }
    ASSERT_EQ(Run("first",
                  "click 1002\n"
                  "expect-checked 1009 on\n"
                  "expect-checked 1010 on\n"
                  "click 1\n"
                  "choose \\SDMemory\\features.vrp\n"
                  "wait-text 1012 \"Backup completed.\" 120\n",
                  out),
              0)
        << out;
  }
  static void TearDownTestSuite() {
    for (const char* panel : {"first", "spare"}) Shell(tool_ + " shutdown " + Panel(panel));
    Shell("rm -rf " + dir_);
  }

  static std::string Panel(const std::string& name) { return dir_ + "/" + name; }
  static int Run(const std::string& panel, const std::string& script, std::string& out) {
    const std::string file = dir_ + "/script.txt";
    ce::testing::WriteHostFile(file, script);
    int status = 0;
    out = Shell("PANEL_UI=script:" + file + " timeout 300 " + tool_ + " run " + Panel(panel) +
                    " '\\MMCMemory\\Vestrum\\Vestrum.exe'",
                &status);
    return status;
  }
  static std::string Export(const std::string& panel, const std::string& key) {
    return Shell(tool_ + " reg " + Panel(panel) + " export '" + key + "'");
  }
  static std::string Ps(const std::string& panel) { return Shell(tool_ + " ps " + Panel(panel)); }
  // Every file of the panel with its checksum but the manager's own folder (its log and config.xml)
  // and the registry store.
  static std::string Files(const std::string& panel) {
    return Shell("cd " + Panel(panel) + "/fs && find . -type f ! -path './MMCMemory/Vestrum/*' ! -path './RegPart/*'" +
                 " -print0 | sort -z | xargs -0 -r md5sum");
  }
  static std::string Sum(const std::string& panel, const std::string& path) {
    return Shell("cd " + Panel(panel) + "/fs && md5sum '" + path + "'");
  }
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 600; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  static std::string ManagerLog(const std::string& panel) {
    return Shell("cat " + Panel(panel) + "/fs/MMCMemory/Vestrum/vestrum_log*.txt");
  }

  static std::string dir_;
  static std::string tool_;
};
std::string HmiDemo::dir_;
std::string HmiDemo::tool_;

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
  const std::string ps = Ps("first");
  EXPECT_FALSE(Has(ps, "CastrelHMICE.exe")) << ps;
  EXPECT_FALSE(Has(ps, "Ferrydock.exe")) << ps;
  EXPECT_EQ(Sum("first", "MMCMemory/CastrelHMI/runtime.ini"), runtimeIni);
  EXPECT_EQ(Shell("ls " + Panel("first") + "/fs/MMCMemory/CastrelHMI | grep -c -e stray -e _rm_"), "0\n");

  // The reboot the technician declined comes later: the boot starts the runtime again.
  out = Shell(tool_ + " boot " + Panel("first"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(WaitFor([&] { return Has(Ps("first"), "CastrelHMICE.exe"); })) << Ps("first");
  Shell(tool_ + " shutdown " + Panel("first"));
}

// A repository whose install folder is the panel's root or its system folder is refused when it
// loads; nothing on the panel changes.
TEST_F(HmiDemo, RepositoryNamingTheRootOrTheSystemFolderIsRefused) {
  const std::string work = dir_ + "/crafted";
  for (const char* folder : {"\\\\", "\\\\Windows"}) {
    SCOPED_TRACE(folder);
    Shell("rm -rf " + work + " && mkdir -p " + work + " && cp " + dir_ + "/sd/features.vrp " + dir_ +
          "/sd/crafted.vrp && unzip -p " + dir_ + "/sd/features.vrp index.xml > " + work + "/index.xml");
    Shell(std::string("sed -i 's|OriginalInstallationPath=\"[^\"]*\"|OriginalInstallationPath=\"") + folder + "\"|' " +
          work + "/index.xml");
    ASSERT_TRUE(Has(ce::testing::ReadHostFile(work + "/index.xml"),
                    std::string("OriginalInstallationPath=\"") + (folder[2] ? "\\Windows\"" : "\\\"")));
    int status = 0;
    std::string out = Shell("cd " + work + " && zip -q " + dir_ + "/sd/crafted.vrp index.xml", &status);
    ASSERT_EQ(status, 0) << out;

    const std::string files = Files("first");
    const std::string registry = Export("first", "");
    EXPECT_EQ(Run("first",
                  "click 1003\n"
                  "choose \\SDMemory\\crafted.vrp\n"
                  "expect-box \"Invalid VRP file given\" OK 60\n"
                  "wait-text 1012 \"Load error.\" 30\n",
                  out),
              0)
        << out;
    EXPECT_EQ(Files("first"), files);
    EXPECT_EQ(Export("first", ""), registry);
    EXPECT_TRUE(Has(ManagerLog("first"), "refused")) << "the reason is logged";
  }
}

}  // namespace
