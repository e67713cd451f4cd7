// Another panel process (the panel tool attaching a volume) may rewrite panel.xml at any time; a
// process notices it through this check, one stat of panel.xml per call.
#pragma once

#include <cstdint>

#include "internal.h"

namespace ce::detail {

// Rereads panel.xml into the panel when the file changed since this process last read it; a
// damaged file leaves the view as it was.
void RefreshPanelConfig(Panel& panel);

// How many times this process has seen a panel.xml it had not read before (a rewrite, another
// panel, a panel made anew at the same place); state kept beside a panel's files can check itself
// again when this moves instead of on every call.
std::uint64_t PanelConfigChanges();

}  // namespace ce::detail
