// What the application components register in the panel's one table of places, on an ARM and an X86
// panel: the manager's folders of both layouts and the older one, the runtimes' folders where they
// are installed (the defaults, or where their boot entries lead), their programs, and the boot
// entries each owns, the number CODESYS is found under among them.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "repository/PanelPlaces.h"

namespace {

using namespace repository;
using namespace apptest;

std::vector<std::wstring> FoldersOf(const PanelPlaces& places, const std::wstring& owner) {
  std::vector<std::wstring> folders;
  for (const PanelPlaces::Folder& folder : places.Folders())
    if (folder.owner == owner) folders.push_back(folder.path);
  return folders;
}

std::wstring OwnerOf(const PanelPlaces& places, const std::wstring& program) {
  const PanelPlaces::Program* found = places.ProgramAt(program);
  return found == nullptr ? L"" : found->owner;
}

TEST(ComponentPlaces, TheTableOnBothPlatforms) {
  RegisterComponents();
  const struct {
    int kind;
    std::wstring hmi, remote, codesys, mpi;
  } platforms[] = {
      {2, L"\\MMCMemory\\CastrelHMI", L"\\MMCMemory\\Tessaryn Runtime", L"\\MMCMemory\\CoDeSys3", L"\\NANDFlash\\MPIServer"},
      {1, L"\\Program Files\\CastrelHMI", L"\\Program Files\\Tessaryn Runtime", L"\\Program Files\\CoDeSys3",
       L"\\Program Files\\MPIServer"},
  };
  for (const auto& p : platforms) {
    SCOPED_TRACE(p.kind);
    HmiPanel panel(HmiPanelConfig(), p.kind);
    // The HMI runtime outside its default folder, found through its boot entry; CODESYS found under
    // another number than its own.
    ASSERT_TRUE(Put(p.hmi + L"\\CastrelHMICE.exe", "MZ"));
    ASSERT_TRUE(Put(p.remote + L"\\TessarynRuntimeCE.exe", "MZ"));
    ASSERT_TRUE(Put(p.codesys + (p.kind == 2 ? L"\\CoDeSysControlWinCE70.exe" : L"\\CodesysSpWinCE.exe"), "MZ"));
    ASSERT_TRUE(Put(p.mpi + L"\\MPIServer.exe", "MZ"));
    {
      reg::KeyHandle init(kLm, L"init", 0);
      reg::SetString(init, L"Launch80", p.hmi + L"\\CastrelHMICE.exe");
      reg::SetString(init, L"Launch98", p.remote + L"\\TessarynRuntimeCE.exe");
      if (p.kind == 2) reg::SetString(init, L"launch45", L"\\MMCMemory\\CoDeSys3\\Runlatch.exe");
    }
    EXPECT_EQ(ManagerFolders(),
              (std::vector<std::wstring>{L"\\MMCMemory\\Vestrum", L"\\Program Files\\Vestrum", L"\\MMCMemory\\ORVAVestrum"}));
    EXPECT_EQ(ProtectedPlaceNamed(L"\\Program Files\\Vestrum\\Vestrum.exe", false), L"the manager's folder");
    const PanelPlaces places = PanelPlaces::Find();
    EXPECT_EQ(FoldersOf(places, L"CastrelHMI"), std::vector<std::wstring>{p.hmi});
    EXPECT_EQ(FoldersOf(places, L"TessarynRuntime"), std::vector<std::wstring>{p.remote});
    EXPECT_EQ(FoldersOf(places, L"MPIServer"), std::vector<std::wstring>{p.mpi});
    EXPECT_EQ(OwnerOf(places, p.hmi + L"\\CastrelHMICE.exe"), L"CastrelHMI");
    EXPECT_EQ(OwnerOf(places, p.hmi + L"\\Ferrydock.exe"), L"CastrelHMI");
    EXPECT_EQ(OwnerOf(places, p.remote + L"\\TessarynRuntimeCE.exe"), L"TessarynRuntime");
    EXPECT_EQ(OwnerOf(places, p.mpi + L"\\MPIServer.exe"), L"MPIServer");
    EXPECT_EQ(OwnerOf(places, L"\\MMCMemory\\Vestrum\\VestrumHelper.exe"), L"ORVAVestrum");
    EXPECT_EQ(OwnerOf(places, p.hmi + L"\\runtime.ini"), L"");
    for (const auto& [number, owner] : std::vector<std::pair<int, std::wstring>>{
             {61, L"ORVAVestrum"}, {80, L"CastrelHMI"}, {90, L"CastrelHMI"}, {96, L"CoDeSys"}, {98, L"TessarynRuntime"},
             {45, p.kind == 2 ? L"CoDeSys" : L""}, {70, L""}})
      EXPECT_EQ(places.BootEntryOwner(number), owner) << number;
  }
}

}  // namespace
