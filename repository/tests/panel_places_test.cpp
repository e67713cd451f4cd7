// The one table of a panel's places, names and boot entries: names as the registry holds them, boot
// entries as the boot reads them, the system's and the manager's places, volumes, and what the
// registered components have on a panel.
#include <gtest/gtest.h>

#include <string>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/StringUtils.h"
#include "panel/panel.h"
#include "repository/PanelPlaces.h"
#include "test_support.h"

using namespace repository;
namespace Reg = OrvaUtils::Registry;

namespace {

std::wstring WithNul(const std::wstring& before, const std::wstring& after) {
  std::wstring text = before;
  text.push_back(L'\0');
  return text + after;
}

TEST(PanelPlaces, NamesAsTheRegistryHoldsThem) {
  const struct {
    const char* what;
    std::wstring name;
    std::wstring asKey;
    std::wstring asValue;
  } cases[] = {
      {"plain", L"init", L"", L""},
      {"the default value", L"", L"an empty key name", L""},
      {"a NUL inside", WithNul(L"Launch61", L""), L"a NUL character", L"a NUL character"},
      {"a NUL before more", WithNul(L"VROOTS", L"\\x"), L"a NUL character", L"a NUL character"},
      {"a tab", L"Launch\t61", L"a control character", L"a control character"},
      {"a line feed", L"a\nb", L"a control character", L"a control character"},
      {"a delete character", L"a\x7F", L"a control character", L"a control character"},
      {"as long as a key name may be", std::wstring(255, L'k'), L"", L""},
      {"longer than a key name may be", std::wstring(256, L'k'), L"a key name longer than 255 characters", L""},
      {"as long as a value name may be", std::wstring(16383, L'v'), L"a key name longer than 255 characters", L""},
      {"longer than a value name may be", std::wstring(16384, L'v'), L"a key name longer than 255 characters",
       L"a value name longer than 16383 characters"},
      {"not Latin", L"Schl\u00fcssel \u65e5\u672c", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KeyNameProblem(c.name), c.asKey);
    EXPECT_EQ(ValueNameProblem(c.name), c.asValue);
  }
  // Texts end at a NUL for whoever reads them; their line breaks are their own.
  EXPECT_EQ(TextProblem(WithNul(L"\\MMCMemory\\Haltpanel.exe", L"\\Runlatch.exe")), L"a NUL character");
  EXPECT_EQ(TextProblem(WithNul(L"", L"")), L"a NUL character");
  EXPECT_EQ(TextProblem(L"line one\r\nline two\tend"), L"");
}

TEST(PanelPlaces, BootEntriesAsTheBootReadsThem) {
  const struct {
    const wchar_t* name;
    bool entry;
    BootValue value;
    int number;
  } cases[] = {
      {L"Launch61", true, BootValue::kLaunch, 61},   {L"launch07", true, BootValue::kLaunch, 7},
      {L"LAUNCH99", true, BootValue::kLaunch, 99},   {L"Depend00", true, BootValue::kDepend, 0},
      {L"dEpEnD96", true, BootValue::kDepend, 96},   {L"Launch7", false, BootValue::kLaunch, 0},
      {L"Launch096", false, BootValue::kLaunch, 0},  {L"Launch6x", false, BootValue::kLaunch, 0},
      {L"Launch 61", false, BootValue::kLaunch, 0},  {L"Lunch61x", false, BootValue::kLaunch, 0},
      {L"BootVars", false, BootValue::kLaunch, 0},   {L"", false, BootValue::kLaunch, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.name));
    const std::optional<BootEntryName> entry = ParseBootEntryName(c.name);
    ASSERT_EQ(entry.has_value(), c.entry);
    if (!entry) continue;
    EXPECT_EQ(entry->value, c.value);
    EXPECT_EQ(entry->number, c.number);
  }
  EXPECT_FALSE(ParseBootEntryName(WithNul(L"Launch6", L"1")));
  EXPECT_EQ(BootEntryValueName(BootValue::kLaunch, 7), L"Launch07");
  EXPECT_EQ(BootEntryValueName(BootValue::kDepend, 61), L"Depend61");
  EXPECT_EQ(ProgramOfCommand(L"\"\\MMCMemory\\CoDeSys3\\Runlatch.exe\" -x"), L"\\MMCMemory\\CoDeSys3\\Runlatch.exe");
  EXPECT_EQ(ProgramOfCommand(L"\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe"),
            L"\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe");
}

