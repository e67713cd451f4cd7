// Internals shared by the services of the platform layer. Not for system code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/paths.h"
#include "host/table.h"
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

// ---- Host ----------------------------------------------------------------------------------
// The files and folders of a panel (host/paths.h); the host itself is reached through host/.
inline host::PanelPaths PathsOf(const Panel& panel) { return host::PanelPaths(panel.Root()); }
// dev/ as a table: device state that outlives a boot, written durably under dev/.lock.
inline host::PanelTable DeviceState(const Panel& panel) { return host::PanelTable(PathsOf(panel).Dev(), true); }

// ---- The screen's keeper and the boot (frontend/display.cpp) ----------------------------------
// Started by the boot (the boot waits until it is ready); ended with the panel's processes.
void StartDisplayKeeper(const Panel& panel);
void EndDisplayKeeper(const Panel& panel);
// dev/booting names this process while it boots the panel.
void MarkBooting(const Panel& panel);
void UnmarkBooting(const Panel& panel);

}  // namespace ce::detail
