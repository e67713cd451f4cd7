// The manager's dialog templates, defined in code.
#pragma once

#include <string>

namespace tmpl {
constexpr int kComponentsBackup = 101;
constexpr int kMain = 129;
constexpr int kMenu = 131;
constexpr int kComponentsRestore = 132;
constexpr int kDetails = 201;
constexpr int kTimedBox = 203;
constexpr int kClipping = 204;
constexpr int kBackupPage = 205;
constexpr int kRestorePage = 206;
}  // namespace tmpl

// Control ids shared by several dialogs.
namespace ctl {
constexpr int kStatus = 1012;
constexpr int kCreateClone = 1000;
constexpr int kRestoreClone = 1001;
constexpr int kBackupFeatures = 1002;
constexpr int kRestoreFeatures = 1003;
constexpr int kVersionLabel = 1021;
constexpr int kBackupHeading = 1026;
constexpr int kScrollBar = 1037;
constexpr int kRestoreHeading = 1011;
constexpr int kDetailsButton = 1013;
constexpr int kDetailsText = 1022;
constexpr int kTimedMessage = 1029;
constexpr int kTimedCountdown = 1028;
constexpr int kTimedYes = 1030;
constexpr int kTimedNo = 1031;
}  // namespace ctl

constexpr int kMainIconId = 128;

// Rows of 8 units that a box label needs at a width in dialog units: the mark takes 4 columns of
// 4 units, and the words wrap as the terminal wraps them.
short BoxLabelRows(const std::wstring& label, int width);

// Makes every template known to the process (again, when called twice).
void RegisterManagerTemplates();
