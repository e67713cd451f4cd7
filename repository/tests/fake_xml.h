// A ComponentXml over an in-memory document, for tests of the component helpers.
#pragma once

#include <tinyxml2.h>

#include "repository/ComponentXml.h"

namespace repotest {

class FakeXml : public repository::ComponentXml {
 public:
  // The document starts as a single empty Component element, which every helper under test writes
  // into.
  FakeXml() { element_ = document_.NewElement("Component"); document_.InsertEndChild(element_); }

  tinyxml2::XMLElement* GetElement() override { return element_; }
  void SetComponentVersion(std::uint32_t v) override { element_->SetAttribute("ComponentVersion", v); }
  // Only the component version lives in the document and reads 0 when absent; the minimum,
  // platform, family and same-machine answers are plain fields the tests set directly.
  std::uint32_t GetComponentVersion() override { return element_->UnsignedAttribute("ComponentVersion"); }
  void SetMinimumComponentVersion(std::uint32_t v) override { minimum = v; }
  std::uint32_t GetMinimumComponentVersion() override { return minimum; }
  bool IsSameMachine() override { return sameMachine; }
  void SetPlatform(int kind) override { platform = kind; }
  int GetPlatform() override { return platform; }
  std::uint16_t GetHardwareFamily() override { return family; }
  tinyxml2::XMLElement* CreateDistribution(int, std::uint32_t, const std::wstring&) override { return nullptr; }

  // Replaces the component element by the parsed text.
  void Load(const char* xml) {
    document_.Parse(xml);
    element_ = document_.RootElement();
  }
  std::string Print() {
    // Compact printing, with no whitespace between elements, lets the tests compare exact strings.
    tinyxml2::XMLPrinter printer(nullptr, true);
    document_.Print(&printer);
    return printer.CStr();
  }

  std::uint32_t minimum = 0;
  bool sameMachine = false;
  int platform = 0;
  std::uint16_t family = 0;

 private:
  tinyxml2::XMLDocument document_;
  tinyxml2::XMLElement* element_ = nullptr;
};

}  // namespace repotest
