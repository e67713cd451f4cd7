// The built-in "i2csdk.dll" and the 2 KB EEPROM on its bus, used the way the EEPROM stream driver
// uses them: byte writes [word address, byte], and reads as a write packet followed by a read packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ce/ce.h"
#include "ce/i2c.h"
#include "ce_testing.h"

namespace {

using ce::testing::TempPanel;

// Loads the built-in "i2csdk.dll" and looks up its seven entry points by name. complete() is false
// if the library or any one entry is missing, so SetUp can stop before anything calls a null
// pointer. The destructor frees the library only when it was loaded.
struct I2cSdk {
  I2cSdk() {
    module = ce::LoadLibraryW(L"i2csdk.dll");
    if (!module) return;
    open = Proc<ce::PFN_I2COpenHandle>("I2COpenHandle");
    close = Proc<ce::PFN_I2CCloseHandle>("I2CCloseHandle");
    master = Proc<ce::PFN_I2CSetMasterMode>("I2CSetMasterMode");
    slave = Proc<ce::PFN_I2CSetSlaveMode>("I2CSetSlaveMode");
    frequency = Proc<ce::PFN_I2CSetFrequency>("I2CSetFrequency");
    self = Proc<ce::PFN_I2CSetSelfAddr>("I2CSetSelfAddr");
    transfer = Proc<ce::PFN_I2CTransfer>("I2CTransfer");
  }
  ~I2cSdk() {
    if (module) ce::FreeLibrary(module);
  }
  template <typename F>
  F Proc(const char* name) {
    // GetProcAddressW takes a wide name, so each ASCII character of the entry name is widened one
    // by one.
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    return reinterpret_cast<F>(ce::GetProcAddressW(module, wide.c_str()));
  }
  bool complete() const { return module && open && close && master && slave && frequency && self && transfer; }

  ce::HMODULE module = nullptr;
  ce::PFN_I2COpenHandle open = nullptr;
  ce::PFN_I2CCloseHandle close = nullptr;
  ce::PFN_I2CSetMasterMode master = nullptr;
  ce::PFN_I2CSetSlaveMode slave = nullptr;
  ce::PFN_I2CSetFrequency frequency = nullptr;
  ce::PFN_I2CSetSelfAddr self = nullptr;
  ce::PFN_I2CTransfer transfer = nullptr;
};

// Each test gets a bus handle in master mode. panel_ is declared before sdk_, so the panel exists
// when the library loads and is destroyed only after sdk_ frees it, because members are destroyed
// in reverse order.
class Eeprom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sdk_.complete());
    bus_ = sdk_.open(L"I2C1:");
    ASSERT_NE(bus_, ce::INVALID_HANDLE_VALUE);
    // Sets master mode, a 300000 Hz clock and the own address 0x10. The frequency call shows up in
    // the bus log checked by TransfersAreLoggedWithTheirPackets.
    ASSERT_TRUE(sdk_.master(bus_) && sdk_.frequency(bus_, 300000) && sdk_.self(bus_, 0x10));
  }
  void TearDown() override {
    if (bus_ != ce::INVALID_HANDLE_VALUE) sdk_.close(bus_);
  }
  // One byte at an EEPROM address, as the stream driver writes it.
  bool WriteByte(unsigned address, ce::BYTE value) {
    // The high bits of the address select the device and the low byte is the word address. For
    // example, 0x1A5 goes to device 0x51 with word address 0xA5.
    ce::BYTE data[2] = {static_cast<ce::BYTE>(address % 256), value};
    ce::I2C_PACKET packet{static_cast<ce::BYTE>(0x50 + address / 256), ce::I2C_WRITE, data, 2};
    ce::I2C_TRANSFER_BLOCK block{&packet, 1};
    return sdk_.transfer(bus_, &block);
  }
  // Reads count bytes from an address: the write packet carries a stale data byte behind the word
  // address, as the driver's does.
  std::string Read(unsigned address, ce::WORD count, ce::BYTE stale = 0x5A) {
    ce::BYTE select[2] = {static_cast<ce::BYTE>(address % 256), stale};
    std::string got(count, '\0');
    // Both packets go to the same device: the write sets the word address and the read then
    // streams count bytes from it.
    ce::I2C_PACKET packets[2] = {{static_cast<ce::BYTE>(0x50 + address / 256), ce::I2C_WRITE, select, 2},
                                 {static_cast<ce::BYTE>(0x50 + address / 256), ce::I2C_READ,
                                  reinterpret_cast<ce::BYTE*>(got.data()), count}};
    ce::I2C_TRANSFER_BLOCK block{packets, 2};
    // A failed transfer returns text that carries the error code, so a failing comparison shows
    // why the transfer failed.
    if (!sdk_.transfer(bus_, &block)) return "failed " + std::to_string(ce::GetLastError());
    return got;
  }
  std::string Image() { return ce::testing::ReadHostFile(panel_.root() + "/dev/eeprom.bin"); }

  TempPanel panel_;
  I2cSdk sdk_;
  ce::HANDLE bus_ = ce::INVALID_HANDLE_VALUE;
};

