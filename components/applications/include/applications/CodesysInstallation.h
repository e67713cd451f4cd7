// Where the CODESYS runtime lies on a panel and how its programs are named, for the two platform
// kinds: the runtime's default folder, else the folder of the program its start-up entry starts.
#pragma once

#include <memory>
#include <string>

#include "applications/CoDeSysException.h"

namespace repository {

class ICodesysAutorun;

class ICodesysInstallation {
 public:
  // The folder of the installed runtime; CoDeSysException "CoDeSys is not installed" without one.
  virtual std::wstring GetInstallPath();
  virtual std::wstring GetMainExeName() const = 0;
  virtual std::wstring GetLauncherExeName() const = 0;
  virtual std::wstring GetDefaultDirectory() const = 0;
  // The folder holds the main exe.
  virtual bool ContainsMainExe(const std::wstring& folder) const;
  // The file-name part of the path is the main exe's, in any letter case.
  virtual bool IsMainExe(const std::wstring& path) const;
  virtual bool IsLauncherExe(const std::wstring& path) const;
  virtual ~ICodesysInstallation();

 protected:
  // The start-up entry of the same platform kind, made on first need.
  virtual std::unique_ptr<ICodesysAutorun> CreateAutorun() const = 0;

 private:
  std::unique_ptr<ICodesysAutorun> autorun_;
};

class CodesysInstallationARM : public ICodesysInstallation {
 public:
  std::wstring GetMainExeName() const override;  // "CoDeSysControlWinCE70.exe"
  std::wstring GetLauncherExeName() const override;  // "Runlatch.exe"
  std::wstring GetDefaultDirectory() const override;  // "\MMCMemory\CoDeSys3"

 protected:
  std::unique_ptr<ICodesysAutorun> CreateAutorun() const override;
};

class CodesysInstallationX86 : public ICodesysInstallation {
 public:
  std::wstring GetMainExeName() const override;  // "CodesysSpWinCE.exe"
  // CoDeSysException "Launcher is not present in x86 version".
  std::wstring GetLauncherExeName() const override;
  std::wstring GetDefaultDirectory() const override;  // "\Program Files\CoDeSys3"
  bool IsLauncherExe(const std::wstring& path) const override;  // false

 protected:
  std::unique_ptr<ICodesysAutorun> CreateAutorun() const override;
};

// Kind 1 the X86 layout, kind 2 the ARM one; CoDeSysException "Platform not supported" otherwise.
std::unique_ptr<ICodesysInstallation> CreateCodesysInstallation(int platformKind);
// The install folder of this panel's layout (GetInstallPath, with its exceptions).
std::wstring FindCodesysInstallPath();

}  // namespace repository
