// The helper's start: where it runs from, what it installs and retires, what it keeps in order on
// the install path (clean-up, HMI runtime, autorun, ".vrp" association, follow-up), the image
// number and the failure that ends the module manager.
#include <gtest/gtest.h>

#include "FixedPaths.h"
#include "HelperMain.h"
#include "Installation.h"
#include "ManagerConfig.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/StringUtils.h"
#include "OsVersion.h"
#include "VrpAssociation.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "helper_fixture.h"

namespace {

namespace reg = OrvaUtils::Registry;
using ce::testing::GetPanelFile;
using ce::testing::MakePanelDir;
using ce::testing::PutPanelFile;

// The manager's config file: Check loads it before the installation check and saves it after, and
// CleanupDirectories reads it again.
const wchar_t* const kConfig = L"\\MMCMemory\\Vestrum\\config.xml";

// True for files and directories alike; any path whose attributes cannot be read counts as absent.
bool Exists(const std::wstring& path) { return ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES; }

// Both external disks as fixed volumes, and the programs the helper starts played by a recorder.
ce::PanelConfig StartupPanel() {
  ce::PanelConfig config = ce::PanelConfig::Default();
  ce::VolumeConfig* disk = config.FindVolume(L"Hard Disk");
  disk->external = false;
  disk->attached = true;
  // The disk is made fixed and attached before this copy, so "Hard Disk2" gets every setting of
  // the first disk with only its name changed.
  ce::VolumeConfig second = *disk;
  second.name = L"Hard Disk2";
  config.volumes.push_back(second);
  // Both programs the helper may start run the recorder, which Started reads back from
  // \MMCMemory\started.txt as one "path|arguments" line per start.
  const std::string recorder = ce::testing::ProgramPath("helper_recorder");
  config.programs.push_back({L"Vestrum.exe", recorder, {}});
  config.programs.push_back({L"VestrumHelper.exe", recorder, {}});
  return config;
}

std::wstring Text(ce::HKEY root, const std::wstring& key, const std::wstring& name) {
  try {
    reg::KeyHandle handle(root, key);
    std::wstring text;
    reg::GetString(handle, name, text);
    return text;
  } catch (const OrvaUtils::Exception&) {
    return L"<none>";
  }
}

class StartupTest : public ::testing::Test {
 protected:
  // panel_ is built in the initializer list, so the factory keys and the manager folder go into
  // this test's panel; log_ is declared after panel_ and so is built after it.
  StartupTest() : panel_(StartupPanel()) {
    FactoryKeys();
    MakePanelDir(GetManagerFolder());
  }
  // The keys every panel leaves the factory with that the start-up reads or writes under.
  static void FactoryKeys() {
    reg::KeyHandle orva(ce::HKEY_LOCAL_MACHINE, L"ORVA", 0);
    // The image version; OsVersionNumber takes the number after the point, 14 here.
    reg::SetString(orva, L"Version", L"4613027C.14");
    reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
  }

  // Runs the installation check as the helper does with its image at modulePath (an image file is
  // put there) and config.xml as it is on the panel; the state afterwards.
  bool Check(const std::wstring& modulePath) {
    // Everything before the last backslash: "\Hard Disk\Vestrum\VestrumHelper.exe" gives "\Hard
    // Disk\Vestrum".
    std::wstring folder = modulePath.substr(0, modulePath.rfind(L'\\'));
    CreateTree(folder);
    // A file a test put there is kept; otherwise the image reads "helper image", which the install
    // tests look for in the installed copy.
    if (!Exists(modulePath)) PutPanelFile(modulePath, "helper image");
    // config.xml is loaded fresh, handed to the check and saved afterwards, so what the check
    // records is what CleanupDirectories later reads. The return value is whether the check asked
    // for a restart.
    ManagerConfig config(kConfig);
    StartupState state(modulePath, config);
    CheckInstallation(state);
    config.Save();
    return state.restart;
  }
  static void CreateTree(const std::wstring& folder) {
    // Creates each prefix from the second backslash on, then the whole path: "\Hard
    // Disk2\Tools\Sub" makes "\Hard Disk2", then "\Hard Disk2\Tools", then itself. Results are not
    // checked, so folders that already exist do no harm.
    for (std::size_t at = folder.find(L'\\', 1); ; at = folder.find(L'\\', at + 1)) {
      ce::CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
      if (at == std::wstring::npos) break;
    }
  }
  std::vector<std::wstring> CleanupDirectories() { return ManagerConfig(kConfig).GetCleanupDirectories(); }
  // What the recorder noted about the programs started, once count of them have started.
  std::string Started(std::size_t count) {
    std::string text;
    // Makes up to 3000 reads 20 ms apart, about 60 s, counting each started program as one
    // newline-ended line. Whatever was read is returned even when fewer lines came, so the
    // caller's comparison shows the shortfall.
    for (int i = 0; i < 3000; ++i) {
      text = GetPanelFile(L"\\MMCMemory\\started.txt").value_or("");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      ce::Sleep(20);
    }
    return text;
  }

