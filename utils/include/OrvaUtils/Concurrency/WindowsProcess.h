#pragma once

#include "OrvaUtils/Concurrency/ISystem.h"
#include "ce/handle.h"

namespace OrvaUtils::Concurrency {

class WindowsProcess : public IProcess {
 public:
  WindowsProcess(std::wstring path, std::wstring arguments, std::map<std::wstring, std::wstring> values);
  ~WindowsProcess() override = default;
  WindowsProcess(const WindowsProcess&) = delete;
  WindowsProcess& operator=(const WindowsProcess&) = delete;

  // Starts the program once; false when it could not be started or was started already.
  bool Start() override;
  ce::HANDLE GetHandle() const override { return process_.get(); }
  ce::DWORD GetExitCode() const override;
  bool Lookup(std::wstring& text, const std::wstring& name) const override;

 private:
  std::wstring path_;
  std::wstring arguments_;
  std::map<std::wstring, std::wstring> values_;
  ce::UniqueHandle process_;
  ce::UniqueHandle thread_;
};

}  // namespace OrvaUtils::Concurrency
