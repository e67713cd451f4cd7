// Platform information: the model code and board GUID from the tag library, and the fallbacks when
// the library or a tag is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/TagDatabase.h"
#include "ce/library.h"
#include "ce/registry.h"
#include "ce_testing.h"
#include "panel/modules.h"

namespace {

using OrvaUtils::Guid;
using OrvaUtils::PlatformInfoException;
using OrvaUtils::Tags::TagDatabase;
using OrvaUtils::Tags::TagException;

// ---- A stand-in tag library, registered under the real library's name -------------------------
// It answers like the real one: TAG_Get_Data fails with -1201 and length 0 when the record is longer
// than the caller's buffer, and -3 for a tag that does not exist.
struct FakeTags {
  // FakeOpen, FakeClose, FakeGet, FakeSet and SetUp take this lock, so the eight threads of
  // ConcurrentFirstUseReadsTheDatabaseOnce can share the counters; the tests read the counters
  // without it once their threads are joined.
  std::mutex lock;
  // Records by tag id. SetUp puts a two-byte record under 18 and the 16 GUID bytes under 48, and
  // tests erase or replace entries to reach the reader's other paths.
  std::map<std::int32_t, std::vector<std::uint8_t>> tags;
  // FakeOpen and FakeClose hand these back as their error code and succeed only while they are 0;
  // the binding and fallback tests set them to make opening or closing fail.
  std::int32_t openError = 0;
  std::int32_t closeError = 0;
  // When set, FakeGet returns success with error 0 and the record's size in *length but copies
  // nothing; TagDatabase::Read answers this by enlarging its buffer.
  bool reportLongerLength = false;  // answer the needed length instead of failing
  // Calls since SetUp, failed ones included; reads counts every entry into FakeGet, so a test can
  // show the database was read only once.
  int opens = 0;
  int closes = 0;
  int reads = 0;
};
// The single instance the registered functions work on; it outlives every test, so each fixture
// test starts by resetting it in SetUp.
FakeTags g_tags;

int FakeOpen(std::int32_t* error) {
  std::lock_guard<std::mutex> guard(g_tags.lock);
  ++g_tags.opens;
  *error = g_tags.openError;
  // Returns nonzero only when openError is 0, and counts the attempt either way, so a failed open
  // still raises opens.
  return g_tags.openError == 0;
}
int FakeClose(std::int32_t* error) {
  std::lock_guard<std::mutex> guard(g_tags.lock);
  ++g_tags.closes;
  *error = g_tags.closeError;
  return g_tags.closeError == 0;
}
// Always fails with -1401, which is why db.Format() throws TagException.
int FakeFormat(std::int32_t* error) {
  *error = -1401;
  return 0;
}
std::uint16_t FakeSize(std::int32_t* error) {
  *error = 0;
  // A fixed size, with no failure.
  return 2048;
}
std::int32_t FakeCount(std::int32_t* error) {
  *error = 0;
  // Number of stored records, read without taking the lock.
  return static_cast<std::int32_t>(g_tags.tags.size());
}
// The caller passes its buffer's capacity in *length. An unknown id gives error -3. A record
// longer than the capacity gives length 0 and error -1201, or, with reportLongerLength, success
// with the needed length and nothing copied. Otherwise the record is copied and its size returned.
// Example: capacity 1 for the two-byte tag 18 gives length 0, error -1201, return 0.
int FakeGet(std::int32_t id, std::uint32_t* length, std::uint8_t* buffer, std::int32_t* error) {
  std::lock_guard<std::mutex> guard(g_tags.lock);
  ++g_tags.reads;
  auto it = g_tags.tags.find(id);
  if (it == g_tags.tags.end()) {
    *error = -3;
    return 0;
  }
  const auto& data = it->second;
  // A record exactly as long as the buffer fits. An empty record is copied as 0 bytes with
  // success, which TypeTagOfOtherLengths reads as type 0.
  if (*length < data.size()) {
    *length = g_tags.reportLongerLength ? static_cast<std::uint32_t>(data.size()) : 0;
    *error = g_tags.reportLongerLength ? 0 : -1201;
    return g_tags.reportLongerLength;
  }
  std::copy(data.begin(), data.end(), buffer);
  *length = static_cast<std::uint32_t>(data.size());
  *error = 0;
  return 1;
}
// Ids below 784 are refused with -1400, which db.Write(data, 700) relies on; any other id gets a
// copy of the data, replacing an earlier record.
int FakeSet(std::int32_t id, std::uint32_t length, std::uint8_t* data, std::int32_t* error) {
  std::lock_guard<std::mutex> guard(g_tags.lock);
  if (id < 784) {
    *error = -1400;
    return 0;
  }
  g_tags.tags[id].assign(data, data + length);
  *error = 0;
  return 1;
}
// No test deletes a tag; the entry point matters for Library::EntryMissing, which hides it.
int FakeDelete(std::int32_t, std::int32_t* error) {
  *error = -3;
  return 0;
}

// Runs once during static initialization, before any test, and binds each export name of the
// library to the functions above. Config decides per test whether that library is listed, marked
// missing, or listed without TAG_Delete.
const bool g_registered = [] {
  ce::RegisterBuiltinModule(L"Tagvault.dll", {{"TAG_GetDBsize", ce::AsProc(&FakeSize)},
                                              {"TAG_Open", ce::AsProc(&FakeOpen)},
                                              {"TAG_Close", ce::AsProc(&FakeClose)},
                                              {"TAG_Format", ce::AsProc(&FakeFormat)},
                                              {"TAG_Get_Valid_Ids_Nr", ce::AsProc(&FakeCount)},
                                              {"TAG_Get_Data", ce::AsProc(&FakeGet)},
                                              {"TAG_Set_Data", ce::AsProc(&FakeSet)},
                                              {"TAG_Delete", ce::AsProc(&FakeDelete)}});
  return true;
}();

// SetUp stores these as tag 48. TypeAndGuidComeFromTheTags expects GetGuid to hold these 16 bytes
// in this order and ToHex to print them in order as lower-case hex.
const std::vector<std::uint8_t> kGuidBytes = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                              0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// How Config lists the tag library: Mapped lists it whole, Absent leaves it out of the panel's
// libraries, Missing lists it marked missing, and EntryMissing lists it with TAG_Delete not
// exported.
enum class Library { Mapped, Absent, Missing, EntryMissing };

// Starts from the default panel configuration and appends at most one library entry; for Absent
// the default comes back untouched.
ce::PanelConfig Config(Library library) {
  ce::PanelConfig config = ce::PanelConfig::Default();
  if (library == Library::Absent) return config;
  ce::LibraryConfig tagvault;
  tagvault.name = L"Tagvault.dll";
  tagvault.missing = library == Library::Missing;
  if (library == Library::EntryMissing) tagvault.missingExports = {"TAG_Delete"};
  config.libraries.push_back(tagvault);
  return config;
}

class TagFixture : public ::testing::Test {
 protected:
  // Runs before each test, and again by hand in each case of FallbacksWhenTheLibraryCannotBeUsed.
  // Tag 18 holds 0x15,0x00, which read little-endian is 21, the type the TagsPresent tests expect.
  void SetUp() override {
    std::lock_guard<std::mutex> guard(g_tags.lock);
    g_tags.tags = {{18, {0x15, 0x00}}, {48, kGuidBytes}};
    g_tags.openError = g_tags.closeError = 0;
    g_tags.reportLongerLength = false;
    g_tags.opens = g_tags.closes = g_tags.reads = 0;
  }
  // An instance whose adapter count is recorded, so a test sees whether a guess was made.
  std::unique_ptr<PlatformInfo> Info(int adapters = 1) {
    // The lambda is the adapter counter the instance guesses the type from. It captures this, so
    // each call raises the fixture's counted_, and counted_ > 0 tells a guess apart from a tag
    // read.
    return std::make_unique<PlatformInfo>(PlatformInfo::kTagLibrary, [this, adapters] {
      ++counted_;
      return adapters;
    });
  }
  int counted_ = 0;
};

class TagsPresent : public TagFixture {
 protected:
  // A member, so the panel with the library mapped is built with the fixture and torn down after
  // the test.
  ce::testing::TempPanel panel_{Config(Library::Mapped)};
};

// Type 21 comes from tag 18 and the GUID from tag 48, and the adapter counter is never asked.
TEST_F(TagsPresent, TypeAndGuidComeFromTheTags) {
  auto info = Info();
  EXPECT_EQ(info->GetPlatformType(), 21);
  EXPECT_EQ(OrvaUtils::ModelName(info->GetPlatformType()), L"QV15");
  ASSERT_TRUE(info->HasGuid());
  Guid expected;
  std::copy(kGuidBytes.begin(), kGuidBytes.end(), expected.Data());
  EXPECT_EQ(info->GetGuid(), expected);
  EXPECT_EQ(info->GetGuid().ToHex(), L"102132435465768798a9bacbdcedfe0f");
  EXPECT_EQ(counted_, 0);  // nothing guessed

  // Read once: the library was opened and closed once, and later calls do not go back to it.
  EXPECT_TRUE(info->Load());
  // Load returns true on an instance the getters above have already loaded. Two reads, one per
  // tag, under a single open and close show that the first getter loaded both tags together.
  EXPECT_EQ(g_tags.opens, 1);
  EXPECT_EQ(g_tags.closes, 1);
  EXPECT_EQ(g_tags.reads, 2);
}

TEST_F(TagsPresent, MissingGuidTagLeavesTheTypeRead) {
  // Tag 48 now gets error -3 from FakeGet, yet the type is still read from tag 18 without a guess.
  g_tags.tags.erase(48);
  auto info = Info();
  EXPECT_FALSE(info->HasGuid());
  EXPECT_EQ(info->GetPlatformType(), 21);
  EXPECT_EQ(counted_, 0);
  // GetGuid throws PlatformInfoException with this message when there is no GUID.
  try {
    info->GetGuid();
    ADD_FAILURE() << "no GUID, no exception";
  } catch (const PlatformInfoException& e) {
    EXPECT_EQ(e.GetMessage(), L"Guid not present");
  }
  // The setter is the only way to a GUID afterwards.
  Guid set;
  set.Data()[0] = 9;
  info->SetGuid(set);
  EXPECT_EQ(info->GetGuid(), set);
}

// Each case replaces tag 18 and builds a fresh instance with one adapter. The type is read as a
// little-endian two-byte number: 0x00,0x04 gives 0x0400 = 1024, and the single byte 0x05 gives 5.
// Three bytes overflow the two-byte buffer, so FakeGet fails with -1201 and the one-adapter guess,
// 1027, is returned.
TEST_F(TagsPresent, TypeTagOfOtherLengths) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint16_t type;
    bool guessed;
  };
  const Case cases[] = {
      {{0x05}, 5, false},               // shorter than its buffer: the rest stays zero
      {{}, 0, false},                   // exists without data: 0, and that counts as read
      {{0x00, 0x04}, 1024, false},      // little-endian
      {{0x01, 0x02, 0x03}, 1027, true}, // longer than two bytes: the library refuses, so guessed
  };
  for (const Case& c : cases) {
    g_tags.tags[18] = c.data;
    // counted_ belongs to the fixture and would otherwise carry the previous case's guesses.
    counted_ = 0;
    auto info = Info(1);
    EXPECT_EQ(info->GetPlatformType(), c.type) << c.data.size() << " bytes";
    EXPECT_EQ(counted_ > 0, c.guessed) << c.data.size() << " bytes";
  }
}

