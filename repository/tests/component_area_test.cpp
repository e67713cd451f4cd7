// A component's area: which registry content and which panel paths it covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "OrvaUtils/RegistryTree.h"
#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentArea.h"
#include "repository/PanelPlaces.h"
#include "repository/ProtectedPlaces.h"

using namespace repository;
namespace Reg = OrvaUtils::Registry;

namespace {

// The area's verdict on a tree holding one value (or, with an empty name, one empty key).
std::optional<std::wstring> Outside(const ComponentArea& area, const std::wstring& path, const std::wstring& name) {
  Reg::RegistryTree tree;
  std::wstring root, sub;
  // Splits at the first backslash into the root name and the rest; for example,
  // "HKEY_LOCAL_MACHINE\Printers\PCL" gives root HKEY_LOCAL_MACHINE and sub "Printers\PCL".
  OrvaUtils::SplitFirst(path, L'\\', root, sub);
  Reg::Key& key = tree.GetOrCreateKey(Reg::RootKeyNames::Instance().GetHandle(root), sub);
  // Without a name the key stays empty, which checks how the area judges a key that was created
  // with no values.
  if (!name.empty()) key.AddValue(std::make_unique<Reg::RegSzValue>(name, L"x"));
  // An empty optional means everything in the tree is covered; otherwise the text describes a
  // place outside the area, in the form the later expectations check.
  return area.FindOutside(tree);
}

TEST(ComponentArea, RegistryContentInsideAndOutside) {
  ComponentArea area;
  // Per the cases below, Key covers a key and everything beneath it, ignoring case. Value covers
  // one name pattern at exactly one path, where ** spans intermediate key levels (one and two are
  // tested) and * spans exactly one. ValueBelow covers a name at a key and at any key beneath it.
  area.Key(L"HKEY_LOCAL_MACHINE\\Printers")
      .Value(L"HKEY_LOCAL_MACHINE\\init", L"Launch##")
      .Value(L"HKEY_LOCAL_MACHINE\\Comm\\**\\Parms\\TcpIp", L"IpAddress")
      .ValueBelow(L"HKEY_LOCAL_MACHINE\\Drivers", L"Type")
      .Value(L"HKEY_CURRENT_USER\\Control Panel\\*", L"Locale");
  // Each case builds a fresh tree holding a single value, or an empty key when the name is empty,
  // and states whether the area should cover it.
  const struct {
    const wchar_t* path;
    const wchar_t* name;
    bool inside;
  } cases[] = {
      {L"HKEY_LOCAL_MACHINE\\Printers", L"Default", true},
      {L"HKEY_LOCAL_MACHINE\\printers\\PCL\\Deep", L"Driver", true},  // case ignored, anything below
      {L"HKEY_LOCAL_MACHINE\\Printers", L"", true},                   // an empty key of its own
      {L"HKEY_LOCAL_MACHINE\\PrintersX", L"Default", false},
      {L"HKEY_LOCAL_MACHINE\\init", L"Launch07", true},
      {L"HKEY_LOCAL_MACHINE\\init", L"Launch7", false},
      {L"HKEY_LOCAL_MACHINE\\init", L"Launch0x", false},
      {L"HKEY_LOCAL_MACHINE\\init", L"BootVars", false},
      {L"HKEY_LOCAL_MACHINE\\init\\Sub", L"Launch07", false},
      {L"HKEY_LOCAL_MACHINE\\init", L"", false},  // created for nothing
      {L"HKEY_LOCAL_MACHINE\\Comm\\DM9CE1\\Parms\\TcpIp", L"IpAddress", true},
      {L"HKEY_LOCAL_MACHINE\\Comm\\ETH\\DM9CE1\\Parms\\TcpIp", L"IpAddress", true},
      {L"HKEY_LOCAL_MACHINE\\Comm\\DM9CE1\\Parms\\TcpIp", L"Gateway", false},
      {L"HKEY_LOCAL_MACHINE\\Comm\\DM9CE1\\Parms", L"IpAddress", false},
      {L"HKEY_LOCAL_MACHINE\\Drivers", L"Type", true},
      {L"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Serial1", L"Type", true},
      {L"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Serial1", L"Dll", false},
      {L"HKEY_CURRENT_USER\\Control Panel\\International", L"Locale", true},
      {L"HKEY_CURRENT_USER\\Control Panel\\International\\Sub", L"Locale", false},
      {L"HKEY_USERS\\Default", L"x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(std::wstring(c.path) + L" " + c.name));
    const std::optional<std::wstring> outside = Outside(area, c.path, c.name);
    // !outside is true when FindOutside found nothing; on a mismatch, the reported outside place
    // is printed.
    EXPECT_EQ(!outside, c.inside) << (outside ? OrvaUtils::WideToUtf8(*outside) : "");
  }
  // A value outside the area is reported as its key path followed by the value name in quotes.
  EXPECT_EQ(Outside(area, L"HKEY_LOCAL_MACHINE\\init", L"BootVars"), L"HKEY_LOCAL_MACHINE\\init \"BootVars\"");
  // An uncovered key is reported at the first level below the root that the area does not reach
  // (Software here, not Software\X), and without the value name.
  EXPECT_EQ(Outside(area, L"HKEY_LOCAL_MACHINE\\Software\\X", L"v"), L"HKEY_LOCAL_MACHINE\\Software");

  // Values directly under a root are never written, so they are never outside.
  Reg::RegistryTree tree;
  // Uses GetRootKey so the value sits on the root itself rather than on a sub-key.
  tree.GetRootKey(ce::HKEY_LOCAL_MACHINE).AddValue(std::make_unique<Reg::RegSzValue>(L"root", L"x"));
  EXPECT_FALSE(area.FindOutside(tree));

  // AnyKey makes the area cover any registry content, while a default-constructed area covers
  // none, as the next two expectations show.
  ComponentArea any;
  any.AnyKey();
  EXPECT_FALSE(Outside(any, L"HKEY_LOCAL_MACHINE\\init", L"Launch07"));
  EXPECT_TRUE(Outside(ComponentArea(), L"HKEY_LOCAL_MACHINE\\init", L"Launch07"));
}

TEST(ComponentArea, PathsInsideFoldersAndKeptOnes) {
  ComponentArea area;
  // Claims, install destinations and kept paths chain in one statement; CoversPath below checks
  // the install's destination, \NANDFlash\Tool.
  area.ClaimFolder(L"\\MMCMemory\\App").Install(L"X\\WinCE-ARM", L"\\NANDFlash\\Tool").Keep(L"\\MMCMemory\\App\\Keep");
  // Covered: the claimed folder itself, anything beneath it in any letter case, and paths under
  // the install destination.
  for (const wchar_t* inside : {L"\\MMCMemory\\App", L"\\mmcmemory\\app\\a.txt", L"\\NANDFlash\\Tool\\b\\c"})
    EXPECT_TRUE(area.CoversPath(inside)) << OrvaUtils::WideToUtf8(inside);
  // Refused: a sibling sharing the prefix, the parent, a path with .. segments, one without the
  // leading backslash, one with a colon, one with a trailing backslash, and the empty string.
  for (const wchar_t* outside : {L"\\MMCMemory\\AppX", L"\\MMCMemory", L"\\MMCMemory\\App\\..\\..\\Windows",
                                 L"MMCMemory\\App\\a", L"\\MMCMemory\\App\\a:b", L"\\MMCMemory\\App\\", L""})
    EXPECT_FALSE(area.CoversPath(outside)) << OrvaUtils::WideToUtf8(outside);
  // IsKept ignores case but matches whole path segments, so Keeper does not fall under Keep.
  EXPECT_TRUE(area.IsKept(L"\\MMCMemory\\App\\KEEP\\x"));
  EXPECT_FALSE(area.IsKept(L"\\MMCMemory\\App\\Keeper"));
  // Claiming the single backslash covers every absolute path.
  EXPECT_TRUE(ComponentArea().ClaimFolder(L"\\").CoversPath(L"\\Windows\\x"));
}

// Per these cases: # stands for one digit, * for any run of characters including none, and ? needs
// a character; matching ignores case.
TEST(ComponentArea, NamePatterns) {
  const struct {
    const wchar_t* pattern;
    const wchar_t* text;
    bool matches;
  } cases[] = {
      {L"Launch##", L"Launch07", true}, {L"Launch##", L"launch99", true}, {L"Launch##", L"Launch7", false},
      {L"a*b", L"ab", true},            {L"a*b", L"axxb", true},         {L"a*b", L"axxbc", false},
      {L"*", L"", true},                {L"?", L"", false},              {L"*x*", L"abxcd", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesNamePattern(c.pattern, c.text), c.matches) << OrvaUtils::WideToUtf8(c.text);
}

}  // namespace

// The places no area may hold, whatever the component declares: a folder another component's
// programs occupy is refused both ways (inside it, or holding it) to a claim, its own is not; what
// an installation adds is judged entry by entry, so adding to a runtime's folder or a volume's root
// passes here, but nothing goes into the manager's folders.
TEST(ProtectedPlaces, RefusedWhateverTheAreaDeclares) {
  // Allows the Fonts component names in the boot copy folder that are longer than four characters
  // and end in .ttc; the Fonts cases below rely on this.
  AllowInBootCopyFolder(L"Fonts", [](const std::wstring& name) {
    return name.size() > 4 && name.substr(name.size() - 4) == L".ttc";
  });
  PanelPlaces panel;
  // The true third field sets this folder apart: adding entries into it is refused, while adding
  // into the runtime folder below passes.
  panel.AddFolder({L"\\MMCMemory\\Vestrum", L"ORVAVestrum", true});
  panel.AddFolder({L"\\MMCMemory\\Tessaryn Runtime", L"TessarynRuntime"});
  panel.AddFolder({L"\\NANDFlash\\App\\Data", L"Other"});
  ComponentArea plain;
  // With this area the system file path passes, while the plain area is refused the same file.
  ComponentArea systemFile;
  systemFile.SystemFile(L"\\Windows\\MPI_api.dll");
  // The constructor flag marks a clone area. A clearing install over the whole volume still hits
  // the manager's folder unless that folder is kept, as the two clone cases show.
  ComponentArea clone(true);
  clone.WholeVolumes().Install(L"FILESYSTEM\\MMCMemory", L"\\MMCMemory", ComponentArea::kClearsDestination);
  ComponentArea cloneKeepingTheManager(true);
  cloneKeepingTheManager.WholeVolumes()
      .Install(L"FILESYSTEM\\MMCMemory", L"\\MMCMemory", ComponentArea::kClearsDestination)
      .Keep(L"\\MMCMemory\\Vestrum");
  // WholeVolumes outside a clone does not lift the refusal of a volume root.
  ComponentArea wholeOutsideClone;
  wholeOutsideClone.WholeVolumes();
  ComponentArea adds;
  // Destinations that add into another component's folder, the manager's folder, volume roots, the
  // boot copy folder and one of its sub-folders.
  adds.Install(L"Extra\\Drivers", L"\\MMCMemory\\Tessaryn Runtime\\Drivers")
      .Install(L"Extra\\Vestrum", L"\\MMCMemory\\Vestrum\\Extra")
      .Install(L"Extra\\Tool", L"\\NANDFlash\\App")
      .Install(L"Extra\\Licence", L"\\NANDFlash")
      .Install(L"Extra\\Project", L"\\MMCMemory")
      .Install(L"Extra\\Fonts", L"\\MMCMemory\\CopyToWindows\\Fonts")
      .Install(L"Extra\\Copied", L"\\MMCMemory\\CopyToWindows");
  ComponentArea clears;
  // A clearing install inside another component's folder is refused, whereas the non-clearing
  // Drivers install in adds passes.
  clears.Install(L"Extra\\Runtime", L"\\MMCMemory\\Tessaryn Runtime\\Sub", ComponentArea::kClearsDestination);
  // An empty problem means the place is accepted; otherwise it holds the expected reason text.
  const struct {
    const wchar_t* component;
    const ComponentArea* area;
    const wchar_t* place;
    const wchar_t* problem;
  } cases[] = {
      {L"Extra", &plain, L"\\MMCMemory\\Extra", L""},
      {L"Extra", &plain, L"\\Temp", L""},  // the working folder
      {L"Extra", &plain, L"\\", L"the panel's root"},
      {L"Extra", &plain, L"\\MMCMemory", L"a volume root"},
      {L"Extra", &wholeOutsideClone, L"\\MMCMemory", L"a volume root"},
      {L"FileSystem", &clone, L"\\MMCMemory", L"the folder \\MMCMemory\\Vestrum of ORVAVestrum"},
      {L"FileSystem", &cloneKeepingTheManager, L"\\MMCMemory", L""},
      {L"FileSystem", &clone, L"\\RegPart", L"the registry store"},
      {L"Extra", &plain, L"\\regpart\\Windows", L"the registry store"},
      {L"Extra", &plain, L"\\Windows\\StartUp", L"the system folder"},
      {L"Extra", &plain, L"\\Windows\\MPI_api.dll", L"the system folder"},  // not its system file
      {L"MPIServer", &systemFile, L"\\windows\\mpi_api.dll", L""},
      {L"Extra", &plain, L"\\MMCMemory\\..\\Windows", L"not a plain panel path"},
      {L"Extra", &plain, L"\\mmcmemory\\VESTRUM\\UsbLogins.xml", L"the folder \\MMCMemory\\Vestrum of ORVAVestrum"},
      {L"ORVAVestrum", &plain, L"\\MMCMemory\\Vestrum", L""},
      {L"CastrelHMI", &plain, L"\\MMCMemory\\Tessaryn Runtime",
       L"the folder \\MMCMemory\\Tessaryn Runtime of TessarynRuntime"},
      {L"CastrelHMIProjects", &plain, L"\\MMCMemory\\Vestrum2", L""},  // whole names only
      {L"Extra", &plain, L"\\NANDFlash\\App", L"the folder \\NANDFlash\\App\\Data of Other"},  // holding it
      {L"Extra", &adds, L"\\MMCMemory\\Tessaryn Runtime\\Drivers", L""},
      {L"Extra", &adds, L"\\NANDFlash\\App", L""},
      {L"Extra", &adds, L"\\NANDFlash", L""},   // a volume's root, added to
      {L"Extra", &adds, L"\\MMCMemory", L""},   // holding the manager's folder: each entry is judged
      {L"Extra", &adds, L"\\MMCMemory\\CopyToWindows\\Fonts", L""},  // a sub-folder is the technician's
      {L"Extra", &adds, L"\\MMCMemory\\CopyToWindows", L"the folder the boot copies into \\Windows"},
      {L"Extra", &adds, L"\\MMCMemory\\Vestrum\\Extra", L"the folder \\MMCMemory\\Vestrum of ORVAVestrum"},
      {L"Extra", &clears, L"\\MMCMemory\\Tessaryn Runtime\\Sub",
       L"the folder \\MMCMemory\\Tessaryn Runtime of TessarynRuntime"},
      // The files the boot copies into the system folder.
      {L"Extra", &plain, L"\\MMCMemory\\CopyToWindows", L"the folder the boot copies into \\Windows"},
      {L"Extra", &plain, L"\\mmcmemory\\copytowindows\\run.exe", L"the folder the boot copies into \\Windows"},
      {L"Extra", &plain, L"\\MMCMemory\\CopyToWindows\\Symbols.ttc", L"the folder the boot copies into \\Windows"},
      {L"Fonts", &plain, L"\\MMCMemory\\CopyToWindows\\Symbols.ttc", L""},
      {L"Fonts", &plain, L"\\MMCMemory\\CopyToWindows\\Symbols.ttc.exe", L"the folder the boot copies into \\Windows"},
      {L"Fonts", &plain, L"\\MMCMemory\\CopyToWindows\\Sub\\Symbols.ttc", L""},
      {L"Fonts", &plain, L"\\MMCMemory\\CopyToWindows", L"the folder the boot copies into \\Windows"},
      {L"FileSystem", &cloneKeepingTheManager, L"\\MMCMemory\\CopyToWindows", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.place));
    // A place the area does not list is judged as a claim.
    ComponentArea area = *c.area;
    const auto& folders = area.Folders();
    // Places the area already lists as folders are judged as declared, not claimed again.
    if (std::find(folders.begin(), folders.end(), std::wstring(c.place)) == folders.end()) area.ClaimFolder(c.place);
    EXPECT_EQ(ProtectedPlaceProblem(c.component, area, c.place, panel), c.problem);
  }
  // With two claims, CheckProtectedPlaces throws for the offending one, and the message names the
  // component, the place and the reason.
  ComponentArea holding;
  holding.ClaimFolder(L"\\MMCMemory\\Extra").ClaimFolder(L"\\MMCMemory");
  try {
    CheckProtectedPlaces(L"Extra", holding, panel);
    ADD_FAILURE() << "not refused";
  } catch (const OrvaUtils::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"Extra may not write to '\\MMCMemory': a volume root");
  }
}

