// The EEPROM driver over the panel's simulated I2C bus: entry points called directly as the device
// manager calls them, the bus traffic read back from the I2C request log, and one pass through the
// device manager and the file API.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ce/ce.h"
#include "ce/i2c.h"
#include "ce_testing.h"
#include "panel/modules.h"
#include "serom/Serom.h"

namespace {

using ce::BYTE;
using ce::DWORD;
using ce::DWORD_PTR;
using Bytes = std::vector<BYTE>;

// Starts from the default panel and adds the driver library under the name SetUp loads, mapped to
// the host build at SEROM_LIBRARY_PATH; the fixture's TempPanel is built from this config before
// SetUp runs.
ce::PanelConfig WithSerom() {
  ce::PanelConfig config = ce::PanelConfig::Default();
  ce::LibraryConfig serom;
  serom.name = L"Serom.dll";
  serom.host = SEROM_LIBRARY_PATH;
  config.libraries.push_back(serom);
  return config;
}

// Pointers to the seven stream entry points, filled by SetUp from the loaded module; a null member
// means that export was missing and the EXPECT in resolve has already failed.
struct Entry {
  ce::PFN_STREAM_INIT init;
  ce::PFN_STREAM_DEINIT deinit;
  ce::PFN_STREAM_OPEN open;
  ce::PFN_STREAM_CLOSE close;
  ce::PFN_STREAM_READ read;
  ce::PFN_STREAM_WRITE write;
  ce::PFN_STREAM_IOCONTROL ioControl;
};

// Upper-case hex, two digits per byte with the high nibble first, used to compare ioctl outputs
// and to build expected transfer text; {0xFF, 0x07} gives FF07 and an empty vector gives an empty
// string.
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (BYTE b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

class SeromDriver : public ::testing::Test {
 protected:
  // The virtual clock is installed before the library loads so the driver's write waits advance
  // GetTickCount without real delay, and Init runs last so every test starts with a live context.
  void SetUp() override {
    clock_ = &panel_.UseVirtualClock();
    module_ = ce::LoadLibraryW(L"Serom.dll");
    ASSERT_NE(module_, nullptr);
    auto resolve = [&](const wchar_t* name) {
      auto proc = ce::GetProcAddressW(module_, name);
      EXPECT_NE(proc, nullptr) << "missing entry point";
      return proc;
    };
    eei_.init = reinterpret_cast<ce::PFN_STREAM_INIT>(resolve(L"EEI_Init"));
    eei_.deinit = reinterpret_cast<ce::PFN_STREAM_DEINIT>(resolve(L"EEI_Deinit"));
    eei_.open = reinterpret_cast<ce::PFN_STREAM_OPEN>(resolve(L"EEI_Open"));
    eei_.close = reinterpret_cast<ce::PFN_STREAM_CLOSE>(resolve(L"EEI_Close"));
    eei_.read = reinterpret_cast<ce::PFN_STREAM_READ>(resolve(L"EEI_Read"));
    eei_.write = reinterpret_cast<ce::PFN_STREAM_WRITE>(resolve(L"EEI_Write"));
    eei_.ioControl = reinterpret_cast<ce::PFN_STREAM_IOCONTROL>(resolve(L"EEI_IOControl"));
    // A zero context means Init failed, and the ASSERT stops the test before any entry point is
    // used with it.
    context_ = eei_.init(L"Drivers\\Active\\01", nullptr);
    ASSERT_NE(context_, 0u);
  }
  // Faults are cleared first so Deinit and the unload are not hit by a fault a test left armed;
  // tests that deinit themselves set context_ to 0 so it is not done twice.
  void TearDown() override {
    ce::ClearInjectedFaults();
    if (context_) eei_.deinit(context_);
    if (module_) ce::FreeLibrary(module_);
  }

  // Opens for read and write; the check expects the driver to hand back the context itself as the
  // open handle, and prints the last error when it does not.
  DWORD_PTR Open() {
    DWORD_PTR open = eei_.open(context_, ce::GENERIC_READ | ce::GENERIC_WRITE, 0);
    EXPECT_EQ(open, context_) << "open failed with " << ce::GetLastError();
    return open;
  }

  // The position travels as two little-endian bytes, so only its low 16 bits reach the driver;
  // 2047 becomes {0xFF, 0x07}. Returns whether the driver accepted it.
  bool Seek(DWORD_PTR open, DWORD position) {
    BYTE in[2] = {static_cast<BYTE>(position), static_cast<BYTE>(position >> 8)};
    return eei_.ioControl(open, serom::IOCTL_EEI_SET_POSITION, in, 2, nullptr, 0, nullptr) != ce::FALSE;
  }
  // Rebuilds the position from two little-endian bytes; out[1] << 8 is computed as int, so {0xFF,
  // 0x07} gives 2047.
  DWORD Position(DWORD_PTR open) {
    BYTE out[2] = {};
    EXPECT_TRUE(eei_.ioControl(open, serom::IOCTL_EEI_GET_POSITION, nullptr, 0, out, 2, nullptr));
    return out[0] | out[1] << 8;
  }

  // The simulated chip's contents live in eeprom.bin in the panel's device directory, so tests can
  // seed and inspect them without going through the driver.
  std::string Eeprom() { return ce::testing::ReadHostFile(panel_.panel().DevDir() + "/eeprom.bin"); }
  void SetEeprom(const std::string& bytes) {
    ce::testing::WriteHostFile(panel_.panel().DevDir() + "/eeprom.bin", bytes);
  }
  // The "in=" field of every transfer request logged since the last call.
  std::vector<std::string> Transfers() {
    std::string log;
    // A log that does not exist yet reads as empty instead of ending the test.
    try {
      log = ce::testing::ReadHostFile(panel_.panel().DevDir() + "/log/I2C1.log");
    } catch (...) {
    }
    std::vector<std::string> out;
    // Only the text added since the previous call is parsed, so one call to Transfers() discards
    // earlier traffic; this relies on the log only growing.
    std::istringstream lines(log.substr(logSeen_));
    logSeen_ = log.size();
    for (std::string line; std::getline(lines, line);) {
      // rfind at 0 is a prefix test that keeps only transfer request lines; the in= text runs from
      // column 14 to the next space, or to the line end when find returns npos.
      if (line.rfind("0x00340010 in=", 0) != 0) continue;
      out.push_back(line.substr(14, line.find(' ', 14) - 14));
    }
    return out;
  }

  ce::testing::TempPanel panel_{WithSerom()};
  ce::VirtualClock* clock_ = nullptr;
  ce::HMODULE module_ = nullptr;
  Entry eei_{};
  DWORD_PTR context_ = 0;
  // Byte offset into the I2C log that Transfers() has already consumed.
  std::size_t logSeen_ = 0;
};

// Each case calls the ioctl with its output prefilled with 0xEE and returned set to 99; a refusal
// must leave returned at 99, and a success with an expected answer must fill exactly outSize
// bytes.
TEST_F(SeromDriver, ControlRequests) {
  DWORD_PTR open = Open();
  // 2047 is the last valid offset and 2048 the first invalid one, matching the size 0x0800 that
  // GET_SIZE reports as 0008.
  BYTE in2[2] = {0xFF, 0x07};    // 2047
  BYTE past[2] = {0x00, 0x08};   // 2048
  struct Case {
    DWORD code;
    BYTE* in;
    DWORD inSize;
    DWORD outSize;
    bool ok;
    std::string answer;  // hex of the output
  } cases[] = {
      {serom::IOCTL_EEI_SET_POSITION, in2, 2, 0, true, ""},
      {serom::IOCTL_EEI_GET_POSITION, nullptr, 0, 2, true, "FF07"},
      {serom::IOCTL_EEI_SET_POSITION, past, 2, 0, false, ""},
      {serom::IOCTL_EEI_SET_POSITION, in2, 1, 0, false, ""},
      {serom::IOCTL_EEI_SET_POSITION, nullptr, 2, 0, false, ""},
      {serom::IOCTL_EEI_GET_POSITION, nullptr, 0, 2, true, "FF07"},  // refusals left it alone
      {serom::IOCTL_EEI_GET_POSITION, nullptr, 0, 4, false, ""},
      {serom::IOCTL_EEI_GET_SIZE, nullptr, 0, 2, true, "0008"},
      {serom::IOCTL_EEI_GET_SIZE, nullptr, 0, 1, false, ""},
      {serom::IOCTL_EEI_NOP, nullptr, 0, 0, true, ""},
      {serom::IOCTL_EEI_GET_INFO, nullptr, 0, 4, true, "00000101"},
      {serom::IOCTL_EEI_GET_INFO, nullptr, 0, 2, false, ""},
      {0x222004, nullptr, 0, 4, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " out " << c.outSize);
    Bytes out(c.outSize, 0xEE);
    DWORD returned = 99;
    // A null output pointer is passed when outSize is 0, so the SET and NOP cases also show that
    // no output buffer is needed.
    const bool ok = eei_.ioControl(open, c.code, c.in, c.inSize, c.outSize ? out.data() : nullptr, c.outSize,
                                   &returned) != ce::FALSE;
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_EQ(returned, 99u);
      continue;
    }
    // Cases with an empty answer are checked only for success or refusal.
    if (!c.answer.empty()) {
      EXPECT_EQ(Hex(out), c.answer);
      EXPECT_EQ(returned, c.outSize);
    }
  }
  // A null returned-length pointer is accepted, and handle 0 is refused even for NOP.
  BYTE out[2];  // no returned-length pointer is fine
  EXPECT_TRUE(eei_.ioControl(open, serom::IOCTL_EEI_GET_SIZE, nullptr, 0, out, 2, nullptr));
  EXPECT_FALSE(eei_.ioControl(0, serom::IOCTL_EEI_NOP, nullptr, 0, nullptr, 0, nullptr));
}

// Every byte is i * 7 truncated, so offsets are told apart. A 2-byte read at 2047 crosses the end
// and is refused whole without moving; 1 byte reaches exactly 2048, where a write is refused and a
// zero-length read returns 0 with the last error cleared.
TEST_F(SeromDriver, ReadsAndWritesStayWithinTheChip) {
  std::string image(2048, '\0');
  for (int i = 0; i < 2048; ++i) image[i] = static_cast<char>(i * 7);
  SetEeprom(image);
  DWORD_PTR open = Open();

  BYTE buffer[4] = {};
  ASSERT_TRUE(Seek(open, 2047));
  EXPECT_EQ(eei_.read(open, buffer, 2), 0xFFFFFFFFu);
  EXPECT_EQ(ce::GetLastError(), serom::kStatusBeyondEnd);
  EXPECT_EQ(Position(open), 2047u);
  EXPECT_EQ(eei_.read(open, buffer, 1), 1u);
  EXPECT_EQ(buffer[0], static_cast<BYTE>(image[2047]));
  EXPECT_EQ(ce::GetLastError(), 0u);
  EXPECT_EQ(Position(open), 2048u);
  EXPECT_EQ(eei_.write(open, buffer, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ce::GetLastError(), serom::kStatusBeyondEnd);
  EXPECT_EQ(eei_.read(open, buffer, 0), 0u);
  EXPECT_EQ(ce::GetLastError(), 0u);

  ASSERT_TRUE(Seek(open, 0));
  // Null buffers are refused; only the error after the write is checked, and neither call moves
  // the position or touches the chip.
  EXPECT_EQ(eei_.read(open, nullptr, 2), 0xFFFFFFFFu);
  EXPECT_EQ(eei_.write(open, nullptr, 2), 0xFFFFFFFFu);
  EXPECT_EQ(ce::GetLastError(), static_cast<DWORD>(ce::ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Position(open), 0u);
  EXPECT_EQ(Eeprom(), image);

  // Without an open the context refuses transfers; without a context nothing is touched.
  ASSERT_TRUE(eei_.close(open));
  // After close the handle value is still the context, so a closed context gives ERROR_WRITE_FAULT
  // while handle 0 gives ERROR_INVALID_HANDLE.
  EXPECT_EQ(eei_.read(open, buffer, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ce::GetLastError(), static_cast<DWORD>(ce::ERROR_WRITE_FAULT));
  EXPECT_EQ(eei_.write(0, buffer, 1), 0xFFFFFFFFu);
  EXPECT_EQ(ce::GetLastError(), static_cast<DWORD>(ce::ERROR_INVALID_HANDLE));
}

TEST_F(SeromDriver, WritesOneBytePerTransferWithItsWriteTime) {
  SetEeprom(std::string(2048, '\0'));
  DWORD_PTR open = Open();
  // Drops the traffic of the open so that only the writes are compared.
  Transfers();

  Bytes data(20);
  for (int i = 0; i < 20; ++i) data[i] = static_cast<BYTE>(0xA0 + i);
  ASSERT_TRUE(Seek(open, 10));
  const DWORD before = ce::GetTickCount();
  EXPECT_EQ(eei_.write(open, data.data(), 20), 20u);
  // Each byte write advances the virtual clock by 6 ticks, so 20 bytes take 120.
  EXPECT_EQ(ce::GetTickCount() - before, 20u * 6);
  EXPECT_EQ(Position(open), 30u);
  std::vector<std::string> expected;
  // Each expected transfer is the fixed text 50010200 followed by the offset's low byte and the
  // data byte, so offset 10 with 0xA0 gives 500102000AA0; there is one transfer per byte even
  // across the page boundary at 16.
  for (int i = 0; i < 20; ++i) expected.push_back("50010200" + Hex({static_cast<BYTE>(10 + i), data[i]}));
  EXPECT_EQ(Transfers(), expected);  // address 10 to 15, then on from the page at 16
  EXPECT_EQ(Eeprom().substr(10, 20), std::string(data.begin(), data.end()));

  // Across a block: bytes from 256 on go to the chip's second address.
  ASSERT_TRUE(Seek(open, 254));
  const Bytes four = {1, 2, 3, 4};
  EXPECT_EQ(eei_.write(open, four.data(), 4), 4u);
  // From offset 256 the leading 50 becomes 51 and the offset byte starts again at 00, so offsets
  // 254 to 257 log FE, FF, 00 and 01.
  EXPECT_EQ(Transfers(), (std::vector<std::string>{"50010200FE01", "50010200FF02", "510102000003", "510102000104"}));
  EXPECT_EQ(Eeprom().substr(254, 4), std::string("\1\2\3\4", 4));
  // Bytes outside the two written ranges must still be zero.
  EXPECT_EQ(Eeprom().substr(0, 10), std::string(10, '\0'));
  EXPECT_EQ(Eeprom().substr(30, 224), std::string(224, '\0'));
}

TEST_F(SeromDriver, ReadsOneCombinedTransferPerByteAndNeverWrites) {
  std::string image(2048, '\0');
  for (int i = 0; i < 2048; ++i) image[i] = static_cast<char>(i ^ 0x5A);
  SetEeprom(image);
  DWORD_PTR open = Open();

  // A byte written just before: its data byte must not travel again with the next read's address.
  ASSERT_TRUE(Seek(open, 5));
  // The one-byte write at 5 makes 0xC3 the last data byte sent; image is updated to match, and the
  // Transfers() call below drops that write's traffic.
  const BYTE stale = 0xC3;
  ASSERT_EQ(eei_.write(open, &stale, 1), 1u);
  image[5] = static_cast<char>(stale);
  Transfers();

  ASSERT_TRUE(Seek(open, 254));
  BYTE buffer[4] = {};
  const DWORD before = ce::GetTickCount();
  ASSERT_EQ(eei_.read(open, buffer, 4), 4u);
  // Reads take no virtual time, unlike writes.
  EXPECT_EQ(ce::GetTickCount(), before);
  EXPECT_EQ(std::string(buffer, buffer + 4), image.substr(254, 4));
  // One logged transfer per byte, whose text holds only the 50/51 prefix and the offset byte, with
  // no trace of the 0xC3 written before.
  EXPECT_EQ(Transfers(), (std::vector<std::string>{"50010100FE50020100", "50010100FF50020100",
                                                   "510101000051020100", "510101000151020100"}));
  EXPECT_EQ(Position(open), 258u);
  EXPECT_EQ(Eeprom(), image);

  // A full 2048-byte read from 0 ends exactly at the chip's end and is not refused.
  Bytes all(2048);
  ASSERT_TRUE(Seek(open, 0));
  ASSERT_EQ(eei_.read(open, all.data(), 2048), 2048u);
  EXPECT_EQ(std::string(all.begin(), all.end()), image);
}

TEST_F(SeromDriver, BusFailureLeavesThePosition) {
  SetEeprom(std::string(2048, '\0'));
  DWORD_PTR open = Open();
  ASSERT_TRUE(Seek(open, 100));
  // After three good bytes the fourth transfer fails: the write returns the failure value with
  // kStatusBusFailure, the three bytes already sent stay on the chip, and the position stays at
  // 100, not 103.
  ce::InjectFault({"I2C1:0x340010", ce::ERROR_GEN_FAILURE, 3, 1});  // the fourth transfer fails
  Bytes data(8, 0x77);
  const DWORD before = ce::GetTickCount();
  EXPECT_EQ(eei_.write(open, data.data(), 8), 0xFFFFFFFFu);
  EXPECT_EQ(ce::GetLastError(), serom::kStatusBusFailure);
  // The failed byte still costs its 6 ticks, so the wait is 4 * 6.
  EXPECT_EQ(ce::GetTickCount() - before, 4u * 6);  // the failed byte waits too
  EXPECT_EQ(Position(open), 100u);
  EXPECT_EQ(Eeprom().substr(100, 8), std::string("\x77\x77\x77\0\0\0\0\0", 8));

  ce::ClearInjectedFaults();  // requests are counted from here again
  // With the count reset, one request passes and the next fails, so the read breaks on its second
  // byte; the position stays at 100, and a retry reads all 8 and reaches 108.
  ce::InjectFault({"I2C1:0x340010", ce::ERROR_GEN_FAILURE, 1, 1});
  EXPECT_EQ(eei_.read(open, data.data(), 8), 0xFFFFFFFFu);
  EXPECT_EQ(ce::GetLastError(), serom::kStatusBusFailure);
  EXPECT_EQ(Position(open), 100u);
  ASSERT_EQ(eei_.read(open, data.data(), 8), 8u);
  EXPECT_EQ(Position(open), 108u);
}

TEST_F(SeromDriver, OneOpenerAtATimeAndCloseReleasesIt) {
  DWORD_PTR open = Open();
  // While open, the driver holds exactly one reference to i2csdk.dll; a second open of the same
  // context fails with ERROR_INTERNAL_ERROR, and context 0 with ERROR_INVALID_HANDLE.
  EXPECT_EQ(ce::LoadedLibraryReferences(L"i2csdk.dll"), 1);
  EXPECT_EQ(eei_.open(context_, 0, 0), 0u);
  EXPECT_EQ(ce::GetLastError(), serom::ERROR_INTERNAL_ERROR);
  EXPECT_EQ(eei_.open(0, 0, 0), 0u);
  EXPECT_EQ(ce::GetLastError(), static_cast<DWORD>(ce::ERROR_INVALID_HANDLE));

  // A second activation must not reset the context of the open device.
  EXPECT_EQ(eei_.init(L"Drivers\\Active\\02", nullptr), 0u);
  BYTE byte = 0;
  EXPECT_EQ(eei_.read(open, &byte, 1), 1u);

  ASSERT_TRUE(eei_.close(open));
  // A second close of the same handle fails; reopening keeps the reference count at 1, and Deinit
  // brings it to 0, after which context_ is zeroed so TearDown does not deinit again.
  EXPECT_FALSE(eei_.close(open));
  open = Open();  // the library stays loaded, and is not loaded twice
  EXPECT_EQ(ce::LoadedLibraryReferences(L"i2csdk.dll"), 1);
  ASSERT_TRUE(eei_.close(open));
  ASSERT_TRUE(eei_.deinit(context_));
  context_ = 0;
  EXPECT_EQ(ce::LoadedLibraryReferences(L"i2csdk.dll"), 0);
}

// I2CCloseHandle that fails on request; otherwise the panel's own.
bool gFailBusClose = false;
// The bus handle is closed even when failure is reported, so the test can check that the driver
// treats the handle as gone.
ce::BOOL FlakyClose(ce::HANDLE bus) {
  if (!gFailBusClose) return ce::I2CCloseHandle(bus);
  ce::I2CCloseHandle(bus);
  ce::SetLastError(ce::ERROR_GEN_FAILURE);
  return ce::FALSE;
}

TEST_F(SeromDriver, CloseReportsABusThatWouldNotClose) {
  // FlakyClose replaces the panel's I2CCloseHandle for this test; the failed close is reported as
  // ERROR_INVALID_HANDLE, yet the next Open succeeds.
  ce::RegisterBuiltinModule(L"i2csdk.dll", {{"I2CCloseHandle", ce::AsProc(&FlakyClose)}});
  gFailBusClose = true;
  DWORD_PTR open = Open();
  EXPECT_FALSE(eei_.close(open));
  EXPECT_EQ(ce::GetLastError(), static_cast<DWORD>(ce::ERROR_INVALID_HANDLE));
  gFailBusClose = false;
  // Closed all the same: the next opener is let in.
  open = Open();
  EXPECT_TRUE(eei_.close(open));
}

// Each case breaks one step of Open: the I2C library or an export missing, or the bus open, the
// frequency request or the master mode request failing. Each must fail with its own error and
// leave no i2csdk.dll reference behind.
TEST_F(SeromDriver, FailedOpensLeaveNothingBehind) {
  struct Case {
    const char* what;
    ce::FaultConfig fault;
    const char* missingExport;
    bool libraryMissing;
    DWORD error;
  } cases[] = {
      {"library missing", {}, nullptr, true, serom::ERROR_DLL_INIT_FAILED},
      {"entry point missing", {}, "I2CTransfer", false, serom::E_POINTER},
      {"bus does not open", {"I2C1:", ce::ERROR_GEN_FAILURE, 0, 1}, nullptr, false, serom::ERROR_BAD_DEVICE},
      {"frequency refused", {"I2C1:0x340008", ce::ERROR_INVALID_PARAMETER, 0, 1}, nullptr, false,
       serom::ERROR_BAD_DEVICE},
      {"master mode refused", {"I2C1:0x340000", ce::ERROR_GEN_FAILURE, 0, 1}, nullptr, false,
       serom::ERROR_BAD_DEVICE},
  };
  // Each case changes only the i2csdk.dll entry of a copy of plain, and plain is put back before
  // the recovery check.
  const ce::PanelConfig plain = *panel_.panel().Config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ce::PanelConfig config = plain;
    for (auto& library : config.libraries) {
      if (library.name != L"i2csdk.dll") continue;
      library.missing = c.libraryMissing;
      if (c.missingExport) library.missingExports = {c.missingExport};
    }
    panel_.panel().UpdateConfig(config);
    // A case whose fault target is empty injects no fault.
    if (!c.fault.target.empty()) ce::InjectFault(c.fault);

    EXPECT_EQ(eei_.open(context_, 0, 0), 0u);
    EXPECT_EQ(ce::GetLastError(), c.error);
    EXPECT_EQ(ce::LoadedLibraryReferences(L"i2csdk.dll"), 0);

    // Once faults and config are restored, Open must succeed again, which shows the failed attempt
    // left the context closed.
    ce::ClearInjectedFaults();
    panel_.panel().UpdateConfig(plain);
    DWORD_PTR open = Open();
    EXPECT_TRUE(eei_.close(open));
  }
}

TEST_F(SeromDriver, ThroughTheDeviceManager) {
  // Without this, the device manager's Init would return 0, as a second activation does in the
  // one-opener test.
  eei_.deinit(context_);  // the device manager makes its own
  context_ = 0;
  SetEeprom(std::string(2048, '\x11'));
  ce::HKEY key = nullptr;
  ce::DWORD disposition = 0;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\EEdev", 0, nullptr,
                                ce::REG_OPTION_VOLATILE, 0, nullptr, &key, &disposition),
            ce::ERROR_SUCCESS);
  auto text = [](const std::wstring& s) {
    std::string bytes;
    // Each character becomes two bytes, low byte first, keeping only its low 8 bits, with the
    // terminator included, as REG_SZ data; L"EEI" becomes 8 bytes.
    for (wchar_t c : s + L'\0') bytes += {static_cast<char>(c), '\0'};
    return bytes;
  };
  const std::string prefix = text(L"EEI"), dll = text(L"Serom.dll");
  const BYTE one[4] = {1, 0, 0, 0};
  ce::RegSetValueExW(key, L"Prefix", 0, ce::REG_SZ, reinterpret_cast<const BYTE*>(prefix.data()), prefix.size());
  ce::RegSetValueExW(key, L"Dll", 0, ce::REG_SZ, reinterpret_cast<const BYTE*>(dll.data()), dll.size());
  ce::RegSetValueExW(key, L"Index", 0, ce::REG_DWORD, one, 4);
  ce::RegCloseKey(key);

  // ActivateDevice reads Prefix, Dll and Index from the key, so the device answers as EEI1:; a
  // second CreateFileW is refused while the first handle is open.
  ce::HANDLE active = ce::ActivateDevice(L"Drivers\\BuiltIn\\EEdev", 0);
  ASSERT_NE(active, nullptr) << ce::GetLastError();
  ce::HANDLE device = ce::CreateFileW(L"EEI1:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING,
                                      ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(device, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::CreateFileW(L"EEI1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr),
            ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), serom::ERROR_INTERNAL_ERROR);

  // The two-byte write from 2046 ends at 2048, so the next read fails with kStatusBeyondEnd; after
  // seeking back, both bytes read as written and the image ends with BC (0x42, 0x43).
  BYTE position[2] = {0xFE, 0x07};  // 2046
  ASSERT_TRUE(ce::DeviceIoControl(device, serom::IOCTL_EEI_SET_POSITION, position, 2, nullptr, 0, nullptr, nullptr));
  const BYTE data[2] = {0x42, 0x43};
  DWORD moved = 0;
  ASSERT_TRUE(ce::WriteFile(device, data, 2, &moved, nullptr));
  EXPECT_EQ(moved, 2u);
  BYTE buffer[2] = {};
  EXPECT_FALSE(ce::ReadFile(device, buffer, 1, &moved, nullptr));  // at the end now
  EXPECT_EQ(ce::GetLastError(), serom::kStatusBeyondEnd);
  ASSERT_TRUE(ce::DeviceIoControl(device, serom::IOCTL_EEI_SET_POSITION, position, 2, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(ce::ReadFile(device, buffer, 2, &moved, nullptr));
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(buffer[1], 0x43);
  EXPECT_EQ(Eeprom(), std::string(2046, '\x11') + "BC");

  ASSERT_TRUE(ce::DeactivateDevice(active));
  // Deactivation alone releases i2csdk.dll, before the file handle is closed.
  EXPECT_EQ(ce::LoadedLibraryReferences(L"i2csdk.dll"), 0);
  ce::CloseHandle(device);
  ce::RegDeleteKeyW(ce::HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\EEdev");
}

TEST(SeromExports, OnlyTheStreamEntryPoints) {
  int status = -1;
  // nm -D --defined-only lists the library's defined dynamic symbols sorted by name; the last
  // space-separated field of each line is the name, and the list must be exactly the seven entry
  // points.
  std::istringstream listing(ce::testing::RunHostCommand("nm -D --defined-only " SEROM_LIBRARY_PATH, &status));
  ASSERT_EQ(status, 0);
  std::string names;
  for (std::string entry; std::getline(listing, entry);) names += entry.substr(entry.find_last_of(' ') + 1) + "\n";
  EXPECT_EQ(names, "EEI_Close\nEEI_Deinit\nEEI_IOControl\nEEI_Init\nEEI_Open\nEEI_Read\nEEI_Write\n");
}

}  // namespace
