// The dialog manager's internals shared with the front ends: per-window state of dialogs and
// controls, the running modal sessions of a thread (dialogs, message boxes, file dialogs), the front
// end interface the modal loops call, and the acting helpers that the front ends and the drivers
// share (find a control, click it, tick it, answer a box, choose a file).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ce/dialog.h"

namespace ce {
class Dialog;
}

namespace ce::detail {

// One cell of the dialog font in pixels; a dialog unit is a quarter of its width and an eighth of
// its height.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

enum class ControlKind { None, Dialog, Button, Static, Edit, ScrollBar };

struct WindowExtra {
  ControlKind kind = ControlKind::None;
  // Dialogs.
  bool ended = false;
  INT_PTR result = 0;
  int defId = IDOK;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  Dialog* object = nullptr;
  bool messageBox = false;
  // Buttons.
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  // Static icons.
  HICON icon = nullptr;
  // Scroll bars and the vertical bar of a multi-line edit.
  SCROLLINFO scroll{sizeof(SCROLLINFO), 0, 0, 0, 0, 0, 0};
  bool hasScroll = false;
};

// State of a window made by the dialog manager (dialogs and built-in controls); null for others.
std::shared_ptr<WindowExtra> ExtraOf(HWND window);
std::shared_ptr<WindowExtra> MakeExtra(HWND window, ControlKind kind);
void DropExtra(HWND window);
ControlKind KindOf(HWND window);

// Registers the built-in classes in this process (once) and starts following window changes.
void EnsureDialogClasses();
void InstallDialogObservers();
// Touches on the panel reach the calling thread's dialogs (again after the panel changed).
void InstallTouchSink();
// Last mouse position (screen pixels).
void SetCursorPosition(int x, int y);

// ---- Modal sessions ------------------------------------------------------------------------------
struct FileFilter {
  std::wstring description;
  std::vector<std::wstring> patterns;
};

struct FileRequest {
  bool save = false;
  std::wstring title;
  std::vector<FileFilter> filters;
  std::size_t filterIndex = 0;
  std::wstring initialName;
  std::wstring folder;  // where browsing starts ("\" for the root)
  std::wstring defExt;
  DWORD flags = 0;
};

enum class ModalKind { Dialog, MessageBox, FileDialog };

struct ModalSession {
  ModalKind kind = ModalKind::Dialog;
  HWND hwnd = nullptr;  // the dialog or the box; null for a file dialog
  // Message boxes.
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
  std::vector<int> buttons;
  // File dialogs.
  FileRequest file;
  bool fileEnded = false;
  std::wstring chosen;  // empty when cancelled
  // Front ends keep their own notes here (handled, when it opened).
  bool seen = false;
  std::uint64_t serial = 0;

  bool Ended() const;
};

// The calling thread's running sessions, outermost first.
const std::vector<ModalSession*>& ModalStack();
ModalSession* InnermostModal();
// Runs the thread's messages (sent, posted, timers) until the session ends, calling the front end
// whenever nothing is left to do. A quit message ends the loop and is posted again.
// Answers false when the loop ended through the quit message.
bool RunModalLoop(ModalSession& session);

// Creates a modal dialog from a template and runs it; session (kind and box details filled in by the
// caller) is the one the front ends see.
INT_PTR RunDialog(const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param, HINSTANCE instance,
                  ModalSession& session);
// The cancel command of a session: IDCANCEL to a dialog (as Escape does), the box's cancel answer,
// a cancelled file dialog.
void CancelSession(ModalSession& session);
// A box's answer to the cancel command.
int BoxCancelAnswer(UINT type);
// Chooses a file in a file dialog as the technician would: a relative name is taken in the current
// folder, the default extension added, the flags checked (this may show the overwrite question).
// False with the reason when the dialog refuses the choice (it then stays open); declined tells that
// the refusal was the answer No to the replace question.
bool ChooseFile(ModalSession& session, const std::wstring& path, std::wstring& why, const std::wstring& folder = L"\\",
                bool* declined = nullptr);
// The folder a name typed in a file dialog names (taken in folder when relative), when it names an
// existing one; ".." is the folder above.
bool TypedFolder(const std::wstring& typed, const std::wstring& folder, std::wstring& path);
// Glob match of a file name against a filter pattern, without regard to case.
bool DialogMatchPattern(const std::wstring& pattern, const std::wstring& name);

// ---- Front ends -----------------------------------------------------------------------------------
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual const char* Name() const = 0;
  // Nothing is left to do in the innermost loop: act (draw, run a step, answer a box). session is
  // the innermost modal session.
  virtual void Idle(ModalSession& session) = 0;
  // How long (panel milliseconds) the loop may wait before Idle is wanted again; INFINITE for no limit.
  virtual DWORD WaitLimit() { return INFINITE; }
  // A descriptor whose readiness is input for the front end (-1 for none); Input() reads it.
  virtual int InputFd() { return -1; }
  virtual void Input() {}
  // Windows changed (text, style, visibility, position, life).
  virtual void Changed(HWND) {}
  // A touch on the panel at screen pixels.
  virtual void Touch(int x, int y);
};

