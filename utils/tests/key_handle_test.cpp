// Live registry access over a real panel registry.
#include "OrvaUtils/KeyHandle.h"

#include <gtest/gtest.h>

#include "OrvaUtils/IFileSystem.h"
#include "ce_testing.h"

using namespace OrvaUtils::Registry;

namespace {

// Each test gets a fresh panel, and key_ creates or opens HKLM\Software\UtilsTest as a
// non-volatile key. panel_ is declared first, so it is built before key_ and destroyed after it,
// which keeps the key working on a live panel.
class LiveRegistry : public ::testing::Test {
 protected:
  ce::testing::TempPanel panel_;
  KeyHandle key_{ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest", ce::REG_OPTION_NON_VOLATILE};

  // The raw type and bytes as stored.
  std::pair<ce::DWORD, std::string> Raw(const std::wstring& name) {
    // Reads through the raw API instead of the typed getters, so the stored bytes of each typed
    // write can be checked exactly. The string takes the size the query reports, so trailing NULs
    // of string types are kept.
    ce::BYTE data[1024];
    ce::DWORD size = sizeof data, type = 0;
    EXPECT_EQ(ce::RegQueryValueExW(key_, name.c_str(), nullptr, &type, data, &size), 0);
    return {type, std::string(reinterpret_cast<char*>(data), size)};
  }
  // Stores any type and bytes, including malformed data the typed setters never write, so the
  // tests can see how the reads cope with it.
  void PutRaw(const std::wstring& name, ce::DWORD type, const std::string& bytes) {
    ASSERT_EQ(ce::RegSetValueExW(key_, name.c_str(), 0, type, reinterpret_cast<const ce::BYTE*>(bytes.data()),
                                 static_cast<ce::DWORD>(bytes.size())),
              0);
  }
};

// Runs f and returns the message of the RegistryException it throws, or "no exception" if it
// returns normally; other exception types pass through. Each failure path is checked by its text.
std::wstring MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RegistryException& e) {
    return e.GetMessage();
  }
  return L"no exception";
}

}  // namespace

