// Deletes that move a file in use aside ("_rm_"), tree removal, clean-up and directory copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/Logger.h"
#include "fs_fixture.h"
#include "panel/panel.h"

namespace {

using OrvaUtils::IO::FileSystemException;
using OrvaUtils::IO::MatchesPatternList;
using fstest::Get;
using fstest::Holder;
using fstest::Put;

using RenameOnFailure = fstest::PanelFs;

TEST_F(RenameOnFailure, FileInUseIsMovedToTheFirstFreeName) {
  ASSERT_TRUE(fs_.CreateDirectory(L"\\MMCMemory\\Vestrum"));
  const std::wstring exe = L"\\MMCMemory\\Vestrum\\Vestrum.exe";

  ASSERT_TRUE(Put(exe, "one"));
  Holder first(exe);
  std::wstring moved = L"untouched";
  EXPECT_TRUE(fs_.DeleteOrRename(moved, exe));
  EXPECT_EQ(moved, L"\\MMCMemory\\Vestrum\\_rm_Vestrum.exe");
  EXPECT_TRUE(Gone(exe));
  EXPECT_EQ(Get(moved), "one");

  // The next one in use finds _rm_ taken (a file or a folder counts) and goes to _rm_1_, _rm_2_ ….
  ASSERT_TRUE(fs_.CreateDirectory(L"\\MMCMemory\\Vestrum\\_rm_1_Vestrum.exe"));
  ASSERT_TRUE(Put(exe, "two"));
  Holder second(exe);
  EXPECT_TRUE(fs_.DeleteOrRename(moved, exe));
  EXPECT_EQ(moved, L"\\MMCMemory\\Vestrum\\_rm_2_Vestrum.exe");
  EXPECT_EQ(Get(moved), "two");

  // A file that is not in use is deleted and the new name is left alone.
  ASSERT_TRUE(Put(exe, "three"));
  moved = L"untouched";
  EXPECT_TRUE(fs_.DeleteOrRename(moved, exe));
  EXPECT_EQ(moved, L"untouched");
  EXPECT_TRUE(Gone(exe));
  EXPECT_FALSE(IsFile(L"\\MMCMemory\\Vestrum\\_rm_3_Vestrum.exe"));

  // Nothing there: nothing to do, and nothing left.
  EXPECT_TRUE(fs_.Delete(L"\\MMCMemory\\Vestrum\\missing.exe"));
}

TEST_F(RenameOnFailure, FailureIsReportedAndTheFileStays) {
  // Already moved aside once: never moved again, stays for the clean-up.
  const std::wstring aside = L"\\MMCMemory\\_rm_Vestrum.exe";
  ASSERT_TRUE(Put(aside, "x"));
  {
    Holder running(aside);
    std::wstring moved = L"untouched";
    EXPECT_FALSE(fs_.DeleteOrRename(moved, aside));
    EXPECT_EQ(moved, L"untouched");
    EXPECT_TRUE(IsFile(aside));
    EXPECT_FALSE(IsFile(L"\\MMCMemory\\_rm__rm_Vestrum.exe"));
  }
  // The prefix test is exact: "_RM_" is an ordinary name.
  const std::wstring upper = L"\\MMCMemory\\_RM_x";
  ASSERT_TRUE(Put(upper, "x"));
  {
    Holder running(upper);
    EXPECT_TRUE(fs_.Delete(upper));
    EXPECT_TRUE(IsFile(L"\\MMCMemory\\_rm__RM_x"));
  }
  // Neither deleted nor moved (the flash is write-protected after boot): false, and the file stays.
  const std::wstring flash = L"\\NANDFlash\\locked.bin";
  ce::testing::WriteHostFile(panel_.HostPath(flash), "x");
  ASSERT_TRUE(IsFile(flash));
  std::wstring moved = L"untouched";
  EXPECT_FALSE(fs_.DeleteOrRename(moved, flash));
  EXPECT_EQ(moved, L"untouched");
  EXPECT_EQ(Get(flash), "x");
}

TEST_F(RenameOnFailure, MoveReplacingPutsTheNewFileInPlace) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\lib.dll", "old"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\tmp.dll", "new"));
  {
    Holder loaded(L"\\MMCMemory\\lib.dll");
    EXPECT_TRUE(fs_.MoveReplacing(L"\\MMCMemory\\tmp.dll", L"\\MMCMemory\\lib.dll"));
  }
  EXPECT_EQ(Get(L"\\MMCMemory\\lib.dll"), "new");
  EXPECT_EQ(Get(L"\\MMCMemory\\_rm_lib.dll"), "old");
  EXPECT_TRUE(Gone(L"\\MMCMemory\\tmp.dll"));
  EXPECT_FALSE(fs_.MoveReplacing(L"\\MMCMemory\\tmp.dll", L"\\MMCMemory\\lib.dll"));
  EXPECT_EQ(Get(L"\\MMCMemory\\lib.dll"), "new");
}

