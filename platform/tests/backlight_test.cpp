// The back-light "BKL1:" and the buzzer "BZR1:": their records, state and request log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ce/ce.h"
#include "ce_testing.h"

namespace {

using ce::testing::TempPanel;
using Bytes = std::vector<ce::BYTE>;

Bytes Words(std::initializer_list<ce::DWORD> words) {
  Bytes out;
  // Each value becomes four bytes, low byte first. For example, 3400 (0xD48) gives 48 0D 00 00.
  for (ce::DWORD w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<ce::BYTE>(w >> (8 * i)));
  return out;
}

ce::HANDLE Open(const wchar_t* name) {
  return ce::CreateFileW(name, ce::GENERIC_READ | ce::GENERIC_WRITE, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                         nullptr, ce::OPEN_EXISTING, 0x10000000, nullptr);
}

// The settings as a new opener reads them; empty when the read fails.
Bytes ReadSettings() {
  ce::HANDLE h = Open(L"BKL1:");
  Bytes out(16);
  ce::DWORD returned = 0;
  bool ok = ce::DeviceIoControl(h, ce::IOCTL_BKL_GET_SETTINGS, nullptr, 0, out.data(), 16, &returned, nullptr);
  ce::CloseHandle(h);
  // Any answer other than exactly 16 bytes counts as a failed read and returns an empty vector.
  if (!ok || returned != 16) return {};
  return out;
}

TEST(BackLight, SettingsRecordRoundTripAndPersistence) {
  TempPanel panel;
  // A fresh panel reports the factory record 255, 0, 255, 0, stored as four little-endian words.
  EXPECT_EQ(ReadSettings(), Words({255, 0, 255, 0}));

  ce::HANDLE h = Open(L"BKL1:");
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE);
  // A level above 255 is kept as it came.
  Bytes record = Words({298, 0xAABBCCDD, 7, 0x01020304});
  ASSERT_TRUE(ce::DeviceIoControl(h, ce::IOCTL_BKL_SET_SETTINGS, record.data(), 16, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ReadSettings(), record);
  // The device keeps its state as the raw 16-byte record in dev/backlight.bin under the panel
  // root.
  std::string state = ce::testing::ReadHostFile(panel.root() + "/dev/backlight.bin");
  EXPECT_EQ(Bytes(state.begin(), state.end()), record);

  struct Case {
    const char* what;
    ce::DWORD code;
    ce::DWORD inSize;
    ce::DWORD outSize;
    ce::DWORD error;
  } cases[] = {
      {"short answer area", ce::IOCTL_BKL_GET_SETTINGS, 0, 15, ce::ERROR_INSUFFICIENT_BUFFER},
      {"short record", ce::IOCTL_BKL_SET_SETTINGS, 15, 0, ce::ERROR_INVALID_PARAMETER},
      {"unknown code", 0x01130410, 0, 0, ce::ERROR_NOT_SUPPORTED},
  };
  Bytes in = Words({1, 1, 1, 1});
  Bytes out(16);
  // Each malformed request must fail with its own error. The in and out buffers are passed only
  // when their size is nonzero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ce::DeviceIoControl(h, c.code, c.inSize ? in.data() : nullptr, c.inSize,
                                     c.outSize ? out.data() : nullptr, c.outSize, nullptr, nullptr));
    EXPECT_EQ(ce::GetLastError(), c.error);
  }
  // The fault names BKL1: together with one request code. The SET_SETTINGS call that follows is
  // expected to fail with ERROR_GEN_FAILURE.
  ce::InjectFault({"BKL1:0x113040C", ce::ERROR_GEN_FAILURE, 0, 1});
  EXPECT_FALSE(ce::DeviceIoControl(h, ce::IOCTL_BKL_SET_SETTINGS, in.data(), 16, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_GEN_FAILURE);
  ce::ClearInjectedFaults();
  EXPECT_EQ(ReadSettings(), record) << "failed requests change nothing";
  ce::CloseHandle(h);

  // A damaged state file reads as the factory state until the next write.
  ce::testing::WriteHostFile(panel.root() + "/dev/backlight.bin", "short");
  // "short" is not a 16-byte record, so reading falls back to the factory values.
  EXPECT_EQ(ReadSettings(), Words({255, 0, 255, 0}));
}

TEST(Buzzer, SoundsAreLogged) {
  TempPanel panel;
  ce::HANDLE h = ce::CreateFileW(L"BZR1:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, ce::INVALID_HANDLE_VALUE);
  Bytes beep = Words({3400, 50});
  EXPECT_TRUE(ce::DeviceIoControl(h, ce::IOCTL_BZR_BEEP, beep.data(), 8, nullptr, 0, nullptr, nullptr));
  // The same request with only 4 of its 8 bytes must be refused.
  EXPECT_FALSE(ce::DeviceIoControl(h, ce::IOCTL_BZR_BEEP, beep.data(), 4, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  ce::CloseHandle(h);
  // Each request is logged with its code, its input bytes in hex, its output and its resulting
  // error number. The refused call logs only the 4 bytes it was given, 480D0000.
  EXPECT_EQ(ce::testing::ReadHostFile(panel.root() + "/dev/log/BZR1.log"),
            "0x01012EF4 in=480D000032000000 out= -> 0\n"
            "0x01012EF4 in=480D0000 out= -> 87\n");
}

}  // namespace
