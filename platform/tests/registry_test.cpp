/*
 * Tests the panel registry API within one process. Each test gets a fresh temporary panel from the
 * fixture. The tests cover how paths and names are checked and case-folded, how value bytes and
 * types are kept, the buffer-size rules of the query and enumeration calls, enumeration order and
 * resumption, the value cache, deletes that strand handles, volatile keys, the persistent and
 * factory stores, switching panels, broken stores, injected faults, threads, and very deep trees.
 * Small helpers wrap the raw calls. Key closes a handle when its scope ends. Tests that switch the
 * current panel set it back to panel_ before they end.
 */
#include "ce/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/host/fs.h"
#include "../src/internal.h"
#include "ce_testing.h"
#include "panel/registry_store.h"

namespace {

using namespace ce;

// Bytes of a REG_SZ as the panel stores it: UTF-16LE with the terminating zero.
std::string Sz(std::wstring_view text) { return detail::ToUtf16Le(std::wstring(text) + L'\0'); }

// Type and bytes of one value as read back. The defaulted == lets EXPECT_EQ compare a Get result,
// an optional<Stored>, with an expected pair in one step.
struct Stored {
  DWORD type;
  std::string bytes;
  bool operator==(const Stored&) const = default;
};

// The count passed is exactly bytes.size() and nothing is appended. A REG_SZ must therefore
// already carry its terminating zero, which Sz supplies.
LONG Set(HKEY key, const wchar_t* name, DWORD type, const std::string& bytes) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// Two-call read. The first call, with no data buffer, learns the type and byte size, and any
// nonzero result (missing value, refused or stranded handle) becomes nullopt. The second call
// fills a buffer of that size, and resize trims it to the size the call reports.
std::optional<Stored> Get(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != 0) return std::nullopt;
  std::string bytes(size, '\0');
  // EXPECT rather than ASSERT, because gtest's ASSERT can only return from void functions. A
  // failure here is recorded and the bytes as read are still returned.
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size), 0);
  bytes.resize(size);
  return Stored{type, bytes};
}

// An open key, closed at the end of the scope.
class Key {
 public:
  Key() = default;
  // Takes over the handle; the destructor closes it.
  explicit Key(HKEY h) : h_(h) {}
  // Closes only a non-null handle, so a default Key whose open failed closes nothing.
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  // Copying is refused so that one handle is never closed by two Keys.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return h_; }
  // Exposes the slot to an Open or Create out-parameter. A handle already held is overwritten
  // without being closed, which is why one test nulls it by hand after closing it itself.
  HKEY* out() { return &h_; }
  // Implicit conversion lets a Key be passed wherever the API takes an HKEY.
  operator HKEY() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Creates or opens with full access and records any failure together with the path. It returns h
// as the call left it. The deep chain below stops once that is null. The options, disposition and
// class are passed through unchanged.
HKEY Create(HKEY parent, const wchar_t* path, DWORD options = REG_OPTION_NON_VOLATILE, DWORD* disposition = nullptr,
            wchar_t* keyClass = nullptr) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExW(parent, path, 0, keyClass, options, KEY_ALL_ACCESS, nullptr, &h, disposition);
  EXPECT_EQ(rc, 0) << "creating " << (path ? detail::ToUtf8(path) : "(null)");
  return h;
}

// Read-only open that returns the raw result code, so tables of cases can compare it directly.
LONG Open(HKEY parent, const wchar_t* path, HKEY* out) { return RegOpenKeyExW(parent, path, 0, KEY_READ, out); }

// Lists subkey names from index 0 upward until the end-of-items code. length goes in as the
// 300-character buffer size and comes back as the name length without the terminator, which is
// what emplace_back takes. Any other error is recorded and stops the loop, so the list may be
// short.
std::vector<std::wstring> SubKeys(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[300];
    DWORD length = 300;
    LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Same walk over value names. Type and data are not asked for, so only names come back.
std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[300];
    DWORD length = 300;
    LONG rc = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Host folder holding registry.db and its side files. Tests copy it, rename it or delete it to
// imitate the disk state they need.
std::string StoreDir(ce::testing::TempPanel& panel) { return panel.panel().FsDir() + "/RegPart/Windows"; }

// A new TempPanel per test, so no keys carry over from one test to the next.
class Registry : public ::testing::Test {
 protected:
  ce::testing::TempPanel panel_;
};

// A kernel object of another kind, placed in the handle table to show that registry calls refuse
// handles that are not keys.
class OtherObject : public detail::KernelObject {
 public:
  const char* Kind() const override { return "other"; }
};

TEST_F(Registry, PathsAreCheckedAndResolvedWithoutCase) {
  Key vendor(Create(HKEY_LOCAL_MACHINE, L"Software\\Vendor"));
  // 255 characters is the longest name that opens. One more is refused like a malformed path.
  std::wstring longest(255, L'k'), tooLong(256, L'k');
  Key made(Create(HKEY_LOCAL_MACHINE, longest.c_str()));
  struct Case {
    const wchar_t* path;
    LONG expect;
  };
  // 0 means opened. 2 means a part of the path does not exist. 87 means the path is malformed: a
  // leading, trailing or doubled separator, or a name over 255 characters. An empty or null path
  // opens the parent itself.
  const Case cases[] = {
      {L"Software\\Vendor", 0},
      {L"SOFTWARE\\vENDOR", 0},
      {L"", 0},
      {nullptr, 0},
      {longest.c_str(), 0},
      {L"Software\\Missing", 2},
      {L"Missing\\Vendor", 2},
      {L"\\Software", 87},
      {L"Software\\", 87},
      {L"Software\\\\Vendor", 87},
      {tooLong.c_str(), 87},
  };
  for (const auto& c : cases) {
    std::string what = c.path ? detail::ToUtf8(c.path).substr(0, 40) : "(null)";
    Key opened;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, c.path, opened.out()), c.expect) << what;
    EXPECT_EQ(opened.get() != nullptr, c.expect == 0) << what;
    // Every path that open refuses as malformed must be refused by create too. The SubKeys check
    // below then proves those refusals created nothing.
    if (c.expect == 87) {
      HKEY h = nullptr;
      EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, nullptr, 0, 0, nullptr, &h, nullptr), 87) << what;
    }
  }
  // Nothing was made by the refused creates.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), (std::vector<std::wstring>{L"Software", longest}));
  // A handle from a relative open reaches the same key.
  Key again;
  // A null path relative to vendor opens Vendor again. A value written through this second handle
  // is read through the first.
  ASSERT_EQ(Open(vendor, nullptr, again.out()), 0);
  ASSERT_EQ(Set(again, L"v", REG_DWORD, std::string("\1\0\0\0", 4)), 0);
  EXPECT_TRUE(Get(vendor, L"v"));
}

