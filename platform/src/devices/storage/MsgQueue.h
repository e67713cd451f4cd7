// Point-to-point message queues of this process. A queue's ends are waitable: a reading end while a
// message waits, a writing end while there is room.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "ce/storage.h"
#include "sync/waitable.h"

namespace ce::detail {

struct QueueCore {
  std::shared_ptr<Kernel> kernel;
  std::wstring foldedName;  // empty for an unnamed queue
  DWORD flags = 0;
  DWORD maxMessages = 0;    // 0: no limit
  DWORD maxBytes = 0;
  // Under the kernel's lock:
  std::deque<std::string> messages;
  DWORD peak = 0;
  WORD readers = 0;
  WORD writers = 0;

  bool Full() const { return maxMessages != 0 && messages.size() >= maxMessages; }
};

class QueueEnd : public Waitable {
 public:
  QueueEnd(std::shared_ptr<QueueCore> core, bool reader);
  ~QueueEnd() override;
  const char* Kind() const override { return "message queue"; }
  bool IsSignalled(WaitSlot&) override;
  const std::shared_ptr<QueueCore>& core() const { return core_; }
  bool reader() const { return reader_; }

 private:
  std::shared_ptr<QueueCore> core_;
  bool reader_;
};

// Puts a message into the queue without waiting; false when it is full or the message too large.
bool PostToQueue(QueueCore& core, std::string message);

}  // namespace ce::detail
