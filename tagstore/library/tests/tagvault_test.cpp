// The tag library over the whole stack: Tagvault loaded through the library map, the driver Serom
// installed through the device manager, the simulated EEPROM on the I2C bus. What reaches the
// EEPROM is read back from the panel's dev/eeprom.bin.
// Long-running: write-backs are stopped after each of their bytes in turn, each time on a reopened
// database.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DamagedImage.h"
#include "TagvaultTesting.h"
#include "ce_testing.h"
#include "panel/modules.h"
#include "tagvault/TagImage.h"
#include "tagvault/Tagvault.h"

namespace tagvault {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TagLibrary;

const Bytes kGuid = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

Bytes Fill(int n, std::uint8_t seed) {
  Bytes out(n);
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

// A formatted 2 KB image, built with the image operations.
Bytes Formatted() {
  Bytes image(2048, 0xFF);
  TagWriteBack writes;
  FormatTagImage(image, writes);
  return image;
}

// As the factory leaves it: the hardware model code and the board GUID.
Bytes WithSystemTags() {
  Bytes image = Formatted();
  TagWriteBack writes;
  SetTagRecord(image, 18, Bytes{0x15, 0x00}, writes);
  SetTagRecord(image, 48, kGuid, writes);
  return image;
}

std::optional<Bytes> Read(const Bytes& image, int id) {
  std::span<const std::uint8_t> data;
  if (FindTagData(image, id, data) != kTagOk) return std::nullopt;
  return Bytes(data.begin(), data.end());
}

class TagvaultStack : public ::testing::Test {
 protected:
  void SetUp() override {
    panel_.UseVirtualClock();  // the EEPROM's write time costs nothing
    ASSERT_TRUE(tags_.Load());
  }
  void TearDown() override {
    ce::ClearInjectedFaults();
    std::int32_t error;
    while (tags_.close(&error)) {
    }
    tags_.Free();
  }

  std::string EepromPath() const { return panel_.root() + "/dev/eeprom.bin"; }
  void Seed(const Bytes& image) { ce::testing::WriteHostFile(EepromPath(), std::string(image.begin(), image.end())); }
  Bytes Eeprom() const {
    const std::string bytes = ce::testing::ReadHostFile(EepromPath());
    return Bytes(bytes.begin(), bytes.end());
  }

  bool DriverKeyExists() {
    ce::HKEY key = nullptr;
    if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ce::ERROR_SUCCESS) return false;
    ce::RegCloseKey(key);
    return true;
  }
  // Active devices named "EEI1:".
  int ActiveEeproms() {
    ce::HKEY active = nullptr;
    if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, L"Drivers\\Active", 0, 0, &active) != ce::ERROR_SUCCESS) return 0;
    int found = 0;
    for (ce::DWORD i = 0;; ++i) {
      wchar_t name[64];
      ce::DWORD length = 64;
      if (ce::RegEnumKeyExW(active, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ce::ERROR_SUCCESS) break;
      ce::BYTE value[64] = {};
      ce::DWORD size = sizeof value;
      ce::HKEY key = nullptr;
      if (ce::RegOpenKeyExW(active, name, 0, 0, &key) != ce::ERROR_SUCCESS) continue;
      if (ce::RegQueryValueExW(key, L"Name", nullptr, nullptr, value, &size) == ce::ERROR_SUCCESS &&
          std::string(reinterpret_cast<char*>(value), 10) == std::string("E\0E\0I\0001\0:\0", 10))
        ++found;
      ce::RegCloseKey(key);
    }
    ce::RegCloseKey(active);
    return found;
  }

  // The record count and its status, through the library.
  std::pair<int, std::int32_t> Count() {
    std::int32_t error = 99;
    const int n = tags_.count(&error);
    return {n, error};
  }

  ce::testing::TempPanel panel_{testing::WithTagStorage()};
  TagLibrary tags_;
};

