/*
 * Tests the in-memory registry tree that .reg files and live keys are copied into: root keys and
 * their names, keys reached by backslash paths, the sort and duplicate rules for subkeys and
 * values, typed values built from raw bytes, the default visitor's walk order and the nesting
 * bound. Keys own their subkeys and values through unique_ptr and keep both sorted by name in
 * code-unit order. The helpers turn a key's children into a name list and wide text into raw
 * UTF-16 bytes, so raw data can be handed to MakeValue in the form the registry returns it.
 */
#include "OrvaUtils/RegistryTree.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace OrvaUtils::Registry;

namespace {

// Keeps the stored order, so tests can compare the sort.
std::vector<std::wstring> SubKeyNames(const Key& key) {
  std::vector<std::wstring> names;
  for (const auto& k : key.subKeys) names.push_back(k->name);
  return names;
}

// Each code unit becomes two bytes, low byte first. For example, L'a' (0x61) becomes "a\0".
std::string Utf16(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

TEST(RegistryTree, RootKeysAndTheirNames) {
  RegistryTree tree;
  EXPECT_EQ(tree.GetRootKey(ce::HKEY_CLASSES_ROOT).name, L"HKEY_CLASSES_ROOT");
  EXPECT_EQ(tree.GetRootKey(ce::HKEY_USERS).name, L"HKEY_USERS");
  EXPECT_TRUE(tree.IsEmpty());
  // Each of these three handles is refused with the same message.
  for (std::uintptr_t bad : {std::uintptr_t{0}, std::uintptr_t{0x7FFFFFFF}, std::uintptr_t{0x80000004}}) {
    try {
      tree.GetRootKey(reinterpret_cast<ce::HKEY>(bad));
      FAIL() << bad;
    } catch (const RegistryTreeException& e) {
      EXPECT_EQ(e.GetMessage(), L"Unexpected root key given");
    }
  }

  const auto& names = RootKeyNames::Instance();
  EXPECT_EQ(names.GetHandle(L"HKEY_LOCAL_MACHINE"), ce::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(names.GetName(ce::HKEY_CURRENT_USER), L"HKEY_CURRENT_USER");
  try {
    // Name lookup is case-sensitive. A failed lookup throws RegistryException with its own
    // message, not the one GetRootKey uses.
    names.GetHandle(L"hkey_local_machine");
    FAIL();
  } catch (const RegistryException& e) {
    EXPECT_EQ(e.GetMessage(), L"handle not found");
  }
  EXPECT_THROW(names.GetName(reinterpret_cast<ce::HKEY>(std::uintptr_t{0x80000004})), RegistryException);
}

TEST(RegistryTree, KeyPathsShareKeysAndStayInCodeUnitOrder) {
  RegistryTree tree;
  Key& a = tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"Software\\A");
  tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"Software\\B");
  // The second call finds the same key. "Software" was made once and is shared by A and B.
  EXPECT_EQ(&tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"Software\\A"), &a);
  const Key& hklm = tree.GetRootKey(ce::HKEY_LOCAL_MACHINE);
  ASSERT_EQ(SubKeyNames(hklm), std::vector<std::wstring>{L"Software"});
  EXPECT_EQ(SubKeyNames(*hklm.subKeys[0]), (std::vector<std::wstring>{L"A", L"B"}));

  // Case-sensitive and in code-unit order: upper case first.
  Key& order = tree.GetOrCreateKey(ce::HKEY_CURRENT_USER, L"Order");
  // Keys are sorted as they are inserted: 'B' (0x42), then 'a' (0x61), then 'b' (0x62).
  for (const wchar_t* name : {L"b", L"B", L"a"}) order.AddSubKey(std::make_unique<Key>(name));
  EXPECT_EQ(SubKeyNames(order), (std::vector<std::wstring>{L"B", L"a", L"b"}));
  // A duplicate name is not inserted. The result points at the key that was already there and has
  // false as its second member.
  auto [existing, inserted] = order.AddSubKey(std::make_unique<Key>(L"a"));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(existing, order.subKeys[1].get());

