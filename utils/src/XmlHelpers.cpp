/*
 * Loads and saves tinyxml2 documents through the panel file helpers and fetches required children
 * and attributes, throwing XmlException for any missing file, parse error, root, child or
 * attribute.
 */
#include "OrvaUtils/XmlHelpers.h"

#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/PanelFile.h"

namespace OrvaUtils::Xml {

void LoadFile(tinyxml2::XMLDocument& document, const std::wstring& path) {
  const auto bytes = ReadPanelFile(path);
  if (!bytes) throw XmlException();
  if (document.Parse(bytes->data(), bytes->size()) != tinyxml2::XML_SUCCESS) throw XmlException();
  // A document that parses but has no root element is rejected too.
  if (document.RootElement() == nullptr) throw XmlException();
}

void SaveFile(const tinyxml2::XMLDocument& document, const std::wstring& path) {
  // No FILE and compact mode off: the text is built in memory, indented.
  tinyxml2::XMLPrinter printer(nullptr, false);
  document.Print(&printer);
  // CStrSize counts the terminating NUL, which does not belong in the file.
  const std::size_t size = printer.CStrSize() > 0 ? static_cast<std::size_t>(printer.CStrSize()) - 1 : 0;
  if (!WritePanelFile(path, std::string_view(printer.CStr(), size))) throw XmlException();
}

tinyxml2::XMLElement* RequiredChild(tinyxml2::XMLElement* element, const char* name) {
  // A null element is treated like a missing child; only the first child of that name is returned.
  tinyxml2::XMLElement* child = element ? element->FirstChildElement(name) : nullptr;
  if (child == nullptr) throw XmlException();
  return child;
}

const tinyxml2::XMLElement* RequiredChild(const tinyxml2::XMLElement* element, const char* name) {
  const tinyxml2::XMLElement* child = element ? element->FirstChildElement(name) : nullptr;
  if (child == nullptr) throw XmlException();
  return child;
}

void RequiredAttribute(std::wstring& out, const tinyxml2::XMLElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  if (value == nullptr) throw XmlException();
  // Malformed UTF-8 raises Utf8ToWide's utf8cpp exceptions, not XmlException.
  out = Utf8ToWide(value);
}

}  // namespace OrvaUtils::Xml
