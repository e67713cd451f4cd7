// Choosing the front end of the process from PANEL_UI.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/process.h"
#include "host/terminal.h"
#include "panel/frontend.h"
#include "dialog/dialog_core.h"

namespace ce {
namespace detail {
namespace {

struct Chosen {
  std::mutex mutex;
  std::shared_ptr<FrontEnd> frontEnd;
};

Chosen& C() {
  static auto* chosen = new Chosen;
  return *chosen;
}

std::shared_ptr<FrontEnd> Choose() {
  std::string value = host::EnvironmentValue("PANEL_UI");
  if (value.empty()) {
    // A program with no terminal of its own draws on the panel's screen, where one can watch it.
    if (!host::OnTerminal())
      if (auto screen = MakeDisplayFrontEnd()) return screen;
    value = host::OnTerminal() ? "terminal" : "headless";
  }
  if (value == "headless") return MakeHeadlessFrontEnd();
  if (value == "terminal") {
    if (auto terminal = MakeTerminalFrontEnd()) return terminal;
    std::fprintf(stderr, "PANEL_UI=terminal: no terminal to draw on; nothing will be shown\n");
    return MakeHeadlessFrontEnd();
  }
  if (value.rfind("script:", 0) == 0 && value.size() > 7) return MakeScriptFrontEnd(value.substr(7));
  std::fprintf(stderr, "PANEL_UI=%s: unknown front end (terminal, headless or script:FILE)\n", value.c_str());
  std::fflush(stderr);
  host::ExitNow(2);
}

}  // namespace

FrontEnd& CurrentFrontEnd() {
  std::shared_ptr<FrontEnd> frontEnd;
  {
    std::lock_guard lock(C().mutex);
    frontEnd = C().frontEnd;
  }
  if (!frontEnd) {
    auto made = Choose();
    std::lock_guard lock(C().mutex);
    if (!C().frontEnd) C().frontEnd = made;
    frontEnd = C().frontEnd;
  }
  return *frontEnd;  // the slot keeps it; a replaced one is kept alive below
}

void InstallFrontEnd(std::shared_ptr<FrontEnd> frontEnd) {
  static auto* retired = new std::vector<std::shared_ptr<FrontEnd>>;
  std::lock_guard lock(C().mutex);
  // A loop may still be inside the old one's Idle: it stays alive to the end of the process.
  if (C().frontEnd) retired->push_back(C().frontEnd);
  C().frontEnd = std::move(frontEnd);
}

}  // namespace detail

std::string FrontEndName() { return detail::CurrentFrontEnd().Name(); }

}  // namespace ce