  ce::testing::TempPanel panel_;
  LogCapture log_;
};

TEST(OsVersion, NumberAfterTheFirstPoint) {
  struct Case {
    const wchar_t* version;
    std::uint32_t number;
  };
  const Case cases[] = {{L"4613027C.17", 17},    {L"4613027C.14", 14}, {L"4613027C.15", 15},
                        {L"no point", 0},         {L"4613027C.", 0},    {L"x. 16b", 16},
                        {L"1.2.3", 2},            {L"a.b.3", 0},        {L"4613027C.-1", 4294967295u},
                        {L"4613027C.99999999999", 2147483647}};
  // The table takes the digits after the first point, skipping leading space and ignoring trailing
  // text ("x. 16b" is 16, "1.2.3" is 2). No number gives 0, "-1" wraps to 4294967295, and a value
  // past the int range stops at 2147483647.
  for (const Case& c : cases) EXPECT_EQ(OsVersionNumber(c.version), c.number) << c.version;
}

TEST_F(StartupTest, WithoutTheImageVersionTheModuleManagerDoesNotRun) {
  // Without the ORVA key the version cannot be read: the manager ends with exit code 1 and the
  // registry exception logged, before its "terminated" message.
  reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"ORVA");
  int exitCode = 0;
  RunModuleManager(exitCode);
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(log_.Has(L"Exception OrvaUtils::Registry::RegistryException: Cannot open subkey 'ORVA'"));
  EXPECT_FALSE(log_.Has(L"Module manager terminated"));
}

TEST_F(StartupTest, AutorunEntryWrittenWhenMissingOrNotTheHelpers) {
  struct Case {
    const wchar_t* launch;  // null: none
    bool depend;
    bool rewritten;
  };
  // The entry is left alone only when Launch61 names the helper's path, compared without case, and
  // Depend61 is present. A missing entry, a missing Depend61 or another path is rewritten.
  const Case cases[] = {{nullptr, false, true},
                        {L"\\MMCMemory\\Vestrum\\VestrumHelper.exe", true, false},
                        {L"\\mmcmemory\\VESTRUM\\vestrumhelper.EXE", true, false},
                        {L"\\MMCMemory\\Vestrum\\VestrumHelper.exe", false, true},
                        {L"\\Windows\\VestrumHelper.exe", true, true}};
  for (const Case& c : cases) {
    // Each case starts from an empty init key.
    reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"init");
    {
      // The handle lives only in this block, so the key is closed before the check opens it.
      reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
      if (c.launch) reg::SetString(init, L"Launch61", c.launch);
      if (c.depend) reg::SetBinary(init, L"Depend61", {0x32, 0x00});
    }
    log_.Clear();
    EXPECT_FALSE(Check(GetHelperExePath()));
    EXPECT_EQ(log_.Has(L"Configuring my autorun"), c.rewritten) << (c.launch ? c.launch : L"none");
    // Afterwards the entry names the helper and the dependency is 0x32, 0x00, whether it was
    // rewritten or not.
    EXPECT_EQ(OrvaUtils::EqualsNoCase(Text(ce::HKEY_LOCAL_MACHINE, L"init", L"Launch61"), GetHelperExePath()), true);
    reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init");
    std::vector<std::uint8_t> depend, buffer;
    reg::ReadBinary(buffer, init, L"Depend61", depend);
    EXPECT_EQ(depend, (std::vector<std::uint8_t>{0x32, 0x00}));
  }
}

