// The files resource: collected paths, the archive entries written at the end of a backup, and the
// restore of collected, optional and excluded paths.
#include <gtest/gtest.h>

#include "repository/ComponentArea.h"
#include "repository/Exceptions.h"
#include "repository/Files.h"
#include "test_support.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

using namespace repository;
using repotest::ErrorOf;
using repotest::Get;
using repotest::MakeDir;
using repotest::Put;

namespace {

// Each case adds its paths in order and compares Leaves() with the expected list. A path below a
// leaf already held is dropped, a folder added after paths below it replaces them, and a repeat is
// stored once. Names compare with case, so "\\A\\x" and "\\a\\x" both stay. Nesting is decided by
// whole segments, so "\\A\\BC" is not below "\\A\\B". The leaves come back sorted segment by
// segment, with "\\A\\B\\C" before "\\A\\BC".
TEST(PathTreeTest, CollectedPathsNeverNest) {
  struct Case {
    std::vector<std::wstring> added;
    std::vector<std::wstring> leaves;
  } cases[] = {
      {{L"\\A\\B", L"\\A"}, {L"\\A"}},
      {{L"\\A", L"\\A\\B"}, {L"\\A"}},
      {{L"\\A\\B", L"\\A\\C"}, {L"\\A\\B", L"\\A\\C"}},
      {{L"\\A\\f.txt", L"\\A\\f.txt"}, {L"\\A\\f.txt"}},
      {{L"\\A\\x", L"\\a\\x"}, {L"\\A\\x", L"\\a\\x"}},
      {{L"\\B", L"\\A"}, {L"\\A", L"\\B"}},
      {{L"\\A\\B\\C", L"\\A\\BC"}, {L"\\A\\B\\C", L"\\A\\BC"}},
      {{L"\\A\\\\B"}, {L"\\A"}},  // a doubled separator ends the path
      // A folder of many names, added out of order (found by hash, put in order when walked).
      {{L"\\F\\n9", L"\\F\\n3", L"\\F\\n7", L"\\F\\n1", L"\\F\\n8", L"\\F\\n2", L"\\F\\n6", L"\\F\\n0",
        L"\\F\\n5", L"\\F\\n3", L"\\F\\n4\\x", L"\\F\\n4", L"\\F\\n5\\y"},
       {L"\\F\\n0", L"\\F\\n1", L"\\F\\n2", L"\\F\\n3", L"\\F\\n4", L"\\F\\n5", L"\\F\\n6", L"\\F\\n7",
        L"\\F\\n8", L"\\F\\n9"}},
      {{L"\\F\\n1", L"\\F\\n2", L"\\F\\n3", L"\\F\\n4", L"\\F\\n5", L"\\F\\n6", L"\\F\\n7", L"\\F\\n8",
        L"\\F\\n9", L"\\F", L"\\F\\n1"},
       {L"\\F"}},
  };
  // A fresh tree per case, so nothing carries over from one case to the next.
  for (const Case& c : cases) {
    PathTree tree;
    for (const auto& p : c.added) tree.Add(p);
    // The first added path names the failing case in the message.
    EXPECT_EQ(tree.Leaves(), c.leaves) << c.added.front();
  }
}

// Sets up fixture files on \MMCMemory: A holds one.txt and a keep folder with k.txt, B holds
// two.txt, and solo.txt lies at the top.
class FilesTest : public ::testing::Test {
 protected:
  // panel_ is a member, so it is built before this body runs and the folders and files go onto
  // that panel.
  FilesTest() {
    MakeDir(L"\\MMCMemory\\B");
    MakeDir(L"\\MMCMemory\\A");
    MakeDir(L"\\MMCMemory\\A\\keep");
    Put(L"\\MMCMemory\\A\\one.txt", "one");
    Put(L"\\MMCMemory\\A\\keep\\k.txt", "keep");
    Put(L"\\MMCMemory\\B\\two.txt", "two");
    Put(L"\\MMCMemory\\solo.txt", "solo");
  }

