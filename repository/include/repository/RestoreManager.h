// Reads a repository file: loads the stored components (through the factory), checks free space
// and the archive's integrity, and restores the chosen components between the begin and end of
// the three resources; Close writes the collected files back. Every call runs on the caller's
// thread; one thread uses a manager at a time.
//
// A restore checks, then changes: before the first component is restored, every component to be
// restored declares its area (ComponentArea.h) and the whole plan is verified, so that a refused
// restore leaves the panel as it was.
#pragma once

#include <cstdint>
#include <functional>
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
  // Every component index.xml names, in its order, loading those not loaded yet; a name the factory
  // does not know is a generic component under that name. Loading failures pass out
  // (repository::Exception "Error while loading component", RuntimeOutdatedException as it is).
  const std::vector<RestoreComponent*>& GetComponents();
  // The component of that name, loaded when needed; none when it cannot be loaded. A component
  // that needs a newer program still throws RuntimeOutdatedException.
  RestoreComponent* GetComponent(const std::wstring& name);
  void AddComponentToRestore(RestoreComponent* component);
  void AddComponentsToRestore(const std::vector<RestoreComponent*>& components);

  // Every volume has the space the components to restore need: what they ask for on "\MMCMemory",
  // "\NANDFlash" and "\Temp", and on each volume their installations write to, the bytes written
  // beyond the files they replace or clear, and room for the largest replaced file beside its
  // replacement. A volume that is not there is skipped (Restore refuses it, naming it). Throws
  // what the plan finds wrong.
  bool HasEnoughSpace();
  // First the plan, refused with RepositoryMangerException (or the component's or resource's
  // exception) naming what is wrong: the archive's integrity ("Bad VRP file given"), each
  // component's own checks (made as it declares its area), the places of its area against those no
  // component may write (ProtectedPlaces.h), its area against its registry content and the entries
  // it installs, its stored boot entries and served folders (StoredValues.h), the installation
  // paths, each destination volume (there, writable, with room).
  // Then Restore (or RestoreFromClone for a clone) of each component to restore, in order, the
  // resources holding each to its area. A failing component ends the restore at once.
  // beforeFirstChange, when given, runs once the whole plan passed, before the first component.
  void Restore(const std::function<void()>& beforeFirstChange = {});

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
