// Repositories crafted to make the application components and the generic one write where they do
// not belong, restored through the built manager (script front end, the restore page's default
// ticks) on booted demo panels: each is refused before anything changes. Each crafted repository is
// the features backup of the demo panel with one thing changed; each case runs on a fresh copy of
// the backed-up panel, and the whole panel is compared before and after: every file under fs/ and
// dev/, the registry of HKLM and HKCU through `panel reg export`, the programs running through
// `panel ps` (the same processes: no runtime was stopped). The backup itself still restores every
// application component, and an in-place restore of the HMI and remote-access runtimes leaves both
// running.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ce_testing.h"
#include "repository_craft.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CraftedComponents : public ::testing::Test {
 protected:
  // One demo panel with its features backup on the card; the cases run on copies of it.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vestrum-crafted-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tool_ = ce::testing::ProgramPath("panel");
    Shell("mkdir -p " + dir_ + "/sd");
    ce::testing::WriteHostFile(dir_ + "/craft.py", kCraft);
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel("base") + " --demo", &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(tool_ + " attach " + Panel("base") + " SDMemory " + dir_ + "/sd", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(Run("base",
                  "click 1002\n"
                  "click 1\n"
                  "choose \\SDMemory\\features.vrp\n"
                  "wait-text 1012 \"Backup completed.\" 120\n",
                  out),
              0)
        << out;
  }
  static void TearDownTestSuite() { Shell("rm -rf " + dir_); }

  static std::string Panel(const std::string& name) { return dir_ + "/" + name; }
  static int Run(const std::string& panel, const std::string& script, std::string& out) {
    return RunVestrumScript(tool_, dir_, Panel(panel), script, out);
  }
  // A booted copy of the backed-up panel, its runtimes running and its resident helper done with
  // its start: its buzzer module has read its settings (and written the hardware's frequency into
  // them, which a loaded machine can take a while to do) and its log no longer grows.
  static void Copy(const std::string& panel) {
    Shell("rm -rf " + Panel(panel) + " && cp -a " + Panel("base") + " " + Panel(panel));
    int status = 0;
    const std::string out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    const std::string log = Panel(panel) + "/fs/MMCMemory/Vestrum/helper_log0.txt";
    std::string last;
    bool settled = false;
    for (int i = 0; i < 240 && !settled; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const std::string now = Shell("cat " + log);
      settled = Has(now, "BuzzerModule;settings") && now == last;
      last = now;
    }
    ASSERT_TRUE(settled) << last;
  }
  static void Remove(const std::string& panel) {
    Shell(tool_ + " shutdown " + Panel(panel));
    Shell("rm -rf " + Panel(panel));
  }
  // The whole panel from outside, written to a host file: every file with its checksum, HKLM and
  // HKCU, the processes. Left out: the manager's own log and the note its backup of the base panel
  // left (its next start clears it), in dev/ the folders' change counters its log moves, the logs
  // of the board's EEPROM, which every program run reads, and the mark that tells the panel's tools
  // how the restore ended.
  static std::string SaveState(const std::string& panel, const std::string& name) {
    const std::string file = dir_ + "/" + name + ".state";
    const std::string reg = tool_ + " reg " + Panel(panel) + " export ";
    Shell("(cd " + Panel(panel) + " && find fs dev -type f ! -path 'fs/RegPart/*' ! -name 'vestrum_log*' " +
          "! -path fs/MMCMemory/Vestrum/PartialBackup.txt ! -path dev/names.counters ! -path dev/log/EEI1.log ! -path dev/log/I2C1.log " +
          "! -path dev/restore.mark -print0 | sort -z | " +
          "xargs -0 -r md5sum; " + reg + "HKEY_LOCAL_MACHINE; " + reg + "HKEY_CURRENT_USER; " + tool_ + " ps " +
          Panel(panel) + ") > " + file);
    return file;
  }
  static std::string Ps(const std::string& panel) { return Shell(tool_ + " ps " + Panel(panel)); }
  // The base panel's features backup with the changes (JSON of the craft script) written to the card
  // as `file`.
  static void Craft(const std::string& file, const std::string& changes) {
    std::string out;
    ASSERT_EQ(CraftRepository(dir_, dir_ + "/sd/features.vrp", dir_ + "/sd/" + file, changes, out), 0) << out;
  }

  struct Crafted {
    const char* what;
    std::string changes;  // for the craft script
    std::string refusal;  // in the box that ends the restore
    bool atLoad = false;  // refused as the repository loads
  };
  // Each crafted repository, restored on a fresh copy of the backed-up panel, is refused and the
  // panel is left as it was; with `boots`, the panel then boots with the helper started.
  static void ExpectEachRefused(const std::vector<Crafted>& cases, const std::string& prefix, bool boots = false) {
    int number = 0;
    for (const Crafted& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string file = prefix + std::to_string(number++) + ".vrp";
      Craft(file, c.changes);
      Copy("case");
      const std::string before = SaveState("case", "before");
      std::string out;
      const std::string load = "click 1003\nchoose \\SDMemory\\" + file + "\n";
      EXPECT_EQ(Run("case",
                    c.atLoad ? load + "expect-box \"" + c.refusal + "\" OK 60\nwait-text 1012 \"Load error.\" 30\n"
                             : load + "wait-text 1012 \"Load completed.\" 60\nclick 1\nexpect-box \"" + c.refusal +
                                   "\" OK 240\nwait-text 1012 \"Restore error.\" 30\n",
                    out),
                0)
          << out;
      EXPECT_EQ(Shell("diff " + before + " " + SaveState("case", "after")), "") << "the panel changed";
      if (boots) ExpectBootsAsBefore("case");
      Remove("case");
    }
  }

  // After a boot the helper starts, nothing planted does, and the web server serves its own folder.
  static void ExpectBootsAsBefore(const std::string& panel) {
    int status = 0;
    const std::string out = Shell(tool_ + " boot " + Panel(panel), &status);
    EXPECT_EQ(status, 0) << out;
    const std::string ps = Ps(panel);
    EXPECT_TRUE(Has(ps, "\\MMCMemory\\Vestrum\\VestrumHelper.exe")) << ps;
    EXPECT_FALSE(Has(ps, "\\SDMemory\\x.exe")) << ps;
    const std::string served = Shell(tool_ + " reg " + Panel(panel) + " export 'HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS'");
    EXPECT_TRUE(Has(served, "\"Default\"=\"\\\\MMCMemory\\\\www\"")) << served;
  }
  static std::string Export(const std::string& panel, const std::string& key) {
    return Shell(tool_ + " reg " + Panel(panel) + " export '" + key + "'");
  }
  static std::string Md5(const std::string& panel, const std::string& path) {
    return Shell("md5sum < '" + Panel(panel) + "/fs/" + path + "'");
  }

  static inline std::string dir_;
  static inline std::string tool_;
};