TEST_F(Eeprom, BytesAcrossTheBlockBoundaryPersistInTheImage) {
  // No image file exists yet, so the four bytes from 0xFE to 0x101 all read as erased 0xFF.
  EXPECT_EQ(Read(0xFE, 4), std::string(4, '\xFF')) << "a missing image reads as erased";
  ASSERT_TRUE(WriteByte(0xFF, 0x11));
  ASSERT_TRUE(WriteByte(0x100, 0x22));
  // 0x7FF is the last byte of the 2 KB part. It goes to device 0x57 at word address 0xFF.
  ASSERT_TRUE(WriteByte(0x7FF, 0x33));
  EXPECT_EQ(Read(0xFF, 1), "\x11");
  EXPECT_EQ(Read(0x100, 1), "\x22");
  // A sequential read runs on into the next block, and past the end back to 0.
  EXPECT_EQ(Read(0xFE, 3), "\xFF\x11\x22");
  // Reading from 0x7FF returns 0x33 and then byte 0, which is still erased.
  EXPECT_EQ(Read(0x7FF, 2), "\x33\xFF");

  std::string image = Image();
  // After any write, the image holds the whole 2048 bytes, not just the ones written.
  ASSERT_EQ(image.size(), 2048u);
  EXPECT_EQ(image[0xFF], '\x11');
  EXPECT_EQ(image[0x100], '\x22');
  EXPECT_EQ(image[0x7FF], '\x33');
  // The stale byte behind the word address of a read was never stored.
  EXPECT_EQ(image.find('\x5A'), std::string::npos);

  // The image is the EEPROM: what the file holds, the bus reads.
  std::string pattern;
  // The pattern byte i*7 truncated to a char gives each address a distinct, predictable value. The
  // read at 0x2FE crosses from block 2 into block 3.
  for (int i = 0; i < 2048; ++i) pattern += static_cast<char>(i * 7);
  ce::testing::WriteHostFile(panel_.root() + "/dev/eeprom.bin", pattern);
  EXPECT_EQ(Read(0x2FE, 4), pattern.substr(0x2FE, 4));
}

TEST_F(Eeprom, AWritePacketWrapsWithinItsPage) {
  ce::BYTE data[5] = {0x0E, 'a', 'b', 'c', 'd'};
  // Device 0x53 at word address 0x0E is EEPROM address 0x30E. 'a' and 'b' land at 0x30E and 0x30F,
  // then the write wraps to 0x300 for 'c' and 'd' instead of going on to 0x310.
  ce::I2C_PACKET packet{0x53, ce::I2C_WRITE, data, 5};
  ce::I2C_TRANSFER_BLOCK block{&packet, 1};
  ASSERT_TRUE(sdk_.transfer(bus_, &block));
  std::string image = Image();
  EXPECT_EQ(image.substr(0x30E, 2), "ab");
  EXPECT_EQ(image.substr(0x300, 2), "cd");
  EXPECT_EQ(image[0x310], '\xFF');
}

