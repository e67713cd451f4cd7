// "Vestrum.xml" in the root of a USB stick or external disk: a login, an optional list of users and
// commands to run. Parsing is all or nothing: any failure rejects the whole file.
//
//   <Vestrum>
//     <Login Username="..." Password="hex"/>
//     <Users><User Username="..." Password="hex"/>...</Users>
//     <Commands>
//       <Command Type="RunProcess" FilePath="..." Arguments="..." WaitCompletion="0|1"/>...
//     </Commands>
//   </Vestrum>
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tinyxml2.h>

#include "ICommand.h"
#include "OrvaUtils/Exception.h"

class ConfigurationException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};

class InvalidLoginException : public ConfigurationException {
 public:
  InvalidLoginException() : ConfigurationException(L"Invalid login") {}
};

class XmlConfiguration {
 public:
  // A file larger than this is refused before it is read.
  static constexpr std::uint32_t kMaxFileBytes = 1u << 20;

  // Reads and parses the file. Every failure is an OrvaUtils::Exception: the XML layer's for a file
  // that cannot be read or parsed or lacks a root, ConfigurationException for the rest.
  static std::unique_ptr<XmlConfiguration> Load(const std::wstring& path);
  // The same from the file's bytes.
  static std::unique_ptr<XmlConfiguration> FromText(std::string_view text);

  const std::wstring& GetPath() const { return path_; }
  const std::wstring& GetLoginUser() const { return loginUser_; }
  const std::vector<std::uint8_t>& GetLoginPassword() const { return loginPassword_; }
  const std::map<std::wstring, std::vector<std::uint8_t>>& GetUsers() const { return users_; }
  const std::vector<std::unique_ptr<ICommand>>& GetCommands() const { return commands_; }
  bool HasSection(const std::string& name) const { return sections_.count(name) != 0; }

 private:
  void Parse(const tinyxml2::XMLDocument& document);
  void ParseLogin(const tinyxml2::XMLElement& element);
  void ParseUsers(const tinyxml2::XMLElement& element);
  void ParseCommands(const tinyxml2::XMLElement& element);
  void ParseCommand(const tinyxml2::XMLElement& element);

  std::wstring path_;
  std::wstring loginUser_;
  std::vector<std::uint8_t> loginPassword_;
  std::vector<std::unique_ptr<ICommand>> commands_;
  std::map<std::wstring, std::vector<std::uint8_t>> users_;
  std::set<std::string> sections_;
};

// A required attribute as wide text; malformed UTF-8 is a ConfigurationException naming it.
std::wstring ConfigurationAttribute(const tinyxml2::XMLElement& element, const char* name);
// Hexadecimal text, two digits per byte; anything else is a ConfigurationException.
std::vector<std::uint8_t> PasswordBytes(const std::wstring& text);
