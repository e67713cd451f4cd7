// Loading and saving tinyxml2 documents as panel files, and required children and attributes.
// Every failure is an XmlException with the default text.
#pragma once

#include <string>

#include <tinyxml2.h>

#include "OrvaUtils/Exception.h"

namespace OrvaUtils::Xml {

class XmlException : public Exception {
 public:
  XmlException() = default;
};

// Fails when the file cannot be read, does not parse, or has no root element.
void LoadFile(tinyxml2::XMLDocument& document, const std::wstring& path);
// Indented form; fails when the file cannot be written.
void SaveFile(const tinyxml2::XMLDocument& document, const std::wstring& path);
// The first child element of that name.
tinyxml2::XMLElement* RequiredChild(tinyxml2::XMLElement* element, const char* name);
const tinyxml2::XMLElement* RequiredChild(const tinyxml2::XMLElement* element, const char* name);
// The attribute's value from UTF-8 (malformed UTF-8 raises the UTF-8 library's exception).
void RequiredAttribute(std::wstring& out, const tinyxml2::XMLElement* element, const char* name);

}  // namespace OrvaUtils::Xml
