// The HMI runtime component through the real managers on a panel whose program map plays the HMI
// programs: what a backup stores, the three ways of restoring (in place, installation, clone), the
// model without autorun, the web server, and the install folders a repository may not name.
#include "applications/CastrelHmi.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "panel/processes.h"

namespace {

using namespace repository;
using namespace apptest;

const std::wstring kVrp = L"\\Temp\\hmi.vrp";
// The runtime folder used outside the brand's default NANDFlash folder.
const std::wstring kMmcRuntime = L"\\MMCMemory\\CastrelHMI";

// A runtime installed in a folder: executable, stop program, upload server, settings and drivers.
void InstallRuntime(const std::wstring& folder, const std::wstring& exe = L"CastrelHMICE.exe") {
  // VersionedExe(2, 14, 3301, 5) is what the backup is expected to report as Version "2143301" and
  // DisplayVersion "2.14.3301.5".
  ASSERT_TRUE(Put(folder + L"\\" + exe, VersionedExe(2, 14, 3301, 5)));
  // Three helper programs are installed next to the executable. Ferrydock.exe is started as the
  // upload server and Glyphen.exe is named in the document icon.
  for (const wchar_t* program : {L"Haltpanel.exe", L"Ferrydock.exe", L"Glyphen.exe"})
    ASSERT_TRUE(Put(folder + L"\\" + program, "MZ"));
  ASSERT_TRUE(Put(folder + L"\\runtime.ini", "v1"));
  // The runtime's own Drivers sub-folder is stored with the folder, not as a separate drivers
  // entry.
  ASSERT_TRUE(Put(folder + L"\\Drivers\\canopen.dll", "rt-canopen"));
}

std::string Index() { return ReadEntry(kVrp, L"index.xml"); }
// Substring test used for index.xml parts and for decoded .reg text.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CastrelHmi, BackupContents) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::vector<std::string> entries;    // below "CastrelHMI\"
    std::vector<std::string> absent;     // entry prefixes that must not be stored
    std::vector<std::string> index;      // parts of index.xml
    std::vector<std::string> notIndex;
  } cases[] = {
      {"TEV runtime in its default ARM folder, with MPI libraries",
       [] {
         InstallRuntime(L"\\NANDFlash\\VELMARIS studio HMI", L"VELMARISstudioHMICE.exe");
         ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\MPI_api.dll", "api"));
         ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\gpt_isr.dll", "isr"));
         ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\other.dll", "other"));
       },
       {},
       {"WinCE-ARM\\CastrelHMI\\VELMARISstudioHMICE.exe", "WinCE-ARM\\CastrelHMI\\Drivers\\canopen.dll",
        "WinCE-ARM\\MMCMemory\\sys\\MPI_api.dll", "WinCE-ARM\\MMCMemory\\sys\\gpt_isr.dll"},
       {"WinCE-ARM\\MMCMemory\\sys\\other.dll", "WinCE-ARM\\Drivers"},
       {"ProductName=\"VELMARIS studio HMI\"", "OriginalInstallationPath=\"\\NANDFlash\\VELMARIS studio HMI\"",
        "Platform=\"WinCE-ARM\" Version=\"2143301\" DisplayVersion=\"2.14.3301.5\"", "ComponentVersion=\"4\""},
       {"WebServerRoot"}},
      {"the MPI server carries the libraries itself",
       [] {
         // When MPIServer.exe exists on the panel, the MPI library is expected not to be stored at
         // all.
         InstallRuntime(L"\\NANDFlash\\CastrelHMI");
         ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\MPI_api.dll", "api"));
         ASSERT_TRUE(Put(L"\\NANDFlash\\MPIServer\\MPIServer.exe", "MZ"));
       },
       {},
       {"WinCE-ARM\\CastrelHMI\\CastrelHMICE.exe"},
       {"WinCE-ARM\\MMCMemory"},
       {"ProductName=\"Castrel HMI\""},
       {}},
      {"for another platform: no installation path, no MPI libraries",
       [] {
         InstallRuntime(L"\\MMCMemory\\X86");
         ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\MPI_api.dll", "api"));
       },
       {{L"Platform", L"WinCE-X86"}, {L"SourceDir", L"\\MMCMemory\\X86"}},
       {"WinCE-X86\\CastrelHMI\\CastrelHMICE.exe"},
       {"WinCE-ARM", "WinCE-X86\\MMCMemory", "WinCE-X86\\Windows"},
       {"Platform=\"WinCE-X86\""},
       {"OriginalInstallationPath"}},
      {"drivers, web server root and a given version",
       [] {
         // DriversDir is stored as WinCE-ARM\Drivers. The Version and DisplayVersion parameters
         // replace the values from the executable.
         InstallRuntime(L"\\MMCMemory\\HMI");
         ASSERT_TRUE(Put(L"\\MMCMemory\\HMIDrivers\\profibus.dll", "drv"));
       },
       {{L"SourceDir", L"\\MMCMemory\\HMI"}, {L"DriversDir", L"\\MMCMemory\\HMIDrivers"},
        {L"WebServerRoot", L"\\MMCMemory\\www"}, {L"Version", L"1234"}, {L"DisplayVersion", L"1.2"}},
       {"WinCE-ARM\\CastrelHMI\\runtime.ini", "WinCE-ARM\\Drivers\\profibus.dll"},
       {},
       {"WebServerRoot=\"\\MMCMemory\\www\"", "Version=\"1234\" DisplayVersion=\"1.2\"",
        "OriginalInstallationPath=\"\\MMCMemory\\HMI\""},
       {}},
      {"no version resource and no version given",
       [] {
         // Overwrites the executable with a file that has no version resource. With Version 0
         // given, DisplayVersion becomes "<unknown>", escaped in the XML.
         InstallRuntime(L"\\MMCMemory\\HMI");
         ASSERT_TRUE(Put(L"\\MMCMemory\\HMI\\CastrelHMICE.exe", "MZ"));
       },
       {{L"SourceDir", L"\\MMCMemory\\HMI"}, {L"Version", L"0"}},
       {"WinCE-ARM\\CastrelHMI\\CastrelHMICE.exe"},
       {},
       {"Version=\"0\" DisplayVersion=\"&lt;unknown&gt;\""},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiPanel panel;
    // A failed ASSERT inside setUp returns only from that lambda, so the case still goes on to the
    // backup.
    c.setUp();
    // ErrorOf gives "no error" when the call throws nothing; the assertion stops this test on any
    // other result.
    ASSERT_EQ(ErrorOf([&] { Backup(kVrp, {{L"CastrelHMI", c.parameters}}); }), L"no error");
    const std::set<std::string> entries = Entries(kVrp, L"CastrelHMI");
    std::string listed;
    for (const std::string& e : entries) listed += e + "\n";
    for (const std::string& e : c.entries) EXPECT_TRUE(entries.count(e)) << e << "\n" << listed;
    for (const std::string& prefix : c.absent)
      for (const std::string& e : entries) EXPECT_NE(e.rfind(prefix, 0), 0u) << e;
    const std::string index = Index();
    for (const std::string& part : c.index) EXPECT_TRUE(Has(index, part)) << part << "\n" << index;
    for (const std::string& part : c.notIndex) EXPECT_FALSE(Has(index, part)) << part << "\n" << index;
  }
}

