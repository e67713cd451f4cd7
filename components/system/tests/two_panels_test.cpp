// End to end with the real programs: a features backup of the OS configuration, autorun and custom
// registry keys on a demo panel restored onto a second panel with other settings (compared through
// `panel reg export`), and a clone of the demo panel's file trees restored onto the changed panel.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ce_testing.h"
#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using namespace systest;
using ce::testing::ProgramPath;
using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

// PANEL_ROOT is set for this one command only. Every argument goes through Quote, stderr is merged
// into the returned output, and code is passed on to Sh.
std::string Vrp(const std::string& root, const std::vector<std::string>& args, int* code = nullptr) {
  std::string command = "PANEL_ROOT=" + Quote(root) + " " + Quote(ProgramPath("system_vrp"));
  for (const auto& a : args) command += " " + Quote(a);
  return Sh(command + " 2>&1", code);
}

// What the features backup carries: whole keys, or single values ("key\:\"name\"").
struct Covered {
  // Lower-cased key paths whose whole subtree the backup carries.
  std::vector<std::string> keys;
  // Lower-cased single values in the export's form, for example hkey_local_machine\ident\:"name".
  std::set<std::string> values;

  // An entry is covered when it is listed as a value or starts with a covered key plus a
  // backslash. So "…\printers" covers "…\printers\" and "…\printers\pcl laser\" but not
  // "…\printersx\".
  bool Has(const std::string& entry) const {
    if (values.count(entry)) return true;
    for (const std::string& k : keys)
      if (entry.compare(0, k.size() + 1, k + "\\") == 0) return true;
    return false;
  }
  // A key that leads to covered content (the restore may create it).
  bool LeadsTo(const std::string& keyEntry) const {
    for (const std::string& k : keys)
      if ((k + "\\").compare(0, keyEntry.size(), keyEntry) == 0) return true;
    for (const std::string& v : values)
      if (v.compare(0, keyEntry.size(), keyEntry) == 0) return true;
    return false;
  }
};

// Keys and names are lower-cased with Lower so they match the lower-cased entries the exports
// compare.
Covered FeaturesCoverage() {
  Covered c;
  auto values = [&c](const std::string& key, std::initializer_list<const char*> names) {
    for (const char* n : names) c.values.insert(Lower(key) + "\\:\"" + Lower(n) + "\"");
  };
  const std::string lm = "HKEY_LOCAL_MACHINE\\", cu = "HKEY_CURRENT_USER\\";
  values(lm + "Software\\Microsoft\\Clock", {"AutoDST"});
  values(lm + "Time", {"TimeZoneInformation"});
  values(lm + "Services\\TIMESVC", {"AutoUpdate"});
  // Every adapter of the demo's network.
  for (const char* adapter : {"DM9CE1", "DM9CE2", "MBRIDGE1", "TXA1", "ETH\\DM9CE1"})
    values(lm + "Comm\\" + adapter + "\\Parms\\TcpIp", {"EnableDHCP", "IpAddress", "Subnetmask", "AdditionalIpAddress",
                                                        "AdditionalSubnetmask", "DefaultGateway", "DNS"});
  values(lm + "Drivers\\BuiltIn\\Serial1", {"Type"});
  values(lm + "Drivers\\BuiltIn\\Serial2", {"Type"});
  c.keys.push_back(Lower(lm + "Printers"));
  c.keys.push_back(Lower(cu + "Control Panel\\International"));
  values(lm + "Ident", {"Name", "Desc"});
  values(lm + "SYSTEM\\GWE", {"cxHScr", "cyHScr", "cxVScr", "cyVScr"});
  c.keys.push_back(Lower(lm + "System\\GDI\\ClearType"));
  c.keys.push_back(Lower(lm + "System\\GDI\\ClearTypeSettings"));
  c.keys.push_back(Lower(lm + "System\\GDI\\Fontsmoothing"));
  values(lm + "System\\GDI", {"ForceGRAY16", "ExpensiveAntialias"});
  values(lm + "SYSTEM\\GDI\\Rotation", {"Angle"});
  values(lm + "Drivers\\Display\\DDIPU", {"Bpp", "VideoBpp"});
  values(lm + "Drivers\\BuiltIn\\Touch", {"PenUpReads"});
  // The runtimes' entries: the HMI runtime, its upload server, the CODESYS launcher, the remote access
  // (carried, and kept aside on a panel that does not have those programs).
  values(lm + "init",
         {"Launch80", "Depend80", "Launch90", "Depend90", "Launch96", "Depend96", "Launch98", "Depend98"});
  return c;
}

