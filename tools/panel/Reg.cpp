// panel reg DIR export [KEY], panel reg DIR import FILE
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Commands.h"
#include "OrvaUtils/Exception.h"
#include "OrvaUtils/RegistryExport.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {
namespace {

// The .reg export is UTF-16LE with a byte-order mark; on the host terminal it is shown as UTF-8.
std::string Utf16LeToUtf8(const std::string& bytes) {
  std::wstring text;
  std::size_t i = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      std::uint32_t v = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        text += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    text += static_cast<wchar_t>(u);
  }
  return Narrow(text);
}

}  // namespace

int Reg(const Args& args) {
  if (args.size() < 2) throw std::runtime_error("usage: panel reg DIR export [KEY] | panel reg DIR import FILE");
  UsePanel(args[0]);
  try {
    if (args[1] == "export" && args.size() <= 3) {
      std::string reg = OrvaUtils::Registry::ExportRegistry(args.size() == 3 ? Widen(args[2]) : L"");
      std::fputs(Utf16LeToUtf8(reg).c_str(), stdout);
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
