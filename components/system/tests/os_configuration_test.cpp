// The eight OS configuration components: what each backup stores (and leaves out), the round trip
// through a repository file, the platform gates, and the fonts and display special cases.
#include <gtest/gtest.h>

#include <functional>

#include "OrvaUtils/NetworkAdapters.h"
#include "panel/panel.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentXml.h"
#include "system/OSConfiguration.h"
#include "system/SystemComponents.h"
#include "system_fixture.h"

using namespace repository;
using namespace systest;

namespace {

// Repository file on the panel's storage that each backup writes and the following restore reads;
// tests that back up more than once delete it between rounds.
const wchar_t* const kVrp = L"\\config.vrp";

// One key of the expected content: the stored value names, and "name\" for stored sub-keys.
struct StoredKey {
  // Registry root (kLm or kCu) that path is taken under.
  ce::HKEY root;
  const wchar_t* path;
  // Compared to TreeNames as a whole vector, so order counts: as the cases list them, value names
  // come first, then sub-keys, each group sorted. An empty list means nothing under that key may
  // be stored.
  std::vector<std::wstring> names;
};

// One expected backup: name selects the component through CreateSystemComponent and StoredTree,
// displayName must match GetDisplayName after the restore.
struct ComponentCase {
  const wchar_t* name;
  const wchar_t* displayName;
  std::vector<StoredKey> stored;
};

// Every area's settings, with neighbours that no component takes.
void WriteSettings() {
  SetDw(kLm, L"Software\\Microsoft\\Clock", L"AutoDST", 1);
  // A neighbour of AutoDST that the time backup must leave out.
  SetDw(kLm, L"Software\\Microsoft\\Clock", L"Other", 5);
  // 172 bytes, each 0x11, as the stored binary time zone block.
  SetBin(kLm, L"Time", L"TimeZoneInformation", std::vector<std::uint8_t>(172, 0x11));
  SetDw(kLm, L"Services\\TIMESVC", L"AutoUpdate", 1);
  // Left out: the time case expects only AutoUpdate under TIMESVC.
  SetSz(kLm, L"Services\\TIMESVC", L"Server", L"pool.example");

  const std::wstring tcpip = L"Comm\\DM9CE1\\Parms\\TcpIp";
  SetDw(kLm, tcpip, L"EnableDHCP", 0);
  SetSz(kLm, tcpip, L"IpAddress", L"192.168.1.50");
  SetSz(kLm, tcpip, L"Subnetmask", L"255.255.255.0");
  SetSz(kLm, tcpip, L"DefaultGateway", L"192.168.1.1");
  SetSz(kLm, tcpip, L"DNS", L"192.168.1.2");
  // Not among the stored TCP/IP names, so this value checks that the backup takes only the five
  // listed.
  SetDw(kLm, tcpip, L"LeaseObtainedTime", 7);
  // An adapter key that is not in the adapter list; the TCP/IP case expects nothing stored under
  // Comm\OTHER1.
  SetSz(kLm, L"Comm\\OTHER1\\Parms\\TcpIp", L"IpAddress", L"10.0.0.1");  // no such adapter

  // Active drivers: two ports, and names that are no ports.
  auto active = [](const wchar_t* n, const wchar_t* name, const wchar_t* key) {
    const std::wstring path = std::wstring(L"Drivers\\Active\\") + n;
    SetSz(kLm, path, L"Name", name);
    if (key) SetSz(kLm, path, L"Key", key);
  };
  // Of these entries only COM1 and COMX end up stored, so a port needs a five-character upper-case
  // "COM?:" text name and a "Key" value.
  active(L"30", L"COM1:", L"Drivers\\BuiltIn\\Serial1");
  active(L"31", L"COMX:", L"Drivers\\BuiltIn\\SerialX");    // the fourth character may be anything
  active(L"32", L"COM10:", L"Drivers\\BuiltIn\\Serial10");  // six characters
  active(L"33", L"com3:", L"Drivers\\BuiltIn\\Serial3");    // lower case
  active(L"34", L"COM4:", nullptr);                        // no "Key"
  active(L"35", L"BKL1:", L"Drivers\\BuiltIn\\Backlight");
  // A DWORD "Name", which the port scan must pass over.
  SetDw(kLm, L"Drivers\\Active\\36", L"Name", 5);  // not text
  // Every BuiltIn key exists, so only the Active entries decide which ones get stored; of a stored
  // port key only "Type" is kept, "Dll" is left out.
  for (const wchar_t* serial : {L"Serial1", L"SerialX", L"Serial10", L"Serial3", L"Backlight"}) {
    const std::wstring path = std::wstring(L"Drivers\\BuiltIn\\") + serial;
    SetDw(kLm, path, L"Type", 1);
    SetSz(kLm, path, L"Dll", L"serial.dll");
  }

  SetSz(kLm, L"Printers\\PCL Laser", L"Driver", L"pcl.dll");
  SetDw(kLm, L"Printers", L"Count", 1);

  SetDw(kCu, L"Control Panel\\International", L"Locale", 0x407);
  SetSz(kCu, L"Control Panel\\International\\Calendar", L"Type", L"1");

  SetSz(kLm, L"Ident", L"Name", L"PANEL7");
  SetSz(kLm, L"Ident", L"Desc", L"Line 7");
  // All four metrics are stored; "Other" beside them is not.
  for (const wchar_t* metric : {L"cxHScr", L"cyHScr", L"cxVScr", L"cyVScr"}) SetDw(kLm, L"SYSTEM\\GWE", metric, 21);
  SetDw(kLm, L"SYSTEM\\GWE", L"Other", 3);

  SetDw(kLm, L"System\\GDI\\ClearType", L"Gamma", 1200);
  SetDw(kLm, L"System\\GDI\\ClearTypeSettings", L"OffOnRotation", 1);
  SetDw(kLm, L"System\\GDI\\Fontsmoothing", L"Level", 2);
  SetDw(kLm, L"System\\GDI", L"ForceGRAY16", 1);
  SetDw(kLm, L"System\\GDI", L"ExpensiveAntialias", 1);
  // Rotation sits under GDI but belongs to the display component, so the fonts backup must not
  // list it as a sub-key.
  SetDw(kLm, L"System\\GDI\\Rotation", L"Angle", 90);

  SetDw(kCu, L"ControlPanel\\BackLight", L"Brightness", 80);
  SetDw(kLm, L"Drivers\\Display\\DDIPU", L"Bpp", 16);
  SetDw(kLm, L"Drivers\\Display\\DDIPU", L"VideoBpp", 16);
  // Width is left out; the display case stores only Bpp and VideoBpp of DDIPU.
  SetDw(kLm, L"Drivers\\Display\\DDIPU", L"Width", 800);
  SetDw(kLm, L"Drivers\\BuiltIn\\Touch", L"PenUpReads", 3);
}

// One case per component, eight in all, built once and shared by every instantiation.
const std::vector<ComponentCase>& Cases() {
  static const std::vector<ComponentCase> cases = {
      {L"OSConfigurationTime",
       L"Time configuration",
       {{kLm, L"Software\\Microsoft\\Clock", {L"AutoDST"}},
        {kLm, L"Time", {L"TimeZoneInformation"}},
        {kLm, L"Services\\TIMESVC", {L"AutoUpdate"}}}},
      {L"OSConfigurationTCPIP",
       L"TCP/IP configuration",
       {{kLm, L"Comm\\DM9CE1\\Parms\\TcpIp", {L"DNS", L"DefaultGateway", L"EnableDHCP", L"IpAddress", L"Subnetmask"}},
        {kLm, L"Comm\\OTHER1", {}}}},
      {L"OSConfigurationSerialPort",
       L"Serial ports configuration",
       {{kLm, L"Drivers\\BuiltIn", {L"Serial1\\", L"SerialX\\"}},
        {kLm, L"Drivers\\BuiltIn\\Serial1", {L"Type"}},
        {kLm, L"Drivers\\Active", {}}}},
      {L"OSConfigurationPrinters", L"Printers configuration", {{kLm, L"Printers", {L"Count", L"PCL Laser\\"}}}},
      {L"OSConfigurationLocale",
       L"Locale configuration",
       {{kCu, L"Control Panel\\International", {L"Locale", L"Calendar\\"}}}},
      {L"OSConfigurationGeneral",
       L"General OS configuration",
       {{kLm, L"Ident", {L"Desc", L"Name"}},
        {kLm, L"SYSTEM\\GWE", {L"cxHScr", L"cxVScr", L"cyHScr", L"cyVScr"}}}},
      {L"OSConfigurationFonts",
       L"Fonts configuration",
       {{kLm, L"System\\GDI",
         {L"ExpensiveAntialias", L"ForceGRAY16", L"ClearType\\", L"ClearTypeSettings\\", L"Fontsmoothing\\"}}}},
      {L"OSConfigurationDisplay",
       L"Display configuration",
       {{kLm, L"SYSTEM\\GDI\\Rotation", {L"Angle"}},
        {kCu, L"ControlPanel\\BackLight", {L"Brightness"}},
        {kLm, L"Drivers\\Display\\DDIPU", {L"Bpp", L"VideoBpp"}},
        {kLm, L"Drivers\\BuiltIn\\Touch", {L"PenUpReads"}}}},
  };
  return cases;
}

class OsConfigurationTest : public ::testing::Test {
 protected:
  // A fresh component on each call, bound to repo_, which records whether a reboot was asked for.
  std::unique_ptr<Component> Make(const std::wstring& name) { return CreateSystemComponent(name, repo_); }

