// The XML resource of a backup: builds index.xml from BeginRepository to EndRepository and adds it
// to the archive as the entry "index.xml" at the end.
#pragma once

#include "repository/ComponentXml.h"
#include "repository/Resource.h"

namespace zip {
class ZipWriter;
}

namespace repository {

class XmlBackup : public ComponentXml, public Resource {
 public:
  explicit XmlBackup(zip::ZipWriter& writer);

  // "Clone" or "Backup" as the type of "BackupInformation".
  void SetBackupType(bool clone);

  void BeginRepository() override;
  void EndRepository() override;
  void BeginComponent(const std::wstring& name) override;
  void EndComponent() override;

  tinyxml2::XMLElement* GetElement() override;
  void SetComponentVersion(std::uint32_t version) override;
  std::uint32_t GetComponentVersion() override;
  void SetMinimumComponentVersion(std::uint32_t version) override;
  std::uint32_t GetMinimumComponentVersion() override;
  bool IsSameMachine() override;
  void SetPlatform(int platformKind) override;
  int GetPlatform() override;
  std::uint16_t GetHardwareFamily() override;
  tinyxml2::XMLElement* CreateDistribution(int platformKind, std::uint32_t version,
                                           const std::wstring& displayText) override;

  const tinyxml2::XMLDocument& Document() const { return document_; }

 private:
  zip::ZipWriter& writer_;
  tinyxml2::XMLDocument document_;
  tinyxml2::XMLElement* repository_ = nullptr;
  tinyxml2::XMLElement* general_ = nullptr;
  tinyxml2::XMLElement* components_ = nullptr;
  tinyxml2::XMLElement* current_ = nullptr;
  bool clone_ = false;
};

}  // namespace repository
