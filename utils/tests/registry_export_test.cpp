// Export of live keys as .reg bytes and import of .reg bytes into the live registry.
#include "OrvaUtils/RegistryExport.h"

#include <gtest/gtest.h>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegFileWriter.h"
#include "OrvaUtils/StringUtils.h"
#include "ce_testing.h"

using namespace OrvaUtils;
using namespace OrvaUtils::Registry;

namespace {

// The constructor fills one key, whose name has non-ASCII letters, with a value of each kind, and
// makes an empty sibling key. panel_ is built before the constructor body runs, so all of these
// writes happen while it exists.
class RegistryExport : public ::testing::Test {
 protected:
  RegistryExport() {
    KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Software\\Export Test\\Gr\u00FC\u00DFe", 0);
    // The values cover edge cases of the .reg text: the empty (default) name, a name containing
    // '=', data with a newline, a 300-character name, text outside ASCII, and bytes 0 and 0xFF.
    SetString(key, L"", L"default");
    SetString(key, L"a=b", L"line one\nline two");
    SetString(key, std::wstring(300, L'n'), L"long name");
    SetExpandString(key, L"expand", L"%WINDIR%\\\u20AC");
    SetMultiString(key, L"multi", {L"x", L"\u6F22\u5B57"});
    SetDword(key, L"dword", 0xCAFEBABE);
    SetDwordBigEndian(key, L"dword be", 0x11223344);
    SetBinary(key, L"binary", {0, 1, 0xFF});
    KeyHandle empty(ce::HKEY_LOCAL_MACHINE, L"Software\\Export Test\\Empty", 0);
  }
  // Turns exported bytes into wide text, so tests can search for whole lines.
  std::wstring Text(const std::string& bytes) { return OpenRegText(bytes); }

  ce::testing::TempPanel panel_;
};

}  // namespace

TEST_F(RegistryExport, KeyExportsAndImportsBackUnchanged) {
  const std::string exported = ExportRegistry(L"HKEY_LOCAL_MACHINE\\Software\\Export Test");
  const std::wstring text = Text(exported);
  EXPECT_NE(text.find(L"\n[HKEY_LOCAL_MACHINE\\Software\\Export Test\\Empty]\n"), std::wstring::npos);
  // The big-endian DWORD is written as raw hex(5) bytes. Here 0x11223344 comes out as 44,33,22,11,
  // the same platform-order bytes MakeValue reads.
  EXPECT_NE(text.find(L"\"dword be\"=hex(5):44,33,22,11\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"\"dword\"=dword:cafebabe\n"), std::wstring::npos);

  // This is a full round trip. After the subtree is deleted and imported again, a second export
  // must match the first byte for byte, so the empty key, every type and the value order all have
  // to come back.
  DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Software\\Export Test");
  ImportRegistry(exported);
  EXPECT_EQ(ExportRegistry(L"HKEY_LOCAL_MACHINE\\Software\\Export Test"), exported);

  // The two-argument handle opens the key the import made again. The values checked are the ones
  // whose names or data need escaping in the text.
  KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Software\\Export Test\\Gr\u00FC\u00DFe");
  CheckDwordBigEndian(key, L"dword be", 0x11223344);
  CheckString(key, L"a=b", L"line one\nline two");
  CheckString(key, std::wstring(300, L'n'), L"long name");
}

