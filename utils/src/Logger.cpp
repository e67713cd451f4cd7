/*
 * A process-wide singleton logger that formats each record as "timestamp;LEVEL;text". It sends
 * records to standard output, standard error and a rotating log file, or queues them when
 * immediateWrite is off; the destructor emits whatever is still queued. Write is the single sink:
 * the other logging methods filter by level and convert to wide text, then call it. Write builds
 * the record and emits or queues it under mutex_, and notifies a copy of the listener list outside
 * that lock. The file path is worked out lazily. The directory defaults to the executable's
 * folder, and the index to the most recently written matching file; when a file grows past
 * maxFileSize, the index wraps modulo maxFileCount and the next file is truncated.
 */
#include "OrvaUtils/Logger.h"

#include <cstdio>
#include <cwchar>
#include <iostream>

#include "ce/file.h"
#include "ce/library.h"
#include "ce/time.h"

namespace {

// Formatted Printf output beyond 511 characters is cut off.
constexpr std::size_t kPrintfBuffer = 512;

// Lenient UTF-8: the logger must not throw on a stray surrogate, so such characters become U+FFFD.
std::string ToUtf8(const std::wstring& text) {
  std::string out;
  // The reserve assumes mostly ASCII text.
  out.reserve(text.size() + 16);
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    // Each wchar_t is taken as one code point. Any surrogate unit, and any value above U+10FFFF,
    // becomes U+FFFD.
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Example: U+00E9 becomes C3 A9, because 0xC0|(0xE9>>6) is 0xC3 and 0x80|(0xE9&0x3F) is
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring Widen(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  // Each byte becomes the character with the same value 0–255; byte 0xC3 becomes U+00C3.
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

void Pad2(std::wstring& out, unsigned value) {
  // Writes two digits, taking the tens modulo 10. Values above 99 keep only their last two digits,
  // so 2024/100 gives "20".
  out.push_back(static_cast<wchar_t>(L'0' + value / 10 % 10));
  out.push_back(static_cast<wchar_t>(L'0' + value % 10));
}


}  // namespace

Logger& Logger::Instance() {
  // A function-local static, constructed on the first call and destroyed at process exit.
  static Logger instance;
  return instance;
}

Logger::Logger() = default;

Logger::~Logger() {
  try {
    std::lock_guard lock(mutex_);
    // Queued records exist only when immediateWrite is off; otherwise each one was emitted as it
    // was written.
    if (!immediateWrite) {
      for (const auto& record : queue_) Emit(record);
    }
    queue_.clear();
    CloseFile();
  } catch (...) {
    // Destructors never throw; whatever is left of the queue is lost with the process.
  }
}

void Logger::MoveTo(const std::wstring& folder) {
  std::lock_guard lock(mutex_);
  CloseFile();
  directory = folder;
  // -1 makes the next file write scan the new folder for its newest log.
  fileIndex = -1;
}

bool Logger::IsEnabled() const {
  // The output flags are read without the lock; listeners_ is checked under it.
  if (consoleOutput || debuggerOutput || fileOutput) return true;
  std::lock_guard lock(mutex_);
  return !listeners_.empty();
}

void Logger::Log(const std::wostream& stream, std::int32_t recordLevel) {
  if (recordLevel > level) return;
  // Only streams backed by a std::wstringbuf are logged. Any other stream buffer is dropped
  // without output.
  if (const auto* buffer = dynamic_cast<const std::wstringbuf*>(stream.rdbuf())) Write(buffer->str(), recordLevel);
}

void Logger::Write(const std::wstring& text, std::int32_t recordLevel) {
  // Lower numbers are more important. With level 2, DISPLAY, ERROR and INFO pass and DEBUG is
  // dropped.
  if (recordLevel > level) return;
  std::vector<Listener*> listeners;
  {
    std::lock_guard lock(mutex_);
    // The timestamp is taken under the lock, so queue order matches timestamp order.
    std::wstring record = Timestamp();
    record += L';';
    record += LevelName(recordLevel);
    record += L';';
    record += text;
    record += L'\n';
    if (immediateWrite) {
      Emit(record);
    } else {
      queue_.push_back(std::move(record));
    }
    // Listeners are raw pointers that the logger never deletes. Working on a copy lets the list
    // change during the loop, but a listener removed meanwhile may still receive this record.
    listeners = listeners_;
  }
  // Outside the lock, so that a listener may log itself.
  if (!listeners.empty()) {
    // Listeners get the bare text and level, not the formatted record.
    const LogEvent event{text, recordLevel};
    for (Listener* listener : listeners) listener->OnRecord(event);
  }
}

void Logger::LogNarrow(const std::string& text, std::int32_t recordLevel) {
  // The level check comes before widening, so filtered records skip the conversion.
  if (recordLevel > level) return;
  Write(Widen(text), recordLevel);
}

void Logger::LogNarrowStream(const std::ostringstream& stream, std::int32_t recordLevel) {
  if (recordLevel > level) return;
  Write(Widen(stream.str()), recordLevel);
}

void Logger::Printf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

void Logger::PrintfNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintfNarrow(format, args);
  va_end(args);
}

void Logger::VPrintf(const wchar_t* format, va_list args) {
  wchar_t buffer[kPrintfBuffer];
  buffer[0] = L'\0';
  std::vswprintf(buffer, kPrintfBuffer, format, args);
  // The last slot is terminated explicitly so the buffer ends in a terminator whatever vswprintf
  // returned. buffer[0] was cleared in case nothing was written.
  buffer[kPrintfBuffer - 1] = L'\0';
  // Printf output is always logged at level 2, INFO.
  Write(buffer, 2);
}

void Logger::VPrintfNarrow(const char* format, va_list args) {
  char buffer[kPrintfBuffer];
  buffer[0] = '\0';
  std::vsnprintf(buffer, kPrintfBuffer, format, args);
  buffer[kPrintfBuffer - 1] = '\0';
  Write(Widen(buffer), 2);
}

void Logger::AddListener(Listener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
}

void Logger::RemoveListener(Listener* listener) {
  std::lock_guard lock(mutex_);
  // std::erase removes every occurrence, so a listener added twice goes away with one call.
  std::erase(listeners_, listener);
}

std::wstring Logger::FormatHexDump(const std::uint8_t* bytes, std::size_t count) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  // Example: bytes 0A FF give "(2) -> 0a ff ", with a trailing space.
  std::wstring out = L"(" + std::to_wstring(count) + L") -> ";
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
    out.push_back(L' ');
  }
  return out;
}

