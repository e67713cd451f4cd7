/*
 * Puts the terminal back when an ending signal arrives. SaveTerminalModes and AddTerminalReset
 * fill a global beforehand, so the handler only writes prepared bytes and restores saved modes.
 * ArmTerminalRestore installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT, which restores
 * the terminal, puts the previous action back and raises the signal again.
 */
#include "host/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace ce::host {

bool OnTerminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

bool InputGone() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  // With a zero timeout, only a hang-up or error on stdin counts as gone. Input that is merely
  // pending does not.
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

namespace {

// What puts the terminal back, prepared while the front end runs so that a handler only writes it.
struct SavedTerminal {
  volatile sig_atomic_t on = 0;
  termios modes{};
  char reset[256] = {0};
  std::size_t resetLength = 0;
};
SavedTerminal gTerminal;
struct sigaction gPrevious[NSIG];

void OnEndingSignal(int sig) {
  // The flag is cleared first, so a second signal does not restore the terminal twice.
  if (gTerminal.on) {
    gTerminal.on = 0;
    ssize_t ignored = ::write(STDOUT_FILENO, gTerminal.reset, gTerminal.resetLength);
    (void)ignored;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &gTerminal.modes);
  }
  ::sigaction(sig, &gPrevious[sig], nullptr);
  ::raise(sig);
}

}  // namespace

bool SaveTerminalModes() {
  termios modes{};
  if (::tcgetattr(STDIN_FILENO, &modes) != 0) return false;
  gTerminal.modes = modes;
  gTerminal.resetLength = 0;
  return true;
}

void AddTerminalReset(const char* text) {
  // A null pointer, or one with the value -1, adds nothing.
  if (!text || text == reinterpret_cast<const char*>(-1)) return;
  std::size_t n = std::strlen(text);
  // Text that would not fit is dropped whole rather than cut.
  if (gTerminal.resetLength + n >= sizeof gTerminal.reset) return;
  std::memcpy(gTerminal.reset + gTerminal.resetLength, text, n);
  gTerminal.resetLength += n;
}

void ArmTerminalRestore() {
  gTerminal.on = 1;
  struct sigaction on {};
  on.sa_handler = OnEndingSignal;
  sigemptyset(&on.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &on, &gPrevious[sig]);
}

bool DisarmTerminalRestore() {
  // The handlers stay installed, but they skip the restore and only pass the signal on.
  if (!gTerminal.on) return false;
  gTerminal.on = 0;
  return true;
}

}  // namespace ce::host
