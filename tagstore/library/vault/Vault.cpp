#include "Vault.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "ce/devmgr.h"
#include "ce/ext.h"
#include "ce/handle.h"
#include "ce/library.h"
#include "ce/sync.h"
#include "tagvault/Tagvault.h"

namespace tagvault {
namespace {

constexpr const wchar_t* kSectionName = L"Tagvault shared data";

// Everything this process holds. Built on the first call; given back when the library is unloaded
// (the process detach).
class ProcessState {
 public:
  ~ProcessState() { Detach(); }

  // The mutex and the section of the current panel, made once per panel.
  bool Reach() {
    std::lock_guard guard(setup_);
    const ce::DWORD panel = ce::ext::PanelInstance();
    if (panel == 0) return false;
    if (vault_.shared && panel == panel_) return true;
    Release();  // handles of a panel this process no longer works on
    mutex_.reset(ce::CreateMutexW(nullptr, ce::FALSE, kMutexName));
    section_.reset(ce::CreateFileMappingW(ce::INVALID_HANDLE_VALUE, nullptr, ce::PAGE_READWRITE, 0,
                                          sizeof(SharedData), kSectionName));
    void* view =
        section_ ? ce::MapViewOfFile(section_.get(), ce::FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedData)) : nullptr;
    if (!mutex_ || !view) {
      Release();
      return false;
    }
    vault_.shared = static_cast<SharedData*>(view);
    panel_ = panel;
    return true;
  }

  ce::HANDLE mutex() const { return mutex_.get(); }
  ProcessVault& vault() { return vault_; }

 private:
  // The shared count loses what this process still held. On unloading the library the device it
  // opened goes too; at process exit the device goes with the process.
  void Detach() {
    if (!vault_.shared) return;
    if (vault_.opens > 0 && ce::WaitForSingleObject(mutex_.get(), ce::INFINITE) != ce::WAIT_FAILED) {
      SharedData& shared = *vault_.shared;
      shared.references -= std::min(shared.references, vault_.opens);
      vault_.opens = 0;
      const bool unloading = ce::GetModuleHandleW(L"Tagvault.dll") == nullptr;
      if (vault_.device.IsOpen()) {
        if (shared.devices > 0) --shared.devices;
        if (unloading) CloseEeprom(vault_.device);
      }
      if (unloading && shared.references == 0) RemoveDriverKey();
      ce::ReleaseMutex(mutex_.get());
    }
    Release();
  }

  void Release() {
    if (vault_.shared) ce::UnmapViewOfFile(vault_.shared);
    section_.reset();
    mutex_.reset();
    vault_ = ProcessVault{};
    panel_ = 0;
  }

  std::mutex setup_;
  ce::DWORD panel_ = 0;
  ce::UniqueHandle mutex_;
  ce::UniqueHandle section_;
  ProcessVault vault_;
};

ProcessState gProcess;

}  // namespace

VaultLock::VaultLock() {
  if (!gProcess.Reach()) return;
  const ce::DWORD wait = ce::WaitForSingleObject(gProcess.mutex(), ce::INFINITE);
  held_ = wait == ce::WAIT_OBJECT_0 || wait == ce::WAIT_ABANDONED;
}

VaultLock::~VaultLock() {
  if (held_) ce::ReleaseMutex(gProcess.mutex());
}

ProcessVault& VaultLock::vault() const { return gProcess.vault(); }

}  // namespace tagvault
