// Backups and restores end to end through the managers, with test components put in place through
// the factory: archive entries and index.xml, live state brought back, clones, free space, damaged
// and crafted repositories, and failures that must not pass for success.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/Logger.h"
#include "panel/panel.h"
#include "repository/BackupManager.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentCommon.h"
#include "repository/ComponentFactory.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentRepositoryImpl.h"
#include "repository/ComponentXml.h"
#include "repository/Exceptions.h"
#include "repository/Files.h"
#include "repository/PanelPlaces.h"
#include "repository/ProtectedPlaces.h"
#include "repository/RestoreManager.h"
#include "repository/TempDirectory.h"
#include "test_support.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

using namespace repository;
namespace Reg = OrvaUtils::Registry;
using repotest::ErrorOf;
using repotest::Get;
using repotest::MakeDir;
using repotest::Put;

// minizip keeps the directory record of an entry whose local header could not be written; only the
// write-failure test reaches that path.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

namespace {

// What the test components were asked to do, in order.
std::vector<std::wstring> g_calls;

// Keeps one registry key and one folder, and a note of its own.
class Settings : public ComponentCommon {
 public:
  Settings(const std::wstring& name, ComponentRepository& repository) : ComponentCommon(name, 2), repository_(repository) {}

  // On backup this records the call and writes version 2 and the Folder parameter into the
  // component's part of index.xml. It also keeps the Software\Test key, collects the data folder,
  // and stores note.txt as the entry "Settings\\note.txt".
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    g_calls.push_back(L"Backup " + name_);
    xml.SetComponentVersion(2);
    ComponentHelpers::SetParameterAttribute(xml, "Folder", std::wstring(L"\\MMCMemory\\Data"));
    registry.AddKey(L"HKEY_LOCAL_MACHINE\\Software\\Test");
    files.CollectFileSystemPath(L"\\MMCMemory\\Data");
    files.AddComponentBuffer(L"note.txt", std::vector<std::uint8_t>{'n', 'o', 't', 'e'});
  }
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    g_calls.push_back(L"BackupForClone " + name_);
    ComponentCommon::BackupForClone(registry, files, xml);
  }
  // On restore, the folder comes from the Folder parameter read back from index.xml, and the
  // display name is built from it. The call log records componentVersion_ as seen here, which is 2
  // in these tests.
  void Describe(ComponentXml& xml) override {
    g_calls.push_back(L"Describe " + name_ + L" " + std::to_wstring(componentVersion_));
    ComponentHelpers::GetParameterAttribute(xml, "Folder", folder_);
    displayName_ = L"Settings in " + folder_;
  }
  // Restores the key unless it is black-listed, writes back folder_ as Describe set it, and
  // reports to the repository. The folder is added for cleanup twice, and the first test expects
  // it listed once.
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml&) override {
    g_calls.push_back(L"Restore " + name_);
    registry.RestoreAllButBlackList();
    files.RestoreFileSystemPath(folder_);
    repository_.RequireReboot();
    repository_.AddCleanupDirectory(folder_);
    repository_.AddCleanupDirectory(folder_);
    repository_.AddRegistryKey(L"HKEY_LOCAL_MACHINE\\Software\\Test");
  }
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    g_calls.push_back(L"RestoreFromClone " + name_);
    ComponentCommon::RestoreFromClone(registry, files, xml);
  }
  // Claims the Software\Test key and installs folder_ under its file-system entry name, so only
  // that key and that folder pass the area check.
  void DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml&) override {
    area.Key(L"HKEY_LOCAL_MACHINE\\Software\\Test").Install(FilesCommon::FileSystemEntry(folder_), folder_);
  }
  // A test can set the need for a volume through required. Otherwise "\MMCMemory" needs the size
  // of all the component's entries (the empty name), and every other volume needs nothing.
  std::uint64_t GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) override {
    if (auto it = required.find(volume); it != required.end()) return it->second;
    return volume == L"\\MMCMemory" ? files.GetComponentSize(L"") : 0;
  }

  // Static, so it outlives each Settings object; the fixture constructor clears it before every
  // test.
  static inline std::map<std::wstring, std::uint64_t> required;

 private:
  ComponentRepository& repository_;
  std::wstring folder_;
};

// A component whose description or restore fails as the test says.
class Faulty : public ComponentCommon {
 public:
  explicit Faulty(const std::wstring& name) : ComponentCommon(name, 1) {}
  void Backup(ComponentRegistry&, ComponentFiles&, ComponentXml&) override {}
  void Describe(ComponentXml&) override {
    if (describeFailure) describeFailure();
  }
  // The black-list entry is added before the throw, so a failing restore leaves one behind.
  // restoreFailures counts down, so with 1 only the first Restore throws.
  void Restore(ComponentRegistry& registry, ComponentFiles&, ComponentXml&) override {
    g_calls.push_back(L"Restore " + name_);
    registry.AddToBlackList(L"HKEY_LOCAL_MACHINE\\Software", L"Test");
    if (restoreFailures > 0) {
      --restoreFailures;
      throw ComponentException(L"restore failed");
    }
  }
  static inline std::function<void()> describeFailure;
  static inline int restoreFailures = 0;
};

// Stores what a test asks for and declares an area that may not cover it.
class Intruder : public ComponentCommon {
 public:
  explicit Intruder(const std::wstring& name) : ComponentCommon(name, 1) {}
  // Stores storedKey and a buffer of 2 << 20 = 2097152 zero bytes named storedEntry, each only
  // when set, so a case can ask for one without the other.
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml&) override {
    if (!storedKey.empty()) registry.AddKey(storedKey);
    if (!storedEntry.empty()) files.AddComponentBuffer(storedEntry, std::vector<std::uint8_t>(2 << 20, 0));
  }
  void Describe(ComponentXml&) override {}
  // Claims only Software\Intruder, so a stored key elsewhere lies outside the area. With installTo
  // set, it also installs its own entries there with installFlags.
  void DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml&) override {
    area.Key(L"HKEY_LOCAL_MACHINE\\Software\\Intruder");
    if (!installTo.empty()) area.Install(name_, installTo, installFlags);
  }
  // Writes the whole component back (the empty entry name) into installTo.
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml&) override {
    g_calls.push_back(L"Restore " + name_);
    registry.RestoreAll();
    if (!installTo.empty()) files.ExtractComponentPath(installTo, L"");
  }
  // Static, so each test sets them before BackUp builds the component; the fixture constructor
  // clears them.
  static inline std::wstring storedKey, storedEntry, installTo;
  static inline unsigned installFlags = ComponentArea::kAdds;
};

