#include "BackupEngine.h"

#include "FixedPaths.h"
#include "Log.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/ce.h"
#include "ce/handle.h"

namespace {
BackupEngineFactory& Factory() {
  static BackupEngineFactory factory;
  return factory;
}

std::wstring NotePath() { return std::wstring(GetManagerFolder()) + L"\\PartialBackup.txt"; }

// The note: the partial file's panel path in UTF-8.
void WriteNote(const std::wstring& partial) {
  const std::string text = OrvaUtils::WideToUtf8(partial);
  ce::UniqueHandle file(ce::CreateFileW(NotePath().c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                        ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  ce::DWORD written = 0;
  const ce::DWORD size = static_cast<ce::DWORD>(text.size());
  if (!file || !ce::WriteFile(file.get(), text.data(), size, &written, nullptr) || written != size)
    LogText(kLogError, L"Cannot note the partial backup file " + partial + L" in " + NotePath());
}

std::wstring ReadNote() {
  ce::UniqueHandle file(ce::CreateFileW(NotePath().c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr,
                                        ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return L"";
  char text[4 * ce::MAX_PATH] = {0};
  ce::DWORD read = 0;
  if (!ce::ReadFile(file.get(), text, sizeof text, &read, nullptr)) return L"";
  return OrvaUtils::Utf8ToWide(std::string(text, read));
}

// Notes the partial file of each backup before it is opened.
class NotedBackupEngine : public BackupEngine {
 public:
  explicit NotedBackupEngine(std::unique_ptr<BackupEngine> engine) : engine_(std::move(engine)) {}
  repository::Component* CreateComponent(const std::wstring& name) override { return engine_->CreateComponent(name); }
  void AddComponent(repository::Component* component) override { engine_->AddComponent(component); }
  void SetRepositoryFile(const std::wstring& path) override {
    RemoveInterruptedBackup();
    WriteNote(path);
    engine_->SetRepositoryFile(path);
  }
  void Backup() override { engine_->Backup(); }
  void BackupForClone() override { engine_->BackupForClone(); }
  // A finished backup's partial file has its final name: the note goes with it. A backup that fails
  // here keeps the note, so the next start removes what the failure left.
  void Close() override {
    engine_->Close();
    ce::DeleteFileW(NotePath().c_str());
  }

 private:
  std::unique_ptr<BackupEngine> engine_;
};

}  // namespace

std::unique_ptr<BackupEngine> CreateBackupEngine() {
  return std::make_unique<NotedBackupEngine>(Factory() ? Factory()() : CreateRepositoryBackupEngine());
}

bool RemoveInterruptedBackup() {
  const std::wstring partial = ReadNote();
  auto& fs = *OrvaUtils::IO::IFileSystem::Instance();
  if (fs.FileExists(NotePath())) ce::DeleteFileW(NotePath().c_str());
  // Only a partial repository file is ever removed on the note's word.
  const std::wstring suffix = L".vrp.part";
  if (partial.size() <= suffix.size() ||
      !OrvaUtils::EqualsNoCase(partial.substr(partial.size() - suffix.size()), suffix) || !fs.FileExists(partial))
    return false;
  std::wstring aside;
  const bool removed = fs.DeleteOrRename(aside, partial);
  LogText(kLogInfo, L"A backup was interrupted; its partial file " + partial +
                        (removed ? L" is removed" : L" cannot be removed"));
  return removed;
}

BackupEngineFactory ReplaceBackupEngineFactory(BackupEngineFactory factory) {
  BackupEngineFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}