// The second panel's starting settings. Some overlap covered entries and must end as on the demo:
// AutoDST, EnableDHCP, Printers, International, ClearType's Gamma. Others, such as Server, Dll,
// OrigName, Width, LeaseObtainedTime and the back-light, lie outside the coverage and must stay
// unchanged.
const char* const kOtherSettings = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Clock]
"AutoDST"=dword:00000000

[HKEY_LOCAL_MACHINE\Services\TIMESVC]
"AutoUpdate"=dword:00000000
"Server"="other.time.server"

[HKEY_LOCAL_MACHINE\Comm\DM9CE1\Parms\TcpIp]
"EnableDHCP"=dword:00000001
"IpAddress"=hex(7):30,00,2e,00,30,00,2e,00,30,00,2e,00,30,00,00,00,00,00
"LeaseObtainedTime"=dword:00000010

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\Serial1]
"Type"=dword:00000001
"Dll"="other.dll"

[HKEY_LOCAL_MACHINE\Printers\PCL Laser]
"Port"="LPT2:"

[HKEY_CURRENT_USER\Control Panel\International]
"Locale"=dword:00000409
"sShortDate"="M/d/yyyy"

[HKEY_LOCAL_MACHINE\Ident]
"Name"="SPARE-PANEL"
"OrigName"="SPARE"

[HKEY_LOCAL_MACHINE\SYSTEM\GWE]
"cxHScr"=dword:00000011

[HKEY_LOCAL_MACHINE\System\GDI\ClearType]
"Gamma"=dword:000003e8

[HKEY_LOCAL_MACHINE\SYSTEM\GDI\Rotation]
"Angle"=dword:0000005a

[HKEY_CURRENT_USER\ControlPanel\BackLight]
"Brightness"=dword:0000001e

[HKEY_LOCAL_MACHINE\Drivers\Display\DDIPU]
"Bpp"=dword:00000018
"Width"=dword:00000280

[HKEY_LOCAL_MACHINE\init]
"Launch80"="\\Old\\TessarynRuntimeCE.exe"
"Depend80"=hex:14,00
"Launch70"="\\Storage\\logger.exe"

[HKEY_LOCAL_MACHINE\Software\Line7]
"Shift"=dword:00000001
)";

// Lower-cased and ending in a backslash, so kCustom + ":\"shift\"" forms a value entry.
const std::string kCustom = "hkey_local_machine\\software\\line7\\";

class TwoPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern names the created folder and each test gets
    // its own base.
    char pattern[] = "/tmp/system_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    demo_ = base_ + "/demo";
    other_ = base_ + "/other";
    int code = 0;
    Panel("create " + Quote(demo_) + " --demo", &code);
    ASSERT_EQ(code, 0);
  }
  // Removes both panels together with everything the test wrote under the base.
  void TearDown() override { fs::remove_all(base_); }

  std::string base_, demo_, other_;
};

