/*
 * Implements the shared helpers on top of the Fs() file system, the platform and logger singletons
 * and the registry: path joining, volume tests, level-filtered logging, finding an installed
 * program and copying a folder tree.
 */
#include "Support.h"

#include <memory>
#include <vector>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/Logger.h"
#include "OrvaUtils/PlatformInfo.h"

namespace repository::applications {

std::wstring Combine(const std::wstring& first, const std::wstring& second) {
  std::wstring out;
  Fs().Combine(out, first, second);
  return out;
}

bool IsOnVolume(const std::wstring& path, const std::wstring& volume) { return Fs().IsInsideDirectory(volume, path); }

int PanelKind() { return PlatformInfo::Instance().kind; }

void Log(std::int32_t level, const std::wstring& text) {
  Logger& logger = Logger::Instance();
  // Lower levels are more severe: with the logger at level 2, kLogError (1) is written and
  // kLogDebug (3) is not.
  if (logger.IsEnabled() && level <= logger.level) logger.Write(text, level);
}

std::wstring SearchInstallation(const std::wstring& defaultFolder, const std::wstring& launchValue,
                                const std::wstring& exeName) {
  if (Fs().FileExists(Combine(defaultFolder, exeName))) return defaultFolder;
  // Checking that the value exists first makes a missing autorun entry give an empty result
  // without opening the key.
  if (!OrvaUtils::Registry::ValueExists(ce::HKEY_LOCAL_MACHINE, L"init", launchValue)) return L"";
  std::wstring command, folder;
  {
    // The key is scoped so that it closes before the file system is checked.
    OrvaUtils::Registry::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init");
    OrvaUtils::Registry::GetString(init, launchValue, command);
  }
  Fs().GetDirectoryName(folder, command);
  // The executable must also be present in the command's folder; a folder that no longer holds it
  // gives an empty result.
  if (!folder.empty() && Fs().FileExists(Combine(folder, exeName))) return folder;
  return L"";
}

bool CopyTree(const std::wstring& destination, const std::wstring& source) {
  // The destination is created only when missing; existing files in it are kept unless the source
  // replaces them.
  if (!Fs().DirectoryExists(destination) && !Fs().CreateDirectory(destination)) return false;
  std::vector<OrvaUtils::IO::DirectoryEntry> entries;
  {
    // Entries are collected first and the iterator is destroyed before any copying or recursion
    // starts.
    std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
    Fs().CreateDirectoryIterator(it, source, L"*");
    while (it && it->HasNext()) entries.push_back(it->Next());
  }
  for (const auto& entry : entries) {
    const std::wstring from = Combine(source, entry.name), to = Combine(destination, entry.name);
    // Files are copied with replacement and folders recurse. The first failure returns false,
    // leaving whatever was already copied in place.
    if (entry.isFile ? !Fs().CopyReplacing(from, to, true) : !CopyTree(to, from)) return false;
  }
  return true;
}

}  // namespace repository::applications
