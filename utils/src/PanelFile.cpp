#include "PanelFile.h"

#include <algorithm>

#include "ce/file.h"

namespace OrvaUtils::detail {

std::optional<std::string> ReadPanelFile(const std::wstring& path) {
  ce::HANDLE file = ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                    nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == ce::INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  ce::DWORD high = 0;
  const ce::DWORD low = ce::GetFileSize(file, &high);
  if (low != ce::INVALID_FILE_SIZE && high == 0) bytes.reserve(low);
  char chunk[65536];
  bool ok = true;
  for (;;) {
    ce::DWORD got = 0;
    if (!ce::ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  ce::CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

bool WritePanelFile(const std::wstring& path, std::string_view bytes) {
  ce::HANDLE file = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                    ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == ce::INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (!bytes.empty() && ok) {
    const auto part = static_cast<ce::DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    ce::DWORD written = 0;
    ok = ce::WriteFile(file, bytes.data(), part, &written, nullptr) && written == part;
    bytes.remove_prefix(part);
  }
  return ce::CloseHandle(file) && ok;
}

}  // namespace OrvaUtils::detail
