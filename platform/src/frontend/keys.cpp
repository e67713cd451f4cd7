#include "frontend/keys.h"

#include <algorithm>
#include <climits>

#include "internal.h"
#include "process/process_table.h"
#include "window/window_core.h"

namespace ce::detail {
namespace {

DWORD KeysStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

bool Scrollable(HWND hwnd) {
  auto kind = KindOf(hwnd);
  return kind == ControlKind::ScrollBar || (kind == ControlKind::Edit && (KeysStyleOf(hwnd) & WS_VSCROLL));
}

bool IsPushButton(HWND hwnd) {
  return hwnd && KindOf(hwnd) == ControlKind::Button && (KeysStyleOf(hwnd) & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
}

void Collect(HWND hwnd, std::vector<HWND>& out) {
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    if (Focusable(c) && EnabledDeep(c)) out.push_back(c);
    Collect(c, out);
  }
}

bool Usable(HWND root, HWND hwnd) {
  return hwnd && IsWindow(hwnd) && IsChildOf(root, hwnd) && ShownDeep(hwnd) && EnabledDeep(hwnd) && Focusable(hwnd);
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

void Move(HWND root, HWND focus, int step) {
  auto stops = TabStops(root);
  if (stops.empty()) return;
  auto it = std::find(stops.begin(), stops.end(), focus);
  std::size_t i;
  if (it == stops.end()) i = step > 0 ? 0 : stops.size() - 1;
  else i = (static_cast<std::size_t>(it - stops.begin()) + stops.size() + static_cast<std::size_t>(step)) % stops.size();
  SetFocus(stops[i]);
  ScrollIntoView(stops[i]);
  // The last control of a list that scrolls takes the list to its end, the first to its start, so
  // that its bar shows nothing more is there.
  if (HWND content = ScrollingContent(stops[i])) {
    if (i + 1 == stops.size() || !IsChildOf(content, stops[i + 1])) ScrollContentToEdge(content, true);
    else if (i == 0 || !IsChildOf(content, stops[i - 1])) ScrollContentToEdge(content, false);
  }
}

void Press(HWND focus) {
  std::string why;
  if (!focus || !Focusable(focus) || Scrollable(focus)) return;
  ScrollIntoView(focus);  // what Space acts on is seen
  ClickControl(focus, why);
}

void Enter(HWND root, HWND focus) {
  std::string why;
  if (IsPushButton(focus)) {
    ScrollIntoView(focus);
    ClickControl(focus, why);
    return;
  }
  // The default button of the innermost dialog holding the focus, else of the window.
  HWND dialog = focus ? GetParent(focus) : root;
  while (dialog && dialog != root && KindOf(dialog) != ControlKind::Dialog) dialog = GetParent(dialog);
  if (!dialog) dialog = root;
  for (;;) {
    int id = LOWORD(static_cast<std::uintptr_t>(SendMessageW(dialog, DM_GETDEFID, 0, 0)));
    HWND button = GetDlgItem(dialog, id);
    if (IsPushButton(button) && ShownDeep(button)) {
      ClickControl(button, why);
      return;
    }
    if (dialog == root) return;
    // A dialog inside a page (a list of boxes) takes the page's default.
    do dialog = GetParent(dialog);
    while (dialog && dialog != root && KindOf(dialog) != ControlKind::Dialog);
    if (!dialog) return;
  }
}

// Before the program's main window gets the cancel command from a key or its close box: the
// question whether to quit, No by default. True to go on (always for any other window).
bool ConfirmClose(HWND root) {
  ModalSession* m = InnermostModal();
  bool mainWindow = (!m || (m->kind == ModalKind::Dialog && ModalStack().size() == 1)) &&
                    !GetWindow(root, GW_OWNER) && !(KeysStyleOf(root) & WS_CHILD);
  if (!mainWindow) return true;
  std::wstring question = L"Quit " + ProgramName() + L"?";
  std::wstring caption = TextOf(root);
  if (MessageBoxW(root, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return false;
  return IsWindow(root) != FALSE;
}

// A page of the window (a child dialog with a Back or Cancel button of its own) goes back; the
// window itself gets the cancel command, after a question when that would end the program.
void Escape(HWND root, HWND focus) {
  for (HWND w = focus ? GetParent(focus) : nullptr; w && w != root; w = GetParent(w)) {
    if (KindOf(w) != ControlKind::Dialog) continue;
    HWND back = GetDlgItem(w, IDCANCEL);
    if (IsPushButton(back) && ShownDeep(back) && EnabledDeep(back)) {
      std::string why;
      ClickControl(back, why);
      return;
    }
  }
  if (!ConfirmClose(root)) return;
  ModalSession* m = InnermostModal();
  if (m) {
    CancelSession(*m);
    return;
  }
  SendMessageW(root, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(root, IDCANCEL)));
}

void Scroll(HWND control, TerminalKey key) {
  std::string why;
  if (key == TerminalKey::Home || key == TerminalKey::End) {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(control, SB_CTL, &si);
    ScrollTo(control, key == TerminalKey::Home ? si.nMin : std::max(si.nMin, si.nMax - std::max(0, static_cast<int>(si.nPage) - 1)), why);
    return;
  }
  WORD code = key == TerminalKey::Up ? SB_LINEUP : key == TerminalKey::Down ? SB_LINEDOWN
              : key == TerminalKey::PageUp ? SB_PAGEUP : SB_PAGEDOWN;
  // A step of a scroll bar control is the program's unit; one key moves one cell's worth.
  int times = KindOf(control) == ControlKind::Edit ? 1 : kCellHeight;
  ScrollBy(control, code, times, why);
}

std::wstring ParentFolder(const std::wstring& folder) {
  auto slash = folder.rfind(L'\\');
  return slash == 0 || slash == std::wstring::npos ? L"\\" : folder.substr(0, slash);
}

void EnterFolder(ModalSession& session, FileView& view, const std::wstring& folder) {
  view.folder = folder;
  view.message.clear();
  view.Load(session.file);
  // A save dialog keeps proposing its name in every folder; an open dialog waits for a choice.
  view.name = session.file.save ? session.file.initialName : L"";
  view.proposed = true;
}

}  // namespace

bool Focusable(HWND hwnd) {
  auto kind = KindOf(hwnd);
  if (kind == ControlKind::Edit) return (KeysStyleOf(hwnd) & WS_VSCROLL) != 0;
  if (!(KeysStyleOf(hwnd) & WS_TABSTOP)) return false;
  if (kind == ControlKind::ScrollBar) return true;
  return kind == ControlKind::Button && (KeysStyleOf(hwnd) & BS_TYPEMASK) != BS_GROUPBOX;
}

std::vector<HWND> TabStops(HWND root) {
  std::vector<HWND> stops;
  if (root) Collect(root, stops);
  return stops;
}

void SettleFocus() {
  HWND root = ActiveRoot();
  if (!root || Usable(root, GetFocus())) return;
  auto stops = TabStops(root);
  if (!stops.empty()) SetFocus(stops.front());
}

void DialogKey(TerminalKey key) {
  SettleFocus();
  HWND root = ActiveRoot();
  if (!root) return;
  HWND focus = GetFocus();
  if (focus && (!IsWindow(focus) || (focus != root && !IsChildOf(root, focus)))) focus = nullptr;
  switch (key) {
    case TerminalKey::Tab:
    case TerminalKey::Right:
      Move(root, focus, +1);
      return;
    case TerminalKey::BackTab:
    case TerminalKey::Left:
      Move(root, focus, -1);
      return;
    case TerminalKey::Up:
    case TerminalKey::Down:
      if (focus && Scrollable(focus)) Scroll(focus, key);
      else Move(root, focus, key == TerminalKey::Up ? -1 : +1);
      return;
    case TerminalKey::PageUp:
    case TerminalKey::PageDown:
    case TerminalKey::Home:
    case TerminalKey::End:
      if (focus && Scrollable(focus)) Scroll(focus, key);
      return;
    case TerminalKey::Space:
      Press(focus);
      return;
    case TerminalKey::Enter:
      Enter(root, focus);
      return;
    case TerminalKey::Escape:
      Escape(root, focus);
      return;
    case TerminalKey::Backspace:
      return;
  }
}

void CloseBox(HWND root) {
  if (!root || !ConfirmClose(root)) return;
  SendMessageW(root, WM_CLOSE, 0, 0);
}

void FileDialogOpen(ModalSession& session, FileView& view, int index) {
  if (index < 0 || index >= static_cast<int>(view.entries.size())) return;
  const auto [name, folder] = view.entries[static_cast<std::size_t>(index)];
  if (!folder) {
    view.name = name;
    view.proposed = true;
    if (!session.file.save) FileDialogChoose(session, view, name);
    return;
  }
  EnterFolder(session, view, name == L".." ? ParentFolder(view.folder)
                                           : view.folder == L"\\" ? L"\\" + name : view.folder + L"\\" + name);
}

void FileDialogChoose(ModalSession& session, FileView& view, const std::wstring& name) {
  std::wstring folder;
  if (TypedFolder(name, view.folder, folder)) {
    EnterFolder(session, view, folder);
    return;
  }
  std::wstring why;
  if (ChooseFile(session, name, why, view.folder)) return;
  view.message = why;
  view.proposed = true;  // typing replaces the refused name; Backspace mends it
}

void FileDialogType(FileView& view, wchar_t ch) {
  if (ch < 0x20 || ch == 0x7F) return;
  view.focus = 1;
  if (view.proposed) view.name.clear();
  view.proposed = false;
  view.name += ch;
}

void FileDialogKey(ModalSession& session, FileView& view, TerminalKey key) {
  const int last = static_cast<int>(view.entries.size()) - 1;
  const int page = std::max(1, view.rows);
  // A file reached by keys becomes the name, as a click on it does (a folder leaves the name).
  auto select = [&](int index) {
    view.focus = 0;
    view.selected = std::max(0, std::min(last, index));
    if (view.entries.empty()) return;
    const auto& [name, folder] = view.entries[static_cast<std::size_t>(view.selected)];
    if (folder) return;
    view.name = name;
    view.proposed = true;
  };
  switch (key) {
    case TerminalKey::Escape:
      CancelSession(session);
      return;
    case TerminalKey::Tab:
      view.focus = (view.focus + 1) % 4;
      return;
    case TerminalKey::BackTab:
      view.focus = (view.focus + 3) % 4;
      return;
    case TerminalKey::Up: select(view.selected - 1); return;
    case TerminalKey::Down: select(view.selected + 1); return;
    case TerminalKey::PageUp: select(view.selected - page); return;
    case TerminalKey::PageDown: select(view.selected + page); return;
    case TerminalKey::Home: select(0); return;
    case TerminalKey::End: select(last); return;
    case TerminalKey::Enter:
      if (view.focus == 0) {
        // Enter chooses the file it is on in a save dialog too, which asks before it replaces it
        // (a click only names it there). Read before the entry opens: a folder it opens lists others.
        const bool file = view.selected <= last && view.selected >= 0 &&
                          !view.entries[static_cast<std::size_t>(view.selected)].second;
        FileDialogOpen(session, view, view.selected);
        if (session.file.save && file) FileDialogChoose(session, view, view.name);
      } else if (view.focus == 3) {
        CancelSession(session);
      } else {
        FileDialogChoose(session, view, view.name);
      }
      return;
    case TerminalKey::Backspace:
      if (view.focus == 1 && !view.name.empty()) {
        view.name.pop_back();
        view.proposed = false;
      }
      else if (view.focus == 0 && view.folder != L"\\") EnterFolder(session, view, ParentFolder(view.folder));
      return;
    case TerminalKey::Space:
      FileDialogType(view, L' ');
      return;
    case TerminalKey::Left:
    case TerminalKey::Right:
      return;
  }
}

}  // namespace ce::detail
