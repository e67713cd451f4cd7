// Version records, their text forms, and the file version read from the version block of PE images
// (generated here) and of our own ELF programs.
#include <gtest/gtest.h>

#include <cstring>

#include "repository/ComponentHelpers.h"
#include "repository/Version.h"
#include "repository/VersionBlock.h"
#include "test_support.h"

using namespace repository;
using repotest::ErrorOf;

// This test program carries a version block the way our own programs do.
REPOSITORY_VERSION_BLOCK(7, 8, 9, 10);

namespace {

TEST(VersionRecord, OrderingAndTextForms) {
  EXPECT_TRUE(Version(2, 1, 0, 0) < Version(2, 1, 0, 1));
  EXPECT_TRUE(Version(2, 1, 0, 0) < Version(2, 1, 0, 0, 1));
  EXPECT_FALSE(Version(2, 1, 0, 0, 1) == Version(2, 1, 0, 0));
  EXPECT_TRUE(Version(9, 99, 99, 99) < Version(10, 0, 0, 0));
  EXPECT_EQ(Version(1, 2, 0, 0).ToString(), L"1.2.0");
  EXPECT_EQ(Version(1, 2, 3, 4, 5).ToString(), L"1.2.3.4");
  // ToNumber is major·1000000 + minor·10000 + build, with the fourth field ignored: 2·1000000 +
  // 5·10000 + 123 = 2050123.
  EXPECT_EQ(Version(2, 5, 123, 7).ToNumber(), 2050123u);
  // 50000·1000000 does not fit in 32 bits, so the expectation does the same wrap in unsigned
  // arithmetic.
  EXPECT_EQ(Version(50000, 0, 0, 0).ToNumber(), (50000u * 100u) * 10000u);  // modulo 2^32
}

TEST(VersionRecord, Parsing) {
  // Parsing fills at most four fields and ignores everything after the fourth, even text that is
  // not a number. Missing fields become 0 and the fifth is reset; v starts at 9 in every field to
  // show this.
  struct Case {
    const wchar_t* text;
    Version expected;
  } good[] = {{L"2.1", {2, 1, 0, 0}}, {L"1.2.3.4.5", {1, 2, 3, 4}}, {L"1.2.3.4.x.y", {1, 2, 3, 4}}, {L"7", {7, 0, 0, 0}}};
  for (const Case& c : good) {
    Version v(9, 9, 9, 9, 9);
    ParseVersion(v, c.text);
    EXPECT_EQ(v, c.expected) << c.text;
  }
  // Empty fields, a trailing dot, letters, a leading space and a sign are all refused.
  // ParseVersion throws, and TryParseVersion resets v to Version() rather than keeping its earlier
  // value.
  for (const wchar_t* bad : {L"1..2", L"1.2.", L"", L"1.a.3", L" 1.2", L"-1.2"}) {
    EXPECT_EQ(ErrorOf([&] {
                Version v;
                ParseVersion(v, bad);
              }),
              L"Non numeric input")
        << bad;
    Version v(1, 1, 1, 1);
    TryParseVersion(v, bad);
    EXPECT_EQ(v, Version());
  }
  // Leading zeros are accepted, a trailing space is not.
  EXPECT_TRUE(IsNumeric(L"0123"));
  EXPECT_FALSE(IsNumeric(L"12 "));
}

// ---- A PE image with a resource section ----------------------------------------------------------

struct PeOptions {
  // Selects the PE32+ optional header, 240 bytes instead of 224.
  bool pe64 = false;
  bool withResources = true;
  std::uint32_t resourceType = 16;  // RT_VERSION
  std::vector<std::uint8_t> block = [] {
    auto b = version_block::Make(2, 14, 3301, 5);
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }();
  std::uint32_t dataRvaShift = 0;  // moves the data entry's RVA (out of the section when large)
};

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Builds a minimal image: a DOS header and a PE header with one section. The section's raw data at
// 0x400, mapped at RVA 0x1000, holds a three-level resource tree.
std::vector<std::uint8_t> MakePe(const PeOptions& o) {
  const std::size_t peAt = 0x40, optionalSize = o.pe64 ? 240 : 224;
  const std::size_t sectionTable = peAt + 24 + optionalSize, rawAt = 0x400;
  const std::uint32_t rva = 0x1000;
  std::vector<std::uint8_t> rsrc(0x58 + o.block.size(), 0);
  // Root: one id entry (the type) -> type directory at 0x18 -> name directory at 0x30 -> data entry
  // at 0x48 -> the block at 0x58.
  Put16(rsrc, 14, 1);
  Put32(rsrc, 16, o.resourceType);
  Put32(rsrc, 20, 0x80000000u | 0x18);
  Put16(rsrc, 0x18 + 14, 1);
  Put32(rsrc, 0x18 + 16, 1);
  Put32(rsrc, 0x18 + 20, 0x80000000u | 0x30);
  Put16(rsrc, 0x30 + 14, 1);
  Put32(rsrc, 0x30 + 16, 0x409);
  Put32(rsrc, 0x30 + 20, 0x48);
  // The data entry holds an RVA, not a section offset, so rva + 0x58 lands on the block only while
  // dataRvaShift is 0.
  Put32(rsrc, 0x48, rva + 0x58 + o.dataRvaShift);
  Put32(rsrc, 0x4C, static_cast<std::uint32_t>(o.block.size()));
  std::memcpy(rsrc.data() + 0x58, o.block.data(), o.block.size());

  std::vector<std::uint8_t> image(rawAt + rsrc.size(), 0);
  image[0] = 'M';
  image[1] = 'Z';
  // Offset 0x3C holds where the PE signature sits.
  Put32(image, 0x3C, static_cast<std::uint32_t>(peAt));
  Put32(image, peAt, 0x00004550);
  Put16(image, peAt + 4, 0x01C2);  // ARM Thumb
  Put16(image, peAt + 6, 1);       // one section
  Put16(image, peAt + 20, static_cast<std::uint16_t>(optionalSize));
  const std::size_t opt = peAt + 24;
  Put16(image, opt, o.pe64 ? 0x20B : 0x10B);
  // In PE32 the data directory count sits 92 bytes into the optional header and the directories
  // start at 96; in PE32+ both are 16 bytes later. The resource directory is entry 2, 16 bytes in.
  const std::size_t count = opt + (o.pe64 ? 108 : 92), dirs = opt + (o.pe64 ? 112 : 96);
  Put32(image, count, 16);
  if (o.withResources) {
    Put32(image, dirs + 16, rva);
    Put32(image, dirs + 20, static_cast<std::uint32_t>(rsrc.size()));
  }
  std::memcpy(image.data() + sectionTable, ".rsrc", 5);
  // The section's virtual and raw sizes both equal the resource data, so an RVA maps to file
  // offset rawAt + (RVA − 0x1000).
  Put32(image, sectionTable + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(image, sectionTable + 12, rva);
  Put32(image, sectionTable + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(image, sectionTable + 20, static_cast<std::uint32_t>(rawAt));
  std::memcpy(image.data() + rawAt, rsrc.data(), rsrc.size());
  return image;
}

class ExeVersion : public ::testing::Test {
 protected:
  // Each call writes to a new numbered path, so the images within one test never overwrite each
  // other.
  std::wstring Write(const std::vector<std::uint8_t>& bytes) {
    const std::wstring path = L"\\MMCMemory\\app" + std::to_wstring(++count_) + L".exe";
    EXPECT_TRUE(repotest::Put(path, bytes));
    return path;
  }
  std::wstring Error(const std::wstring& path) {
    return ErrorOf([&] {
      Version v;
      GetExeVersion(v, path);
    });
  }

  ce::testing::TempPanel panel_;
  int count_ = 0;
};

TEST_F(ExeVersion, FileVersionFromPeImages) {
  // Both header widths must yield the same version.
  for (bool pe64 : {false, true}) {
    PeOptions o;
    o.pe64 = pe64;
    Version v;
    GetExeVersion(v, Write(MakePe(o)));
    EXPECT_EQ(v, Version(2, 14, 3301, 5));
  }
  std::uint32_t number = 0;
  std::wstring text;
  // The display number follows ToNumber: 2·1000000 + 14·10000 + 3301 = 2143301. For a missing file
  // the outputs are set to 0 and "<unknown>" rather than left as they were.
  EXPECT_TRUE(ComponentHelpers::ReadExeDisplayVersion(Write(MakePe({})), number, text));
  EXPECT_EQ(number, 2143301u);
  EXPECT_EQ(text, L"2.14.3301.5");
  EXPECT_FALSE(ComponentHelpers::ReadExeDisplayVersion(L"\\MMCMemory\\none.exe", number, text));
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(text, L"<unknown>");
}

TEST_F(ExeVersion, MissingAndDamagedVersionBlocks) {
  const std::wstring noVersion = L"The exe given has no version info resources";
  const std::wstring bad = L"Bad exe given";
  auto with = [](auto change) {
    PeOptions o;
    change(o);
    return MakePe(o);
  };
  std::vector<std::uint8_t> truncated = MakePe({});
  // Cuts the file 0x20 bytes into the resource section, partway through the type directory, so the
  // tree walk runs past the end of the file.
  truncated.resize(0x420);
  std::vector<std::uint8_t> farHeader = MakePe({});
  // Points the PE header far past the end of the file.
  Put32(farHeader, 0x3C, 0x7FFFFFF0);
  // Zeroes the 16-bit field at offset 2 of the block, the length of the fixed information. This
  // gives its own error rather than "Bad exe given".
  std::vector<std::uint8_t> noFixedInfo = with([](PeOptions& o) { Put16(o.block, 2, 0); });
  // Ten letters and no terminating zero for the key to end on.
  std::vector<std::uint8_t> endlessKey = with([](PeOptions& o) { o.block.assign(10, 'A'); });
  // 48 bytes keep the start of the block but cut the fixed information short.
  std::vector<std::uint8_t> shortValue = with([](PeOptions& o) { o.block.resize(48); });

  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
    std::wstring error;
  } cases[] = {
      {"no resource directory", with([](PeOptions& o) { o.withResources = false; }), noVersion},
      {"resources without a version", with([](PeOptions& o) { o.resourceType = 3; }), noVersion},
      {"data outside every section", with([](PeOptions& o) { o.dataRvaShift = 0x10000; }), bad},
      {"truncated image", truncated, bad},
      {"header offset beyond the file", farHeader, bad},
      {"not an image", std::vector<std::uint8_t>(200, 'x'), bad},
      {"no fixed file information", noFixedInfo, L"fixed info field not present"},
      {"key without its zero", endlessKey, bad},
      {"fixed information cut short", shortValue, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring path = Write(c.image);
    EXPECT_EQ(Error(path), c.error);
    // TryGetExeVersion resets v to Version() on every failure, whatever v held before.
    Version v(1, 2, 3, 4);
    TryGetExeVersion(v, path);
    EXPECT_EQ(v, Version());
  }
  // A missing file counts as a bad image, not as one lacking version information.
  EXPECT_EQ(Error(L"\\MMCMemory\\missing.exe"), bad);
}

TEST_F(ExeVersion, OwnProgramsCarryTheBlockInAnElfSection) {
  // The test program itself carries the REPOSITORY_VERSION_BLOCK above. Copied onto the panel
  // under an exe name, it must yield that block's 7.8.9.10.
  std::string self = ce::testing::ReadHostFile("/proc/self/exe");
  ASSERT_TRUE(repotest::Put(L"\\MMCMemory\\Vestrum.exe", self));
  Version v;
  GetExeVersion(v, L"\\MMCMemory\\Vestrum.exe");
  EXPECT_EQ(v, Version(7, 8, 9, 10));
}

}  // namespace
