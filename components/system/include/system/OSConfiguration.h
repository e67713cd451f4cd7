// Eight components that each carry one area of the panel's OS configuration as registry content:
// time, TCP/IP addresses, serial ports, printers, locale, general identity, fonts and display.
// A restore writes the stored keys back and asks for a reboot.
#pragma once

#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"

namespace repository {

class OSConfigurationTimeException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};
class OSConfigurationPrintersException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};
class OSConfigurationLocaleException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};
class OSConfigurationFontsException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

// What the eight have in common: the repository, the display name set by Describe, and the plain
// restore (minimum version, platform gate, the whole stored tree, reboot).
class OSConfigurationComponent : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 1;

  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  // The registry keys and values its backup covers, after the checks its restore makes first.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 protected:
  OSConfigurationComponent(const wchar_t* name, const wchar_t* describedName, ComponentRepository& repository);
  // Throws when the stored platform may not be restored here.
  virtual void CheckPlatform(ComponentXml& xml) = 0;
  // The keys and values the backup takes.
  virtual void DeclareKeys(ComponentArea& area) const = 0;
  // Time, printers and locale take either CE build kind, whatever this panel is.
  static void CheckCePlatform(ComponentXml& xml, void (*raise)(const wchar_t*));

  ComponentRepository* repository_;
  const wchar_t* describedName_;
};

class OSConfigurationTime : public OSConfigurationComponent {
 public:
  explicit OSConfigurationTime(ComponentRepository& repository);
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;
};

class OSConfigurationTCPIP : public OSConfigurationComponent {
 public:
  explicit OSConfigurationTCPIP(ComponentRepository& repository);
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;
};

class OSConfigurationSerialPort : public OSConfigurationComponent {
 public:
  explicit OSConfigurationSerialPort(ComponentRepository& repository);
  // Only on ARM panels.
  bool IsAvailable() override;
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

  // A driver instance name "COMx:" (exactly five characters, upper-case prefix).
  static bool IsComPortName(const std::wstring& name);

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;
};

class OSConfigurationPrinters : public OSConfigurationComponent {
 public:
  explicit OSConfigurationPrinters(ComponentRepository& repository);
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;
};

class OSConfigurationLocale : public OSConfigurationComponent {
 public:
  explicit OSConfigurationLocale(ComponentRepository& repository);
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;
};

class OSConfigurationGeneral : public OSConfigurationComponent {
 public:
  explicit OSConfigurationGeneral(ComponentRepository& repository);
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;
};

class OSConfigurationFonts : public OSConfigurationComponent {
 public:
  explicit OSConfigurationFonts(ComponentRepository& repository);
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  // Removes the smoothing keys the stored panel did not have, then writes the stored ones.
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

  // Also refuses a stored element without its two flags, as the restore would.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

  bool ClearType() const { return clearType_; }
  bool FontSmoothing() const { return fontSmoothing_; }

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;

 private:
  void ReadFlags(ComponentXml& xml);

  bool clearType_ = false;
  bool fontSmoothing_ = false;
};

class OSConfigurationDisplay : public OSConfigurationComponent {
 public:
  explicit OSConfigurationDisplay(ComponentRepository& repository);
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  // The back-light settings are restored only on the panel that made the repository.
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

 protected:
  void CheckPlatform(ComponentXml& xml) override;
  void DeclareKeys(ComponentArea& area) const override;
};

}  // namespace repository
