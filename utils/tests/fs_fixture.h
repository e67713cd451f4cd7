// Shared fixture of the file-system tests: a fresh panel and small file helpers over the panel API.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "OrvaUtils/WindowsFileSystem.h"
#include "ce/file.h"
#include "ce_testing.h"

namespace fstest {

inline bool Put(const std::wstring& path, const std::string& content) {
  return ce::testing::PutPanelFile(path, content);
}
inline std::optional<std::string> Get(const std::wstring& path) { return ce::testing::GetPanelFile(path); }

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
