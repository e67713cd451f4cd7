// The backup page driven headless through the main window: which boxes a panel offers, the clone's
// destination rules, the custom registry file, and how a backup ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "BackupDlg.h"
#include "CommandLine.h"
#include "ComponentsDlgCommon.h"
#include "MainDlg.h"
#include "ManagerConfig.h"
#include "Program.h"
#include "Templates.h"
#include "manager_fixture.h"
#include "panel/panel.h"
#include "panel/storage.h"

namespace {

using namespace ce;
using manager_testing::ManagerTest;

// Each test queues its steps on the fixture's driver, and RunMain then builds the main window and
// runs them while the window is up. main_ points at the window only while it runs, so steps may
// use it and code after RunMain may not.
class BackupPageTest : public ManagerTest {
 protected:
  // Runs the main window with the steps queued before; the last step should close it.
  void RunMain() {
    CMainDlg dialog(CommandLine(L""), GetManagerExePath());
    main_ = &dialog;
    // Appended after the test's own steps, so DoModal returns even when none of them closed the
    // window.
    driver_.Then([this] { driver_.Cancel(); });
    dialog.DoModal(nullptr);
    main_ = nullptr;
  }
  void WaitForStatus(const std::wstring& text) {
    // The text is captured by value because the wait runs later, inside RunMain, when the caller's
    // argument may be gone.
    driver_.WaitUntil([this, text] { return main_->StatusText() == text; });
  }
  CBackupComponentsDlg& Components() { return main_->BackupPage().ComponentsDlg(); }
  std::wstring Status() { return main_->StatusText(); }
  CMainDlg* main_ = nullptr;
};

// CoDeSys is missing rather than unavailable, yet its box is expected to end up the same way as
// the unavailable ones.
TEST_F(BackupPageTest, FeaturesPageOffersOnlyWhatThePanelHas) {
  world_.unavailable = {L"CastrelHMI", L"CastrelHMIProjects", L"TessarynRuntime"};
  world_.missing = {L"CoDeSys"};
  std::map<int, std::pair<UINT, bool>> boxes;
  std::wstring heading;
  driver_.Then([&] {
    ASSERT_TRUE(driver_.Click(ctl::kBackupFeatures));
    heading = driver_.Text(ctl::kBackupHeading);
    for (int id : {box::kHmiGroup, box::kHmi, box::kHmiProjects, box::kTessaryn, box::kCodesys, box::kMpiServer,
                   box::kOsImage, box::kOsConfigurationGroup, box::kAutorun, box::kCustomRegistryKeys,
                   box::kCustomRegistryFile})
      boxes[id] = {driver_.Check(id), IsWindowEnabled(driver_.Find(id)) != FALSE};
  });
  RunMain();
  EXPECT_EQ(heading, L"Choose the components to backup:");
  // off is an unticked, disabled box; on is a ticked, enabled one.
  const std::pair<UINT, bool> off{BST_UNCHECKED, false}, on{BST_CHECKED, true};
  EXPECT_EQ(boxes[box::kHmiGroup], (std::pair<UINT, bool>{BST_UNCHECKED, false})) << "group of two absent items";
  EXPECT_EQ(boxes[box::kHmi], off);
  EXPECT_EQ(boxes[box::kHmiProjects], off);
  EXPECT_EQ(boxes[box::kTessaryn], off);
  EXPECT_EQ(boxes[box::kCodesys], off) << "a component that cannot be made is unavailable";
  EXPECT_EQ(boxes[box::kMpiServer], on);
  EXPECT_EQ(boxes[box::kOsImage], on);
  EXPECT_EQ(boxes[box::kOsConfigurationGroup], on);
  EXPECT_EQ(boxes[box::kAutorun], on);
  // The custom keys are offered but not ticked, and their file button stays disabled until they
  // are ticked.
  EXPECT_EQ(boxes[box::kCustomRegistryKeys], (std::pair<UINT, bool>{BST_UNCHECKED, true}));
  EXPECT_FALSE(boxes[box::kCustomRegistryFile].second);
  // The whole run is expected to make exactly one backup engine, as counted by the fixture.
  EXPECT_EQ(world_.engines, 1);
}

TEST_F(BackupPageTest, FeaturesBackupOfTheTickedComponents) {
  AttachVolume(L"SDMemory");
  world_.unavailable = {L"CastrelHMI", L"CastrelHMIProjects"};
  driver_.Then([&] {
    driver_.Click(ctl::kBackupFeatures);
    driver_.Click(box::kDisplay);  // untick one OS configuration item
    driver_.Click(box::kMpiServer);
    driver_.ChooseNextFile(L"\\SDMemory\\panel.vrp");
    driver_.Click(IDOK);
  });
  // Each flag starts at the opposite of what is expected, so a step that never ran fails the
  // checks.
  bool runEnabled = true, backEnabled = false, boxEnabled = true;
  std::wstring menuStatus = L"?";
  // Queued as a step: the driver waits for this status before the next step reads the page.
  WaitForStatus(L"Backup completed.");
  driver_.Then([&] {
    runEnabled = IsWindowEnabled(driver_.Find(IDOK));
    backEnabled = IsWindowEnabled(driver_.Find(IDCANCEL));
    boxEnabled = IsWindowEnabled(driver_.Find(box::kOsImage));
    driver_.Click(IDCANCEL);  // Back to the menu
    menuStatus = Status();
  });
  RunMain();
  EXPECT_EQ(menuStatus, L"") << "the outcome stays with the page it ended on";
  EXPECT_FALSE(runEnabled);
  EXPECT_TRUE(backEnabled);
  EXPECT_FALSE(boxEnabled) << "the boxes stay disabled until the page opens again";
  EXPECT_FALSE(world_.clone);
  // The order is the one in which the engine received the components: CoDeSys, the OS
  // configuration items without the display, then the runtime and the image. The unticked MPI
  // server is absent.
  std::vector<std::wstring> expected{L"CoDeSys"};
  for (const auto& name : ComponentsDlgCommon::OsConfigurationList())
    if (name != L"OSConfigurationDisplay") expected.push_back(name);
  expected.insert(expected.end(), {L"TessarynRuntime", L"WinCEOSImage"});
  EXPECT_EQ(world_.backedUp, expected);
  EXPECT_TRUE(Exists(L"\\SDMemory\\panel.vrp"));
  EXPECT_FALSE(Exists(L"\\SDMemory\\panel.vrp.part"));
  // The fixture records the name the repository was written under, the .part name, while only the
  // final name is left on the card.
  EXPECT_EQ(world_.repositoryFile, L"\\SDMemory\\panel.vrp.part") << "written under its own name until complete";
}

// A features backup with every box unticked writes no repository of nothing: the box says that
// nothing is selected, and the page stays as it was for the technician's ticks.
TEST_F(BackupPageTest, NothingTickedWritesNothing) {
  AttachVolume(L"SDMemory");
  world_.unavailable = {L"CastrelHMI", L"CastrelHMIProjects"};
  bool runEnabled = false;
  driver_.Then([&] {
    driver_.Click(ctl::kBackupFeatures);
    // Only boxes still ticked are clicked, since a click on a ticked box unticks it. The HMI boxes
    // are already unavailable.
    for (int id : {box::kOsConfigurationGroup, box::kTessaryn, box::kOsImage, box::kMpiServer, box::kCodesys})
      if (driver_.Check(id) != BST_UNCHECKED) driver_.Click(id);
    // The answer is queued before the click that raises the box.
    driver_.AnswerNextBox(IDOK, L"No component is selected.\nPlease tick the components to backup.");
    driver_.Click(IDOK);
    runEnabled = IsWindowEnabled(driver_.Find(IDOK)) != FALSE;
  });
  RunMain();
  EXPECT_TRUE(runEnabled);
  EXPECT_TRUE(world_.backedUp.empty());
  EXPECT_EQ(world_.repositoryFile, L"");
  EXPECT_EQ(driver_.Boxes().size(), 1u) << "no save dialog, no other question";
}

// Whichever step fails, the technician reads "Backup error."; nothing half-written is left, and a
// file the backup was to replace stays as it was, also when it was the archive's close that failed.
TEST_F(BackupPageTest, FailedBackupLeavesNothingBehind) {
  AttachVolume(L"SDMemory");
  // Four runs: the failure in the backup or in the archive's close, each with and without a file
  // to replace.
  for (const wchar_t* step : {L"backup", L"close"}) {
    for (const bool previous : {false, true}) {
      SCOPED_TRACE(::testing::Message() << std::string(step, step + std::wcslen(step)) << ", previous file "
                                        << previous);
      // A fresh world per run, so the failure, records and counts of the last run do not carry
      // over.
      world_ = {};
      world_.failIn = step;
      // Removes what the previous run may have left, so the runs without a previous file start
      // with none.
      ce::DeleteFileW(L"\\SDMemory\\old.vrp");
      if (previous) ce::testing::PutPanelFile(L"\\SDMemory\\old.vrp", "an older repository");
      driver_.Then([&] {
        driver_.Click(ctl::kBackupFeatures);
        driver_.ChooseNextFile(L"\\SDMemory\\old.vrp");
        // An existing destination brings the replace question first; only after it does the error
        // box come.
        if (previous) driver_.AnswerNextBox(IDYES, L"already exists.\nDo you want to replace it?");
        driver_.AnswerNextBox(IDOK, L"Backup error.");
        driver_.Click(IDOK);
      });
      WaitForStatus(L"Backup error.");
      // Starts at -1 so a step that never ran cannot pass as idle.
      int state = -1;
      driver_.Then([&] {
        state = main_->OperationState();
        driver_.Click(IDCANCEL);
      });
      RunMain();
      EXPECT_EQ(state, CMainDlg::kIdle);
      // The old file exists afterwards exactly when it existed before.
      EXPECT_EQ(Exists(L"\\SDMemory\\old.vrp"), previous);
      if (previous) {
        EXPECT_EQ(ce::testing::GetPanelFile(L"\\SDMemory\\old.vrp"), "an older repository");
      }
      EXPECT_FALSE(Exists(L"\\SDMemory\\old.vrp.part"));
      bool sawError = false;
      // Any box with exactly this text counts, whatever boxes came before it.
      for (const auto& box : driver_.Boxes()) sawError = sawError || box.text == L"Backup error.";
      EXPECT_TRUE(sawError);
    }
  }
}

// The technician quits while the worker still writes: the partial file goes (moved aside and listed
// for the helper's clean-up, since the worker holds it open), the file it was to replace stays, and
// what the worker does afterwards leaves no repository behind.
TEST_F(BackupPageTest, QuitDuringABackup) {
  AttachVolume(L"SDMemory");
  ce::testing::PutPanelFile(L"\\SDMemory\\old.vrp", "an older repository");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The fixture's backup hook blocks on the shared future, holding the worker mid-write until
  // release is set.
  world_.onBackup = [released] { released.wait(); };
  {
    // Built here rather than through RunMain, because the test must act on the window after
    // DoModal returns and before it is destroyed.
    CMainDlg dialog(CommandLine(L""), GetManagerExePath());
    main_ = &dialog;
    driver_.Then([&] {
      driver_.Click(ctl::kBackupFeatures);
      driver_.ChooseNextFile(L"\\SDMemory\\old.vrp");
      driver_.AnswerNextBox(IDYES, L"already exists.\nDo you want to replace it?");
      driver_.Click(IDOK);
    });
    // Waiting for the .part file puts the quit in the middle of the write.
    driver_.WaitUntil([&] { return Exists(L"\\SDMemory\\old.vrp.part"); });
    driver_.Then([&] {
      // Quitting while a backup runs asks first, and OK confirms it.
      driver_.AnswerNextBox(IDOK, L"An operation is in progress.\nAre you sure you want to quit now?");
      driver_.Cancel();
    });
    dialog.DoModal(nullptr);
    main_ = nullptr;
    // The window has closed while its state still says a backup is running.
    ASSERT_EQ(dialog.OperationState(), CMainDlg::kBackupRunning);
    AbandonRunningBackup(dialog);
    EXPECT_FALSE(Exists(L"\\SDMemory\\old.vrp.part"));
    // The backup's folder, \SDMemory, is what gets listed.
    const auto& cleanup = ManagerConfig::Instance().GetCleanupDirectories();
    EXPECT_NE(std::find(cleanup.begin(), cleanup.end(), L"\\SDMemory"), cleanup.end());

    // The worker ends before the page and its backup manager go.
    release.set_value();
    // Pumps messages until the fixture has counted at least two closes, giving up after 60000 ms.
    driver_.PumpUntil([&] { return world_.closes->load() >= 2; }, 60000);
  }
  // Once the worker is done, the replaced file still holds its old content.
  EXPECT_EQ(ce::testing::GetPanelFile(L"\\SDMemory\\old.vrp"), "an older repository");
  EXPECT_FALSE(Exists(L"\\SDMemory\\old.vrp.part"));
}

// The panels name their USB disks "Hard Disk", "Hard Disk2", …; only whole folder names count.
TEST(CloneDestination, ExternalDrives) {
  ce::testing::TempPanel panel;
  // Matching ignores case, as in \hard disk12, and takes only whole folder names, so a name that
  // merely begins like a drive's is refused. A drive's folder alone counts, and a relative path
  // does not.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"\\SDMemory\\a.vrp", true},         {L"\\Hard Disk\\a.vrp", true},
      {L"\\Hard Disk2\\a.vrp", true},       {L"\\hard disk12\\b\\a.vrp", true},
      {L"\\Hard DiskBackup\\a.vrp", false}, {L"\\Hard Disk2x\\a.vrp", false},
      {L"\\SDMemoryX\\a.vrp", false},       {L"\\MMCMemory\\a.vrp", false},
      {L"\\Hard Disk", true},                 {L"a.vrp", false},
  };
  for (const auto& [path, external] : cases)
    EXPECT_EQ(IsOnExternalDrive(path), external) << std::string(path, path + std::wcslen(path));
}