TEST_F(Registry, HandlesThatAreNoKeysAreRefused) {
  HANDLE other = detail::AddHandle(std::make_shared<OtherObject>());
  auto bogus = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x7777));
  auto pastRoots = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000004u));
  // Four kinds of non-key handle: another object, a bogus number, a value past the roots, and
  // null. Every call must answer 6 for each of them, including close.
  for (HKEY key : {reinterpret_cast<HKEY>(other), bogus, pastRoots, static_cast<HKEY>(nullptr)}) {
    HKEY h = nullptr;
    EXPECT_EQ(Open(key, L"x", &h), 6);
    EXPECT_EQ(RegCreateKeyExW(key, L"x", 0, nullptr, 0, 0, nullptr, &h, nullptr), 6);
    EXPECT_EQ(Set(key, L"x", REG_BINARY, "a"), 6);
    EXPECT_EQ(RegQueryValueExW(key, L"x", nullptr, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(RegFlushKey(key), 6);
    EXPECT_EQ(RegCloseKey(key), 6);
  }
  // RegCloseKey must refuse the foreign handle and leave it in the table, so it is still found
  // here and closed properly.
  EXPECT_NE(detail::LookupHandle(other), nullptr) << "RegCloseKey closed a handle that is no key";
  CloseHandle(other);

  HKEY h = nullptr;
  // A null out-pointer is refused with 87. A null path on a root opens the root itself.
  EXPECT_EQ(Open(HKEY_USERS, nullptr, nullptr), 87);
  ASSERT_EQ(Open(HKEY_USERS, nullptr, &h), 0);
  EXPECT_EQ(RegCloseKey(h), 0);
  // The first close released the handle, so closing it a second time is refused.
  EXPECT_EQ(RegCloseKey(h), 6);
  // Closing a predefined root succeeds but does not invalidate it; the write after it still works.
  EXPECT_EQ(RegCloseKey(HKEY_USERS), 0);
  EXPECT_EQ(Set(HKEY_USERS, L"still", REG_BINARY, "a"), 0) << "closing a root must not break it";
}

TEST_F(Registry, NamesFoldCaseAndKeepTheFirstSpelling) {
  DWORD disposition = 0;
  // The path mixes non-ASCII letters with case pairs (Ä/ä, Σ/σ), so folding must go beyond ASCII.
  // The disposition shows that the second create found the first key.
  Key first(Create(HKEY_CURRENT_USER, L"Software\\\u00c4rger\\\u03a3igma", 0, &disposition));
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  Key second(Create(HKEY_CURRENT_USER, L"SOFTWARE\\\u00e4RGER\\\u03c3IGMA", 0, &disposition));
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  Key software;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, L"software", software.out()), 0);
  // Enumeration shows the spelling from the first create, not the later upper-case one.
  EXPECT_EQ(SubKeys(software), std::vector<std::wstring>{L"\u00c4rger"});

  ASSERT_EQ(Set(first, L"Mode", REG_SZ, Sz(L"old")), 0);
  // A write under another case of the name replaces the type and bytes but keeps the stored name
  // "Mode".
  ASSERT_EQ(Set(second, L"MODE", REG_DWORD, std::string("\7\0\0\0", 4)), 0);
  EXPECT_EQ(ValueNames(first), std::vector<std::wstring>{L"Mode"});
  EXPECT_EQ(Get(first, L"mode"), (Stored{REG_DWORD, std::string("\7\0\0\0", 4)}));
  // Different names stay apart, also when they only differ outside ASCII.
  ASSERT_EQ(Set(first, L"\u00e9", REG_SZ, Sz(L"e-acute")), 0);
  // é and e are different names. É still finds é, so folding applies to é but never merges it with
  // e. The count of 3 is Mode, é and e.
  ASSERT_EQ(Set(first, L"e", REG_SZ, Sz(L"e")), 0);
  EXPECT_EQ(Get(first, L"\u00c9")->bytes, Sz(L"e-acute"));
  EXPECT_EQ(ValueNames(first).size(), 3u);
}

