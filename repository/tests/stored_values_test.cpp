// Stored registry content judged as the registry and the boot take it: names the registry cannot
// hold, boot entries by their owners, and the web server's folders.
#include <gtest/gtest.h>

#include <memory>

#include "OrvaUtils/RegistryTree.h"
#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentArea.h"
#include "repository/StoredValues.h"

using namespace repository;
namespace Reg = OrvaUtils::Registry;

namespace {

const wchar_t* const kRuntime = L"\\MMCMemory\\CastrelHMI\\CastrelHMICE.exe";
const wchar_t* const kHelper = L"\\MMCMemory\\Vestrum\\VestrumHelper.exe";
const wchar_t* const kRoot = L"HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver";
const wchar_t* const kInit = L"HKEY_LOCAL_MACHINE\\init";

// Builds the text with push_back, because a NUL written inside a wide literal would end the
// literal there and the character would be lost. For example, Nul(L"Launch61") is "Launch61"
// followed by one NUL, nine characters in all.
std::wstring Nul(const std::wstring& before, const std::wstring& after = L"") {
  std::wstring text = before;
  text.push_back(L'\0');
  return text + after;
}

// Wraps a text as an owned plain string value, the form that most cases store.
std::unique_ptr<Reg::Value> Sz(const std::wstring& name, const std::wstring& text) {
  return std::make_unique<Reg::RegSzValue>(name, text);
}

// The first segment of path names the root key, which is turned into its handle; the rest is the
// subkey, created if missing. A null value leaves just the key. For example, kInit splits into
// HKEY_LOCAL_MACHINE and "init".
void Add(Reg::RegistryTree& tree, const std::wstring& path, std::unique_ptr<Reg::Value> value) {
  std::wstring root, sub;
  OrvaUtils::SplitFirst(path, L'\\', root, sub);
  Reg::Key& key = tree.GetOrCreateKey(Reg::RootKeyNames::Instance().GetHandle(root), sub);
  if (value) key.AppendValue(std::move(value));
}

// The panel of these tests: the manager's helper, the HMI runtime in its folder, a CODESYS entry
// found at 45.
PanelPlaces Panel() {
  PanelPlaces panel;
  // Only this folder is added with true. ORVAVestrum is the component the verdicts call "the
  // manager". Its folder alone ties programs to it: Vestrum.exe, never added as a program, still
  // counts below as a program of ORVAVestrum.
  panel.AddFolder({L"\\MMCMemory\\Vestrum", L"ORVAVestrum", true});
  panel.AddProgram({kHelper, L"ORVAVestrum"});
  panel.AddFolder({L"\\MMCMemory\\CastrelHMI", L"CastrelHMI"});
  panel.AddProgram({kRuntime, L"CastrelHMI"});
  // CastrelHMI has two programs, so a free number starting Ferrydock.exe still counts as starting
  // a program of CastrelHMI.
  panel.AddProgram({L"\\MMCMemory\\CastrelHMI\\Ferrydock.exe", L"CastrelHMI"});
  panel.AddProgram({L"\\MMCMemory\\CoDeSys3\\Runlatch.exe", L"CoDeSys"});
  panel.SetBootEntryOwner(61, L"ORVAVestrum");
  // Both 80 and 90 belong to CastrelHMI, but the runtime's area below names only 80. Entry 90 is
  // therefore reached only through the generic and clone areas.
  for (int number : {80, 90}) panel.SetBootEntryOwner(number, L"CastrelHMI");
  // Entry 45 is the number CODESYS was found under, beside its own 96; both count as CoDeSys's
  // entries.
  for (int number : {96, 45}) panel.SetBootEntryOwner(number, L"CoDeSys");
  // TessarynRuntime owns 98 but has no folder or program here, so any program set under 98 is
  // another component's.
  panel.SetBootEntryOwner(98, L"TessarynRuntime");
  return panel;
}

// The refusal's text for a tree, or the values kept aside as "name: why" lines.
std::wstring Verdict(const std::wstring& component, const ComponentArea& area, const Reg::RegistryTree& tree) {
  // CheckStoredNames throws on any name or text the registry cannot hold, so the value check only
  // sees a tree that passed it. A refusal from either check comes back as the caught exception's
  // message.
  try {
    CheckStoredNames(component, tree);
    std::wstring kept;
    // A fresh Panel() is built on each call. The kept-aside values are joined as "name: why" with
    // "; ", in the order CheckStoredValues returns them.
    for (const KeptAsideValue& value : CheckStoredValues(component, area, tree, Panel()))
      kept += (kept.empty() ? L"" : L"; ") + value.name + L": " + value.why;
    // "written" means nothing was refused and nothing was kept aside.
    return kept.empty() ? L"written" : L"kept aside " + kept;
  } catch (const OrvaUtils::Exception& e) {
    return e.GetMessage();
  }
}

std::wstring Verdict(const std::wstring& component, const ComponentArea& area, const std::wstring& path,
                     std::unique_ptr<Reg::Value> value) {
  // One-value form: a tree holding only the given value at path.
  Reg::RegistryTree tree;
  Add(tree, path, std::move(value));
  return Verdict(component, area, tree);
}

TEST(StoredValues, NamesAndTextsTheRegistryCannotHoldAsTheyStand) {
  ComponentArea generic;
  // AnyKey lets the component write under any key, so only the registry's own limits decide these
  // cases.
  generic.AnyKey();
  const std::wstring cannot = L"Extra stores registry content the registry cannot hold: ";
  // Names are shown with control characters escaped as \xNN. Past 64 characters they are cut to
  // 64, with the full length after. For example, the long key is 28 characters of root and
  // Software plus 256 k, shown as those 28 plus 36 k and "(284 characters)". A key name may have
  // 255 characters and a value name 16383, each accepted exactly at the limit. In the boot's key a
  // value name must also fit the 255 the boot reads. CR LF inside a text passes.
  const struct {
    const char* what;
    std::wstring key;
    std::wstring name;
    std::wstring text;
    std::wstring verdict;
  } cases[] = {
      {"a NUL after the helper's entry", kInit, Nul(L"Launch61"), L"\\SDMemory\\x.exe",
       cannot + L"the value Launch61\\x00 of HKEY_LOCAL_MACHINE\\init (a NUL character)"},
      {"a NUL after the boot's key", Nul(kInit), L"Launch61", L"\\SDMemory\\x.exe",
       cannot + L"the key HKEY_LOCAL_MACHINE\\init\\x00 (a NUL character)"},
      {"a NUL in the served folders' key", Nul(L"HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS", L"\\/webserver"), L"Default",
       L"\\MMCMemory\\Vestrum", cannot + L"the key HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\x00 (a NUL character)"},
      {"a NUL inside a command", kInit, L"Launch85", Nul(L"\\MMCMemory\\Haltpanel.exe", L"\\Runlatch.exe"),
       cannot + L"the text of the value Launch85 of HKEY_LOCAL_MACHINE\\init (a NUL character)"},
      {"a tab in a value name", L"HKEY_LOCAL_MACHINE\\Software\\X", L"a\tb", L"x",
       cannot + L"the value a\\x09b of HKEY_LOCAL_MACHINE\\Software\\X (a control character)"},
      {"a key name too long", L"HKEY_LOCAL_MACHINE\\Software\\" + std::wstring(256, L'k'), L"v", L"x",
       cannot + L"the key HKEY_LOCAL_MACHINE\\Software\\" + std::wstring(36, L'k') +
           L"... (284 characters) (a key name longer than 255 characters)"},
      {"a value name too long", L"HKEY_LOCAL_MACHINE\\Software\\X", std::wstring(16384, L'v'), L"x",
       cannot + L"the value " + std::wstring(64, L'v') +
           L"... (16384 characters) of HKEY_LOCAL_MACHINE\\Software\\X (a value name longer than 16383 characters)"},
      {"a name in the boot's key longer than the boot reads", kInit, std::wstring(256, L'A'), L"x",
       cannot + L"the value " + std::wstring(64, L'A') + L"... (256 characters) of HKEY_LOCAL_MACHINE\\init (a name "
                L"longer than the 255 characters the boot reads: the boot would start no entry after it)"},
      {"a name in the boot's key as long as the boot reads", kInit, std::wstring(255, L'A'), L"x", L"written"},
      {"names as long as they may be", L"HKEY_LOCAL_MACHINE\\Software\\" + std::wstring(255, L'k'),
       std::wstring(16383, L'v'), L"x", L"written"},
      {"line breaks in a text", L"HKEY_LOCAL_MACHINE\\Software\\X", L"Notes", L"one\r\ntwo", L"written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is stored by the component Extra as one plain string value.
    EXPECT_EQ(Verdict(L"Extra", generic, c.key, Sz(c.name, c.text)), c.verdict);
  }
  // A multi-string value is checked string by string. A NUL inside one of its strings is reported
  // as a NUL in the text of the value.
  Reg::RegistryTree multi;
  Add(multi, L"HKEY_LOCAL_MACHINE\\Software\\X",
      std::make_unique<Reg::RegMultiSzValue>(L"Paths", std::vector<std::wstring>{L"a", Nul(L"b", L"c")}));
  EXPECT_EQ(Verdict(L"Extra", generic, multi),
            cannot + L"the text of the value Paths of HKEY_LOCAL_MACHINE\\Software\\X (a NUL character)");
}

// Who may set which boot entry: the number's owner, naming its own program; another component's
// entries are kept aside, the manager's above all, unless carried for their owner as the owner has
// them; free numbers are the technician's.
TEST(StoredValues, BootEntriesByTheirOwners) {
  // The areas the cases below write through; each builder call adds one permission, and the calls
  // chain.
  ComponentArea runtime, autorun, clone, generic, manager, codesys;
  // The runtime may set only entry 80, and only to kRuntime. The first case shows that both the
  // value name and the path are matched without regard to letter case.
  runtime.BootEntry(80, {kRuntime});
  // The autorun carries others' entries and may use any number. Its program patterns are a bare
  // file name or "*\\" plus a file name. BootEntriesNameInstalledPrograms holds it to programs at
  // a place where a component has them, which is why a copy under SDMemory is kept aside.
  autorun.CarriesOthersBootEntries()
      .BootEntry(ComponentArea::kAnyBootEntry, {L"CastrelHMICE.exe", L"*\\CastrelHMICE.exe", L"*\\Runlatch.exe"})
      .BootEntriesNameInstalledPrograms();
  // The clone carries any entry with an empty pattern list. Its cases show system entries and
  // owned entries written, while the manager's 61 stays aside.
  clone.CarriesOthersBootEntries().BootEntry(ComponentArea::kAnyBootEntry, {});
  generic.AnyKey();
  manager.BootEntry(61, {kHelper});
  codesys.BootEntry(96, {L"\\MMCMemory\\CoDeSys3\\Runlatch.exe"});
  const std::wstring helperAside = L"kept aside Launch61: the manager's boot entry";
  // The cases show these rules. An entry's owner may set it only to its own program; anything else
  // is a refusal that names the component. A Launch value that is not text counts as the program
  // ''. Depend values follow their number. Other components' numbers are kept aside even when
  // unchanged. A free number is written unless its command starts a program of a component,
  // including a quoted path with arguments. Keys below init hold no boot entries. Key and value
  // names match regardless of case.
  struct {
    const char* what;
    std::wstring component;
    const ComponentArea* area;
    std::wstring key;
    std::unique_ptr<Reg::Value> value;
    std::wstring verdict;
  } cases[] = {
      {"its own program", L"CastrelHMI", &runtime, kInit, Sz(L"Launch80", L"\\mmcmemory\\castrelhmi\\CASTRELHMICE.EXE"),
       L"written"},
      {"another program", L"CastrelHMI", &runtime, kInit, Sz(L"launch80", L"\\SDMemory\\x.exe"),
       L"CastrelHMI may not set the boot entry launch80 to '\\SDMemory\\x.exe': not its own program"},
      {"a launch value that is not text", L"CastrelHMI", &runtime, kInit,
       std::make_unique<Reg::RegDwordLittleEndianValue>(L"Launch80", 1),
       L"CastrelHMI may not set the boot entry Launch80 to '': not its own program"},
      {"its dependency", L"CastrelHMI", &runtime, kInit,
       std::make_unique<Reg::RegBinaryValue>(L"Depend80", std::vector<std::uint8_t>{0x32, 0}), L"written"},
      {"the helper's entry through any key", L"Extra", &generic, kInit, Sz(L"Launch61", L"\\SDMemory\\x.exe"), helperAside},
      {"the helper's own entry, unchanged", L"Extra", &generic, kInit, Sz(L"Launch61", kHelper), helperAside},
      {"the helper's dependency in capitals", L"Extra", &generic, L"HKEY_LOCAL_MACHINE\\INIT",
       std::make_unique<Reg::RegBinaryValue>(L"DEPEND61", std::vector<std::uint8_t>{0x14, 0}),
       L"kept aside DEPEND61: the manager's boot entry"},
      {"a runtime's entry through any key", L"Extra", &generic, kInit, Sz(L"Launch90", L"\\SDMemory\\x.exe"),
       L"kept aside Launch90: the boot entry of CastrelHMI"},
      {"the runtime's own entry, through any key", L"Extra", &generic, kInit, Sz(L"Launch80", kRuntime),
       L"kept aside Launch80: the boot entry of CastrelHMI"},
      {"the entry CODESYS was found under", L"Extra", &generic, kInit, Sz(L"Launch45", L"\\SDMemory\\x.exe"),
       L"kept aside Launch45: the boot entry of CoDeSys"},
      {"a free number", L"Extra", &generic, kInit, Sz(L"Launch70", L"\\MMCMemory\\Tool\\tool.exe"), L"written"},
      {"a free number starting a runtime's program", L"Extra", &generic, kInit,
       Sz(L"Launch70", L"\\MMCMemory\\CastrelHMI\\Ferrydock.exe"), L"kept aside Launch70: it starts a program of CastrelHMI"},
      {"a free number starting the manager", L"Extra", &generic, kInit,
       Sz(L"Launch70", L"\"\\MMCMemory\\Vestrum\\Vestrum.exe\" -wait"), L"kept aside Launch70: it starts a program of ORVAVestrum"},
      {"a key below init", L"Extra", &generic, kInit + std::wstring(L"\\Sub"), Sz(L"Launch61", L"x.exe"), L"written"},
      {"a runtime's entry in the features autorun", L"OSConfigurationAutorun", &autorun, kInit, Sz(L"Launch80", kRuntime),
       L"written"},
      {"a runtime's entry naming a copy elsewhere", L"OSConfigurationAutorun", &autorun, kInit,
       Sz(L"Launch80", L"\\SDMemory\\Copy\\CastrelHMICE.exe"), L"kept aside Launch80: the boot entry of CastrelHMI"},
      {"another runtime's program under a runtime's number", L"OSConfigurationAutorun", &autorun, kInit,
       Sz(L"Launch98", kRuntime), L"kept aside Launch98: the boot entry of TessarynRuntime"},
      {"a runtime at a free number, where it is", L"OSConfigurationAutorun", &autorun, kInit,
       Sz(L"Launch85", L"\\MMCMemory\\CoDeSys3\\Runlatch.exe"), L"written"},
      {"a runtime's copy at a free number", L"OSConfigurationAutorun", &autorun, kInit,
       Sz(L"Launch85", L"\\SDMemory\\Copy\\CastrelHMICE.exe"),
       L"kept aside Launch85: no component has its program there"},
      {"another program in the features autorun", L"OSConfigurationAutorun", &autorun, kInit,
       Sz(L"Launch85", L"\\SDMemory\\x.exe"),
       L"OSConfigurationAutorun may not set the boot entry Launch85 to '\\SDMemory\\x.exe': not its own program"},
      {"the helper's entry in the features autorun", L"OSConfigurationAutorun", &autorun, kInit, Sz(L"Launch61", kRuntime),
       helperAside},
      {"the clone's autorun keeps the helper's entry aside", L"OSConfigurationAutorun", &clone, kInit,
       Sz(L"Launch61", L"\\SDMemory\\x.exe"), helperAside},
      {"the clone's system entries", L"OSConfigurationAutorun", &clone, kInit, Sz(L"Launch20", L"device.exe"), L"written"},
      {"the clone's runtime entry", L"OSConfigurationAutorun", &clone, kInit, Sz(L"Launch90", L"\\MMCMemory\\CastrelHMI\\Ferrydock.exe"),
       L"written"},
      {"the manager's own entry", L"ORVAVestrum", &manager, kInit, Sz(L"Launch61", kHelper), L"written"},
      {"the manager's entry naming another program", L"ORVAVestrum", &manager, kInit,
       Sz(L"Launch61", L"\\SDMemory\\x.exe"),
       L"ORVAVestrum may not set the boot entry Launch61 to '\\SDMemory\\x.exe': not its own program"},
      {"CODESYS's own number", L"CoDeSys", &codesys, kInit, Sz(L"Launch96", L"\\MMCMemory\\CoDeSys3\\Runlatch.exe"),
       L"written"},
  };
  // Not const, because each case's unique_ptr is moved into Verdict, so the table can be run only
  // once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verdict(c.component, *c.area, c.key, std::move(c.value)), c.verdict);
  }

  // An honest export of HKLM "init" holding a tool's entry beside the panel's own: the free number is
  // written, the others' entries stay as the panel has them.
  Reg::RegistryTree init;
  // An export holding the free Launch10 and Launch70, which pass, while 61, its Depend61 and 80
  // are kept aside. The expected text lists Depend61 first, though it was added after Launch61.
  Add(init, kInit, Sz(L"Launch10", L"shell.exe"));
  Add(init, kInit, Sz(L"Launch61", kHelper));
  Add(init, kInit, std::make_unique<Reg::RegBinaryValue>(L"Depend61", std::vector<std::uint8_t>{0x32, 0}));
  Add(init, kInit, Sz(L"Launch70", L"\\MMCMemory\\Tool\\tool.exe"));
  Add(init, kInit, Sz(L"Launch80", kRuntime));
  EXPECT_EQ(Verdict(L"CustomRegistryKeys", generic, init),
            L"kept aside Depend61: the manager's boot entry; Launch61: the manager's boot entry; Launch80: the boot "
            L"entry of CastrelHMI");
  // The autorun's dependency goes with its entry: both written, or both kept aside.
  Reg::RegistryTree pair;
  // On its own, Depend80 would be written, as for the runtime above. Here Launch80 is kept aside
  // as a copy elsewhere, so the dependency is kept aside with it.
  Add(pair, kInit, Sz(L"Launch80", L"\\SDMemory\\Copy\\CastrelHMICE.exe"));
  Add(pair, kInit, std::make_unique<Reg::RegBinaryValue>(L"Depend80", std::vector<std::uint8_t>{0x32, 0}));
  EXPECT_EQ(Verdict(L"OSConfigurationAutorun", autorun, pair),
            L"kept aside Depend80: the boot entry of CastrelHMI; Launch80: the boot entry of CastrelHMI");
}

TEST(StoredValues, TheWebServerNeverServesWhatNoRestoreTouches) {
  // Registers three folders for the Manager component; the verdicts call each of them, and
  // anything below them, "the manager's folder". The last line of the test registers empty places
  // again, so these folders do not carry into the other tests.
  RegisterComponentPlaces(
      L"Manager", [] { return ComponentPlaces{{L"\\MMCMemory\\Vestrum", L"\\Program Files\\Vestrum", L"\\MMCMemory\\ORVAVestrum"}, {}, {}}; },
      true);
  ComponentArea generic;
  generic.AnyKey();
  const std::wstring root = kRoot;
  // Each refusal names the component, the value and its key, and gives the rejected text exactly
  // as stored.
  const std::wstring at =
      L"C may not point the value Default of HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver at '";
  // Folders are compared regardless of case, slash direction and a trailing separator. Also
  // refused are a folder holding a manager folder, the root, a relative "Windows" taken as the
  // system folder, the registry store and the boot's copy folder. A path with ".." is refused as
  // not plain. An empty text is written, and a value outside VROOTS is not checked.
  const struct {
    std::wstring key;
    std::wstring text;
    std::wstring verdict;
  } cases[] = {
      {root, L"\\MMCMemory\\www", L"written"},
      {root, L"", L"written"},
      {root, L"\\MMCMemory\\Vestrum", at + L"\\MMCMemory\\Vestrum': the manager's folder"},
      {root, L"/mmcmemory/VESTRUM/", at + L"/mmcmemory/VESTRUM/': the manager's folder"},
      {root, L"\\Program Files\\Vestrum", at + L"\\Program Files\\Vestrum': the manager's folder"},
      {root, L"\\MMCMemory\\ORVAVestrum\\Old", at + L"\\MMCMemory\\ORVAVestrum\\Old': the manager's folder"},
      {root, L"\\MMCMemory", at + L"\\MMCMemory': a folder holding the manager's folder"},
      {root, L"\\", at + L"\\': the panel's root"},
      {root, L"Windows", at + L"Windows': the system folder"},
      {root, L"\\RegPart", at + L"\\RegPart': the registry store"},
      {root, L"\\MMCMemory\\CopyToWindows",
       at + L"\\MMCMemory\\CopyToWindows': the folder the boot copies into the system folder"},
      {root, L"\\MMCMemory\\www\\..\\Vestrum", at + L"\\MMCMemory\\www\\..\\Vestrum': not a plain panel path"},
      {L"HKEY_LOCAL_MACHINE\\Comm\\HTTPD", L"\\Windows", L"written"},  // not a served folder
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE takes narrow text, hence the conversion to UTF-8.
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.text));
    EXPECT_EQ(Verdict(L"C", generic, c.key, Sz(L"Default", c.text)), c.verdict);
  }
  Reg::RegistryTree tree;
  // Values in a subkey of a served folder are checked too, and a multi-string value string by
  // string. The first string passes, and the refusal names the second.
  Add(tree, root + L"\\Sub",
      std::make_unique<Reg::RegMultiSzValue>(L"Paths", std::vector<std::wstring>{L"\\MMCMemory\\www", L"\\RegPart"}));
  EXPECT_EQ(Verdict(L"C", generic, tree),
            L"C may not point the value Paths of HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver\\Sub at "
            L"'\\RegPart': the registry store");
  RegisterComponentPlaces(L"Manager", [] { return ComponentPlaces{}; }, true);
}

}  // namespace
