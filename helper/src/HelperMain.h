// VestrumHelper's start and end: one instance, its log, its installation, then the module manager
// until the quit message. Every step reports its failures through exitCode (1 after a failure that
// a handler caught, 0 once the module manager's loop ended normally).
#pragma once

class NamedMutex;

// The helper's log: "helper_log" files in "\MMCMemory\Vestrum" (made when missing), two of at
// most 102400 bytes each; the level stays at its default.
void ConfigureLogger();
// True when the module manager is to run.
bool InitHelper(NamedMutex& mutex, int& exitCode);
// Builds the dispatcher, the USB monitor and the modules, runs the message loop until the quit
// message, and tears them down again.
void RunModuleManager(int& exitCode);
// The program; its exit code.
int HelperMain();
