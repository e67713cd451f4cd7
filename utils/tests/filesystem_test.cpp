// The file-system primitives: path texts, existence, directories, iteration, copy, delete, shortcuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OrvaUtils/IFileSystem.h"
#include "fs_fixture.h"

namespace {

using OrvaUtils::IO::DirectoryEntry;
using OrvaUtils::IO::DirectoryIterator;
using OrvaUtils::IO::IFileSystem;
using OrvaUtils::IO::WindowsFileSystem;
using fstest::Get;
using fstest::Holder;
using fstest::Put;

// Normalize collapses runs of backslashes and drops trailing ones, so a root-only path becomes
// empty. Combine is not a normalizer: it strips leading separators from the second part and adds
// one only when the first is non-empty and does not already end in one.
TEST(PathText, NormalizeCombineAndSplit) {
  WindowsFileSystem fs;
  std::wstring out;
  struct One {
    const wchar_t* in;
    const wchar_t* out;
  };
  for (const One& c : std::initializer_list<One>{{L"\\MMCMemory\\\\Vestrum\\", L"\\MMCMemory\\Vestrum"},
                                                 {L"\\\\a", L"\\a"},
                                                 {L"\\", L""},
                                                 {L"\\\\\\", L""},
                                                 {L"", L""},
                                                 {L"a\\\\\\b\\\\", L"a\\b"}}) {
    fs.Normalize(out, c.in);
    EXPECT_EQ(out, c.out) << "Normalize " << c.in;
  }

  struct Two {
    const wchar_t* a;
    const wchar_t* b;
    const wchar_t* out;
  };
  for (const Two& c : std::initializer_list<Two>{{L"\\a\\", L"\\b", L"\\a\\b"},
                                                 {L"\\a", L"b", L"\\a\\b"},
                                                 {L"", L"\\b", L"b"},
                                                 {L"\\a", L"\\\\b\\c", L"\\a\\b\\c"},
                                                 {L"\\a\\\\", L"b", L"\\a\\\\b"}}) {
    // The last case keeps the first part's doubled backslash untouched, and an empty first part
    // yields the bare second part with its leading separator removed.
    fs.Combine(out, c.a, c.b);
    EXPECT_EQ(out, c.out) << "Combine " << c.a << " + " << c.b;
  }

  for (const One& c : std::initializer_list<One>{{L"\\a\\b.txt", L"\\a"}, {L"b.txt", L""}, {L"\\b", L""}}) {
    // Everything before the last backslash, so a file at the root ("\b") and a name without any
    // backslash both give an empty directory.
    fs.GetDirectoryName(out, c.in);
    EXPECT_EQ(out, c.out) << "GetDirectoryName " << c.in;
  }

  for (const Two& c : std::initializer_list<Two>{{L"\\a\\b.txt", L"", L"b.txt"},
                                                 {L"\\a\\b.txt", L".txt", L"b"},
                                                 {L"\\a\\b.txt", L".TXT", L"b.txt"},
                                                 {L"\\a\\.txt", L".txt", L""},
                                                 {L"\\a\\t", L".txt", L"t"},
                                                 {L"b.txt", L"", L"b.txt"}}) {
    // The second argument is removed only as an exact, case-sensitive suffix: ".TXT" leaves
    // "b.txt", and a name that is just the extension becomes empty.
    fs.GetFileName(out, c.a, c.b);
    EXPECT_EQ(out, c.out) << "GetFileName " << c.a << " - " << c.b;
  }

  // Unlike Normalize, this only turns slashes into backslashes and keeps the trailing separator.
  fs.NormalizeSeparators(out, L"/a/b\\c/");
  EXPECT_EQ(out, L"\\a\\b\\c\\");

  // Output and input may be the same string.
  std::wstring same = L"\\x\\\\y\\";
  fs.Normalize(same, same);
  EXPECT_EQ(same, L"\\x\\y");
  fs.Combine(same, same, L"z");
  EXPECT_EQ(same, L"\\x\\y\\z");
}

// IsInside compares the normalized parent as a case-insensitive text prefix, so "Vestrum" contains
// "Vestrum2". IsInsideDirectory also requires the match to end at a separator or at the end of the
// path. An empty or root parent contains every path, and case folding covers non-ASCII letters
// such as É and é.
TEST(PathText, PrefixAndBoundaryContainment) {
  WindowsFileSystem fs;
  struct Case {
    const wchar_t* parent;
    const wchar_t* path;
    bool prefix;    // IsInside
    bool boundary;  // IsInsideDirectory
  };
  const Case cases[] = {
      {L"\\MMCMemory", L"\\mmcmemory\\x", true, true},
      {L"\\MMCMemory\\x", L"\\MMCMemory", false, false},
      {L"\\MMCMemory\\Vestrum", L"\\MMCMemory\\Vestrum2", true, false},
      {L"\\MMCMemory\\Vestrum\\", L"\\MMCMemory\\\\Vestrum\\x", true, true},
      {L"\\Hard Disk", L"\\Hard Disk2\\Vestrum", true, false},
      {L"\\Hard Disk", L"\\HARD DISK", true, true},
      {L"\\B", L"\\BC\\x", true, false},
      {L"", L"\\anything", true, true},
      {L"\\", L"\\anything", true, true},
      {L"\\a\\\u00c9t\u00e9", L"\\A\\\u00e9T\u00c9\\f", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.IsInside(c.parent, c.path), c.prefix) << c.parent << " / " << c.path;
    EXPECT_EQ(fs.IsInsideDirectory(c.parent, c.path), c.boundary) << c.parent << " / " << c.path;
  }
}

using FileSystem = fstest::PanelFs;

// Each check is case-insensitive and true only for its own kind of entry, so a file never passes
// as a directory or the reverse.
TEST_F(FileSystem, ExistenceTellsFilesFromDirectories) {
  ASSERT_TRUE(fs_.CreateDirectory(L"\\MMCMemory\\d"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\d\\f.txt", "x"));
  EXPECT_TRUE(fs_.FileExists(L"\\MMCMemory\\d\\f.txt"));
  EXPECT_FALSE(fs_.DirectoryExists(L"\\MMCMemory\\d\\f.txt"));
  EXPECT_TRUE(fs_.DirectoryExists(L"\\mmcmemory\\D"));
  EXPECT_FALSE(fs_.FileExists(L"\\MMCMemory\\d"));
  EXPECT_FALSE(fs_.FileExists(L"\\MMCMemory\\missing"));
  EXPECT_FALSE(fs_.DirectoryExists(L"\\MMCMemory\\missing"));
}

// CreateDirectories returns true only when it created at least one level. It returns false when
// everything already exists, when a file blocks the path, or for an empty path.
TEST_F(FileSystem, CreateDirectoriesBuildsTheWholePathOnce) {
  EXPECT_TRUE(fs_.CreateDirectories(L"\\MMCMemory\\a\\b\\c"));
  EXPECT_TRUE(IsDir(L"\\MMCMemory\\a\\b\\c"));
  // Everything exists already: nothing to create.
  EXPECT_FALSE(fs_.CreateDirectories(L"\\MMCMemory\\a\\b\\c"));
  EXPECT_TRUE(fs_.CreateDirectories(L"\\MMCMemory\\a\\b\\c\\d\\"));
  EXPECT_TRUE(IsDir(L"\\MMCMemory\\a\\b\\c\\d"));

  // A file in the way stops the walk with false.
  ASSERT_TRUE(Put(L"\\MMCMemory\\file", "x"));
  // The walk stops at the file, so no level below it is created.
  EXPECT_FALSE(fs_.CreateDirectories(L"\\MMCMemory\\file\\sub\\deeper"));
  EXPECT_FALSE(IsDir(L"\\MMCMemory\\file\\sub"));
  EXPECT_FALSE(fs_.CreateDirectories(L""));
}

// Collects each entry's name and file flag, then sorts them so the checks do not depend on
// iteration order. The iterator is set even for a missing directory, which then lists nothing.
std::vector<std::pair<std::wstring, bool>> List(IFileSystem& fs, const std::wstring& dir, const std::wstring& pattern) {
  std::unique_ptr<DirectoryIterator> it;
  fs.CreateDirectoryIterator(it, dir, pattern);
  std::vector<std::pair<std::wstring, bool>> out;
  while (it->HasNext()) {
    const DirectoryEntry& e = it->Next();
    out.emplace_back(e.name, e.isFile);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FileSystem, IteratorListsEntriesWithoutDots) {
  ASSERT_TRUE(fs_.CreateDirectories(L"\\MMCMemory\\d\\sub"));
  ASSERT_TRUE(fs_.CreateDirectory(L"\\MMCMemory\\empty"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\d\\a.dll", "1"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\d\\b.txt", "2"));

  using L = std::vector<std::pair<std::wstring, bool>>;
  // "." and ".." never appear, and directories show up with isFile false.
  EXPECT_EQ(List(fs_, L"\\MMCMemory\\d", L"*"), (L{{L"a.dll", true}, {L"b.txt", true}, {L"sub", false}}));
  EXPECT_EQ(List(fs_, L"\\MMCMemory\\d\\", L"*.dll"), (L{{L"a.dll", true}}));
  EXPECT_EQ(List(fs_, L"\\MMCMemory\\empty", L"*"), L{});
  EXPECT_EQ(List(fs_, L"\\MMCMemory\\missing", L"*"), L{});

  std::unique_ptr<DirectoryIterator> it;
  fs_.CreateDirectoryIterator(it, L"\\MMCMemory\\empty", L"*");
  // Next on an exhausted iterator throws instead of returning an empty entry, so callers must ask
  // HasNext first.
  EXPECT_THROW(it->Next(), OrvaUtils::IO::FileSystemException);
}

// Without overwrite an existing target is refused. With overwrite, a target that is held open is
// renamed with the "_rm_" prefix and the copy takes its place.
TEST_F(FileSystem, CopyReplacingKeepsOrMovesTheOldTargetAside) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\new", "new"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\old", "old"));

  EXPECT_FALSE(fs_.CopyReplacing(L"\\MMCMemory\\new", L"\\MMCMemory\\old", false));
  EXPECT_EQ(Get(L"\\MMCMemory\\old"), "old");
  EXPECT_EQ(Get(L"\\MMCMemory\\new"), "new");

  {
    Holder running(L"\\MMCMemory\\old");
    // A plain copy cannot replace a held file even with overwrite set; getting past that is what
    // CopyReplacing adds.
    EXPECT_FALSE(fs_.CopyFile(L"\\MMCMemory\\new", L"\\MMCMemory\\old", true));  // in use: 32
    EXPECT_TRUE(fs_.CopyReplacing(L"\\MMCMemory\\new", L"\\MMCMemory\\old", true));
  }
  EXPECT_EQ(Get(L"\\MMCMemory\\old"), "new");
  EXPECT_EQ(Get(L"\\MMCMemory\\_rm_old"), "old");

  // A missing target is simply copied, with or without overwrite.
  EXPECT_TRUE(fs_.CopyReplacing(L"\\MMCMemory\\new", L"\\MMCMemory\\fresh", false));
  EXPECT_EQ(Get(L"\\MMCMemory\\fresh"), "new");
  // A missing source fails and creates nothing.
  EXPECT_FALSE(fs_.CopyReplacing(L"\\MMCMemory\\missing", L"\\MMCMemory\\other", true));
}

TEST_F(FileSystem, CopyFileHonoursOverwrite) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\a", "a"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\b", "b"));
  EXPECT_FALSE(fs_.CopyFile(L"\\MMCMemory\\a", L"\\MMCMemory\\b", false));
  EXPECT_EQ(Get(L"\\MMCMemory\\b"), "b");
  EXPECT_TRUE(fs_.CopyFile(L"\\MMCMemory\\a", L"\\MMCMemory\\b", true));
  EXPECT_EQ(Get(L"\\MMCMemory\\b"), "a");
}