  void Backup(const std::wstring& name) {
    auto component = Make(name);
    // The run writes kVrp when Close is called, so the file is complete only after Backup returns.
    BackupRun run(kVrp, false);
    run.Run(*component);
    run.Close();
  }

  // Loads and restores; the component is handed back for its description.
  std::unique_ptr<Component> Restore(const std::wstring& name) {
    auto component = Make(name);
    // Load must come before Restore; the component is kept so callers can read its display name
    // afterwards.
    RestoreRun run(kVrp);
    run.Load(*component);
    run.Restore(*component);
    run.Close();
    return component;
  }

  // Each test gets its own panel, so registry changes and faults do not carry over between tests.
  ce::testing::TempPanel panel_;
  RecordingRepository repo_;
};

class OsConfigurationContentTest : public OsConfigurationTest, public ::testing::WithParamInterface<ComponentCase> {};

TEST_P(OsConfigurationContentTest, StoresItsKeysAndRestoresThem) {
  const ComponentCase& c = GetParam();
  WriteSettings();
  Backup(c.name);
  auto tree = StoredTree(kVrp, c.name);
  ASSERT_TRUE(tree);
  // A mismatch names the key path, since one case holds several keys.
  for (const StoredKey& key : c.stored) EXPECT_EQ(TreeNames(*tree, key.root, key.path), key.names) << key.path;
  // The backup index must not carry a minimum component version attribute.
  EXPECT_EQ(IndexXml(kVrp).find("MinimumComponentVersion"), std::string::npos);

  // Everything stored goes from the panel, then comes back with the restore.
  for (const StoredKey& key : c.stored) {
    for (const std::wstring& name : key.names) {
      // A trailing backslash marks a sub-key, which is dropped whole; other names are single
      // values.
      if (name.back() == L'\\')
        DropKey(key.root, std::wstring(key.path) + L"\\" + name.substr(0, name.size() - 1));
      else
        DropValue(key.root, key.path, name);
    }
  }
  auto restored = Restore(c.name);
  EXPECT_EQ(restored->GetDisplayName(), c.displayName);
  // Every component asks for a reboot after restoring.
  EXPECT_TRUE(repo_.reboot);
  for (const StoredKey& key : c.stored) {
    for (const std::wstring& name : key.names) {
      // Only values are checked back; sub-keys are checked only through the values listed under
      // their own path.
      if (name.back() != L'\\') {
        EXPECT_TRUE(Has(key.root, key.path, name)) << key.path << L"\\" << name;
      }
    }
  }
}

// Test names come from the component names, converted to UTF-8.
INSTANTIATE_TEST_SUITE_P(Components, OsConfigurationContentTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return OrvaUtils::WideToUtf8(info.param.name); });

