// Writing archives: entries from trees, file lists and buffers, appending, the stored time stamps,
// and archives that the standard tools accept.
#include <gtest/gtest.h>

#include <cerrno>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "OrvaUtils/StringUtils.h"
#include "ce/time.h"
#include "panel/clock.h"
#include "panel/host_faults.h"
#include "panel/panel.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "zip_fixture.h"

using namespace ziptest;

namespace {

ce::FILETIME UtcFileTime(ce::WORD year, ce::WORD month, ce::WORD day, ce::WORD hour, ce::WORD minute, ce::WORD second) {
  ce::SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  ce::FILETIME f{};
  EXPECT_TRUE(ce::SystemTimeToFileTime(&t, &f));
  return f;
}

ce::FILETIME LastWrite(const std::wstring& path) {
  ce::WIN32_FIND_DATAW data{};
  ce::HANDLE find = ce::FindFirstFileW(path.c_str(), &data);
  EXPECT_NE(find, ce::INVALID_HANDLE_VALUE);
  ce::FindClose(find);
  return data.ftLastWriteTime;
}

void SetLastWrite(const std::wstring& path, const ce::FILETIME& time) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ce::SetFileTime(h, nullptr, nullptr, &time));
  ce::CloseHandle(h);
}

// The raw DOS date and the name of every entry, as stored.
std::vector<std::pair<std::string, unsigned long>> StoredDates(const std::string& hostPath) {
  std::vector<std::pair<std::string, unsigned long>> out;
  unzFile z = unzOpen64(hostPath.c_str());
  EXPECT_NE(z, nullptr);
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    out.emplace_back(name, info.dosDate);
  }
  unzClose(z);
  return out;
}

unsigned DosMonth(unsigned long dosDate) { return (dosDate >> 21) & 0xF; }

