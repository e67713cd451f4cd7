/*
 * Reads a file's version resource and formats its file version, or gives "<unknown>" when the
 * block is too short, its signature differs or anything throws.
 */
#include "VersionText.h"

#include <cstdint>
#include <cwchar>

#include "repository/Version.h"

std::wstring GetFileVersionText(const std::wstring& path) {
  try {
    repository::ExeVersionInfo info(path);
    const auto& block = info.Block();
    // The fixed file information follows the 40-byte header of the block.
    if (block.size() < 44) return L"<unknown>";
    const std::uint32_t signature = block[40] | (block[41] << 8) | (block[42] << 16) |
                                    (static_cast<std::uint32_t>(block[43]) << 24);
    if (signature != 0xFEEF04BD) return L"<unknown>";
    repository::Version version;
    info.GetFileVersion(version);
    wchar_t text[64];
    std::swprintf(text, 64, L"%u.%u.%03u", version.major, version.minor, version.build);
    std::wstring result = text;
    if (version.revision > 0) result += L"." + std::to_wstring(version.revision);
    return result;
  } catch (...) {
    return L"<unknown>";
  }
}
