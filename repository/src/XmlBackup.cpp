/*
 * Builds the backup's index document in memory with tinyxml2 and, at the end, writes it into the
 * zip being produced as index.xml. BeginRepository starts a fresh document with a General section
 * and an empty Components list. The General section holds the UTC creation time, the backup type,
 * the machine's platform, its MAC addresses and, when present, its GUID. BeginComponent and
 * EndComponent bracket the component whose attributes the setters change. The getters of stored
 * values all throw ResourceException.
 */
#include "repository/XmlBackup.h"

#include <cstdio>

#include "OrvaUtils/NetworkAdapters.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "ce/time.h"
#include "repository/Exceptions.h"
#include "zip/ZipWriter.h"

namespace repository {

namespace {

// Every getter below ends here, so reading values back always fails.
[[noreturn]] void Illegal() { throw ResourceException(L"Illegal operation"); }

}  // namespace

XmlBackup::XmlBackup(zip::ZipWriter& writer) : writer_(writer) {}

void XmlBackup::SetBackupType(bool clone) {
  clone_ = clone;
  // Before BeginRepository only the flag is kept and BeginRepository writes it. Afterwards the
  // existing element is updated in place.
  if (general_ == nullptr) return;
  if (tinyxml2::XMLElement* info = general_->FirstChildElement("BackupInformation"))
    info->SetAttribute("Type", clone ? "Clone" : "Backup");
}

void XmlBackup::BeginRepository() {
  // Clear discards any earlier document. repository_, general_ and components_ are set anew below.
  document_.Clear();
  document_.InsertEndChild(document_.NewDeclaration());
  repository_ = document_.NewElement("Repository");
  document_.InsertEndChild(repository_);
  repository_->SetAttribute("Version", 1);
  general_ = repository_->InsertNewChildElement("General");

  ce::SYSTEMTIME now{};
  // GetSystemTime gives UTC, hence the Z: 2:05:09 prints as "02:05:09Z".
  ce::GetSystemTime(&now);
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
  std::snprintf(time, sizeof time, "%02d:%02d:%02dZ", now.wHour, now.wMinute, now.wSecond);
  tinyxml2::XMLElement* creation = general_->InsertNewChildElement("CreationTime");
  creation->SetAttribute("Date", date);
  creation->SetAttribute("Time", time);
  general_->InsertNewChildElement("BackupInformation")->SetAttribute("Type", clone_ ? "Clone" : "Backup");

  PlatformInfo& platform = PlatformInfo::Instance();
  tinyxml2::XMLElement* machine = general_->InsertNewChildElement("BackupMachineInformation");
  machine->InsertNewChildElement("HardwarePlatform")
      ->SetAttribute("HardwareFamily", static_cast<unsigned>(platform.GetPlatformType()));
  machine->InsertNewChildElement("OperatingSystem")
      ->SetAttribute("Platform", OrvaUtils::PlatformKindName(platform.kind).c_str());
  tinyxml2::XMLElement* macs = machine->InsertNewChildElement("MacAddresses");
  std::vector<OrvaUtils::MacAddress> own;
  OrvaUtils::GetMacAddresses(own);  // none when the adapters cannot be asked
  for (const auto& mac : own)
    macs->InsertNewChildElement("MacAddress")
        ->SetAttribute("Id", OrvaUtils::WideToUtf8(OrvaUtils::BytesToHex(mac.data(), mac.size())).c_str());
  if (platform.HasGuid())
    machine->InsertNewChildElement("Guid")->SetAttribute(
        "Value", OrvaUtils::WideToUtf8(platform.GetGuid().ToHex()).c_str());

  components_ = repository_->InsertNewChildElement("Components");
}

void XmlBackup::EndRepository() {
  // Added straight from memory: a document that cannot be added fails the backup here.
  tinyxml2::XMLPrinter printer;
  document_.Print(&printer);
  // CStrSize counts the terminating zero, so one byte less keeps it out of index.xml.
  writer_.AddBuffer(L"index.xml", printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

void XmlBackup::BeginComponent(const std::wstring& name) {
  // Components can only be added after BeginRepository.
  if (components_ == nullptr) throw ResourceException(L"Illegal operation");
  current_ = components_->InsertNewChildElement("Component");
  current_->SetAttribute("Name", OrvaUtils::WideToUtf8(name).c_str());
  // The version starts at 0 until SetComponentVersion changes it.
  current_->SetAttribute("ComponentVersion", 0u);
}

// After this, the setters throw until the next BeginComponent.
void XmlBackup::EndComponent() { current_ = nullptr; }

tinyxml2::XMLElement* XmlBackup::GetElement() {
  if (current_ == nullptr) throw ResourceException(L"No current component");
  return current_;
}

void XmlBackup::SetComponentVersion(std::uint32_t version) { GetElement()->SetAttribute("ComponentVersion", version); }

std::uint32_t XmlBackup::GetComponentVersion() { Illegal(); }

void XmlBackup::SetMinimumComponentVersion(std::uint32_t version) {
  GetElement()->SetAttribute("MinimumComponentVersion", version);
}

std::uint32_t XmlBackup::GetMinimumComponentVersion() { Illegal(); }

bool XmlBackup::IsSameMachine() { Illegal(); }

void XmlBackup::SetPlatform(int platformKind) {
  std::string name = OrvaUtils::PlatformKindName(platformKind);
  tinyxml2::XMLElement* machine = general_ ? general_->FirstChildElement("BackupMachineInformation") : nullptr;
  tinyxml2::XMLElement* os = machine ? machine->FirstChildElement("OperatingSystem") : nullptr;
  // Fails unless BeginRepository has built the machine section.
  if (os == nullptr) throw ResourceException(L"Illegal operation");
  os->SetAttribute("Platform", name.c_str());
}

int XmlBackup::GetPlatform() { Illegal(); }

std::uint16_t XmlBackup::GetHardwareFamily() { Illegal(); }

tinyxml2::XMLElement* XmlBackup::CreateDistribution(int platformKind, std::uint32_t version,
                                                    const std::wstring& displayText) {
  // The element belongs to the document but is not inserted; the caller must place it.
  tinyxml2::XMLElement* element = document_.NewElement("Distribution");
  element->SetAttribute("Platform", OrvaUtils::PlatformKindName(platformKind).c_str());
  element->SetAttribute("Version", version);
  element->SetAttribute("DisplayVersion", OrvaUtils::WideToUtf8(displayText).c_str());
  return element;
}

}  // namespace repository
