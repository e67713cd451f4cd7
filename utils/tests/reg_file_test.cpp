// The .reg reader and writer, in memory and through panel files.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <utf8cpp/utf8.h>

#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegFileWriter.h"
#include "OrvaUtils/StringUtils.h"
#include "ce_testing.h"

using namespace OrvaUtils;
using namespace OrvaUtils::Registry;

namespace {

// A canonical dump of a tree, for comparing two trees.
class Dump : public Visitor {
 public:
  // Each value becomes one line of key path, quoted name, kind and data, e.g. HKEY_LOCAL_MACHINE\K
  // "s" sz:plain. The name is quoted as it stands, without escaping.
  void VisitSz(const RegSzValue& v) override { Line(v, L"sz:" + v.text); }
  void VisitExpandSz(const RegExpandSzValue& v) override { Line(v, L"expand:" + v.text); }
  void VisitMultiSz(const RegMultiSzValue& v) override {
    std::wstring s = L"multi:";
    for (const auto& x : v.strings) s += L"[" + x + L"]";
    Line(v, s);
  }
  // Numbers are printed in decimal: dword:0000000A dumps as dword:10.
  void VisitDwordLittleEndian(const RegDwordLittleEndianValue& v) override { Line(v, L"dword:" + ToString(v.number)); }
  void VisitDwordBigEndian(const RegDwordBigEndianValue& v) override { Line(v, L"dword-be:" + ToString(v.number)); }
  // Bytes are joined as lower-case hex without separators: hex:01,FF dumps as hex:01ff.
  void VisitBinary(const RegBinaryValue& v) override { Line(v, L"hex:" + BytesToHex(v.bytes)); }
  // The key's name is pushed before the base class walks the key's contents and popped after, so
  // Path() names the key being walked. Each key prints its [path] line first.
  void VisitKey(const Key& key) override {
    path.push_back(key.name);
    out += L"[" + Path() + L"]\n";
    Visitor::VisitKey(key);
    path.pop_back();
  }
  std::wstring Path() const {
    std::wstring p;
    // A backslash goes only between parts, so a root key stands alone.
    for (const auto& k : path) p += (p.empty() ? L"" : L"\\") + k;
    return p;
  }
  // Reads the path at call time, so the line lands under the key being walked.
  void Line(const Value& v, const std::wstring& data) { out += Path() + L" \"" + v.name + L"\" " + data + L"\n"; }
  std::vector<std::wstring> path;
  std::wstring out;
};

// Every tree dumps its four root keys, even when they are empty, as the expected strings in the
// tests show.
std::wstring DumpOf(const RegistryTree& tree) {
  Dump d;
  d.VisitTree(tree);
  return d.out;
}

std::string Utf8File(const std::wstring& text) { return WideToUtf8(text); }

// UTF-16LE after the FF FE byte order mark, the form FormatRegFile writes.
std::string Utf16File(const std::wstring& text) { return std::string("\xFF\xFE", 2) + ToUtf16Le(text); }

// Reads the text as a file and returns the dump, or the error text.
std::wstring ReadDump(const std::string& bytes) {
  RegistryTree tree;
  try {
    // Reader errors derived from Exception become "error: message". A utf8::exception is not
    // caught and leaves this function.
    LoadRegBytes(tree, bytes);
  } catch (const Exception& e) {
    return L"error: " + e.GetMessage();
  }
  return DumpOf(tree);
}


// The version line and one blank line, as the writer produces them.
const std::wstring kHeader = L"Windows Registry Editor Version 5.00\n\n";

// A value line of the section [HKEY_LOCAL_MACHINE\K], as the reader sees it.
std::wstring ValueDump(const std::wstring& valueLine) {
  // Wraps one value line in the section [HKEY_LOCAL_MACHINE\K]. A successful dump is the three
  // root keys up to HKLM, [HKEY_LOCAL_MACHINE\K], the value lines, then [HKEY_USERS]; cutting the
  // fixed prefix and that last line leaves only the value lines. An error dump lacks the prefix
  // and is returned whole.
  const std::wstring dump = ReadDump(Utf8File(kHeader + L"[HKEY_LOCAL_MACHINE\\K]\n" + valueLine + L"\n"));
  const std::wstring prefix = L"[HKEY_CLASSES_ROOT]\n[HKEY_CURRENT_USER]\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\K]\n";
  if (dump.rfind(prefix, 0) != 0) return dump;
  std::wstring rest = dump.substr(prefix.size());
  rest = rest.substr(0, rest.size() - std::wstring(L"[HKEY_USERS]\n").size());
  return rest;
}

}  // namespace

