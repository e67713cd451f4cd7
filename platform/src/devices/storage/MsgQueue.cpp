/*
 * Message queues held in this process. A QueueCore keeps the messages, the limits and counts of
 * the reading and writing ends; each handle is a QueueEnd sharing that core. A named core is found
 * again through a name table that holds it only weakly, so the queue goes with the last end. All
 * message and count changes happen under the core's kernel lock and end with a wake. Ends are
 * waitable, and ReadMsgQueue and WriteMsgQueue wait on their own handle and retry until a try
 * succeeds or the wait fails.
 */
#include "devices/storage/MsgQueue.h"

#include <cstring>
#include <map>
#include <mutex>

#include "ce/sync.h"

namespace ce::detail {
namespace {

struct Names {
  std::mutex mutex;
  std::map<std::wstring, std::weak_ptr<QueueCore>> queues;
};
// Allocated once and never freed, so the table outlives static destruction.
Names& TheNames() {
  static auto* names = new Names;
  return *names;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE NewEnd(const std::shared_ptr<QueueCore>& core, bool reader) {
  return AddHandle(std::make_shared<QueueEnd>(core, reader));
}

bool ValidOptions(const MSGQUEUEOPTIONS* options) {
  return options && options->dwSize == sizeof(MSGQUEUEOPTIONS) && options->cbMaxMessage != 0;
}

}  // namespace

// Counts the end on its core under the kernel lock, the same lock GetMsgQueueInfo reads the counts
// under.
QueueEnd::QueueEnd(std::shared_ptr<QueueCore> core, bool reader) : Waitable(core->kernel), core_(std::move(core)), reader_(reader) {
  Kernel::Lock lock(kernel());
  if (reader_) {
    ++core_->readers;
  } else {
    ++core_->writers;
  }
}

// The wake lets waiters look at the queue again once an end is gone.
QueueEnd::~QueueEnd() {
  Kernel::Lock lock(kernel());
  if (reader_) {
    --core_->readers;
  } else {
    --core_->writers;
  }
  lock.Wake();
}

// A reading end is signalled while a message waits; a writing end while the queue has room, which
// is always when maxMessages is 0.
bool QueueEnd::IsSignalled(WaitSlot&) { return reader_ ? !core_->messages.empty() : !core_->Full(); }

// maxBytes is set once at creation, so the size is checked before taking the lock. peak records
// the largest number of messages ever queued at once, for dwMaxQueueMessages.
bool PostToQueue(QueueCore& core, std::string message) {
  if (message.size() > core.maxBytes) return false;
  Kernel::Lock lock(*core.kernel);
  if (core.Full()) return false;
  core.messages.push_back(std::move(message));
  core.peak = std::max<DWORD>(core.peak, static_cast<DWORD>(core.messages.size()));
  lock.Wake();
  return true;
}

}  // namespace ce::detail

namespace ce {

using detail::Kernel;
using detail::QueueCore;
using detail::QueueEnd;

// A name is folded to ignore case and must be non-empty, at most MAX_PATH long and without a
// backslash; a null name makes an unnamed queue that never enters the table. Opening an existing
// named queue keeps the options it was made with; only the read access of the new end comes from
// this call.
HANDLE CreateMsgQueue(LPCWSTR name, MSGQUEUEOPTIONS* options) {
  if (!detail::ValidOptions(options)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool reader = options->bReadAccess != FALSE;
  std::wstring folded = name ? detail::FoldCase(name) : std::wstring();
  if (name && (folded.empty() || folded.size() > MAX_PATH || folded.find(L'\\') != std::wstring::npos)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::shared_ptr<QueueCore> core;
  bool existed = false;
  auto& names = detail::TheNames();
  std::lock_guard lock(names.mutex);
  if (!folded.empty()) {
    auto it = names.queues.find(folded);
    if (it != names.queues.end()) core = it->second.lock();
    existed = core != nullptr;
  }
  if (!core) {
    core = std::make_shared<QueueCore>();
    core->kernel = Kernel::ForCurrentPanel();
    core->foldedName = folded;
    core->flags = options->dwFlags;
    core->maxMessages = options->dwMaxMessages;
    core->maxBytes = options->cbMaxMessage;
    if (!folded.empty()) names.queues[folded] = core;
  }
  // Drops names whose queues have all closed, so the table only grows with live queues.
  for (auto it = names.queues.begin(); it != names.queues.end();)  // forget queues that are gone
    it = it->second.expired() ? names.queues.erase(it) : std::next(it);
  HANDLE handle = detail::NewEnd(core, reader);
  // Set after the end is made, so a caller can tell a new queue from one opened by name.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Makes another end on the same core in whichever direction the options ask, whatever the
// direction of the handle given.
HANDLE OpenMsgQueue(HANDLE /*sourceProcess*/, HANDLE queue, MSGQUEUEOPTIONS* options) {
  auto end = detail::LookupHandleAs<QueueEnd>(queue);
  if (!end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!options || options->dwSize != sizeof(MSGQUEUEOPTIONS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return detail::NewEnd(end->core(), options->bReadAccess != FALSE);
}

// The front message is copied and removed in one step under the lock. A message larger than the
// buffer fails with ERROR_INSUFFICIENT_BUFFER and stays at the front. A timeout of 0 never waits;
// any other wait uses the reading end's signal.
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeout, DWORD* flags) {
  if (bytesRead) *bytesRead = 0;
  if (flags) *flags = 0;
  auto end = detail::LookupHandleAs<QueueEnd>(queue);
  if (!end) return detail::Fail(ERROR_INVALID_HANDLE);
  if (!end->reader()) return detail::Fail(ERROR_ACCESS_DENIED);
  if (!buffer || !bytesRead) return detail::Fail(ERROR_INVALID_PARAMETER);
  auto& core = *end->core();
  for (;;) {
    {
      Kernel::Lock lock(*core.kernel);
      if (!core.messages.empty()) {
        auto& message = core.messages.front();
        if (message.size() > bufferSize) return detail::Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(buffer, message.data(), message.size());
        *bytesRead = static_cast<DWORD>(message.size());
        core.messages.pop_front();
        lock.Wake();
        return TRUE;
      }
    }
    if (timeout == 0) return detail::Fail(ERROR_TIMEOUT);
    DWORD waited = WaitForSingleObject(queue, timeout);
    if (waited == WAIT_TIMEOUT) return detail::Fail(ERROR_TIMEOUT);
    if (waited != WAIT_OBJECT_0) return FALSE;
    // Another reader may have taken the message: look again (waiting afresh if need be).
  }
}

// The data is copied once, before the loop; each try then puts it in without waiting, and a full
// queue waits on the writing end, which becomes signalled when a reader frees room.
BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD dataSize, DWORD timeout, DWORD /*flags*/) {
  auto end = detail::LookupHandleAs<QueueEnd>(queue);
  if (!end) return detail::Fail(ERROR_INVALID_HANDLE);
  if (end->reader()) return detail::Fail(ERROR_ACCESS_DENIED);
  if (!buffer && dataSize) return detail::Fail(ERROR_INVALID_PARAMETER);
  auto& core = *end->core();
  if (dataSize > core.maxBytes) return detail::Fail(ERROR_INSUFFICIENT_BUFFER);
  std::string message(static_cast<const char*>(buffer), dataSize);
  for (;;) {
    if (detail::PostToQueue(core, message)) return TRUE;
    if (timeout == 0) return detail::Fail(ERROR_TIMEOUT);
    DWORD waited = WaitForSingleObject(queue, timeout);
    if (waited == WAIT_TIMEOUT) return detail::Fail(ERROR_TIMEOUT);
    if (waited != WAIT_OBJECT_0) return FALSE;
  }
}

// All fields are taken under one lock, so they describe the same moment.
BOOL GetMsgQueueInfo(HANDLE queue, MSGQUEUEINFO* info) {
  auto end = detail::LookupHandleAs<QueueEnd>(queue);
  if (!end) return detail::Fail(ERROR_INVALID_HANDLE);
  if (!info || info->dwSize != sizeof(MSGQUEUEINFO)) return detail::Fail(ERROR_INVALID_PARAMETER);
  auto& core = *end->core();
  Kernel::Lock lock(*core.kernel);
  info->dwFlags = core.flags;
  info->dwMaxMessages = core.maxMessages;
  info->cbMaxMessage = core.maxBytes;
  info->dwCurrentMessages = static_cast<DWORD>(core.messages.size());
  info->dwMaxQueueMessages = core.peak;
  info->wNumReaders = core.readers;
  info->wNumWriters = core.writers;
  return TRUE;
}

// The type check keeps this call from closing handles of other kinds.
BOOL CloseMsgQueue(HANDLE queue) {
  if (!detail::LookupHandleAs<QueueEnd>(queue)) return detail::Fail(ERROR_INVALID_HANDLE);
  return detail::RemoveHandle(queue) ? TRUE : FALSE;
}

}  // namespace ce
