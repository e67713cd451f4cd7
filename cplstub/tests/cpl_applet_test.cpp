// Loads the built Dummy library as the host loader sees it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "ce/types.h"
#include "ce_testing.h"

namespace {

using CplApplet = ce::LONG (*)(ce::HWND, ce::UINT, ce::LPARAM, ce::LPARAM);

class DummyLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here. RTLD_LOCAL
    // keeps the library's symbols out of later lookups.
    handle_ = dlopen(DUMMY_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    applet_ = reinterpret_cast<CplApplet>(dlsym(handle_, "CPlApplet"));
    ASSERT_NE(applet_, nullptr);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
  CplApplet applet_ = nullptr;
};

TEST_F(DummyLibrary, AnswersEveryMessageWhateverTheParameters) {
  // Messages 5 to 8 answer 1; every other message answers 0.
  const ce::LONG expected[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0};  // messages 0..10
  struct Params {
    ce::HWND window;
    ce::LPARAM first, second;
  } params[] = {
      {nullptr, 0, 0},
      {reinterpret_cast<ce::HWND>(0x1234), -1, INTPTR_MAX},
      {reinterpret_cast<ce::HWND>(-1), INTPTR_MIN, 7},
  };
  for (const auto& p : params) {
    for (ce::UINT message = 0; message <= 10; ++message)
      EXPECT_EQ(applet_(p.window, message, p.first, p.second), expected[message]) << "message " << message;
    // Messages beyond 10, including the largest UINT, must also answer 0.
    for (ce::UINT message : {0x400u, 0xFFFFFFFFu}) EXPECT_EQ(applet_(p.window, message, p.first, p.second), 0);
  }
}

TEST(DummyExports, OnlyCPlApplet) {
  int status = -1;
  // nm lists the defined dynamic symbols. Keeping each line's last space-separated field leaves
  // only the names, which must be exactly CPlApplet.
  std::istringstream listing(ce::testing::RunHostCommand("nm -D --defined-only " DUMMY_LIBRARY_PATH, &status));
  ASSERT_EQ(status, 0);
  std::string names;
  for (std::string entry; std::getline(listing, entry);) names += entry.substr(entry.find_last_of(' ') + 1) + "\n";
  EXPECT_EQ(names, "CPlApplet\n");
}

}  // namespace
