// The MPI server component: the files a backup checks and stores for either platform kind, and a
// restore that stops the running server, puts its files back and does not start it again.
#include "applications/MPIServer.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {

using namespace repository;
using namespace apptest;

// The repository file every test here writes with Backup before it reads, edits or restores it.
const std::wstring kVrp = L"\\Temp\\mpi.vrp";

// Default panel plus two programs played by the same stub binary, each opening a window whose
// class is its own name plus "Wnd". OldMPIServer is there only so a program whose name merely
// contains the server's can be shown to survive the stop.
ce::PanelConfig MpiConfig() {
  ce::PanelConfig config = ce::PanelConfig::Default();
  const std::string stub = ce::testing::ProgramPath("stub_runtime");
  for (const char* program : {"MPIServer", "OldMPIServer"})
    config.programs.push_back({OrvaUtils::Utf8ToWide(std::string(program) + ".exe"), stub,
                               {"--class", std::string(program) + "Wnd"}});
  return config;
}

// Kind 2 is the panel kind whose backups are stored under WinCE-ARM in the cases below.
class MpiPanel : public HmiPanel {
 public:
  MpiPanel() : HmiPanel(MpiConfig(), 2) {}
};

// Each file's content is its own narrowed name, so a later Get tells which stored copy came back.
// ASSERT_TRUE in this void helper returns from the helper, not from the calling test.
void InstallServer(const std::wstring& folder, const std::wstring& system, const std::vector<std::wstring>& libraries) {
  for (const wchar_t* program : {L"MPIServer.exe", L"MPIServer.dll"})
    ASSERT_TRUE(Put(folder + L"\\" + program, Narrow(program)));
  for (const std::wstring& library : libraries) ASSERT_TRUE(Put(system + L"\\" + library, Narrow(library)));
}

