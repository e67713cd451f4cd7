// MD5 message digest (RFC 1321) of a panel file or a memory block, as 32 lower-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvaUtils {

class MD5 {
 public:
  MD5() { Init(); }

  void Init();
  void Update(const std::uint8_t* bytes, std::size_t length);
  // Pads, stores the digest and its hex text, and wipes the working state.
  void Final();

  // The digest of the file; an Exception "<path> can't be opened" (or "… can't be read") when the
  // file cannot be read, so that no caller compares the digest of nothing.
  std::string DigestFile(const std::wstring& path);
  std::string DigestMemory(const std::uint8_t* bytes, std::size_t length);

  const std::uint8_t* Digest() const { return digest_; }
  const char* HexText() const { return hex_; }

 private:
  void Transform(const std::uint8_t* block);

  std::uint32_t state_[4];
  std::uint32_t count_[2];  // bits hashed so far: low, high
  std::uint8_t buffer_[64];
  std::uint8_t digest_[16];
  char hex_[33];
};

}  // namespace OrvaUtils