TEST_F(BackupPageTest, CloneGoesOnlyToAnExternalDrive) {
  // A second USB volume, Hard Disk2, is made from a copy of the Hard Disk configuration under a
  // new name.
  ce::PanelConfig config = *panel_.panel().Config();
  ce::VolumeConfig second = *config.FindVolume(L"Hard Disk");
  second.name = L"Hard Disk2";
  config.volumes.push_back(second);
  panel_.panel().UpdateConfig(config);
  AttachVolume(L"Hard Disk2");
  AttachVolume(L"SDMemory");
  ce::CreateDirectoryW(L"\\SDMemoryX", nullptr);       // a name that only begins like the SD card's
  ce::CreateDirectoryW(L"\\Hard DiskBackup", nullptr);  // and one that only begins like a USB disk's
  // With the MPI server unavailable, the clone must leave it out.
  world_.unavailable = {L"MPIServer"};
  std::map<int, bool> enabled;
  std::wstring heading;
  driver_.Then([&] {
    driver_.Click(ctl::kCreateClone);
    heading = driver_.Text(ctl::kBackupHeading);
    for (int id : {box::kOsImage, box::kCustomRegistryKeys, box::kAutorun, box::kOsConfigurationGroup, box::kHmi,
                   box::kMpiServer})
      enabled[id] = IsWindowEnabled(driver_.Find(id)) != FALSE;
    // Each refused destination first brings the SD card question, cancelled here, then the
    // refusal, and then the save dialog opens again.
    for (const wchar_t* refused : {L"\\MMCMemory\\clone.vrp", L"\\SDMemoryX\\clone.vrp", L"\\Hard DiskBackup\\clone.vrp"}) {
      driver_.ChooseNextFile(refused);
      driver_.AnswerNextBox(IDCANCEL, L"An SD memory card is present. Do you want to backup it?");
      driver_.AnswerNextBox(IDOK, L"The clone must be saved in an external drive");
    }
    // The accepted destination is on the second USB disk. Answering OK to the SD question adds the
    // CloneSD parameter checked below.
    driver_.ChooseNextFile(L"\\Hard Disk2\\clone.vrp");
    driver_.AnswerNextBox(IDOK, L"An SD memory card is present. Do you want to backup it?");
    driver_.Click(IDOK);
  });
  WaitForStatus(L"Backup completed.");
  driver_.Then([&] { driver_.Click(IDCANCEL); });
  RunMain();
  EXPECT_EQ(heading, L"Customize the components if needed:");
  EXPECT_TRUE(enabled[box::kOsImage]);
  EXPECT_TRUE(enabled[box::kCustomRegistryKeys]);
  EXPECT_FALSE(enabled[box::kAutorun]);
  EXPECT_FALSE(enabled[box::kOsConfigurationGroup]);
  EXPECT_FALSE(enabled[box::kHmi]);
  EXPECT_FALSE(enabled[box::kMpiServer]);
  EXPECT_TRUE(world_.clone);
  ASSERT_FALSE(world_.backedUp.empty());
  EXPECT_EQ(world_.backedUp.back(), L"FileSystem") << "no box, always in a clone";
  EXPECT_EQ(std::count(world_.backedUp.begin(), world_.backedUp.end(), L"MPIServer"), 0);
  std::vector<std::wstring> ignored;
  // One key can hold several parameters; equal_range collects every IgnorePath in the order
  // stored.
  for (auto [it, end] = world_.parameters.equal_range(L"FileSystem/IgnorePath"); it != end; ++it)
    ignored.push_back(it->second);
  // The manager's own folder and its two control-panel files stay out of the clone.
  EXPECT_EQ(ignored, (std::vector<std::wstring>{L"\\MMCMemory\\Vestrum", L"\\MMCMemory\\CopyToWindows\\Vestrum.cpl",
                                                L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl"}));
  EXPECT_EQ(world_.parameters.count(L"FileSystem/CloneSD"), 1u);
  EXPECT_TRUE(Exists(L"\\Hard Disk2\\clone.vrp"));
  // Four save dialogs: the three refused destinations and the accepted one.
  ASSERT_EQ(driver_.FileDialogs().size(), 4u);
  EXPECT_TRUE(driver_.FileDialogs()[0].save);
  EXPECT_EQ(driver_.FileDialogs()[0].defExt, L"vrp");
}

// When the clone goes to the SD card itself, no box asks to back the card up and no CloneSD
// parameter is set.
TEST_F(BackupPageTest, CloneOnTheSdCardAsksNothingAboutIt) {
  AttachVolume(L"SDMemory");
  driver_.Then([&] {
    driver_.Click(ctl::kCreateClone);
    driver_.ChooseNextFile(L"\\SDMemory\\clone.vrp");
    driver_.Click(IDOK);
  });
  WaitForStatus(L"Backup completed.");
  driver_.Then([&] { driver_.Click(IDCANCEL); });
  RunMain();
  EXPECT_TRUE(driver_.Boxes().empty());
  EXPECT_EQ(world_.parameters.count(L"FileSystem/CloneSD"), 0u);
}

// A clone lets the technician leave out the image only when the panel has one to back up.
TEST_F(BackupPageTest, CloneOffersTheImageOnlyWhenThePanelHasIt) {
  world_.unavailable = {L"WinCEOSImage"};
  std::pair<UINT, bool> image{BST_CHECKED, true};
  driver_.Then([&] {
    driver_.Click(ctl::kCreateClone);
    image = {driver_.Check(box::kOsImage), IsWindowEnabled(driver_.Find(box::kOsImage)) != FALSE};
    driver_.Click(IDCANCEL);
  });
  RunMain();
  // When the panel has no image, its box is shown unticked and disabled.
  EXPECT_EQ(image, (std::pair<UINT, bool>{BST_UNCHECKED, false}));
}

TEST_F(BackupPageTest, CustomRegistryFileIsAskedForAndChecked) {
  AttachVolume(L"SDMemory");
  // Both files are put on the host side of the panel's card; only the good one starts with the
  // registry editor header.
  ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\bad.reg"), "not a registry file");
  ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\good.reg"),
                             "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Custom]\r\n\"A\"=\"b\"\r\n");
  bool fileButtonAfterTick = false;
  driver_.Then([&] {
    driver_.Click(ctl::kBackupFeatures);
    driver_.Click(box::kCustomRegistryKeys);
    fileButtonAfterTick = IsWindowEnabled(driver_.Find(box::kCustomRegistryFile)) != FALSE;
    // Run asks for the missing file: a bad one is refused, the good one kept.
    driver_.AnswerNextBox(IDOK, L"Please select a custom registry file that you want to backup, if you have one.");
    // A refused file brings the validity box, and then a second file dialog.
    driver_.ChooseNextFile(L"\\MMCMemory\\bad.reg");
    driver_.AnswerNextBox(IDOK, L"The given file is not valid.\nPlease use a standard 'Windows Registry Editor Version 5.00' file.");
    driver_.ChooseNextFile(L"\\MMCMemory\\good.reg");
    // After the registry file comes the repository's own save dialog.
    driver_.ChooseNextFile(L"\\SDMemory\\custom.vrp");
    driver_.Click(IDOK);
  });
  WaitForStatus(L"Backup completed.");
  driver_.Then([&] { driver_.Click(IDCANCEL); });
  RunMain();
  EXPECT_TRUE(fileButtonAfterTick);
  auto reg = world_.parameters.find(L"CustomRegistryKeys/RegFile");
  ASSERT_NE(reg, world_.parameters.end());
  EXPECT_EQ(reg->second, L"\\MMCMemory\\good.reg");
  // The first file dialog is the registry file's, with reg as its default extension.
  EXPECT_EQ(driver_.FileDialogs()[0].defExt, L"reg");
}

TEST_F(BackupPageTest, CancellingTheRegistryFileUnticksItAndTheBackupGoesOn) {
  AttachVolume(L"SDMemory");
  UINT box = 99;
  driver_.Then([&] {
    driver_.Click(ctl::kBackupFeatures);
    driver_.Click(box::kCustomRegistryKeys);
    driver_.AnswerNextBox(IDOK, L"Please select a custom registry file");
    // Cancelling the registry file unticks the box. The next dialog is the repository's, and the
    // backup goes on without the keys.
    driver_.CancelNextFile();
    driver_.ChooseNextFile(L"\\SDMemory\\plain.vrp");
    driver_.Click(IDOK);
  });
  WaitForStatus(L"Backup completed.");
  driver_.Then([&] {
    box = driver_.Check(box::kCustomRegistryKeys);
    driver_.Click(IDCANCEL);
  });
  RunMain();
  EXPECT_EQ(box, BST_UNCHECKED);
  EXPECT_EQ(std::count(world_.backedUp.begin(), world_.backedUp.end(), L"CustomRegistryKeys"), 0);
  EXPECT_TRUE(Exists(L"\\SDMemory\\plain.vrp"));
}

TEST_F(BackupPageTest, TickingTheImageTicksTheWholeConfiguration) {
  UINT group = 99, item = 99;
  driver_.Then([&] {
    driver_.Click(ctl::kBackupFeatures);
    driver_.Click(box::kOsConfigurationGroup);  // all nine off
    driver_.Click(box::kOsImage);               // image off
    driver_.Click(box::kOsImage);               // image on again: the configuration follows
    group = driver_.Check(box::kOsConfigurationGroup);
    // One of the nine items is read to show that the items, and not only the group, were ticked
    // again.
    item = driver_.Check(box::kLocale);
  });
  RunMain();
  EXPECT_EQ(group, BST_CHECKED);
  EXPECT_EQ(item, BST_CHECKED);
}

// Posted messages also come from other panel processes: a WM_USER+2 whose lParam this process did
// not post ends nothing and reads nothing.
TEST_F(BackupPageTest, ForeignCompletionMessagesAreIgnored) {
  std::wstring status;
  driver_.Then([&] {
    driver_.Click(ctl::kBackupFeatures);
    HWND components = Components().Handle();
    // This lParam was not posted by this process, so no error box and no status follow.
    PostMessageW(components, WM_BACKUP_ERROR, 0, 0x1234);
    // A done message with lParam 0 is not this process's either.
    PostMessageW(components, WM_BACKUP_DONE, 0, 0);
  });
  driver_.Then([&] {
    // Read in a step of its own, queued after the posts.
    status = Status();
    driver_.Click(IDCANCEL);
  });
  RunMain();
  EXPECT_EQ(status, L"");
  EXPECT_TRUE(driver_.Boxes().empty());
}

TEST_F(BackupPageTest, ClosingAsksOnlyWhileABackupRuns) {
  int answers = 0;
  driver_.Then([&] {
    // A running restore closes without asking. A running backup asks, and IDCANCEL keeps the
    // window open.
    main_->SetRestoreRunning();
    driver_.Cancel();  // nothing happens
    main_->SetBackupRunning();
    driver_.AnswerNextBox(IDCANCEL, L"An operation is in progress.\nAre you sure you want to quit now?");
    driver_.Cancel();  // asked, and kept
    answers = static_cast<int>(driver_.Boxes().size());
    // Back to idle, so the closing step that RunMain appends ends the window without another box.
    main_->SetIdle();
  });
  RunMain();
  EXPECT_EQ(answers, 1);
  ASSERT_EQ(driver_.Boxes().size(), 1u);
  // Only one box was asked, and its style is checked as a number.
  EXPECT_EQ(driver_.Boxes()[0].type, 0x131u);
}

}  // namespace
