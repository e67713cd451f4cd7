/*
 * Connects the restore page and its components dialog to a RestoreSession. The page's buttons call
 * the dialog, the dialog hands clicks and worker events to the session, and the session calls back
 * through the RestoreSessionView methods here to ask, show states, start workers and post events.
 * Worker events travel as posted_payload messages numbered WM_USER plus the event kind. Components
 * without a box in the template get checkboxes created below the list at run time, and the list
 * grows with them.
 */
#include "RestoreDlg.h"

#include <algorithm>
#include <cstdint>

#include "DialogUtility.h"
#include "FileDialog.h"
#include "Log.h"
#include "PostedPayload.h"
#include "Templates.h"
#include "TimedMessageBox.h"
#include "ce/power.h"

void RebootPanel() {
  ce::PostQuitMessage(0);
  ce::Sleep(1000);
  ce::SetSystemPowerState(nullptr, ce::POWER_STATE_RESET, 0);
}

// ---- Components dialog ----------------------------------------------------------------------------

CRestoreComponentsDlg::CRestoreComponentsDlg(PageHost& host, CRestoreDlg& page, ManagerConfig& config)
    : CComponentsDlgBase(tmpl::kComponentsRestore), host_(host), page_(page), session_(*this, config) {}

// DoDataExchange(true) copies the table boxes into their flags first, so the Ticked callback that
// the session calls reads current values.
void CRestoreComponentsDlg::Run() {
  DoDataExchange(true);
  session_.Run([this](const std::wstring& name) { return Ticked(name); });
}

// Flags are only as fresh as the last DoDataExchange(true), while added boxes are read from their
// windows on each call.
bool CRestoreComponentsDlg::Ticked(const std::wstring& name) const {
  if (const Entry* entry = FindFlag(name)) return *entry->flag;
  for (const AddedBox& box : added_)
    if (box.name == name) return ce::IsDlgButtonChecked(Handle(), box.id) == ce::BST_CHECKED;
  return false;  // never offered
}

// Earlier added boxes are removed first, so repeated calls never stack. Rows start at the bottom
// of the template's last item, 8 dialog units per label row: a last item at y 100 with cy 10 and a
// two-row label gives the area 110 to 126 before MapDialogRect turns it into pixels.
void CRestoreComponentsDlg::AddBoxes(const std::vector<OfferedComponent>& offered) {
  RemoveAddedBoxes();
  const ce::DialogTemplate* list = ce::FindDialogTemplate(tmpl::kComponentsRestore);
  // Without the template or any item in it there is no place to put boxes, so nothing is added.
  if (list == nullptr || list->items.empty()) return;
  const ce::DialogItemTemplate& last = list->items.back();
  int y = last.y + last.cy;
  int rows = 0;
  for (const OfferedComponent& component : offered) {
    // Components that already have a box in the table are skipped.
    if (FindFlag(component.name) != nullptr) continue;
    const std::wstring label = component.displayName.empty() ? component.name : component.displayName;
    const short labelRows = BoxLabelRows(label, list->cx);
    ce::RECT area{0, y, list->cx, y + 8 * labelRows};
    ce::MapDialogRect(Handle(), &area);
    // Ids count up from box::kFirstAdded by position in added_, which RemoveAddedBoxes empties, so
    // the ids restart after each removal.
    const int id = box::kFirstAdded + static_cast<int>(added_.size());
    const ce::DWORD style = ce::WS_CHILD | ce::WS_VISIBLE | ce::WS_TABSTOP | ce::BS_AUTOCHECKBOX |
                            (labelRows > 1 ? ce::BS_MULTILINE : 0);
    if (ce::CreateWindowExW(0, ce::WC_BUTTON, label.c_str(), style, area.left, area.top, area.right - area.left,
                            area.bottom - area.top, Handle(), reinterpret_cast<ce::HMENU>(static_cast<std::intptr_t>(id)),
                            nullptr, nullptr) == nullptr) {
      // Without its box the component could only be restored unseen.
      throw OrvaUtils::Exception(L"Cannot show the box of component " + component.name);
    }
    added_.push_back({component.name, id});
    // Each box starts ticked or not as the session offered the component.
    ce::CheckDlgButton(Handle(), id, component.ticked ? ce::BST_CHECKED : ce::BST_UNCHECKED);
    LogText(kLogInfo, L"Component without a box of its own shown as: " + label + L" (" + component.name + L")");
    y += 8 * labelRows;
    rows += labelRows;
  }
  // Only a list that gained rows is resized; otherwise the template height set by RemoveAddedBoxes
  // stays.
  if (rows > 0) ResizeList(rows);
}