// Eight threads make the first call on one unloaded instance at once: odd ones ask for the type
// and even ones for the GUID. One open and one close show the load ran once and every thread saw
// its result.
TEST_F(TagsPresent, ConcurrentFirstUseReadsTheDatabaseOnce) {
  auto info = Info();
  // Atomic because the threads raise it concurrently; nonzero means some thread saw a wrong type
  // or no GUID.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 ? info->GetPlatformType() != 21 : !info->HasGuid()) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(g_tags.opens, 1);
  EXPECT_EQ(g_tags.closes, 1);
}

// Drives the TagDatabase binding directly. Every failure becomes a TagException carrying the entry
// point's name and the library's error code.
TEST_F(TagsPresent, DatabaseBindingReportsTheFailingFunction) {
  {
    // Opens in the constructor; the closing brace of this block runs the destructor, which closes.
    TagDatabase db(L"Tagvault.dll");
    // One byte of room for the two-byte tag 18, so FakeGet fails with -1201.
    std::vector<std::uint8_t> buffer(1);
    std::uint32_t length = 0;
    try {
      db.GetData(buffer, length, 18);
      ADD_FAILURE() << "short buffer accepted";
    } catch (const TagException& e) {
      EXPECT_EQ(e.GetMessage(), L"TAG_Get_Data");
      EXPECT_EQ(e.GetCode(), -1201);
      // A copy keeps the code.
      TagException copy = e;
      EXPECT_EQ(copy.GetCode(), -1201);
    }
    try {
      std::vector<std::uint8_t> data{1};
      db.Write(data, 700);
      ADD_FAILURE() << "reserved id accepted";
    } catch (const TagException& e) {
      EXPECT_EQ(e.GetMessage(), L"TAG_Set_Data");
      EXPECT_EQ(e.GetCode(), -1400);
    }
    EXPECT_THROW(db.Format(), TagException);

    // Read grows its buffer when the library tells the length it needs.
    g_tags.reportLongerLength = true;
    // Four bytes of room for the 16-byte tag 48. The library answers success with length 16, and
    // Read comes back with all 16 bytes.
    std::vector<std::uint8_t> guid(4);
    db.Read(guid, 48);
    EXPECT_EQ(guid, kGuidBytes);
    // Set just before the destructor runs at the end of the block.
    g_tags.closeError = -1102;  // the destructor swallows a failing close
  }
  // The failing close was still made, and no exception left the block.
  EXPECT_EQ(g_tags.closes, 1);

  // The constructor now throws for TAG_Open with -1100. An object whose constructor threw gets no
  // destructor, so no close follows.
  g_tags.openError = -1100;
  try {
    TagDatabase db(L"Tagvault.dll");
    ADD_FAILURE() << "open failure ignored";
  } catch (const TagException& e) {
    EXPECT_EQ(e.GetMessage(), L"TAG_Open");
    EXPECT_EQ(e.GetCode(), -1100);
  }
  EXPECT_EQ(g_tags.closes, 1);  // never opened, never closed
}

