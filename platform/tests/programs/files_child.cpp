// A second panel process for the file tests: opens a panel file and keeps it open until told.
//
//   files_child hold <ce path> <share mode> <ready marker> <release marker>
//   files_child image <ce path> <ready marker> <release marker>     (keeps it in use as a running image)
//   files_child attach <volume> <host folder>                         (attaches an external volume)
//
// The markers are host paths: the child creates the first once the file is open and closes the file
// when the second appears (or after a minute, so a failed test leaves nothing behind).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../../src/files/in_use.h"
#include "../../src/internal.h"
#include "ce/file.h"
#include "panel/panel.h"

namespace {

void WaitFor(const std::string& marker) {
  struct stat st;
  for (int i = 0; i < 6000 && ::stat(marker.c_str(), &st) != 0; ++i) ::usleep(10'000);
}

void Touch(const std::string& path) { std::ofstream(path) << "ready"; }

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 6) {
    std::wstring path = ce::detail::FromUtf8(argv[2]);
    auto share = static_cast<ce::DWORD>(std::strtoul(argv[3], nullptr, 0));
    ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_READ, share, nullptr, ce::OPEN_EXISTING, 0, nullptr);
    if (h == ce::INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "files_child: cannot open %s: %u\n", argv[2], ce::GetLastError());
      return 2;
    }
    Touch(argv[4]);
    WaitFor(argv[5]);
    ce::CloseHandle(h);
    return 0;
  }
  if (mode == "image" && argc == 5) {
    auto hold = ce::detail::HoldInUse(ce::detail::FromUtf8(argv[2]));
    if (!hold) {
      std::fprintf(stderr, "files_child: cannot hold %s: %u\n", argv[2], ce::GetLastError());
      return 2;
    }
    Touch(argv[3]);
    WaitFor(argv[4]);
    return 0;
  }
  if (mode == "attach" && argc == 4) {
    auto& panel = ce::Panel::Current();
    ce::PanelConfig config = *panel.Config();
    ce::VolumeConfig* volume = config.FindVolume(ce::detail::FromUtf8(argv[2]));
    if (!volume) return 2;
    volume->attached = true;
    volume->hostDir = argv[3];
    panel.UpdateConfig(config);
    return 0;
  }
  std::fprintf(stderr, "usage: files_child hold PATH SHARE READY RELEASE | image PATH READY RELEASE | attach VOLUME HOSTDIR\n");
  return 64;
}
