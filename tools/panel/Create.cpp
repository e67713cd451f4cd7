// panel create DIR [--demo | --demo=bridge | --vestrum] [--image CODE.N[:BUILD]]
#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "tagvault/TagImage.h"
#include "ce/ce.h"
#include "panel/control.h"
#include "ce/i2c.h"
#include "panel/os_image.h"

namespace panel {
namespace {

class Key {
 public:
  Key(ce::HKEY root, const wchar_t* path) {
    ce::DWORD disposition = 0;
    if (ce::RegCreateKeyExW(root, path, 0, nullptr, 0, 0, nullptr, &key_, &disposition) != ce::ERROR_SUCCESS)
      throw std::runtime_error("cannot create a registry key of the factory registry");
  }
  ~Key() { ce::RegCloseKey(key_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  void Set(const wchar_t* name, const std::wstring& text, ce::DWORD type = ce::REG_SZ) {
    std::string bytes;
    for (wchar_t c : text + L'\0') {  // UTF-16LE with its terminating zero (BMP text only here)
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    Put(name, type, bytes);
  }
  void Set(const wchar_t* name, ce::DWORD value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    Put(name, ce::REG_DWORD, bytes);
  }

 private:
  void Put(const wchar_t* name, ce::DWORD type, const std::string& bytes) {
    if (ce::RegSetValueExW(key_, name, 0, type, reinterpret_cast<const ce::BYTE*>(bytes.data()),
                           static_cast<ce::DWORD>(bytes.size())) != ce::ERROR_SUCCESS)
      throw std::runtime_error("cannot write a value of the factory registry");
  }
  ce::HKEY key_ = nullptr;
};

// What every panel leaves the factory with, and what the image in its NAND carries in its own
// registry: HKLM "ORVA" names the image.
void WriteFactoryRegistry(const ce::PanelConfig& config, const ce::OsImageIdentity& image) {
  {
    Key init(ce::HKEY_LOCAL_MACHINE, L"init");
    init.Set(L"Launch10", L"shell.exe");
    init.Set(L"Launch20", L"device.exe");
    init.Set(L"Launch30", L"gwes.exe");
    init.Set(L"Launch50", L"explorer.exe");
  }
  ce::WriteImageRegistry(image);
  {
    Key ident(ce::HKEY_LOCAL_MACHINE, L"Ident");
    ident.Set(L"Name", L"PANEL");
    ident.Set(L"Desc", L"Operator panel");
    ident.Set(L"OrigName", L"PANEL");
  }
  {
    Key gwe(ce::HKEY_LOCAL_MACHINE, L"SYSTEM\\GWE");
    gwe.Set(L"cxHScr", 17);
    gwe.Set(L"cyHScr", 17);
    gwe.Set(L"cxVScr", 17);
    gwe.Set(L"cyVScr", 17);
  }
  {
    // The memory card's storage profile: a card the image cannot read is formatted at boot, and
    // partitions are made in the image's own file-system format.
    Key mmc(ce::HKEY_LOCAL_MACHINE, L"SYSTEM\\StorageManager\\Profiles\\MMC");
    mmc.Set(L"AutoFormat", 1);
    mmc.Set(L"DefaultFileSystem", L"FATFS");
    mmc.Set(L"Dll", L"fatfsd.dll");
    Key table(ce::HKEY_LOCAL_MACHINE, L"SYSTEM\\StorageManager\\Profiles\\MMC\\PartitionTable");
    table.Set(L"PartitionType", 11);
  }
  {
    Key tz(ce::HKEY_LOCAL_MACHINE, L"Time Zones");
    tz.Set(L"Default", config.timeZoneName);
  }
  if (ce::RegFlushKey(ce::HKEY_LOCAL_MACHINE) != ce::ERROR_SUCCESS)
    throw std::runtime_error("cannot flush the factory registry");
  ce::SaveRegistryAsFactory();
}

}  // namespace

std::string ToolDir() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string self(buffer, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/'));
}

namespace {

// The board's tag storage: the built libraries in the library map, and the EEPROM as the factory
// leaves it, a formatted tag database holding tag 18 (the hardware model code) and tag 48 (a GUID
// of this board's own). The factory writes the system's tags, which the tag library keeps from
// programs, straight over the I2C bus in the library's record format (header, data, CRC-16/MODBUS).
void SetUpTagStorage(ce::Panel& panel) {
  ce::PanelConfig config = *panel.Config();
  const std::string lib = ToolDir() + "/../lib/";
  for (const auto& [name, file] : {std::pair{L"Tagvault.dll", "libTagvault.so"}, std::pair{L"Serom.dll", "libSerom.so"},
                                   std::pair{L"Dummy.cpl", "libDummy.so"}}) {
    ce::LibraryConfig library;
    library.name = name;
    library.host = lib + file;
    config.libraries.push_back(library);
  }
  panel.UpdateConfig(config);

  // The factory image: format and end records, tag 18 (model code) and tag 48 (board GUID).
  std::vector<ce::BYTE> image(ce::EEPROM_SIZE, 0xFF);
  tagvault::TagWriteBack writes;
  std::random_device random;
  std::vector<ce::BYTE> guid(16);
  for (ce::BYTE& b : guid) b = static_cast<ce::BYTE>(random());
  const ce::BYTE model[] = {static_cast<ce::BYTE>(config.modelCode), static_cast<ce::BYTE>(config.modelCode >> 8)};
  if (tagvault::FormatTagImage(image, writes) != 0 || tagvault::SetTagRecord(image, 18, model, writes) != 0 ||
      tagvault::SetTagRecord(image, 48, guid, writes) != 0)
    throw std::runtime_error("cannot lay out the board's tag records");

  ce::HANDLE bus = ce::I2COpenHandle(L"I2C1:");
  bool written = bus != ce::INVALID_HANDLE_VALUE;
  for (ce::DWORD page = 0; written && page < ce::EEPROM_SIZE; page += ce::EEPROM_PAGE) {
    ce::BYTE bytes[1 + ce::EEPROM_PAGE] = {static_cast<ce::BYTE>(page % 256)};
    std::copy_n(image.begin() + page, ce::EEPROM_PAGE, bytes + 1);
    ce::I2C_PACKET packet{static_cast<ce::BYTE>(ce::EEPROM_I2C_ADDRESS + page / 256), ce::I2C_WRITE, bytes, sizeof bytes};
    ce::I2C_TRANSFER_BLOCK block{&packet, 1};
    written = ce::I2CTransfer(bus, &block) != ce::FALSE;
  }
  if (bus != ce::INVALID_HANDLE_VALUE) ce::I2CCloseHandle(bus);
  if (!written) throw std::runtime_error("cannot write the board's EEPROM");
}

}  // namespace

int Create(const Args& args) {
  std::string dir;
  bool demo = false;
  bool bridge = false;
  bool vestrum = false;
  ce::OsImageIdentity image{"4613027C", 14, 42};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--demo" || a == "--demo=bridge") {
      demo = true;
      bridge = a == "--demo=bridge";
    } else if (a == "--vestrum") {
      vestrum = true;
    } else if (a == "--image") {
      if (i + 1 >= args.size()) throw std::runtime_error("--image needs CODE.N[:BUILD]");
      image = ParseImageIdentity(args[++i]);
    } else if (!a.empty() && a[0] == '-') {
      throw std::runtime_error("unknown option " + a);
    } else if (dir.empty()) {
      dir = a;
    } else {
      throw std::runtime_error("too many arguments");
    }
  }
  if (dir.empty() || (demo && vestrum))
    throw std::runtime_error("usage: panel create DIR [--demo | --demo=bridge | --vestrum] [--image CODE.N[:BUILD]]");
  ce::PanelConfig config = ce::PanelConfig::Default();
  config.nandBlockSize = 0x20000;  // the NAND's erase blocks: an image travels in a few hundred of them
  auto created = ce::Panel::Create(dir, config);
  ce::Panel::SetCurrent(created);
  WriteFactoryRegistry(*created->Config(), image);
  WriteFactoryImages(image);
  SetUpTagStorage(*created);
  // A panel with Vestrum may get the HMI, CODESYS, MPI and remote-access runtimes restored onto it:
  // their programs can run.
  if (demo || vestrum) {
    MapHmiPrograms(*created);
    MapCodesysAndMpiPrograms(*created);
    MapRemoteAccessPrograms(*created);
  }
  if (demo) {
    FillDemoPanel(*created->Config());
    InstallDemoHmi();
    InstallDemoCodesysAndMpi();
    InstallDemoRemoteAccess(bridge);
  }
  // The manager's helper autorun entry names the helper: the helper comes along, so that the boot
  // starts it.
  if (demo || vestrum) {
    InstallVestrum(*created->Config());
    InstallHelper();
  }
  if (demo) PrepareManagerSource();
  std::printf("panel created in %s\n", created->Root().c_str());
  return 0;
}

}  // namespace panel
