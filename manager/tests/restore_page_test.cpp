// The restore page driven headless through the main window: the selection on the boxes, Run with
// the technician's ticks, the page after a load error or a cancelled second repository, the details
// page, a record resumed at start-up, and the real repository underneath. The road's questions and
// outcomes are the session's tables (restore_session_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "CommandLine.h"
#include "ComponentsDlgCommon.h"
#include "HelperAutorun.h"
#include "MainDlg.h"
#include "ManagerConfig.h"
#include "RestoreDlg.h"
#include "RestoreEngine.h"
#include "Templates.h"
#include "ce/power.h"
#include "panel/boot.h"
#include "restore_fixture.h"

namespace {

using namespace ce;
using manager_testing::FakeRepository;
using manager_testing::kThrows;
using manager_testing::RestoreTest;
using manager_testing::Stored;
using manager_testing::StoredComponent;

struct BoxState {
  UINT check;
  bool enabled;
  friend bool operator==(const BoxState&, const BoxState&) = default;
};
std::ostream& operator<<(std::ostream& out, const BoxState& s) {
  return out << "{check " << s.check << ", enabled " << s.enabled << "}";
}
const BoxState kTickedOn{BST_CHECKED, true}, kUntickedOn{BST_UNCHECKED, true}, kOff{BST_UNCHECKED, false};

class RestorePageTest : public RestoreTest {
 protected:
  RestorePageTest() { ce::SetRebootHandler([this] { ++reboots_; }); }
  ~RestorePageTest() override { ce::SetRebootHandler(nullptr); }
  void RunMain(const CommandLine& commandLine = CommandLine(L"")) {
    CMainDlg dialog(commandLine, GetManagerExePath());
    main_ = &dialog;
    if (!quitsByItself_) driver_.Then([this] { driver_.Cancel(); });
    dialog.DoModal(nullptr);
    main_ = nullptr;
  }
  void Open(const std::wstring& path, bool clone = false) {
    driver_.Then([this, path, clone] {
      driver_.ChooseNextFile(path);
      driver_.Click(clone ? ctl::kRestoreClone : ctl::kRestoreFeatures);
    });
  }
  void WaitForStatus(const std::wstring& text) {
    driver_.WaitUntil([this, text] { return main_->StatusText() == text; });
  }
  BoxState Box(int id) { return {driver_.Check(id), IsWindowEnabled(driver_.Find(id)) != FALSE}; }
  const RestoreRecord* LastRecord() {
    const auto& records = ManagerConfig::Instance().GetRestoreRecords();
    return records.empty() ? nullptr : &records.back();
  }