  // Lists every entry of archive_ in the order the reader gives them; the empty prefix takes in
  // the whole archive.
  std::vector<std::wstring> Entries() {
    zip::ZipReader r(archive_);
    std::vector<std::wstring> names;
    r.ListSubPaths(names, L"");
    return names;
  }

  // A backup in which component "C" collected these paths and stored a buffer of its own.
  void Backup(const std::vector<std::wstring>& collected) {
    // FilesBackup writes through this writer; the archive is complete only after the Close checked
    // below.
    zip::ZipWriter writer(archive_);
    FilesBackup files(writer);
    files.BeginRepository();
    files.BeginComponent(L"C");
    // Collected paths are handed over one by one here, but the expected entries show each written
    // once, after the component's own entries, in name order.
    for (const auto& p : collected) files.CollectFileSystemPath(p);
    files.AddComponentBuffer(L"blob.bin", std::vector<std::uint8_t>(10, 'b'));
    // An empty name stores the buffer under the component's own name, which gives the entry "C"
    // beside "C\\blob.bin".
    files.AddComponentBuffer(L"", std::vector<std::uint8_t>{'c'});
    // Stores the file read from the second path under the first one, so the archive gets
    // "FILESYSTEM\\Windows\\renamed.txt" holding solo.txt.
    files.AddFileSystemPath(L"\\Windows\\renamed.txt", L"\\MMCMemory\\solo.txt");
    files.EndComponent();
    files.EndRepository();
    // ASSERT only ends this helper; the calling test goes on, so a failed close shows up again in
    // that test's own checks.
    ASSERT_TRUE(writer.Close());
  }

  // Deletes only the files and leaves the folders, so the restore writes files back into folders
  // that still exist.
  void Wipe() {
    for (const wchar_t* f : {L"\\MMCMemory\\A\\one.txt", L"\\MMCMemory\\A\\keep\\k.txt", L"\\MMCMemory\\B\\two.txt",
                             L"\\MMCMemory\\solo.txt"})
      ce::DeleteFileW(f);
  }

  ce::testing::TempPanel panel_;
  const std::wstring archive_ = L"\\Temp\\f.vrp";
};

TEST_F(FilesTest, BackupWritesCollectedPathsOnceInNameOrder) {
  Backup({L"\\MMCMemory\\B", L"\\MMCMemory\\A\\one.txt", L"\\MMCMemory\\A", L"\\MMCMemory\\A\\one.txt"});
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"C\\blob.bin", L"C", L"FILESYSTEM\\Windows\\renamed.txt",
                                                  L"FILESYSTEM\\MMCMemory\\A\\keep\\k.txt",
                                                  L"FILESYSTEM\\MMCMemory\\A\\one.txt",
                                                  L"FILESYSTEM\\MMCMemory\\B\\two.txt"}));
}

