// The XML resource of a restore: reads and checks index.xml at BeginRepository and keeps it.
#pragma once

#include <vector>

#include "repository/ComponentXml.h"
#include "repository/Resource.h"

namespace zip {
class ZipReader;
}

namespace repository {

class XmlRestore : public ComponentXml, public Resource {
 public:
  // Largest index.xml that is read.
  static constexpr std::uint64_t kMaxIndexSize = 16u << 20;

  explicit XmlRestore(zip::ZipReader& reader);

  // The root's "Version"; ResourceException "Cannot find version attribute in index.xml".
  std::int32_t GetIndexVersion();
  // The root's "MinimumVersion"; 0 when missing or not a number.
  std::int32_t GetMinimumVersion();
  // The "Name" of every child of "Components", in document order.
  void GetComponentNames(std::vector<std::wstring>& out);
  // "Type" of "BackupInformation" is exactly "Clone".
  bool IsClone();

  void BeginRepository() override;
  void EndRepository() override {}
  void BeginComponent(const std::wstring& name) override;
  void EndComponent() override { current_ = nullptr; }

  tinyxml2::XMLElement* GetElement() override;
  void SetComponentVersion(std::uint32_t version) override;
  std::uint32_t GetComponentVersion() override;
  void SetMinimumComponentVersion(std::uint32_t version) override;
  std::uint32_t GetMinimumComponentVersion() override;
  bool IsSameMachine() override { return sameMachine_; }
  void SetPlatform(int platformKind) override;
  int GetPlatform() override { return platform_; }
  std::uint16_t GetHardwareFamily() override { return hardwareFamily_; }
  tinyxml2::XMLElement* CreateDistribution(int platformKind, std::uint32_t version,
                                           const std::wstring& displayText) override;

 private:
  bool WorkOutSameMachine(const tinyxml2::XMLElement* machine);

  zip::ZipReader& reader_;
  tinyxml2::XMLDocument document_;
  tinyxml2::XMLElement* general_ = nullptr;
  tinyxml2::XMLElement* components_ = nullptr;
  tinyxml2::XMLElement* current_ = nullptr;
  bool sameMachine_ = false;
  int platform_ = 0;
  std::uint16_t hardwareFamily_ = 0;
};

}  // namespace repository