  CMainDlg* main_ = nullptr;
  int reboots_ = 0;
  bool quitsByItself_ = false;  // the run ends with the reboot's quit message
};

TEST(RestoreVerdicts, CheckResultsMapToVerdicts) {
  const std::pair<int, int> table[] = {{0, kCompatible},        {1, kMaybeIncompatible}, {2, kUpToDate},
                                       {3, kMaybeIncompatible}, {8, kUnknownVersion},    {4, kIncompatible},
                                       {5, kIncompatible},      {-7, kIncompatible},     {9, kIncompatible}};
  for (const auto& [check, verdict] : table) EXPECT_EQ(VerdictOfCheck(check), verdict) << "check " << check;
  StoredComponent throwing(Stored{L"MPIServer", kThrows});
  EXPECT_EQ(EvaluateComponent(throwing), kIncompatible);
}

// The image version a restore sets the helper autorun for: texts without the family's point give
// -1 (the "unknown image" road), never an exception.
TEST(RestoreImageVersion, NumbersOfImageVersionTexts) {
  const std::pair<std::wstring, int> table[] = {{L"4613027C.14", 14}, {L"4613027C.9", 9},  {L"4613027C", -1},
                                                {L"", -1},            {L".14", -1},        {L"46130X7C.14", -1},
                                                {L"4613027C.", 0},    {L"4613027C.x", 0}};
  for (const auto& [text, number] : table)
    EXPECT_EQ(ParseOsImageVersionNumber(text), number) << std::string(text.begin(), text.end());
}

// The selection reaches the boxes (offered ones enabled, ticked as the verdicts say, the groups
// following their items); Run restores what the technician then ticks, forcing only the doubtful
// one enabled, dropping the up-to-date one.
TEST_F(RestorePageTest, SelectionOnTheBoxesAndRunWithTheTicks) {
  AddRepository(L"\\MMCMemory\\f.vrp",
                {false, {{L"MPIServer", 0}, {L"CoDeSys", 3}, {L"OSConfigurationTime", 2}, {L"CastrelHMI", 0}}});
  driver_.AnswerNextBox(IDYES, L"may contains incompatible components:\n\nCoDeSys");
  Open(L"\\MMCMemory\\f.vrp");
  WaitForStatus(L"Load completed.");
  std::map<int, BoxState> boxes;
  bool runOffered = false;
  driver_.Then([&] {
    for (int id : {box::kMpiServer, box::kCodesys, box::kTime, box::kLocale, box::kOsConfigurationGroup, box::kHmi,
                   box::kHmiProjects, box::kHmiGroup, box::kOsImage})
      boxes[id] = Box(id);
    runOffered = IsWindowEnabled(driver_.Find(IDOK)) != FALSE;
    driver_.Click(box::kCodesys);  // enabled but unticked: the technician opts in
    driver_.Click(box::kMpiServer);  // and leaves this one out
    driver_.Click(IDOK);
  });
  WaitForStatus(L"Restore completed.");
  bool run = true, back = false;
  driver_.Then([&] {
    run = IsWindowEnabled(driver_.Find(IDOK)) != FALSE;
    back = IsWindowEnabled(driver_.Find(IDCANCEL)) != FALSE;
  });
  RunMain();
  std::sort(restore_.restored.begin(), restore_.restored.end());
  EXPECT_EQ(restore_.restored, (std::vector<std::wstring>{L"CastrelHMI", L"CoDeSys"}));
  EXPECT_EQ(restore_.Forced(), std::vector<std::wstring>{L"CoDeSys"});
  EXPECT_EQ(restore_.parameters.count(L"CastrelHMI/OperationType"), 1u);
  EXPECT_FALSE(run);
  EXPECT_TRUE(back);
  EXPECT_EQ(reboots_, 0);
  EXPECT_TRUE(runOffered);
  EXPECT_EQ(boxes[box::kMpiServer], kTickedOn);
  EXPECT_EQ(boxes[box::kCodesys], kUntickedOn);
  EXPECT_EQ(boxes[box::kTime], kTickedOn) << "up to date, still offered";
  EXPECT_EQ(boxes[box::kLocale], kOff) << "not in the repository";
  EXPECT_EQ(boxes[box::kOsConfigurationGroup], (BoxState{BST_INDETERMINATE, true}));
  EXPECT_EQ(boxes[box::kHmi], kTickedOn);
  EXPECT_EQ(boxes[box::kHmiProjects], kOff);
  EXPECT_EQ(boxes[box::kHmiGroup], (BoxState{BST_INDETERMINATE, true}));
  EXPECT_EQ(boxes[box::kOsImage], kOff);
}

// No to the reboot that a restore's settings need: the page says that the restore completed, and
// the quit that the settings take effect only after the next reboot.
TEST_F(RestorePageTest, ARebootDeclinedIsToldAtTheQuit) {
  AddRepository(L"\\MMCMemory\\f.vrp", {false, {{L"OSConfigurationTime", 0}}});
  restore_.repositories[L"\\MMCMemory\\f.vrp"].reboot = true;
  Open(L"\\MMCMemory\\f.vrp");
  WaitForStatus(L"Load completed.");
  driver_.Then([&] { driver_.Click(IDOK); });
  driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedNo) != nullptr; });
  std::wstring question;
  driver_.Then([&] {
    question = driver_.Text(ctl::kTimedMessage);
    driver_.Click(ctl::kTimedNo);
  });
  WaitForStatus(L"Restore completed.");
  driver_.Then([&] { driver_.AnswerNextBox(IDOK, kRebootDueText); });
  RunMain();
  EXPECT_EQ(restore_.restored, std::vector<std::wstring>{L"OSConfigurationTime"});
  EXPECT_NE(question.find(L"needs to reboot in order to apply the registry settings"), std::wstring::npos);
  EXPECT_EQ(reboots_, 0);
  const auto boxes = driver_.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, kRebootDueText);
}