TEST_F(RegistryExport, AllRootsIncludeRootValues) {
  SetString(ce::HKEY_CURRENT_USER, L"at root", L"r");
  // The empty path exports every root. A value set directly on a root appears under a header that
  // is just the root's name.
  const std::wstring text = Text(ExportRegistry(L""));
  EXPECT_NE(text.find(L"\n[HKEY_CURRENT_USER]\n\"at root\"=\"r\"\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"\n[HKEY_LOCAL_MACHINE\\Software\\Export Test\\Empty]\n"), std::wstring::npos);
  // Exporting a single root gives no text from any other root.
  EXPECT_EQ(Text(ExportRegistry(L"HKEY_CURRENT_USER")).find(L"HKEY_LOCAL_MACHINE"), std::wstring::npos);

  DeleteValue(ce::HKEY_CURRENT_USER, L"at root");
  // Import also accepts UTF-8 text with LF line ends and no version header line.
  ImportRegistry(WideToUtf8(L"[HKEY_CURRENT_USER]\n\"at root\"=\"again\"\n"));
  CheckString(ce::HKEY_CURRENT_USER, L"at root", L"again");
}

TEST_F(RegistryExport, FailuresNameWhatIsWrong) {
  EXPECT_THROW(ExportRegistry(L"HKEY_LOCAL_MACHINE\\Software\\Missing"), RegistryException);
  // Root names must be spelled out in full, so the short form is refused.
  EXPECT_THROW(ExportRegistry(L"HKLM\\Software"), RegistryException);

  KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Software\\Export Test\\Empty");
  // Type 6 is one of the types MakeValue refuses, as the tree tests show. Exporting the whole
  // Software key therefore fails at this value, and the message names both the value and the full
  // path of its key.
  ASSERT_EQ(ce::RegSetValueExW(key, L"link", 0, 6, reinterpret_cast<const ce::BYTE*>("ab"), 2), 0);
  try {
    ExportRegistry(L"HKEY_LOCAL_MACHINE\\Software");
    FAIL();
  } catch (const RegistryException& e) {
    EXPECT_EQ(e.GetMessage(),
              L"Cannot export value 'link' of 'HKEY_LOCAL_MACHINE\\Software\\Export Test\\Empty': Invalid datatype given");
  }

  // A damaged file writes nothing, not even the keys before the damage.
  const std::string damaged = WideToUtf8(L"[HKEY_USERS\\Imported]\n\"v\"=dword:1\n");
  EXPECT_THROW(ImportRegistry(damaged), RegistryTreeException);
  EXPECT_FALSE(KeyExists(ce::HKEY_USERS, L"Imported"));
}

TEST_F(RegistryExport, ImportFromAPanelFile) {
  // The file uses the version header and CRLF line ends, unlike the inline import above, so the
  // importer is shown to accept both forms.
  ce::testing::WriteHostFile(panel_.HostPath(L"\\Temp\\in.reg"),
                             WideToUtf8(L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\Imported]\r\n"
                                        L"\"v\"=dword:00000007\r\n"));
  ImportRegistryFile(L"\\Temp\\in.reg");
  KeyHandle key(ce::HKEY_USERS, L"Imported");
  CheckDword(key, L"v", 7);
  // A file that is not there raises RegistryTreeException rather than RegistryException.
  EXPECT_THROW(ImportRegistryFile(L"\\Temp\\missing.reg"), RegistryTreeException);
}

TEST_F(RegistryExport, KeysNestedBeyondTheBoundAreAnErrorNotACrash) {
  // Made key by key under its parent, as nothing of the system would.
  std::vector<ce::HKEY> chain;
  ce::HKEY parent = ce::HKEY_LOCAL_MACHINE;
  // The loop runs kMaxKeyDepth + 1 times, so "Deep" and kMaxKeyDepth "k" keys sit one below
  // another, one level past what the tree accepts. Each handle must stay open because it is the
  // parent of the next key, so all of them are closed only after the loop.
  for (std::size_t i = 0; i <= kMaxKeyDepth; ++i) {
    ce::HKEY key = nullptr;
    ASSERT_EQ(ce::RegCreateKeyExW(parent, i == 0 ? L"Deep" : L"k", 0, nullptr, 0, 0, nullptr, &key, nullptr), 0);
    chain.push_back(key);
    parent = key;
  }
  for (ce::HKEY key : chain) ce::RegCloseKey(key);
  try {
    ExportRegistry(L"HKEY_LOCAL_MACHINE\\Deep");
    FAIL();
  } catch (const RegistryTreeException& e) {
    EXPECT_EQ(e.GetMessage(), L"Registry keys nested too deeply");
  }
  DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, L"Deep");
  EXPECT_FALSE(KeyExists(ce::HKEY_LOCAL_MACHINE, L"Deep"));
  // Once the deep chain is deleted, a full export works again.
  EXPECT_NE(ExportRegistry(L"").size(), 0u);
}

