// A small stream driver (prefix "TDR") that the device manager tests activate. It keeps a journal of
// its calls that the tests read through TDR_Journal.
//   Init   fails (last error 1114) when the client information is 0xBAD
//   Open   one opener at a time, else last error 1359
//   Read   answers count bytes 'a', 'b', 'c' …; more than 64 fails with 30
//   Write  keeps the bytes, answers count
//   IOControl code 1: out = in reversed; any other code fails with 87
#include <algorithm>
#include <cstdint>
#include <string>

#include "ce/devmgr.h"

namespace {

struct Device {
  std::string journal;
  std::string written;
  bool open = false;
};

Device gDevice;
int gOpenMarker;

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

void Note(const std::string& line) { gDevice.journal += line + "\n"; }

}  // namespace

extern "C" const char* TDR_Journal() { return gDevice.journal.c_str(); }

extern "C" const char* TDR_Written() { return gDevice.written.c_str(); }

extern "C" ce::DWORD_PTR TDR_Init(const wchar_t* activeKey, const void* clientInfo) {
  Note("init " + Narrow(activeKey));
  if (reinterpret_cast<std::uintptr_t>(clientInfo) == 0xBAD) {
    ce::SetLastError(1114);
    return 0;
  }
  return reinterpret_cast<ce::DWORD_PTR>(&gDevice);
}

extern "C" ce::BOOL TDR_Deinit(ce::DWORD_PTR context) {
  Note(context == reinterpret_cast<ce::DWORD_PTR>(&gDevice) ? "deinit" : "deinit with a foreign context");
  return ce::TRUE;
}

extern "C" ce::DWORD_PTR TDR_Open(ce::DWORD_PTR, ce::DWORD access, ce::DWORD share) {
  if (gDevice.open) {
    ce::SetLastError(1359);
    return 0;
  }
  gDevice.open = true;
  Note("open " + std::to_string(access) + " " + std::to_string(share));
  return reinterpret_cast<ce::DWORD_PTR>(&gOpenMarker);
}

extern "C" ce::BOOL TDR_Close(ce::DWORD_PTR context) {
  Note(context == reinterpret_cast<ce::DWORD_PTR>(&gOpenMarker) ? "close" : "close with a foreign context");
  gDevice.open = false;
  return ce::TRUE;
}

extern "C" ce::DWORD TDR_Read(ce::DWORD_PTR, void* buffer, ce::DWORD count) {
  Note("read " + std::to_string(count));
  if (count > 64) {
    ce::SetLastError(30);
    return 0xFFFFFFFF;
  }
  auto* bytes = static_cast<char*>(buffer);
  for (ce::DWORD i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return count;
}

extern "C" ce::DWORD TDR_Write(ce::DWORD_PTR, const void* buffer, ce::DWORD count) {
  Note("write " + std::to_string(count));
  gDevice.written.append(static_cast<const char*>(buffer), count);
  return count;
}

extern "C" ce::BOOL TDR_IOControl(ce::DWORD_PTR, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize, ce::BYTE* out,
                                  ce::DWORD outSize, ce::DWORD* returned) {
  Note("ioctl " + std::to_string(code));
  if (code != 1 || outSize < inSize) {
    ce::SetLastError(87);
    return ce::FALSE;
  }
  std::reverse_copy(in, in + inSize, out);
  if (returned) *returned = inSize;
  return ce::TRUE;
}
