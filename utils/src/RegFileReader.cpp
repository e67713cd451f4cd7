/*
 * Loads registry export text into a RegistryTree. Bytes come from a file or a buffer and are
 * decoded as UTF-16LE when they start with FF FE, otherwise as UTF-8 with an optional BOM.
 * RegFileParser then reads an optional header followed by sections. Each section is a bracketed
 * key line followed by value lines up to a blank line. Each value is a quoted string, a dword or
 * one of the hex forms, and is appended to the key in the tree. Any malformed input throws
 * RegistryTreeException through Fail.
 */
#include "OrvaUtils/RegFileReader.h"

#include <vector>

#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/PanelFile.h"

namespace OrvaUtils::Registry {

namespace {

constexpr std::wstring_view kVersionLine = L"Windows Registry Editor Version 5.00";

[[noreturn]] void Fail(const wchar_t* message) { throw RegistryTreeException(message); }

// Fail never returns, so no return statement follows the last test.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  Fail(L"Unexpected hex value");
}

// Reads two hex digits from pos, high nibble first: "3f" gives 0x3F.
std::uint8_t HexByte(std::wstring_view data, std::size_t pos) {
  return static_cast<std::uint8_t>(HexValue(data[pos]) << 4 | HexValue(data[pos + 1]));
}

// Entries are taken every three characters, two digits and one separator, so "01,ab" gives 01 AB.
// The separator itself is not checked, and a lone trailing digit fails.
std::vector<std::uint8_t> ParseByteList(std::wstring_view data) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.size() / 3 + 1);
  for (std::size_t pos = 0; pos < data.size(); pos += 3) {
    if (data.size() - pos < 2) Fail(L"Unexpected byte format");
    bytes.push_back(HexByte(data, pos));
  }
  return bytes;
}

bool IsSectionLine(std::wstring_view line) {
  return line.size() >= 2 && line.front() == L'[' && line.back() == L']';
}

// Where the value name ends: the closing quote of `"name"=`. Names may hold "=", so the first
// quote directly followed by "=" is taken; without one, the character before the first "=".
std::size_t FindEquals(std::wstring_view line) {
  // Examples: `"a"="x"` gives 3 at once, and `"a=b"="x"` finds the quote-equals pair at 4 and
  // returns 5. A line not starting with a quote uses its first "=".
  const std::size_t first = line.find(L'=');
  if (first == std::wstring_view::npos) return first;
  if (line.front() != L'"' || (first >= 2 && line[first - 1] == L'"')) return first;
  const std::size_t quoted = line.find(L"\"=", 1);
  return quoted == std::wstring_view::npos ? first : quoted + 1;
}

}  // namespace

std::string ReadFileBytes(const std::wstring& path) {
  auto bytes = ReadPanelFile(path);
  if (!bytes) Fail(L"Invalid .reg file given");
  return std::move(*bytes);
}

// An odd trailing byte of UTF-16 text is dropped.
std::wstring OpenRegText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
    return FromUtf16Le(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() / 2);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToWide(bytes);
}

void LoadRegBytes(RegistryTree& tree, std::string_view bytes) {
  const std::wstring text = OpenRegText(bytes);
  RegFileParser(text, tree).Parse();
}

void LoadRegFile(RegistryTree& tree, const std::wstring& path) { LoadRegBytes(tree, ReadFileBytes(path)); }

// A backslash makes the next character literal, so a\"b gives a"b; a trailing backslash fails.
std::wstring UnescapeRegString(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\') {
      if (++i == text.size()) Fail(L"Invalid escape \\ in string");
    }
    out.push_back(text[i]);
  }
  return out;
}

