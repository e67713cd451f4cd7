// A second panel process for the synchronisation tests. Usage:
//   sync_child hold-mutex NAME    owns mutex NAME, sets NAME.ready, releases when NAME.release is set
//   sync_child die-holding NAME   owns mutex NAME, sets NAME.ready and ends without releasing it
//   sync_child probe-mutex NAME   exit 10 * (created as existing) + wait result (1 time-out, 2 taken, 3 abandoned)
//   sync_child set-event NAME     opens event NAME and sets it; exit 0, 4 when it did not exist yet
//   sync_child wait-event NAME MS exit 0 when the event came, 1 on time-out
//   sync_child clock FILE         writes "<tick> <UTC year>" to FILE
//   sync_child sleep FILE MS      writes "<tick>" to FILE, sleeps MS, then adds "<tick>"
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ce/sync.h"
#include "ce/time.h"

namespace {

std::wstring Wide(const char* s) {
  std::string narrow(s);
  return std::wstring(narrow.begin(), narrow.end());
}

ce::HANDLE OpenEvent(const std::wstring& name) { return ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, name.c_str()); }

int WaitResultCode(ce::DWORD r) {
  switch (r) {
    case ce::WAIT_TIMEOUT: return 1;
    case ce::WAIT_OBJECT_0: return 2;
    case ce::WAIT_ABANDONED: return 3;
    default: return 4;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  const std::string mode = argv[1];
  const std::wstring name = Wide(argv[2]);
  if (mode == "hold-mutex" || mode == "die-holding") {
    ce::HANDLE mutex = ce::CreateMutexW(nullptr, ce::TRUE, name.c_str());
    if (!mutex || ce::GetLastError() != 0) return 101;
    ce::HANDLE ready = OpenEvent(name + L".ready");
    ce::SetEvent(ready);
    if (mode == "die-holding") std::_Exit(0);
    ce::HANDLE release = OpenEvent(name + L".release");
    if (ce::WaitForSingleObject(release, 30000) != ce::WAIT_OBJECT_0) return 102;
    return ce::ReleaseMutex(mutex) ? 0 : 103;
  }
  if (mode == "probe-mutex") {
    ce::HANDLE mutex = ce::CreateMutexW(nullptr, ce::FALSE, name.c_str());
    if (!mutex) return 104;
    int existed = ce::GetLastError() == ce::ERROR_ALREADY_EXISTS ? 10 : 0;
    return existed + WaitResultCode(ce::WaitForSingleObject(mutex, 100));
  }
  if (mode == "set-event") {
    ce::HANDLE event = OpenEvent(name);
    int existed = ce::GetLastError() == ce::ERROR_ALREADY_EXISTS ? 0 : 4;
    ce::SetEvent(event);
    return existed;
  }
  if (mode == "wait-event" && argc > 3) {
    ce::HANDLE event = OpenEvent(name);
    ce::DWORD r = ce::WaitForSingleObject(event, static_cast<ce::DWORD>(std::atoi(argv[3])));
    return r == ce::WAIT_OBJECT_0 ? 0 : r == ce::WAIT_TIMEOUT ? 1 : 2;
  }
  if (mode == "sleep" && argc > 3) {
    auto note = [&](const char* how) {
      FILE* out = std::fopen(argv[2], how);
      if (!out) return false;
      std::fprintf(out, "%u\n", static_cast<unsigned>(ce::GetTickCount()));
      std::fclose(out);
      return true;
    };
    if (!note("w")) return 105;
    ce::Sleep(static_cast<ce::DWORD>(std::atoi(argv[3])));
    return note("a") ? 0 : 105;
  }
  if (mode == "clock") {
    ce::SYSTEMTIME now{};
    ce::GetSystemTime(&now);
    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 105;
    std::fprintf(out, "%u %u\n", static_cast<unsigned>(ce::GetTickCount()), static_cast<unsigned>(now.wYear));
    std::fclose(out);
    return 0;
  }
  return 100;
}