TEST_F(TwoPanelsTest, FeaturesBackupRestoredOnAnotherPanelTouchesOnlyWhatItCarries) {
  int code = 0;
  Panel("create " + Quote(other_), &code);
  ASSERT_EQ(code, 0);
  // The second panel: other settings, another network address, keys nobody backs up.
  std::string config = ReadHostFile(other_ + "/panel.xml");
  // Gives the second panel a different hardware address. If the text were missing, find would
  // return npos and replace would throw std::out_of_range, failing the test.
  config.replace(config.find("00:30:d8:01:02:03"), 17, "00:30:d8:0a:0b:0c");
  WriteHostFile(other_ + "/panel.xml", config);
  WriteHostFile(base_ + "/other.reg", kOtherSettings);
  // The import puts kOtherSettings into the second panel's registry before anything is restored.
  Panel("reg " + Quote(other_) + " import " + Quote(base_ + "/other.reg"), &code);
  ASSERT_EQ(code, 0);
  // Custom keys on the demo panel, handed over as a .reg file.
  WriteHostFile(demo_ + "/fs/MMCMemory/line7.reg",
                "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Line7]\r\n"
                "\"Shift\"=dword:00000003\r\n\"Recipe\"=\"A\"\r\n");

  std::string out = Vrp(demo_, {"backup", "\\features.vrp", "features", "OSConfigurationTime", "OSConfigurationTCPIP",
                                "OSConfigurationSerialPort", "OSConfigurationPrinters", "OSConfigurationLocale",
                                "OSConfigurationGeneral", "OSConfigurationFonts", "OSConfigurationDisplay",
                                "OSConfigurationAutorun", "CustomRegistryKeys;RegFile=\\MMCMemory\\line7.reg"},
                        &code);
  ASSERT_EQ(code, 0) << out;
  // The copy goes into the second panel's fs root, so "\features.vrp" names the repository there
  // as well.
  fs::copy_file(demo_ + "/fs/features.vrp", other_ + "/fs/features.vrp");

  // Snapshot taken before the restore: uncovered entries must still match it afterwards.
  const auto before = Export(other_);
  out = Vrp(other_, {"restore", "\\features.vrp"}, &code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("reboot yes"), std::string::npos) << out;
  EXPECT_EQ(out.find("cleanup"), std::string::npos) << out;

  const auto demo = Export(demo_);
  const auto after = Export(other_);
  const Covered covered = FeaturesCoverage();
  std::set<std::string> entries;
  // Entries from all three exports are checked, so values the restore created or removed are
  // compared too.
  for (const auto* m : {&demo, &after, &before})
    for (const auto& [entry, data] : *m) entries.insert(entry);
  auto value = [](const std::map<std::string, std::string>& m, const std::string& entry) {
    auto it = m.find(entry);
    return it == m.end() ? std::string("<none>") : it->second;
  };
  int coveredSeen = 0;
  for (const std::string& entry : entries) {
    // Exported keys end in a backslash; value entries end in :"name".
    const bool isKey = entry.back() == '\\';
    if (entry.rfind(kCustom, 0) == 0) continue;  // from the .reg file, checked below
    // Loaded drivers: the device manager's own bookkeeping while a program reads the board's tags.
    if (entry.rfind("hkey_local_machine\\drivers\\active\\", 0) == 0) continue;
    // The runtimes' boot entries name programs this panel does not have: kept aside.
    if (entry.rfind("hkey_local_machine\\init\\", 0) == 0) {
      EXPECT_EQ(value(after, entry), value(before, entry)) << entry;
      continue;
    }
    // Covered entries must match the demo. Uncovered entries must match the state before the
    // restore, except keys that lead to covered content, which the restore may have created.
    if (covered.Has(entry)) {
      ++coveredSeen;
      EXPECT_EQ(value(after, entry), value(demo, entry)) << entry;
    } else if (!(isKey && covered.LeadsTo(entry))) {
      EXPECT_EQ(value(after, entry), value(before, entry)) << entry;
    }
  }
  // More than 40 covered matches shows the coverage list actually meets the export, for example
  // that the lower-casing agrees on both sides.
  EXPECT_GT(coveredSeen, 40);
  // Shift comes from line7.reg and replaces the second panel's 1; Recipe did not exist there
  // before.
  EXPECT_EQ(value(after, kCustom + ":\"shift\""), "dword:00000003");
  EXPECT_EQ(value(after, kCustom + ":\"recipe\""), "\"A\"");
  // The back-light belongs to the panel that made the repository only.
  EXPECT_EQ(value(after, "hkey_current_user\\controlpanel\\backlight\\:\"brightness\""), "dword:0000001e");
}