// Components the table has no box for (an unknown name, the file system) get boxes of their own
// below it, under their names, ticked as the verdicts say: the one the technician unticks is not
// restored. The list grows by them for the scroll bar, and the next repository's list is without them.
TEST_F(RestorePageTest, ComponentsWithoutABoxOfTheTableGetTheirOwn) {
  AddRepository(L"\\MMCMemory\\extra.vrp",
                {false, {{L"MPIServer", 0}, {L"Extra", 0}, {L"FileSystem", 2}, {L"Later", 3}}});
  AddRepository(L"\\MMCMemory\\plain.vrp", {false, {{L"MPIServer", 0}}});
  driver_.AnswerNextBox(IDNO, L"may contains incompatible components:\n\nLater");
  Open(L"\\MMCMemory\\extra.vrp");
  WaitForStatus(L"Load completed.");
  auto range = [this] {
    SCROLLINFO info{sizeof info, SIF_RANGE, 0, 0, 0, 0, 0};
    GetScrollInfo(driver_.Find(ctl::kScrollBar), SB_CTL, &info);
    return info.nMax;
  };
  std::vector<std::pair<std::wstring, BoxState>> added;
  bool third = true;
  int grown = 0, plain = 0;
  driver_.Then([&] {
    for (int id : {box::kFirstAdded, box::kFirstAdded + 1}) added.emplace_back(driver_.Text(id), Box(id));
    third = driver_.Find(box::kFirstAdded + 2) != nullptr;  // "Later" was left out by the answer
    grown = range();
    driver_.Click(box::kFirstAdded);
    driver_.Click(IDOK);
  });
  WaitForStatus(L"Restore completed.");
  BoxState afterRun{};
  driver_.Then([&] {
    afterRun = Box(box::kFirstAdded + 1);
    driver_.Click(IDCANCEL);
  });
  Open(L"\\MMCMemory\\plain.vrp");
  WaitForStatus(L"Load completed.");
  bool gone = false;
  driver_.Then([&] {
    gone = driver_.Find(box::kFirstAdded) == nullptr;
    plain = range();
  });
  RunMain();
  EXPECT_EQ(added, (std::vector<std::pair<std::wstring, BoxState>>{{L"Extra", kTickedOn}, {L"FileSystem", kTickedOn}}));
  EXPECT_FALSE(third);
  EXPECT_EQ(restore_.restored, std::vector<std::wstring>{L"MPIServer"}) << "Extra unticked, FileSystem up to date";
  EXPECT_EQ(afterRun, (BoxState{BST_CHECKED, false})) << "kept as it was, like the table's boxes";
  EXPECT_TRUE(gone);
  EXPECT_GT(grown, plain);
}

TEST_F(RestorePageTest, LoadErrorsAndMissingFiles) {
  ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\damaged.vrp"), "not an archive");
  driver_.AnswerNextBox(IDOK, L"Invalid VRP file given");
  Open(L"\\MMCMemory\\damaged.vrp");
  WaitForStatus(L"Load error.");
  int page = -1;
  driver_.Then([&] { page = main_->CurrentPage(); });
  RunMain();
  EXPECT_EQ(page, CMainDlg::kMenuPage);

  // A command-line file that does not exist: the error box, the menu stays.
  driver_.AnswerNextBox(IDOK, L"Non-existing VRP file.");
  driver_.Then([&] { page = main_->CurrentPage(); });
  RunMain(CommandLine(L"\\MMCMemory\\gone.vrp"));
  EXPECT_EQ(page, CMainDlg::kMenuPage);
}

