/*
 * Turns a RegistryTree into the bytes of a .reg file and hands them to a caller's sink in chunks.
 * ToRegfileVisitor builds one line in line_, converts it with AppendUtf16Le into bytes_, and
 * passes bytes_ to the sink once enough has gathered. keys_ holds the path of the key being
 * written, so each header can spell that path out in full. Names or text the line format cannot
 * carry throw RegistryTreeException.
 */
#include "OrvaUtils/RegFileWriter.h"

#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/PanelFile.h"

namespace OrvaUtils::Registry {

namespace {

// The size is checked after each whole line, so a chunk can be larger than this, and the last
// chunk can be smaller.
constexpr std::size_t kFlushBytes = 1 << 16;

// Each entry must fit on one line, so text holding any of these three units cannot be written in
// quoted form.
bool HasLineBreak(std::wstring_view text) { return text.find_first_of(L"\r\n\xFFFF") != std::wstring_view::npos; }

// A backslash is rejected because it would read back as a path separator and split the key in two.
void CheckKeyName(std::wstring_view name) {
  if (name.empty() || name.find(L'\\') != std::wstring_view::npos || HasLineBreak(name)) {
    throw RegistryTreeException(L"Key name cannot be written to a .reg file: '" + std::wstring(name) + L"'");
  }
}

void AppendUtf16Units(std::wstring& out, std::wstring_view text) {
  const std::string bytes = ToUtf16Le(text);
  AppendHexByteList(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Only quote and backslash get a backslash before them, so a"b\c becomes a\"b\\c.
std::wstring EscapeRegString(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + 8);
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') out.push_back(L'\\');
    out.push_back(c);
  }
  return out;
}

// Writes two lowercase digits per byte with commas only between bytes, so {0x0a, 0xff} gives 0a,ff
// and a count of zero appends nothing.
void AppendHexByteList(std::wstring& out, const std::uint8_t* bytes, std::size_t count) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back(L',');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
}

ToRegfileVisitor::ToRegfileVisitor(Sink sink, const RegFileOptions& options)
    : sink_(std::move(sink)), options_(options) {}

ToRegfileVisitor::~ToRegfileVisitor() = default;

// The destructor does not flush, so the caller must call this after the last line or the tail is
// lost.
void ToRegfileVisitor::Flush() {
  if (!bytes_.empty()) {
    sink_(bytes_);
    bytes_.clear();
  }
}

void ToRegfileVisitor::WriteLine() {
  AppendUtf16Le(bytes_, line_);
  line_.clear();
  if (bytes_.size() >= kFlushBytes) Flush();
}

void ToRegfileVisitor::BeginValue(const Value& value) {
  // The name sits in quotes followed by "=, so a name holding that pair or a line break would make
  // the entry ambiguous. An empty name is allowed and gives ""=.
  if (HasLineBreak(value.name) || value.name.find(L"\"=") != std::wstring::npos) {
    throw RegistryTreeException(L"Value name cannot be written to a .reg file: '" + value.name + L"'");
  }
  line_ += L'"';
  line_ += value.name;
  line_ += L"\"=";
}

void ToRegfileVisitor::VisitSz(const RegSzValue& value) {
  BeginValue(value);
  // Such text goes out as a hex(1) byte list, with a comma between the text's bytes and the
  // closing 00,00.
  if (HasLineBreak(value.text)) {
    line_ += L"hex(1):";
    if (!value.text.empty()) {
      AppendUtf16Units(line_, value.text);
      line_ += L',';
    }
    line_ += L"00,00\n";
  } else {
    line_ += L'"';
    line_ += EscapeRegString(value.text);
    line_ += L"\"\n";
  }
  WriteLine();
}

void ToRegfileVisitor::VisitUnsupported(const Value&) { throw RegistryTreeException(L"Value type not supported"); }

void ToRegfileVisitor::VisitMultiSz(const RegMultiSzValue& value) {
  BeginValue(value);
  line_ += L"hex(7):";
  for (const auto& s : value.strings) {
    // An empty string would end the list early and drop the strings behind it; the registry
    // itself cannot hold one inside a multi-string either.
    if (s.empty()) continue;
    AppendUtf16Units(line_, s);
    // Each string is followed by a 00,00 separator and the list ends with one more, so {"A","B"}
    // gives A's bytes, 00,00, B's bytes, 00,00, 00,00.
    line_ += L",00,00,";
  }
  line_ += L"00,00\n";
  WriteLine();
}

void ToRegfileVisitor::VisitExpandSz(const RegExpandSzValue& value) {
  BeginValue(value);
  line_ += L"hex(2):";
  if (!value.text.empty()) {
    AppendUtf16Units(line_, value.text);
    line_ += L',';
  }
  line_ += L"00,00\n";
  WriteLine();
}

void ToRegfileVisitor::VisitDword(const Value& value, std::uint32_t number) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  BeginValue(value);
  line_ += L"dword:";
  // Writes eight zero-padded digits, most significant first, so 255 becomes dword:000000ff.
  for (int shift = 28; shift >= 0; shift -= 4) line_ += kDigits[(number >> shift) & 0xF];
  line_ += L'\n';
  WriteLine();
}