TEST_F(RegistryExport, StreamedExportIsTheTreesFileInPieces) {
  // Names whose order depends on case, made out of order, and a key large enough for several pieces.
  KeyHandle order(ce::HKEY_LOCAL_MACHINE, L"Software\\Export Test\\Order", 0);
  // Names are written out of order and in mixed case. '_' (0x5F) sorts after 'B' (0x42) and before
  // 'a' (0x61), and the empty name is the default value.
  for (const wchar_t* name : {L"c", L"a", L"B1", L"_x", L""}) SetDword(order, name, 1);
  for (const wchar_t* name : {L"zeta", L"beta", L"Alpha", L"_k"}) KeyHandle sub(order, name, 0);
  KeyHandle large(ce::HKEY_USERS, L"Large", 0);
  // 400 values of 200 bytes each make 80,000 bytes of data, enough that the export hands them over
  // in several pieces.
  for (int i = 0; i < 400; ++i) SetBinary(large, L"v" + std::to_wstring(i), std::vector<std::uint8_t>(200, 7));
  SetString(ce::HKEY_CURRENT_USER, L"at root", L"r");

  struct Case {
    std::wstring path;
    ce::HKEY root;
    std::wstring below;  // the tree's copy of the same keys
  };
  // The third case spells the path in a different case from how the key was made, and both the
  // export and CopyLiveKey must still reach the existing key.
  for (const auto& c : {Case{L"", nullptr, L""}, Case{L"HKEY_CURRENT_USER", ce::HKEY_CURRENT_USER, L""},
                        Case{L"HKEY_LOCAL_MACHINE\\software\\EXPORT TEST", ce::HKEY_LOCAL_MACHINE, L"software\\EXPORT TEST"}}) {
    SCOPED_TRACE(WideToUtf8(c.path));
    RegistryTree tree;
    if (c.root) {
      CopyLiveKey(tree, c.root, c.below);
    } else {
      for (ce::HKEY root : {ce::HKEY_CLASSES_ROOT, ce::HKEY_CURRENT_USER, ce::HKEY_LOCAL_MACHINE, ce::HKEY_USERS})
        CopyLiveKey(tree, root, L"");
    }
    std::vector<std::string> pieces;
    // The callback overload hands over the bytes in pieces as it writes them. Joined together,
    // they must equal both the file formatted from a tree copied from the same keys and the
    // buffered export.
    ExportRegistry(c.path, [&pieces](std::string_view bytes) { pieces.emplace_back(bytes); });
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    EXPECT_EQ(joined, FormatRegFile(tree, RegFileOptions{true, true}));
    EXPECT_EQ(joined, ExportRegistry(c.path));
    ASSERT_FALSE(pieces.empty());
    // The first piece is exactly the two-byte UTF-16LE byte order mark, handed over before any
    // key.
    EXPECT_EQ(pieces.front(), std::string("\xFF\xFE", 2));
    if (c.path.empty()) {
      EXPECT_GT(pieces.size(), 3u);  // handed over as it goes, not at the end
    }
  }
}

// Values are read from the store in name order, not held and sorted: the bytes are those of the
// tree's file whatever order the values were written in (upper case before lower case, characters
// beyond ASCII after it, a name before the names it begins).
TEST_F(RegistryExport, ValuesComeInTheTreesOrder) {
  KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Software\\Order", 0);
  for (const wchar_t* name : {L"b2", L"\u00E9", L"B1", L"ab", L"a", L"", L"Z9", L"z", L"\u6F22", L"a b"})
    SetString(key, name, name);
  // Counting down writes n299 first. In code-unit order "n10" comes before "n2", because '1' is
  // less than '2'.
  for (int i = 300; i-- > 0;) SetDword(key, L"n" + std::to_wstring(i), static_cast<ce::DWORD>(i));
  RegistryTree tree;
  CopyLiveKey(tree, ce::HKEY_LOCAL_MACHINE, L"Software\\Order");
  EXPECT_EQ(ExportRegistry(L"HKEY_LOCAL_MACHINE\\Software\\Order"), FormatRegFile(tree, RegFileOptions{true, true}));
  const std::wstring text = Text(ExportRegistry(L"HKEY_LOCAL_MACHINE\\Software\\Order"));
  // 'B' (0x42) is less than 'a' (0x61).
  EXPECT_LT(text.find(L"\"B1\"="), text.find(L"\"a\"="));
  EXPECT_LT(text.find(L"\"a\"="), text.find(L"\"a b\"="));
}