// Backs up A, B and solo.txt and deletes the files. It then asks for only A and solo.txt, with
// A\keep excluded, plus one optional path that the archive lacks.
TEST_F(FilesTest, RestoreWritesBackCollectedAndSkipsExcludedOrMissingOptionalPaths) {
  Backup({L"\\MMCMemory\\A", L"\\MMCMemory\\B", L"\\MMCMemory\\solo.txt"});
  Wipe();
  zip::ZipReader reader(archive_);
  FilesRestore files(reader);
  files.BeginRepository();
  files.BeginComponent(L"C");
  ComponentArea area;
  area.ClaimFolder(L"\\MMCMemory");
  // Without an area, and outside it, nothing is written or collected.
  EXPECT_EQ(ErrorOf([&] { files.RestoreFileSystemPath(L"\\MMCMemory\\A"); }),
            L"Path outside the area of C: \\MMCMemory\\A");
  // From here on, files checks every path against the \MMCMemory folder claimed in area.
  files.SetArea(&area);
  // Three refused forms: another volume, a ".." that climbs out of the claimed folder, and a path
  // without the leading separator.
  for (const wchar_t* outside : {L"\\NANDFlash\\A", L"\\MMCMemory\\..\\Windows", L"MMCMemory\\A"}) {
    EXPECT_NE(ErrorOf([&] { files.RestoreFileSystemPath(outside); }).find(L"Path outside the area"), std::wstring::npos);
    EXPECT_NE(ErrorOf([&] { files.ExtractComponentPath(outside, L"blob.bin"); }).find(L"Path outside the area"),
              std::wstring::npos);
  }
  files.Exclude(L"\\MMCMemory\\A\\KEEP");  // case ignored, whole segments
  files.RestoreFileSystemPath(L"\\MMCMemory\\A");
  // An optional path missing from the archive is passed over without an error.
  files.RestoreOptionalFileSystemPath(L"\\MMCMemory\\missing");
  files.RestoreFileSystemPath(L"\\MMCMemory\\solo.txt");
  // The empty name sums every entry of the component: the 10 bytes of "C\\blob.bin" plus the 1
  // byte of "C" give 11.
  EXPECT_EQ(files.GetComponentSize(L""), 11u);
  EXPECT_EQ(files.GetComponentSize(L"blob.bin"), 10u);
  std::vector<std::uint8_t> bytes;
  files.ReadComponentBuffer(bytes, L"blob.bin");
  EXPECT_EQ(bytes.size(), 10u);
  // Returns false because the component has no entry of that name.
  EXPECT_FALSE(files.TryExtractComponentPath(L"\\MMCMemory\\x", L"nothing"));
  // Extracts the component entry "blob.bin" to the given file path; the last check finds its 10
  // bytes there.
  EXPECT_TRUE(files.TryExtractComponentPath(L"\\MMCMemory\\blob.bin", L"blob.bin"));
  files.EndComponent();
  files.EndRepository();

  EXPECT_EQ(Get(L"\\MMCMemory\\A\\one.txt"), "one");
  // Excluded through the upper-case "KEEP", so k.txt stays deleted.
  EXPECT_FALSE(Get(L"\\MMCMemory\\A\\keep\\k.txt"));
  EXPECT_FALSE(Get(L"\\MMCMemory\\B\\two.txt"));  // not collected
  EXPECT_EQ(Get(L"\\MMCMemory\\solo.txt"), "solo");
  EXPECT_EQ(Get(L"\\MMCMemory\\blob.bin"), std::string(10, 'b'));
}

// Each case sets up one request that cannot be met. None of them fails when it is made; the error
// comes out of EndRepository.
TEST_F(FilesTest, RequiredPathsAndWriteErrorsFailTheRestore) {
  // The archive holds only the A folder of component C, so B is absent.
  Backup({L"\\MMCMemory\\A"});
  struct Case {
    const char* what;
    std::function<void(FilesRestore&, zip::ZipReader&)> setup;
    std::wstring error;
  } cases[] = {
      {"required path missing", [](FilesRestore& f, zip::ZipReader&) { f.RestoreFileSystemPath(L"\\MMCMemory\\B"); },
       L"Zip exception"},
      {"every entry excluded",
       [](FilesRestore& f, zip::ZipReader&) {
         // Excluding the whole requested folder leaves nothing to write, and that fails like an
         // absent path.
         f.Exclude(L"\\MMCMemory\\A");
         f.RestoreFileSystemPath(L"\\MMCMemory\\A");
       },
       L"Zip exception"},
      {"optional path that cannot be written",
       [](FilesRestore& f, zip::ZipReader&) {
         // A file where the folder should be: the entries cannot be created below it.
         ce::DeleteFileW(L"\\MMCMemory\\A\\one.txt");
         ce::DeleteFileW(L"\\MMCMemory\\A\\keep\\k.txt");
         ce::RemoveDirectoryW(L"\\MMCMemory\\A\\keep");
         ce::RemoveDirectoryW(L"\\MMCMemory\\A");
         // A file named A now stands where the folder has to be recreated.
         Put(L"\\MMCMemory\\A", "in the way");
         // Optional forgives only a path absent from the archive; A is stored, so the failed write
         // still fails the restore.
         f.RestoreOptionalFileSystemPath(L"\\MMCMemory\\A");
       },
       L"Error in opening dest file for writing"},
  };
  // Each case gets its own reader and FilesRestore, and BeginRepository is not called in this
  // loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zip::ZipReader reader(archive_);
    FilesRestore files(reader);
    files.BeginComponent(L"C");
    ComponentArea area;
    // ClaimFolder returns the area itself, so the claim and SetArea chain on one line; area lives
    // until the end of this iteration.
    files.SetArea(&area.ClaimFolder(L"\\MMCMemory"));
    c.setup(files, reader);
    files.EndComponent();
    EXPECT_EQ(ErrorOf([&] { files.EndRepository(); }), c.error);
  }
}