TEST_F(TagvaultStack, FormatsAnErasedEepromOnceAndKeepsWhatItHolds) {
  // A new chip reads 0xFF throughout: no record, so not a database yet.
  Seed(Bytes(2048, 0xFF));
  ASSERT_TRUE(tags_.Open()) << tags_.error;
  EXPECT_EQ(Count().first, 0);
  EXPECT_FALSE(tags_.Set(800, {1}));
  EXPECT_EQ(tags_.error, kTagDamaged);  // no end record to put it at
  EXPECT_EQ(Eeprom(), Bytes(2048, 0xFF));

  ASSERT_TRUE(tags_.format(&tags_.error));
  EXPECT_EQ(tags_.error, kTagOk);
  EXPECT_EQ(Eeprom(), Formatted());
  EXPECT_EQ(Count(), std::make_pair(2, kTagOk));

  ASSERT_TRUE(tags_.Set(800, {1, 2, 3}));
  EXPECT_FALSE(tags_.format(&tags_.error));
  EXPECT_EQ(tags_.error, kTagAlreadyFormatted);

  // The image comes from the EEPROM again at the next first open.
  ASSERT_TRUE(tags_.Close());
  EXPECT_FALSE(DriverKeyExists());
  ASSERT_TRUE(tags_.Open());
  Bytes data;
  ASSERT_TRUE(tags_.Get(800, data));
  EXPECT_EQ(data, (Bytes{1, 2, 3}));
  EXPECT_EQ(Count(), std::make_pair(3, kTagOk));
}

