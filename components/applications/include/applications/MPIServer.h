// The MPI server component "MPIServer": the server's two program files in its own folder and its
// system libraries. A restore stops the running server and puts the files back; it writes no
// start-up entry and does not start the server again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "applications/RestoreArea.h"
#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"

namespace repository {

class MPIServerException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

// Kind 1 "\Program Files\MPIServer", kind 2 "\NANDFlash\MPIServer"; MPIServerException "Restore on
// Win32 not supported" otherwise.
std::wstring GetMpiServerDirectory(int platformKind);
// Kind 1 "\Windows", kind 2 "\MMCMemory\sys"; MPIServerException "Win32 platform not supported"
// otherwise.
std::wstring GetMpiSystemDirectory(int platformKind);
// The server's system libraries of the platform kind, in the order they are saved.
const std::vector<std::wstring>& MpiSystemLibraries(int platformKind);
// "MPIServer.exe", "MPIServer.dll".
const std::vector<std::wstring>& MpiProgramFiles();

class MPIServer : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 1;

  explicit MPIServer(ComponentRepository& repository);

  bool IsAvailable() override;
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

  std::wstring GetInstallationPath() override { return installPath_; }
  std::uint64_t GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) override;

  // The server folder and the library files a restore on this panel writes.
  RestoreArea GetRestoreArea() const;
  // GetRestoreArea, after the checks the restore makes before its first write.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 private:
  void ReadParameters();
  void ApplyDefaults();
  void CheckFiles() const;
  void WriteXml(ComponentXml& xml);
  void AddFiles(ComponentFiles& files);
  void UseRunningPlatform();
  void CheckStoredFiles(ComponentFiles& files) const;
  // The checks of a restore before the server is stopped and anything written.
  void CheckRestore(ComponentFiles& files, ComponentXml& xml);
  void StopServer();
  void ExtractSystemFiles(ComponentFiles& files);
  void ExtractProgramFiles(ComponentFiles& files);
  // The entry of a system library: platform, system folder without its leading backslash, name.
  std::wstring StoredLibrary(const std::wstring& library) const;
  std::wstring StoredProgram(const std::wstring& program) const;

  std::vector<std::wstring> systemLibraries_;
  std::vector<std::wstring> programFiles_;
  std::wstring platform_;
  int platformKind_ = 0;
  std::wstring sourceDir_;
  std::wstring driverDir_;
  std::uint32_t version_ = 0;
  std::wstring displayVersion_;
  std::wstring installPath_;
  ComponentRepository* repository_;
};

}  // namespace repository