// A file may be empty, hold only the version line, or start directly with a section. The version
// line must match exactly, case included. Two blank lines in a row, or a comment line, fail as
// Expected [<keyname>]. Root names must be spelled out: an abbreviation, or a section starting
// with "-", gives handle not found.
TEST(RegFileReader, HeaderForms) {
  struct Case {
    std::wstring text;
    std::wstring result;  // dump of HKLM\K or error
  };
  const std::wstring empty = L"[HKEY_CLASSES_ROOT]\n[HKEY_CURRENT_USER]\n[HKEY_LOCAL_MACHINE]\n[HKEY_USERS]\n";
  const std::wstring withK =
      L"[HKEY_CLASSES_ROOT]\n[HKEY_CURRENT_USER]\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\K]\n[HKEY_USERS]\n";
  const Case cases[] = {
      {L"", empty},
      {L"Windows Registry Editor Version 5.00\n\n", empty},
      {L"Windows Registry Editor Version 5.00", empty},
      {L"\n[HKEY_LOCAL_MACHINE\\K]\n", withK},
      {L"[HKEY_LOCAL_MACHINE\\K]\n", withK},
      {L"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]", withK},
      // A version line directly followed by a section rewinds to the version line.
      {L"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n", L"error: Expected [<keyname>]"},
      {L"REGEDIT4\n\n", L"error: Invalid header"},
      {L"windows registry editor version 5.00\n\n", L"error: Invalid header"},
      // Two empty lines between sections or at the end.
      {kHeader + L"[HKEY_LOCAL_MACHINE\\K]\n\n\n[HKEY_LOCAL_MACHINE\\L]\n", L"error: Expected [<keyname>]"},
      {kHeader + L"[HKEY_LOCAL_MACHINE\\K]\n\n\n", L"error: Expected [<keyname>]"},
      {kHeader + L"; comment\n", L"error: Expected [<keyname>]"},
      {kHeader + L"[HKLM\\Software]\n", L"error: handle not found"},
      {kHeader + L"[-HKEY_LOCAL_MACHINE\\K]\n", L"error: handle not found"},
      {kHeader + L"[[HKEY_LOCAL_MACHINE]]\\K]\n", withK},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDump(Utf8File(c.text)), c.result) << WideToUtf8(c.text);
}