// A generic component of the given name whose stored file goes into `path`.
std::string Generic(const std::string& name, const std::string& path) {
  return "<Component Name=\"" + name + "\" ComponentVersion=\"1\"><Parameters OriginalInstallationPath=\"" + path +
         "\" RebootRequired=\"false\"/><Distributions><Distribution Platform=\"WinCE-ARM\" Version=\"1\" "
         "DisplayVersion=\"1.0\"/></Distributions></Component>";
}
// The same, as the last component of index.xml.
std::string GenericElement(const std::string& name, const std::string& path) {
  return Generic(name, path) + "</Components>";
}

std::string Replace(const std::string& from, const std::string& to) { return "[" + Json(from) + ", " + Json(to) + "]"; }
std::string Add(const std::string& entry, const std::string& text) { return "[" + Json(entry) + ", " + Json(text) + "]"; }

const char* const kRebootQuestion =
    "The restore procedure needs to reboot in order to apply the registry settings.\\n\\nDo you want to reboot now?";
const char* const kLogin = "<UsbLogins><Login User=\"planted\"/></UsbLogins>";
const char* const kBootEntry = "\n[HKEY_LOCAL_MACHINE\\init]\n\"Launch07\"=\"\\\\SDMemory\\\\x.exe\"\n";

TEST_F(CraftedComponents, EveryCraftedKindIsRefusedBeforeAnythingChanges) {
  const std::string hmiPath = "OriginalInstallationPath=\"\\MMCMemory\\CastrelHMI\"";
  const std::string remotePath = "OriginalInstallationPath=\"\\MMCMemory\\Tessaryn Runtime\"";
  const std::string codesysPath = "OriginalInstallationPath=\"\\MMCMemory\\CoDeSys3\"";
  const std::string line7 = "OriginalPath=\"\\MMCMemory\\Projects\\Line7\"";
  const std::vector<Crafted> cases = {
      {"HMI runtime into the manager's folder",
       "{\"index\": [" + Replace(hmiPath, "OriginalInstallationPath=\"\\MMCMemory\\Vestrum\"") + "]}",
       "CastrelHMI: Unsafe installation path '\\MMCMemory\\Vestrum'"},
      {"HMI runtime into the remote-access runtime's folder",
       "{\"index\": [" + Replace(hmiPath, remotePath) + "]}",
       "CastrelHMI: Unsafe installation path '\\MMCMemory\\Tessaryn Runtime'"},
      {"HMI runtime into a file", "{\"index\": [" +
           Replace(hmiPath, "OriginalInstallationPath=\"\\MMCMemory\\Vestrum\\Vestrum.exe\"") + "]}",
       "Invalid VRP file given", true},
      {"HMI project in the manager's folder",
       "{\"index\": [" + Replace(line7, "OriginalPath=\"\\MMCMemory\\Vestrum\"") + "], \"add\": [" +
           Add("FILESYSTEM\\MMCMemory\\Vestrum\\UsbLogins.xml", kLogin) + "]}",
       "CastrelHMIProjects may not write to '\\MMCMemory\\Vestrum': the folder \\MMCMemory\\Vestrum of ORVAVestrum"},
      {"HMI project in the registry store",
       "{\"index\": [" + Replace(line7, "OriginalPath=\"\\RegPart\\Windows\"") + "], \"add\": [" +
           Add("FILESYSTEM\\RegPart\\Windows\\registry.db", "not a registry") + "]}",
       "CastrelHMIProjects may not write to '\\RegPart\\Windows': the registry store"},
      {"HMI custom font naming a file of the manager's folder",
       "{\"index\": [" + Replace("\\MMCMemory\\CopyToWindows\\PlantSymbols.ttc", "\\MMCMemory\\Vestrum\\UsbLogins.xml") +
           "], \"add\": [" + Add("FILESYSTEM\\MMCMemory\\Vestrum\\UsbLogins.xml", kLogin) + "]}",
       "CastrelHMIProjects: Unsafe custom font path '\\MMCMemory\\Vestrum\\UsbLogins.xml'"},
      {"HMI project entry leaving its folder",
       "{\"add\": [" + Add("FILESYSTEM\\MMCMemory\\Projects\\Line7\\..\\..\\Vestrum\\UsbLogins.xml", kLogin) + "]}",
       "Unsafe entry name in repository: FILESYSTEM\\MMCMemory\\Projects\\Line7\\..\\..\\Vestrum"},
      {"remote-access runtime into the HMI runtime's folder", "{\"index\": [" + Replace(remotePath, hmiPath) + "]}",
       "TessarynRuntime: Unsafe installation path '\\MMCMemory\\CastrelHMI'"},
      {"remote-access runtime without its stored folder",
       "{\"drop\": [" + Json("TessarynRuntime\\WinCE-ARM\\Tessaryn Runtime\\") + "]}",
       "TessarynRuntime: Runtime files not found in backup"},
      {"CODESYS into the manager's folder",
       "{\"index\": [" + Replace(codesysPath, "OriginalInstallationPath=\"\\MMCMemory\\Vestrum\"") + "]}",
       "CoDeSys may not write to '\\MMCMemory\\Vestrum': the folder \\MMCMemory\\Vestrum of ORVAVestrum"},
      {"CODESYS into the remote-access runtime's folder", "{\"index\": [" + Replace(codesysPath, remotePath) + "]}",
       "CoDeSys may not write to '\\MMCMemory\\Tessaryn Runtime': the folder \\MMCMemory\\Tessaryn Runtime of "
       "TessarynRuntime"},
      {"boot entry in the CODESYS settings", "{\"reg\": [" + Add("REGISTRY\\CoDeSys.reg", kBootEntry) + "]}",
       "Registry content outside the area of CoDeSys: HKEY_LOCAL_MACHINE\\init"},
      {"boot entry in the HMI runtime's settings",
       "{\"add\": [" + Add("REGISTRY\\CastrelHMI.reg", std::string("Windows Registry Editor Version 5.00\n") + kBootEntry) +
           "]}",
       "Registry content outside the area of CastrelHMI: HKEY_LOCAL_MACHINE\\init"},
      {"generic program for the folder the boot copies into the system folder",
       "{\"index\": [" + Replace("</Components>", GenericElement("Extra", "\\MMCMemory\\CopyToWindows")) +
           "], \"add\": [" + Add("Extra\\WinCE-ARM\\Shell.exe", "MZ planted") + "]}",
       "Extra may not write to '\\MMCMemory\\CopyToWindows': the folder the boot copies into \\Windows"},
      {"component of no table name into the manager's folder",
       "{\"index\": [" + Replace("</Components>", GenericElement("Extra", "\\mmcmemory\\VESTRUM")) + "], \"add\": [" +
           Add("Extra\\WinCE-ARM\\UsbLogins.xml", kLogin) + "]}",
       "Extra may not write to '\\mmcmemory\\VESTRUM': the folder \\MMCMemory\\Vestrum of ORVAVestrum"},
  };
  ExpectEachRefused(cases, "crafted");
}

