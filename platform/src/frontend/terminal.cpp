// The terminal front end (ncurses): draws the window the technician works in and the windows under
// it, message boxes and the file dialog as overlays, and turns keys and mouse clicks into the
// technician's input. It works inside the dialog manager's modal loops, which wait on the terminal
// as well as on the thread's messages and timers, so posted messages and timers keep running while
// it waits for a key.
//
// Keys (frontend/keys.h): Tab / Shift-Tab and the arrows move the focus (a control scrolled out of
// view is scrolled into it); Space and Enter press (Enter presses the default button when the focus
// is on no push button); Escape goes back from a page, and asks before it closes the program's main
// window; the arrows, Page Up / Page Down, Home and End scroll a focused scroll bar or text, and move
// in the file dialog's list. A mouse click is a touch. Ctrl-L draws the whole screen again (at the
// terminal's size now), as a terminal that attaches to the panel's screen asks. The keys are shown on
// the bottom border of the window in use.
//
// The terminal is put back as it was when the program ends, also when a signal ends it (the panel's
// polite SIGTERM at a reboot or shutdown, Ctrl-C): only async-signal-safe calls run then.
#include <langinfo.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "host/display.h"
#include "host/terminal.h"
#include "ce/sync.h"
#include "frontend/keys.h"
#include "frontend/screen.h"
#include "process/process_table.h"
#include "window/window_core.h"

// After the layer's headers: curses defines TRUE and FALSE as macros.
#include <curses.h>
#include <term.h>

namespace ce::detail {
namespace {

void EndCurses() {
  if (!host::DisarmTerminalRestore()) return;
  std::printf("\033[?1002l");
  std::fflush(stdout);
  endwin();
}

class TerminalFrontEnd : public FrontEnd {
 public:
  explicit TerminalFrontEnd(bool utf8) : utf8_(utf8) {}

  const char* Name() const override { return "terminal"; }

  void Idle(ModalSession& session) override {
    if (session.kind == ModalKind::FileDialog && view_.serial != session.serial) {
      view_ = FileView{};
      view_.serial = session.serial;
      view_.folder = session.file.folder;
      view_.name = session.file.initialName;
      view_.focus = session.file.initialName.empty() ? 0 : 1;
      view_.Load(session.file);
      dirty_ = true;
    }
    if (dirty_) Draw();
  }

  int InputFd() override { return inputGone_ ? -1 : host::kStandardInput; }

  void Input() override {
    if (inputGone_) return;
    // A terminal that went away stays readable for ever: stop waiting on it.
    if (host::InputGone()) inputGone_ = true;
    wint_t ch = 0;
    for (int guard = 0; guard < 256; ++guard) {
      int r = get_wch(&ch);
      if (r == ERR) break;
      Key(r == KEY_CODE_YES, ch);
      dirty_ = true;
    }
    if (dirty_) Draw();
  }

  void Changed(HWND) override { dirty_ = true; }

 private:
  void Draw() {
    dirty_ = false;
    SettleFocus();  // also after a key: a page that opened shows its focus at once
    ModalSession* m = InnermostModal();
    bool fileOpen = m && m->kind == ModalKind::FileDialog && view_.serial == m->serial;
    screen_ = Layout(COLS, LINES, GetFocus(), fileOpen ? &view_ : nullptr);
    erase();
    for (int y = 0; y < screen_.Rows(); ++y) {
      for (int x = 0; x < screen_.Cols(); ++x) {
        const Cell& c = screen_.At(x, y);
        attr_t a = A_NORMAL;
        if (c.attr & kBold) a |= A_BOLD;
        if (c.attr & kReverse) a |= A_REVERSE;
        if (c.attr & kDim) a |= A_DIM;
        attrset(a);
        if (c.ch == L' ' && a == A_NORMAL) continue;
        Put(y, x, c.ch);
      }
    }
    attrset(A_NORMAL);
    move(LINES - 1, COLS - 1);
    refresh();
  }

  void Put(int y, int x, wchar_t ch) {
    chtype line = 0;
    switch (ch) {
      case kHLine: line = ACS_HLINE; break;
      case kVLine: line = ACS_VLINE; break;
      case kTopLeft: line = ACS_ULCORNER; break;
      case kTopRight: line = ACS_URCORNER; break;
      case kBottomLeft: line = ACS_LLCORNER; break;
      case kBottomRight: line = ACS_LRCORNER; break;
      case kUpArrow: line = ACS_UARROW; break;
      case kDownArrow: line = ACS_DARROW; break;
      case kTrack: line = ACS_CKBOARD; break;
      case kThumb: line = ACS_BLOCK; break;
      default: break;
    }
    if (line) {
      mvaddch(y, x, line);
    } else if (ch < 0x80 || utf8_) {
      wchar_t one[2] = {ch, 0};
      mvaddnwstr(y, x, one, 1);
    } else if (ch == kEllipsis) {
      mvaddch(y, x, '~');
    } else {
      mvaddch(y, x, '?');
    }
  }

