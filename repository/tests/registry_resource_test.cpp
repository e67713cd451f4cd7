// The registry resource: live keys copied into a component's .reg entry, and written back whole or
// without a black list.
#include <gtest/gtest.h>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegFileWriter.h"
#include "repository/ComponentArea.h"
#include "repository/Exceptions.h"
#include "repository/Registry.h"
#include "test_support.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

using namespace repository;
namespace Reg = OrvaUtils::Registry;
using repotest::ErrorOf;

namespace {

// The full path form, root name included, that RegistryBackup and RegistryRestore take; the
// fixture's own KeyHandle calls instead pass the root handle and the relative path
// "Software\\App".
const std::wstring kApp = L"HKEY_LOCAL_MACHINE\\Software\\App";

class RegistryTest : public ::testing::Test {
 protected:
  // Fills the live registry each test starts from: Software\App with one value of each kind, a Sub
  // key with an expandable string and a big-endian DWORD, and a Secret key holding Pin. The tests
  // back these up, change or delete them, and check what comes back.
  RegistryTest() {
    Reg::KeyHandle app(ce::HKEY_LOCAL_MACHINE, L"Software\\App", 0);
    Reg::SetString(app, L"Name", L"panel");
    Reg::SetDword(app, L"Count", 7);
    Reg::SetBinary(app, L"Blob", std::vector<std::uint8_t>(100, 0xAB));  // beyond the first 32-byte query
    Reg::SetMultiString(app, L"List", {L"a", L"b"});
    Reg::KeyHandle sub(ce::HKEY_LOCAL_MACHINE, L"Software\\App\\Sub", 0);
    Reg::SetExpandString(sub, L"Path", L"%WINDIR%\\x");
    Reg::SetDwordBigEndian(sub, L"Big", 0x01020304);
    Reg::KeyHandle secret(ce::HKEY_LOCAL_MACHINE, L"Software\\App\\Secret", 0);
    Reg::SetString(secret, L"Pin", L"1234");
  }

  // Backs up component "C" with the given registry work; true when a .reg entry was written.
  bool Backup(const std::function<void(RegistryBackup&)>& work) {
    // The calls run in the order BeginRepository, BeginComponent, work, EndComponent,
    // EndRepository. A marker entry follows so the archive holds an entry even when the registry
    // wrote none, and the result then rests only on whether REGISTRY\C.reg is listed.
    zip::ZipWriter writer(archive_);
    RegistryBackup registry(writer);
    registry.BeginRepository();
    registry.BeginComponent(L"C");
    work(registry);
    registry.EndComponent();
    registry.EndRepository();
    writer.AddBuffer(L"marker", std::vector<std::uint8_t>{});
    EXPECT_TRUE(writer.Close());
    zip::ZipReader reader(archive_);
    std::vector<std::wstring> names;
    reader.ListSubPaths(names, L"");
    return std::find(names.begin(), names.end(), L"REGISTRY\\C.reg") != names.end();
  }

  // Returns "<missing>" when opening the key or reading the value throws, since the exception is
  // swallowed here.
  std::wstring LiveString(const std::wstring& key, const std::wstring& name) {
    std::wstring out = L"<missing>";
    try {
      Reg::KeyHandle k(ce::HKEY_LOCAL_MACHINE, key);
      Reg::GetString(k, name, out);
    } catch (const OrvaUtils::Exception&) {
    }
    return out;
  }