TEST_F(Eeprom, FailedTransfersStoreNothing) {
  ce::BYTE data[2] = {0x20, 0x77};
  ce::BYTE none[1] = {};
  // Builds a transfer block over the vector. The "no packets" case gives a count of 0.
  auto block = [](std::vector<ce::I2C_PACKET>& packets) {
    return ce::I2C_TRANSFER_BLOCK{packets.data(), static_cast<ce::DWORD>(packets.size())};
  };
  struct Case {
    const char* what;
    std::vector<ce::I2C_PACKET> packets;
    ce::DWORD error;
  } cases[] = {
      {"no device answers", {{0x60, ce::I2C_WRITE, data, 2}}, ce::ERROR_GEN_FAILURE},
      {"an 8-bit address", {{0xA0, ce::I2C_WRITE, data, 2}}, ce::ERROR_GEN_FAILURE},
      {"one packet unanswered", {{0x60, ce::I2C_READ, none, 1}, {0x50, ce::I2C_WRITE, data, 2}}, ce::ERROR_GEN_FAILURE},
      {"unknown direction", {{0x50, 3, data, 2}}, ce::ERROR_INVALID_PARAMETER},
      {"no buffer", {{0x50, ce::I2C_WRITE, nullptr, 2}}, ce::ERROR_INVALID_PARAMETER},
      {"empty read", {{0x50, ce::I2C_READ, none, 0}}, ce::ERROR_INVALID_PARAMETER},
      {"no packets", {}, ce::ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = block(c.packets);
    EXPECT_FALSE(sdk_.transfer(bus_, &b));
    EXPECT_EQ(ce::GetLastError(), c.error);
  }
  // A null transfer block is refused as well.
  EXPECT_FALSE(sdk_.transfer(bus_, nullptr));

  // An injected bus fault, and a bus in slave mode.
  ce::InjectFault({"I2C1:0x340010", ce::ERROR_WRITE_FAULT, 0, 1});
  EXPECT_FALSE(WriteByte(0x20, 0x77));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_WRITE_FAULT);
  ce::ClearInjectedFaults();
  // A bus in slave mode refuses master transfers with ERROR_NOT_READY until master mode is set
  // again.
  ASSERT_TRUE(sdk_.slave(bus_));
  EXPECT_FALSE(WriteByte(0x20, 0x77));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NOT_READY);
  ASSERT_TRUE(sdk_.master(bus_));
  // None of the failed transfers above stored the 0x77 at 0x20. Only the write that follows does.
  EXPECT_EQ(ce::testing::ReadHostFile(panel_.root() + "/dev/eeprom.bin").find('\x77'), std::string::npos);
  EXPECT_TRUE(WriteByte(0x20, 0x77));
  EXPECT_EQ(Image()[0x20], '\x77');
}

TEST_F(Eeprom, TransfersAreLoggedWithTheirPackets) {
  // 0x1A5 goes to device 0x51 with word address 0xA5 and data 0xC3. These bytes appear in the
  // first expected log line.
  ASSERT_TRUE(WriteByte(0x1A5, 0xC3));
  ASSERT_EQ(Read(0x1A5, 1), "\xC3");
  std::string log = ce::testing::ReadHostFile(panel_.root() + "/dev/log/I2C1.log");
  // address, direction, 16-bit length, write bytes; the answer is the bytes read.
  EXPECT_NE(log.find("0x00340010 in=51010200A5C3 out= -> 0\n"), std::string::npos) << log;
  // The read's log line shows both packets: the write with the stale 0x5A, then the one-byte read,
  // whose answer 0xC3 appears in out=.
  EXPECT_NE(log.find("0x00340010 in=51010200A55A51020100 out=C3 -> 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("0x00340008 in=E0930400 out= -> 0\n"), std::string::npos) << log;  // 300000 Hz
}

TEST(I2cBus, SettingsAndHandles) {
  TempPanel panel;
  I2cSdk sdk;
  ASSERT_TRUE(sdk.complete());
  // Only "I2C1:" exists, so another bus name fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(sdk.open(L"I2C2:"), ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILE_NOT_FOUND);
  // The bus name is matched without regard to case.
  ce::HANDLE bus = sdk.open(L"i2c1:");
  ASSERT_NE(bus, ce::INVALID_HANDLE_VALUE);
  // Frequencies of 0 and 1000001 are refused. Together with the 300000 used in SetUp, they bound
  // the accepted range.
  EXPECT_FALSE(sdk.frequency(bus, 0));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(sdk.frequency(bus, 1000001));
  // Own addresses must fit in 7 bits: 0x80 is refused and 0x7F is accepted.
  EXPECT_FALSE(sdk.self(bus, 0x80));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(sdk.self(bus, 0x7F));

  // A handle that is no bus is refused.
  ce::HANDLE event = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr);
  // A handle of another kind, here an event, is refused by both the mode call and the close call.
  EXPECT_FALSE(sdk.master(event));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(sdk.close(event));
  ce::CloseHandle(event);

  EXPECT_TRUE(sdk.close(bus));
  // The first close ends the handle, so a second close finds no bus.
  EXPECT_FALSE(sdk.close(bus));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);
}

}  // namespace
