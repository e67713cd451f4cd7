// Reading archives: the index, folders and ignored entries, extraction into the panel's file
// system, reads into memory, damaged and crafted archives.
#include <gtest/gtest.h>

#include <cstring>

#include "panel/host_faults.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "zip_fixture.h"

using namespace ziptest;

namespace {

// Overwrites a 32-bit field of the first local header and of the first central directory record.
void PatchHeaders(const std::string& hostPath, std::size_t localOffset, std::size_t centralOffset, std::uint32_t value) {
  // Reads the whole archive, overwrites four bytes at each header and writes it back. The zip
  // format puts the CRC-32 at offset 14 of a local header and 16 of a central record, and the
  // uncompressed size at 22 and 24; the tests below use exactly those pairs.
  std::string bytes = ce::testing::ReadHostFile(hostPath);
  // Only the first match of each signature is used, so with a one-entry archive both patches land
  // in that entry's headers.
  std::size_t local = bytes.find(std::string("PK\x03\x04", 4));
  std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  std::memcpy(bytes.data() + local + localOffset, &value, 4);
  std::memcpy(bytes.data() + central + centralOffset, &value, 4);
  ce::testing::WriteHostFile(hostPath, bytes);
}

// Runs f and returns the message of the zip::Exception it throws, or "no error" if it returns
// normally; any other exception type passes through. Tests can then compare exact messages,
// including success.
template <typename F>
std::wstring ErrorOf(F&& f) {
  try {
    f();
  } catch (const zip::Exception& e) {
    return e.GetMessage();
  }
  return L"no error";
}

// Each test gets a fresh TempPanel, so archives and extracted files never carry over between
// tests.
class ZipReaderTest : public ::testing::Test {
 protected:
  ZipReaderTest() : panel_(Config()) {}
  static ce::PanelConfig Config() {
    ce::PanelConfig c = ce::PanelConfig::Default();
    c.FindVolume(L"MMCMemory")->capacity = 64ull << 20;  // small enough to fill
    return c;
  }
  // Archive entries have wide names and byte contents; the ASSERTs leave only this helper, and the
  // calling test goes on.
  void Write(const std::vector<std::pair<std::wstring, std::string>>& entries) { Write(archive_, entries); }
  void Write(const std::wstring& path, const std::vector<std::pair<std::wstring, std::string>>& entries) {
    zip::ZipWriter w(path);
    ASSERT_TRUE(w.IsGood());
    for (const auto& [name, content] : entries) w.AddBuffer(name, content.data(), content.size());
    ASSERT_TRUE(w.Close());
  }
  std::string Host(const std::wstring& path) const { return panel_.HostPath(path); }

