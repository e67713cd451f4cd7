// The file-system clone: the trees it stores, the cleaning before a clone restore (paths to ignore,
// files held open), and the checks made before anything is touched.
#include <gtest/gtest.h>

#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/IFileSystem.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentXml.h"
#include "repository/PanelPlaces.h"
#include "repository/RestoreManager.h"
#include "system/FileSystem.h"
#include "system/SystemComponents.h"
#include "system_fixture.h"

using namespace repository;
using namespace systest;

namespace {

// Repository file that Clone writes and that Restore and StoredFiles read.
const wchar_t* const kVrp = L"\\clone.vrp";

class FileSystemTest : public ::testing::Test {
 protected:
  // The test tree is written between UnlockDevice and LockDevice, so each test begins with the
  // device locked again.
  void SetUp() override {
    OrvaUtils::FlashLock::UnlockDevice();
    for (const wchar_t* dir : {L"\\MMCMemory\\App", L"\\MMCMemory\\App\\lib", L"\\MMCMemory\\Keep",
                               L"\\MMCMemory\\Keep\\Empty", L"\\MMCMemory\\Data", L"\\MMCMemory\\Data\\Keep",
                               L"\\NANDFlash\\cfg"})
      MakeDir(dir);
    Put(L"\\MMCMemory\\App\\app.bin", "app v1");
    Put(L"\\MMCMemory\\App\\lib\\core.dll", "core");
    Put(L"\\MMCMemory\\Keep\\notes.txt", "notes");
    Put(L"\\MMCMemory\\Data\\log.txt", "log");
    Put(L"\\MMCMemory\\Data\\Keep\\k.txt", "k");
    Put(L"\\NANDFlash\\cfg\\settings.ini", "a=1");
    OrvaUtils::FlashLock::LockDevice();
  }