TEST(CastrelHmi, BackupFailuresAndTheWebServerValues) {
  HmiPanel panel;
  ASSERT_TRUE(Put(L"\\MMCMemory\\Empty\\readme.txt", "none"));
  // A source folder without the main executable makes the backup fail.
  EXPECT_EQ(ErrorOf([] { Backup(kVrp, {{L"CastrelHMI", {{L"SourceDir", L"\\MMCMemory\\Empty"}}}}); }),
            L"Main exe not found");
  EXPECT_EQ(ErrorOf([] { Backup(kVrp, {{L"CastrelHMI", {{L"Platform", L"Linux"}}}}); }),
            L"Unexpected platform type");

  InstallRuntime(kMmcRuntime);
  // WebServerRoot makes the backup export the /webserver virtual root into CastrelHMI.reg.
  Backup(kVrp, {{L"CastrelHMI", {{L"SourceDir", kMmcRuntime}, {L"WebServerRoot", L"\\MMCMemory\\www"}}}});
  std::string reg = ReadEntry(kVrp, L"REGISTRY\\CastrelHMI.reg");
  // The same decoding as in the projects test: skip two bytes, then read (size-2)/2 UTF-16LE
  // units.
  std::wstring text = OrvaUtils::FromUtf16Le(reinterpret_cast<const std::uint8_t*>(reg.data()) + 2, (reg.size() - 2) / 2);
  EXPECT_TRUE(Has(Narrow(text), "[HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver]")) << Narrow(text);
  EXPECT_TRUE(Has(Narrow(text), "\"A\"=dword:00000000")) << Narrow(text);
  // The .reg text doubles each backslash inside a string value.
  EXPECT_TRUE(Has(Narrow(text), "\"Default\"=\"\\\\MMCMemory\\\\www\"")) << Narrow(text);
}

