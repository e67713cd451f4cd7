// Shell shortcuts on a panel: written as the shell keeps them, read back, and files that are not
// shortcuts or do not fit refused with their errors.
#include <gtest/gtest.h>

#include <string>

#include "ce/file.h"
#include "ce/shell.h"
#include "ce_testing.h"

namespace {

using namespace ce;

TEST(Shortcut, WrittenAndReadBack) {
  ce::testing::TempPanel panel;
  CreateDirectoryW(L"\\Windows", nullptr);
  CreateDirectoryW(L"\\Windows\\StartUp", nullptr);
  std::wstring link = L"\\Windows\\StartUp\\plc.lnk";
  std::wstring command = L"\"\\Program Files\\Pl\u00e4c\\run.exe\" -boot";
  ASSERT_TRUE(SHCreateShortcut(link.data(), command.data()));
  EXPECT_EQ(ce::testing::GetPanelFile(link), "35#\"\\Program Files\\Pl\xc3\xa4" "c\\run.exe\" -boot");

  wchar_t target[260] = {};
  ASSERT_TRUE(SHGetShortcutTarget(link.c_str(), target, 260));
  EXPECT_EQ(std::wstring(target), command);
  // One character short of the terminating zero.
  EXPECT_FALSE(SHGetShortcutTarget(link.c_str(), target, static_cast<int>(command.size())));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Shortcut, FilesThatAreNoShortcuts) {
  ce::testing::TempPanel panel;
  struct Case {
    const char* content;
    DWORD error;
  } cases[] = {{"no shortcut", ERROR_INVALID_DATA}, {"#\"a.exe\"", ERROR_INVALID_DATA}, {"12#", ERROR_INVALID_DATA},
               {"", ERROR_INVALID_DATA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(ce::testing::PutPanelFile(L"\\MMCMemory\\x.lnk", c.content));
    wchar_t target[260] = {};
    EXPECT_FALSE(SHGetShortcutTarget(L"\\MMCMemory\\x.lnk", target, 260));
    EXPECT_EQ(GetLastError(), c.error);
  }
  wchar_t target[260] = {};
  EXPECT_FALSE(SHGetShortcutTarget(L"\\MMCMemory\\none.lnk", target, 260));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::wstring link = L"\\NoSuchFolder\\x.lnk", command = L"a.exe";
  EXPECT_FALSE(SHCreateShortcut(link.data(), command.data()));
}

}  // namespace
