// Input to the emulated panel: touches and user activity, and the power manager that turns
// activity into the user-activity events of ce/devmgr.h (control face: `panel input`, tests).
#pragma once

#include "ce/types.h"

namespace ce {

// A touch at (x, y) on the panel: WM_LBUTTONDOWN and WM_LBUTTONUP through every mouse hook of every
// panel process. Returns the number of processes reached.
int FeedTouch(int x, int y);

// A touch or key: the user is active (from `panel input touch|activity` and the touch feeder).
// Starts the power manager in this process when it does not run yet.
void SignalUserActivity();
// The user went idle at once (`panel input idle`), without waiting for the idle time.
void SignalUserIdle();
// Runs the power manager in this process until StopPowerManager or exit: it keeps both events in
// existence (showing the state when this returns) and turns activity into idle once idleTimeoutMs
// pass without new activity (whichever process signalled it). Activity that came while no power
// manager ran turns idle as soon as one starts and finds its idle time passed. Starting it twice is
// harmless; OpenEventW of one of its events starts it where no process holds them.
void StartPowerManager();
void StopPowerManager();

}  // namespace ce
