// The generic component: custom registry keys from a .reg file, files carried for a platform, and
// the only-if-newer install that compares version resources.
#include <gtest/gtest.h>

#include <cwctype>

#include "ce/time.h"
#include "system/Generic.h"
#include "system_fixture.h"

using namespace repository;
using namespace systest;

namespace {

// The archive every test backs up to and restores from; Refusals deletes it after each case so the
// next case starts without it.
const wchar_t* const kVrp = L"\\generic.vrp";
using Params = std::vector<std::pair<std::wstring, std::wstring>>;

// Backup and Restore each build a fresh Generic on repo_. Restore captures the details text and
// installation path between Load and Restore, so tests can check what the loaded index reported.
class GenericTest : public ::testing::Test {
 protected:
  // Parameters are set in the given order, and a key that repeats, such as several SourceFile
  // entries, is passed once for each entry; the run is closed before any test reads the archive
  // back.
  void Backup(const std::wstring& name, const Params& params) {
    Generic generic(name, repo_);
    for (const auto& [key, value] : params) generic.SetParameter(key, value);
    BackupRun run(kVrp, false);
    run.Run(generic);
    run.Close();
  }

  // repo_ is replaced first, so reboot, cleanup and keys describe only this restore. The returned
  // text comes from ErrorOf, and a success reads "no error".
  std::wstring Restore(const std::wstring& name) {
    repo_ = RecordingRepository();
    Generic generic(name, repo_);
    RestoreRun run(kVrp);
    // Load has to come before GetDetailsText and GetInstallationPath, because both return what
    // Load read from the archive; if Load throws, details_ and installPath_ keep their previous
    // values.
    std::wstring error = ErrorOf([&] {
      run.Load(generic);
      details_ = generic.GetDetailsText();
      installPath_ = generic.GetInstallationPath();
      run.Restore(generic);
    });
    // ErrorOf catches what Load or Restore throws, so the run is closed on failure too.
    run.Close();
    return error;
  }

  // Declared before repo_, so the panel is built before the repository and outlives it.
  ce::testing::TempPanel panel_;
  RecordingRepository repo_;
  std::wstring details_, installPath_;
};

// Only a .reg file is given: its keys go into the stored registry tree, the component folder holds
// no files, and the index shows an empty installation path, no reboot and version 0.
TEST_F(GenericTest, CustomRegistryKeysFromARegFile) {
  Put(L"\\MMCMemory\\custom.reg",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Custom]\r\n"
      "\"Mode\"=dword:00000002\r\n\"Label\"=\"Line 7\"\r\n");
  Backup(L"CustomRegistryKeys", {{L"RegFile", L"\\MMCMemory\\custom.reg"}});
  const std::string index = IndexXml(kVrp);
  EXPECT_NE(index.find("<Parameters OriginalInstallationPath=\"\" RebootRequired=\"false\"/>"), std::string::npos)
      << index;
  EXPECT_NE(index.find("<Distribution Platform=\"WinCE-ARM\" Version=\"0\" DisplayVersion=\"\"/>"), std::string::npos);
  ASSERT_TRUE(StoredTree(kVrp, L"CustomRegistryKeys"));
  {
    zip::ZipReader reader(kVrp);
    std::vector<std::wstring> files;
    reader.ListSubPaths(files, L"CustomRegistryKeys");
    EXPECT_TRUE(files.empty());
  }

  // The key is removed first so the values read after the restore can only have come from the
  // archive.
  DropKey(kLm, L"Software\\Custom");
  EXPECT_EQ(Restore(L"CustomRegistryKeys"), L"no error");
  EXPECT_EQ(GetDw(kLm, L"Software\\Custom", L"Mode"), 2u);
  EXPECT_EQ(GetSz(kLm, L"Software\\Custom", L"Label"), L"Line 7");
  EXPECT_FALSE(repo_.reboot);
  // No installation folder: nothing for the clean-up (an empty name would name no folder at all).
  EXPECT_TRUE(repo_.cleanup.empty());
  EXPECT_EQ(installPath_, L"");
}

