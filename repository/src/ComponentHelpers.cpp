/*
 * Shared helpers for components. They read typed parameters from a component's parameter list,
 * read and write the Parameters and Distributions elements of a component's index xml through
 * tinyxml2, check that saved data fits the running platform, and format distributions as text.
 * Text read from the xml is converted from UTF-8, and bad encoding becomes a ComponentException.
 * Missing required elements or attributes throw, while the Get and Try helpers report absence by
 * returning false.
 */
#include "repository/ComponentHelpers.h"

#include <climits>
#include <cwctype>

#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentXml.h"
#include "repository/Exceptions.h"
#include "repository/Version.h"

namespace repository {

namespace {

// The first value stored under the name.
const std::wstring* FirstValue(const ComponentCommon& component, const std::wstring& name) {
  auto it = component.GetParameters().find(name);
  return it == component.GetParameters().end() ? nullptr : &it->second;
}

// Signed decimal prefix: leading blanks and a sign, then digits up to the first other character.
std::int32_t DecimalPrefix(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<std::int32_t>(value);
}

std::wstring FromUtf8(const char* text) {
  try {
    return OrvaUtils::Utf8ToWide(text);
  } catch (const std::exception&) {
    // Any conversion failure is reported as a ComponentException that names index.xml.
    throw ComponentException(L"Bad text in index.xml");
  }
}

}  // namespace

namespace ComponentHelpers {

bool IsSamePlatform(ComponentXml& xml) { return PlatformInfo::Instance().kind == xml.GetPlatform(); }

bool IsSameSystemFamily(ComponentXml& xml) {
  // Only the low 16 bits of both values are compared, so higher bits may differ.
  return (PlatformInfo::Instance().GetPlatformType() & 0xFFFF) == (xml.GetHardwareFamily() & 0xFFFF);
}

void CheckMinimumComponentVersion(ComponentXml& xml, std::uint32_t supported) {
  // Equal versions pass; only a required minimum above the supported version throws.
  if (xml.GetMinimumComponentVersion() > supported) throw RuntimeOutdatedException();
}

void CheckSamePlatform(ComponentXml& xml) {
  if (!IsSamePlatform(xml)) throw ComponentException(L"Cannot restore on a different platform");
}

void CheckSameSystemFamily(ComponentXml& xml) {
  if (!IsSameSystemFamily(xml)) throw ComponentException(L"Cannot restore on a different system family");
}

// Appends to the component's list without clearing it. Each child element of Distributions,
// whatever its name, becomes one entry, and a throw partway through leaves the earlier entries in
// place.
void ReadDistributions(ComponentCommon& component, ComponentXml& xml) {
  tinyxml2::XMLElement* list = xml.GetElement()->FirstChildElement("Distributions");
  if (list == nullptr) throw ComponentException(L"Distributions node is required");
  for (tinyxml2::XMLElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* platform = e->Attribute("Platform");
    const char* display = e->Attribute("DisplayVersion");
    // Both attributes must be present but may be empty; an empty one leaves that field of the
    // entry at its default.
    if (platform == nullptr || display == nullptr) throw ComponentException(L"Platform and DisplayVersion are required");
    component.Distributions().emplace_back();
    DistributionInfo& info = component.Distributions().back();
    if (*display != '\0') info.displayText = FromUtf8(display);
    int version = 0;
    // Version is optional: when it is missing or not an integer the default stays, and a negative
    // value becomes 0.
    if (e->QueryIntAttribute("Version", &version) == tinyxml2::XML_SUCCESS)
      info.versionNumber = version < 0 ? 0u : static_cast<std::uint32_t>(version);
    if (*platform != '\0') info.platformKind = static_cast<std::uint32_t>(OrvaUtils::PlatformKindFromName(platform));
  }
}

// Appends a new element each time and always writes all three attributes, even an empty display
// text; hardwareFamily is not written.
void WriteDistribution(ComponentXml& xml, const DistributionInfo& distribution) {
  tinyxml2::XMLElement* list = GetOrCreateDistributions(xml);
  tinyxml2::XMLElement* e = list->InsertNewChildElement("Distribution");
  e->SetAttribute("Platform", OrvaUtils::WideToUtf8(OrvaUtils::PlatformKindNameW(static_cast<int>(distribution.platformKind))).c_str());
  e->SetAttribute("Version", distribution.versionNumber);
  e->SetAttribute("DisplayVersion", OrvaUtils::WideToUtf8(distribution.displayText).c_str());
}

void ReadOriginalInstallationPath(ComponentXml& xml, std::wstring& out) {
  tinyxml2::XMLElement* parameters = GetParameters(xml);
  if (parameters == nullptr) throw ComponentException(L"Parameters node not found in xml");
  const char* path = parameters->Attribute("OriginalInstallationPath");
  // A present but empty attribute gives an empty path rather than an error.
  if (path == nullptr) throw ComponentException(L"OriginalInstallationPath node not found in xml");
  out = FromUtf8(path);
}

// Returns the first entry with that platform kind, or null if there is none.
const DistributionInfo* FindDistribution(ComponentCommon& component, std::uint32_t platformKind) {
  for (const DistributionInfo& d : component.Distributions())
    if (d.platformKind == platformKind) return &d;
  return nullptr;
}

bool HasDistributionFor(ComponentCommon& component, std::uint32_t platformKind) {
  return FindDistribution(component, platformKind) != nullptr;
}

bool GetParameter(const ComponentCommon& component, const std::wstring& name, std::wstring& out) {
  const std::wstring* value = FirstValue(component, name);
  if (value == nullptr) return false;
  out = *value;
  return true;
}

// A parameter that is present but not numeric still returns true, with the value 0; "abc" gives 0
// and "7x" gives 7.
bool GetParameterInt(const ComponentCommon& component, const std::wstring& name, std::int32_t& out) {
  const std::wstring* value = FirstValue(component, name);
  if (value == nullptr) return false;
  out = DecimalPrefix(*value);
  return true;
}

// Any nonzero prefix counts as true: "-3" is true, while "0" and "no" are false.
bool GetParameterBool(const ComponentCommon& component, const std::wstring& name, bool& out) {
  std::int32_t number = 0;
  if (!GetParameterInt(component, name, number)) return false;
  out = number != 0;
  return true;
}

// Appends every value stored under the name, in stored order, without clearing out first.
void GetParameterList(const ComponentCommon& component, const std::wstring& name, std::vector<std::wstring>& out) {
  auto [first, last] = component.GetParameters().equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
}

tinyxml2::XMLElement* GetParameters(ComponentXml& xml) { return xml.GetElement()->FirstChildElement("Parameters"); }

// When the element is missing it is created as the last child of the component element.
tinyxml2::XMLElement* GetOrCreateParameters(ComponentXml& xml) {
  tinyxml2::XMLElement* element = GetParameters(xml);
  return element != nullptr ? element : xml.GetElement()->InsertNewChildElement("Parameters");
}

tinyxml2::XMLElement* GetOrCreateDistributions(ComponentXml& xml) {
  tinyxml2::XMLElement* element = xml.GetElement()->FirstChildElement("Distributions");
  return element != nullptr ? element : xml.GetElement()->InsertNewChildElement("Distributions");
}

void SetParameterAttribute(ComponentXml& xml, const char* name, const std::string& utf8Value) {
  GetOrCreateParameters(xml)->SetAttribute(name, utf8Value.c_str());
}

void SetParameterAttribute(ComponentXml& xml, const char* name, const std::wstring& value) {
  SetParameterAttribute(xml, name, OrvaUtils::WideToUtf8(value));
}

// Returns false, leaving out untouched, when either the Parameters element or the attribute is
// missing.
bool GetParameterAttribute(ComponentXml& xml, const char* name, std::wstring& out) {
  tinyxml2::XMLElement* parameters = GetParameters(xml);
  const char* value = parameters ? parameters->Attribute(name) : nullptr;
  if (value == nullptr) return false;
  out = FromUtf8(value);
  return true;
}

// Any exception while reading the file's version gives 0 and "<unknown>" and returns false.
bool ReadExeDisplayVersion(const std::wstring& exePath, std::uint32_t& number, std::wstring& text) {
  try {
    ExeVersionInfo info(exePath);
    Version version;
    info.GetFileVersion(version);
    number = version.ToNumber();
    text = version.ToString();
    return true;
  } catch (...) {
    number = 0;
    text = L"<unknown>";
    return false;
  }
}

}  // namespace ComponentHelpers

// Each part is followed by a space, and a zero hardware family or platform kind is left out;
// display text "2.1" with both zero gives "Version 2.1 ".
void FormatDistribution(std::wostream& out, const DistributionInfo& distribution) {
  if (!distribution.displayText.empty()) out << L"Version " << distribution.displayText << L" ";
  if (distribution.hardwareFamily != 0) out << L" for " << OrvaUtils::ModelName(distribution.hardwareFamily) << L" ";
  if (distribution.platformKind != 0)
    out << L"(" << OrvaUtils::PlatformKindNameW(static_cast<int>(distribution.platformKind)) << L") ";
}

// Puts a newline between entries but none after the last; an empty list writes nothing.
void FormatDistributions(std::wostream& out, const std::vector<DistributionInfo>& distributions) {
  bool first = true;
  for (const DistributionInfo& d : distributions) {
    if (!first) out << L"\n";
    first = false;
    FormatDistribution(out, d);
  }
}

// out changes only when Parameters exists and tinyxml2 parses the attribute as a boolean.
bool TryGetBoolParameter(ComponentXml& xml, const char* name, bool& out) {
  tinyxml2::XMLElement* parameters = ComponentHelpers::GetParameters(xml);
  bool value = false;
  if (parameters == nullptr || parameters->QueryBoolAttribute(name, &value) != tinyxml2::XML_SUCCESS) return false;
  out = value;
  return true;
}

// Creates Parameters if needed and writes "true" or "false", which TryGetBoolParameter reads back.
void SetBoolParameter(ComponentXml& xml, const char* name, bool value) {
  ComponentHelpers::GetOrCreateParameters(xml)->SetAttribute(name, value ? "true" : "false");
}

}  // namespace repository