// Lines end at \n, \r, \r\n or U+FFFF, and line excludes the terminator. Example: "a\r\nb" gives
// "a" and then "b".
bool RegFileParser::NextLine(std::wstring_view& line) {
  if (ended_ || pos_ >= text_.size()) return false;
  const std::size_t start = pos_;
  std::size_t end = start;
  while (end < text_.size()) {
    const wchar_t c = text_[end];
    if (c == L'\n' || c == L'\r' || c == 0xFFFF) break;
    ++end;
  }
  if (end < text_.size() && text_[end] == 0xFFFF) {
    // U+FFFF ends its line; at the start of a line it ends the input.
    if (end == start) {
      ended_ = true;
      return false;
    }
    pos_ = end + 1;
  } else if (end < text_.size() && text_[end] == L'\r') {
    pos_ = (end + 1 < text_.size() && text_[end + 1] == L'\n') ? end + 2 : end + 1;
  } else {
    // This also covers a last line without a terminator: pos_ moves past the end, so the next call
    // returns false.
    pos_ = end + 1;
  }
  line = text_.substr(start, end - start);
  return true;
}

void RegFileParser::Parse() {
  ParseHeader();
  std::wstring_view line;
  while (NextLine(line)) ParseSection(line);
}

// Accepts the version line followed by a blank line, a blank first line, or text that starts
// directly with a section line; any other first line fails.
void RegFileParser::ParseHeader() {
  std::wstring_view line;
  if (!NextLine(line)) return;
  if (line == kVersionLine) {
    if (!NextLine(line)) return;
    if (line.empty()) return;
  }
  if (line.empty()) return;
  if (IsSectionLine(line)) {
    // The section line was already consumed here, so reading restarts from the beginning for
    // Parse.
    pos_ = 0;
    return;
  }
  Fail(L"Invalid header");
}

// Example: [HKEY_LOCAL_MACHINE\Comm\X] gives root HKEY_LOCAL_MACHINE and path Comm\X; with no
// backslash the path is empty.
void RegFileParser::ParseSection(std::wstring_view line) {
  if (!IsSectionLine(line)) Fail(L"Expected [<keyname>]");
  std::wstring_view inner = line.substr(1, line.size() - 2);
  const std::size_t slash = inner.find(L'\\');
  std::wstring_view rootName = inner.substr(0, slash);
  const std::wstring_view path = slash == std::wstring_view::npos ? std::wstring_view() : inner.substr(slash + 1);
  while (!rootName.empty() && rootName.front() == L'[') rootName.remove_prefix(1);
  while (!rootName.empty() && rootName.back() == L']') rootName.remove_suffix(1);
  const ce::HKEY root = RootKeyNames::Instance().GetHandle(rootName);
  // Value lines follow until a blank line or the end of the text, and the blank line is consumed
  // along with them.
  Key& key = tree_.GetOrCreateKey(root, path);
  while (NextLine(line) && !line.empty()) ParseValue(key, line);
}

void RegFileParser::ParseValue(Key& key, std::wstring_view line) {
  const std::size_t eq = FindEquals(line);
  if (eq == std::wstring_view::npos) Fail(L"Expected '=' in value declaration");
  // "@=" (the default-value form) and "=" at the very start leave no room for a quoted name.
  if (eq < 2) Fail(L"Unexpected token in value declaration");
  // The quotes around the name are cut off and the name is not unescaped: `"n"=` gives eq 3 and
  // the name n.
  std::wstring name(line.substr(1, eq - 2));
  if (eq + 1 == line.size()) Fail(L"Expected value after '='");
  const std::wstring_view data = line.substr(eq + 1);

  std::unique_ptr<Value> value;
  switch (data.front()) {
    case L'"': {
      if (data.size() < 2) Fail(L"Unexpected end of string value");
      // The text after the opening quote is unescaped, and its final character is taken as the
      // closing quote and dropped.
      std::wstring text = UnescapeRegString(data.substr(1));
      if (text.empty()) Fail(L"Unexpected end of string value");
      text.pop_back();
      value = std::make_unique<RegSzValue>(std::wstring(), std::move(text));
      break;
    }
    case L'd':
      value = ParseDword(data);
      break;
    case L'h':
      value = ParseHex(data);
      break;
    default:
      Fail(L"Unexpected token in value declaration");
  }
  // The name is set only now, because the factories are given empty names.
  value->name = std::move(name);
  key.AppendValue(std::move(value));
}

