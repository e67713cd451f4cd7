// The remote-access runtime's own parameter file, "config.xml" in its install folder: root "Config"
// with "Version" and "Params", one "Param" element (attributes "Name" and "Value") per parameter.
// The installation reads its adapter lists and the network carry-over writes the list of adapters
// the VPN reaches. Nothing is saved implicitly: callers save.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <tinyxml2.h>

#include "OrvaUtils/Exception.h"

namespace repository {

// A parameter file that exists but cannot be read as one. It is left as it is: the runtime's
// settings in it are not ours to replace.
class ParamXmlFileException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};

class ParamXmlFile {
 public:
  // Loads the file; a missing one is created with the default document and saved at once. A
  // damaged one (unreadable, not XML, no root, no "Params", a parameter without "Name") raises
  // ParamXmlFileException and is logged.
  explicit ParamXmlFile(std::wstring path);
  ParamXmlFile(const ParamXmlFile&) = delete;
  ParamXmlFile& operator=(const ParamXmlFile&) = delete;

  // The "Value" of the parameter; the default when the file has no such parameter.
  // OrvaUtils::Xml::XmlException when the parameter has no "Value".
  std::wstring GetValue(const std::wstring& name, const std::wstring& defaultValue) const;
  // Appends the parameter at the end of "Params" when it is new.
  void SetValue(const std::wstring& name, const std::wstring& text);
  void SetValue(const std::wstring& name, std::uint32_t number);
  // Writes the document when something was set since the last save.
  void Save();

 private:
  void Load();
  void CreateDefault();
  void Index();
  tinyxml2::XMLElement* AddParam(const std::wstring& name);

  std::wstring path_;
  bool modified_ = false;
  tinyxml2::XMLDocument document_;
  // Name -> its element; a later element of a name replaces an earlier one.
  std::map<std::wstring, tinyxml2::XMLElement*> params_;
};

}  // namespace repository
