// Dialogs from templates: creation of the dialog window and its controls, the dialog procedure
// behind DefDlgProcW, modal loops (nested ones too), EndDialog, and the class wrapper.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "ce/sync.h"
#include "ce/time.h"
#include "dialog/dialog_core.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

// Process-wide registry: templates by id and per-window extras by handle, both guarded by one
// mutex that every accessor below takes.
struct DialogState {
  std::mutex mutex;
  std::map<int, DialogTemplate> templates;
  std::map<HWND, std::shared_ptr<WindowExtra>> extras;
};

// Allocated once and never freed, so DropExtra and ExtraOf still find the map when windows are
// destroyed from exit code.
DialogState& D() {
  static auto* state = new DialogState;  // lives to the end: windows may go from exit code
  return *state;
}

// Each thread's stack of running modal sessions, innermost last; RunModalLoop pushes on entry and
// pops on every way out.
thread_local std::vector<ModalSession*> tModal;

// Both come to 2 pixels per unit (8/4 and 16/8), so a template x of 10 lands at pixel 20.
constexpr int kDuX = kCellWidth / 4;   // pixels per horizontal dialog unit
constexpr int kDuY = kCellHeight / 8;  // pixels per vertical dialog unit

// The built-in class a template names (case as the program wrote it).
std::wstring ItemClass(const std::wstring& name) {
  // Returns the library's own spelling of a known class, so a template naming "button" still
  // compares equal to WC_BUTTON further down; unknown names pass through unchanged.
  for (const wchar_t* known : {WC_BUTTON, WC_STATIC, WC_EDIT, WC_SCROLLBAR})
    if (EqualsNoCase(name, known)) return known;
  return name;
}

// Climbs local parent links at most 64 steps and stops at a window with no local record or no
// parent; after 64 steps the window reached is returned as it stands.
HWND TopLevelOf(HWND hwnd) {
  for (int depth = 0; hwnd && depth < 64; ++depth) {
    auto w = FindLocalWindow(hwnd);
    if (!w || !w->parent) return hwnd;
    hwnd = w->parent;
  }
  return hwnd;
}

// A control counts as a tab stop only with WS_TABSTOP set and while both visible and enabled.
bool TabStop(HWND hwnd) {
  return (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP) && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd);
}

// The first tab stop of a dialog, looked for inside the shown child dialogs (pages) too.
HWND FirstTabStop(HWND dialog, bool deep = false) {
  // Child dialogs are skipped unless deep is set and they are visible; then their first tab stop
  // wins before the siblings that follow them.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (KindOf(child) == ControlKind::Dialog) {
      if (!deep || !IsWindowVisible(child)) continue;
      if (HWND inner = FirstTabStop(child, true)) return inner;
      continue;
    }
    if (TabStop(child)) return child;
  }
  return nullptr;
}

// The dialog is created hidden, and template coordinates are turned into pixels; a WS_CHILD
// template without a parent fails with ERROR_INVALID_PARAMETER, and a popup is owned by the
// parent's top-level window.
HWND CreateFromTemplate(const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param, HINSTANCE instance) {
  EnsureDialogClasses();
  bool child = (t.style & WS_CHILD) != 0;
  if (child && !parent) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND owner = child ? parent : (parent ? TopLevelOf(parent) : nullptr);
  HWND dlg = CreateWindowExW(t.exStyle, WC_DIALOG, t.caption.c_str(), t.style & ~WS_VISIBLE, t.x * kDuX, t.y * kDuY,
                             t.cx * kDuX, t.cy * kDuY, owner, nullptr, instance, nullptr);
  if (!dlg) return nullptr;
  auto extra = MakeExtra(dlg, ControlKind::Dialog);
  SetWindowLongW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const auto& item : t.items) {
    auto cls = ItemClass(item.className);
    // WS_CHILD is forced onto every item, and the item id travels in the menu argument so
    // GetDlgItem can find it.
    HWND control = CreateWindowExW(item.exStyle, cls.c_str(), item.text.c_str(), item.style | WS_CHILD, item.x * kDuX,
                                   item.y * kDuY, item.cx * kDuX, item.cy * kDuY, dlg,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(item.id)), instance, nullptr);
    // If a control cannot be made, the half-built dialog is destroyed, but the control's error
    // code is kept for the caller.
    if (!control) {
      DWORD error = GetLastError();
      DestroyWindow(dlg);
      SetLastError(error);
      return nullptr;
    }
    // Each default push button overwrites defId, so the last one in the template becomes the
    // default.
    if (cls == WC_BUTTON && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) extra->defId = item.id;
  }
  if (t.style & DS_CENTER) CenterWindow(dlg, owner);
  HWND focus = FirstTabStop(dlg);
  // The proposed focus goes in wParam; a nonzero return from the procedure accepts moving focus,
  // while zero leaves focus where the procedure put it.
  if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param) && IsWindow(dlg)) {
    // A dialog whose controls are on pages it made while initialising starts on the first of those.
    if (!focus || !IsWindow(focus)) focus = FirstTabStop(dlg, true);
    if (focus) SetFocus(focus);
  }
  if (!IsWindow(dlg)) return nullptr;  // the procedure destroyed it
  // A dialog ended during WM_INITDIALOG is never shown, even when the template asks for
  // visibility.
  if ((t.style & WS_VISIBLE) && !extra->ended) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

