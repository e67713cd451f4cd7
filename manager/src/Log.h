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

// The log of a restore across image 17 outlives the card's formatting: the first phase carries its
// log files ("vestrum_log0.txt" ...) to the external disk under names the logger leaves alone (the
// suffix after them), the manager folder's copy brings them back to the card, and the Vestrum that
// goes on there adopts them as its log files. The log file open now is closed first (the next
// record opens the most recently written one of the log's folder again). False when a file could
// not be copied.
inline constexpr const wchar_t* kCarriedLogSuffix = L".carried";
bool CarryLogFiles(const std::wstring& from, const std::wstring& to);
// Carried log files in folder become its log files, and the log goes on there.
void AdoptCarriedLogFiles(const std::wstring& folder);

constexpr std::int32_t kLogError = 1;
constexpr std::int32_t kLogInfo = 2;
constexpr std::int32_t kLogDebug = 3;