TEST_F(StartupTest, VrpAssociationCheckedAndWrittenForTheManager) {
  const std::wstring manager = GetManagerExePath();
  // A fresh panel has no association; the first check writes it and logs that it did.
  EXPECT_FALSE(IsVrpAssociationConfigured(manager));
  EXPECT_FALSE(Check(GetHelperExePath()));
  EXPECT_TRUE(log_.Has(L"Associate .vrp file to Vestrum.exe"));
  struct Row {
    const wchar_t* key;
    const wchar_t* name;
    std::wstring data;
  };
  // The five entries are the type name, its icon from the manager's resource, the open command
  // with quoted program and argument, the extension's type, and an empty NullFile under ShellNew.
  const Row rows[] = {{L"vrpfile", L"", L"Orva Software Repository"},
                      {L"vrpfile\\DefaultIcon", L"", manager + L",-128"},
                      {L"vrpfile\\shell\\open\\command", L"", L"\"\\MMCMemory\\Vestrum\\Vestrum.exe\" \"%1\""},
                      {L".vrp", L"", L"vrpfile"},
                      {L".vrp\\ShellNew", L"NullFile", L""}};
  for (const Row& row : rows) EXPECT_EQ(Text(ce::HKEY_CLASSES_ROOT, row.key, row.name), row.data) << row.key;
  EXPECT_TRUE(IsVrpAssociationConfigured(manager));
  // The association only counts for the manager path it names.
  EXPECT_FALSE(IsVrpAssociationConfigured(L"\\Other\\Vestrum.exe"));

  log_.Clear();
  EXPECT_FALSE(Check(GetHelperExePath()));
  EXPECT_FALSE(log_.Has(L"Associate .vrp file to Vestrum.exe")) << "in place: not written again";

  struct Spoiled {
    const wchar_t* key;
    std::wstring data;
  };
  // Each entry spoils one value: the extension points elsewhere, the command lacks its quotes, or
  // the command differs only in case. Unlike the autorun path, this comparison counts case.
  const Spoiled spoiled[] = {{L".vrp", L"otherfile"},
                             {L"vrpfile\\shell\\open\\command", L"\\MMCMemory\\Vestrum\\Vestrum.exe %1"},
                             {L"vrpfile\\shell\\open\\command", L"\"\\mmcmemory\\vestrum\\vestrum.exe\" \"%1\""}};
  for (const Spoiled& s : spoiled) {
    // Registering anew before each spoil leaves only that one value wrong.
    RegisterVrpFileAssociation(manager);
    reg::KeyHandle key(ce::HKEY_CLASSES_ROOT, s.key);
    reg::SetString(key, L"", s.data);
    EXPECT_FALSE(IsVrpAssociationConfigured(manager)) << s.key;
  }
  // Removing the type key as a whole also fails the check.
  reg::DeleteKeyTree(ce::HKEY_CLASSES_ROOT, L"vrpfile");
  EXPECT_FALSE(IsVrpAssociationConfigured(manager));
}

