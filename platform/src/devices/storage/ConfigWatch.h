// Another panel process (the panel tool attaching a volume) may rewrite panel.xml at any time; a
// process notices it through this check, one stat of panel.xml per call.
#pragma once

#include "internal.h"

namespace ce::detail {

// Rereads panel.xml into the panel when the file changed since this process last read it; a
// damaged file leaves the view as it was.
void RefreshPanelConfig(Panel& panel);

}  // namespace ce::detail