// A replace that cannot be completed leaves the old target where it was.
TEST(Replacing, FailedReplaceKeepsTheOldTarget) {
  ce::PanelConfig config = ce::PanelConfig::Default();
  ce::VolumeConfig tiny;
  tiny.name = L"Tiny";
  tiny.capacity = 64;
  config.volumes.push_back(tiny);
  ce::testing::TempPanel panel(config);
  OrvaUtils::IO::WindowsFileSystem fs;

  ASSERT_TRUE(Put(L"\\Tiny\\app.exe", "old"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\big.exe", std::string(200, 'n')));
  EXPECT_FALSE(fs.MoveReplacing(L"\\MMCMemory\\big.exe", L"\\Tiny\\app.exe"));  // no room on the volume
  EXPECT_EQ(Get(L"\\Tiny\\app.exe"), "old");
  EXPECT_TRUE(fs.FileExists(L"\\MMCMemory\\big.exe"));
  EXPECT_FALSE(fs.FileExists(L"\\Tiny\\_rm_app.exe"));

  EXPECT_FALSE(fs.CopyReplacing(L"\\MMCMemory\\big.exe", L"\\Tiny\\app.exe", true));
  EXPECT_EQ(Get(L"\\Tiny\\app.exe"), "old");
  EXPECT_FALSE(fs.FileExists(L"\\Tiny\\_rm_app.exe"));

  // A missing source, or the same file as source and target, is not a reason to delete the target.
  EXPECT_FALSE(fs.MoveReplacing(L"\\MMCMemory\\gone.exe", L"\\Tiny\\app.exe"));
  EXPECT_FALSE(fs.CopyReplacing(L"\\MMCMemory\\gone.exe", L"\\Tiny\\app.exe", true));
  EXPECT_FALSE(fs.MoveReplacing(L"\\Tiny\\app.exe", L"\\TINY\\APP.EXE"));
  EXPECT_FALSE(fs.CopyReplacing(L"\\Tiny\\app.exe", L"\\Tiny\\app.exe", true));
  EXPECT_EQ(Get(L"\\Tiny\\app.exe"), "old");

  ASSERT_TRUE(Put(L"\\MMCMemory\\small.exe", "new"));
  EXPECT_TRUE(fs.MoveReplacing(L"\\MMCMemory\\small.exe", L"\\Tiny\\app.exe"));
  EXPECT_EQ(Get(L"\\Tiny\\app.exe"), "new");
  ASSERT_TRUE(Put(L"\\MMCMemory\\small.exe", "newer"));
  EXPECT_TRUE(fs.CopyReplacing(L"\\MMCMemory\\small.exe", L"\\Tiny\\app.exe", true));
  EXPECT_EQ(Get(L"\\Tiny\\app.exe"), "newer");
  EXPECT_FALSE(fs.FileExists(L"\\Tiny\\_rm_app.exe"));
}

TEST_F(RenameOnFailure, DirectoryWithAFileInUseIsEmptiedThenMovedAside) {
  ASSERT_TRUE(fs_.CreateDirectories(L"\\MMCMemory\\rt\\sub\\deep"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\rt\\a.txt", "a"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\rt\\sub\\b.txt", "b"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\rt\\sub\\deep\\c.txt", "c"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\rt\\run.exe", "r"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\rtx", "neighbour"));
  {
    Holder running(L"\\MMCMemory\\rt\\run.exe");
    std::wstring moved;
    fs_.RemoveOrRenameDirectory(moved, L"\\MMCMemory\\rt");
    EXPECT_EQ(moved, L"\\MMCMemory\\_rm_rt");
    EXPECT_TRUE(Gone(L"\\MMCMemory\\rt"));
    EXPECT_EQ(Get(L"\\MMCMemory\\_rm_rt\\_rm_run.exe"), "r");
    EXPECT_TRUE(Gone(L"\\MMCMemory\\_rm_rt\\a.txt"));
    EXPECT_TRUE(Gone(L"\\MMCMemory\\_rm_rt\\sub"));
    EXPECT_EQ(Get(L"\\MMCMemory\\rtx"), "neighbour");

    // Once moved aside, a second attempt leaves it where it is.
    fs_.RemoveOrRenameDirectory(moved, L"\\MMCMemory\\_rm_rt");
    EXPECT_EQ(moved, L"\\MMCMemory\\_rm_rt");
    EXPECT_TRUE(IsDir(L"\\MMCMemory\\_rm_rt"));
  }
  // Nothing holds it any more: the clean-up removes it.
  fs_.CleanupDirectory(L"\\MMCMemory");
  EXPECT_TRUE(Gone(L"\\MMCMemory\\_rm_rt"));
  EXPECT_EQ(Get(L"\\MMCMemory\\rtx"), "neighbour");

  // A directory that can go is simply removed; the new name is the directory itself.
  ASSERT_TRUE(fs_.CreateDirectories(L"\\MMCMemory\\plain\\x"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\plain\\x\\f", "f"));
  std::wstring where;
  fs_.RemoveOrRenameDirectory(where, L"\\MMCMemory\\plain\\");
  EXPECT_EQ(where, L"\\MMCMemory\\plain\\");
  EXPECT_TRUE(Gone(L"\\MMCMemory\\plain"));
}

TEST_F(RenameOnFailure, DeleteTreeKeepsWhatTheKeepPatternNames) {
  const std::wstring d = L"\\MMCMemory\\proj";
  ASSERT_TRUE(fs_.CreateDirectories(d + L"\\sub\\inner"));
  ASSERT_TRUE(fs_.CreateDirectories(d + L"\\keep.xml"));  // a folder whose name matches the keep pattern
  for (const wchar_t* f : {L"\\a.xml", L"\\b.txt", L"\\c.dll", L"\\sub\\x.xml", L"\\sub\\inner\\y", L"\\keep.xml\\z"})
    ASSERT_TRUE(Put(d + f, "x"));

  fs_.DeleteTree(d, L"*", L"*.xml");
  EXPECT_TRUE(IsDir(d));
  EXPECT_TRUE(IsFile(d + L"\\a.xml"));
  EXPECT_TRUE(IsFile(d + L"\\keep.xml\\z"));
  EXPECT_TRUE(Gone(d + L"\\b.txt"));
  EXPECT_TRUE(Gone(d + L"\\c.dll"));
  EXPECT_TRUE(Gone(d + L"\\sub"));  // with its .xml inside: patterns look at direct entries only

  // Empty keep pattern keeps nothing — not even an entry named like the folder itself.
  ASSERT_TRUE(fs_.CreateDirectory(d + L"\\proj"));
  ASSERT_TRUE(Put(d + L"\\proj\\f", "x"));
  fs_.DeleteTree(d, L"*", L"");
  EXPECT_TRUE(IsDir(d));
  EXPECT_TRUE(Gone(d + L"\\a.xml"));
  EXPECT_TRUE(Gone(d + L"\\keep.xml"));
  EXPECT_TRUE(Gone(d + L"\\proj"));

  // A pattern limits what goes.
  ASSERT_TRUE(Put(d + L"\\one.dll", "x"));
  ASSERT_TRUE(Put(d + L"\\two.txt", "x"));
  fs_.DeleteTree(d, L"*.dll", L"");
  EXPECT_TRUE(Gone(d + L"\\one.dll"));
  EXPECT_TRUE(IsFile(d + L"\\two.txt"));

  fs_.DeleteTree(L"\\MMCMemory\\missing", L"*", L"");  // nothing to do
  EXPECT_TRUE(Gone(L"\\MMCMemory\\missing"));
}

TEST_F(RenameOnFailure, CleanupRemovesOnlyMovedAsideEntries) {
  const std::wstring d = L"\\MMCMemory\\lib";
  ASSERT_TRUE(fs_.CreateDirectories(d + L"\\_rm_old\\inner"));
  for (const wchar_t* f : {L"\\_rm_a.dll", L"\\_rm_1_a.dll", L"\\b.dll", L"\\_RM_c.dll", L"\\_rm_old\\inner\\f",
                           L"\\_rm_busy.dll"})
    ASSERT_TRUE(Put(d + f, "x"));
  Holder busy(d + L"\\_rm_busy.dll");

  fs_.CleanupDirectory(d);
  EXPECT_TRUE(Gone(d + L"\\_rm_a.dll"));
  EXPECT_TRUE(Gone(d + L"\\_rm_1_a.dll"));
  EXPECT_TRUE(Gone(d + L"\\_rm_old"));
  EXPECT_TRUE(IsFile(d + L"\\b.dll"));
  EXPECT_TRUE(IsFile(d + L"\\_RM_c.dll"));
  EXPECT_TRUE(IsFile(d + L"\\_rm_busy.dll"));  // still in use: stays for the next clean-up
  EXPECT_FALSE(IsFile(d + L"\\_rm__rm_busy.dll"));
}

TEST_F(RenameOnFailure, CopyDirectoryKeepsExistingFilesUnlessOverwriting) {
  const std::wstring src = L"\\MMCMemory\\src", dst = L"\\MMCMemory\\dst";
  ASSERT_TRUE(fs_.CreateDirectories(src + L"\\sub\\deeper"));
  ASSERT_TRUE(fs_.CreateDirectories(src + L"\\plugins.dll"));
  for (const wchar_t* f : {L"\\a.txt", L"\\b.dll", L"\\sub\\c.dll", L"\\sub\\deeper\\d.txt", L"\\plugins.dll\\e.dll",
                           L"\\plugins.dll\\f.txt"})
    ASSERT_TRUE(Put(src + f, "new"));
  ASSERT_TRUE(fs_.CreateDirectory(dst));
  ASSERT_TRUE(Put(dst + L"\\a.txt", "old"));

  fs_.CopyDirectory(dst, src, false, L"*");
  EXPECT_EQ(Get(dst + L"\\a.txt"), "old");
  EXPECT_EQ(Get(dst + L"\\b.dll"), "new");
  EXPECT_EQ(Get(dst + L"\\sub\\deeper\\d.txt"), "new");

  fs_.CopyDirectory(dst, src, true, L"*");
  EXPECT_EQ(Get(dst + L"\\a.txt"), "new");

  // The pattern filters folders as well as files, at every level.
  const std::wstring dlls = L"\\MMCMemory\\dlls";
  fs_.CopyDirectory(dlls, src, false, L"*.dll");
  EXPECT_TRUE(IsFile(dlls + L"\\b.dll"));
  EXPECT_TRUE(Gone(dlls + L"\\a.txt"));
  EXPECT_TRUE(Gone(dlls + L"\\sub"));
  EXPECT_TRUE(IsFile(dlls + L"\\plugins.dll\\e.dll"));
  EXPECT_TRUE(Gone(dlls + L"\\plugins.dll\\f.txt"));

  // A missing source still creates the destination (one level).
  fs_.CopyDirectory(L"\\MMCMemory\\empty", L"\\MMCMemory\\nosuch", true, L"*");
  EXPECT_TRUE(IsDir(L"\\MMCMemory\\empty"));
}

TEST_F(RenameOnFailure, DeletesAreLoggedAtDebugLevel) {
  struct Recorder : Logger::Listener {
    std::vector<std::wstring> lines;
    void OnRecord(const LogEvent& e) override {
      if (e.level == 3) lines.push_back(e.text);
    }
  } recorder;
  Logger& log = Logger::Instance();
  const std::int32_t level = log.level;
  const bool toFile = log.fileOutput;
  log.level = 3;
  log.fileOutput = false;
  log.AddListener(&recorder);

  ASSERT_TRUE(fs_.CreateDirectory(L"\\MMCMemory\\d"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\d\\f", "x"));
  fs_.DeleteTree(L"\\MMCMemory\\d", L"*", L"");
  fs_.CleanupDirectory(L"\\MMCMemory\\d");

  log.RemoveListener(&recorder);
  log.level = level;
  log.fileOutput = toFile;
  EXPECT_EQ(recorder.lines, (std::vector<std::wstring>{L"Deleting directory \\MMCMemory\\d",
                                                       L"Deleting file \\MMCMemory\\d\\f",
                                                       L"Cleaning up directory \\MMCMemory\\d"}));
}

TEST_F(RenameOnFailure, EmptyArgumentsAreRefusedBeforeAnythingIsTouched) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\_rm_x", "x"));
  struct Case {
    std::function<void()> call;
    const wchar_t* message;
  };
  std::wstring out;
  const Case cases[] = {
      {[&] { fs_.DeleteTree(L"", L"*", L""); }, L"Invalid directory name"},
      {[&] { fs_.CleanupDirectory(L""); }, L"Invalid directory name"},
      {[&] { fs_.RemoveOrRenameDirectory(out, L""); }, L"Invalid directory name"},
      {[&] { fs_.Remove(L""); }, L"Invalid directory name"},
      {[&] { fs_.CopyDirectory(L"\\MMCMemory\\d", L"", true, L"*"); }, L"Invalid source directory"},
      {[&] { fs_.CopyDirectory(L"", L"\\MMCMemory", true, L"*"); }, L"Invalid destination directory"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const FileSystemException& e) {
      EXPECT_EQ(e.GetMessage(), c.message);
    }
  }
  EXPECT_TRUE(IsFile(L"\\MMCMemory\\_rm_x"));
  EXPECT_TRUE(Gone(L"\\MMCMemory\\d"));
}

TEST(PatternList, TokensMatchSuffixOrSubstring) {
  struct Case {
    const wchar_t* path;
    const wchar_t* list;
    bool match;
  };
  const Case cases[] = {
      {L"\\MMCMemory\\x.txt", L"*.dll|x.t", true},
      {L"\\MMCMemory\\x.txt", L"*.dll|z", false},
      {L"\\MMCMemory\\x.txt", L"*.dll|y", true},  // the "y" of "MMCMemory": any substring counts
      {L"\\MMCMemory\\x.txt", L"", true},
      {L"\\MMCMemory\\x.txt", L"*", true},
      {L"\\MMCMemory\\x.txt", L"*.TXT", false},
      {L"\\MMCMemory\\x.txt", L"*.dll|", true},  // an empty token matches
      {L"\\MMCMemory\\x.txt", L"*x.txt", true},
      {L"\\a", L"*\\MMCMemory\\a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPatternList(c.path, c.list), c.match) << c.path << " ~ " << c.list;
}

}  // namespace
