// The manager's own component "ORVAVestrum": carries Vestrum, its resident helper, the OS image
// compatibility table, the control-panel applets and optional fonts, read from a prepared folder.
// Restoring it installs or updates the manager: the older install layout goes, the running helper is
// stopped, the files and the applet are written, the helper's autorun entry is set and a reboot asked
// for. The helper writes the ".vrp" association at its next start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "applications/ORVAVestrumFiles.h"
#include "applications/RestoreArea.h"
#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"

namespace repository {

class ORVAVestrumException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

// The older install layout of the manager (its earlier name).
inline const wchar_t* const kOldManagerProgram = L"\\MMCMemory\\ORVAVestrum\\ORVAVestrum.exe";
inline const wchar_t* const kOldHelperProgram = L"\\Windows\\ORVAVestrumHelper.exe";
inline const wchar_t* const kOldManagerApplet = L"\\Windows\\ORVAVestrum.cpl";
// Where the panel copies the older applet from at boot; the stub takes its name.
inline const wchar_t* const kOldManagerAppletCopy = L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl";
inline const wchar_t* const kStubApplet = L"Dummy.cpl";

// Stops the running resident helper: its quit message first, then, after 15 polls a second apart,
// termination and 20 polls more. Nothing happens when no helper runs; a helper that survives is
// logged.
void StopResidentHelper();

class ORVAVestrum : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 2;

  explicit ORVAVestrum(ComponentRepository& repository);

  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  std::uint64_t GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) override;

  // The layout of the platform name's kind; ORVAVestrumException "Restore on Win32 not supported" for
  // a kind other than 1 and 2.
  void CreateFilesLayout();
  // The ".vrp" association for the manager of the current layout (the running kind's when none was
  // made yet). The restore leaves it to the helper.
  void RegisterVrpFileAssociation();
  static bool IsOldLayoutPresent();

  // The keys, folders and files a restore on this panel writes.
  RestoreArea GetRestoreArea() const;
  // GetRestoreArea, after the checks the restore makes before its first write.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 private:
  void ReadParameters();
  void CheckFiles() const;
  void ReadVersion();
  void WriteXml(ComponentXml& xml);
  void AddFiles(ComponentFiles& files);
  void CheckStoredFiles(ComponentFiles& files) const;
  // The checks of a restore before the helper is stopped and anything written.
  void CheckRestore(ComponentFiles& files, ComponentXml& xml);
  void MigrateOldLayout(ComponentFiles& files);
  void RestoreApplet(ComponentFiles& files);
  void RestoreProgramFiles(ComponentFiles& files);
  void WriteHelperAutorun();
  std::wstring StoredFolder(const wchar_t* folder) const;

  std::wstring platform_;
  std::wstring sourceDir_;
  std::wstring fontsDir_;
  std::uint32_t version_ = 0;
  std::wstring displayVersion_;
  std::unique_ptr<ORVAVestrumFiles> layout_;
  ComponentRepository* repository_;
};

}  // namespace repository
