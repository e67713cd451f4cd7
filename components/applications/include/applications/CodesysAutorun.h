// The CODESYS runtime's entry in the panel's start-up: on ARM a pair of boot-launch values under
// HKLM "init" ("Launch96"/"Depend96" when written here), on X86 a shortcut in "\Windows\StartUp".
// The existing entry is looked for once, at construction.
#pragma once

#include <memory>
#include <string>

#include "applications/CodesysInstallation.h"

namespace repository {

class ICodesysAutorun {
 public:
  // An entry that starts the runtime or its launcher was found.
  virtual bool IsPresent() const;
  // The path of the program the entry starts.
  virtual std::wstring GetCommand() const;
  // The launch value's name, or the shortcut's path.
  virtual std::wstring GetEntryName() const;
  virtual void Remove() = 0;
  // Writes the entry that starts the runtime installed in the folder.
  virtual void Install(const std::wstring& folder) = 0;
  virtual ~ICodesysAutorun() = default;

 protected:
  std::wstring command_;
  std::wstring entryName_;
  std::unique_ptr<ICodesysInstallation> installation_;
};

// The boot entry the ARM runtime is started by.
constexpr int kCodesysBootEntry = 96;

class CodesysAutorunARM : public ICodesysAutorun {
 public:
  CodesysAutorunARM();
  void Remove() override;
  // "Launch96" = the launcher in the folder when it is there, else the runtime; "Depend96" = 32 00.
  // HKLM "init" must exist.
  void Install(const std::wstring& folder) override;
  std::wstring CommandFor(const std::wstring& folder) const;

 private:
  void FindEntry();
};

class CodesysAutorunX86 : public ICodesysAutorun {
 public:
  CodesysAutorunX86();
  void Remove() override;
  // "\Windows\StartUp\CoDeSys3.lnk" starting the runtime of the folder; CoDeSysException when it
  // cannot be written.
  void Install(const std::wstring& folder) override;

 private:
  void FindShortcut();
};

// Kind 1 the X86 entry, kind 2 the ARM one; CoDeSysException "Platform not supported" otherwise.
std::unique_ptr<ICodesysAutorun> CreateCodesysAutorun(int platformKind);

}  // namespace repository