// Without a usable tag library the type is guessed (again on every call) and there is no GUID.
TEST_F(TagFixture, FallbacksWhenTheLibraryCannotBeUsed) {
  struct Case {
    const char* what;
    Library library;
    std::int32_t openError;
  };
  // Four ways the library can be unusable, each in its own panel. TAG_Open failing uses the mapped
  // library with an open error set.
  const Case cases[] = {
      {"absent from the library map", Library::Absent, 0},
      {"marked missing", Library::Missing, 0},
      {"an entry point missing", Library::EntryMissing, 0},
      {"TAG_Open failing", Library::Mapped, -1100},
  };
  for (const Case& c : cases) {
    // The cases run inside one test, so SetUp is repeated to clear the counters and errors between
    // them.
    SetUp();
    g_tags.openError = c.openError;
    ce::testing::TempPanel panel(Config(c.library));
    int adapters = 1;
    // Captures adapters by reference, so the change to 2 below reaches the next guess: one adapter
    // gives 1027, two give 1025.
    PlatformInfo info(PlatformInfo::kTagLibrary, [&] { return adapters; });
    EXPECT_EQ(info.GetPlatformType(), 1027) << c.what;
    adapters = 2;
    EXPECT_EQ(info.GetPlatformType(), 1025) << c.what;
    EXPECT_FALSE(info.HasGuid()) << c.what;
    EXPECT_THROW(info.GetGuid(), PlatformInfoException) << c.what;
    // Load reports failure, and neither a read nor a close happened. opens is not checked because
    // the TAG_Open case does try the open.
    EXPECT_FALSE(info.Load()) << c.what;
    EXPECT_EQ(g_tags.closes, 0) << c.what;
    EXPECT_EQ(g_tags.reads, 0) << c.what;
    // A type set by hand is no longer guessed.
    info.SetPlatformType(12);
    adapters = 1;
    EXPECT_EQ(info.GetPlatformType(), 12) << c.what;
  }
}