// Each line is read on its own inside ValueDump's section. A name starts with a quote and is
// followed directly by =; @ and spaces around = are refused. A name may contain = and backslashes,
// which are kept as written.
TEST(RegFileReader, ValueForms) {
  struct Case {
    std::wstring line;
    std::wstring result;
  };
  const std::wstring K = L"HKEY_LOCAL_MACHINE\\K";
  // Strings take backslash escapes for quote and backslash, and a lone trailing backslash is an
  // error. dword needs exactly eight hex digits of either case. hex bytes are two digits each, and
  // a trailing comma is allowed. hex(3) reads as plain binary, while hex(0) and hex(b) are
  // refused. hex(7) holds UTF-16LE strings ended by an empty one, and bytes after that end are
  // dropped. hex(2) needs a two-byte null and an even byte count.
  const Case cases[] = {
      {L"\"s\"=\"plain\"", K + L" \"s\" sz:plain"},
      {L"\"s\"=\"a\\\"b\"", K + L" \"s\" sz:a\"b"},
      {L"\"s\"=\"C:\\\\dir\\\\\"", K + L" \"s\" sz:C:\\dir\\"},
      {L"\"\"=\"default\"", K + L" \"\" sz:default"},
      {L"\"s\"=\"\"", K + L" \"s\" sz:"},
      // The characters around the name are not checked.
      {L" \"s\"=\"x\"", K + L" \"\"s\" sz:x"},
      {L"\"s\"=\"a\\", L"error: Invalid escape \\ in string"},
      {L"\"s\"=\"", L"error: Unexpected end of string value"},
      {L"\"d\"=dword:0000000A", K + L" \"d\" dword:10"},
      {L"\"d\"=dword:0000000a", K + L" \"d\" dword:10"},
      {L"\"d\"=dword:ffffffff", K + L" \"d\" dword:4294967295"},
      {L"\"d\"=dword:A", L"error: Expected dword of 8 chars"},
      {L"\"d\"=dword:0000000a ", L"error: Expected dword of 8 chars"},
      {L"\"d\"=dword:0000000g", L"error: Unexpected hex value"},
      {L"\"d\"=dw:00000001", L"error: Expected dword keyword"},
      {L"\"b\"=hex:", K + L" \"b\" hex:"},
      {L"\"b\"=hex:01,02,", K + L" \"b\" hex:0102"},
      {L"\"b\"=hex:01,FF", K + L" \"b\" hex:01ff"},
      {L"\"b\"=hex(3):0a", K + L" \"b\" hex:0a"},
      {L"\"b\"=hex:1", L"error: Unexpected byte format"},
      {L"\"b\"=hex:0x", L"error: Unexpected hex value"},
      {L"\"b\"=hx:01", L"error: Expected hex keyword"},
      {L"\"b\"=hex 01", L"error: Expected hex(n) keyword"},
      {L"\"b\"=hex(", L"error: Expected hex(n) keyword"},
      {L"\"b\"=hex(b):00", L"error: Unexpected number in hex(n)"},
      {L"\"b\"=hex(0):00", L"error: Unexpected number in hex(n)"},
      {L"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00", K + L" \"m\" multi:[a][b]"},
      {L"\"m\"=hex(7):00,00", K + L" \"m\" multi:"},
      {L"\"m\"=hex(7):61,00,00,00,00,00,62,00", K + L" \"m\" multi:[a]"},
      {L"\"m\"=hex(7):61,00,00,00", L"error: Empty terminating string not found in MultiSzValue"},
      {L"\"m\"=hex(7):", L"error: Empty terminating string not found in MultiSzValue"},
      {L"\"e\"=hex(2):00,00", K + L" \"e\" expand:"},
      {L"\"e\"=hex(2):61,00,00,00", K + L" \"e\" expand:a"},
      {L"\"e\"=hex(2):61,00,00,00,", K + L" \"e\" expand:a"},
      {L"\"e\"=hex(2):61,00", L"error: Null terminating not found in ExpSz"},
      {L"\"e\"=hex(2):61,00,00", L"error: Unexpected string format"},
      {L"\"e\"=hex(2):61,00,00,00,62", L"error: Unexpected end of RegExpandSz value"},
      {L"\"e\"=hex(2)", L"error: Null terminating not found in ExpSz"},
      {L"\"x\"", L"error: Expected '=' in value declaration"},
      {L"\"x\"=", L"error: Expected value after '='"},
      {L"\"x\"=-", L"error: Unexpected token in value declaration"},
      {L"@=\"default\"", L"error: Unexpected token in value declaration"},
      {L"=\"x\"", L"error: Unexpected token in value declaration"},
      {L"\"x\" = \"y\"", L"error: Unexpected token in value declaration"},
      // Value names may hold "=".
      {L"\"a=b\"=\"x\"", K + L" \"a=b\" sz:x"},
      {L"\"==\"=dword:00000001", K + L" \"==\" dword:1"},
      // Names are taken as they stand, backslashes included.
      {L"\"C:\\dir\"=\"x\"", K + L" \"C:\\dir\" sz:x"},
  };
  for (const Case& c : cases) {
    std::wstring expected = c.result;
    // Successful dumps end every line with a newline; error texts do not.
    if (expected.rfind(L"error:", 0) != 0) expected += L"\n";
    EXPECT_EQ(ValueDump(c.line), expected) << WideToUtf8(c.line);
  }
}