// Keeps the text of every log record, so Logged can look up exact lines.
class Recorder : public Logger::Listener {
 public:
  void OnRecord(const LogEvent& event) override { lines.push_back(event.text); }
  std::vector<std::wstring> lines;
};

class Managers : public ::testing::Test {
 protected:
  // Builds the panel from Config and puts the three test components in the factory for the
  // fixture's lifetime. It then lays down the live state a backup captures: Software\Test with
  // Mode and Level, and \MMCMemory\Data with a 10-byte a.txt and a 200000-byte sub\b.bin.
  Managers()
      : panel_(Config()),
        settings_(L"Settings", [](const std::wstring& n, ComponentRepository& r) { return std::make_unique<Settings>(n, r); }),
        faulty_(L"Faulty", [](const std::wstring& n, ComponentRepository&) { return std::make_unique<Faulty>(n); }),
        intruder_(L"Intruder", [](const std::wstring& n, ComponentRepository&) { return std::make_unique<Intruder>(n); }) {
    // g_calls and the component statics are shared by every test, so each test starts from cleared
    // values.
    g_calls.clear();
    Intruder::storedKey = Intruder::storedEntry = Intruder::installTo = L"";
    Intruder::installFlags = ComponentArea::kAdds;
    Settings::required.clear();
    Faulty::describeFailure = nullptr;
    Faulty::restoreFailures = 0;
    Logger::Instance().AddListener(&log_);
    Reg::KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Software\\Test", 0);
    Reg::SetString(key, L"Mode", L"auto");
    Reg::SetDword(key, L"Level", 3);
    MakeDir(L"\\MMCMemory\\Data");
    MakeDir(L"\\MMCMemory\\Data\\sub");
    Put(L"\\MMCMemory\\Data\\a.txt", "first file");
    Put(L"\\MMCMemory\\Data\\sub\\b.bin", std::string(200000, 'b'));
  }
  // The recorder dies with the fixture, so it is removed from the logger here.
  ~Managers() override { Logger::Instance().RemoveListener(&log_); }

  static ce::PanelConfig Config() {
    ce::PanelConfig c = ce::PanelConfig::Default();
    // Small volumes, quick to fill.
    c.FindVolume(L"MMCMemory")->capacity = 16ull << 20;
    c.FindVolume(L"NANDFlash")->capacity = 1ull << 20;
    // "\Temp" is an external medium that is not attached: its space query answers "not ready".
    ce::VolumeConfig* temp = c.FindVolume(L"Temp");
    temp->external = true;
    temp->attached = false;
    return c;
  }

  // Creates each component through the factory, so the overrides supply it, then runs a plain or a
  // clone backup; Close finishes the archive.
  void BackUp(const std::vector<std::wstring>& names, bool clone) {
    BackupManager manager(archive_);
    for (const auto& name : names) manager.AddComponent(manager.CreateComponent(name));
    if (clone)
      manager.BackupForClone();
    else
      manager.Backup();
    manager.Close();
  }

  std::vector<std::wstring> Entries() {
    zip::ZipReader reader(archive_);
    std::vector<std::wstring> names;
    reader.ListSubPaths(names, L"");
    return names;
  }
  std::string Entry(const std::wstring& name) {
    zip::ZipReader reader(archive_);
    std::vector<std::uint8_t> bytes;
    reader.ReadToBuffer(bytes, name);
    return std::string(bytes.begin(), bytes.end());
  }
  // Returns "<missing>" when the key or the value cannot be read, which shows whether a restore
  // brought the key back.
  std::wstring LiveMode() {
    std::wstring mode = L"<missing>";
    try {
      Reg::KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Software\\Test");
      Reg::GetString(key, L"Mode", mode);
    } catch (const OrvaUtils::Exception&) {
    }
    return mode;
  }
  // Removes the key, deletes a.txt and shrinks b.bin to 7 bytes, so a restore has to bring back
  // all three.
  void ChangeLiveState() {
    Reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\Test");
    ce::DeleteFileW(L"\\MMCMemory\\Data\\a.txt");
    Put(L"\\MMCMemory\\Data\\sub\\b.bin", "changed");
  }
  bool Logged(const std::wstring& line) const {
    return std::find(log_.lines.begin(), log_.lines.end(), line) != log_.lines.end();
  }

  ce::testing::TempPanel panel_;
  ComponentFactory::ScopedOverride settings_;
  ComponentFactory::ScopedOverride faulty_;
  ComponentFactory::ScopedOverride intruder_;
  Recorder log_;
  const std::wstring archive_ = L"\\MMCMemory\\backup.vrp";
};

