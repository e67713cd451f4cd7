// panel boot DIR, panel shutdown DIR
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "Commands.h"
#include "ce/ce.h"

namespace panel {

void UsePanel(const std::string& dir) { ce::Panel::SetCurrent(ce::Panel::Open(dir)); }

std::wstring Widen(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= text.size() + (extra ? 0 : 1)) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(text[i + k]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    out += ok ? static_cast<wchar_t>(cp) : L'\xFFFD';
    i += ok ? extra + 1 : 1;
  }
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int Boot(const Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: panel boot DIR");
  UsePanel(args[0]);
  auto report = ce::BootPanel();
  std::printf("panel booted: %zu programs started, %zu skipped (run/boot.log)\n", report.started.size(),
              report.skipped.size());
  return 0;
}

int Shutdown(const Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: panel shutdown DIR");
  UsePanel(args[0]);
  int ended = ce::EndAllPanelProcesses();
  std::printf("%d panel processes ended\n", ended);
  return 0;
}

}  // namespace panel
