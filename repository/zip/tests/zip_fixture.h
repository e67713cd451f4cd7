// Shared helpers of the archive tests: a fresh panel, panel files through the platform, and
// archives crafted on the host with names the writer would never produce.
#pragma once

#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ce/file.h"
#include "ce_testing.h"

namespace ziptest {

inline bool Put(const std::wstring& path, const std::string& content) {
  return ce::testing::PutPanelFile(path, content);
}
inline std::optional<std::string> Get(const std::wstring& path) { return ce::testing::GetPanelFile(path); }
inline bool MakeDir(const std::wstring& path) { return ce::testing::MakePanelDir(path); }

inline std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Incompressible bytes of a given length.
inline std::string Noise(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Every file below a host folder, as paths relative to it.
inline std::set<std::string> HostFiles(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), root).string());
  return out;
}

// Writes an archive on the host with exactly these stored names (raw bytes) and contents.
inline void CraftArchive(const std::string& hostPath, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile z = zipOpen64(hostPath.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(z, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
  }
  ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// Output of a host command and its exit status.
inline std::pair<int, std::string> RunHost(const std::string& command) {
  int status = -1;
  std::string out = ce::testing::RunHostCommand(command + " 2>&1", &status);
  return {status, out};
}

}  // namespace ziptest
