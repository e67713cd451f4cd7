// The two editions (brands) of the HMI runtime differ only in names: product name, runtime
// executable, boot file, default install folder and project-file extension. The HMI components learn
// every brand-specific name here; the product names are also their descriptions on the manager's
// pages.
#pragma once

#include <memory>
#include <string>

namespace repository {

// 0: the maker's brand, 1: the TEV brand. Components store the product name or a brand word, never
// this number.
using HmiBrandId = int;
constexpr HmiBrandId kHmiBrandOrva = 0;
constexpr HmiBrandId kHmiBrandTev = 1;

class ICastrelHMIBrandInfo {
 public:
  virtual std::wstring GetProductName() const = 0;
  // File name only, no folder.
  virtual std::wstring GetRuntimeExeName() const = 0;
  virtual std::wstring GetBootFileName() const = 0;
  // The default install folder on this platform kind.
  virtual std::wstring GetInstallDirectory() const = 0;
  // Without the leading point.
  virtual std::wstring GetProjectExtension() const = 0;
  virtual ~ICastrelHMIBrandInfo() = default;
};

class OrvaBrandInfo : public ICastrelHMIBrandInfo {
 public:
  std::wstring GetProductName() const override;
  std::wstring GetRuntimeExeName() const override;
  std::wstring GetBootFileName() const override;
  std::wstring GetProjectExtension() const override;
};

class OrvaBrandInfoARM : public OrvaBrandInfo {
 public:
  std::wstring GetInstallDirectory() const override;
};

class OrvaBrandInfoX86 : public OrvaBrandInfo {
 public:
  std::wstring GetInstallDirectory() const override;
};

class TevBrandInfo : public ICastrelHMIBrandInfo {
 public:
  std::wstring GetProductName() const override;
  std::wstring GetRuntimeExeName() const override;
  std::wstring GetBootFileName() const override;
  std::wstring GetProjectExtension() const override;
};

class TevBrandInfoARM : public TevBrandInfo {
 public:
  std::wstring GetInstallDirectory() const override;
};

class TevBrandInfoX86 : public TevBrandInfo {
 public:
  std::wstring GetInstallDirectory() const override;
};

// Platform kind 2 (WinCE-ARM) or 1 (WinCE-X86) with brand 0 or 1; anything else throws
// CastrelHmiException "Win32 platform not supported.".
std::unique_ptr<ICastrelHMIBrandInfo> CreateHmiBrandInfo(int platformKind, HmiBrandId brand);
// By the exact product name; CastrelHmiException "Unrecognized brand '<name>'" for any other.
std::unique_ptr<ICastrelHMIBrandInfo> CreateHmiBrandInfoByName(int platformKind, const std::wstring& productName);

// The brand whose runtime executable the folder holds; the maker's brand when it holds both or none.
std::unique_ptr<ICastrelHMIBrandInfo> DetectHmiBrandOfFolder(const std::wstring& folder, int platformKind);

}  // namespace repository