TEST(CastrelHmi, RestoreInPlaceInstallationAndClone) {
  struct Case {
    const char* what;
    bool clone;
    std::uint16_t model;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::wstring folder;     // where the runtime is afterwards
    bool emptied;            // the folder's own files are gone
    bool autorun;            // Launch80/90 written
    bool restarted;          // the runtime and upload server run again
  } cases[] = {
      {"restore in place", false, 0x0B15, {{L"OperationType", L"Restore"}}, kMmcRuntime, true, true, true},
      {"installation", false, 0x0B15, {{L"OperationType", L"Install"}, {L"DestinationDir", L"\\MMCMemory\\HMI2"}},
       L"\\MMCMemory\\HMI2", false, true, true},
      {"installation without OperationType", false, 0x0B15, {{L"DestinationDir", L"\\MMCMemory\\HMI2"}},
       L"\\MMCMemory\\HMI2", false, true, true},
      {"installation on model 1028", false, 1028,
       {{L"OperationType", L"Install"}, {L"DestinationDir", L"\\MMCMemory\\HMI2"}}, L"\\MMCMemory\\HMI2", false,
       false, false},
      {"clone restore", true, 0x0B15, {{L"OperationType", L"Restore"}}, kMmcRuntime, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiPanel panel(c.model);
    // The backed-up panel: the runtime outside its default folder, its own driver folder beside it.
    InstallRuntime(kMmcRuntime);
    ASSERT_TRUE(Put(L"\\MMCMemory\\HMIDrivers\\canopen.dll", "drv-canopen"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\HMIDrivers\\profibus.dll", "drv-profibus"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\MPI_api.dll", "mpi-new"));
    SetSz(kLm, L"init", L"Launch80", kMmcRuntime + L"\\CastrelHMICE.exe");
    // c.clone is passed to the backup, so the clone case is made as a clone backup.
    Backup(kVrp, {{L"CastrelHMI", {{L"DriversDir", L"\\MMCMemory\\HMIDrivers"}}}}, c.clone);

    // Since then: the runtime's files changed, a leftover, an older library, no autorun and no
    // association; an installed copy in HMI2 with an older driver and files of its own.
    ASSERT_TRUE(Put(kMmcRuntime + L"\\runtime.ini", "v2"));
    ASSERT_TRUE(Put(kMmcRuntime + L"\\stray.txt", "stray"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\MPI_api.dll", "mpi-old"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\HMI2\\Drivers\\canopen.dll", "old"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\HMI2\\stray.txt", "stray"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\HMI2\\_rm_old.txt", "leftover"));
    // The init key is deleted and made again empty, so any Launch or Depend value found afterwards
    // was written by the restore.
    reg::DeleteKeyTree(kLm, L"init");
    reg::KeyHandle(kLm, L"init", 0);
    auto runtime = Start(kMmcRuntime + L"\\CastrelHMICE.exe", L"HmiRuntimeWnd");
    auto upload = Start(kMmcRuntime + L"\\Ferrydock.exe", L"FerrydockWnd");

    const auto keysBefore = RegistryByKey();
    // Snapshots of the registry and the file tree that ExpectInsideArea compares against after the
    // restore.
    const auto filesBefore = Tree(panel.Fs());
    RestoreArea area;
    RestoreResult result;
    ASSERT_EQ(ErrorOf([&] {
                result = Restore(kVrp, {{L"CastrelHMI", c.parameters}}, [&](RestoreComponent& component) {
                  EXPECT_EQ(component.GetDisplayName(), L"Castrel HMI");
                  // The installation path comes from the repository, so it is kMmcRuntime even for
                  // an installation into HMI2.
                  EXPECT_EQ(component.GetInstallationPath(), kMmcRuntime);
                  area = dynamic_cast<CastrelHmi&>(component).GetRestoreArea();
                });
              }),
              L"no error");

    // Stopped first, whatever the way.
    EXPECT_NE(runtime->ExitCode(), ce::STILL_ACTIVE);
    EXPECT_NE(upload->ExitCode(), ce::STILL_ACTIVE);
    const std::wstring& folder = c.folder;
    if (c.clone) {
      EXPECT_EQ(Get(folder + L"\\runtime.ini"), "v2") << "the clone's file system brings the files";
      // The clone leaves the older library in \MMCMemory\sys; the other cases write the stored one
      // back.
      EXPECT_EQ(Get(L"\\MMCMemory\\sys\\MPI_api.dll"), "mpi-old");
    } else {
      EXPECT_EQ(Get(folder + L"\\runtime.ini"), "v1");
      EXPECT_EQ(Get(L"\\MMCMemory\\sys\\MPI_api.dll"), "mpi-new");
      EXPECT_EQ(Exists(folder + L"\\stray.txt"), !c.emptied);
      // The cleanup list holds exactly the folder that was written, both in place and for an
      // installation.
      EXPECT_EQ(result.cleanup, std::vector<std::wstring>{folder});
    }
    if (folder == L"\\MMCMemory\\HMI2") {
      EXPECT_FALSE(Exists(folder + L"\\_rm_old.txt")) << "leftovers cleaned";
      // The driver already in HMI2 takes the content from the backup's DriversDir. profibus.dll,
      // which HMI2 did not have, is not added.
      EXPECT_EQ(Get(folder + L"\\Drivers\\canopen.dll"), "drv-canopen") << "an installed driver is updated";
      EXPECT_FALSE(Exists(folder + L"\\Drivers\\profibus.dll")) << "no driver is added";
    }
    const std::wstring exe = folder + L"\\CastrelHMICE.exe";
    // GetSz gives nullopt for a missing value, so no autorun means Launch80 is absent, not empty.
    EXPECT_EQ(GetSz(kLm, L"init", L"Launch80"), c.autorun ? std::optional(exe) : std::nullopt);
    EXPECT_EQ(GetSz(kLm, L"init", L"Launch90"),
              c.autorun ? std::optional(folder + L"\\Ferrydock.exe") : std::nullopt);
    if (c.autorun) {
      // Both Depend values get the same two bytes whenever autorun is written.
      EXPECT_EQ(GetBin(kLm, L"init", L"Depend80"), (std::vector<std::uint8_t>{0x32, 0x00}));
      EXPECT_EQ(GetBin(kLm, L"init", L"Depend90"), (std::vector<std::uint8_t>{0x32, 0x00}));
    }
    // The project files open with the runtime of the folder, on every model.
    EXPECT_EQ(GetSz(kCr, L".hmiprj", L""), L"Castrel HMI.Document");
    EXPECT_EQ(GetSz(kCr, L".hmiprj\\ShellNew", L"NullFile"), L"");
    EXPECT_EQ(GetSz(kCr, L"Castrel HMI.Document", L""), L"Castrel HMI.Document");
    EXPECT_EQ(GetSz(kCr, L"Castrel HMI.Document\\DefaultIcon", L""), folder + L"\\Glyphen.exe,-128");
    EXPECT_EQ(GetSz(kCr, L"Castrel HMI.Document\\shell\\open\\command", L""), L"\"" + exe + L"\" \"%1\"");

    bool runtimeBack = false, uploadBack = false;
    // Polls at most 300 times 10 ms, about 3 s, and only when a restart is expected. It stops once
    // both images are seen, compared without case.
    for (int i = 0; i < 300 && c.restarted && !(runtimeBack && uploadBack); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const auto& p : ce::ListPanelProcesses()) {
        runtimeBack |= OrvaUtils::EqualsNoCase(p.image, exe);
        uploadBack |= OrvaUtils::EqualsNoCase(p.image, folder + L"\\Ferrydock.exe");
      }
    }
    EXPECT_EQ(runtimeBack, c.restarted);
    EXPECT_EQ(uploadBack, c.restarted);
    if (!c.restarted) {
      EXPECT_FALSE(Runs(L"CastrelHMICE.exe"));
    }
    // Every registry and file change since the snapshots must lie inside the area the component
    // declared.
    ExpectInsideArea(area, keysBefore, filesBefore, panel.Fs());
  }
}

