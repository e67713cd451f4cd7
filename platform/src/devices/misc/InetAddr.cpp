// Dotted address text to and from the 32-bit network-order address.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ce/network.h"

namespace ce {
namespace {

// One part of dotted text: decimal, 0x hex or 0 octal; false for anything else or a value past
// 32 bits.
bool ParsePart(const char*& p, unsigned long long& value) {
  int base = 10;
  if (*p == '0') {
    base = 8;
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
  } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  value = 0;
  for (;; ++p) {
    int digit;
    char c = *p;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

}  // namespace

ULONG inet_addr(const char* text) {
  if (!text) return INADDR_NONE;
  const char* p = text;
  unsigned long long parts[4];
  int count = 0;
  for (;;) {
    if (count == 4 || !ParsePart(p, parts[count])) return INADDR_NONE;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;  // trailing blanks end the text, as usual
  if (*p) return INADDR_NONE;
  // The last part fills the bytes that the parts before it left.
  unsigned long long host = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return INADDR_NONE;
    host |= parts[i] << (24 - 8 * i);
  }
  unsigned long long lastMax = 0xFFFFFFFFull >> (8 * (count - 1));
  if (parts[count - 1] > lastMax) return INADDR_NONE;
  host |= parts[count - 1];
  // Network order: the first byte of the text is the lowest byte in memory.
  BYTE bytes[4] = {static_cast<BYTE>(host >> 24), static_cast<BYTE>(host >> 16), static_cast<BYTE>(host >> 8),
                   static_cast<BYTE>(host)};
  ULONG address;
  std::memcpy(&address, bytes, 4);
  return address;
}

char* inet_ntoa(in_addr address) {
  thread_local char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.S_un.S_un_b.s_b1, address.S_un.S_un_b.s_b2,
                address.S_un.S_un_b.s_b3, address.S_un.S_un_b.s_b4);
  return text;
}

}  // namespace ce