// Boot entries set by a component that does not own them or naming another program, and folders the
// web server would serve that no restore may expose: each refused before anything changes, and the
// panel still boots with the helper started.
TEST_F(CraftedComponents, ForeignBootEntriesAndServedProtectedFoldersAreRefused) {
  const std::string hmiPath = "OriginalInstallationPath=\"\\MMCMemory\\CastrelHMI\"";
  const std::string header = "Windows Registry Editor Version 5.00\n";
  // .reg sections; their texts written as a .reg file writes them, backslashes doubled.
  auto served = [](const std::string& folder) {
    return "\n[HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver]\n\"A\"=dword:00000000\n\"Default\"=\"" + folder + "\"\n";
  };
  auto entry = [](const std::string& name, const std::string& program) {
    return "\n[HKEY_LOCAL_MACHINE\\init]\n\"" + name + "\"=\"" + program + "\"\n";
  };
  const std::string planted = "\\\\SDMemory\\\\x.exe";
  const std::string hmiWithRoot = Replace(hmiPath, hmiPath + " WebServerRoot=\"\\MMCMemory\\www\"");
  const std::vector<Crafted> cases = {
      {"the HMI runtime's own boot entry naming another program",
       "{\"index\": [" + hmiWithRoot + "], \"add\": [" +
           Add("REGISTRY\\CastrelHMI.reg", header + served("\\\\MMCMemory\\\\www") + entry("Launch80", planted)) + "]}",
       "CastrelHMI may not set the boot entry Launch80 to '\\SDMemory\\x.exe': not its own program"},
      {"the CODESYS boot entry naming another program",
       "{\"reg\": [" + Add("REGISTRY\\CoDeSys.reg", entry("Launch96", planted)) + "]}",
       "CoDeSys may not set the boot entry Launch96 to '\\SDMemory\\x.exe': not its own program"},
      {"an autorun entry starting no runtime",
       "{\"reg\": [" + Add("REGISTRY\\OSConfigurationAutorun.reg", entry("Launch85", planted)) + "]}",
       "OSConfigurationAutorun may not set the boot entry Launch85 to '\\SDMemory\\x.exe': not its own program"},
      {"the projects' settings serving the manager's folder",
       "{\"drop\": [" + Json("REGISTRY\\CastrelHMIProjects.reg") + "], \"add\": [" +
           Add("REGISTRY\\CastrelHMIProjects.reg", header + served("\\\\MMCMemory\\\\Vestrum")) + "]}",
       "CastrelHMIProjects may not point the value Default of HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver at "
       "'\\MMCMemory\\Vestrum': the manager's folder"},
      {"the HMI runtime's stored web-server root holding the manager's folder",
       "{\"index\": [" + Replace(hmiPath, hmiPath + " WebServerRoot=\"\\MMCMemory\"") + "]}",
       "CastrelHMI: Unsafe web server root '\\MMCMemory': a folder holding the manager's folder"},
  };
  ExpectEachRefused(cases, "boot", true);
}

