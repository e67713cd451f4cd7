// The HMI projects component: projects found on the panel's memory cards, what a backup stores of
// them, the brand read from the boot file, the restore (memory card, compiled screens, fonts,
// registry, reboot) and damaged descriptions.
#include "applications/CastrelHmiProjects.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "panel/storage.h"
#include "repository/XmlRestore.h"

namespace {

using namespace repository;
using namespace apptest;

const std::wstring kVrp = L"\\Temp\\projects.vrp";

// The loaded description of the stored projects component.
template <typename F>
void WithDescription(F inspect) {
  // The manager reads the repository at kVrp after the components are registered, and GetComponent
  // looks the component up by the name it was stored under. The dynamic_cast gives null if another
  // type answered to that name.
  RegisterComponents();
  repository::RestoreManager manager(kVrp);
  auto* component = dynamic_cast<CastrelHmiProjects*>(manager.GetComponent(L"CastrelHMIProjects"));
  // A failed ASSERT in this void helper returns from WithDescription only. The inspect callback is
  // skipped, but the calling test keeps running.
  ASSERT_NE(component, nullptr);
  inspect(*component);
}

// Turns each project into "name@path" so that a set comparison ignores order. For example, {Line1,
// \MMCMemory\Line1} becomes L"Line1@\MMCMemory\Line1". Two equal projects count once.
std::set<std::wstring> Names(const std::vector<CastrelHmiProjects::Project>& projects) {
  std::set<std::wstring> out;
  // Project must split into exactly two members, read here as the name first and the path second.
  for (const auto& [name, path] : projects) out.insert(name + L"@" + path);
  return out;
}

// Gives the panel an SDMemory volume backed by a host folder "sd" next to the panel's root. For
// example, a root "/tmp/x/panel" gives "/tmp/x/sd". A root with no '/' keeps the whole root and
// appends "/sd".
void AttachCard(HmiPanel& panel) {
  const std::string root = panel.panel().root();
  const std::string host = root.substr(0, root.rfind('/')) + "/sd";  // beside the panel's folder
  // mkdir -p also succeeds when the folder already exists, so AttachVolume always finds a folder.
  ce::testing::RunHostCommand("mkdir -p '" + host + "'");
  ce::AttachVolume(L"SDMemory", host);
}

TEST(CastrelHmiProjects, ProjectsOfTheMemoryCards) {
  // Both passes put the same files, so the only expected difference is the SDMemory project added
  // when a card is attached.
  for (bool card : {false, true}) {
    SCOPED_TRACE(card ? "with a memory card" : "without a memory card");
    HmiPanel panel;
    ASSERT_TRUE(Put(L"\\MMCMemory\\Projects\\Line1\\Line1.hmiprj", "p"));
    // A project file below a folder that already holds a project is expected to be missing from
    // the result.
    ASSERT_TRUE(Put(L"\\MMCMemory\\Projects\\Line1\\Sub\\Inner.hmiprj", "nested: never searched"));
    // This file is expected as a project named "Line2", not "Line2.rev2".
    ASSERT_TRUE(Put(L"\\MMCMemory\\Line2\\Line2.rev2.hmiprj", "p"));
    // A .vlshmiprj file counts as a project, and it is found four folders below the card's root.
    ASSERT_TRUE(Put(L"\\MMCMemory\\Deep\\a\\b\\Studio\\Studio.vlshmiprj", "p"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\Deep\\a\\notes.txt", "no project"));
    // Only memory cards are searched, so a project on NANDFlash is expected to be absent.
    ASSERT_TRUE(Put(L"\\NANDFlash\\Line9\\Line9.hmiprj", "not on a memory card"));
    // In the manager's folders and directly in the one the boot copies into the system folder: no
    // restore may write there, so the backup leaves them out. Its sub-folders are the technician's.
    ASSERT_TRUE(Put(L"\\MMCMemory\\Vestrum\\Kept\\Kept.hmiprj", "p"));
    // For this folder the test checks only that the project is missing; no log line is checked.
    ASSERT_TRUE(Put(L"\\MMCMemory\\ORVAVestrum\\Older.hmiprj", "p"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Copied.hmiprj", "p"));
    ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Font\\Font.hmiprj", "p"));
    if (card) {
      // The card is attached before the Put, so the Line3 file is written through the new volume.
      AttachCard(panel);
      ASSERT_TRUE(Put(L"\\SDMemory\\Line3\\Line3.hmiprj", "p"));
    }
    // Created before the backup so that the "left out" messages written during it are captured.
    LogCapture log;
    Backup(kVrp, {{L"CastrelHMIProjects", {}}});
    // The message names the folder that holds the left-out project, not the project file.
    EXPECT_NE(log.Text().find("Project in \\MMCMemory\\Vestrum\\Kept left out"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Project in \\MMCMemory\\CopyToWindows left out"), std::string::npos) << log.Text();
    std::set<std::wstring> expected = {L"Line1@\\MMCMemory\\Projects\\Line1", L"Line2@\\MMCMemory\\Line2",
                                       L"Studio@\\MMCMemory\\Deep\\a\\b\\Studio",
                                       L"Font@\\MMCMemory\\CopyToWindows\\Font"};
    if (card) expected.insert(L"Line3@\\SDMemory\\Line3");
    WithDescription([&](CastrelHmiProjects& c) {
      EXPECT_EQ(Names(c.Projects()), expected);
      // A backup read back on the panel that made it must report 0. A backup made for another
      // platform reports 4 (see BackupOfAnotherPanelsFileSystem).
      EXPECT_EQ(c.CheckCompatibility(), 0);
    });
  }
}

TEST(CastrelHmiProjects, BrandOfTheBootFile) {
  struct Case {
    bool orva, tev;
    bool bootFile;
    const wchar_t* brand;
    const wchar_t* displayName;
  } cases[] = {
      {false, false, false, L"ORVA", L"Castrel HMI projects"},
      {false, true, true, L"TEV", L"VELMARIS studio HMI projects"},
      {true, false, true, L"ORVA", L"Castrel HMI projects"},
      {true, true, true, L"ORVA", L"Castrel HMI projects"},
  };
  for (const Case& c : cases) {
    // std::to_string promotes each bool to an int, so the Castrel-only case is traced as "10".
    SCOPED_TRACE(std::to_string(c.orva) + std::to_string(c.tev));
    HmiPanel panel;
    if (c.orva) {
      ASSERT_TRUE(Put(L"\\MMCMemory\\CastrelHMICE.boot", "orva"));
    }
    if (c.tev) {
      ASSERT_TRUE(Put(L"\\MMCMemory\\VELMARISstudioHMICE.boot", "tev"));
    }
    Backup(kVrp, {{L"CastrelHMIProjects", {}}});
    // Only the prefix BootFile="true or BootFile="false is searched for, so whatever follows the
    // value in index.xml does not matter.
    EXPECT_NE(ReadEntry(kVrp, L"index.xml").find(std::string("BootFile=\"") + (c.bootFile ? "true" : "false")),
              std::string::npos);
    WithDescription([&](CastrelHmiProjects& component) {
      EXPECT_EQ(component.BrandWord(), c.brand);
      EXPECT_EQ(component.GetDisplayName(), c.displayName);
    });
    const std::set<std::string> stored = Entries(kVrp, L"FILESYSTEM");
    // When both boot files exist, only the Castrel file is checked as stored. A count of 0 or 1
    // also rules out a duplicate entry.
    const std::string boot = c.tev && !c.orva ? "MMCMemory\\VELMARISstudioHMICE.boot" : "MMCMemory\\CastrelHMICE.boot";
    EXPECT_EQ(stored.count(boot), c.bootFile ? 1u : 0u);
  }
}

TEST(CastrelHmiProjects, WhatABackupStores) {
  HmiPanel panel;
  const std::wstring line1 = L"\\MMCMemory\\Line1\\";
  // Expected to be kept: the project-named files, a .vlshmialarm file, the Images and RESOURCES
  // folders, and the Line1_old sub-folder. Expected to be dropped: notes.txt and the Screens
  // folder.
  for (const wchar_t* file : {L"Line1.hmiprj", L"Line1.hmitags", L"Line1_old\\f.txt", L"extra.vlshmialarm",
                              L"notes.txt", L"Images\\logo.bmp", L"Screens\\main.scr", L"RESOURCES\\Line1\\a.hmiscr_c"})
    ASSERT_TRUE(Put(line1 + file, "x"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\CastrelHMICE.boot", "boot"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Plant.ttc", "font"));
  // Only the .ttc file in CopyToWindows counts as a custom font; a .ttf file next to it is not
  // stored.
  ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Plant.ttf", "not a collection"));
  // These two registry values are expected to come back inside the component's .reg entry.
  SetSz(kLm, L"Comm\\HTTPD\\VROOTS\\/webserver", L"Default", L"\\MMCMemory\\www");
  SetDw(kLm, L"System\\GDI", L"FontLinkMethods", 1);
  Backup(kVrp, {{L"CastrelHMIProjects", {}}});

  zip::ZipReader reader(kVrp);
  std::vector<std::wstring> stored;
  reader.ListSubPaths(stored, L"FILESYSTEM");
  std::vector<std::string> names;
  // The zip can list names with '/'. Turning them into '\\' lets them be compared with panel
  // paths.
  for (std::wstring name : stored) {
    std::replace(name.begin(), name.end(), L'/', L'\\');
    names.push_back(Narrow(name));
  }
  // Sorting makes the comparison independent of order. A vector is used instead of a set, so a
  // file stored twice would show up.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "MMCMemory\\CastrelHMICE.boot", "MMCMemory\\CopyToWindows\\Plant.ttc",
                       "MMCMemory\\Line1\\Images\\logo.bmp", "MMCMemory\\Line1\\Line1.hmiprj",
                       "MMCMemory\\Line1\\Line1.hmitags", "MMCMemory\\Line1\\Line1_old\\f.txt",
                       "MMCMemory\\Line1\\RESOURCES\\Line1\\a.hmiscr_c", "MMCMemory\\Line1\\extra.vlshmialarm"}))
      << "each file once; no notes, no screens folder, no other fonts";

  const std::string reg = ReadEntry(kVrp, L"REGISTRY\\CastrelHMIProjects.reg");
  // Skips the first two bytes of the entry and reads the rest as UTF-16LE code units. For example,
  // a 10-byte entry gives (10-2)/2 = 4 characters.
  const std::string text =
      Narrow(OrvaUtils::FromUtf16Le(reinterpret_cast<const std::uint8_t*>(reg.data()) + 2, (reg.size() - 2) / 2));
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"FontLinkMethods\"=dword:00000001"), std::string::npos) << text;
  EXPECT_EQ(text.find("IsEnabled"), std::string::npos) << "missing on the panel: left out";
  // The GDI setting is exported as the single FontLinkMethods value, not as a section for a
  // FontLink sub-key.
  EXPECT_EQ(text.find("FontLink]"), std::string::npos) << text;

  WithDescription([](CastrelHmiProjects& c) {
    // Each project is shown as its quoted name followed by its folder in parentheses. Then comes
    // "Custom fonts:" with each .ttc path on its own line.
    EXPECT_EQ(c.GetDetailsText(), L"\"Line1\" (\\MMCMemory\\Line1)\nCustom fonts:\n\\MMCMemory\\CopyToWindows\\Plant.ttc");
  });
}

// A panel without projects or custom fonts: the details say so in their own words.
TEST(CastrelHmiProjects, DetailsOfAPanelWithoutProjectsOrFonts) {
  HmiPanel panel;
  // A lone .ttf file is not a custom font, so the details report NONE.
  ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Plant.ttf", "not a collection"));
  Backup(kVrp, {{L"CastrelHMIProjects", {}}});
  WithDescription([](CastrelHmiProjects& c) {
    EXPECT_TRUE(c.Projects().empty());
    EXPECT_EQ(c.GetDetailsText(), L"No projects\nCustom fonts: NONE");
  });
}

// A copy of an X86 panel's file system below a folder: paths stored relative to it, the platform
// declared, and a restore on this ARM panel refused.
TEST(CastrelHmiProjects, BackupOfAnotherPanelsFileSystem) {
  HmiPanel panel;
  const std::wstring root = L"\\MMCMemory\\Backup\\Panel7";
  ASSERT_TRUE(Put(root + L"\\Data\\Line1\\Line1.hmiprj", "p"));
  ASSERT_TRUE(Put(root + L"\\Line0.hmiprj", "root project"));
  ASSERT_TRUE(Put(root + L"\\My Documents\\VELMARISstudioHMICE.boot", "tev"));
  // RootDir makes the component treat that folder as the root of the other panel's file system.
  Backup(kVrp, {{L"CastrelHMIProjects", {{L"RootDir", root}, {L"Platform", L"WinCE-X86"}}}});
  const std::string index = ReadEntry(kVrp, L"index.xml");
  // The project's path is stored relative to RootDir: \Data\Line1 instead of
  // \MMCMemory\Backup\Panel7\Data\Line1.
  EXPECT_NE(index.find("Name=\"Line1\" OriginalPath=\"\\Data\\Line1\""), std::string::npos) << index;
  // A project directly in RootDir keeps the full RootDir as its path instead of an empty relative
  // one.
  EXPECT_NE(index.find("Name=\"Line0\" OriginalPath=\"\\MMCMemory\\Backup\\Panel7\""), std::string::npos) << index;
  // The brand comes from the boot file found in My Documents below RootDir.
  EXPECT_NE(index.find("Brand=\"TEV\""), std::string::npos) << index;
  const std::set<std::string> stored = Entries(kVrp, L"FILESYSTEM");
  for (const char* name : {"Data\\Line1\\Line1.hmiprj", "Line0.hmiprj", "My Documents\\VELMARISstudioHMICE.boot"})
    EXPECT_EQ(stored.count(name), 1u) << name;
  WithDescription([](CastrelHmiProjects& c) { EXPECT_EQ(c.CheckCompatibility(), 4); });
  // The error text starts with the component's name.
  EXPECT_EQ(ErrorOf([] { Restore(kVrp, {{L"CastrelHMIProjects", {}}}); }), L"CastrelHMIProjects: Cannot restore on a different platform");
}

TEST(CastrelHmiProjects, RestoreStopsTheRuntimeAndPutsProjectsFontsAndSettingsBack) {
  HmiPanel panel;
  // The card must be attached before Line2 is put, so that the backup finds the SDMemory project.
  AttachCard(panel);
  ASSERT_TRUE(Put(L"\\MMCMemory\\Line1\\Line1.hmiprj", "line1"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\Line1\\RESOURCES\\Line1\\kept.hmiscr_c", "stored"));
  ASSERT_TRUE(Put(L"\\SDMemory\\Line2\\Line2.hmiprj", "line2"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Plant.ttc", "font"));
  SetDw(kLm, L"Comm\\HTTPD", L"IsEnabled", 1);
  SetDw(kLm, L"System\\GDI", L"FontLinkMethods", 1);
  Backup(kVrp, {{L"CastrelHMIProjects", {}}});
  // The repository bytes are kept so that the part without projects can start again from this
  // exact backup.
  const std::string original = ce::testing::ReadHostFile(panel.HostPath(kVrp));

  // The panel since: no memory card, changed files, compiled screens of its own, the runtime running.
  ce::DetachVolume(L"SDMemory");
  ASSERT_TRUE(Put(L"\\MMCMemory\\Line1\\Line1.hmiprj", "changed"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Plant.ttc", "changed"));
  const std::wstring screens = L"\\MMCMemory\\Line1\\RESOURCES\\Line1\\";
  // Only screen1 is expected to be deleted. The upper-case extension and the ".bak" suffix are
  // both expected to survive.
  for (const wchar_t* name : {L"screen1.hmiscr_c", L"screen2.HMISCR_C", L"screen3.hmiscr_c.bak"})
    ASSERT_TRUE(Put(screens + name, "compiled"));
  SetDw(kLm, L"Comm\\HTTPD", L"IsEnabled", 0);
  SetDw(kLm, L"System\\GDI", L"FontLinkMethods", 0);
  // Only the executable is put in this folder, so no stop program exists next to it.
  ASSERT_TRUE(Put(L"\\MMCMemory\\HMI\\CastrelHMICE.exe", "MZ"));
  SetSz(kLm, L"init", L"Launch80", L"\\MMCMemory\\HMI\\CastrelHMICE.exe");
  auto runtime = Start(L"\\MMCMemory\\HMI\\CastrelHMICE.exe", L"HmiRuntimeWnd");

  // A snapshot of every key and its values, so the keys the restore changes can be found
  // afterwards.
  const auto keysBefore = RegistryByKey();
  RestoreArea area;
  // The callback receives the component during the restore and copies the area it declares.
  const RestoreResult result = Restore(kVrp, {{L"CastrelHMIProjects", {}}}, [&](RestoreComponent& c) {
    area = dynamic_cast<CastrelHmiProjects&>(c).GetRestoreArea();
  });
  EXPECT_EQ(runtime->ExitCode(), 999u) << "no stop program: terminated";
  EXPECT_TRUE(result.reboot);
  EXPECT_EQ(Get(L"\\MMCMemory\\Line1\\Line1.hmiprj"), "line1");
  EXPECT_EQ(Get(L"\\MMCMemory\\CopyToWindows\\Plant.ttc"), "font");
  // The SDMemory project is skipped without an error, because the card is no longer attached.
  EXPECT_FALSE(Exists(L"\\SDMemory\\Line2")) << "skipped without a memory card";
  EXPECT_FALSE(Exists(screens + L"screen1.hmiscr_c"));
  EXPECT_TRUE(Exists(screens + L"screen2.HMISCR_C"));
  EXPECT_TRUE(Exists(screens + L"screen3.hmiscr_c.bak"));
  EXPECT_EQ(Get(screens + L"kept.hmiscr_c"), "stored") << "the stored screens come back with the project";
  EXPECT_EQ(GetDw(kLm, L"Comm\\HTTPD", L"IsEnabled"), 1u);
  EXPECT_EQ(GetDw(kLm, L"System\\GDI", L"FontLinkMethods"), 1u);
  // Checks every key that differs from the snapshot, or is new, against the declared area. A key
  // passes if it lies inside a declared key or inside the key of a declared value. Keys the
  // restore deleted are not visited.
  for (const auto& [key, values] : RegistryByKey()) {
    auto it = keysBefore.find(key);
    if (it != keysBefore.end() && it->second == values) continue;
    EXPECT_TRUE(std::any_of(area.registryKeys.begin(), area.registryKeys.end(),
                            [&](const std::wstring& k) { return IsInside(key, k, '\\'); }) ||
                std::any_of(area.registryValues.begin(), area.registryValues.end(),
                            [&](const auto& v) { return IsInside(key, v.first, '\\'); }))
        << "written outside the declared keys: " << key;
  }

  // Without projects: fonts and settings only, and no reboot.
  ce::testing::WriteHostFile(panel.HostPath(kVrp), original);
  // Replaces the whole Projects element with an empty one. 11 is the length of "</Projects>". For
  // example, start 100 and end 150 replace 61 characters, which covers the closing tag.
  EditIndex(panel.HostPath(kVrp), [](std::string& index) {
    const std::size_t start = index.find("<Projects>"), end = index.find("</Projects>");
    ASSERT_NE(start, std::string::npos);
    index.replace(start, end + 11 - start, "<Projects/>");
  });
  SetDw(kLm, L"System\\GDI", L"FontLinkMethods", 0);
  ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Plant.ttc", "changed"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\Line1\\Line1.hmiprj", "changed"));
  EXPECT_FALSE(Restore(kVrp, {{L"CastrelHMIProjects", {}}}).reboot);
  EXPECT_EQ(GetDw(kLm, L"System\\GDI", L"FontLinkMethods"), 1u);
  EXPECT_EQ(Get(L"\\MMCMemory\\CopyToWindows\\Plant.ttc"), "font");
  // With no projects in the description, the project file is left as it was changed.
  EXPECT_EQ(Get(L"\\MMCMemory\\Line1\\Line1.hmiprj"), "changed");
}

TEST(CastrelHmiProjects, DamagedDescriptions) {
  HmiPanel panel;
  ASSERT_TRUE(Put(L"\\MMCMemory\\Line1\\Line1.hmiprj", "p"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\CopyToWindows\\Plant.ttc", "font"));
  Backup(kVrp, {{L"CastrelHMIProjects", {}}});
  const std::string original = ce::testing::ReadHostFile(panel.HostPath(kVrp));
  struct Case {
    std::string from, to;
    std::wstring error;
  } cases[] = {
      {"<Projects>", "<Other>", L"'Projects' node is missing"},
      {"Name=\"Line1\"", "", L"Name or path missing for project"},
      {"OriginalPath=", "Path=", L"Name or path missing for project"},
      {"<CustomFont Path=", "<CustomFont File=", L"Path missing for custom font"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    ce::testing::WriteHostFile(panel.HostPath(kVrp), original);
    EditIndex(panel.HostPath(kVrp), [&](std::string& index) {
      ReplaceAll(index, c.from, c.to);
      // The closing tag is renamed too, so the document stays well-formed and Describe fails on
      // the missing node.
      if (c.from == "<Projects>") ReplaceAll(index, "</Projects>", "</Other>");
    });
    // Describe is driven directly, with BeginRepository and BeginComponent before it and
    // EndComponent after it, and without a RestoreManager.
    zip::ZipReader reader(kVrp);
    XmlRestore xml(reader);
    xml.BeginRepository();
    xml.BeginComponent(L"CastrelHMIProjects");
    RecordingRepository repository;
    CastrelHmiProjects component(repository);
    EXPECT_EQ(ErrorOf([&] { component.Describe(xml); }), c.error);
    xml.EndComponent();
  }
}

}  // namespace
