// The panel's screen as a terminal: a pseudo-terminal that one keeper process per boot holds, which
// a panel program with no terminal of its own draws on, and which terminals attach to as watchers.
//
// Files in the keeper's folder (run/display): "sock" (the packet socket every client connects to)
// and "pid" ("<pid> <start>"); both go when the keeper ends. No file names the terminal: the keeper
// hands it over the socket, so only a live keeper gives it out, and a terminal number the host gives
// to somebody else once the keeper is gone reaches no panel program. Each side asks the kernel who
// the other is: the keeper serves its own host user and root; a client talks to a keeper of the
// panel's user (or root) only, before it sends a byte.
//
// A client's first packet says what it is. "take": a program that draws; the answer ("ok" with the
// terminal, or "busy") comes at once, and the screen is the program's while its connection lasts.
// "watch ROWS COLS": a watcher; after it, its packets carry keys, and each packet of the keeper
// starts with a tag: 'o' output, 's' a program draws now, 'e' none does. A new watcher makes the
// keeper type Ctrl-L, which asks the program to repaint.
#pragma once

#include <string>

namespace ce::host {

// The keeper's loop; returns when asked to end (SIGTERM) or when its folder goes. Exit code.
int RunDisplayKeeper(const std::string& dir);
// What names a keeper that is gone (ended by force): a client finds no screen there.
void ClearDisplay(const std::string& dir);

// This process draws on the panel's screen from now on: its standard input and output are the
// terminal the keeper handed over. owner: the panel's host user.
enum class TakeResult { Taken, NoScreen, InUse, Foreign };
TakeResult TakeDisplay(const std::string& dir, unsigned owner);

// Attaches this terminal to the screen until the detach key, the keeper's end, a signal that ends
// this process, or (endWhenProgramLeaves) the end of a program seen drawing there when no other takes
// the screen within a few seconds. The terminal is in raw mode meanwhile; its modes come back before
// this returns. Foreign: the keeper is not of the panel's user; nothing was sent to it.
enum class WatchEnd { Detached, Gone, Interrupted, NoDisplay, NoTerminal, Foreign, ProgramLeft };
struct WatchOptions {
  char detachKey = 0x1D;
  unsigned owner = 0;  // the panel's host user
  bool endWhenProgramLeaves = false;
};
WatchEnd WatchDisplay(const std::string& dir, const WatchOptions& options);

// Rows and columns of the terminal on fd; false when it is none.
bool TerminalSize(int fd, int& rows, int& cols);

}  // namespace ce::host
