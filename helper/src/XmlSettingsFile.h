// A small XML settings file of the helper: a root element of its own holding one "Settings" element
// whose children carry one value each as text ("ScreenSaverConfig.xml", "TouchBuzzerConfig.xml",
// "EMMC.xml"). Reads are typed and strict: a value is taken only when its whole text converts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tinyxml2.h>

class XmlSettingsFile {
 public:
  // rootName: the root element the file must have.
  XmlSettingsFile(std::wstring path, std::string rootName);
  XmlSettingsFile(const XmlSettingsFile&) = delete;
  XmlSettingsFile& operator=(const XmlSettingsFile&) = delete;

  // The file is there (or the new one of a save cut short).
  bool Exists() const;
  // Reads the file; false when it cannot be read or Parse fails.
  bool Load();
  // False unless the text is XML whose root has the expected name and holds "Settings".
  bool Parse(std::string_view text);
  // An empty document: declaration, the root, an empty "Settings".
  void New();
  // Writes beside the file first and then takes its place, so that a file is either the old or the
  // new one whole; false when it could not be written.
  bool Save();

  // "Settings" has a child of that name.
  bool Has(const char* name) const { return Text(name) != nullptr; }
  // The named child of "Settings" as "true", "false" or a decimal number (non-zero is true).
  bool GetBool(const char* name, bool& value) const;
  // As a signed or unsigned 32-bit decimal number; false when missing, not a number or out of range.
  bool GetInt(const char* name, std::int32_t& value) const;
  bool GetUnsigned(const char* name, std::uint32_t& value) const;
  // Append a child of "Settings" with the number in decimal, or "1" / "0".
  void SetValue(const char* name, std::int32_t value);
  void SetValue(const char* name, std::uint32_t value);
  void SetBool(const char* name, bool value);

  const std::wstring& Path() const { return path_; }

 private:
  const char* Text(const char* name) const;
  void Append(const char* name, const std::string& text);

  std::wstring path_;
  std::string rootName_;
  tinyxml2::XMLDocument document_;
  tinyxml2::XMLElement* settings_ = nullptr;
};
