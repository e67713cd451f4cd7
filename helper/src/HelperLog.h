// Log lines of the helper: the level is tested before the text is handed over.
#pragma once

#include <cstdint>
#include <string>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/Logger.h"

constexpr std::int32_t kLogError = 1;
constexpr std::int32_t kLogInfo = 2;
constexpr std::int32_t kLogDebug = 3;

inline bool LogWanted(std::int32_t level) {
  Logger& logger = Logger::Instance();
  return logger.IsEnabled() && level <= logger.level;
}

inline void LogText(std::int32_t level, const std::wstring& text) {
  if (LogWanted(level)) Logger::Instance().Write(text, level);
}

// Runs the body of a helper thread, or one round of it: no exception may leave a thread, so one that
// ends the work is logged here.
template <typename Work>
void RunLogged(Work&& work) {
  try {
    work();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, e.GetMessage());
  } catch (...) {
    LogText(kLogError, L"Generic exception");
  }
}
