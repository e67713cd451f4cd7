// The terminal front end (ncurses): draws the window the technician works in and the windows under
// it, message boxes and the file dialog as overlays, and turns keys and mouse clicks into the
// technician's input. It works inside the dialog manager's modal loops, which wait on the terminal
// as well as on the thread's messages and timers, so posted messages and timers keep running while
// it waits for a key.
//
// Keys: Tab / Shift-Tab and the arrows move the focus (a control scrolled out of view is scrolled
// into it); Space and Enter press (Enter presses the default button when the focus is on no push
// button); Escape sends the cancel command, after asking when it would close the program's main
// window; the arrows and Page Up / Page Down scroll a focused scroll bar or text. A mouse click is a
// touch. The keys are shown on the bottom border of the window in use.
//
// The terminal is put back as it was when the program ends, also when a signal ends it (the panel's
// polite SIGTERM at a reboot or shutdown, Ctrl-C): only async-signal-safe calls run then.
#include <langinfo.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "host/terminal.h"
#include "ce/sync.h"
#include "frontend/screen.h"
#include "process/process_table.h"
#include "window/window_core.h"

// After the layer's headers: curses defines TRUE and FALSE as macros.
#include <curses.h>
#include <term.h>

namespace ce::detail {
namespace {

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

bool Scrollable(HWND hwnd) {
  auto kind = KindOf(hwnd);
  return kind == ControlKind::ScrollBar || (kind == ControlKind::Edit && (StyleOf(hwnd) & WS_VSCROLL));
}

// Tab stops: buttons and scroll bars with WS_TABSTOP, and texts with a scroll bar (so that their
// text can be scrolled from the keyboard).
bool Focusable(HWND hwnd) {
  auto kind = KindOf(hwnd);
  if (kind == ControlKind::Edit) return (StyleOf(hwnd) & WS_VSCROLL) != 0;
  if (!(StyleOf(hwnd) & WS_TABSTOP)) return false;
  if (kind == ControlKind::ScrollBar) return true;
  return kind == ControlKind::Button && (StyleOf(hwnd) & BS_TYPEMASK) != BS_GROUPBOX;
}

void Collect(HWND hwnd, std::vector<HWND>& out) {
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    if (Focusable(c) && EnabledDeep(c)) out.push_back(c);
    Collect(c, out);
  }
}

void EndCurses() {
  if (!host::DisarmTerminalRestore()) return;
  std::printf("\033[?1002l");
  std::fflush(stdout);
  endwin();
}

// The program's name for the question before Escape closes its main window.
std::wstring ProgramName() {
  if (auto self = SelfRecord()) {
    std::wstring name = ImageFileName(self->image);
    auto dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
  }
  return FromUtf8(program_invocation_short_name);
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
    if (dirty_) {
      FixFocus();
      Draw();
    }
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
    } else {
      mvaddch(y, x, '?');
    }
  }

  // ---- Dialogs
  void Key(bool code, wint_t ch) {
    ModalSession* m = InnermostModal();
    if (m && m->kind == ModalKind::FileDialog) {
      FileKey(*m, code, ch);
      return;
    }
    if (code && ch == KEY_MOUSE) {
      Mouse();
      return;
    }
    if (code && ch == KEY_RESIZE) return;
    HWND root = ActiveRoot();
    if (!root) return;
    HWND focus = GetFocus();
    if (focus && (!IsWindow(focus) || (focus != root && !IsChildOf(root, focus)))) focus = nullptr;
    if (!code) {
      switch (ch) {
        case L'\t': Move(root, focus, +1); return;
        case 27: Escape(root); return;
        case L' ': Press(focus); return;
        case L'\n':
        case L'\r': Enter(root, focus); return;
        default: return;
      }
    }
    switch (ch) {
      case KEY_BTAB: Move(root, focus, -1); return;
      case KEY_ENTER: Enter(root, focus); return;
      case KEY_UP:
      case KEY_DOWN:
        if (focus && Scrollable(focus)) Scroll(focus, ch == KEY_UP ? SB_LINEUP : SB_LINEDOWN);
        else Move(root, focus, ch == KEY_UP ? -1 : +1);
        return;
      case KEY_LEFT: Move(root, focus, -1); return;
      case KEY_RIGHT: Move(root, focus, +1); return;
      case KEY_PPAGE:
      case KEY_NPAGE:
        if (focus && Scrollable(focus)) Scroll(focus, ch == KEY_PPAGE ? SB_PAGEUP : SB_PAGEDOWN);
        return;
      default: return;
    }
  }

  void Move(HWND root, HWND focus, int step) {
    std::vector<HWND> stops;
    Collect(root, stops);
    if (stops.empty()) return;
    auto it = std::find(stops.begin(), stops.end(), focus);
    std::size_t i;
    if (it == stops.end()) i = step > 0 ? 0 : stops.size() - 1;
    else i = (static_cast<std::size_t>(it - stops.begin()) + stops.size() + static_cast<std::size_t>(step)) % stops.size();
    SetFocus(stops[i]);
    ScrollIntoView(stops[i]);
  }

  // The focus always rests on a control the technician can see and use: a window that opens, a page
  // that replaces another, or a control that goes away or is disabled leaves it on the first one.
  void FixFocus() {
    HWND root = ActiveRoot();
    if (!root) return;
    HWND focus = GetFocus();
    if (focus && IsWindow(focus) && IsChildOf(root, focus) && ShownDeep(focus) && EnabledDeep(focus) &&
        Focusable(focus))
      return;
    std::vector<HWND> stops;
    Collect(root, stops);
    if (!stops.empty()) SetFocus(stops.front());
  }

  // Escape on the program's main window would end the program: the technician is asked first.
  void Escape(HWND root) {
    ModalSession* m = InnermostModal();
    bool mainWindow = (!m || (m->kind == ModalKind::Dialog && ModalStack().size() == 1)) &&
                      !GetWindow(root, GW_OWNER) && !(StyleOf(root) & WS_CHILD);
    if (mainWindow) {
      std::wstring question = L"Quit " + ProgramName() + L"?";
      std::wstring caption = TextOf(root);
      if (MessageBoxW(root, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
      if (!IsWindow(root)) return;
    }
    if (m) {
      CancelSession(*m);
      return;
    }
    SendMessageW(root, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(root, IDCANCEL)));
  }

  static std::wstring TextOf(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    return text;
  }

  void Press(HWND focus) {
    std::string why;
    if (!focus || !Focusable(focus) || Scrollable(focus)) return;
    ScrollIntoView(focus);  // what Space acts on is seen
    ClickControl(focus, why);
  }

  void Enter(HWND root, HWND focus) {
    std::string why;
    if (focus && KindOf(focus) == ControlKind::Button && (StyleOf(focus) & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
      ScrollIntoView(focus);
      ClickControl(focus, why);
      return;
    }
    // The default button of the innermost dialog holding the focus, else of the window.
    HWND dialog = focus ? GetParent(focus) : root;
    if (!dialog || KindOf(dialog) != ControlKind::Dialog) dialog = root;
    int id = LOWORD(static_cast<std::uintptr_t>(SendMessageW(dialog, DM_GETDEFID, 0, 0)));
    HWND button = FindControl(dialog, id);
    if (!button && dialog != root) button = FindControl(root, id);
    if (button) ClickControl(button, why);
  }

  void Scroll(HWND control, WORD code) {
    std::string why;
    // A step of a scroll bar control is the program's unit; one key moves one cell's worth.
    int times = KindOf(control) == ControlKind::Edit ? 1 : kCellHeight;
    ScrollBy(control, code, times, why);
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
          SendMessageW(root, WM_CLOSE, 0, 0);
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
  void Choose(ModalSession& session, const std::wstring& name) {
    std::wstring why;
    if (!ChooseFile(session, name, why, view_.folder)) view_.message = why;
  }

  void Open(ModalSession& session, int index) {
    if (index < 0 || index >= static_cast<int>(view_.entries.size())) return;
    const auto& [name, folder] = view_.entries[static_cast<std::size_t>(index)];
    if (!folder) {
      view_.name = name;
      if (!session.file.save) Choose(session, name);
      return;
    }
    if (name == L"..") {
      auto slash = view_.folder.rfind(L'\\');
      view_.folder = slash == 0 || slash == std::wstring::npos ? L"\\" : view_.folder.substr(0, slash);
    } else {
      view_.folder = view_.folder == L"\\" ? L"\\" + name : view_.folder + L"\\" + name;
    }
    view_.message.clear();
    view_.Load(session.file);
  }

  void FileKey(ModalSession& session, bool code, wint_t ch) {
    if (code && ch == KEY_MOUSE) {
      FileMouse(session);
      return;
    }
    int count = static_cast<int>(view_.entries.size());
    if (!code) {
      if (ch == 27) {
        CancelSession(session);
      } else if (ch == L'\t') {
        view_.focus = (view_.focus + 1) % 4;
      } else if (ch == L'\n' || ch == L'\r') {
        if (view_.focus == 0) Open(session, view_.selected);
        else if (view_.focus == 3) CancelSession(session);
        else Choose(session, view_.name);
      } else if (ch == 127 || ch == 8) {
        if (view_.focus == 1 && !view_.name.empty()) view_.name.pop_back();
        else if (view_.focus == 0 && view_.folder != L"\\") Open(session, 0);
      } else if (ch >= 0x20) {
        view_.focus = 1;
        view_.name += static_cast<wchar_t>(ch);
      }
      return;
    }
    switch (ch) {
      case KEY_BTAB: view_.focus = (view_.focus + 3) % 4; break;
      case KEY_UP: if (view_.selected > 0) --view_.selected; view_.focus = 0; break;
      case KEY_DOWN: if (view_.selected + 1 < count) ++view_.selected; view_.focus = 0; break;
      case KEY_PPAGE: view_.selected = std::max(0, view_.selected - 10); break;
      case KEY_NPAGE: view_.selected = std::max(0, std::min(count - 1, view_.selected + 10)); break;
      case KEY_BACKSPACE:
        if (view_.focus == 1 && !view_.name.empty()) view_.name.pop_back();
        else if (view_.focus == 0 && view_.folder != L"\\") Open(session, 0);
        break;
      case KEY_ENTER:
        FileKey(session, false, L'\n');
        break;
      default: break;
    }
  }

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
      if (entry.second) Open(session, index);
      else view_.name = entry.first;
    } else if (parts.name.Contains(ev.x, ev.y)) {
      view_.focus = 1;
    } else if (parts.ok.Contains(ev.x, ev.y)) {
      Choose(session, view_.name);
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
