// panel reg DIR export [KEY], panel reg DIR import FILE
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "Commands.h"
#include "OrvaUtils/Exception.h"
#include "OrvaUtils/RegistryExport.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {
namespace {

// The .reg export is UTF-16LE with a byte-order mark; on the host terminal it is shown as UTF-8,
// piece by piece as the export hands it over. A byte or a surrogate cut off at the end of a piece
// waits for the next one.
class Utf8Printer {
 public:
  // The export of a key below a root begins with the headers of the keys above it, which hold
  // nothing of it: the first `skipHeaders` headers are left out, each with the blank line after it.
  explicit Utf8Printer(std::size_t skipHeaders = 0) : skipHeaders_(skipHeaders) {}

  void Print(std::string_view bytes) {
    std::wstring text;
    std::size_t i = 0;
    if (pendingByte_) {
      if (bytes.empty()) return;
      Unit(static_cast<unsigned char>(*pendingByte_) | (static_cast<unsigned char>(bytes[0]) << 8), text);
      pendingByte_.reset();
      i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
      Unit(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8), text);
    if (i < bytes.size()) pendingByte_ = bytes[i];
    Emit(text);
  }

  // What is left at the end: a high surrogate alone stands as it is, an odd last byte is dropped.
  void Finish() {
    std::wstring text;
    if (high_) text += static_cast<wchar_t>(*high_);
    high_.reset();
    Emit(text + line_);
    line_.clear();
  }

 private:
  void Emit(const std::wstring& text) {
    std::wstring kept;
    std::size_t from = 0;
    // Line by line while headers are still to be left out, then as it comes.
    while (from < text.size() && (skipHeaders_ > 0 || skipBlank_)) {
      const std::size_t end = text.find(L'\n', from);
      if (end == std::wstring::npos) {
        line_ += text.substr(from);
        from = text.size();
        break;
      }
      std::wstring line = line_ + text.substr(from, end - from);
      line_.clear();
      from = end + 1;
      const bool blank = line.empty() || line == L"\r";
      if (skipHeaders_ > 0 && !line.empty() && line[0] == L'[') {
        --skipHeaders_;
        skipBlank_ = true;
      } else if (skipBlank_ && blank) {
        skipBlank_ = false;
      } else {
        kept += line + L'\n';
      }
    }
    kept += text.substr(from);
    const std::string out = Narrow(kept);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }

  void Unit(std::uint32_t u, std::wstring& text) {
    if (first_) {
      first_ = false;
      if (u == 0xFEFF) return;
    }
    if (high_) {
      const std::uint32_t high = *high_;
      high_.reset();
      if (u >= 0xDC00 && u <= 0xDFFF) {
        text += static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      text += static_cast<wchar_t>(high);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = u;
      return;
    }
    text += static_cast<wchar_t>(u);
  }

  std::size_t skipHeaders_;
  bool skipBlank_ = false;
  std::wstring line_;  // the start of a line not complete yet, while headers are left out
  bool first_ = true;
  std::optional<char> pendingByte_;
  std::optional<std::uint32_t> high_;
};

// A key as the tool takes it: the root by its full name or its short one (HKLM, HKCU, HKCR, HKU),
// in any case, then the path below it. Anything else as the root is refused here.
std::wstring FullKeyPath(const std::string& key) {
  static const std::pair<const char*, const char*> kRoots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCU", "HKEY_CURRENT_USER"}, {"HKCR", "HKEY_CLASSES_ROOT"}, {"HKU", "HKEY_USERS"}};
  const std::size_t cut = key.find('\\');
  const std::string root = key.substr(0, cut);
  const std::string rest = cut == std::string::npos ? "" : key.substr(cut);
  auto same = [](const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == y;
           });
  };
  for (const auto& [shortName, fullName] : kRoots)
    if (same(root, shortName) || same(root, fullName)) return Widen(fullName + rest);
  throw std::runtime_error("unknown root \"" + root +
                           "\" (HKLM, HKCU, HKCR, HKU or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, "
                           "HKEY_USERS)");
}

// How many keys lie between the root and the key of a path (as the export walks it: up to its
// first empty name).
std::size_t KeysAbove(const std::wstring& key) {
  std::size_t names = 0;
  std::size_t from = key.find(L'\\');
  while (from != std::wstring::npos && from + 1 < key.size() && key[from + 1] != L'\\') {
    ++names;
    from = key.find(L'\\', from + 1);
  }
  return names > 0 ? names - 1 : 0;
}

// The first line of .reg bytes (UTF-16LE with its byte-order mark, or UTF-8), for an error.
std::string FirstLine(const std::string& bytes) {
  std::string line;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    for (std::size_t i = 2; i + 1 < bytes.size() && bytes[i + 1] == 0 && bytes[i] != '\r' && bytes[i] != '\n'; i += 2)
      line += bytes[i];
  } else {
    const std::size_t start = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    line = bytes.substr(start, bytes.find_first_of("\r\n", start) - start);
  }
  return line.size() > 60 ? line.substr(0, 60) + "..." : line;
}

}  // namespace

int Reg(const Args& args) {
  if (args.size() < 2) throw std::runtime_error("usage: panel reg DIR export [KEY] | panel reg DIR import FILE");
  UsePanel(args[0]);
  try {
    if (args[1] == "export" && args.size() <= 3) {
      // Opening the store would make it again from rom/, and the boot would then keep it as the
      // registry of the image that ran before.
      if (ce::RegistryStoreMissing())
        throw std::runtime_error("the panel has no registry store now (it was cleared for a new operating-system "
                                 "image): `panel boot` rebuilds it from rom/ for the image in the NAND");
      // No key, or an empty one, is the whole registry.
      const std::wstring key = args.size() == 3 && !args[2].empty() ? FullKeyPath(args[2]) : L"";
      Utf8Printer printer(KeysAbove(key));
      OrvaUtils::Registry::ExportRegistry(key,
                                          [&printer](std::string_view bytes) { printer.Print(bytes); });
      printer.Finish();
      return 0;
    }
    if (args[1] == "import" && args.size() == 3) {
      std::error_code error;
      if (std::filesystem::is_directory(args[2], error)) throw std::runtime_error(args[2] + " is a folder, not a .reg file");
      std::ifstream in(args[2], std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + args[2]);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (in.bad()) throw std::runtime_error("cannot read " + args[2]);
      if (bytes.str().empty()) throw std::runtime_error(args[2] + " is empty, not a .reg file");
      try {
        OrvaUtils::Registry::ImportRegistry(bytes.str());
      } catch (const OrvaUtils::Exception& e) {
        if (e.GetMessage() != L"Invalid header") throw;
        throw std::runtime_error(args[2] + ": Invalid header: the first line must be \"Windows Registry Editor "
                                 "Version 5.00\" (or a key in brackets), not \"" + FirstLine(bytes.str()) + "\"");
      }
      std::printf("%s imported\n", args[2].c_str());
      return 0;
    }
  } catch (const OrvaUtils::Exception& e) {
    throw std::runtime_error(Narrow(e.GetMessage()));
  }
  throw std::runtime_error("usage: panel reg DIR export [KEY] | panel reg DIR import FILE");
}

}  // namespace panel