// Backs up Settings, changes the live state and restores it, checking the archive, index.xml, the
// log and the component calls along the way.
TEST_F(Managers, FeaturesBackupThenRestoreBringsTheStateBack) {
  BackUp({L"Settings"}, false);
  // The order is the component buffer, the registry export, index.xml, and then the collected
  // files in name order.
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"Settings\\note.txt", L"REGISTRY\\Settings.reg", L"index.xml",
                                                  L"FILESYSTEM\\MMCMemory\\Data\\a.txt",
                                                  L"FILESYSTEM\\MMCMemory\\Data\\sub\\b.bin"}));
  const std::string index = Entry(L"index.xml");
  EXPECT_NE(index.find("<BackupInformation Type=\"Backup\"/>"), std::string::npos);
  // The match includes the newline and the indentation, so a change in index.xml layout breaks it.
  EXPECT_NE(index.find("<Component Name=\"Settings\" ComponentVersion=\"2\">\n"
                       "            <Parameters Folder=\"\\MMCMemory\\Data\"/>\n"
                       "        </Component>"),
            std::string::npos)
      << index;
  for (const wchar_t* line : {L"Backup;begin", L"Backup;component begin;Settings", L"Backup;component end;Settings",
                              L"Backup;end"})
    EXPECT_TRUE(Logged(line)) << line;

  ChangeLiveState();
  {
    RestoreManager manager(archive_);
    EXPECT_FALSE(manager.IsClone());
    const auto& components = manager.GetComponents();
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0]->GetDisplayName(), L"Settings in \\MMCMemory\\Data");
    EXPECT_EQ(components[0]->GetComponentVersion(), 2u);
    // GetComponent returns the same object held in the list, and null for a name the repository
    // lacks.
    EXPECT_EQ(manager.GetComponent(L"Settings"), components[0]);
    EXPECT_EQ(manager.GetComponent(L"Other"), nullptr);
    manager.AddComponentsToRestore(components);
    EXPECT_TRUE(manager.HasEnoughSpace());
    EXPECT_TRUE(manager.IsValid());
    manager.Restore();
    manager.Close();
    // The reboot flag, cleanup directories and registry keys are read back from what
    // Settings::Restore reported; the doubled cleanup directory appears once.
    EXPECT_TRUE(manager.IsRebootRequired());
    std::vector<std::wstring> directories, keys;
    manager.GetCleanupDirectories(directories);
    manager.GetRegistryKeys(keys);
    EXPECT_EQ(directories, std::vector<std::wstring>{L"\\MMCMemory\\Data"});
    EXPECT_EQ(keys, std::vector<std::wstring>{L"HKEY_LOCAL_MACHINE\\Software\\Test"});
  }
  EXPECT_EQ(LiveMode(), L"auto");
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\a.txt"), "first file");
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\sub\\b.bin"), std::string(200000, 'b'));
  // Describe ran with the version from index.xml before Restore.
  EXPECT_EQ(g_calls, (std::vector<std::wstring>{L"Backup Settings", L"Describe Settings 2", L"Restore Settings"}));
  for (const wchar_t* line : {L"Restore;begin", L"Restore;component begin;Settings", L"Restore;end"})
    EXPECT_TRUE(Logged(line)) << line;
}

TEST_F(Managers, CloneIsRestoredFromClone) {
  BackUp({L"Settings"}, true);
  // A clone backup marks index.xml with Type="Clone", and IsClone reads that back.
  EXPECT_NE(Entry(L"index.xml").find("<BackupInformation Type=\"Clone\"/>"), std::string::npos);
  ChangeLiveState();
  // A repository held in memory restores the same way.
  std::string file = ce::testing::ReadHostFile(panel_.HostPath(archive_));
  std::vector<std::uint8_t> bytes(file.begin(), file.end());
  {
    RestoreManager manager(bytes);
    EXPECT_TRUE(manager.IsClone());
    manager.AddComponentsToRestore(manager.GetComponents());
    manager.Restore();
    manager.Close();
  }
  EXPECT_EQ(LiveMode(), L"auto");
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\a.txt"), "first file");
  // The base BackupForClone and RestoreFromClone lead on to Backup and Restore, as the call order
  // shows.
  EXPECT_EQ(g_calls, (std::vector<std::wstring>{L"BackupForClone Settings", L"Backup Settings",
                                                L"Describe Settings 2", L"RestoreFromClone Settings",
                                                L"Restore Settings"}));
}

TEST_F(Managers, FreeSpaceAgainstVolumeCapacities) {
  BackUp({L"Settings"}, false);
  // The stored folder comes back onto "\MMCMemory" as well, now without files to replace.
  ChangeLiveState();
  ce::DeleteFileW(L"\\MMCMemory\\Data\\sub\\b.bin");
  // a.txt ("first file", 10 bytes) and b.bin (200000 bytes) are both gone. Writing the stored
  // folder back therefore needs 200010 bytes on \MMCMemory on top of what each case asks for.
  const std::uint64_t folder = 10 + 200000;
  ce::ULARGE_INTEGER free{}, total{}, totalFree{};
  ASSERT_TRUE(ce::GetDiskFreeSpaceExW(L"\\MMCMemory", &free, &total, &totalFree));
  RestoreManager manager(archive_);
  EXPECT_TRUE(manager.HasEnoughSpace());  // nothing to restore, nothing asked
  manager.AddComponentsToRestore(manager.GetComponents());
  // With required empty, Settings asks for its entries' size. In the exact case, free − 200010
  // asked plus 200010 for the folder equals free, which passes; one byte more fails. \NANDFlash
  // holds 1 MiB, far below 1 << 40. \Temp is not attached, so its need is not checked and the
  // answer stays true.
  struct Case {
    const char* what;
    std::map<std::wstring, std::uint64_t> required;
    bool enough;
  } cases[] = {
      {"from the archive", {}, true},
      {"exactly the free space", {{L"\\MMCMemory", free.QuadPart - folder}}, true},
      {"one byte short", {{L"\\MMCMemory", free.QuadPart - folder + 1}}, false},
      {"beyond the flash", {{L"\\NANDFlash", 1ull << 40}}, false},
      {"volume not ready", {{L"\\Temp", 1ull << 40}}, true},
  };
  for (const Case& c : cases) {
    // required is read on each HasEnoughSpace call, so one manager serves every case.
    Settings::required = c.required;
    EXPECT_EQ(manager.HasEnoughSpace(), c.enough) << c.what;
  }
  // Two components' needs add up.
  Settings::required = {{L"\\MMCMemory", free.QuadPart / 2 + 1}};
  // The component goes in a second time, and its two needs of free/2 + 1 bytes add up to more than
  // free.
  manager.AddComponentToRestore(manager.GetComponents()[0]);
  EXPECT_FALSE(manager.HasEnoughSpace());
}

TEST_F(Managers, DamagedRepositoryFailsTheIntegrityCheck) {
  std::string noise(100000, '\0');
  unsigned x = 12345;
  // Fills the file with pseudo-random bytes from a linear congruential step. The flip below, 50000
  // bytes past the entry's name, relies on the stored data reaching that far.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  Put(L"\\MMCMemory\\Data\\sub\\b.bin", noise);
  BackUp({L"Settings"}, false);
  std::string bytes = ce::testing::ReadHostFile(panel_.HostPath(archive_));
  // Finds the entry's name in the raw archive bytes; its stored data follows that name.
  std::size_t entry = bytes.find("FILESYSTEM\\MMCMemory\\Data\\sub\\b.bin");
  ASSERT_NE(entry, std::string::npos);
  bytes[entry + 50000] ^= 0x55;  // inside the stored noise
  ce::testing::WriteHostFile(panel_.HostPath(archive_), bytes);

  RestoreManager manager(archive_);  // index.xml itself is intact
  // The constructor still succeeds because index.xml reads fine; IsValid is what reports the
  // damaged entry.
  EXPECT_FALSE(manager.IsValid());
}