// The ARM layout has the programs under \NANDFlash\MPIServer and three libraries under
// \MMCMemory\sys. The missing-library test writes only two of them.
void InstallArmServer() {
  InstallServer(L"\\NANDFlash\\MPIServer", L"\\MMCMemory\\sys", {L"MPI_api.dll", L"gpt_driver.dll", L"gpt_isr.dll"});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MPIServer, BackupContents) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::set<std::string> entries;  // below "MPIServer\"
    // Fragments that must each appear somewhere in index.xml; their order is not checked.
    std::vector<std::string> index;
  } cases[] = {
      {"ARM defaults, no version given", InstallArmServer, {},
       {"WinCE-ARM\\MPIServer\\MPIServer.exe", "WinCE-ARM\\MPIServer\\MPIServer.dll",
        "WinCE-ARM\\MMCMemory\\sys\\MPI_api.dll", "WinCE-ARM\\MMCMemory\\sys\\gpt_driver.dll",
        "WinCE-ARM\\MMCMemory\\sys\\gpt_isr.dll"},
       {"ComponentVersion=\"1\"", "<Parameters/>",
        "Platform=\"WinCE-ARM\" Version=\"0\" DisplayVersion=\"&lt;unknown&gt;\""}},
      {"the X86 files on an ARM panel",
       [] {
         // On this ARM panel the Platform parameter alone selects X86. Four libraries come from
         // \Windows, and the given Version and DisplayVersion are recorded verbatim.
         InstallServer(L"\\Program Files\\MPIServer", L"\\Windows",
                       {L"MPI_isr.dll", L"MPI_driver.dll", L"MPI_api.dll", L"gpt_isr.dll"});
       },
       {{L"Platform", L"WinCE-X86"}, {L"Version", L"1602"}, {L"DisplayVersion", L"1.6.2"}},
       {"WinCE-X86\\MPIServer\\MPIServer.exe", "WinCE-X86\\MPIServer\\MPIServer.dll",
        "WinCE-X86\\Windows\\MPI_isr.dll", "WinCE-X86\\Windows\\MPI_driver.dll", "WinCE-X86\\Windows\\MPI_api.dll",
        "WinCE-X86\\Windows\\gpt_isr.dll"},
       {"Platform=\"WinCE-X86\" Version=\"1602\" DisplayVersion=\"1.6.2\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpiPanel panel;
    c.setUp();
    // ErrorOf yields "no error" when the backup raises nothing; otherwise it yields the failure's
    // text.
    ASSERT_EQ(ErrorOf([&] { Backup(kVrp, {{L"MPIServer", c.parameters}}); }), L"no error");
    EXPECT_EQ(Entries(kVrp, L"MPIServer"), c.entries);
    const std::string index = ReadEntry(kVrp, L"index.xml");
    // A failing fragment prints the whole index. In the first case a missing Version is stored as
    // "0" with the display version "<unknown>" escaped for XML.
    for (const std::string& part : c.index) EXPECT_TRUE(Has(index, part)) << part << "\n" << index;
  }
}

// Without gpt_isr.dll the component is unavailable and a backup fails naming that file. Writing
// the file, even with content other than its name, makes the component available again.
TEST(MPIServer, AMissingLibraryMakesItUnavailable) {
  MpiPanel panel;
  InstallServer(L"\\NANDFlash\\MPIServer", L"\\MMCMemory\\sys", {L"MPI_api.dll", L"gpt_driver.dll"});
  // A fresh MPIServer is built for each IsAvailable question, so the two answers come from
  // separate objects.
  RecordingRepository repository;
  EXPECT_FALSE(MPIServer(repository).IsAvailable());
  EXPECT_EQ(ErrorOf([] { Backup(kVrp, {{L"MPIServer", {}}}); }), L"gpt_isr.dll not found");
  ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\gpt_isr.dll", "isr"));
  EXPECT_TRUE(MPIServer(repository).IsAvailable());
}

TEST(MPIServer, RestoreStopsTheServerAndDoesNotStartItAgain) {
  MpiPanel panel;
  // Each wait gets up to five seconds of real time before the virtual clock jumps, which gives the
  // stub server time to answer.
  panel.clock().SetWaitGraceMs(5000);
  InstallArmServer();
  Backup(kVrp, {{L"MPIServer", {}}});
  // Changing two backed-up files after the backup lets the final checks prove the restore wrote
  // their stored contents back.
  for (const wchar_t* file : {L"\\NANDFlash\\MPIServer\\MPIServer.dll", L"\\MMCMemory\\sys\\gpt_isr.dll"})
    ASSERT_TRUE(Put(file, "changed"));
  // OldMPIServer.exe runs beside the server, and its name contains "MPIServer.exe". It tells
  // whether the stop matches whole image names.
  ASSERT_TRUE(Put(L"\\NANDFlash\\MPIServer\\OldMPIServer.exe", "MZ"));
  auto server = Start(L"\\NANDFlash\\MPIServer\\MPIServer.exe", L"MPIServerWnd");
  auto other = Start(L"\\NANDFlash\\MPIServer\\OldMPIServer.exe", L"OldMPIServerWnd");

  // ExpectInsideArea compares these snapshots with the state after the restore, requiring every
  // change to lie inside the area the component declared.
  const auto keysBefore = RegistryByKey();
  const auto filesBefore = Tree(panel.Fs());
  RestoreArea area;
  // The callback receives the component while the restore runs and reads the area it declares.
  const RestoreResult result = Restore(kVrp, {{L"MPIServer", {}}}, [&](RestoreComponent& c) {
    area = dynamic_cast<MPIServer&>(c).GetRestoreArea();
  });
  ExpectInsideArea(area, keysBefore, filesBefore, panel.Fs());
  EXPECT_FALSE(result.reboot);
  // Exactly the two folders the restore wrote into, in this order.
  EXPECT_EQ(result.cleanup, (std::vector<std::wstring>{L"\\MMCMemory\\sys", L"\\NANDFlash\\MPIServer"}));
  // 999 is the exit code these tests read as termination.
  EXPECT_EQ(server->ExitCode(), 999u);
  EXPECT_EQ(other->ExitCode(0), ce::STILL_ACTIVE) << "its name merely holds the server's";
  EXPECT_FALSE(Runs(L"MPIServer.exe"));
  EXPECT_EQ(Get(L"\\NANDFlash\\MPIServer\\MPIServer.dll"), "MPIServer.dll");
  EXPECT_EQ(Get(L"\\NANDFlash\\MPIServer\\MPIServer.exe"), "MPIServer.exe");
  EXPECT_EQ(Get(L"\\MMCMemory\\sys\\gpt_isr.dll"), "gpt_isr.dll");
  // No Launch95 autorun entry is written, matching the test name: the server is not set to start
  // again.
  EXPECT_EQ(GetSz(kLm, L"init", L"Launch95"), std::nullopt);
}

// Each edit damages the stored repository so that the restore refuses. The running server and the
// changed panel file must both stay as they were.
TEST(MPIServer, RestoreRefusalsLeaveTheServerRunning) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> edit;  // of the repository file (host path)
    std::wstring error;
  } cases[] = {
      {"stored for X86 only",
       [](const std::string& file) {
         // Renaming the stored platform in the index leaves only an X86 distribution for this ARM
         // panel.
         EditIndex(file, [](std::string& index) { ReplaceAll(index, "WinCE-ARM\"", "WinCE-X86\""); });
       },
       L"Cannot find a compatible distribution"},
      {"a library missing from the repository",
       [](const std::string& file) {
         // Removes the stored gpt_isr.dll from the archive on the host side, since zip cannot
         // reach the panel's paths directly.
         ce::testing::RunHostCommand("zip -q -d '" + file + "' 'MPIServer\\\\WinCE-ARM\\\\MMCMemory\\\\sys\\\\gpt_isr.dll'");
       },
       L"gpt_isr.dll not found in the repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpiPanel panel;
    InstallArmServer();
    Backup(kVrp, {{L"MPIServer", {}}});
    // The edits run on the host, so they get the host path of the panel's repository file.
    c.edit(panel.HostPath(kVrp));
    // Marks a panel file after the backup; it keeps "changed" only if the refused restore wrote
    // nothing back.
    ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\MPI_api.dll", "changed"));
    auto server = Start(L"\\NANDFlash\\MPIServer\\MPIServer.exe", L"MPIServerWnd");
    // The refusal text is prefixed with the component's name and a colon.
    EXPECT_EQ(ErrorOf([] { Restore(kVrp, {{L"MPIServer", {}}}); }), L"MPIServer: " + c.error);
    // Still active shows the refusal came before the server was stopped.
    EXPECT_EQ(server->ExitCode(0), ce::STILL_ACTIVE);
    EXPECT_EQ(Get(L"\\MMCMemory\\sys\\MPI_api.dll"), "changed");
  }
}

}  // namespace
