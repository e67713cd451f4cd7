#include "repository/TempDirectory.h"

#include <mutex>

#include "Support.h"
#include "ce/file.h"
#include "ce/time.h"
#include "repository/Exceptions.h"

namespace repository {

namespace {

struct Observer {
  std::mutex mutex;
  WorkFolderObserver observer;
};
Observer& TheObserver() {
  static auto* observer = new Observer;  // folders may be made from atexit code
  return *observer;
}

}  // namespace

void SetWorkFolderObserver(WorkFolderObserver observer) {
  Observer& o = TheObserver();
  std::lock_guard lock(o.mutex);
  o.observer = std::move(observer);
}

void NoteWorkFolder(const std::wstring& folder) {
  Observer& o = TheObserver();
  std::lock_guard lock(o.mutex);
  if (o.observer) o.observer(folder);
}

TempDirectory& TempDirectory::Instance() {
  static TempDirectory instance;
  return instance;
}

TempDirectory::TempDirectory() : root_(DefaultRoot()) {
  if (!ce::CreateDirectoryW(root_.c_str(), nullptr) && ce::GetLastError() != ce::ERROR_ALREADY_EXISTS)
    throw Exception(L"Error in creating tmp directory");
}

void TempDirectory::CreateUniqueSubdirectory(std::wstring& out) {
  static std::once_flag seeded;
  std::call_once(seeded, [] { ce::srand(ce::GetTickCount()); });
  auto& fs = detail::Fs();
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::wstring path;
    fs.Combine(path, root_, std::to_wstring(ce::rand()));
    if (fs.DirectoryExists(path)) continue;
    fs.CreateDirectory(path);
    NoteWorkFolder(path);
    out = path;
    return;
  }
  throw Exception(L"Cannot create tmp dir");
}

}  // namespace repository