TEST_F(Managers, CraftedRepositoryWritesNothingOutsideItsPaths) {
  {
    zip::ZipWriter writer(archive_);
    // index.xml names Settings and a component whose name climbs out with "..". The archive also
    // holds a FILESYSTEM entry below Data that climbs to \Windows.
    const std::string index =
        "<Repository Version='1'><General/><Components>"
        "<Component Name='Settings'><Parameters Folder='\\MMCMemory\\Data'/></Component>"
        "<Component Name='..\\..\\Windows\\x'/></Components></Repository>";
    writer.AddBuffer(L"index.xml", index.data(), index.size());
    writer.AddBuffer(L"FILESYSTEM\\MMCMemory\\Data\\fine.txt", std::vector<std::uint8_t>{'f'});
    writer.AddBuffer(L"FILESYSTEM\\MMCMemory\\Data\\..\\..\\Windows\\evil.txt", std::vector<std::uint8_t>{'e'});
    ASSERT_TRUE(writer.Close());
  }
  RestoreManager manager(archive_);
  // The bad component name fails loading and is left out of the list, while Settings still loads.
  EXPECT_EQ(ErrorOf([&] { manager.GetComponents(); }), L"Error while loading component");
  EXPECT_EQ(manager.GetComponent(L"..\\..\\Windows\\x"), nullptr);
  manager.AddComponentToRestore(manager.GetComponent(L"Settings"));
  // Found before anything is restored: the safe file is not written either.
  EXPECT_EQ(ErrorOf([&] { manager.Restore(); }),
            L"Unsafe entry name in repository: FILESYSTEM\\MMCMemory\\Data\\..\\..\\Windows\\evil.txt");
  // Close after the refused restore has nothing to report.
  EXPECT_EQ(ErrorOf([&] { manager.Close(); }), L"no error");
  EXPECT_FALSE(Get(L"\\Windows\\evil.txt"));
  // fine.txt is also absent, so the check came before any write.
  EXPECT_FALSE(Get(L"\\MMCMemory\\Data\\fine.txt"));
}

// The whole plan is checked before the first component is restored: a later component whose content
// is wrong refuses the restore while the earlier ones are still untouched.
TEST_F(Managers, NothingIsRestoredUntilEveryComponentIsChecked) {
  {
    // A boot entry that the restore must leave as it is, in every case.
    Reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
    Reg::SetString(init, L"Launch07", L"\\SDMemory\\run.exe");
  }
  // Each case makes Intruder store or install one thing the plan check must refuse. These are a
  // key outside its area (the init key with Launch07), entry names that climb out, hold a wildcard
  // or run to 300 characters, an installation on the absent \SDMemory, 2 MiB for the 1 MiB
  // \NANDFlash, and run.exe for \MMCMemory\CopyToWindows.
  struct Case {
    const char* what;
    std::wstring storedKey, storedEntry, installTo;
    std::wstring error;
  } cases[] = {
      {"registry content outside the area", L"HKEY_LOCAL_MACHINE\\init", L"", L"",
       L"Registry content outside the area of Intruder: HKEY_LOCAL_MACHINE\\init \"Launch07\""},
      {"an entry name that climbs out", L"", L"..\\..\\Windows\\evil.dll", L"",
       L"Unsafe entry name in repository: Intruder\\..\\..\\Windows\\evil.dll"},
      {"an entry name with a wildcard", L"", L"a*b", L"", L"Unsafe entry name in repository: Intruder\\a*b"},
      {"an entry name too long for the panel", L"", std::wstring(300, L'n'), L"",
       L"Unsafe entry name in repository: Intruder\\" + std::wstring(300, L'n')},
      {"an installation on a volume that is not there", L"", L"x.txt", L"\\SDMemory\\App",
       L"Volume not available: \\SDMemory"},
      {"more than the volume holds", L"", L"big.bin", L"\\NANDFlash\\App", L"Not enough free space on \\NANDFlash"},
      {"a program for the folder the boot copies into the system folder", L"", L"run.exe",
       L"\\MMCMemory\\CopyToWindows",
       L"Intruder may not write to '\\MMCMemory\\CopyToWindows': the folder the boot copies into \\Windows"},
  };
  // In the boot copy folder Intruder may write only "Symbols.ttc", so run.exe is refused there.
  AllowInBootCopyFolder(L"Intruder", [](const std::wstring& name) { return name == L"Symbols.ttc"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Intruder::storedKey = c.storedKey;
    Intruder::storedEntry = c.storedEntry;
    Intruder::installTo = c.installTo;
    // Deletes the previous case's archive so that BackUp writes a fresh one.
    ce::DeleteFileW(archive_.c_str());
    BackUp({L"Settings", L"Intruder"}, false);
    ChangeLiveState();
    RestoreManager manager(archive_);
    manager.AddComponentsToRestore(manager.GetComponents());
    // Cleared after the backup, so only restore-side calls count, and these must stay empty.
    g_calls.clear();
    EXPECT_EQ(ErrorOf([&] { manager.Restore(); }), c.error);
    manager.Close();
    EXPECT_EQ(g_calls, std::vector<std::wstring>{});
    // Settings is in the plan too, yet its key and a.txt stay as ChangeLiveState left them.
    EXPECT_EQ(LiveMode(), L"<missing>");
    EXPECT_FALSE(Get(L"\\MMCMemory\\Data\\a.txt"));
    Reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init");
    std::wstring launch;
    Reg::GetString(init, L"Launch07", launch);
    EXPECT_EQ(launch, L"\\SDMemory\\run.exe");
    // Put the state back for the next case.
    Reg::KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Software\\Test", 0);
    Reg::SetString(key, L"Mode", L"auto");
    Put(L"\\MMCMemory\\Data\\a.txt", "first file");
  }
}

// Carries what a crafted repository stores: any registry content and files it adds to a folder.
class Carrier : public ComponentCommon {
 public:
  explicit Carrier(const std::wstring& name) : ComponentCommon(name, 1) {}
  void Backup(ComponentRegistry&, ComponentFiles&, ComponentXml&) override {}
  void Describe(ComponentXml&) override {}
  void DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml&) override {
    // AnyKey lets every registry value of the stored export into the area; files go to
    // \MMCMemory\Runtime.
    area.AnyKey().Install(name_, L"\\MMCMemory\\Runtime");
  }
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml&) override {
    g_calls.push_back(L"Restore " + name_);
    registry.RestoreAll();
    // Writes all of the component's entries into the Runtime folder.
    files.ExtractComponentPath(L"\\MMCMemory\\Runtime", L"");
  }
};

