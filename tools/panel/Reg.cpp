// panel reg DIR export [KEY], panel reg DIR import FILE
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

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
    const std::string out = Narrow(text);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }

  // What is left at the end: a high surrogate alone stands as it is, an odd last byte is dropped.
  void Finish() {
    std::wstring text;
    if (high_) text += static_cast<wchar_t>(*high_);
    high_.reset();
    const std::string out = Narrow(text);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }

 private:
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

  bool first_ = true;
  std::optional<char> pendingByte_;
  std::optional<std::uint32_t> high_;
};

}  // namespace

int Reg(const Args& args) {
  if (args.size() < 2) throw std::runtime_error("usage: panel reg DIR export [KEY] | panel reg DIR import FILE");
  UsePanel(args[0]);
  try {
    if (args[1] == "export" && args.size() <= 3) {
      Utf8Printer printer;
      OrvaUtils::Registry::ExportRegistry(args.size() == 3 ? Widen(args[2]) : L"",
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
      OrvaUtils::Registry::ImportRegistry(bytes.str());
      std::printf("%s imported\n", args[2].c_str());
      return 0;
    }
  } catch (const OrvaUtils::Exception& e) {
    throw std::runtime_error(Narrow(e.GetMessage()));
  }
  throw std::runtime_error("usage: panel reg DIR export [KEY] | panel reg DIR import FILE");
}

}  // namespace panel
