// The registry shared by panel processes: a helper program plays the second process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/internal.h"
#include "ce/ext.h"
#include "ce/registry.h"
#include "ce_testing.h"
#include "panel/registry_store.h"

namespace {

using namespace ce;

std::string Sz(const std::wstring& text) { return detail::ToUtf16Le(text + L'\0'); }

std::optional<std::string> Get(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != 0) return std::nullopt;
  std::string bytes(size, '\0');
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size) != 0)
    return std::nullopt;
  bytes.resize(size);
  return bytes;
}

LONG Set(HKEY key, const wchar_t* name, const std::string& bytes, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

HKEY Create(const wchar_t* path) {
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &h, nullptr), 0);
  return h;
}

class RegistryProcesses : public ::testing::Test {
 protected:
  int Child(std::vector<std::string> args) {
    args.insert(args.begin(), ce::testing::ProgramPath("platform_registry_child"));
    return ce::testing::RunProgram(panel_.root(), args);
  }
  ce::testing::TempPanel panel_;
};

TEST_F(RegistryProcesses, EachSeesWhatTheOtherWrote) {
  ASSERT_EQ(Child({"set", "Shared\\FromChild", "Greeting", "hello \xc3\xa4"}), 0);
  HKEY fromChild = Create(L"shared\\fromchild");
  EXPECT_EQ(Get(fromChild, L"greeting"), Sz(L"hello \u00e4"));

  // Written, not flushed: the other process reads it all the same.
  HKEY fromParent = Create(L"Shared\\FromParent");
  ASSERT_EQ(Set(fromParent, L"Mode", Sz(L"one")), 0);
  EXPECT_EQ(Child({"expect", "Shared\\FromParent", "MODE", "one"}), 0);
  EXPECT_EQ(Child({"expect", "Shared\\FromParent", "Other", "one"}), 4);

  // What this process read before is not served again after the other process changed it.
  EXPECT_EQ(Get(fromParent, L"Mode"), Sz(L"one"));
  EXPECT_EQ(Get(fromParent, L"Mode"), Sz(L"one"));
  ASSERT_EQ(Child({"set", "Shared\\FromParent", "Mode", "two"}), 0);
  EXPECT_EQ(Get(fromParent, L"Mode"), Sz(L"two"));
  ASSERT_EQ(Set(fromParent, L"Mode", Sz(L"three")), 0);
  EXPECT_EQ(Child({"expect", "Shared\\FromParent", "Mode", "three"}), 0);
  RegCloseKey(fromChild);
  RegCloseKey(fromParent);
}

// A batch of writes is one transaction: the other process sees it at the flush or at the end.
TEST_F(RegistryProcesses, ABatchOfWritesIsSeenWhenItIsCommitted) {
  HKEY key = Create(L"Shared\\Batch");
  ext::BeginRegistryWrites();
  ASSERT_EQ(Set(key, L"A", Sz(L"one")), 0);
  EXPECT_EQ(Get(key, L"A"), Sz(L"one"));  // this process reads its own writes at once
  EXPECT_EQ(Child({"expect", "Shared\\Batch", "A", "one"}), 4);
  // A failing call leaves the batch going.
  EXPECT_EQ(Set(reinterpret_cast<HKEY>(std::uintptr_t{0x1234}), L"X", Sz(L"x")), static_cast<LONG>(ERROR_INVALID_HANDLE));
  ASSERT_EQ(RegFlushKey(key), 0);
  EXPECT_EQ(Child({"expect", "Shared\\Batch", "A", "one"}), 0);
  ASSERT_EQ(Set(key, L"B", Sz(L"two")), 0);
  ext::BeginRegistryWrites();  // pairs nest: the outer end commits
  ASSERT_EQ(Set(key, L"C", Sz(L"three")), 0);
  EXPECT_EQ(ext::EndRegistryWrites(), 0);
  EXPECT_EQ(Child({"expect", "Shared\\Batch", "C", "three"}), 4);
  EXPECT_EQ(ext::EndRegistryWrites(), 0);
  EXPECT_EQ(Child({"expect", "Shared\\Batch", "B", "two"}), 0);
  EXPECT_EQ(Child({"expect", "Shared\\Batch", "C", "three"}), 0);
  EXPECT_EQ(ext::EndRegistryWrites(), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  // Without a batch every write is seen at once again.
  ASSERT_EQ(Set(key, L"D", Sz(L"four")), 0);
  EXPECT_EQ(Child({"expect", "Shared\\Batch", "D", "four"}), 0);
  // Closing the store commits a batch still open.
  ext::BeginRegistryWrites();
  ASSERT_EQ(Set(key, L"E", Sz(L"five")), 0);
  CloseRegistryStore();
  EXPECT_EQ(Child({"expect", "Shared\\Batch", "E", "five"}), 0);
  EXPECT_EQ(ext::EndRegistryWrites(), 0);
  RegCloseKey(key);
}

// Reads that follow each other share one read transaction of the store: a write of another
// process is still seen by the very next read.
TEST_F(RegistryProcesses, AReaderThatNeverPausesSeesEachWriteOfTheOther) {
  HKEY key = Create(L"Shared\\Busy");
  ASSERT_EQ(Set(key, L"Big", std::string(8192, 'b'), REG_BINARY), 0);  // too large to be cached
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) Get(key, L"Big");
  });
  for (const char* text : {"two", "three"}) {
    ASSERT_EQ(Child({"set", "Shared\\Busy", "Big", text}), 0);
    EXPECT_EQ(Get(key, L"Big"), Sz(detail::FromUtf8(text)));
  }
  stop = true;
  reader.join();
  RegCloseKey(key);
}

