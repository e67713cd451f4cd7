// A small library that the library tests load through the panel's library map.
#include "ce/sync.h"

namespace {
int gCalls = 0;  // starts again when the library is loaded anew
}

extern "C" int SampleAdd(int a, int b) { return a + b; }

extern "C" int SampleCount() { return ++gCalls; }

// Another export that the library map may hide.
extern "C" int SampleHidden() { return 7; }

// Sets the named event through the layer the loading program uses: the same panel, the same names.
extern "C" ce::DWORD SampleSetEvent(const wchar_t* name) {
  ce::HANDLE event = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, name);
  ce::DWORD error = ce::GetLastError();
  ce::SetEvent(event);
  ce::CloseHandle(event);
  return error;
}