  // The walk stops at the first empty element.
  EXPECT_EQ(&tree.GetOrCreateKey(ce::HKEY_USERS, L""), &tree.GetRootKey(ce::HKEY_USERS));
  EXPECT_EQ(&tree.GetOrCreateKey(ce::HKEY_USERS, L"\\X"), &tree.GetRootKey(ce::HKEY_USERS));
  Key& software = tree.GetOrCreateKey(ce::HKEY_USERS, L"Software\\\\Vendor");
  EXPECT_EQ(software.name, L"Software");
  EXPECT_TRUE(software.subKeys.empty());
  EXPECT_FALSE(tree.IsEmpty());
}

TEST(RegistryTree, FirstValueOfANameWins) {
  Key key(L"k");
  key.AddValue(std::make_unique<RegDwordLittleEndianValue>(L"x", 1));
  key.AddValue(std::make_unique<RegDwordLittleEndianValue>(L"x", 2));
  // A later value with the same name is dropped, so x=2 is lost. "X" is a separate name, and it
  // sorts first because 0x58 is less than 0x78.
  key.AddValue(std::make_unique<RegDwordLittleEndianValue>(L"X", 3));
  ASSERT_EQ(key.values.size(), 2u);
  EXPECT_EQ(key.values[0]->name, L"X");
  EXPECT_EQ(dynamic_cast<const RegDwordLittleEndianValue&>(*key.FindValue(L"x")).number, 1u);

  // AppendValue keeps both, in name order, the later one behind.
  key.AppendValue(std::make_unique<RegDwordLittleEndianValue>(L"x", 4));
  key.AppendValue(std::make_unique<RegDwordLittleEndianValue>(L"A", 5));
  ASSERT_EQ(key.values.size(), 4u);
  EXPECT_EQ(key.values[0]->name, L"A");
  // After both appends the order is A, X, x(1), x(4).
  EXPECT_EQ(dynamic_cast<const RegDwordLittleEndianValue&>(*key.values[3]).number, 4u);
}

TEST(RegistryTree, MakeValueFromRawData) {
  // REG_SZ: cut at the first NUL; an odd last byte is ignored.
  const std::string sz = Utf16(std::wstring(L"abc\0def", 7)) + "x";
  auto v = MakeValue(L"n", Bytes(sz), sz.size(), ce::REG_SZ);
  EXPECT_EQ(v->name, L"n");
  EXPECT_EQ(dynamic_cast<RegSzValue&>(*v).text, L"abc");
  const std::string odd = Utf16(L"ab") + "c";
  // The five bytes hold two whole code units, and the fifth byte is dropped.
  EXPECT_EQ(dynamic_cast<RegExpandSzValue&>(*MakeValue(L"", Bytes(odd), odd.size(), ce::REG_EXPAND_SZ)).text, L"ab");

  // REG_MULTI_SZ: up to the first empty string, never beyond the data.
  const std::string multi = Utf16(std::wstring(L"a\0b\0\0c\0\0", 8));
  // The list ends at the first empty string, so "c" after it is never reached.
  EXPECT_EQ(dynamic_cast<RegMultiSzValue&>(*MakeValue(L"", Bytes(multi), multi.size(), ce::REG_MULTI_SZ)).strings,
            (std::vector<std::wstring>{L"a", L"b"}));
  const std::string unterminated = Utf16(L"ab");
  // Four bytes with no terminator still give "ab", and nothing past the length is read.
  EXPECT_EQ(dynamic_cast<RegMultiSzValue&>(*MakeValue(L"", Bytes(unterminated), 4, ce::REG_MULTI_SZ)).strings,
            std::vector<std::wstring>{L"ab"});

  // DWORDs are read in platform order, the big-endian kind too; short data is zero-extended.
  const std::uint8_t dword[] = {0x78, 0x56, 0x34, 0x12, 0xEE};
  // Only the first four of the five bytes are used: 78 56 34 12 gives 0x12345678.
  EXPECT_EQ(dynamic_cast<RegDwordLittleEndianValue&>(*MakeValue(L"", dword, 5, ce::REG_DWORD)).number, 0x12345678u);
  EXPECT_EQ(dynamic_cast<RegDwordBigEndianValue&>(*MakeValue(L"", dword, 4, ce::REG_DWORD_BIG_ENDIAN)).number,
            0x12345678u);
  EXPECT_EQ(dynamic_cast<RegDwordLittleEndianValue&>(*MakeValue(L"", dword, 2, ce::REG_DWORD)).number, 0x5678u);
  EXPECT_EQ(dynamic_cast<RegDwordLittleEndianValue&>(*MakeValue(L"", nullptr, 0, ce::REG_DWORD)).number, 0u);

  EXPECT_EQ(dynamic_cast<RegBinaryValue&>(*MakeValue(L"", dword, 3, ce::REG_BINARY)).bytes,
            (std::vector<std::uint8_t>{0x78, 0x56, 0x34}));

  // Each of these type codes is refused with the same message.
  for (ce::DWORD type : {ce::DWORD{0}, ce::DWORD{6}, ce::DWORD{8}, ce::DWORD{11}}) {
    try {
      MakeValue(L"", dword, 4, type);
      FAIL() << type;
    } catch (const RegistryException& e) {
      EXPECT_EQ(e.GetMessage(), L"Invalid datatype given");
    }
  }
}