// One text with a non-ASCII key, name and data, including a character outside the BMP, must read
// the same in UTF-16 and UTF-8, with or without the UTF-8 BOM, and with LF, CR LF or CR line ends.
TEST(RegFileReader, EncodingsAndLineEnds) {
  const std::wstring text = kHeader + L"[HKEY_CURRENT_USER\\Gr\u00FC\u00DFe]\n\"N\u00E4me\"=\"\u20AC \U0001F600\"\n"
                                      L"\"d\"=dword:00000002\n\n[HKEY_USERS\\X]\n";
  const std::wstring reference = ReadDump(Utf16File(text));
  ASSERT_EQ(reference.find(L"error"), std::wstring::npos) << WideToUtf8(reference);
  EXPECT_NE(reference.find(L"N\u00E4me\" sz:\u20AC \U0001F600"), std::wstring::npos);

  auto replace = [](std::wstring s, const std::wstring& from, const std::wstring& to) {
    // p moves past the replacement, so the \n inside an inserted \r\n is not replaced again.
    for (std::size_t p = 0; (p = s.find(from, p)) != std::wstring::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
  };
  EXPECT_EQ(ReadDump(Utf8File(text)), reference);
  EXPECT_EQ(ReadDump("\xEF\xBB\xBF" + Utf8File(text)), reference);
  EXPECT_EQ(ReadDump(Utf8File(replace(text, L"\n", L"\r\n"))), reference);
  EXPECT_EQ(ReadDump(Utf16File(replace(text, L"\n", L"\r\n"))), reference);
  EXPECT_EQ(ReadDump(Utf8File(replace(text, L"\n", L"\r"))), reference);
  // An odd last byte of UTF-16 is ignored.
  EXPECT_EQ(ReadDump(Utf16File(text) + "x"), reference);
  // U+FFFF ends its line, and the input when it starts one.
  EXPECT_EQ(ReadDump(Utf16File(text + L"\uFFFF[HKEY_USERS\\Never]\n")), reference);

  // Malformed UTF-8 stops in the UTF-8 conversion.
  RegistryTree tree;
  // A lead byte 0xC3 followed by ] is not valid UTF-8, so the conversion throws before any
  // parsing.
  EXPECT_THROW(LoadRegBytes(tree, Utf8File(kHeader) + "[HKEY_USERS\\\xC3]\n"), utf8::exception);
}

// Reading stops at the first error but keeps what it built: key A with both values named v, in
// file order, and key B, created before its bad value and left empty.
TEST(RegFileReader, KeysReadBeforeAnErrorStayAndDuplicateNamesAreKept) {
  RegistryTree tree;
  const std::wstring text = kHeader + L"[HKEY_USERS\\A]\n\"v\"=dword:00000001\n\"v\"=dword:00000002\n\n"
                                      L"[HKEY_USERS\\B]\n\"w\"=hex:zz\n";
  try {
    LoadRegBytes(tree, Utf8File(text));
    FAIL();
  } catch (const RegistryTreeException& e) {
    EXPECT_EQ(e.GetMessage(), L"Unexpected hex value");
  }
  const Key& users = tree.GetRootKey(ce::HKEY_USERS);
  ASSERT_EQ(users.subKeys.size(), 2u);
  ASSERT_EQ(users.subKeys[0]->values.size(), 2u);
  EXPECT_EQ(dynamic_cast<const RegDwordLittleEndianValue&>(*users.subKeys[0]->values[0]).number, 1u);
  EXPECT_EQ(dynamic_cast<const RegDwordLittleEndianValue&>(*users.subKeys[0]->values[1]).number, 2u);
  EXPECT_TRUE(users.subKeys[1]->values.empty());
}

namespace {

// Every kind of value, with the names and data that are hard to carry.
void FillTree(RegistryTree& tree) {
  // GetOrCreateKey creates the missing keys along the path.
  Key& k = tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"Software\\Vestrum Test\\Gr\u00FC\u00DFe \u6F22\u5B57");
  // The empty name is the default value.
  k.AddValue(std::make_unique<RegSzValue>(L"", L"default value"));
  k.AddValue(std::make_unique<RegSzValue>(L"quotes", L"a\\b\"c\\\\\"\""));
  k.AddValue(std::make_unique<RegSzValue>(L"empty", L""));
  k.AddValue(std::make_unique<RegSzValue>(L"lines", L"one\r\ntwo\nthree\r"));
  k.AddValue(std::make_unique<RegSzValue>(L"N\u00E4me \u20AC", std::wstring(L"\u00E9t\u00E9 ") + wchar_t(0x1F600)));
  k.AddValue(std::make_unique<RegSzValue>(L"a=b", L"=c"));
  k.AddValue(std::make_unique<RegSzValue>(L"path\\like\\name", L"x"));
  k.AddValue(std::make_unique<RegSzValue>(L"ends with quote\"", L"y"));
  k.AddValue(std::make_unique<RegExpandSzValue>(L"expand", L"%WINDIR%\\\u00FC"));
  k.AddValue(std::make_unique<RegExpandSzValue>(L"expand empty", L""));
  k.AddValue(std::make_unique<RegMultiSzValue>(L"multi", std::vector<std::wstring>{L"a", L"\u00FC\u6F22", L"c d"}));
  k.AddValue(std::make_unique<RegMultiSzValue>(L"multi empty", std::vector<std::wstring>{}));
  k.AddValue(std::make_unique<RegDwordLittleEndianValue>(L"dword", 0xDEADBEEF));
  k.AddValue(std::make_unique<RegDwordBigEndianValue>(L"dword be", 0x01020304));
  k.AddValue(std::make_unique<RegBinaryValue>(L"binary", std::vector<std::uint8_t>{0, 1, 0x7F, 0x80, 0xFF}));
  k.AddValue(std::make_unique<RegBinaryValue>(L"binary empty", std::vector<std::uint8_t>{}));
  tree.GetOrCreateKey(ce::HKEY_CLASSES_ROOT, L".vrp");
  // Brackets and = inside a key name have to survive the section line.
  tree.GetOrCreateKey(ce::HKEY_CURRENT_USER, L"key]with[brackets\\x=y");
  // 100000 bytes make one long hex line; DamagedFilesNeverCrash clears this value again.
  tree.GetOrCreateKey(ce::HKEY_USERS, L"Default\\Big")
      .AddValue(std::make_unique<RegBinaryValue>(L"blob", std::vector<std::uint8_t>(100000, 0xAB)));
}

// Same as the lambda in EncodingsAndLineEnds: the position skips the inserted text.
std::wstring Replace(std::wstring s, const std::wstring& from, const std::wstring& to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::wstring::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

TEST(RegFileRoundTrip, WrittenFilesReadBackAsTheSameTree) {
  RegistryTree tree;
  FillTree(tree);
  // Apart from the DWORD kind: a big-endian DWORD comes back as a REG_DWORD of the same number.
  const std::wstring expected = Replace(DumpOf(tree), L"dword-be:", L"dword:");
  const std::string file = FormatRegFile(tree);
  // The written file starts with the UTF-16LE byte order mark.
  ASSERT_EQ(file.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(ReadDump(file), expected);

  // The same text as UTF-8 with and without BOM, and with CR LF line ends.
  const std::wstring text = OpenRegText(file);
  // OpenRegText decodes the written bytes to text, which is then encoded again in the other forms.
  EXPECT_EQ(ReadDump(Utf8File(text)), expected);
  EXPECT_EQ(ReadDump("\xEF\xBB\xBF" + Utf8File(Replace(text, L"\n", L"\r\n"))), expected);
  EXPECT_EQ(ReadDump(Utf16File(Replace(text, L"\n", L"\r\n"))), expected);

  // Writing what was read gives the same bytes again.
  RegistryTree again;
  LoadRegBytes(again, file);
  // Reading the file and writing it again gives the same bytes.
  EXPECT_EQ(FormatRegFile(again), file);
}

// Values on a root key are written only with RegFileOptions{true}. Without the option, neither the
// root section nor its values appear, while HKLM\A still does. With it, the file reads back to the
// same tree.
TEST(RegFileRoundTrip, RootValuesOnlyWhenAsked) {
  RegistryTree tree;
  tree.GetRootKey(ce::HKEY_LOCAL_MACHINE).AddValue(std::make_unique<RegSzValue>(L"r", L"root"));
  tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"A");
  EXPECT_EQ(OpenRegText(FormatRegFile(tree)), L"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n");
  const std::string withRoot = FormatRegFile(tree, RegFileOptions{true});
  EXPECT_EQ(OpenRegText(withRoot),
            L"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE]\n\"r\"=\"root\"\n\n[HKEY_LOCAL_MACHINE\\A]\n");
  EXPECT_EQ(ReadDump(withRoot), DumpOf(tree));
}

TEST(RegFileWriter, ExactLines) {
  RegistryTree empty;
  // An empty tree gives only the version line, with no blank line after it.
  EXPECT_EQ(FormatRegFile(empty), std::string("\xFF\xFE", 2) + ToUtf16Le(L"Windows Registry Editor Version 5.00\n"));

  struct Case {
    std::unique_ptr<Value> value;
    std::wstring line;
  };
  std::vector<Case> cases;
  auto add = [&cases](Value* v, const wchar_t* line) { cases.push_back({std::unique_ptr<Value>(v), line}); };
  add(new RegSzValue(L"s", L"a\\b\"c"), L"\"s\"=\"a\\\\b\\\"c\"");
  add(new RegSzValue(L"", L""), L"\"\"=\"\"");
  // A string holding a line end is not written as a quoted string but as hex(1): UTF-16LE code
  // units and a two-byte null.
  add(new RegSzValue(L"nl", L"a\nb"), L"\"nl\"=hex(1):61,00,0a,00,62,00,00,00");
  add(new RegMultiSzValue(L"m", {L"a", L"b"}), L"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00");
  add(new RegMultiSzValue(L"m", {}), L"\"m\"=hex(7):00,00");
  // Empty strings inside a multi-string are left out, since the reader ends the list at the first
  // empty string.
  add(new RegMultiSzValue(L"m", {L"a", L"", L"b"}), L"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00");
  add(new RegExpandSzValue(L"e", L"%WINDIR%"), L"\"e\"=hex(2):25,00,57,00,49,00,4e,00,44,00,49,00,52,00,25,00,00,00");
  add(new RegExpandSzValue(L"e", L""), L"\"e\"=hex(2):00,00");
  add(new RegDwordLittleEndianValue(L"d", 10), L"\"d\"=dword:0000000a");
  add(new RegDwordLittleEndianValue(L"d", 0xFFFFFFFF), L"\"d\"=dword:ffffffff");
  // Both DWORD kinds are dword lines, the number as stored: what readers of the format know.
  add(new RegDwordBigEndianValue(L"be", 0x0A000000), L"\"be\"=dword:0a000000");
  add(new RegBinaryValue(L"b", {}), L"\"b\"=hex:");
  add(new RegBinaryValue(L"b", {0xAB, 0x01}), L"\"b\"=hex:ab,01");
  // A character outside the BMP is written as text, not escaped.
  add(new RegSzValue(L"\U0001F600", L"\U0001F600"), L"\"\U0001F600\"=\"\U0001F600\"");
  for (auto& c : cases) {
    RegistryTree tree;
    tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"K").AddValue(std::move(c.value));
    EXPECT_EQ(OpenRegText(FormatRegFile(tree)),
              L"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n" + c.line + L"\n")
        << WideToUtf8(c.line);
  }
}

// Roots come out in a fixed order: HKEY_CLASSES_ROOT comes before HKEY_LOCAL_MACHINE though it was
// created later. A key created only on the way to another gets its own section. Values come before
// subkeys, sorted by name (A before Count, though Count was added first), and each section follows
// a blank line.
TEST(RegFileWriter, KeysDepthFirstValuesBeforeSubKeys) {
  RegistryTree tree;
  Key& demo = tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"Software\\Demo");
  demo.AddValue(std::make_unique<RegDwordLittleEndianValue>(L"Count", 10));
  demo.AddValue(std::make_unique<RegSzValue>(L"A", L"x"));
  tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE, L"Software\\Demo\\Sub");
  tree.GetOrCreateKey(ce::HKEY_CLASSES_ROOT, L"z");
  EXPECT_EQ(OpenRegText(FormatRegFile(tree)),
            L"Windows Registry Editor Version 5.00\n"
            L"\n[HKEY_CLASSES_ROOT\\z]\n"
            L"\n[HKEY_LOCAL_MACHINE\\Software]\n"
            L"\n[HKEY_LOCAL_MACHINE\\Software\\Demo]\n\"A\"=\"x\"\n\"Count\"=dword:0000000a\n"
            L"\n[HKEY_LOCAL_MACHINE\\Software\\Demo\\Sub]\n");
}