  ce::testing::TempPanel panel_;
  const std::wstring archive_ = L"\\Temp\\reg.vrp";
};

TEST_F(RegistryTest, BackupCopiesKeysAndValues) {
  std::string stored;
  // AddKey copies the whole App subtree, Sub and Secret included. The IfExists forms return false
  // for an absent key or value and true for a present one. SetValue replaces the copied Name with
  // "built" and can add a key that is not live at all.
  ASSERT_TRUE(Backup([&](RegistryBackup& r) {
    r.AddKey(kApp);
    EXPECT_FALSE(r.AddKeyIfExists(L"HKEY_LOCAL_MACHINE\\Software\\Nothing"));
    EXPECT_FALSE(r.AddValueIfExists(kApp, L"Nothing"));
    EXPECT_TRUE(r.AddValueIfExists(L"HKEY_LOCAL_MACHINE\\Software\\App\\Secret", L"Pin"));
    r.SetValue(kApp, std::make_unique<Reg::RegSzValue>(L"Name", L"built"));
    r.SetValue(L"HKEY_CURRENT_USER\\New", std::make_unique<Reg::RegDwordLittleEndianValue>(L"N", 1));
    EXPECT_EQ(ErrorOf([&] { r.AddRegFile(L"\\Temp\\none.reg"); }), L"Non existing reg file given");
    EXPECT_EQ(ErrorOf([&] { r.AddKey(L"HKEY_LOCAL_MACHINE\\Software\\Nothing"); }).find(L"Cannot open subkey"), 0u);
    // Only the spelled-out root name is recognised, so the short HKLM form gives "handle not
    // found".
    EXPECT_EQ(ErrorOf([&] { r.AddKey(L"HKLM\\Software"); }), L"handle not found");
    // The tree is formatted inside the work, before EndComponent, so the comparison below shows
    // the stored entry is exactly this formatted tree.
    stored = Reg::FormatRegFile(*r.Tree());
  }));
  zip::ZipReader reader(archive_);
  std::vector<std::uint8_t> bytes;
  reader.ReadToBuffer(bytes, L"REGISTRY\\C.reg");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), stored);
  Reg::RegistryTree tree;
  // Loading the stored text again checks the round trip: the override, all 100 blob bytes, the Sub
  // key's big-endian value, the Secret key and the new HKEY_CURRENT_USER key.
  Reg::LoadRegBytes(tree, stored);
  const Reg::Key& app = tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"Software\\App");
  EXPECT_EQ(static_cast<const Reg::RegSzValue*>(app.FindValue(L"Name"))->text, L"built");
  EXPECT_EQ(static_cast<const Reg::RegBinaryValue*>(app.FindValue(L"Blob"))->bytes.size(), 100u);
  EXPECT_NE(app.FindSubKey(L"Sub")->FindValue(L"Big"), nullptr);
  EXPECT_NE(app.FindSubKey(L"Secret")->FindValue(L"Pin"), nullptr);
  EXPECT_NE(tree.GetOrCreateKey(ce::HKEY_CURRENT_USER, L"New").FindValue(L"N"), nullptr);
}

TEST_F(RegistryTest, NothingAddedWritesNoEntry) {
  // When the only work finds nothing, no REGISTRY\C.reg entry is written.
  EXPECT_FALSE(Backup([](RegistryBackup& r) { EXPECT_FALSE(r.AddKeyIfExists(L"HKEY_USERS\\None")); }));
}

