// A fault armed on one host call reaches the caller as its documented error, and the call after it
// works again.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ce/file.h"
#include "ce/registry.h"
#include "ce_testing.h"
#include "panel/host_faults.h"

namespace {

class HostFaults : public ::testing::Test {
 protected:
  HostFaults() {
    EXPECT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"Faults", 0, nullptr, 0, 0, nullptr, &key_, nullptr), 0);
  }
  ~HostFaults() override {
    ce::ClearHostFaults();
    ce::RegCloseKey(key_);
  }
  ce::LONG SetValue(const std::string& bytes) {
    return ce::RegSetValueExW(key_, L"Value", 0, ce::REG_BINARY, reinterpret_cast<const ce::BYTE*>(bytes.data()),
                              static_cast<ce::DWORD>(bytes.size()));
  }
  std::string Value() {
    std::string bytes(64, '\0');
    ce::DWORD type = 0, size = static_cast<ce::DWORD>(bytes.size());
    if (ce::RegQueryValueExW(key_, L"Value", nullptr, &type, reinterpret_cast<ce::BYTE*>(bytes.data()), &size)) return "";
    bytes.resize(size);
    return bytes;
  }

  ce::testing::TempPanel panel_;
  ce::HKEY key_ = nullptr;
};

TEST_F(HostFaults, RegistryFlushWhoseSyncFailsReportsTheStore) {
  ASSERT_EQ(SetValue("kept"), 0);
  ce::InjectHostFault({ce::HostCall::Sync, EIO, 1, 1, false, "registry.db"});
  EXPECT_EQ(ce::RegFlushKey(key_), static_cast<ce::LONG>(ce::ERROR_REGISTRY_IO_FAILED));
  EXPECT_EQ(ce::HostFaultsTaken(), 1);
  EXPECT_EQ(ce::RegFlushKey(key_), 0);
  EXPECT_EQ(Value(), "kept");
}

// The store's own writes (its log) go through the same table.
TEST_F(HostFaults, RegistryWriteOnAFullDiskFailsAndChangesNothing) {
  ASSERT_EQ(SetValue("old"), 0);
  ce::InjectHostFault({ce::HostCall::Write, ENOSPC, 1, -1, false, "registry.db"});
  EXPECT_EQ(SetValue(std::string(40, 'n')), static_cast<ce::LONG>(ce::ERROR_DISK_FULL));
  EXPECT_GE(ce::HostFaultsTaken(), 1);
  ce::ClearHostFaults();
  EXPECT_EQ(Value(), "old");
  EXPECT_EQ(SetValue("new"), 0);
  EXPECT_EQ(Value(), "new");
}

// The panel's file API: the host's error becomes the CE error of the call that met it.
TEST_F(HostFaults, FileCallsAnswerTheHostsErrorAsTheirOwn) {
  struct Case {
    const char* what;
    ce::HostFault fault;
    ce::DWORD error;
  };
  const Case cases[] = {
      {"write on a full disk", {ce::HostCall::Write, ENOSPC, 1, 1, false, "a.bin"}, ce::ERROR_DISK_FULL},
      {"write the disk refuses", {ce::HostCall::Write, EIO, 1, 1, false, "a.bin"}, ce::ERROR_WRITE_FAULT},
      {"flush the disk refuses", {ce::HostCall::Sync, EIO, 1, 1, false, "a.bin"}, ce::ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ce::HANDLE file = ce::CreateFileW(L"\\MMCMemory\\a.bin", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, ce::INVALID_HANDLE_VALUE);
    ce::InjectHostFault(c.fault);
    ce::DWORD written = 0;
    bool ok = ce::WriteFile(file, "data", 4, &written, nullptr) && ce::FlushFileBuffers(file);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ce::GetLastError(), c.error);
    ce::ClearHostFaults();
    EXPECT_TRUE(ce::WriteFile(file, "data", 4, &written, nullptr));
    ce::CloseHandle(file);
  }
  // A rename the disk refuses: the move fails and the file stays where it was.
  ce::InjectHostFault({ce::HostCall::Rename, EIO, 1, 1, false, "a.bin"});
  EXPECT_FALSE(ce::MoveFileW(L"\\MMCMemory\\a.bin", L"\\MMCMemory\\b.bin"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_GEN_FAILURE);
  EXPECT_NE(ce::GetFileAttributesW(L"\\MMCMemory\\a.bin"), ce::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ce::GetFileAttributesW(L"\\MMCMemory\\b.bin"), ce::INVALID_FILE_ATTRIBUTES);
}

}  // namespace
