// The restore road driven headless through the main window, over a restore engine whose stored
// components answer the compatibility codes a test chooses: verdicts and questions, the kind of
// repository against the menu choice, what Run restores and forces, image changes with their
// follow-up records, resuming a record after a reboot, and the second repository for an image.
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
#include "manager_fixture.h"
#include "panel/boot.h"

namespace {

using namespace ce;
using manager_testing::ManagerTest;

constexpr int kThrows = -1;  // the component's check throws

struct Stored {
  Stored(std::wstring name_, int check_ = 0, std::wstring image_ = L"")
      : name(std::move(name_)), check(check_), image(std::move(image_)) {}
  std::wstring name;
  int check;
  std::wstring image;  // text of its first distribution
};
struct FakeRepository {
  FakeRepository(bool clone_ = false, std::vector<Stored> components_ = {}, bool reboot_ = false,
                 std::wstring failIn_ = L"", std::wstring missingImage_ = L"")
      : clone(clone_), components(std::move(components_)), reboot(reboot_), failIn(std::move(failIn_)),
        missingImage(std::move(missingImage_)) {}
  bool clone;
  std::vector<Stored> components;
  bool reboot;
  std::wstring failIn;        // that component's restore throws
  std::wstring missingImage;  // the image component asks for this image from another repository
};
struct RestoreWorld {
  std::map<std::wstring, FakeRepository> repositories;
  std::vector<std::wstring> restored;
  std::multimap<std::wstring, std::wstring> parameters;  // "component/parameter" -> value
};

class StoredComponent : public repository::ComponentCommon {
 public:
  explicit StoredComponent(const Stored& stored) : ComponentCommon(stored.name, 1), check_(stored.check) {
    displayName_ = stored.name;
    if (!stored.image.empty()) distributions_.push_back({stored.image, 1, 2, 0});
  }
  std::int32_t CheckCompatibility() override {
    if (check_ == kThrows) throw OrvaUtils::Exception(L"broken description");
    return check_;
  }
  void Backup(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}
  void Describe(repository::ComponentXml&) override {}
  void Restore(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}

 private:
  int check_;
};

class FakeRestoreEngine : public RestoreEngine {
 public:
  FakeRestoreEngine(RestoreWorld& world, const std::wstring& path) : world_(world) {
    auto it = world.repositories.find(path);
    if (it == world.repositories.end()) throw OrvaUtils::Exception(L"Bad VRP file given");
    repository_ = it->second;
    for (const auto& stored : repository_.components) owned_.push_back(std::make_unique<StoredComponent>(stored));
    for (auto& c : owned_) components_.push_back(c.get());
  }
  bool IsClone() override { return repository_.clone; }
  const std::vector<repository::RestoreComponent*>& GetComponents() override { return components_; }
  repository::RestoreComponent* GetComponent(const std::wstring& name) override {
    for (auto* c : components_)
      if (c->GetName() == name) return c;
    return nullptr;
  }
  void AddComponentsToRestore(const std::vector<repository::RestoreComponent*>& list) override {
    added_.insert(added_.end(), list.begin(), list.end());
  }
  bool HasEnoughSpace() override { return true; }
  bool IsValid() override { return true; }
  void Restore() override {
    for (auto* c : added_) {
      if (c->GetName() == repository_.failIn) throw OrvaUtils::Exception(L"component failed");
      if (c->GetName() == L"WinCEOSImage" && !repository_.missingImage.empty())
        throw OsImageNotInRepository(repository_.missingImage);
      world_.restored.push_back(c->GetName());
      for (const auto& [k, v] : static_cast<StoredComponent*>(c)->GetParameters())
        world_.parameters.emplace(c->GetName() + L"/" + k, v);
    }
  }
  void Close() override {}
  void GetCleanupDirectories(std::vector<std::wstring>&) override {}
  bool IsRebootRequired() override { return repository_.reboot; }