TEST_F(RegistryTest, RestoreWritesBackAndKeepsLiveOnlyValues) {
  // After the backup, the live key drifts: Name is changed, a LiveOnly value is added and Sub is
  // deleted.
  ASSERT_TRUE(Backup([](RegistryBackup& r) { r.AddKey(kApp); }));
  {
    Reg::KeyHandle app(ce::HKEY_LOCAL_MACHINE, L"Software\\App");
    Reg::SetString(app, L"Name", L"changed");
    Reg::SetString(app, L"LiveOnly", L"stays");
    Reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\App\\Sub");
  }
  zip::ZipReader reader(archive_);
  RegistryRestore registry(reader);
  // Content outside the component's area, or no area at all: nothing is written.
  ComponentArea narrow, area;
  // The narrow area covers only the Sub key and App values matching N*, so Blob is outside it, as
  // the expected message shows. Each refused attempt leaves Name at "changed", so a refused
  // restore does not write Name.
  narrow.Key(kApp + L"\\Sub").Value(kApp, L"N*");
  area.Key(kApp);
  for (const ComponentArea* refused : std::vector<const ComponentArea*>{nullptr, &narrow}) {
    registry.BeginComponent(L"C");
    registry.SetArea(refused);
    EXPECT_EQ(ErrorOf([&] { registry.RestoreAll(); }),
              refused ? L"Registry content outside the area of C: HKEY_LOCAL_MACHINE\\Software\\App \"Blob\""
                      : L"No area declared for C");
    registry.EndComponent();
    EXPECT_EQ(LiveString(L"Software\\App", L"Name"), L"changed");
  }
  registry.BeginComponent(L"C");
  registry.SetArea(&area);
  // With the area covering App, RestoreAll writes back Name and recreates Sub but leaves the
  // live-only value in place.
  registry.RestoreAll();
  registry.EndComponent();
  registry.EndRepository();
  EXPECT_EQ(LiveString(L"Software\\App", L"Name"), L"panel");
  EXPECT_EQ(LiveString(L"Software\\App", L"LiveOnly"), L"stays");
  Reg::KeyHandle sub(ce::HKEY_LOCAL_MACHINE, L"Software\\App\\Sub");
  // Both DWORD kinds are dword lines in a repository: the big-endian one comes back as a REG_DWORD
  // of the same number.
  ce::DWORD big = 0;
  Reg::GetDword(sub, L"Big", big);
  EXPECT_EQ(big, 0x01020304u);
  std::vector<std::uint8_t> blob;
  Reg::KeyHandle app(ce::HKEY_LOCAL_MACHINE, L"Software\\App");
  Reg::GetBinary(app, L"Blob", blob);
  EXPECT_EQ(blob, std::vector<std::uint8_t>(100, 0xAB));
}

TEST_F(RegistryTest, BlackListKeepsKeysAndValuesOutIgnoringCase) {
  // The whole App key is deleted live, so only what the restore writes comes back. The area covers
  // all of Software.
  ASSERT_TRUE(Backup([](RegistryBackup& r) { r.AddKey(kApp); }));
  Reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\App");
  zip::ZipReader reader(archive_);
  RegistryRestore registry(reader);
  ComponentArea area;
  area.Key(L"HKEY_LOCAL_MACHINE\\Software");
  registry.BeginComponent(L"C");
  registry.SetArea(&area);
  // The black-list entries differ in case from the stored names: the Secret subkey under App and
  // the Count value in App are still kept out.
  registry.AddToBlackList(L"hkey_local_machine\\SOFTWARE\\app", L"secret");
  registry.AddToBlackList(kApp, L"COUNT");
  registry.RestoreAllButBlackList();
  registry.EndComponent();
  EXPECT_EQ(LiveString(L"Software\\App", L"Name"), L"panel");
  std::wstring path;
  Reg::KeyHandle sub(ce::HKEY_LOCAL_MACHINE, L"Software\\App\\Sub");
  Reg::GetExpandString(sub, L"Path", path);
  EXPECT_EQ(path, L"%WINDIR%\\x");
  EXPECT_FALSE(Reg::KeyExists(ce::HKEY_LOCAL_MACHINE, L"Software\\App\\Secret"));
  EXPECT_FALSE(Reg::ValueExists(ce::HKEY_LOCAL_MACHINE, L"Software\\App", L"Count"));

  // The black list lasts for one component only.
  Reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\App");
  registry.BeginComponent(L"C");
  registry.SetArea(&area);
  // Black-listing App under Software keeps the whole subtree out. The next component call adds no
  // black list and restores Secret again, which shows the list was dropped at EndComponent.
  registry.AddToBlackList(L"HKEY_LOCAL_MACHINE\\Software", L"App");
  registry.RestoreAllButBlackList();
  registry.EndComponent();
  EXPECT_FALSE(Reg::KeyExists(ce::HKEY_LOCAL_MACHINE, L"Software\\App"));
  registry.BeginComponent(L"C");
  registry.SetArea(&area);
  registry.RestoreAllButBlackList();
  registry.EndComponent();
  EXPECT_TRUE(Reg::KeyExists(ce::HKEY_LOCAL_MACHINE, L"Software\\App\\Secret"));
}