// What belongs to another component is kept aside, not refused: its boot entries (the manager's
// above all) and the programs in its folder stay as the panel has them and the log names them; the
// rest of the same component restores.
TEST_F(Managers, WhatBelongsToAnotherIsKeptAsideAndLogged) {
  ComponentFactory::ScopedOverride carrier(
      L"Carrier", [](const std::wstring& n, ComponentRepository&) { return std::make_unique<Carrier>(n); });
  // Runtime owns the Runtime folder, Run.exe and 80. Manager owns Vestrum and 61, registered with
  // true as the last argument. The log lines below show 80 tied to Launch80, and 61 tied to
  // Launch61 and Depend61.
  RegisterComponentPlaces(L"Runtime", [] { return ComponentPlaces{{L"\\MMCMemory\\Runtime"}, {L"Run.exe"}, {80}}; });
  RegisterComponentPlaces(L"Manager", [] { return ComponentPlaces{{L"\\MMCMemory\\Vestrum"}, {}, {61}}; }, true);
  MakeDir(L"\\MMCMemory\\Runtime");
  Put(L"\\MMCMemory\\Runtime\\Run.exe", "the runtime");
  {
    Reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
    Reg::SetString(init, L"Launch61", L"\\MMCMemory\\Vestrum\\VestrumHelper.exe");
    Reg::SetString(init, L"Launch80", L"\\MMCMemory\\Runtime\\Run.exe");
  }
  {
    zip::ZipWriter writer(archive_);
    const std::string index =
        "<Repository Version='1'><General/><Components><Component Name='Carrier'/></Components></Repository>";
    // The export tries to replace Launch61 (spelled launch61), add Depend61, add Launch70 for
    // tool.exe, and point Launch80 elsewhere.
    const std::string reg =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\init]\n"
        "\"Depend61\"=hex:14,00\n\"launch61\"=\"\\\\SDMemory\\\\x.exe\"\n"
        "\"Launch70\"=\"\\\\MMCMemory\\\\Runtime\\\\tool.exe\"\n\"Launch80\"=\"\\\\SDMemory\\\\x.exe\"\n";
    writer.AddBuffer(L"index.xml", index.data(), index.size());
    writer.AddBuffer(L"REGISTRY\\Carrier.reg", reg.data(), reg.size());
    writer.AddBuffer(L"Carrier\\Run.exe", std::vector<std::uint8_t>{'x'});
    writer.AddBuffer(L"Carrier\\tool.exe", std::vector<std::uint8_t>{'t'});
    ASSERT_TRUE(writer.Close());
  }
  RestoreManager manager(archive_);
  manager.AddComponentsToRestore(manager.GetComponents());
  // Content that is kept aside does not fail the restore.
  EXPECT_EQ(ErrorOf([&] { manager.Restore(); }), L"no error");
  EXPECT_EQ(ErrorOf([&] { manager.Close(); }), L"no error");
  // Run.exe keeps the panel's content. tool.exe belongs to no registered component, so it is
  // written.
  EXPECT_EQ(Get(L"\\MMCMemory\\Runtime\\Run.exe"), "the runtime");
  EXPECT_EQ(Get(L"\\MMCMemory\\Runtime\\tool.exe"), "t");
  Reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init");
  std::wstring helper, tool, runtime;
  Reg::GetString(init, L"Launch61", helper);
  Reg::GetString(init, L"Launch70", tool);
  Reg::GetString(init, L"Launch80", runtime);
  // The lower-case "launch61" still matched the manager's Launch61, and Depend61 was not created;
  // only Launch70 took its stored value.
  EXPECT_EQ(helper, L"\\MMCMemory\\Vestrum\\VestrumHelper.exe");
  EXPECT_EQ(tool, L"\\MMCMemory\\Runtime\\tool.exe");
  EXPECT_EQ(runtime, L"\\MMCMemory\\Runtime\\Run.exe");
  EXPECT_FALSE(Reg::ValueExists(ce::HKEY_LOCAL_MACHINE, L"init", L"Depend61"));
  EXPECT_TRUE(Logged(L"Restore;kept aside;Carrier;HKEY_LOCAL_MACHINE\\init\\launch61;the manager's boot entry"));
  EXPECT_TRUE(Logged(L"Restore;kept aside;Carrier;HKEY_LOCAL_MACHINE\\init\\Depend61;the manager's boot entry"));
  EXPECT_TRUE(Logged(L"Restore;kept aside;Carrier;HKEY_LOCAL_MACHINE\\init\\Launch80;the boot entry of Runtime"));
  EXPECT_TRUE(Logged(L"Restore;kept aside;Carrier;\\MMCMemory\\Runtime\\Run.exe;a program of Runtime"));
  // Registering empty places undoes both registrations, which would otherwise persist beyond this
  // test.
  RegisterComponentPlaces(L"Runtime", [] { return ComponentPlaces{}; });
  RegisterComponentPlaces(L"Manager", [] { return ComponentPlaces{}; }, true);
}

// A folder of the root file system that is not there yet is made by the restore, counted on the
// root; a volume the panel lacks is refused as above.
TEST_F(Managers, AMissingFolderOfTheRootFileSystemIsMade) {
  // The 2 MiB buffer goes to \Program Files\Tool, a folder on the root file system that does not
  // exist yet.
  Intruder::storedEntry = L"tool.exe";
  Intruder::installTo = L"\\Program Files\\Tool";
  BackUp({L"Intruder"}, false);
  ASSERT_FALSE(Get(L"\\Program Files\\Tool\\tool.exe"));
  RestoreManager manager(archive_);
  manager.AddComponentsToRestore(manager.GetComponents());
  // The root has room for it, and the folder is made during Restore.
  EXPECT_TRUE(manager.HasEnoughSpace());
  EXPECT_EQ(ErrorOf([&] { manager.Restore(); }), L"no error");
  EXPECT_EQ(ErrorOf([&] { manager.Close(); }), L"no error");
  EXPECT_EQ(Get(L"\\Program Files\\Tool\\tool.exe"), std::string(2 << 20, '\0'));
}

