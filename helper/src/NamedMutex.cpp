#include "NamedMutex.h"

#include "ce/sync.h"

NamedMutex::NamedMutex(const std::wstring& name) {
  handle_.reset(ce::CreateMutexW(nullptr, ce::FALSE, name.c_str()));
  acquired_ = handle_ && ce::GetLastError() != ce::ERROR_ALREADY_EXISTS;
}

NamedMutex::~NamedMutex() { Release(); }

void NamedMutex::Release() {
  if (!handle_) return;
  ce::ReleaseMutex(handle_.get());
  // The name lives as long as a handle to it: an installed copy started right after this must find
  // it gone, not wait for this process to end.
  handle_.reset();
}
