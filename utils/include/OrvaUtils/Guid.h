// A 16-byte identifier (the board GUID), all zero until set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvaUtils {

class Guid {
 public:
  static constexpr std::size_t kSize = 16;

  Guid() = default;
  explicit Guid(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}

  std::uint8_t* Data() { return bytes_.data(); }
  const std::uint8_t* Data() const { return bytes_.data(); }
  const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }
  // 32 lower-case hex digits, the bytes in stored order.
  std::wstring ToHex() const;

  friend bool operator==(const Guid& a, const Guid& b) { return a.bytes_ == b.bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace OrvaUtils