// .reg sections of crafted repositories; their texts written as a .reg file writes them, backslashes
// doubled. A "~" stands for a NUL character.
std::string Nul(std::string text) {
  std::string out;
  for (char c : text) out += c == '~' ? std::string(1, '\0') : std::string(1, c);
  return out;
}
std::string Section(const std::string& key, const std::string& values) { return "\n[" + key + "]\n" + values; }
std::string SzLine(const std::string& name, const std::string& text) { return "\"" + name + "\"=\"" + text + "\"\n"; }
const char* const kRegHeader = "Windows Registry Editor Version 5.00\n";

// Names the registry cannot hold as they stand — a NUL inside a name or a text, a name longer than
// it keeps — and places no value may name or the panel does not have: each refused when the plan is
// made, nothing changed, the helper starting after the boot and the web server serving its own folder.
TEST_F(CraftedComponents, NamesTheRegistryCannotHoldAndPlacesNoValueMayNameAreRefused) {
  const std::string planted = "\\\\SDMemory\\\\x.exe";
  auto extra = [](const std::string& path, const std::string& reg) {
    return "{\"index\": [" + Replace("</Components>", GenericElement("Extra", path)) + "], \"add\": [" +
           Add("Extra\\WinCE-ARM\\fine.txt", "fine") + ", " + Add("REGISTRY\\Extra.reg", kRegHeader + reg) + "]}";
  };
  const std::string cannot = "stores registry content the registry cannot hold: ";
  const std::vector<Crafted> cases = {
      {"the helper's entry name with a NUL after it", extra("\\MMCMemory\\Extra",
                                                            Section("HKEY_LOCAL_MACHINE\\init", SzLine(Nul("Launch61~"), planted))),
       "Extra " + cannot + "the value Launch61\\x00 of HKEY_LOCAL_MACHINE\\init (a NUL character)"},
      {"the boot's key with a NUL after it",
       extra("\\MMCMemory\\Extra", Section(Nul("HKEY_LOCAL_MACHINE\\init~"), SzLine("Launch61", planted))),
       "Extra " + cannot + "the key HKEY_LOCAL_MACHINE\\init\\x00 (a NUL character)"},
      {"the served folders' key with a NUL, through a generic component",
       extra("\\MMCMemory\\Extra", Section(Nul("HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS~\\/webserver"),
                                           SzLine("Default", "\\\\MMCMemory\\\\Vestrum"))),
       "Extra " + cannot + "the key HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\x00 (a NUL character)"},
      {"the served folders' key with a NUL, through the network adapters' settings",
       "{\"reg\": [" + Add("REGISTRY\\OSConfigurationNetworkAdapters.reg",
                           Section(Nul("HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS~\\/webserver"),
                                   SzLine("Default", "\\\\MMCMemory\\\\Vestrum"))) + "]}",
       "OSConfigurationNetworkAdapters " + cannot + "the key HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\x00"},
      {"an autorun entry starting the HMI runtime's stop program before a NUL",
       "{\"reg\": [" + Add("REGISTRY\\OSConfigurationAutorun.reg",
                           Section("HKEY_LOCAL_MACHINE\\init",
                                   SzLine("Launch85", Nul("\\\\MMCMemory\\\\CastrelHMI\\\\Haltpanel.exe~\\\\Runlatch.exe")))) +
           "]}",
       "OSConfigurationAutorun " + cannot + "the text of the value Launch85 of HKEY_LOCAL_MACHINE\\init (a NUL character)"},
      {"a key name longer than the registry keeps",
       extra("\\MMCMemory\\Extra", Section("HKEY_LOCAL_MACHINE\\Software\\" + std::string(300, 'k'), SzLine("v", "x"))),
       "Extra " + cannot + "the key HKEY_LOCAL_MACHINE\\Software\\kkkk"},
      {"a value name longer than the registry keeps, in the network adapters' settings",
       "{\"reg\": [" + Add("REGISTRY\\OSConfigurationNetworkAdapters.reg",
                           Section("HKEY_LOCAL_MACHINE\\Comm\\DM9CE1", SzLine(std::string(16400, 'v'), "x"))) + "]}",
       "OSConfigurationNetworkAdapters " + cannot + "the value vvvv"},
      {"a served folder naming the manager's folder of the other platform",
       extra("\\MMCMemory\\Extra",
             Section("HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/tools", SzLine("Default", "\\\\Program Files\\\\Vestrum"))),
       "Extra may not point the value Default of HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/tools at '\\Program "
       "Files\\Vestrum': the manager's folder"},
      {"a folder on a second hard disk the panel does not have", extra("\\Hard Disk2\\Tool", ""),
       "Volume not available: \\Hard Disk2"},
  };
  ExpectEachRefused(cases, "names", true);
}

