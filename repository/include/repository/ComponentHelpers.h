// Helpers the components share: their named parameters, the checks of a stored component against
// this panel, and the "Parameters" and "Distributions" elements of their index.xml element (the
// current element of the XML resource).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "repository/ComponentCommon.h"

namespace repository {

namespace ComponentHelpers {

// The panel's build kind equals the stored platform kind.
bool IsSamePlatform(ComponentXml& xml);
// The low 16 bits of the panel's model code equal those of the stored hardware family.
bool IsSameSystemFamily(ComponentXml& xml);
// RuntimeOutdatedException when the stored MinimumComponentVersion is above `supported`.
void CheckMinimumComponentVersion(ComponentXml& xml, std::uint32_t supported);
// ComponentException "Cannot restore on a different platform".
void CheckSamePlatform(ComponentXml& xml);
// ComponentException "Cannot restore on a different system family".
void CheckSameSystemFamily(ComponentXml& xml);

// Appends the stored distributions to the component's list.
void ReadDistributions(ComponentCommon& component, ComponentXml& xml);
// Appends one "Distribution" element under "Distributions".
void WriteDistribution(ComponentXml& xml, const DistributionInfo& distribution);
// The attribute "OriginalInstallationPath" of "Parameters".
void ReadOriginalInstallationPath(ComponentXml& xml, std::wstring& out);

// The first distribution for the platform kind, or none.
const DistributionInfo* FindDistribution(ComponentCommon& component, std::uint32_t platformKind);
bool HasDistributionFor(ComponentCommon& component, std::uint32_t platformKind);

// The first value stored under the name; false (out unchanged) when there is none.
bool GetParameter(const ComponentCommon& component, const std::wstring& name, std::wstring& out);
// The first value as a signed decimal prefix ("  -12abc" is -12, "abc" is 0).
bool GetParameterInt(const ComponentCommon& component, const std::wstring& name, std::int32_t& out);
// GetParameterInt, true when the number is not 0 ("1" is true, the word "true" is false).
bool GetParameterBool(const ComponentCommon& component, const std::wstring& name, bool& out);
// Appends every value stored under the name, in insertion order.
void GetParameterList(const ComponentCommon& component, const std::wstring& name, std::vector<std::wstring>& out);

// The "Parameters" child of the current element, created as its last child when missing.
tinyxml2::XMLElement* GetOrCreateParameters(ComponentXml& xml);
// The same without creating; none when missing.
tinyxml2::XMLElement* GetParameters(ComponentXml& xml);
tinyxml2::XMLElement* GetOrCreateDistributions(ComponentXml& xml);
void SetParameterAttribute(ComponentXml& xml, const char* name, const std::string& utf8Value);
void SetParameterAttribute(ComponentXml& xml, const char* name, const std::wstring& value);
// False when "Parameters" or the attribute is missing.
bool GetParameterAttribute(ComponentXml& xml, const char* name, std::wstring& out);

// The executable's file version as number and text; 0, "<unknown>" and false on any failure.
bool ReadExeDisplayVersion(const std::wstring& exePath, std::uint32_t& number, std::wstring& text);

}  // namespace ComponentHelpers

// "Version <text> ", " for <model> ", "(<kind>) ": each piece only when its field is set.
void FormatDistribution(std::wostream& out, const DistributionInfo& distribution);
// Every distribution, with a line break before each one but the first.
void FormatDistributions(std::wostream& out, const std::vector<DistributionInfo>& distributions);

// False when "Parameters" or the attribute is missing or not a boolean.
bool TryGetBoolParameter(ComponentXml& xml, const char* name, bool& out);
// Sets the attribute on "Parameters" to "true" or "false".
void SetBoolParameter(ComponentXml& xml, const char* name, bool value);

}  // namespace repository
