/*
 * Computes MD5 digests of memory blocks or whole files and returns them as 32 lowercase hex
 * characters. Init loads the starting state, Update buffers input and runs Transform on each full
 * 64-byte block, and Final pads the message, appends the bit length, writes digest_ and hex_, then
 * wipes the working state. state_, count_, buffer_, digest_ and hex_ persist between calls, so
 * each digest needs the order Init, then Update any number of times, then Final. DigestMemory and
 * DigestFile run that order themselves.
 */
#include "OrvaUtils/MD5.h"

#include <cstring>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/PanelFile.h"

namespace OrvaUtils {

namespace {

// Left rotation. n is always between 4 and 23 here, so neither shift reaches 32.
constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The 64 additive constants, one per step; each MD5_STEP picks its entry by its step number i.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One step, which overwrites its a argument and reads the local word array x of Transform, so it
// only works inside that method. The callers rotate the roles of a, b, c and d from step to step.
#define MD5_STEP(f, a, b, c, d, k, s, i) a = b + Rotl(a + f(b, c, d) + x[k] + kSine[i], s)
// These bitwise forms give the same results as the usual round functions with fewer operations;
// MD5_F takes each bit from c where b has a 1 and from d where b has a 0.
#define MD5_F(b, c, d) (d ^ (b & (c ^ d)))
#define MD5_G(b, c, d) (c ^ (d & (b ^ c)))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))

}  // namespace

void MD5::Init() {
  // The standard MD5 starting state; count_, buffer_, digest_ and hex_ are cleared so a new digest
  // begins from nothing.
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  count_[0] = count_[1] = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
  std::memset(hex_, 0, sizeof hex_);
}

// Mixes one 64-byte block into state_ through four rounds of sixteen steps, each round with its
// own function, word order and shift amounts.
void MD5::Transform(const std::uint8_t* block) {
  std::uint32_t x[16];
  // Words are read little-endian whatever the host order: bytes 01 02 03 04 give 0x04030201.
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<std::uint32_t>(block[4 * i]) | static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 16 | static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0);
  MD5_STEP(MD5_F, d, a, b, c, 1, 12, 1);
  MD5_STEP(MD5_F, c, d, a, b, 2, 17, 2);
  MD5_STEP(MD5_F, b, c, d, a, 3, 22, 3);
  MD5_STEP(MD5_F, a, b, c, d, 4, 7, 4);
  MD5_STEP(MD5_F, d, a, b, c, 5, 12, 5);
  MD5_STEP(MD5_F, c, d, a, b, 6, 17, 6);
  MD5_STEP(MD5_F, b, c, d, a, 7, 22, 7);
  MD5_STEP(MD5_F, a, b, c, d, 8, 7, 8);
  MD5_STEP(MD5_F, d, a, b, c, 9, 12, 9);
  MD5_STEP(MD5_F, c, d, a, b, 10, 17, 10);
  MD5_STEP(MD5_F, b, c, d, a, 11, 22, 11);
  MD5_STEP(MD5_F, a, b, c, d, 12, 7, 12);
  MD5_STEP(MD5_F, d, a, b, c, 13, 12, 13);
  MD5_STEP(MD5_F, c, d, a, b, 14, 17, 14);
  MD5_STEP(MD5_F, b, c, d, a, 15, 22, 15);

  MD5_STEP(MD5_G, a, b, c, d, 1, 5, 16);
  MD5_STEP(MD5_G, d, a, b, c, 6, 9, 17);
  MD5_STEP(MD5_G, c, d, a, b, 11, 14, 18);
  MD5_STEP(MD5_G, b, c, d, a, 0, 20, 19);
  MD5_STEP(MD5_G, a, b, c, d, 5, 5, 20);
  MD5_STEP(MD5_G, d, a, b, c, 10, 9, 21);
  MD5_STEP(MD5_G, c, d, a, b, 15, 14, 22);
  MD5_STEP(MD5_G, b, c, d, a, 4, 20, 23);
  MD5_STEP(MD5_G, a, b, c, d, 9, 5, 24);
  MD5_STEP(MD5_G, d, a, b, c, 14, 9, 25);
  MD5_STEP(MD5_G, c, d, a, b, 3, 14, 26);
  MD5_STEP(MD5_G, b, c, d, a, 8, 20, 27);
  MD5_STEP(MD5_G, a, b, c, d, 13, 5, 28);
  MD5_STEP(MD5_G, d, a, b, c, 2, 9, 29);
  MD5_STEP(MD5_G, c, d, a, b, 7, 14, 30);
  MD5_STEP(MD5_G, b, c, d, a, 12, 20, 31);

  MD5_STEP(MD5_H, a, b, c, d, 5, 4, 32);
  MD5_STEP(MD5_H, d, a, b, c, 8, 11, 33);
  MD5_STEP(MD5_H, c, d, a, b, 11, 16, 34);
  MD5_STEP(MD5_H, b, c, d, a, 14, 23, 35);
  MD5_STEP(MD5_H, a, b, c, d, 1, 4, 36);
  MD5_STEP(MD5_H, d, a, b, c, 4, 11, 37);
  MD5_STEP(MD5_H, c, d, a, b, 7, 16, 38);
  MD5_STEP(MD5_H, b, c, d, a, 10, 23, 39);
  MD5_STEP(MD5_H, a, b, c, d, 13, 4, 40);
  MD5_STEP(MD5_H, d, a, b, c, 0, 11, 41);
  MD5_STEP(MD5_H, c, d, a, b, 3, 16, 42);
  MD5_STEP(MD5_H, b, c, d, a, 6, 23, 43);
  MD5_STEP(MD5_H, a, b, c, d, 9, 4, 44);
  MD5_STEP(MD5_H, d, a, b, c, 12, 11, 45);
  MD5_STEP(MD5_H, c, d, a, b, 15, 16, 46);
  MD5_STEP(MD5_H, b, c, d, a, 2, 23, 47);