void CRestoreComponentsDlg::RemoveAddedBoxes() {
  // With no added boxes there is no resize, and so no OnListResized call to the page.
  if (added_.empty()) return;
  for (const AddedBox& box : added_)
    if (ce::HWND window = Item(box.id)) ce::DestroyWindow(window);
  added_.clear();
  // The list goes back to its template height.
  ResizeList(0);
}

void CRestoreComponentsDlg::EnableAddedBoxes(bool enable) {
  for (const AddedBox& box : added_) ce::EnableWindow(Item(box.id), enable ? ce::TRUE : ce::FALSE);
}

void CRestoreComponentsDlg::ResizeList(int addedRows) {
  const ce::DialogTemplate* list = ce::FindDialogTemplate(tmpl::kComponentsRestore);
  if (list == nullptr) return;
  // The height is the template's cy plus 8 dialog units per added row: cy 200 with 3 added rows
  // gives 224 units, which MapDialogRect turns into pixels.
  ce::RECT size{0, 0, list->cx, list->cy + 8 * addedRows};
  ce::MapDialogRect(Handle(), &size);
  ce::SetWindowPos(Handle(), nullptr, 0, 0, size.right, size.bottom,
                   ce::SWP_NOMOVE | ce::SWP_NOZORDER | ce::SWP_NOACTIVATE);
  page_.OnListResized();
}

void CRestoreComponentsDlg::Back() {
  // When the session refuses to go back, the menu stays disabled and this page stays shown.
  if (!session_.Back()) return;
  host_.EnableMenu(true);
  host_.ShowPage(PageHost::kMenuPage);
}

void CRestoreComponentsDlg::OnDetails() { host_.ShowDetails(ToCrLf(session_.DescriptionText())); }

void CRestoreComponentsDlg::OnWorkerMessage(ce::UINT message, ce::LPARAM lParam) {
  // Take removes the payload from the table, so a second message with the same lParam yields null.
  std::unique_ptr<SessionEvent> event = posted_payload::Take<SessionEvent>(lParam);
  // A payload whose kind does not match the message is dropped here and freed when the unique_ptr
  // leaves scope.
  if (!event || ce::WM_USER + event->kind != message) return;  // not from our workers
  session_.Deliver(std::move(event));
}

bool CRestoreComponentsDlg::OnDialogMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam,
                                            ce::INT_PTR& result) {
  try {
    switch (message) {
      case ce::WM_INITDIALOG:
        // All flags are cleared so no box starts ticked, and the boxes stay disabled until a
        // repository loads; FALSE in result keeps the dialog manager from setting the focus.
        for (auto& entry : Table()) *entry.flag = false;
        InitBoxes();
        EnableComponentBoxes(false);
        result = ce::FALSE;
        return true;
      case ce::WM_COMMAND:
        // Only button clicks are handled; other notifications go to default processing.
        if (ce::HIWORD(wParam) != ce::BN_CLICKED) return false;
        OnBoxClicked(ce::LOWORD(wParam));
        return true;
      case WM_RESTORE_DONE:
      case WM_RESTORE_ERROR:
      case WM_OS_IMAGE_REQUIRED:
      case WM_LOAD_ERROR:
      case WM_LOAD_DONE:
      case WM_OS17_FIRST_STEP_DONE:
      case WM_HELPER_AUTORUN_FAILED:
        // All seven worker kinds share one path, and OnWorkerMessage checks each payload against
        // its message.
        OnWorkerMessage(message, lParam);
        return true;
      default:
        return false;
    }
  } catch (const OrvaUtils::Exception& e) {
    // A component that fails while it is asked about itself must not take the window down.
    LogException(e, L"Restore components");
    ShowError(ThreadExceptionText(e), L"Error");
    // After the error box the session gets OnUnexpectedError, and the message counts as handled.
    session_.OnUnexpectedError();
    return true;
  }
}

