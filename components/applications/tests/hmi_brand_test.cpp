// The brand information of the HMI runtime: the four brand classes and their factories, the
// locator that finds an installation, and the brand detected in a folder.
#include "applications/HmiBrandInfo.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "applications/HmiExceptions.h"
#include "applications/HmiInstallationLocator.h"

namespace {

using namespace repository;
using namespace apptest;

// Each case is built twice, once from its brand number and once from its product name, so both
// factories must give the same five strings; the install folder differs by platform kind (2 gives
// "\NANDFlash", 1 gives "\Program Files").
TEST(HmiBrand, FactoriesByPlatformAndByProductName) {
  struct Case {
    int kind;
    HmiBrandId brand;
    const wchar_t* product;
    const wchar_t* exe;
    const wchar_t* boot;
    const wchar_t* extension;
    const wchar_t* folder;
  } cases[] = {
      {2, 0, L"Castrel HMI", L"CastrelHMICE.exe", L"CastrelHMICE.boot", L"hmiprj", L"\\NANDFlash\\CastrelHMI"},
      {1, 0, L"Castrel HMI", L"CastrelHMICE.exe", L"CastrelHMICE.boot", L"hmiprj", L"\\Program Files\\CastrelHMI"},
      {2, 1, L"VELMARIS studio HMI", L"VELMARISstudioHMICE.exe", L"VELMARISstudioHMICE.boot", L"vlshmiprj",
       L"\\NANDFlash\\VELMARIS studio HMI"},
      {1, 1, L"VELMARIS studio HMI", L"VELMARISstudioHMICE.exe", L"VELMARISstudioHMICE.boot", L"vlshmiprj",
       L"\\Program Files\\VELMARIS studio HMI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.brand));
    // The braced list holds the two owned brand objects, and the loop checks each one in turn.
    for (const auto& brand : {CreateHmiBrandInfo(c.kind, c.brand), CreateHmiBrandInfoByName(c.kind, c.product)}) {
      EXPECT_EQ(brand->GetProductName(), c.product);
      EXPECT_EQ(brand->GetRuntimeExeName(), c.exe);
      EXPECT_EQ(brand->GetBootFileName(), c.boot);
      EXPECT_EQ(brand->GetProjectExtension(), c.extension);
      EXPECT_EQ(brand->GetInstallDirectory(), c.folder);
    }
  }
  // A bad brand number on a valid kind, such as (2, 7) or (1, -1), gives the same platform message
  // as a bad kind.
  for (auto [kind, brand] : {std::pair{3, 0}, std::pair{4, 1}, std::pair{0, 0}, std::pair{2, 7}, std::pair{1, -1}})
    EXPECT_EQ(ErrorOf([&] { CreateHmiBrandInfo(kind, brand); }), L"Win32 platform not supported.") << kind << brand;
  // Product names must match exactly: the lowercase "castrel hmi" is rejected, and the message
  // quotes the name as given.
  EXPECT_EQ(ErrorOf([] { CreateHmiBrandInfoByName(2, L"castrel hmi"); }), L"Unrecognized brand 'castrel hmi'");
  EXPECT_EQ(ErrorOf([] { CreateHmiBrandInfoByName(3, L"Castrel HMI"); }), L"Win32 platform not supported.");
  // The error is thrown as a CastrelHmiException, which ErrorOf turns into its message.
  EXPECT_THROW(CreateHmiBrandInfo(3, 0), CastrelHmiException);
}

// The default folder wins. When both brands sit in their default folders, the Castrel one is
// chosen. Otherwise only the folder of the Launch80 program is used, with arguments such as
// "-autostart" dropped, and only if the runtime file is actually there.
TEST(HmiLocator, DefaultFolderElseTheRuntimeAutorunMakerFirst) {
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    std::optional<std::wstring> launch80;
    std::wstring found;
  } cases[] = {
      {"TEV runtime in its default folder", {L"\\NANDFlash\\VELMARIS studio HMI\\VELMARISstudioHMICE.exe"}, {},
       L"\\NANDFlash\\VELMARIS studio HMI"},
      {"both brands: the maker's first",
       {L"\\NANDFlash\\VELMARIS studio HMI\\VELMARISstudioHMICE.exe", L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"},
       {},
       L"\\NANDFlash\\CastrelHMI"},
      {"another folder through Launch80", {L"\\MMCMemory\\HMI\\CastrelHMICE.exe"},
       L"\\MMCMemory\\HMI\\CastrelHMICE.exe -autostart", L"\\MMCMemory\\HMI"},
      {"another folder without Launch80", {L"\\MMCMemory\\HMI\\CastrelHMICE.exe"}, {}, L""},
      {"Launch80 naming a folder without the runtime", {L"\\MMCMemory\\HMI\\CastrelHMICE.exe"},
       L"\\MMCMemory\\Other\\CastrelHMICE.exe", L""},
      {"TEV runtime elsewhere through Launch80", {L"\\MMCMemory\\Studio\\VELMARISstudioHMICE.exe"},
       L"\\MMCMemory\\Studio\\VELMARISstudioHMICE.exe", L"\\MMCMemory\\Studio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh temporary panel for each case keeps files and the Launch80 value from carrying over
    // into the next case.
    ce::testing::TempPanel panel;
    for (const std::wstring& file : c.files) ASSERT_TRUE(Put(file, "MZ"));
    if (c.launch80) SetSz(kLm, L"init", L"Launch80", *c.launch80);
    EXPECT_EQ(FindHmiInstallation(2), c.found);
  }
}

// The locator searches once, when it is constructed: one made before the runtime exists keeps an
// empty path, while a new one finds the folder.
TEST(HmiLocator, SearchesOnceAndDetectsTheBrandOfAFolder) {
  ce::testing::TempPanel panel;
  const auto maker = CreateHmiBrandInfo(2, kHmiBrandOrva);
  HmiInstallationLocator early(maker.get());
  EXPECT_FALSE(early.IsFound());
  ASSERT_TRUE(Put(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe", "MZ"));
  EXPECT_EQ(early.GetPath(), L"");
  EXPECT_EQ(HmiInstallationLocator(maker.get()).GetPath(), L"\\NANDFlash\\CastrelHMI");

  ASSERT_TRUE(Put(L"\\MMCMemory\\Both\\CastrelHMICE.exe", "MZ"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\Both\\VELMARISstudioHMICE.exe", "MZ"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\Tev\\VELMARISstudioHMICE.exe", "MZ"));
  ASSERT_TRUE(Put(L"\\MMCMemory\\None\\readme.txt", "none"));
  // A folder holding both runtimes, only one, or neither gives Castrel, VELMARIS and Castrel. The
  // platform kind picks which default folder the result reports.
  EXPECT_EQ(DetectHmiBrandOfFolder(L"\\MMCMemory\\Both", 2)->GetProductName(), L"Castrel HMI");
  EXPECT_EQ(DetectHmiBrandOfFolder(L"\\MMCMemory\\Tev", 2)->GetProductName(), L"VELMARIS studio HMI");
  EXPECT_EQ(DetectHmiBrandOfFolder(L"\\MMCMemory\\None", 2)->GetProductName(), L"Castrel HMI");
  EXPECT_EQ(DetectHmiBrandOfFolder(L"\\MMCMemory\\Tev", 1)->GetInstallDirectory(), L"\\Program Files\\VELMARIS studio HMI");
}

}  // namespace
