// The device face of the panel platform: every call a panel program may make on a device. What
// drives the emulator (panel.xml, faults, clocks, front ends, boot …) is the control face,
// panel/control.h; this layer's own extensions are in ce/ext.h.
#pragma once

#include "ce/types.h"
#include "ce/device.h"
#include "ce/dialog.h"
#include "ce/devmgr.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "ce/library.h"
#include "ce/network.h"
#include "ce/power.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "ce/shell.h"
#include "ce/storage.h"
#include "ce/sync.h"
#include "ce/text.h"
#include "ce/time.h"
#include "ce/window.h"