// The guess by build kind, in these cases: kind 1 gives 1; kind 2 gives 1027 for one adapter, 1025
// for two, and 0 for none, three, or a counter that throws; kind 3 gives 21; kinds 0 and 4 give 0.
TEST_F(TagFixture, GuessDependsOnTheBuildKind) {
  ce::testing::TempPanel panel(Config(Library::Absent));
  struct Case {
    int kind;
    int adapters;  // -1: counting throws
    std::uint16_t type;
  };
  const Case cases[] = {{1, 2, 1},    {2, 0, 0},    {2, 1, 1027}, {2, 2, 1025}, {2, 3, 0},
                        {2, -1, 0},   {3, 1, 21},   {4, 1, 0},    {0, 1, 0}};
  for (const Case& c : cases) {
    PlatformInfo info(PlatformInfo::kTagLibrary, [&] {
      // A throwing counter ends in type 0, not in an exception out of GetPlatformType.
      if (c.adapters < 0) throw OrvaUtils::Exception(L"no adapters");
      return c.adapters;
    });
    // kind is a public field, set before the first GetPlatformType.
    info.kind = c.kind;
    EXPECT_EQ(info.GetPlatformType(), c.type) << "kind " << c.kind << ", " << c.adapters << " adapters";
  }
  // Constructed with only a library path, the kind is 2.
  EXPECT_EQ(PlatformInfo(L"x.dll").kind, 2);
}

