// The manager on a demo panel: its image in "\MMCMemory\Vestrum" (a copy of the built program, so
// the menu shows its version) with the stub applet beside it, its program map entry, and the helper
// autorun entry that start-up looks for.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "OrvaUtils/KeyHandle.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {
namespace {

// A built file copied into the panel's file system; the error names the target to build.
void InstallBuilt(const std::string& host, const char* target, const wchar_t* path) {
  std::ifstream in(host, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + host + " (build the target " + target + " first)");
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ce::HANDLE h =
      ce::CreateFileW(path, ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ce::DWORD written = 0;
  const bool ok = h != ce::INVALID_HANDLE_VALUE &&
                  ce::WriteFile(h, image.data(), static_cast<ce::DWORD>(image.size()), &written, nullptr) &&
                  written == image.size();
  if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot install " + Narrow(path) + " on the panel");
}

}  // namespace

void InstallVestrum(const ce::PanelConfig& config) {
  const std::string program = ToolDir() + "/vestrum";
  ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr);
  InstallBuilt(program, "vestrum", L"\\MMCMemory\\Vestrum\\Vestrum.exe");
  // The stub applet an installation carries beside the manager: the helper's autorun for an older
  // image puts it in the older applet's place.
  InstallBuilt(ToolDir() + "/../lib/libDummy.so", "Dummy", L"\\MMCMemory\\Vestrum\\Dummy.cpl");

  ce::PanelConfig updated = config;
  if (!updated.FindProgram(L"Vestrum.exe")) updated.programs.push_back({L"Vestrum.exe", program, {}});
  ce::Panel::Current().UpdateConfig(updated);

  // The helper starts with the panel; without this entry the manager hands over to the helper.
  OrvaUtils::Registry::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
  OrvaUtils::Registry::SetString(init, L"Launch61", L"\\MMCMemory\\Vestrum\\VestrumHelper.exe");
  OrvaUtils::Registry::SetBinary(init, L"Depend61", {0x32, 0x00});
  OrvaUtils::Registry::FlushRootKeys();
}

}  // namespace panel
