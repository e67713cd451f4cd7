/*
 * Checks that the owner types close their handle exactly once when they go out of scope, and that
 * moving or releasing an owner hands the handle on instead of closing it. UniqueHandle, UniqueKey,
 * UniqueFind and UniqueModule are each tested by letting an owner end and then calling the
 * matching API on the raw handle it held. A call that now fails with ERROR_INVALID_HANDLE, or a
 * module lookup that comes back null, shows the close happened. TempPanel has to live for the
 * whole test so that every object lives in one panel.
 */
#include <gtest/gtest.h>

#include "ce/handle.h"
#include "ce/sync.h"
#include "ce_testing.h"

namespace {

TEST(HandleOwners, CloseWhatTheyHoldOnceAndGiveItUpOnRelease) {
  ce::testing::TempPanel panel;
  ce::HANDLE raw = nullptr;
  {
    ce::UniqueHandle event(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr));
    ASSERT_TRUE(event);
    raw = event.get();
    // The move leaves the source empty, so only `moved` closes the event when the scope ends.
    ce::UniqueHandle moved(std::move(event));
    EXPECT_FALSE(event);
    EXPECT_EQ(moved.get(), raw);
  }
  EXPECT_FALSE(ce::CloseHandle(raw));  // closed by its owner, once
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);

  ce::UniqueHandle kept(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr));
  // release() gives up ownership without closing, so the test's own CloseHandle on the next line
  // succeeds.
  raw = kept.release();
  EXPECT_TRUE(ce::CloseHandle(raw));
  // A failed CreateFileW answers INVALID_HANDLE_VALUE: an empty owner, nothing to close.
  ce::UniqueHandle missing(ce::CreateFileW(L"\\MMCMemory\\none", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0,
                                           nullptr));
  EXPECT_FALSE(missing);
  EXPECT_TRUE(missing.Close());

  ce::HKEY key = nullptr;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"Owners", 0, nullptr, 0, 0, nullptr, &key, nullptr), 0);
  { ce::UniqueKey owner(key); }
  ce::DWORD values = 0;
  EXPECT_NE(ce::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                                 nullptr, nullptr),
            ce::ERROR_SUCCESS);
  // A predefined root is never closed by an owner.
  { ce::UniqueKey root(ce::HKEY_LOCAL_MACHINE); }
  EXPECT_EQ(ce::RegQueryInfoKeyW(ce::HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                 nullptr, nullptr, nullptr, nullptr),
            ce::ERROR_SUCCESS);

  ce::WIN32_FIND_DATAW data{};
  ce::HANDLE find = ce::FindFirstFileW(L"\\*", &data);
  ASSERT_NE(find, ce::INVALID_HANDLE_VALUE);
  { ce::UniqueFind owner(find); }
  EXPECT_FALSE(ce::FindNextFileW(find, &data));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);

  ce::HMODULE module = ce::LoadLibraryW(L"coredll.dll");
  ASSERT_NE(module, nullptr);
  { ce::UniqueModule owner(module); }
  EXPECT_EQ(ce::GetModuleHandleW(L"coredll.dll"), nullptr);
}

}  // namespace