TEST_F(LiveRegistry, OpenCreateAndExistence) {
  EXPECT_TRUE(KeyExists(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest"));
  EXPECT_FALSE(KeyExists(ce::HKEY_LOCAL_MACHINE, L"Software\\Missing"));
  // The two-argument constructor only opens, so a missing path throws, and the message quotes the
  // path.
  EXPECT_EQ(MessageOf([] { KeyHandle k(ce::HKEY_LOCAL_MACHINE, L"Software\\Missing"); }),
            L"Cannot open subkey 'Software\\Missing'");
  // The three-argument form creates the key. Given an invalid root handle it still fails, and this
  // message carries no path.
  EXPECT_EQ(MessageOf([] { KeyHandle k(reinterpret_cast<ce::HKEY>(std::uintptr_t{0x1234}), L"x", 0); }),
            L"Cannot open subkey");
  { KeyHandle again(ce::HKEY_LOCAL_MACHINE, L"software\\utilstest", 0); }  // opens the existing key

  // The value is written through key_ and then looked up by root and path, so both routes must
  // reach the same stored key.
  SetDword(key_, L"v", 1);
  EXPECT_TRUE(ValueExists(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest", L"v"));
  EXPECT_FALSE(ValueExists(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest", L"w"));
  // A missing key counts as a missing value and does not throw.
  EXPECT_FALSE(ValueExists(ce::HKEY_LOCAL_MACHINE, L"Software\\Missing", L"v"));
  // An empty path looks at the root's own values.
  EXPECT_FALSE(ValueExists(ce::HKEY_USERS, L"", L"rootvalue"));
  // The overload without a path writes straight into the root key, which is where the empty-path
  // lookup looks.
  SetString(ce::HKEY_USERS, L"rootvalue", L"x");
  EXPECT_TRUE(ValueExists(ce::HKEY_USERS, L"", L"rootvalue"));
}

TEST_F(LiveRegistry, TypedWritesStoreTheseBytes) {
  SetString(key_, L"sz", L"ab");
  SetExpandString(key_, L"expand", L"%W%");
  SetMultiString(key_, L"multi", {L"a", L"b"});
  SetMultiString(key_, L"multi empty", {});
  SetDword(key_, L"dword", 0x01020304);
  SetDwordBigEndian(key_, L"dword be", 0x01020304);
  SetBinary(key_, L"binary", {1, 2, 3});
  SetBinary(key_, L"binary empty", {});
  SetString(key_, L"astral", std::wstring(1, wchar_t(0x1F600)));

  using R = std::pair<ce::DWORD, std::string>;
  // Strings are stored as UTF-16LE with a terminating NUL: "ab" becomes a,0,b,0 and then two zero
  // bytes, 6 in all.
  EXPECT_EQ(Raw(L"sz"), R(ce::REG_SZ, std::string("a\0b\0\0\0", 6)));
  EXPECT_EQ(Raw(L"expand"), R(ce::REG_EXPAND_SZ, std::string("%\0W\0%\0\0\0", 8)));
  // Each entry of a multi-string ends in a NUL and the list ends in one more, so {"a","b"} takes
  // 10 bytes and an empty list only 2.
  EXPECT_EQ(Raw(L"multi"), R(ce::REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)));
  EXPECT_EQ(Raw(L"multi empty"), R(ce::REG_MULTI_SZ, std::string("\0\0", 2)));
  // Both DWORD setters store the bytes 04 03 02 01 for 0x01020304; only the type tag differs, and
  // GetDwordBigEndian reads the same number back.
  EXPECT_EQ(Raw(L"dword"), R(ce::REG_DWORD, "\x04\x03\x02\x01"));
  EXPECT_EQ(Raw(L"dword be"), R(ce::REG_DWORD_BIG_ENDIAN, "\x04\x03\x02\x01"));
  EXPECT_EQ(Raw(L"binary"), R(ce::REG_BINARY, "\x01\x02\x03"));
  EXPECT_EQ(Raw(L"binary empty"), R(ce::REG_BINARY, ""));
  // The code point is stored as the surrogate pair D83D DE00, low byte first, plus the NUL;
  // GetString joins the pair back into one character.
  EXPECT_EQ(Raw(L"astral"), R(ce::REG_SZ, std::string("\x3D\xD8\x00\xDE\0\0", 6)));

  std::wstring text;
  GetString(key_, L"astral", text);
  EXPECT_EQ(text, std::wstring(1, wchar_t(0x1F600)));
  ce::DWORD number = 0;
  GetDwordBigEndian(key_, L"dword be", number);
  EXPECT_EQ(number, 0x01020304u);
  // GetMultiString appends to what the vector holds, so "kept" stays first. GetBinary replaces the
  // contents, so an empty value clears {9}.
  std::vector<std::wstring> strings{L"kept"};
  GetMultiString(key_, L"multi", strings);
  EXPECT_EQ(strings, (std::vector<std::wstring>{L"kept", L"a", L"b"}));
  std::vector<std::uint8_t> bytes{9};
  GetBinary(key_, L"binary empty", bytes);
  EXPECT_TRUE(bytes.empty());

  // SetUnsupported always throws.
  EXPECT_EQ(MessageOf([&] { SetUnsupported(key_, L"x"); }), L"Write of registry value type not supported");
}

TEST_F(LiveRegistry, ReadsGrowTheScratchBufferOnce) {
  const std::wstring longText(200, L'x');
  SetString(key_, L"long", longText);
  std::wstring text;
  GetString(key_, L"long", text);
  EXPECT_EQ(text, longText);

  // ReadString uses the caller's vector as scratch. 200 characters need 200 * 2 + 2 = 402 bytes,
  // so the 50-byte buffer grows to 402. The shorter read afterwards leaves it at 402, and an empty
  // buffer grows the same way.
  std::vector<std::uint8_t> buffer(50);
  ReadString(buffer, key_, L"long", text);
  EXPECT_EQ(buffer.size(), 402u);
  SetString(key_, L"short", L"s");
  ReadString(buffer, key_, L"short", text);
  EXPECT_EQ(text, L"s");
  EXPECT_EQ(buffer.size(), 402u);

  // A buffer the caller left empty works too.
  std::vector<std::uint8_t> empty;
  ReadString(empty, key_, L"long", text);
  EXPECT_EQ(text, longText);
}

TEST_F(LiveRegistry, OddStoredDataAndReadFailures) {
  // A REG_SZ without a terminating NUL still reads as "ab". A 2-byte DWORD reads as 0x0105, with
  // the missing high bytes taken as zero. A multi-string without its final NUL still yields both
  // entries.
  PutRaw(L"no nul", ce::REG_SZ, std::string("a\0b\0", 4));
  PutRaw(L"short dword", ce::REG_DWORD, "\x05\x01");
  PutRaw(L"multi unterminated", ce::REG_MULTI_SZ, std::string("a\0\0\0b\0", 6));  // a, NUL, b
  // A type number that none of the typed readers handles, so ReadValue refuses it below.
  PutRaw(L"link", 6, "xx");

  std::wstring text;
  GetString(key_, L"no nul", text);
  EXPECT_EQ(text, L"ab");
  ce::DWORD number = 0;
  GetDword(key_, L"short dword", number);
  EXPECT_EQ(number, 0x0105u);
  std::vector<std::wstring> strings;
  GetMultiString(key_, L"multi unterminated", strings);
  EXPECT_EQ(strings, (std::vector<std::wstring>{L"a", L"b"}));

  // Typed reads check the stored type before anything else, so a DWORD is never converted to a
  // string or the other way round. A value that does not exist throws a query failure instead.
  EXPECT_EQ(MessageOf([&] { GetString(key_, L"short dword", text); }), L"Unexpected value type");
  EXPECT_EQ(MessageOf([&] { GetDword(key_, L"no nul", number); }), L"Unexpected value type");
  EXPECT_EQ(MessageOf([&] { GetString(key_, L"absent", text); }), L"Cannot query the given registry value");

  std::vector<std::uint8_t> buffer;
  // ReadValue picks the value class from the stored type: REG_DWORD becomes a
  // RegDwordLittleEndianValue, and the reference dynamic_cast would throw std::bad_cast for any
  // other class.
  auto value = ReadValue(buffer, key_, L"short dword");
  EXPECT_EQ(value->name, L"short dword");
  EXPECT_EQ(dynamic_cast<RegDwordLittleEndianValue&>(*value).number, 0x0105u);
  EXPECT_EQ(MessageOf([&] { ReadValue(buffer, key_, L"link"); }), L"Invalid datatype given");
}

TEST_F(LiveRegistry, FailedWritesThrowTheirOwnText) {
  struct Case {
    std::function<void()> write;
    const wchar_t* message;
  };
  const Case cases[] = {
      {[&] { SetBinary(key_, L"x", {}); }, L"Failed to set REG_BINARY value"},
      {[&] { SetDword(key_, L"x", 1); }, L"Failed to set REG_DWORD_LE value"},
      {[&] { SetDwordBigEndian(key_, L"x", 1); }, L"Failed to set REG_DWORD_BE value"},
      {[&] { SetString(key_, L"x", L""); }, L"Failed to set REG_SZ value"},
      {[&] { SetExpandString(key_, L"x", L""); }, L"Failed to set REG_EXPAND_SZ value"},
      {[&] { SetMultiString(key_, L"x", {}); }, L"Failed to set REG_MULTI_SZ value"},
  };
  for (const Case& c : cases) {
    // Faults are cleared before each case, so only the fresh injection is active. It makes
    // RegSetValueExW fail with access denied, and each setter names its own type in the message.
    ce::ClearInjectedFaults();
    ce::InjectFault({"RegSetValueExW", ce::ERROR_ACCESS_DENIED, 0, 1});
    EXPECT_EQ(MessageOf(c.write), c.message);
  }
  ce::ClearInjectedFaults();
  // No write got through, so "x" was never created.
  EXPECT_FALSE(ValueExists(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest", L"x"));
}

TEST_F(LiveRegistry, ComparisonsThrowOnAMismatch) {
  SetBinary(key_, L"b", {1, 2});
  SetDword(key_, L"d", 7);
  SetDwordBigEndian(key_, L"be", 7);
  SetString(key_, L"s", L"Text");
  SetExpandString(key_, L"e", L"%X%");
  SetMultiString(key_, L"m", {L"one"});

  // Matching values pass without throwing.
  CheckBinary(key_, L"b", {1, 2});
  CheckDword(key_, L"d", 7);
  CheckDwordBigEndian(key_, L"be", 7);
  CheckString(key_, L"s", L"Text");
  CheckExpandString(key_, L"e", L"%X%");
  CheckMultiString(key_, L"m", {L"one"});

  struct Case {
    std::function<void()> check;
    const wchar_t* message;
  };
  const Case cases[] = {
      {[&] { CheckBinary(key_, L"b", {1, 2, 3}); }, L"Different binary values"},
      {[&] { CheckBinary(key_, L"b", {1, 3}); }, L"Different binary values"},
      {[&] { CheckDword(key_, L"d", 8); }, L"Different DWORD values"},
      {[&] { CheckDwordBigEndian(key_, L"be", 8); }, L"Different DWORD values"},
      {[&] { CheckString(key_, L"s", L"text"); }, L"Different string values"},
      {[&] { CheckExpandString(key_, L"e", L"%Y%"); }, L"Different expand string values"},
      {[&] { CheckMultiString(key_, L"m", {L"one", L"two"}); }, L"Different multi string values"},
      {[&] { CheckMultiString(key_, L"m", {L"One"}); }, L"Different multi string values"},
      {[&] { CheckDword(key_, L"s", 0); }, L"Unexpected value type"},
  };
  // Binary checks reject both a different length and different bytes. String and multi-string
  // checks are case sensitive. Checking a value of another type throws the type error, not a
  // mismatch.
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.check), c.message);
}

TEST_F(LiveRegistry, EnumerationAndDeletion) {
  EXPECT_FALSE(SubKeyEnumerator(key_).HasNext());
  // Creating "B\x\deep" also creates the keys in between, but only the direct children of key_ are
  // listed below.
  for (const wchar_t* path : {L"B\\x\\deep", L"A\\y", L"C", L"D\\z"}) KeyHandle k(key_, path, 0);
  KeyHandle longName(key_, std::wstring(255, L'n'), 0);
  SetDword(key_, L"v2", 2);
  SetDword(key_, L"v1", 1);

  std::vector<std::wstring> names;
  for (SubKeyEnumerator e(key_); EnumHasNext(e);) names.push_back(e.Next());
  // Subkeys come back in the order they were created, not sorted, and a 255-character name comes
  // back whole.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"B", L"A", L"C", L"D", std::wstring(255, L'n')}));
  names.clear();
  for (ValueNameEnumerator e(key_); e.HasNext();) names.push_back(e.Next());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"v2", L"v1"}));

  DeleteValue(key_, L"v2");
  // Deleting an absent value throws.
  EXPECT_EQ(MessageOf([&] { DeleteValue(key_, L"v2"); }), L"Deleting non existing value");

  // DeleteKeyTree removes a key together with its subkeys and leaves its siblings, such as A\y, in
  // place.
  DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest\\B");
  EXPECT_FALSE(KeyExists(key_, L"B"));
  EXPECT_TRUE(KeyExists(key_, L"A\\y"));
  DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest");
  EXPECT_FALSE(KeyExists(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest"));
  // Once the tree is gone, deleting it again fails while opening the key, and DeleteKey reports
  // the missing key with its own message.
  EXPECT_EQ(MessageOf([] { DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest"); }),
            L"Cannot open subkey 'Software\\UtilsTest'");
  EXPECT_EQ(MessageOf([] { DeleteKey(ce::HKEY_LOCAL_MACHINE, L"Software\\UtilsTest"); }),
            L"Deleting non existing key");
}

TEST_F(LiveRegistry, ValueNamesOf260CharactersEndTheEnumeration) {
  SetDword(key_, L"a", 1);
  SetDword(key_, std::wstring(260, L'v'), 2);
  SetDword(key_, L"c", 3);
  std::vector<std::wstring> names;
  for (ValueNameEnumerator e(key_); e.HasNext();) names.push_back(e.Next());
  // The 260-character name ends the enumeration: only "a" is listed, and neither the long name nor
  // "c" is returned.
  EXPECT_EQ(names, std::vector<std::wstring>{L"a"});
}

TEST_F(LiveRegistry, FlushAndPersistedFolder) {
  FlushKey(key_);
  FlushRootKeys();
  ce::InjectFault({"RegFlushKey", ce::ERROR_WRITE_FAULT, 0, 1});
  // Flushes succeed on a healthy panel; the injected write fault turns the next flush into an
  // exception.
  EXPECT_EQ(MessageOf([&] { FlushKey(key_); }), L"Cannot flush registry key");

  auto* fs = OrvaUtils::IO::IFileSystem::Instance();
  ASSERT_TRUE(fs->DirectoryExists(L"\\RegPart\\Windows"));
  // The persisted registry lives in \RegPart\Windows, and clearing removes that folder.
  // CleanupPersistedRegistry is then called after the folder is gone.
  ClearPersistedRegistry();
  EXPECT_FALSE(fs->DirectoryExists(L"\\RegPart\\Windows"));
  CleanupPersistedRegistry();
}
