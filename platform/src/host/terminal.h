// The controlling terminal, for the front ends.
#pragma once

namespace ce::host {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// Standard input and output are a terminal (the terminal front end can run).
bool OnTerminal();
// Standard input has hung up (the terminal went away).
bool InputGone();

// The terminal's modes and the bytes that put its screen back, kept while a front end draws on it,
// so that a signal ending the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT) puts the terminal back with
// async-signal-safe calls only and then takes its course.
// Saves the modes; false when standard input is no terminal.
bool SaveTerminalModes();
// Adds to the bytes written back (a null or missing capability is skipped).
void AddTerminalReset(const char* text);
// From now on a signal that ends the program puts the terminal back.
void ArmTerminalRestore();
// The program puts the terminal back itself: true for the first call after arming.
bool DisarmTerminalRestore();

}  // namespace ce::host
