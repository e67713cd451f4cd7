// The CODESYS runtime and the MPI server of a demo panel, as their own installers leave them: the
// runtime and its launcher in "\MMCMemory\CoDeSys3" with the controller's configuration and boot
// application, its retentive data on the internal flash, the launcher's settings key and the
// start-up entry "Launch96" that starts the launcher; the MPI server's two program files on the
// internal flash and its system libraries. All are outside programs played by the stub runtime.
//
// Beside them, a folder prepared for the manager's own component: the built manager and helper, a
// compatibility table, the manager's applet, the stub applet and a font, as a technician lays out an
// update of the manager. It lies in "\Temp", outside the folders a clone carries, so that a clone
// of the demo panel does not carry the built programs a second time.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/KeyHandle.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {
namespace {

namespace reg = OrvaUtils::Registry;

const wchar_t* const kCodesysFolder = L"\\MMCMemory\\CoDeSys3";
const wchar_t* const kRetentiveFolder = L"\\NANDFlash\\CoDeSys3";
const wchar_t* const kMpiFolder = L"\\NANDFlash\\MPIServer";
const wchar_t* const kSystemFolder = L"\\MMCMemory\\sys";
const wchar_t* const kManagerSource = L"\\Temp\\VestrumUpdate";

void MakeDirs(std::initializer_list<std::wstring> folders) {
  for (const std::wstring& folder : folders) ce::CreateDirectoryW(folder.c_str(), nullptr);
}

bool Exists(const std::wstring& path) { return ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES; }

// A built program copied on the host into a folder of the panel (name as given): tens of megabytes,
// which the panel's own file calls would take seconds to write.
void CopyBuilt(const std::string& program, const char* target, const std::string& panelFolder, const char* name) {
  std::error_code error;
  const std::string copy = panelFolder + "/" + name;
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
  // The panel's files are its user's alone, like every file the emulator makes.
  if (!error)
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
  if (error) throw std::runtime_error("cannot copy " + program + " (build the target " + target + " first)");
}

void WriteCodesys() {
  const std::wstring folder = kCodesysFolder;
  MakeDirs({folder, folder + L"\\PlcLogic", folder + L"\\PlcLogic\\Application"});
  WriteDemoFile(folder + L"\\CoDeSysControlWinCE70.exe", DemoPeImage(3, 5, 17, 30));
  WriteDemoFile(folder + L"\\Runlatch.exe", DemoPeImage(1, 2, 0, 0));
  WriteDemoFile(folder + L"\\CODESYSControl.cfg",
                "[CmpApp]\r\nBootproject.RetainMismatch.Init=1\r\nApplication.1=Application\r\n"
                "[SysFile]\r\nFilePath.1=\\MMCMemory\\CoDeSys3\\PlcLogic\r\n");
  WriteDemoFile(folder + L"\\PlcLogic\\Application\\Application.app", "APPL" + std::string(1020, '\x4C'));
  WriteDemoFile(folder + L"\\PlcLogic\\Application\\Application.crc", "\x1D\x7A\x03\x9E");

  OrvaUtils::FlashLock lock;
  lock.Unlock(kRetentiveFolder);
  MakeDirs({kRetentiveFolder});
  WriteDemoFile(std::wstring(kRetentiveFolder) + L"\\Application.ret", "RETN" + std::string(252, '\x07'));
  WriteDemoFile(std::wstring(kRetentiveFolder) + L"\\PersistentVars.bin", std::string(64, '\x2A'));
  lock.Relock();

  {
    reg::KeyHandle launcher(ce::HKEY_LOCAL_MACHINE, L"Software\\ORVA\\Runlatch", 0);
    reg::SetString(launcher, L"Program", folder + L"\\CoDeSysControlWinCE70.exe");
    reg::SetDword(launcher, L"StartDelay", 3000);
    reg::SetDword(launcher, L"Restart", 1);
  }
  reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
  reg::SetString(init, L"Launch96", folder + L"\\Runlatch.exe");
  reg::SetBinary(init, L"Depend96", {0x32, 0x00});
}

void WriteMpiServer() {
  OrvaUtils::FlashLock lock;
  lock.Unlock(kMpiFolder);
  MakeDirs({kMpiFolder});
  WriteDemoFile(std::wstring(kMpiFolder) + L"\\MPIServer.exe", DemoPeImage(1, 6, 2, 0));
  WriteDemoFile(std::wstring(kMpiFolder) + L"\\MPIServer.dll", DemoPeImage(1, 6, 2, 0));
  lock.Relock();
  // The HMI runtime's installer may have put some of the libraries there already.
  MakeDirs({kSystemFolder});
  for (const wchar_t* library : {L"MPI_api.dll", L"gpt_driver.dll", L"gpt_isr.dll"}) {
    const std::wstring path = std::wstring(kSystemFolder) + L"\\" + library;
    if (!Exists(path)) WriteDemoFile(path, DemoPeImage(3, 1, 0, 0));
  }
}

}  // namespace

