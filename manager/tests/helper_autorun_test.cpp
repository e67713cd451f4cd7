// Preparing an older image to start the helper: which way each image number takes, what is kept,
// and the flash lock after a failure.
#include <gtest/gtest.h>

#include "FixedPaths.h"
#include "HelperAutorun.h"
#include "OrvaUtils/FlashLock.h"
#include "ce/ce.h"
#include "ce_testing.h"

namespace {

class HelperAutorunTest : public ::testing::Test {
 protected:
  HelperAutorunTest() {
    ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr);
    ce::CreateDirectoryW(L"\\MMCMemory\\CopyToWindows", nullptr);
    Put(GetHelperExePath(), "helper");
    Put(GetStubAppletPath(), "stub applet");
  }
  void Put(const std::wstring& path, const std::string& content) {
    ce::testing::WriteHostFile(panel_.HostPath(path), content);
  }
  std::string Get(const std::wstring& path) {
    if (ce::GetFileAttributesW(path.c_str()) == ce::INVALID_FILE_ATTRIBUTES) return "<none>";
    // Host names keep the case they were created with.
    return ce::testing::ReadHostFile(panel_.HostPath(path));
  }
  ce::testing::TempPanel panel_;
};

TEST_F(HelperAutorunTest, EachImageNumberItsWay) {
  struct Case {
    const wchar_t* image;
    bool hmiWay;
    bool oldFolderWay;
  };
  const Case cases[] = {{L"4613027C.10", true, false}, {L"4613027C.11", false, true}, {L"4613027X.12", false, true},
                        {L"4613027C.13", false, false}, {L"9999999C.12", true, false}, {L"no point", true, false}};
  for (const auto& c : cases) {
    ce::testing::TempPanel panel;  // a fresh file system each time
    ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr);
    ce::CreateDirectoryW(L"\\MMCMemory\\CopyToWindows", nullptr);
    ce::testing::WriteHostFile(panel.HostPath(GetHelperExePath()), "helper");
    ce::testing::WriteHostFile(panel.HostPath(GetStubAppletPath()), "stub");
    SetHelperAutorunForImage(c.image);
    auto exists = [](const wchar_t* p) { return ce::GetFileAttributesW(p) != ce::INVALID_FILE_ATTRIBUTES; };
    EXPECT_EQ(exists(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"), c.hmiWay) << c.image;
    EXPECT_EQ(exists(L"\\MMCMemory\\ORVAVestrum\\ORVAVestrumHelper.exe"), c.oldFolderWay) << c.image;
    EXPECT_EQ(exists(L"\\MMCMemory\\ORVAVestrum\\ORVAVestrum.exe"), c.oldFolderWay) << c.image;
    EXPECT_EQ(exists(L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl"), c.oldFolderWay) << c.image;
    EXPECT_EQ(OrvaUtils::FlashLock::Holders(), 0) << c.image;
  }
}

TEST_F(HelperAutorunTest, AnExistingHmiRuntimeIsKeptAside) {
  OrvaUtils::FlashLock::UnlockDevice();
  ce::CreateDirectoryW(L"\\NANDFlash\\CastrelHMI", nullptr);
  Put(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe", "runtime");
  OrvaUtils::FlashLock::LockDevice();
  SetHelperAutorunForImage(L"4613027C.9");
  EXPECT_EQ(Get(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"), "helper");
  EXPECT_EQ(Get(L"\\NANDFlash\\CastrelHMI\\_backup_CastrelHMICE.exe"), "runtime");

  // A second preparation (the reboot refused, the image restored again) finds the helper in the
  // runtime's place: the runtime kept aside stays.
  SetHelperAutorunForImage(L"4613027C.10");
  EXPECT_EQ(Get(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"), "helper");
  EXPECT_EQ(Get(L"\\NANDFlash\\CastrelHMI\\_backup_CastrelHMICE.exe"), "runtime");

  // A backup already there is the runtime's: it is never replaced, whatever is in place.
  OrvaUtils::FlashLock::UnlockDevice();
  Put(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe", "another program");
  OrvaUtils::FlashLock::LockDevice();
  SetHelperAutorunForImage(L"4613027C.10");
  EXPECT_EQ(Get(L"\\NANDFlash\\CastrelHMI\\CastrelHMICE.exe"), "helper");
  EXPECT_EQ(Get(L"\\NANDFlash\\CastrelHMI\\_backup_CastrelHMICE.exe"), "runtime");
  EXPECT_EQ(OrvaUtils::FlashLock::Holders(), 0);
}

// A copy that fails must not leave the internal flash writable.
TEST_F(HelperAutorunTest, FailedCopyLocksTheFlashAgain) {
  ce::DeleteFileW(GetHelperExePath());
  EXPECT_THROW(SetHelperAutorunForImage(L"4613027C.10"), AutorunException);
  EXPECT_EQ(OrvaUtils::FlashLock::Holders(), 0);
  EXPECT_FALSE(ce::CreateDirectoryW(L"\\NANDFlash\\written-after", nullptr)) << "writes are refused again";

  EXPECT_THROW(SetHelperAutorunForImage(L"4613027C.12"), AutorunException) << "old folder way, no helper to copy";
}

}  // namespace