TEST_F(RegistryTest, StoredRegFilesThatAreMissingDamagedOrMalformed) {
  {
    zip::ZipWriter writer(archive_);
    const std::string malformed = "not a registry file";
    writer.AddBuffer(L"REGISTRY\\Bad.reg", malformed.data(), malformed.size());
    const std::string good = Reg::FormatRegFile([] {
      // The tree is static because std::cref to a local would dangle once the lambda returns.
      static Reg::RegistryTree tree;
      tree.AddValue(ce::HKEY_LOCAL_MACHINE, L"Software\\Damaged", L"V", reinterpret_cast<const std::uint8_t*>("x\0"),
                    2, ce::REG_BINARY);
      return std::cref(tree);
    }());
    writer.AddBuffer(L"REGISTRY\\Damaged.reg", good.data(), good.size());
    ASSERT_TRUE(writer.Close());
  }
  // A wrong checksum on the second entry.
  std::string bytes = ce::testing::ReadHostFile(panel_.HostPath(archive_));
  // The second search, starting past the first hit, finds the name's copy in the central
  // directory.
  std::size_t local = bytes.find("REGISTRY\\Damaged.reg");
  std::size_t central = bytes.find("REGISTRY\\Damaged.reg", local + 1);
  // In the ZIP format the name follows a 30-byte local header, whose CRC-32 starts at offset 14,
  // and a 46-byte central header, whose CRC-32 starts at offset 16. Flipping one CRC byte in both
  // makes the stored checksum wrong while the entry stays listed.
  for (std::size_t at : {local - 30 + 14, central - 46 + 16}) bytes[at] ^= 0xFF;
  ce::testing::WriteHostFile(panel_.HostPath(archive_), bytes);

  zip::ZipReader reader(archive_);
  RegistryRestore registry(reader);
  // A component with no stored entry gets an empty tree, and RestoreAll on it does not throw.
  registry.BeginComponent(L"Missing");  // no registry data: an empty tree
  EXPECT_TRUE(registry.Tree()->IsEmpty());
  registry.RestoreAll();
  registry.EndComponent();
  // The entry is read and parsed at BeginComponent, so a malformed file fails there, before any
  // restore call.
  EXPECT_EQ(ErrorOf([&] { registry.BeginComponent(L"Bad"); }), L"Invalid header");
  // A damaged entry is an error, not a component without registry data.
  EXPECT_EQ(ErrorOf([&] { registry.BeginComponent(L"Damaged"); }), L"Error in closing the current file in zip");
}

TEST_F(RegistryTest, EachSideRefusesTheOthersOperations) {
  zip::ZipWriter writer(archive_);
  RegistryBackup backup(writer);
  backup.BeginComponent(L"C");
  // Each restore-side call made on a backup gives "Operation not allowed", and so does each add
  // call made on a restore below.
  for (auto op : std::vector<std::function<void()>>{[&] { backup.RestoreAll(); }, [&] { backup.RestoreKey(); },
                                                    [&] { backup.RestoreValue(); },
                                                    [&] { backup.RestoreAllButBlackList(); },
                                                    [&] { backup.AddToBlackList(kApp, L"x"); }})
    EXPECT_EQ(ErrorOf(op), L"Operation not allowed");
  backup.EndComponent();
  writer.AddBuffer(L"x", std::vector<std::uint8_t>{});
  writer.Close();
  zip::ZipReader reader(archive_);
  RegistryRestore restore(reader);
  restore.BeginComponent(L"C");
  for (auto op : std::vector<std::function<void()>>{
           [&] { restore.AddKey(kApp); }, [&] { restore.AddValue(kApp, L"x"); }, [&] { restore.AddKeyIfExists(kApp); },
           [&] { restore.AddValueIfExists(kApp, L"x"); }, [&] { restore.AddRegFile(L"\\x.reg"); },
           [&] { restore.SetValue(kApp, std::make_unique<Reg::RegSzValue>(L"a", L"b")); }})
    EXPECT_EQ(ErrorOf(op), L"Operation not allowed");
  // On the restore side RestoreKey and RestoreValue are refused with a different message from the
  // add calls.
  EXPECT_EQ(ErrorOf([&] { restore.RestoreKey(); }), L"Operation not implemented");
  EXPECT_EQ(ErrorOf([&] { restore.RestoreValue(); }), L"Operation not implemented");
}

}  // namespace
