// The header of an operating-system image as the boot judges it: a firmware code the panel cannot
// name in its registry makes the header bad, even when its checksums match.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "ce_testing.h"
#include "panel/os_image.h"

namespace {

std::uint32_t Crc32(const std::string& bytes, std::size_t from, std::size_t to) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(OsImageHeader, AFirmwareCodeThePanelCannotNameIsABadHeader) {
  ce::testing::TempPanel panel;
  const std::string path = panel.root() + "/dev/nk.test";
  struct Case {
    std::string firmware;  // the 16 bytes at offset 16, zero-padded
    bool whole;
  } cases[] = {{"4613027C", true}, {"A", true}, {"A\t", false}, {"", false}, {"46.3027C", false}, {"0123456789ABCDEF", false}};
  for (const Case& c : cases) {
    std::string image = ce::MakeOsImage(ce::OsImageKind::kKernel, {"4613027C", 16, 3}, 4096);
    std::string code = c.firmware;
    code.resize(16, '\0');
    image.replace(16, 16, code);
    const std::uint32_t crc = Crc32(image, 0, 44);
    for (int i = 0; i < 4; ++i) image[44 + i] = static_cast<char>(crc >> (8 * i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
    const ce::OsImageState state = ce::CheckOsImageFile(path, ce::OsImageKind::kKernel, 4096);
    EXPECT_EQ(state.whole, c.whole) << c.firmware << ": " << state.problem;
    if (!c.whole) {
      EXPECT_EQ(state.problem, "bad header: its firmware code is not 1 to 15 letters and digits");
    }
  }
}

}  // namespace
