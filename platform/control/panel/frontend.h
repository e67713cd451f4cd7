// Front ends show the dialogs and bring the technician's input. Each process uses one, chosen on
// first use from the environment:
//   PANEL_UI=terminal     ncurses on the controlling terminal (the default when stdin and stdout are one)
//   PANEL_UI=headless     nothing is shown (the default otherwise); in-process tests drive the
//                         dialogs through HeadlessDriver
//   PANEL_UI=script:FILE  a plain action script drives the program (see README, "Scripted runs")
// A touch on the panel (FeedTouch, `panel input DIR touch X Y`) reaches the dialogs of a process as a
// click whatever its front end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ce/dialog.h"

namespace ce {

namespace detail {
class HeadlessFrontEnd;
}

// The keys the terminal front end takes (HeadlessDriver::Key types them the same way).
enum class TerminalKey { Tab, BackTab, Up, Down, Left, Right, PageUp, PageDown, Home, End, Enter, Escape, Space, Backspace };

// The name of the front end in use ("terminal", "headless", "script"); chooses it when none is yet.
std::string FrontEndName();

// What the terminal front end shows of the dialogs now, as lines of text (a picture for tests and
// diagnostics; the file dialog is not included). A cell shows what covers its centre pixel.
std::vector<std::wstring> RenderScreen(int cols = 80, int rows = 25);

// Drives the dialogs of this process from a test: installs the headless front end while it lives.
//
// Acting calls (Click, SetCheck …) act at once on the calling thread, on the window the technician
// would be working in (the innermost modal dialog or box, else the active window); controls are
// found by id among the shown ones. Message boxes and file dialogs are answered from the queues
// filled beforehand; steps queued with Then run one at a time whenever a modal loop has nothing
// else to do; a box that opens while no answer is queued but steps are stays open for them (they
// look at it and click one of its buttons). Any surprise — a box or file dialog nobody expected, a control that is not there, a
// box with other text — is a failure: reported to the failure handler, and the box or dialog is
// closed with its cancel command so the program goes on.
class HeadlessDriver {
 public:
  HeadlessDriver();
  ~HeadlessDriver();
  HeadlessDriver(const HeadlessDriver&) = delete;
  HeadlessDriver& operator=(const HeadlessDriver&) = delete;

  // Called with each failure (a test passes ADD_FAILURE through here); failures are also kept.
  // Answers and steps still unused when the driver goes are a failure too. A driver without a
  // handler that saw failures ends the process when it goes (after printing them), so that no test
  // passes over them.
  void OnFailure(std::function<void(const std::string&)> handler);
  std::vector<std::string> Failures() const;

  // ---- Acting now
  bool Click(int id);
  bool Click(HWND control);
  bool SetCheck(int id, UINT state);  // BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE
  bool ScrollTo(int id, int pos);
  void Cancel();  // the cancel command (Escape) to the active window
  // A key as the terminal front end takes it, on the window in use: the focus settled on a usable
  // control first (as the terminal does before it draws), then Tab moves it, Enter presses the
  // focused button or the default one, Escape goes back from a page or asks before it closes the
  // program's main window … (file dialogs are answered from the queues, not by keys).
  void Key(TerminalKey key);
  // The control the terminal shows with the focus now (the focus settled first).
  HWND Focused();
  void Touch(int x, int y);  // a click at screen pixels
  // A click on a cell of the terminal's picture (RenderScreen of that size), as the terminal front
  // end turns a mouse click there into a touch (on the "[x]" of its close box: the close, after the
  // question Escape asks on a program's main window); a failure when the cell shows nothing of the
  // window in use.
  bool TouchCell(int column, int row, int cols = 80, int rows = 25);
  // The mouse held down at screen pixels, moved, released (a drag; on a button, a click when
  // released over it).
  void Press(int x, int y);
  void Drag(int x, int y);
  void Release(int x, int y);
  HWND Find(int id) const;
  std::wstring Text(int id) const;
  UINT Check(int id) const;

  // ---- Answers for what will open
  // The next message box is answered with button (IDOK, IDYES …, or kCancelCommand for Escape);
  // with expectedText its text must contain it.
  static constexpr int kCancelCommand = 0;
  void AnswerNextBox(int button, const std::wstring& expectedText = L"");
  // The next file dialog chooses path (taken in the folder it opens in when relative).
  void ChooseNextFile(const std::wstring& path);
  void CancelNextFile();
  // A step for a modal loop; WaitUntil holds the later steps until the condition is true.
  void Then(std::function<void()> step);
  void WaitUntil(std::function<bool()> condition);
  // Answers and steps not used yet.
  std::size_t Pending() const;

  // ---- Time and messages
  // Runs the calling thread's messages and due timers until none is left.
  void PumpUntilIdle();
  // Pumps until done() (real milliseconds at most; a failure when the time runs out).
  bool PumpUntil(const std::function<bool()>& done, DWORD realMs = 10000);
  // Moves the virtual clock on (timer by timer, so each due tick is delivered) and pumps.
  void Advance(DWORD ms);
  // A modal loop with nothing to do for this long (real time) fails and is cancelled (default 10 s).
  void SetStallLimit(DWORD realMs);

  // ---- What was shown
  struct Box {
    std::wstring text;  // line feeds without carriage returns
    std::wstring caption;
    UINT type;
    int answer;  // 0 when steps answered it
  };
  std::vector<Box> Boxes() const;
  struct FileDialog {
    bool save;
    std::wstring title;
    std::wstring initialName;
    std::wstring defExt;
    DWORD flags;
    std::wstring chosen;  // empty when cancelled
  };
  std::vector<FileDialog> FileDialogs() const;

 private:
  std::shared_ptr<detail::HeadlessFrontEnd> impl_;
};

}  // namespace ce
