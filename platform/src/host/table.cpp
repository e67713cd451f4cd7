/*
 * Keeps records as files in one folder. PanelTable does the file work, and Record holds the
 * "key=value" text inside each file. A record's path is the folder joined with its name, and
 * writes go through WriteFileAtomic. TakeNumber chains Lock, Read, Record::Parse and SetNumber
 * into a counter that is read and advanced under one exclusive lock. Record keeps its fields in
 * first-set order. Text values pass through EscapeLine, so tabs and line breaks inside them can
 * split neither a line nor a list.
 */
#include "host/table.h"

#include <cstdlib>
#include <cstring>

#include "ce/text.h"

namespace ce::host {

// The lock file starts with '.', so List never reports it as a record.
FileLock PanelTable::Lock(LockKind kind) const { return FileLock(dir_ + "/.lock", kind); }

std::optional<std::string> PanelTable::Read(std::string_view name) const { return ReadFile(PathOf(name)); }

bool PanelTable::Replace(std::string_view name, std::string_view bytes) const {
  std::string path = PathOf(name);
  if (WriteFileAtomic(path, bytes, durable_)) return true;
  // The folder is made only after a first write fails, and the write is then tried once more.
  return MakeDirs(dir_) && WriteFileAtomic(path, bytes, durable_);
}

bool PanelTable::Remove(std::string_view name) const { return host::Remove(PathOf(name)); }

bool PanelTable::Contains(std::string_view name) const { return Exists(PathOf(name)); }

std::optional<std::uint64_t> PanelTable::TakeNumber(std::string_view name, std::uint64_t floor,
                                                    std::uint64_t step) const {
  auto lock = Lock();
  if (!lock.ok()) return std::nullopt;
  // For example, with stored next=5, floor 10 and step 1, it answers 10 and stores 11. With
  // next=20 it answers 20 and stores 21. A missing or unreadable record counts as floor.
  std::uint64_t value = floor;
  if (auto bytes = Read(name))
    if (auto stored = Record::Parse(*bytes).Number("next"); stored && *stored > floor) value = *stored;
  if (!SetNumber(name, value + step)) return std::nullopt;
  return value;
}

bool PanelTable::SetNumber(std::string_view name, std::uint64_t next) const {
  return Replace(name, Record().Set("next", next).Encode());
}

std::vector<PanelTable::Entry> PanelTable::List() const {
  std::vector<Entry> out;
  auto entries = ListFolder(dir_);
  if (!entries) return out;
  for (const auto& e : *entries) {
    // Skips dot names and names containing ".tmp.". A record that cannot be read, such as one
    // removed after the folder was listed, is left out.
    if (e.kind != EntryKind::File || e.name[0] == '.' || e.name.find(".tmp.") != std::string::npos) continue;
    if (auto bytes = Read(e.name)) out.push_back({e.name, std::move(*bytes)});
  }
  return out;
}

Record& Record::Set(const std::string& key, std::string value) {
  for (auto& [k, v] : fields_)
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  fields_.emplace_back(key, std::move(value));
  return *this;
}

Record& Record::Set(const std::string& key, std::uint64_t value) { return Set(key, std::to_string(value)); }

Record& Record::SetText(const std::string& key, std::wstring_view text) { return Set(key, EscapeLine(text)); }

Record& Record::SetTexts(const std::string& key, const std::vector<std::wstring>& texts) {
  std::string value;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) value += '\t';
    value += EscapeLine(texts[i]);
  }
  return Set(key, std::move(value));
}

std::optional<std::string> Record::Get(const std::string& key) const {
  for (const auto& [k, v] : fields_)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<std::uint64_t> Record::Number(const std::string& key) const {
  auto text = Get(key);
  // A 64-bit value has at most 20 decimal digits. An empty value is not a number.
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
    // For example, 1844674407370955161 followed by 6 wraps past 2^64 to 0. Since 0/10 differs from
    // value, the number is refused.
    if (next / 10 != value) return std::nullopt;  // beyond 64 bits
    value = next;
  }
  return value;
}

// A missing key reads as empty text.
std::wstring Record::Text(const std::string& key) const { return UnescapeLine(Get(key).value_or("")); }

std::vector<std::wstring> Record::Texts(const std::string& key) const {
  std::vector<std::wstring> out;
  auto value = Get(key);
  // An empty value gives no texts. SetTexts of a single empty text therefore reads back as an
  // empty list.
  if (!value || value->empty()) return out;
  std::size_t start = 0;
  for (;;) {
    auto tab = value->find('\t', start);
    // Tabs inside a text were escaped as %09, so only separator tabs split the value here.
    out.push_back(UnescapeLine(std::string_view(*value).substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

std::string Record::Encode() const {
  std::string out;
  for (const auto& [k, v] : fields_) out += k + "=" + v + "\n";
  return out;
}

Record Record::Parse(std::string_view bytes) {
  Record r;
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line with no newline is still read.
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first '=', so values may contain '='. Duplicate keys are all kept, and
    // Get answers the first.
    r.fields_.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return r;
}

std::string EscapeLine(std::wstring_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Escaping happens after UTF-8 conversion. Multi-byte sequences pass unchanged, because their
  // bytes are all 0x80 or above and never equal the four ASCII characters.
  for (char c : WideToUtf8(text)) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      out += '%';
      // For example, a tab becomes "%09", a line feed "%0A" and '%' becomes "%25".
      out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
      out += digits[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring UnescapeLine(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present and valid, and lowercase digits are accepted. For example,
    // "a%0Ab" gives a, LF, b, while a trailing "%4" stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return Utf8ToWide(out);
}

}  // namespace ce::host