// The archive the library writes when it deflates every entry itself (level 9, fed 16 KiB at a
// time), with the names, times and contents of the entries of the archive at `hostPath`.
void WriteAsTheLibraryDoes(const std::string& hostPath, const std::string& out) {
  unzFile in = unzOpen64(hostPath.c_str());
  zipFile z = zipOpen64(out.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(z, nullptr);
  for (int rc = unzGoToFirstFile(in); rc == UNZ_OK; rc = unzGoToNextFile(in)) {
    unz_file_info64 stored{};
    char name[512];
    unzGetCurrentFileInfo64(in, &stored, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string data(stored.uncompressed_size, '\0');
    ASSERT_EQ(unzOpenCurrentFile(in), UNZ_OK);
    ASSERT_EQ(unzReadCurrentFile(in, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
    unzCloseCurrentFile(in);
    zip_fileinfo info{};
    info.dosDate = stored.dosDate;
    ASSERT_EQ(zipOpenNewFileInZip4_64(z, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0, -MAX_WBITS, 8,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 36, 0x800, 0),
              ZIP_OK);
    for (std::size_t at = 0; at < data.size(); at += 16384)
      ASSERT_EQ(zipWriteInFileInZip(z, data.data() + at, static_cast<unsigned>(std::min<std::size_t>(16384, data.size() - at))), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
  }
  unzClose(in);
  ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

class ZipWriterTest : public ::testing::Test {
 protected:
  ZipWriterTest() : panel_(Config()) {}
  static ce::PanelConfig Config() {
    ce::PanelConfig c = ce::PanelConfig::Default();
    c.timeZoneBiasMinutes = -120;  // local time is UTC + 2 h, so local and UTC differ
    return c;
  }
  std::string Host(const std::wstring& path) const { return panel_.HostPath(path); }

  ce::testing::TempPanel panel_;
  const std::wstring archive_ = L"\\MMCMemory\\test.vrp";
};

TEST_F(ZipWriterTest, TreeFilesAndBuffersRoundTrip) {
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\src"));
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\src\\sub"));
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\src\\empty"));
  const std::string big = Noise(100000);  // several copy-buffer rounds
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\a.txt", "alpha"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\zero.bin", ""));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\sub\\big.bin", big));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\sub\\b.txt", "beta"));
  {
    zip::ZipWriter w(archive_);
    ASSERT_TRUE(w.IsGood());
    w.AddPath(L"\\\\/FILESYSTEM\\MMCMemory\\src", L"\\MMCMemory\\src");
    w.AddFiles(L"Comp", L"\\MMCMemory\\src", {L"a.txt", L"zero.bin"});
    w.AddBuffer(L"Comp\\buffer.bin", std::vector<std::uint8_t>{1, 2, 3});
    w.AddBuffer(L"Comp\\\u00e9t\u00e9.txt", std::vector<std::uint8_t>{'x'});
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(w.Close());
    EXPECT_TRUE(w.IsGood());
  }

  zip::ZipReader r(archive_);
  ASSERT_TRUE(r.IsGood());
  std::vector<std::wstring> listed;
  r.ListSubPaths(listed, L"");
  // Leading separators dropped, inner backslashes kept, no entries for directories.
  std::vector<std::wstring> expected = {L"FILESYSTEM\\MMCMemory\\src\\a.txt",    L"FILESYSTEM\\MMCMemory\\src\\sub\\b.txt",
                                        L"FILESYSTEM\\MMCMemory\\src\\sub\\big.bin", L"FILESYSTEM\\MMCMemory\\src\\zero.bin",
                                        L"Comp\\a.txt",                         L"Comp\\zero.bin",
                                        L"Comp\\buffer.bin",                    L"Comp\\\u00e9t\u00e9.txt"};
  std::sort(listed.begin(), listed.begin() + 4);
  EXPECT_EQ(listed, expected);

  std::vector<std::uint8_t> bytes;
  r.ReadToBuffer(bytes, L"FILESYSTEM\\MMCMemory\\src\\sub\\big.bin");
  EXPECT_EQ(Text(bytes), big);
  r.ReadToBuffer(bytes, L"Comp\\zero.bin");
  EXPECT_TRUE(bytes.empty());
  r.ReadToBuffer(bytes, L"Comp\\buffer.bin");
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.GetTotalSize(), 5u + 0 + big.size() + 4 + 5 + 0 + 3 + 1);
}

TEST_F(ZipWriterTest, StandardToolsReadTheArchive) {
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\src"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\a.txt", std::string(5000, 'a')));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\n.bin", Noise(70000)));
  {
    zip::ZipWriter w(archive_);
    w.AddPath(L"FILESYSTEM\\MMCMemory\\src", L"\\MMCMemory\\src");
    w.AddBuffer(L"index.xml", std::vector<std::uint8_t>(10, 'x'));
    ASSERT_TRUE(w.Close());
  }
  // Appending keeps the archive standard.
  {
    zip::ZipWriter w(archive_);
    w.AddBuffer(L"REGISTRY\\\u00fc.reg", std::vector<std::uint8_t>{'r'});
    ASSERT_TRUE(w.Close());
  }
  auto [status, output] = RunHost("unzip -t '" + Host(archive_) + "'");
  EXPECT_EQ(status, 0) << output;

  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    data = z.read(i)\n"
      "    print(i.filename, len(data), i.compress_type, i.flag_bits & 0x806)\n";
  auto [pyStatus, listing] = RunHost("PYTHONIOENCODING=utf-8 python3 -c '" + script + "' '" + Host(archive_) + "'");
  ASSERT_EQ(pyStatus, 0) << listing;
  // Deflated (8), UTF-8 names (0x800) and the maximum-compression mark of level 9 (2).
  EXPECT_EQ(listing,
            "FILESYSTEM\\MMCMemory\\src\\a.txt 5000 8 2050\n"
            "FILESYSTEM\\MMCMemory\\src\\n.bin 70000 8 2050\n"
            "index.xml 10 8 2050\n"
            "REGISTRY\\\xc3\xbc.reg 1 8 2050\n");
}

TEST_F(ZipWriterTest, AppendKeepsEntriesAndBadWriterRefusesAdds) {
  {
    zip::ZipWriter w(archive_);
    w.AddBuffer(L"one", std::vector<std::uint8_t>{'1'});
  }  // closed by the destructor
  {
    zip::ZipWriter w(archive_);
    w.AddBuffer(L"two", std::vector<std::uint8_t>{'2'});
  }
  zip::ZipReader r(archive_);
  std::vector<std::wstring> names;
  r.ListSubPaths(names, L"");
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one", L"two"}));

  zip::ZipWriter bad(L"\\MMCMemory\\missing\\x.vrp");
  EXPECT_FALSE(bad.IsGood());
  EXPECT_FALSE(bad.Close());
  try {
    bad.AddPath(L"a", L"\\MMCMemory\\test.vrp");
    FAIL();
  } catch (const zip::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"Cannot add a file to a bad zip");
  }
  try {
    bad.AddBuffer(L"a", std::vector<std::uint8_t>{});
    FAIL();
  } catch (const zip::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"Cannot compress file given");
  }

  // A closed writer refuses further files; a missing source names the file.
  zip::ZipWriter closed(L"\\MMCMemory\\c.vrp");
  try {
    closed.AddPath(L"x", L"\\MMCMemory\\nothing.txt");
    FAIL();
  } catch (const zip::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"error in opening file \"\\MMCMemory\\nothing.txt\" for reading");
  }
  ASSERT_TRUE(closed.Close());
  EXPECT_THROW(closed.AddFiles(L"", L"\\MMCMemory", {L"test.vrp"}), zip::Exception);
}