const wchar_t* Logger::LevelName(std::int32_t recordLevel) {
  switch (recordLevel) {
    case 0:
      return L"DISPLAY";
    case 1:
      return L"ERROR";
    case 2:
      return L"INFO";
    case 3:
      return L"DEBUG";
    default:
      return L"UNKNOWN";
  }
}

// Format is "YYYY-MM-DD HH:MM:SS,ticks", with the tick count unpadded. The year takes two Pad2
// calls: 2024 becomes "20" then "24".
std::wstring Logger::Timestamp() {
  ce::SYSTEMTIME now{};
  ce::GetSystemTime(&now);
  std::wstring out;
  out.reserve(32);
  Pad2(out, now.wYear / 100);
  Pad2(out, now.wYear % 100);
  out += L'-';
  Pad2(out, now.wMonth);
  out += L'-';
  Pad2(out, now.wDay);
  out += L' ';
  Pad2(out, now.wHour);
  out += L':';
  Pad2(out, now.wMinute);
  out += L':';
  Pad2(out, now.wSecond);
  out += L',';
  out += std::to_wstring(ce::GetTickCount());
  return out;
}

// Accepts a name that starts with baseName and ends with extension, with digits after optional
// blanks that follow baseName. Both comparisons are case-sensitive, and characters between the
// digits and the extension are not checked. For baseName "log" and extension ".txt", "log 3.txt"
// gives index 3.
bool Logger::IsLogFileName(const std::wstring& name, std::int32_t& index) const {
  if (name.compare(0, baseName.size(), baseName) != 0) return false;
  const std::size_t ext = name.rfind(extension);
  // Rejects a name where the extension would overlap baseName.
  if (ext == std::wstring::npos || ext + extension.size() != name.size() || ext < baseName.size()) return false;
  std::size_t pos = baseName.size();
  while (pos < name.size() && (name[pos] == L' ' || name[pos] == L'\t')) ++pos;
  if (pos >= name.size() || name[pos] < L'0' || name[pos] > L'9') return false;
  std::int64_t number = 0;
  while (pos < name.size() && name[pos] >= L'0' && name[pos] <= L'9') {
    number = number * 10 + (name[pos] - L'0');
    // Stopping once number reaches maxFileCount keeps index within [0, maxFileCount) and keeps
    // long digit runs from overflowing.
    if (number >= maxFileCount) return false;
    ++pos;
  }
  index = static_cast<std::int32_t>(number);
  return true;
}

