// Deterministic file content for the archive benchmarks: the same seed gives the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

class Content {
 public:
  enum Kind { kText = 0, kRandom = 1, kZeros = 2 };

  explicit Content(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // A xorshift64 step with shifts 13, 7 and 17: the same starting state always gives the same
  // sequence.
  std::uint64_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
  // Text-like (compresses about 3:1), incompressible, or zeros.
  std::string Make(int kind, std::size_t size) {
    static const char* words[] = {"panel ",  "runtime ", "project ", "alarm ",  "recipe ", "tag ",
                                  "value=",  "0x3F ",    "screen ",  "trend\n", "12.5 ",   "OK\n",
                                  "device ", "status ",  "config ",  "user "};
    std::string out;
    // The text loop overshoots by at most 7 bytes, because no word is longer than 8 characters, so
    // this reserve avoids any regrowth.
    out.reserve(size + 8);
    if (kind == kText) {
      while (out.size() < size) out += words[Next() % 16];
      out.resize(size);
    } else if (kind == kRandom) {
      while (out.size() < size) {
        std::uint64_t v = Next();
        // Takes eight bytes of each draw and fewer for the last chunk: a size of 10 takes 8 and
        // then 2.
        out.append(reinterpret_cast<const char*>(&v), std::min<std::size_t>(8, size - out.size()));
      }
    } else {
      // Any kind other than kText or kRandom gives zeros.
      out.assign(size, '\0');
    }
    return out;
  }

 private:
  std::uint64_t x_;
};