// Stored repositories carry the calendar month where the library counts from 0, so December is
// stored as month 13. New archives keep that form and read back to the right time.
TEST_F(ZipWriterTest, StoredMonthIsOneHighAndReadsBack) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\dec.txt", "december"));
  // 10:34:56 UTC is 12:34:56 local.
  SetLastWrite(L"\\MMCMemory\\dec.txt", UtcFileTime(2023, 12, 15, 10, 34, 56));
  ce::VirtualClock& clock = panel_.UseVirtualClock();
  ce::FILETIME january = UtcFileTime(2024, 1, 20, 8, 0, 0);
  clock.SetUtcMs(((static_cast<std::uint64_t>(january.dwHighDateTime) << 32) | january.dwLowDateTime) / 10000);
  {
    zip::ZipWriter w(archive_);
    w.AddPath(L"dec.txt", L"\\MMCMemory\\dec.txt");
    w.AddBuffer(L"jan.bin", std::vector<std::uint8_t>{'j'});
    ASSERT_TRUE(w.Close());
  }
  auto dates = StoredDates(Host(archive_));
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(DosMonth(dates[0].second), 13u);
  EXPECT_EQ((dates[0].second >> 16) & 0x1F, 15u);           // day
  EXPECT_EQ((dates[0].second >> 11) & 0x1F, 12u);          // hour, local
  EXPECT_EQ(((dates[0].second >> 25) & 0x7F) + 1980, 2023u);  // year
  EXPECT_EQ(DosMonth(dates[1].second), 2u);

  zip::ZipReader r(archive_);
  r.Extract(L"\\MMCMemory\\out\\dec.txt", L"dec.txt");
  ce::FILETIME back = LastWrite(L"\\MMCMemory\\out\\dec.txt");
  ce::FILETIME want = UtcFileTime(2023, 12, 15, 10, 34, 56);
  EXPECT_EQ(back.dwLowDateTime, want.dwLowDateTime);
  EXPECT_EQ(back.dwHighDateTime, want.dwHighDateTime);
}

}  // namespace