  ce::testing::TempPanel panel_;
  const std::wstring archive_ = L"\\MMCMemory\\test.vrp";
};

// Sizes sum the entries below a folder: B holds x.txt (2) and sub\y.txt (3), so 5; BC is a
// separate folder (4); Bx is a file, not part of B; the empty folder sums all four entries,
// 2+3+4+1 = 10.
TEST_F(ZipReaderTest, FoldersMatchWholeSegmentsIgnoringCase) {
  Write({{L"B\\x.txt", "xx"}, {L"B\\sub\\y.txt", "yyy"}, {L"BC\\z.txt", "zzzz"}, {L"Bx", "5"}});
  zip::ZipReader r(archive_);
  EXPECT_EQ(r.GetSize(L"B"), 5u);
  EXPECT_EQ(r.GetSize(L"BC"), 4u);
  EXPECT_EQ(r.GetSize(L""), 10u);
  std::vector<std::wstring> sub;
  // Lowercase "b" still finds the entries under "B", and paths come back relative to the folder.
  r.ListSubPaths(sub, L"b");
  EXPECT_EQ(sub, (std::vector<std::wstring>{L"x.txt", L"sub\\y.txt"}));

  r.Extract(L"\\MMCMemory\\out", L"b");
  EXPECT_EQ(Get(L"\\MMCMemory\\out\\x.txt"), "xx");
  EXPECT_EQ(Get(L"\\MMCMemory\\out\\sub\\y.txt"), "yyy");
  // Only B's two files reach the host; nothing of BC or Bx is extracted.
  EXPECT_EQ(HostFiles(Host(L"\\MMCMemory\\out")), (std::set<std::string>{"x.txt", "sub/y.txt"}));

  // After Ignore, B's size drops to 0 and extracting it throws as if it were missing, while BC,
  // which shares the prefix, is untouched.
  r.Ignore(L"B");
  EXPECT_EQ(r.GetSize(L"B"), 0u);
  EXPECT_EQ(r.GetSize(L"BC"), 4u);
  EXPECT_THROW(r.Extract(L"\\MMCMemory\\out2", L"B"), zip::DirectoryNotFoundException);
  sub.clear();
  r.ListSubPaths(sub, L"B");  // ignored entries are still listed
  EXPECT_EQ(sub.size(), 2u);
}

TEST_F(ZipReaderTest, SingleEntriesIgnoredAndMissing) {
  Write({{L"dir\\a.txt", "a"}, {L"dir\\b.txt", "b"}, {L"index.xml", "<x/>"}, {L"empty", ""}});
  zip::ZipReader r(archive_);
  // Starts non-empty to show that reading an empty entry clears the buffer.
  std::vector<std::uint8_t> bytes{9};
  r.ReadToBuffer(bytes, L"empty");
  EXPECT_TRUE(bytes.empty());
  r.ReadFileToBuffer(bytes, L"index.xml");
  EXPECT_EQ(Text(bytes), "<x/>");
  // ReadFileToBuffer matches the exact case, unlike the folder lookups above.
  EXPECT_THROW(r.ReadFileToBuffer(bytes, L"INDEX.XML"), zip::FileNotFoundException);
  EXPECT_THROW(r.ReadToBuffer(bytes, L"nothing"), zip::FileNotFoundException);
  EXPECT_THROW(r.ExtractFiles(L"\\MMCMemory", L"dir", {L"c.txt"}), zip::FileNotFoundException);
  EXPECT_THROW(r.Extract(L"\\MMCMemory\\x", L"nothing"), zip::DirectoryNotFoundException);

  r.Ignore(L"dir\\a.txt");
  r.Extract(L"\\MMCMemory\\a.txt", L"dir\\a.txt");  // skipped silently
  EXPECT_FALSE(Get(L"\\MMCMemory\\a.txt"));
  EXPECT_EQ(ErrorOf([&] { r.ReadToBuffer(bytes, L"dir\\a.txt"); }), L"The given file has been marked as ignored");
  EXPECT_EQ(ErrorOf([&] { r.ReadFileToBuffer(bytes, L"dir\\a.txt"); }), L"The given file has been marked as ignored");
  // GetSize of dir counts only b.txt now, but GetTotalSize still counts the ignored a.txt: 1+1+4+0
  // = 6.
  EXPECT_EQ(r.GetSize(L"dir"), 1u);
  EXPECT_EQ(r.GetTotalSize(), 6u);

  // ExtractFiles skips the ignored a.txt and writes only b.txt.
  r.ExtractFiles(L"\\MMCMemory\\files", L"dir", {L"a.txt", L"b.txt"});
  EXPECT_FALSE(Get(L"\\MMCMemory\\files\\a.txt"));
  EXPECT_EQ(Get(L"\\MMCMemory\\files\\b.txt"), "b");

  // The whole archive goes out, ignored entries included.
  r.Extract(L"\\MMCMemory\\all", L"");
  EXPECT_EQ(Get(L"\\MMCMemory\\all\\dir\\a.txt"), "a");
  EXPECT_EQ(Get(L"\\MMCMemory\\all\\empty"), "");

  EXPECT_TRUE(r.Close());
  // A second Close answers false, and the closed reader then refuses work with the bad-archive
  // message.
  EXPECT_FALSE(r.Close());
  EXPECT_EQ(ErrorOf([&] { r.Extract(L"\\MMCMemory", L""); }), L"Cannot uncompress a bad zip file");
}

// Each case puts a good entry before the bad one, so the test also checks that names are vetted
// before any entry is written.
TEST_F(ZipReaderTest, CraftedNamesWriteNothingOutsideTheDestination) {
  const std::string host = Host(L"\\MMCMemory\\crafted.zip");
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\dest"));
  struct Case {
    const char* name;
    const char* folder;  // extracted folder; empty for the whole archive
  } cases[] = {
      {"..\\evil.txt", ""},
      {"a\\..\\..\\evil.txt", ""},
      {"a/../../evil.txt", ""},
      {"\\evil.txt", ""},
      {"/evil.txt", ""},
      {"C:evil.txt", ""},
      {"a\\\\evil.txt", ""},
      {"a\\", ""},
      {"ev\x01il.txt", ""},
      {"D\\..\\..\\evil.txt", "D"},
      {"D\\x\\..\\..\\..\\evil.txt", "D"},
      {"D\\C:\\evil.txt", "D"},
  };
  // Taken across the panel's whole file system, so a file written anywhere outside dest is caught
  // too.
  const auto before = HostFiles(panel_.panel().FsDir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good entry sits inside the extracted folder; a backslash joins the two only when a
    // folder is given.
    CraftArchive(host, {{std::string(c.folder) + (*c.folder ? "\\" : "") + "good.txt", "good"}, {c.name, "evil"}});
    zip::ZipReader r(L"\\MMCMemory\\crafted.zip");
    ASSERT_TRUE(r.IsGood());
    // Widened one char at a time, which keeps the ASCII folder names as they are.
    std::wstring folder(c.folder, c.folder + std::strlen(c.folder));
    EXPECT_NE(ErrorOf([&] { r.Extract(L"\\MMCMemory\\dest", folder); }).find(L"Unsafe entry name in zip"),
              std::wstring::npos);
    // Checked before anything is written: not even the good entry went out.
    auto after = HostFiles(panel_.panel().FsDir());
    // The crafted archive is created inside the loop, so it is removed from the comparison.
    after.erase("MMCMemory/crafted.zip");
    EXPECT_EQ(after, before);
  }
}

TEST_F(ZipReaderTest, DamagedEntryLeavesTheTargetAlone) {
  // Noise does not compress, so the entry's stored data is about 50000 bytes and easy to hit.
  Write({{L"data.bin", Noise(50000)}});
  ASSERT_TRUE(Put(L"\\MMCMemory\\data.bin", "old content"));
  {
    zip::ZipReader good(archive_);
    EXPECT_TRUE(good.CheckIntegrity());
  }
  // A wrong checksum in both headers: the data inflates, but does not match.
  PatchHeaders(Host(archive_), 14, 16, 0x12345678);
  zip::ZipReader r(archive_);
  EXPECT_FALSE(r.CheckIntegrity());
  EXPECT_EQ(ErrorOf([&] { r.Extract(L"\\MMCMemory\\data.bin", L"data.bin"); }),
            L"Error in closing the current file in zip");
  EXPECT_EQ(Get(L"\\MMCMemory\\data.bin"), "old content");
  // No temporary or renamed copy is left beside the target after the failed extraction.
  EXPECT_EQ(HostFiles(Host(L"\\MMCMemory")), (std::set<std::string>{"data.bin", "test.vrp"}));

  // Flipped bytes in the deflated stream.
  const std::wstring other = L"\\MMCMemory\\flipped.vrp";
  Write(other, {{L"more.bin", Noise(50000, 7)}});
  std::string bytes = ce::testing::ReadHostFile(Host(other));
  // A third of the way into a file that is almost all entry data, the 64 flipped bytes fall inside
  // the deflated stream.
  for (std::size_t i = 0; i < 64; ++i) bytes[bytes.size() / 3 + i] ^= 0x5A;
  ce::testing::WriteHostFile(Host(other), bytes);
  zip::ZipReader flipped(other);
  EXPECT_FALSE(flipped.CheckIntegrity());
}

// The integrity pass runs over the entries on several threads: a damaged entry anywhere, the
// first, one in the middle or the last, fails it.
TEST_F(ZipReaderTest, IntegrityFindsADamagedEntryAnywhere) {
  std::vector<std::pair<std::wstring, std::string>> entries;
  for (int i = 0; i < 40; ++i) entries.emplace_back(L"e" + std::to_wstring(i), Noise(3000, i + 1));
  Write(entries);
  // Each round starts from this good copy, so only one entry is damaged at a time.
  const std::string good = ce::testing::ReadHostFile(Host(archive_));
  EXPECT_TRUE(zip::ZipReader(archive_).CheckIntegrity());
  for (int damaged : {0, 20, 39}) {
    SCOPED_TRACE(damaged);
    std::string bytes = good;
    std::size_t local = 0;
    // Finds the damaged-th local header by searching again just past the previous match.
    for (int i = 0; i <= damaged; ++i) local = bytes.find(std::string("PK\x03\x04", 4), i == 0 ? 0 : local + 4);
    ASSERT_NE(local, std::string::npos);
    // The local header's fixed part is 30 bytes; 1500 is half of each entry's 3000 noise bytes, so
    // the flipped byte stays within that entry.
    bytes[local + 30 + 3 + 1500] ^= 0x5A;  // inside the entry's data, past its name
    ce::testing::WriteHostFile(Host(archive_), bytes);
    EXPECT_FALSE(zip::ZipReader(archive_).CheckIntegrity());
  }
}

TEST_F(ZipReaderTest, ClaimedSizesNeverSizeTheBuffer) {
  Write({{L"small.txt", "only a few bytes"}});
  // The headers claim about 2 GB; the entry yields 16 bytes.
  PatchHeaders(Host(archive_), 22, 24, 0x7FFFFF00);
  zip::ZipReader r(archive_);
  std::vector<std::uint8_t> bytes;
  // ReadToBuffer fails while reading rather than allocating the claimed size first.
  EXPECT_EQ(ErrorOf([&] { r.ReadToBuffer(bytes, L"small.txt"); }), L"Error with zipfile in unzReadCurrentFile");
  // Given a 1 MiB limit, ReadFileToBuffer rejects the claimed size before reading anything.
  EXPECT_EQ(ErrorOf([&] { r.ReadFileToBuffer(bytes, L"small.txt", 1 << 20); }),
            L"The file is too big to be contained in a memory buffer");
  EXPECT_TRUE(bytes.empty());
}

TEST_F(ZipReaderTest, ReplacesAFileInUseAndRelocksTheFlash) {
  Write({{L"app.exe", "new"}, {L"flash.txt", "on flash"}});
  ASSERT_TRUE(Put(L"\\MMCMemory\\app.exe", "old"));
  // Opened with read sharing only, so app.exe counts as in use while the reader replaces it.
  ce::HANDLE held = ce::CreateFileW(L"\\MMCMemory\\app.exe", ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr,
                                    ce::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, ce::INVALID_HANDLE_VALUE);
  ASSERT_FALSE(Put(L"\\NANDFlash\\probe.txt", "x"));  // write-protected after boot
  {
    zip::ZipReader r(archive_);
    // The old app.exe stays reachable as _rm_app.exe once the new one is in place.
    r.Extract(L"\\MMCMemory\\app.exe", L"app.exe");
    r.Extract(L"\\NANDFlash\\dir\\flash.txt", L"flash.txt");
    // While the reader exists after writing to NANDFlash, the flash accepts other writes too.
    EXPECT_TRUE(Put(L"\\NANDFlash\\probe.txt", "x"));
  }
  EXPECT_FALSE(Put(L"\\NANDFlash\\probe2.txt", "x"));  // locked again with the reader
  ce::CloseHandle(held);
  EXPECT_EQ(Get(L"\\MMCMemory\\app.exe"), "new");
  EXPECT_EQ(Get(L"\\MMCMemory\\_rm_app.exe"), "old");
  EXPECT_EQ(Get(L"\\NANDFlash\\dir\\flash.txt"), "on flash");
}

// The new copy goes beside the old one; on a volume without room for both, the old one goes first.
TEST_F(ZipReaderTest, ReplacesAFileWithoutRoomForASecondCopy) {
  const std::string old = Noise(2 << 20, 1), fresh = Noise(2 << 20, 2);
  Write({{L"file.bin", fresh}});
  // The file is 2 MiB: with 3 MiB free the new copy fits beside the old one, with 1 MiB it does
  // not.
  for (std::uint64_t room : {std::uint64_t{3} << 20, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(room);
    ASSERT_TRUE(Put(L"\\MMCMemory\\file.bin", old));
    // Drops the previous round's filler; in the first round there is none to delete.
    ce::DeleteFileW(L"\\MMCMemory\\filler");
    ce::ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(ce::GetDiskFreeSpaceExW(L"\\MMCMemory", &available, &total, &free));
    // Leaves exactly `room` bytes free on the volume.
    ASSERT_TRUE(Put(L"\\MMCMemory\\filler", std::string(available.QuadPart - room, 'f')));
    zip::ZipReader r(archive_);
    EXPECT_EQ(ErrorOf([&] { r.Extract(L"\\MMCMemory\\file.bin", L"file.bin"); }), L"no error");
    EXPECT_EQ(Get(L"\\MMCMemory\\file.bin"), fresh);
  }
  // Neither round leaves an _rm_ or part file behind.
  EXPECT_EQ(HostFiles(Host(L"\\MMCMemory")), (std::set<std::string>{"file.bin", "filler", "test.vrp"}));
}

// Each extraction makes or finds its folders anew, so a folder removed since an earlier extraction
// comes back; a part left by an interrupted extraction is overwritten and goes; a new name and an
// existing file both end up holding the entry.
TEST_F(ZipReaderTest, ExtractionRunsMakeTheirFoldersAndTakeOverLeftParts) {
  Write({{L"Dir\\a.txt", "alpha"}, {L"Dir\\sub\\b.txt", "beta"}, {L"Dir\\sub\\c.txt", "gamma"}});
  zip::ZipReader r(archive_);
  r.Extract(L"\\MMCMemory\\Out", L"Dir");
  for (const wchar_t* file : {L"\\MMCMemory\\Out\\sub\\b.txt", L"\\MMCMemory\\Out\\sub\\c.txt"})
    ASSERT_TRUE(ce::DeleteFileW(file));
  ASSERT_TRUE(ce::RemoveDirectoryW(L"\\MMCMemory\\Out\\sub"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\Out\\a.txt", "old"));
  // Stands in for a part file left by an interrupted run; the next extraction must remove it.
  ASSERT_TRUE(Put(L"\\MMCMemory\\Out\\_rm_part_a.txt", "left from an interrupted run"));
  EXPECT_EQ(ErrorOf([&] { r.Extract(L"\\MMCMemory\\Out", L"Dir"); }), L"no error");
  EXPECT_EQ(Get(L"\\MMCMemory\\Out\\a.txt"), "alpha");
  EXPECT_EQ(Get(L"\\MMCMemory\\Out\\sub\\b.txt"), "beta");
  EXPECT_EQ(Get(L"\\MMCMemory\\Out\\sub\\c.txt"), "gamma");
  EXPECT_EQ(HostFiles(Host(L"\\MMCMemory\\Out")), (std::set<std::string>{"a.txt", "sub/b.txt", "sub/c.txt"}));
}

// Where the volume cannot hold a file without a name, a part file stands in for it: a new name and
// an existing file both end up holding the entry, and no part is left.
TEST_F(ZipReaderTest, ExtractsThroughPartFilesWhereFilesCannotBeUnnamed) {
  Write({{L"a.txt", "alpha"}, {L"b.txt", "beta"}});
  ASSERT_TRUE(Put(L"\\MMCMemory\\b.txt", "old"));
  zip::ZipReader r(archive_);
  for (const std::wstring name : {L"a.txt", L"b.txt"}) {
    // One fault is injected before each extraction, one for the new name and one for the existing
    // b.txt.
    ce::InjectHostFault({ce::HostCall::Open, EOPNOTSUPP, 1, 1, false, "/MMCMemory"});
    EXPECT_EQ(ErrorOf([&] { r.Extract(L"\\MMCMemory\\" + name, name); }), L"no error");
  }
  // Both faults were taken, so both extractions ran into the failing open and still succeeded.
  EXPECT_EQ(ce::HostFaultsTaken(), 2);
  ce::ClearHostFaults();
  EXPECT_EQ(Get(L"\\MMCMemory\\a.txt"), "alpha");
  EXPECT_EQ(Get(L"\\MMCMemory\\b.txt"), "beta");
  // No part file remains beside the extracted files.
  EXPECT_EQ(HostFiles(Host(L"\\MMCMemory")), (std::set<std::string>{"a.txt", "b.txt", "test.vrp"}));
}

TEST_F(ZipReaderTest, MemoryArchivesAndOddNames) {
  const std::wstring longName = L"dir\\" + std::wstring(300, L'n');  // beyond a 256-byte name area
  Write({{L"a.txt", "alpha"}, {longName, "long"}});
  const std::string file = ce::testing::ReadHostFile(Host(archive_));
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  {
    // Reads the same archive from memory instead of from the panel's file system.
    zip::ZipReader r(bytes);
    ASSERT_TRUE(r.IsGood());
    EXPECT_TRUE(r.CheckIntegrity());
    std::vector<std::uint8_t> out;
    r.ReadFileToBuffer(out, L"a.txt");
    EXPECT_EQ(Text(out), "alpha");
    r.ReadFileToBuffer(out, longName);
    EXPECT_EQ(Text(out), "long");
    std::vector<std::wstring> sub;
    r.ListSubPaths(sub, L"dir");
    EXPECT_EQ(sub, std::vector<std::wstring>{std::wstring(300, L'n')});
  }
  // An empty buffer and 100 bytes without any zip structure both give a reader that is not good.
  for (const std::vector<std::uint8_t>& junk : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(100, 'j')}) {
    zip::ZipReader r(junk);
    EXPECT_FALSE(r.IsGood());
    // CheckIntegrity answers false on a bad reader instead of throwing, while GetTotalSize throws.
    EXPECT_FALSE(r.CheckIntegrity());
    EXPECT_EQ(ErrorOf([&] { r.GetTotalSize(); }), L"Cannot uncompress a bad zip file");
  }
  EXPECT_FALSE(zip::ZipReader(L"\\MMCMemory\\none.vrp").IsGood());

  // Bytes 0xFF and 0xFE never occur in UTF-8, so this name cannot be turned into a wide name.
  CraftArchive(Host(L"\\MMCMemory\\names.zip"), {{"bad\xff\xfe.txt", "x"}});
  zip::ZipReader r(L"\\MMCMemory\\names.zip");
  // GetTotalSize reads no entry data, yet it still fails on the name.
  EXPECT_EQ(ErrorOf([&] { r.GetTotalSize(); }), L"Bad entry name in zip");
}

}  // namespace