TEST_F(FileSystem, DeleteClearsReadOnlyAndMoveRenames) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\ro", "x"));
  // Raw DeleteFileW refuses a read-only file, while DeleteFile clears the attribute first and then
  // succeeds. It returns false once the file is gone.
  ASSERT_TRUE(ce::SetFileAttributesW(L"\\MMCMemory\\ro", ce::FILE_ATTRIBUTE_READONLY));
  ASSERT_FALSE(ce::DeleteFileW(L"\\MMCMemory\\ro"));
  EXPECT_TRUE(fs_.DeleteFile(L"\\MMCMemory\\ro"));
  EXPECT_TRUE(Gone(L"\\MMCMemory\\ro"));
  EXPECT_FALSE(fs_.DeleteFile(L"\\MMCMemory\\ro"));

  ASSERT_TRUE(Put(L"\\MMCMemory\\m", "m"));
  EXPECT_TRUE(fs_.MoveFile(L"\\MMCMemory\\m", L"\\MMCMemory\\n"));
  EXPECT_EQ(Get(L"\\MMCMemory\\n"), "m");
  // A second move finds no source and reports false.
  EXPECT_FALSE(fs_.MoveFile(L"\\MMCMemory\\m", L"\\MMCMemory\\n"));

  ASSERT_TRUE(fs_.CreateDirectories(L"\\MMCMemory\\full\\x"));
  // Only empty directories can be removed, so children must go before their parent.
  EXPECT_FALSE(fs_.RemoveDirectory(L"\\MMCMemory\\full"));
  EXPECT_TRUE(fs_.RemoveDirectory(L"\\MMCMemory\\full\\x"));
  EXPECT_TRUE(fs_.RemoveDirectory(L"\\MMCMemory\\full"));
}