// Files are deflated by the writer's own streams and written in order as raw entries, the same
// bytes whether the calling thread or several threads deflate, whatever the files' sizes and however
// far the threads may run ahead of the writer (a budget far below one file's deflated size too), and
// whether the files come as a tree, as a list or one AddPath at a time. A file or buffer larger
// than a block is deflated in blocks, on several threads at once: still one stream the standard
// tools read; a smaller file holds the very bytes the library writes when it deflates it itself.
TEST_F(ZipWriterTest, ThreadsWriteTheSameBytesAsOneThread) {
  panel_.UseVirtualClock();  // the buffers' entries are stamped with the same time
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\src"));
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\src\\sub"));
  std::string text;
  while (text.size() < 1300000) text += "alarm " + std::to_string(text.size() % 977) + " tag=" + std::to_string(text.size()) + "\n";
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\empty.bin", ""));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\text.txt", text.substr(0, 300000)));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\sub\\big.txt", text));  // blocks that refer to the one before
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\sub\\noise.bin", Noise((1 << 20) + 12345)));
  ASSERT_TRUE(Put(L"\\MMCMemory\\src\\sub\\zeros.bin", std::string(3 << 20, '\0')));  // whole blocks only
  for (int i = 0; i < 150; ++i)  // more files than the writer queues ahead
    ASSERT_TRUE(Put(L"\\MMCMemory\\src\\sub\\f" + std::to_wstring(i) + L".txt", text.substr(i * 997, 50 + i * 37)));
  std::vector<std::wstring> oneByOne = {L"sub\\zeros.bin", L"text.txt", L"sub\\noise.bin", L"empty.bin", L"sub\\big.txt"};
  for (int i = 149; i >= 0; --i) oneByOne.push_back(L"sub\\f" + std::to_wstring(i) + L".txt");
  const std::string noise = Noise(700000, 7);
  std::vector<std::uint8_t> image(text.begin(), text.end());
  image.insert(image.end(), noise.begin(), noise.end());

  auto write = [&](const std::wstring& path, unsigned threads, std::size_t held) {
    zip::ZipWriter w(path);
    w.SetDeflateThreads(threads, held);
    w.AddPath(L"FILESYSTEM\\MMCMemory\\src", L"\\MMCMemory\\src");
    w.AddBuffer(L"Image\\nk.bin", image);
    w.AddFiles(L"Comp", L"\\MMCMemory\\src", {L"text.txt", L"empty.bin"});
    for (const std::wstring& name : oneByOne) w.AddPath(L"One\\" + name, L"\\MMCMemory\\src\\" + name);
    ASSERT_TRUE(w.Close());
  };
  write(L"\\MMCMemory\\one.vrp", 0, zip::ZipWriter::kDefaultHeldBytes);
  for (auto [threads, held] : {std::pair<unsigned, std::size_t>{1, zip::ZipWriter::kDefaultHeldBytes},
                               {4, zip::ZipWriter::kDefaultHeldBytes}, {4, 1000}}) {
    SCOPED_TRACE(std::to_string(threads) + " " + std::to_string(held));
    const std::wstring path = L"\\MMCMemory\\many" + std::to_wstring(threads) + L"_" + std::to_wstring(held) + L".vrp";
    write(path, threads, held);
    EXPECT_TRUE(Get(path) == Get(L"\\MMCMemory\\one.vrp"));
  }
  zip::ZipReader r(L"\\MMCMemory\\many4_1000.vrp");
  EXPECT_TRUE(r.CheckIntegrity());
  std::vector<std::uint8_t> bytes;
  r.ReadToBuffer(bytes, L"One\\sub\\big.txt");
  EXPECT_TRUE(Text(bytes) == text);
  r.ReadToBuffer(bytes, L"Comp\\text.txt");
  EXPECT_TRUE(Text(bytes) == text.substr(0, 300000));
  r.ReadToBuffer(bytes, L"Image\\nk.bin");
  EXPECT_TRUE(bytes == image);
  auto [status, output] = RunHost("unzip -tq '" + Host(L"\\MMCMemory\\many4_1000.vrp") + "'");
  EXPECT_EQ(status, 0) << output;

  {
    zip::ZipWriter w(L"\\MMCMemory\\small.vrp");
    w.SetDeflateThreads(4);
    w.AddFiles(L"Comp", L"\\MMCMemory\\src", {L"text.txt", L"empty.bin", L"sub\\f149.txt"});
    ASSERT_TRUE(w.Close());
  }
  WriteAsTheLibraryDoes(Host(L"\\MMCMemory\\small.vrp"), Host(L"\\MMCMemory\\library.vrp"));
  EXPECT_TRUE(Get(L"\\MMCMemory\\small.vrp") == Get(L"\\MMCMemory\\library.vrp"));
}

// The deflate stream cut into blocks, made here with the library alone: each 512 KiB block deflated
// afresh after the 32 KiB before it, fed 16 KiB at a time, ending with a sync flush (the last one
// finishes the stream).
std::string DeflateInBlocks(const std::string& data) {
  const std::size_t block = 512 * 1024, dictionary = 32 * 1024;
  std::string out;
  for (std::size_t start = 0;; start += block) {
    const std::size_t size = std::min(block, data.size() - start);
    const bool last = size < block;
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (start > 0)
      deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(data.data() + start - dictionary), dictionary);
    std::vector<unsigned char> piece(1 << 20);
    auto run = [&](const char* in, std::size_t n, int flush) {
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
      s.avail_in = static_cast<uInt>(n);
      do {
        s.next_out = piece.data();
        s.avail_out = static_cast<uInt>(piece.size());
        deflate(&s, flush);
        out.append(reinterpret_cast<char*>(piece.data()), piece.size() - s.avail_out);
      } while (s.avail_out == 0);
    };
    for (std::size_t at = 0; at < size; at += 16384)
      run(data.data() + start + at, std::min<std::size_t>(16384, size - at), Z_NO_FLUSH);
    run(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&s);
    if (last) return out;
  }
}

