// The two editions (brands) of the remote-access runtime differ only in names: company, product and
// runtime names, the runtime executable and the default install folder; the libraries of the virtual
// Ethernet adapter and of the VPN filter driver are the same for both. The remote-access component
// learns every brand-specific name here. The concrete classes are private to the brand unit and
// reached only through the factories.
#pragma once

#include <memory>
#include <string>

namespace repository {

// 0: the maker's brand, 1: the TEV brand. A repository stores the runtime name, never this number.
using TessarynBrandId = int;
constexpr TessarynBrandId kTessarynBrandOrva = 0;
constexpr TessarynBrandId kTessarynBrandTev = 1;

class ITessarynBrandInfo {
 public:
  virtual int GetBrandId() const = 0;
  virtual std::wstring GetCompanyName() const = 0;
  virtual std::wstring GetProductName() const = 0;
  virtual std::wstring GetRuntimeName() const = 0;
  // File name only, no folder.
  virtual std::wstring GetRuntimeExeName() const = 0;
  // The default install folder on this platform kind.
  virtual std::wstring GetInstallDirectory() const = 0;
  virtual ~ITessarynBrandInfo() = default;
};

class ITessarynBrandInfoWinCE : public ITessarynBrandInfo {
 public:
  // Full path of the virtual Ethernet adapter's driver library.
  virtual std::wstring GetEthernetAdapterPath() const = 0;
  // Full path of the VPN filter driver's library.
  virtual std::wstring GetVpnDriverPath() const = 0;
};

// The desktop editions, kept as data: nothing in this system creates them.
class ITessarynBrandInfoWin32 : public ITessarynBrandInfo {
 public:
  virtual std::wstring GetServiceName() const = 0;
  virtual std::wstring GetServiceDisplayName() const = 0;
  virtual std::wstring GetHelperExeName() const = 0;
  virtual std::wstring GetRegistryKey() const = 0;
  virtual std::wstring GetStartMenuFolder() const = 0;
  virtual std::wstring GetDataDirectory() const = 0;
  virtual std::wstring GetVpnAddress() const = 0;
};

// Platform kind 2 (WinCE-ARM) or 1 (WinCE-X86) with brand 0 or 1; anything else throws
// repository::Exception "Win32 platform not supported.".
std::unique_ptr<ITessarynBrandInfoWinCE> CreateTessarynBrandInfo(int platformKind, TessarynBrandId brand);
// By the exact product name ("Tessaryn", "VELMARIS connect"); repository::Exception
// "Unrecognized brand '<name>'" for any other.
std::unique_ptr<ITessarynBrandInfoWinCE> CreateTessarynBrandInfoByName(int platformKind, const std::wstring& productName);
// 0 the maker's desktop edition, any other value the TEV one.
std::unique_ptr<ITessarynBrandInfoWin32> CreateTessarynBrandInfoWin32(TessarynBrandId brand);
// By the first eight characters ("Tessaryn", "VELMARIS"); repository::Exception "Unrecognized brand
// '<name>'" otherwise.
std::unique_ptr<ITessarynBrandInfoWin32> CreateTessarynBrandInfoWin32ByName(const std::wstring& name);

}  // namespace repository