TEST_F(Registry, ValuesKeepTheirTypeAndBytesVerbatim) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Data"));
  std::string large(200000, '\0');
  // i*7 wraps as a char, giving a pattern that changes at each byte, so truncated, shifted or
  // reordered bytes would show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  // Each case is written as v0, v1 and so on, and must read back with exactly its type and bytes.
  // That includes a REG_SZ without a terminator and a type number the API does not define.
  const Stored cases[] = {
      {REG_SZ, std::string("a\0b\0c", 5)},  // odd size, no terminating zero
      {REG_SZ, Sz(L"\u00fcber \u20ac")},
      {REG_BINARY, std::string("\0\1\0\xff", 4)},
      {REG_DWORD, std::string("\1\2", 2)},  // short DWORD kept as given
      {REG_MULTI_SZ, detail::ToUtf16Le(std::wstring(L"a\0b\0\0", 5))},
      {REG_NONE, ""},
      {0xDEAD, "kept"},  // unknown type
      {REG_BINARY, large},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::wstring name = L"v" + std::to_wstring(n++);
    ASSERT_EQ(Set(key, name.c_str(), c.type, c.bytes), 0);
    EXPECT_EQ(Get(key, name.c_str()), c) << detail::ToUtf8(name);
  }
  // NULL and "" both name the default value, which is apart from the others.
  ASSERT_EQ(Set(key, nullptr, REG_SZ, Sz(L"default")), 0);
  // Set with null and Get with "" reach the same default value. The next pair swaps them, and v0
  // shows the default is separate from named values.
  EXPECT_EQ(Get(key, L"")->bytes, Sz(L"default"));
  ASSERT_EQ(Set(key, L"", REG_SZ, Sz(L"again")), 0);
  EXPECT_EQ(Get(key, nullptr)->bytes, Sz(L"again"));
  EXPECT_EQ(Get(key, L"v0")->bytes, std::string("a\0b\0c", 5));
  // The value written again replaces type and bytes entirely.
  ASSERT_EQ(Set(key, L"v7", REG_DWORD, std::string("\1\0\0\0", 4)), 0);
  // v7 held the 200000-byte binary. Rewriting it as a 4-byte DWORD must leave no trace of the old
  // type or length.
  EXPECT_EQ(Get(key, L"v7"), (Stored{REG_DWORD, std::string("\1\0\0\0", 4)}));
}

TEST_F(Registry, QueryAndSetFollowTheBufferRules) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Buffers"));
  const std::string ten = "0123456789";
  ASSERT_EQ(Set(key, L"ten", REG_BINARY, ten), 0);
  struct Case {
    bool withData;
    bool withSize;
    DWORD size;
    const wchar_t* name;
    LONG expect;
    DWORD sizeAfter;
  };
  // Columns: data pointer given, size pointer given, size passed in, name, expected result, size
  // afterwards. A 4-byte buffer for 10 bytes returns 234 with size 10. A missing value leaves the
  // size as passed, 64 or 0.
  const Case cases[] = {
      {false, true, 0, L"ten", 0, 10},    // size only
      {true, true, 4, L"ten", 234, 10},   // short buffer: the size it needs
      {true, true, 10, L"ten", 0, 10},
      {true, true, 64, L"ten", 0, 10},
      {true, false, 0, L"ten", 87, 0},    // data without a size
      {false, false, 0, L"ten", 0, 0},    // asks only whether it is there
      {true, true, 64, L"missing", 2, 64},
      {false, true, 0, L"missing", 2, 0},
  };
  for (const auto& c : cases) {
    std::string buffer(64, 'x');
    DWORD size = c.size, type = 0;
    LONG rc = RegQueryValueExW(key, c.name, nullptr, &type, c.withData ? reinterpret_cast<BYTE*>(buffer.data()) : nullptr,
                               c.withSize ? &size : nullptr);
    SCOPED_TRACE(::testing::Message() << "data " << c.withData << " size " << c.withSize << "/" << c.size);
    EXPECT_EQ(rc, c.expect);
    if (c.withSize) {
      EXPECT_EQ(size, c.sizeAfter);
    }
    // The type is reported both on success and on the too-small-buffer result.
    if (rc == 0 || rc == 234) {
      EXPECT_EQ(type, REG_BINARY);
    }
    if (rc == 0 && c.withData) {
      EXPECT_EQ(buffer.substr(0, 10), ten);
    }
    // Every failing case must leave the 'x' fill of the buffer untouched.
    if (rc != 0) {
      EXPECT_EQ(buffer, std::string(64, 'x')) << "a failed query wrote into the buffer";
    }
  }

  // A null data pointer is refused when the count is nonzero. With a count of 0 it stores an empty
  // value.
  EXPECT_EQ(RegSetValueExW(key, L"x", 0, REG_BINARY, nullptr, 3), 87);
  EXPECT_EQ(RegSetValueExW(key, L"empty", 0, REG_BINARY, nullptr, 0), 0);
  EXPECT_EQ(Get(key, L"empty"), (Stored{REG_BINARY, ""}));
  // Value names may have up to 16383 characters; 16384 is refused. The last check shows the
  // refused write of x created nothing.
  std::wstring longest(16383, L'n'), tooLong(16384, L'n');
  EXPECT_EQ(Set(key, longest.c_str(), REG_SZ, Sz(L"ok")), 0);
  EXPECT_EQ(Set(key, tooLong.c_str(), REG_SZ, Sz(L"no")), 87);
  EXPECT_FALSE(Get(key, L"x"));
}

TEST_F(Registry, EnumerationFollowsCreationOrder) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Order"));
  // Names are created out of alphabetical order, so an enumeration that sorts would fail the
  // checks below.
  for (const wchar_t* name : {L"zeta", L"Alpha", L"mid", L"beta"}) {
    Key sub(Create(key, name));
    ASSERT_EQ(Set(key, name, REG_SZ, Sz(name)), 0);
  }
  // Writing a value again and reopening a key keep their places.
  ASSERT_EQ(Set(key, L"ALPHA", REG_SZ, Sz(L"new")), 0);
  // Reopening ZETA, like rewriting ALPHA above, keeps the original place and spelling.
  Key reopened(Create(key, L"ZETA"));
  EXPECT_EQ(SubKeys(key), (std::vector<std::wstring>{L"zeta", L"Alpha", L"mid", L"beta"}));
  EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L"zeta", L"Alpha", L"mid", L"beta"}));

  // Deleting mid (and its value through the spelling Mid) and then recreating it moves it to the
  // end, after beta.
  ASSERT_EQ(RegDeleteKeyW(key, L"mid"), 0);
  ASSERT_EQ(RegDeleteValueW(key, L"Mid"), 0);
  Key late(Create(key, L"mid"));
  ASSERT_EQ(Set(key, L"mid", REG_SZ, Sz(L"late")), 0);
  EXPECT_EQ(SubKeys(key), (std::vector<std::wstring>{L"zeta", L"Alpha", L"beta", L"mid"}));
  EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L"zeta", L"Alpha", L"beta", L"mid"}));

  wchar_t name[8];
  DWORD length = 8;
  // Index 4 is one past the last of four entries. 0xFFFFFFFF must also answer end-of-items rather
  // than wrapping. A null name or null length is refused with 87.
  EXPECT_EQ(RegEnumKeyExW(key, 4, name, &length, nullptr, nullptr, nullptr, nullptr), 259);
  EXPECT_EQ(RegEnumKeyExW(key, 0xFFFFFFFF, name, &length, nullptr, nullptr, nullptr, nullptr), 259);
  EXPECT_EQ(RegEnumValueW(key, 4, name, &length, nullptr, nullptr, nullptr, nullptr), 259);
  EXPECT_EQ(RegEnumKeyExW(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr), 87);
  EXPECT_EQ(RegEnumValueW(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), 87);
  Key empty(Create(key, L"empty"));
  // A key with no subkeys answers end-of-items at index 0.
  EXPECT_EQ(RegEnumKeyExW(empty, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 259);
}

