// The program Vestrum from start to end: the single instance, the logger, the main window, and a
// quit while a backup still writes.
#pragma once

class CMainDlg;

// Run when the main window ended while a backup runs: the partial repository file goes (moved aside
// and listed for the helper's clean-up when it is held open), so that nothing passes for a
// repository later.
void AbandonRunningBackup(CMainDlg& dialog);

// The program: answers the main dialog's result, or 1 when another instance runs.
int VestrumMain();