// The shared read transaction ends once the process stops reading: it holds back no checkpoint of
// what other processes wrote after it began.
TEST_F(RegistryProcesses, AnIdleReaderHoldsBackNoCheckpoint) {
  HKEY key = Create(L"Shared\\Idle");
  ASSERT_EQ(Set(key, L"v", Sz(L"one")), 0);
  ASSERT_EQ(Get(key, L"v"), Sz(L"one"));
  ASSERT_EQ(Child({"set", "Shared\\Idle", "v", "two"}), 0);

  sqlite3* other = nullptr;
  const std::string store = panel_.panel().FsDir() + "/RegPart/Windows/registry.db";
  ASSERT_EQ(sqlite3_open_v2(store.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  auto checkpointed = [&] {
    int log = -1, done = -2;
    int rc = sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    return rc == SQLITE_OK && log == done;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!checkpointed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(checkpointed());
  sqlite3_close_v2(other);
  EXPECT_EQ(Get(key, L"v"), Sz(L"two"));
  RegCloseKey(key);
}

TEST_F(RegistryProcesses, AKeyDeletedElsewhereStrandsHandlesHere) {
  HKEY doomed = Create(L"Shared\\Doomed");
  ASSERT_EQ(Set(doomed, L"v", Sz(L"x")), 0);
  ASSERT_EQ(Child({"delete", "Shared"}), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(doomed, L"v", nullptr, nullptr, nullptr, &size), static_cast<LONG>(ERROR_KEY_DELETED));
  EXPECT_EQ(Set(doomed, L"v", Sz(L"orphan")), static_cast<LONG>(ERROR_KEY_DELETED));
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Shared", 0, 0, &h), 2);
  RegCloseKey(doomed);
}

TEST_F(RegistryProcesses, ConcurrentWritersLoseNothing) {
  constexpr int kChildren = 4, kValues = 300;
  std::vector<int> pids;
  for (int c = 0; c < kChildren; ++c)
    pids.push_back(ce::testing::StartProgram(
        panel_.root(), {ce::testing::ProgramPath("platform_registry_child"), "fill", "Busy",
                        "c" + std::to_string(c) + "_", std::to_string(kValues)}));
  HKEY busy = Create(L"Busy");
  for (int i = 0; i < kValues; ++i)
    ASSERT_EQ(Set(busy, (L"p_" + std::to_wstring(i)).c_str(), std::to_string(i), REG_BINARY), 0);
  for (int pid : pids) EXPECT_EQ(ce::testing::WaitProgram(pid), 0);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(busy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            0);
  EXPECT_EQ(values, static_cast<DWORD>((kChildren + 1) * kValues));
  EXPECT_EQ(Get(busy, L"c3_299"), "299");
  RegCloseKey(busy);
}

TEST_F(RegistryProcesses, AWriterKilledMidWayLeavesTheStoreWhole) {
  int pid = ce::testing::StartProgram(panel_.root(),
                                      {ce::testing::ProgramPath("platform_registry_child"), "hammer", "Hammer"});
  HKEY hammer = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!hammer) RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Hammer", 0, 0, &hammer);
    auto count = hammer ? Get(hammer, L"count") : std::nullopt;
    if (count && std::stoi(*count) > 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  EXPECT_EQ(ce::testing::WaitProgram(pid), 128 + SIGKILL);
  ASSERT_NE(hammer, nullptr);

  // Everything it committed reads back whole, and the store takes new writes.
  auto readAll = [&] {
    int seen = 0;
    for (DWORD i = 0;; ++i) {
      wchar_t name[32];
      DWORD length = 32, size = 0;
      BYTE data[2000];
      size = sizeof data;
      LONG rc = RegEnumValueW(hammer, i, name, &length, nullptr, nullptr, data, &size);
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      if (name[0] == L'v') {
        EXPECT_EQ(size, 1000u);
      }
      ++seen;
    }
    return seen;
  };
  EXPECT_EQ(readAll(), 51);
  // A writer that died half-way leaves no value cached here beyond the next change.
  EXPECT_TRUE(Get(hammer, L"count"));
  ASSERT_EQ(Child({"set", "Hammer", "count", "fresh"}), 0);
  EXPECT_EQ(Get(hammer, L"count"), Sz(L"fresh"));
  EXPECT_EQ(Get(hammer, L"count"), Sz(L"fresh"));
  ASSERT_EQ(Set(hammer, L"after", Sz(L"ok")), 0);
  ASSERT_EQ(RegFlushKey(hammer), 0);
  RegCloseKey(hammer);
  CloseRegistryStore();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Hammer", 0, 0, &hammer), 0);
  EXPECT_EQ(readAll(), 52);
  EXPECT_EQ(Get(hammer, L"after"), Sz(L"ok"));
  RegCloseKey(hammer);
}

}  // namespace
