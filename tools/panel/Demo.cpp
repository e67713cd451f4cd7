// What `panel create --demo` puts on a panel for the OS configuration, autorun and file-system
// backups: realistic settings in the live registry and small file trees on both internal volumes.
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
// Short names for the two registry roots that every DemoKey below opens.
const ce::HKEY kLm = ce::HKEY_LOCAL_MACHINE;
const ce::HKEY kCu = ce::HKEY_CURRENT_USER;

// Opens the key at root\path through a KeyHandle with flag 0, and each setter returns *this so
// that values chain. A temporary such as DemoKey(kLm, L"Time").Bin(...) keeps its handle for the
// whole chained expression, so each chain writes through one handle.
struct DemoKey {
  DemoKey(ce::HKEY root, const std::wstring& path) : handle(root, path, 0) {}
  DemoKey& Sz(const wchar_t* name, const std::wstring& text) {
    reg::SetString(handle, name, text);
    return *this;
  }
  DemoKey& Dw(const wchar_t* name, ce::DWORD value) {
    reg::SetDword(handle, name, value);
    return *this;
  }
  DemoKey& Bin(const wchar_t* name, const std::vector<std::uint8_t>& bytes) {
    reg::SetBinary(handle, name, bytes);
    return *this;
  }
  DemoKey& Multi(const wchar_t* name, const std::vector<std::wstring>& strings) {
    reg::SetMultiString(handle, name, strings);
    return *this;
  }
  reg::KeyHandle handle;
};

