// What every system component checks before its restore writes anything: a stored format newer than
// this program, registry content outside its area, and for the generic component the installation
// path a repository names.
#include <gtest/gtest.h>

#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegistryExport.h"
#include "OrvaUtils/StringUtils.h"
#include "system/FileSystem.h"
#include "system/Generic.h"
#include "system/SystemComponents.h"
#include "system_fixture.h"

using namespace repository;
using namespace systest;

namespace {

// Backs one component up into the archive, edits one entry in it, and restores into a fresh
// component to check that the restore refuses before writing. The edits are a raised
// MinimumComponentVersion, planted .reg content and a bad OriginalInstallationPath. The fixture's
// Backup deletes the previous archive, so each case starts from one component's backup. Restore
// turns any error from Load or Restore into text and always closes the run. Each test then
// compares registry values, a full registry export or files on disk to show that a refusal wrote
// nothing.
const wchar_t* const kVrp = L"\\checks.vrp";

// The nine OS configuration components, each created by name through CreateSystemComponent.
const wchar_t* const kOsConfiguration[] = {
    L"OSConfigurationTime",    L"OSConfigurationTCPIP",  L"OSConfigurationSerialPort", L"OSConfigurationPrinters",
    L"OSConfigurationLocale",  L"OSConfigurationGeneral", L"OSConfigurationFonts",     L"OSConfigurationDisplay",
    L"OSConfigurationAutorun"};

class RestoreChecksTest : public ::testing::Test {
 protected:
  void Backup(Component& component, bool clone = false) {
    ce::DeleteFileW(kVrp);
    BackupRun run(kVrp, clone);
    run.Run(component);
    run.Close();
  }
  std::wstring Restore(Component& component) {
    RestoreRun run(kVrp);
    // Load and Restore share one ErrorOf, so the first failure of either is reported; Close runs
    // even after a throw.
    std::wstring error = ErrorOf([&] {
      run.Load(component);
      run.Restore(component);
    });
    run.Close();
    return error;
  }

  ce::testing::TempPanel panel_;
  RecordingRepository repo_;
};

TEST_F(RestoreChecksTest, NewerStoredFormatIsRefusedByEveryComponent) {
  // Ident\Name is changed to CHANGED after each backup, so still finding CHANGED after the refused
  // restore proves it was not written back.
  SetSz(kLm, L"Ident", L"Name", L"PANEL7");
  SetSz(kLm, L"init", L"Launch50", L"CastrelHMICE.exe");
  std::vector<std::pair<std::unique_ptr<Component>, bool>> components;
  for (const wchar_t* name : kOsConfiguration) components.emplace_back(CreateSystemComponent(name, repo_), false);
  // FileSystem is backed up in clone mode and the others normally; the Generic component stores
  // the .reg file it reads from the volume.
  components.emplace_back(CreateSystemComponent(L"FileSystem", repo_), true);
  Put(L"\\MMCMemory\\custom.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Custom]\n\"v\"=\"1\"\n");
  auto generic = std::make_unique<Generic>(L"CustomRegistryKeys", repo_);
  generic->SetParameter(L"RegFile", L"\\MMCMemory\\custom.reg");
  components.emplace_back(std::move(generic), false);

  for (auto& [component, clone] : components) {
    const std::wstring name = component->GetName();
    SCOPED_TRACE(OrvaUtils::WideToUtf8(name));
    Backup(*component, clone);
    // Raises the stored minimum to 9: an existing attribute gets its first digit overwritten,
    // otherwise the attribute is inserted right after "<Component ", the 11 characters the offset
    // skips.
    EditEntry(kVrp, L"index.xml", [](std::string& index) {
      const std::string minimum = "MinimumComponentVersion=\"";
      if (const std::size_t at = index.find(minimum); at != std::string::npos) {
        index[at + minimum.size()] = '9';
        return;
      }
      const std::size_t at = index.find("<Component ");
      ASSERT_NE(at, std::string::npos);
      index.insert(at + 11, minimum + "9\" ");
    });
    SetSz(kLm, L"Ident", L"Name", L"CHANGED");
    // The custom component is rebuilt directly as a Generic under the same name; the others come
    // from CreateSystemComponent.
    auto fresh = name == L"CustomRegistryKeys" ? std::unique_ptr<Component>(std::make_unique<Generic>(name, repo_))
                                               : CreateSystemComponent(name, repo_);
    RestoreRun run(kVrp);
    // Both Load and Restore must throw, and afterwards neither the old Ident name nor the Custom
    // key from the .reg file may be present.
    EXPECT_THROW(run.Load(*fresh), RuntimeOutdatedException);
    EXPECT_THROW(run.Restore(*fresh), RuntimeOutdatedException);
    run.Close();
    EXPECT_EQ(GetSz(kLm, L"Ident", L"Name"), L"CHANGED");
    EXPECT_FALSE(reg::KeyExists(kLm, L"Custom"));
  }
}

// A component's .reg file is restored only when everything in it lies inside the component's area:
// an entry planted beside its own keys is refused and nothing of the file is written.
TEST_F(RestoreChecksTest, RegistryContentOutsideTheAreaIsRefusedWhole) {
  SetDw(kLm, L"Software\\Microsoft\\Clock", L"AutoDST", 1);
  SetSz(kLm, L"Ident", L"Name", L"PANEL7");
  SetSz(kLm, L"Printers\\PCL", L"Driver", L"pcl.dll");
  SetDw(kCu, L"Control Panel\\International", L"Locale", 0x407);
  SetSz(kLm, L"init", L"Launch50", L"CastrelHMICE.exe");
  // The planted text adds an init entry and a Software\Evil key beside whatever the component
  // stored.
  const std::string planted =
      "\n[HKEY_LOCAL_MACHINE\\init]\n\"Launch07\"=\"\\\\SDMemory\\\\evil.exe\"\n"
      "\n[HKEY_LOCAL_MACHINE\\Software\\Evil]\n\"x\"=\"1\"\n";
  for (const wchar_t* name : kOsConfiguration) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(name));
    auto component = CreateSystemComponent(name, repo_);
    Backup(*component);
    // An empty stored file gets a bare header first; the edited text is written back as UTF-16LE
    // after a byte-order mark.
    EditEntry(kVrp, std::wstring(L"REGISTRY\\") + name + L".reg", [&](std::string& reg) {
      std::wstring text = reg.empty() ? L"Windows Registry Editor Version 5.00\n" : OrvaUtils::Registry::OpenRegText(reg);
      text += OrvaUtils::Utf8ToWide(planted);
      reg = "\xFF\xFE" + OrvaUtils::ToUtf16Le(text);
    });
    // Comparing a full export taken before and after shows the whole registry is unchanged, not
    // only the planted keys.
    const std::string before = OrvaUtils::Registry::ExportRegistry(L"");
    auto fresh = CreateSystemComponent(name, repo_);
    const std::wstring error = Restore(*fresh);
    // find returning 0 checks that the error starts with the message and the first offending
    // HKEY_LOCAL_MACHINE key.
    EXPECT_EQ(error.find(L"Registry content outside the area of " + std::wstring(name) + L": HKEY_LOCAL_MACHINE\\"),
              0u)
        << OrvaUtils::WideToUtf8(error);
    EXPECT_EQ(OrvaUtils::Registry::ExportRegistry(L""), before);
  }
}

