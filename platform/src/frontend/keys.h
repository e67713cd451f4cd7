// The technician's keys on the dialogs, shared by the terminal front end and the test driver: where
// the focus rests, Tab and the arrows, Space, Enter and the default button, Escape (a page's Back,
// the question before the program's main window closes), and the keys of the file dialog.
#pragma once

#include <string>

#include "frontend/screen.h"
#include "panel/frontend.h"

namespace ce::detail {

// Controls the keys reach: buttons and scroll bars with WS_TABSTOP (group boxes excepted), and
// texts with a scroll bar (so that their text can be scrolled from the keyboard).
bool Focusable(HWND hwnd);
// The reachable controls below a window in Tab order: shown, enabled, depth first.
std::vector<HWND> TabStops(HWND root);

// The focus always rests on a control of the window in use that the technician can see and use: a
// window that opens, a page that replaces another, or a control that goes away or is disabled
// leaves it on the first one (a page's first control; the default button where it comes first).
void SettleFocus();

// A key on the window in use (not the file dialog). Escape on a page that has an enabled Back
// (IDCANCEL) button presses it; on the program's main window it asks before closing it.
void DialogKey(TerminalKey key);
// A click on the close box of the window in use: on the program's main window the same question
// as Escape, then WM_CLOSE (which a dialog turns into its cancel command).
void CloseBox(HWND root);

// The file dialog's keys and clicks, on its picture (FileView). Typing a name takes the focus to the
// name field; Enter there opens a folder of that name, else chooses the file.
void FileDialogKey(ModalSession& session, FileView& view, TerminalKey key);
void FileDialogType(FileView& view, wchar_t ch);
// Opens a folder of the list or takes a file's name (an open dialog chooses it at once).
void FileDialogOpen(ModalSession& session, FileView& view, int index);
// The name field's text: a folder is opened, a file chosen (a refusal is shown in the dialog).
void FileDialogChoose(ModalSession& session, FileView& view, const std::wstring& name);

}  // namespace ce::detail