// The guess on a panel without the tag library, from the adapters the panel's NDIS device lists.
TEST(AdapterCount, GuessFromThePanelsAdapters) {
  auto adapter = [](const wchar_t* name, std::vector<std::wstring> bindings) {
    ce::AdapterConfig a;
    a.name = name;
    a.mac = {0x00, 0x30, 0xd8, 0x00, 0x00, static_cast<std::uint8_t>(name[0])};
    a.bindings = std::move(bindings);
    return a;
  };
  struct Case {
    std::vector<ce::AdapterConfig> adapters;
    std::uint16_t type;
  };
  // TXA1 is not counted, so the first pair counts one (1027). The next case counts DM9CE1 and
  // DM9CE2 but not WLAN1, which has no TCPIP binding (1025). Three TCPIP adapters give 0.
  std::vector<Case> cases = {
      {{}, 0},
      {{adapter(L"DM9CE1", {L"TCPIP"}), adapter(L"TXA1", {L"TCPIP"})}, 1027},
      {{adapter(L"DM9CE1", {L"TCPIP"}), adapter(L"DM9CE2", {L"NDISUIO", L"TCPIP"}), adapter(L"WLAN1", {L"NDISUIO"})},
       1025},
      {{adapter(L"DM9CE1", {L"TCPIP"}), adapter(L"DM9CE2", {L"TCPIP"}), adapter(L"DM9CE3", {L"TCPIP"})}, 0},
  };
  // Names that do not fit the device's answer area: the query fails and nothing is counted.
  std::vector<ce::AdapterConfig> many;
  // Ten names of twelve copies of one letter each, A to J.
  for (wchar_t c = L'A'; c <= L'J'; ++c) many.push_back(adapter((std::wstring(12, c)).c_str(), {L"TCPIP"}));
  cases.push_back({many, 0});

  for (const Case& c : cases) {
    ce::PanelConfig config = ce::PanelConfig::Default();
    config.adapters = c.adapters;
    ce::testing::TempPanel panel(config);
    // A default-constructed PlatformInfo guesses from the panel's adapters. The types expected are
    // those GuessDependsOnTheBuildKind gives for kind 2 with one, two and three adapters.
    PlatformInfo info;
    EXPECT_EQ(info.GetPlatformType(), c.type) << c.adapters.size() << " adapters";
  }
}

// CountTcpipAdapters takes both queries as callbacks that fill a vector and return 0 on success.
TEST(AdapterCount, CountsTcpipAdaptersOtherThanTheVirtualOne) {
  // Of these, USB1's binding is lower-case tcpip and is not counted, WLAN1 has no TCPIP binding,
  // TXA1 is excluded by name, and BROKEN's bindings query fails.
  std::map<std::wstring, std::vector<std::wstring>> bindings = {
      {L"DM9CE1", {L"NDISUIO", L"TCPIP"}}, {L"TXA1", {L"TCPIP"}},     {L"txa1", {L"TCPIP"}},
      {L"WLAN1", {L"NDISUIO"}},            {L"USB1", {L"tcpip"}},     {L"BROKEN", {L"TCPIP"}}};
  OrvaUtils::AdapterQueries q;
  // Lists the map's keys, so the names arrive sorted.
  q.names = [&](std::vector<std::wstring>& names) {
    for (auto& [name, _] : bindings) names.push_back(name);
    return 0;
  };
  q.bindings = [&](std::vector<std::wstring>& out, const std::wstring& adapter) {
    // A failing bindings query skips that adapter, even though its bindings include TCPIP.
    if (adapter == L"BROKEN") return -1;
    out = bindings.at(adapter);
    return 0;
  };
  EXPECT_EQ(OrvaUtils::CountTcpipAdapters(q), 2);  // DM9CE1 and txa1 (the name test is exact)

  // The names query fails after adding a name, and the count ignores what it added.
  q.names = [](std::vector<std::wstring>& names) {
    names.push_back(L"DM9CE1");
    return -1;
  };
  EXPECT_EQ(OrvaUtils::CountTcpipAdapters(q), 0);  // a failed query lists nothing
}