namespace {

// Records what it sees, to check the walk order of the default visitor.
class SzRecorder : public Visitor {
 public:
  void VisitSz(const RegSzValue& value) override { seen.push_back(value.text); }
  std::vector<std::wstring> seen;
};

}  // namespace

TEST(RegistryTree, DefaultVisitorWalksSubKeysBeforeValues) {
  RegistryTree tree;
  auto sz = [&tree](ce::HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* text) {
    tree.GetOrCreateKey(root, path).AddValue(std::make_unique<RegSzValue>(name, text));
  };
  sz(ce::HKEY_LOCAL_MACHINE, L"", L"r", L"hklm root value");
  sz(ce::HKEY_LOCAL_MACHINE, L"A", L"v", L"A");
  sz(ce::HKEY_LOCAL_MACHINE, L"A\\B", L"v", L"A\\B");
  sz(ce::HKEY_CLASSES_ROOT, L"C", L"v", L"C");
  tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"A").AddValue(std::make_unique<RegDwordLittleEndianValue>(L"d", 1));

  SzRecorder recorder;
  recorder.VisitTree(tree);
  // HKEY_CLASSES_ROOT is walked before HKEY_LOCAL_MACHINE. Within a key, subkeys come before
  // values, so A\B comes before A and A comes before the root's own value.
  EXPECT_EQ(recorder.seen, (std::vector<std::wstring>{L"C", L"A\\B", L"A", L"hklm root value"}));
}

// Trees come from files and other panels: their depth is bounded, so that every walk over them is,
// and the .reg reader stops at the bound with an error instead of building on.
TEST(RegistryTree, KeysNestedBeyondTheBoundAreRefused) {
  std::wstring path;
  // The path has kMaxKeyDepth elements, each followed by a backslash. The trailing backslash ends
  // the walk, so deepest is exactly at the bound and any further key goes past it.
  for (std::size_t i = 0; i < kMaxKeyDepth; ++i) path += L"k\\";
  RegistryTree tree;
  Key& deepest = tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, path);
  deepest.AddValue(std::make_unique<RegSzValue>(L"v", L"deep"));
  try {
    tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, path + L"one more");
    FAIL();
  } catch (const RegistryTreeException& e) {
    EXPECT_EQ(e.GetMessage(), L"Registry keys nested too deeply");
  }
  // AddSubKey checks the bound itself and leaves deepest unchanged when it refuses.
  EXPECT_THROW(deepest.AddSubKey(std::make_unique<Key>(L"x")), RegistryTreeException);
  EXPECT_TRUE(deepest.subKeys.empty());
}

TEST(RegistryTree, DestroyingAnyDepthOfKeysLeavesTheStackAlone) {
  // Built past AddSubKey, as only the tree's own code could: the destruction must not recurse.
  auto root = std::make_unique<Key>(L"root");
  Key* last = root.get();
  for (int i = 0; i < 200000; ++i) {
    // push_back on subKeys goes past AddSubKey and its depth check.
    last->subKeys.push_back(std::make_unique<Key>(L"k"));
    last = last->subKeys.back().get();
  }
  // There is no assertion. The test passes if this reset returns, which it could not do if each
  // level's destruction used stack space.
  root.reset();
}