  // Returns the paths the zip holds under "FILESYSTEM" plus the root, relative to that root and
  // sorted, e.g. "App\lib\core.dll" for "\MMCMemory".
  std::vector<std::wstring> StoredFiles(const std::wstring& root) {
    zip::ZipReader reader(kVrp);
    std::vector<std::wstring> out;
    reader.ListSubPaths(out, L"FILESYSTEM" + root);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Parameters are set in the given order, so a name such as IgnorePath can appear more than once.
  void Clone(const std::vector<std::pair<std::wstring, std::wstring>>& parameters = {}) {
    FileSystem fs(repo_);
    for (const auto& [name, value] : parameters) fs.SetParameter(name, value);
    BackupRun run(kVrp, true);
    run.Run(fs);
    run.Close();
  }

  // Restores the clone; the files are written back when the repository closes.
  void Restore(const std::vector<std::wstring>& ignore = {}) {
    FileSystem fs(repo_);
    // Each ignored path becomes its own IgnorePath parameter.
    for (const auto& path : ignore) fs.SetParameter(L"IgnorePath", path);
    RestoreRun run(kVrp);
    run.Load(fs);
    run.Restore(fs);
    run.Close();
  }

  ce::testing::TempPanel panel_;
  // Shared by the FileSystem objects of Clone and Restore, so the reboot flag and clean-up set a
  // restore records can be checked afterwards.
  RecordingRepository repo_;
};

TEST_F(FileSystemTest, CloneStoresBothTreesAndRestoresThemOntoAChangedPanel) {
  // CloneSD is asked for, but with no card attached the index records HaveSD as false and no SD
  // tree is stored.
  Clone({{L"CloneSD", L"1"}});  // no "\SDMemory" attached: no SD tree
  EXPECT_EQ(StoredFiles(L"\\MMCMemory"),
            (std::vector<std::wstring>{L"App\\app.bin", L"App\\lib\\core.dll", L"Data\\Keep\\k.txt", L"Data\\log.txt",
                                       L"Keep\\notes.txt"}));
  EXPECT_EQ(StoredFiles(L"\\NANDFlash"), (std::vector<std::wstring>{L"cfg\\settings.ini"}));
  EXPECT_NE(IndexXml(kVrp).find("HaveSD=\"false\""), std::string::npos);

  // The panel changes: a file goes, another changes, strays appear, and a file is held open.
  ce::DeleteFileW(L"\\MMCMemory\\App\\lib\\core.dll");
  Put(L"\\MMCMemory\\App\\app.bin", "app v2");
  MakeDir(L"\\MMCMemory\\Stray");
  Put(L"\\MMCMemory\\Stray\\junk.txt", "junk");
  Put(L"\\MMCMemory\\stray.txt", "junk");
  // The handle shares reading only, so the restore cannot delete or replace log.txt while it stays
  // open.
  ce::HANDLE held = ce::CreateFileW(L"\\MMCMemory\\Data\\log.txt", ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr,
                                    ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, ce::INVALID_HANDLE_VALUE);

  Restore();
  EXPECT_EQ(Get(L"\\MMCMemory\\App\\lib\\core.dll"), "core");
  EXPECT_EQ(Get(L"\\MMCMemory\\App\\app.bin"), "app v1");
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\log.txt"), "log");
  EXPECT_EQ(Get(L"\\NANDFlash\\cfg\\settings.ini"), "a=1");
  EXPECT_FALSE(IsDir(L"\\MMCMemory\\Stray"));
  EXPECT_FALSE(Get(L"\\MMCMemory\\stray.txt"));
  EXPECT_FALSE(repo_.reboot);
  // Both fixed trees are queued for clean-up and no reboot is requested.
  EXPECT_EQ(repo_.cleanup, (std::set<std::wstring>{L"\\MMCMemory", L"\\NANDFlash"}));

  // The held file's folder was moved aside; it goes with the clean-up once the file is closed.
  std::vector<std::wstring> moved;
  // Folders moved aside start with "_rm_", and exactly one is expected: the Data folder that held
  // the open log.
  for (const auto& name : List(L"\\MMCMemory"))
    if (name.rfind(L"_rm_", 0) == 0) moved.push_back(name);
  ASSERT_EQ(moved.size(), 1u);
  ce::CloseHandle(held);
  // With the handle closed, cleaning each queued directory removes the moved-aside folder, leaving
  // only the cloned top-level folders.
  for (const auto& dir : repo_.cleanup) OrvaUtils::IO::IFileSystem::Instance()->CleanupDirectory(dir);
  EXPECT_EQ(List(L"\\MMCMemory"), (std::vector<std::wstring>{L"App", L"Data", L"Keep"}));
  // No flash lock is still held once the restore and clean-up are done.
  EXPECT_FALSE(OrvaUtils::FlashLock::Holders());
}

TEST_F(FileSystemTest, IgnoredPathsStayOutOfTheCloneAndAreNeverCleaned) {
  // Ignored paths match regardless of case: "\mmcmemory\KEEP" keeps \MMCMemory\Keep out of the
  // clone.
  Clone({{L"IgnorePath", L"\\mmcmemory\\KEEP"}, {L"IgnorePath", L"\\MMCMemory\\Data\\Keep"}});
  EXPECT_EQ(StoredFiles(L"\\MMCMemory"),
            (std::vector<std::wstring>{L"App\\app.bin", L"App\\lib\\core.dll", L"Data\\log.txt"}));

  Put(L"\\MMCMemory\\Keep\\notes.txt", "edited");
  Put(L"\\MMCMemory\\App\\extra.txt", "stray");
  MakeDir(L"\\MMCMemory\\Gone");
  MakeDir(L"\\MMCMemory\\Gone\\Deeper");
  Put(L"\\MMCMemory\\Gone\\Deeper\\x.txt", "x");
  ce::HANDLE held = ce::CreateFileW(L"\\MMCMemory\\Data\\log.txt", ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr,
                                    ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, ce::INVALID_HANDLE_VALUE);

  // The restore's ignore list is again written in different case and still matches.
  Restore({L"\\MMCMemory\\keep", L"\\MMCMemory\\Data\\Keep"});
  // Inside the ignored paths nothing changed, not even an empty folder.
  EXPECT_EQ(Get(L"\\MMCMemory\\Keep\\notes.txt"), "edited");
  EXPECT_TRUE(IsDir(L"\\MMCMemory\\Keep\\Empty"));
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\Keep\\k.txt"), "k");
  // Outside them the panel is the clone again.
  EXPECT_FALSE(Get(L"\\MMCMemory\\App\\extra.txt"));
  EXPECT_FALSE(IsDir(L"\\MMCMemory\\Gone"));
  EXPECT_EQ(Get(L"\\MMCMemory\\App\\app.bin"), "app v1");
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\log.txt"), "log");
  // "Data" kept its ignored folder, so the moved-aside log stays there for the clean-up.
  EXPECT_EQ(repo_.cleanup, (std::set<std::wstring>{L"\\MMCMemory", L"\\MMCMemory\\Data", L"\\NANDFlash"}));
  ce::CloseHandle(held);
  OrvaUtils::IO::IFileSystem::Instance()->CleanupDirectory(L"\\MMCMemory\\Data");
  // After the handle is closed, cleaning Data removes the moved-aside log, leaving the ignored
  // Keep folder and the restored log.txt.
  EXPECT_EQ(List(L"\\MMCMemory\\Data"), (std::vector<std::wstring>{L"Keep", L"log.txt"}));
}

// The manager's folders, of both layouts, are left as the panel has them whatever the clone holds
// and whatever the caller asks to ignore.
TEST_F(FileSystemTest, CloneLeavesBothManagerFoldersAlone) {
  // The places function names both manager folders and entry 61. The end of the test registers
  // empty places under the same name again.
  RegisterComponentPlaces(
      L"Manager", [] { return ComponentPlaces{{L"\\MMCMemory\\Vestrum", L"\\MMCMemory\\ORVAVestrum"}, {}, {61}}; },
      true);
  for (const wchar_t* dir : {L"\\MMCMemory\\Vestrum", L"\\MMCMemory\\ORVAVestrum"}) MakeDir(dir);
  Put(L"\\MMCMemory\\Vestrum\\UsbLogins.xml", "cloned logins");
  Put(L"\\MMCMemory\\ORVAVestrum\\VestrumHelper.exe", "cloned older helper");
  Clone();
  Put(L"\\MMCMemory\\Vestrum\\UsbLogins.xml", "the panel's logins");
  ce::DeleteFileW(L"\\MMCMemory\\ORVAVestrum\\VestrumHelper.exe");
  Put(L"\\MMCMemory\\ORVAVestrum\\later.txt", "the panel's");
  Put(L"\\MMCMemory\\App\\app.bin", "changed");

  Restore();
  EXPECT_EQ(Get(L"\\MMCMemory\\App\\app.bin"), "app v1");
  EXPECT_EQ(Get(L"\\MMCMemory\\Vestrum\\UsbLogins.xml"), "the panel's logins");
  // The helper deleted on the panel stays deleted even though the clone holds it, so this folder
  // was neither cleaned nor refilled.
  EXPECT_FALSE(Get(L"\\MMCMemory\\ORVAVestrum\\VestrumHelper.exe"));
  EXPECT_EQ(Get(L"\\MMCMemory\\ORVAVestrum\\later.txt"), "the panel's");
  // Empty places undo this registration for the tests that follow.
  RegisterComponentPlaces(L"Manager", [] { return ComponentPlaces{}; }, true);
}

TEST_F(FileSystemTest, WalkSkipsIgnoredPathsAndYieldsFilesOnly) {
  // The mixed-case ignore entry still skips the whole lib folder, and folders themselves are never
  // yielded, only files.
  IgnoreSet ignore{L"\\MMCMemory\\app\\LIB"};
  std::vector<std::wstring> files;
  for (SubPathsIterator walk(L"\\MMCMemory\\App", ignore); walk.HasNext();) files.push_back(walk.Next());
  EXPECT_EQ(files, (std::vector<std::wstring>{L"\\MMCMemory\\App\\app.bin"}));
  IgnoreSet root{L"\\mmcmemory"};
  // Ignoring the walk's own root, in any case, yields nothing at all.
  EXPECT_FALSE(SubPathsIterator(L"\\MMCMemory", root).HasNext());
}

// A clone's element in a features repository, as a crafted or mixed-up file may hold it.
class FeaturesFileSystem : public FileSystem {
 public:
  using FileSystem::FileSystem;
  // Writes a clone element during a features backup, so the features repository holds what a clone
  // would store.
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    FileSystem::BackupForClone(registry, files, xml);
  }
};

TEST_F(FileSystemTest, FeaturesBackupAndRestoreAreRefused) {
  FileSystem fs(repo_);
  {
    BackupRun run(kVrp, false);
    // A plain FileSystem refuses the features backup, and nothing is stored.
    EXPECT_EQ(ErrorOf([&] { run.Run(fs); }), L"Operation not implemented");
    run.Close();
  }
  EXPECT_TRUE(StoredFiles(L"\\MMCMemory").empty());
  // Removing the refused repository lets the next backup write a fresh one.
  ce::DeleteFileW(kVrp);

  {
    FeaturesFileSystem stored(repo_);
    BackupRun run(kVrp, false);
    run.Run(stored);
    run.Close();
  }
  Put(L"\\MMCMemory\\after.txt", "made after the backup");
  RestoreRun run(kVrp);
  run.Load(fs);
  // Restoring that element is refused as well. The surviving after.txt shows that nothing was
  // cleaned.
  EXPECT_EQ(ErrorOf([&] { run.Restore(fs); }), L"Operation not implemented");
  run.Close();
  EXPECT_TRUE(Get(L"\\MMCMemory\\after.txt"));
}

// A clone that holds the SD card restores it only where the card is: without it, the restore is
// refused before the fixed trees are emptied.
TEST_F(FileSystemTest, CloneOfTheCardNeedsTheCard) {
  RegisterSystemComponents();
  // Sets the SD volume's attached flag on a copy of the panel config, backed by a host folder
  // under the panel root, and applies it.
  auto attach = [this](bool attached) {
    ce::PanelConfig config = *panel_.panel().Config();
    ce::VolumeConfig* sd = config.FindVolume(L"SDMemory");
    sd->attached = attached;
    sd->hostDir = panel_.root() + "/sd";
    panel_.panel().UpdateConfig(config);
  };
  ce::testing::RunHostCommand("mkdir -p '" + panel_.root() + "/sd'");
  attach(true);
  ASSERT_TRUE(Put(L"\\SDMemory\\card.txt", "card"));
  Clone({{L"CloneSD", L"1"}});
  EXPECT_EQ(StoredFiles(L"\\SDMemory"), std::vector<std::wstring>{L"card.txt"});
  EXPECT_NE(IndexXml(kVrp).find("HaveSD=\"true\""), std::string::npos);

  auto restore = [&] {
    return ErrorOf([&] {
      // Restores every component the repository lists through RestoreManager and returns the error
      // text, or "no error".
      RestoreManager manager(kVrp);
      manager.AddComponentsToRestore(manager.GetComponents());
      manager.Restore();
      manager.Close();
    });
  };
  Put(L"\\MMCMemory\\after.txt", "made after the clone");
  attach(false);
  // The missing card is reported before any change: after.txt and app.bin are both left as the
  // panel had them.
  EXPECT_EQ(restore(), L"Volume not available: \\SDMemory");
  EXPECT_EQ(Get(L"\\MMCMemory\\after.txt"), "made after the clone");
  EXPECT_EQ(Get(L"\\MMCMemory\\App\\app.bin"), "app v1");

  attach(true);
  ASSERT_TRUE(Put(L"\\SDMemory\\card.txt", "changed"));
  EXPECT_EQ(restore(), L"no error");
  EXPECT_EQ(Get(L"\\SDMemory\\card.txt"), "card");
  // With the card present the restore succeeds and removes after.txt, which the clone does not
  // hold.
  EXPECT_FALSE(Get(L"\\MMCMemory\\after.txt"));

  // A card that held no file when the clone was made is an empty tree: the clone restores, on a
  // panel with the card or without it.
  ce::DeleteFileW(L"\\SDMemory\\card.txt");
  ce::DeleteFileW(kVrp);
  Clone({{L"CloneSD", L"1"}});
  EXPECT_NE(IndexXml(kVrp).find("HaveSD=\"true\""), std::string::npos);
  EXPECT_EQ(StoredFiles(L"\\SDMemory"), std::vector<std::wstring>{});
  ASSERT_TRUE(Put(L"\\SDMemory\\later.txt", "later"));
  Put(L"\\MMCMemory\\after.txt", "made after the clone");
  EXPECT_EQ(restore(), L"no error");
  EXPECT_FALSE(Get(L"\\MMCMemory\\after.txt"));
  // The empty stored SD tree leaves later.txt on the card, while \MMCMemory is cleaned back to the
  // clone.
  EXPECT_EQ(Get(L"\\SDMemory\\later.txt"), "later");
  attach(false);
  EXPECT_EQ(restore(), L"no error");
}

// A clone whose element lost its parameters.
class FileSystemWithoutParameters : public FileSystem {
 public:
  using FileSystem::FileSystem;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    FileSystem::BackupForClone(registry, files, xml);
    // Dropping the Parameters child makes the later restore fail when it reads them.
    xml.GetElement()->DeleteChild(ComponentHelpers::GetParameters(xml));
  }
};