 private:
  RestoreWorld& world_;
  FakeRepository repository_;
  std::vector<std::unique_ptr<StoredComponent>> owned_;
  std::vector<repository::RestoreComponent*> components_;
  std::vector<repository::RestoreComponent*> added_;
};

struct BoxState {
  UINT check;
  bool enabled;
  friend bool operator==(const BoxState&, const BoxState&) = default;
};
std::ostream& operator<<(std::ostream& out, const BoxState& s) {
  return out << "{check " << s.check << ", enabled " << s.enabled << "}";
}
const BoxState kTickedOn{BST_CHECKED, true}, kUntickedOn{BST_UNCHECKED, true}, kOff{BST_UNCHECKED, false};

class RestorePageTest : public ManagerTest {
 protected:
  RestorePageTest() {
    previousRestore_ = ReplaceRestoreEngineFactory(
        [this](const std::wstring& path) { return std::make_unique<FakeRestoreEngine>(restore_, path); });
    ce::SetRebootHandler([this] { ++reboots_; });
  }
  ~RestorePageTest() override {
    ReplaceRestoreEngineFactory(previousRestore_);
    ce::SetRebootHandler(nullptr);
    ForgetRecords();
  }
  // The settings object lives for the process: no record of one run may be resumed by the next.
  static void ForgetRecords() {
    while (RestoreRecord* record = ManagerConfig::Instance().FindInProgressRestore()) record->inProgress = false;
  }
  void AddRepository(const std::wstring& path, FakeRepository repository) {
    ce::testing::WriteHostFile(panel_.HostPath(path), "repository");
    restore_.repositories[path] = std::move(repository);
  }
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
  std::vector<std::wstring> Forced() {
    std::vector<std::wstring> names;
    for (const auto& [k, v] : restore_.parameters)
      if (k.ends_with(L"/Force") && v == L"1") names.push_back(k.substr(0, k.find(L'/')));
    return names;
  }
  std::vector<std::wstring> BoxTexts() {
    std::vector<std::wstring> texts;
    for (const auto& box : driver_.Boxes()) texts.push_back(box.text);
    return texts;
  }
  const RestoreRecord* LastRecord() {
    const auto& records = ManagerConfig::Instance().GetRestoreRecords();
    return records.empty() ? nullptr : &records.back();
  }