// The file holds the command's length in wide characters, '#', the quoted target, and a space plus
// the arguments when they are non-empty. A target already in quotes is not quoted again. The third
// case counts 10 even though é takes two bytes in the UTF-8 text.
TEST_F(FileSystem, ShortcutHoldsTheQuotedCommand) {
  ASSERT_TRUE(fs_.CreateDirectories(L"\\Windows\\StartUp"));
  struct Case {
    const wchar_t* target;
    const wchar_t* args;
    const char* file;
  };
  const Case cases[] = {
      {L"\\MMCMemory\\Vestrum\\Vestrum.exe", L"-wait", "38#\"\\MMCMemory\\Vestrum\\Vestrum.exe\" -wait"},
      {L"\"\\MMCMemory\\x.exe\"", L"", "18#\"\\MMCMemory\\x.exe\""},
      {L"\\a\\\u00e9.exe", L"", "10#\"\\a\\\xc3\xa9.exe\""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(fs_.CreateShortcut(L"\\Windows\\StartUp\\s.lnk", c.target, c.args));
    EXPECT_EQ(Get(L"\\Windows\\StartUp\\s.lnk"), c.file);
  }
  // Nowhere to write it: reported, not pretended.
  EXPECT_FALSE(fs_.CreateShortcut(L"\\Windows\\NoSuchFolder\\s.lnk", L"\\a.exe", L""));
  EXPECT_FALSE(IsFile(L"\\Windows\\NoSuchFolder\\s.lnk"));
}

TEST_F(FileSystem, FileSizeOfFilesOnly) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\five", "12345"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\none", ""));
  // A missing file and an empty one both give 0, so the size alone cannot tell them apart.
  EXPECT_EQ(OrvaUtils::IO::GetFileSize(L"\\MMCMemory\\five"), 5u);
  EXPECT_EQ(OrvaUtils::IO::GetFileSize(L"\\MMCMemory\\none"), 0u);
  EXPECT_EQ(OrvaUtils::IO::GetFileSize(L"\\MMCMemory\\missing"), 0u);
  Holder open(L"\\MMCMemory\\five");  // readable while another reader holds it
  EXPECT_EQ(OrvaUtils::IO::GetFileSize(L"\\MMCMemory\\five"), 5u);
}

// Instance returns one process-wide WindowsFileSystem. Replace returns the previous replacement
// rather than the previous instance, so the first call gives nullptr. Replace(nullptr) restores
// the default.
TEST(FileSystemInstance, ProcessWideAndReplaceable) {
  IFileSystem* first = IFileSystem::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(IFileSystem::Instance(), first);
  EXPECT_NE(dynamic_cast<WindowsFileSystem*>(first), nullptr);
  WindowsFileSystem other;
  EXPECT_EQ(IFileSystem::Replace(&other), nullptr);
  EXPECT_EQ(IFileSystem::Instance(), &other);
  EXPECT_EQ(IFileSystem::Replace(nullptr), &other);
  EXPECT_EQ(IFileSystem::Instance(), first);
}

}  // namespace
