// The restore and installation work of the HMI runtime component: build the program folder from the
// repository file beside the installed one, stop the running programs, swap the new folder in, write
// the autorun entries and the project-file association, start again what ran. A failure or a cut
// before the swap leaves the old folder whole. Lives for one call.
#pragma once

#include <cstdint>
#include <string>

#include "applications/HmiBrandInfo.h"

namespace repository {

class ComponentFiles;

class HmiInstaller {
 public:
  // The files resource and the brand are not owned.
  HmiInstaller(ComponentFiles& files, const std::wstring& installPath, const ICastrelHMIBrandInfo& brand,
               std::uint32_t storedComponentVersion);

  // install: an installation (the folder's content kept, leftovers left out, drivers updated);
  // otherwise a restore in place (the new folder holds only the stored program files). Either way the programs that ran are started again; false when
  // one of them cannot start (it starts with the next boot). When the work fails, what it stopped
  // is started again before the exception goes on (RestartFailed tells whether that failed).
  bool Install(bool install);
  bool RestartFailed() const { return restartFailed_; }
  // The clone's file-system data brings the program files: only stop and register.
  void CloneRestore();

  void RegisterProjectFileAssociation();

 private:
  void RecordRunningPrograms();
  void StopRuntime();
  void ExtractProgramFolder(const std::wstring& destination);
  void ExtractSystemLibraries();
  void ExtractDrivers(const std::wstring& programFolder);
  void WriteAutorunAndAssociation();
  bool RestartPrograms();
  static bool StartProgram(const std::wstring& path);

  ComponentFiles& files_;
  const ICastrelHMIBrandInfo& brand_;
  std::wstring installPath_;
  std::wstring platform_;
  std::uint32_t storedComponentVersion_;
  bool runtimeWasRunning_ = false;
  bool uploadServerWasRunning_ = false;
  bool restartFailed_ = false;
};

}  // namespace repository
