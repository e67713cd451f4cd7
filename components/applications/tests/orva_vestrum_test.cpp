// The manager's own component: its install layouts, the backup of a prepared folder, the restore that
// updates the manager over an older install layout, the stop of the resident helper (played by the
// stub runtime, which answers the helper's quit message), and the stored format it refuses.
#include "applications/ORVAVestrum.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {

using namespace repository;
using namespace apptest;

// Repository file written by each test's backup and read by its restore.
const std::wstring kVrp = L"\\Temp\\manager.vrp";
// The folder a technician prepares; backups read it through SourceDir, and fonts through FontsDir
// below it.
const std::wstring kSource = L"\\MMCMemory\\Update";
// ARM install folder, the same one InstallLayouts expects from ORVAVestrumFilesARM.
const std::wstring kInstalled = L"\\MMCMemory\\Vestrum";

// A program of the panel played by the stub runtime with the given arguments.
void Map(ce::PanelConfig& config, const std::string& image, std::vector<std::string> args) {
  // Every mapped program runs the same stub binary; only the image name and arguments differ.
  config.programs.push_back({OrvaUtils::Utf8ToWide(image), ce::testing::ProgramPath("stub_runtime"), std::move(args)});
}

// Stand-ins of the resident helper under both its names: a window of its class that ends on its quit
// message (or ignores it); a watcher with that class under another name; a program whose name merely
// holds the helper's.
ce::PanelConfig HelperConfig(bool ignoresQuit = false) {
  ce::PanelConfig config = ce::PanelConfig::Default();
  // Both helper images share these arguments: window class ORVAVestrumHelper, ended by message
  // ORVAVestrumMsg with wParam 1. Either image name therefore plays the helper.
  std::vector<std::string> helper = {"--class", "ORVAVestrumHelper", "--close-message", "ORVAVestrumMsg",
                                     "--close-wparam", "1"};
  // With --ignore-close the stub keeps running after the message, forcing the stop into its
  // poll-then-terminate path.
  if (ignoresQuit) helper.push_back("--ignore-close");
  Map(config, "VestrumHelper.exe", helper);
  Map(config, "ORVAVestrumHelper.exe", helper);
  // Watcher has the helper's class and close message under another image name. When no helper
  // image runs, it must keep running, showing nothing was posted to that class.
  Map(config, "Watcher.exe", {"--class", "ORVAVestrumHelper", "--close-message", "ORVAVestrumMsg"});
  // Its image name contains the helper's, but it must never be stopped.
  Map(config, "NotVestrumHelper.exe", {"--class", "NotVestrumHelperWnd"});
  return config;
}

class ManagerPanel : public HmiPanel {
 public:
  // Kind 2 gives the ARM layout and kind 1 the X86 one, as the restore cases pair them.
  explicit ManagerPanel(int kind = 2, bool helperIgnoresQuit = false) : HmiPanel(HelperConfig(helperIgnoresQuit), kind) {}
};

// The folder a technician prepares: the programs, the table, both applets and a font.
void PrepareSource(bool withTable = true) {
  // The index is expected to record this program's version as Version 2020000 with DisplayVersion
  // 2.2.0.
  ASSERT_TRUE(Put(kSource + L"\\Vestrum.exe", VersionedExe(2, 2, 0, 0)));
  ASSERT_TRUE(Put(kSource + L"\\VestrumHelper.exe", "new helper"));
  // Leaving the table out drives the ARM backup failure, since only the ARM layout lists it.
  if (withTable) {
    ASSERT_TRUE(Put(kSource + L"\\OSImageCompatibility.xml", "<WinCEOSImageCompatibilityTable/>"));
  }
  ASSERT_TRUE(Put(kSource + L"\\Vestrum.cpl", "new applet"));
  // Dummy.cpl is an ARM-only applet, named in ORVAVestrumFilesARM's applets and absent from X86.
  ASSERT_TRUE(Put(kSource + L"\\Dummy.cpl", "stub applet"));
  ASSERT_TRUE(Put(kSource + L"\\Fonts\\Symbols.ttf", "font"));
}

