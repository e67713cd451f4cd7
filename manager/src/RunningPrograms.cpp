/*
 * Lists the running processes' executable names through a process visitor and matches them,
 * ignoring case, against the file names of the component programs that PanelPlaces finds. A later
 * call compares a saved list with the processes that run then. A failure to list is logged, and
 * the result holds whatever was collected before it.
 */
#include "RunningPrograms.h"

#include <algorithm>

#include "Log.h"
#include "OrvaUtils/ProcessUtils.h"
#include "OrvaUtils/StringUtils.h"
#include "repository/PanelPlaces.h"

namespace {

class ProcessNames : public OrvaUtils::ProcessVisitor {
 public:
  // Collects each process record's executable name; returning true keeps the walk going over every
  // process.
  bool Visit(const ce::PROCESSENTRY32W& record) override {
    names.emplace_back(record.szExeFile);
    return true;
  }
  std::vector<std::wstring> names;
};

bool Listed(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::wstring& other) { return OrvaUtils::EqualsNoCase(other, name); });
}

std::vector<std::wstring> RunningProcessNames() {
  ProcessNames processes;
  ce::PROCESSENTRY32W record{};
  OrvaUtils::VisitProcesses(processes, record);
  return processes.names;
}

}  // namespace

std::vector<std::wstring> RunningComponentPrograms() {
  std::vector<std::wstring> running;
  try {
    const std::vector<std::wstring> processes = RunningProcessNames();
    const repository::PanelPlaces places = repository::PanelPlaces::Find();
    for (const auto& program : places.Programs()) {
      // Keeps the text after the last backslash, e.g. "\Windows\a.exe" gives "a.exe"; a path
      // without one is kept whole, since npos + 1 wraps to 0.
      const std::wstring name = program.path.substr(program.path.find_last_of(L'\\') + 1);
      // A program listed twice among the places is added once.
      if (!name.empty() && Listed(processes, name) && !Listed(running, name)) running.push_back(name);
    }
  } catch (...) {
    LogText(kLogError, L"The running programs could not be listed");
  }
  return running;
}

std::vector<std::wstring> ProgramsNoLongerRunning(const std::vector<std::wstring>& before) {
  std::vector<std::wstring> stopped;
  try {
    const std::vector<std::wstring> processes = RunningProcessNames();
    for (const std::wstring& name : before)
      if (!Listed(processes, name)) stopped.push_back(name);
    std::sort(stopped.begin(), stopped.end(), OrvaUtils::CStringILess());
  } catch (...) {
    LogText(kLogError, L"The running programs could not be listed");
  }
  return stopped;
}

std::wstring ProgramList(const std::vector<std::wstring>& programs) {
  std::wstring list;
  for (const std::wstring& name : programs) list += (list.empty() ? L"" : L", ") + name;
  return list;
}
