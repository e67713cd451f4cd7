// Test support: a real panel in a temporary folder, and helper programs started as panel processes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ce/time.h"
#include "panel/clock.h"
#include "panel/panel.h"

namespace ce::testing {

// Creates a factory-fresh panel in a new temporary folder, makes it the current panel of this
// process, and removes it again (and restores the real clock) on destruction.
class TempPanel {
 public:
  explicit TempPanel(const PanelConfig& config = PanelConfig::Default(), bool makeCurrent = true);
  ~TempPanel();
  TempPanel(const TempPanel&) = delete;
  TempPanel& operator=(const TempPanel&) = delete;

  Panel& panel() { return *panel_; }
  std::shared_ptr<Panel> shared() { return panel_; }
  const std::string& root() const { return panel_->Root(); }
  // Host path of a CE path as created (no case folding): "\MMCMemory\a" -> <root>/fs/MMCMemory/a.
  std::string HostPath(const std::wstring& cePath) const;
  // Installs a virtual clock for this process until the panel goes.
  VirtualClock& UseVirtualClock();

 private:
  std::string base_;
  std::shared_ptr<Panel> panel_;
  std::shared_ptr<VirtualClock> clock_;
};

// A panel made current for the rest of the process (a fuzz target's), removed at its exit.
void UseTempPanelUntilExit();

// A program built beside the running test program (bin/).
std::string ProgramPath(const std::string& name);

// Starts a host program with PANEL_ROOT set; returns its host pid.
int StartProgram(const std::string& panelRoot, const std::vector<std::string>& argv);
// Waits for a started program; returns its exit code (128 + signal when killed).
int WaitProgram(int pid);
// Runs a program to its end.
int RunProgram(const std::string& panelRoot, const std::vector<std::string>& argv);

// Panel files through the platform calls, as a program on the panel sees them.
// Creates or truncates the file and writes all of content; false when any step fails.
bool PutPanelFile(const std::wstring& path, const std::string& content);
// The whole content; nullopt when the file cannot be opened.
std::optional<std::string> GetPanelFile(const std::wstring& path);
// One directory level; false when it exists already or its parent does not.
bool MakePanelDir(const std::wstring& path);

std::string ReadHostFile(const std::string& path);
// Runs a command through the host shell; what it wrote on standard output, and its exit code
// through status (-1 when it did not exit normally).
std::string RunHostCommand(const std::string& command, int* status = nullptr);
void WriteHostFile(const std::string& path, const std::string& content);

}  // namespace ce::testing
