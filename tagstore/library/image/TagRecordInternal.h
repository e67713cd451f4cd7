// Helpers shared by the record and image operations.
#pragma once

#include <cstdint>
#include <span>

namespace tagvault::detail {

// The image is never larger than kMaxImageSize; offsets and kNoRecord stay 16-bit.
std::span<const std::uint8_t> Clamp(std::span<const std::uint8_t> image);
std::span<std::uint8_t> Clamp(std::span<std::uint8_t> image);

// True when a record of total bytes at offset ends where the search still accepts it.
bool Findable(int imageSize, int offset, int total);

// Header, data when given, CRC; no checks (the caller knows the record fits).
void BuildRecord(std::span<std::uint8_t> image, int offset, int id, int total, const std::uint8_t* data);

}  // namespace tagvault::detail