TEST(CastrelHmi, OperationTypeAndDistributionChecks) {
  HmiPanel panel;
  InstallRuntime(kMmcRuntime);
  Backup(kVrp, {{L"CastrelHMI", {{L"SourceDir", kMmcRuntime}}}});
  // The value is compared with case: "install" is refused, while "Install" passes in the restore
  // test.
  EXPECT_EQ(ErrorOf([] { Restore(kVrp, {{L"CastrelHMI", {{L"OperationType", L"install"}}}}); }),
            L"CastrelHMI: Unexpected value in OperationType parameter");
  // The refused value leaves the runtime's files unwritten.
  EXPECT_EQ(Get(kMmcRuntime + L"\\runtime.ini"), "v1");

  // Stored for X86 only: described as incompatible here, the default folder as its path, and refused.
  Backup(kVrp, {{L"CastrelHMI", {{L"SourceDir", kMmcRuntime}, {L"Platform", L"WinCE-X86"}}}});
  EXPECT_EQ(ErrorOf([] {
              Restore(kVrp, {{L"CastrelHMI", {}}}, [](RestoreComponent& component) {
                EXPECT_EQ(component.CheckCompatibility(), 4);
                // With no OriginalInstallationPath stored for another platform, the brand's
                // default NANDFlash folder is reported.
                EXPECT_EQ(component.GetInstallationPath(), L"\\NANDFlash\\CastrelHMI");
              });
            }),
            L"CastrelHMI: Cannot find a compatible distribution");
}