void MapCodesysAndMpiPrograms(ce::Panel& panel) {
  ce::PanelConfig config = *panel.Config();
  const std::string stub = ToolDir() + "/stub_runtime";
  auto map = [&](const wchar_t* image, const char* windowClass) {
    if (!config.FindProgram(image)) config.programs.push_back({image, stub, {"--class", windowClass}});
  };
  map(L"CoDeSysControlWinCE70.exe", "CoDeSysControlWnd");
  map(L"CodesysSpWinCE.exe", "CoDeSysControlWnd");
  map(L"Runlatch.exe", "RunlatchWnd");
  map(L"MPIServer.exe", "MPIServerWnd");
  panel.UpdateConfig(config);
}

void InstallDemoCodesysAndMpi() {
  WriteCodesys();
  WriteMpiServer();
  reg::FlushRootKeys();
}

void PrepareManagerSource() {
  const std::wstring folder = kManagerSource;
  MakeDirs({folder, folder + L"\\Fonts"});
  const std::string host = ce::Panel::Current().FsDir() + "/Temp/VestrumUpdate";
  CopyBuilt(ToolDir() + "/vestrum", "vestrum", host, "Vestrum.exe");
  CopyBuilt(ToolDir() + "/vestrum-helper", "vestrum-helper", host, "VestrumHelper.exe");
  CopyBuilt(ToolDir() + "/../lib/libDummy.so", "Dummy", host, "Dummy.cpl");
  // The manager's control-panel applet is not built here: an image with the manager's version.
  WriteDemoFile(folder + L"\\Vestrum.cpl", DemoPeImage(2, 1, 0, 0));
  // The table the update brings has the rows of the family the demo panels run, as the built-in
  // one has them: it replaces the built-in rows, and an image it does not know must be forced.
  std::string table = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WinCEOSImageCompatibilityTable>\n"
                      "  <Source OSImage=\"4613027C\">\n";
  for (int n = 1; n <= 17; ++n) {
    const int min = n <= 6 ? n : n == 7 ? 6 : n <= 13 ? 8 : 14;
    const int max = n <= 13 ? 16 : 17;
    table += "    <Version Number=\"" + std::to_string(n) + "\">\n      <Target OSImage=\"4613027C\" MinVersion=\"" +
             std::to_string(min) + "\" MaxVersion=\"" + std::to_string(max) + "\"/>\n    </Version>\n";
  }
  table += "  </Source>\n</WinCEOSImageCompatibilityTable>\n";
  WriteDemoFile(folder + L"\\OSImageCompatibility.xml", table);
  WriteDemoFile(folder + L"\\Fonts\\PanelSymbols.ttf", std::string("\x00\x01\x00\x00", 4) + std::string(252, '\x33'));
}

}  // namespace panel