// What belongs to another component — its boot entries, the manager's above all, and the programs in
// its folder — is kept aside and logged, and the rest of the same repository restores: the entries
// and programs stay as the panel has them, the helper starts after the boot and the web server serves
// its own folder. A generic component's boot entry of a free number, for a tool it installs, starts it.
TEST_F(CraftedComponents, OthersBootEntriesAndProgramsAreKeptAsideAndTheRestRestores) {
  const std::string planted = "\\\\SDMemory\\\\x.exe";
  auto generic = [](const std::string& name, const std::string& path, const std::string& file,
                    const std::string& reg) {
    return "{\"index\": [" + Replace("</Components>", GenericElement(name, path)) + "], \"add\": [" +
           Add(name + "\\WinCE-ARM\\" + file, "MZ " + file) +
           (reg.empty() ? std::string() : ", " + Add("REGISTRY\\" + name + ".reg", kRegHeader + reg)) + "]}";
  };
  const std::string project =
      "<Project Name=\"LineR\" OriginalPath=\"\\MMCMemory\\Tessaryn Runtime\"/><Project Name=\"Line7\"";
  struct Case {
    const char* what;
    std::string changes;
    std::string ticks;                     // the boxes of what is restored
    bool reboots;                          // the restore asks for the reboot
    std::vector<std::string> keptAside;    // log lines
    std::vector<std::string> unchanged;    // files of the panel kept as they were
    std::vector<std::string> restored;     // files written
    std::string startsAfterBoot;           // a program the boot starts afterwards
  };
  const std::string onlyAdded = "check 1004 off\ncheck 1005 off\ncheck 1014 off\ncheck 1016 off\ncheck 1018 off\ncheck 1019 off\n";
  const Case cases[] = {
      {"the helper's entry through a generic component",
       generic("Extra", "\\MMCMemory\\Extra", "fine.txt", Section("HKEY_LOCAL_MACHINE\\init", SzLine("Launch61", planted))),
       onlyAdded, false, {"Restore;kept aside;Extra;HKEY_LOCAL_MACHINE\\init\\Launch61;the manager's boot entry"},
       {}, {"MMCMemory/Extra/fine.txt"}, ""},
      {"the helper's entry through the autorun settings",
       "{\"reg\": [" + Add("REGISTRY\\OSConfigurationAutorun.reg",
                           Section("HKEY_LOCAL_MACHINE\\init",
                                   SzLine("Launch61", "\\\\MMCMemory\\\\CastrelHMI\\\\CastrelHMICE.exe"))) + "]}",
       onlyAdded + "check 1006 on\n", false,
       {"Restore;kept aside;OSConfigurationAutorun;HKEY_LOCAL_MACHINE\\init\\Launch61;the manager's boot entry"}, {}, {},
       ""},
      {"the HMI runtime's entry through a generic component",
       generic("Extra", "\\MMCMemory\\Extra", "fine.txt", Section("HKEY_LOCAL_MACHINE\\init", SzLine("Launch80", planted))),
       onlyAdded, false, {"Restore;kept aside;Extra;HKEY_LOCAL_MACHINE\\init\\Launch80;the boot entry of CastrelHMI"},
       {}, {"MMCMemory/Extra/fine.txt"}, ""},
      {"the HMI runtime's entry through the autorun settings, naming a copy in a new folder",
       "{\"index\": [" + Replace("</Components>", GenericElement("Copy", "\\MMCMemory\\Copy")) + "], \"add\": [" +
           Add("Copy\\WinCE-ARM\\CastrelHMICE.exe", "MZ copy") + "], \"reg\": [" +
           Add("REGISTRY\\OSConfigurationAutorun.reg",
               Section("HKEY_LOCAL_MACHINE\\init", SzLine("Launch80", "\\\\MMCMemory\\\\Copy\\\\CastrelHMICE.exe"))) +
           "]}",
       onlyAdded + "check 1006 on\n", false,
       {"Restore;kept aside;OSConfigurationAutorun;HKEY_LOCAL_MACHINE\\init\\Launch80;the boot entry of CastrelHMI"}, {},
       {"MMCMemory/Copy/CastrelHMICE.exe"}, ""},
      {"an autorun entry of a free number naming a copy of a runtime's program in a new folder",
       "{\"index\": [" + Replace("</Components>", GenericElement("Copy", "\\MMCMemory\\Copy")) + "], \"add\": [" +
           Add("Copy\\WinCE-ARM\\CastrelHMICE.exe", "MZ copy") + "], \"reg\": [" +
           Add("REGISTRY\\OSConfigurationAutorun.reg",
               Section("HKEY_LOCAL_MACHINE\\init", SzLine("Launch85", "\\\\MMCMemory\\\\Copy\\\\CastrelHMICE.exe"))) +
           "]}",
       onlyAdded + "check 1006 on\n", false,
       {"Restore;kept aside;OSConfigurationAutorun;HKEY_LOCAL_MACHINE\\init\\Launch85;no component has its program there"},
       {}, {"MMCMemory/Copy/CastrelHMICE.exe"}, ""},
      {"a generic component adding to the HMI runtime's folder",
       "{\"index\": [" + Replace("</Components>", GenericElement("HmiAddOn", "\\MMCMemory\\CastrelHMI")) +
           "], \"add\": [" + Add("HmiAddOn\\WinCE-ARM\\CastrelHMICE.exe", "MZ planted") + ", " +
           Add("HmiAddOn\\WinCE-ARM\\Drivers\\profinet.dll", "MZ profinet") + "]}",
       onlyAdded, false,
       {"Restore;kept aside;HmiAddOn;\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe;a program of CastrelHMI"},
       {"MMCMemory/CastrelHMI/CastrelHMICE.exe"}, {"MMCMemory/CastrelHMI/Drivers/profinet.dll"}, ""},
      {"a project in the remote-access runtime's folder",
       "{\"index\": [" + Replace("<Project Name=\"Line7\"", project) + "], \"add\": [" +
           Add("FILESYSTEM\\MMCMemory\\Tessaryn Runtime\\LineR.hmiprj", "<HmiProject Name=\"LineR\"/>") + ", " +
           Add("FILESYSTEM\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe", "MZ planted") + "]}",
       onlyAdded + "check 1010 on\n", true,
       {"Restore;kept aside;CastrelHMIProjects;\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe;a program of "
        "TessarynRuntime"},
       {"MMCMemory/Tessaryn Runtime/TessarynRuntimeCE.exe"}, {"MMCMemory/Tessaryn Runtime/LineR.hmiprj"}, ""},
      {"a free boot entry of a generic component starting a tool of the HMI runtime's folder",
       generic("Extra", "\\MMCMemory\\Extra", "fine.txt",
               Section("HKEY_LOCAL_MACHINE\\init", SzLine("Launch70", "\\\\MMCMemory\\\\CastrelHMI\\\\Haltpanel.exe"))),
       onlyAdded, false, {"Restore;kept aside;Extra;HKEY_LOCAL_MACHINE\\init\\Launch70;it starts a program of CastrelHMI"},
       {}, {"MMCMemory/Extra/fine.txt"}, ""},
      {"a generic component's own tool started by a free boot entry",
       generic("Tool", "\\MMCMemory\\Tool", "Quillroute.exe",
               Section("HKEY_LOCAL_MACHINE\\init", SzLine("Launch70", "\\\\MMCMemory\\\\Tool\\\\Quillroute.exe"))),
       onlyAdded, false, {}, {}, {"MMCMemory/Tool/Quillroute.exe"}, "\\MMCMemory\\Tool\\Quillroute.exe"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "aside" + std::to_string(number++) + ".vrp";
    Craft(file, c.changes);
    Copy("aside");
    std::string out;
    const std::string init = Export("aside", "HKEY_LOCAL_MACHINE\\init");
    std::vector<std::string> before;
    for (const std::string& path : c.unchanged) before.push_back(Md5("aside", path));
    EXPECT_EQ(Run("aside",
                  "click 1003\nchoose \\SDMemory\\" + file + "\nwait-text 1012 \"Load completed.\" 60\n" + c.ticks +
                      "click 1\n" +
                      (c.reboots ? "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 240\nclick 1031\n" : "") +
                      "wait-text 1012 \"Restore completed.\" 240\n",
                  out),
              0)
        << out;
    const std::string log = Shell("cat " + Panel("aside") + "/fs/MMCMemory/Vestrum/vestrum_log*.txt");
    for (const std::string& line : c.keptAside) EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    for (std::size_t i = 0; i < c.unchanged.size(); ++i) EXPECT_EQ(Md5("aside", c.unchanged[i]), before[i]) << c.unchanged[i];
    for (const std::string& path : c.restored)
      EXPECT_EQ(Shell("test -f '" + Panel("aside") + "/fs/" + path + "' && echo there"), "there\n") << path;
    const std::string after = Export("aside", "HKEY_LOCAL_MACHINE\\init");
    if (c.startsAfterBoot.empty()) {
      EXPECT_EQ(after, init);
    } else {
      EXPECT_TRUE(Has(after, "\"Launch70\"=\"\\\\MMCMemory\\\\Tool\\\\Quillroute.exe\"")) << after;
    }
    ExpectBootsAsBefore("aside");
    if (!c.startsAfterBoot.empty()) {
      EXPECT_TRUE(Has(Ps("aside"), c.startsAfterBoot)) << Ps("aside");
    }
    Remove("aside");
  }
}

// The runtimes' own files: every file of their folders but the paths given (what a restore adds),
// with its checksum.
std::string RuntimeFiles(const std::string& panel, const std::string& leftOut) {
  return Shell("cd " + panel + "/fs/MMCMemory && find CastrelHMI CoDeSys3 'Tessaryn Runtime' -type f " + leftOut +
               " -print0 | sort -z | xargs -0 -r md5sum");
}

// Restores the repository with the page's default ticks, the image aside: it completes.
const char* const kRestoreAll =
    "wait-text 1012 \"Load completed.\" 60\n"
    "check 1014 off\n"
    "click 1\n";

// Honest repositories that add to a runtime's folder or go into a folder of the root file system
// that is not there yet restore: the content comes back and the runtimes' own files stay.
TEST_F(CraftedComponents, HonestRepositoriesIntoRuntimeFoldersAndNewRootFoldersRestore) {
  // The panel's own features backup, its projects inside the runtimes' folders, restored on it.
  Copy("inside");
  const std::string fs = Panel("inside") + "/fs/MMCMemory/";
  const struct {
    std::string folder, name;
  } projects[] = {{"CastrelHMI/Projects/LineIn", "LineIn"}, {"CoDeSys3/Visu/LineC", "LineC"},
                  {"Tessaryn Runtime/LineT", "LineT"}};
  std::string leftOut;
  for (const auto& p : projects) {
    ce::testing::WriteHostFile(fs + p.folder + "/" + p.name + ".hmiprj", "<HmiProject Name=\"" + p.name + "\"/>\n");
    ce::testing::WriteHostFile(fs + p.folder + "/" + p.name + ".hmitags", "Speed;INT;DB10.DBW0\r\n");
    leftOut += " ! -path '" + p.folder + "/*'";
  }
  std::string out;
  ASSERT_EQ(Run("inside",
                "click 1002\nclick 1\nchoose \\SDMemory\\inside.vrp\nwait-text 1012 \"Backup completed.\" 120\n", out),
            0)
      << out;
  const std::string index = Shell("unzip -p " + dir_ + "/sd/inside.vrp index.xml");
  EXPECT_TRUE(Has(index, "OriginalPath=\"\\MMCMemory\\CastrelHMI\\Projects\\LineIn\"")) << index;
  const std::string own = RuntimeFiles(Panel("inside"), leftOut);
  for (const auto& p : projects) ce::testing::WriteHostFile(fs + p.folder + "/" + p.name + ".hmitags", "changed");
  EXPECT_EQ(Run("inside",
                "click 1003\nchoose \\SDMemory\\inside.vrp\n" + std::string(kRestoreAll) + "wait-text 1029 \"" +
                    kRebootQuestion + "\" 240\nclick 1031\nwait-text 1012 \"Restore completed.\" 60\n",
                out),
            0)
      << out;
  for (const auto& p : projects)
    EXPECT_EQ(ce::testing::ReadHostFile(fs + p.folder + "/" + p.name + ".hmitags"), "Speed;INT;DB10.DBW0\r\n")
        << p.name;
  EXPECT_EQ(RuntimeFiles(Panel("inside"), leftOut), own);
  Remove("inside");

  // Crafted from the demo's backup as Vestrum writes such components.
  const struct Case {
    const char* what;
    std::string changes;
    std::vector<std::pair<std::string, std::string>> files;  // under fs/, with their content
    std::string leftOut;                                      // of the runtimes' own files
  } cases[] = {
      {"generic component into a folder of the root file system that is not there",
       "{\"index\": [" + Replace("</Components>", GenericElement("RootTool", "\\Program Files\\RootTool")) +
           "], \"add\": [" + Add("RootTool\\WinCE-ARM\\tool.exe", "MZ root tool") + "]}",
       {{"Program Files/RootTool/tool.exe", "MZ root tool"}},
       ""},
      {"HMI runtime backed up from a folder of the root file system",
       "{\"index\": [" + Replace("OriginalInstallationPath=\"\\MMCMemory\\CastrelHMI\"",
                                 "OriginalInstallationPath=\"\\Program Files\\CastrelHMI\"") + "]}",
       {{"Program Files/CastrelHMI/runtime.ini", ""}},
       ""},
      {"add-ons into the runtimes' folders: a driver, a PLC library, a certificate",
       "{\"index\": [" +
           Replace("</Components>",
                   Generic("Profinet", "\\MMCMemory\\CastrelHMI\\Drivers") +
                       Generic("PlcLib", "\\MMCMemory\\CoDeSys3\\Libraries") +
                       GenericElement("Cert", "\\MMCMemory\\Tessaryn Runtime\\certs")) +
           "], \"add\": [" + Add("Profinet\\WinCE-ARM\\profinet.dll", "MZ profinet") + ", " +
           Add("PlcLib\\WinCE-ARM\\Util.library", "library") + ", " +
           Add("Cert\\WinCE-ARM\\site.crt", "certificate") + "]}",
       {{"MMCMemory/CastrelHMI/Drivers/profinet.dll", "MZ profinet"},
        {"MMCMemory/CoDeSys3/Libraries/Util.library", "library"},
        {"MMCMemory/Tessaryn Runtime/certs/site.crt", "certificate"}},
       " ! -path CastrelHMI/Drivers/profinet.dll ! -path CoDeSys3/Libraries/Util.library ! -path "
       "'Tessaryn Runtime/certs/site.crt'"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "honest" + std::to_string(number++) + ".vrp";
    Craft(file, c.changes);
    Copy("honest");
    const std::string before = RuntimeFiles(Panel("honest"), c.leftOut);
    EXPECT_EQ(Run("honest",
                  "click 1003\nchoose \\SDMemory\\" + file + "\n" + kRestoreAll + "wait-text 1029 \"" +
                      kRebootQuestion + "\" 240\nclick 1031\nwait-text 1012 \"Restore completed.\" 60\n",
                  out),
              0)
        << out;
    for (const auto& [path, content] : c.files) {
      const std::string host = Panel("honest") + "/fs/" + path;
      if (content.empty())
        EXPECT_EQ(Shell("test -f '" + host + "' && echo there"), "there\n") << path;
      else
        EXPECT_EQ(ce::testing::ReadHostFile(host), content) << path;
    }
    EXPECT_EQ(RuntimeFiles(Panel("honest"), c.leftOut), before);
    Remove("honest");
  }
}

// The backup as the system made it restores every application component; restored in place over
// the running ones, the HMI and remote-access runtimes run again afterwards.
TEST_F(CraftedComponents, TheSystemsOwnBackupRestoresAndTheRuntimesRunAgain) {
  Copy("own");
  std::string out;
  EXPECT_EQ(Run("own",
                "click 1003\n"
                "choose \\SDMemory\\features.vrp\n"
                "wait-text 1012 \"Load completed.\" 60\n"
                "check 1004 off\n"
                "check 1010 off\n"
                "check 1014 off\n"
                "check 1018 off\n"
                "check 1019 off\n"
                "expect-checked 1009 on\n"
                "expect-checked 1005 on\n"
                "click 1\n"
                "wait-text 1012 \"Restore completed.\" 240\n",
                out),
            0)
      << out;
  const std::string ps = Ps("own");
  EXPECT_TRUE(Has(ps, "\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe")) << ps;
  EXPECT_TRUE(Has(ps, "\\MMCMemory\\CastrelHMI\\Ferrydock.exe")) << ps;
  EXPECT_TRUE(Has(ps, "\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe")) << ps;
  const std::string runtimeLog = Shell("cat " + Panel("own") + "/run/log/CastrelHMICE.exe.log");
  EXPECT_TRUE(Has(runtimeLog, "WM_CLOSE received")) << "stopped for the restore first\n" << runtimeLog;

  // Every application component, with the page's default ticks but for the image, which is no
  // application's: the operating system's settings ask for the reboot.
  EXPECT_EQ(Run("own",
                "click 1003\n"
                "choose \\SDMemory\\features.vrp\n"
                "wait-text 1012 \"Load completed.\" 60\n"
                "check 1014 off\n"
                "click 1\n"
                "wait-text 1029 \"" + std::string(kRebootQuestion) + "\" 240\n"
                "click 1031\n"
                "wait-text 1012 \"Restore completed.\" 60\n",
                out),
            0)
      << out;
  Remove("own");
}

}  // namespace
