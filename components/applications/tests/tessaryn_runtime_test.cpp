// The remote-access runtime component through the real managers on a panel whose program map plays
// the runtime: what a backup stores, the ways of restoring (in place, installation, clone, the model
// that runs nothing), the file work of the installer, the folders a repository may not name, and the
// network an installation sets up.
#include "applications/TessarynRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "OrvaUtils/ProcessUtils.h"
#include "applications/ParamXmlFile.h"
#include "applications/VpnFilterDriver.h"
#include "repository/TempDirectory.h"
#include "network_fixture.h"

namespace {

using namespace repository;
using namespace apptest;

// Panel path of the repository every test backs up to and restores from. HostVrp gives the same
// file as the host sees it.
const std::wstring kVrp = L"\\Temp\\remote.vrp";
const std::wstring kFolder = L"\\MMCMemory\\Tessaryn Runtime";
const std::wstring kExe = L"TessarynRuntimeCE.exe";
const std::wstring kAdapter = L"\\MMCMemory\\sys\\TessarynEthernetAdapter.dll";
const std::wstring kDriver = L"\\MMCMemory\\sys\\otfd.dll";
// Prefix, below the component's folder in the repository, of the entries from the runtime's own
// folder on WinCE-ARM. That folder is stored under its last name only, whereas the libraries keep
// their full panel path under the platform, as in WinCE-ARM\MMCMemory\sys.
const std::string kEntries = "WinCE-ARM\\Tessaryn Runtime\\";

// The same document shape that ParamXmlFile accepts.
std::string ConfigXml(const std::string& params) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config><Version>1.0</Version><Params>" + params +
         "</Params></Config>\n";
}
// A parameter file holding only VPNAdapterList. Its value marks which copy a file is:
// VpnList("panel") is the panel's, VpnList("ETH\\DM9CE1") the repository's, and VpnList("stale") a
// leftover.
std::string VpnList(const std::string& list) {
  return ConfigXml("<Param Name=\"VPNAdapterList\" Value=\"" + list + "\"/>");
}

// What Install lays on the panel. The defaults are brand 0 in its default folder, version
// 6.2.1040, with the VPN driver, all files tagged "1".
struct Runtime {
  std::wstring folder = kFolder;
  std::wstring exe = kExe;
  std::array<std::uint16_t, 3> version = {6, 2, 1040};
  bool driver = true;
  // Suffix written into the core library, the CA certificate and both libraries, so a later read
  // shows which copy a file came from. For example, "core-1" comes from the backed-up runtime and
  // "core-2" was written after the backup.
  std::string tag = "1";
  std::string config = VpnList("ETH\\DM9CE1");
};

// A runtime installed in its folder with its parameter file and certificates, the libraries in the
// system folder.
void Install(const Runtime& r) {
  // The executable carries the version triple that the backup records. Version 6, 2, 1040 appears
  // in the index as Version 6021040 and DisplayVersion 6.2.1040.
  ASSERT_TRUE(Put(r.folder + L"\\" + r.exe, VersionedExe(r.version[0], r.version[1], r.version[2], 0)));
  ASSERT_TRUE(Put(r.folder + L"\\TessarynCore.dll", "core-" + r.tag));
  ASSERT_TRUE(Put(r.folder + L"\\config.xml", r.config));
  ASSERT_TRUE(Put(r.folder + L"\\certs\\ca.crt", "ca-" + r.tag));
  ASSERT_TRUE(Put(kAdapter, "adapter-" + r.tag));
  // With driver false no otfd.dll is written. The backup then stores no driver entry and the index
  // has no HasVPNDriver attribute.
  if (r.driver) {
    ASSERT_TRUE(Put(kDriver, "otfd-" + r.tag));
  }
}