// Only integer resource names are looked up; the template is copied under the lock into the
// caller's storage.
const DialogTemplate* TemplateByName(LPCWSTR name, DialogTemplate& copy) {
  if (!name || !IS_INTRESOURCE(name)) return nullptr;
  std::lock_guard lock(D().mutex);
  auto it = D().templates.find(static_cast<int>(reinterpret_cast<std::uintptr_t>(name)));
  if (it == D().templates.end()) return nullptr;
  copy = it->second;  // the program may register again while the dialog runs
  return &copy;
}

}  // namespace

std::shared_ptr<WindowExtra> ExtraOf(HWND window) {
  std::lock_guard lock(D().mutex);
  auto it = D().extras.find(window);
  return it == D().extras.end() ? nullptr : it->second;
}

// Replaces any extra already kept for the handle.
std::shared_ptr<WindowExtra> MakeExtra(HWND window, ControlKind kind) {
  auto extra = std::make_shared<WindowExtra>();
  extra->kind = kind;
  std::lock_guard lock(D().mutex);
  D().extras[window] = extra;
  return extra;
}

void DropExtra(HWND window) {
  std::lock_guard lock(D().mutex);
  D().extras.erase(window);
}

ControlKind KindOf(HWND window) {
  auto extra = ExtraOf(window);
  return extra ? extra->kind : ControlKind::None;
}

// File dialogs end by their own flag; windowed sessions end when EndDialog marked them, when their
// extra was dropped, or when the window is gone.
bool ModalSession::Ended() const {
  if (kind == ModalKind::FileDialog) return fileEnded;
  auto extra = ExtraOf(hwnd);
  return !extra || extra->ended || !IsWindow(hwnd);
}

const std::vector<ModalSession*>& ModalStack() { return tModal; }

ModalSession* InnermostModal() { return tModal.empty() ? nullptr : tModal.back(); }

// Serial numbers grow across all threads, so a front end can tell one session from the next even
// at the same nesting depth.
bool RunModalLoop(ModalSession& session) {
  static std::atomic<std::uint64_t> serial{0};
  session.serial = ++serial;
  tModal.push_back(&session);
  struct Pop {
    ~Pop() { tModal.pop_back(); }
  } pop;
  auto queue = CurrentQueue();
  while (!session.Ended()) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message is posted again, so the loop outside this session sees it as well; the
      // Pop guard still removes the session.
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      // A thread message named PanelTouch carries screen x in wParam and y in lParam and becomes a
      // press followed by a release at that point.
      if (!msg.hwnd && msg.message == RegisterWindowMessageW(L"PanelTouch")) {
        MouseDown(static_cast<int>(msg.wParam), static_cast<int>(msg.lParam));
        MouseUp(static_cast<int>(msg.wParam), static_cast<int>(msg.lParam));
        continue;
      }
      DispatchMessageW(&msg);
      continue;
    }
    // Idle is called only once the queue is empty; if Idle ended the session or queued input, the
    // loop goes on without waiting, otherwise it sleeps until the front end's limit or its
    // descriptor is ready.
    auto& frontEnd = CurrentFrontEnd();
    frontEnd.Idle(session);
    if (session.Ended()) break;
    if (queue->HasInput(nullptr, 0, 0)) continue;
    WaitForQueue(*queue, frontEnd.WaitLimit(), frontEnd.InputFd());
    frontEnd.Input();
  }
  return true;
}

