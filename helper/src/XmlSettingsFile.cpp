/*
 * Holds a tinyxml2 document for a small settings file, with settings_ pointing at its "Settings"
 * element, or null when there is none. Load and Parse fill the document and settings_, New builds
 * an empty one, and Save prints it to a ".new" file beside the real one and moves that into place.
 * Getters go through Text and convert with the strict Decimal reader. Setters go through Append,
 * which creates an empty document first when none is held, and always add a child: setting a name
 * that is already there adds a second child, while getters read the first one.
 */
#include "XmlSettingsFile.h"

#include <limits>
#include <optional>

#include "OrvaUtils/PanelFile.h"
#include "ce/file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A decimal number with an optional sign, blanks around it allowed, nothing else; none when it does
// not fit 64 bits.
std::optional<std::int64_t> Decimal(std::string_view text, bool allowMinus) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    if (negative && !allowMinus) return std::nullopt;
    text.remove_prefix(1);
  }
  // At most 18 digits, so value stays below 10^18 and the loop cannot overflow int64; "4294967296"
  // (10 digits) passes here and is range-checked by the caller. A sign with nothing after it is
  // also refused here.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    // Blanks or other characters between digits refuse the whole text, e.g. "1 2" or "0x10".
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

XmlSettingsFile::XmlSettingsFile(std::wstring path, std::string rootName)
    : path_(std::move(path)), rootName_(std::move(rootName)) {}

bool XmlSettingsFile::Exists() const {
  // In the order Load reads them, for the same reason.
  for (const std::wstring& path : {path_, path_ + L".new", path_})
    if (ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES) return true;
  return false;
}

bool XmlSettingsFile::Load() {
  // Between the two steps of a save the new file lies complete beside the place it is moved to: a
  // save cut short there left it, and one going on moves it in while this reads. A new file still
  // being written does not parse.
  auto bytes = OrvaUtils::ReadPanelFile(path_);
  if (!bytes) bytes = OrvaUtils::ReadPanelFile(path_ + L".new");
  // The file is read a second time because a save going on may have moved the ".new" file into
  // place after the first read failed.
  if (!bytes) bytes = OrvaUtils::ReadPanelFile(path_);
  // Empty bytes fail to parse as well, since tinyxml2 refuses an empty document.
  return bytes && Parse(*bytes);
}

bool XmlSettingsFile::Parse(std::string_view text) {
  // Cleared first, so after a failed parse settings_ is null and every getter reports the value as
  // missing.
  settings_ = nullptr;
  document_.Clear();
  if (document_.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return false;
  tinyxml2::XMLElement* root = document_.RootElement();
  if (root == nullptr || rootName_ != root->Name()) return false;
  // Only the first "Settings" child is used.
  settings_ = root->FirstChildElement("Settings");
  return settings_ != nullptr;
}

void XmlSettingsFile::New() {
  document_.Clear();
  document_.InsertEndChild(document_.NewDeclaration());
  tinyxml2::XMLElement* root = document_.NewElement(rootName_.c_str());
  document_.InsertEndChild(root);
  settings_ = root->InsertNewChildElement("Settings");
}

bool XmlSettingsFile::Save() {
  tinyxml2::XMLPrinter printer;
  document_.Print(&printer);
  // CStrSize counts the terminating NUL, which is not written; the check keeps an empty printer
  // from giving a length of -1.
  const std::string_view bytes(printer.CStr(), printer.CStrSize() > 0 ? static_cast<std::size_t>(printer.CStrSize()) - 1 : 0);
  const std::wstring fresh = path_ + L".new";
  // A partial ".new" file is removed, so Load cannot take it.
  if (!OrvaUtils::WritePanelFileFlushed(fresh, bytes)) {
    ce::DeleteFileW(fresh.c_str());
    return false;
  }
  // The old file is deleted first because MoveFileW fails when the target exists; until the move,
  // only the complete ".new" file is present, which Load and Exists also look for.
  ce::DeleteFileW(path_.c_str());
  if (ce::MoveFileW(fresh.c_str(), path_.c_str())) return true;
  // A failed move removes the ".new" file too and reports false.
  ce::DeleteFileW(fresh.c_str());
  return false;
}

const char* XmlSettingsFile::Text(const char* name) const {
  // With no settings_ (before Load or New, or after a failed Parse) every name is missing.
  const tinyxml2::XMLElement* child = settings_ ? settings_->FirstChildElement(name) : nullptr;
  if (child == nullptr) return nullptr;
  const char* text = child->GetText();
  // An empty element such as <Enabled/> gives "", so Has is true while every numeric read fails.
  return text ? text : "";
}

bool XmlSettingsFile::GetBool(const char* name, bool& value) const {
  const char* text = Text(name);
  if (text == nullptr) return false;
  const std::string_view t(text);
  // Only lowercase "true" and "false" are taken as words; "True" goes on to the number path and
  // fails.
  if (t == "true" || t == "false") {
    value = t == "true";
    return true;
  }
  std::int32_t number = 0;
  // GetInt looks the text up again; "2" gives true, and "yes" fails and leaves value unchanged.
  if (!GetInt(name, number)) return false;
  value = number != 0;
  return true;
}

bool XmlSettingsFile::GetInt(const char* name, std::int32_t& value) const {
  const char* text = Text(name);
  const auto number = text ? Decimal(text, true) : std::nullopt;
  // "4294967296" passes Decimal but exceeds 2147483647, so it is refused and value is left as it
  // was.
  if (!number || *number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(*number);
  return true;
}

bool XmlSettingsFile::GetUnsigned(const char* name, std::uint32_t& value) const {
  const char* text = Text(name);
  const auto number = text ? Decimal(text, false) : std::nullopt;
  // Negative text is already refused by Decimal, including "-0"; "+5" is accepted.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return false;
  value = static_cast<std::uint32_t>(*number);
  return true;
}

void XmlSettingsFile::Append(const char* name, const std::string& text) {
  // When no "Settings" is held, a fresh empty document is built first, and anything left from a
  // failed parse is lost.
  if (settings_ == nullptr) New();
  settings_->InsertNewChildElement(name)->SetText(text.c_str());
}

void XmlSettingsFile::SetValue(const char* name, std::int32_t value) { Append(name, std::to_string(value)); }

void XmlSettingsFile::SetValue(const char* name, std::uint32_t value) { Append(name, std::to_string(value)); }

// Written as "1" or "0", which GetBool reads back through its number path.
void XmlSettingsFile::SetBool(const char* name, bool value) { Append(name, value ? "1" : "0"); }
