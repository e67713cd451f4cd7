// A panel program for the process tests. What it does comes from its host arguments (the program
// map) and then from its command line:
//   start <image> [args]   starts another panel program, prints its pid, exits 0
//   exit <code>            exits with that code
//   sleep                  waits until it is ended
//   reboot                 asks for a panel reboot and waits
//   cmdline <file>         writes its command line and image into a host file, then waits
//   stubborn <file>        ignores SIGTERM, then creates a host file and waits
//   linger <ms>            its first thread ends at once; a second one keeps the process (and its
//                          image) for that many ms, then exits 0
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ce/ce.h"
#include "ce/power.h"

namespace {

std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool quoted = false;
  for (wchar_t c : text) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L' ' && !quoted) {
      if (!cur.empty()) out.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c < 0x80 ? c : '?');
  return s;
}

void SleepForever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    words.emplace_back(a.begin(), a.end());
  }
  for (auto& w : Split(ce::GetCommandLineW())) words.push_back(w);
  // A command line that begins with the program itself (no application name given) skips it.
  while (!words.empty() && !words[0].empty() && words[0][0] == L'\\') words.erase(words.begin());
  if (words.empty()) SleepForever();
  const std::wstring& verb = words[0];
  if (verb == L"start" && words.size() >= 2) {
    std::wstring cmd;
    for (std::size_t i = 2; i < words.size(); ++i) cmd += (i > 2 ? L" " : L"") + words[i];
    ce::PROCESS_INFORMATION pi{};
    if (!ce::CreateProcessW(words[1].c_str(), cmd.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi)) {
      std::printf("error %u\n", ce::GetLastError());
      return 3;
    }
    std::printf("%u\n", pi.dwProcessId);
    return 0;
  }
  if (verb == L"reboot") {
    std::printf("reboot answered %u\n", ce::SetSystemPowerState(nullptr, ce::POWER_STATE_RESET, 0));
    return 4;
  }
  if (verb == L"exit" && words.size() >= 2) return std::atoi(Narrow(words[1]).c_str());
  if (verb == L"linger" && words.size() >= 2) {
    const int ms = std::atoi(Narrow(words[1]).c_str());
    std::thread([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::exit(0);
    }).detach();
    ::pthread_exit(nullptr);
  }
  if (verb == L"stubborn" && words.size() >= 2) {
    ::signal(SIGTERM, SIG_IGN);
    ::close(::open(Narrow(words[1]).c_str(), O_WRONLY | O_CREAT, 0600));
    SleepForever();
  }
  if (verb == L"cmdline" && words.size() >= 2) {
    const char* image = std::getenv("PANEL_IMAGE");
    std::string text = Narrow(ce::GetCommandLineW()) + "\n" + (image ? image : "") + "\n";
    std::string tmp = Narrow(words[1]) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
      ::rename(tmp.c_str(), Narrow(words[1]).c_str());
    }
    SleepForever();
  }
  SleepForever();
}
