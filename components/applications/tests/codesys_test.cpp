// The CODESYS component on panels whose program map plays the runtime and its launcher: where the
// runtime is found (default folder or start-up entry, ARM values or X86 shortcut), the start-up entry
// it replaces, the stop sequence, what a backup stores and what a restore writes or refuses.
#include "applications/CoDeSys.h"

#include <gtest/gtest.h>

#include "OrvaUtils/IFileSystem.h"
#include "app_fixture.h"

namespace {

using namespace repository;
using namespace apptest;

// Every backup in these tests writes this repository and every restore reads it back; Index and
// EditIndex also work on this same path.
const std::wstring kVrp = L"\\Temp\\codesys.vrp";
// The runtime's default folder. FindCodesysInstallPath returns it when the runtime is there and no
// start-up entry points elsewhere, and a restore falls back to it when the index stores no
// OriginalInstallationPath.
const std::wstring kDefault = L"\\MMCMemory\\CoDeSys3";
// Runtime program for the ARM layout, which panel kind 2 uses; the X86 program below goes with
// kind 1, as the stopper cases pair them.
const std::wstring kArmExe = L"CoDeSysControlWinCE70.exe";
const std::wstring kX86Exe = L"CodesysSpWinCE.exe";

// The CODESYS programs, and one whose name merely holds the runtime's, played by the stub runtime.
ce::PanelConfig CodesysConfig() {
  // Starts from the default panel and maps each named program onto the stub runtime, passing
  // "--class <name>Wnd". Those are the window classes that the Start calls give later, e.g.
  // "RunlatchWnd".
  ce::PanelConfig config = ce::PanelConfig::Default();
  const std::string stub = ce::testing::ProgramPath("stub_runtime");
  // MyCoDeSysControlWinCE70 is a decoy whose name only contains the runtime's name. The lookup,
  // stopper and autorun cases check that it is never taken for the runtime.
  for (const char* program : {"CoDeSysControlWinCE70", "CodesysSpWinCE", "Runlatch", "MyCoDeSysControlWinCE70"})
    config.programs.push_back({OrvaUtils::Utf8ToWide(std::string(program) + ".exe"), stub,
                               {"--class", std::string(program) + "Wnd"}});
  return config;
}

class CodesysPanel : public HmiPanel {
 public:
  // Kind 2 is the default, for the ARM cases; the X86 cases pass 1.
  explicit CodesysPanel(int kind = 2) : HmiPanel(CodesysConfig(), kind) {}
};

// A runtime as its installer leaves it: runtime, launcher, configuration, retentive data, the
// launcher's key and (when given) its start-up entry.
void InstallRuntime(const std::wstring& folder, const std::wstring& launch = L"") {
  ASSERT_TRUE(Put(folder + L"\\" + kArmExe, VersionedExe(3, 5, 17, 30)));
  ASSERT_TRUE(Put(folder + L"\\Runlatch.exe", "MZ launcher"));
  ASSERT_TRUE(Put(folder + L"\\CODESYSControl.cfg", "[CmpApp]"));
  // Retentive data always goes under \NANDFlash\CoDeSys3, whatever the runtime folder is. The
  // backup stores it as WinCE-ARM\Retentive\Application.ret.
  ASSERT_TRUE(Put(L"\\NANDFlash\\CoDeSys3\\Application.ret", "retain"));
  // The launcher's key names the runtime program. A backup stores it as REGISTRY\CoDeSys.reg only
  // when this key exists.
  SetSz(kLm, L"Software\\ORVA\\Runlatch", L"Program", folder + L"\\" + kArmExe);
  if (!launch.empty()) {
    SetSz(kLm, L"init", launch, folder + L"\\Runlatch.exe");
    reg::KeyHandle init(kLm, L"init");
    // The Depend value shares the Launch value's suffix: substr(6) turns "Launch96" into "96",
    // giving "Depend96" with the bytes 0x32,0x00.
    reg::SetBinary(init, L"Depend" + launch.substr(6), {0x32, 0x00});
  }
}

void RemoveRetentive() {
  // The folder is unlocked through a FlashLock held for the whole scope, then removed. Uninstall
  // uses this, and so does the restore case whose backup has no retentive data.
  OrvaUtils::FlashLock flash;
  flash.Unlock(L"\\NANDFlash\\CoDeSys3");
  OrvaUtils::IO::IFileSystem::Instance()->Remove(L"\\NANDFlash\\CoDeSys3");
}

// Everything of the runtime gone from the panel: its folder, retentive data, key and start-up entry.
void Uninstall(const std::wstring& folder) {
  OrvaUtils::IO::IFileSystem::Instance()->Remove(folder);
  RemoveRetentive();
  reg::DeleteKeyTree(kLm, L"Software\\ORVA\\Runlatch");
  reg::KeyHandle init(kLm, L"init");
  // Names are collected first and then deleted, so no value is removed while the enumerator is
  // still walking the key. Every init value goes, not only the CODESYS ones, so later InitValues
  // maps hold only what a restore wrote.
  reg::ValueNameEnumerator names(init);
  std::vector<std::wstring> values;
  while (names.HasNext()) values.push_back(names.Next());
  for (const std::wstring& name : values) reg::DeleteValue(init, name);
}

// Reads index.xml out of the repository as raw text, for substring checks.
std::string Index() { return ReadEntry(kVrp, L"index.xml"); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::map<std::wstring, std::wstring> InitValues() {
  std::map<std::wstring, std::wstring> values;
  reg::KeyHandle init(kLm, L"init");
  reg::ValueNameEnumerator names(init);
  while (names.HasNext()) {
    const std::wstring name = names.Next();
    // Only names starting "Launch" with this exact case are read as text. Every other value shows
    // up as "binary", so the maps compare names and commands but not Depend bytes.
    if (name.rfind(L"Launch", 0) == 0) values[name] = *GetSz(kLm, L"init", name);
    else values[name] = L"binary";
  }
  return values;
}

TEST(CoDeSys, InstallationFoundInItsDefaultFolderOrThroughItsStartUpEntry) {
  struct Case {
    const char* what;
    std::wstring runtimeFolder;  // empty: none installed
    std::vector<std::pair<std::wstring, std::wstring>> launch;
    // When set, a binary Launch30 is written before the text entries. This checks that a value
    // which is not text does not end the search for the runtime's entry.
    bool binaryLaunchFirst;
    std::wstring expected;  // empty: not available
  } cases[] = {
      {"default folder, no entry", kDefault, {}, false, kDefault},
      {"elsewhere, entry naming the runtime", L"\\MMCMemory\\Plc", {{L"Launch37", L"\\MMCMemory\\Plc\\" + kArmExe}},
       false, L"\\MMCMemory\\Plc"},
      {"elsewhere, entry naming the launcher in other letter case", L"\\MMCMemory\\Plc",
       {{L"launch42", L"\\MMCMemory\\Plc\\RUNLATCH.EXE"}}, false, L"\\MMCMemory\\Plc"},
      {"a value that is not text comes first", L"\\MMCMemory\\Plc", {{L"Launch37", L"\\MMCMemory\\Plc\\" + kArmExe}},
       true, L"\\MMCMemory\\Plc"},
      {"an entry whose program merely holds the runtime's name", L"\\MMCMemory\\Plc",
       {{L"Launch37", L"\\MMCMemory\\Plc\\My" + kArmExe}}, false, L""},
      {"a value named Launch alone", L"\\MMCMemory\\Plc", {{L"Launch", L"\\MMCMemory\\Plc\\" + kArmExe}}, false, L""},
      {"not installed", L"", {}, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodesysPanel panel;
    if (!c.runtimeFolder.empty()) {
      // Only the runtime program is placed, never the launcher. Even so, an entry naming
      // RUNLATCH.EXE in that folder is enough to locate the installation.
      ASSERT_TRUE(Put(c.runtimeFolder + L"\\" + kArmExe, "MZ"));
    }
    if (c.binaryLaunchFirst) {
      reg::KeyHandle init(kLm, L"init");
      reg::SetBinary(init, L"Launch30", {0x01});
    }
    // Names such as "launch42" check that the entry prefix is matched without regard to case. A
    // value named just "Launch" is not taken as an entry.
    for (const auto& [name, command] : c.launch) SetSz(kLm, L"init", name, command);
    RecordingRepository repository;
    CoDeSys component(repository);
    // IsAvailable is true exactly when a folder is expected. Otherwise FindCodesysInstallPath
    // throws "CoDeSys is not installed"; ErrorOf gives "no error" when nothing is thrown.
    EXPECT_EQ(component.IsAvailable(), !c.expected.empty());
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(FindCodesysInstallPath(), c.expected); }),
              c.expected.empty() ? L"CoDeSys is not installed" : L"no error");
  }
}

