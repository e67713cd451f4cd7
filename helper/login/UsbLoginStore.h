// The logins that a USB configuration file may use, held on the panel: "UsbLogins.xml" in the
// helper's folder lists user names, each with a salted slow hash of its password
// (PBKDF2-HMAC-SHA-256 of OpenSSL's libcrypto) and never the password itself.
//
//   <UsbLogins Version="1">
//     <User Name="tech" Algorithm="PBKDF2-HMAC-SHA256" Iterations="600000" Salt="hex" Hash="hex"/>
//   </UsbLogins>
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"

class UsbLoginException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};

class UsbLoginStore {
 public:
  static constexpr std::uint32_t kIterations = 600000;
  static constexpr std::size_t kSaltBytes = 16;
  static constexpr std::size_t kHashBytes = 32;

  // "\MMCMemory\Vestrum\UsbLogins.xml".
  static std::wstring DefaultPath();

  // False when there is no file at path; UsbLoginException when the file cannot be read or a
  // record in it is damaged.
  bool Load(const std::wstring& path);
  // The file anew (written beside, then renamed over the old one); UsbLoginException on failure.
  void Save(const std::wstring& path) const;
  // Adds the user or replaces its password, with a fresh salt.
  void Set(const std::wstring& user, const std::vector<std::uint8_t>& password,
           std::uint32_t iterations = kIterations);
  // The user is listed and the password hashes to its hash (compared in constant time). An unknown
  // user costs the same work as a known one.
  bool Verify(const std::wstring& user, const std::vector<std::uint8_t>& password) const;
  bool Empty() const { return users_.empty(); }

 private:
  struct Record {
    std::uint32_t iterations = kIterations;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> hash;
  };
  std::map<std::wstring, Record> users_;
};