// A restore needs room on each volume for what it adds beyond the files it replaces, and for one
// replaced file beside its replacement.
TEST_F(Managers, SpaceCountsReplacedFilesAndRoomForOneCopy) {
  BackUp({L"Settings"}, false);
  RestoreManager manager(archive_);
  manager.AddComponentsToRestore(manager.GetComponents());
  // Settings asks for nothing extra, so only the stored folder counts.
  Settings::required = {{L"\\MMCMemory", 0}};
  for (const auto& [room, enough] : {std::pair{std::uint64_t{200000}, true}, std::pair{std::uint64_t{199999}, false}}) {
    SCOPED_TRACE(room);
    // Removes the previous round's filler so that free space is measured afresh.
    ce::DeleteFileW(L"\\MMCMemory\\filler");
    ce::ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(ce::GetDiskFreeSpaceExW(L"\\MMCMemory", &available, &total, &free));
    // A filler of available − room bytes leaves exactly room bytes free.
    ASSERT_TRUE(Put(L"\\MMCMemory\\filler", std::string(available.QuadPart - room, 'f')));
    // The stored folder replaces files of the same sizes: it adds nothing, but its largest file
    // (200000 bytes) needs room for a second copy.
    EXPECT_EQ(manager.HasEnoughSpace(), enough);
    // Restore makes the same check and gives the same answer. After the first round's restore, the
    // folder still holds files of the same sizes.
    EXPECT_EQ(ErrorOf([&] { manager.Restore(); }), enough ? L"no error" : L"Not enough free space on \\MMCMemory");
  }
  manager.Close();
}

// A folder built beside the installed one and swapped in whole frees nothing before the swap: the
// restore needs room for the whole new folder (and for the copy of the old one it starts from when
// it adds to it), where a folder emptied first needs only what it adds beyond what it held.
TEST_F(Managers, AFolderBuiltBesideNeedsRoomForAllOfIt) {
  Intruder::storedEntry = L"tool.exe";  // 2 MiB
  Intruder::installTo = L"\\MMCMemory\\Tool";
  BackUp({L"Intruder"}, false);
  MakeDir(L"\\MMCMemory\\Tool");
  // The installed folder holds 2 MiB of its own, under a name other than the stored file's.
  ASSERT_TRUE(Put(L"\\MMCMemory\\Tool\\old.bin", std::string(2 << 20, 'o')));
  // With kClearsDestination alone, the folder is emptied first and 2 MiB in replaces 2 MiB out, so
  // 1 MiB of room suffices. Built beside, all 2 MiB of the new folder is needed, so 1 MiB fails
  // and 3 MiB passes. Adding while built beside needs the 2 MiB copy of the old folder plus the 2
  // MiB added, 4 MiB, so 3 MiB fails and 5 MiB passes.
  const struct {
    unsigned flags;
    std::uint64_t room;
    bool enough;
  } cases[] = {
      {ComponentArea::kClearsDestination, 1 << 20, true},
      {ComponentArea::kClearsDestination | ComponentArea::kBuiltBeside, 1 << 20, false},
      {ComponentArea::kClearsDestination | ComponentArea::kBuiltBeside, 3 << 20, true},
      {ComponentArea::kAdds | ComponentArea::kBuiltBeside, 3 << 20, false},
      {ComponentArea::kAdds | ComponentArea::kBuiltBeside, 5 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.room));
    // Intruder reads installFlags when it declares its area, so the flags are set before this
    // case's manager opens the archive.
    Intruder::installFlags = c.flags;
    ce::DeleteFileW(L"\\MMCMemory\\filler");
    ce::ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(ce::GetDiskFreeSpaceExW(L"\\MMCMemory", &available, &total, &free));
    ASSERT_TRUE(Put(L"\\MMCMemory\\filler", std::string(available.QuadPart - c.room, 'f')));
    RestoreManager manager(archive_);
    manager.AddComponentsToRestore(manager.GetComponents());
    EXPECT_EQ(manager.HasEnoughSpace(), c.enough);
    manager.Close();
  }
  // Removes the filler so the volume is left as it was found.
  ce::DeleteFileW(L"\\MMCMemory\\filler");
}