// An enumeration goes on from the row where the previous call stood; every index still answers
// what counting from the first row would, whatever was asked before and whatever changed between.
TEST_F(Registry, EnumerationStepsAnswerAsCountingFromTheFirst) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Steps"));
  Key other(Create(HKEY_LOCAL_MACHINE, L"StepsOther"));
  for (const wchar_t* name : {L"a", L"b", L"c", L"d", L"e"}) {
    ASSERT_EQ(Set(key, name, REG_SZ, Sz(name)), 0);
    Key sub(Create(key, name));
  }
  ASSERT_EQ(Set(other, L"x", REG_SZ, Sz(L"x")), 0);
  // Returns the name, or "#" plus the error code, so one string comparison covers both success and
  // failure.
  auto value = [&](HKEY k, DWORD index) {
    wchar_t name[8];
    DWORD length = 8;
    LONG rc = RegEnumValueW(k, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    return rc == 0 ? std::wstring(name, length) : L"#" + std::to_wstring(rc);
  };
  auto subKey = [&](DWORD index) {
    wchar_t name[8];
    DWORD length = 8;
    LONG rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    return rc == 0 ? std::wstring(name, length) : L"#" + std::to_wstring(rc);
  };
  EXPECT_EQ(value(key, 0), L"a");
  EXPECT_EQ(value(key, 1), L"b");
  EXPECT_EQ(value(key, 1), L"b");       // the same index again
  EXPECT_EQ(value(other, 0), L"x");     // another key between
  EXPECT_EQ(value(key, 2), L"c");
  EXPECT_EQ(value(key, 0), L"a");       // back to the start
  EXPECT_EQ(value(key, 1), L"b");
  // Trace: after a is deleted the rows are b0 c1 d2 e3. The enumeration last stood near index 1,
  // yet index 2 must answer d, and index 4 is past the end until f is added there.
  ASSERT_EQ(RegDeleteValueW(key, L"a"), 0);  // the rows after it move up one index
  EXPECT_EQ(value(key, 2), L"d");
  EXPECT_EQ(value(key, 3), L"e");
  EXPECT_EQ(value(key, 4), L"#259");
  ASSERT_EQ(Set(key, L"f", REG_SZ, Sz(L"f")), 0);
  EXPECT_EQ(value(key, 4), L"f");

  // Subkeys repeat the check: after b is deleted the rows are a0 c1 d2 e3, so index 2 is d.
  EXPECT_EQ(subKey(0), L"a");
  EXPECT_EQ(subKey(1), L"b");
  ASSERT_EQ(RegDeleteKeyW(key, L"b"), 0);
  EXPECT_EQ(subKey(2), L"d");
  EXPECT_EQ(subKey(3), L"e");
  EXPECT_EQ(subKey(4), L"#259");
}

// Reading more than the value cache holds: values least recently read make room, and every read
// still answers the stored bytes, also after a write.
TEST_F(Registry, TheValueCacheMakesRoomAndStaysTrue) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Cached"));
  constexpr int kValues = 1500;  // of 4 KiB: past the cache's size
  // Each value starts with its decimal index, so no two are alike. The length is the digits plus
  // 4090 bytes; for i = 3 that is 4091 bytes.
  auto bytes = [](int i, char fill) { return std::to_string(i) + std::string(4090, fill); };
  // All values are written first, so the reads that follow must pull most of them back from the
  // store rather than from writes just made.
  for (int i = 0; i < kValues; ++i)
    ASSERT_EQ(Set(key, (L"v" + std::to_wstring(i)).c_str(), REG_BINARY, bytes(i, 'a')), 0);
  // The stride is 1 after a multiple of 3 and 7 otherwise, visiting 0, 1, 8, 15, 16, 23, 30, 31
  // and so on. The second round reads after the first has already forced evictions.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kValues; i += (i % 3 == 0 ? 1 : 7))
      ASSERT_EQ(Get(key, (L"v" + std::to_wstring(i)).c_str()), (Stored{REG_BINARY, bytes(i, 'a')})) << i;
  // Rewriting v3 with a different fill must replace any cached copy. v0 then shows that the other
  // entries are untouched.
  ASSERT_EQ(Set(key, L"v3", REG_BINARY, bytes(3, 'b')), 0);
  EXPECT_EQ(Get(key, L"v3"), (Stored{REG_BINARY, bytes(3, 'b')}));
  EXPECT_EQ(Get(key, L"v0"), (Stored{REG_BINARY, bytes(0, 'a')}));
}

