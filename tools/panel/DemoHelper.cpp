// The resident helper on a panel with Vestrum: its image in "\MMCMemory\Vestrum" (a copy of the
// built program), its program map entry, which serves its image name in any folder, and its modules'
// settings files. The boot starts it through the autorun entry that InstallVestrum writes.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/panel.h"

namespace panel {
namespace {

// The screen saver's and the buzzer's settings files, as a panel leaves the factory with them: both
// modules off, so that they start from a file of their own and not from the defaults of a missing one.
void WriteHelperSettings() {
  ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr);
  WriteDemoFile(L"\\MMCMemory\\Vestrum\\ScreenSaverConfig.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScreenSaver>\n  <Settings>\n"
                "    <Enabled>0</Enabled>\n    <UserInactivityTimeout>600000</UserInactivityTimeout>\n"
                "    <MinLuminosityLevel>0</MinLuminosityLevel>\n  </Settings>\n</ScreenSaver>\n");
  WriteDemoFile(L"\\MMCMemory\\Vestrum\\TouchBuzzerConfig.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TouchBuzzer>\n  <Settings>\n"
                "    <Enabled>0</Enabled>\n    <Frequency>-1</Frequency>\n  </Settings>\n</TouchBuzzer>\n");
}

}  // namespace

void InstallHelper() {
  const std::string program = ToolDir() + "/vestrum-helper";
  std::ifstream in(program, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + program + " (build the target vestrum-helper first)");
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr);
  ce::HANDLE h = ce::CreateFileW(L"\\MMCMemory\\Vestrum\\VestrumHelper.exe", ce::GENERIC_WRITE, 0, nullptr,
                                 ce::CREATE_ALWAYS, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ce::DWORD written = 0;
  const bool ok = h != ce::INVALID_HANDLE_VALUE &&
                  ce::WriteFile(h, image.data(), static_cast<ce::DWORD>(image.size()), &written, nullptr) &&
                  written == image.size();
  if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot install VestrumHelper.exe on the panel");
  WriteHelperSettings();

  ce::PanelConfig updated = *ce::Panel::Current().Config();
  if (!updated.FindProgram(L"VestrumHelper.exe")) updated.programs.push_back({L"VestrumHelper.exe", program, {}});
  ce::Panel::Current().UpdateConfig(updated);
}

}  // namespace panel