std::int32_t Logger::ChooseFileIndex() {
  ce::WIN32_FIND_DATAW data{};
  const std::wstring pattern = directory + L"\\*";
  ce::UniqueFind find(ce::FindFirstFileW(pattern.c_str(), &data));
  // Returns 0 when the directory cannot be listed.
  if (!find) return 0;
  std::uint64_t newest = 0;
  std::int32_t chosen = 0;
  // continue inside a do-while jumps to the condition, so FindNextFileW still runs for skipped
  // names.
  do {
    std::int32_t index = 0;
    if (!IsLogFileName(data.cFileName, index)) continue;
    const std::uint64_t written =
        static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    // A strictly newer time is required, so on a tie the file seen first wins. The result is 0
    // when no file matches.
    if (written > newest) {
      newest = written;
      chosen = index;
    }
  } while (ce::FindNextFileW(find.get(), &data));
  return chosen;
}

std::wstring Logger::BuildFilePath() {
  // An explicit filePath bypasses directory and index. A rotation then reopens and truncates that
  // same file.
  if (!filePath.empty()) return filePath;
  if (directory.empty()) {
    wchar_t module[ce::MAX_PATH + 1] = {};
    ce::GetModuleFileNameW(nullptr, module, ce::MAX_PATH);
    std::wstring path(module);
    const std::size_t slash = path.rfind(L'\\');
    // The folder is everything before the last backslash. Without a backslash, directory stays
    // empty and the path starts at a backslash.
    directory = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  }
  if (fileIndex == -1) fileIndex = ChooseFileIndex();
  // Example: "\\Logs" + "\\" + "log" + "3" + ".txt".
  return directory + L"\\" + baseName + std::to_wstring(fileIndex) + extension;
}

bool Logger::OpenFile(const std::wstring& path, bool truncate) {
  CloseFile();
  // Shared read and write access lets the size reader in EmitToFile open the file while this
  // handle is open.
  ce::UniqueHandle file(ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                        nullptr, truncate ? ce::CREATE_ALWAYS : ce::OPEN_ALWAYS,
                                        ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // Without truncation, the pointer moves to the end so records append.
  if (!truncate) ce::SetFilePointer(file.get(), 0, nullptr, ce::FILE_END);
  file_ = std::move(file);
  return true;
}

void Logger::CloseFile() { file_.reset(); }

void Logger::Emit(const std::wstring& record) {
  // Returns before the UTF-8 conversion when no output is enabled.
  if (!consoleOutput && !debuggerOutput && !fileOutput) return;
  const std::string bytes = ToUtf8(record);
  if (consoleOutput) {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
  }
  if (debuggerOutput) {
    // The panel has no debugger channel; standard error plays it.
    std::cerr.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cerr.flush();
  }
  if (fileOutput) EmitToFile(bytes);
}

void Logger::EmitToFile(const std::string& bytes) {
  std::wstring path = BuildFilePath();
  // file_ stays open between records. The path is rebuilt on each call, but it is used only to
  // open a file when none is open and to measure the size.
  if (!file_ && !OpenFile(path, false)) return;
  if (maxFileSize != 0) {
    std::uint64_t size = 0;
    // Closed before a rotation truncates the file: an open reader would keep it from being replaced.
    if (ce::UniqueHandle reader{ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                                nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr)}) {
      ce::DWORD high = 0;
      // The error is cleared so that a size whose low part equals INVALID_FILE_SIZE can be told
      // apart from a failure. On failure, size stays 0 and no rotation happens.
      ce::SetLastError(ce::ERROR_SUCCESS);
      const ce::DWORD low = ce::GetFileSize(reader.get(), &high);
      if (low != ce::INVALID_FILE_SIZE || ce::GetLastError() == ce::ERROR_SUCCESS) {
        size = static_cast<std::uint64_t>(high) << 32 | low;
      }
    }
    // The size is measured before this record is written, so a file can pass the limit by one
    // record. With a limit of 1000, a 990-byte file takes a 50-byte record and reaches 1040; the
    // next write rotates.
    if (size > maxFileSize) {
      // The index wraps: with maxFileCount 5, index 4 goes to 5 and then to 0.
      if (++fileIndex >= maxFileCount) fileIndex = 0;
      path = BuildFilePath();
      // OpenFile has already closed the old file. If the new one fails to open, this record is
      // dropped, and the next call tries again on the new index's path.
      if (!OpenFile(path, true)) return;
    }
  }
  ce::DWORD written = 0;
  ce::WriteFile(file_.get(), bytes.data(), static_cast<ce::DWORD>(bytes.size()), &written, nullptr);
}
