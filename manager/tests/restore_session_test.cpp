// The restore road without a window: a restore session over repositories whose components answer
// the compatibility codes a case chooses, and a view that answers its boxes and file dialogs from
// the case's script. Each row is (repositories, road, answers) -> (what the selection offers, what
// was restored and forced, the records config.xml keeps, the status, the reboots).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "ComponentsDlgCommon.h"
#include "ManagerConfig.h"
#include "RestoreSession.h"
#include "TimedMessageBox.h"
#include "restore_fixture.h"

namespace {

using namespace ce;
using manager_testing::FakeRepository;
using manager_testing::kThrows;
using manager_testing::RestoreTest;

// Narrows each wide character to a char one by one, so only ASCII text comes through unchanged;
// used only for failure messages, traces and the status comparison, whose texts here are ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One answer of the script: the next box (its "title: text" must contain the fragment) or the next
// file dialog (the path chosen; empty to cancel).
struct Step {
  // The kind decides which view call may take the step: Answer takes only kBox steps and
  // ChooseRepositoryFile only kFile steps, and either one reports a step of the other kind at the
  // front as unexpected.
  enum Kind { kBox, kFile } kind;
  std::wstring text;
  // For a timed box the answer is one of kTimedNo, kTimedYes or kTimedOut rather than an ID value,
  // because AskTimed hands the step's answer back unchanged.
  int answer = IDOK;
  // 0xFF is the mark for "not checked": Answer compares type & 0xF with this field only when it
  // differs from 0xFF, so for example BoxWithButtons(..., MB_YESNOCANCEL) checks that the box
  // offered Yes, No and Cancel.
  UINT buttons = 0xFF;  // the box's button set (type & 0xF) when checked
};
// The buttons are left at 0xFF, so a Box step matches a box of any button set.
Step Box(std::wstring fragment, int answer = IDOK) { return {Step::kBox, std::move(fragment), answer}; }
// The same as Box, but Answer also checks that the box's low four type bits equal the given button
// set.
Step BoxWithButtons(std::wstring fragment, int answer, UINT buttons) {
  return {Step::kBox, std::move(fragment), answer, buttons};
}
// The path is returned as chosen; an empty path would act as a cancel, which is what NoFile gives.
Step File(std::wstring path) { return {Step::kFile, std::move(path)}; }
// An empty path, which ChooseRepositoryFile turns into std::nullopt, as if the technician
// cancelled the dialog.
Step NoFile() { return {Step::kFile, L""}; }
// Answers of the timed box.
constexpr int kTimedNo = 0, kTimedYes = 1, kTimedOut = 2;

// Answers from the script; workers wait in a queue until Pump runs them, as if they ran on their
// own thread, and their events reach the session only through Pump.
class ScriptedView : public RestoreSessionView {
 public:
  // Consumed from the front by Answer and ChooseRepositoryFile; RunCase expects it to be empty at
  // the end, so a step the session never asked for fails the case.
  std::deque<Step> script;
  // A copy of the last list ShowSelection received; it stays empty when no selection is shown, and
  // RunCase then compares it with an empty offered list.
  std::vector<OfferedComponent> offered;
  bool selectionShown = false;
  bool restorePageShown = false;
  std::wstring status;
  int reboots = 0;
  int quits = 0;

  // Each run of a worker by Pump takes one from the budget; at 0 Pump returns and leaves the next
  // worker queued, so a test can inspect config.xml and the panel before that worker runs. -1
  // never counts down.
  int workerBudget = -1;  // workers Pump may still run; -1 for any number

  // Runs queued workers first, in FIFO order, and only when none waits delivers the posted events
  // one at a time; a worker may post events and Deliver may start new workers, so the loop goes on
  // until both queues are empty or the budget stops it. With a budget of 1, the load worker runs,
  // its event is delivered, and a restore worker started by that event stays queued.
  void Pump(RestoreSession& session) {
    for (;;) {
      // A spent budget stops Pump even while events wait, so nothing the waiting worker would
      // cause gets delivered either.
      if (!workers_.empty() && workerBudget == 0) return;
      if (!workers_.empty()) {
        if (workerBudget > 0) --workerBudget;
        auto [proc, job] = workers_.front();
        workers_.pop_front();
        // The worker runs on the test thread, inside Pump; its events reach the session only
        // through the Deliver call below.
        proc(job);
      } else if (std::unique_ptr<SessionEvent> event = NextEvent()) {
        session.Deliver(std::move(event));
      } else {
        return;
      }
    }
  }
  // True while a worker started by the session has not been run by Pump yet.
  bool WorkerWaiting() const { return !workers_.empty(); }

  // The title is put in front of the text, so a step's fragment can match the title too, as in
  // "Restore: The repository contains incompatible components".
  int Ask(const std::wstring& text, const std::wstring& title, UINT type) override {
    return Answer(title + L": " + text, type);
  }
  // The step's answer is consumed and thrown away; an error box only needs a Box step with a
  // matching fragment, and MB_OK is the button set it is checked against.
  void ShowError(const std::wstring& text, const std::wstring& title) override {
    Answer(title + L": " + text, MB_OK);
  }
  // A timed Yes/No box is checked as MB_YESNO and any other as MB_OK; the two unnamed parameters
  // are not looked at. The step's answer comes back as it is, so kTimedOut reaches the session
  // like a real timeout.
  int AskTimed(const std::wstring& text, const std::wstring& title, int type, int, const std::wstring&) override {
    return Answer(title + L": " + text, type == kTimedBoxYesNo ? MB_YESNO : MB_OK);
  }
  // A file dialog needs a kFile step at the front; otherwise the case fails and the dialog acts as
  // cancelled.
  std::optional<std::wstring> ChooseRepositoryFile() override {
    if (script.empty() || script.front().kind != Step::kFile) {
      ADD_FAILURE() << "an unexpected file dialog";
      return std::nullopt;
    }
    const std::wstring path = script.front().text;
    script.pop_front();
    if (path.empty()) return std::nullopt;
    return path;
  }
  // These setters give the status the page would show; ReturnToMenu and EndOperation both store
  // their text, so a case's status is the last text either one received, or an earlier setter's
  // text when neither is called.
  void ShowLoading() override { status = L"Loading"; }
  void ShowSelection(const std::vector<OfferedComponent>& components) override {
    offered = components;
    selectionShown = true;
    status = L"Load completed.";
  }
  void ShowRestorePage() override { restorePageShown = true; }
  void ShowRestoreRunning() override { status = L"Restore in progress"; }
  void ShowRestoreContinuing() override { status = L"Restore in progress"; }
  void ReturnToMenu(const std::wstring& text) override { status = text; }
  void EndOperation(const std::wstring& text) override { status = text; }
  // Nothing runs here: the worker waits in workers_ until Pump runs it, and the start is always
  // reported as successful.
  bool StartWorker(LPTHREAD_START_ROUTINE proc, void* job) override {
    workers_.emplace_back(proc, job);
    return true;
  }
  // The poster captures the shared Events by value, so it stays usable even if the view has gone;
  // the mutex guards the queue as a real worker thread would need, and posting always succeeds.
  EventPoster Poster() override {
    return [events = events_](std::unique_ptr<SessionEvent> event) {
      std::lock_guard<std::mutex> lock(events->mutex);
      events->queue.push_back(std::move(event));
      return true;
    };
  }
  // Only counted: RunCase compares reboots and quits with the case's expected counts.
  void Reboot() override { ++reboots; }
  void Quit() override { ++quits; }

