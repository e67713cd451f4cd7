// The panel's screen as a terminal: a pseudo-terminal that one keeper process per boot holds, which
// a panel program with no terminal of its own draws on, and which terminals attach to as watchers.
//
// Files in the keeper's folder (run/display): "sock" (packet socket of the watchers), "tty" (the
// pseudo-terminal's path), "lock" (held by the program that draws on it), "pid" ("<pid> <start>").
// A watcher's first packet is its size ("ROWS COLS"); after it, packets carry keys one way and
// output the other. A new watcher makes the keeper type Ctrl-L, which asks the program to repaint.
#pragma once

#include <string>

namespace ce::host {

// The keeper's loop; returns when asked to end (SIGTERM) or when its folder goes. Exit code.
int RunDisplayKeeper(const std::string& dir);

// This process draws on the panel's screen from now on: the lock is taken and the pseudo-terminal is
// its standard input and output. False when there is none, or another program draws on it.
bool TakeDisplay(const std::string& dir);

// Whether a program draws on the screen now.
bool DisplayInUse(const std::string& dir);

// Attaches this terminal to the screen until the detach key, the keeper's end or a signal that ends
// this process. The terminal is in raw mode meanwhile; its modes come back before this returns.
enum class WatchEnd { Detached, Gone, Interrupted, NoDisplay, NoTerminal };
WatchEnd WatchDisplay(const std::string& dir, char detachKey);

// Rows and columns of the terminal on fd; false when it is none.
bool TerminalSize(int fd, int& rows, int& cols);

}  // namespace ce::host