// A record in progress is resumed at start-up; the reboot question then answers Yes by itself.
TEST_F(RestorePageTest, RecordResumedAtStartUp) {
  AddRepository(L"\\MMCMemory\\r.vrp", {false, {{L"MPIServer", 3}, {L"CoDeSys", 0}, {L"CastrelHMI", 0}}});
  RestoreRecord record;
  record.inProgress = true;
  record.repositoryPath = L"\\MMCMemory\\r.vrp";
  record.force = true;
  record.components = {L"MPIServer", L"CoDeSys"};
  record.deleteRepositoryAfterRestore = true;
  ManagerConfig::Instance().AddRestoreRecord(record);

  driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedMessage) != nullptr; });
  std::wstring first;
  driver_.Then([&] {
    first = driver_.Text(ctl::kTimedMessage);
    driver_.Click(IDOK);
  });
  restore_.repositories[L"\\MMCMemory\\r.vrp"].reboot = true;
  quitsByItself_ = true;
  driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedYes) != nullptr; });
  std::wstring reboot, status;
  std::vector<BoxState> boxes;
  driver_.Then([&] {
    reboot = driver_.Text(ctl::kTimedMessage);
    status = main_->StatusText();
    // The page shows what the follow-up restored: no selection page ticked it. (The box in front
    // is the window in use: the page's boxes are read from the page.)
    const HWND list = main_->RestorePage().ComponentsDlg().Handle();
    for (int id : {box::kMpiServer, box::kCodesys, box::kHmi})
      boxes.push_back({IsDlgButtonChecked(list, id), IsWindowEnabled(GetDlgItem(list, id)) != FALSE});
    driver_.Advance(16000);  // nobody answers
  });
  RunMain();
  MSG leftover{};
  while (PeekMessageW(&leftover, nullptr, 0, 0, PM_REMOVE)) {
  }  // the reboot's quit message, reposted by the modal loop it ended
  EXPECT_NE(first.find(L"needs to complete the restore"), std::string::npos);
  EXPECT_EQ(restore_.restored, (std::vector<std::wstring>{L"MPIServer", L"CoDeSys"}));
  EXPECT_EQ(restore_.Forced(), std::vector<std::wstring>{L"MPIServer"});
  EXPECT_NE(reboot.find(L"reboot one last time"), std::wstring::npos);
  EXPECT_EQ(status, L"Restore completed.") << "under the reboot question, the restore no longer runs";
  EXPECT_EQ(boxes, (std::vector<BoxState>{{BST_CHECKED, false}, {BST_CHECKED, false}, kOff}));
  EXPECT_EQ(reboots_, 1);
  const RestoreRecord* last = LastRecord();
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->inProgress);
  EXPECT_FALSE(last->force);
  EXPECT_FALSE(Exists(L"\\MMCMemory\\r.vrp")) << "its delete flag was set";
}

// Cancelled at the second prompt: Run stays off over the released manager, Back leads out.
TEST_F(RestorePageTest, SecondRepositoryCancelledLeavesNothingToRun) {
  AddRepository(L"\\MMCMemory\\a.vrp", {false, {{L"WinCEOSImage", 0, L"4613027C.14"}}, false, L"", L"4613027C.14"});
  AddRepository(L"\\MMCMemory\\noimage.vrp", {false, {{L"MPIServer", 0}}});
  Open(L"\\MMCMemory\\a.vrp");
  WaitForStatus(L"Load completed.");
  driver_.Then([&] {
    driver_.AnswerNextBox(IDOK, L"The restore will change the operating system image.");
    driver_.AnswerNextBox(IDOK, L"containing the operating system image version");
    driver_.ChooseNextFile(L"\\MMCMemory\\noimage.vrp");
    driver_.AnswerNextBox(IDOK, L"Please select another file.");
    driver_.CancelNextFile();
    driver_.Click(IDOK);
  });
  WaitForStatus(L"Canceled");
  bool run = true, back = false, hasEngine = true;
  driver_.Then([&] {
    run = IsWindowEnabled(driver_.Find(IDOK)) != FALSE;
    back = IsWindowEnabled(driver_.Find(IDCANCEL)) != FALSE;
    hasEngine = main_->RestorePage().ComponentsDlg().HasEngine();
  });
  RunMain();
  EXPECT_FALSE(run);
  EXPECT_TRUE(back);
  EXPECT_FALSE(hasEngine);
  EXPECT_TRUE(restore_.restored.empty());
}

