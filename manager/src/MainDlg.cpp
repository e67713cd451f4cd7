#include "MainDlg.h"

#include "DialogUtility.h"
#include "FixedPaths.h"
#include "HelperAutorun.h"
#include "Log.h"
#include "ManagerConfig.h"
#include "OrvaUtils/IFileSystem.h"
#include "Os17Steps.h"
#include "RestoreMark.h"
#include "Startup.h"
#include "Templates.h"
#include "TimedMessageBox.h"

namespace {
constexpr ce::DWORD kMainStyle = 0x00C90000;  // caption, system menu, maximize box
}

CMainDlg::CMainDlg(const CommandLine& commandLine, std::wstring modulePath)
    : ce::Dialog(tmpl::kMain),
      commandLine_(commandLine),
      modulePath_(modulePath.empty() ? GetModulePath() : std::move(modulePath)),
      backup_(*this),
      restore_(*this, ManagerConfig::Instance()),
      details_(*this),
      menu_(*this, backup_, restore_) {
  RegisterManagerTemplates();
}

CMainDlg::~CMainDlg() {
  status_.reset();
  // Pages go in reverse order of creation.
  details_.DestroyWindow();
  restore_.DestroyWindow();
  backup_.DestroyWindow();
  menu_.DestroyWindow();
  if (bigIcon_) ce::DestroyIcon(bigIcon_);
  if (smallIcon_) ce::DestroyIcon(smallIcon_);
}

void CMainDlg::ShowPage(int page) {
  ce::Dialog* pages[] = {&menu_, &backup_, &restore_, &details_};
  if (page < 0 || page > 3) return;
  // The outcome of an operation ("Backup completed.") belongs to the page it ended on; what runs
  // (an animated status) goes on showing.
  if (page != currentPage_ && !(status_ && status_->IsRunning())) SetStatus(L"");
  ce::ShowWindow(pages[currentPage_]->Handle(), ce::SW_HIDE);
  ce::ShowWindow(pages[page]->Handle(), ce::SW_SHOW);
  if (page == kMenuPage && currentPage_ != kMenuPage) menu_.FocusOpener();
  currentPage_ = page;
}

void CMainDlg::SetStatus(const std::wstring& text) {
  if (status_ && status_->IsRunning()) status_->Stop();
  ce::SetDlgItemTextW(Handle(), ctl::kStatus, text.c_str());
}

void CMainDlg::StartStatusAnimation(const std::wstring& text) {
  if (!status_) return;
  status_->SetBaseText(text);
  status_->Start();
}

void CMainDlg::ShowDetails(const std::wstring& text) {
  details_.SetText(text);
  ShowPage(kDetailsPage);
}

void CMainDlg::ForwardMouse(ce::UINT message, ce::WPARAM, ce::LPARAM) { OnMouse(message); }

std::wstring CMainDlg::StatusText() const {
  wchar_t text[256] = {0};
  ce::GetDlgItemTextW(Handle(), ctl::kStatus, text, 256);
  return text;
}

void CMainDlg::OnMouse(ce::UINT message) {
  ce::POINT cursor{};
  ce::GetCursorPos(&cursor);
  ce::RECT window{};
  switch (message) {
    case ce::WM_LBUTTONDOWN:
      ce::SetCapture(Handle());
      ce::GetWindowRect(Handle(), &window);
      dragOffset_ = ce::POINT{cursor.x - window.left, cursor.y - window.top};
      dragging_ = true;
      break;
    case ce::WM_MOUSEMOVE:
      if (dragging_)
        ce::SetWindowPos(Handle(), nullptr, cursor.x - dragOffset_.x, cursor.y - dragOffset_.y, 0, 0,
                         ce::SWP_NOSIZE | ce::SWP_NOZORDER | ce::SWP_NOACTIVATE);
      break;
    case ce::WM_LBUTTONUP:
      if (dragging_) ce::ReleaseCapture();
      dragging_ = false;
      break;
    default:
      break;
  }
}

void CMainDlg::OnCancel() {
  // The dialog's result is the program's exit code: a quit by the technician is a normal end, 0.
  if (state_ == kIdle) {
    // config.xml holds a restore that goes on after the reboot: the technician leaves knowing it.
    if (const RestoreRecord* pending = ManagerConfig::Instance().FindInProgressRestore())
      ce::MessageBoxW(Handle(), pending->stopped ? kRestoreStoppedText : kRestorePendingText, L"Vestrum",
                      ce::MB_OK | ce::MB_ICONINFORMATION);
    else if (restore_.RebootDue())
      ce::MessageBoxW(Handle(), restore_.RebootDueText().c_str(), L"Vestrum", ce::MB_OK | ce::MB_ICONINFORMATION);
    EndDialog(0);
  } else if (state_ == kBackupRunning) {
    int answer = ce::MessageBoxW(Handle(), L"An operation is in progress.\nAre you sure you want to quit now?",
                                 L"Vestrum", 0x131);
    if (answer == ce::IDOK) EndDialog(0);
  }
  // A running restore cannot be left.
}