TEST_F(TagvaultStack, SetGetReplaceAndDeleteReachTheEeprom) {
  Seed(Formatted());
  ASSERT_TRUE(tags_.Open());
  Bytes model = Formatted();  // what the EEPROM must hold after each call
  TagWriteBack writes;

  ASSERT_TRUE(tags_.Set(800, {1, 2, 3, 4}));
  SetTagRecord(model, 800, Bytes{1, 2, 3, 4}, writes);
  // The new record where the end record was, the end record right behind it.
  Bytes eeprom = Eeprom();
  EXPECT_EQ(Bytes(eeprom.begin() + 8, eeprom.begin() + 20),
            (Bytes{0xC8, 0x08, 1, 2, 3, 4, 0x50, 0x9D, 0x00, 0x44, 0x01, 0x83}));
  EXPECT_EQ(Eeprom(), model);

  struct Step {
    const char* what;
    int id;
    std::optional<Bytes> data;  // nothing: delete
  } steps[] = {
      {"same length, into free space", 800, Bytes{5, 6, 7, 8}},
      {"another length: the old record is freed", 800, Bytes{9, 9}},
      {"a new tag of the freed size takes its place", 801, Bytes{4, 3, 2, 1}},
      {"no data", 802, Bytes{}},
      {"delete", 801, std::nullopt},
      {"the longest record", 1006, Fill(kMaxDataLength, 0x30)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.data) {
      ASSERT_TRUE(tags_.Set(step.id, *step.data)) << tags_.error;
      SetTagRecord(model, step.id, *step.data, writes);
    } else {
      ASSERT_TRUE(tags_.remove(step.id, &tags_.error)) << tags_.error;
      DeleteTagRecord(model, step.id, writes);
    }
    EXPECT_EQ(tags_.error, kTagOk);
    EXPECT_EQ(Eeprom(), model);
  }
  // The freed 8-byte record at 8 was taken by 801 and then deleted: a free record with zero data.
  eeprom = Eeprom();
  EXPECT_EQ(Bytes(eeprom.begin() + 8, eeprom.begin() + 16), (Bytes{0x00, 0x08, 0, 0, 0, 0, 0xE1, 0xDA}));

  Bytes data;
  ASSERT_TRUE(tags_.Get(800, data));
  EXPECT_EQ(data, (Bytes{9, 9}));
  ASSERT_TRUE(tags_.Get(802, data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(tags_.Get(801, data));
  EXPECT_EQ(tags_.error, kTagNotFound);
  // format, free (8), free (16), 800, 802, 1006, end
  EXPECT_EQ(Count(), std::make_pair(7, kTagOk));
  std::int32_t error;
  EXPECT_EQ(tags_.dbSize(&error), 2048);
  EXPECT_EQ(error, kTagOk);
}

TEST_F(TagvaultStack, ErrorCodes) {
  Seed(WithSystemTags());
  ASSERT_TRUE(tags_.Open());
  const Bytes before = Eeprom();
  const Bytes long56 = Fill(56, 0), long64 = Fill(64, 0);
  std::uint8_t buffer[64];
  std::uint32_t length = 0;
  struct Case {
    const char* call;
    std::function<int(std::int32_t*)> run;
    int result;
    std::int32_t error;
  } cases[] = {
      {"get 18 into 2 bytes", [&](std::int32_t* e) { length = 2; return tags_.get(18, &length, buffer, e); }, 1, 0},
      {"get 18 into 1 byte", [&](std::int32_t* e) { length = 1; return tags_.get(18, &length, buffer, e); }, 0, -1201},
      {"get 18 without a buffer", [&](std::int32_t* e) { length = 2; return tags_.get(18, &length, nullptr, e); }, 0,
       -1201},
      {"get 18 without a length", [&](std::int32_t* e) { return tags_.get(18, nullptr, buffer, e); }, 0, -1201},
      {"get 1007", [&](std::int32_t* e) { length = 64; return tags_.get(1007, &length, buffer, e); }, 0, -1200},
      {"get a missing tag", [&](std::int32_t* e) { length = 64; return tags_.get(1006, &length, buffer, e); }, 0, -3},
      {"set 700", [&](std::int32_t* e) { return tags_.set(700, 1, buffer, e); }, 0, -1400},
      {"set 18", [&](std::int32_t* e) { return tags_.set(18, 2, buffer, e); }, 0, -1400},
      {"set 1007", [&](std::int32_t* e) { return tags_.set(1007, 1, buffer, e); }, 0, -1200},
      {"set 64 bytes", [&](std::int32_t* e) { return tags_.set(800, 64, long64.data(), e); }, 0, -1201},
      {"set 56 bytes", [&](std::int32_t* e) { return tags_.set(800, 56, long56.data(), e); }, 0, -1300},
      {"set without data", [&](std::int32_t* e) { return tags_.set(800, 1, nullptr, e); }, 0, -1202},
      {"delete 1", [&](std::int32_t* e) { return tags_.remove(1, e); }, 0, -1200},
      {"delete 1007", [&](std::int32_t* e) { return tags_.remove(1007, e); }, 0, -1200},
      {"delete 48", [&](std::int32_t* e) { return tags_.remove(48, e); }, 0, -1400},
      {"delete a missing tag", [&](std::int32_t* e) { return tags_.remove(900, e); }, 0, -3},
      {"format a formatted EEPROM", [&](std::int32_t* e) { return tags_.format(e); }, 0, -1401},
      {"size", [&](std::int32_t* e) { return static_cast<int>(tags_.dbSize(e)); }, 2048, 0},
      {"count", [&](std::int32_t* e) { return tags_.count(e); }, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::int32_t error = 12345;
    EXPECT_EQ(c.run(&error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(c.run(nullptr), 0);  // no error pointer: no answer and no effect
  }
  length = 1;
  tags_.get(18, &length, buffer, &tags_.error);
  EXPECT_EQ(length, 0u);
  length = 2;
  ASSERT_TRUE(tags_.get(18, &length, buffer, &tags_.error));
  EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x15, 0x00}));
  EXPECT_EQ(Eeprom(), before);  // nothing refused reached the EEPROM
  ASSERT_TRUE(tags_.Set(800, {1}));  // and the database is still usable
}

TEST_F(TagvaultStack, WithoutAnOpenDatabase) {
  Seed(WithSystemTags());
  std::uint8_t byte = 0;
  struct Case {
    const char* call;
    std::function<int(std::int32_t*)> run;
    int result;
    std::int32_t error;
  } cases[] = {
      {"close", [&](std::int32_t* e) { return tags_.close(e); }, 0, -1104},
      {"format", [&](std::int32_t* e) { return tags_.format(e); }, 0, -1200},
      {"size", [&](std::int32_t* e) { return static_cast<int>(tags_.dbSize(e)); }, 0, -1100},
      {"count", [&](std::int32_t* e) { return tags_.count(e); }, 0, 0},
      {"set", [&](std::int32_t* e) { return tags_.set(800, 1, &byte, e); }, 0, -1100},
      {"delete", [&](std::int32_t* e) { return tags_.remove(800, e); }, 0, -1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::int32_t error = 12345;
    EXPECT_EQ(c.run(&error), c.result);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(tags_.open(nullptr), 0);
  EXPECT_FALSE(DriverKeyExists());
  EXPECT_EQ(Eeprom(), WithSystemTags());
}

TEST_F(TagvaultStack, FailedWriteBackLeavesTheImageAsTheEepromHoldsIt) {
  // Each case fails the bus transfer of one byte write and expects the tag afterwards as the
  // EEPROM has it: a write-back is ordered so that an interruption loses nothing that was there.
  struct Case {
    const char* what;
    int failingByte;  // 0-based among the call's byte writes
    int id;
    std::optional<Bytes> data;  // nothing: delete
    std::optional<Bytes> after;
  } cases[] = {
      {"new tag, before its end record", 0, 850, Bytes{7, 7}, std::nullopt},
      {"new tag, inside its record", 5, 850, Bytes{7, 7}, std::nullopt},
      {"another length, before the old record is freed", 10, 800, Bytes{5}, Bytes{5}},
      {"another length, at once", 0, 800, Bytes{5}, Bytes{1, 2, 3}},
      {"delete, at once", 0, 800, std::nullopt, Bytes{1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes seed = WithSystemTags();
    TagWriteBack writes;
    SetTagRecord(seed, 800, Bytes{1, 2, 3}, writes);
    Seed(seed);
    ASSERT_TRUE(tags_.Open());
    ce::InjectFault({"I2C1:0x340010", ce::ERROR_GEN_FAILURE, c.failingByte, 1});
    const bool done = c.data ? tags_.Set(c.id, *c.data) : tags_.remove(c.id, &tags_.error) != 0;
    ce::ClearInjectedFaults();
    EXPECT_FALSE(done);
    EXPECT_EQ(tags_.error, kTagWriteBackFailed);

    const Bytes eeprom = Eeprom();
    EXPECT_EQ(Read(eeprom, c.id), c.after);
    Bytes data;
    EXPECT_EQ(tags_.Get(c.id, data), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(data, *c.after);
    }
    EXPECT_EQ(Read(eeprom, 18), (Bytes{0x15, 0x00}));
    EXPECT_EQ(Read(eeprom, 48), kGuid);
    // The image is the EEPROM again: a further change builds on what is really there.
    ASSERT_TRUE(tags_.Set(801, {4, 4})) << tags_.error;
    EXPECT_EQ(Read(Eeprom(), 801), (Bytes{4, 4}));
    EXPECT_EQ(Read(Eeprom(), c.id), c.after);
    ASSERT_TRUE(tags_.Close());
  }
}

// Every write-back stopped after each of its bytes in turn, as a power loss stops it: once reopened,
// the tag reads its old or its new value, every other tag its own, the database is still formatted
// and later writes work.
TEST_F(TagvaultStack, InterruptedAfterAnyByteKeepsTheOldOrTheNewValue) {
  Bytes seed = WithSystemTags();
  TagWriteBack writes;
  SetTagRecord(seed, 800, Bytes{1, 2, 3}, writes);
  SetTagRecord(seed, 801, Bytes{6, 6, 6, 6}, writes);
  SetTagRecord(seed, 801, Bytes{6}, writes);  // leaves a free record of 8 bytes
  struct Case {
    const char* what;
    int id;
    std::optional<Bytes> data;  // nothing: delete
  } cases[] = {
      {"new tag at the end", 850, Bytes{7, 7}},
      {"new tag into the free record", 851, Bytes{1, 2, 3, 4}},
      {"same length", 800, Bytes{4, 5, 6}},
      {"another length", 800, Bytes{5}},
      {"delete", 800, std::nullopt},
  };
  const int others[] = {18, 48, 800, 801};
  for (const Case& c : cases) {
    Bytes planned = seed;
    c.data ? SetTagRecord(planned, c.id, *c.data, writes) : DeleteTagRecord(planned, c.id, writes);
    int bytes = 0;
    for (const ByteRange& range : writes.View()) bytes += range.length;
    ASSERT_GT(bytes, 0) << c.what;
    for (int stop = 0; stop < bytes; ++stop) {
      SCOPED_TRACE(std::string(c.what) + ", stopped at byte " + std::to_string(stop));
      Seed(seed);
      ASSERT_TRUE(tags_.Open());
      ce::InjectFault({"I2C1:0x340010", ce::ERROR_GEN_FAILURE, stop, 1});
      const bool done = c.data ? tags_.Set(c.id, *c.data) : tags_.remove(c.id, &tags_.error) != 0;
      ce::ClearInjectedFaults();
      EXPECT_FALSE(done);
      EXPECT_EQ(tags_.error, kTagWriteBackFailed);

      // What a reopen reads; the library has read it back already.
      const Bytes eeprom = Eeprom();
      const std::optional<Bytes> now = Read(eeprom, c.id);
      EXPECT_TRUE(now == Read(seed, c.id) || now == c.data);
      for (int id : others) {
        if (id != c.id) {
          EXPECT_EQ(Read(eeprom, id), Read(seed, id)) << id;
        }
      }
      Bytes data;
      EXPECT_EQ(tags_.Get(c.id, data), now.has_value());
      EXPECT_FALSE(tags_.format(&tags_.error));
      EXPECT_EQ(tags_.error, kTagAlreadyFormatted);
      ASSERT_TRUE(tags_.Set(c.id, {9})) << tags_.error;
      ASSERT_TRUE(tags_.Set(802, {}));
      ASSERT_TRUE(tags_.Get(c.id, data));
      EXPECT_EQ(data, Bytes{9});
      ASSERT_TRUE(tags_.Close());
    }
  }
}

// Damaged bytes that would hide a new tag and the end record: the write is refused and nothing
// reaches the EEPROM; the database stays formatted and other writes still work.
TEST_F(TagvaultStack, WriteThatDamagedBytesWouldHideIsRefused) {
  const Bytes damaged = testing::DamagedInFrontOf(2048, {7, 7});
  Seed(damaged);
  ASSERT_TRUE(tags_.Open());
  EXPECT_FALSE(tags_.Set(900, {7, 7}));
  EXPECT_EQ(tags_.error, kTagDamaged);
  EXPECT_EQ(Eeprom(), damaged);
  EXPECT_FALSE(tags_.format(&tags_.error));
  EXPECT_EQ(tags_.error, kTagAlreadyFormatted);
  ASSERT_TRUE(tags_.Set(901, {1, 2, 3, 4, 5})) << tags_.error;
  ASSERT_TRUE(tags_.Close());
  ASSERT_TRUE(tags_.Open());
  Bytes data;
  ASSERT_TRUE(tags_.Get(901, data));
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 5}));
  ASSERT_TRUE(tags_.Get(800, data));
  EXPECT_EQ(data, (Bytes{1, 2, 3}));
}

TEST_F(TagvaultStack, CloseAndFormatFailuresAndACountOverDamagedBytes) {
  auto value = [](ce::HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); };
  {
    // The device is the last handle the open takes; gone behind the library's back, the last close
    // cannot close it.
    Seed(WithSystemTags());
    ce::HANDLE before = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    ASSERT_TRUE(tags_.Open());
    ce::HANDLE after = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    std::uintptr_t device = value(after) - 4;
    while (device > value(before) && !ce::CloseHandle(reinterpret_cast<ce::HANDLE>(device))) device -= 4;
    ASSERT_GT(device, value(before));
    EXPECT_FALSE(tags_.Close());
    EXPECT_EQ(tags_.error, kTagCloseFailed);
    ce::CloseHandle(before);
    ce::CloseHandle(after);
    ASSERT_TRUE(tags_.Open());
    ASSERT_TRUE(tags_.Close());
  }
  {
    // A format whose write-back stops: what reached the chip is read back.
    Seed(Bytes(2048, 0xFF));
    ASSERT_TRUE(tags_.Open());
    ce::InjectFault({"I2C1:0x340010", ce::ERROR_GEN_FAILURE, 100, 1});
    EXPECT_FALSE(tags_.format(&tags_.error));
    ce::ClearInjectedFaults();
    EXPECT_EQ(tags_.error, kTagWriteBackFailed);
    const Bytes eeprom = Eeprom(), formatted = Formatted();
    EXPECT_EQ(Bytes(eeprom.begin(), eeprom.begin() + 12), Bytes(formatted.begin(), formatted.begin() + 12));
    ASSERT_TRUE(tags_.Set(800, {1}));  // the records written make it a database
    ASSERT_TRUE(tags_.Close());
  }
  {
    Bytes damaged = WithSystemTags();
    damaged[10] ^= 0xFF;  // inside tag 18
    Seed(damaged);
    ASSERT_TRUE(tags_.Open());
    EXPECT_EQ(Count(), std::make_pair(3, kTagDamaged));  // format, 48, end
    ASSERT_TRUE(tags_.Close());
  }
}

// A stand-in for the driver that reports whatever EEPROM size a test gives it.
std::uint16_t gFakeSize = 0;
ce::DWORD_PTR FakeInit(ce::LPCWSTR, ce::LPCVOID) { return 1; }
ce::BOOL FakeDeinit(ce::DWORD_PTR) { return ce::TRUE; }
ce::DWORD_PTR FakeOpen(ce::DWORD_PTR, ce::DWORD, ce::DWORD) { return 1; }
ce::BOOL FakeClose(ce::DWORD_PTR) { return ce::TRUE; }
ce::DWORD FakeRead(ce::DWORD_PTR, ce::LPVOID, ce::DWORD count) { return count; }
ce::BOOL FakeIoControl(ce::DWORD_PTR, ce::DWORD code, ce::BYTE*, ce::DWORD, ce::BYTE* out, ce::DWORD, ce::DWORD* returned) {
  if (code == 0x222080) {
    out[0] = static_cast<ce::BYTE>(gFakeSize);
    out[1] = static_cast<ce::BYTE>(gFakeSize >> 8);
    *returned = 2;
  }
  return ce::TRUE;
}

TEST_F(TagvaultStack, FailedOpenLeavesTheDatabaseClosed) {
  Seed(WithSystemTags());
  const ce::PanelConfig plain = *panel_.panel().Config();
  // "Serom.dll" played by the stand-in (a module of the layer) or marked missing.
  auto mapSerom = [&](bool fake, bool missing) {
    ce::PanelConfig config = plain;
    for (auto& library : config.libraries) {
      if (library.name != L"Serom.dll") continue;
      if (fake) library.host.clear();
      library.missing = missing;
    }
    if (fake) {
      ce::RegisterBuiltinModule(L"Serom.dll", {{"EEI_Init", ce::AsProc(&FakeInit)},
                                               {"EEI_Deinit", ce::AsProc(&FakeDeinit)},
                                               {"EEI_Open", ce::AsProc(&FakeOpen)},
                                               {"EEI_Close", ce::AsProc(&FakeClose)},
                                               {"EEI_Read", ce::AsProc(&FakeRead)},
                                               {"EEI_IOControl", ce::AsProc(&FakeIoControl)}});
    }
    panel_.panel().UpdateConfig(config);
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::int32_t error;
  } cases[] = {
      {"driver missing", [&] { mapSerom(false, true); }, -1100},
      {"device does not open", [&] { ce::InjectFault({"EEI1:", ce::ERROR_GEN_FAILURE, 0, 1}); }, -1100},
      {"size query refused", [&] { ce::InjectFault({"EEI1:0x222080", ce::ERROR_GEN_FAILURE, 0, 1}); }, -1001},
      {"size 0", [&] {
         mapSerom(true, false);
         gFakeSize = 0;
       }, -1001},
      {"larger than the image", [&] {
         mapSerom(true, false);
         gFakeSize = 4097;
       }, -1106},
      {"bus fails while the image is read", [&] { ce::InjectFault({"I2C1:0x340010", ce::ERROR_GEN_FAILURE, 100, 1}); },
       -1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_FALSE(tags_.Open());
    EXPECT_EQ(tags_.error, c.error);
    ce::ClearInjectedFaults();
    panel_.panel().UpdateConfig(plain);
    EXPECT_FALSE(DriverKeyExists());
    EXPECT_EQ(ActiveEeproms(), 0);
    EXPECT_FALSE(tags_.Close());
    EXPECT_EQ(tags_.error, -1104);

    ASSERT_TRUE(tags_.Open()) << tags_.error;  // nothing left half open
    Bytes data;
    ASSERT_TRUE(tags_.Get(48, data));
    EXPECT_EQ(data, kGuid);
    ASSERT_TRUE(tags_.Close());
  }
}

TEST_F(TagvaultStack, FillsUpWithTheEndRecordFindable) {
  // Most of the chip is filled through the image operations; the last records go through the
  // library, up to the point where nothing fits any more.
  Bytes seed = WithSystemTags();
  TagWriteBack writes;
  std::vector<std::pair<int, Bytes>> tags;
  int id = kFirstUserTagId;
  for (std::int32_t status = kTagOk;;) {
    const Bytes data = Fill(kMaxDataLength, static_cast<std::uint8_t>(id));
    if (FindTagRecord(seed, kEndTagId, 0, status) > 1850) break;
    ASSERT_EQ(SetTagRecord(seed, id, data, writes), kTagOk);
    tags.emplace_back(id++, data);
  }
  Seed(seed);
  ASSERT_TRUE(tags_.Open());
  const std::size_t seeded = tags.size();
  for (int length : {kMaxDataLength, 7, 0}) {
    for (;;) {
      const Bytes data = Fill(length, static_cast<std::uint8_t>(id));
      if (!tags_.Set(id, data)) {
        EXPECT_EQ(tags_.error, kTagNoRoom);
        break;
      }
      tags.emplace_back(id++, data);
    }
  }
  EXPECT_GT(tags.size(), seeded + 3);

  // Full: another length fits nowhere and the tag keeps its value; the end record stays findable,
  // so the database is still formatted.
  EXPECT_FALSE(tags_.Set(tags.front().first, Fill(3, 0)));
  EXPECT_EQ(tags_.error, kTagNoRoom);
  EXPECT_FALSE(tags_.format(&tags_.error));
  EXPECT_EQ(tags_.error, kTagAlreadyFormatted);
  const Bytes eeprom = Eeprom();
  std::int32_t status;
  const std::uint16_t end = FindTagRecord(eeprom, kEndTagId, 0, status);
  ASSERT_NE(end, kNoRecord);
  EXPECT_GE(end + 8, 2048 - 4);  // not even an empty record fits behind it

  // Everything reads back from the EEPROM at the next first open.
  ASSERT_TRUE(tags_.Close());
  ASSERT_TRUE(tags_.Open());
  EXPECT_EQ(Count(), std::make_pair(static_cast<int>(tags.size()) + 4, kTagOk));
  Bytes data;
  for (const auto& [tag, expected] : tags) {
    ASSERT_TRUE(tags_.Get(tag, data)) << tag;
    EXPECT_EQ(data, expected) << tag;
  }
  ASSERT_TRUE(tags_.Get(18, data));
  EXPECT_EQ(data, (Bytes{0x15, 0x00}));
  ASSERT_TRUE(tags_.Get(48, data));
  EXPECT_EQ(data, kGuid);
}

// Two panel processes share one database: the count in the shared section, the driver key while
// any process has the database open.
class TagvaultProcesses : public TagvaultStack {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tags_.Load());  // real clock: the peers wait on events of their own
    section_ = ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0, 4108,
                                      L"Tagvault shared data");
    ASSERT_NE(section_, nullptr);
    shared_ = static_cast<const std::uint32_t*>(ce::MapViewOfFile(section_, ce::FILE_MAP_READ, 0, 0, 4108));
    ASSERT_NE(shared_, nullptr);
  }
  void TearDown() override {
    TagvaultStack::TearDown();
    ce::UnmapViewOfFile(shared_);
    ce::CloseHandle(section_);
  }
  std::uint32_t References() const { return shared_[1]; }
  int Peer(const char* mode) {
    return ce::testing::RunProgram(panel_.root(), {ce::testing::ProgramPath("tagstore_tagvault_peer"), mode});
  }

  ce::HANDLE section_ = nullptr;
  const std::uint32_t* shared_ = nullptr;
};