// Platform and SourceDir are always given; FontsDir is added only on request, and without it the
// X86 case stores no font entry.
Item ManagerItem(const std::wstring& platform, bool fonts = true) {
  Item item{L"ORVAVestrum", {{L"Platform", platform}, {L"SourceDir", kSource}}};
  if (fonts) item.parameters.push_back({L"FontsDir", kSource + L"\\Fonts"});
  return item;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The ARM layout adds the compatibility table and Dummy.cpl to the X86 one. The two install
// folders differ.
TEST(ORVAVestrum, InstallLayouts) {
  const ORVAVestrumFilesARM arm;
  EXPECT_EQ(arm.GetProgramFiles(), (std::vector<std::wstring>{L"Vestrum.exe", L"VestrumHelper.exe", L"OSImageCompatibility.xml"}));
  EXPECT_EQ(arm.GetAppletFiles(), (std::vector<std::wstring>{L"Vestrum.cpl", L"Dummy.cpl"}));
  EXPECT_EQ(arm.GetInstallDirectory(), L"\\MMCMemory\\Vestrum");
  const ORVAVestrumFilesX86 x86;
  EXPECT_EQ(x86.GetProgramFiles(), (std::vector<std::wstring>{L"Vestrum.exe", L"VestrumHelper.exe"}));
  EXPECT_EQ(x86.GetAppletFiles(), std::vector<std::wstring>{L"Vestrum.cpl"});
  EXPECT_EQ(x86.GetInstallDirectory(), L"\\Program Files\\Vestrum");
}

TEST(ORVAVestrum, BackupOfAPreparedFolder) {
  struct Case {
    const char* what;
    std::wstring platform;
    bool withTable;
    bool fonts;
    std::wstring error;
    std::set<std::string> entries;  // below "ORVAVestrum\"
  } cases[] = {
      {"ARM with fonts", L"WinCE-ARM", true, true, L"no error",
       {"WinCE-ARM\\Vestrum\\Vestrum.exe", "WinCE-ARM\\Vestrum\\VestrumHelper.exe",
        "WinCE-ARM\\Vestrum\\OSImageCompatibility.xml", "WinCE-ARM\\Windows\\Vestrum.cpl",
        "WinCE-ARM\\Windows\\Dummy.cpl", "WinCE-ARM\\Vestrum\\Fonts\\Symbols.ttf"}},
      {"ARM without the compatibility table", L"WinCE-ARM", false, true, L"OSImageCompatibility.xml not found", {}},
      {"X86 needs no table and no stub; no fonts folder given", L"WinCE-X86", false, false, L"no error",
       {"WinCE-X86\\Vestrum\\Vestrum.exe", "WinCE-X86\\Vestrum\\VestrumHelper.exe", "WinCE-X86\\Windows\\Vestrum.cpl"}},
      {"desktop Windows", L"Win32", true, true, L"Restore on Win32 not supported", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManagerPanel panel;
    PrepareSource(c.withTable);
    // Failing backups are compared by their exact text: the ARM case without the table, and the
    // refusal of Win32.
    ASSERT_EQ(ErrorOf([&] { Backup(kVrp, {ManagerItem(c.platform, c.fonts)}); }), c.error);
    // Failing cases end here; their entry sets are left empty and unchecked.
    if (c.error != L"no error") continue;
    EXPECT_EQ(Entries(kVrp, L"ORVAVestrum"), c.entries);
    const std::string index = ReadEntry(kVrp, L"index.xml");
    EXPECT_TRUE(Has(index, "ComponentVersion=\"2\"")) << index;
    // All three successful platforms must record the same version pair taken from the prepared
    // Vestrum.exe.
    EXPECT_TRUE(Has(index, "Platform=\"" + Narrow(c.platform) + "\" Version=\"2020000\" DisplayVersion=\"2.2.0\""))
        << index;
  }
  // Without a Platform parameter the backup fails, so no platform is taken from the panel itself.
  ManagerPanel panel;
  PrepareSource();
  EXPECT_NE(ErrorOf([] { Backup(kVrp, {{L"ORVAVestrum", {{L"SourceDir", kSource}}}}); }), L"no error")
      << "no platform, no default";
}

TEST(ORVAVestrum, RestoreUpdatesTheManagerOverTheOlderLayout) {
  struct Case {
    const char* what;
    int kind;
    // Files of the older layout written with content "old" before the restore.
    std::vector<std::wstring> oldLayout;  // files of the older layout on the panel
    bool stubInstalled;
    std::vector<std::wstring> cleanup;
  } cases[] = {
      {"the older helper still there: the stub takes the older applet's name", 2,
       {kOldManagerProgram, kOldHelperProgram, kOldManagerApplet, kOldManagerAppletCopy},
       true,
       {L"\\MMCMemory", L"\\MMCMemory\\CopyToWindows", kInstalled}},
      {"only the older manager: migrated without the stub", 2,
       {kOldManagerProgram, kOldManagerAppletCopy},
       false,
       {L"\\MMCMemory", L"\\MMCMemory\\CopyToWindows", kInstalled}},
      {"no older layout", 2, {}, false, {kInstalled}},
      {"X86: the layout carries no stub", 1,
       {kOldManagerProgram, kOldHelperProgram},
       false,
       {L"\\MMCMemory", L"\\MMCMemory\\CopyToWindows", L"\\Program Files\\Vestrum"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManagerPanel panel(c.kind);
    const std::wstring platform = c.kind == 2 ? L"WinCE-ARM" : L"WinCE-X86";
    const std::wstring install = c.kind == 2 ? kInstalled : L"\\Program Files\\Vestrum";
    PrepareSource();
    Backup(kVrp, {ManagerItem(platform)});
    for (const std::wstring& file : c.oldLayout) ASSERT_TRUE(Put(file, "old"));
    ASSERT_TRUE(Put(install + L"\\VestrumHelper.exe", "old helper"));
    // config.xml is not in the repository; it must survive unchanged, so the restore keeps the
    // install folder's other files.
    ASSERT_TRUE(Put(install + L"\\config.xml", "settings"));

    const auto keysBefore = RegistryByKey();
    const auto filesBefore = Tree(panel.Fs());
    RestoreArea area;
    const RestoreResult result = Restore(kVrp, {{L"ORVAVestrum", {}}}, [&](RestoreComponent& component) {
      area = dynamic_cast<ORVAVestrum&>(component).GetRestoreArea();
    });
    ExpectInsideArea(area, keysBefore, filesBefore, panel.Fs());
    // Unlike the MPI server, this restore asks for a reboot in every case.
    EXPECT_TRUE(result.reboot);
    // Compared as sets, so order is free. \MMCMemory and CopyToWindows appear only in cases with
    // files of the older layout.
    EXPECT_EQ(std::set<std::wstring>(result.cleanup.begin(), result.cleanup.end()),
              std::set<std::wstring>(c.cleanup.begin(), c.cleanup.end()));
    EXPECT_FALSE(Exists(L"\\MMCMemory\\ORVAVestrum"));
    // The stub applet takes the older applet copy's name only in the first case, where the older
    // helper program was present.
    EXPECT_EQ(Get(kOldManagerAppletCopy), c.stubInstalled ? std::optional<std::string>("stub applet") : std::nullopt);
    // The new applet lands in \MMCMemory\CopyToWindows in every case, X86 included.
    EXPECT_EQ(Get(L"\\MMCMemory\\CopyToWindows\\Vestrum.cpl"), "new applet");
    EXPECT_EQ(Get(install + L"\\Vestrum.exe"), VersionedExe(2, 2, 0, 0));
    EXPECT_EQ(Get(install + L"\\VestrumHelper.exe"), "new helper");
    EXPECT_EQ(Get(install + L"\\Vestrum.cpl"), "new applet");
    EXPECT_EQ(Get(install + L"\\Fonts\\Symbols.ttf"), "font");
    EXPECT_EQ(Get(install + L"\\config.xml"), "settings");
    // Dummy.cpl is installed only for kind 2.
    EXPECT_EQ(Exists(install + L"\\Dummy.cpl"), c.kind == 2);
    // The autorun entry starts the new helper from the install folder. Its dependency value is
    // compared byte for byte.
    EXPECT_EQ(GetSz(kLm, L"init", L"Launch61"), install + L"\\VestrumHelper.exe");
    EXPECT_EQ(GetBin(kLm, L"init", L"Depend61"), (std::vector<std::uint8_t>{0x32, 0x00}));
    // The restore itself must not register the .vrp association.
    EXPECT_FALSE(reg::KeyExists(kCr, L".vrp")) << "the helper writes the association at its start";
  }
}

// Removing an ARM-only applet from the archive makes the restore refuse before touching anything.
// The helper runs on, the old files are unchanged, and no autorun entry appears.
TEST(ORVAVestrum, RestoreOfAnIncompleteRepositoryChangesNothing) {
  ManagerPanel panel;
  panel.clock().SetWaitGraceMs(5000);
  PrepareSource();
  Backup(kVrp, {ManagerItem(L"WinCE-ARM")});
  ce::testing::RunHostCommand("zip -q -d '" + panel.HostPath(kVrp) + "' 'ORVAVestrum\\\\WinCE-ARM\\\\Windows\\\\Dummy.cpl'");
  for (const std::wstring& file : {std::wstring(kOldManagerProgram), std::wstring(kOldHelperProgram)})
    ASSERT_TRUE(Put(file, "old"));
  ASSERT_TRUE(Put(kInstalled + L"\\VestrumHelper.exe", "old helper"));
  // The helper is started so that the refusal can be shown to precede its stop.
  auto helper = Start(kInstalled + L"\\VestrumHelper.exe", L"ORVAVestrumHelper");
  EXPECT_EQ(ErrorOf([] { Restore(kVrp, {{L"ORVAVestrum", {}}}); }), L"ORVAVestrum: Dummy.cpl not found in the repository");
  EXPECT_EQ(helper->ExitCode(0), ce::STILL_ACTIVE);
  EXPECT_EQ(Get(kOldManagerProgram), "old");
  EXPECT_EQ(Get(kInstalled + L"\\VestrumHelper.exe"), "old helper");
  EXPECT_EQ(GetSz(kLm, L"init", L"Launch61"), std::nullopt);
}

// Measures virtual time around StopResidentHelper.
TEST(ORVAVestrum, ResidentHelperIsAskedToQuitThenTerminated) {
  struct Case {
    const char* what;
    const wchar_t* helperImage;   // nullptr: no helper runs
    bool ignoresQuit;
    ce::DWORD exitCode;           // 0: ended on its quit message, 999: terminated
    std::uint64_t minElapsedMs;
    std::uint64_t maxElapsedMs;
  } cases[] = {
      {"answers its quit message", L"VestrumHelper.exe", false, 0, 0, 14999},
      {"the older layout's helper", L"ORVAVestrumHelper.exe", false, 0, 0, 14999},
      {"ignores it: terminated after 15 polls", L"VestrumHelper.exe", true, 999, 15000, 34999},
      {"no helper: nothing is posted", nullptr, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManagerPanel panel(2, c.ignoresQuit);
    // When the helper ignores quit, a short real-time grace lets the virtual clock run through the
    // polls quickly. Otherwise five seconds give the stub time to answer.
    panel.clock().SetWaitGraceMs(c.ignoresQuit ? 300 : 5000);
    for (const wchar_t* program : {L"VestrumHelper.exe", L"ORVAVestrumHelper.exe", L"NotVestrumHelper.exe"})
      ASSERT_TRUE(Put(kInstalled + L"\\" + program, "MZ"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\Tools\\Watcher.exe", "MZ"));
    std::unique_ptr<Started> helper, watcher;
    // With no helper image, only the Watcher with the helper's class runs.
    if (c.helperImage)
      helper = Start(kInstalled + L"\\" + c.helperImage, L"ORVAVestrumHelper");
    else
      watcher = Start(L"\\MMCMemory\\Tools\\Watcher.exe", L"ORVAVestrumHelper");
    auto other = Start(kInstalled + L"\\NotVestrumHelper.exe", L"NotVestrumHelperWnd");

    const std::uint64_t before = panel.clock().MonotonicMs();
    StopResidentHelper();
    const std::uint64_t elapsed = panel.clock().MonotonicMs() - before;
    if (helper) {
      EXPECT_EQ(helper->ExitCode(), c.exitCode);
    }
    if (watcher) {
      EXPECT_EQ(watcher->ExitCode(0), ce::STILL_ACTIVE) << "a message was posted";
    }
    // The ignoring case expects at least 15000 ms for its 15 polls, an average of at least 1000 ms
    // each. With no helper the bounds are 0 and 0, so nothing was waited for.
    EXPECT_GE(elapsed, c.minElapsedMs);
    EXPECT_LE(elapsed, c.maxElapsedMs);
    EXPECT_EQ(other->ExitCode(0), ce::STILL_ACTIVE) << "its name merely holds the helper's";
  }
}

TEST(ORVAVestrum, StoredMinimumComponentVersion) {
  // A stored minimum of 2 equals the stored ComponentVersion and restores. A minimum of 3 is
  // refused before the helper is installed.
  for (int minimum : {2, 3}) {
    SCOPED_TRACE(minimum);
    ManagerPanel panel;
    PrepareSource();
    Backup(kVrp, {ManagerItem(L"WinCE-ARM")});
    EditIndex(panel.HostPath(kVrp), [&](std::string& index) {
      // Inserts the minimum right after the stored ComponentVersion attribute, leaving the rest of
      // the index as the backup wrote it.
      ReplaceAll(index, "ComponentVersion=\"2\"", "ComponentVersion=\"2\" MinimumComponentVersion=\"" + std::to_string(minimum) + "\"");
    });
    if (minimum == 2) {
      EXPECT_EQ(ErrorOf([&] { Restore(kVrp, {{L"ORVAVestrum", {}}}); }), L"no error");
      EXPECT_EQ(Get(kInstalled + L"\\VestrumHelper.exe"), "new helper");
    } else {
      EXPECT_THROW(Restore(kVrp, {{L"ORVAVestrum", {}}}), repository::RuntimeOutdatedException);
      EXPECT_FALSE(Exists(kInstalled + L"\\VestrumHelper.exe"));
    }
  }
}

TEST(ORVAVestrum, AssociationIsTheOneTheHelperChecksFor) {
  // Both panel kinds are checked, since the manager's path in the association follows each kind's
  // install folder.
  for (int kind : {2, 1}) {
    SCOPED_TRACE(kind);
    ManagerPanel panel(kind);
    RecordingRepository repository;
    ORVAVestrum(repository).RegisterVrpFileAssociation();
    const std::wstring manager = kind == 2 ? L"\\MMCMemory\\Vestrum\\Vestrum.exe" : L"\\Program Files\\Vestrum\\Vestrum.exe";
    EXPECT_EQ(GetSz(kCr, L".vrp", L""), L"vrpfile");
    // The open command quotes both the manager's path and the %1 argument.
    EXPECT_EQ(GetSz(kCr, L"vrpfile\\shell\\open\\command", L""), L"\"" + manager + L"\" \"%1\"");
    // The icon is the manager's resource -128.
    EXPECT_EQ(GetSz(kCr, L"vrpfile\\DefaultIcon", L""), manager + L",-128");
  }
}

}  // namespace
