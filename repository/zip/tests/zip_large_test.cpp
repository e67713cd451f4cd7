// Zip64 both ways: what the writer writes, the reader reads back, for an entry of 4 GiB and more and
// an archive of more than 65,535 entries. The large entry is a sparse file of zeros: it costs the
// host no space, only the time to compress it.
// Long-running: an entry of 4 GiB is compressed and read back.
#include <gtest/gtest.h>

#include <filesystem>

#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"
#include "zip_fixture.h"

using namespace ziptest;

namespace {

class ZipLargeTest : public ::testing::Test {
 protected:
  ZipLargeTest() : panel_(Config()) {}
  static ce::PanelConfig Config() {
    ce::PanelConfig c = ce::PanelConfig::Default();
    c.FindVolume(L"MMCMemory")->capacity = 16ull << 30;
    return c;
  }

  ce::testing::TempPanel panel_;
  const std::wstring archive_ = L"\\MMCMemory\\large.vrp";
};

TEST_F(ZipLargeTest, EntryOfFourGibibytesAndMore) {
  const std::uint64_t size = (4ull << 30) + 3;
  ASSERT_TRUE(Put(L"\\MMCMemory\\big.bin", ""));
  std::filesystem::resize_file(panel_.HostPath(L"\\MMCMemory\\big.bin"), size);
  {
    zip::ZipWriter writer(archive_);
    writer.AddPath(L"FILESYSTEM\\MMCMemory\\big.bin", L"\\MMCMemory\\big.bin");
    writer.AddBuffer(L"index.xml", std::vector<std::uint8_t>{'<', 'x', '/', '>'});
    ASSERT_TRUE(writer.Close());
  }
  const auto [status, out] = RunHost("unzip -tqq '" + panel_.HostPath(archive_) + "'");
  EXPECT_EQ(status, 0) << out;

  zip::ZipReader reader(archive_);
  EXPECT_EQ(reader.GetSize(L"FILESYSTEM\\MMCMemory\\big.bin"), size);
  EXPECT_EQ(reader.GetTotalSize(), size + 4);
  std::vector<zip::ZipReader::EntryInfo> entries;
  reader.ListEntries(entries, L"FILESYSTEM");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, size);
  EXPECT_TRUE(reader.CheckIntegrity());
  std::vector<std::uint8_t> bytes;
  reader.ReadToBuffer(bytes, L"index.xml");
  EXPECT_EQ(Text(bytes), "<x/>");
}

TEST_F(ZipLargeTest, MoreThan65535Entries) {
  const int count = 65536 + 100;
  {
    zip::ZipWriter writer(archive_);
    for (int i = 0; i < count; ++i) {
      const std::string text = std::to_string(i);
      writer.AddBuffer(L"d\\" + std::to_wstring(i), text.data(), text.size());
    }
    ASSERT_TRUE(writer.Close());
  }
  const auto [status, out] = RunHost("unzip -tqq '" + panel_.HostPath(archive_) + "'");
  EXPECT_EQ(status, 0) << out;

  // Archives written before the Zip64 end record was added count 0xFFFF entries and are read to
  // the end of their directory all the same.
  const std::string bytes = ce::testing::ReadHostFile(panel_.HostPath(archive_));
  ASSERT_GT(bytes.size(), 98u);
  ASSERT_EQ(bytes.compare(bytes.size() - 98, 4, "PK\x06\x06"), 0);
  ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\old.vrp"),
                             bytes.substr(0, bytes.size() - 98) + bytes.substr(bytes.size() - 22));
  for (const wchar_t* archive : {archive_.c_str(), L"\\MMCMemory\\old.vrp"}) {
    SCOPED_TRACE(archive);
    zip::ZipReader reader(archive);
    std::vector<std::wstring> names;
    reader.ListSubPaths(names, L"d");
    ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(names.back(), std::to_wstring(count - 1));
    std::vector<std::uint8_t> last;
    reader.ReadToBuffer(last, L"d\\" + std::to_wstring(count - 1));
    EXPECT_EQ(Text(last), std::to_string(count - 1));
    EXPECT_TRUE(reader.CheckIntegrity());
  }
}

}  // namespace
