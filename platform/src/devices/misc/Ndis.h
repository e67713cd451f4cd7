// The NDIS adapters of the panel: those of panel.xml and the software adapters the registry
// described at boot, changed by registration at run time. The run-time part lives in run/ndis, so
// every panel process sees the same list and a boot starts afresh.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ce/types.h"
#include "host/table.h"
#include "panel/panel.h"

namespace ce::detail {

struct NdisAdapter {
  std::wstring name;
  std::wstring description;
  std::vector<std::uint8_t> mac;       // empty: no permanent address
  std::vector<std::wstring> bindings;  // empty: bound to every protocol
};

// In NDIS order: panel.xml adapters first, then software adapters in the order they came.
std::vector<NdisAdapter> NdisAdapters(const Panel& panel);
// Names compared without case.
std::optional<NdisAdapter> FindNdisAdapter(const Panel& panel, const std::wstring& name);

// 0, or 183 when present, 2 when HKLM "Comm\<instance>" is missing.
DWORD RegisterNdisAdapter(const Panel& panel, const std::wstring& instance);
// 0, or 2 when no such adapter.
DWORD DeregisterNdisAdapter(const Panel& panel, const std::wstring& instance);

// run/ndis: the adapter changes ("adapters") and the addresses added since boot (one record each).
host::PanelTable NdisTable(const Panel& panel);

}  // namespace ce::detail
