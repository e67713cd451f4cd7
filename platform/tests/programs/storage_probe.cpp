// A second panel process for the storage tests (PANEL_ROOT names the panel).
//   storage_probe listen COUNT FILE    ask for block-device notifications (present ones included),
//                                      create FILE.ready, then append COUNT records to FILE as hex
//                                      lines; exit 3 when one does not come within 20 s
//   storage_probe attach VOLUME DIR | detach VOLUME
//   storage_probe flash unlock|lock
//   storage_probe write CEPATH         exit code: 0, or the error of the write
//   storage_probe stores               print the device names of the present stores
#include <cstdio>
#include <fstream>
#include <string>

#include "ce/ce.h"
#include "panel/panel.h"
#include "panel/storage.h"

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

int Listen(int count, const std::string& file) {
  ce::MSGQUEUEOPTIONS options{sizeof(ce::MSGQUEUEOPTIONS), 0, 0, ce::DEVDETAIL_MAX_BYTES, ce::TRUE};
  ce::HANDLE queue = ce::CreateMsgQueue(nullptr, &options);
  if (!queue) return 1;
  ce::HANDLE request = ce::RequestDeviceNotifications(&ce::BLOCK_DRIVER_GUID, queue, ce::TRUE);
  if (!request) return 2;
  std::ofstream(file + ".ready") << "ready";
  std::ofstream out(file, std::ios::app);
  for (int i = 0; i < count; ++i) {
    unsigned char record[ce::DEVDETAIL_MAX_BYTES];
    ce::DWORD got = 0, flags = 0;
    if (!ce::ReadMsgQueue(queue, record, sizeof record, &got, 20000, &flags)) return 3;
    for (ce::DWORD k = 0; k < got; ++k) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", record[k]);
      out << hex;
    }
    out << "\n" << std::flush;
  }
  ce::StopDeviceNotifications(request);
  ce::CloseMsgQueue(queue);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string command = argv[1];
  try {
    if (command == "listen" && argc == 4) return Listen(std::stoi(argv[2]), argv[3]);
    if (command == "attach" && argc == 4) {
      ce::AttachVolume(Wide(argv[2]), argv[3]);
      return 0;
    }
    if (command == "detach" && argc == 3) {
      ce::DetachVolume(Wide(argv[2]));
      return 0;
    }
    if (command == "flash" && argc == 3) {
      ce::HANDLE h = ce::CreateFileW(L"\\NANDFlash\\Vol:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr,
                                     ce::OPEN_EXISTING, 0, nullptr);
      if (h == ce::INVALID_HANDLE_VALUE) return 1;
      ce::DWORD code = std::string(argv[2]) == "unlock" ? ce::IOCTL_FLASH_WRITE_UNLOCK : ce::IOCTL_FLASH_WRITE_LOCK;
      ce::DWORD returned = 0;
      bool ok = ce::DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr);
      ce::CloseHandle(h);
      return ok ? 0 : 1;
    }
    if (command == "write" && argc == 3) {
      ce::HANDLE h = ce::CreateFileW(Wide(argv[2]).c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
      if (h == ce::INVALID_HANDLE_VALUE) return static_cast<int>(ce::GetLastError());
      ce::DWORD written = 0;
      bool ok = ce::WriteFile(h, "probe", 5, &written, nullptr);
      int result = ok ? 0 : static_cast<int>(ce::GetLastError());
      ce::CloseHandle(h);
      return result;
    }
    if (command == "stores") {
      ce::STOREINFO info{};
      info.cbSize = sizeof info;
      ce::HANDLE search = ce::FindFirstStore(&info);
      if (search == ce::INVALID_HANDLE_VALUE) return 0;
      do std::printf("%ls\n", ce::RecordText(info.szDeviceName).c_str());
      while (ce::FindNextStore(search, &info));
      ce::FindCloseStore(search);
      return 0;
    }
  } catch (const ce::PanelError& e) {
    std::fprintf(stderr, "storage_probe: %s\n", e.what());
    return 1;
  }
  return 64;
}