// Both kinds are dword lines, which every reader of the format knows; the number is read back as a
// REG_DWORD of the same bytes.
void ToRegfileVisitor::VisitDwordBigEndian(const RegDwordBigEndianValue& value) {
  if (!options_.bigEndianAsHex5) {
    VisitDword(value, value.number);
    return;
  }
  BeginValue(value);
  line_ += L"hex(5):";
  // Low byte first, the order in which DwordFromBytes assembled the number, so 0x12345678 is
  // written 78,56,34,12.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value.number), static_cast<std::uint8_t>(value.number >> 8),
                                 static_cast<std::uint8_t>(value.number >> 16),
                                 static_cast<std::uint8_t>(value.number >> 24)};
  AppendHexByteList(line_, bytes, 4);
  line_ += L'\n';
  WriteLine();
}

void ToRegfileVisitor::VisitDwordLittleEndian(const RegDwordLittleEndianValue& value) {
  VisitDword(value, value.number);
}

void ToRegfileVisitor::VisitBinary(const RegBinaryValue& value) {
  BeginValue(value);
  line_ += L"hex:";
  AppendHexByteList(line_, value.bytes.data(), value.bytes.size());
  line_ += L'\n';
  WriteLine();
}

// Writes a blank line and then the full path from keys_, such as [HKEY_USERS\A\B]; keys_ must not
// be empty, so EnterRoot has to come first.
void ToRegfileVisitor::WriteKeyHeader() {
  line_ += L"\n[";
  line_ += keys_.front();
  for (std::size_t i = 1; i < keys_.size(); ++i) {
    line_ += L'\\';
    line_ += keys_[i];
  }
  line_ += L"]\n";
  WriteLine();
}

void ToRegfileVisitor::BeginFile() {
  line_ += L"Windows Registry Editor Version 5.00\n";
  WriteLine();
}

// Adds no header, so a root whose values are not written appears only through its sub-keys'
// headers.
void ToRegfileVisitor::EnterRoot(std::wstring_view name) { keys_.push_back(name); }

void ToRegfileVisitor::EnterKey(std::wstring_view name) {
  CheckKeyName(name);
  keys_.push_back(name);
  WriteKeyHeader();
}

void ToRegfileVisitor::LeaveKey() { keys_.pop_back(); }

void ToRegfileVisitor::WriteRootHeader() { WriteKeyHeader(); }

// Values come before sub-keys so that each value sits under its own key's header.
void ToRegfileVisitor::VisitKey(const Key& key) {
  EnterKey(key.name);
  VisitValues(*this, key.values);
  VisitSubKeys(*this, key.subKeys);
  LeaveKey();
}

void ToRegfileVisitor::VisitTree(const RegistryTree& tree) {
  BeginFile();
  for (const auto& root : tree.RootKeys()) {
    EnterRoot(root->name);
    if (options_.includeRootValues && !root->values.empty()) {
      WriteRootHeader();
      VisitValues(*this, root->values);
    }
    VisitSubKeys(*this, root->subKeys);
    LeaveKey();
  }
}

std::string FormatRegFile(const RegistryTree& tree, const RegFileOptions& options) {
  std::string out("\xFF\xFE", 2);
  ToRegfileVisitor visitor([&out](std::string_view bytes) { out.append(bytes); }, options);
  visitor.VisitTree(tree);
  // WriteLine hands bytes to the sink only past kFlushBytes, so without this final call a small
  // file would hold only its first two bytes.
  visitor.Flush();
  return out;
}

void SaveRegFile(const std::wstring& path, const RegistryTree& tree, const RegFileOptions& options) {
  // The whole file is formatted first, so a tree the format cannot carry leaves no half-written file.
  const std::string bytes = FormatRegFile(tree, options);
  if (!WritePanelFile(path, bytes)) {
    throw RegistryTreeException(L"Cannot write .reg file '" + path + L"'");
  }
}

}  // namespace OrvaUtils::Registry
