// The host program that plays the outside programs of the panel (HMI runtime, remote-access runtime
// and their helpers). Its behaviour comes from its arguments in the program map of panel.xml:
//   --class NAME          class of its top-level window (default "StubRuntime")
//   --title TEXT          title of that window (default: the image file name)
//   --close-message NAME  a registered message that ends it ...
//   --close-wparam N      ... only with this wParam (any wParam when not given)
//   --halt-image IMAGE    ends when a program with this image file name runs
//   --ignore-close        ignores every close request (close message and WM_CLOSE)
//   --close-class NAME    a stop program: asks the window of class NAME to close (WM_CLOSE) and
//                         ends at once, without a window of its own
//   --linger-ms N         a stop program: stays N ms (host time) after asking before it ends
//   --window-after-ms N   starts without a window and makes it N ms (host time) later, as a
//                         runtime loading its project does
//   --exit-code N         its exit code when it ends (default 0)
// It is also the boot host of a reboot: stub_runtime --reboot (PANEL_ROOT in the environment), and the
// keeper of the panel's screen that the boot starts: stub_runtime --display.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <thread>

#include "ce/ce.h"
#include "ce/power.h"
#include "panel/control.h"

namespace {

struct Options {
  std::wstring className = L"StubRuntime";
  std::optional<std::wstring> title;
  std::wstring closeMessage;
  std::optional<ce::WPARAM> closeWParam;
  std::wstring haltImage;
  std::wstring closeClass;
  bool ignoreClose = false;
  int lingerMs = 0;
  int windowAfterMs = 0;
  int exitCode = 0;
};

Options gOptions;
ce::UINT gCloseMessage = 0;
constexpr ce::UINT_PTR kHaltTimer = 1;

std::wstring Wide(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void Say(const std::string& text) {
  std::printf("stub runtime %u: %s\n", ce::GetCurrentProcessId(), text.c_str());
  std::fflush(stdout);
}

bool HaltImageRuns() {
  ce::HANDLE snap = ce::CreateToolhelp32Snapshot(ce::TH32CS_SNAPPROCESS, 0);
  if (snap == ce::INVALID_HANDLE_VALUE) return false;
  ce::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (ce::BOOL ok = ce::Process32FirstW(snap, &entry); ok && !found; ok = ce::Process32NextW(snap, &entry)) {
    std::wstring a = entry.szExeFile, b = gOptions.haltImage;
    if (a.size() == b.size()) {
      found = true;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) found = false;
    }
  }
  ce::CloseToolhelp32Snapshot(snap);
  return found;
}

ce::LRESULT Proc(ce::HWND hwnd, ce::UINT msg, ce::WPARAM wParam, ce::LPARAM lParam) {
  if (gCloseMessage && msg == gCloseMessage) {
    if (gOptions.closeWParam && *gOptions.closeWParam != wParam) return 0;
    if (gOptions.ignoreClose) {
      Say("close message ignored");
      return 0;
    }
    Say("close message received");
    ce::DestroyWindow(hwnd);
    return 0;
  }
  switch (msg) {
    case ce::WM_CLOSE:
      if (gOptions.ignoreClose) {
        Say("WM_CLOSE ignored");
        return 0;
      }
      Say("WM_CLOSE received");
      break;
    case ce::WM_TIMER:
      if (wParam == kHaltTimer && HaltImageRuns()) {
        Say("halt image " + Narrow(gOptions.haltImage) + " started");
        ce::DestroyWindow(hwnd);
      }
      return 0;
    case ce::WM_DESTROY:
      ce::PostQuitMessage(gOptions.exitCode);
      return 0;
    default:
      break;
  }
  return ce::DefWindowProcW(hwnd, msg, wParam, lParam);
}

int Reboot(const char* requestedAt) {
  try {
    std::optional<std::uint64_t> after;
    if (requestedAt) after = std::strtoull(requestedAt, nullptr, 10);
    auto report = ce::BootPanel(after);
    if (report.joined) {
      std::printf("reboot: done by a boot begun since it was asked for\n");
      return 0;
    }
    std::printf("reboot: %zu programs started, %zu skipped\n", report.started.size(), report.skipped.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reboot failed: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "stub runtime: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--reboot") return Reboot(i + 1 < argc ? argv[i + 1] : nullptr);
    if (a == "--display") return ce::RunPanelDisplay();
    if (a == "--class") gOptions.className = Wide(value());
    else if (a == "--title") gOptions.title = Wide(value());
    else if (a == "--close-message") gOptions.closeMessage = Wide(value());
    else if (a == "--close-wparam") gOptions.closeWParam = std::strtoull(value(), nullptr, 0);
    else if (a == "--halt-image") gOptions.haltImage = Wide(value());
    else if (a == "--ignore-close") gOptions.ignoreClose = true;
    else if (a == "--close-class") gOptions.closeClass = Wide(value());
    else if (a == "--linger-ms") gOptions.lingerMs = std::atoi(value());
    else if (a == "--window-after-ms") gOptions.windowAfterMs = std::atoi(value());
    else if (a == "--exit-code") gOptions.exitCode = std::atoi(value());
    else {
      std::fprintf(stderr, "stub runtime: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!gOptions.closeClass.empty()) {
    ce::HWND target = ce::FindWindowW(gOptions.closeClass.c_str(), nullptr);
    if (target && ce::PostMessageW(target, ce::WM_CLOSE, 0, 0)) Say("asked " + Narrow(gOptions.closeClass) + " to close");
    else Say("no window " + Narrow(gOptions.closeClass) + " to close");
    if (gOptions.lingerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gOptions.lingerMs));
    return gOptions.exitCode;
  }
  if (!gOptions.title) {
    const char* image = std::getenv("PANEL_IMAGE");
    std::wstring path = image ? Wide(image) : L"";
    gOptions.title = path.substr(path.find_last_of(L'\\') == std::wstring::npos ? 0 : path.find_last_of(L'\\') + 1);
  }
  if (!gOptions.closeMessage.empty()) gCloseMessage = ce::RegisterWindowMessageW(gOptions.closeMessage.c_str());
  if (gOptions.windowAfterMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gOptions.windowAfterMs));
  ce::WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = gOptions.className.c_str();
  if (!ce::RegisterClassW(&wc)) {
    std::fprintf(stderr, "stub runtime: cannot register its window class\n");
    return 3;
  }
  ce::HWND hwnd = ce::CreateWindowExW(0, gOptions.className.c_str(), gOptions.title->c_str(), ce::WS_VISIBLE,
                                      ce::CW_USEDEFAULT, ce::CW_USEDEFAULT, ce::CW_USEDEFAULT, ce::CW_USEDEFAULT,
                                      nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "stub runtime: cannot create its window\n");
    return 3;
  }
  if (!gOptions.haltImage.empty()) ce::SetTimer(hwnd, kHaltTimer, 200, nullptr);
  Say("window " + Narrow(gOptions.className) + " ready");
  ce::MSG msg;
  int result;
  while ((result = ce::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    ce::TranslateMessage(&msg);
    ce::DispatchMessageW(&msg);
  }
  Say("ends");
  return result == 0 ? static_cast<int>(msg.wParam) : 1;
}