// Only the "_rm_" entries go; a directory that keeps one stays listed, the others leave the list.
TEST_F(StartupTest, CleanupLeftoversKeepsListedWhatCouldNotGo) {
  MakePanelDir(L"\\MMCMemory\\Clean");
  PutPanelFile(L"\\MMCMemory\\Clean\\_rm_old.exe", "x");
  MakePanelDir(L"\\MMCMemory\\Clean\\_rm_folder");
  PutPanelFile(L"\\MMCMemory\\Clean\\_rm_folder\\deep.txt", "x");
  PutPanelFile(L"\\MMCMemory\\Clean\\kept.txt", "x");
  MakePanelDir(L"\\MMCMemory\\Busy");
  PutPanelFile(L"\\MMCMemory\\Busy\\_rm_running.exe", "x");
  // The file is opened with no sharing, so it cannot be deleted while this handle is held.
  ce::HANDLE busy = ce::CreateFileW(L"\\MMCMemory\\Busy\\_rm_running.exe", ce::GENERIC_READ, 0, nullptr,
                                    ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, ce::INVALID_HANDLE_VALUE);
  // The flash is writable only while unlocked, and it is locked again before the check, so the
  // check must unlock it itself to remove \NANDFlash\Old\_rm_x.
  OrvaUtils::FlashLock::UnlockDevice();
  MakePanelDir(L"\\NANDFlash\\Old");
  PutPanelFile(L"\\NANDFlash\\Old\\_rm_x", "x");
  OrvaUtils::FlashLock::LockDevice();
  {
    ManagerConfig config(kConfig);
    // \Busy is listed twice and \Missing does not exist. Both \Busy entries remain while the held
    // file stays, and \Missing leaves the list like the cleaned directories.
    for (const wchar_t* d : {L"\\MMCMemory\\Clean", L"\\MMCMemory\\Busy", L"\\NANDFlash\\Old", L"\\Missing",
                             L"\\MMCMemory\\Busy"})
      config.AddCleanupDirectory(d);
    config.Save();
  }
  EXPECT_FALSE(Check(GetHelperExePath()));
  EXPECT_FALSE(Exists(L"\\MMCMemory\\Clean\\_rm_old.exe"));
  EXPECT_FALSE(Exists(L"\\MMCMemory\\Clean\\_rm_folder"));
  EXPECT_TRUE(Exists(L"\\MMCMemory\\Clean\\kept.txt")) << "not a leftover";
  EXPECT_FALSE(Exists(L"\\NANDFlash\\Old\\_rm_x")) << "the flash was unlocked for it";
  EXPECT_EQ(OrvaUtils::FlashLock::Holders(), 0) << "and locked again";
  EXPECT_EQ(CleanupDirectories(), (std::vector<std::wstring>{L"\\MMCMemory\\Busy", L"\\MMCMemory\\Busy"}));
  EXPECT_TRUE(log_.Has(L"Path \\MMCMemory\\Busy not cleaned up"));

  // With the handle closed the leftover goes and the list empties.
  ce::CloseHandle(busy);
  EXPECT_FALSE(Check(GetHelperExePath()));
  EXPECT_TRUE(CleanupDirectories().empty());
}