// The writer throws for a value name holding a quote followed by = or a line end, and for a key
// name that is empty or holds a backslash.
TEST(RegFileWriter, RefusesWhatTheFormatCannotCarry) {
  auto refuse = [](const std::function<void(RegistryTree&)>& fill) {
    RegistryTree tree;
    fill(tree);
    EXPECT_THROW(FormatRegFile(tree), RegistryTreeException);
  };
  refuse([](RegistryTree& t) { t.GetOrCreateKey(ce::HKEY_USERS, L"K").AddValue(std::make_unique<RegSzValue>(L"a\"=b", L"")); });
  refuse([](RegistryTree& t) { t.GetOrCreateKey(ce::HKEY_USERS, L"K").AddValue(std::make_unique<RegSzValue>(L"a\nb", L"")); });
  refuse([](RegistryTree& t) { t.GetOrCreateKey(ce::HKEY_USERS, L"K").AddSubKey(std::make_unique<Key>(L"a\\b")); });
  refuse([](RegistryTree& t) { t.GetOrCreateKey(ce::HKEY_USERS, L"K").AddSubKey(std::make_unique<Key>(L"")); });

  // A value kind the writer has no case for; its Accept calls VisitUnsupported, and the writer
  // throws with the message below.
  class Unsupported : public Value {
   public:
    void Accept(Visitor& v) const override { v.VisitUnsupported(*this); }
  };
  RegistryTree tree;
  tree.GetOrCreateKey(ce::HKEY_USERS, L"K").AddValue(std::make_unique<Unsupported>());
  try {
    FormatRegFile(tree);
    FAIL();
  } catch (const RegistryTreeException& e) {
    EXPECT_EQ(e.GetMessage(), L"Value type not supported");
  }
}

