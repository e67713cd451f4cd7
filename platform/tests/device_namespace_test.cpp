// The device dispatcher (names, request log, injected faults), the eMMC controller and the flash
// write lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/storage.h"

namespace {

using ce::testing::TempPanel;

// Owns one device handle, opened by name. The destructor closes it unless the open failed, so
// tests can compare handle with INVALID_HANDLE_VALUE right after construction.
struct Device {
  explicit Device(const wchar_t* name) {
    handle = ce::CreateFileW(name, ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
  }
  ~Device() {
    if (handle != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(handle);
  }
  bool Control(ce::DWORD code, std::vector<ce::BYTE>* out = nullptr, std::vector<ce::BYTE> in = {}) {
    // Sends in only when it is non-empty, and offers all of out as the answer area. On success out
    // is cut down to the reported byte count; on failure it is left as it was.
    ce::DWORD returned = 0xDEAD;
    bool ok = ce::DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<ce::DWORD>(in.size()),
                                  out ? out->data() : nullptr, out ? static_cast<ce::DWORD>(out->size()) : 0,
                                  &returned, nullptr);
    if (out && ok) out->resize(returned);
    return ok;
  }
  ce::HANDLE handle;
};

// Splits a device log from the panel's dev/log folder into lines, without their newlines.
std::vector<std::string> LogLines(const TempPanel& panel, const std::string& file) {
  std::string text = ce::testing::ReadHostFile(panel.root() + "/dev/log/" + file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// error is set on every path: to the open error, to the write error, or to 0 after a successful
// write.
bool WriteFileAt(const wchar_t* path, const std::string& content, ce::DWORD* error) {
  ce::HANDLE h = ce::CreateFileW(path, ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) {
    *error = ce::GetLastError();
    return false;
  }
  ce::DWORD written = 0;
  bool ok = ce::WriteFile(h, content.data(), static_cast<ce::DWORD>(content.size()), &written, nullptr);
  *error = ok ? 0 : ce::GetLastError();
  ce::CloseHandle(h);
  return ok;
}

TEST(DeviceNamespace, UnknownNamesAndForeignHandles) {
  TempPanel panel;
  Device none(L"XYZ9:");
  EXPECT_EQ(none.handle, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILE_NOT_FOUND);

  ce::DWORD returned = 0;
  // A made-up handle value that no open ever returned must be rejected as invalid.
  EXPECT_FALSE(ce::DeviceIoControl(reinterpret_cast<ce::HANDLE>(0x7777), ce::IOCTL_SHC_WRITE_COUNTER, nullptr, 0,
                                   nullptr, 0, &returned, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);

  Device shc(L"shc1:");  // names are matched without regard to case
  ASSERT_NE(shc.handle, ce::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(shc.Control(0x12345));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NOT_SUPPORTED);
  ce::DWORD overlapped = 0;
  ce::BYTE out[4];
  // A non-null overlapped argument is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(ce::DeviceIoControl(shc.handle, ce::IOCTL_SHC_WRITE_COUNTER, nullptr, 0, out, 4, &returned, &overlapped));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

TEST(DeviceNamespace, NoPanelIsAnErrorNotACrash) {
  // With no current panel, every lookup of a device or store must fail with INVALID_HANDLE_VALUE.
  // The test does not run at all when PANEL_ROOT is set.
  if (std::getenv("PANEL_ROOT")) GTEST_SKIP() << "PANEL_ROOT names a panel";
  ce::Panel::SetCurrent(nullptr);
  EXPECT_EQ(Device(L"SHC1:").handle, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(Device(L"\\NANDFlash\\Vol:").handle, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::OpenStore(L"DSK1:"), ce::INVALID_HANDLE_VALUE);
  ce::STOREINFO info{};
  info.cbSize = sizeof info;
  EXPECT_EQ(ce::FindFirstStore(&info), ce::INVALID_HANDLE_VALUE);
}

TEST(DeviceNamespace, EmmcCounterIsLittleEndianAndWraps) {
  TempPanel panel;
  Device shc(L"SHC1:");
  ASSERT_NE(shc.handle, ce::INVALID_HANDLE_VALUE);
  std::vector<ce::BYTE> out(4);
  ASSERT_TRUE(shc.Control(ce::IOCTL_SHC_WRITE_COUNTER, &out));
  EXPECT_EQ(out, (std::vector<ce::BYTE>{0, 0, 0, 0}));

  EXPECT_EQ(ce::AddEmmcWrites(0x01020304), 0x01020304u);
  // Control trims out to the returned count, so comparing against four bytes checks that exactly 4
  // were written.
  out.assign(8, 0xEE);  // a larger buffer receives 4 bytes
  ASSERT_TRUE(shc.Control(ce::IOCTL_SHC_WRITE_COUNTER, &out));
  EXPECT_EQ(out, (std::vector<ce::BYTE>{0x04, 0x03, 0x02, 0x01}));

  // 0x01020304 + 0xFEFDFCFC = 0x100000000, which wraps to 0 in 32 bits. The next addition of 5
  // starts from there.
  EXPECT_EQ(ce::AddEmmcWrites(0xFEFDFCFC), 0u);  // 32-bit, as the controller counts
  EXPECT_EQ(ce::AddEmmcWrites(5), 5u);
  EXPECT_EQ(ce::EmmcWriteCounter(), 5u);

  out.assign(3, 0);
  // Three bytes cannot hold the counter, so the request is refused.
  EXPECT_FALSE(shc.Control(ce::IOCTL_SHC_WRITE_COUNTER, &out));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

TEST(DeviceNamespace, LogsEveryRequestWithItsBytes) {
  TempPanel panel;
  // 0x2A is counted first so that the successful answer logs as 2A000000, low byte first.
  ce::AddEmmcWrites(0x2A);
  Device shc(L"SHC1:");
  std::vector<ce::BYTE> out(4);
  // The two input bytes are logged even though the counter request does not use them.
  ASSERT_TRUE(shc.Control(ce::IOCTL_SHC_WRITE_COUNTER, &out, {0xAB, 0x01}));
  out.assign(2, 0);
  EXPECT_FALSE(shc.Control(ce::IOCTL_SHC_WRITE_COUNTER, &out));
  EXPECT_EQ(LogLines(panel, "SHC1.log"), (std::vector<std::string>{
                                             "0x00072EE8 in=AB01 out=2A000000 -> 0",
                                             "0x00072EE8 in= out= -> 87",
                                         }));

  // Large buffers are cut in the log.
  Device flash(L"\\NANDFlash\\Vol:");
  std::vector<ce::BYTE> big(100, 0x11);
  flash.Control(ce::IOCTL_FLASH_WRITE_UNLOCK, nullptr, big);
  auto lines = LogLines(panel, "NANDFlash_Vol.log");
  ASSERT_EQ(lines.size(), 1u);
  // Each 0x11 byte logs as "11", so the 128 digits are the first 64 of the 100 bytes, followed by
  // the full size.
  EXPECT_EQ(lines[0], "0x00070230 in=" + std::string(128, '1') + "...(100 bytes) out= -> 0");
}

TEST(DeviceNamespace, InjectedFaultsByNameAndByCode) {
  TempPanel panel;
  struct Case {
    const char* target;
    // The number of the device's calls that pass before the fault starts. The cases below use 0 to
    // fail the opening itself and 1 to let the opening through.
    int after;
    std::vector<bool> results;  // open, then two requests
  };
  const std::vector<Case> cases = {
      {"SHC1:", 0, {false}},                   // the name fails the opening too
      {"SHC1:", 1, {true, false, false}},      // after the opening: every request
      {"SHC1:0x72EE8", 0, {true, false, false}},
      {"SHC1:0x72EE9", 0, {true, true, true}},  // another code: untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Faults are cleared before each case so one case's fault cannot reach the next.
    ce::ClearInjectedFaults();
    ce::InjectFault({c.target, ce::ERROR_GEN_FAILURE, c.after, -1});
    Device shc(L"SHC1:");
    // results[0] says whether the open should succeed. A failed open ends that case.
    ASSERT_EQ(shc.handle != ce::INVALID_HANDLE_VALUE, c.results[0]);
    if (!c.results[0]) {
      EXPECT_EQ(ce::GetLastError(), ce::ERROR_GEN_FAILURE);
      continue;
    }
    for (std::size_t i = 1; i < c.results.size(); ++i) {
      std::vector<ce::BYTE> out(4);
      EXPECT_EQ(shc.Control(ce::IOCTL_SHC_WRITE_COUNTER, &out), c.results[i]);
      if (!c.results[i]) {
        EXPECT_EQ(ce::GetLastError(), ce::ERROR_GEN_FAILURE);
      }
    }
  }
  ce::ClearInjectedFaults();
  // A failed request is logged with its error and no output.
  auto lines = LogLines(panel, "SHC1.log");
  ASSERT_FALSE(lines.empty());
  // The first request in the log failed through an injected fault, and its entry shows the
  // injected error number with an empty out.
  EXPECT_EQ(lines.front(), "0x00072EE8 in= out= -> 31");
}

TEST(FlashLock, LockedAtBootAndAfterLock) {
  TempPanel panel;
  // The flash is write-locked at boot, so creating a folder or a file on it fails with
  // ERROR_WRITE_PROTECT. The memory card still accepts writes.
  ASSERT_TRUE(ce::CreateDirectoryW(L"\\NANDFlash\\cfg", nullptr) == ce::FALSE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_WRITE_PROTECT);
  ce::DWORD error = 0;
  EXPECT_FALSE(WriteFileAt(L"\\NANDFlash\\a.txt", "x", &error));
  EXPECT_EQ(error, ce::ERROR_WRITE_PROTECT);
  EXPECT_TRUE(WriteFileAt(L"\\MMCMemory\\a.txt", "x", &error)) << error;

  {
    Device flash(L"\\nandflash\\vol:");
    ASSERT_NE(flash.handle, ce::INVALID_HANDLE_VALUE);
    // The unlock outlasts the handle: the writes below succeed, including one through a lower-case
    // path.
    ASSERT_TRUE(flash.Control(ce::IOCTL_FLASH_WRITE_UNLOCK));
  }
  EXPECT_TRUE(WriteFileAt(L"\\NANDFlash\\a.txt", "x", &error)) << error;
  EXPECT_TRUE(WriteFileAt(L"\\nandflash\\b.txt", "y", &error)) << error;
  {
    Device flash(L"\\NANDFlash\\Vol:");
    ASSERT_TRUE(flash.Control(ce::IOCTL_FLASH_WRITE_LOCK));
    ASSERT_TRUE(flash.Control(ce::IOCTL_FLASH_WRITE_LOCK));  // locking twice is harmless
  }
  EXPECT_FALSE(WriteFileAt(L"\\NANDFlash\\a.txt", "z", &error));
  EXPECT_EQ(error, ce::ERROR_WRITE_PROTECT);
  EXPECT_FALSE(ce::DeleteFileW(L"\\NANDFlash\\b.txt"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_WRITE_PROTECT);
  // The refused CREATE_ALWAYS write did not truncate the file, so a.txt still holds the "x"
  // written while the flash was unlocked.
  EXPECT_EQ(ce::testing::ReadHostFile(panel.HostPath(L"\\NANDFlash\\a.txt")), "x");
  // A folder whose name only begins like the flash is not on it.
  EXPECT_TRUE(WriteFileAt(L"\\NANDFlash2.txt", "x", &error)) << error;
}

}  // namespace