// The process's front end, chosen from PANEL_UI on first use.
FrontEnd& CurrentFrontEnd();
// Replaces it (tests, the drivers); null returns to the one PANEL_UI chooses.
void InstallFrontEnd(std::shared_ptr<FrontEnd> frontEnd);
std::shared_ptr<FrontEnd> MakeTerminalFrontEnd();  // null when no terminal can be opened
std::shared_ptr<FrontEnd> MakeHeadlessFrontEnd();
// The panel's screen, for a program of the panel when its boot keeps one (null otherwise).
std::shared_ptr<FrontEnd> MakeDisplayFrontEnd();
std::shared_ptr<FrontEnd> MakeScriptFrontEnd(const std::string& path);

// ---- Acting on the dialogs ------------------------------------------------------------------------
// The window the technician works in: the innermost modal dialog or box, else the active window.
HWND ActiveRoot();
// Visible with all its ancestors / enabled with all its ancestors.
bool ShownDeep(HWND window);
bool EnabledDeep(HWND window);
// The first shown control with the id below root (depth first, creation order); hidden ones only
// when no shown one exists and allowHidden.
HWND FindControl(HWND root, int id, bool allowHidden = false);
// Presses a button (push button or check box) as a click would; false with the reason when the
// control is not there, hidden, disabled or no button.
bool ClickControl(HWND control, std::string& why);
// Clicks a check box until it shows state.
bool SetCheckState(HWND control, UINT state, std::string& why);
// A scroll bar (or an edit's bar) to a position, as a drag of the thumb would do.
bool ScrollTo(HWND control, int pos, std::string& why);
// Line or page steps on a scroll bar (negative: up).
bool ScrollBy(HWND control, WORD code, int times, std::string& why);
// Scrolls a control that its parents cut off into view, with the vertical scroll bar beside the
// window that cuts it off (the technician's own way to bring it into view).
void ScrollIntoView(HWND control);
// The window a control scrolls with (itself or its nearest parent taller than the window holding
// it), or null; and that content scrolled to its end or its start with the bar beside its holder.
HWND ScrollingContent(HWND control);
void ScrollContentToEdge(HWND content, bool end);
// Pushes the button of a box by its id; false when the box has no such button.
bool AnswerBox(ModalSession& box, int id);
// Mouse input at screen pixels: a press, moves and a release; clicks on buttons press them,
// scroll bars step, other windows get the mouse messages (or the capturing window does).
void MouseDown(int x, int y);
void MouseMove(int x, int y);
void MouseUp(int x, int y);
// The deepest shown window of root under a screen point (group boxes and plain statics let the
// point through to what lies under them).
HWND WindowAt(HWND root, int x, int y);
// Screen rectangle of a window.
RECT ScreenRect(HWND window);
// Top-level windows of this process in z-order, bottom first.
std::vector<HWND> TopLevelZOrder();
void BringToTop(HWND window);

// Word-wrapped lines of a text within width cells ("\r\n" and "\n" break lines).
std::vector<std::wstring> WrapText(const std::wstring& text, int width);
std::string Narrow(const std::wstring& text);  // UTF-8
std::wstring ButtonLabel(int id);              // "OK", "Yes" …
int ButtonIdOfLabel(const std::wstring& label);  // 0 when unknown

}  // namespace ce::detail
