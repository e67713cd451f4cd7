// A small front end over the backup and restore managers, run as a panel process by the tests:
//   vrp backup FILE features|clone ITEM...   ITEM = NAME[;PARAMETER=VALUE]...
//   vrp restore FILE [ITEM...]               every stored component when none is named; prints
//                                            "reboot yes|no" and one "cleanup DIR" line per folder
//   vrp hold PATH                            keeps the panel file open until killed (\\hold.ready
//                                            tells it is open)
//   vrp cleanup DIR...                       the clean-up after the restart
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/file.h"
#include "repository/BackupManager.h"
#include "repository/RestoreManager.h"
#include "system/SystemComponents.h"

namespace {

// Command-line driver that the tests run as a panel process to exercise the backup and restore
// managers. main registers the system components and dispatches on the first argument. Parse turns
// each ITEM into a Request whose name picks a component and whose parameters are set on it before
// backup or restore. Results go to stdout as lines the tests read. Any OrvaUtils exception becomes
// a "vrp:" line on stderr with exit code 1, and an unrecognised or short command line exits with
// 2.
struct Request {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> parameters;
};

// Splits on ';'. The first piece is the name, and later pieces become parameters split at their
// first '=', so "Tool;A=b=c;junk" gives name Tool, parameter A with value "b=c", and drops "junk".
// The loop runs while start <= size, so a trailing ';' yields one more empty piece, which is
// ignored; empty text gives an empty name.
Request Parse(const std::string& text) {
  Request request;
  const std::wstring wide = OrvaUtils::Utf8ToWide(text);
  std::size_t start = 0;
  bool first = true;
  while (start <= wide.size()) {
    std::size_t end = wide.find(L';', start);
    if (end == std::wstring::npos) end = wide.size();
    const std::wstring piece = wide.substr(start, end - start);
    if (first) {
      request.name = piece;
      first = false;
    } else if (auto eq = piece.find(L'='); eq != std::wstring::npos) {
      request.parameters.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
    start = end + 1;
  }
  return request;
}

int Backup(const std::wstring& file, bool clone, const std::vector<Request>& requests) {
  repository::BackupManager manager(file);
  for (const Request& request : requests) {
    repository::Component* component = manager.CreateComponent(request.name);
    for (const auto& [name, value] : request.parameters) component->SetParameter(name, value);
    manager.AddComponent(component);
  }
  // Only the literal "clone" selects BackupForClone; any other word makes a normal backup.
  clone ? manager.BackupForClone() : manager.Backup();
  manager.Close();
  // The count is that of the requested items, not of anything the manager reports.
  std::printf("backed up %zu\n", requests.size());
  return 0;
}

int Restore(const std::wstring& file, const std::vector<Request>& requests) {
  repository::RestoreManager manager(file);
  // A damaged repository stops before any component is chosen.
  if (!manager.IsValid()) throw OrvaUtils::Exception(L"damaged repository");
  std::vector<repository::RestoreComponent*> chosen;
  // With no ITEM, every stored component is restored as stored. A named component that is missing
  // throws before Restore runs, so nothing is restored.
  if (requests.empty()) {
    chosen = manager.GetComponents();
  } else {
    for (const Request& request : requests) {
      repository::RestoreComponent* component = manager.GetComponent(request.name);
      if (!component) throw OrvaUtils::Exception(L"no component " + request.name);
      for (const auto& [name, value] : request.parameters) component->SetParameter(name, value);
      chosen.push_back(component);
    }
  }
  manager.AddComponentsToRestore(chosen);
  // The space check runs after the choice and before Restore, so a shortage throws with nothing
  // restored.
  if (!manager.HasEnoughSpace()) throw OrvaUtils::Exception(L"not enough space");
  manager.Restore();
  manager.Close();
  std::printf("reboot %s\n", manager.IsRebootRequired() ? "yes" : "no");
  std::vector<std::wstring> cleanup;
  // Each directory returned here is printed for a later "vrp cleanup" run.
  manager.GetCleanupDirectories(cleanup);
  for (const auto& dir : cleanup) std::printf("cleanup %s\n", OrvaUtils::WideToUtf8(dir).c_str());
  return 0;
}

int Hold(const std::wstring& path) {
  // The file is opened with read sharing only, and a failed open returns 1 without creating the
  // ready file.
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr, ce::OPEN_EXISTING,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return 1;
  // Tells the test the file is open.
  ce::HANDLE ready = ce::CreateFileW(L"\\hold.ready", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                     ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(ready);
  // Never returns; the process and its handle live until the test kills it.
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  repository::RegisterSystemComponents();
  try {
    if (args.size() >= 3 && args[0] == "backup") {
      std::vector<Request> requests;
      for (std::size_t i = 3; i < args.size(); ++i) requests.push_back(Parse(args[i]));
      return Backup(OrvaUtils::Utf8ToWide(args[1]), args[2] == "clone", requests);
    }
    if (args.size() >= 2 && args[0] == "restore") {
      std::vector<Request> requests;
      for (std::size_t i = 2; i < args.size(); ++i) requests.push_back(Parse(args[i]));
      return Restore(OrvaUtils::Utf8ToWide(args[1]), requests);
    }
    // hold takes exactly one path; extra arguments fall through to the usage message.
    if (args.size() == 2 && args[0] == "hold") return Hold(OrvaUtils::Utf8ToWide(args[1]));
    if (args.size() >= 2 && args[0] == "cleanup") {
      // cleanup takes one or more directories and runs without any manager.
      for (std::size_t i = 1; i < args.size(); ++i)
        OrvaUtils::IO::IFileSystem::Instance()->CleanupDirectory(OrvaUtils::Utf8ToWide(args[i]));
      return 0;
    }
  } catch (const OrvaUtils::Exception& e) {
    std::fprintf(stderr, "vrp: %s\n", OrvaUtils::WideToUtf8(e.GetMessage()).c_str());
    return 1;
  }
  std::fprintf(stderr, "usage: vrp backup|restore|hold|cleanup ...\n");
  return 2;
}