TEST_F(OsConfigurationTest, PanelWithoutTheSettingsStoresNothingAndStillAsksForAReboot) {
  // With Printers gone the backup stores no tree, yet the restore of that empty backup still sets
  // the reboot flag.
  DropKey(kLm, L"Printers");
  Backup(L"OSConfigurationPrinters");
  EXPECT_EQ(StoredTree(kVrp, L"OSConfigurationPrinters"), nullptr);
  Restore(L"OSConfigurationPrinters");
  EXPECT_TRUE(repo_.reboot);
}

TEST_F(OsConfigurationTest, TcpipWithoutAnAdapterListStoresNothing) {
  WriteSettings();
  // Device "NDS0:" fails with ERROR_DEVICE_NOT_AVAILABLE, so the adapter list cannot be read; the
  // backup must swallow this and store nothing.
  ce::InjectFault({"NDS0:", ce::ERROR_DEVICE_NOT_AVAILABLE, 0, -1});
  EXPECT_NO_THROW(Backup(L"OSConfigurationTCPIP"));
  // Cleared before the checks so later calls on the panel see no fault.
  ce::ClearInjectedFaults();
  EXPECT_EQ(StoredTree(kVrp, L"OSConfigurationTCPIP"), nullptr);
}

TEST_F(OsConfigurationTest, SerialPortsOnlyOnArm) {
  EXPECT_TRUE(Make(L"OSConfigurationSerialPort")->IsAvailable());
  // For as long as x86 lives the platform kind is 1; the serial component turns unavailable while
  // the time component stays available.
  PlatformKind x86(1);
  EXPECT_FALSE(Make(L"OSConfigurationSerialPort")->IsAvailable());
  EXPECT_TRUE(Make(L"OSConfigurationTime")->IsAvailable());
}

