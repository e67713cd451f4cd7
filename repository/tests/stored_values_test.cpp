// Stored registry values no area makes safe by itself: boot entries and the web server's folders.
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

// The refusal's text for a tree holding the one value; empty when the tree is accepted.
std::wstring Verdict(const ComponentArea& area, const std::wstring& path, std::unique_ptr<Reg::Value> value) {
  Reg::RegistryTree tree;
  std::wstring root, sub;
  OrvaUtils::SplitFirst(path, L'\\', root, sub);
  tree.GetOrCreateKey(Reg::RootKeyNames::Instance().GetHandle(root), sub).AddValue(std::move(value));
  try {
    CheckStoredValues(L"C", area, tree);
  } catch (const OrvaUtils::Exception& e) {
    return e.GetMessage();
  }
  return L"";
}

std::unique_ptr<Reg::Value> Sz(const wchar_t* name, const wchar_t* text) {
  return std::make_unique<Reg::RegSzValue>(name, text);
}

TEST(StoredValues, BootEntriesOfTheirOwnersOnly) {
  ComponentArea runtime, autorun, clone, generic, manager;
  runtime.BootEntry(80, {kRuntime});
  autorun.BootEntry(ComponentArea::kAnyBootEntry, {L"CastrelHMICE.exe", L"*\\CastrelHMICE.exe"});
  clone.BootEntry(ComponentArea::kAnyBootEntry, {}).KeepsManagerBootEntries();
  generic.AnyKey();
  manager.BootEntry(61, {kHelper});
  const std::wstring init = L"HKEY_LOCAL_MACHINE\\init";
  const std::wstring helperEntry = L"C may not set the manager's boot entry ";
  struct {
    const char* what;
    const ComponentArea* area;
    std::wstring key;
    std::unique_ptr<Reg::Value> value;
    std::wstring verdict;
  } cases[] = {
      {"its own program", &runtime, init, Sz(L"Launch80", L"\\mmcmemory\\castrelhmi\\CASTRELHMICE.EXE"), L""},
      {"another program", &runtime, init, Sz(L"launch80", L"\\SDMemory\\x.exe"),
       L"C may not set the boot entry launch80 to '\\SDMemory\\x.exe': not its own program"},
      {"a launch value that is not text", &runtime, init,
       std::make_unique<Reg::RegDwordLittleEndianValue>(L"Launch80", 1),
       L"C may not set the boot entry Launch80 to '': not its own program"},
      {"its dependency", &runtime, init,
       std::make_unique<Reg::RegBinaryValue>(L"Depend80", std::vector<std::uint8_t>{0x32, 0}), L""},
      {"the helper's entry through any key", &generic, init, Sz(L"Launch61", L"\\SDMemory\\x.exe"),
       helperEntry + L"Launch61"},
      {"the helper's dependency in capitals", &generic, L"HKEY_LOCAL_MACHINE\\INIT",
       std::make_unique<Reg::RegBinaryValue>(L"DEPEND61", std::vector<std::uint8_t>{0x14, 0}),
       helperEntry + L"DEPEND61"},
      {"another entry through any key", &generic, init, Sz(L"Launch62", L"\\SDMemory\\x.exe"), L""},
      {"a key below init", &generic, init + L"\\Sub", Sz(L"Launch61", L"x.exe"), L""},
      {"a runtime's entry of the features autorun", &autorun, init, Sz(L"Launch80", kRuntime), L""},
      {"another program in the features autorun", &autorun, init, Sz(L"Launch80", L"\\SDMemory\\x.exe"),
       L"C may not set the boot entry Launch80 to '\\SDMemory\\x.exe': not its own program"},
      {"the helper's entry in the features autorun", &autorun, init, Sz(L"Launch61", kRuntime),
       helperEntry + L"Launch61"},
      {"the clone's autorun keeps the helper's entry aside", &clone, init, Sz(L"Launch61", L"\\SDMemory\\x.exe"), L""},
      {"the manager's own entry", &manager, init, Sz(L"Launch61", kHelper), L""},
      {"the manager's entry naming another program", &manager, init, Sz(L"Launch61", L"\\SDMemory\\x.exe"),
       L"C may not set the boot entry Launch61 to '\\SDMemory\\x.exe': not its own program"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Verdict(*c.area, c.key, std::move(c.value)), c.verdict);
  }
}

TEST(StoredValues, TheWebServerNeverServesWhatNoRestoreTouches) {
  ComponentArea generic;
  generic.AnyKey();
  const std::wstring root = kRoot;
  const std::wstring at =
      L"C may not point the value Default of HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver at '";
  const struct {
    std::wstring key;
    std::wstring text;
    std::wstring verdict;
  } cases[] = {
      {root, L"\\MMCMemory\\www", L""},
      {root, L"", L""},
      {root, L"\\MMCMemory\\Vestrum", at + L"\\MMCMemory\\Vestrum': the manager's folder"},
      {root, L"/mmcmemory/VESTRUM/", at + L"/mmcmemory/VESTRUM/': the manager's folder"},
      {root, L"\\MMCMemory\\ORVAVestrum\\Old", at + L"\\MMCMemory\\ORVAVestrum\\Old': the manager's older folder"},
      {root, L"\\MMCMemory", at + L"\\MMCMemory': a folder holding the manager's folder"},
      {root, L"\\", at + L"\\': the panel's root"},
      {root, L"Windows", at + L"Windows': the system folder"},
      {root, L"\\RegPart", at + L"\\RegPart': the registry store"},
      {root, L"\\MMCMemory\\CopyToWindows",
       at + L"\\MMCMemory\\CopyToWindows': the folder the boot copies into the system folder"},
      {root, L"\\MMCMemory\\www\\..\\Vestrum", at + L"\\MMCMemory\\www\\..\\Vestrum': not a plain panel path"},
      {L"HKEY_LOCAL_MACHINE\\Comm\\HTTPD", L"\\Windows", L""},  // not a served folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.text));
    EXPECT_EQ(Verdict(generic, c.key, Sz(L"Default", c.text.c_str())), c.verdict);
  }
  const std::vector<std::wstring> folders = {L"\\MMCMemory\\www", L"\\RegPart"};
  EXPECT_EQ(Verdict(generic, root + L"\\Sub", std::make_unique<Reg::RegMultiSzValue>(L"Paths", folders)),
            L"C may not point the value Paths of HKEY_LOCAL_MACHINE\\Comm\\HTTPD\\VROOTS\\/webserver\\Sub at "
            L"'\\RegPart': the registry store");
}

}  // namespace