void CMainDlg::OnInitDialog() {
  const ce::LONG_PTR visible = ce::GetWindowLongW(Handle(), ce::GWL_STYLE) & ce::WS_VISIBLE;
  ce::SetWindowLongW(Handle(), ce::GWL_STYLE, static_cast<ce::LONG_PTR>(kMainStyle) | visible);
  CenterWindow();

  menu_.Create(Handle());
  backup_.Create(Handle());
  restore_.Create(Handle());
  details_.Create(Handle());
  for (ce::Dialog* page : std::initializer_list<ce::Dialog*>{&backup_, &restore_, &details_})
    ce::ShowWindow(page->Handle(), ce::SW_HIDE);
  ce::ShowWindow(menu_.Handle(), ce::SW_SHOW);
  currentPage_ = kMenuPage;

  bigIcon_ = static_cast<ce::HICON>(ce::LoadImageW(nullptr, ce::MAKEINTRESOURCEW(kMainIconId), ce::IMAGE_ICON,
                                                   ce::GetSystemMetrics(ce::SM_CXICON),
                                                   ce::GetSystemMetrics(ce::SM_CYICON), ce::LR_DEFAULTCOLOR));
  smallIcon_ = static_cast<ce::HICON>(ce::LoadImageW(nullptr, ce::MAKEINTRESOURCEW(kMainIconId), ce::IMAGE_ICON,
                                                     ce::GetSystemMetrics(ce::SM_CXSMICON),
                                                     ce::GetSystemMetrics(ce::SM_CYSMICON), ce::LR_DEFAULTCOLOR));
  ce::SendMessageW(Handle(), ce::WM_SETICON, ce::ICON_BIG, reinterpret_cast<ce::LPARAM>(bigIcon_));
  ce::SendMessageW(Handle(), ce::WM_SETICON, ce::ICON_SMALL, reinterpret_cast<ce::LPARAM>(smallIcon_));

  TakeStartupDecisions();
}

// A restore across image 17 left the manager only on the external disk: started from there, it
// goes back onto the card and goes on with the restore on this screen.
bool CMainDlg::InstallFromExternalDisk() {
  std::wstring folder;
  OrvaUtils::IO::IFileSystem::Instance()->GetDirectoryName(folder, modulePath_);
  try {
    return InstallManagerFromExternalDisk(folder);
  } catch (const OrvaUtils::Exception& e) {
    LogException(e, L"Install from the external disk");
    ce::MessageBoxW(Handle(), e.GetMessage().c_str(), L"Error", ce::MB_OK | ce::MB_ICONERROR);
    return false;
  }
}

void CMainDlg::TakeStartupDecisions() {
  if (commandLine_.wait) ce::Sleep(1000);
  status_ = std::make_unique<AnimatedText>(Item(ctl::kStatus), 5);
  SetStatus(L"");

  if (!commandLine_.continueDowngrade) {
    // A downgrade cut in its second run goes on when its manager on the disk is started again.
    std::wstring folder;
    OrvaUtils::IO::IFileSystem::Instance()->GetDirectoryName(folder, modulePath_);
    const std::wstring repository = DowngradeToContinue(folder);
    if (!repository.empty()) {
      commandLine_.continueDowngrade = true;
      commandLine_.repositoryPath = repository;
    }
  }
  const bool installedFromDisk = !commandLine_.continueDowngrade && InstallFromExternalDisk();
  if (installedFromDisk) {
    // The restore goes on on the card, and so does the log, after the lines of the first phase
    // that the disk's copy carried.
    AdoptCarriedLogFiles(GetManagerFolder());
    LogText(kLogInfo, L"Vestrum started from " + modulePath_ + L" is back in " + GetManagerFolder() +
                          L": the log goes on here");
  }
  if (installedFromDisk && !IsHelperAutorunPresent()) {
    // The restore goes on here, on this screen: the entry the helper would write at its start.
    try {
      ConfigureHelperAutorun();
    } catch (const OrvaUtils::Exception& e) {
      LogException(e, L"Helper autorun");
    }
  } else if (!IsHelperAutorunPresent()) {
    LogText(kLogInfo, L"Helper autorun is not present");
    StartHelper();
    ce::PostQuitMessage(0);
    return;
  }
  if (commandLine_.continueDowngrade) {
    LogText(kLogInfo, L"Continue WinCE OS image 17 downgrade");
    std::wstring folder;
    OrvaUtils::IO::IFileSystem::Instance()->GetDirectoryName(folder, modulePath_);
    if (restore_.ContinueOs17Downgrade(commandLine_.repositoryPath, folder)) {
      ShowPage(kRestorePage);
    } else {
      ShowPage(kMenuPage);
      SetStatus(L"Restore error.");
      MarkRestoreEnd(true, L"the restore across image 17 did not go on: Vestrum's box said why", false, false, false);
    }
    return;
  }
  if (installedFromDisk || IsRunningFromInstallPath(modulePath_)) {
    if (RestoreRecord* record = ManagerConfig::Instance().FindInProgressRestore()) {
      // A record whose resume failed says so instead (at every start, until a restore runs again).
      if (!record->stopped)
        ShowTimedMessageBox(L"Vestrum needs to complete the restore. Press 'OK' to continue.", L"Vestrum", kTimedBoxOk,
                            15, L"The operations will automatically continue");
      if (restore_.ResumeRestore(*record)) ShowPage(kRestorePage);
      else if (record->stopped) SetStatus(L"Restore stopped part-way: the panel is not complete.");
    } else if (!commandLine_.repositoryPath.empty() && restore_.OpenRepository(commandLine_.repositoryPath)) {
      ShowPage(kRestorePage);
    }
    return;
  }
  LogText(kLogInfo, L"Executed from wrong path (" + modulePath_ + L")");
  auto& fs = *OrvaUtils::IO::IFileSystem::Instance();
  if (fs.FileExists(GetManagerExePath())) RestartFromInstallPath();
  else if (fs.FileExists(GetHelperExePath())) StartHelper();
  ce::PostQuitMessage(0);
}

bool CMainDlg::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      OnInitDialog();
      result = ce::TRUE;
      return true;
    case ce::WM_COMMAND:
      if (ce::LOWORD(wParam) == ce::IDCANCEL) {
        OnCancel();
        return true;
      }
      return false;
    case ce::WM_LBUTTONDOWN:
    case ce::WM_LBUTTONUP:
    case ce::WM_MOUSEMOVE:
      OnMouse(message);
      return true;
    default:
      return false;
  }
}