TEST_F(RestorePageTest, DetailsShowTheDescriptionWithCrLf) {
  AddRepository(L"\\MMCMemory\\d.vrp", {false, {{L"WinCEOSImage", 0, L"4613027C.14"}, {L"MPIServer", 0}}});
  Open(L"\\MMCMemory\\d.vrp");
  WaitForStatus(L"Load completed.");
  std::wstring text;
  int page = -1;
  std::vector<std::pair<int, HWND>> keys;  // page and focus after each key
  std::vector<std::pair<int, HWND>> expected;
  driver_.Then([&] {
    driver_.Click(ctl::kDetailsButton);
    text = driver_.Text(ctl::kDetailsText);
    driver_.Click(IDCANCEL);
    page = main_->CurrentPage();
    // The same road by keys: the loaded page's focus on Run, Details by Tab and Enter, back by
    // Enter (the details page's only button), and Escape from the restore page to the menu, whose
    // focus is back on the button that opened the page.
    HWND run = GetDlgItem(main_->RestorePage().Handle(), IDOK);
    expected = {{CMainDlg::kRestorePage, run},
                {CMainDlg::kDetailsPage, GetDlgItem(main_->DetailsPage().Handle(), ctl::kDetailsText)},
                {CMainDlg::kRestorePage, run},
                {CMainDlg::kMenuPage, GetDlgItem(main_->Menu().Handle(), ctl::kRestoreFeatures)}};
    keys.push_back({main_->CurrentPage(), driver_.Focused()});
    driver_.Key(TerminalKey::Tab);
    driver_.Key(TerminalKey::Enter);
    keys.push_back({main_->CurrentPage(), driver_.Focused()});
    driver_.Key(TerminalKey::Enter);
    keys.push_back({main_->CurrentPage(), driver_.Focused()});
    driver_.Key(TerminalKey::Escape);
    keys.push_back({main_->CurrentPage(), driver_.Focused()});
  });
  RunMain();
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(text.find(L"WinCEOSImage ---\r\n"), 0u) << std::string(text.begin(), text.end());
  EXPECT_NE(text.find(L"4613027C.14"), std::wstring::npos);
  EXPECT_NE(text.find(L"\r\n\r\nMPIServer ---\r\n\r\n"), std::wstring::npos);
  EXPECT_EQ(page, CMainDlg::kRestorePage);
}

}  // namespace

namespace {

// The repository framework and the system components underneath: a damaged file changes nothing,
// and a features repository written on this panel puts its keys back, then reboots on Yes.
TEST_F(RestorePageTest, RealRepositoryRoundTripAndDamagedFile) {
  ReplaceRestoreEngineFactory({});
  OrvaUtils::Registry::KeyHandle ident(HKEY_LOCAL_MACHINE, L"Ident", 0);
  auto name = [&] {
    std::wstring value;
    OrvaUtils::Registry::GetString(ident, L"Name", value);
    return value;
  };
  OrvaUtils::Registry::SetString(ident, L"Name", L"PANEL-A");
  {
    std::unique_ptr<BackupEngine> engine = CreateRepositoryBackupEngine();
    engine->SetRepositoryFile(L"\\MMCMemory\\general.vrp");
    engine->AddComponent(engine->CreateComponent(L"OSConfigurationGeneral"));
    engine->Backup();
    engine->Close();
  }
  OrvaUtils::Registry::SetString(ident, L"Name", L"PANEL-B");

  ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\damaged.vrp"), "PK\x03\x04 not really");
  driver_.AnswerNextBox(IDOK, L"Invalid VRP file given");
  Open(L"\\MMCMemory\\damaged.vrp");
  WaitForStatus(L"Load error.");
  RunMain();
  EXPECT_EQ(name(), L"PANEL-B");

  Open(L"\\MMCMemory\\general.vrp");
  WaitForStatus(L"Load completed.");
  driver_.Then([&] { driver_.Click(IDOK); });
  driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedYes) != nullptr; });
  driver_.Then([&] { driver_.Click(ctl::kTimedYes); });
  quitsByItself_ = true;
  RunMain();
  MSG leftover{};
  while (PeekMessageW(&leftover, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(name(), L"PANEL-A");
  EXPECT_EQ(reboots_, 1);
}

}  // namespace
