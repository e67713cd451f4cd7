// The process-wide logger. Callers build the text in a wide string stream, test IsEnabled() and
// `level` first, and hand text and level to Log. A record ("2024-03-07 09:05:01,815;INFO;text\n",
// UTC time and the tick count) goes to the console, the debugger output and rotating log files, as
// their flags say; listeners get the bare text and level.
//
// Log files are written as UTF-8 whatever the process locale. One lock keeps the formatting and
// emitting of a record, and the choice of the file index, from interleaving between threads.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ce/handle.h"

struct LogEvent {
  std::wstring text;
  std::int32_t level;
};

class Logger {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnRecord(const LogEvent& event) = 0;
  };

  // Built on first use, destroyed at exit (queued records are written then).
  static Logger& Instance();

  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Any sink switched on or any listener registered; the level is not looked at.
  bool IsEnabled() const;

  // The text of a wide string stream (std::wostringstream, std::wstringstream, or the stream that
  // `std::wostringstream() << …` gives back).
  void Log(const std::wostream& stream, std::int32_t level);
  void Write(const std::wstring& text, std::int32_t level);
  // Each byte becomes one wide character (no multi-byte decoding).
  void LogNarrow(const std::string& text, std::int32_t level);
  void LogNarrowStream(const std::ostringstream& stream, std::int32_t level);
  // Host printf rules into 512 characters (longer output is cut), written at level 2.
  void Printf(const wchar_t* format, ...);
  void PrintfNarrow(const char* format, ...);
  void VPrintf(const wchar_t* format, va_list args);
  void VPrintfNarrow(const char* format, va_list args);

  // Not owned; the same listener may be added twice. Remove drops every entry of it.
  void AddListener(Listener* listener);
  void RemoveListener(Listener* listener);

  // "(3) -> 01 ab ff " for the bytes 01 AB FF.
  static std::wstring FormatHexDump(const std::uint8_t* bytes, std::size_t count);
  // "DISPLAY", "ERROR", "INFO", "DEBUG", anything else "UNKNOWN".
  static const wchar_t* LevelName(std::int32_t level);
  // "YYYY-MM-DD hh:mm:ss,<tick count>", system time (UTC).
  static std::wstring Timestamp();

  // base name + digits + extension with a number below maxFileCount; leading blanks are allowed,
  // a sign is not (such a file was not written by this logger).
  bool IsLogFileName(const std::wstring& name, std::int32_t& index) const;
  // The index of the most recently written log file in the directory, 0 when there is none.
  std::int32_t ChooseFileIndex();
  // filePath, or directory\baseName<index>extension; fills directory and fileIndex on first use.
  std::wstring BuildFilePath();
  // From the next record on the log files are those of folder (empty: the program's own folder):
  // the file open now is closed, and the most recently written one there is continued. Closed, the
  // files can be copied whole meanwhile.
  void MoveTo(const std::wstring& folder);

  // Configuration, set by the program before its first record.
  bool consoleOutput = false;
  bool debuggerOutput = false;
  bool fileOutput = true;
  bool immediateWrite = true;
  std::wstring filePath;
  std::wstring directory;  // empty: the running program's folder
  std::wstring baseName = L"log";
  std::wstring extension = L".txt";
  std::int32_t maxFileCount = 1;
  std::uint32_t maxFileSize = 0;  // 0: no limit
  std::int32_t level = 2;

  // Index of the current log file; -1 until the first file write.
  std::int32_t fileIndex = -1;

 private:
  void Emit(const std::wstring& record);
  void EmitToFile(const std::string& bytes);
  bool OpenFile(const std::wstring& path, bool truncate);
  void CloseFile();

  mutable std::mutex mutex_;
  ce::UniqueHandle file_;  // the open log file, if any
  std::vector<std::wstring> queue_;
  std::vector<Listener*> listeners_;
};