TEST_F(Registry, EnumeratedNamesAndDataMustFit) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Fit"));
  wchar_t keyClass[] = L"Cls";
  Key sub(Create(key, L"Gr\u00f6\u00dfe", 0, nullptr, keyClass));  // 5 characters
  ASSERT_EQ(Set(key, L"Gr\u00f6\u00dfe", REG_BINARY, "12345678"), 0);

  struct Case {
    DWORD length;
    LONG expect;
    DWORD lengthAfter;
  };
  // Length in, result, length out. A buffer of 5 or 0 characters cannot hold the 5 letters plus
  // the zero, so the call returns 234 and asks for 6. On success the length is 5, without the
  // terminator. The same rule holds for keys and values.
  const Case cases[] = {{5, 234, 6}, {6, 0, 5}, {300, 0, 5}, {0, 234, 6}};
  for (const auto& c : cases) {
    for (bool values : {false, true}) {
      wchar_t name[300];
      // The '#' fill makes it visible whether the terminating zero was actually written.
      std::fill(std::begin(name), std::end(name), L'#');
      DWORD length = c.length;
      LONG rc = values ? RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr)
                       : RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
      SCOPED_TRACE(::testing::Message() << (values ? "value" : "key") << " buffer " << c.length);
      EXPECT_EQ(rc, c.expect);
      EXPECT_EQ(length, c.lengthAfter);
      if (rc == 0) {
        // Comparing 6 characters checks the terminator as well as the name.
        EXPECT_EQ(std::wstring(name, 6), std::wstring(L"Gr\u00f6\u00dfe\0", 6));
      }
    }
  }

  // Data of an enumerated value follows the query rules.
  wchar_t name[16];
  // A 4-byte data buffer for an 8-byte value returns 234 with size 8, and the type is still given.
  // The next call reuses that size of 8 and succeeds.
  DWORD length = 16, type = 0, size = 4;
  BYTE data[8];
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, data, &size), 234);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, REG_BINARY);
  length = 16;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, data, &size), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 8), "12345678");
  length = 16;
  // A data buffer without a size pointer is refused with 87, as in the query rules.
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, data, nullptr), 87);

  // The class of an enumerated key, and the unused last-write time zeroed.
  wchar_t cls[4];
  // The length 3 cannot hold "Cls" plus its zero, so the call returns 234 and asks for 4. With 4
  // it succeeds and reports 3.
  DWORD classLength = 3;
  FILETIME written{0xFFFFFFFF, 0xFFFFFFFF};
  length = 16;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, cls, &classLength, &written), 234);
  EXPECT_EQ(classLength, 4u);
  classLength = 4;
  length = 16;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, cls, &classLength, &written), 0);
  EXPECT_EQ(std::wstring(cls), L"Cls");
  EXPECT_EQ(classLength, 3u);
  // written was filled with all one-bits, so a zero result proves the call cleared it.
  EXPECT_EQ(written.dwLowDateTime | written.dwHighDateTime, 0u);
}

TEST_F(Registry, QueryInfoCountsAndMeasures) {
  wchar_t topClass[] = L"Top", subClass[] = L"ClassName";
  Key key(Create(HKEY_LOCAL_MACHINE, L"Info", 0, nullptr, topClass));
  Key a(Create(key, L"a"));
  Key longest(Create(key, L"Longest", 0, nullptr, subClass));
  Key grandchild(Create(longest, L"NotCountedHere"));
  ASSERT_EQ(Set(key, L"x", REG_BINARY, "abc"), 0);
  ASSERT_EQ(Set(key, L"LongName", REG_BINARY, "0123456789"), 0);

  // Preset to 99 so each output is shown to have been written.
  DWORD subKeys = 99, maxSub = 99, maxClass = 99, values = 99, maxName = 99, maxData = 99, security = 99;
  DWORD classLength = 4;
  wchar_t cls[8];
  FILETIME written{1, 1};
  ASSERT_EQ(RegQueryInfoKeyW(key, cls, &classLength, nullptr, &subKeys, &maxSub, &maxClass, &values, &maxName, &maxData,
                             &security, &written),
            0);
  EXPECT_EQ(std::wstring(cls), L"Top");
  EXPECT_EQ(classLength, 3u);
  // Trace: 2 subkeys (a and Longest; the grandchild is not counted), longest subkey name 7
  // (Longest), longest class 9 (ClassName), 2 values, longest value name 8 (LongName), largest
  // data 10, security descriptor 0.
  EXPECT_EQ((std::vector<DWORD>{subKeys, maxSub, maxClass, values, maxName, maxData, security}),
            (std::vector<DWORD>{2, 7, 9, 2, 8, 10, 0}));
  EXPECT_EQ(written.dwLowDateTime | written.dwHighDateTime, 0u);

  // 3 characters cannot hold "Top" plus its zero, so the call returns 234 and the needed 4.
  classLength = 3;
  EXPECT_EQ(RegQueryInfoKeyW(key, cls, &classLength, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            234);
  EXPECT_EQ(classLength, 4u);
  // A key with no children, class or values reports zero for every count.
  ASSERT_EQ(RegQueryInfoKeyW(a, nullptr, nullptr, nullptr, &subKeys, &maxSub, &maxClass, &values, &maxName, &maxData,
                             nullptr, nullptr),
            0);
  EXPECT_EQ((std::vector<DWORD>{subKeys, maxSub, maxClass, values, maxName, maxData}),
            (std::vector<DWORD>{0, 0, 0, 0, 0, 0}));
}

TEST_F(Registry, DeletingAKeyTakesItsSubtreeAndStrandsItsHandles) {
  Key leaf(Create(HKEY_LOCAL_MACHINE, L"Tree\\B\\C"));
  Key side(Create(HKEY_LOCAL_MACHINE, L"Tree\\D"));
  Key keep(Create(HKEY_LOCAL_MACHINE, L"Keep"));
  ASSERT_EQ(Set(leaf, L"v", REG_SZ, Sz(L"leaf")), 0);
  ASSERT_EQ(Set(side, L"v", REG_SZ, Sz(L"side")), 0);
  ASSERT_EQ(Set(keep, L"v", REG_SZ, Sz(L"keep")), 0);

  // Null, an empty path and a trailing separator are all refused. A key is never deleted through
  // an empty relative path.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), 87);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), 87);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Tree\\"), 87);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Tree\\Missing"), 2);
  // The delete matches case-insensitively and takes B, C and D with Tree. Deleting again finds
  // nothing.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"TREE"), 0);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Tree"), 2);
  HKEY h = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Tree\\B\\C", &h), 2);
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"Keep"});
  EXPECT_EQ(Get(keep, L"v")->bytes, Sz(L"keep"));

  // Every call on a handle of a deleted key fails the same way.
  const LONG deleted = static_cast<LONG>(ERROR_KEY_DELETED);
  wchar_t name[16];
  DWORD length = 16, size = 0;
  // The leaf handle still exists but its key is gone. Reads, writes, enumerations, creates, opens,
  // deletes, flush and info queries all fail with the same code, even those relative to it.
  EXPECT_EQ(RegQueryValueExW(leaf, L"v", nullptr, nullptr, nullptr, &size), deleted);
  EXPECT_EQ(Set(leaf, L"v", REG_SZ, Sz(L"orphan")), deleted);
  EXPECT_EQ(RegDeleteValueW(leaf, L"v"), deleted);
  EXPECT_EQ(RegEnumKeyExW(leaf, 0, name, &length, nullptr, nullptr, nullptr, nullptr), deleted);
  EXPECT_EQ(RegEnumValueW(leaf, 0, name, &length, nullptr, nullptr, nullptr, nullptr), deleted);
  EXPECT_EQ(RegCreateKeyExW(leaf, L"sub", 0, nullptr, 0, 0, nullptr, &h, nullptr), deleted);
  EXPECT_EQ(RegCreateKeyExW(leaf, nullptr, 0, nullptr, 0, 0, nullptr, &h, nullptr), deleted);
  EXPECT_EQ(Open(leaf, nullptr, &h), deleted);
  EXPECT_EQ(Open(leaf, L"sub", &h), deleted);
  EXPECT_EQ(RegDeleteKeyW(leaf, L"sub"), deleted);
  EXPECT_EQ(RegFlushKey(leaf), deleted);
  EXPECT_EQ(RegQueryInfoKeyW(leaf, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            deleted);

  // The same path made again is a new, empty key that the old handle does not reach.
  Key reborn(Create(HKEY_LOCAL_MACHINE, L"Tree\\B\\C"));
  // The recreated path is a new, empty key. The stranded leaf handle must not reach it.
  EXPECT_EQ(ValueNames(reborn), std::vector<std::wstring>{});
  EXPECT_EQ(Set(leaf, L"v", REG_SZ, Sz(L"orphan")), deleted);
  Key tree;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Tree", tree.out()), 0);
  // Tree comes back with only B, because D went with the earlier delete.
  EXPECT_EQ(SubKeys(tree), std::vector<std::wstring>{L"B"});
}