  // ---- Dialogs
  void Key(bool code, wint_t ch) {
    ModalSession* m = InnermostModal();
    bool file = m && m->kind == ModalKind::FileDialog;
    if (code && ch == KEY_MOUSE) {
      if (file) FileMouse(*m);
      else Mouse();
      return;
    }
    if (code && ch == KEY_RESIZE) return;
    if (!code && ch == 0x0C) {
      int rows = 0, cols = 0;
      if (host::TerminalSize(host::kStandardOutput, rows, cols) && (rows != LINES || cols != COLS))
        resizeterm(rows, cols);
      clearok(curscr, TRUE);
      return;
    }
    if (file && !code && ch >= 0x20 && ch != 0x7F) {
      FileDialogType(view_, static_cast<wchar_t>(ch));
      return;
    }
    auto key = KeyOf(code, ch);
    if (!key) return;
    if (file) FileDialogKey(*m, view_, *key);
    else DialogKey(*key);
  }

  static std::optional<TerminalKey> KeyOf(bool code, wint_t ch) {
    if (!code) {
      switch (ch) {
        case L'\t': return TerminalKey::Tab;
        case 27: return TerminalKey::Escape;
        case L' ': return TerminalKey::Space;
        case L'\n':
        case L'\r': return TerminalKey::Enter;
        case 127:
        case 8: return TerminalKey::Backspace;
        default: return std::nullopt;
      }
    }
    switch (ch) {
      case KEY_BTAB: return TerminalKey::BackTab;
      case KEY_ENTER: return TerminalKey::Enter;
      case KEY_UP: return TerminalKey::Up;
      case KEY_DOWN: return TerminalKey::Down;
      case KEY_LEFT: return TerminalKey::Left;
      case KEY_RIGHT: return TerminalKey::Right;
      case KEY_PPAGE: return TerminalKey::PageUp;
      case KEY_NPAGE: return TerminalKey::PageDown;
      // Home and End come as these too, depending on the terminal's description.
      case KEY_HOME:
      case KEY_FIND:
      case KEY_A1: return TerminalKey::Home;
      case KEY_END:
      case KEY_SELECT:
      case KEY_C1:
      case KEY_LL: return TerminalKey::End;
      case KEY_BACKSPACE: return TerminalKey::Backspace;
      default: return std::nullopt;
    }
  }

  void Mouse() {
    MEVENT ev{};
    if (getmouse(&ev) != OK) return;
    HWND root = ActiveRoot();
    if (!root) return;
    auto point = CellToPixel(screen_, root, ev.x, ev.y);
    if (ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) {
      for (const auto& o : screen_.windows)
        if (o.hwnd == root && o.closeBox && ev.y == o.closeBox->second && ev.x >= o.closeBox->first &&
            ev.x < o.closeBox->first + 3) {
          CloseBox(root);
          return;
        }
      if (!point) return;
      last_ = *point;
      down_ = true;
      MouseDown(point->x, point->y);
      if (ev.bstate & BUTTON1_CLICKED) {
        down_ = false;
        MouseUp(point->x, point->y);
      }
    } else if (ev.bstate & BUTTON1_RELEASED) {
      if (!down_) return;
      down_ = false;
      if (point) last_ = *point;
      MouseUp(last_.x, last_.y);
    } else if (down_ && point) {
      last_ = *point;
      MouseMove(point->x, point->y);
    }
  }

  // ---- The file dialog
  void FileMouse(ModalSession& session) {
    MEVENT ev{};
    if (getmouse(&ev) != OK || !(ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) || !screen_.file) return;
    const auto& parts = *screen_.file;
    if (parts.list.Contains(ev.x, ev.y)) {
      int index = view_.top + ev.y - parts.list.top;
      if (index >= static_cast<int>(view_.entries.size())) return;
      view_.focus = 0;
      view_.selected = index;
      const auto& entry = view_.entries[static_cast<std::size_t>(index)];
      if (entry.second) {
        FileDialogOpen(session, view_, index);
      } else {
        view_.name = entry.first;
        view_.proposed = true;
      }
    } else if (parts.name.Contains(ev.x, ev.y)) {
      view_.focus = 1;
    } else if (parts.ok.Contains(ev.x, ev.y)) {
      FileDialogChoose(session, view_, view_.name);
    } else if (parts.cancel.Contains(ev.x, ev.y)) {
      CancelSession(session);
    }
  }

  bool utf8_;
  bool inputGone_ = false;
  std::atomic<bool> dirty_{true};  // windows may change on other threads
  FileView view_;
  Screen screen_{1, 1};
  bool down_ = false;
  POINT last_{0, 0};
};

}  // namespace

std::shared_ptr<FrontEnd> MakeTerminalFrontEnd() {
  if (!host::OnTerminal()) return nullptr;
  std::setlocale(LC_ALL, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!utf8 && std::setlocale(LC_CTYPE, "C.UTF-8")) utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!host::SaveTerminalModes()) return nullptr;
  if (!newterm(nullptr, stdout, stdin)) return nullptr;
  host::AddTerminalReset("\033[?1002l\033[?1006l\033[?1000l");
  for (const char* cap : {"sgr0", "rmkx", "cnorm", "rmcup"}) host::AddTerminalReset(tigetstr(const_cast<char*>(cap)));
  host::AddTerminalReset("\r\n");
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);
  mouseinterval(0);
  std::printf("\033[?1002h");  // button-motion reports, for dragging
  std::fflush(stdout);
  std::atexit(EndCurses);
  host::ArmTerminalRestore();
  return std::make_shared<TerminalFrontEnd>(utf8);
}

}  // namespace ce::detail
