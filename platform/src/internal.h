// Internals shared by the services of the platform layer. Not for system code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "panel/panel.h"
#include "ce/text.h"
#include "ce/types.h"

namespace ce::detail {

// ---- Handles -------------------------------------------------------------------------------
// Every kernel object a process holds is reached through its handle table. Closing a handle drops
// the table's reference; the object goes when its last reference does.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual const char* Kind() const = 0;
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; false (and error 6) when it is not a handle of this process.
bool RemoveHandle(HANDLE handle);

// ---- Text (ce/text.h) -----------------------------------------------------------------------
using ce::EqualsNoCase;
using ce::FoldCase;
using ce::FoldChar;
inline std::string ToUtf8(std::wstring_view text) { return WideToUtf8(text); }
inline std::wstring FromUtf8(std::string_view text) { return Utf8ToWide(text); }
inline std::string ToUtf16Le(std::wstring_view text) { return WideToUtf16Le(text); }
inline std::wstring FromUtf16Le(std::string_view bytes) { return Utf16LeToWide(bytes); }

// ---- Faults --------------------------------------------------------------------------------
// The error an injected fault gives for this request of target, if one is due (panel.xml faults and
// those injected in-process by tests count requests per process).
std::optional<DWORD> TakeFault(const std::string& target);

// ---- Host helpers --------------------------------------------------------------------------
bool HostIsDir(const std::string& path);
bool HostExists(const std::string& path);
// mkdir -p; true when the folder exists afterwards.
bool HostMakeDirs(const std::string& path);
// Removes a host tree (files, folders, links not followed).
void HostRemoveTree(const std::string& path);
std::optional<std::string> HostReadFile(const std::string& path);
// Writes through a temporary file and rename, so a reader never sees half a file.
bool HostWriteFileAtomic(const std::string& path, std::string_view content);

// An exclusive lock on a host lock file (created when missing) for the owner's lifetime; it
// serialises writers of a panel-wide table across processes and dies with its process.
class HostFileLock {
 public:
  // Exclusive unless shared: readers that list a folder share it, writers that replace its files
  // take it alone, so a listing never misses a file replaced meanwhile.
  explicit HostFileLock(const std::string& path, bool shared = false);
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Text kept as one line of a record file under run/: '%', tab, CR and LF are escaped as %XX.
// Unescaping takes what is not a valid escape as it stands.
std::string EscapeLine(std::wstring_view text);
std::wstring UnescapeLine(std::string_view text);

}  // namespace ce::detail
