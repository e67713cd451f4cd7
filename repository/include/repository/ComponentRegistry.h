// The registry resource as the components see it. Backup: copies live keys and values (or .reg
// files) into the component's tree, written as "REGISTRY\<component>.reg" at the end of the
// component. Restore: the component's .reg file read back, written into the live registry whole or
// without a black list. An operation of the other side throws ResourceException "Operation not
// allowed".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OrvaUtils/RegistryTree.h"

namespace repository {

class ComponentRegistry {
 public:
  // Key paths begin with the root-key name: "HKEY_LOCAL_MACHINE\Comm\Tcpip".
  virtual void AddValue(const std::wstring& keyPath, const std::wstring& valueName) = 0;
  virtual void AddKey(const std::wstring& keyPath) = 0;
  // False, and nothing changed, when the value (key) does not exist.
  virtual bool AddValueIfExists(const std::wstring& keyPath, const std::wstring& valueName) = 0;
  virtual bool AddKeyIfExists(const std::wstring& keyPath) = 0;
  // A value built by the component; the tree takes it over.
  virtual void SetValue(const std::wstring& keyPath, std::unique_ptr<OrvaUtils::Registry::Value> value) = 0;
  // Merges a .reg file; ResourceException "Non existing reg file given" when it does not exist.
  virtual void AddRegFile(const std::wstring& path) = 0;
  virtual void RestoreAll() = 0;
  // Both throw ResourceException "Operation not implemented".
  virtual void RestoreKey() = 0;
  virtual void RestoreValue() = 0;
  virtual void RestoreAllButBlackList() = 0;
  // Keeps keyPath\name (a sub-key or a value of the key) out of RestoreAllButBlackList; case ignored.
  virtual void AddToBlackList(const std::wstring& keyPath, const std::wstring& name) = 0;
  // Restore: the stored values the restore keeps aside and never writes (another component's boot
  // entries, say), as key path and value name; RestoreAll and the stored tree leave them out.
  virtual std::vector<std::pair<std::wstring, std::wstring>> KeptAside() const { return {}; }
  virtual ~ComponentRegistry() = default;
};

}  // namespace repository
