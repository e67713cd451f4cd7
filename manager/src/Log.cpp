/*
 * Copies the logger's numbered files to another folder under a suffix, and turns such copies back
 * into log files. Each name is baseName + index + extension, for indexes 0 to maxFileCount - 1.
 */
#include "Log.h"

#include "OrvaUtils/IFileSystem.h"

namespace {

std::wstring LogFileName(const Logger& logger, std::int32_t index) {
  return logger.baseName + std::to_wstring(index) + logger.extension;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  std::wstring path;
  OrvaUtils::IO::IFileSystem::Instance()->Combine(path, folder, name);
  return path;
}

}  // namespace

bool CarryLogFiles(const std::wstring& from, const std::wstring& to) {
  Logger& logger = Logger::Instance();
  logger.MoveTo(logger.directory);  // the open file closed: a copy reads it whole
  auto& fs = *OrvaUtils::IO::IFileSystem::Instance();
  bool copied = true;
  for (std::int32_t index = 0; index < logger.maxFileCount; ++index) {
    const std::wstring source = Join(from, LogFileName(logger, index));
    if (fs.FileExists(source))
      copied = fs.CopyFile(source, Join(to, LogFileName(logger, index) + kCarriedLogSuffix), true) && copied;
  }
  return copied;
}

void AdoptCarriedLogFiles(const std::wstring& folder) {
  Logger& logger = Logger::Instance();
  logger.MoveTo(folder);
  auto& fs = *OrvaUtils::IO::IFileSystem::Instance();
  for (std::int32_t index = 0; index < logger.maxFileCount; ++index) {
    const std::wstring log = Join(folder, LogFileName(logger, index));
    const std::wstring carried = log + kCarriedLogSuffix;
    if (!fs.FileExists(carried)) continue;
    // An existing log of the same index is deleted first, so the carried file takes over its name.
    if (fs.FileExists(log)) fs.Delete(log);
    fs.MoveFile(carried, log);
  }
}
