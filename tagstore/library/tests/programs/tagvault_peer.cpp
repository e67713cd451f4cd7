// A second panel process using the tag database: tagvault_peer share|idle|leave.
//   share  opens, writes tag 900, signals "tagvault peer opened", waits for "tagvault peer go",
//          expects tag 901 from the other process, closes;
//   idle   loads the library, opens nothing, and unloads it again;
//   leave  opens and exits without closing.
// Exit code 0 when every step went as expected, else the number of the step that did not.
#include <cstring>
#include <string>
#include <vector>

#include "../TagvaultTesting.h"

namespace {

ce::HANDLE Event(const wchar_t* name) { return ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, name); }

int Share(tagvault::testing::TagLibrary& tags) {
  if (!tags.Open()) return 2;
  if (!tags.Set(900, {9, 9})) return 3;
  ce::HANDLE opened = Event(L"tagvault peer opened");
  ce::HANDLE go = Event(L"tagvault peer go");
  ce::SetEvent(opened);
  if (ce::WaitForSingleObject(go, ce::INFINITE) != ce::WAIT_OBJECT_0) return 4;
  std::vector<std::uint8_t> data;
  if (!tags.Get(901, data) || data != std::vector<std::uint8_t>{1}) return 5;
  if (!tags.Close()) return 6;
  ce::CloseHandle(opened);
  ce::CloseHandle(go);
  return 0;
}

int Idle(tagvault::testing::TagLibrary& tags) {
  std::int32_t error = 0;
  if (tags.dbSize(&error) != 0 || error != -1100) return 2;
  if (tags.Close() || tags.error != -1104) return 3;
  tags.Free();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  tagvault::testing::TagLibrary tags;
  if (!tags.Load()) return 1;
  const std::string mode = argv[1];
  if (mode == "share") return Share(tags);
  if (mode == "idle") return Idle(tags);
  if (mode == "leave") return tags.Open() ? 0 : 2;
  return 100;
}