TEST(CastrelHmi, WebServerRootAndItsEnableFlag) {
  HmiPanel panel;
  InstallRuntime(kMmcRuntime);
  Backup(kVrp, {{L"CastrelHMI", {{L"SourceDir", kMmcRuntime}, {L"WebServerRoot", L"\\MMCMemory\\www\\root"}}}});
  struct Case {
    const char* what;
    std::optional<std::wstring> parameter;
    std::optional<ce::DWORD> before;
    std::optional<ce::DWORD> after;
  } cases[] = {
      {"flag given as 0", L"0", 1, 0},
      {"flag given as 1", L"1", 0, 1},
      {"no flag: the panel's own setting stays", {}, 1, 1},
      {"no flag and no setting: none is made up", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The HTTPD key is made again empty on each pass, so only this case's "before" value exists.
    if (reg::KeyExists(kLm, L"Comm\\HTTPD")) reg::DeleteKeyTree(kLm, L"Comm\\HTTPD");
    reg::KeyHandle(kLm, L"Comm\\HTTPD", 0);
    if (c.before) SetDw(kLm, L"Comm\\HTTPD", L"IsEnabled", *c.before);
    std::vector<std::pair<std::wstring, std::wstring>> parameters = {{L"OperationType", L"Restore"}};
    if (c.parameter) parameters.emplace_back(L"EnableWebServer", *c.parameter);
    const RestoreResult result = Restore(kVrp, {{L"CastrelHMI", parameters}});
    // A reboot is asked for in every case, with or without the flag.
    EXPECT_TRUE(result.reboot);
    // GetDw gives nullopt for a missing value. Without a flag and without a setting, the restore
    // must not create IsEnabled.
    EXPECT_EQ(GetDw(kLm, L"Comm\\HTTPD", L"IsEnabled"), c.after);
    EXPECT_EQ(GetDw(kLm, L"Comm\\HTTPD\\VROOTS\\/webserver", L"A"), 0u);
    EXPECT_EQ(GetSz(kLm, L"Comm\\HTTPD\\VROOTS\\/webserver", L"Default"), L"\\MMCMemory\\www\\root");
    // The restore creates the web server root as a folder if it is missing.
    EXPECT_TRUE(ce::GetFileAttributesW(L"\\MMCMemory\\www\\root") & ce::FILE_ATTRIBUTE_DIRECTORY);
  }
}

// A restore in place empties the stored folder: a repository may not name the root, a volume, a
// system folder or a folder that is not the runtime's.
TEST(CastrelHmi, InstallFoldersARepositoryMayNotName) {
  HmiPanel panel;
  InstallRuntime(kMmcRuntime);
  Backup(kVrp, {{L"CastrelHMI", {{L"SourceDir", kMmcRuntime}}}});
  const std::string original = ce::testing::ReadHostFile(panel.HostPath(kVrp));
  ASSERT_TRUE(Put(L"\\MMCMemory\\Data\\keep.txt", "data"));
  ASSERT_TRUE(Put(L"\\Windows\\HMI\\keep.txt", "system"));
  ASSERT_TRUE(Put(L"\\NANDFlash\\CastrelHMI\\keep.txt", "default"));
  struct Case {
    const char* stored;
    bool loads;      // the repository can be described at all
    bool restores;   // and restored in place
  } cases[] = {
      {"\\", false, false},
      {"\\Windows", false, false},
      {"\\windows\\HMI", false, false},
      {"\\NANDFlash", false, false},
      {"\\MMCMemory\\..\\Windows", false, false},
      {"MMCMemory\\HMI", false, false},
      {"\\RegPart\\HMI", false, false},
      {"\\MMCMemory\\Data", true, false},           // exists without the runtime
      {"\\nandflash\\CastrelHMI", true, true},      // the brand's default folder, on the locked flash
      {"\\MMCMemory\\New", true, true},             // nothing there to empty
      {"\\MMCMemory\\CastrelHMI", true, true},      // the runtime's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ce::testing::WriteHostFile(panel.HostPath(kVrp), original);
    EditIndex(panel.HostPath(kVrp), [&](std::string& index) {
      std::string path = c.stored;
      // Only the stored path attribute is rewritten; the rest of the backup stays as made.
      ReplaceAll(index, "OriginalInstallationPath=\"\\MMCMemory\\CastrelHMI\"", "OriginalInstallationPath=\"" + path + "\"");
    });
    // Started on each pass so that a refused restore can be shown to stop nothing.
    auto runtime = Start(kMmcRuntime + L"\\CastrelHMICE.exe", L"HmiRuntimeWnd");
    const std::string before = Digest(Tree(panel.Fs()));
    const std::wstring error = ErrorOf([] { Restore(kVrp, {{L"CastrelHMI", {{L"OperationType", L"Restore"}}}}); });
    if (!c.loads) {
      EXPECT_EQ(error, L"cannot load CastrelHMI");
    } else if (!c.restores) {
      EXPECT_EQ(error, L"CastrelHMI: Unsafe installation path '" + OrvaUtils::Utf8ToWide(c.stored) + L"'");
    } else {
      EXPECT_EQ(error, L"no error");
      // A successful restore skips the "nothing changed" checks and ending the processes, because
      // it stopped the runtime itself.
      continue;
    }
    EXPECT_EQ(Digest(Tree(panel.Fs())), before) << "nothing deleted or written";
    EXPECT_EQ(runtime->ExitCode(0), ce::STILL_ACTIVE) << "nothing stopped";
    // Ends the runtime so the next pass starts its own.
    ce::EndAllPanelProcesses();
  }
  // Checked after the loop: only the pass for the default folder deleted anything.
  EXPECT_FALSE(Exists(L"\\NANDFlash\\CastrelHMI\\keep.txt")) << "emptied: the flash was unlocked";
  EXPECT_TRUE(Exists(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"));
  EXPECT_EQ(Get(L"\\MMCMemory\\Data\\keep.txt"), "data");
  EXPECT_EQ(Get(L"\\Windows\\HMI\\keep.txt"), "system");
}

// An installation adds its files to the destination, but the folder becomes the runtime's: one that
// another runtime's programs occupy is refused before anything is written.
TEST(CastrelHmi, AnInstallationNeverTakesAnotherRuntimesFolder) {
  HmiPanel panel;
  InstallRuntime(kMmcRuntime);
  Backup(kVrp, {{L"CastrelHMI", {{L"SourceDir", kMmcRuntime}}}});
  // Another runtime's executable in the destination makes the folder that runtime's.
  ASSERT_TRUE(Put(L"\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe", "remote access"));
  const std::string before = Digest(Tree(panel.Fs()));
  EXPECT_EQ(ErrorOf([] {
              Restore(kVrp,
                      {{L"CastrelHMI",
                        {{L"OperationType", L"Install"}, {L"DestinationDir", L"\\MMCMemory\\Tessaryn Runtime"}}}});
            }),
            L"CastrelHMI may not write to '\\MMCMemory\\Tessaryn Runtime': the folder \\MMCMemory\\Tessaryn Runtime of "
            L"TessarynRuntime");
  // The refusal comes before any write: the tree's digest is unchanged.
  EXPECT_EQ(Digest(Tree(panel.Fs())), before);
}

// An in-place restore that fails once the runtime is stopped starts again what it stopped from a
// whole folder: the new one when a library of the system folder cannot be written, the old one when
// the new folder cannot go into place; what cannot start makes the restore ask for the boot. What
// runs is read as the restore returns: a program it starts is in the panel's process table by then.
TEST(CastrelHmi, AFailedRestoreInPlaceStartsAgainWhatItStopped) {
  const struct Case {
    const char* what;
    // A fault applies to a file write, to a move onto a name, or to a process start, named by its
    // function.
    std::vector<std::string> faults;  // writes ("file:"), moves onto a name ("move:"), process starts
    bool runtimeBack;
    bool uploadBack;
  } cases[] = {
      {"a library fails after the new folder is in place", {"file:" + Narrow(L"\\MMCMemory\\sys\\MPI_api.dll")}, true,
       true},
      {"the new folder cannot go into place: the old one is back", {"move:" + Narrow(kMmcRuntime)}, true, true},
      {"the runtime cannot start again", {"file:" + Narrow(L"\\MMCMemory\\sys\\MPI_api.dll"), "CreateProcessW"}, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiPanel panel;
    InstallRuntime(kMmcRuntime);
    ASSERT_TRUE(Put(L"\\MMCMemory\\sys\\MPI_api.dll", "mpi"));
    SetSz(kLm, L"init", L"Launch80", kMmcRuntime + L"\\CastrelHMICE.exe");
    Backup(kVrp, {{L"CastrelHMI", {}}});
    auto runtime = Start(kMmcRuntime + L"\\CastrelHMICE.exe", L"HmiRuntimeWnd");
    auto upload = Start(kMmcRuntime + L"\\Ferrydock.exe", L"FerrydockWnd");

    // The manager is built here instead of through the Restore helper, so that IsRebootRequired
    // can be read after the failure.
    RegisterComponents();
    repository::RestoreManager manager(kVrp);
    repository::RestoreComponent* component = manager.GetComponent(L"CastrelHMI");
    ASSERT_NE(component, nullptr);
    component->SetParameter(L"OperationType", L"Restore");
    manager.AddComponentsToRestore({component});
    // A move fails once: the old folder's way back is open.
    for (const std::string& fault : c.faults)
      ce::InjectFault({fault, ce::ERROR_DISK_FULL, 0, fault.rfind("move:", 0) == 0 ? 1 : -1});
    EXPECT_NE(ErrorOf([&] { manager.Restore(); }), L"no error");
    // Faults are cleared before the checks, so Exists and Runs are not affected by them.
    ce::ClearInjectedFaults();
    EXPECT_NE(runtime->ExitCode(), ce::STILL_ACTIVE) << "stopped for the restore";
    EXPECT_NE(upload->ExitCode(), ce::STILL_ACTIVE) << "stopped for the restore";
    // In every case the folder holds a runtime executable, whether it is the new folder or the old
    // one.
    EXPECT_TRUE(Exists(kMmcRuntime + L"\\CastrelHMICE.exe")) << "a whole folder";

    EXPECT_EQ(Runs(L"CastrelHMICE.exe"), c.runtimeBack);
    EXPECT_EQ(Runs(L"Ferrydock.exe"), c.uploadBack);
    // A reboot is required exactly when the runtime could not start again.
    EXPECT_EQ(manager.IsRebootRequired(), !c.runtimeBack) << "the boot starts what could not start now";
  }
}

}  // namespace