TEST_F(Registry, DeletingValues) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Values"));
  ASSERT_EQ(Set(key, L"a", REG_SZ, Sz(L"a")), 0);
  ASSERT_EQ(Set(key, nullptr, REG_SZ, Sz(L"default")), 0);
  // The name matches case-insensitively; a second delete finds nothing. "" deletes the default
  // value, so null, which names the same value, then finds nothing.
  EXPECT_EQ(RegDeleteValueW(key, L"A"), 0);
  EXPECT_EQ(RegDeleteValueW(key, L"a"), 2);
  EXPECT_EQ(RegDeleteValueW(key, L""), 0);
  EXPECT_EQ(RegDeleteValueW(key, nullptr), 2);
  EXPECT_EQ(ValueNames(key), std::vector<std::wstring>{});
}

TEST_F(Registry, VolatileKeysVanishAtBoot) {
  Key persist(Create(HKEY_LOCAL_MACHINE, L"Persist"));
  ASSERT_EQ(Set(persist, L"v", REG_SZ, Sz(L"stays")), 0);
  Key temp(Create(HKEY_LOCAL_MACHINE, L"Persist\\Temp\\Deep", REG_OPTION_VOLATILE));
  HKEY h = nullptr;
  // A non-volatile child under a volatile key is refused, so a persistent key is never left below
  // one that vanishes.
  EXPECT_EQ(RegCreateKeyExW(temp, L"Durable", 0, nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &h, nullptr),
            static_cast<LONG>(ERROR_CHILD_MUST_BE_VOLATILE));
  Key child(Create(temp, L"Child", REG_OPTION_VOLATILE));
  ASSERT_EQ(Set(child, L"v", REG_SZ, Sz(L"goes")), 0);
  // Opening an existing key with the volatile option leaves it as it was.
  Key reopened(Create(HKEY_LOCAL_MACHINE, L"Persist", REG_OPTION_VOLATILE));
  Key durable(Create(persist, L"Durable"));

  // Stands in for a boot: every volatile key goes, with its subtree.
  DropVolatileRegistryKeys();

  // Temp and everything under it are gone. Persist stays, with its value and its Durable child,
  // which shows that reopening it with the volatile option did not change it. The child handle is
  // now stranded.
  EXPECT_EQ(SubKeys(persist), std::vector<std::wstring>{L"Durable"});
  EXPECT_EQ(Get(persist, L"v")->bytes, Sz(L"stays"));
  EXPECT_EQ(Set(child, L"v", REG_SZ, Sz(L"x")), static_cast<LONG>(ERROR_KEY_DELETED));
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Persist\\Temp", &h), 2);
}