TEST_F(StartupTest, HmiRuntimeProgramPutBackFromItsBackup) {
  // prepare leaves a backup of the runtime beside either a plain file or, when blocked, a
  // non-empty folder in the program's place, then locks the flash again.
  auto prepare = [](bool blocked) {
    OrvaUtils::FlashLock::UnlockDevice();
    MakePanelDir(L"\\NANDFlash\\CastrelHMI");
    PutPanelFile(L"\\NANDFlash\\CastrelHMI\\_backup_CastrelHMICE.exe", "runtime");
    if (blocked) {
      // A folder in the program's place: the move cannot go through.
      MakePanelDir(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe");
      PutPanelFile(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe\\x", "x");
    } else {
      PutPanelFile(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe", "helper copy");
    }
    OrvaUtils::FlashLock::LockDevice();
  };
  prepare(false);
  EXPECT_FALSE(Check(GetHelperExePath()));
  EXPECT_TRUE(log_.Has(L"Castrel needs a cleanup"));
  EXPECT_TRUE(log_.Has(L"Castrel cleanup succeded"));
  // The backup's content replaces the helper's copy and the backup is gone; Holders at 0 means no
  // unlock is left held.
  EXPECT_EQ(GetPanelFile(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"), "runtime");
  EXPECT_FALSE(Exists(L"\\NANDFlash\\CastrelHMI\\_backup_CastrelHMICE.exe"));
  EXPECT_EQ(OrvaUtils::FlashLock::Holders(), 0);

  // A second panel built the same way, whose registry needs the factory keys written again.
  ce::testing::TempPanel other(StartupPanel());
  FactoryKeys();
  log_.Clear();
  prepare(true);
  EXPECT_FALSE(Check(GetHelperExePath()));
  // The blocked move is logged as a failure, and the flash still ends locked: creating a directory
  // on it fails.
  EXPECT_EQ(log_.Texts(1), std::vector<std::wstring>{L"Failed to cleanup castrel"});
  EXPECT_EQ(OrvaUtils::FlashLock::Holders(), 0);
  EXPECT_FALSE(ce::CreateDirectoryW(L"\\NANDFlash\\written-after", nullptr)) << "the flash is locked again";
}

// A restore recorded as in progress: the manager is started with "-wait", the record stays.
TEST_F(StartupTest, FollowUpStartsTheManagerAndKeepsTheRecord) {
  {
    ManagerConfig config(kConfig);
    RestoreRecord record;
    record.inProgress = true;
    record.repositoryPath = L"\\SDMemory\\features.vrp";
    record.components = {L"OSConfigurationLocale"};
    config.AddRestoreRecord(record);
    config.Save();
  }
  PutPanelFile(GetManagerExePath(), "manager image");
  const std::string before = GetPanelFile(kConfig).value_or("");
  EXPECT_FALSE(Check(GetHelperExePath()));
  EXPECT_TRUE(log_.Has(L"Follow up needed"));
  // The recorder's line holds the manager's path and the "-wait" argument.
  EXPECT_EQ(Started(1), "\\MMCMemory\\Vestrum\\Vestrum.exe|-wait\n");
  // config.xml is byte for byte as before, so the record stays in progress.
  EXPECT_EQ(GetPanelFile(kConfig), before);
}

// Started from elsewhere while the helper is installed: what is retired and listed for clean-up.
// config.xml carries the clean-up directories and restore records across the restart: a save that
// fails is told in the log, and the file on the panel stays as it was.
TEST_F(StartupTest, AConfigXmlThatCannotBeSavedIsLogged) {
  PutPanelFile(kConfig, "<Config/>");
  // The injected failure hits the ".new" side file of the save. The save fails, the failure is
  // logged, and config.xml keeps its old text.
  ce::InjectFault({"file:" + std::string("\\MMCMemory\\Vestrum\\config.xml.new"), 112, 0, -1});
  ManagerConfig config(kConfig);
  config.AddCleanupDirectory(L"\\Hard Disk");
  EXPECT_FALSE(SaveConfig(config));
  ce::ClearInjectedFaults();
  EXPECT_EQ(log_.Texts(1), std::vector<std::wstring>{L"Cannot save \\MMCMemory\\Vestrum\\config.xml"});
  EXPECT_EQ(GetPanelFile(kConfig), "<Config/>");

  // The installation check on the install path saves it the same way.
  ce::InjectFault({"file:" + std::string("\\MMCMemory\\Vestrum\\config.xml.new"), 112, 0, -1});
  PutPanelFile(GetHelperExePath(), "helper");
  log_.Clear();
  // The same config, still holding \Hard Disk, goes through the install-path check, which logs the
  // same failure.
  StartupState state(GetHelperExePath(), config);
  CheckInstallation(state);
  ce::ClearInjectedFaults();
  EXPECT_TRUE(log_.Has(L"Cannot save \\MMCMemory\\Vestrum\\config.xml"));
  // With the injected failures cleared, the same config saves.
  EXPECT_TRUE(SaveConfig(config)) << "once the card takes it again";
}

TEST_F(StartupTest, StartLocationsRetired) {
  struct Case {
    const wchar_t* module;
    const wchar_t* removed;  // gone afterwards
    const wchar_t* kept;     // still there afterwards
    const wchar_t* cleanup;
  };
  // A folder is retired whole when it lies inside a disk's root by whole names, and its parent is
  // listed for clean-up; otherwise only the program goes and its own folder is listed. The second
  // case keeps the caller's spelling, "\mmcmemory", in the list.
  const Case cases[] = {
      {L"\\MMCMemory\\ORVAVestrum\\VestrumHelper.exe", L"\\MMCMemory\\ORVAVestrum", L"\\MMCMemory", L"\\MMCMemory"},
      {L"\\mmcmemory\\orvavestrum\\ORVAVestrumHelper.exe", L"\\MMCMemory\\ORVAVestrum", L"\\MMCMemory",
       L"\\mmcmemory"},
      {L"\\Hard Disk\\Vestrum\\VestrumHelper.exe", L"\\Hard Disk\\Vestrum", L"\\Hard Disk", L"\\Hard Disk"},
      {L"\\Hard Disk2\\Tools\\Sub\\VestrumHelper.exe", L"\\Hard Disk2\\Tools\\Sub", L"\\Hard Disk2\\Tools",
       L"\\Hard Disk2\\Tools"},
      // Not inside "\Hard Disk" by whole names: only the program goes.
      {L"\\Hard DiskX\\Vestrum\\VestrumHelper.exe", L"\\Hard DiskX\\Vestrum\\VestrumHelper.exe",
       L"\\Hard DiskX\\Vestrum\\other.txt", L"\\Hard DiskX\\Vestrum"},
      // A disk itself is never removed as a whole.
      {L"\\Hard Disk\\VestrumHelper.exe", L"\\Hard Disk\\VestrumHelper.exe", L"\\Hard Disk\\other.txt",
       L"\\Hard Disk"},
      {L"\\Temp\\VestrumHelper.exe", L"\\Temp\\VestrumHelper.exe", L"\\Temp\\other.txt", L"\\Temp"},
      // A copy of another name inside the install folder: the folder stays.
      {L"\\MMCMemory\\Vestrum\\Copy.exe", L"\\MMCMemory\\Vestrum\\Copy.exe", L"\\MMCMemory\\Vestrum\\VestrumHelper.exe",
       L"\\MMCMemory\\Vestrum"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh panel with the helper already installed, so a retirement in one case
    // cannot touch the next and nothing needs copying.
    ce::testing::TempPanel panel(StartupPanel());
    FactoryKeys();
    CreateTree(GetManagerFolder());
    PutPanelFile(GetHelperExePath(), "installed helper");
    std::wstring folder = std::wstring(c.module).substr(0, std::wstring(c.module).rfind(L'\\'));
    CreateTree(folder);
    // A file beside the program shows whether its folder went whole.
    PutPanelFile(folder + L"\\other.txt", "x");
    log_.Clear();
    // A start from outside the install folder asks for a restart.
    EXPECT_TRUE(Check(c.module)) << c.module;
    EXPECT_FALSE(Exists(c.removed)) << c.module;
    EXPECT_TRUE(Exists(c.kept)) << c.module;
    EXPECT_EQ(CleanupDirectories(), std::vector<std::wstring>{c.cleanup}) << c.module;
    EXPECT_EQ(GetPanelFile(GetHelperExePath()), "installed helper") << "nothing copied: " << c.module;
    EXPECT_TRUE(log_.Has(L"I am not executing from the right path (" + folder + L")")) << c.module;
  }
}

TEST_F(StartupTest, InstalledFromTheOldFolderWithNothingElseToInstall) {
  // Nothing was installed, so the running image is copied as the helper, and the old folder goes
  // with \MMCMemory listed.
  EXPECT_TRUE(Check(L"\\MMCMemory\\ORVAVestrum\\ORVAVestrumHelper.exe"));
  EXPECT_TRUE(log_.Has(L"Installing vestrum in the right path"));
  EXPECT_EQ(GetPanelFile(GetHelperExePath()), "helper image");
  EXPECT_FALSE(Exists(GetManagerExePath())) << "no disk holds the manager";
  EXPECT_FALSE(Exists(L"\\MMCMemory\\ORVAVestrum"));
  EXPECT_EQ(CleanupDirectories(), std::vector<std::wstring>{L"\\MMCMemory"});
}

// The disk's manager folder is copied without overwriting; the disk's folder goes.
TEST_F(StartupTest, InstalledFromTheManagerFolderOnAnExternalDisk) {
  CreateTree(L"\\Hard Disk2\\Vestrum");
  for (const wchar_t* name : {L"Vestrum.exe", L"VestrumHelper.exe", L"OSImageCompatibility.xml"})
    PutPanelFile(std::wstring(L"\\Hard Disk2\\Vestrum\\") + name, "disk");
  CreateTree(GetManagerFolder());
  // The panel already holds its own OSImageCompatibility.xml, which the copy must leave as it is.
  PutPanelFile(L"\\MMCMemory\\Vestrum\\OSImageCompatibility.xml", "panel");
  EXPECT_TRUE(Check(L"\\Hard Disk2\\Vestrum\\VestrumHelper.exe"));
  EXPECT_EQ(GetPanelFile(GetManagerExePath()), "disk");
  EXPECT_EQ(GetPanelFile(GetHelperExePath()), "disk");
  EXPECT_EQ(GetPanelFile(L"\\MMCMemory\\Vestrum\\OSImageCompatibility.xml"), "panel") << "not overwritten";
  EXPECT_FALSE(Exists(L"\\Hard Disk2\\Vestrum"));
  // The disk's folder is retired whole and the disk itself is listed.
  EXPECT_EQ(CleanupDirectories(), std::vector<std::wstring>{L"\\Hard Disk2"});
}

// The disk's manager folder lacks the helper: the running one is installed as well, and a start
// from the disk's root leaves the disk and its manager folder alone.
TEST_F(StartupTest, ManagerFolderWithoutTheHelperStillGetsOneInstalled) {
  CreateTree(L"\\Hard Disk\\Vestrum");
  PutPanelFile(L"\\Hard Disk\\Vestrum\\Vestrum.exe", "disk manager");
  EXPECT_TRUE(Check(L"\\Hard Disk\\VestrumHelper.exe"));
  EXPECT_EQ(GetPanelFile(GetManagerExePath()), "disk manager");
  EXPECT_EQ(GetPanelFile(GetHelperExePath()), "helper image");
  EXPECT_TRUE(Exists(L"\\Hard Disk\\Vestrum\\Vestrum.exe"));
  EXPECT_FALSE(Exists(L"\\Hard Disk\\VestrumHelper.exe"));
  EXPECT_EQ(CleanupDirectories(), std::vector<std::wstring>{L"\\Hard Disk"});
}

TEST_F(StartupTest, CopiesThatFailAreReported) {
  try {
    // The destination comes first; a missing source is reported as "Cannot find" with the source
    // path.
    CopyFileChecked(GetHelperExePath(), L"\\Temp\\Missing.exe");
    ADD_FAILURE() << "copied from nothing";
  } catch (const OrvaUtils::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"Cannot find \\Temp\\Missing.exe to copy");
  }
  PutPanelFile(L"\\Temp\\Helper.exe", "new");
  CreateTree(GetManagerFolder());
  PutPanelFile(GetHelperExePath(), "old");
  // An injected failure on the destination makes the copy fail. The message names source and
  // destination, and the installed file keeps its old content.
  ce::InjectFault({"file:" + std::string("\\MMCMemory\\Vestrum\\VestrumHelper.exe"), 112, 0, -1});
  try {
    CopyFileChecked(GetHelperExePath(), L"\\Temp\\Helper.exe");
    ADD_FAILURE() << "a failed copy passed";
  } catch (const OrvaUtils::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"Cannot copy \\Temp\\Helper.exe to \\MMCMemory\\Vestrum\\VestrumHelper.exe");
  }
  ce::ClearInjectedFaults();
  EXPECT_EQ(GetPanelFile(GetHelperExePath()), "old") << "the installed one stays";
}

}  // namespace
