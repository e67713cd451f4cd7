/*
 * Tests the library loader and its exception type against the panel emulation. Config registers a
 * built-in module with two entries, one of which its library entry lists as unavailable, and adds
 * a second library marked missing, so loading, resolving and each failure message can be checked.
 * The config only takes effect through a TempPanel, which must exist before any DynamicLibrary is
 * built. MessageOf turns a thrown LoadLibraryException into its text for comparison.
 */
#include "OrvaUtils/DynamicLibrary.h"

#include <gtest/gtest.h>

#include "ce_testing.h"
#include "panel/modules.h"

using OrvaUtils::DynamicLibrary;
using OrvaUtils::LoadLibraryException;

namespace {

// Exported as "Answer"; the 42 is what the call through the resolved pointer must return.
int Answer() { return 42; }
// Backs "OpenStore", which the library entry below lists, so resolving it is expected to fail and
// this body never runs.
int Unused() { return 0; }

// A panel whose library map holds a module of this test, one with an entry marked missing, and a
// "Toolhelp.dll" marked missing.
ce::PanelConfig Config() {
  ce::RegisterBuiltinModule(L"UtilsTest.dll", {{"Answer", ce::AsProc(&Answer)}, {"OpenStore", ce::AsProc(&Unused)}});
  ce::PanelConfig config = ce::PanelConfig::Default();
  // Drops any default entry of that name so that only the entry pushed below remains for it.
  std::erase_if(config.libraries, [](const ce::LibraryConfig& l) { return l.name == L"Toolhelp.dll"; });
  config.libraries.push_back({L"Toolhelp.dll", "", true, {}});
  config.libraries.push_back({L"UtilsTest.dll", "", false, {"OpenStore"}});
  return config;
}

// Returns "no exception" when f returns normally; exceptions of other types are not caught and
// propagate to the test.
std::wstring MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const LoadLibraryException& e) {
    return e.GetMessage();
  }
  return L"no exception";
}

}  // namespace

TEST(Exception, DefaultTextAndCopies) {
  EXPECT_EQ(OrvaUtils::Exception().GetMessage(), L"Generic Exception");
  EXPECT_EQ(LoadLibraryException().GetMessage(), L"Generic Exception");
  const LoadLibraryException original(L"Load x failed");
  const LoadLibraryException copy = original;
  EXPECT_EQ(copy.GetMessage(), L"Load x failed");
  try {
    throw copy;
  } catch (const OrvaUtils::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"Load x failed");
    EXPECT_NE(dynamic_cast<const LoadLibraryException*>(&e), nullptr);
  }
}

TEST(DynamicLibrary, LoadsResolvesAndReportsWhatIsMissing) {
  ce::testing::TempPanel panel(Config());
  {
    DynamicLibrary library(L"UtilsTest.dll");
    EXPECT_EQ(library.GetProc<int()>(L"Answer")(), 42);
    // Registered in the module but listed in the library entry, so it fails with the same message
    // format as a name that was never registered.
    EXPECT_EQ(MessageOf([&] { library.GetProcAddress(L"OpenStore"); }), L"Get address of OpenStore failed");
    EXPECT_EQ(MessageOf([&] { library.GetProcAddress(L"Nothing"); }), L"Get address of Nothing failed");
    // The library stays usable after a missing entry.
    EXPECT_EQ(library.GetProc<int()>(L"Answer")(), 42);
  }
  // The constructor throws, so a library that cannot load never yields an object; the message is
  // "Load " plus the name exactly as passed.
  EXPECT_EQ(MessageOf([] { DynamicLibrary library(L"Toolhelp.dll"); }), L"Load Toolhelp.dll failed");
  EXPECT_EQ(MessageOf([] { DynamicLibrary library(L"\\Windows\\absent.dll"); }), L"Load \\Windows\\absent.dll failed");
}

TEST(DynamicLibrary, ReleasesTheModuleExactlyOnce) {
  ce::testing::TempPanel panel(Config());
  // This load raises the module's reference count before DynamicLibrary takes its own, so the
  // checks below show whether its destructor released exactly one reference.
  const ce::HMODULE outer = ce::LoadLibraryW(L"UtilsTest.dll");
  ASSERT_NE(outer, nullptr);
  { DynamicLibrary library(L"UtilsTest.dll"); }
  // Our own reference is the last one now: one release succeeds, a second finds nothing.
  EXPECT_TRUE(ce::FreeLibrary(outer));
  EXPECT_FALSE(ce::FreeLibrary(outer));
}