TEST_F(Registry, StorePersistsAndAMissingOneIsRebuiltFromTheFactoryStore) {
  {
    // The block closes these keys before the factory copy is made. Session is volatile and must
    // not appear in the factory store.
    Key orva(Create(HKEY_LOCAL_MACHINE, L"ORVA"));
    ASSERT_EQ(Set(orva, L"Version", REG_SZ, Sz(L"1")), 0);
    Key gone(Create(HKEY_LOCAL_MACHINE, L"Session", REG_OPTION_VOLATILE));
  }
  // Copies the current store into the panel's RomDir as the factory store used for rebuilds below.
  SaveRegistryAsFactory();
  EXPECT_TRUE(ce::host::Exists(panel_.panel().RomDir() + "/registry.db"));

  Key orva(Create(HKEY_LOCAL_MACHINE, L"ORVA"));
  ASSERT_EQ(Set(orva, L"Version", REG_SZ, Sz(L"2")), 0);
  ASSERT_EQ(Set(orva, L"Extra", REG_SZ, Sz(L"x")), 0);

  // Closed and opened again, the store has everything, flushed or not.
  CloseRegistryStore();
  // After the store is closed, the old handle's read is refused. RegCloseKey on it still returns
  // 0, and the slot is then nulled so the Key destructor does not close it again.
  EXPECT_EQ(Get(orva, L"Version"), std::nullopt) << "a handle of the closed store must be refused";
  EXPECT_EQ(RegCloseKey(orva), 0);
  *orva.out() = nullptr;
  Key again;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"ORVA", again.out()), 0);
  EXPECT_EQ(Get(again, L"Version")->bytes, Sz(L"2"));

  // Without its folder, the store starts again from the factory store.
  CloseRegistryStore();
  // With the store folder gone, the next call rebuilds it from the factory copy: Version 1, no
  // Extra, and no volatile Session.
  ce::host::RemoveTree(StoreDir(panel_));
  Key rebuilt;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"orva", rebuilt.out()), 0);
  EXPECT_EQ(Get(rebuilt, L"Version")->bytes, Sz(L"1"));
  EXPECT_EQ(Get(rebuilt, L"Extra"), std::nullopt);
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"ORVA"}) << "the volatile key reached rom";
  EXPECT_TRUE(ce::host::Exists(StoreDir(panel_) + "/registry.db"));
}

TEST_F(Registry, TheStoreFolderIsFoundWithoutCase) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Kept"));
  CloseRegistryStore();
  std::string dir = StoreDir(panel_);
  // dir ends in "Windows", 7 characters. The folder is renamed to "WINDOWS", and the store must be
  // found there instead of rebuilt under the original spelling.
  ASSERT_EQ(::rename(dir.c_str(), (dir.substr(0, dir.size() - 7) + "WINDOWS").c_str()), 0);
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"Kept"}) << "the store was rebuilt beside it";
  EXPECT_FALSE(ce::host::Exists(dir));
}

TEST_F(Registry, AFlushPutsEverythingIntoTheStoreFileItself) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Durable"));
  ASSERT_EQ(Set(key, L"v", REG_SZ, Sz(L"flushed")), 0);
  ASSERT_EQ(RegFlushKey(key), 0);
  ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), 0);
  // The store file alone, without its log, as a power cut right now would leave the disk.
  ce::testing::TempPanel copy(PanelConfig::Default(), false);
  // Only registry.db is copied, without its -wal and -shm files. A second panel reads it, which
  // proves that the flush wrote everything into that one file.
  ce::testing::WriteHostFile(StoreDir(copy) + "/registry.db",
                             ce::testing::ReadHostFile(StoreDir(panel_) + "/registry.db"));
  // The registry follows the current panel, so the open below reads the copy. The test then
  // switches back.
  Panel::SetCurrent(copy.shared());
  Key read;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Durable", read.out()), 0);
  EXPECT_EQ(Get(read, L"v")->bytes, Sz(L"flushed"));
  Panel::SetCurrent(panel_.shared());
}

TEST_F(Registry, WithoutAFactoryStoreARebuiltStoreIsEmpty) {
  Key key(Create(HKEY_CLASSES_ROOT, L".txt"));
  CloseRegistryStore();
  ce::host::RemoveTree(StoreDir(panel_));
  // No factory copy was saved in this test, so the rebuilt store starts with no keys but still
  // takes writes.
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), std::vector<std::wstring>{});
  EXPECT_EQ(Set(HKEY_CLASSES_ROOT, L"v", REG_SZ, Sz(L"fresh")), 0);
}

TEST_F(Registry, FollowsTheCurrentPanel) {
  ce::testing::TempPanel other(PanelConfig::Default(), false);
  Key mine(Create(HKEY_LOCAL_MACHINE, L"Mine"));
  ASSERT_EQ(Set(mine, L"v", REG_SZ, Sz(L"first panel")), 0);

  Panel::SetCurrent(other.shared());
  HKEY h = nullptr;
  // Under the other panel, Mine is not found, and the handle opened under the first panel is
  // refused.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Mine", &h), 2);
  EXPECT_EQ(Get(mine, L"v"), std::nullopt) << "a handle of the other panel reached this one";
  Key theirs(Create(HKEY_LOCAL_MACHINE, L"Theirs"));

  Panel::SetCurrent(panel_.shared());
  // Back on the first panel, only Mine shows; Theirs stayed in the other panel.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"Mine"});
  Key back;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Mine", back.out()), 0);
  EXPECT_EQ(Get(back, L"v")->bytes, Sz(L"first panel"));
}

