// The XML resource as the components see it: their own "Component" element of index.xml and the
// values of the backing-up machine. An operation of the other side throws ResourceException
// "Illegal operation".
#pragma once

#include <cstdint>
#include <string>

#include <tinyxml2.h>

namespace repository {

class ComponentXml {
 public:
  // The current "Component" element; ResourceException "No current component" outside a component.
  virtual tinyxml2::XMLElement* GetElement() = 0;
  virtual void SetComponentVersion(std::uint32_t version) = 0;
  // 0 when missing or not a number.
  virtual std::uint32_t GetComponentVersion() = 0;
  virtual void SetMinimumComponentVersion(std::uint32_t version) = 0;
  virtual std::uint32_t GetMinimumComponentVersion() = 0;
  // The repository was written on this panel (board GUID, else a permanent MAC address).
  virtual bool IsSameMachine() = 0;
  virtual void SetPlatform(int platformKind) = 0;
  // The backing-up machine's platform kind and hardware family; 0 when missing.
  virtual int GetPlatform() = 0;
  virtual std::uint16_t GetHardwareFamily() = 0;
  // A new "Distribution" element, not yet attached; the caller attaches it.
  virtual tinyxml2::XMLElement* CreateDistribution(int platformKind, std::uint32_t version,
                                                   const std::wstring& displayText) = 0;
  virtual ~ComponentXml() = default;
};

}  // namespace repository