// A work folder is named to the restore's record before it is made: one the record could not name
// is never made, and the installation that asked for it fails before it wrote anything.
TEST(WorkFolders, OneTheRecordCannotNameIsNotMade) {
  ce::testing::TempPanel panel(ce::PanelConfig::Default());
  MakeDir(L"\\MMCMemory\\Data");
  Put(L"\\MMCMemory\\Data\\a.txt", "first file");
  std::vector<std::wstring> named;
  // Records each folder it is asked to name and answers false, so no folder can be recorded.
  WorkFolderObserverScope observer([&](const std::wstring& folder) {
    named.push_back(folder);
    return false;
  });
  // Making the staged folder for Data throws this error.
  EXPECT_NE(ErrorOf([] { StagedFolder staged(L"\\MMCMemory\\Data"); }).find(L"The work folder could not be recorded: "),
            std::wstring::npos);
  ASSERT_EQ(named.size(), 1u);
  // The one folder named was never made, and Data is untouched.
  EXPECT_EQ(ce::GetFileAttributesW(named[0].c_str()), ce::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\a.txt"), "first file");
}

// The registry cannot be flushed at the end: the collected files are written back all the same, and
// the failure is reported.
TEST_F(Managers, FailedRegistryFlushStillWritesTheFilesBack) {
  BackUp({L"Settings"}, false);
  ChangeLiveState();
  RestoreManager manager(archive_);
  manager.AddComponentsToRestore(manager.GetComponents());
  manager.Restore();
  // From here on, every registry flush fails with ERROR_GEN_FAILURE until the failures are
  // cleared.
  ce::InjectFault({"RegFlushKey", ce::ERROR_GEN_FAILURE, 0, -1});
  EXPECT_EQ(ErrorOf([&] { manager.Close(); }), L"Cannot flush registry key");
  ce::ClearInjectedFaults();
  // The files come back in full despite the error from Close.
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\a.txt"), "first file");
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\sub\\b.bin"), std::string(200000, 'b'));
}

TEST_F(Managers, BackupThatCouldNotBeWrittenIsNotReportedComplete) {
  {
    // A collected path that is gone when the repository closes.
    BackupManager manager(archive_);
    manager.AddComponent(manager.CreateComponent(L"Settings"));
    manager.Backup();
    // The collected folder is removed after Backup but before Close, where it is read, so Close
    // reports an error.
    ce::DeleteFileW(L"\\MMCMemory\\Data\\a.txt");
    ce::DeleteFileW(L"\\MMCMemory\\Data\\sub\\b.bin");
    ce::RemoveDirectoryW(L"\\MMCMemory\\Data\\sub");
    ce::RemoveDirectoryW(L"\\MMCMemory\\Data");
    EXPECT_NE(ErrorOf([&] { manager.Close(); }), L"no error");
    EXPECT_EQ(ErrorOf([&] { manager.Close(); }), L"no error");  // runs once
  }
  ce::DeleteFileW(archive_.c_str());
  // Recreated empty, for the next backup to collect.
  MakeDir(L"\\MMCMemory\\Data");
  {
    // The archive cannot be written when index.xml goes in.
    BackupManager manager(archive_);
    manager.AddComponent(manager.CreateComponent(L"Settings"));
    manager.Backup();
    // Writes to the archive file now fail with ERROR_DISK_FULL, so closing, which writes
    // index.xml, fails.
    ce::InjectFault({"file:\\MMCMemory\\backup.vrp", ce::ERROR_DISK_FULL, 0, -1});
    EXPECT_NE(ErrorOf([&] { manager.Close(); }), L"no error");
    ce::ClearInjectedFaults();
  }
  {
    // A failing component ends the backup at once; the manager's destructor drops close failures.
    auto manager = std::make_unique<BackupManager>(L"\\MMCMemory\\second.vrp");
    manager->AddComponent(manager->CreateComponent(L"Settings"));
    ce::DeleteFileW(L"\\MMCMemory\\Data\\a.txt");
    Reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\Test");
    // Software\Test is gone, so Settings cannot add its key and Backup reports it.
    EXPECT_NE(ErrorOf([&] { manager->Backup(); }).find(L"Cannot open subkey"), std::wstring::npos);
    // The destructor closes and drops that close's failure, so reset must not throw.
    EXPECT_NO_THROW(manager.reset());
  }
}

TEST_F(Managers, WriteBackAndLoadingFailuresReachTheCaller) {
  BackUp({L"Settings", L"Faulty"}, false);
  {
    // The write-back of the collected folder fails: Close reports it.
    ce::DeleteFileW(L"\\MMCMemory\\Data\\a.txt");
    ce::DeleteFileW(L"\\MMCMemory\\Data\\sub\\b.bin");
    ce::RemoveDirectoryW(L"\\MMCMemory\\Data\\sub");
    // A file named sub blocks the folder that the stored b.bin needs.
    Put(L"\\MMCMemory\\Data\\sub", "a file in the way");
    RestoreManager manager(archive_);
    manager.AddComponentToRestore(manager.GetComponent(L"Settings"));
    manager.Restore();
    // The write-back failure comes out of Close; the second Close has nothing left to report.
    EXPECT_EQ(ErrorOf([&] { manager.Close(); }), L"Error in opening dest file for writing");
    EXPECT_EQ(ErrorOf([&] { manager.Close(); }), L"no error");
  }
  {
    // RuntimeOutdatedException passes through both lookups unchanged.
    Faulty::describeFailure = [] { throw RuntimeOutdatedException(); };
    RestoreManager manager(archive_);
    EXPECT_THROW(manager.GetComponents(), RuntimeOutdatedException);
    EXPECT_THROW(manager.GetComponent(L"Faulty"), RuntimeOutdatedException);
  }
  {
    // A ComponentException while describing becomes a load error for the list. GetComponent then
    // returns null for Faulty and still finds Settings.
    Faulty::describeFailure = [] { throw ComponentException(L"damaged element"); };
    RestoreManager manager(archive_);
    EXPECT_EQ(ErrorOf([&] { manager.GetComponents(); }), L"Error while loading component");
    EXPECT_EQ(manager.GetComponent(L"Faulty"), nullptr);
    EXPECT_NE(manager.GetComponent(L"Settings"), nullptr);
  }
}

TEST_F(Managers, FailingComponentLeavesNoStateForTheNext) {
  BackUp({L"Settings", L"Faulty"}, false);
  RestoreManager manager(archive_);
  manager.AddComponentToRestore(manager.GetComponent(L"Settings"));
  manager.AddComponentToRestore(manager.GetComponent(L"Faulty"));
  // Only Faulty's first restore throws.
  Faulty::restoreFailures = 1;
  EXPECT_EQ(ErrorOf([&] { manager.Restore(); }), L"restore failed");
  // The failed component's black list ended with it: the next run restores the key again.
  Reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\Test");
  manager.Restore();
  EXPECT_EQ(LiveMode(), L"auto");
  manager.Close();
}

TEST_F(Managers, MisuseAndUnreadableRepositories) {
  {
    // No repository file is set yet, so both kinds of backup refuse to start.
    BackupManager manager;
    EXPECT_EQ(ErrorOf([&] { manager.Backup(); }), L"Before the backup you have to set a backup file");
    EXPECT_EQ(ErrorOf([&] { manager.BackupForClone(); }), L"Before the backup you have to set a backup file");
    // A file in a folder that does not exist is refused, and so is a second file once one is set.
    EXPECT_EQ(ErrorOf([&] { manager.SetRepositoryFile(L"\\MMCMemory\\no\\such\\dir.vrp"); }), L"Bad VRP file given");
    manager.SetRepositoryFile(L"\\MMCMemory\\one.vrp");
    EXPECT_EQ(ErrorOf([&] { manager.SetRepositoryFile(L"\\MMCMemory\\two.vrp"); }),
              L"Cannot set multiple vrp files to single repository");
    // DotNetFramework has no override in this fixture, so the factory refuses it.
    EXPECT_EQ(ErrorOf([&] { manager.CreateComponent(L"DotNetFramework"); }), L"Unexpected component type");
    // Closing twice writes and logs once: one "Backup;end" line and one index.xml entry.
    manager.Close();
    manager.Close();
  }
  EXPECT_EQ(std::count(log_.lines.begin(), log_.lines.end(), L"Backup;end"), 1);
  {
    zip::ZipReader reader(L"\\MMCMemory\\one.vrp");
    std::vector<std::wstring> names;
    reader.ListSubPaths(names, L"");
    EXPECT_EQ(names, std::vector<std::wstring>{L"index.xml"});  // written once
  }
  { BackupManager nothing; }
  EXPECT_FALSE(Get(L"\\MMCMemory\\backup.vrp"));

  // A missing file and a file that is not a zip archive are both refused in the constructor.
  EXPECT_EQ(ErrorOf([] { RestoreManager m(L"\\MMCMemory\\missing.vrp"); }), L"Bad VRP file given");
  Put(L"\\MMCMemory\\junk.vrp", "not a zip at all");
  EXPECT_EQ(ErrorOf([] { RestoreManager m(L"\\MMCMemory\\junk.vrp"); }), L"Bad VRP file given");
  {
    zip::ZipWriter writer(L"\\MMCMemory\\noindex.vrp");
    writer.AddBuffer(L"x", std::vector<std::uint8_t>{});
  }
  // A zip archive without index.xml throws zip::FileNotFoundException instead of "Bad VRP file
  // given".
  EXPECT_THROW(RestoreManager(L"\\MMCMemory\\noindex.vrp"), zip::FileNotFoundException);
  {
    zip::ZipWriter writer(L"\\MMCMemory\\unknown.vrp");
    const std::string index = "<Repository Version='1'><General/><Components><Component Name='DotNetFramework'/>"
                              "</Components></Repository>";
    writer.AddBuffer(L"index.xml", index.data(), index.size());
  }
  RestoreManager manager(L"\\MMCMemory\\unknown.vrp");
  // The repository opens; the unknown name is reported only when the components are listed.
  EXPECT_EQ(ErrorOf([&] { manager.GetComponents(); }), L"Unexpected component type");
}

// Says which creator made it.
class Made : public ComponentCommon {
 public:
  Made(const std::wstring& name, std::wstring by) : ComponentCommon(name, 1), by(std::move(by)) {}
  void Backup(ComponentRegistry&, ComponentFiles&, ComponentXml&) override {}
  void Describe(ComponentXml&) override {}
  void Restore(ComponentRegistry&, ComponentFiles&, ComponentXml&) override {}
  std::wstring by;
};

// Captures by by value, so the creator stays valid after the argument is gone.
ComponentCreator MadeBy(const std::wstring& by) {
  return [by](const std::wstring& name, ComponentRepository&) { return std::make_unique<Made>(name, by); };
}

TEST(ComponentFactoryTest, NamesClassesAndTheGenericComponent) {
  ComponentRepositoryImpl repository;
  auto made = [&](const std::wstring& name) {
    auto c = ComponentFactory::Create(name, repository);
    // The static_cast is valid only because every creator this test registers makes a Made.
    return static_cast<Made&>(*c).by + L":" + c->GetName();
  };
  auto error = [&](const std::wstring& name) { return ErrorOf([&] { ComponentFactory::Create(name, repository); }); };

  // Nothing registered yet: table names and other names alike have no class.
  for (const wchar_t* name : {L"CoDeSys", L"WinCEOSImage", L"DotNetFramework", L"CustomRegistryKeys"})
    EXPECT_EQ(error(name), L"Unexpected component type") << name;
  // Register refuses these three names outright.
  for (const wchar_t* name : {L"DotNetFramework", L"TessarynRuntimeWin32", L"CustomRegistryKeys"})
    EXPECT_EQ(ErrorOf([&] { ComponentFactory::Register(name, MadeBy(L"x")); }), L"Unexpected component type") << name;

  // The generic creator then serves names that have no creator of their own, CustomRegistryKeys
  // among them, but not DotNetFramework or TessarynRuntimeWin32.
  ComponentFactory::RegisterGeneric(MadeBy(L"generic"));
  ComponentFactory::Register(L"WinCEOSImage", MadeBy(L"image"));
  EXPECT_EQ(made(L"WinCEOSImage"), L"image:WinCEOSImage");
  EXPECT_EQ(made(L"winceosimage"), L"generic:winceosimage");  // names compare with case
  EXPECT_EQ(made(L"CustomRegistryKeys"), L"generic:CustomRegistryKeys");
  EXPECT_EQ(error(L"DotNetFramework"), L"Unexpected component type");
  EXPECT_EQ(error(L"TessarynRuntimeWin32"), L"Unexpected component type");
  {
    // An override holds only for its scope. Afterwards WinCEOSImage goes back to its registered
    // creator and DotNetFramework is refused again.
    ComponentFactory::ScopedOverride test(L"DotNetFramework", MadeBy(L"test"));
    ComponentFactory::ScopedOverride image(L"WinCEOSImage", MadeBy(L"test"));
    EXPECT_EQ(made(L"DotNetFramework"), L"test:DotNetFramework");
    EXPECT_EQ(made(L"WinCEOSImage"), L"test:WinCEOSImage");
  }
  EXPECT_EQ(made(L"WinCEOSImage"), L"image:WinCEOSImage");
  EXPECT_EQ(error(L"DotNetFramework"), L"Unexpected component type");

  // Registering null removes a creator, and with no generic creator either, WinCEOSImage is
  // refused.
  ComponentFactory::RegisterGeneric(nullptr);
  ComponentFactory::Register(L"WinCEOSImage", nullptr);
  EXPECT_EQ(error(L"WinCEOSImage"), L"Unexpected component type");

  // Twenty names under the ids 0 to 20, the id 4 unused.
  std::set<int> ids;
  // The ids go into a set, so a repeated id would make the count fall short of 20.
  for (const auto& entry : ComponentFactory::BuildTable()) ids.insert(entry.id);
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.count(4), 0u);
  EXPECT_EQ(*ids.rbegin(), 20);
}

}  // namespace