// What an installation adds lands entry by entry: never in the system's places or the manager's
// folders; another component's program there is kept aside, not refused; the clone's whole volumes
// bring every program back.
TEST(ProtectedPlaces, EachEntryAnInstallationAdds) {
  PanelPlaces panel;
  panel.AddFolder({L"\\MMCMemory\\Vestrum", L"ORVAVestrum", true});
  panel.AddFolder({L"\\MMCMemory\\CastrelHMI", L"CastrelHMI"});
  // AddProgram records a program file and its owner; the cases below expect another component's
  // entry at that path to be kept aside for the owner rather than refused.
  panel.AddProgram({L"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe", L"CastrelHMI"});
  panel.AddProgram({L"\\MMCMemory\\Vestrum\\VestrumHelper.exe", L"ORVAVestrum"});
  ComponentArea adds;
  ComponentArea clone(true);
  clone.WholeVolumes();
  // keptFor is the component whose program ProgramOwnerKeptAside reports as set aside, or empty
  // when there is none.
  const struct {
    const wchar_t* component;
    const ComponentArea* area;
    const wchar_t* entry;
    const wchar_t* problem;
    const wchar_t* keptFor;
  } cases[] = {
      {L"Extra", &adds, L"\\MMCMemory\\CastrelHMI\\Drivers\\profinet.dll", L"", L""},
      {L"Extra", &adds, L"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe", L"", L"CastrelHMI"},
      {L"Extra", &adds, L"\\mmcmemory\\castrelhmi\\CASTRELHMICE.EXE", L"", L"CastrelHMI"},
      {L"CastrelHMI", &adds, L"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe", L"", L""},
      {L"Extra", &adds, L"\\MMCMemory\\Vestrum\\UsbLogins.xml", L"the folder \\MMCMemory\\Vestrum of ORVAVestrum", L""},
      {L"Extra", &adds, L"\\MMCMemory\\CopyToWindows\\x.exe", L"the folder the boot copies into \\Windows", L""},
      {L"Extra", &adds, L"\\MMCMemory\\CopyToWindows\\Fonts\\x.ttf", L"", L""},
      {L"Extra", &adds, L"\\Windows\\x.dll", L"the system folder", L""},
      {L"Extra", &adds, L"\\MMCMemory\\SdRoot.hmiprj", L"", L""},
      {L"FileSystem", &clone, L"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe", L"", L""},
      {L"FileSystem", &clone, L"\\MMCMemory\\CopyToWindows\\x.exe", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.entry));
    // Each entry is checked twice: once for its place problem and once, separately, for the owner
    // whose program is kept aside.
    EXPECT_EQ(EntryPlaceProblem(c.component, *c.area, c.entry, panel), c.problem);
    EXPECT_EQ(ProgramOwnerKeptAside(c.component, *c.area, c.entry, panel), c.keptFor);
  }
}
