// The whole API of the panel platform.
#pragma once

#include "ce/types.h"
#include "ce/device.h"
#include "ce/dialog.h"
#include "ce/devmgr.h"
#include "ce/file.h"
#include "ce/frontend.h"
#include "ce/library.h"
#include "ce/network.h"
#include "ce/panel.h"
#include "ce/power.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "ce/storage.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "ce/window.h"