// A volume's root is judged entry by entry like any folder (by the restore's plan), so the component
// takes it; the panel's root, the system's places and paths that are not plain it never does.
TEST_F(RestoreChecksTest, GenericInstallsOnlyOutsideTheSystemFolders) {
  MakeDir(L"\\MMCMemory\\Src");
  Put(L"\\MMCMemory\\Src\\tool.txt", "tool");
  const struct {
    const wchar_t* path;
    bool accepted;
  } cases[] = {
      {L"\\MMCMemory\\Tool", true},     {L"\\RegPart\\Windows", false}, {L"\\RegPart", false},
      {L"\\Windows\\Fonts", false},     {L"\\windows", false},          {L"\\NANDFlash", true},
      {L"\\NANDFlash\\", false},        {L"\\", false},                 {L"", false},
      {L"MMCMemory\\Tool", false},      {L"\\MMCMemory\\..\\Windows", false}, {L"\\MMCMemory\\a:b", false},
  };
  // "\NANDFlash" is accepted, but "\NANDFlash\", the root, empty and relative paths, ".." and a
  // colon are refused, as are the system folders in any letter case.
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.path));
    Generic generic(L"Tool", repo_);
    generic.SetParameter(L"SourcePath", L"\\MMCMemory\\Src");
    generic.SetParameter(L"SourceFile", L"tool.txt");
    generic.SetParameter(L"OriginalPath", L"\\MMCMemory\\Src");
    Backup(generic);
    EditEntry(kVrp, L"index.xml", [&](std::string& index) {
      const std::string from = "OriginalInstallationPath=\"\\MMCMemory\\Src\"";
      const std::size_t at = index.find(from);
      ASSERT_NE(at, std::string::npos);
      // Only the stored installation path changes, so each case is decided by the path alone.
      index.replace(at, from.size(), "OriginalInstallationPath=\"" + OrvaUtils::WideToUtf8(c.path) + "\"");
    });
    Generic restored(L"Tool", repo_);
    // Accepted paths report "no error"; refused ones name the path exactly as it was stored.
    EXPECT_EQ(Restore(restored), c.accepted ? L"no error" : L"Cannot install into '" + std::wstring(c.path) + L"'");
  }
  // Only the two accepted cases leave copies, and \RegPart still holds just its Windows folder, so
  // no refused case wrote there.
  EXPECT_EQ(Get(L"\\MMCMemory\\Tool\\tool.txt"), "tool");
  EXPECT_EQ(Get(L"\\NANDFlash\\tool.txt"), "tool");
  EXPECT_EQ(List(L"\\RegPart"), std::vector<std::wstring>{L"Windows"});
}

}  // namespace