// Time, printers and locale take a repository of either CE kind; the others only their own kind;
// a repository of a desktop kind is refused by all.
TEST_F(OsConfigurationTest, PlatformGates) {
  WriteSettings();
  const struct {
    int storedKind;
    const wchar_t* name;
    const wchar_t* error;
  } cases[] = {
      {1, L"OSConfigurationTime", L"no error"},
      {1, L"OSConfigurationPrinters", L"no error"},
      {1, L"OSConfigurationLocale", L"no error"},
      {1, L"OSConfigurationTCPIP", L"Cannot restore on a different platform"},
      {1, L"OSConfigurationSerialPort", L"Cannot restore on a different platform"},
      {1, L"OSConfigurationGeneral", L"Cannot restore on a different platform"},
      {1, L"OSConfigurationFonts", L"Cannot restore on a different platform"},
      {1, L"OSConfigurationDisplay", L"Cannot restore on a different platform"},
      {3, L"OSConfigurationTime", L"Platform not supported"},
      {3, L"OSConfigurationPrinters", L"Platform not supported"},
      {3, L"OSConfigurationLocale", L"Platform not supported"},
  };
  for (const auto& c : cases) {
    {
      // The kind applies only while the backup runs; the restore that follows runs on the panel's
      // default kind.
      PlatformKind stored(c.storedKind);
      Backup(c.name);
    }
    // Reset so each case's flag reflects only its own restore.
    repo_.reboot = false;
    EXPECT_EQ(ErrorOf([&] { Restore(c.name); }), c.error) << c.name << L" from kind " << c.storedKind;
    // A reboot is requested only when the restore succeeds.
    EXPECT_EQ(repo_.reboot, std::wstring(c.error) == L"no error") << c.name;
    // Removed so the next case backs up into a fresh file.
    ce::DeleteFileW(kVrp);
  }
  // The refusal is the component's own exception.
  {
    PlatformKind stored(3);
    Backup(L"OSConfigurationTime");
  }
  // The same refusal as above, now checked by exception type rather than by message.
  EXPECT_THROW(Restore(L"OSConfigurationTime"), OSConfigurationTimeException);
}

