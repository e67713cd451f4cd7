// A medium detached, or a partition dismounted, under open handles: those handles (in this process,
// whoever detached) answer ERROR_DEVICE_NOT_AVAILABLE from then on and nothing more reaches the
// volume's host folder; handles on other volumes go on, and a new open after a re-attach works.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ce/ce.h"
#include "ce/ext.h"
#include "ce_testing.h"
#include "panel/storage.h"

namespace {

using ce::testing::TempPanel;

ce::HANDLE Open(const wchar_t* path, ce::DWORD disposition = ce::OPEN_ALWAYS) {
  return ce::CreateFileW(path, ce::GENERIC_READ | ce::GENERIC_WRITE, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                         nullptr, disposition, 0, nullptr);
}

bool Write(ce::HANDLE h, const std::string& text) {
  ce::DWORD done = 0;
  return ce::WriteFile(h, text.data(), static_cast<ce::DWORD>(text.size()), &done, nullptr) && done == text.size();
}

// Every call on a file handle whose volume went fails with the same error, and closing still works.
void ExpectGone(ce::HANDLE file) {
  char buffer[8];
  ce::DWORD done = 0;
  ce::FILETIME time{};
  EXPECT_FALSE(ce::WriteFile(file, "late", 4, &done, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_FALSE(ce::ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(ce::SetFilePointer(file, 0, nullptr, ce::FILE_BEGIN), ce::INVALID_SET_FILE_POINTER);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(ce::GetFileSize(file, nullptr), ce::INVALID_FILE_SIZE);
  EXPECT_FALSE(ce::SetEndOfFile(file));
  EXPECT_FALSE(ce::FlushFileBuffers(file));
  EXPECT_FALSE(ce::SetFileTime(file, nullptr, nullptr, &time));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_TRUE(ce::CloseHandle(file));
}

TEST(VolumeDetach, HandlesOnAMediumDetachedByAnotherProcessAnswerAnError) {
  std::string tool = ce::testing::ProgramPath("panel");
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the panel tool is not built";
  TempPanel panel;
  const std::string usb = panel.root() + "/../usb";
  std::filesystem::create_directories(usb);
  ce::AttachVolume(L"USB Disk", usb);

  ce::HANDLE file = Open(L"\\USB Disk\\a.txt");
  ASSERT_NE(file, ce::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(file, "one"));
  ASSERT_TRUE(ce::testing::PutPanelFile(L"\\USB Disk\\b.txt", "b"));
  ce::WIN32_FIND_DATAW data{};
  ce::HANDLE find = ce::FindFirstFileW(L"\\USB Disk\\*", &data);
  ASSERT_NE(find, ce::INVALID_HANDLE_VALUE);
  ce::HANDLE other = Open(L"\\MMCMemory\\c.txt");
  ASSERT_NE(other, ce::INVALID_HANDLE_VALUE);
  ce::HANDLE unnamed = ce::ext::CreateUnnamedFileW(L"\\USB Disk\\u.txt", ce::GENERIC_WRITE, 0);
  ASSERT_NE(unnamed, ce::INVALID_HANDLE_VALUE);

  ASSERT_EQ(ce::testing::RunProgram(panel.root(), {tool, "detach", panel.root(), "USB Disk"}), 0);
  ExpectGone(file);
  // A file made without a name is not named on a medium that went.
  EXPECT_FALSE(ce::ext::NameFileW(unnamed, L"u.txt"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_TRUE(ce::CloseHandle(unnamed));
  EXPECT_FALSE(std::filesystem::exists(usb + "/u.txt"));
  EXPECT_FALSE(ce::FindNextFileW(find, &data));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_TRUE(ce::FindClose(find));
  EXPECT_EQ(ce::testing::ReadHostFile(usb + "/a.txt"), "one");
  EXPECT_TRUE(Write(other, "still"));  // another volume is not touched
  EXPECT_TRUE(ce::CloseHandle(other));

  // The medium back: a handle from before stays dead, a new one works.
  ce::HANDLE before = Open(L"\\USB Disk\\b.txt");
  EXPECT_EQ(before, ce::INVALID_HANDLE_VALUE);
  ce::AttachVolume(L"USB Disk", usb);
  ce::HANDLE again = Open(L"\\USB Disk\\a.txt");
  ASSERT_NE(again, ce::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ce::SetFilePointer(again, 0, nullptr, ce::FILE_END) == 3);
  EXPECT_TRUE(Write(again, "two"));
  EXPECT_TRUE(ce::CloseHandle(again));
  EXPECT_EQ(ce::testing::ReadHostFile(usb + "/a.txt"), "onetwo");
}

// The host folder of an attached medium removed under a file being written (a card folder deleted
// in the middle of a backup): the next write fails at once, as after a detach, and so does every
// other handle on that medium; the panel's own volumes go on.
TEST(VolumeDetach, AMediumFolderRemovedFromTheHostEndsItsHandlesAtTheNextWrite) {
  TempPanel panel;
  const std::string sd = panel.root() + "/../sd";
  std::filesystem::create_directories(sd);
  ce::AttachVolume(L"SDMemory", sd);
  ce::HANDLE file = Open(L"\\SDMemory\\backup.vrp.part");
  ASSERT_NE(file, ce::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(file, "first piece"));
  ce::HANDLE other = Open(L"\\SDMemory\\other.txt");
  ASSERT_NE(other, ce::INVALID_HANDLE_VALUE);
  ce::HANDLE card = Open(L"\\MMCMemory\\a.txt");
  ASSERT_NE(card, ce::INVALID_HANDLE_VALUE);

  std::filesystem::remove_all(sd);
  EXPECT_FALSE(Write(file, "next piece"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  ExpectGone(other);
  EXPECT_TRUE(ce::CloseHandle(file));
  EXPECT_TRUE(Write(card, "card"));
  EXPECT_TRUE(ce::CloseHandle(card));
}

TEST(VolumeDetach, DismountingAPartitionEndsTheHandlesOnItsVolume) {
  TempPanel panel;
  ce::HANDLE card = Open(L"\\MMCMemory\\a.txt");
  ASSERT_NE(card, ce::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(card, "card"));
  ce::HANDLE flash = Open(L"\\Temp\\a.txt");
  ASSERT_NE(flash, ce::INVALID_HANDLE_VALUE);

  ce::HANDLE store = ce::OpenStore(L"DSK1:");
  ASSERT_NE(store, ce::INVALID_HANDLE_VALUE);
  ce::HANDLE part = ce::OpenPartition(store, L"Part00");
  ASSERT_NE(part, ce::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ce::DismountPartition(part));
  ExpectGone(card);
  EXPECT_EQ(ce::testing::ReadHostFile(panel.HostPath(L"\\MMCMemory\\a.txt")), "card");
  EXPECT_TRUE(Write(flash, "flash"));  // the object store goes on
  EXPECT_TRUE(ce::CloseHandle(flash));
  ce::CloseHandle(part);
  ce::CloseHandle(store);
}

}  // namespace
