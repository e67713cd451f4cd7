/*
 * Loads the named library in the constructor, throwing LoadLibraryException with the name when
 * that fails, so an existing object always holds a module. GetProcAddress resolves an entry by
 * name or throws naming it.
 */
#include "OrvaUtils/DynamicLibrary.h"

namespace OrvaUtils {

DynamicLibrary::DynamicLibrary(std::wstring name) : name_(std::move(name)), module_(ce::LoadLibraryW(name_.c_str())) {
  if (!module_) throw LoadLibraryException(L"Load " + name_ + L" failed");
}

void* DynamicLibrary::GetProcAddress(const std::wstring& entryName) const {
  const ce::FARPROC proc = ce::GetProcAddressW(module_.get(), entryName.c_str());
  if (proc == nullptr) throw LoadLibraryException(L"Get address of " + entryName + L" failed");
  return reinterpret_cast<void*>(proc);
}

}  // namespace OrvaUtils
