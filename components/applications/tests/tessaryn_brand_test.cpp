// The brand information of the remote-access runtime: the Windows CE classes and their factories,
// the desktop classes kept as data, the locator that finds an installation and the brand detected
// in a folder.
#include "applications/TessarynBrandInfo.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "applications/TessarynExceptions.h"
#include "applications/TessarynInstallationLocator.h"

namespace {

using namespace repository;
using namespace apptest;

// On platform kinds 2 and 1, each brand id must describe the same brand whether it comes from the
// id factory or from the product-name factory. Kind 2 uses MMCMemory folders; kind 1 uses Program
// Files and Windows.
TEST(TessarynBrand, WindowsCeClassesByPlatformAndByProductName) {
  struct Case {
    int kind;
    TessarynBrandId brand;
    const wchar_t* product;
    const wchar_t* runtime;
    const wchar_t* exe;
    const wchar_t* folder;
    const wchar_t* adapter;
    const wchar_t* driver;
  } cases[] = {
      {2, 0, L"Tessaryn", L"Tessaryn Runtime", L"TessarynRuntimeCE.exe", L"\\MMCMemory\\Tessaryn Runtime",
       L"\\MMCMemory\\sys\\TessarynEthernetAdapter.dll", L"\\MMCMemory\\sys\\otfd.dll"},
      {1, 0, L"Tessaryn", L"Tessaryn Runtime", L"TessarynRuntimeCE.exe", L"\\Program Files\\Tessaryn Runtime",
       L"\\Windows\\TessarynEthernetAdapter.dll", L"\\Windows\\otfd.dll"},
      // The libraries do not depend on the brand.
      {2, 1, L"VELMARIS connect", L"VELMARIS connect Runtime", L"VELMARISconnectRuntimeCE.exe",
       L"\\MMCMemory\\VELMARIS connect Runtime", L"\\MMCMemory\\sys\\TessarynEthernetAdapter.dll",
       L"\\MMCMemory\\sys\\otfd.dll"},
      {1, 1, L"VELMARIS connect", L"VELMARIS connect Runtime", L"VELMARISconnectRuntimeCE.exe",
       L"\\Program Files\\VELMARIS connect Runtime", L"\\Windows\\TessarynEthernetAdapter.dll", L"\\Windows\\otfd.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.brand));
    // Both factories are checked against one row, so the name lookup and the id lookup must agree
    // field by field.
    for (const auto& brand : {CreateTessarynBrandInfo(c.kind, c.brand), CreateTessarynBrandInfoByName(c.kind, c.product)}) {
      EXPECT_EQ(brand->GetBrandId(), c.brand);
      // The company name depends only on the brand id, not on the platform kind.
      EXPECT_EQ(brand->GetCompanyName(), c.brand == 0 ? L"ORVA S.p.A." : L"TEV - Tevkamp GmbH");
      EXPECT_EQ(brand->GetProductName(), c.product);
      EXPECT_EQ(brand->GetRuntimeName(), c.runtime);
      EXPECT_EQ(brand->GetRuntimeExeName(), c.exe);
      EXPECT_EQ(brand->GetInstallDirectory(), c.folder);
      EXPECT_EQ(brand->GetEthernetAdapterPath(), c.adapter);
      EXPECT_EQ(brand->GetVpnDriverPath(), c.driver);
    }
  }
}

TEST(TessarynBrand, RefusedPlatformsAndNames) {
  // The framework's own exception, not the component's.
  for (auto [kind, brand] : {std::pair{3, 0}, std::pair{1, 2}, std::pair{0, 0}, std::pair{4, 1}, std::pair{2, -1}}) {
    EXPECT_EQ(ErrorOf([&] { CreateTessarynBrandInfo(kind, brand); }), L"Win32 platform not supported.") << kind << brand;
    // The component's exception type is caught first, so it is matched ahead of the framework
    // catch. A pass needs a repository::Exception that is not of the component's type.
    try {
      CreateTessarynBrandInfo(kind, brand);
    } catch (const TessarynRuntimeException&) {
      ADD_FAILURE() << "the component's exception";
    } catch (const repository::Exception&) {
    }
  }
  // Product names only, exactly.
  for (const wchar_t* name : {L"Tessaryn Runtime", L"tessaryn", L"VELMARIS connect Runtime", L""})
    EXPECT_EQ(ErrorOf([&] { CreateTessarynBrandInfoByName(2, name); }), L"Unrecognized brand '" + std::wstring(name) + L"'");
  // The platform check comes first in the name factory too, so even a valid product name is
  // refused on kind 3.
  EXPECT_EQ(ErrorOf([] { CreateTessarynBrandInfoByName(3, L"Tessaryn"); }), L"Win32 platform not supported.");
}

TEST(TessarynBrand, DesktopClassesAreData) {
  // Unlike the Windows CE cases, the desktop factories need a panel set up.
  ce::testing::TempPanel panel;
  struct Case {
    const wchar_t* name;  // for the name factory
    int id;
    const wchar_t* exe;
    const wchar_t* service;
    const wchar_t* startMenu;
    const wchar_t* data;
    const wchar_t* vpn;
  } cases[] = {
      {L"Tessaryn", 0, L"TessarynRuntime.exe", L"TessarynRuntimeService", L"\\Windows\\Programs\\Tessaryn",
       L"\\Application Data\\ORVA\\Tessaryn\\Runtime", L"10.8.0.1"},
      {L"Tessaryn Runtime", 0, L"TessarynRuntime.exe", L"TessarynRuntimeService", L"\\Windows\\Programs\\Tessaryn",
       L"\\Application Data\\ORVA\\Tessaryn\\Runtime", L"10.8.0.1"},
      {L"VELMARISconnectRuntime", 1, L"VELMARISconnectRuntime.exe", L"VELMARISconnectRuntimeService",
       L"\\Windows\\Programs\\VELMARIS connect", L"\\Application Data\\TEV\\VELMARIS connect\\Runtime", L"10.240.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    // Rows hold both product and runtime names for brand 0. The row for brand 1 uses its runtime
    // name written without spaces, and both factories must give equal fields.
    for (const auto& brand : {CreateTessarynBrandInfoWin32ByName(c.name), CreateTessarynBrandInfoWin32(c.id)}) {
      EXPECT_EQ(brand->GetBrandId(), c.id);
      EXPECT_EQ(brand->GetRuntimeExeName(), c.exe);
      EXPECT_EQ(brand->GetServiceName(), c.service);
      EXPECT_EQ(brand->GetStartMenuFolder(), c.startMenu);
      EXPECT_EQ(brand->GetDataDirectory(), c.data);
      EXPECT_EQ(brand->GetVpnAddress(), c.vpn);
      // The install folder keeps the environment variable as literal text, starting with
      // %ProgramFiles%\.
      EXPECT_EQ(brand->GetInstallDirectory().rfind(L"%ProgramFiles%\\", 0), 0u) << "kept unexpanded";
    }
  }
  // An unknown desktop id does not throw, unlike the Windows CE factory. Here id 7 yields brand 1.
  EXPECT_EQ(CreateTessarynBrandInfoWin32(7)->GetBrandId(), 1);
  // Desktop names must also match exactly: a prefix, a changed case or a truncated name is
  // refused.
  for (const wchar_t* name : {L"Tess", L"tessaryn Runtime", L"VELMARI"})
    EXPECT_EQ(ErrorOf([&] { CreateTessarynBrandInfoWin32ByName(name); }), L"Unrecognized brand '" + std::wstring(name) + L"'");
}

// On kind 2 the locator first tries each brand's default folder that holds its executable; when
// both do, brand 0's folder wins. Otherwise it follows the executable named by Launch98 under the
// init key, and only if that file exists. An empty string means nothing was found.
TEST(TessarynLocator, DefaultFolderElseTheRuntimeAutorunMakerFirst) {
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    std::optional<std::wstring> launch98;
    std::wstring found;
    TessarynBrandId detected;  // the brand of the found folder
  } cases[] = {
      {"TEV runtime in its default folder", {L"\\MMCMemory\\VELMARIS connect Runtime\\VELMARISconnectRuntimeCE.exe"}, {},
       L"\\MMCMemory\\VELMARIS connect Runtime", 1},
      {"both brands: the maker's first",
       {L"\\MMCMemory\\VELMARIS connect Runtime\\VELMARISconnectRuntimeCE.exe",
        L"\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe"},
       {}, L"\\MMCMemory\\Tessaryn Runtime", 0},
      {"elsewhere, named by its autorun", {L"\\NANDFlash\\Remote\\TessarynRuntimeCE.exe"},
       L"\\NANDFlash\\Remote\\TessarynRuntimeCE.exe", L"\\NANDFlash\\Remote", 0},
      {"an autorun whose folder lacks the executable", {L"\\NANDFlash\\Remote\\readme.txt"},
       L"\\NANDFlash\\Remote\\TessarynRuntimeCE.exe", L"", 0},
      {"nothing installed", {}, {}, L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmiPanel panel;
    for (const std::wstring& file : c.files) ASSERT_TRUE(Put(file, "MZ"));
    // Launch98 is written only for cases that give one, so the other cases test the default
    // folders alone.
    if (c.launch98) SetSz(kLm, L"init", L"Launch98", *c.launch98);
    EXPECT_EQ(FindTessarynInstallation(2), c.found);
    if (!c.found.empty()) {
      // The brand is detected from the folder's contents. The NANDFlash folder holds brand 0's
      // executable name, so it detects as 0.
      EXPECT_EQ(DetectTessarynBrandOfFolder(c.found, 2)->GetBrandId(), c.detected);
    }
  }
}

// A locator keeps the result of its one search. The executable put in afterwards is not seen by
// the old locator, but a new locator finds it.
TEST(TessarynLocator, SearchesOnce) {
  HmiPanel panel;
  auto brand = CreateTessarynBrandInfo(2, 0);
  TessarynInstallationLocator locator(brand.get());
  EXPECT_EQ(locator.GetPath(), L"");
  ASSERT_TRUE(Put(L"\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe", "MZ"));
  EXPECT_EQ(locator.GetPath(), L"") << "a locator does not search again";
  EXPECT_EQ(TessarynInstallationLocator(brand.get()).GetPath(), L"\\MMCMemory\\Tessaryn Runtime");
}

}  // namespace
