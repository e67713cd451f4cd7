#include "Support.h"

#include "OrvaUtils/Logger.h"
#include "OrvaUtils/PlatformInfo.h"

namespace repository::applications {

OrvaUtils::IO::IFileSystem& Fs() { return *OrvaUtils::IO::IFileSystem::Instance(); }

std::wstring Combine(const std::wstring& first, const std::wstring& second) {
  std::wstring out;
  Fs().Combine(out, first, second);
  return out;
}

bool IsOnVolume(const std::wstring& path, const std::wstring& volume) { return Fs().IsInsideDirectory(volume, path); }

int PanelKind() { return PlatformInfo::Instance().kind; }

void Log(std::int32_t level, const std::wstring& text) {
  Logger& logger = Logger::Instance();
  if (logger.IsEnabled() && level <= logger.level) logger.Write(text, level);
}

}  // namespace repository::applications