// A modal copy of the template is forced to a popup; the owner is the parent's top-level window,
// and its focus is saved before creation can move it.
INT_PTR RunDialog(const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param, HINSTANCE instance,
                  ModalSession& session) {
  DialogTemplate modal = t;
  modal.style &= ~WS_CHILD;
  modal.style |= WS_POPUP;
  HWND owner = parent ? TopLevelOf(parent) : nullptr;
  HWND ownerFocus = owner ? GetFocus() : nullptr;
  HWND dlg = CreateFromTemplate(modal, owner, proc, param, instance);
  // Creation failure returns -1 with the error set by CreateFromTemplate.
  if (!dlg) return -1;
  auto extra = ExtraOf(dlg);
  // The owner is disabled only when it was enabled, and it is enabled again afterwards only in
  // that case.
  bool ownerEnabled = owner && IsWindowEnabled(owner);
  if (ownerEnabled) EnableWindow(owner, FALSE);
  session.hwnd = dlg;
  if (extra && !extra->ended && IsWindow(dlg)) {
    ShowWindow(dlg, SW_SHOW);
    SetActiveWindow(dlg);
    RunModalLoop(session);
  }
  // A dialog destroyed without EndDialog yields 0.
  INT_PTR result = extra && extra->ended ? extra->result : 0;
  if (ownerEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  // The owner's focus comes back to where it was before the dialog took it.
  if (ownerFocus && ownerFocus != owner && IsWindow(ownerFocus) && IsChildOf(owner, ownerFocus) && ShownDeep(ownerFocus))
    SetFocus(ownerFocus);
  return result;
}

}  // namespace detail

using namespace detail;

// Registering an id a second time replaces the earlier template.
void RegisterDialogTemplate(const DialogTemplate& t) {
  std::lock_guard lock(D().mutex);
  D().templates[t.id] = t;
}

// Returns a pointer into the map itself, unlike TemplateByName, which hands back a copy.
const DialogTemplate* FindDialogTemplate(int id) {
  std::lock_guard lock(D().mutex);
  auto it = D().templates.find(id);
  return it == D().templates.end() ? nullptr : &it->second;
}

// A fresh session of the default Dialog kind, with no message box details.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param) {
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ModalSession session;
  return RunDialog(*t, parent, proc, param, instance, session);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  DialogTemplate copy;
  const DialogTemplate* t = TemplateByName(templateName, copy);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxIndirectParamW(instance, t, parent, proc, param);
}

// Modeless dialogs run no loop of their own; the caller's message loop drives them.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param) {
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateFromTemplate(*t, parent, proc, param, instance);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  DialogTemplate copy;
  const DialogTemplate* t = TemplateByName(templateName, copy);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateFromTemplate(*t, parent, proc, param, instance);
}

// Only marks the dialog; RunDialog reads result once the loop notices. On the dialog's own thread
// it is hidden at once, while another thread posts WM_NULL so the dialog's blocked wait returns.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto extra = ExtraOf(dialog);
  if (!extra || extra->kind != ControlKind::Dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  extra->ended = true;
  extra->result = result;
  DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  if (thread == GetCurrentThreadId()) ShowWindow(dialog, SW_HIDE);
  else PostMessageW(dialog, WM_NULL, 0, 0);  // wakes its modal loop
  return TRUE;
}

