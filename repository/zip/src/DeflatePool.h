// Deflates files on a few threads for the archive writer, which takes them back in the order they
// were queued and writes each as a raw entry: the archive holds the very bytes that one thread
// deflating file after file would write (same level, window, memory level and strategy, input fed
// in the same pieces). Deflated data held for files that are not the oldest is bounded by a budget;
// the oldest file streams, so one large file never has to fit in memory. A file larger than a block
// is deflated block by block on several threads at once (see FileDeflater).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FileDeflater.h"
#include "ce/handle.h"
#include "ce/sync.h"
#include "ce/types.h"

namespace zip::detail {

class DeflatePool {
 public:
  // What the writer learns of the oldest file once it has been opened.
  struct Opened {
    bool ok = false;  // false: the file could not be opened
    std::uint64_t size = 0;
    bool timeKnown = false;
    ce::FILETIME lastWrite{};
    bool text = false;  // deflate took the data for text (the entry's internal attribute)
  };

  // threads >= 1; budget: bytes of deflated data held for files other than the oldest.
  DeflatePool(unsigned threads, std::size_t budget);
  // Drops what is queued and waits for the threads to end.
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  // False when no thread could be started (the writer then deflates itself).
  bool IsRunning() const { return !threads_.empty(); }

  // `opened`: the file opened already (else a thread opens it).
  void Add(std::string entryName, std::wstring sourcePath, ce::UniqueHandle opened = {});
  std::size_t Queued();

  // An entry whose data the writer hands over block by block, queued behind the files: AddStream,
  // then AddStreamBlock for each block, the last one marked (see FileDeflater::DeflateGiven).
  void AddStream(std::string entryName, std::uint64_t size);
  void AddStreamBlock(std::vector<std::uint8_t> input, std::size_t dictionary, bool last);
  // Blocks of the oldest entry not yet handed to the writer whole.
  std::size_t FrontBlocksAhead();
  // Whether deflate took the oldest entry for text: known once a piece of it came.
  bool FrontText();
  // The oldest entry's next piece if there is one now; no wait.
  bool TryFrontPiece(std::vector<std::uint8_t>& piece);

  // The oldest file's entry name and source path.
  const std::string& FrontName();
  const std::wstring& FrontPath();
  // Waits until the oldest file has been opened (or found unreadable) and deflate has judged its
  // data text or binary (by its first block, as when the library deflates).
  Opened WaitFrontOpened();
  // Waits for the oldest file's next piece of deflated data; false once there is none left.
  bool NextFrontPiece(std::vector<std::uint8_t>& piece);
  // After the last piece: whether the file was read to its end; its CRC and size when it was.
  bool FrontResult(std::uint32_t& crc, std::uint64_t& size);
  void PopFront();
  // Drops every queued file and waits until no thread works on one (after an error).
  void Clear();

 private:
  struct Job;
  class Lock;

  static ce::DWORD ThreadMain(void* pool);
  void Work(ce::HANDLE wake);
  // The first block not yet taken, of the oldest file that has one (block 0 of a file not yet
  // opened); under the lock. False when there is none.
  bool Take(Job*& job, std::size_t& block);
  // Opens the file of block 0 and learns its blocks (a stream's are known already).
  bool Open(Job& job);
  void Deflate(Job& job, std::size_t block, ce::HANDLE wake, FileDeflater& deflater);
  // Records a block done and hands what is in order to the writer.
  void Finish(Job& job, std::size_t block, FileDeflater::Result result, FileDeflater& deflater);
  // Hands a piece over; a block other than the one the writer takes next waits while the budget is
  // spent. False when the file was dropped meanwhile.
  bool Emit(Job& job, std::size_t block, std::vector<std::uint8_t>& piece, bool text, ce::HANDLE wake);
  // Moves the blocks that are done, in order, to the writer's pieces; under the lock.
  void Advance(Job& job);
  // Every wake goes to the threads that wait for it, so that a busy pool signals nothing (on the
  // panel a signal wakes every waiting thread to look). All four are called under the lock.
  // Up to `count` threads waiting for work.
  void WakeIdle(std::size_t count);
  // The threads waiting for the budget: held data went to the writer, or the oldest file changed.
  void WakeBudget();
  void WakeWriter();
  // Every thread, whatever it waits for (the pool stops, or its files are dropped).
  void WakeThreads();
  // A wait of a thread on its own event, listed in `waiting` meanwhile; under the lock, which it
  // leaves while it sleeps.
  void Sleep(Lock& lock, std::vector<ce::HANDLE>& waiting, ce::HANDLE wake);
  // The writer's wait for a thread's progress.
  void SleepWriter(Lock& lock);
  Job& Front();

  ce::CRITICAL_SECTION section_{};
  ce::UniqueHandle writerWake_;              // auto-reset: a file made progress
  std::vector<ce::UniqueHandle> threadWake_;  // auto-reset, one per thread: work or budget came
  std::vector<ce::UniqueHandle> threads_;
  std::deque<std::unique_ptr<Job>> jobs_;    // oldest first
  std::size_t busy_ = 0;                     // threads working on a block
  std::size_t held_ = 0;                     // bytes of deflated data not yet taken by the writer
  std::size_t budget_;
  bool stopping_ = false;
  std::vector<ce::HANDLE> idle_;    // threads waiting for work
  std::vector<ce::HANDLE> waitingForBudget_;  // threads waiting for the budget
  bool writerWaiting_ = false;
};

}  // namespace zip::detail