// Kinds 1 to 4 map to the four names in order, in narrow and wide form, and back again.
TEST(PlatformKinds, NamesBothWays) {
  const char* names[] = {"WinCE-X86", "WinCE-ARM", "Win32", "Win64"};
  for (int kind = 1; kind <= 4; ++kind) {
    EXPECT_EQ(OrvaUtils::PlatformKindName(kind), names[kind - 1]);
    EXPECT_EQ(OrvaUtils::PlatformKindNameW(kind), std::wstring(names[kind - 1], names[kind - 1] + std::strlen(names[kind - 1])));
    EXPECT_EQ(OrvaUtils::PlatformKindFromName(names[kind - 1]), kind);
    EXPECT_EQ(OrvaUtils::PlatformKindFromNameW(OrvaUtils::PlatformKindNameW(kind)), kind);
  }
  // Runs a call that must throw PlatformInfoException with the one message that every refusal here
  // shares.
  auto expectRefused = [](auto call, const char* what) {
    try {
      call();
      ADD_FAILURE() << "accepted " << what;
    } catch (const PlatformInfoException& e) {
      EXPECT_EQ(e.GetMessage(), L"Unexpected platform type") << what;
    }
  };
  expectRefused([] { OrvaUtils::PlatformKindName(0); }, "kind 0");
  expectRefused([] { OrvaUtils::PlatformKindNameW(5); }, "kind 5");
  // Lookup by name is exact: a different case, a trailing blank, a non-ASCII character and the
  // empty string are all refused.
  expectRefused([] { OrvaUtils::PlatformKindFromName("wince-arm"); }, "wince-arm");
  expectRefused([] { OrvaUtils::PlatformKindFromName(""); }, "empty name");
  expectRefused([] { OrvaUtils::PlatformKindFromNameW(L"WinCE-ARM "); }, "trailing blank");
  expectRefused([] { OrvaUtils::PlatformKindFromNameW(L"Win\u0100" L"32"); }, "non-ASCII");
}

// Codes in the table map to their model name. Every other code listed here, 0 and the codes next
// to table entries included, gives unknown.
TEST(ModelNames, TableAndUnknownCodes) {
  struct Case {
    std::uint16_t code;
    const wchar_t* name;
  };
  const Case cases[] = {{1, L"QX600"},   {3, L"FLEX_CASE"}, {21, L"QV15"},   {22, L"QC300"},
                        {1024, L"QX30"}, {1027, L"QH25"},   {1028, L"TESSARYN_ROUTER"},
                        {1032, L"QN31"}, {0, L"unknown"},   {23, L"unknown"}, {1033, L"unknown"},
                        {0x0B15, L"unknown"}};
  for (const Case& c : cases) EXPECT_EQ(OrvaUtils::ModelName(c.code), c.name) << c.code;
}

// IsIdentName reads the Name value under HKEY_LOCAL_MACHINE\Ident and compares the whole string,
// ignoring case.
TEST(Ident, NameComparedWithoutCase) {
  ce::testing::TempPanel panel;
  EXPECT_FALSE(OrvaUtils::IsIdentName(L"Panel"));  // no key yet
  ce::HKEY key = nullptr;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"Ident", 0, nullptr, 0, 0, nullptr, &key, nullptr), 0);
  // sizeof counts the terminating null, so the stored REG_SZ includes its terminator.
  const char16_t name[] = u"QV15-Panel";
  ASSERT_EQ(ce::RegSetValueExW(key, L"Name", 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(name), sizeof name), 0);
  ce::RegCloseKey(key);
  // A different case still matches, but a prefix of the name does not.
  EXPECT_TRUE(OrvaUtils::IsIdentName(L"qv15-PANEL"));
  EXPECT_FALSE(OrvaUtils::IsIdentName(L"QV15"));
}

}  // namespace