TEST_F(GenericTest, FilesForThePlatformInstalledWhereTheyCameFrom) {
  MakeDir(L"\\MMCMemory\\Tool");
  MakeDir(L"\\MMCMemory\\Tool\\sub");
  Put(L"\\MMCMemory\\Tool\\a.txt", "a");
  Put(L"\\MMCMemory\\Tool\\sub\\b.txt", "b");
  // The second SourceFile lies in a subfolder; it is stored and installed under the same relative
  // path below SourcePath.
  Backup(L"MyTool", {{L"SourcePath", L"\\MMCMemory\\Tool"},
                     {L"SourceFile", L"a.txt"},
                     {L"SourceFile", L"sub\\b.txt"},
                     {L"Description", L"Line tool"},
                     {L"RebootRequired", L"1"},
                     {L"Version", L"7"},
                     {L"DisplayVersion", L"1.0.7"}});
  {
    zip::ZipReader reader(kVrp);
    std::vector<std::wstring> files;
    // Files are stored under "<component>\<platform>"; WinCE-ARM is the platform the index records
    // for the panel in the first test.
    reader.ListSubPaths(files, L"MyTool\\WinCE-ARM");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"a.txt", L"sub\\b.txt"}));
  }
  // One file is deleted and the other changed, so both show whether the restore put back the
  // stored content.
  ce::DeleteFileW(L"\\MMCMemory\\Tool\\a.txt");
  Put(L"\\MMCMemory\\Tool\\sub\\b.txt", "changed");

  EXPECT_EQ(Restore(L"MyTool"), L"no error");
  EXPECT_EQ(details_, L"Line tool");
  EXPECT_EQ(installPath_, L"\\MMCMemory\\Tool");
  EXPECT_EQ(Get(L"\\MMCMemory\\Tool\\a.txt"), "a");
  EXPECT_EQ(Get(L"\\MMCMemory\\Tool\\sub\\b.txt"), "b");
  EXPECT_TRUE(repo_.reboot);
  // The installation folder is the one entry handed to the clean-up.
  EXPECT_EQ(repo_.cleanup, (std::set<std::wstring>{L"\\MMCMemory\\Tool"}));
}

TEST_F(GenericTest, Refusals) {
  Put(L"\\MMCMemory\\plain.txt", "not versioned");
  // restoreError is nullptr where no restore is tried. The X86 case backs up fine but finds no
  // distribution on this ARM panel; with OnlyIfNewer, a missing file or one without a version
  // resource already fails at backup.
  const struct {
    Params params;
    const wchar_t* backupError;
    const wchar_t* restoreError;
  } cases[] = {
      {{{L"Description", L"nothing to carry"}}, L"At least one file must be given", nullptr},
      {{{L"RegFile", L"\\MMCMemory\\missing.reg"}}, L"Non existing reg file given", nullptr},
      {{{L"SourcePath", L"\\MMCMemory"}, {L"SourceFile", L"plain.txt"}, {L"Platform", L"WinCE-X86"}},
       L"no error",
       L"Cannot find compatible distribution"},
      {{{L"SourcePath", L"\\MMCMemory"}, {L"SourceFile", L"missing.exe"}, {L"Update", L"OnlyIfNewer"}},
       L"Input file '\\MMCMemory\\missing.exe' not found",
       nullptr},
      {{{L"SourcePath", L"\\MMCMemory"}, {L"SourceFile", L"plain.txt"}, {L"Update", L"OnlyIfNewer"}},
       L"Version of file '\\MMCMemory\\plain.txt' is invalid",
       nullptr},
  };
  for (const auto& c : cases) {
    Generic generic(L"Tool", repo_);
    for (const auto& [key, value] : c.params) generic.SetParameter(key, value);
    BackupRun run(kVrp, false);
    EXPECT_EQ(ErrorOf([&] { run.Run(generic); }), c.backupError);
    run.Close();
    if (c.restoreError) {
      EXPECT_EQ(Restore(L"Tool"), c.restoreError);
    }
    // Deleting the archive keeps one case's output from reaching the next case.
    ce::DeleteFileW(kVrp);
  }
}

class OnlyIfNewerTest : public GenericTest {
 protected:
  void SetUp() override {
    MakeDir(L"\\MMCMemory\\Src");
    Put(L"\\MMCMemory\\Src\\up.exe", VersionedImage(2, 1, 0, 0));
    Put(L"\\MMCMemory\\Src\\same.exe", VersionedImage(1, 0, 0, 0));
    Put(L"\\MMCMemory\\Src\\fresh.exe", VersionedImage(1, 0, 0, 0));
    Put(L"\\MMCMemory\\Src\\fix.exe", VersionedImage(1, 0, 0, 1));
  }
  // OriginalPath makes \MMCMemory\Bin the installation folder, apart from the source folder; the
  // update flag is passed exactly as given.
  void BackupTools(const wchar_t* update) {
    Backup(L"Tools", {{L"SourcePath", L"\\MMCMemory\\Src"},
                      {L"SourceFile", L"up.exe"},
                      {L"SourceFile", L"same.exe"},
                      {L"SourceFile", L"fresh.exe"},
                      {L"SourceFile", L"fix.exe"},
                      {L"OriginalPath", L"\\MMCMemory\\Bin"},
                      {L"RebootRequired", L"1"},
                      {L"Update", update}});
  }
  // A name under \Temp that begins with a digit counts as a work folder, as the random numeric
  // names do in the work-folder test.
  static bool HasWorkFolders() {
    for (const auto& name : List(L"\\Temp"))
      if (!name.empty() && std::iswdigit(name[0])) return true;
    return false;
  }
};

