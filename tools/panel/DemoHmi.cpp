// The HMI runtime of a demo panel, installed as its own installer leaves it: the runtime, its stop
// program and auxiliary programs as small PE images with version resources (played by the stub
// runtime through the program map), a driver folder, the MPI libraries, two projects, the boot file,
// a custom font, the web server and font-linking settings, the project-file association and the
// boot-launch entries that start the runtime and its upload server.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrvaUtils/KeyHandle.h"
#include "ce/ce.h"
#include "panel/panel.h"
#include "repository/VersionBlock.h"

namespace panel {
namespace {

namespace reg = OrvaUtils::Registry;

// Used both for the files' paths and for the paths the registry entries point at.
const wchar_t* const kRuntimeFolder = L"\\MMCMemory\\CastrelHMI";
// Passed to the stub runtime as its --class, and to the stop program as its --close-class.
const wchar_t* const kRuntimeClass = L"HmiRuntimeWnd";

// memcpy writes the value in the host's byte order. The PE fields are read as little-endian, so
// the images come out right on a little-endian host. The caller must have sized the string to hold
// the value at that offset.
void Put16(std::string& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Creation results are ignored. Parents must come before their children in the list.
void MakeDirs(std::initializer_list<const wchar_t*> folders) {
  for (const wchar_t* folder : folders) ce::CreateDirectoryW(folder, nullptr);
}

// An empty value name sets the key's default value.
void SetDefault(ce::HKEY root, const std::wstring& path, const std::wstring& text) {
  reg::KeyHandle key(root, path, 0);
  reg::SetString(key, L"", text);
}

void WriteProgramFiles() {
  const std::wstring folder = kRuntimeFolder;
  MakeDirs({kRuntimeFolder, L"\\MMCMemory\\CastrelHMI\\Drivers", L"\\MMCMemory\\sys"});
  // The runtime and all six auxiliary programs carry the same version, 2.14.3301.5.
  WriteDemoFile(folder + L"\\CastrelHMICE.exe", PeImage(2, 14, 3301, 5));
  for (const wchar_t* program : {L"Haltpanel.exe", L"Ferrydock.exe", L"Quillroute.exe", L"Tamberlo.exe",
                                 L"Skiffpost.exe", L"Glyphen.exe"})
    WriteDemoFile(folder + L"\\" + program, PeImage(2, 14, 3301, 5));
  WriteDemoFile(folder + L"\\runtime.ini", "[Runtime]\r\nProject=\\MMCMemory\\Projects\\Line7\\Line7.hmiprj\r\n");
  WriteDemoFile(folder + L"\\Drivers\\canopen.dll", PeImage(1, 3, 12, 0));
  WriteDemoFile(folder + L"\\Drivers\\modbus.dll", PeImage(1, 7, 4, 0));
  // Written without an existence check. WriteMpiServer, by contrast, keeps any of these libraries
  // that are already present.
  for (const wchar_t* library : {L"MPI_api.dll", L"MPI_driver.dll", L"MPI_isr.dll", L"gpt_driver.dll"})
    WriteDemoFile(std::wstring(L"\\MMCMemory\\sys\\") + library, PeImage(3, 1, 0, 0));
}

void WriteProjects() {
  // Every folder the files below need, listed parent-first.
  MakeDirs({L"\\MMCMemory\\Projects", L"\\MMCMemory\\Projects\\Line7", L"\\MMCMemory\\Projects\\Line7\\Resources",
            L"\\MMCMemory\\Projects\\Line7\\Resources\\Line7", L"\\MMCMemory\\Projects\\Line7\\images",
            L"\\MMCMemory\\Projects\\Packing", L"\\MMCMemory\\Projects\\Packing\\alarm",
            L"\\MMCMemory\\CopyToWindows", L"\\MMCMemory\\www"});
  const std::wstring line7 = L"\\MMCMemory\\Projects\\Line7\\";
  WriteDemoFile(line7 + L"Line7.hmiprj", "<HmiProject Name=\"Line7\" Screens=\"2\"/>\n");
  WriteDemoFile(line7 + L"Line7.hmitags", "Speed;INT;DB10.DBW0\r\nTemperature;REAL;DB10.DBD2\r\n");
  WriteDemoFile(line7 + L"Resources\\Line7\\main.hmiscr_c", std::string(512, '\x11'));
  WriteDemoFile(line7 + L"Resources\\Line7\\alarms.hmiscr_c", std::string(256, '\x22'));
  WriteDemoFile(line7 + L"images\\logo.bmp", "BM" + std::string(254, '\x7F'));
  const std::wstring packing = L"\\MMCMemory\\Projects\\Packing\\";
  WriteDemoFile(packing + L"Packing.hmiprj", "<HmiProject Name=\"Packing\" Screens=\"1\"/>\n");
  WriteDemoFile(packing + L"alarm\\alarms.csv", "id;text\r\n1;Film roll empty\r\n");
  // The boot file names the same Line7 project that runtime.ini names.
  WriteDemoFile(L"\\MMCMemory\\CastrelHMICE.boot", "Project=\\MMCMemory\\Projects\\Line7\\Line7.hmiprj\r\n");
  // The font file starts with the "ttcf" collection tag. The font-link entry in WriteRegistry
  // names it under \Windows.
  WriteDemoFile(L"\\MMCMemory\\CopyToWindows\\PlantSymbols.ttc", "ttcf" + std::string(124, '\x01'));
  WriteDemoFile(L"\\MMCMemory\\www\\index.htm", "<html><body>Line 7</body></html>\n");
}

void WriteRegistry() {
  const std::wstring exe = std::wstring(kRuntimeFolder) + L"\\CastrelHMICE.exe";
  {
    reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
    reg::SetString(init, L"Launch80", exe);
    // A Depend value is a list of 16-bit launch numbers. The bytes 32 00 are 0x0032, which is 50,
    // so both programs wait for Launch50 (explorer.exe in the factory registry).
    reg::SetBinary(init, L"Depend80", {0x32, 0x00});
    reg::SetString(init, L"Launch90", std::wstring(kRuntimeFolder) + L"\\Ferrydock.exe");
    reg::SetBinary(init, L"Depend90", {0x32, 0x00});
  }
  {
    reg::KeyHandle httpd(ce::HKEY_LOCAL_MACHINE, L"Comm\\HTTPD", 0);
    reg::SetDword(httpd, L"IsEnabled", 1);
    // Maps the web server's virtual root /webserver onto the \MMCMemory\www folder that
    // WriteProjects fills.
    reg::KeyHandle root(ce::HKEY_LOCAL_MACHINE, L"Comm\\HTTPD\\VROOTS\\/webserver", 0);
    reg::SetDword(root, L"A", 0);
    reg::SetString(root, L"Default", L"\\MMCMemory\\www");
  }
  {
    reg::KeyHandle gdi(ce::HKEY_LOCAL_MACHINE, L"System\\GDI", 0);
    reg::SetDword(gdi, L"FontLinkMethods", 1);
    reg::KeyHandle link(ce::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\FontLink\\SystemLink", 0);
    reg::SetMultiString(link, L"Tahoma", {L"\\Windows\\PlantSymbols.ttc,PlantSymbols"});
  }
  // The association chain: .hmiprj names the ProgID "Castrel HMI.Document", whose DefaultIcon and
  // open command point at the runtime folder's programs. The command passes the opened file to the
  // runtime as the quoted "%1".
  SetDefault(ce::HKEY_CLASSES_ROOT, L"Castrel HMI.Document", L"Castrel HMI.Document");
  SetDefault(ce::HKEY_CLASSES_ROOT, L"Castrel HMI.Document\\DefaultIcon",
             std::wstring(kRuntimeFolder) + L"\\Glyphen.exe,-128");
  SetDefault(ce::HKEY_CLASSES_ROOT, L"Castrel HMI.Document\\shell\\open\\command", L"\"" + exe + L"\" \"%1\"");
  SetDefault(ce::HKEY_CLASSES_ROOT, L".hmiprj", L"Castrel HMI.Document");
  reg::KeyHandle shellNew(ce::HKEY_CLASSES_ROOT, L".hmiprj\\ShellNew", 0);
  reg::SetString(shellNew, L"NullFile", L"");
  reg::FlushRootKeys();
}

}  // namespace

// Builds a minimal PE32 file with one .rsrc section that holds only a version resource. The DOS
// header's e_lfanew at 0x3C points to the PE signature at 0x40. The section table starts at 0x40 +
// 24 + 224 = 0x120, and the section's raw data starts at 0x400.
std::string PeImage(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::uint16_t revision) {
  const auto block = repository::version_block::Make(major, minor, build, revision);
  const std::size_t peAt = 0x40, optionalSize = 224, sectionTable = peAt + 24 + optionalSize, rawAt = 0x400;
  const std::uint32_t rva = 0x1000;
  // The resource tree has three levels, each 0x18 bytes: a 16-byte header with one ID entry. Type
  // 16 (RT_VERSION) leads to 0x18, name 1 leads to 0x30, and language 0x409 leads to the data
  // entry at 0x48. The high bit marks a subdirectory. The version block itself starts at 0x58.
  std::string rsrc(0x58 + block.size(), '\0');
  Put16(rsrc, 14, 1);
  Put32(rsrc, 16, 16);
  Put32(rsrc, 20, 0x80000000u | 0x18);
  Put16(rsrc, 0x18 + 14, 1);
  Put32(rsrc, 0x18 + 16, 1);
  Put32(rsrc, 0x18 + 20, 0x80000000u | 0x30);
  Put16(rsrc, 0x30 + 14, 1);
  Put32(rsrc, 0x30 + 16, 0x409);
  Put32(rsrc, 0x30 + 20, 0x48);
  // The data entry holds an RVA, not a section offset. With the section at RVA 0x1000, the block
  // is at 0x1058, which is file offset 0x458.
  Put32(rsrc, 0x48, rva + 0x58);
  Put32(rsrc, 0x4C, static_cast<std::uint32_t>(block.size()));
  std::memcpy(rsrc.data() + 0x58, block.data(), block.size());

  std::string image(rawAt + rsrc.size(), '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, static_cast<std::uint32_t>(peAt));
  Put32(image, peAt, 0x00004550);
  Put16(image, peAt + 4, 0x01C2);  // ARM Thumb
  Put16(image, peAt + 6, 1);
  Put16(image, peAt + 20, static_cast<std::uint16_t>(optionalSize));
  const std::size_t opt = peAt + 24;
  Put16(image, opt, 0x10B);
  // Sets 16 data directories. Entry 2, the resource directory, lies 16 bytes into them and gets
  // the section's RVA and size.
  Put32(image, opt + 92, 16);
  Put32(image, opt + 96 + 16, rva);
  Put32(image, opt + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  std::memcpy(image.data() + sectionTable, ".rsrc", 5);
  // The virtual and raw sizes are both the resource size, so the section maps one-to-one from file
  // offset 0x400 to RVA 0x1000.
  Put32(image, sectionTable + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(image, sectionTable + 12, rva);
  Put32(image, sectionTable + 16, static_cast<std::uint32_t>(rsrc.size()));
  Put32(image, sectionTable + 20, static_cast<std::uint32_t>(rawAt));
  std::memcpy(image.data() + rawAt, rsrc.data(), rsrc.size());
  return image;
}

// Same checks as the file writer in Demo.cpp. The error message carries the path.
void WriteDemoFile(const std::wstring& path, const std::string& content) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ce::DWORD written = 0;
  const bool ok = h != ce::INVALID_HANDLE_VALUE &&
                  ce::WriteFile(h, content.data(), static_cast<ce::DWORD>(content.size()), &written, nullptr) &&
                  written == content.size();
  if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write the demo file " + Narrow(path));
}

// Only image names that are not already mapped are added, so a second run adds no duplicates.
// Every entry runs the stub runtime with its own arguments.
void MapHmiPrograms(ce::Panel& panel) {
  ce::PanelConfig config = *panel.Config();
  const std::string stub = ToolDir() + "/stub_runtime";
  const std::string runtimeClass = Narrow(kRuntimeClass);
  auto map = [&](const wchar_t* image, std::vector<std::string> args) {
    if (!config.FindProgram(image)) config.programs.push_back({image, stub, std::move(args)});
  };
  // Either brand's runtime; the stop program asks it to close.
  map(L"CastrelHMICE.exe", {"--class", runtimeClass});
  map(L"VELMARISstudioHMICE.exe", {"--class", runtimeClass});
  map(L"Haltpanel.exe", {"--close-class", runtimeClass});
  for (const wchar_t* program : {L"Ferrydock.exe", L"Quillroute.exe", L"Tamberlo.exe", L"Skiffpost.exe"}) {
    std::wstring name = program;
    // The window class is the name before its first dot plus "Wnd", so Ferrydock.exe gives
    // FerrydockWnd.
    map(program, {"--class", Narrow(name.substr(0, name.find(L'.'))) + "Wnd"});
  }
  panel.UpdateConfig(config);
}

// Gives the other demo installers the same images through a separate name.
std::string DemoPeImage(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::uint16_t revision) {
  return PeImage(major, minor, build, revision);
}


// Files and projects come first. WriteRegistry runs last and ends with the flush of the root keys.
void InstallDemoHmi() {
  WriteProgramFiles();
  WriteProjects();
  WriteRegistry();
}

}  // namespace panel
