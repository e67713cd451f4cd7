// The install layout of the manager on a platform kind: the files of its program folder, its
// control-panel applets and the folder it is installed in.
#pragma once

#include <string>
#include <vector>

namespace repository {

class ORVAVestrumFiles {
 public:
  virtual const std::vector<std::wstring>& GetProgramFiles() const = 0;
  virtual const std::vector<std::wstring>& GetAppletFiles() const = 0;
  virtual std::wstring GetInstallDirectory() const = 0;
  virtual ~ORVAVestrumFiles() = default;
};

class ORVAVestrumFilesCommon : public ORVAVestrumFiles {
 public:
  const std::vector<std::wstring>& GetProgramFiles() const override { return programFiles_; }
  const std::vector<std::wstring>& GetAppletFiles() const override { return appletFiles_; }

 protected:
  std::vector<std::wstring> programFiles_;
  std::vector<std::wstring> appletFiles_;
};

// Vestrum.exe, VestrumHelper.exe, OSImageCompatibility.xml; Vestrum.cpl, Dummy.cpl;
// "\MMCMemory\Vestrum".
class ORVAVestrumFilesARM : public ORVAVestrumFilesCommon {
 public:
  ORVAVestrumFilesARM();
  std::wstring GetInstallDirectory() const override;
};

// Vestrum.exe, VestrumHelper.exe; Vestrum.cpl; "\Program Files\Vestrum".
class ORVAVestrumFilesX86 : public ORVAVestrumFilesCommon {
 public:
  ORVAVestrumFilesX86();
  std::wstring GetInstallDirectory() const override;
};

}  // namespace repository
