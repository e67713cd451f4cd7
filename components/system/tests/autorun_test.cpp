// The boot-launch entries under HKLM "init": which entries a features backup and a clone keep, and
// what a clone restore of each stored version does to the panel's own entries.
#include <gtest/gtest.h>

#include "repository/ComponentXml.h"
#include "system/Autorun.h"
#include "system_fixture.h"

using namespace repository;
using namespace systest;

namespace {

const wchar_t* const kInit = L"init";
const wchar_t* const kVrp = L"\\autorun.vrp";

class AutorunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leave only what each test writes.
    DropKey(kLm, kInit);
    reg::KeyHandle create(kLm, kInit, 0);
  }

  std::vector<std::wstring> Stored() {
    auto tree = StoredTree(kVrp, L"OSConfigurationAutorun");
    return tree ? TreeNames(*tree, kLm, kInit) : std::vector<std::wstring>{};
  }

  void Backup(bool clone, std::uint32_t version = OSConfigurationAutorun::kVersion) {
    RecordingRepository repo;
    OSConfigurationAutorun autorun(repo);
    autorun.SetComponentVersion(version);
    BackupRun run(kVrp, clone);
    run.Run(autorun);
    run.Close();
  }

  // Loads the stored component (its version becomes the stored one) and restores it.
  RecordingRepository Restore() {
    RecordingRepository repo;
    OSConfigurationAutorun autorun(repo);
    RestoreRun run(kVrp);
    run.Load(autorun);
    run.Restore(autorun);
    run.Close();
    return repo;
  }

  ce::testing::TempPanel panel_;
};

TEST_F(AutorunTest, FeaturesBackupKeepsRuntimeEntriesWithTheirDependValues) {
  SetSz(kLm, kInit, L"Launch50", L"\\MMCMemory\\HMI\\CastrelHMICE.exe -auto");
  SetBin(kLm, kInit, L"Depend50", {0x14, 0x00});
  SetSz(kLm, kInit, L"Launch80", L"\\MMCMemory\\Remote\\TessarynRuntimeCE.exe");  // no Depend80
  SetSz(kLm, kInit, L"Launch61", L"\\MMCMemory\\Vestrum\\VestrumHelper.exe");
  SetSz(kLm, kInit, L"Launch20", L"device.exe");
  SetBin(kLm, kInit, L"Depend20", {0x0A, 0x00});
  // Names that are no entries even though their commands name a runtime; an entry in capitals is
  // one, as the boot starts it.
  SetSz(kLm, kInit, L"Launch5x", L"CastrelHMICE.exe");
  SetSz(kLm, kInit, L"Launch7", L"CastrelHMICE.exe");
  SetSz(kLm, kInit, L"LAUNCH51", L"CastrelHMICE.exe");
  SetBin(kLm, kInit, L"Launch52", {'C', 0, 'a', 0});  // not text: never matches
  SetSz(kLm, kInit, L"Launch05", L"other.exe");
  SetBin(kLm, kInit, L"Depend05", {0x01, 0x00});

  Backup(false);
  EXPECT_EQ(Stored(), (std::vector<std::wstring>{L"Depend50", L"Launch50", L"Launch51", L"Launch80"}));
  const std::string index = IndexXml(kVrp);
  EXPECT_NE(index.find("ComponentVersion=\"3\""), std::string::npos);
  EXPECT_NE(index.find("MinimumComponentVersion=\"3\""), std::string::npos);
}

TEST_F(AutorunTest, CloneBackupKeepsEverythingButTheManagersOwnEntries) {
  SetSz(kLm, kInit, L"Launch20", L"device.exe");
  SetBin(kLm, kInit, L"Depend20", {0x0A, 0x00});
  SetSz(kLm, kInit, L"Launch61", L"\\MMCMemory\\Vestrum\\VestrumHelper.exe");
  SetBin(kLm, kInit, L"Depend61", {0x14, 0x00});
  SetSz(kLm, kInit, L"Launch62", L"\\Windows\\ORVAVestrumHelper.exe");
  SetSz(kLm, kInit, L"Launch63", L"VestrumStart.exe -x");
  SetBin(kLm, kInit, L"Launch70", {0x01, 0x02});  // not text: kept
  SetSz(kLm, kInit, L"Launch80", L"TessarynRuntimeCE.exe");

  Backup(true);
  EXPECT_EQ(Stored(), (std::vector<std::wstring>{L"Depend20", L"Launch20", L"Launch70", L"Launch80"}));
}

TEST_F(AutorunTest, FeaturesRestoreWritesTheStoredEntriesAndDeletesNothing) {
  SetSz(kLm, kInit, L"Launch50", L"CastrelHMICE.exe");
  Backup(false);
  DropValue(kLm, kInit, L"Launch50");
  SetSz(kLm, kInit, L"Launch70", L"other.exe");

  RecordingRepository repo = Restore();
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch50"), L"CastrelHMICE.exe");
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch70"), L"other.exe");
  EXPECT_FALSE(repo.reboot);
}

// The stored repository came from a panel where entry 61 belonged to some other program; the panel
// restored to runs the resident helper at 61, whatever the stored version.
struct CloneRestoreCase {
  std::uint32_t version;
  bool panelEntriesDeleted;
};

class AutorunCloneRestoreTest : public AutorunTest, public ::testing::WithParamInterface<CloneRestoreCase> {};