// A FilesBackup refuses every restore-side call, and a FilesRestore refuses every backup-side
// call, each with "Operation not allowed".
TEST_F(FilesTest, EachSideRefusesTheOthersOperations) {
  zip::ZipWriter writer(archive_);
  FilesBackup backup(writer);
  backup.BeginComponent(L"C");
  std::vector<std::uint8_t> bytes;
  std::vector<std::wstring> list;
  for (auto op : std::vector<std::function<void()>>{
           [&] { backup.RestoreFileSystemPath(L"\\a"); }, [&] { backup.RestoreOptionalFileSystemPath(L"\\a"); },
           [&] { backup.Exclude(L"\\a"); }, [&] { backup.ReadComponentBuffer(bytes, L"a"); },
           [&] { backup.ExtractComponentPath(L"\\a", L"a"); }, [&] { backup.TryExtractComponentPath(L"\\a", L"a"); },
           [&] { backup.UnlockFlash(); }, [&] { backup.GetSubPaths(list, L""); },
           [&] { backup.GetComponentSize(L""); }})
    EXPECT_EQ(ErrorOf(op), L"Operation not allowed");
  // After the refused calls the writer still takes an entry and closes, which gives the reader
  // below an archive to open.
  writer.AddBuffer(L"x", bytes);
  writer.Close();

  zip::ZipReader reader(archive_);
  FilesRestore restore(reader);
  for (auto op : std::vector<std::function<void()>>{
           [&] { restore.AddFileSystemPath(L"a", L"\\a"); }, [&] { restore.CollectFileSystemPath(L"\\a"); },
           [&] { restore.AddComponentBuffer(L"a", bytes); }, [&] { restore.AddComponentPath(L"a", L"\\a"); }})
    EXPECT_EQ(ErrorOf(op), L"Operation not allowed");
}

// The flash unlocked for a restore must be locked again once the FilesRestore is destroyed,
// whether or not EndRepository ran.
TEST_F(FilesTest, UnlockedFlashIsLockedAgain) {
  MakeDir(L"\\Temp\\src");
  Put(L"\\Temp\\src\\f.txt", "flash file");
  {
    zip::ZipWriter writer(archive_);
    // Stores the folder \Temp\src under the archive name of \NANDFlash\dir, which the restore
    // below writes back.
    writer.AddPath(L"FILESYSTEM\\NANDFlash\\dir", L"\\Temp\\src");
    writer.Close();
  }
  for (bool complete : {true, false}) {
    zip::ZipReader reader(archive_);
    auto files = std::make_unique<FilesRestore>(reader);
    files->BeginComponent(L"C");
    ComponentArea area;
    files->SetArea(&area.ClaimFolder(L"\\NANDFlash\\dir"));
    // It is unlocked twice, yet the single destruction below locks it again.
    files->UnlockFlash();
    files->UnlockFlash();
    // While unlocked, a write to \NANDFlash\probe.txt succeeds, even though it lies outside the
    // claimed folder.
    EXPECT_TRUE(Put(L"\\NANDFlash\\probe.txt", "x"));
    files->RestoreFileSystemPath(L"\\NANDFlash\\dir");
    files->EndComponent();
    if (complete) {
      files->EndRepository();
      // With EndRepository, the stored file is written back under \NANDFlash\dir.
      EXPECT_EQ(Get(L"\\NANDFlash\\dir\\f.txt"), "flash file");
    }
    files.reset();  // a restore that ended early locks the flash as well
    // The same probe is now refused, in both rounds.
    EXPECT_FALSE(Put(L"\\NANDFlash\\probe.txt", "y"));
  }
}

}  // namespace
