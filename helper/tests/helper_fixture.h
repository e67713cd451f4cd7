// What the helper's tests share: the helper's log lines as a listener sees them.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaUtils/Logger.h"

// Collects every log record (debug included) while it lives; nothing goes to files.
class LogCapture : public Logger::Listener {
 public:
  LogCapture() {
    Logger& logger = Logger::Instance();
    logger.fileOutput = false;
    logger.level = 3;
    logger.AddListener(this);
  }
  ~LogCapture() override { Logger::Instance().RemoveListener(this); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnRecord(const LogEvent& event) override {
    std::lock_guard lock(mutex_);
    records_.push_back(event);
  }
  // The texts logged at that level (all levels with -1).
  std::vector<std::wstring> Texts(std::int32_t level = -1) const {
    std::lock_guard lock(mutex_);
    std::vector<std::wstring> out;
    for (const auto& r : records_)
      if (level < 0 || r.level == level) out.push_back(r.text);
    return out;
  }
  bool Has(const std::wstring& text) const {
    const auto texts = Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEvent> records_;
};
