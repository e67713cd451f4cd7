// What a restore session needs of the window it runs in: boxes and file dialogs for its questions,
// what the page and the main window show at each step, worker threads, and the reboot. The restore
// components dialog implements it over real windows; tests answer from a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "RestoreWorkers.h"
#include "ce/ce.h"

// A component offered on the selection page: enabled, and ticked or not. One the page has no box
// for gets a box of its own under its display name.
struct OfferedComponent {
  std::wstring name;
  bool ticked;
  std::wstring displayName;
};

// A restore that config.xml records in progress goes on after the next reboot: the status after it
// and the quit say so instead of a completed restore.
inline constexpr const wchar_t* kRestorePendingStatus = L"Restore pending: the rest follows after the reboot.";
inline constexpr const wchar_t* kRestorePendingText =
    L"The restore is not complete: the rest of it follows after the next reboot of the panel.";
// A restore that stopped part-way and failed again at its resume waits for the technician.
inline constexpr const wchar_t* kRestoreStoppedText =
    L"The restore is not complete: it stopped part-way and does not go on by itself. Please run the restore again.";
// A restore completed whose settings wait for the reboot the technician declined: the quit says so.
inline constexpr const wchar_t* kRebootDueText =
    L"The restore is complete, but its settings take effect only after the next reboot of the panel.";

class RestoreSessionView {
 public:
  // ---- Questions
  // A message box (MB_* type); the button that closed it.
  virtual int Ask(const std::wstring& text, const std::wstring& title, ce::UINT type) = 0;
  // An error box with OK, logged as shown to the technician.
  virtual void ShowError(const std::wstring& text, const std::wstring& title) = 0;
  // A box that answers by itself after some seconds (ShowTimedMessageBox).
  virtual int AskTimed(const std::wstring& text, const std::wstring& title, int type, int seconds,
                       const std::wstring& countdownText) = 0;
  // The open dialog for a repository file; none when cancelled.
  virtual std::optional<std::wstring> ChooseRepositoryFile() = 0;

  // ---- What the page and the main window show
  // A repository loads: every box and the page's buttons off, "Loading" animated.
  virtual void ShowLoading() = 0;
  // The selection page: exactly the offered components enabled, ticked as given, every one with a
  // box (nothing is restored that the technician cannot see and untick); Run, Details and Back on;
  // "Load completed.".
  virtual void ShowSelection(const std::vector<OfferedComponent>& offered) = 0;
  // The restore page itself (a features repository chosen as a clone goes on there).
  virtual void ShowRestorePage() = 0;
  // A restore starts: every box and button off, the window refuses to close, status animated.
  virtual void ShowRestoreRunning() = 0;
  // The same restore goes on with another repository: only the status animation starts again.
  virtual void ShowRestoreContinuing() = 0;
  // A restore that no selection page showed (the follow-up of a record): the boxes of the restored
  // components ticked, the others not, so that the page shows what is restored.
  virtual void ShowRestoring(const std::vector<OfferedComponent>& restored) { (void)restored; }
  // Back to the menu with a status; the window is idle again.
  virtual void ReturnToMenu(const std::wstring& status) = 0;
  // The end of a restore on the page: Back on, Run off, the boxes off, the menu enabled, idle.
  virtual void EndOperation(const std::wstring& status) = 0;

  // ---- Work
  // Runs proc(job) on a worker thread; false when none could start (the job is the caller's then).
  virtual bool StartWorker(ce::LPTHREAD_START_ROUTINE proc, void* job) = 0;
  // How the workers reach the session; safe to call after the view is gone.
  virtual EventPoster Poster() = 0;
  // Quits the program and resets the panel.
  virtual void Reboot() = 0;
  // Quits the program (another run goes on with the restore).
  virtual void Quit() = 0;

 protected:
  ~RestoreSessionView() = default;
};
