// Shared fixture of the file-system tests: a fresh panel and small file helpers over the panel API.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "OrvaUtils/WindowsFileSystem.h"
#include "ce/file.h"
#include "ce_testing.h"

namespace fstest {

// Writes a panel file through the platform, creating nothing else.
inline bool Put(const std::wstring& path, const std::string& content) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return false;
  ce::DWORD written = 0;
  bool ok = ce::WriteFile(h, content.data(), static_cast<ce::DWORD>(content.size()), &written, nullptr);
  ce::CloseHandle(h);
  return ok && written == content.size();
}

// The content of a panel file; nullopt when it cannot be read.
inline std::optional<std::string> Get(const std::wstring& path) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                                 ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[4096];
  ce::DWORD got = 0;
  while (ce::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ce::CloseHandle(h);
  return out;
}

// Keeps a file open the way a running program does, so it cannot be deleted (32) but can be moved.
class Holder {
 public:
  explicit Holder(const std::wstring& path)
      : handle_(ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr, ce::OPEN_EXISTING,
                                ce::FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, ce::INVALID_HANDLE_VALUE) << "cannot hold the file open";
  }
  ~Holder() {
    if (handle_ != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(handle_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  ce::HANDLE handle_;
};

class PanelFs : public ::testing::Test {
 protected:
  ce::testing::TempPanel panel_;
  OrvaUtils::IO::WindowsFileSystem fs_;

  bool IsFile(const std::wstring& path) { return fs_.FileExists(path); }
  bool IsDir(const std::wstring& path) { return fs_.DirectoryExists(path); }
  bool Gone(const std::wstring& path) { return !IsFile(path) && !IsDir(path); }
};

}  // namespace fstest