  MD5_STEP(MD5_I, a, b, c, d, 0, 6, 48);
  MD5_STEP(MD5_I, d, a, b, c, 7, 10, 49);
  MD5_STEP(MD5_I, c, d, a, b, 14, 15, 50);
  MD5_STEP(MD5_I, b, c, d, a, 5, 21, 51);
  MD5_STEP(MD5_I, a, b, c, d, 12, 6, 52);
  MD5_STEP(MD5_I, d, a, b, c, 3, 10, 53);
  MD5_STEP(MD5_I, c, d, a, b, 10, 15, 54);
  MD5_STEP(MD5_I, b, c, d, a, 1, 21, 55);
  MD5_STEP(MD5_I, a, b, c, d, 8, 6, 56);
  MD5_STEP(MD5_I, d, a, b, c, 15, 10, 57);
  MD5_STEP(MD5_I, c, d, a, b, 6, 15, 58);
  MD5_STEP(MD5_I, b, c, d, a, 13, 21, 59);
  MD5_STEP(MD5_I, a, b, c, d, 4, 6, 60);
  MD5_STEP(MD5_I, d, a, b, c, 11, 10, 61);
  MD5_STEP(MD5_I, c, d, a, b, 2, 15, 62);
  MD5_STEP(MD5_I, b, c, d, a, 9, 21, 63);

  // Adding the block result to the previous state, rather than replacing it, chains the blocks
  // together.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD5::Update(const std::uint8_t* bytes, std::size_t length) {
  // count_ holds the message length in bits as a 64-bit value split low word first; index is the
  // number of bytes already waiting in buffer_ (0 to 63), taken before the count grows.
  std::size_t index = (count_[0] >> 3) & 0x3F;
  // The sum wraps at 2^64 bits, as the MD5 length field does.
  const std::uint64_t bits = (static_cast<std::uint64_t>(count_[1]) << 32 | count_[0]) + (static_cast<std::uint64_t>(length) << 3);
  count_[0] = static_cast<std::uint32_t>(bits);
  count_[1] = static_cast<std::uint32_t>(bits >> 32);

  std::size_t i = 0;
  const std::size_t room = 64 - index;
  // Example: with 10 bytes buffered and 100 new, room is 54. Those 54 bytes fill the buffer, which
  // is transformed; the loop finds no further whole block (54 + 63 is not below 100); the last 46
  // bytes go to the start of buffer_.
  if (length >= room) {
    std::memcpy(buffer_ + index, bytes, room);
    Transform(buffer_);
    // Whole blocks are transformed straight from the caller's bytes, without copying into buffer_.
    for (i = room; i + 63 < length; i += 64) Transform(bytes + i);
    index = 0;
  }
  if (length > i) std::memcpy(buffer_ + index, bytes + i, length - i);
}

void MD5::Final() {
  // The bit count is captured before padding, because the padding Updates below increase count_.
  std::uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<std::uint8_t>(count_[0] >> (8 * i));
    bits[i + 4] = static_cast<std::uint8_t>(count_[1] >> (8 * i));
  }
  static const std::uint8_t kPadding[64] = {0x80};
  const std::size_t index = (count_[0] >> 3) & 0x3F;
  // Pads with 0x80 and then zeros until 56 bytes of the last block are used, leaving 8 for the
  // length. For example, index 60 needs 120 - 60 = 60 bytes, reaching 56 in the next block, and
  // index 56 needs 64 bytes, a full extra block.
  Update(kPadding, index < 56 ? 56 - index : 120 - index);
  // This brings the buffered byte count to exactly 64, so the last block is transformed and
  // nothing stays in buffer_.
  Update(bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest_[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
  }
  // After this wipe state_ is zero, so Init must run before the next digest.
  std::memset(state_, 0, sizeof state_);
  std::memset(count_, 0, sizeof count_);
  std::memset(buffer_, 0, sizeof buffer_);
  // hex_ must hold 33 characters: two per digest byte, high nibble first, then a NUL.
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    hex_[2 * i] = kDigits[digest_[i] >> 4];
    hex_[2 * i + 1] = kDigits[digest_[i] & 0xF];
  }
  hex_[32] = '\0';
}

std::string MD5::DigestMemory(const std::uint8_t* bytes, std::size_t length) {
  Init();
  Update(bytes, length);
  Final();
  // The returned string is built from hex_ up to its NUL.
  return hex_;
}

std::string MD5::DigestFile(const std::wstring& path) {
  Init();
  // Large reads: the digest is the same as with small blocks, and the file layer is called less.
  auto result = ReadPanelFileChunks(path, 1 << 20, [this](const std::uint8_t* bytes, std::size_t size) { Update(bytes, size); });
  // A file that cannot be opened throws before any Update, so the state is still the fresh one
  // from Init.
  if (result == ReadResult::CannotOpen) throw Exception(path + L" can't be opened");
  // A read failure after some chunks were hashed resets the state, so the partly hashed file
  // leaves nothing behind.
  if (result == ReadResult::CannotRead) {
    Init();
    throw Exception(path + L" can't be read");
  }
  Final();
  return hex_;
}

}  // namespace OrvaUtils
