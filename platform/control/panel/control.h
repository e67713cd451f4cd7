// The control face of the platform: everything that drives the emulated panel rather than runs on
// it (panel.xml and faults, the clock, front ends, boot, the process table, the registry store,
// built-in modules, input, media). Tools, tests and benchmarks include it; the system's modules
// cannot (their CMake target does not see this folder).
#pragma once

#include "ce/ce.h"
#include "panel/boot.h"
#include "panel/clock.h"
#include "panel/frontend.h"
#include "panel/input.h"
#include "panel/modules.h"
#include "panel/os_image.h"
#include "panel/panel.h"
#include "panel/processes.h"
#include "panel/registry_store.h"
#include "panel/restore_mark.h"
#include "panel/screen.h"
#include "panel/storage.h"