// The dialog procedure runs first, with DWLP_MSGRESULT reset to 0, so a handled message returns
// the value it stored there; WM_INITDIALOG instead returns the procedure's own value, the focus
// decision.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongW(dialog, DWLP_DLGPROC));
  if (proc) {
    SetWindowLongW(dialog, DWLP_MSGRESULT, 0);
    INT_PTR handled = proc(dialog, message, wParam, lParam);
    // The extra is dropped on WM_NCDESTROY whether or not the procedure handled it, and the object
    // link is cleared first.
    if (message == WM_NCDESTROY) {
      if (auto extra = ExtraOf(dialog); extra && extra->object) extra->object = nullptr;
      DropExtra(dialog);
      return 0;
    }
    if (handled) {
      if (message == WM_INITDIALOG) return handled;
      return IsWindow(dialog) ? GetWindowLongW(dialog, DWLP_MSGRESULT) : 0;
    }
  }
  auto extra = ExtraOf(dialog);
  switch (message) {
    // Closing is turned into the IDCANCEL command; lParam is null when the dialog has no control
    // with that id.
    case WM_CLOSE:
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    // Returns the icon that was in the slot before; any wParam other than ICON_SMALL selects the
    // big icon.
    case WM_SETICON: {
      if (!extra) return 0;
      HICON* slot = wParam == ICON_SMALL ? &extra->smallIcon : &extra->bigIcon;
      HICON old = *slot;
      *slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      if (!extra) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_SMALL ? extra->smallIcon : extra->bigIcon);
    // The low word carries the default button id.
    case DM_GETDEFID:
      return extra ? MAKELPARAM(static_cast<WORD>(extra->defId), 0x534B) : 0;
    case DM_SETDEFID:
      if (extra) extra->defId = static_cast<int>(wParam);
      return TRUE;
    case WM_NCDESTROY:
      DropExtra(dialog);
      return 0;
    case WM_INITDIALOG:
    case WM_COMMAND:
      return 0;
    default:
      return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  constexpr WPARAM kTab = 0x09, kReturn = 0x0D, kEscape = 0x1B;
  // Only key presses aimed at the dialog or one of its descendants are taken.
  if (!msg || !dialog || msg->message != WM_KEYDOWN) return FALSE;
  if (msg->hwnd != dialog && !IsChildOf(dialog, msg->hwnd)) return FALSE;
  switch (msg->wParam) {
    case kEscape:
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return TRUE;
    case kReturn: {
      HWND focus = GetFocus();
      // A focused push button, style type 0 or 1, answers Return with its own id; any other focus
      // uses the dialog's default id. A disabled target swallows the key.
      int id = KindOf(focus) == ControlKind::Button && (GetWindowLongW(focus, GWL_STYLE) & BS_TYPEMASK) <= 1
                   ? GetDlgCtrlID(focus)
                   : LOWORD(static_cast<std::uintptr_t>(SendMessageW(dialog, DM_GETDEFID, 0, 0)));
      HWND control = GetDlgItem(dialog, id);
      if (control && !IsWindowEnabled(control)) return TRUE;
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
      return TRUE;
    }
    case kTab: {
      std::vector<HWND> stops;
      // Only direct children are tab stops; focus moves to the next one and wraps to the first
      // after the last or when the focus is outside the list.
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (TabStop(c)) stops.push_back(c);
      if (stops.empty()) return TRUE;
      auto it = std::find(stops.begin(), stops.end(), GetFocus());
      SetFocus(it == stops.end() || it + 1 == stops.end() ? stops.front() : *(it + 1));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Converts dialog units in place, for example {1,2,3,4} becomes {2,4,6,8}.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (!rect || !IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = RECT{rect->left * kDuX, rect->top * kDuY, rect->right * kDuX, rect->bottom * kDuY};
  return TRUE;
}

// Low word 8 and high word 16, the cell size.
LONG GetDialogBaseUnits() { return static_cast<LONG>(MAKELPARAM(kCellWidth, kCellHeight)); }

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

// A missing item still leaves the buffer as an empty string when there is room.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (text && maxCount > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, text, maxCount));
}

// With isSigned set, the value is read as int, so 0xFFFFFFFF is written as "-1".
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  std::wstring text = isSigned ? std::to_wstring(static_cast<int>(value)) : std::to_wstring(value);
  return SetDlgItemTextW(dialog, id, text.c_str());
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageW(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

// ---- Class wrapper ------------------------------------------------------------------------------

Dialog::~Dialog() {
  // Unlinks the object first, so FromHandle answers null; the window is destroyed only on its own
  // thread.
  if (!hwnd_) return;
  if (auto extra = ExtraOf(hwnd_)) extra->object = nullptr;
  if (IsWindow(hwnd_) && GetWindowThreadProcessId(hwnd_, nullptr) == GetCurrentThreadId()) ::ce::DestroyWindow(hwnd_);
}

Dialog* Dialog::FromHandle(HWND window) {
  auto extra = ExtraOf(window);
  return extra ? extra->object : nullptr;
}

// The object itself goes as the init parameter; StaticProc hands param_ on to OnMessage in its
// place.
INT_PTR Dialog::DoModal(HWND parent, LPARAM param) {
  param_ = param;
  return DialogBoxParamW(nullptr, MAKEINTRESOURCEW(templateId_), parent, &Dialog::StaticProc,
                         reinterpret_cast<LPARAM>(this));
}

HWND Dialog::Create(HWND parent, LPARAM param) {
  param_ = param;
  return CreateDialogParamW(nullptr, MAKEINTRESOURCEW(templateId_), parent, &Dialog::StaticProc,
                            reinterpret_cast<LPARAM>(this));
}

BOOL Dialog::DestroyWindow() {
  if (!hwnd_) return FALSE;
  return ::ce::DestroyWindow(hwnd_);
}

// WM_INITDIALOG binds the object to the handle; messages arriving before it, or after the link is
// cleared, find no object and return FALSE.
INT_PTR Dialog::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Dialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lParam);
    self->hwnd_ = hwnd;
    if (auto extra = ExtraOf(hwnd)) extra->object = self;
    lParam = self->param_;
  } else {
    self = FromHandle(hwnd);
  }
  if (!self) return FALSE;
  INT_PTR result = 0;
  bool handled = self->OnMessage(message, wParam, lParam, result);
  // hwnd_ is cleared on WM_NCDESTROY, so the destructor does not destroy the window a second time.
  if (message == WM_NCDESTROY) self->hwnd_ = nullptr;
  if (!handled) return FALSE;
  if (message == WM_INITDIALOG) return result;
  // A handled result is stored in DWLP_MSGRESULT, where DefDlgProcW reads it, unless the procedure
  // already destroyed the window.
  if (IsWindow(hwnd)) SetWindowLongW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace ce
