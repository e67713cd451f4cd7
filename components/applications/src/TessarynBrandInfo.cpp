/*
 * Supplies fixed names and paths for each of two brands and each build kind: company and product
 * names, the runtime executable and install folder, and the Ethernet adapter and VPN driver
 * libraries on Windows CE. On desktop Windows it adds the service, registry key, start menu and
 * data folders. On CE, a base class per brand fixes the names and one subclass per processor fixes
 * the paths; each desktop brand is a single class. Factories pick a class by platform kind and
 * brand id, or by product name, and throw on anything they cannot map.
 */
#include "applications/TessarynBrandInfo.h"

#include "ce/shell.h"
#include "repository/Exceptions.h"

namespace repository {

namespace {

// ---- Windows CE -----------------------------------------------------------------------------------

class OrvaBrandInfoWinCE : public ITessarynBrandInfoWinCE {
 public:
  int GetBrandId() const override { return kTessarynBrandOrva; }
  std::wstring GetCompanyName() const override { return L"ORVA S.p.A."; }
  std::wstring GetProductName() const override { return L"Tessaryn"; }
  std::wstring GetRuntimeName() const override { return L"Tessaryn Runtime"; }
  std::wstring GetRuntimeExeName() const override { return L"TessarynRuntimeCE.exe"; }
  // Declared by the maker's classes only; nothing calls it.
  virtual std::wstring GetNdisApiPath() const = 0;
};

// This base declares no extra pure method, so its processor classes supply no third library path.
class TevBrandInfoWinCE : public ITessarynBrandInfoWinCE {
 public:
  int GetBrandId() const override { return kTessarynBrandTev; }
  std::wstring GetCompanyName() const override { return L"TEV - Tevkamp GmbH"; }
  std::wstring GetProductName() const override { return L"VELMARIS connect"; }
  std::wstring GetRuntimeName() const override { return L"VELMARIS connect Runtime"; }
  std::wstring GetRuntimeExeName() const override { return L"VELMARISconnectRuntimeCE.exe"; }
};

// The libraries lie in the system folder of the processor's panels, whatever the brand.
const wchar_t* const kArmAdapter = L"\\MMCMemory\\sys\\TessarynEthernetAdapter.dll";
const wchar_t* const kArmVpnDriver = L"\\MMCMemory\\sys\\otfd.dll";
const wchar_t* const kX86Adapter = L"\\Windows\\TessarynEthernetAdapter.dll";
const wchar_t* const kX86VpnDriver = L"\\Windows\\otfd.dll";

// Chosen for platform kind 2, the ARM build of Windows CE.
class OrvaBrandInfoWinCEARM : public OrvaBrandInfoWinCE {
 public:
  std::wstring GetInstallDirectory() const override { return L"\\MMCMemory\\Tessaryn Runtime"; }
  std::wstring GetEthernetAdapterPath() const override { return kArmAdapter; }
  std::wstring GetVpnDriverPath() const override { return kArmVpnDriver; }
  // Supplies the pure method the brand's base adds; without it this class could not be created.
  std::wstring GetNdisApiPath() const override { return L"\\MMCMemory\\sys\\ndisapi.dll"; }
};

// Chosen for platform kind 1, the X86 build of Windows CE.
class OrvaBrandInfoWinCEX86 : public OrvaBrandInfoWinCE {
 public:
  std::wstring GetInstallDirectory() const override { return L"\\Program Files\\Tessaryn Runtime"; }
  std::wstring GetEthernetAdapterPath() const override { return kX86Adapter; }
  std::wstring GetVpnDriverPath() const override { return kX86VpnDriver; }
  std::wstring GetNdisApiPath() const override { return L"\\Windows\\ndisapi.dll"; }
};

class TevBrandInfoWinCEARM : public TevBrandInfoWinCE {
 public:
  std::wstring GetInstallDirectory() const override { return L"\\MMCMemory\\VELMARIS connect Runtime"; }
  std::wstring GetEthernetAdapterPath() const override { return kArmAdapter; }
  std::wstring GetVpnDriverPath() const override { return kArmVpnDriver; }
};

class TevBrandInfoWinCEX86 : public TevBrandInfoWinCE {
 public:
  std::wstring GetInstallDirectory() const override { return L"\\Program Files\\VELMARIS connect Runtime"; }
  std::wstring GetEthernetAdapterPath() const override { return kX86Adapter; }
  std::wstring GetVpnDriverPath() const override { return kX86VpnDriver; }
};

// ---- Desktop Windows ------------------------------------------------------------------------------

// The special folder followed by the literal; the query's own result does not matter here.
std::wstring SpecialFolder(int folder, const wchar_t* tail) {
  // The buffer starts zero-filled, so if the query fails the result is the tail alone, a rooted
  // path.
  wchar_t path[ce::MAX_PATH] = {};
  // FALSE asks the shell not to create the folder.
  ce::SHGetSpecialFolderPathW(nullptr, path, folder, ce::FALSE);
  return std::wstring(path) + tail;
}

class OrvaBrandInfoWin32 : public ITessarynBrandInfoWin32 {
 public:
  int GetBrandId() const override { return kTessarynBrandOrva; }
  std::wstring GetCompanyName() const override { return L"ORVA S.p.A."; }
  std::wstring GetProductName() const override { return L"Tessaryn"; }
  std::wstring GetRuntimeName() const override { return L"Tessaryn Runtime"; }
  std::wstring GetRuntimeExeName() const override { return L"TessarynRuntime.exe"; }
  // Returned with the environment variable unexpanded.
  std::wstring GetInstallDirectory() const override { return L"%ProgramFiles%\\ORVA\\Tessaryn\\Runtime"; }
  std::wstring GetServiceName() const override { return L"TessarynRuntimeService"; }
  std::wstring GetServiceDisplayName() const override { return L"Tessaryn Runtime Service"; }
  std::wstring GetHelperExeName() const override { return L"TessarynRuntimeHelper.exe"; }
  std::wstring GetRegistryKey() const override { return L"SOFTWARE\\ORVA\\Tessaryn\\Runtime"; }
  std::wstring GetStartMenuFolder() const override { return SpecialFolder(ce::CSIDL_COMMON_PROGRAMS, L"\\Tessaryn"); }
  std::wstring GetDataDirectory() const override {
    return SpecialFolder(ce::CSIDL_COMMON_APPDATA, L"\\ORVA\\Tessaryn\\Runtime");
  }
  // Each brand has its own fixed VPN address.
  std::wstring GetVpnAddress() const override { return L"10.8.0.1"; }
};

class TevBrandInfoWin32 : public ITessarynBrandInfoWin32 {
 public:
  int GetBrandId() const override { return kTessarynBrandTev; }
  std::wstring GetCompanyName() const override { return L"TEV - Tevkamp GmbH"; }
  std::wstring GetProductName() const override { return L"VELMARIS connect"; }
  std::wstring GetRuntimeName() const override { return L"VELMARIS connect Runtime"; }
  std::wstring GetRuntimeExeName() const override { return L"VELMARISconnectRuntime.exe"; }
  std::wstring GetInstallDirectory() const override { return L"%ProgramFiles%\\TEV\\VELMARIS connect\\Runtime"; }
  std::wstring GetServiceName() const override { return L"VELMARISconnectRuntimeService"; }
  std::wstring GetServiceDisplayName() const override { return L"VELMARIS connect Runtime Service"; }
  std::wstring GetHelperExeName() const override { return L"VELMARISconnectRuntimeHelper.exe"; }
  std::wstring GetRegistryKey() const override { return L"SOFTWARE\\TEV\\VELMARIS connect\\Runtime"; }
  std::wstring GetStartMenuFolder() const override {
    return SpecialFolder(ce::CSIDL_COMMON_PROGRAMS, L"\\VELMARIS connect");
  }
  std::wstring GetDataDirectory() const override {
    return SpecialFolder(ce::CSIDL_COMMON_APPDATA, L"\\TEV\\VELMARIS connect\\Runtime");
  }
  std::wstring GetVpnAddress() const override { return L"10.240.0.1"; }
};

// Being noreturn lets the by-name factories end without a return statement after calling it.
[[noreturn]] void Unrecognized(const std::wstring& name) {
  throw Exception(L"Unrecognized brand '" + name + L"'");
}

}  // namespace

// Only kinds 1 and 2 map. Any other combination, including desktop kinds 3 and 4 or an unknown
// brand id on kind 1 or 2, throws the same exception.
std::unique_ptr<ITessarynBrandInfoWinCE> CreateTessarynBrandInfo(int platformKind, TessarynBrandId brand) {
  if (platformKind == 2 && brand == kTessarynBrandOrva) return std::make_unique<OrvaBrandInfoWinCEARM>();
  if (platformKind == 2 && brand == kTessarynBrandTev) return std::make_unique<TevBrandInfoWinCEARM>();
  if (platformKind == 1 && brand == kTessarynBrandOrva) return std::make_unique<OrvaBrandInfoWinCEX86>();
  if (platformKind == 1 && brand == kTessarynBrandTev) return std::make_unique<TevBrandInfoWinCEX86>();
  throw Exception(L"Win32 platform not supported.");
}

std::unique_ptr<ITessarynBrandInfoWinCE> CreateTessarynBrandInfoByName(int platformKind,
                                                                       const std::wstring& productName) {
  // The whole product name must match exactly, case included; anything else throws through
  // Unrecognized.
  if (productName == L"Tessaryn") return CreateTessarynBrandInfo(platformKind, kTessarynBrandOrva);
  if (productName == L"VELMARIS connect") return CreateTessarynBrandInfo(platformKind, kTessarynBrandTev);
  Unrecognized(productName);
}

// Any brand id other than the first gives the second brand's class; this factory never throws.
std::unique_ptr<ITessarynBrandInfoWin32> CreateTessarynBrandInfoWin32(TessarynBrandId brand) {
  if (brand == kTessarynBrandOrva) return std::make_unique<OrvaBrandInfoWin32>();
  return std::make_unique<TevBrandInfoWin32>();
}

std::unique_ptr<ITessarynBrandInfoWin32> CreateTessarynBrandInfoWin32ByName(const std::wstring& name) {
  // A prefix match, so the product name and longer names built on it, such as the runtime name,
  // both map to the same brand.
  if (name.starts_with(L"Tessaryn")) return std::make_unique<OrvaBrandInfoWin32>();
  if (name.starts_with(L"VELMARIS")) return std::make_unique<TevBrandInfoWin32>();
  Unrecognized(name);
}

}  // namespace repository
