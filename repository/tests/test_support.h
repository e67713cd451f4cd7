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
  return ce::testing::PutPanelFile(path, content);
}
inline bool Put(const std::wstring& path, const std::vector<std::uint8_t>& content) {
  return Put(path, std::string(content.begin(), content.end()));
}
inline std::optional<std::string> Get(const std::wstring& path) { return ce::testing::GetPanelFile(path); }
inline bool MakeDir(const std::wstring& path) { return ce::testing::MakePanelDir(path); }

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