  RestoreWorld restore_;
  RestoreEngineFactory previousRestore_;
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

// Which question a features repository asks for each mix of verdicts, and the boxes afterwards.
TEST_F(RestorePageTest, FeaturesQuestionsAndSelection) {
  struct Case {
    const char* what;
    int mpi, codesys;  // the two components' checks
    int answer;        // to the one question, 0 when none is expected
    std::wstring question;
    BoxState mpiBox, codesysBox;
    std::wstring status;
  };
  const Case cases[] = {
      {"all compatible", 0, 0, 0, L"", kTickedOn, kTickedOn, L"Load completed."},
      {"up to date stays offered", 2, 0, 0, L"", kTickedOn, kTickedOn, L"Load completed."},
      {"incompatible and doubtful: only the first asked, force stays off", 5, 1, IDYES,
       L"The repository contains incompatible components:\n\nMPIServer\n\nThese components are disabled.", kOff, kOff,
       L"Load completed."},
      {"throwing check counts as incompatible", kThrows, 0, IDYES, L"incompatible components:\n\nMPIServer\n\n",
       kOff, kTickedOn, L"Load completed."},
      {"incompatible, No", 4, 0, IDNO, L"incompatible components", kOff, kOff, L"Canceled."},
      {"doubtful forced: offered unticked", 0, 3, IDYES, L"may contains incompatible components:\n\nCoDeSys\n\n",
       kTickedOn, kUntickedOn, L"Load completed."},
      {"doubtful not forced", 0, 1, IDNO, L"may contains", kTickedOn, kOff, L"Load completed."},
      {"doubtful, Cancel", 0, 1, IDCANCEL, L"may contains", kOff, kOff, L"Canceled."},
      {"unknown version forced", 8, 0, IDYES, L"unknown version:\n\nMPIServer\n\nPlease update", kUntickedOn,
       kTickedOn, L"Load completed."},
      {"unknown version not forced", 8, 0, IDNO, L"unknown version", kOff, kTickedOn, L"Load completed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore_ = {};
    AddRepository(L"\\MMCMemory\\f.vrp", {false, {{L"MPIServer", c.mpi}, {L"CoDeSys", c.codesys}}});
    if (c.answer) driver_.AnswerNextBox(c.answer, c.question);
    Open(L"\\MMCMemory\\f.vrp");
    BoxState mpi{}, codesys{}, hmi{};
    int page = -1;
    bool run = false;
    WaitForStatus(c.status);
    driver_.Then([&] {
      page = main_->CurrentPage();
      if (page == CMainDlg::kRestorePage) {
        mpi = Box(box::kMpiServer);
        codesys = Box(box::kCodesys);
        hmi = Box(box::kHmi);
        run = IsWindowEnabled(driver_.Find(IDOK)) != FALSE;
      }
    });
    RunMain();
    if (c.status == L"Canceled.") {
      EXPECT_EQ(page, CMainDlg::kMenuPage);
      continue;
    }
    EXPECT_EQ(page, CMainDlg::kRestorePage);
    EXPECT_EQ(mpi, c.mpiBox);
    EXPECT_EQ(codesys, c.codesysBox);
    EXPECT_EQ(hmi, kOff) << "a component the repository lacks";
    EXPECT_TRUE(run);
  }
}

// The menu's choice against the repository's own kind; the answer No always cancels.
TEST_F(RestorePageTest, RepositoryKindMatrix) {
  struct Case {
    bool chooseClone, repositoryIsClone;
    std::wstring question;
  };
  const Case cases[] = {
      {false, false, L""},
      {true, true, L"The selected VRP is a clone repository."},
      {true, false, L"contains a features backup, not a system clone snapshot."},
      {false, true, L"contains a system clone, not features backup."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "clone chosen " << c.chooseClone << ", clone stored " << c.repositoryIsClone);
    restore_ = {};
    AddRepository(L"\\MMCMemory\\k.vrp", {c.repositoryIsClone, {{L"FileSystem", 0}, {L"MPIServer", 0}}});
    if (!c.question.empty()) driver_.AnswerNextBox(IDNO, c.question);
    Open(L"\\MMCMemory\\k.vrp", c.chooseClone);
    WaitForStatus(c.question.empty() ? L"Load completed." : L"Canceled.");
    RunMain();
    EXPECT_TRUE(restore_.restored.empty());
  }
  // Yes to a features repository chosen as a clone goes on as a features restore on the page.
  restore_ = {};
  AddRepository(L"\\MMCMemory\\k.vrp", {false, {{L"MPIServer", 0}}});
  driver_.AnswerNextBox(IDYES, L"contains a features backup");
  Open(L"\\MMCMemory\\k.vrp", true);
  WaitForStatus(L"Load completed.");
  int page = -1;
  driver_.Then([&] { page = main_->CurrentPage(); });
  RunMain();
  EXPECT_EQ(page, CMainDlg::kRestorePage);
}

// Run restores the ticked components; only the doubtful one the technician enabled is forced, and
// an up-to-date component is dropped.
TEST_F(RestorePageTest, RunRestoresTickedAndForcesOnlyTheDoubtful) {
  AddRepository(L"\\MMCMemory\\f.vrp",
                {false, {{L"MPIServer", 0}, {L"CoDeSys", 3}, {L"OSConfigurationTime", 2}, {L"CastrelHMI", 0}}});
  driver_.AnswerNextBox(IDYES, L"may contains incompatible components:\n\nCoDeSys");
  Open(L"\\MMCMemory\\f.vrp");
  WaitForStatus(L"Load completed.");
  driver_.Then([&] {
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
  EXPECT_EQ(Forced(), std::vector<std::wstring>{L"CoDeSys"});
  EXPECT_EQ(restore_.parameters.count(L"CastrelHMI/OperationType"), 1u);
  EXPECT_FALSE(run);
  EXPECT_TRUE(back);
  EXPECT_EQ(reboots_, 0);
}

TEST_F(RestorePageTest, ClonesAreCheckedAndRestoredWithoutSelection) {
  // No file system: refused before any compatibility question.
  AddRepository(L"\\MMCMemory\\c.vrp", {true, {{L"MPIServer", 5}}});
  driver_.AnswerNextBox(IDYES, L"clone repository");
  driver_.AnswerNextBox(IDOK, L"The selected VRP file is an invalid clone repository.");
  Open(L"\\MMCMemory\\c.vrp", true);
  WaitForStatus(L"Restore error.");
  RunMain();
  EXPECT_TRUE(restore_.restored.empty());

  // A doubtful component forced at once; the ignored paths go to the file system.
  restore_ = {};
  AddRepository(L"\\MMCMemory\\c.vrp", {true, {{L"FileSystem", 0}, {L"OSConfigurationDisplay", 3}}});
  driver_.AnswerNextBox(IDYES, L"clone repository");
  driver_.AnswerNextBox(IDYES, L"Do you want to force the restore and continue?");
  Open(L"\\MMCMemory\\c.vrp", true);
  WaitForStatus(L"Restore completed.");
  RunMain();
  EXPECT_EQ(restore_.restored, (std::vector<std::wstring>{L"FileSystem", L"OSConfigurationDisplay"}));
  EXPECT_EQ(Forced(), std::vector<std::wstring>{L"OSConfigurationDisplay"});
  auto ignored = restore_.parameters.equal_range(L"FileSystem/IgnorePath");
  std::vector<std::wstring> paths;
  for (auto it = ignored.first; it != ignored.second; ++it) paths.push_back(it->second);
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"\\MMCMemory\\Vestrum", L"\\MMCMemory\\CopyToWindows\\Vestrum.cpl",
                                              L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl"}));

  // Incompatible: cancelled with an OK box; unknown version: OK and Cancel.
  restore_ = {};
  AddRepository(L"\\MMCMemory\\c.vrp", {true, {{L"FileSystem", 0}, {L"MPIServer", 4}}});
  driver_.AnswerNextBox(IDYES, L"clone repository");
  driver_.AnswerNextBox(IDOK, L"The restore has been canceled.");
  Open(L"\\MMCMemory\\c.vrp", true);
  WaitForStatus(L"Restore error.");
  RunMain();
  restore_ = {};
  AddRepository(L"\\MMCMemory\\c.vrp", {true, {{L"FileSystem", 0}, {L"MPIServer", 8}}});
  driver_.AnswerNextBox(IDYES, L"clone repository");
  driver_.AnswerNextBox(IDCANCEL, L"unknown version");
  Open(L"\\MMCMemory\\c.vrp", true);
  WaitForStatus(L"Restore error.");
  RunMain();
  EXPECT_TRUE(restore_.restored.empty());
  const auto boxes = driver_.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().type & 0xF, static_cast<UINT>(MB_OKCANCEL));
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

// Ticking only the OS image saves the OS configuration into OSConfig.vrp for after the reboot;
// the image with another component records the repository being restored instead.
TEST_F(RestorePageTest, ImageChangeRecordsItsFollowUp) {
  struct Case {
    const char* what;
    bool withHmi;
    bool backupFails;
    std::wstring recordPath;  // empty: no record
  };
  const Case cases[] = {
      {"image alone", false, false, L"\\MMCMemory\\Vestrum\\OSConfig.vrp"},
      {"image and HMI runtime", true, false, L"\\MMCMemory\\i.vrp"},
      {"image alone, OS configuration backup fails", false, true, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore_ = {};
    world_ = {};
    world_.failIn = c.backupFails ? L"backup" : L"";
    const std::size_t recordsBefore = ManagerConfig::Instance().GetRestoreRecords().size();
    std::vector<Stored> stored{{L"WinCEOSImage", 0, L"4613027C.14"}};
    if (c.withHmi) stored.push_back({L"CastrelHMI", 0});
    AddRepository(L"\\MMCMemory\\i.vrp", {false, stored, true});
    Open(L"\\MMCMemory\\i.vrp");
    WaitForStatus(L"Load completed.");
    if (c.backupFails) driver_.AnswerNextBox(IDOK, L"Cannot backup the current operating system configuration.");
    driver_.AnswerNextBox(IDOK, L"The restore will change the operating system image.");
    driver_.Then([&] { driver_.Click(IDOK); });
    driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedNo) != nullptr; });
    std::wstring question;
    driver_.Then([&] {
      question = driver_.Text(ctl::kTimedMessage);
      driver_.Click(ctl::kTimedNo);
    });
    WaitForStatus(L"Restore completed.");
    RunMain();
    EXPECT_EQ(restore_.restored, std::vector<std::wstring>{L"WinCEOSImage"}) << "the rest waits for the reboot";
    EXPECT_NE(question.find(L"apply the new operating system image"), std::wstring::npos);
    EXPECT_EQ(reboots_, 0) << "answered No";
    const auto& records = ManagerConfig::Instance().GetRestoreRecords();
    if (c.recordPath.empty()) {
      EXPECT_EQ(records.size(), recordsBefore) << "no record naming a file that was not written";
      EXPECT_FALSE(Exists(L"\\MMCMemory\\Vestrum\\OSConfig.vrp"));
      continue;
    }
    ASSERT_EQ(records.size(), recordsBefore + 1);
    const RestoreRecord& record = records.back();
    EXPECT_TRUE(record.inProgress);
    EXPECT_EQ(record.repositoryPath, c.recordPath);
    EXPECT_EQ(record.components, c.withHmi ? std::vector<std::wstring>{L"CastrelHMI"}
                                           : ComponentsDlgCommon::OsConfigurationList());
    if (!c.withHmi) {
      EXPECT_EQ(world_.backedUp, ComponentsDlgCommon::OsConfigurationList());
    }
    const std::string saved = ce::testing::ReadHostFile(panel_.HostPath(L"\\MMCMemory\\Vestrum\\config.xml"));
    EXPECT_NE(saved.find("InProgress"), std::string::npos) << "saved at once";
    ForgetRecords();
  }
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
  std::wstring reboot;
  driver_.Then([&] {
    reboot = driver_.Text(ctl::kTimedMessage);
    driver_.Advance(16000);  // nobody answers
  });
  RunMain();
  MSG leftover{};
  while (PeekMessageW(&leftover, nullptr, 0, 0, PM_REMOVE)) {
  }  // the reboot's quit message, reposted by the modal loop it ended
  EXPECT_NE(first.find(L"needs to complete the restore"), std::string::npos);
  EXPECT_EQ(restore_.restored, (std::vector<std::wstring>{L"MPIServer", L"CoDeSys"}));
  EXPECT_EQ(Forced(), std::vector<std::wstring>{L"MPIServer"});
  EXPECT_NE(reboot.find(L"reboot one last time"), std::wstring::npos);
  EXPECT_EQ(reboots_, 1);
  const RestoreRecord* last = LastRecord();
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->inProgress);
  EXPECT_FALSE(last->force);
  EXPECT_FALSE(Exists(L"\\MMCMemory\\r.vrp")) << "its delete flag was set";
}

// Only the record's own repository file is deleted: not a file of another kind that config.xml
// names, and not a repository the technician chose in place of a missing one.
TEST_F(RestorePageTest, ResumedRecordDeletesOnlyItsOwnRepositoryFile) {
  struct Case {
    const wchar_t* recorded;
    const wchar_t* chosen;  // null: the recorded file exists
  };
  for (const Case& c : {Case{L"\\MMCMemory\\Vestrum\\settings.dat", nullptr},
                        Case{L"\\MMCMemory\\gone.vrp", L"\\MMCMemory\\mine.vrp"}}) {
    SCOPED_TRACE(c.chosen ? "a file chosen in place of the recorded one" : "a recorded file that is no repository");
    const std::wstring kept = c.chosen ? c.chosen : c.recorded;
    AddRepository(kept, {false, {{L"MPIServer", 0}}});
    restore_.restored.clear();
    RestoreRecord record;
    record.inProgress = true;
    record.repositoryPath = c.recorded;
    record.components = {L"MPIServer"};
    record.deleteRepositoryAfterRestore = true;
    ManagerConfig::Instance().AddRestoreRecord(record);
    driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedMessage) != nullptr; });
    driver_.Then([&] { driver_.Click(IDOK); });
    if (c.chosen) {
      driver_.AnswerNextBox(IDOK, L"does not exist.");
      driver_.ChooseNextFile(c.chosen);
    }
    WaitForStatus(L"Restore completed.");
    RunMain();
    EXPECT_EQ(restore_.restored, std::vector<std::wstring>{L"MPIServer"});
    EXPECT_TRUE(Exists(kept));
    const RestoreRecord* last = LastRecord();
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->inProgress);
    EXPECT_EQ(last->repositoryPath, kept);
    ForgetRecords();
  }
}