TEST_F(TwoPanelsTest, CloneOfTheFileTreesRestoredOntoTheChangedPanel) {
  int code = 0;
  // The same IgnorePath is given to both backup and restore, so the Logs files stay as the panel
  // has them.
  const std::string ignore = "IgnorePath=\\MMCMemory\\Logs";
  std::string out = Vrp(demo_, {"backup", "\\clone.vrp", "clone", "FileSystem;" + ignore}, &code);
  ASSERT_EQ(code, 0) << out;

  const std::string mmc = demo_ + "/fs/MMCMemory", nand = demo_ + "/fs/NANDFlash";
  // The held file's current content, which the restore must leave visible at this path.
  const std::string runtimeIni = ReadHostFile(mmc + "/CastrelHMI/runtime.ini");
  // The changes after the backup: one file removed, one edited, stray files in a backed-up folder
  // and in a new one, an extra recipe, and new logs.
  fs::remove(mmc + "/Projects/Line7/project.xml");
  WriteHostFile(mmc + "/Projects/Line7/Screens/main.scr", "edited");
  WriteHostFile(mmc + "/Projects/stray.tmp", "stray");
  WriteHostFile(mmc + "/Stray/deep/junk.bin", "junk");
  WriteHostFile(nand + "/Recipes/old.csv", "old");
  WriteHostFile(mmc + "/Logs/alarms.log", "kept as it is");
  WriteHostFile(mmc + "/Logs/today.log", "new log");

  // Another panel process holds a file open through the whole restore.
  const int holder = ce::testing::StartProgram(demo_, {ProgramPath("system_vrp"), "hold",
                                                       "\\MMCMemory\\CastrelHMI\\runtime.ini"});
  // Waits at most 200 × 20 ms, that is 4 s, for the holder to be ready.
  for (int i = 0; i < 200 && !fs::exists(demo_ + "/fs/hold.ready"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(demo_ + "/fs/hold.ready"));

  out = Vrp(demo_, {"restore", "\\clone.vrp", "FileSystem;" + ignore}, &code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("reboot no"), std::string::npos) << out;
  // The held file's folder is reported for a later clean-up, and no reboot is asked for.
  EXPECT_NE(out.find("cleanup \\MMCMemory\\CastrelHMI\n"), std::string::npos) << out;

  EXPECT_TRUE(fs::exists(mmc + "/Projects/Line7/project.xml"));
  // The screen file returns to its backed-up content: 4096 bytes, each 0x5A.
  EXPECT_EQ(ReadHostFile(mmc + "/Projects/Line7/Screens/main.scr"), std::string(4096, '\x5A'));
  EXPECT_FALSE(fs::exists(mmc + "/Projects/stray.tmp"));
  EXPECT_FALSE(fs::exists(mmc + "/Stray"));
  EXPECT_FALSE(fs::exists(nand + "/Recipes/old.csv"));
  EXPECT_TRUE(fs::exists(nand + "/Recipes/recipe1.csv"));
  EXPECT_EQ(ReadHostFile(mmc + "/Logs/alarms.log"), "kept as it is");
  EXPECT_EQ(ReadHostFile(mmc + "/Logs/today.log"), "new log");
  EXPECT_EQ(ReadHostFile(mmc + "/CastrelHMI/runtime.ini"), runtimeIni);

  // Files whose names start with "_rm_" anywhere under MMCMemory.
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(mmc))
      if (e.path().filename().string().rfind("_rm_", 0) == 0) found.push_back(e.path().string());
    return found;
  };
  EXPECT_FALSE(leftovers().empty()) << "the held file is moved aside";

  // After the holder ends, the clean-up of the reported folders removes what was moved aside.
  ::kill(holder, SIGTERM);
  ce::testing::WaitProgram(holder);
  std::vector<std::string> cleanup = {"cleanup"};
  // Each "cleanup X" line of the restore output becomes one argument: "cleanup
  // \MMCMemory\CastrelHMI\n" gives "\MMCMemory\CastrelHMI". The offset 8 skips "cleanup ".
  for (std::size_t at = out.find("cleanup "); at != std::string::npos; at = out.find("cleanup ", at + 1))
    cleanup.push_back(out.substr(at + 8, out.find('\n', at) - at - 8));
  Vrp(demo_, cleanup, &code);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