std::string Index() { return ReadEntry(kVrp, L"index.xml"); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string HostVrp(const NetworkPanel& panel) { return panel.Fs() + "/Temp/remote.vrp"; }

// Polls every 10 ms, at most 500 times (about five seconds), for a process with this executable
// name.
bool WaitRunning(const std::wstring& exe) {
  for (int i = 0; i < 500; ++i) {
    if (Runs(exe)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Each case gets a fresh panel, lays a runtime, and backs it up with the case's parameters. It
// then checks the stored entry names (present, and absent by prefix) and the index attributes
// (present and absent).
TEST(TessarynRuntime, BackupContents) {
  struct Case {
    const char* what;
    Runtime runtime;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::vector<std::string> entries;  // below "TessarynRuntime\"
    std::vector<std::string> absent;   // entry prefixes not stored
    std::vector<std::string> index;
    std::vector<std::string> notIndex;
  } cases[] = {
      {"the maker's runtime with both libraries",
       {},
       {},
       {kEntries + "TessarynRuntimeCE.exe", kEntries + "config.xml", kEntries + "certs\\ca.crt",
        "WinCE-ARM\\MMCMemory\\sys\\TessarynEthernetAdapter.dll", "WinCE-ARM\\MMCMemory\\sys\\otfd.dll"},
       {},
       {"ComponentVersion=\"2\"", "OriginalInstallationPath=\"\\MMCMemory\\Tessaryn Runtime\"",
        "ProductName=\"Tessaryn Runtime\"", "HasVPNDriver=\"1\"",
        "Platform=\"WinCE-ARM\" Version=\"6021040\" DisplayVersion=\"6.2.1040\""},
       {}},
      {"the TEV runtime without the VPN driver",
       {.folder = L"\\MMCMemory\\VELMARIS connect Runtime", .exe = L"VELMARISconnectRuntimeCE.exe", .driver = false},
       {},
       {kEntries + "VELMARISconnectRuntimeCE.exe", "WinCE-ARM\\MMCMemory\\sys\\TessarynEthernetAdapter.dll"},
       {"WinCE-ARM\\MMCMemory\\sys\\otfd.dll"},
       {"ProductName=\"VELMARIS connect Runtime\"",
        "OriginalInstallationPath=\"\\MMCMemory\\VELMARIS connect Runtime\""},
       {"HasVPNDriver"}},
      // Searched in the X86 folders; the library entries follow the X86 brand's paths.
      {"for WinCE-X86 on this ARM panel",
       {.folder = L"\\Program Files\\Tessaryn Runtime"},
       {{L"Platform", L"WinCE-X86"}},
       {"WinCE-X86\\Tessaryn Runtime\\TessarynRuntimeCE.exe", "WinCE-X86\\Windows\\TessarynEthernetAdapter.dll",
        "WinCE-X86\\Windows\\otfd.dll"},
       {"WinCE-ARM"},
       {"Platform=\"WinCE-X86\""},
       {"OriginalInstallationPath"}},
      {"a given version and no VPN driver path",
       {.folder = L"\\MMCMemory\\Remote"},
       {{L"RuntimeDir", L"\\MMCMemory\\Remote"}, {L"Version", L"1234"}, {L"DisplayVersion", L"1.2"},
        {L"VPNDriverPath", L"\\MMCMemory\\none.dll"}},
       {"WinCE-ARM\\Tessaryn Runtime\\TessarynCore.dll"},
       {"WinCE-ARM\\MMCMemory\\sys\\otfd.dll"},
       {"Version=\"1234\" DisplayVersion=\"1.2\"", "OriginalInstallationPath=\"\\MMCMemory\\Remote\""},
       {"HasVPNDriver"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiPanel panel;
    Install(c.runtime);
    // An empty parameter list lets the component find the installed runtime itself. Any parameters
    // are passed to the component unchanged.
    ASSERT_EQ(ErrorOf([&] { Backup(kVrp, {{L"TessarynRuntime", c.parameters}}); }), L"no error");
    const std::set<std::string> entries = Entries(kVrp, L"TessarynRuntime");
    std::string listed;
    for (const std::string& e : entries) listed += e + "\n";
    // The whole entry list goes into the failure message, so a missing entry can be seen beside
    // what was stored.
    for (const std::string& e : c.entries) EXPECT_TRUE(entries.count(e)) << e << "\n" << listed;
    // rfind(prefix, 0) == 0 is a starts-with test, so no stored entry may begin with an absent
    // prefix.
    for (const std::string& prefix : c.absent)
      for (const std::string& e : entries) EXPECT_NE(e.rfind(prefix, 0), 0u) << e;
    const std::string index = Index();
    for (const std::string& part : c.index) EXPECT_TRUE(Has(index, part)) << part << "\n" << index;
    for (const std::string& part : c.notIndex) EXPECT_FALSE(Has(index, part)) << part << "\n" << index;
  }
  // A folder named by RuntimeDir that lacks the runtime executable makes the backup fail with this
  // message.
  HmiPanel panel;
  ASSERT_TRUE(Put(L"\\MMCMemory\\Empty\\readme.txt", "none"));
  EXPECT_EQ(ErrorOf([] { Backup(kVrp, {{L"TessarynRuntime", {{L"RuntimeDir", L"\\MMCMemory\\Empty"}}}}); }),
            L"Main exe not found");
}

TEST(TessarynRuntime, RestoreInPlaceInstallationAndClone) {
  struct Case {
    const char* what;
    bool clone;
    std::uint16_t model;
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::wstring folder;  // where the runtime is afterwards
    bool configKept;      // the panel's own config.xml and certificates are there afterwards
    bool written;         // its files replaced, the folder emptied first
    bool installed;       // its virtual adapter and custom configuration set up
    bool runs;            // started afterwards (a restore in place starts again the runtime it stopped)
  } cases[] = {
      {"restore in place", false, 0x0B15, {{L"OperationType", L"Restore"}}, kFolder, false, true, false, true},
      {"installation over the installed runtime", false, 0x0B15, {{L"OperationType", L"Install"}}, kFolder, true, true,
       true, true},
      {"installation without OperationType into another folder", false, 0x0B15,
       {{L"DestinationDir", L"\\MMCMemory\\Remote2"}}, L"\\MMCMemory\\Remote2", false, true, true, true},
      {"installation on model 1028", false, 1028, {{L"OperationType", L"Install"}}, kFolder, true, true, false, false},
      {"clone restore", true, 0x0B15, {{L"OperationType", L"Restore"}}, kFolder, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The model number chooses the panel. On model 1028 no runtime is started, no autorun is
    // written and no adapter is set up.
    NetworkPanel panel(c.model);
    Install({.driver = false});
    // The clone flag makes a clone backup. Restoring it keeps the panel's files untouched.
    Backup(kVrp, {{L"TessarynRuntime", {}}}, c.clone);

    // Since then: the runtime's own settings changed, a leftover, custom configuration files for the
    // manager's folder and for the program's.
    ASSERT_TRUE(Put(kFolder + L"\\config.xml", VpnList("panel")));
    ASSERT_TRUE(Put(kFolder + L"\\certs\\ca.crt", "ca-panel"));
    ASSERT_TRUE(Put(kFolder + L"\\TessarynCore.dll", "core-2"));
    ASSERT_TRUE(Put(kFolder + L"\\stray.txt", "stray"));
    // An installation copies the custom CA in the manager's folder into the runtime folder. The
    // file under \Windows is never copied.
    ASSERT_TRUE(Put(L"\\MMCMemory\\Vestrum\\CustomCA.pem", "custom-ca"));
    ASSERT_TRUE(Put(L"\\Windows\\CustomConfig.xml", "not the manager's"));
    std::unique_ptr<Started> runtime;
    // A runtime is started only where the model runs one, so the restore has a process to stop.
    if (c.model != 1028) runtime = Start(kFolder + L"\\" + kExe, L"TessarynRuntimeWnd");

    // Snapshots of the registry and the file tree taken before the restore. ExpectInsideArea
    // compares them with the area the component declares.
    const auto keysBefore = RegistryByKey();
    const auto filesBefore = Tree(panel.Fs());
    RestoreArea area;
    RestoreResult result;
    ASSERT_EQ(ErrorOf([&] {
                // The callback checks the component's display name and install path, then captures
                // its declared restore area for the final check.
                result = Restore(kVrp, {{L"TessarynRuntime", c.parameters}}, [&](RestoreComponent& component) {
                  EXPECT_EQ(component.GetDisplayName(), L"Tessaryn Runtime");
                  EXPECT_EQ(component.GetInstallationPath(), kFolder);
                  area = dynamic_cast<TessarynRuntime&>(component).GetRestoreArea();
                });
              }),
              L"no error");

    if (runtime) {
      // The first process must have exited: the restore stops it before touching its folder.
      EXPECT_NE(runtime->ExitCode(), ce::STILL_ACTIVE) << "stopped first";
    }
    if (runtime) {
      // The stub's log shows the close was requested by message, not only by ending the process.
      EXPECT_TRUE(Has(StubLog(panel.panel(), "TessarynRuntimeCE.exe"), "close message received"));
    }
    const std::wstring& folder = c.folder;
    // A written folder gets the backed-up core-1 and loses stray.txt, because the folder is
    // emptied first. A folder left unwritten keeps core-2 and the stray file.
    EXPECT_EQ(Get(folder + L"\\TessarynCore.dll"), c.written ? "core-1" : "core-2");
    EXPECT_EQ(Exists(folder + L"\\stray.txt"), !c.written);
    // Installing over the panel's runtime and restoring a clone keep the panel's parameters and
    // certificate. An in-place restore, or an installation into a folder the panel never had, gets
    // the repository's.
    EXPECT_EQ(Get(folder + L"\\config.xml"), c.configKept ? VpnList("panel") : VpnList("ETH\\DM9CE1"));
    EXPECT_EQ(Get(folder + L"\\certs\\ca.crt"), c.configKept ? "ca-panel" : "ca-1");
    // The panel's previous configuration stays in the working folder; nothing staged is left.
    const auto temp = Tree(panel.Fs() + "/Temp");
    // The previous configuration is kept in \Temp only when files were written into the folder
    // that held it. \Temp then holds the repository plus two kept files; otherwise it holds only
    // the repository.
    const bool previousKept = c.written && folder == kFolder;
    EXPECT_EQ(temp.size(), previousKept ? 3u : 1u) << "the repository and the kept copies\n" << Digest(temp);
    if (previousKept) {
      std::map<std::string, std::string> kept;
      for (const auto& [path, content] : temp)
        if (const std::size_t at = path.find("/kept/"); at != std::string::npos) kept[path.substr(at + 1)] = content;
      EXPECT_EQ(kept, (std::map<std::string, std::string>{{"kept/certs/ca.crt", "ca-panel"},
                                                          {"kept/config.xml", VpnList("panel")}}));
    }
    // The staging folder on MMCMemory must be left empty.
    EXPECT_TRUE(Tree(panel.Fs() + "/MMCMemory/Temp").empty()) << Digest(Tree(panel.Fs() + "/MMCMemory/Temp"));

    // Autorun is written unless this is a clone or model 1028. Launch98 then names the executable
    // in the final folder, and Depend98 holds the bytes 0x32 0x00.
    const bool autorun = !c.clone && c.model != 1028;
    EXPECT_EQ(GetSz(kLm, L"init", L"Launch98"), autorun ? std::optional(folder + L"\\" + kExe) : std::nullopt);
    if (autorun) {
      EXPECT_EQ(GetBin(kLm, L"init", L"Depend98"), (std::vector<std::uint8_t>{0x32, 0x00}));
    }
    // WaitRunning runs only when a start is expected. A case with runs false checks at once that
    // nothing is running.
    EXPECT_EQ(c.runs && WaitRunning(kExe), c.runs);
    if (!c.runs) {
      EXPECT_FALSE(Runs(kExe));
    }
    EXPECT_EQ(Get(folder + L"\\CustomCA.pem"), c.installed ? std::optional<std::string>("custom-ca") : std::nullopt);
    EXPECT_FALSE(Exists(folder + L"\\CustomConfig.xml")) << "only from the manager's folder";
    // Without the VPN driver the runtime reaches the panel through its own virtual adapter.
    EXPECT_EQ(GetSz(kLm, L"Comm\\TXA1", L"ImagePath"),
              c.installed ? std::optional<std::wstring>(L"TessarynEthernetAdapter.dll") : std::nullopt);
    EXPECT_EQ(TxaAdapterExists(), c.installed);
    // No case may create the filter driver's key, since no VPN driver was backed up.
    EXPECT_FALSE(reg::KeyExists(kLm, L"Comm\\TESSARYNVPN")) << "the filter driver is not touched";
    // A reboot is requested exactly when the virtual adapter was set up.
    EXPECT_EQ(result.reboot, c.installed);
    if (c.written) {
      // When files were written, the folders left for later clearing are exactly the system
      // library folder and the final runtime folder.
      EXPECT_EQ(std::set<std::wstring>(result.cleanup.begin(), result.cleanup.end()),
                (std::set<std::wstring>{L"\\MMCMemory\\sys", folder}));
    }
    // Every registry and file change must fall within the area the component declared.
    ExpectInsideArea(area, keysBefore, filesBefore, panel.Fs());
  }
}

// Every case must fail with the component-prefixed message and leave the file tree and registry
// exactly as they were before the restore.
TEST(TessarynRuntime, RefusedBeforeAnythingChanges) {
  struct Case {
    const char* what;
    std::function<void(NetworkPanel&, std::unique_ptr<Started>&)> prepare;  // after the backup
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    std::wstring error;
  } cases[] = {
      {"an operation in lower case", {}, {{L"OperationType", L"install"}},
       L"Unexpected value in OperationType parameter"},
      {"the panel's root", {}, {{L"DestinationDir", L"\\"}}, L"Unsafe installation path '\\'"},
      {"a whole volume", {}, {{L"DestinationDir", L"\\MMCMemory"}}, L"Unsafe installation path '\\MMCMemory'"},
      {"a system folder", {}, {{L"DestinationDir", L"\\Windows\\Remote"}},
       L"Unsafe installation path '\\Windows\\Remote'"},
      {"a way out", {}, {{L"DestinationDir", L"\\MMCMemory\\..\\Windows"}},
       L"Unsafe installation path '\\MMCMemory\\..\\Windows'"},
      {"a folder of something else", {}, {{L"DestinationDir", L"\\MMCMemory\\Projects"}},
       L"Unsafe installation path '\\MMCMemory\\Projects'"},
      {"a repository without the runtime folder",
       [](NetworkPanel& panel, std::unique_ptr<Started>&) {
         // Deletes every entry under the runtime folder from the host copy of the repository.
         ce::testing::RunHostCommand("zip -q -d '" + HostVrp(panel) + "' '*Tessaryn Runtime*'");
       },
       {{L"OperationType", L"Restore"}}, L"Runtime files not found in backup"},
      {"no adapter library in the repository or on the panel",
       [](NetworkPanel& panel, std::unique_ptr<Started>&) {
         // The adapter library is removed from both the repository and the panel, so neither
         // source can supply it.
         ce::testing::RunHostCommand("zip -q -d '" + HostVrp(panel) + "' '*TessarynEthernetAdapter.dll'");
         ce::DeleteFileW(kAdapter.c_str());
       },
       {{L"OperationType", L"Install"}}, L"Ethernet adapter library not found"},
      {"the router model with the runtime running",
       [](NetworkPanel&, std::unique_ptr<Started>& running) {
         // Switched to model 1028 after the backup. On that model a running runtime makes the
         // restore fail instead of being stopped.
         PlatformInfo::Instance().SetPlatformType(1028);
         running = Start(kFolder + L"\\" + kExe, L"TessarynRuntimeWnd");
       },
       {{L"OperationType", L"Install"}}, L"Tessaryn Runtime is in execution"},
      {"no distribution for this panel's platform kind",
       [](NetworkPanel&, std::unique_ptr<Started>&) { PlatformInfo::Instance().kind = 1; },
       {{L"OperationType", L"Restore"}}, L"Cannot find a compatible distribution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkPanel panel;
    Install({});
    // Gives the Projects case a real folder that already holds other content.
    ASSERT_TRUE(Put(L"\\MMCMemory\\Projects\\Line7\\project.xml", "<Project/>"));
    Backup(kVrp, {{L"TessarynRuntime", {}}});
    std::unique_ptr<Started> running;
    // prepare runs between backup and restore, so it can alter the repository, the panel or the
    // platform.
    if (c.prepare) c.prepare(panel, running);
    const auto keysBefore = RegistryByKey();
    const auto filesBefore = Tree(panel.Fs());
    EXPECT_EQ(ErrorOf([&] { Restore(kVrp, {{L"TessarynRuntime", c.parameters}}); }), L"TessarynRuntime: " + c.error);
    // The digest covers the whole tree, so even an added empty folder or staging copy would show.
    EXPECT_EQ(Digest(Tree(panel.Fs())), Digest(filesBefore));
    EXPECT_TRUE(RegistryByKey() == keysBefore);
  }
}

// A repository naming an install folder that could never be one is refused when it loads.
TEST(TessarynRuntime, StoredRootFolderRefusedAtLoad) {
  NetworkPanel panel;
  Install({});
  Backup(kVrp, {{L"TessarynRuntime", {}}});
  // Rewrites the stored install path to the root in the host copy of the repository.
  EditIndex(HostVrp(panel), [](std::string& index) {
    ReplaceAll(index, "OriginalInstallationPath=\"\\MMCMemory\\Tessaryn Runtime\"", "OriginalInstallationPath=\"\\\"");
  });
  LogCapture log;
  // The refusal happens while the repository loads, so the restore reports only that the component
  // cannot load. The reason appears in the log.
  EXPECT_EQ(ErrorOf([&] { Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Restore"}}}}); }),
            L"cannot load TessarynRuntime");
  EXPECT_TRUE(log.Has("Installation path '\\' refused: the panel's root")) << log.Text();
}

TEST(TessarynRuntime, TevRepositoryInstallsIntoItsDefaultFolder) {
  NetworkPanel panel;
  Install({.folder = L"\\MMCMemory\\VELMARIS connect Runtime", .exe = L"VELMARISconnectRuntimeCE.exe"});
  Backup(kVrp, {{L"TessarynRuntime", {}}});
  // With the folder gone, the installation must create brand 1's default folder from the stored
  // product name.
  ce::testing::RunHostCommand("rm -rf '" + panel.Fs() + "/MMCMemory/VELMARIS connect Runtime'");
  ASSERT_EQ(ErrorOf([] { Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Install"}}}}); }), L"no error");
  EXPECT_TRUE(Exists(L"\\MMCMemory\\VELMARIS connect Runtime\\VELMARISconnectRuntimeCE.exe"));
  EXPECT_TRUE(WaitRunning(L"VELMARISconnectRuntimeCE.exe"));

  // Only the exact runtime name selects the TEV brand.
  EditIndex(HostVrp(panel), [](std::string& index) {
    // A product name that is not exactly brand 1's runtime name falls back to brand 0: display
    // name and folder become brand 0's, while the executable keeps its stored name.
    ReplaceAll(index, "ProductName=\"VELMARIS connect Runtime\"", "ProductName=\"VELMARIS connect\"");
  });
  ASSERT_EQ(ErrorOf([] {
              Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Install"}}}},
                      [](RestoreComponent& c) { EXPECT_EQ(c.GetDisplayName(), L"Tessaryn Runtime"); });
            }),
            L"no error");
  EXPECT_TRUE(Exists(kFolder + L"\\VELMARISconnectRuntimeCE.exe"));
}

TEST(TessarynRuntime, LibrariesReplacedOnlyWhenTheyDiffer) {
  struct Case {
    const char* what;
    std::optional<std::string> panelAdapter;  // before the restore; none: missing
    bool stored;                              // the repository carries the adapter library
    bool replaced;
  } cases[] = {
      {"identical", "adapter-1", true, false},
      {"different", "adapter-0", true, true},
      {"missing on the panel", std::nullopt, true, true},
      {"not in the repository", "adapter-0", false, false},
  };
  // The adapter library is replaced only when the repository holds it and the panel's copy differs
  // or is missing. A replacement asks for a reboot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkPanel panel;
    Install({});
    Backup(kVrp, {{L"TessarynRuntime", {}}});
    if (!c.stored) ce::testing::RunHostCommand("zip -q -d '" + HostVrp(panel) + "' '*TessarynEthernetAdapter.dll'");
    // Deleted first and then written again only when the case has a panel copy, so the missing
    // case really has no file.
    ce::DeleteFileW(kAdapter.c_str());
    if (c.panelAdapter) {
      ASSERT_TRUE(Put(kAdapter, *c.panelAdapter));
    }
    const RestoreResult result = Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Restore"}}}});
    // Without a replacement the panel's state stays, whether that is its own copy or no file.
    EXPECT_EQ(Get(kAdapter), c.replaced ? std::optional<std::string>("adapter-1") : c.panelAdapter);
    EXPECT_EQ(result.reboot, c.replaced) << "a new library is used after a restart";
  }
}

TEST(TessarynRuntime, ALoadedLibraryGoesAsideAndTheDriverOnlyWithItsFlag) {
  NetworkPanel panel;
  Install({});
  Backup(kVrp, {{L"TessarynRuntime", {}}});
  ASSERT_TRUE(Put(kAdapter, "adapter-0"));
  ASSERT_TRUE(Put(kDriver, "otfd-0"));
  // Loaded by the system: held open (readable), so it cannot be deleted.
  ce::HANDLE loaded = ce::CreateFileW(kAdapter.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr, ce::OPEN_EXISTING,
                                      ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(loaded, ce::INVALID_HANDLE_VALUE);
  RestoreResult result;
  ASSERT_EQ(ErrorOf([&] { result = Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Restore"}}}}); }),
            L"no error");
  EXPECT_EQ(Get(kAdapter), "adapter-1");
  EXPECT_EQ(Get(kDriver), "otfd-1");
  const std::string aside = ce::testing::RunHostCommand("ls '" + panel.Fs() + "/MMCMemory/sys'");
  EXPECT_TRUE(Has(aside, "_rm_")) << aside;
  // The system folder is listed for later clearing, so the set-aside file can be removed once it
  // is no longer held.
  EXPECT_TRUE(std::count(result.cleanup.begin(), result.cleanup.end(), L"\\MMCMemory\\sys")) << "cleared later";
  ce::CloseHandle(loaded);

  // Without the flag the stored driver is never compared or extracted.
  ASSERT_TRUE(Put(kDriver, "otfd-0"));
  // Once the flag is removed from the index, the stored driver is ignored even though it differs
  // from the panel's otfd-0.
  EditIndex(HostVrp(panel), [](std::string& index) { ReplaceAll(index, " HasVPNDriver=\"1\"", ""); });
  Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Restore"}}}});
  EXPECT_EQ(Get(kDriver), "otfd-0");
}

// Copies an earlier run left in the working folder are not taken for this panel's configuration.
TEST(TessarynRuntime, StaleCopiesInTheWorkingFolderAreNotUsed) {
  NetworkPanel panel;
  Install({});
  Backup(kVrp, {{L"TessarynRuntime", {}}});
  // Stale copies at the top of \Temp, where a copy from an earlier run could be mistaken for this
  // panel's.
  ASSERT_TRUE(Put(L"\\Temp\\config.xml", VpnList("stale")));
  ASSERT_TRUE(Put(L"\\Temp\\certs\\ca.crt", "ca-stale"));
  ASSERT_TRUE(Put(kFolder + L"\\config.xml", VpnList("panel")));
  // The panel keeps its parameter file but has no certificate or certs folder.
  ce::DeleteFileW((kFolder + L"\\certs\\ca.crt").c_str());
  ce::RemoveDirectoryW((kFolder + L"\\certs").c_str());
  // An installation into the default folder, named explicitly.
  Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Install"}, {L"DestinationDir", kFolder}}}});
  EXPECT_EQ(Get(kFolder + L"\\config.xml"), VpnList("panel"));
  // The panel's parameter file wins. The certificate the panel lacks comes from the repository,
  // never from the stale copy.
  EXPECT_EQ(Get(kFolder + L"\\certs\\ca.crt"), "ca-1") << "the panel had none: the repository's";
}

// An in-place restore that fails once the runtime is stopped starts it again from a whole folder:
// the new one when the adapter library cannot be written, the old one when the new folder cannot go
// into place; when it cannot start, the restore asks for the boot.
TEST(TessarynRuntime, AFailedRestoreInPlaceStartsAgainTheRuntimeItStopped) {
  const struct Case {
    const char* what;
    std::vector<std::string> faults;  // writes ("file:"), moves onto a name ("move:"), process starts
    bool restarted;
    std::string core;  // the runtime's library afterwards
  } cases[] = {
      {"the adapter fails after the new folder is in place", {"file:" + Narrow(kAdapter)}, true, "core-1"},
      {"the new folder cannot go into place: the old one is back", {"move:" + Narrow(kFolder)}, true, "core-2"},
      {"the runtime cannot start again", {"file:" + Narrow(kAdapter), "CreateProcessW"}, false, "core-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkPanel panel(0x0B15);
    Install({.driver = false});
    Backup(kVrp, {{L"TessarynRuntime", {}}});
    // Differs from the stored library, so the restore must write it and the injected write fault
    // fires.
    ASSERT_TRUE(Put(kAdapter, "adapter-panel"));  // differs from the stored one: written again
    ASSERT_TRUE(Put(kFolder + L"\\TessarynCore.dll", "core-2"));
    auto runtime = Start(kFolder + L"\\" + kExe, L"TessarynRuntimeWnd");

    // The manager is driven directly so IsRebootRequired can be read after the failed Restore.
    RegisterComponents();
    repository::RestoreManager manager(kVrp);
    repository::RestoreComponent* component = manager.GetComponent(L"TessarynRuntime");
    ASSERT_NE(component, nullptr);
    component->SetParameter(L"OperationType", L"Restore");
    manager.AddComponentsToRestore({component});
    // A move fails once: the old folder's way back is open.
    for (const std::string& fault : c.faults)
      ce::InjectFault({fault, ce::ERROR_DISK_FULL, 0, fault.rfind("move:", 0) == 0 ? 1 : -1});
    EXPECT_NE(ErrorOf([&] { manager.Restore(); }), L"no error");
    // Cleared before the checks, so reads and waits afterwards run without injected faults.
    ce::ClearInjectedFaults();
    EXPECT_NE(runtime->ExitCode(), ce::STILL_ACTIVE) << "stopped for the restore";
    // core-1 means the new folder is in place, core-2 the old one. Either way the folder is whole
    // and has its executable.
    EXPECT_EQ(Get(kFolder + L"\\TessarynCore.dll"), c.core) << "a whole folder";
    EXPECT_TRUE(Exists(kFolder + L"\\" + kExe));
    EXPECT_EQ(c.restarted ? WaitRunning(kExe) : Runs(kExe), c.restarted);
    // A reboot is requested only when the stopped runtime could not be started again.
    EXPECT_EQ(manager.IsRebootRequired(), !c.restarted) << "the boot starts what could not start now";
  }
}

// A run cut between the two renames of the runtime's swap (both moves onto the install folder fail:
// the old folder stays aside in the work folder, the configuration kept in "\Temp"), then the run
// that goes on with the earlier run's work folders: the old folder comes back first, the new one goes
// in whole, an installation gets the panel's configuration from the earlier run's copy (the folder
// holds nothing of its own by then), a restore in place the repository's, and the panel's previous
// copies stay in "\Temp" either way.
TEST(TessarynRuntime, ARunCutInItsSwapGoesOnWithWhatTheEarlierRunSetAside) {
  const struct Case {
    const char* what;
    const wchar_t* operation;
    bool panelConfig;  // the folder ends with the panel's configuration, not the repository's
  } cases[] = {
      {"restore in place", L"Restore", false},
      {"installation", L"Install", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkPanel panel(0x0B15);
    Install({.driver = false});
    Backup(kVrp, {{L"TessarynRuntime", {}}});
    ASSERT_TRUE(Put(kFolder + L"\\config.xml", VpnList("panel")));
    ASSERT_TRUE(Put(kFolder + L"\\certs\\ca.crt", "ca-panel"));
    ASSERT_TRUE(Put(kFolder + L"\\TessarynCore.dll", "core-2"));

    // Two moves onto the install folder fail. The folder is left absent, with its old contents
    // still in the work folder.
    ce::InjectFault({"move:" + Narrow(kFolder), ce::ERROR_DISK_FULL, 0, 2});
    EXPECT_NE(ErrorOf([&] { Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", c.operation}}}}); }), L"no error");
    ce::ClearInjectedFaults();
    ASSERT_FALSE(Exists(kFolder + L"\\TessarynCore.dll")) << "cut between the renames";

    // Collects each first-level folder below \Temp and \MMCMemory\Temp as a panel path. For
    // example, host path "123/kept/config.xml" under root "Temp" gives \Temp\123; files lying
    // directly in a root, such as the repository, are skipped.
    std::vector<std::wstring> earlier;
    for (const std::string root : {"Temp", "MMCMemory/Temp"})
      for (const auto& [path, content] : Tree(panel.Fs() + "/" + root)) {
        const std::wstring folder = L"\\" + OrvaUtils::Utf8ToWide(root + "/" + path.substr(0, path.find('/')));
        if (path.find('/') != std::string::npos && std::find(earlier.begin(), earlier.end(), folder) == earlier.end())
          earlier.push_back(folder);
      }
    for (std::wstring& folder : earlier) std::replace(folder.begin(), folder.end(), L'/', L'\\');
    // Hands the earlier run's work folders to the next restore, then clears them so the following
    // case starts with none.
    repository::SetEarlierWorkFolders(earlier);
    EXPECT_EQ(ErrorOf([&] { Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", c.operation}}}}); }), L"no error");
    repository::SetEarlierWorkFolders({});

    EXPECT_EQ(Get(kFolder + L"\\TessarynCore.dll"), "core-1");
    EXPECT_EQ(Get(kFolder + L"\\config.xml"), c.panelConfig ? VpnList("panel") : VpnList("ETH\\DM9CE1"));
    EXPECT_EQ(Get(kFolder + L"\\certs\\ca.crt"), c.panelConfig ? "ca-panel" : "ca-1");
    std::map<std::string, std::string> kept;
    for (const auto& [path, content] : Tree(panel.Fs() + "/Temp"))
      if (const std::size_t at = path.find("/kept/"); at != std::string::npos) kept[path.substr(at + 1)] = content;
    // Exactly two kept files with the panel's contents, so the second run added no further copy.
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{"kept/certs/ca.crt", "ca-panel"},
                                                        {"kept/config.xml", VpnList("panel")}}))
        << "the panel's previous copies, once";
  }
}

TEST(TessarynRuntime, ARuntimeIgnoringTheCloseRequestIsTerminated) {
  // Here the stub runtime ignores the close request, as its log confirms. The restore must end it
  // with kTerminateExitCode and still log a successful close.
  NetworkPanel panel(0x0B15, true);
  Install({});
  Backup(kVrp, {{L"TessarynRuntime", {}}});
  auto runtime = Start(kFolder + L"\\" + kExe, L"TessarynRuntimeWnd");
  LogCapture log;
  ASSERT_EQ(ErrorOf([] { Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Restore"}}}}); }), L"no error");
  EXPECT_EQ(runtime->ExitCode(), OrvaUtils::kTerminateExitCode);
  EXPECT_TRUE(Has(StubLog(panel.panel(), "TessarynRuntimeCE.exe"), "close message ignored"));
  EXPECT_TRUE(log.Has("Runtime successfully closed")) << log.Text();
}

// ---- the network an installation sets up -------------------------------------------------------

TEST(TessarynRuntime, InstallationNetwork) {
  // Each case lays a network and an optional older runtime, then runs an installation. It checks
  // whether the bridge was dissolved, whether the virtual adapter stays, which adapters have the
  // filter, what the parameter file says, and the log line.
  struct Case {
    const char* what;
    std::optional<std::array<std::uint16_t, 3>> installed;  // the runtime on the panel, if any
    std::string panelConfig;
    std::function<void(NetworkPanel&)> layout;
    bool dissolved;
    bool txaStays;
    std::set<std::wstring> attached;
    std::optional<std::string> vpnAdapterList;  // written into the parameter file; none: the file as it was
    std::string log;
  } cases[] = {
      {"an older runtime bridged with DM9CE1", std::array<std::uint16_t, 3>{5, 7, 2}, ConfigXml(""),
       [](NetworkPanel& p) {
         p.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
         p.Bridge({L"DM9CE1", L"TXA1"});
       },
       true, false, {L"DM9CE1"}, "ETH\\DM9CE1", "Setting bridge info to interface \"DM9CE1\""},
      {"a runtime of 5.9.0.0 over the same bridge", std::array<std::uint16_t, 3>{5, 9, 0}, VpnList("ETH\\DM9CE2"),
       [](NetworkPanel& p) {
         p.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
         p.Bridge({L"DM9CE1", L"TXA1"});
       },
       false, true, {L"DM9CE2"}, std::nullopt, "VPN driver install end"},
      {"no runtime yet", std::nullopt, "", [](NetworkPanel&) {}, false, false, {L"DM9CE1"}, std::nullopt,
       "Attach VPN driver to adapter DM9CE1 end"},
      {"a collection that fails", std::array<std::uint16_t, 3>{5, 7, 2}, ConfigXml(""),
       [](NetworkPanel& p) {
         p.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
         p.Bridge({L"DM9CE1", L"TXA1"});
         // An empty AdditionalSubnetmask makes the bridge's address and mask counts differ, so
         // collecting its configuration fails. The installation then leaves the bridge and
         // attaches no filter, yet still succeeds.
         SetMulti(kLm, TcpIpKeyPath(L"MBRIDGE1"), L"AdditionalSubnetmask", {});
       },
       false, true, {}, std::nullopt, "Error getting network configuration Ip amount is not equals to mask amount"},
      {"a damaged parameter file", std::array<std::uint16_t, 3>{6, 0, 0}, "<Config><Params>", [](NetworkPanel&) {},
       false, false, {}, std::nullopt, "is damaged: it is left as it is"},
      {"a runtime sharing an Internet connection", std::array<std::uint16_t, 3>{6, 0, 0},
       ConfigXml("<Param Name=\"InternetSharingAdapterList\" Value=\"DM9CE2\"/>"), [](NetworkPanel&) {}, false, false,
       {L"DM9CE1", L"DM9CE2"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkPanel panel;
    Install({});
    Backup(kVrp, {{L"TessarynRuntime", {}}});
    // The backed-up runtime is removed. In its place the case may lay an older runtime tagged "0"
    // with the case's parameter file.
    ce::testing::RunHostCommand("rm -rf '" + panel.Fs() + "/MMCMemory/Tessaryn Runtime'");
    if (c.installed) Install({.version = *c.installed, .tag = "0", .config = c.panelConfig});
    c.layout(panel);
    // The boot puts the case's adapters and bridge into effect before the installation reads them.
    panel.Boot();
    const std::optional<Strings> bindBefore = GetMulti(kLm, L"Comm\\MBridge", L"Bind");
    const auto keysBefore = RegistryByKey();
    const auto filesBefore = Tree(panel.Fs());
    RestoreArea area;
    LogCapture log;
    RestoreResult result;
    ASSERT_EQ(ErrorOf([&] {
                result = Restore(kVrp, {{L"TessarynRuntime", {{L"OperationType", L"Install"}}}},
                                 [&](RestoreComponent& component) {
                                   area = dynamic_cast<TessarynRuntime&>(component).GetRestoreArea();
                                 });
              }),
              L"no error");
    EXPECT_TRUE(log.Has(c.log)) << log.Text();
    // A dissolved bridge keeps its Bind value with no members. Otherwise Bind stays as it was
    // before.
    EXPECT_EQ(GetMulti(kLm, L"Comm\\MBridge", L"Bind"), c.dissolved ? std::optional(Strings{}) : bindBefore);
    if (c.dissolved) {
      EXPECT_EQ(GetMulti(kLm, TcpIpKeyPath(L"ETH\\DM9CE1"), L"IpAddress"), Strings{L"192.168.10.50"})
          << "the bridge's addresses moved to DM9CE1, then above it to the filter's adapter";
      EXPECT_EQ(GetMulti(kLm, TcpIpKeyPath(L"DM9CE1"), L"AdditionalIpAddress"), Strings{L"10.8.0.2"});
    }
    EXPECT_EQ(reg::ValueExists(kLm, L"Comm\\TXA1", L"ImagePath"), c.txaStays);
    // Checks each adapter together with its ETH-prefixed name, and expects the filter on exactly
    // the adapters listed for the case.
    for (const wchar_t* adapter : {L"DM9CE1", L"DM9CE2"})
      EXPECT_EQ(VpnFilterDriver::IsAttached(adapter, std::wstring(L"ETH\\") + adapter), c.attached.count(adapter) > 0)
          << Narrow(adapter);
    const std::wstring config = kFolder + L"\\config.xml";
    // When a list is expected, the parameter file was rewritten to name that adapter. Otherwise
    // the file is byte for byte the panel's, or the repository's when no runtime was laid.
    if (c.vpnAdapterList) {
      EXPECT_EQ(ParamXmlFile(config).GetValue(L"VPNAdapterList", L""), OrvaUtils::Utf8ToWide(*c.vpnAdapterList));
    } else {
      EXPECT_EQ(Get(config), c.installed ? c.panelConfig : VpnList("ETH\\DM9CE1")) << "kept, or the repository's";
    }
    EXPECT_TRUE(WaitRunning(kExe)) << "started whatever became of its network";
    // Every installation here asks for a reboot and starts the runtime, whatever became of the
    // network.
    EXPECT_TRUE(result.reboot);
    ExpectInsideArea(area, keysBefore, filesBefore, panel.Fs());
  }
}

}  // namespace
