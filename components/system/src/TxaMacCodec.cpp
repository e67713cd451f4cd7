#include "system/TxaMacCodec.h"

#include <algorithm>
#include <string>

#include "OrvaUtils/MD5.h"
#include "ce/time.h"

namespace repository {

namespace {

// Obfuscation only: it keeps the address from being read or edited by eye in a registry export. It
// protects nothing, since anyone with this program has the table, and the digest only tells a value
// written by us from a damaged or foreign one.
constexpr std::uint8_t kScramble[TxaMacCodec::kSize] = {
    0x7C, 0x13, 0xA9, 0x4E, 0xD2, 0x65, 0x0B, 0xF8, 0x31, 0x9E, 0x57, 0xC4, 0x2A, 0xE3, 0x86, 0x19,
    0xBD, 0x40, 0x6F, 0xF2, 0x08, 0x95, 0xDB, 0x3C, 0xA7, 0x5E, 0x11, 0xCA, 0x74, 0xE9, 0x23, 0x8F};

constexpr std::size_t kRandomBytes = 10;
constexpr std::size_t kPlainBytes = 16;  // the random bytes and the address

std::string HexText(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::uint8_t DrawAddressByte() { return static_cast<std::uint8_t>(ce::rand() % 254 + 1); }

}  // namespace

bool TxaMacCodec::Encode(const OrvaUtils::MacAddress& mac, Bytes& out) {
  for (std::size_t i = 0; i < kRandomBytes; ++i) out[i] = static_cast<std::uint8_t>(ce::rand() % 256);
  std::copy(mac.begin(), mac.end(), out.begin() + kRandomBytes);
  const std::string hex = HexText(out.data(), kPlainBytes);
  OrvaUtils::MD5 md5;
  md5.DigestMemory(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size());
  std::copy(md5.Digest(), md5.Digest() + 16, out.begin() + kPlainBytes);
  for (std::size_t i = 0; i < kSize; ++i) out[i] ^= kScramble[i];
  return true;
}

bool TxaMacCodec::Decode(const std::uint8_t* bytes, std::size_t length, OrvaUtils::MacAddress& mac) {
  if (bytes == nullptr || length != kSize) return false;
  Bytes plain;
  for (std::size_t i = 0; i < kSize; ++i) plain[i] = bytes[i] ^ kScramble[i];
  const std::string hex = HexText(plain.data(), kPlainBytes);
  OrvaUtils::MD5 md5;
  if (md5.DigestMemory(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()) !=
      HexText(plain.data() + kPlainBytes, kSize - kPlainBytes))
    return false;
  std::copy(plain.begin() + kRandomBytes, plain.begin() + kPlainBytes, mac.begin());
  return true;
}

void GenerateTxaMac(OrvaUtils::MacAddress& mac) {
  ce::srand(ce::GetTickCount());
  mac[0] = 0x02;
  mac[1] = 0x5B;
  mac[2] = 0x3E;
  mac[3] = DrawAddressByte() & 7;
  mac[4] = DrawAddressByte();
  mac[5] = DrawAddressByte();
}

}  // namespace repository