TEST_F(TagvaultProcesses, ShareOneDatabase) {
  Seed(WithSystemTags());
  ASSERT_TRUE(tags_.Open());
  ASSERT_TRUE(tags_.Open());  // a process may open more than once
  EXPECT_EQ(References(), 2u);

  ce::HANDLE opened = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"tagvault peer opened");
  ce::HANDLE go = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"tagvault peer go");
  const int peer = ce::testing::StartProgram(panel_.root(), {ce::testing::ProgramPath("tagstore_tagvault_peer"), "share"});
  ASSERT_EQ(ce::WaitForSingleObject(opened, 60000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(References(), 3u);
  EXPECT_EQ(ActiveEeproms(), 2);  // each process reaches the EEPROM through its own device

  // What one process writes, the other reads from the shared image.
  Bytes data;
  ASSERT_TRUE(tags_.Get(900, data));
  EXPECT_EQ(data, (Bytes{9, 9}));
  ASSERT_TRUE(tags_.Set(901, {1}));

  // A process that opened nothing neither closes nor, when it unloads the library, lowers the count.
  EXPECT_EQ(Peer("idle"), 0);
  EXPECT_EQ(References(), 3u);

  ASSERT_TRUE(tags_.Close());
  ASSERT_TRUE(tags_.Close());
  EXPECT_FALSE(tags_.Close());
  EXPECT_EQ(tags_.error, -1104);
  EXPECT_EQ(References(), 1u);
  EXPECT_TRUE(DriverKeyExists());  // the peer still has it open
  EXPECT_EQ(ActiveEeproms(), 1);

  ce::SetEvent(go);
  EXPECT_EQ(ce::testing::WaitProgram(peer), 0);
  EXPECT_EQ(References(), 0u);
  EXPECT_FALSE(DriverKeyExists());
  EXPECT_EQ(ActiveEeproms(), 0);
  EXPECT_EQ(Read(Eeprom(), 900), (Bytes{9, 9}));
  EXPECT_EQ(Read(Eeprom(), 901), (Bytes{1}));

  // A process that ends without closing gives its opens back as it goes.
  EXPECT_EQ(Peer("leave"), 0);
  EXPECT_EQ(References(), 0u);
  ASSERT_TRUE(tags_.Open());
  EXPECT_EQ(References(), 1u);
  ce::CloseHandle(opened);
  ce::CloseHandle(go);
}

}  // namespace
}  // namespace tagvault