std::unique_ptr<Value> RegFileParser::ParseDword(std::wstring_view data) {
  // The eight hex digits after "dword:" are read as written, most significant first:
  // "dword:0000010a" gives 266.
  if (data.substr(0, 6) != L"dword:") Fail(L"Expected dword keyword");
  if (data.size() != 14) Fail(L"Expected dword of 8 chars");
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < 4; ++i) number = number << 8 | HexByte(data, 6 + 2 * i);
  return std::make_unique<RegDwordLittleEndianValue>(std::wstring(), number);
}

std::unique_ptr<Value> RegFileParser::ParseHex(std::wstring_view data) {
  if (data.substr(0, 3) != L"hex") Fail(L"Expected hex keyword");
  if (data.size() > 3 && data[3] == L':') {
    return std::make_unique<RegBinaryValue>(std::wstring(), ParseByteList(data.substr(4)));
  }
  // In the hex(n): form the data starts at index 7, after the colon; "hex(n)" on its own gives an
  // empty body.
  if (data.size() < 6 || data[3] != L'(' || data[5] != L')') Fail(L"Expected hex(n) keyword");
  const wchar_t kind = data[4];
  const std::wstring_view body = data.size() > 7 ? data.substr(7) : std::wstring_view();
  switch (kind) {
    case L'1':
    case L'2': {
      // hex(1) carries REG_SZ text that a quoted string cannot hold (line breaks).
      std::size_t pos = 0;
      // pos must end at the end of the body, so units after the terminator fail. Example:
      // hex(2):41,00,00,00 gives "A".
      std::wstring text = ParseUtf16String(body, pos);
      if (pos < body.size()) Fail(L"Unexpected end of RegExpandSz value");
      if (kind == L'1') return std::make_unique<RegSzValue>(std::wstring(), std::move(text));
      return std::make_unique<RegExpandSzValue>(std::wstring(), std::move(text));
    }
    case L'3':
      return std::make_unique<RegBinaryValue>(std::wstring(), ParseByteList(body));
    case L'5': {
      // REG_DWORD_BIG_ENDIAN as its stored bytes.
      const std::vector<std::uint8_t> bytes = ParseByteList(body);
      return MakeValue(std::wstring(), bytes.data(), bytes.size(), ce::REG_DWORD_BIG_ENDIAN);
    }
    // A list of terminated strings closed by an empty one: 41,00,00,00,00,00 gives {"A"}.
    case L'7': {
      std::vector<std::wstring> strings;
      std::size_t pos = 0;
      for (;;) {
        if (pos >= body.size()) Fail(L"Empty terminating string not found in MultiSzValue");
        std::wstring s = ParseUtf16String(body, pos);
        if (s.empty()) break;
        strings.push_back(std::move(s));
      }
      return std::make_unique<RegMultiSzValue>(std::wstring(), std::move(strings));
    }
    default:
      Fail(L"Unexpected number in hex(n)");
  }
}

// Each UTF-16 unit is two hex bytes, low byte first, spanning six characters with separators. The
// last unit may lack its comma, hence the minimum of five. Reading stops at a 00,00 unit, with pos
// past it.
std::wstring RegFileParser::ParseUtf16String(std::wstring_view data, std::size_t& pos) {
  std::string units;
  for (;;) {
    if (pos >= data.size()) Fail(L"Null terminating not found in ExpSz");
    if (data.size() - pos < 5) Fail(L"Unexpected string format");
    const std::uint8_t low = HexByte(data, pos);
    const std::uint8_t high = HexByte(data, pos + 3);
    pos += 6;
    if (low == 0 && high == 0) break;
    units.push_back(static_cast<char>(low));
    units.push_back(static_cast<char>(high));
  }
  return FromUtf16Le(reinterpret_cast<const std::uint8_t*>(units.data()), units.size() / 2);
}

}  // namespace OrvaUtils::Registry
