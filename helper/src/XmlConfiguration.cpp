/*
 * Builds an XmlConfiguration from the configuration file. Load caps the file's size and reads it
 * through the XML helpers, and FromText parses given bytes under the same cap. Both hand the
 * document to Parse, which sends each known child of the root to its section parser and records
 * the section's name once that parser has returned. Any throw escapes before the unique_ptr is
 * returned, so a caller gets a whole configuration or an exception, never part of one. Attributes
 * are read through ConfigurationAttribute, and passwords are decoded by PasswordBytes.
 */
#include "XmlConfiguration.h"

#include <exception>

#include "OrvaUtils/XmlHelpers.h"
#include "RunProcessCommand.h"
#include "ce/file.h"
#include "ce/handle.h"

namespace {

// The size of a file, 64-bit; false when it cannot be opened.
bool FileSize(const std::wstring& path, std::uint64_t& size) {
  const ce::UniqueHandle file(ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                             nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  ce::DWORD high = 0;
  const ce::DWORD low = ce::GetFileSize(file.get(), &high);
  // GetFileSize returns the low 32 bits and stores the high ones; with high 1 and low 0 the size
  // is 4294967296.
  size = static_cast<std::uint64_t>(high) << 32 | low;
  return true;
}

// Only ASCII digits and letters a to f in either case count; 'g', 'x', a blank or a non-ASCII
// digit gives -1.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

// Only exceptions derived from std::exception are rewritten here; any other exception from
// RequiredAttribute passes through unchanged.
std::wstring ConfigurationAttribute(const tinyxml2::XMLElement& element, const char* name) {
  std::wstring value;
  try {
    OrvaUtils::Xml::RequiredAttribute(value, &element, name);
  } catch (const std::exception&) {
    // The UTF-8 library's exceptions are no OrvaUtils::Exception: they must not leave the parser.
    const std::string attribute = name;
    // The attribute name is widened char by char, which is enough for the ASCII names passed in,
    // e.g. "Invalid UTF-8 text in attribute Username".
    throw ConfigurationException(L"Invalid UTF-8 text in attribute " + std::wstring(attribute.begin(), attribute.end()));
  }
  return value;
}

std::vector<std::uint8_t> PasswordBytes(const std::wstring& text) {
  // The length is checked before any digit, so "736" fails here and never decodes "73".
  if (text.size() % 2 != 0) throw ConfigurationException(L"Invalid password: not hexadecimal text");
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw ConfigurationException(L"Invalid password: not hexadecimal text");
    // Each pair gives one byte, high digit first: "a5" is 10 << 4 | 5 = 165 (0xA5); an empty text
    // gives no bytes.
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bytes;
}

std::unique_ptr<XmlConfiguration> XmlConfiguration::Load(const std::wstring& path) {
  std::uint64_t size = 0;
  // The cap is applied only when the size could be read; a file that cannot be opened still goes
  // to LoadFile, which reports the failure. A file of exactly 1048576 bytes is accepted.
  if (FileSize(path, size) && size > kMaxFileBytes) throw ConfigurationException(L"File too large");
  tinyxml2::XMLDocument document;
  OrvaUtils::Xml::LoadFile(document, path);
  std::unique_ptr<XmlConfiguration> configuration(new XmlConfiguration);
  // Only Load sets the path; a configuration from FromText keeps it empty.
  configuration->path_ = path;
  configuration->Parse(document);
  return configuration;
}

std::unique_ptr<XmlConfiguration> XmlConfiguration::FromText(std::string_view text) {
  if (text.size() > kMaxFileBytes) throw ConfigurationException(L"File too large");
  tinyxml2::XMLDocument document;
  // A parse error and a document without a root both raise the XML layer's exception, just as
  // Load's reader would.
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
    throw OrvaUtils::Xml::XmlException();
  std::unique_ptr<XmlConfiguration> configuration(new XmlConfiguration);
  configuration->Parse(document);
  return configuration;
}

void XmlConfiguration::Parse(const tinyxml2::XMLDocument& document) {
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr) throw OrvaUtils::Xml::XmlException();
  // The root name is compared exactly, case included.
  if (std::string(root->Name()) != "Vestrum") throw ConfigurationException(L"Invalid root element");
  for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    // Children with any other name are skipped by the continue and never reach sections_. A
    // repeated Login overwrites the earlier one, repeated Users merge, and repeated Commands
    // append.
    if (name == "Login")
      ParseLogin(*child);
    else if (name == "Users")
      ParseUsers(*child);
    else if (name == "Commands")
      ParseCommands(*child);
    else
      continue;
    sections_.insert(name);
  }
}

void XmlConfiguration::ParseLogin(const tinyxml2::XMLElement& element) {
  loginUser_ = ConfigurationAttribute(element, "Username");
  loginPassword_ = PasswordBytes(ConfigurationAttribute(element, "Password"));
}

void XmlConfiguration::ParseUsers(const tinyxml2::XMLElement& element) {
  for (const tinyxml2::XMLElement* user = element.FirstChildElement(); user; user = user->NextSiblingElement()) {
    std::wstring name = ConfigurationAttribute(*user, "Username");
    // A name given twice keeps the later password. Unlike Commands, children of Users are not
    // checked by element name.
    users_[std::move(name)] = PasswordBytes(ConfigurationAttribute(*user, "Password"));
  }
}

void XmlConfiguration::ParseCommands(const tinyxml2::XMLElement& element) {
  for (const tinyxml2::XMLElement* command = element.FirstChildElement(); command;
       command = command->NextSiblingElement()) {
    // One wrong element rejects the whole file, even after valid commands; nothing parsed so far
    // is kept.
    if (std::string(command->Name()) != "Command") throw ConfigurationException(L"Expected command");
    ParseCommand(*command);
  }
}

void XmlConfiguration::ParseCommand(const tinyxml2::XMLElement& element) {
  // The type is checked before RunProcessCommand reads the other attributes, so an unknown type is
  // reported as such.
  if (ConfigurationAttribute(element, "Type") != L"RunProcess") throw ConfigurationException(L"Invalid command type");
  auto command = std::make_unique<RunProcessCommand>();
  command->Parse(element);
  // Commands keep their order in the file.
  commands_.push_back(std::move(command));
}