// The entry's data as stored, not inflated.
std::string StoredData(const std::string& hostPath, const std::string& name) {
  unzFile z = unzOpen64(hostPath.c_str());
  EXPECT_EQ(unzLocateFile(z, name.c_str(), 1), UNZ_OK);
  unz_file_info64 info{};
  unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  int method = 0, level = 0;
  EXPECT_EQ(unzOpenCurrentFile2(z, &method, &level, 1), UNZ_OK);
  std::string data(info.compressed_size, '\0');
  EXPECT_EQ(unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
  unzCloseCurrentFile(z);
  unzClose(z);
  return data;
}

// Erased flash and zeroed regions come as whole blocks of one byte: after the first such block its
// data is handed over again, and it must be the data deflate makes of it, on one thread and on four,
// whatever came before (another byte, another entry, text) and at the end of an entry.
TEST_F(ZipWriterTest, BlocksOfOneByteDeflateAsAnyOtherBlock) {
  const std::size_t block = 512 * 1024;
  std::string text;
  while (text.size() < block) text += "valve " + std::to_string(text.size() % 613) + "\n";
  text.resize(block);
  const std::vector<std::string> entries = {
      std::string(3 * block, '\xFF') + text + std::string(2 * block, '\xFF') + std::string(block + 1000, '\0'),
      std::string(2 * block, '\0') + std::string(block, 'a') + std::string(2 * block, '\xFF') + "end",
      std::string(2 * block, '\xFF'),
  };
  for (unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(threads);
    const std::wstring path = L"\\MMCMemory\\uniform" + std::to_wstring(threads) + L".vrp";
    {
      zip::ZipWriter w(path);
      w.SetDeflateThreads(threads);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        w.AddBuffer(L"Image\\" + std::to_wstring(i), std::vector<std::uint8_t>(entries[i].begin(), entries[i].end()));
        // As the NAND is read: in pieces that do not fall on the blocks.
        w.AddStream(L"Stream\\" + std::to_wstring(i), entries[i].size(), [&](const zip::ZipWriter::Sink& sink) {
          for (std::size_t at = 0; at < entries[i].size(); at += 100000)
            sink(entries[i].data() + at, std::min<std::size_t>(100000, entries[i].size() - at));
        });
      }
      ASSERT_TRUE(w.Close());
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string expected = DeflateInBlocks(entries[i]);
      EXPECT_TRUE(StoredData(Host(path), "Image\\" + std::to_string(i)) == expected) << i;
      EXPECT_TRUE(StoredData(Host(path), "Stream\\" + std::to_string(i)) == expected) << i;
    }
  }
}

// A file that cannot be opened stops the files where it stands, as with one thread: the entries
// before it are in the archive, none of it or after it, and the writer goes on with the next call.
// Files added one by one may be queued: the failure comes out by Flush at the latest.
TEST_F(ZipWriterTest, ThreadsStopAtAFileThatCannotBeOpened) {
  ASSERT_TRUE(MakeDir(L"\\MMCMemory\\src"));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(Put(L"\\MMCMemory\\src\\f" + std::to_wstring(i), Noise(3000, i + 1)));
  // Held open without sharing: the writer cannot open it.
  ce::HANDLE held = ce::CreateFileW(L"\\MMCMemory\\src\\f50", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr,
                                    ce::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, ce::INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  for (int i = 0; i < 100; ++i) names.push_back(L"f" + std::to_wstring(i));

  std::vector<std::optional<std::string>> archives;
  for (bool oneByOne : {false, true}) {
    for (unsigned threads : {0u, 4u}) {
      SCOPED_TRACE(std::to_string(oneByOne) + " " + std::to_string(threads));
      const std::wstring path = L"\\MMCMemory\\t" + std::to_wstring(oneByOne) + std::to_wstring(threads) + L".vrp";
      zip::ZipWriter w(path);
      w.SetDeflateThreads(threads);
      try {
        if (oneByOne) {
          for (const std::wstring& name : names) w.AddPath(L"Comp\\" + name, L"\\MMCMemory\\src\\" + name);
          w.Flush();
        } else {
          w.AddFiles(L"Comp", L"\\MMCMemory\\src", names);
        }
        ADD_FAILURE();
      } catch (const zip::Exception& e) {
        EXPECT_EQ(e.GetMessage(), L"error in opening file \"\\MMCMemory\\src\\f50\" for reading");
      }
      w.AddBuffer(L"after", std::vector<std::uint8_t>{'a'});
      ASSERT_TRUE(w.Close());
      archives.push_back(Get(path));
      zip::ZipReader r(path);
      std::vector<std::wstring> listed;
      r.ListSubPaths(listed, L"");
      ASSERT_EQ(listed.size(), 51u);
      EXPECT_EQ(listed[49], L"Comp\\f49");
      EXPECT_EQ(listed[50], L"after");
    }
  }
  ce::CloseHandle(held);
  // The same bytes but for the time stamp of the buffer entry.
  for (const auto& archive : archives) {
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->size(), archives[0]->size());
  }
}