TEST(CoDeSys, ArmStartUpEntryIsReplacedByLaunch96) {
  struct Case {
    const char* what;
    // Decides what Install writes: the launcher when it sits in the folder, otherwise the runtime
    // program itself.
    bool launcherInFolder;
    std::wstring command;
  } cases[] = {
      {"folder with the launcher", true, L"\\MMCMemory\\Plc\\Runlatch.exe"},
      {"folder without it", false, L"\\MMCMemory\\Plc\\" + kArmExe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodesysPanel panel;
    ASSERT_TRUE(Put(L"\\MMCMemory\\Plc\\" + kArmExe, "MZ"));
    if (c.launcherInFolder) {
      ASSERT_TRUE(Put(L"\\MMCMemory\\Plc\\Runlatch.exe", "MZ"));
    }
    // The existing entry points at a launcher in a different folder and is still found as the
    // CODESYS entry, by the launcher's name.
    SetSz(kLm, L"init", L"Launch37", L"\\MMCMemory\\Old\\Runlatch.exe");
    reg::KeyHandle(kLm, L"init", 0);
    {
      reg::KeyHandle init(kLm, L"init");
      reg::SetBinary(init, L"Depend37", {0x32, 0x00});
      // An unrelated entry. It must survive both Remove and Install.
      reg::SetString(init, L"Launch50", L"explorer.exe");
    }
    CodesysAutorunARM autorun;
    ASSERT_TRUE(autorun.IsPresent());
    EXPECT_EQ(autorun.GetEntryName(), L"Launch37");
    // Remove drops Launch37 together with its Depend37. Install then writes the fixed
    // Launch96/Depend96 pair, whatever number the old entry had.
    autorun.Remove();
    EXPECT_FALSE(autorun.IsPresent());
    autorun.Install(L"\\MMCMemory\\Plc");
    EXPECT_EQ(InitValues(), (std::map<std::wstring, std::wstring>{
                                {L"Launch50", L"explorer.exe"}, {L"Launch96", c.command}, {L"Depend96", L"binary"}}));
    EXPECT_EQ(GetBin(kLm, L"init", L"Depend96"), (std::vector<std::uint8_t>{0x32, 0x00}));
    // A fresh object finds the new entry, so the ARM lookup reads the registry instead of keeping
    // state.
    EXPECT_EQ(CodesysAutorunARM().GetEntryName(), L"Launch96") << "found again";
  }
}

TEST(CoDeSys, X86ShortcutIsWellFormedAndFoundAgain) {
  // However the folder comes, the shortcut holds the program in one pair of quotes.
  for (const std::wstring folder : {L"\\MMCMemory\\Plc", L"\"\\MMCMemory\\Plc\"", L"\"\\MMCMemory\\Plc"}) {
    SCOPED_TRACE(Narrow(folder));
    CodesysPanel panel(1);
    ASSERT_TRUE(Put(L"\\MMCMemory\\Plc\\" + kX86Exe, "MZ"));
    // Another program's shortcut and a file that is not a shortcut. Neither counts as the CODESYS
    // entry, and Remove must leave the shortcut alone.
    ASSERT_TRUE(Put(L"\\Windows\\StartUp\\explorer.lnk", "14#\"explorer.exe\""));
    ASSERT_TRUE(Put(L"\\Windows\\StartUp\\notes.txt", "no shortcut"));
    CodesysAutorunX86 autorun;
    // The runtime exists but no shortcut does yet, so the X86 autorun is not present.
    EXPECT_FALSE(autorun.IsPresent());
    autorun.Install(folder);
    // The number before '#' equals the length of the quoted path after it: 35 here, 14 for the
    // explorer shortcut above.
    EXPECT_EQ(Get(L"\\Windows\\StartUp\\CoDeSys3.lnk"), "35#\"\\MMCMemory\\Plc\\CodesysSpWinCE.exe\"");

    CodesysAutorunX86 found;
    ASSERT_TRUE(found.IsPresent());
    // GetCommand returns the path without the quotes. On kind 1 the install path is then found
    // through the shortcut.
    EXPECT_EQ(found.GetCommand(), L"\\MMCMemory\\Plc\\" + kX86Exe);
    EXPECT_EQ(found.GetEntryName(), L"\\Windows\\StartUp\\CoDeSys3.lnk");
    EXPECT_EQ(FindCodesysInstallPath(), L"\\MMCMemory\\Plc");
    found.Remove();
    EXPECT_FALSE(Exists(L"\\Windows\\StartUp\\CoDeSys3.lnk"));
    EXPECT_TRUE(Exists(L"\\Windows\\StartUp\\explorer.lnk"));
  }
}

TEST(CoDeSys, StopperEndsRuntimeAndLauncherButNeverTheLauncherOnX86) {
  struct Case {
    int kind;
    std::wstring runtime;
    bool launcherStopped;
  } cases[] = {{2, kArmExe, true}, {1, kX86Exe, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CodesysPanel panel(c.kind);
    panel.clock().SetWaitGraceMs(5000);
    for (const std::wstring& program : {c.runtime, std::wstring(L"Runlatch.exe"), L"My" + kArmExe})
      ASSERT_TRUE(Put(kDefault + L"\\" + program, "MZ"));
    // The window classes match the "--class" arguments from CodesysConfig, so the stopper can
    // reach each program by its window.
    auto runtime = Start(kDefault + L"\\" + c.runtime, c.kind == 2 ? L"CoDeSysControlWinCE70Wnd" : L"CodesysSpWinCEWnd");
    auto launcher = Start(kDefault + L"\\Runlatch.exe", L"RunlatchWnd");
    auto other = Start(kDefault + L"\\My" + kArmExe, L"MyCoDeSysControlWinCE70Wnd");
    // The installation is picked by panel kind, and that choice decides whether the launcher is
    // stopped too.
    const auto installation = CreateCodesysInstallation(c.kind);
    EXPECT_EQ(ErrorOf([&] { CodesysRuntimeStopper(installation.get()).Stop(); }), L"no error");
    EXPECT_EQ(runtime->ExitCode(), 999u);
    // On ARM the launcher is ended along with the runtime. On X86 it must still be running
    // afterwards.
    EXPECT_EQ(launcher->ExitCode(c.launcherStopped ? 10000 : 0), c.launcherStopped ? 999u : ce::STILL_ACTIVE);
    EXPECT_EQ(other->ExitCode(0), ce::STILL_ACTIVE) << "its name merely holds the runtime's";
  }
}

TEST(CoDeSys, BackupContents) {
  struct Case {
    const char* what;
    // Runs on the fresh panel before the backup.
    std::function<void()> setUp;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::vector<std::string> entries;  // below "CoDeSys\"
    std::vector<std::string> absent;   // entry prefixes
    std::vector<std::string> index;
    std::vector<std::string> notIndex;
    bool launcherKey;
  } cases[] = {
      {"installed in its default folder",
       [] { InstallRuntime(kDefault, L"Launch96"); },
       {},
       {"WinCE-ARM\\CoDeSys3\\CoDeSysControlWinCE70.exe", "WinCE-ARM\\CoDeSys3\\Runlatch.exe",
        "WinCE-ARM\\CoDeSys3\\CODESYSControl.cfg", "WinCE-ARM\\Retentive\\Application.ret"},
       {},
       {"ComponentVersion=\"1\"", "OriginalInstallationPath=\"\\MMCMemory\\CoDeSys3\"",
        "Platform=\"WinCE-ARM\" Version=\"3050017\" DisplayVersion=\"3.5.17.30\""},
       {},
       true},
      {"no retentive data, no launcher key, a given version",
       [] {
         ASSERT_TRUE(Put(L"\\MMCMemory\\Plc\\" + kArmExe, VersionedExe(3, 5, 17, 30)));
         // This entry names the runtime outside its default folder. Through it the backup locates
         // \MMCMemory\Plc and records that as OriginalInstallationPath.
         SetSz(kLm, L"init", L"Launch40", L"\\MMCMemory\\Plc\\" + kArmExe);
       },
       {{L"Version", L"1234"}, {L"DisplayVersion", L"3.5 SP17"}},
       {"WinCE-ARM\\CoDeSys3\\CoDeSysControlWinCE70.exe"},
       {"WinCE-ARM\\Retentive"},
       {"OriginalInstallationPath=\"\\MMCMemory\\Plc\"", "Version=\"1234\" DisplayVersion=\"3.5 SP17\""},
       {},
       false},
      {"for the X86 layout: its main exe checked, no installation path",
       [] { ASSERT_TRUE(Put(L"\\MMCMemory\\X86\\" + kX86Exe, "MZ")); },
       {{L"Platform", L"WinCE-X86"}, {L"SourceDir", L"\\MMCMemory\\X86"}},
       {"WinCE-X86\\CoDeSys3\\CodesysSpWinCE.exe"},
       {"WinCE-ARM"},
       {"Platform=\"WinCE-X86\" Version=\"0\" DisplayVersion=\"&lt;unknown&gt;\"", "<Parameters/>"},
       {"OriginalInstallationPath"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodesysPanel panel;
    c.setUp();
    ASSERT_EQ(ErrorOf([&] { Backup(kVrp, {{L"CoDeSys", c.parameters}}); }), L"no error");
    const std::set<std::string> entries = Entries(kVrp, L"CoDeSys");
    for (const std::string& e : c.entries) EXPECT_TRUE(entries.count(e)) << e;
    for (const std::string& prefix : c.absent)
      for (const std::string& e : entries) EXPECT_NE(e.rfind(prefix, 0), 0u) << e;
    const std::string index = Index();
    for (const std::string& part : c.index) EXPECT_TRUE(Has(index, part)) << part << "\n" << index;
    for (const std::string& part : c.notIndex) EXPECT_FALSE(Has(index, part)) << part << "\n" << index;
    EXPECT_EQ(Entries(kVrp, L"REGISTRY").count("CoDeSys.reg") == 1, c.launcherKey);
  }
}

TEST(CoDeSys, BackupFailures) {
  CodesysPanel panel;
  // Three refusals in order: nothing installed; X86 asked for while SourceDir holds only the ARM
  // program; and a platform outside both layouts.
  EXPECT_EQ(ErrorOf([] { Backup(kVrp, {{L"CoDeSys", {}}}); }), L"CoDeSys is not installed");
  ASSERT_TRUE(Put(L"\\MMCMemory\\X86\\" + kArmExe, "MZ"));
  EXPECT_EQ(ErrorOf([] { Backup(kVrp, {{L"CoDeSys", {{L"Platform", L"WinCE-X86"}, {L"SourceDir", L"\\MMCMemory\\X86"}}}}); }),
            L"CoDeSys install path not found");
  EXPECT_EQ(ErrorOf([] { Backup(kVrp, {{L"CoDeSys", {{L"Platform", L"Win32"}, {L"SourceDir", L"\\MMCMemory\\X86"}}}}); }),
            L"Platform not supported");
}

TEST(CoDeSys, RestoreOntoAPanelWithoutIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    bool retentive;                               // the panel had retentive data at the backup
    std::function<void(std::string&)> editIndex;  // of the repository, before the restore
    std::wstring restoredTo;
  } cases[] = {
      {"where it was", {}, true, {}, L"\\MMCMemory\\Plc"},
      {"into the folder the caller names", {{L"DestinationDir", L"\\MMCMemory\\Control"}}, true, {},
       L"\\MMCMemory\\Control"},
      {"no stored installation path: the layout's default folder", {}, true,
       [](std::string& index) { ReplaceAll(index, "OriginalInstallationPath=\"\\MMCMemory\\Plc\"", ""); }, kDefault},
      {"no stored retentive data", {}, false, {}, L"\\MMCMemory\\Plc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodesysPanel panel;
    InstallRuntime(L"\\MMCMemory\\Plc", L"Launch37");
    // Removed before the backup, so the repository carries no retentive data at all.
    if (!c.retentive) RemoveRetentive();
    Backup(kVrp, {{L"CoDeSys", {}}});
    if (c.editIndex) EditIndex(panel.HostPath(kVrp), c.editIndex);
    // Everything goes after the backup, so the restore starts from a panel with no runtime, key or
    // entries.
    Uninstall(L"\\MMCMemory\\Plc");

    const auto keysBefore = RegistryByKey();
    const auto filesBefore = Tree(panel.Fs());
    RestoreArea area;
    // The callback captures the component's restore area. ExpectInsideArea then checks that every
    // registry and file change stays inside it.
    const RestoreResult result = Restore(kVrp, {{L"CoDeSys", c.parameters}}, [&](RestoreComponent& component) {
      area = dynamic_cast<CoDeSys&>(component).GetRestoreArea();
    });
    ExpectInsideArea(area, keysBefore, filesBefore, panel.Fs());
    EXPECT_FALSE(result.reboot);
    // The restored folder is the only cleanup path. No reboot is requested.
    EXPECT_EQ(result.cleanup, std::vector<std::wstring>{c.restoredTo});
    EXPECT_EQ(Get(c.restoredTo + L"\\" + kArmExe), VersionedExe(3, 5, 17, 30));
    EXPECT_EQ(Get(c.restoredTo + L"\\CODESYSControl.cfg"), "[CmpApp]");
    EXPECT_EQ(Get(L"\\NANDFlash\\CoDeSys3\\Application.ret"),
              c.retentive ? std::optional<std::string>("retain") : std::nullopt);
    // The launcher's key comes back as it was stored and still names \MMCMemory\Plc, even when the
    // files went to another folder.
    EXPECT_EQ(GetSz(kLm, L"Software\\ORVA\\Runlatch", L"Program"), L"\\MMCMemory\\Plc\\" + kArmExe);
    // Uninstall cleared init and the backup had Launch37. The restore writes Launch96, and its
    // command follows the folder actually restored to.
    EXPECT_EQ(InitValues(), (std::map<std::wstring, std::wstring>{{L"Launch96", c.restoredTo + L"\\Runlatch.exe"},
                                                                  {L"Depend96", L"binary"}}));
  }
}

TEST(CoDeSys, RestoreOverTheRunningRuntimeStopsItFirst) {
  CodesysPanel panel;
  panel.clock().SetWaitGraceMs(5000);
  InstallRuntime(kDefault, L"Launch96");
  Backup(kVrp, {{L"CoDeSys", {}}});
  // Changed after the backup, to prove the restore overwrites the configuration.
  ASSERT_TRUE(Put(kDefault + L"\\CODESYSControl.cfg", "changed"));
  auto runtime = Start(kDefault + L"\\" + kArmExe, L"CoDeSysControlWinCE70Wnd");
  auto launcher = Start(kDefault + L"\\Runlatch.exe", L"RunlatchWnd");
  Restore(kVrp, {{L"CoDeSys", {}}});
  EXPECT_EQ(runtime->ExitCode(), 999u);
  EXPECT_EQ(launcher->ExitCode(), 999u);
  EXPECT_EQ(Get(kDefault + L"\\CODESYSControl.cfg"), "[CmpApp]");
  // The stopped runtime is not restarted by the restore itself.
  EXPECT_FALSE(Runs(kArmExe)) << "started again by the next boot only";
}

TEST(CoDeSys, RestoreRefusalsChangeNothing) {
  struct Case {
    const char* what;
    int kind;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::function<void(std::string&)> editIndex;
    std::wstring error;
  } cases[] = {
      {"desktop Windows", 3, {}, {}, L"Restore on Win32 not supported"},
      {"stored for X86 only", 2, {},
       [](std::string& index) { ReplaceAll(index, "WinCE-ARM\"", "WinCE-X86\""); },
       L"Cannot find a compatible distribution"},
      {"the system folder as destination", 2, {{L"DestinationDir", L"\\Windows\\Plc"}}, {},
       L"Unsafe installation path '\\Windows\\Plc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodesysPanel panel;
    panel.clock().SetWaitGraceMs(5000);
    InstallRuntime(kDefault, L"Launch96");
    Backup(kVrp, {{L"CoDeSys", {}}});
    if (c.editIndex) EditIndex(panel.HostPath(kVrp), c.editIndex);
    ASSERT_TRUE(Put(kDefault + L"\\CODESYSControl.cfg", "changed"));
    auto runtime = Start(kDefault + L"\\" + kArmExe, L"CoDeSysControlWinCE70Wnd");
    // Described on this panel's kind, restored as the kind of the case.
    RegisterComponents();
    // The manager is built by hand so the panel identity can change between loading the repository
    // and restoring it.
    repository::RestoreManager manager(kVrp);
    repository::RestoreComponent* component = manager.GetComponent(L"CoDeSys");
    ASSERT_NE(component, nullptr);
    for (const auto& [name, value] : c.parameters) component->SetParameter(name, value);
    manager.AddComponentsToRestore({component});
    {
      // The identity holds only inside this block, so the restore sees the case's kind.
      PanelIdentity identity(c.kind, 0x0B15);
      // The component's error comes back prefixed with its name.
      EXPECT_EQ(ErrorOf([&] { manager.Restore(); }), L"CoDeSys: " + c.error);
    }
    // A refusal happens before anything is stopped or written: the runtime keeps running and the
    // changed configuration stays.
    EXPECT_EQ(runtime->ExitCode(0), ce::STILL_ACTIVE);
    EXPECT_EQ(Get(kDefault + L"\\CODESYSControl.cfg"), "changed");
  }
}

TEST(CoDeSys, NewerStoredFormatIsRefusedWhenLoaded) {
  CodesysPanel panel;
  InstallRuntime(kDefault, L"Launch96");
  Backup(kVrp, {{L"CoDeSys", {}}});
  ASSERT_TRUE(Put(kDefault + L"\\CODESYSControl.cfg", "changed"));
  EditIndex(panel.HostPath(kVrp), [](std::string& index) {
    // The stored component now asks for at least version 2 of a component that is version 1.
    // Restore throws RuntimeOutdatedException before any file is written.
    ReplaceAll(index, "Name=\"CoDeSys\" ComponentVersion=\"1\"", "Name=\"CoDeSys\" ComponentVersion=\"2\" MinimumComponentVersion=\"2\"");
  });
  EXPECT_THROW(Restore(kVrp, {{L"CoDeSys", {}}}), repository::RuntimeOutdatedException);
  EXPECT_EQ(Get(kDefault + L"\\CODESYSControl.cfg"), "changed");
}

}  // namespace
