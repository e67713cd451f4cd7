/*
 * Checks the MD5 class against the test suite of the MD5 standard, against itself when data
 * arrives in uneven pieces, and on files. Digest hashes a whole string in one call, which is the
 * reference for the piecewise test.
 */
#include "OrvaUtils/MD5.h"

#include <gtest/gtest.h>

#include "OrvaUtils/Exception.h"
#include "ce_testing.h"

using OrvaUtils::MD5;

namespace {
std::string Digest(const std::string& text) {
  return MD5().DigestMemory(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
}  // namespace

TEST(MD5, TestSuiteOfTheStandard) {
  EXPECT_EQ(Digest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Digest("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(Digest("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Digest("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(Digest("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_EQ(Digest("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(Digest("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(MD5, PiecesGiveTheDigestOfTheWhole) {
  // Lengths around the 64-byte block and the 56-byte padding boundary, fed in uneven pieces.
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    const std::string whole = Digest(data.substr(0, length));
    MD5 md5;
    // Piece sizes run 1, 4, 13, 40, 51, 14 and so on, always from 1 to 70, and the last piece is
    // cut to what remains, so pieces straddle the block boundaries.
    for (std::size_t pos = 0, step = 1; pos < length; pos += step, step = step * 3 % 70 + 1) {
      md5.Update(reinterpret_cast<const std::uint8_t*>(data.data()) + pos, std::min(step, length - pos));
    }
    md5.Final();
    EXPECT_EQ(md5.HexText(), whole) << length;
  }
}

TEST(MD5, FilesAndFilesThatCannotBeOpened) {
  ce::testing::TempPanel panel;
  // 3 MiB plus 4 bytes, so the length is not a multiple of the 64-byte block.
  std::string content(3 << 20, 'x');
  content += "tail";
  ce::testing::WriteHostFile(panel.HostPath(L"\\Temp\\big.bin"), content);
  MD5 md5;
  EXPECT_EQ(md5.DigestFile(L"\\Temp\\big.bin"), Digest(content));
  try {
    // A missing file throws an OrvaUtils::Exception whose message names the path.
    md5.DigestFile(L"\\Temp\\missing.bin");
    FAIL();
  } catch (const OrvaUtils::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"\\Temp\\missing.bin can't be opened");
  }
}