TEST_P(AutorunCloneRestoreTest, ManagersOwnEntrySurvivesAndOthersGo) {
  const CloneRestoreCase c = GetParam();
  SetSz(kLm, kInit, L"Launch40", L"stored.exe");
  SetSz(kLm, kInit, L"Launch61", L"someone-else.exe");
  SetBin(kLm, kInit, L"Depend61", {0x28, 0x00});
  Backup(true, c.version);

  DropKey(kLm, kInit);
  SetSz(kLm, kInit, L"Launch20", L"\\MMCMemory\\HMI\\CastrelHMICE.exe");
  SetBin(kLm, kInit, L"Depend20", {0x0A, 0x00});
  SetSz(kLm, kInit, L"Launch61", L"\\MMCMemory\\Vestrum\\VestrumHelper.exe");
  SetSz(kLm, kInit, L"Launch70", L"other.exe");
  SetBin(kLm, kInit, L"Depend70", {0x14, 0x00});

  RecordingRepository repo = Restore();
  EXPECT_FALSE(repo.reboot);
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch40"), L"stored.exe");
  EXPECT_EQ(Has(kLm, kInit, L"Launch20"), !c.panelEntriesDeleted);
  EXPECT_EQ(Has(kLm, kInit, L"Depend20"), !c.panelEntriesDeleted);
  EXPECT_EQ(Has(kLm, kInit, L"Launch70"), !c.panelEntriesDeleted);
  EXPECT_EQ(Has(kLm, kInit, L"Depend70"), !c.panelEntriesDeleted);
  // The helper's own entry wins over a stored entry of the same number, with no foreign dependency;
  // the oldest format deletes nothing else.
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch61"), L"\\MMCMemory\\Vestrum\\VestrumHelper.exe");
  EXPECT_FALSE(Has(kLm, kInit, L"Depend61"));
}

// An entry whose stored values the restore keeps aside (another component's, as the panel has it)
// is not deleted from the panel either; an entry in capitals is deleted as the boot would start it.
TEST_F(AutorunTest, CloneRestoreLeavesTheEntriesKeptAsideAsThePanelHasThem) {
  SetSz(kLm, kInit, L"Launch40", L"stored.exe");
  SetSz(kLm, kInit, L"Launch80", L"\\SDMemory\\x.exe");
  Backup(true);
  DropKey(kLm, kInit);
  SetSz(kLm, kInit, L"Launch80", L"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe");
  SetBin(kLm, kInit, L"Depend80", {0x32, 0x00});
  SetSz(kLm, kInit, L"LAUNCH70", L"other.exe");

  RecordingRepository repo;
  OSConfigurationAutorun autorun(repo);
  RestoreRun run(kVrp);
  run.Load(autorun);
  run.KeepAside(L"HKEY_LOCAL_MACHINE\\init", L"Launch80");
  run.Restore(autorun);
  run.Close();
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch40"), L"stored.exe");
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch80"), L"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe");
  EXPECT_TRUE(Has(kLm, kInit, L"Depend80"));
  EXPECT_FALSE(Has(kLm, kInit, L"Launch70"));
}

INSTANTIATE_TEST_SUITE_P(Versions, AutorunCloneRestoreTest,
                         ::testing::Values(CloneRestoreCase{1, false}, CloneRestoreCase{2, true},
                                           CloneRestoreCase{3, true}));

TEST_F(AutorunTest, KeptOwnDependValueIsWrittenBack) {
  SetSz(kLm, kInit, L"Launch40", L"stored.exe");
  Backup(true);
  DropKey(kLm, kInit);
  SetSz(kLm, kInit, L"Launch61", L"VestrumHelper.exe");
  SetBin(kLm, kInit, L"Depend61", {0x14, 0x00});
  Restore();
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch61"), L"VestrumHelper.exe");
  EXPECT_TRUE(Has(kLm, kInit, L"Depend61"));

  // A kept value of a type an "init" entry never has is reported, after the stored entries.
  SetDw(kLm, kInit, L"Depend61", 20);
  RecordingRepository repo;
  OSConfigurationAutorun autorun(repo);
  RestoreRun run(kVrp);
  run.Load(autorun);
  EXPECT_EQ(ErrorOf([&] { run.Restore(autorun); }), L"Unexpected value type in init key");
  run.Close();
  EXPECT_EQ(GetSz(kLm, kInit, L"Launch40"), L"stored.exe");
}

// A repository of a newer format that this program cannot read must be refused even though the
// stored minimum is within the stored version.
class FutureAutorun : public OSConfigurationAutorun {
 public:
  using OSConfigurationAutorun::OSConfigurationAutorun;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    OSConfigurationAutorun::BackupForClone(registry, files, xml);
    xml.SetComponentVersion(5);
    xml.SetMinimumComponentVersion(4);
  }
};

TEST_F(AutorunTest, NewerStoredFormatIsRefused) {
  SetSz(kLm, kInit, L"Launch40", L"stored.exe");
  {
    RecordingRepository repo;
    FutureAutorun future(repo);
    BackupRun run(kVrp, true);
    run.Run(future);
    run.Close();
  }
  RecordingRepository repo;
  OSConfigurationAutorun autorun(repo);
  RestoreRun run(kVrp);
  EXPECT_THROW(run.Load(autorun), RuntimeOutdatedException);
  EXPECT_THROW(run.Restore(autorun), RuntimeOutdatedException);
  run.Close();
}

TEST_F(AutorunTest, OtherPlatformIsRefusedBeforeAnythingChanges) {
  SetSz(kLm, kInit, L"Launch40", L"stored.exe");
  {
    PlatformKind x86(1);
    Backup(true);
  }
  SetSz(kLm, kInit, L"Launch70", L"other.exe");
  RecordingRepository repo;
  OSConfigurationAutorun autorun(repo);
  RestoreRun run(kVrp);
  run.Load(autorun);
  EXPECT_EQ(ErrorOf([&] { run.Restore(autorun); }), L"Cannot restore on a different platform");
  EXPECT_TRUE(Has(kLm, kInit, L"Launch70"));
  run.Close();
}

}  // namespace
