// Our own programs run as ELF images, which have no resource section; they carry the version block
// an executable's version resource would hold (VS_VERSIONINFO with its fixed file information) in
// the ELF section ".ce_version", where ExeVersionInfo finds it. A program states its version once:
//
//   REPOSITORY_VERSION_BLOCK(2, 1, 0, 0);   // at namespace scope in one source file
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace repository::version_block {

// Header (6 bytes), the key L"VS_VERSION_INFO" with its zero in UTF-16 (32 bytes), padding to 40,
// then the 52-byte fixed file information.
constexpr std::size_t kSize = 92;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;

constexpr std::array<std::uint8_t, kSize> Make(std::uint16_t major, std::uint16_t minor, std::uint16_t build,
                                               std::uint16_t revision) {
  std::array<std::uint8_t, kSize> b{};
  auto put16 = [&b](std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  put16(0, static_cast<std::uint16_t>(kSize));  // total length
  put16(2, 52);                                 // value length: the fixed file information
  put16(4, 0);                                  // binary value
  const char key[] = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < sizeof key; ++i) put16(6 + 2 * i, static_cast<std::uint8_t>(key[i]));
  const std::uint32_t fileMs = (std::uint32_t{major} << 16) | minor;
  const std::uint32_t fileLs = (std::uint32_t{build} << 16) | revision;
  const std::uint32_t fixed[13] = {kFixedInfoSignature, 0x00010000, fileMs, fileLs, fileMs, fileLs,
                                   0x3F,                0,          0x4,    1,      0,      0,      0};
  for (std::size_t i = 0; i < 13; ++i) put32(40 + 4 * i, fixed[i]);
  return b;
}

}  // namespace repository::version_block

#define REPOSITORY_VERSION_BLOCK(major, minor, build, revision)                                            \
  extern "C" __attribute__((used, section(".ce_version"), aligned(4)))                                     \
  const std::array<std::uint8_t, ::repository::version_block::kSize> repositoryVersionBlock =              \
      ::repository::version_block::Make(major, minor, build, revision)
