/*
 * Gives tests a throwaway panel and ways to reach it from outside. TempPanel creates a temporary
 * folder and a panel inside it, and by default makes that panel the current panel of the process.
 * Its destructor removes any clock it installed, ends the panel's processes, puts back the panel
 * that was current before and deletes the folder. HostPath maps panel paths to host files.
 * StartProgram and WaitProgram run helper binaries with PANEL_ROOT set to a panel root. The file
 * helpers either go through the panel's own calls or work directly on host files and shell
 * commands.
 */
#include "ce_testing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ce/file.h"
#include "panel/processes.h"

extern char** environ;

namespace ce::testing {

TempPanel::TempPanel(const PanelConfig& config, bool makeCurrent) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cepanel-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX of tmpl in place, so afterwards tmpl names the folder it
  // created. If that fails, the constructor throws rather than build a panel on a path that does
  // not exist.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  base_ = tmpl;
  panel_ = Panel::Create(base_ + "/panel", config);
  if (makeCurrent) Panel::SetCurrent(panel_);
}

TempPanel::~TempPanel() {
  if (clock_) InstallClock(nullptr);
  std::shared_ptr<Panel> previous;
  try {
    // The current panel is remembered so it can be put back after this panel is made current just
    // long enough to end its processes. Each step has its own try block, so no exception leaves
    // the destructor and the later steps still run.
    if (Panel::HasCurrent()) previous = Panel::CurrentShared();
  } catch (...) {
  }
  // The panel's programs go with it: one left running would outlive its folder (and the test run).
  try {
    Panel::SetCurrent(panel_);
    EndAllPanelProcesses();
  } catch (...) {
  }
  try {
    // If this panel was the current one, nothing is left current, rather than a panel that is
    // about to be destroyed.
    Panel::SetCurrent(previous == panel_ ? nullptr : previous);
  } catch (...) {
  }
  panel_.reset();
  std::error_code ec;
  std::filesystem::remove_all(base_, ec);
}

std::string TempPanel::HostPath(const std::wstring& cePath) const {
  // Backslashes become slashes and the letters are appended unchanged, with no case folding. For
  // example, L"\\MMCMemory\\a" gives FsDir + "/MMCMemory/a".
  std::string out = panel_->FsDir();
  for (wchar_t c : cePath) {
    if (c == L'\\') {
      out += '/';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      std::wstring one(1, c);
      // Non-ASCII test names: encode as UTF-8 by hand.
      auto u = static_cast<std::uint32_t>(c);
      // Up to U+07FF a character takes two bytes. For U+00E9 the first byte is 0xC0|(0xE9>>6) =
      // 0xC3 and the second is 0x80|(0xE9&0x3F) = 0xA9.
      if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
      } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
  }
  return out;
}

VirtualClock& TempPanel::UseVirtualClock() {
  if (!clock_) {
    clock_ = std::make_shared<VirtualClock>();
    InstallClock(clock_);
  }
  return *clock_;
}

void UseTempPanelUntilExit() {
  static TempPanel* panel = nullptr;
  // The static pointer turns every later call into a no-op. The atexit handler deletes the panel,
  // which runs the full TempPanel teardown at a normal exit.
  if (panel) return;
  panel = new TempPanel();
  std::atexit([] { delete panel; });
}

std::string ProgramPath(const std::string& name) {
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / name).string();
}

int StartProgram(const std::string& panelRoot, const std::vector<std::string>& argv) {
  std::vector<std::string> env;
  // Any inherited PANEL_ROOT is dropped and one for panelRoot is appended, so the child sees
  // exactly one.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PANEL_ROOT=", 0) != 0) env.emplace_back(*e);
  env.push_back("PANEL_ROOT=" + panelRoot);
  std::vector<char*> envp;
  // envp and argp point into env and args, so both vectors must stay alive until posix_spawn
  // returns. args is a copy because data() of a const string gives no writable char*.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int WaitProgram(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A killed child reports 128 plus the signal number, so SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunProgram(const std::string& panelRoot, const std::vector<std::string>& argv) {
  return WaitProgram(StartProgram(panelRoot, argv));
}

bool PutPanelFile(const std::wstring& path, const std::string& content) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return false;
  ce::DWORD written = 0;
  bool ok = ce::WriteFile(h, content.data(), static_cast<ce::DWORD>(content.size()), &written, nullptr);
  ce::CloseHandle(h);
  // The handle is closed whatever WriteFile did, and success needs every byte to have been
  // written.
  return ok && written == content.size();
}

std::optional<std::string> GetPanelFile(const std::wstring& path) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                                 ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[8192];
  ce::DWORD got = 0;
  while (ce::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ce::CloseHandle(h);
  return out;
}

bool MakePanelDir(const std::wstring& path) { return ce::CreateDirectoryW(path.c_str(), nullptr) != ce::FALSE; }

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteHostFile(const std::string& path, const std::string& content) {
  // Missing parent folders are created first, so a HostPath target inside a new folder can be
  // written directly.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string RunHostCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  // pclose returns a wait status. It is turned into the exit code, or into -1 when the shell did
  // not exit normally.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace ce::testing
