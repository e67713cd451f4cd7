// Shared helpers of the framework's tests: panel files through the platform and small comparisons.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "ce/file.h"
#include "ce_testing.h"

namespace repotest {

inline bool Put(const std::wstring& path, const std::string& content) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return false;
  ce::DWORD written = 0;
  bool ok = ce::WriteFile(h, content.data(), static_cast<ce::DWORD>(content.size()), &written, nullptr);
  ce::CloseHandle(h);
  return ok && written == content.size();
}

inline bool Put(const std::wstring& path, const std::vector<std::uint8_t>& content) {
  return Put(path, std::string(content.begin(), content.end()));
}

inline std::optional<std::string> Get(const std::wstring& path) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                                 ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[8192];
  ce::DWORD got = 0;
  while (ce::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ce::CloseHandle(h);
  return out;
}

inline bool MakeDir(const std::wstring& path) { return ce::CreateDirectoryW(path.c_str(), nullptr) != ce::FALSE; }

// The message of the OrvaUtils::Exception `f` throws, "no error" when it returns.
inline std::wstring ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const OrvaUtils::Exception& e) {
    return e.GetMessage();
  }
  return L"no error";
}

}  // namespace repotest
