// Reads a repository file: loads the stored components (through the factory), checks free space
// and the archive's integrity, and restores the chosen components between the begin and end of
// the three resources; Close writes the collected files back. Every call runs on the caller's
// thread; one thread uses a manager at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "repository/Component.h"

namespace repository {

class RestoreManagerImpl;

class RestoreManager {
 public:
  // RepositoryMangerException "Bad VRP file given" when the archive cannot be opened; the
  // ResourceException and RuntimeOutdatedException of a missing, damaged or too new index.xml.
  explicit RestoreManager(const std::wstring& repositoryFile);
  // The archive held in memory; the bytes must outlive the manager.
  explicit RestoreManager(const std::vector<std::uint8_t>& bytes);
  // Close, with any failure dropped.
  ~RestoreManager();
  RestoreManager(const RestoreManager&) = delete;
  RestoreManager& operator=(const RestoreManager&) = delete;

  // Every entry reads back with a matching checksum.
  bool IsValid();
  bool IsClone();
  // Every component index.xml names, loading those not loaded yet; loading failures pass out
  // (repository::Exception "Error while loading component", RuntimeOutdatedException as it is).
  const std::vector<RestoreComponent*>& GetComponents();
  // The component of that name, loaded when needed; none when it cannot be loaded. A component
  // that needs a newer program still throws RuntimeOutdatedException.
  RestoreComponent* GetComponent(const std::wstring& name);
  void AddComponentToRestore(RestoreComponent* component);
  void AddComponentsToRestore(const std::vector<RestoreComponent*>& components);

  // Every volume ("\MMCMemory", "\NANDFlash", "\Temp") has the space the components to restore
  // ask for; a volume that is not ready (error 21) is skipped.
  bool HasEnoughSpace();
  // Restore (or RestoreFromClone for a clone) of each component to restore, in order. A failing
  // component ends the restore at once.
  void Restore();

  void GetCleanupDirectories(std::vector<std::wstring>& out);
  void GetRegistryKeys(std::vector<std::wstring>& out);
  bool IsRebootRequired();

  // Runs once: ends the resources (the registry is flushed, the collected files written back),
  // closes the archive and deletes the loaded components. Failures of the write-back pass out.
  void Close();

 private:
  std::unique_ptr<RestoreManagerImpl> impl_;
};

}  // namespace repository