TEST_F(OnlyIfNewerTest, InstallsOnlyNewerVersions) {
  BackupTools(L"OnlyIfNewer");
  EXPECT_NE(IndexXml(kVrp).find("Update=\"OnlyIfNewer\""), std::string::npos);
  MakeDir(L"\\MMCMemory\\Bin");
  Put(L"\\MMCMemory\\Bin\\up.exe", VersionedImage(2, 0, 9, 0));   // older: replaced
  Put(L"\\MMCMemory\\Bin\\same.exe", VersionedImage(3, 0, 0, 0)); // newer: kept
  Put(L"\\MMCMemory\\Bin\\fix.exe", "no version resource");       // counts as 0.0.0.0: replaced

  EXPECT_EQ(Restore(L"Tools"), L"no error");
  EXPECT_EQ(Get(L"\\MMCMemory\\Bin\\up.exe"), VersionedImage(2, 1, 0, 0));
  EXPECT_EQ(Get(L"\\MMCMemory\\Bin\\same.exe"), VersionedImage(3, 0, 0, 0));
  EXPECT_EQ(Get(L"\\MMCMemory\\Bin\\fresh.exe"), VersionedImage(1, 0, 0, 0));
  EXPECT_EQ(Get(L"\\MMCMemory\\Bin\\fix.exe"), VersionedImage(1, 0, 0, 1));
  EXPECT_TRUE(repo_.reboot);
  // The work folder is gone once the install ends.
  EXPECT_FALSE(HasWorkFolders());

  // Nothing newer the second time: nothing installed, and the stored reboot request is dropped.
  EXPECT_EQ(Restore(L"Tools"), L"no error");
  EXPECT_FALSE(repo_.reboot);
  // The installation folder is still handed to the clean-up when nothing was installed.
  EXPECT_EQ(repo_.cleanup, (std::set<std::wstring>{L"\\MMCMemory\\Bin"}));
}

TEST_F(OnlyIfNewerTest, AnotherSpellingOfTheFlagMeansAPlainInstall) {
  BackupTools(L"onlyifnewer");
  EXPECT_EQ(IndexXml(kVrp).find("Update="), std::string::npos);
  // A plain install names its files: with none given at restore it takes the stored folder whole.
  MakeDir(L"\\MMCMemory\\Bin");
  Put(L"\\MMCMemory\\Bin\\same.exe", VersionedImage(3, 0, 0, 0));
  EXPECT_EQ(Restore(L"Tools"), L"no error");
  EXPECT_EQ(Get(L"\\MMCMemory\\Bin\\same.exe"), VersionedImage(1, 0, 0, 0));
  EXPECT_TRUE(repo_.reboot);
}

// The working folder takes a free random name under "\\Temp"; a name taken by a stray file is passed
// over like one taken by a folder, and only 50 taken names in a row refuse the install.
TEST_F(OnlyIfNewerTest, WorkFolderNamesTakenByFilesArePassedOver) {
  BackupTools(L"OnlyIfNewer");
  ASSERT_EQ(Restore(L"Tools"), L"no error");  // the generator is seeded from here on
  // Seeds with 1234, creates one file for each of the next count values of rand(), then reseeds
  // with 1234 so the restore draws the same names in the same order.
  auto plant = [](int count) {
    ce::srand(1234);
    for (int i = 0; i < count; ++i) Put(L"\\Temp\\" + std::to_wstring(ce::rand()), "stray");
    ce::srand(1234);
  };
  // The first three names are taken, so the restore has to use the fourth.
  plant(3);
  Put(L"\\MMCMemory\\Bin\\up.exe", VersionedImage(1, 0, 0, 0));
  EXPECT_EQ(Restore(L"Tools"), L"no error");
  EXPECT_EQ(Get(L"\\MMCMemory\\Bin\\up.exe"), VersionedImage(2, 1, 0, 0));

  // All targets now match the archive, and the restore still fails, so the work folder is asked
  // for even when no file is newer.
  plant(50);
  EXPECT_EQ(Restore(L"Tools"), L"Cannot create tmp path");
}

// A folder standing at a target's path cannot be replaced by the file, and the restore fails
// naming that path.
TEST_F(OnlyIfNewerTest, TargetThatCannotBeReplacedFailsTheInstall) {
  BackupTools(L"OnlyIfNewer");
  MakeDir(L"\\MMCMemory\\Bin");
  MakeDir(L"\\MMCMemory\\Bin\\fresh.exe");  // a folder where the file goes
  EXPECT_EQ(Restore(L"Tools"), L"Cannot install file '\\MMCMemory\\Bin\\fresh.exe'");
}

}  // namespace