 private:
  // Held through a shared_ptr so that every poster and the view reach the same queue.
  struct Events {
    std::mutex mutex;
    std::deque<std::unique_ptr<SessionEvent>> queue;
  };
  // Takes the next step, which must be a box, checks that the shown "title: text" contains its
  // fragment and, when asked, the button set, then returns its answer; an unexpected box fails the
  // case and answers IDCANCEL.
  int Answer(const std::wstring& shown, UINT type) {
    if (script.empty() || script.front().kind != Step::kBox) {
      ADD_FAILURE() << "an unexpected box: " << Narrow(shown);
      return IDCANCEL;
    }
    const Step step = script.front();
    script.pop_front();
    EXPECT_NE(shown.find(step.text), std::wstring::npos) << "expected \"" << Narrow(step.text) << "\" in\n"
                                                         << Narrow(shown);
    if (step.buttons != 0xFF) {
      EXPECT_EQ(type & 0xF, step.buttons) << Narrow(shown);
    }
    return step.answer;
  }
  // Takes the oldest posted event under the lock; nullptr means the queue is empty, which lets
  // Pump return once no worker waits either.
  std::unique_ptr<SessionEvent> NextEvent() {
    std::lock_guard<std::mutex> lock(events_->mutex);
    if (events_->queue.empty()) return nullptr;
    std::unique_ptr<SessionEvent> event = std::move(events_->queue.front());
    events_->queue.pop_front();
    return event;
  }
  // Each entry is a thread routine and the job it would get, run as proc(job) by Pump.
  std::deque<std::pair<LPTHREAD_START_ROUTINE, void*>> workers_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

// Picks the session entry RunCase calls: the two menu choices, a file given on the command line,
// resuming a record in progress, or the second run of an image downgrade.
enum Road { kFeaturesFile, kCloneFile, kCommandLine, kResume, kContinueDowngrade };

// A comparable form of RestoreRecord. RunCase reads back only the first four fields, so the
// expected records of a Case leave workFolders and resumesItself at their defaults; those two are
// read only as input to InProgress, and resumesItself is also compared in
// RecordedBeforeAnythingChanges.
struct Record {
  std::wstring path{};
  std::vector<std::wstring> components{};
  bool force = false;
  bool deleteAfter = false;
  std::vector<std::wstring> workFolders{};
  bool resumesItself = false;
  friend bool operator==(const Record&, const Record&) = default;
};
// The record in progress config.xml keeps for r.
RestoreRecord InProgress(const Record& r) {
  // Copies every field of r and marks the record in progress, so it can be written into config.xml
  // before a session starts.
  RestoreRecord record;
  record.inProgress = true;
  record.repositoryPath = r.path;
  record.components = r.components;
  record.force = r.force;
  record.deleteRepositoryAfterRestore = r.deleteAfter;
  record.workFolders = r.workFolders;
  record.resumesItself = r.resumesItself;
  return record;
}
// Lets gtest print Records when a comparison fails; the work folders and resumesItself are left
// out of the text.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  out << "{" << Narrow(r.path) << ", force " << r.force << ", delete " << r.deleteAfter << ":";
  for (const auto& c : r.components) out << " " << Narrow(c);
  return out << "}";
}

// What the safety copy of an image change holds: the OS configuration and the components installed
// on the panel (every one, in this world).
const std::vector<std::wstring> kOsConfiguration = [] {
  // Built once, before any test runs: the session's OS configuration list followed by the five
  // component names. Records are compared as vectors, so this order has to be the order the
  // session writes.
  std::vector<std::wstring> names = ComponentsDlgCommon::OsConfigurationList();
  names.insert(names.end(), {L"CoDeSys", L"MPIServer", L"CastrelHMI", L"CastrelHMIProjects", L"TessarynRuntime"});
  return names;
}();
const std::wstring kOsConfigRepository = L"\\MMCMemory\\Vestrum\\OSConfig.vrp";
const std::wstring kConfig = L"\\MMCMemory\\Vestrum\\config.xml";

// Every field has a default that expects nothing: no restore, no records, an empty status, no
// reboots. Rows use designated initializers, which must name the fields in this declaration order.
struct Case {
  const char* what{};
  std::map<std::wstring, FakeRepository> repositories{};
  Road road = kFeaturesFile;
  // Written into config.xml as a record in progress before the session is built; the kResume road
  // resumes it, and the other roads meet it as a pending restore.
  std::optional<Record> resume{};  // in config.xml before the session starts
  std::vector<Step> steps{};
  // std::nullopt means Run is never called; an empty set runs with every offered box ticked, and
  // each name in the set is run unticked.
  std::optional<std::set<std::wstring>> run{};  // Run on the selection, these boxes unticked
  // What the selection offers (name, ticked), when it is shown.
  std::vector<std::pair<std::wstring, bool>> offered{};
  // Compared in the order the fake restored them, so rows list components in restore order.
  std::vector<std::wstring> restored{};
  std::vector<std::wstring> forced{};
  // Read back from kConfig after the case, so a case whose configPath cannot be saved expects
  // none.
  std::vector<Record> records{};  // the records in progress config.xml holds afterwards
  std::wstring status{};
  int reboots = 0;
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> parameters{};  // "component/name" -> values
  std::vector<std::wstring> gone{};  // panel files that must not exist afterwards
  std::vector<std::wstring> kept{};  // panel files that must
  // Makes the fake world fail in "backup", which is how the safety copy of the OS configuration
  // and the clone backup before image 17 fail.
  bool osConfigBackupFails = false;
  // The session's config object is built on this path; RunCase still reads records back from
  // kConfig, so a path that cannot be saved leaves that file without records.
  std::wstring configPath = kConfig;
  std::wstring commandLinePath{};
  std::wstring installed{};  // HKLM "ORVA" "Version" of the running image, when given
  bool hardDisk = false;     // "\Hard Disk" attached
  int quits = 0;
  bool restorePageShown = false;
  // Copied into the fake world's missing set, so checking these components during a backup throws.
  std::set<std::wstring> uncheckable{};  // components whose availability check throws in a backup
  std::optional<Record> besideProgram{};  // only in \Hard Disk\Vestrum\config.xml, none on the card
  // RunCase installs it as the panel's only fault entry, with the values it builds, and clears it
  // again in the next case.
  const char* fault = nullptr;            // a storage-manager function that fails
  // Put on the panel through AddRepository and then dropped from restore_.repositories, so each
  // file is present while the fake repositories know nothing of it.
  std::vector<std::wstring> junk{};       // files that are no repository
  const wchar_t* disk = L"Hard Disk";     // the external disk attached with hardDisk
};

class RestoreSessionTest : public RestoreTest {
 protected:
  // Runs one row from a clean state: resets the fakes, the panel's faults and volumes, the
  // registry version and config.xml, starts the session on the row's road, pumps it until idle,
  // runs the selection when asked, and compares every outcome with the row.
  void RunCase(const Case& c) {
    SCOPED_TRACE(c.what);
    // One test runs many rows, so what the fakes restored and the fake world's failures start
    // empty each time.
    restore_ = {};
    world_ = {};
    if (c.osConfigBackupFails) world_.failIn = L"backup";
    world_.missing = c.uncheckable;
    // Faults are cleared on every row, so a fault set for one row never reaches the next.
    ce::PanelConfig panelConfig = *panel_.panel().Config();
    panelConfig.faults.clear();
    if (c.fault) panelConfig.faults = {{c.fault, 112, 0, -1}};
    panel_.panel().UpdateConfig(panelConfig);
    // When the panel has no volume named c.disk, one is added as a copy of the "Hard Disk" entry
    // under that name; the panel config keeps it for later rows, and whether it is attached is
    // left to hardDisk.
    if (!panelConfig.FindVolume(c.disk)) {  // a second USB disk, named as the panels name it
      ce::VolumeConfig second = *panelConfig.FindVolume(L"Hard Disk");
      second.name = c.disk;
      panelConfig.volumes.push_back(second);
      panel_.panel().UpdateConfig(panelConfig);
    }
    // Both disks are detached at the start of every row; a PanelError, thrown for a disk that was
    // not attached, is ignored.
    for (const wchar_t* disk : {L"Hard Disk", L"Hard Disk2"}) {
      try {
        ce::DetachVolume(disk);
      } catch (const ce::PanelError&) {
      }
    }
    if (c.hardDisk) AttachVolume(c.disk);
    // Written only when the row gives it; with an empty value, the version left by the fixture or
    // an earlier row stays.
    if (!c.installed.empty()) {
      OrvaUtils::Registry::KeyHandle orva(HKEY_LOCAL_MACHINE, L"ORVA", 0);
      OrvaUtils::Registry::SetString(orva, L"Version", c.installed);
    }
    for (const auto& [path, repository] : c.repositories) AddRepository(path, repository);
    for (const auto& path : c.junk) {
      AddRepository(path, {});
      restore_.repositories.erase(path);
    }
    // Saved beside the program on the external disk, so a row can have a record only there while
    // the card's config.xml holds none.
    if (c.besideProgram) {
      ManagerConfig beside(L"\\Hard Disk\\Vestrum\\config.xml");
      beside.AddRestoreRecord(InProgress(*c.besideProgram));
      ASSERT_TRUE(beside.Save());
    }
    // The card's config.xml is removed first, so records from earlier rows never appear in this
    // one.
    ce::DeleteFileW(kConfig.c_str());
    ManagerConfig config(c.configPath);
    // The record is saved before the session is built, as it would be found after a reboot.
    if (c.resume) {
      config.AddRestoreRecord(InProgress(*c.resume));
      config.Save();
    }
    ScriptedView view;
    view.script.assign(c.steps.begin(), c.steps.end());
    RestoreSession session(view, config);
    // kResume needs c.resume, because FindInProgressRestore is dereferenced unchecked;
    // kContinueDowngrade passes commandLinePath as the repository and "\Hard Disk\Vestrum" as the
    // second argument.
    switch (c.road) {
      case kFeaturesFile:
        session.ChooseFeaturesFile();
        break;
      case kCloneFile:
        session.ChooseCloneFile();
        break;
      case kCommandLine:
        session.OpenGivenFile(c.commandLinePath);
        break;
      case kResume:
        session.RunFollowUp(*config.FindInProgressRestore());
        break;
      case kContinueDowngrade:
        session.ContinueOs17Downgrade(c.commandLinePath, L"\\Hard Disk\\Vestrum");
        break;
    }
    // Runs the load and every question it leads to; with a run set, Run is called only once the
    // selection has been shown, and its restore is pumped as well.
    view.Pump(session);
    if (c.run) {
      ASSERT_TRUE(view.selectionShown);
      // The predicate reports a box as ticked unless its name is in the run set: {L"MPIServer"}
      // runs everything offered except MPIServer.
      session.Run([&](const std::wstring& name) { return c.run->count(name) == 0; });
      view.Pump(session);
    }

    std::vector<std::pair<std::wstring, bool>> offered;
    for (const auto& component : view.offered) offered.emplace_back(component.name, component.ticked);
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(restore_.restored, c.restored);
    EXPECT_EQ(restore_.Forced(), c.forced);
    std::vector<Record> records;
    // A fresh ManagerConfig on kConfig, so only what the session actually saved counts, not the
    // records held in memory.
    const ManagerConfig saved(kConfig);
    for (const RestoreRecord& r : saved.GetRestoreRecords())
      records.push_back({r.repositoryPath, r.components, r.force, r.deleteRepositoryAfterRestore});
    EXPECT_EQ(records, c.records) << "config.xml as saved";
    EXPECT_EQ(Narrow(view.status), Narrow(c.status));
    EXPECT_EQ(view.reboots, c.reboots);
    EXPECT_EQ(view.quits, c.quits);
    EXPECT_EQ(view.restorePageShown, c.restorePageShown);
    for (const auto& [key, values] : c.parameters) EXPECT_EQ(restore_.Values(key), values) << Narrow(key);
    for (const auto& path : c.gone) EXPECT_FALSE(Exists(path)) << Narrow(path);
    for (const auto& path : c.kept) EXPECT_TRUE(Exists(path)) << Narrow(path);
    // The message after << is built only when the check fails, so script.front() is read only
    // while a step is left over.
    EXPECT_TRUE(view.script.empty()) << view.script.size() << " answers unused, first: " << Narrow(view.script.front().text);
    // Every row, failures included, must end with no restore running.
    EXPECT_FALSE(session.IsRestoreRunning());
  }
};

// The repository most rows load, on the memory card.
const wchar_t* const kF = L"\\MMCMemory\\f.vrp";

// A features repository holding the given components; reboot makes its restore ask for a reboot.
FakeRepository Features(std::vector<manager_testing::Stored> components, bool reboot = false) {
  FakeRepository r;
  r.components = std::move(components);
  r.reboot = reboot;
  return r;
}
// The same components stored as a clone.
FakeRepository Clone(std::vector<manager_testing::Stored> components) {
  FakeRepository r = Features(std::move(components));
  r.clone = true;
  return r;
}
// Takes r by value, applies the change and returns the changed copy, so a row can adjust one field
// of a shared repository inline.
template <class Change>
FakeRepository With(FakeRepository r, Change change) {
  change(r);
  return r;
}

// Which question a repository asks for each mix of verdicts and for the menu's choice against its
// kind, and what the selection then offers. Only the first kind of doubt is asked about.
TEST_F(RestoreSessionTest, QuestionsAndSelection) {
  // MPIServer and CoDeSys with the check codes given. By the verdict table in
  // restore_page_test.cpp: 0 compatible, 2 up to date, 1 and 3 doubtful, 8 unknown version, 4 and
  // 5 incompatible, and kThrows incompatible.
  auto two = [](int mpi, int codesys) { return std::map<std::wstring, FakeRepository>{
                                            {kF, Features({{L"MPIServer", mpi}, {L"CoDeSys", codesys}})}}; };
  // Each expected text starts with "Restore: " because the view puts the box's title in front of
  // its text.
  const std::wstring incompatible = L"Restore: The repository contains incompatible components:\n\n";
  const std::wstring doubtful = L"Restore: The repository may contains incompatible components:\n\n";
  const std::wstring unknown = L"Restore: The repository contains components with unknown version:\n\n";
  // A worked row: two(0, 3) makes CoDeSys doubtful, the Yes/No/Cancel box is answered Yes, so
  // CoDeSys is forced and offered unticked beside a ticked MPIServer. With No instead, as in
  // two(0, 1), the doubtful one is left out of the selection; Cancel ends the load with
  // "Canceled."
  const Case cases[] = {
      {.what = "all compatible", .repositories = two(0, 0), .steps = {File(kF)},
       .offered = {{L"MPIServer", true}, {L"CoDeSys", true}}, .status = L"Load completed."},
      {.what = "up to date stays offered", .repositories = two(2, 0), .steps = {File(kF)},
       .offered = {{L"MPIServer", true}, {L"CoDeSys", true}}, .status = L"Load completed."},
      {.what = "incompatible and doubtful: only the first asked, force stays off", .repositories = two(5, 1),
       .steps = {File(kF), Box(incompatible + L"MPIServer\n\nThese components are disabled.", IDYES)},
       .status = L"Load completed."},
      {.what = "a throwing check counts as incompatible", .repositories = two(kThrows, 0),
       .steps = {File(kF), Box(incompatible + L"MPIServer\n\n", IDYES)}, .offered = {{L"CoDeSys", true}},
       .status = L"Load completed."},
      {.what = "incompatible, No", .repositories = two(4, 0), .steps = {File(kF), Box(incompatible, IDNO)},
       .status = L"Canceled."},
      {.what = "doubtful forced: offered unticked", .repositories = two(0, 3),
       .steps = {File(kF), BoxWithButtons(doubtful + L"CoDeSys\n\n", IDYES, MB_YESNOCANCEL)},
       .offered = {{L"MPIServer", true}, {L"CoDeSys", false}}, .status = L"Load completed."},
      {.what = "doubtful not forced", .repositories = two(0, 1), .steps = {File(kF), Box(doubtful, IDNO)},
       .offered = {{L"MPIServer", true}}, .status = L"Load completed."},
      {.what = "doubtful, Cancel", .repositories = two(0, 1), .steps = {File(kF), Box(doubtful, IDCANCEL)},
       .status = L"Canceled."},
      {.what = "unknown version forced", .repositories = two(8, 0),
       .steps = {File(kF), Box(unknown + L"MPIServer\n\nPlease update", IDYES)},
       .offered = {{L"MPIServer", false}, {L"CoDeSys", true}}, .status = L"Load completed."},
      {.what = "unknown version not forced", .repositories = two(8, 0), .steps = {File(kF), Box(unknown, IDNO)},
       .offered = {{L"CoDeSys", true}}, .status = L"Load completed."},
      {.what = "clone chosen, clone stored, No", .repositories = {{kF, Clone({{L"FileSystem"}})}}, .road = kCloneFile,
       .steps = {File(kF), Box(L"The selected VRP is a clone repository.", IDNO)}, .status = L"Canceled."},
      {.what = "clone chosen, features stored, No", .repositories = two(0, 0), .road = kCloneFile,
       .steps = {File(kF), Box(L"contains a features backup, not a system clone snapshot.", IDNO)},
       .status = L"Canceled."},
      {.what = "features chosen, clone stored, No", .repositories = {{kF, Clone({{L"FileSystem"}})}},
       .steps = {File(kF), Box(L"contains a system clone, not features backup.", IDNO)}, .status = L"Canceled."},
      {.what = "clone chosen, features stored, Yes: a features restore on the page", .repositories = two(0, 0),
       .road = kCloneFile, .steps = {File(kF), Box(L"contains a features backup", IDYES)},
       .offered = {{L"MPIServer", true}, {L"CoDeSys", true}}, .status = L"Load completed.",
       .restorePageShown = true},
  };
  // Each row runs through RunCase, which resets the fakes and config.xml first, so the rows do not
  // depend on their order.
  for (const Case& c : cases) RunCase(c);
}

// Run, clones, and how a restore ends: restored and forced components, the follow-up records of an
// image change, the reboot, and every failure the technician is told about.
TEST_F(RestoreSessionTest, RestoresAndTheirOutcome) {
  const std::wstring kImage = L"\\MMCMemory\\i.vrp";
  const std::wstring notice = L"Restore: The restore will change the operating system image.";
  const std::wstring imageReboot = L"Vestrum: The restore procedure needs to reboot in order to apply the new "
                                   L"operating system image.";
  // The FileSystem/IgnorePath values the clone row expects, in this order, so a clone restore
  // leaves the manager's own folder and files alone.
  const std::vector<std::wstring> ignoredPaths{L"\\MMCMemory\\Vestrum", L"\\MMCMemory\\CopyToWindows\\Vestrum.cpl",
                                               L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl"};
  // The image at version 4613027C.14, in a repository whose restore asks for a reboot.
  const FakeRepository image14 = Features({{L"WinCEOSImage", 0, L"4613027C.14"}}, true);
  // Three components with the default check code of Stored; rows change a copy through With to
  // make one throw, the space fail, the file corrupted or outdated.
  const FakeRepository threeComponents = Features({{L"MPIServer"}, {L"CoDeSys"}, {L"CastrelHMI"}});
  // In the first row, traced: CoDeSys (3) is forced by Yes and offered unticked, but the run set
  // names only MPIServer, so CoDeSys runs ticked and forced; OSConfigurationTime (2) is offered
  // ticked yet dropped as up to date; MPIServer is unticked; CastrelHMI runs with OperationType
  // "Restore".
  const Case cases[] = {
      {.what = "Run restores the ticked ones, forces only the doubtful one the technician enabled, drops the "
               "up-to-date one",
       .repositories = {{kF, Features({{L"MPIServer"}, {L"CoDeSys", 3}, {L"OSConfigurationTime", 2},
                                       {L"CastrelHMI"}})}},
       .steps = {File(kF), Box(L"may contains incompatible components:\n\nCoDeSys", IDYES)},
       .run = std::set<std::wstring>{L"MPIServer"},
       .offered = {{L"MPIServer", true}, {L"CoDeSys", false}, {L"OSConfigurationTime", true}, {L"CastrelHMI", true}},
       .restored = {L"CoDeSys", L"CastrelHMI"}, .forced = {L"CoDeSys"}, .status = L"Restore completed.",
       .parameters = {{L"CastrelHMI/OperationType", {L"Restore"}}}},
      {.what = "a clone without file system is refused before any question",
       .repositories = {{kF, Clone({{L"MPIServer", 5}})}}, .road = kCloneFile,
       .steps = {File(kF), Box(L"clone repository", IDYES),
                 Box(L"Error: The selected VRP file is an invalid clone repository.")},
       .status = L"Restore error."},
      {.what = "a clone with a doubtful component, forced at once",
       .repositories = {{kF, Clone({{L"FileSystem"}, {L"OSConfigurationDisplay", 3}})}}, .road = kCloneFile,
       .steps = {File(kF), Box(L"clone repository", IDYES),
                 Box(L"Do you want to force the restore and continue?", IDYES)},
       .restored = {L"FileSystem", L"OSConfigurationDisplay"}, .forced = {L"OSConfigurationDisplay"},
       .status = L"Restore completed.", .parameters = {{L"FileSystem/IgnorePath", ignoredPaths}}},
      {.what = "an incompatible clone: an OK box, nothing restored",
       .repositories = {{kF, Clone({{L"FileSystem"}, {L"MPIServer", 4}})}}, .road = kCloneFile,
       .steps = {File(kF), Box(L"clone repository", IDYES),
                 BoxWithButtons(L"The restore has been canceled.", IDOK, MB_OK)},
       .status = L"Canceled."},
      {.what = "a clone of unknown version: OK and Cancel, cancelled",
       .repositories = {{kF, Clone({{L"FileSystem"}, {L"MPIServer", 8}})}}, .road = kCloneFile,
       .steps = {File(kF), Box(L"clone repository", IDYES), BoxWithButtons(L"unknown version", IDCANCEL, MB_OKCANCEL)},
       .status = L"Canceled."},
      {.what = "the image alone: the OS configuration goes to OSConfig.vrp for after the reboot",
       .repositories = {{kImage, image14}}, .steps = {File(kImage), Box(notice), Box(imageReboot, kTimedNo)},
       .run = std::set<std::wstring>{}, .offered = {{L"WinCEOSImage", true}}, .restored = {L"WinCEOSImage"},
       .records = {{kOsConfigRepository, kOsConfiguration}}, .status = kRestorePendingStatus,
       .kept = {kOsConfigRepository}},
      {.what = "the image and the HMI runtime: the runtime waits in the repository being restored",
       .repositories = {{kImage, With(image14, [](auto& r) { r.components.push_back({L"CastrelHMI"}); })}},
       .steps = {File(kImage), Box(notice), Box(imageReboot, kTimedNo)}, .run = std::set<std::wstring>{},
       .offered = {{L"WinCEOSImage", true}, {L"CastrelHMI", true}}, .restored = {L"WinCEOSImage"},
       .records = {{kImage, {L"CastrelHMI"}}}, .status = kRestorePendingStatus},
      {.what = "the image alone, the OS configuration backup fails: no record of a file not written",
       .repositories = {{kImage, image14}},
       .steps = {File(kImage), Box(L"Error: Cannot backup the current operating system configuration."), Box(notice),
                 Box(imageReboot, kTimedNo)},
       .run = std::set<std::wstring>{}, .offered = {{L"WinCEOSImage", true}}, .restored = {L"WinCEOSImage"},
       .status = L"Restore completed.", .gone = {kOsConfigRepository}, .osConfigBackupFails = true},
      {.what = "an older image whose helper autorun cannot be set: the technician is told, the record stays",
       .repositories = {{kImage, Features({{L"WinCEOSImage", 0, L"4613027C.10"}}, true)}},
       .steps = {File(kImage), Box(notice),
                 Box(L"Autorun set failed: Failed to set the autorun.\nPlease start the Vestrum manually after the "
                     L"reboot, by using \\MMCMemory\\Vestrum\\Vestrum.exe."),
                 Box(imageReboot, kTimedYes)},
       .run = std::set<std::wstring>{}, .offered = {{L"WinCEOSImage", true}}, .restored = {L"WinCEOSImage"},
       .records = {{kOsConfigRepository, kOsConfiguration}}, .status = kRestorePendingStatus, .reboots = 1},
      {.what = "config.xml cannot be saved: the image is not written without the follow-up record",
       .repositories = {{kImage, With(image14, [](auto& r) { r.components.push_back({L"CastrelHMI"}); })}},
       .steps = {File(kImage), Box(notice),
                 Box(L"Error: The restore information could not be saved in \\MMCMemory\\Missing\\config.xml.\nNothing "
                     L"has been restored")},
       .run = std::set<std::wstring>{}, .offered = {{L"WinCEOSImage", true}, {L"CastrelHMI", true}},
       .status = L"Restore error.", .configPath = L"\\MMCMemory\\Missing\\config.xml"},
      {.what = "a clone whose settings cannot be saved: nothing is emptied without its record",
       .repositories = {{kF, Clone({{L"FileSystem"}, {L"MPIServer"}})}}, .road = kCloneFile,
       .steps = {File(kF), Box(L"clone repository", IDYES),
                 Box(L"Error: The restore information could not be saved in \\MMCMemory\\Missing\\config.xml.")},
       .status = L"Restore error.", .configPath = L"\\MMCMemory\\Missing\\config.xml"},
      {.what = "a component that throws: the error box, those before stay restored, the record waits for the "
               "next start",
       .repositories = {{kF, With(threeComponents, [](auto& r) { r.failIn = L"CoDeSys"; })}}, .steps = {File(kF),
                 Box(L"Error: Exception occurred: component failed\n\nThe restore stopped part-way: the panel is not "
                     L"complete. The rest of the restore goes on by itself at the next start")},
       .run = std::set<std::wstring>{}, .offered = {{L"MPIServer", true}, {L"CoDeSys", true}, {L"CastrelHMI", true}},
       .restored = {L"MPIServer"}, .records = {{kF, {L"MPIServer", L"CoDeSys", L"CastrelHMI"}}}, .status = L"Restore error."},
      {.what = "a component that throws after one that asked for the boot: the boot is asked for",
       .repositories = {{kF, With(threeComponents, [](auto& r) {
                           // CoDeSys throws after MPIServer is restored, and the repository asks
                           // for a reboot, so the failure box is followed by a Yes/No reboot
                           // question.
                           r.failIn = L"CoDeSys";
                           r.reboot = true;
                         })}},
       .steps = {File(kF), Box(L"Error: Exception occurred: component failed"),
                 BoxWithButtons(L"Vestrum: The restore could not be completed.", IDYES, MB_YESNO)},
       .run = std::set<std::wstring>{}, .offered = {{L"MPIServer", true}, {L"CoDeSys", true}, {L"CastrelHMI", true}},
       .restored = {L"MPIServer"}, .records = {{kF, {L"MPIServer", L"CoDeSys", L"CastrelHMI"}}}, .status = L"Restore error.", .reboots = 1},
      {.what = "... and the technician reboots later",
       .repositories = {{kF, With(threeComponents, [](auto& r) {
                           // The same failure as in the previous row; here the reboot question is
                           // answered No, so no reboot is counted and the record stays for the
                           // next start.
                           r.failIn = L"CoDeSys";
                           r.reboot = true;
                         })}},
       .steps = {File(kF), Box(L"Error: Exception occurred: component failed"),
                 Box(L"Vestrum: The restore could not be completed.", IDNO)},
       .run = std::set<std::wstring>{}, .offered = {{L"MPIServer", true}, {L"CoDeSys", true}, {L"CastrelHMI", true}},
       .restored = {L"MPIServer"}, .records = {{kF, {L"MPIServer", L"CoDeSys", L"CastrelHMI"}}}, .status = L"Restore error."},
      {.what = "a restore started while another is pending replaces it once the technician agrees: one record",
       .repositories = {{kF, Features({{L"MPIServer"}})}},
       .resume = Record{kF, {L"MPIServer", L"CoDeSys"}, false, false, {}, true},
       .steps = {File(kF), Box(L"Restore: A restore is still pending: \\MMCMemory\\f.vrp goes on after the reboot.", IDYES)},
       .run = std::set<std::wstring>{}, .offered = {{L"MPIServer", true}}, .restored = {L"MPIServer"},
       .status = L"Restore completed."},
      {.what = "... or stays, and this restore does not run",
       .repositories = {{kF, Features({{L"MPIServer"}})}},
       .resume = Record{kF, {L"MPIServer", L"CoDeSys"}, false, false, {}, true},
       .steps = {File(kF), Box(L"A restore is still pending", IDNO)}, .run = std::set<std::wstring>{},
       .offered = {{L"MPIServer", true}}, .records = {{kF, {L"MPIServer", L"CoDeSys"}}}, .status = L"Canceled."},
      {.what = "... and is pending again when the restore that replaced it changes nothing",
       .repositories = {{kF, With(Features({{L"MPIServer"}}), [](auto& r) { r.valid = false; })}},
       .resume = Record{kF, {L"MPIServer", L"CoDeSys"}, false, false, {}, true},
       .steps = {File(kF), Box(L"A restore is still pending", IDYES), Box(L"Error: The given file is corrupted.")},
       .run = std::set<std::wstring>{}, .offered = {{L"MPIServer", true}},
       .records = {{kF, {L"MPIServer", L"CoDeSys"}}}, .status = L"Restore error."},
      {.what = "not enough space: nothing restored",
       .repositories = {{kF, With(threeComponents, [](auto& r) { r.enoughSpace = false; })}},
       .steps = {File(kF), Box(L"Error: Not enough free space on disk")}, .run = std::set<std::wstring>{},
       .offered = {{L"MPIServer", true}, {L"CoDeSys", true}, {L"CastrelHMI", true}}, .status = L"Restore error."},
      {.what = "a corrupted file: nothing restored",
       .repositories = {{kF, With(threeComponents, [](auto& r) { r.valid = false; })}},
       .steps = {File(kF), Box(L"Error: The given file is corrupted. No restore performed.")},
       .run = std::set<std::wstring>{}, .offered = {{L"MPIServer", true}, {L"CoDeSys", true}, {L"CastrelHMI", true}},
       .status = L"Restore error."},
      {.what = "a repository for a newer program",
       .repositories = {{kF, With(threeComponents, [](auto& r) { r.outdated = true; })}},
       .steps = {File(kF), Box(L"Error: The given file is newer than the ORVA Vestrum, and is not supported.\nPlease "
                              L"update the ORVA Vestrum.")},
       .status = L"Load error."},
      {.what = "an unreadable file", .steps = {File(L"\\MMCMemory\\damaged.vrp"), Box(L"Error: Invalid VRP file given")},
       .status = L"Load error."},
      {.what = "a command-line file that does not exist", .road = kCommandLine,
       .steps = {Box(L"Error: Non-existing VRP file.")}, .commandLinePath = L"\\MMCMemory\\gone.vrp"},
  };
  // Each row starts from a config.xml that RunCase has removed and, where resume is set, written
  // again.
  for (const Case& c : cases) RunCase(c);
}

// The image comes from a second repository when the first lacks it.
TEST_F(RestoreSessionTest, SecondRepositoryForTheImage) {
  const std::wstring a = L"\\MMCMemory\\a.vrp", noImage = L"\\MMCMemory\\noimage.vrp",
                     image = L"\\MMCMemory\\image.vrp";
  // a holds the image but marks its version as missing, so the session prompts for another file;
  // noImage lacks the image and is refused with "Please select another file."; image holds it and
  // asks for a reboot.
  const std::map<std::wstring, FakeRepository> repositories{
      {a, With(Features({{L"WinCEOSImage", 0, L"4613027C.14"}}), [](auto& r) { r.missingImage = L"4613027C.14"; })},
      {noImage, Features({{L"MPIServer"}})},
      {image, Features({{L"WinCEOSImage", 0, L"4613027C.14"}}, true)}};
  // Steps shared by the rows, in the order the session asks them: the notice, the first prompt,
  // and the refusal of a file without the image.
  const Step notice = Box(L"The restore will change the operating system image.");
  const Step prompt = Box(L"OS image restore: Please select the VRP file containing the operating system image version "
                          L"4613027C.14");
  const Step another = Box(L"OS image restore: The selected .VRP file is corrupted, or does not contain the required "
                           L"OS image (4613027C.14). Please select another file.");
  // Status texts are compared exactly, so the cancel at the second prompt expects "Canceled"
  // without a full stop, unlike the first prompt's "Canceled.".
  const Case cases[] = {
      {.what = "cancelled at the first prompt", .repositories = repositories,
       .steps = {File(a), notice, prompt, NoFile()}, .run = std::set<std::wstring>{},
       .offered = {{L"WinCEOSImage", true}}, .status = L"Canceled."},
      {.what = "a file without the image, then the right one", .repositories = repositories,
       .steps = {File(a), notice, prompt, File(noImage), another, File(image), Box(L"new operating system image", kTimedNo)},
       .run = std::set<std::wstring>{}, .offered = {{L"WinCEOSImage", true}}, .restored = {L"WinCEOSImage"},
       .records = {{kOsConfigRepository, kOsConfiguration}}, .status = kRestorePendingStatus,
       .parameters = {{L"WinCEOSImage/OsVersion", {L"4613027C.14"}}}},
      {.what = "cancelled at the second prompt", .repositories = repositories,
       .steps = {File(a), notice, prompt, File(noImage), another, NoFile()}, .run = std::set<std::wstring>{},
       .offered = {{L"WinCEOSImage", true}}, .status = L"Canceled"},
  };
  // The three rows share the same repository map but each one starts clean in RunCase.
  for (const Case& c : cases) RunCase(c);
}

// A record in progress resumed after the reboot: only its components, no question; a moved or
// damaged repository asks for the location.
TEST_F(RestoreSessionTest, FollowUpRecords) {
  const std::wstring r = L"\\MMCMemory\\r.vrp", gone = L"\\MMCMemory\\gone.vrp", mine = L"\\MMCMemory\\mine.vrp";
  // Giving up needs this question answered Yes; No leads back to the file dialog, as the "gives
  // up" row traces with NoFile, No, NoFile, Yes.
  const std::wstring abort = L"Restore: Are you sure you want to abort the restore?";
  // In the first row, the record names MPIServer and CoDeSys with force and delete set: only those
  // two are restored, the doubtful MPIServer (3) is forced, r is deleted, and the timed reboot
  // question times out into one reboot.
  const Case cases[] = {
      {.what = "resumed: the recorded components, the doubtful one forced, the file deleted, the last reboot by "
               "itself",
       .repositories = {{r, Features({{L"MPIServer", 3}, {L"CoDeSys"}, {L"CastrelHMI"}}, true)}}, .road = kResume,
       .resume = Record{r, {L"MPIServer", L"CoDeSys"}, true, true},
       .steps = {BoxWithButtons(L"Vestrum: The new operating system image has been succesfully applied.\nThe restore "
                                L"procedure needs to reboot one last time",
                                kTimedOut, MB_YESNO)},
       .restored = {L"MPIServer", L"CoDeSys"}, .forced = {L"MPIServer"}, .status = L"Restore completed.",
       .reboots = 1, .gone = {r}},
      {.what = "a restore cut short, resumed: its reboot question says nothing of a new image",
       .repositories = {{r, Features({{L"MPIServer"}}, true)}}, .road = kResume,
       .resume = Record{r, {L"MPIServer"}, false, false, {}, true},
       .steps = {BoxWithButtons(L"Vestrum: The restore procedure needs to reboot in order to apply the registry "
                                L"settings.",
                                kTimedOut, MB_YESNO)},
       .restored = {L"MPIServer"}, .status = L"Restore completed.", .reboots = 1, .kept = {r}},
      {.what = "a recorded file that is no repository is never deleted",
       .repositories = {{L"\\MMCMemory\\Vestrum\\settings.dat", Features({{L"MPIServer"}})}}, .road = kResume,
       .resume = Record{L"\\MMCMemory\\Vestrum\\settings.dat", {L"MPIServer"}, false, true},
       .restored = {L"MPIServer"}, .status = L"Restore completed.", .kept = {L"\\MMCMemory\\Vestrum\\settings.dat"}},
      {.what = "moved: the file chosen instead is restored from and kept",
       .repositories = {{mine, Features({{L"MPIServer"}})}}, .road = kResume,
       .resume = Record{gone, {L"MPIServer"}, false, true},
       .steps = {Box(L"Error: The VRP file with restore information can not be found.\nPath \"\\MMCMemory\\gone.vrp\" "
                     L"does not exist.\nPlease confirm the VRP file location."),
                 File(mine)},
       .restored = {L"MPIServer"}, .status = L"Restore completed.", .kept = {mine}},
      {.what = "moved, and the technician gives up: the record stays in progress", .road = kResume,
       .resume = Record{gone, {L"MPIServer"}},
       .steps = {Box(L"does not exist."), NoFile(), Box(abort, IDNO), NoFile(), Box(abort, IDYES)},
       .records = {{gone, {L"MPIServer"}}}},
      {.what = "a component missing: another file has it",
       .repositories = {{r, Features({{L"MPIServer"}})}, {mine, Features({{L"MPIServer"}, {L"CoDeSys"}})}},
       .road = kResume, .resume = Record{r, {L"MPIServer", L"CoDeSys"}},
       .steps = {Box(L"Error: The VRP file with restore information is not valid. A component is missing."),
                 File(mine)},
       .restored = {L"MPIServer", L"CoDeSys"}, .status = L"Restore completed."},
      {.what = "an unreadable file, and the technician gives up", .road = kResume,
       .resume = Record{L"\\MMCMemory\\broken.vrp", {L"MPIServer"}},
       .steps = {Box(L"Error: Invalid VRP file given"), NoFile(), Box(abort, IDYES)},
       .records = {{L"\\MMCMemory\\broken.vrp", {L"MPIServer"}}}},
  };
  // broken.vrp is written again before every row, so each row finds it whatever an earlier row
  // removed.
  for (const Case& c : cases) {
    // The unreadable file exists but is no repository.
    ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\broken.vrp"), "not an archive");
    RunCase(c);
  }
}

// Each work folder a restore makes goes into its record at once; a resumed restore first removes
// the folders its record names, but never the one holding the repository, a folder the record names
// that no restore makes, nor one it does not name; one that keeps a runtime's configuration goes
// only once the resumed restore has completed.
TEST_F(RestoreSessionTest, OnlyTheWorkFoldersOfTheRecordGoAtTheResume) {
  // The fake repository makes the two work folders while it restores; the session must pass each
  // one on to be recorded.
  RunCase({.what = "recorded while the restore runs",
           .repositories = {{kF, With(Features({{L"MPIServer"}}), [](FakeRepository& r) {
                               r.workFolders = {L"\\Temp\\11", L"\\MMCMemory\\Temp\\12"};
                             })}},
           .steps = {File(kF)}, .run = std::set<std::wstring>{}, .offered = {{L"MPIServer", true}},
           .restored = {L"MPIServer"}, .status = L"Restore completed."});
  // Both folders were recorded, in the order the restore made them.
  EXPECT_EQ(restore_.recordedWorkFolders, (std::vector<std::wstring>{L"\\Temp\\11", L"\\MMCMemory\\Temp\\12"}));

  // The repository lies in \MMCMemory\Temp\77, a recorded folder, which must stay because it holds
  // the repository.
  const std::wstring r = L"\\MMCMemory\\Temp\\77\\r.vrp";
  // Both lie in the recorded folder \Temp\846930886; kept is a runtime's configuration, beside is
  // another file next to it, and the two are treated differently below.
  const std::wstring kept = L"\\Temp\\846930886\\kept\\config.xml", beside = L"\\Temp\\846930886\\staged.txt";
  // An installed folder moved aside whose way back failed: the only copy of that runtime, whatever
  // restore ends.
  const std::wstring movedAside = L"\\MMCMemory\\Temp\\5555\\previous\\CastrelHMI\\CastrelHMICE.exe";
  // The work folders the record names, including \Temp\logs and \MMCMemory\Projects\1, which name
  // folders no restore makes and must stay.
  const std::vector<std::wstring> recorded = {L"\\Temp\\1804289383", L"\\Temp\\846930886", L"\\MMCMemory\\Temp\\424238335",
                                              L"\\MMCMemory\\Temp\\77", L"\\MMCMemory\\Projects\\1", L"\\Temp\\logs",
                                              L"\\MMCMemory\\Temp\\5555"};
  // Paths that must survive the resume: the repository, files of folders the record does not name,
  // and files inside recorded folders that are no work folder of a restore.
  const std::vector<std::wstring> unrecordedOrNoWorkFolder = {r, L"\\Temp\\31337\\x", L"\\Temp\\logs\\today.txt",
                                                              L"\\MMCMemory\\Temp\\2025\\notes.txt",
                                                              L"\\MMCMemory\\Projects\\1\\p.txt"};
  // The same cut restore is resumed twice: once it completes, once it fails again.
  for (const bool completes : {true, false}) {
    // The files are written again before each pass, because the first pass removes some of them.
    for (const wchar_t* file : {L"\\Temp\\1804289383\\Runtime\\a.dll", kept.c_str(), beside.c_str(), L"\\Temp\\31337\\x",
                                L"\\Temp\\logs\\today.txt", L"\\MMCMemory\\Temp\\424238335\\x",
                                L"\\MMCMemory\\Temp\\2025\\notes.txt", L"\\MMCMemory\\Projects\\1\\p.txt", movedAside.c_str()})
      ce::testing::WriteHostFile(panel_.HostPath(file), "left");
    // In both passes the two recorded folders outside the special cases go; what else goes depends
    // on whether the restore completes.
    Case c{.what = "resumed after a cut", .road = kResume, .resume = Record{r, {L"MPIServer"}, false, false, recorded},
           .gone = {L"\\Temp\\1804289383", L"\\MMCMemory\\Temp\\424238335"}, .kept = unrecordedOrNoWorkFolder};
    // The runtime moved aside stays in both passes, even though its folder is recorded.
    c.kept.push_back(movedAside);
    // Only a completed restore lets the rest of the configuration's folder go; the kept
    // configuration itself stays in both passes.
    if (completes) {
      // Restored again in whole: the kept configuration stays as the runtime's previous one, the rest
      // of its folder goes.
      c.repositories = {{r, Features({{L"MPIServer"}})}};
      c.restored = {L"MPIServer"};
      c.status = L"Restore completed.";
      c.kept.push_back(kept);
      c.gone.push_back(beside);
    } else {
      // The record stays, stopped: the panel is not complete.
      c.what = "resumed after a cut, and failing again";
      c.repositories = {{r, With(Features({{L"MPIServer"}}), [](FakeRepository& f) { f.failIn = L"MPIServer"; })}};
      c.steps = {Box(L"Error: Exception occurred: component failed\n\nThe restore stopped part-way again")};
      c.status = L"Restore error.";
      c.records = {{r, {L"MPIServer"}}};
      c.kept.push_back(kept);
      c.kept.push_back(beside);
    }
    // Each pass runs as a row of its own, with the config and fakes reset.
    RunCase(c);
  }
}

// Restores across image 17 of the family: the external disk asked for, the panel's clone backup
// written there with the manager and config.xml, the record that brings the content back, the
// downgrade's first run ending in a restart from the disk, and a second run that refuses to touch
// the card without the first run's record or the repository.
TEST_F(RestoreSessionTest, AcrossImage17) {
  // The external disk the session asks for when a restore crosses image 17.
  const std::wstring disk = L"\\Hard Disk";
  const std::wstring backup = L"\\Hard Disk\\WinCeOsImage17Backup.vrp";
  const std::wstring moved = L"\\Hard Disk\\vrpBackupFile\\f.vrp";
  // The question asked when a USB disk was found; rows match either the whole text or its end with
  // the disk's name.
  const std::wstring found = L"Restore: The update of the WinCe Os Image requires the \"\\MMCMemory\" disk formatting to "
                             L"update the file system format.To save the current files and configuration an external "
                             L"disk is required.\n\nThe USB disk \"\\Hard Disk\" has been found";
  // Only the start of the text, matched when no external disk is attached.
  const std::wstring none = L"Restore: The update of the WinCe Os Image requires the \"\\MMCMemory\" disk formatting";
  const std::wstring insert = L"Please, insert a valid USB disk and retry.";
  const std::wstring notice = L"Restore: The restore will change the operating system image.";
  const std::wstring imageReboot = L"Vestrum: The restore procedure needs to reboot in order to apply the new "
                                   L"operating system image.";
  // Every clone component except the image and CustomRegistryKeys, in CloneList's order, as the
  // first run's record lists them.
  std::vector<std::wstring> backedUp;
  for (const auto& name : ComponentsDlgCommon::CloneList())
    if (name != L"WinCEOSImage" && name != L"CustomRegistryKeys") backedUp.push_back(name);
  // The first run's record: the backup on the disk, forced and deleted after its restore.
  const Record os17Record{backup, backedUp, true, true};
  // The follow-up record of the OS configuration safety copy, neither forced nor deleted.
  const Record osConfigRecord{kOsConfigRepository, kOsConfiguration, false, false};
  // A features repository holding only the image at the given version, asking for a reboot.
  auto image = [](const wchar_t* version) { return Features({{L"WinCEOSImage", 0, version}}, true); };

  // The installed field sets the running image: 4613027C.16 against a .17 repository is an
  // upgrade, 4613027C.17 against .16 a downgrade, and "<unknown>" crosses nothing.
  const Case cases[] = {
      {.what = "upgrade: the disk confirmed, the clone backup and the manager on it, two records, config.xml copied",
       .repositories = {{kF, image(L"4613027C.17")}}, .steps = {File(kF), Box(found, IDYES), Box(notice),
       Box(imageReboot, kTimedYes)}, .run = std::set<std::wstring>{}, .offered = {{L"WinCEOSImage", true}},
       .restored = {L"WinCEOSImage"}, .records = {os17Record, osConfigRecord}, .status = kRestorePendingStatus,
       .reboots = 1, .gone = {backup + L".part"},
       .kept = {backup, L"\\Hard Disk\\Vestrum\\config.xml", L"\\Hard Disk\\Vestrum\\OSConfig.vrp"},
       .installed = L"4613027C.16", .hardDisk = true},
      {.what = "only a second USB disk: it is the one offered, and No cancels with nothing saved",
       .repositories = {{kF, image(L"4613027C.17")}},
       .steps = {File(kF), Box(L"disk is required.\n\nThe USB disk \"\\Hard Disk2\" has been found", IDNO)},
       .status = L"Canceled.", .gone = {L"\\Hard Disk2\\WinCeOsImage17Backup.vrp", L"\\Hard Disk2\\Vestrum"},
       .installed = L"4613027C.16", .hardDisk = true, .disk = L"Hard Disk2"},
      {.what = "upgrade with the image unticked: nothing crosses, nothing saved",
       .repositories = {{kF, Features({{L"WinCEOSImage", 0, L"4613027C.17"}, {L"MPIServer"}})}},
       .steps = {File(kF), Box(found, IDYES)}, .run = std::set<std::wstring>{L"WinCEOSImage"},
       .offered = {{L"WinCEOSImage", true}, {L"MPIServer", true}}, .restored = {L"MPIServer"},
       .status = L"Restore completed.", .gone = {backup, L"\\Hard Disk\\Vestrum"}, .installed = L"4613027C.16",
       .hardDisk = true},
      {.what = "upgrade whose backup fails: the restore stops before the image, no backup file left",
       .repositories = {{kF, image(L"4613027C.17")}}, .steps = {File(kF), Box(found, IDYES),
       Box(L"Error: Cannot backup the current operating system configuration."), Box(notice),
       Box(L"Error: Exception occurred: component failed")}, .run = std::set<std::wstring>{},
       .offered = {{L"WinCEOSImage", true}}, .status = L"Restore error.", .gone = {backup, backup + L".part"},
       .osConfigBackupFails = true, .installed = L"4613027C.16", .hardDisk = true},
      {.what = "downgrade without an external disk: the box asks for one, nothing happens",
       .repositories = {{kF, image(L"4613027C.16")}}, .steps = {File(kF), BoxWithButtons(none, IDOK, MB_OKCANCEL)},
       .status = L"Canceled.", .installed = L"4613027C.17"},
      {.what = "a clone across 17 without a disk ends canceled, as the log says",
       .repositories = {{kF, Clone({{L"FileSystem"}, {L"WinCEOSImage", 0, L"4613027C.16"}})}}, .road = kCloneFile,
       .steps = {File(kF), Box(L"The selected VRP is a clone repository.", IDYES), Box(insert, IDCANCEL)},
       .status = L"Canceled.", .installed = L"4613027C.17"},
      {.what = "downgrade, No", .repositories = {{kF, image(L"4613027C.16")}},
       .steps = {File(kF), BoxWithButtons(found, IDNO, MB_YESNO)}, .status = L"Canceled.",
       .installed = L"4613027C.17", .hardDisk = true},
      {.what = "an unknown installed image crosses nothing", .repositories = {{kF, image(L"4613027C.16")}},
       .steps = {File(kF), Box(notice), Box(imageReboot, kTimedYes)}, .run = std::set<std::wstring>{},
       .offered = {{L"WinCEOSImage", true}}, .restored = {L"WinCEOSImage"}, .records = {osConfigRecord},
       .status = kRestorePendingStatus, .reboots = 1, .installed = L"<unknown>", .hardDisk = true},
      {.what = "downgrade, first run: backup, manager and repository on the disk, the records; the restart "
               "refused (the panel cannot start it): the procedure did not happen, so no record is left in "
               "progress, what it put on the disk goes and the repository is back; the program quits",
       .repositories = {{kF, image(L"4613027C.16")}}, .steps = {File(kF), Box(found, IDYES), Box(notice),
       Box(L"Vestrum: The Vestrum will be restarted soon to complete the restore process."),
       Box(L"Error: Unable to restart the Vestrum from the external drive")}, .run = std::set<std::wstring>{},
       .offered = {{L"WinCEOSImage", true}}, .status = L"Restore error.",
       .gone = {backup, moved, L"\\Hard Disk\\vrpBackupFile", L"\\Hard Disk\\Vestrum"}, .kept = {kF},
       .installed = L"4613027C.17", .hardDisk = true, .quits = 1},
      {.what = "second run without the first run's record: the card is not touched",
       .repositories = {{kF, image(L"4613027C.16")}, {moved, image(L"4613027C.16")}}, .road = kContinueDowngrade,
       .steps = {Box(L"Error: The backup of the first step of the operating system image downgrade cannot be found.")},
       .kept = {kF}, .commandLinePath = moved, .installed = L"4613027C.17", .hardDisk = true},
      {.what = "second run whose repository vanished: the card is not touched",
       .repositories = {{kF, image(L"4613027C.16")}, {backup, Clone({{L"FileSystem"}})}}, .road = kContinueDowngrade,
       .resume = os17Record,
       .steps = {Box(L"Error: The VRP file with restore information can not be found.\nPath \"" + moved)},
       .records = {os17Record}, .kept = {kF}, .commandLinePath = moved, .installed = L"4613027C.17",
       .hardDisk = true},
      {.what = "second run whose repository holds no image: the card is not touched",
       .repositories = {{kF, image(L"4613027C.16")}, {backup, Clone({{L"FileSystem"}})},
                        {moved, Features({{L"MPIServer"}})}}, .road = kContinueDowngrade, .resume = os17Record,
       .steps = {Box(L"Error: Not found component WinCeOSImage during the OS image downgrade.")},
       .records = {os17Record}, .kept = {kF}, .commandLinePath = moved, .installed = L"4613027C.17",
       .hardDisk = true},
      {.what = "second run: the card repartitioned, the manager back from the disk, the image forced in",
       .repositories = {{kF, image(L"4613027C.16")}, {backup, Clone({{L"FileSystem"}})},
                        {moved, image(L"4613027C.16")}, {L"\\Hard Disk\\Vestrum\\Vestrum.vrp", image(L"x.1")}},
       .road = kContinueDowngrade, .resume = os17Record, .steps = {Box(imageReboot, kTimedYes)},
       .restored = {L"WinCEOSImage"}, .forced = {L"WinCEOSImage"}, .records = {os17Record},
       .status = kRestorePendingStatus, .reboots = 1, .gone = {kF},
       .kept = {L"\\MMCMemory\\Vestrum\\Vestrum.vrp", backup, moved, L"\\Hard Disk\\Vestrum\\Vestrum.vrp"},
       .commandLinePath = moved,
       .installed = L"4613027C.17", .hardDisk = true},
      {.what = "second run whose backup lies on the card it would format: the card is not touched",
       .repositories = {{kF, image(L"4613027C.16")}, {moved, image(L"4613027C.16")},
                        {L"\\MMCMemory\\WinCeOsImage17Backup.vrp", Clone({{L"FileSystem"}})}},
       .road = kContinueDowngrade, .resume = Record{L"\\MMCMemory\\WinCeOsImage17Backup.vrp", backedUp, true, true},
       .steps = {Box(L"Error: The backup of the first step of the operating system image downgrade "
                     L"\"\\MMCMemory\\WinCeOsImage17Backup.vrp\" does not lie on the external disk.\nThe "
                     L"\"\\MMCMemory\" disk has not been changed.")},
       .records = {Record{L"\\MMCMemory\\WinCeOsImage17Backup.vrp", backedUp, true, true}}, .kept = {kF},
       .commandLinePath = moved, .installed = L"4613027C.17", .hardDisk = true},
      {.what = "second run whose backup is junk: the card is not touched",
       .repositories = {{kF, image(L"4613027C.16")}, {moved, image(L"4613027C.16")}}, .road = kContinueDowngrade,
       .resume = os17Record, .steps = {Box(L"\" cannot be opened as a repository.\nThe \"\\MMCMemory\" disk has not")},
       .records = {os17Record}, .kept = {kF}, .commandLinePath = moved, .installed = L"4613027C.17",
       .hardDisk = true, .junk = {backup}},
      {.what = "second run whose backup fails its integrity check: the card is not touched",
       .repositories = {{kF, image(L"4613027C.16")}, {moved, image(L"4613027C.16")},
                        {backup, With(Clone({{L"FileSystem"}}), [](auto& r) { r.valid = false; })}},
       .road = kContinueDowngrade, .resume = os17Record, .steps = {Box(L"\" is damaged.\nThe \"\\MMCMemory\"")},
       .records = {os17Record}, .kept = {kF}, .commandLinePath = moved, .installed = L"4613027C.17",
       .hardDisk = true},
      {.what = "upgrade whose backup cannot check a component: the first part ends before anything changes",
       .repositories = {{kF, image(L"4613027C.17")}}, .steps = {File(kF), Box(found, IDYES), Box(notice),
       Box(L"Error: Exception occurred: The component CastrelHMI cannot be saved on the external disk")},
       .run = std::set<std::wstring>{}, .offered = {{L"WinCEOSImage", true}}, .status = L"Restore error.",
       .gone = {backup, backup + L".part"}, .installed = L"4613027C.16", .hardDisk = true,
       .uncheckable = {L"CastrelHMI"}},
      {.what = "second run whose repartition fails once the partitions went: the box says so",
       .repositories = {{kF, image(L"4613027C.16")}, {backup, Clone({{L"FileSystem"}})},
                        {moved, image(L"4613027C.16")}, {L"\\Hard Disk\\Vestrum\\Vestrum.vrp", image(L"x.1")}},
       .road = kContinueDowngrade, .resume = os17Record,
       .steps = {Box(L"Error: Error formatting the \"\\MMCMemory\".\nThe partitions of the memory card were deleted "
                     L"and the new ones could not be made: the card holds nothing now.\nThe panel's content is kept "
                     L"in \"\\Hard Disk\\WinCeOsImage17Backup.vrp\".\nPlease, retry.")},
       .gone = {kF}, .commandLinePath = moved, .installed = L"4613027C.17", .hardDisk = true,
       .fault = "CreatePartitionEx"},
      {.what = "the retry, with the card's config.xml gone: the records beside the program are taken",
       .repositories = {{backup, Clone({{L"FileSystem"}})}, {moved, image(L"4613027C.16")},
                        {L"\\Hard Disk\\Vestrum\\Vestrum.vrp", image(L"x.1")}},
       .road = kContinueDowngrade, .steps = {Box(imageReboot, kTimedYes)}, .restored = {L"WinCEOSImage"},
       .forced = {L"WinCEOSImage"}, .records = {os17Record}, .status = kRestorePendingStatus, .reboots = 1,
       .kept = {L"\\MMCMemory\\Vestrum\\Vestrum.vrp", backup}, .commandLinePath = moved,
       .installed = L"4613027C.17", .hardDisk = true, .besideProgram = os17Record},
      {.what = "the first run's record resumed: every backed-up component forced, the backup deleted",
       .repositories = {{backup, With(Clone({{L"FileSystem", 3}, {L"CastrelHMI"}}), [](FakeRepository& r) {
          // The resumed backup asks for a reboot, so its completion brings up the timed question
          // that the row answers No.
          r.reboot = true; })}}, .road = kResume,
       .resume = Record{backup, {L"FileSystem", L"CastrelHMI"}, true, true},
       .steps = {Box(L"Vestrum: The new operating system image has been succesfully applied.", kTimedNo)},
       .restored = {L"FileSystem", L"CastrelHMI"}, .forced = {L"CastrelHMI", L"FileSystem"},
       .status = L"Restore completed.",
       .gone = {backup}, .installed = L"4613027C.17", .hardDisk = true},
  };
  // Each row resets the panel's faults, disks and installed version through RunCase.
  for (const Case& c : cases) RunCase(c);
}

// What a cut restore leaves for the next boot: before the restore thread runs, config.xml holds the
// record that resumes it, whatever the restore; an older image's autorun is set by the thread once
// the restore's checks passed, never by a refused restore; a restore refused by its checks keeps no
// record in progress.
TEST_F(RestoreSessionTest, RecordedBeforeAnythingChanges) {
  // The fragment every row that changes the image must see.
  const std::wstring notice = L"The restore will change the operating system image.";
  // One restore that fails once its thread runs, and what config.xml must hold before that thread
  // runs.
  const struct Row {
    const char* what;
    FakeRepository repository;
    bool clone;
    std::vector<Step> steps;
    Record record;
    bool hmiAutorun;
    // When set, the repository fails its integrity check, so the restore is refused before
    // anything is written.
    bool refused = false;  // by the restore's checks
  } rows[] = {
      {"a clone records itself", Clone({{L"FileSystem"}, {L"MPIServer"}}), true,
       {File(kF), Box(L"clone repository", IDYES)}, {kF, {L"FileSystem", L"MPIServer"}, false, false, {}, true}, false},
      {"a clone with an older image: its other components wait, the autorun is set",
       Clone({{L"FileSystem"}, {L"WinCEOSImage", 0, L"4613027C.10"}}), true,
       {File(kF), Box(L"clone repository", IDYES), Box(notice)}, {kF, {L"FileSystem"}}, true},
      {"a clone with an older image refused by the checks: no autorun",
       Clone({{L"FileSystem"}, {L"WinCEOSImage", 0, L"4613027C.12"}}), true,
       {File(kF), Box(L"clone repository", IDYES), Box(notice)}, {kF, {L"FileSystem"}}, false, true},
      {"the image alone: the OS configuration waits", Features({{L"WinCEOSImage", 0, L"4613027C.14"}}), false,
       {File(kF), Box(notice)}, {kOsConfigRepository, kOsConfiguration}, false},
      {"a features restore records itself", Features({{L"MPIServer"}, {L"CoDeSys"}}), false, {File(kF)},
       {kF, {L"MPIServer", L"CoDeSys"}, false, false, {}, true}, false},
  };
  // The rows bypass RunCase: they stop the pump between the load and the restore thread.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The fakes are reset by hand, since RunCase is not used here.
    restore_ = {};
    world_ = {};
    // The failure is put into the image when the repository holds one, otherwise into its first
    // component.
    FakeRepository failing = row.repository;
    const bool image = std::any_of(row.repository.components.begin(), row.repository.components.end(),
                                   [](const manager_testing::Stored& c) { return c.name == L"WinCEOSImage"; });
    failing.failIn = image ? L"WinCEOSImage" : row.repository.components.front().name;
    // A refused row is made invalid, so the restore's checks refuse it rather than a component
    // throwing.
    failing.valid = !row.refused;
    // Removed before each row, so its absence afterwards shows the row did not leave it behind.
    std::remove(panel_.HostPath(L"\\MMCMemory\\ORVAVestrum\\ORVAVestrumHelper.exe").c_str());
    AddRepository(kF, failing);
    ce::DeleteFileW(kConfig.c_str());
    // The autorun leaves this file behind, so it is removed here and its presence after the
    // restore is checked against hmiAutorun.
    std::remove(panel_.HostPath(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe").c_str());
    // The helper is written where GetHelperExePath says, so the autorun of an older image has
    // something to set.
    ce::testing::WriteHostFile(panel_.HostPath(GetHelperExePath()), "helper");
    ManagerConfig config(kConfig);
    ScriptedView view;
    view.script.assign(row.steps.begin(), row.steps.end());
    RestoreSession session(view, config);
    // Only the load may run: the restore thread that follows stays queued in the view.
    view.workerBudget = 1;  // the load only
    if (row.clone) session.ChooseCloneFile();
    else session.ChooseFeaturesFile();
    view.Pump(session);
    // A features restore needs Run, which queues the restore thread; a clone queued it while its
    // question was delivered in Pump.
    if (!row.clone) session.Run([](const std::wstring&) { return true; });
    // The restore thread must still be waiting, or the record below would be read after the
    // restore ran.
    ASSERT_TRUE(view.WorkerWaiting()) << "the restore thread waits";
    view.workerBudget = -1;

    // Unlike RunCase, resumesItself is read back too, so a row can tell a restore's own record
    // from an image's follow-up record.
    std::vector<Record> records;
    const ManagerConfig saved(kConfig);
    for (const RestoreRecord& r : saved.GetRestoreRecords())
      records.push_back({r.repositoryPath, r.components, r.force, r.deleteRepositoryAfterRestore, {}, r.resumesItself});
    // Exactly one record, saved before the restore thread has run.
    EXPECT_EQ(records, std::vector<Record>{row.record});
    EXPECT_FALSE(Exists(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe")) << "not before the checks";

    // The only box left is the error: the integrity refusal for refused rows, the thrown component
    // otherwise.
    view.script = {Box(row.refused ? L"Error: The given file is corrupted." : L"Error: Exception occurred: component failed")};
    // Now the restore thread runs and fails, and its events reach the session.
    view.Pump(session);
    EXPECT_EQ(Exists(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"), row.hmiAutorun);
    EXPECT_FALSE(Exists(L"\\MMCMemory\\ORVAVestrum\\ORVAVestrumHelper.exe"));
    // A restore's own record stays after a failure past the checks, as after a cut; an image's
    // follow-up waits for an image that was never written, and goes.
    EXPECT_EQ(ManagerConfig(kConfig).FindInProgressRestore() != nullptr, row.record.resumesItself && !row.refused);
    EXPECT_EQ(view.status, L"Restore error.");
  }
}

// The image's write failed after it changed the flash: the record stays in progress for the resume
// after the image is written again, and the box says so.
TEST_F(RestoreSessionTest, AFailedImageWriteThatChangedTheFlashKeepsTheRecord) {
  // A clone with an older image whose write fails after it has changed the flash.
  FakeRepository repository = Clone({{L"FileSystem"}, {L"WinCEOSImage", 0, L"4613027C.10"}});
  repository.failIn = L"WinCEOSImage";
  repository.flashChanged = true;
  AddRepository(kF, repository);
  // The helper is present, so the older image's autorun can be set before the image write fails.
  ce::testing::WriteHostFile(panel_.HostPath(GetHelperExePath()), "helper");
  ManagerConfig config(kConfig);
  ScriptedView view;
  // The answers in the order asked: the file, the clone question, the image notice, and the error
  // that says the image was only partly written.
  view.script = {File(kF), Box(L"clone repository", IDYES), Box(L"The restore will change the operating system image."),
                 Box(L"Error: Exception occurred: component failed\n\nThe operating system image was written into the "
                     L"NAND flash only in part. The panel needs the image written again")};
  RestoreSession session(view, config);
  session.ChooseCloneFile();
  view.Pump(session);
  EXPECT_EQ(view.status, L"Restore error.");
  ManagerConfig saved(kConfig);
  // The record stays in progress and keeps only FileSystem, ready for the resume once the image is
  // written again.
  const RestoreRecord* record = saved.FindInProgressRestore();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->repositoryPath, kF);
  EXPECT_EQ(record->components, std::vector<std::wstring>{L"FileSystem"});
}

// An exception in a handler of the page while a restore runs must not take the repository from
// under the restore thread: the thread restores from it and the restore ends as usual.
TEST_F(RestoreSessionTest, UnexpectedErrorKeepsTheRepositoryOfARunningRestore) {
  // Two ticked components; both must be restored even though the page reports an error while the
  // thread waits.
  AddRepository(kF, Features({{L"MPIServer"}, {L"CoDeSys"}}));
  ManagerConfig config(kConfig);
  ScriptedView view;
  view.script = {File(kF)};
  RestoreSession session(view, config);
  session.ChooseFeaturesFile();
  view.Pump(session);
  // Every offered component ticked, which queues the restore thread without running it.
  session.Run([](const std::wstring&) { return true; });
  ASSERT_TRUE(view.WorkerWaiting()) << "the restore thread has not run yet";
  // Raised while the thread waits: the session must keep its engine and stay running rather than
  // release the repository.
  session.OnUnexpectedError();
  EXPECT_TRUE(session.HasEngine());
  EXPECT_TRUE(session.IsRestoreRunning());
  // The waiting thread runs now and restores both components from the repository that was kept.
  view.Pump(session);
  EXPECT_EQ(restore_.restored, (std::vector<std::wstring>{L"MPIServer", L"CoDeSys"}));
  EXPECT_EQ(view.status, L"Restore completed.");

  // With no restore running, the repository goes and the menu comes back.
  view.script = {File(kF)};
  // A load without Run, so no restore is running when the error comes.
  session.ChooseFeaturesFile();
  view.Pump(session);
  // With no restore running, the error releases the engine and ends with "Restore error.".
  session.OnUnexpectedError();
  EXPECT_FALSE(session.HasEngine());
  EXPECT_EQ(view.status, L"Restore error.");
}

}  // namespace
