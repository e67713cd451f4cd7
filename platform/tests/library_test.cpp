/*
 * Tests the panel's library layer: LoadLibraryW resolves a CE module name through
 * PanelConfig::libraries to a host shared library or to a module registered with
 * RegisterBuiltinModule. The Library fixture installs a map with one entry for each case and
 * registers "BUILTIN.dll" before every test. Tests then load modules, look up entry points, count
 * references and unload them, checking the CE error codes 126, 127 and 6 along the way. Module
 * lookup ignores case, a leading "\Windows\" and a missing ".dll", but entry names keep their
 * case.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ce/library.h"
#include "ce/sync.h"
#include "ce_testing.h"
#include "panel/modules.h"

namespace {

using ce::HMODULE;

// The Sample.dll entry uses this relative path as written, while Trimmed.dll and the SetUp check
// pass it through ProgramPath first.
const std::string kSampleHost = "../lib/libplatform_testlib_sample.so";  // relative to bin/

// Backs both exports of the built-in module, "Twice" and "Hidden".
int BuiltinTwice(int v) { return 2 * v; }

ce::PanelConfig MapConfig() {
  auto config = ce::PanelConfig::Default();
  // Each entry holds a CE name, a host path, a flag and a list of exports to hide. With the flag
  // set, as for Absent.dll, loading fails with 126.
  config.libraries.push_back({L"Sample.dll", kSampleHost, false, {}});
  config.libraries.push_back({L"Trimmed.dll", ce::testing::ProgramPath(kSampleHost), false, {"SampleHidden"}});
  config.libraries.push_back({L"Absent.dll", kSampleHost, true, {}});
  config.libraries.push_back({L"Broken.dll", "/nonexistent/libbroken.so", false, {}});
  // An empty host path resolves only through a registered built-in module. Unregistered.dll has
  // none, so it fails, while Builtin.dll matches the "BUILTIN.dll" registration regardless of
  // case.
  config.libraries.push_back({L"Unregistered.dll", "", false, {}});
  config.libraries.push_back({L"Builtin.dll", "", false, {"Hidden"}});
  return config;
}

class Library : public ::testing::Test {
 protected:
  Library() : panel_(MapConfig()) {
    // Registration happens in the constructor, so it is in place before any test loads
    // "builtin.DLL".
    ce::RegisterBuiltinModule(L"BUILTIN.dll", {{"Twice", ce::AsProc(&BuiltinTwice)}, {"Hidden", ce::AsProc(&BuiltinTwice)}});
  }
  void SetUp() override {
    ASSERT_TRUE(::access(ce::testing::ProgramPath(kSampleHost).c_str(), R_OK) == 0)
        << "the test library is built by the target platform_testlib_sample";
  }
  ce::testing::TempPanel panel_;
};

// Casts the looked-up address to the caller's function type. A null result stays null, and tests
// assert on it before calling.
template <typename F>
F* Proc(HMODULE module, const wchar_t* name) {
  return reinterpret_cast<F*>(ce::GetProcAddressW(module, name));
}

TEST_F(Library, HostLibraryIsLoadedByNameAndSharesThePanel) {
  HMODULE module = ce::LoadLibraryW(L"\\Windows\\SAMPLE.DLL");
  ASSERT_NE(module, nullptr) << ce::GetLastError();
  auto* add = Proc<int(int, int)>(module, L"SampleAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  // The library calls the same layer: it opens this panel's event.
  ce::HANDLE event = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"FromLibrary");
  auto* setEvent = Proc<ce::DWORD(const wchar_t*)>(module, L"SampleSetEvent");
  ASSERT_NE(setEvent, nullptr);
  // The test already created the event, so the library's CreateEventW opens the same object
  // through its lower-case name and reports ERROR_ALREADY_EXISTS.
  EXPECT_EQ(setEvent(L"fromlibrary"), ce::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ce::WaitForSingleObject(event, 0), ce::WAIT_OBJECT_0);
  ce::CloseHandle(event);
  EXPECT_TRUE(ce::FreeLibrary(module));
}

TEST_F(Library, LoadsAreCountedAndTheLastFreeUnloads) {
  HMODULE first = ce::LoadLibraryW(L"Sample.dll");
  // "sample" is completed to "sample.dll" and matched without case, so it returns the same handle
  // and raises the count to 2.
  HMODULE second = ce::LoadLibraryW(L"sample");  // ".dll" added
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(ce::LoadedLibraryReferences(L"SAMPLE.dll"), 2);
  EXPECT_EQ(ce::GetModuleHandleW(L"\\Windows\\sample"), first);
  auto* count = Proc<int()>(first, L"SampleCount");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(ce::FreeLibrary(second));
  // The counter goes on from 2 to 3: one reference remains, so the library and its static state
  // stay loaded.
  EXPECT_EQ(count(), 3);  // still loaded
  EXPECT_TRUE(ce::FreeLibrary(first));
  EXPECT_EQ(ce::LoadedLibraryReferences(L"Sample.dll"), 0);
  EXPECT_EQ(ce::GetModuleHandleW(L"Sample.dll"), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_MOD_NOT_FOUND);
  EXPECT_NE(ce::GetModuleHandleW(nullptr), nullptr);  // the program's own image
  // The handle is gone with the library.
  EXPECT_FALSE(ce::FreeLibrary(first));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);
  EXPECT_EQ(ce::GetProcAddressW(first, L"SampleCount"), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);
  // Loaded anew, its state starts again.
  HMODULE again = ce::LoadLibraryW(L"Sample.dll");
  ASSERT_NE(again, nullptr);
  // After a fresh load, the library's counter starts again at 1.
  EXPECT_EQ(Proc<int()>(again, L"SampleCount")(), 1);
  ce::FreeLibrary(again);
}

TEST_F(Library, LibrariesThatCannotBeLoadedAnswer126) {
  // Covers an unmapped name, a flagged entry (in both spellings), a host file that is missing, an
  // empty host path with no built-in, an empty name and a bare directory. Each fails with 126 and
  // leaves no reference.
  for (const wchar_t* name : {L"Nothing.dll", L"Absent.dll", L"absent", L"Broken.dll", L"Unregistered.dll", L"",
                              L"\\Windows\\"}) {
    ce::SetLastError(0);
    EXPECT_EQ(ce::LoadLibraryW(name), nullptr) << std::wstring(name).size();
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(ce::LoadedLibraryReferences(name), 0);
  }
  EXPECT_EQ(ce::LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

TEST_F(Library, MissingEntryPointsAnswer127) {
  HMODULE trimmed = ce::LoadLibraryW(L"Trimmed.dll");
  HMODULE builtin = ce::LoadLibraryW(L"builtin.DLL");
  ASSERT_NE(trimmed, nullptr);
  ASSERT_NE(builtin, nullptr);
  EXPECT_NE(trimmed, builtin);
  ASSERT_NE(Proc<int(int, int)>(trimmed, L"SampleAdd"), nullptr);
  // Calls the built-in through the map: Twice(21) returns 2*21 = 42.
  EXPECT_EQ(Proc<int(int)>(builtin, L"Twice")(21), 42);
  struct Case {
    HMODULE module;
    const wchar_t* name;
  };
  const Case cases[] = {
      {trimmed, L"SampleHidden"},  // exported, but the map hides it
      {trimmed, L"NoSuchEntry"},
      {trimmed, L"sampleadd"},     // entry names keep their case
      {builtin, L"Hidden"},
      {builtin, L"Thrice"},
      {builtin, reinterpret_cast<const wchar_t*>(std::uintptr_t{5})},  // by ordinal
  };
  for (const auto& c : cases) {
    ce::SetLastError(0);
    EXPECT_EQ(ce::GetProcAddressW(c.module, c.name), nullptr);
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_PROC_NOT_FOUND);
  }
  // A failed lookup leaves the library usable.
  EXPECT_NE(ce::GetProcAddressW(trimmed, L"SampleAdd"), nullptr);
  EXPECT_TRUE(ce::FreeLibrary(trimmed));
  EXPECT_TRUE(ce::FreeLibrary(builtin));
}

TEST_F(Library, ModuleFileNameIsThePanelImage) {
  wchar_t buffer[64];
  ::unsetenv("PANEL_IMAGE");
  ce::DWORD n = ce::GetModuleFileNameW(nullptr, buffer, 64);
  EXPECT_EQ(std::wstring(buffer, n), L"\\Windows\\platform_library_test");
  ::setenv("PANEL_IMAGE", "\\MMCMemory\\Vestrum\\Vestrum.exe", 1);
  n = ce::GetModuleFileNameW(nullptr, buffer, 64);
  EXPECT_EQ(std::wstring(buffer), L"\\MMCMemory\\Vestrum\\Vestrum.exe");
  // The path "\MMCMemory\Vestrum\Vestrum.exe" has 30 characters, and the count returned excludes
  // the NUL.
  EXPECT_EQ(n, 30u);
  // Exactly one character short of room for the NUL: truncated, and told so.
  ce::SetLastError(0);
  // A buffer of 30 holds 29 characters plus the NUL. The full size 30 is returned with
  // ERROR_INSUFFICIENT_BUFFER, and the last 'e' is cut off.
  n = ce::GetModuleFileNameW(nullptr, buffer, 30);
  EXPECT_EQ(n, 30u);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::wstring(buffer), L"\\MMCMemory\\Vestrum\\Vestrum.ex");
  ce::SetLastError(0);
  // 31 is just enough room: 30 characters plus the NUL, so no error is set.
  EXPECT_EQ(ce::GetModuleFileNameW(nullptr, buffer, 31), 30u);
  EXPECT_EQ(ce::GetLastError(), 0u);
  ::unsetenv("PANEL_IMAGE");
}

}  // namespace
