// panel attach DIR VOLUME HOSTDIR, panel detach DIR VOLUME, panel emmc DIR add N | show
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "ce/ce.h"

namespace panel {
namespace {

// Volume names as typed on the host (UTF-8).
std::wstring Wide(const std::string& text) {
  const std::runtime_error bad("the volume name is not UTF-8");
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + extra >= text.size() + (extra == 0)) throw bad;
    std::uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw bad;
      c = (c << 6) | (next & 0x3F);
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

void UsePanel(const std::string& dir) { ce::Panel::SetCurrent(ce::Panel::Open(dir)); }

}  // namespace

int Attach(const Args& args) {
  if (args.size() != 3) throw std::runtime_error("usage: panel attach DIR VOLUME HOSTDIR");
  UsePanel(args[0]);
  ce::AttachVolume(Wide(args[1]), args[2]);
  std::printf("%s attached\n", args[1].c_str());
  return 0;
}

int Detach(const Args& args) {
  if (args.size() != 2) throw std::runtime_error("usage: panel detach DIR VOLUME");
  UsePanel(args[0]);
  ce::DetachVolume(Wide(args[1]));
  std::printf("%s detached\n", args[1].c_str());
  return 0;
}

int Emmc(const Args& args) {
  if (args.size() == 2 && args[1] == "show") {
    UsePanel(args[0]);
    std::printf("%u\n", static_cast<unsigned>(ce::EmmcWriteCounter()));
    return 0;
  }
  if (args.size() != 3 || args[1] != "add") throw std::runtime_error("usage: panel emmc DIR add N | show");
  const std::string& n = args[2];
  unsigned long long count = 0;
  bool digits = !n.empty() && n.size() <= 10;
  for (char c : n) {
    if (c < '0' || c > '9') digits = false;
    if (digits) count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || count > 0xFFFFFFFFull) throw std::runtime_error("N must be a whole number from 0 to 4294967295");
  UsePanel(args[0]);
  std::printf("%u\n", static_cast<unsigned>(ce::AddEmmcWrites(static_cast<ce::DWORD>(count))));
  return 0;
}

}  // namespace panel