TEST_F(OsConfigurationTest, FontsRestoreRemovesSmoothingKeysTheStoredPanelDidNotHave) {
  // A GDI key with only ForceGRAY16 and no smoothing sub-keys, so the backup records both flags as
  // false.
  DropKey(kLm, L"System\\GDI");
  SetDw(kLm, L"System\\GDI", L"ForceGRAY16", 1);
  Backup(L"OSConfigurationFonts");
  EXPECT_NE(IndexXml(kVrp).find("FontSmoothing=\"false\" ClearType=\"false\""), std::string::npos);

  // Recreates the three smoothing sub-keys, which the restore must then delete.
  WriteSettings();
  Restore(L"OSConfigurationFonts");
  EXPECT_FALSE(reg::KeyExists(kLm, L"System\\GDI\\ClearType"));
  EXPECT_FALSE(reg::KeyExists(kLm, L"System\\GDI\\ClearTypeSettings"));
  EXPECT_FALSE(reg::KeyExists(kLm, L"System\\GDI\\Fontsmoothing"));
  // Not in this backup and not a smoothing key, so it survives; Rotation likewise.
  EXPECT_TRUE(Has(kLm, L"System\\GDI", L"ExpensiveAntialias"));
  EXPECT_TRUE(Has(kLm, L"System\\GDI\\Rotation", L"Angle"));
  EXPECT_TRUE(repo_.reboot);
}

// A repository whose fonts element lost a flag: refused before any key is deleted.
class FontsWithoutFlag : public OSConfigurationFonts {
 public:
  FontsWithoutFlag(ComponentRepository& repository, const char* dropped)
      : OSConfigurationFonts(repository), dropped_(dropped) {}
  // Runs the normal fonts backup, then removes one flag attribute from the parameters element,
  // giving a repository with that flag missing.
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    OSConfigurationFonts::Backup(registry, files, xml);
    ComponentHelpers::GetParameters(xml)->DeleteAttribute(dropped_);
  }

 private:
  const char* dropped_;
};

TEST_F(OsConfigurationTest, FontsRestoreNeedsBothFlags) {
  for (const char* dropped : {"FontSmoothing", "ClearType"}) {
    DropKey(kLm, L"System\\GDI");
    {
      // Scoped so this component is destroyed before the restore uses a fresh one.
      FontsWithoutFlag fonts(repo_, dropped);
      BackupRun run(kVrp, false);
      run.Run(fonts);
      run.Close();
    }
    WriteSettings();
    EXPECT_EQ(ErrorOf([&] { Restore(L"OSConfigurationFonts"); }),
              L"Missing " + OrvaUtils::Utf8ToWide(dropped) + L" parameter");
    // The keys written by WriteSettings are still there, so the missing flag is found before any
    // deletion.
    EXPECT_TRUE(reg::KeyExists(kLm, L"System\\GDI\\ClearType"));
    EXPECT_TRUE(reg::KeyExists(kLm, L"System\\GDI\\Fontsmoothing"));
    ce::DeleteFileW(kVrp);
  }
}

TEST_F(OsConfigurationTest, DisplayBackLightOnlyOnTheSamePanel) {
  WriteSettings();
  Backup(L"OSConfigurationDisplay");
  // Both values changed after the backup; restoring on the same panel brings Brightness back to
  // 80.
  SetDw(kCu, L"ControlPanel\\BackLight", L"Brightness", 20);
  SetDw(kLm, L"Drivers\\Display\\DDIPU", L"Bpp", 24);
  Restore(L"OSConfigurationDisplay");
  EXPECT_EQ(GetDw(kCu, L"ControlPanel\\BackLight", L"Brightness"), 80u);

  // Another panel: a different permanent MAC address (and no board GUID).
  ce::PanelConfig config = *panel_.panel().Config();
  // A different permanent MAC on adapter 0 makes the panel count as another one; Brightness then
  // keeps 20 while Bpp is still restored to 16.
  config.adapters[0].mac = {0x00, 0x30, 0xd8, 0x09, 0x09, 0x09};
  panel_.panel().UpdateConfig(config);
  SetDw(kCu, L"ControlPanel\\BackLight", L"Brightness", 20);
  SetDw(kLm, L"Drivers\\Display\\DDIPU", L"Bpp", 24);
  Restore(L"OSConfigurationDisplay");
  EXPECT_EQ(GetDw(kCu, L"ControlPanel\\BackLight", L"Brightness"), 20u);
  EXPECT_EQ(GetDw(kLm, L"Drivers\\Display\\DDIPU", L"Bpp"), 16u);
}

}  // namespace