// ---- What the session shows -----------------------------------------------------------------------

int CRestoreComponentsDlg::Ask(const std::wstring& text, const std::wstring& title, ce::UINT type) {
  // Returns the MessageBoxW button id, with this dialog as the owner.
  return ce::MessageBoxW(Handle(), text.c_str(), title.c_str(), type);
}

void CRestoreComponentsDlg::ShowError(const std::wstring& text, const std::wstring& title) {
  DialogUtility::ShowError(text, title);
}

int CRestoreComponentsDlg::AskTimed(const std::wstring& text, const std::wstring& title, int type, int seconds,
                                    const std::wstring& countdownText) {
  return ShowTimedMessageBox(text, title, type, seconds, countdownText);
}

std::optional<std::wstring> CRestoreComponentsDlg::ChooseRepositoryFile() {
  return AskForFile(Handle(), RepositoryOpenRequest());
}

void CRestoreComponentsDlg::ShowLoading() {
  // Boxes are disabled and added boxes dropped before loading, since the new repository may offer
  // other components.
  EnableComponentBoxes(false);
  RemoveAddedBoxes();
  page_.ScrollToTop();  // a new repository's list starts at its top
  // Run, Details and Back are all off while loading.
  page_.EnableButtons(false, false, false);
  host_.StartStatusAnimation(L"Loading");
}

void CRestoreComponentsDlg::ShowSelection(const std::vector<OfferedComponent>& offered) {
  auto find = [&offered](const std::wstring& name) -> const OfferedComponent* {
    // A linear search by name; the pointer it gives stays valid only while offered lives, which
    // covers this call.
    for (const auto& component : offered)
      if (component.name == name) return &component;
    return nullptr;
  };
  for (const auto& entry : Table()) {
    // A table entry is ticked only when the repository offers it and offers it ticked.
    const OfferedComponent* component = find(entry.name);
    *entry.flag = component != nullptr && component->ticked;
  }
  // Group states are recomputed from their members' flags before DoDataExchange(false) writes
  // every flag to its box.
  for (const auto& group : Groups()) ComputeGroupState(FindGroup(group.id));
  DoDataExchange(false);
  // Table boxes of components that the repository does not offer stay disabled.
  for (const auto& entry : Table()) EnableComponent(entry.name, find(entry.name) != nullptr);
  AddBoxes(offered);
  page_.EnableButtons(true, true, true);
  host_.SetStatus(L"Load completed.");
}

void CRestoreComponentsDlg::ShowRestorePage() { host_.ShowPage(PageHost::kRestorePage); }

void CRestoreComponentsDlg::ShowRestoreRunning() {
  EnableComponentBoxes(false);
  EnableAddedBoxes(false);
  page_.EnableButtons(false, false, false);
  host_.SetRestoreRunning();
  host_.StartStatusAnimation(L"Restore in progress");
}

void CRestoreComponentsDlg::ShowRestoreContinuing() { host_.StartStatusAnimation(L"Restore in progress"); }

void CRestoreComponentsDlg::ShowRestoring(const std::vector<OfferedComponent>& restored) {
  auto ticked = [&restored](const std::wstring& name) {
    return std::any_of(restored.begin(), restored.end(), [&name](const OfferedComponent& c) { return c.name == name; });
  };
  // Only the components being restored are ticked, and unlike ShowSelection no box is enabled
  // here.
  for (const auto& entry : Table()) *entry.flag = ticked(entry.name);
  for (const auto& group : Groups()) ComputeGroupState(FindGroup(group.id));
  DoDataExchange(false);
  AddBoxes(restored);
}