// A file cut short anywhere, or with a byte changed anywhere, is refused with one of the reader's
// own errors or read; what a cut file yields is the original's content, apart from the value line
// the cut went through.
TEST(RegFileReader, DamagedFilesNeverCrash) {
  RegistryTree tree;
  FillTree(tree);
  // The large blob is emptied, which shortens the file the loop walks through.
  tree.GetOrCreateKey(ce::HKEY_USERS, L"Default\\Big").values.clear();
  const std::string file = FormatRegFile(tree);
  // The same content as UTF-8 with a BOM, so damage reaches both decoders.
  const std::string utf8 = "\xEF\xBB\xBF" + Utf8File(OpenRegText(file));
  const std::set<std::wstring> errors = {
      L"Invalid header", L"Expected [<keyname>]", L"handle not found", L"Expected '=' in value declaration",
      L"Expected value after '='", L"Unexpected token in value declaration", L"Invalid escape \\ in string",
      L"Unexpected end of string value", L"Expected dword keyword", L"Expected dword of 8 chars",
      L"Expected hex keyword", L"Expected hex(n) keyword", L"Unexpected number in hex(n)", L"Unexpected hex value",
      L"Unexpected byte format", L"Unexpected string format", L"Null terminating not found in ExpSz",
      L"Unexpected end of RegExpandSz value", L"Empty terminating string not found in MultiSzValue"};
  // Each dump line of the undamaged file. A cut file may produce at most one line outside this
  // set.
  std::set<std::wstring> original;  // as the whole file reads back
  {
    RegistryTree whole;
    LoadRegBytes(whole, file);
    std::wistringstream lines(DumpOf(whole));
    for (std::wstring line; std::getline(lines, line);) original.insert(line);
  }
  int read = 0, refused = 0;
  // Counts refusals and reads. A refusal must carry one of the listed reader messages or come from
  // the UTF-8 conversion. A successful read of a cut file is compared line by line with the
  // original.
  auto attempt = [&](const std::string& bytes, bool cut) {
    RegistryTree damaged;
    try {
      LoadRegBytes(damaged, bytes);
    } catch (const Exception& e) {
      ++refused;
      EXPECT_TRUE(errors.count(e.GetMessage())) << WideToUtf8(e.GetMessage());
      return;
    } catch (const utf8::exception&) {
      ++refused;
      return;
    }
    ++read;
    if (!cut) return;
    std::wistringstream lines(DumpOf(damaged));
    int foreign = 0;
    std::wstring seen;
    for (std::wstring line; std::getline(lines, line);)
      if (!original.count(line)) {
        ++foreign;
        seen += line + L"\n";
      }
    EXPECT_LE(foreign, 1) << WideToUtf8(seen);
  };
  for (const std::string* source : {&file, &utf8}) {
    // Every third position gives a prefix of that length and a copy with that one byte changed.
    for (std::size_t at = 0; at < source->size(); at += 3) {
      attempt(source->substr(0, at), true);
      std::string changed = *source;
      // XOR with 0x5A changes every byte it touches, so the copy always differs at this position.
      changed[at] = static_cast<char>(changed[at] ^ 0x5A);
      attempt(changed, false);
    }
  }
  // Both outcomes occur across the damaged inputs.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

// SaveRegFile writes exactly FormatRegFile's bytes to the panel path. Loading a missing file
// throws Invalid .reg file given, and saving into a folder that does not exist throws too.
TEST(RegFile, SaveAndLoadThroughPanelFiles) {
  ce::testing::TempPanel panel;
  RegistryTree tree;
  FillTree(tree);
  SaveRegFile(L"\\Temp\\test.reg", tree);
  EXPECT_EQ(ce::testing::ReadHostFile(panel.HostPath(L"\\Temp\\test.reg")), FormatRegFile(tree));
  RegistryTree read;
  LoadRegFile(read, L"\\Temp\\test.reg");
  // The big-endian DWORD comes back as a REG_DWORD, as in the in-memory round trip.
  EXPECT_EQ(DumpOf(read), Replace(DumpOf(tree), L"dword-be:", L"dword:"));

  try {
    LoadRegFile(read, L"\\Temp\\missing.reg");
    FAIL();
  } catch (const RegistryTreeException& e) {
    EXPECT_EQ(e.GetMessage(), L"Invalid .reg file given");
  }
  EXPECT_THROW(SaveRegFile(L"\\NoSuchFolder\\x.reg", tree), RegistryTreeException);
}