// A file that fails while it is read, queued behind others, makes Close answer false, so an
// unfinished archive is not taken for a whole one; the failure is told once, by the call that
// writes the file.
TEST_F(ZipWriterTest, CloseTellsOfAQueuedFileThatFailed) {
  ASSERT_TRUE(Put(L"\\MMCMemory\\a.txt", "a"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\b.txt", "b"));
  ce::HostFault fault;
  fault.call = ce::HostCall::Read;
  fault.error = EIO;
  fault.count = -1;
  fault.path = "b.txt";
  ce::InjectHostFault(fault);
  bool thrown = false;  // at once where the calling thread deflates (one processor)
  {
    zip::ZipWriter w(archive_);
    w.SetDeflateThreads(4);
    try {
      w.AddPath(L"a.txt", L"\\MMCMemory\\a.txt");
      w.AddPath(L"b.txt", L"\\MMCMemory\\b.txt");
    } catch (const zip::Exception& e) {
      thrown = true;
      EXPECT_EQ(e.GetMessage(), L"error in reading file");
    }
    EXPECT_EQ(w.Close(), thrown);
  }
  ce::ClearHostFaults();
}

namespace {

// Entries too large to hold: written from pieces and read back in pieces. A producer that throws
// leaves its entry closed on what came (nothing, or a first piece), and the archive goes on.
TEST_F(ZipWriterTest, StreamedEntriesRoundTripAndAFailedProducerLeavesTheArchiveWhole) {
  const std::string big = Noise(1300000, 9);  // more than two of the blocks deflated apart
  {
    zip::ZipWriter w(archive_);
    w.AddStream(L"Comp\\big.bin", big.size(), [&](const zip::ZipWriter::Sink& sink) {
      for (std::size_t at = 0; at < big.size(); at += 7000) sink(big.data() + at, std::min<std::size_t>(7000, big.size() - at));
    });
    EXPECT_THROW(w.AddStream(L"Comp\\none.bin", 10, [](const zip::ZipWriter::Sink&) { throw zip::Exception(); }),
                 zip::Exception);
    EXPECT_THROW(w.AddStream(L"Comp\\cut.bin", 10,
                             [](const zip::ZipWriter::Sink& sink) {
                               sink("abc", 3);
                               throw zip::Exception();
                             }),
                 zip::Exception);
    w.AddBuffer(L"after", std::vector<std::uint8_t>{'a'});
    ASSERT_TRUE(w.Close());
  }
  zip::ZipReader r(archive_);
  std::vector<std::wstring> listed;
  r.ListSubPaths(listed, L"");
  EXPECT_EQ(listed, (std::vector<std::wstring>{L"Comp\\big.bin", L"Comp\\none.bin", L"Comp\\cut.bin", L"after"}));
  EXPECT_TRUE(r.CheckIntegrity());
  std::string read;
  std::size_t pieces = 0;
  r.ReadToSink(L"Comp\\big.bin", [&](const std::uint8_t* data, std::size_t size) {
    read.append(reinterpret_cast<const char*>(data), size);
    ++pieces;
  });
  EXPECT_EQ(read, big);
  EXPECT_GT(pieces, 1u);
  std::vector<std::uint8_t> cut;
  r.ReadToBuffer(cut, L"Comp\\cut.bin");
  EXPECT_EQ(Text(cut), "abc");
  r.ReadToBuffer(cut, L"Comp\\none.bin");
  EXPECT_TRUE(cut.empty());
  EXPECT_THROW(r.ReadToSink(L"Comp\\missing", [](const std::uint8_t*, std::size_t) {}), zip::FileNotFoundException);
}

}  // namespace
