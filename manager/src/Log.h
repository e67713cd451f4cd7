// Log lines of the manager: the level is tested before the text is built.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "OrvaUtils/Logger.h"

inline bool LogWanted(std::int32_t level) {
  Logger& logger = Logger::Instance();
  return logger.IsEnabled() && level <= logger.level;
}

inline void LogText(std::int32_t level, const std::wstring& text) {
  if (LogWanted(level)) Logger::Instance().Write(text, level);
}

constexpr std::int32_t kLogError = 1;
constexpr std::int32_t kLogInfo = 2;
constexpr std::int32_t kLogDebug = 3;
