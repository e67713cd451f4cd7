// panel attach DIR VOLUME HOSTDIR, panel detach DIR VOLUME, panel emmc DIR add N | show
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {

int Attach(const Args& args) {
  // The argument count is checked before UsePanel, so a usage error touches no panel.
  if (args.size() != 3) throw std::runtime_error("usage: panel attach DIR VOLUME HOSTDIR");
  UsePanel(args[0]);
  ce::AttachVolume(Widen(args[1]), args[2]);
  std::printf("%s attached\n", args[1].c_str());
  return 0;
}

int Detach(const Args& args) {
  if (args.size() != 2) throw std::runtime_error("usage: panel detach DIR VOLUME");
  UsePanel(args[0]);
  ce::DetachVolume(Widen(args[1]));
  std::printf("%s detached\n", args[1].c_str());
  return 0;
}

int Emmc(const Args& args) {
  // "show" needs exactly the directory and the word; any other shape must be "add N".
  if (args.size() == 2 && args[1] == "show") {
    UsePanel(args[0]);
    std::printf("%u\n", static_cast<unsigned>(ce::EmmcWriteCounter()));
    return 0;
  }
  if (args.size() != 3 || args[1] != "add") throw std::runtime_error("usage: panel emmc DIR add N | show");
  const std::string& n = args[2];
  unsigned long long count = 0;
  // At most 10 digits keeps count below 10^10, which fits easily; "4294967296" passes this length
  // check but fails the bound at 591.
  bool digits = !n.empty() && n.size() <= 10;
  for (char c : n) {
    if (c < '0' || c > '9') digits = false;
    // Once a non-digit is seen, digits stays false and accumulation stops.
    if (digits) count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || count > 0xFFFFFFFFull) throw std::runtime_error("N must be a whole number from 0 to 4294967295");
  UsePanel(args[0]);
  std::printf("%u\n", static_cast<unsigned>(ce::AddEmmcWrites(static_cast<ce::DWORD>(count))));
  return 0;
}

}  // namespace panel
