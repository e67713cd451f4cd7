// The restore road's two worker threads: the load thread opens a repository and reads its
// components, the restore thread checks space and integrity and restores. Each reports by posting
// one event to the main thread, which owns it from then on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RestoreEngine.h"
#include "WinCeOsImage17Helper.h"
#include "ce/ce.h"

struct SessionEvent {
  // The dialog receives an event as the message WM_USER + kind.
  enum Kind {
    kRestoreDone = 1,
    kRestoreError = 2,
    kOsImageRequired = 3,  // text: the image version another repository must hold
    kLoadError = 4,
    kLoadDone = 5,  // engine: the loaded repository
    kOs17FirstStepDone = 6,  // text: the manager's folder on the external disk; path: the repository
    kHelperAutorunFailed = 7,  // the restore goes on
  };
  Kind kind;
  std::wstring text;
  std::unique_ptr<RestoreEngine> engine;
  std::wstring path{};
  // kRestoreError: the image was written into the flash in part.
  bool nandChanged = false;
  // kRestoreError: the restore's checks had passed and it had begun to change the panel.
  bool changed = false;
};

// Hands an event to the main thread; callable from any thread. False when it could not be sent
// (the event is gone then).
using EventPoster = std::function<bool(std::unique_ptr<SessionEvent>)>;

// Owned and deleted by the thread that runs it.
struct LoadJob {
  std::wstring path;
  EventPoster post;
};
struct RestoreJob {
  RestoreEngine* engine = nullptr;  // stays with the session
  EventPoster post;
  // Set when the restore crosses image 17: its first part runs before the restore (a downgrade
  // ends after it). Stays with the session.
  WinCeOsImage17Helper* os17 = nullptr;
  std::wstring repositoryPath{};
  // Set when the restore writes an older image: the image's helper autorun is prepared once the
  // restore's checks passed, before its first change (a refused restore changes nothing).
  std::optional<std::wstring> helperAutorunImage{};
  // Names each work folder the restore makes in its record, before it is made; set for the
  // restore thread's run only.
  std::function<bool(const std::wstring&)> noteWorkFolder{};
  // The procedure's record, saved before its first part writes anything on the external disk (with
  // the place a downgrade moves the repository to); throws when it cannot be saved.
  std::function<void(const std::wstring& movedTo)> recordOs17{};
};

// Prepares the helper's autorun for the image (logged); false when a file step failed, which the
// technician must be told of.
bool SetHelperAutorunLogged(const std::wstring& imageVersion);

// Opens the repository and reads its components; null, the text for the technician and a log line
// when it cannot.
std::unique_ptr<RestoreEngine> LoadRepository(const std::wstring& path, std::wstring& error);
ce::DWORD LoadThreadProc(void* job);
ce::DWORD RestoreThreadProc(void* job);