TEST_F(Registry, ABrokenStoreOrNoPanelGivesAnErrorNotACrash) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Before"));
  CloseRegistryStore();
  std::string db = StoreDir(panel_) + "/registry.db";
  ::unlink((db + "-wal").c_str());
  ::unlink((db + "-shm").c_str());
  // The log and shared-memory files were removed, so only this file remains, and it is 8 KiB that
  // is not a database. An open must report a bad database instead of crashing.
  // SaveRegistryAsFactory must throw and leave the file byte for byte as it was.
  ce::testing::WriteHostFile(db, std::string(8192, 'G'));
  HKEY h = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Before", &h), static_cast<LONG>(ERROR_BADDB));
  EXPECT_THROW(SaveRegistryAsFactory(), PanelError);
  EXPECT_EQ(ce::testing::ReadHostFile(db), std::string(8192, 'G')) << "the damaged store was overwritten";

  Panel::SetCurrent(nullptr);
  const char* env = std::getenv("PANEL_ROOT");
  // The value is copied to a string because POSIX lets unsetenv invalidate the pointer getenv
  // returned.
  std::string saved = env ? env : "";
  ::unsetenv("PANEL_ROOT");
  // With no current panel and no PANEL_ROOT, registry calls return an I/O failure and
  // DropVolatileRegistryKeys throws. The environment and the panel are then restored.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Before", &h), static_cast<LONG>(ERROR_REGISTRY_IO_FAILED));
  EXPECT_THROW(DropVolatileRegistryKeys(), PanelError);
  if (env) ::setenv("PANEL_ROOT", saved.c_str(), 1);
  Panel::SetCurrent(panel_.shared());
}

TEST_F(Registry, InjectedFaultsFailTheCallAndChangeNothing) {
  Key key(Create(HKEY_LOCAL_MACHINE, L"Faults"));
  // As set here, the first write goes through, the second fails with a disk-full error, and the
  // third goes through again.
  InjectFault({"RegSetValueExW", ERROR_DISK_FULL, 1, 1});
  EXPECT_EQ(Set(key, L"v", REG_SZ, Sz(L"one")), 0);
  EXPECT_EQ(Set(key, L"v", REG_SZ, Sz(L"two")), static_cast<LONG>(ERROR_DISK_FULL));
  // The failed write changed nothing; the value is still "one".
  EXPECT_EQ(Get(key, L"v")->bytes, Sz(L"one"));
  EXPECT_EQ(Set(key, L"v", REG_SZ, Sz(L"three")), 0);
  // Removes the injected fault before the test ends.
  ClearInjectedFaults();
}

// Eight writers each fill their own key with 100 values and read each one back, while another
// thread enumerates HKEY_LOCAL_MACHINE without pause. Failures are counted in an atomic and
// checked once all threads have joined.
TEST_F(Registry, ThreadsShareTheStore) {
  constexpr int kThreads = 8, kValues = 100;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (const auto& name : SubKeys(HKEY_LOCAL_MACHINE)) (void)name;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::wstring path = L"Threads\\T" + std::to_wstring(t);
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr) != 0) {
        ++failures;
        return;
      }
      for (int i = 0; i < kValues; ++i) {
        std::wstring name = L"v" + std::to_wstring(i);
        std::string data = std::to_string(t * 1000 + i);
        if (Set(key, name.c_str(), REG_BINARY, data) != 0) ++failures;
        auto back = Get(key, name.c_str());
        if (!back || back->bytes != data) ++failures;
      }
      RegCloseKey(key);
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  Key threads;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Threads", threads.out()), 0);
  EXPECT_EQ(SubKeys(threads).size(), static_cast<std::size_t>(kThreads));
  Key last;
  ASSERT_EQ(Open(threads, L"T7", last.out()), 0);
  EXPECT_EQ(ValueNames(last).size(), static_cast<std::size_t>(kValues));
  // T7's last value is 7 * 1000 + 99 = 7099.
  EXPECT_EQ(Get(last, L"v99")->bytes, "7099");
}

}  // namespace

namespace {

// Keys nested far deeper than any real panel's, made through the store key by key: deleting,
// dropping, copying and exporting them walks without recursion, so a small stack (under the
// sanitizers) is enough. The export refuses such a tree with a clear error; nothing crashes.
TEST_F(Registry, KeysNestedTwentyThousandDeepNeverOverflowTheStack) {
  constexpr int kDepth = 20000;
  // Builds a chain of keys each named k, one below another. Each parent is closed as soon as its
  // child is open, so only one handle is held at a time. The chain stops early if a create fails.
  auto chain = [](const wchar_t* top, DWORD options) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, top, options);
    for (int i = 0; i < kDepth && key; ++i) {
      HKEY child = Create(key, L"k", options);
      RegCloseKey(key);
      key = child;
    }
    if (key) RegCloseKey(key);
  };
  // One persistent chain and one volatile chain, so that deleting, dropping and the factory save
  // each walk a very deep tree.
  chain(L"Deep", REG_OPTION_NON_VOLATILE);
  chain(L"Passing", REG_OPTION_VOLATILE);

  const std::string tool = ce::testing::ProgramPath("panel");
  // Runs only where the panel command-line tool has been built.
  if (std::filesystem::exists(tool)) {
    // Flushes so that the separate tool process sees the whole tree in the store file.
    RegFlushKey(HKEY_LOCAL_MACHINE);
    for (const std::string key : {"", "'HKEY_LOCAL_MACHINE\\Deep'"}) {
      SCOPED_TRACE(key);
      int status = 0;
      // ulimit -s 4096 limits the stack to 4 MiB. In shell, 2>&1 >/dev/null sends stderr to the
      // captured output and discards stdout, so only the diagnostics are checked.
      const std::string out = ce::testing::RunHostCommand(
          "ulimit -s 4096; exec " + tool + " reg " + panel_.root() + " export " + key + " 2>&1 >/dev/null", &status);
      // The export of the whole registry, and of the Deep key alone, must fail with status 1 and
      // the nesting message, and with no sanitizer report.
      EXPECT_EQ(status, 1) << out;
      EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
      EXPECT_NE(out.find("nested too deeply"), std::string::npos) << out;
    }
  }

  // The factory save copies the deep tree, and the drop removes the volatile Passing chain. The
  // delete then removes Deep; each step must finish without overflowing the stack.
  SaveRegistryAsFactory();
  DropVolatileRegistryKeys();
  HKEY h = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Passing", &h), 2);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Deep"), 0);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Deep", &h), 2);
}

}  // namespace