TEST_F(FileSystemTest, RefusalsComeBeforeAnyCleaning) {
  Put(L"\\MMCMemory\\after.txt", "made after the clone");
  {
    FileSystemWithoutParameters fs(repo_);
    BackupRun run(kVrp, true);
    run.Run(fs);
    run.Close();
  }
  EXPECT_EQ(ErrorOf([&] { Restore(); }), L"Parameters node not found in xml");
  // The failed restore left after.txt in place, so the refusal came before any cleaning.
  EXPECT_TRUE(Get(L"\\MMCMemory\\after.txt"));
  ce::DeleteFileW(kVrp);

  {
    // The platform kind holds only for this scope, so the clone records a platform other than the
    // one the restore runs on.
    PlatformKind x86(1);
    Clone();
  }
  FileSystem fs(repo_);
  RestoreRun run(kVrp);
  run.Load(fs);
  EXPECT_EQ(fs.CheckCompatibility(), 4);
  EXPECT_EQ(fs.GetDisplayName(), L"File system");
  // Loading succeeds and the platform refusal comes only at Restore, again before anything is
  // cleaned.
  EXPECT_EQ(ErrorOf([&] { run.Restore(fs); }), L"Cannot restore on a different platform");
  run.Close();
  EXPECT_TRUE(Get(L"\\MMCMemory\\after.txt"));

  // With this platform kind even making a clone is refused.
  PlatformKind desktop(3);
  EXPECT_EQ(ErrorOf([&] { Clone(); }), L"Platform not supported");
}

}  // namespace