// A time zone record: bias, standard and daylight names (32 characters each), their change dates
// (SYSTEMTIME) and biases, as the clock control panel stores it.
std::vector<std::uint8_t> TimeZoneRecord() {
  // The record is little-endian throughout: bias (4 bytes), standard name (64), standard date
  // (16), standard bias (4), daylight name (64), daylight date (16), daylight bias (4), which
  // makes 172 bytes in all.
  std::vector<std::uint8_t> bytes;
  // The cast to uint32 keeps two's complement, so -60 is written as the bytes C4 FF FF FF.
  auto put32 = [&](std::int32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  };
  auto putName = [&](const std::wstring& name) {
    for (int i = 0; i < 32; ++i) {
      // Names are cut at 32 characters and zero-padded below that. A name of exactly 32 characters
      // would get no terminating zero.
      wchar_t c = i < static_cast<int>(name.size()) ? name[i] : 0;
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
  };
  // Writes the eight 16-bit SYSTEMTIME fields with year, minute, second and milliseconds at zero.
  // With year zero the day field holds the week of the month, and 5 means the last one.
  auto putDate = [&](std::uint16_t month, std::uint16_t dayOfWeek, std::uint16_t week, std::uint16_t hour) {
    for (std::uint16_t v : {std::uint16_t{0}, month, dayOfWeek, week, hour, std::uint16_t{0}, std::uint16_t{0},
                            std::uint16_t{0}}) {
      bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  // A bias of -60 minutes, then standard time from the last Sunday of October at 03:00 with bias
  // 0, then daylight time from the last Sunday of March at 02:00 with bias -60.
  put32(-60);
  putName(L"W. Europe Standard Time");
  putDate(10, 0, 5, 3);
  put32(0);
  putName(L"W. Europe Daylight Time");
  putDate(3, 0, 5, 2);
  put32(-60);
  return bytes;
}

void WriteSettings(const ce::PanelConfig& config) {
  DemoKey(kLm, L"Software\\Microsoft\\Clock").Dw(L"AutoDST", 1);
  DemoKey(kLm, L"Time").Bin(L"TimeZoneInformation", TimeZoneRecord());
  DemoKey(kLm, L"Services\\TIMESVC").Dw(L"AutoUpdate", 1).Sz(L"Server", L"time.plant.local").Dw(L"Refresh", 86400000);

  // Fixed addresses on every physical adapter.
  int host = 50;
  for (const ce::AdapterConfig& adapter : config.adapters) {
    DemoKey(kLm, L"Comm\\" + adapter.name + L"\\Parms\\TcpIp")
        .Dw(L"EnableDHCP", 0)
        .Multi(L"IpAddress", {L"192.168.10." + std::to_wstring(host++)})
        .Multi(L"Subnetmask", {L"255.255.255.0"})
        .Multi(L"DefaultGateway", {L"192.168.10.1"})
        .Multi(L"DNS", {L"192.168.10.2", L"192.168.10.3"})
        .Multi(L"AdditionalIpAddress", {})
        .Multi(L"AdditionalSubnetmask", {});
  }

  // Two serial ports, as their loaded drivers list them.
  DemoKey(kLm, L"Drivers\\BuiltIn\\Serial1").Sz(L"Dll", L"com16550.dll").Sz(L"Prefix", L"COM").Dw(L"Index", 1).Dw(L"Type", 0);
  DemoKey(kLm, L"Drivers\\BuiltIn\\Serial2").Sz(L"Dll", L"com16550.dll").Sz(L"Prefix", L"COM").Dw(L"Index", 2).Dw(L"Type", 1);
  // The Active entries point back at the BuiltIn keys through their Key value, and their Name
  // gives the device names COM1: and COM2:.
  DemoKey(kLm, L"Drivers\\Active\\40").Sz(L"Name", L"COM1:").Sz(L"Key", L"Drivers\\BuiltIn\\Serial1");
  DemoKey(kLm, L"Drivers\\Active\\41").Sz(L"Name", L"COM2:").Sz(L"Key", L"Drivers\\BuiltIn\\Serial2");

  DemoKey(kLm, L"Printers").Sz(L"Default", L"PCL Laser");
  DemoKey(kLm, L"Printers\\PCL Laser").Sz(L"Driver", L"pcl.dll").Sz(L"Port", L"LPT1:").Dw(L"High Quality", 1);

  // Locale 0x407 is German (Germany), which matches the day-first date format and the comma
  // decimal separator.
  DemoKey(kCu, L"Control Panel\\International")
      .Dw(L"Locale", 0x407)
      .Sz(L"sShortDate", L"dd.MM.yyyy")
      .Sz(L"sTimeFormat", L"HH:mm:ss")
      .Sz(L"sDecimal", L",");

  // These replace the values that WriteFactoryRegistry gave Ident and the scroll bar sizes,
  // raising the sizes from 17 to 24.
  DemoKey(kLm, L"Ident").Sz(L"Name", L"LINE7-HMI").Sz(L"Desc", L"Line 7 operator panel");
  DemoKey(kLm, L"SYSTEM\\GWE").Dw(L"cxHScr", 24).Dw(L"cyHScr", 24).Dw(L"cxVScr", 24).Dw(L"cyVScr", 24);

  DemoKey(kLm, L"System\\GDI").Dw(L"ForceGRAY16", 1).Dw(L"ExpensiveAntialias", 1);
  DemoKey(kLm, L"System\\GDI\\ClearType").Dw(L"Gamma", 1400);
  DemoKey(kLm, L"System\\GDI\\ClearTypeSettings").Dw(L"OffOnRotation", 1);
  DemoKey(kLm, L"System\\GDI\\Fontsmoothing").Dw(L"Enable", 1);

  DemoKey(kLm, L"SYSTEM\\GDI\\Rotation").Dw(L"Angle", 0);
  DemoKey(kCu, L"ControlPanel\\BackLight").Dw(L"Brightness", 80).Dw(L"ACTimeout", 600).Dw(L"UseExt", 1);
  // The display width comes from the panel's configuration, not from a fixed number.
  DemoKey(kLm, L"Drivers\\Display\\DDIPU").Dw(L"Bpp", 16).Dw(L"VideoBpp", 16).Dw(L"Width", config.screenWidth);
  DemoKey(kLm, L"Drivers\\BuiltIn\\Touch").Dw(L"PenUpReads", 3).Dw(L"MaxX", 4095);
  // The runtimes' boot-launch entries are their installers' (DemoHmi.cpp, DemoRemoteAccess.cpp).
  reg::FlushRootKeys();
}

// CREATE_ALWAYS replaces any existing file, and share mode 0 opens it exclusively. A short write
// counts as a failure, and the handle is closed before the throw.
void WriteFile(const std::wstring& path, const std::string& content) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ce::DWORD written = 0;
  const bool ok = h != ce::INVALID_HANDLE_VALUE &&
                  ce::WriteFile(h, content.data(), static_cast<ce::DWORD>(content.size()), &written, nullptr) &&
                  written == content.size();
  if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write a demo file");
}

void WriteFiles() {
  // Parents are listed before their children. The results are ignored, so folders that already
  // exist do no harm.
  for (const wchar_t* dir : {L"\\MMCMemory\\Projects", L"\\MMCMemory\\Projects\\Line7",
                             L"\\MMCMemory\\Projects\\Line7\\Screens", L"\\MMCMemory\\Logs"})
    ce::CreateDirectoryW(dir, nullptr);
  WriteFile(L"\\MMCMemory\\Projects\\Line7\\project.xml", "<Project name=\"Line7\" screens=\"2\"/>\n");
  WriteFile(L"\\MMCMemory\\Projects\\Line7\\Screens\\main.scr", std::string(4096, '\x5A'));
  WriteFile(L"\\MMCMemory\\Projects\\Line7\\Screens\\alarms.scr", std::string(2048, '\x3C'));
  WriteFile(L"\\MMCMemory\\Logs\\alarms.log", "2026-12-01 08:00:00;Line started\r\n");

  // Every write under \NANDFlash falls between Unlock and Relock. The card's files above need no
  // unlocking.
  OrvaUtils::FlashLock lock;
  lock.Unlock(L"\\NANDFlash\\Recipes");
  for (const wchar_t* dir : {L"\\NANDFlash\\Recipes", L"\\NANDFlash\\Config"}) ce::CreateDirectoryW(dir, nullptr);
  WriteFile(L"\\NANDFlash\\Recipes\\recipe1.csv", "name;speed;temperature\r\nA;120;180\r\n");
  WriteFile(L"\\NANDFlash\\Recipes\\recipe2.csv", "name;speed;temperature\r\nB;90;210\r\n");
  WriteFile(L"\\NANDFlash\\Config\\plant.ini", "[Plant]\r\nLine=7\r\n");
  lock.Relock();
}

}  // namespace

// Runs in this order: registry settings, then the network settings of FillDemoNetwork, then the
// file trees on both volumes.
void FillDemoPanel(const ce::PanelConfig& config) {
  WriteSettings(config);
  FillDemoNetwork(config);
  WriteFiles();
}

}  // namespace panel
