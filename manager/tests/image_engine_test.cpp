// The restore engine over a real repository: an OS image the repository lists without its files
// reaches the page as the image another repository must hold, not as an error; and the image
// component is on offer wherever the program links it.
#include <gtest/gtest.h>

#include "LinkedComponents.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"
#include "RestoreEngine.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "repository/BackupManager.h"
#include "repository/ComponentFactory.h"

namespace {

class ImageEngineTest : public ::testing::Test {
 protected:
  ImageEngineTest() {
    RegisterLinkedComponents();
    PlatformInfo::Instance().SetPlatformType(0x0B15);
    OrvaUtils::Registry::KeyHandle orva(ce::HKEY_LOCAL_MACHINE, L"ORVA", 0);
    OrvaUtils::Registry::SetString(orva, L"Version", L"4613027C.14");
    OrvaUtils::Registry::SetDword(orva, L"build", 42);
  }
  // A features repository with the image component and its parameters.
  void Write(const std::wstring& path, const std::vector<std::pair<std::wstring, std::wstring>>& parameters) {
    repository::BackupManager manager(path);
    repository::Component* image = manager.CreateComponent(L"WinCEOSImage");
    for (const auto& [name, value] : parameters) image->SetParameter(name, value);
    manager.AddComponent(image);
    manager.Backup();
    manager.Close();
  }
  ce::testing::TempPanel panel_;
};

TEST_F(ImageEngineTest, AnImageWithoutFilesIsAskedForByItsVersion) {
  // Two images, neither with files: the first fits this panel.
  Write(L"\\MMCMemory\\list.vrp", {{L"FamilyId", L"2837"}, {L"OsVersion", L"4613027C.15"}, {L"OsBuild", L"5"},
                                   {L"Image", L"1024;4613027C.16;"}});
  std::unique_ptr<RestoreEngine> engine = OpenRestoreEngine(L"\\MMCMemory\\list.vrp");
  ASSERT_EQ(engine->GetComponents().size(), 1u);
  repository::RestoreComponent* image = engine->GetComponents().front();
  EXPECT_EQ(image->CheckCompatibility(), 0);
  engine->AddComponentsToRestore({image});
  try {
    engine->Restore({});
    ADD_FAILURE() << "no exception";
  } catch (const OsImageNotInRepository& e) {
    EXPECT_EQ(e.Version(), L"4613027C.15");
  }
  EXPECT_FALSE(engine->IsRebootRequired());
}

TEST_F(ImageEngineTest, TheProgramLinksTheImageComponent) {
  struct NoRepository : repository::ComponentRepository {
    void AddCleanupDirectory(const std::wstring&) override {}
    void AddRegistryKey(const std::wstring&) override {}
    void RequireReboot() override {}
  } repository;
  std::unique_ptr<repository::Component> image = repository::ComponentFactory::Create(L"WinCEOSImage", repository);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->IsAvailable());
  EXPECT_EQ(image->GetComponentVersion(), 2u);
}

}  // namespace
