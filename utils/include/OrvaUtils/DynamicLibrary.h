// A library loaded by file name at run time, with entry points resolved by name.
#pragma once

#include <string>

#include "OrvaUtils/Exception.h"
#include "ce/handle.h"
#include "ce/library.h"

namespace OrvaUtils {

class DynamicLibrary {
 public:
  // Loads the library by the name as given; LoadLibraryException "Load <name> failed".
  explicit DynamicLibrary(std::wstring name);
  ~DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The entry's address, for the caller to cast to the entry's signature;
  // LoadLibraryException "Get address of <entry> failed".
  void* GetProcAddress(const std::wstring& entryName) const;

  template <typename F>
  F* GetProc(const std::wstring& entryName) const {
    return reinterpret_cast<F*>(GetProcAddress(entryName));
  }

  const std::wstring& Name() const { return name_; }

 private:
  std::wstring name_;
  ce::UniqueModule module_;
};

}  // namespace OrvaUtils