// The manager's folders come from its registration, whatever the platform of the panel; the system's
// places are fixed; only the files directly in the boot's copy folder are the system's.
TEST(PanelPlaces, TheSystemsAndTheManagersPlaces) {
  RegisterComponentPlaces(
      L"Manager",
      [] { return ComponentPlaces{{L"\\MMCMemory\\Vestrum", L"\\Program Files\\Vestrum", L"\\MMCMemory\\ORVAVestrum"}, {}, {61}}; },
      true);
  const struct {
    const wchar_t* path;
    const wchar_t* system;
    const wchar_t* named;   // as a value naming it
    const wchar_t* served;  // as a folder the web server serves
  } cases[] = {
      {L"\\MMCMemory\\www", L"", L"", L""},
      {L"\\MMCMemory\\Vestrum\\UsbLogins.xml", L"", L"the manager's folder", L"the manager's folder"},
      {L"\\Program Files\\Vestrum", L"", L"the manager's folder", L"the manager's folder"},
      {L"\\program files\\VESTRUM\\Fonts", L"", L"the manager's folder", L"the manager's folder"},
      {L"\\MMCMemory\\ORVAVestrum", L"", L"the manager's folder", L"the manager's folder"},
      {L"\\Program Files", L"", L"", L"a folder holding the manager's folder"},
      {L"\\MMCMemory", L"", L"", L"a folder holding the manager's folder"},
      {L"\\Windows\\x.dll", L"the system folder", L"the system folder", L"the system folder"},
      {L"\\RegPart\\Windows", L"the registry store", L"the registry store", L"the registry store"},
      {L"\\MMCMemory\\CopyToWindows\\x.exe", L"the folder the boot copies into \\Windows",
       L"the folder the boot copies into the system folder", L"the folder the boot copies into the system folder"},
      {L"\\MMCMemory\\CopyToWindows\\Fonts\\x.ttf", L"", L"the folder the boot copies into the system folder",
       L"the folder the boot copies into the system folder"},
      {L"\\", L"", L"", L"the panel's root"},
      {L"\\MMCMemory\\..\\Windows", L"", L"not a plain panel path", L"not a plain panel path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.path));
    EXPECT_EQ(SystemPlaceOf(c.path), c.system);
    EXPECT_EQ(ProtectedPlaceNamed(c.path, false), c.named);
    EXPECT_EQ(ProtectedPlaceNamed(c.path, true), c.served);
  }
  EXPECT_TRUE(IsCopiedAtBoot(L"\\mmcmemory\\copytowindows\\Vestrum.cpl"));
  EXPECT_FALSE(IsCopiedAtBoot(L"\\MMCMemory\\CopyToWindows"));
  EXPECT_FALSE(IsCopiedAtBoot(L"\\MMCMemory\\CopyToWindows\\Sub\\x.exe"));
  RegisterComponentPlaces(L"Manager", [] { return ComponentPlaces{}; }, true);
}

class PanelPlacesOnAPanel : public ::testing::Test {
 protected:
  ce::testing::TempPanel panel_{ce::PanelConfig::Default()};
};

// A first segment shaped like a volume the panel lacks is that volume (refused as not there), never
// a new folder of the root file system.
TEST_F(PanelPlacesOnAPanel, Volumes) {
  repotest::MakeDir(L"\\Program Files");
  const struct {
    const wchar_t* path;
    const wchar_t* volume;
  } cases[] = {
      {L"\\MMCMemory\\CastrelHMI\\x.exe", L"\\MMCMemory"},
      {L"\\NANDFlash", L"\\NANDFlash"},
      {L"\\SDMemory\\Line2", L"\\SDMemory"},    // not attached
      {L"\\Hard Disk\\x", L"\\Hard Disk"},     // not attached
      {L"\\Hard Disk2\\x", L"\\Hard Disk2"},    // a second disk the panel does not have
      {L"\\usb disk3\\x", L"\\usb disk3"},
      {L"\\SDMemory12\\x", L"\\SDMemory12"},
      {L"\\Program Files\\RootTool", L"\\Program Files"},  // a folder of the root file system
      {L"\\Tools\\RootTool", L"\\"},                        // one the extraction makes
      {L"\\Hard Disks\\x", L"\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrvaUtils::WideToUtf8(c.path));
    EXPECT_EQ(VolumeOf(c.path), c.volume);
  }
}

// What the registered components have: their folders, their programs there and those the panel's
// boot entries of their numbers start; a folder that is a root or a volume is none; a finder that
// throws has nothing.
TEST_F(PanelPlacesOnAPanel, WhatTheComponentsHave) {
  RegisterComponentPlaces(L"Runtime", [] {
    return ComponentPlaces{{L"\\MMCMemory\\Runtime", L"\\MMCMemory"}, {L"Run.exe", L"Upload.exe"}, {80, 90}};
  });
  RegisterComponentPlaces(L"Broken", []() -> ComponentPlaces { throw OrvaUtils::Exception(L"not installed"); });
  {
    Reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
    Reg::SetString(init, L"LAUNCH80", L"\"\\NANDFlash\\Elsewhere\\Run.exe\"");
    Reg::SetString(init, L"Launch70", L"\\MMCMemory\\Tool\\tool.exe");
  }
  PanelPlaces places = PanelPlaces::Find();
  ASSERT_EQ(places.Folders().size(), 1u);
  EXPECT_EQ(places.Folders()[0].path, L"\\MMCMemory\\Runtime");
  EXPECT_EQ(places.BootEntryOwner(80), L"Runtime");
  EXPECT_EQ(places.BootEntryOwner(90), L"Runtime");
  EXPECT_EQ(places.BootEntryOwner(70), L"");
  for (const wchar_t* program :
       {L"\\MMCMemory\\Runtime\\Run.exe", L"\\mmcmemory\\runtime\\UPLOAD.EXE", L"\\NANDFlash\\Elsewhere\\Run.exe"}) {
    const PanelPlaces::Program* found = places.ProgramAt(program);
    ASSERT_NE(found, nullptr) << OrvaUtils::WideToUtf8(program);
    EXPECT_EQ(found->owner, L"Runtime");
  }
  EXPECT_EQ(places.ProgramAt(L"\\MMCMemory\\Tool\\tool.exe"), nullptr);
  EXPECT_EQ(places.ProgramAt(L"\\MMCMemory\\Run.exe"), nullptr);
  // A restore's component installs its programs in a folder it claims.
  places.AddClaimedFolder(L"\\NANDFlash\\New", L"Runtime");
  places.AddClaimedFolder(L"\\NANDFlash\\Other", L"Broken");  // no programs of its own
  ASSERT_NE(places.ProgramAt(L"\\NANDFlash\\New\\Run.exe"), nullptr);
  EXPECT_EQ(places.ProgramAt(L"\\NANDFlash\\Other\\Run.exe"), nullptr);
  RegisterComponentPlaces(L"Runtime", [] { return ComponentPlaces{}; });
  RegisterComponentPlaces(L"Broken", [] { return ComponentPlaces{}; });
}

}  // namespace