// A moved repository asks for its location; giving up leaves the record in progress.
TEST_F(RestorePageTest, MissingFollowUpRepositoryAndGivingUp) {
  RestoreRecord record;
  record.inProgress = true;
  record.repositoryPath = L"\\MMCMemory\\moved.vrp";
  record.components = {L"MPIServer"};
  ManagerConfig::Instance().AddRestoreRecord(record);
  driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedMessage) != nullptr; });
  driver_.Then([&] { driver_.Click(IDOK); });
  driver_.AnswerNextBox(IDOK, L"Path \"\\MMCMemory\\moved.vrp\" does not exist.");
  driver_.CancelNextFile();
  driver_.AnswerNextBox(IDNO, L"Are you sure you want to abort the restore?");
  driver_.CancelNextFile();
  driver_.AnswerNextBox(IDYES, L"Are you sure you want to abort the restore?");
  RunMain();
  EXPECT_TRUE(restore_.restored.empty());
  const RestoreRecord* last = LastRecord();
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->inProgress);
}

// The image comes from a second repository; one without the image asks again, and a cancel leaves
// nothing for Run.
TEST_F(RestorePageTest, SecondRepositoryForTheImage) {
  AddRepository(L"\\MMCMemory\\a.vrp", {false, {{L"WinCEOSImage", 0, L"4613027C.14"}}, false, L"", L"4613027C.14"});
  AddRepository(L"\\MMCMemory\\noimage.vrp", {false, {{L"MPIServer", 0}}});
  AddRepository(L"\\MMCMemory\\image.vrp", {false, {{L"WinCEOSImage", 0, L"4613027C.14"}}, true});
  Open(L"\\MMCMemory\\a.vrp");
  WaitForStatus(L"Load completed.");
  driver_.Then([&] {
    driver_.AnswerNextBox(IDOK, L"The restore will change the operating system image.");
    driver_.AnswerNextBox(IDOK, L"containing the operating system image version 4613027C.14");
    driver_.ChooseNextFile(L"\\MMCMemory\\noimage.vrp");
    driver_.AnswerNextBox(IDOK, L"does not contain the required OS image (4613027C.14). Please select another file.");
    driver_.ChooseNextFile(L"\\MMCMemory\\image.vrp");
    driver_.Click(IDOK);
  });
  driver_.WaitUntil([&] { return driver_.Find(ctl::kTimedNo) != nullptr; });
  driver_.Then([&] { driver_.Click(ctl::kTimedNo); });
  WaitForStatus(L"Restore completed.");
  RunMain();
  EXPECT_EQ(restore_.restored, std::vector<std::wstring>{L"WinCEOSImage"});
  EXPECT_EQ(restore_.parameters.count(L"WinCEOSImage/OsVersion"), 1u);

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
  driver_.Then([&] {
    driver_.Click(ctl::kDetailsButton);
    text = driver_.Text(ctl::kDetailsText);
    driver_.Click(IDCANCEL);
    page = main_->CurrentPage();
  });
  RunMain();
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
