#pragma once

#include "OrvaUtils/Concurrency/ISystem.h"

namespace OrvaUtils::Concurrency {

class WindowsProcess : public IProcess {
 public:
  WindowsProcess(std::wstring path, std::wstring arguments, std::map<std::wstring, std::wstring> values);
  ~WindowsProcess() override;
  WindowsProcess(const WindowsProcess&) = delete;
  WindowsProcess& operator=(const WindowsProcess&) = delete;

  // Starts the program once; false when it could not be started or was started already.
  bool Start() override;
  ce::HANDLE GetHandle() const override { return process_; }
  ce::DWORD GetExitCode() const override;
  bool Lookup(std::wstring& text, const std::wstring& name) const override;

 private:
  std::wstring path_;
  std::wstring arguments_;
  std::map<std::wstring, std::wstring> values_;
  ce::HANDLE process_ = nullptr;
  ce::HANDLE thread_ = nullptr;
};

}  // namespace OrvaUtils::Concurrency