void CRestoreComponentsDlg::ReturnToMenu(const std::wstring& status) {
  host_.SetIdle();
  host_.EnableMenu(true);
  host_.ShowPage(PageHost::kMenuPage);
  host_.SetStatus(status);  // after the page: the menu shows how the load ended
}

void CRestoreComponentsDlg::EndOperation(const std::wstring& status) {
  EnableComponentBoxes(false);
  EnableAddedBoxes(false);
  // Only Back stays enabled on the page, while the menu comes back and the state becomes idle.
  page_.EnableButtons(false, false, true);
  host_.EnableMenu(true);
  host_.SetIdle();
  host_.SetStatus(status);
}

bool CRestoreComponentsDlg::StartWorker(ce::LPTHREAD_START_ROUTINE proc, void* job) {
  // Only whether CreateThread gave a handle is returned; the handle is not kept past this call.
  ce::UniqueHandle thread(ce::CreateThread(nullptr, 0, proc, job, 0, nullptr));
  return static_cast<bool>(thread);
}

EventPoster CRestoreComponentsDlg::Poster() {
  // The poster captures only the window handle; the message number is WM_USER plus the event's
  // kind, which OnWorkerMessage checks again.
  return [dialog = Handle()](std::unique_ptr<SessionEvent> event) {
    const ce::UINT message = ce::WM_USER + event->kind;
    return posted_payload::Post(dialog, message, std::move(event));
  };
}

void CRestoreComponentsDlg::Reboot() { RebootPanel(); }

// Unlike Reboot, no reset follows the quit.
void CRestoreComponentsDlg::Quit() { ce::PostQuitMessage(0); }

// ---- Restore page ---------------------------------------------------------------------------------

CRestoreDlg::CRestoreDlg(PageHost& host, ManagerConfig& config)
    : CComponentListPage(tmpl::kRestorePage, host), components_(host, *this, config) {}

// Each of these forwards to the components dialog and through it to the session.
bool CRestoreDlg::RestoreFeatures() { return components_.ChooseFeaturesFile(); }
bool CRestoreDlg::RestoreClone() { return components_.ChooseCloneFile(); }
bool CRestoreDlg::OpenRepository(const std::wstring& path) { return components_.OpenGivenFile(path); }
bool CRestoreDlg::ResumeRestore(RestoreRecord& record) { return components_.RunFollowUp(record); }
bool CRestoreDlg::ContinueOs17Downgrade(const std::wstring& path, const std::wstring& programFolder) {
  return components_.ContinueOs17Downgrade(path, programFolder);
}

// Run is IDOK and Back is IDCANCEL.
void CRestoreDlg::EnableButtons(bool run, bool details, bool back) {
  ce::EnableWindow(Item(ce::IDOK), run ? ce::TRUE : ce::FALSE);
  ce::EnableWindow(Item(ctl::kDetailsButton), details ? ce::TRUE : ce::FALSE);
  ce::EnableWindow(Item(ce::IDCANCEL), back ? ce::TRUE : ce::FALSE);
}

// A fresh page allows only Back until a repository loads.
void CRestoreDlg::OnInitPage() { EnableButtons(false, false, true); }

bool CRestoreDlg::OnButton(int id) {
  switch (id) {
    case ce::IDOK:
      // IDOK can arrive while Run is disabled, for example from the Enter key, and is then
      // ignored.
      if (!ce::IsWindowEnabled(Item(ce::IDOK))) return true;
      try {
        // Errors from the run are logged and shown here, so they never leave the dialog procedure.
        components_.Run();
      } catch (const OrvaUtils::Exception& e) {
        LogException(e, L"Restore");
        components_.ShowError(ThreadExceptionText(e), L"Error");
      }
      return true;
    case ctl::kDetailsButton:
      components_.OnDetails();
      return true;
    case ce::IDCANCEL:
      // Escape reaches here too; only an enabled Back leaves the page.
      if (ce::IsWindowEnabled(Item(ce::IDCANCEL))) components_.Back();
      return true;
    default:
      return false;
  }
}
