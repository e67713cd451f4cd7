#include "DeflatePool.h"

#include <algorithm>

#include "ZipSupport.h"
#include "ce/file.h"

namespace zip::detail {

struct DeflatePool::Job {
  // A block's pieces wait here while a block before it is not done.
  struct Block {
    std::deque<std::vector<std::uint8_t>> pieces;
    bool done = false;
    bool ok = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> input;  // a stream's: the dictionary, then the block
    std::size_t dictionary = 0;
  };

  Job() { ce::InitializeCriticalSection(&reading); }
  ~Job() { ce::DeleteCriticalSection(&reading); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  std::string name;
  std::wstring path;
  ce::UniqueHandle file;  // opened by the writer already, else by the thread that takes block 0
  ce::CRITICAL_SECTION reading{};  // one read at a time from the shared handle
  std::uint64_t readAt = 0;        // where the handle stands: a file is opened at its start
  bool opened = false;  // the fields below Opened are set
  bool stream = false;  // its blocks come from the writer
  bool complete = false;  // every block is known
  Opened info;
  std::deque<Block> blocks;
  std::size_t taken = 0;     // blocks taken by a thread
  std::size_t finished = 0;  // blocks done
  std::size_t emitting = 0;  // the block whose pieces go to the writer as they come
  std::deque<std::vector<std::uint8_t>> pieces;
  bool done = false;     // no piece will follow
  bool readOk = false;   // read to its end and deflated
  bool dropped = false;  // Clear came first: the threads leave it
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

class DeflatePool::Lock {
 public:
  explicit Lock(ce::CRITICAL_SECTION& section) : section_(section) { ce::EnterCriticalSection(&section_); }
  ~Lock() { ce::LeaveCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Around a wait.
  void Leave() { ce::LeaveCriticalSection(&section_); }
  void Enter() { ce::EnterCriticalSection(&section_); }

 private:
  ce::CRITICAL_SECTION& section_;
};

namespace {

struct ThreadStart {
  DeflatePool* pool;
  ce::HANDLE wake;
};

}  // namespace

DeflatePool::DeflatePool(unsigned threads, std::size_t budget) : budget_(budget) {
  ce::InitializeCriticalSection(&section_);
  writerWake_.reset(ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr));
  if (!writerWake_) return;
  for (unsigned i = 0; i < threads; ++i) {
    ce::UniqueHandle wake(ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr));
    if (!wake) break;
    auto* start = new ThreadStart{this, wake.get()};
    ce::UniqueHandle thread(ce::CreateThread(nullptr, 0, &DeflatePool::ThreadMain, start, 0, nullptr));
    if (!thread) {
      delete start;
      break;
    }
    threadWake_.push_back(std::move(wake));
    threads_.push_back(std::move(thread));
  }
}

DeflatePool::~DeflatePool() {
  Clear();
  {
    Lock lock(section_);
    stopping_ = true;
    WakeThreads();
  }
  for (ce::UniqueHandle& thread : threads_) ce::WaitForSingleObject(thread.get(), ce::INFINITE);
  threads_.clear();
  threadWake_.clear();
  writerWake_.reset();
  ce::DeleteCriticalSection(&section_);
}

ce::DWORD DeflatePool::ThreadMain(void* parameter) {
  auto* start = static_cast<ThreadStart*>(parameter);
  DeflatePool* pool = start->pool;
  ce::HANDLE wake = start->wake;
  delete start;
  pool->Work(wake);
  return 0;
}

void DeflatePool::WakeThreads() {
  for (ce::UniqueHandle& wake : threadWake_) ce::SetEvent(wake.get());
}

void DeflatePool::WakeIdle(std::size_t count) {
  for (; count > 0 && !idle_.empty(); --count) {
    ce::SetEvent(idle_.back());
    idle_.pop_back();
  }
}

void DeflatePool::WakeBudget() {
  for (ce::HANDLE wake : waitingForBudget_) ce::SetEvent(wake);
  waitingForBudget_.clear();
}

void DeflatePool::WakeWriter() {
  if (!writerWaiting_) return;
  writerWaiting_ = false;
  ce::SetEvent(writerWake_.get());
}

void DeflatePool::Sleep(Lock& lock, std::vector<ce::HANDLE>& waiting, ce::HANDLE wake) {
  waiting.push_back(wake);
  lock.Leave();
  ce::WaitForSingleObject(wake, ce::INFINITE);
  lock.Enter();
  // Woken by WakeThreads, or by a signal left from before: still listed.
  const auto listed = std::find(waiting.begin(), waiting.end(), wake);
  if (listed != waiting.end()) waiting.erase(listed);
}

void DeflatePool::SleepWriter(Lock& lock) {
  writerWaiting_ = true;
  lock.Leave();
  ce::WaitForSingleObject(writerWake_.get(), ce::INFINITE);
  lock.Enter();
}

void DeflatePool::Work(ce::HANDLE wake) {
  FileDeflater deflater;  // one stream for every block this thread takes
  Lock lock(section_);
  while (true) {
    if (stopping_) return;
    Job* job = nullptr;
    std::size_t block = 0;
    if (!Take(job, block)) {
      Sleep(lock, idle_, wake);
      continue;
    }
    ++busy_;
    lock.Leave();
    Deflate(*job, block, wake, deflater);
    lock.Enter();
    --busy_;
    WakeWriter();  // Clear may wait for the threads to let go
  }
}

bool DeflatePool::Take(Job*& job, std::size_t& block) {
  // The oldest blocks first: the block the writer waits for is always taken before any after it.
  for (auto& queued : jobs_) {
    Job& candidate = *queued;
    if (candidate.dropped || candidate.done) continue;
    if (!candidate.opened && !candidate.stream ? candidate.taken == 0 : candidate.taken < candidate.blocks.size()) {
      job = &candidate;
      block = candidate.taken++;
      return true;
    }
  }
  return false;
}

bool DeflatePool::Open(Job& job) {
  Opened info;
  if (!job.file) job.file.reset(OpenSourceFile(job.path));
  ce::HANDLE file = job.file.get();
  if (job.file) {
    info.ok = true;
    ce::DWORD high = 0;
    ce::DWORD low = ce::GetFileSize(file, &high);
    info.size = (static_cast<std::uint64_t>(high) << 32) | low;
    info.timeKnown = ce::GetFileTime(file, nullptr, nullptr, &info.lastWrite) != ce::FALSE;
  }
  {
    Lock lock(section_);
    job.info = info;
    job.opened = true;
    // Full blocks, then the rest to the file's end (maybe none).
    if (info.ok) job.blocks.resize(static_cast<std::size_t>(info.size / FileDeflater::kBlockSize) + 1);
    job.complete = true;
    if (!info.ok) job.done = true;
    WakeWriter();
    if (job.blocks.size() > 1) WakeIdle(job.blocks.size() - 1);
  }
  return info.ok;
}

void DeflatePool::Deflate(Job& job, std::size_t block, ce::HANDLE wake, FileDeflater& deflater) {
  if (job.stream) {
    Job::Block* given = nullptr;  // stays in place while blocks are added behind it
    {
      Lock lock(section_);
      given = &job.blocks[block];
    }
    const FileDeflater::Result result = deflater.DeflateGiven(
        given->input, given->dictionary, block, [&](std::vector<std::uint8_t>& piece, std::size_t size, bool text) {
          std::vector<std::uint8_t> out(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size));
          return Emit(job, block, out, text, wake);
        });
    Finish(job, block, result, deflater);
    return;
  }
  if (block == 0 && !Open(job)) return;
  const bool single = block + 1 < job.blocks.size();
  ce::HANDLE file = job.file.get();
  // Blocks read from the one handle in turns, each from its own place.
  const FileDeflater::Reader read = [&job, file](std::uint64_t offset, std::uint8_t* out, std::size_t want,
                                                 std::size_t& got) {
    Lock lock(job.reading);
    if (offset != job.readAt) {
      ce::LONG high = static_cast<ce::LONG>(offset >> 32);
      ce::SetLastError(0);
      const ce::DWORD low =
          ce::SetFilePointer(file, static_cast<ce::LONG>(offset & 0xFFFFFFFFu), &high, ce::FILE_BEGIN);
      if (low == ce::INVALID_SET_FILE_POINTER && ce::GetLastError() != 0) return false;
    }
    ce::DWORD n = 0;
    if (!ce::ReadFile(file, out, static_cast<ce::DWORD>(want), &n, nullptr)) return false;
    job.readAt = offset + n;
    got = n;
    return true;
  };
  const FileDeflater::Result result = deflater.DeflateBlocks(
      read, block, single, [&](std::vector<std::uint8_t>& piece, std::size_t size, bool text) {
        // A full piece is handed over as it is; the last one of a block, mostly small, as a copy of
        // its size, so the deflater keeps its buffer and need not clear a new one for each file.
        std::vector<std::uint8_t> out;
        if (size == piece.size())
          out = std::move(piece);
        else
          out.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size));
        return Emit(job, block, out, text, wake);
      });
  Finish(job, block, result, deflater);
}

void DeflatePool::Finish(Job& job, std::size_t block, FileDeflater::Result result, FileDeflater& deflater) {
  {
    Lock lock(section_);
    Job::Block& done = job.blocks[block];
    done.input = std::vector<std::uint8_t>();
    done.done = true;
    done.ok = result == FileDeflater::Result::kDone;
    done.crc = deflater.Crc();
    done.size = deflater.Size();
    if (block == 0) job.info.text = deflater.Text();
    // The file is closed once its last block has been read.
    if (++job.finished == job.blocks.size() && job.complete) job.file.reset();
    if (!job.dropped) Advance(job);
    WakeWriter();
    WakeBudget();  // a block waiting for the budget may be the one the writer takes next now
  }
}

void DeflatePool::Advance(Job& job) {
  while (!job.done && job.emitting < job.blocks.size() && job.blocks[job.emitting].done) {
    Job::Block& block = job.blocks[job.emitting];
    if (!block.ok) {
      job.done = true;  // readOk stays false
      return;
    }
    job.crc = job.emitting == 0 ? block.crc
                                : static_cast<std::uint32_t>(crc32_combine(job.crc, block.crc,
                                                                           static_cast<z_off_t>(block.size)));
    job.size += block.size;
    ++job.emitting;
    if (job.emitting == job.blocks.size() && job.complete) {
      job.done = true;
      job.readOk = true;
      return;
    }
    if (job.emitting == job.blocks.size()) return;  // a stream's next block is to come
    // The next block's pieces so far go to the writer; the rest follow as they come.
    Job::Block& next = job.blocks[job.emitting];
    for (auto& piece : next.pieces) job.pieces.push_back(std::move(piece));
    next.pieces.clear();
  }
}

bool DeflatePool::Emit(Job& job, std::size_t block, std::vector<std::uint8_t>& piece, bool text, ce::HANDLE wake) {
  {
    Lock lock(section_);
    // The block the writer takes next never waits, so the writer always has something to take.
    while (!job.dropped && held_ > 0 && held_ + piece.size() > budget_ &&
           (&Front() != &job || block != job.emitting)) {
      Sleep(lock, waitingForBudget_, wake);
    }
    if (job.dropped) return false;
    // Known from the first piece on: deflate judges the data by the file's first block.
    if (block == 0 && job.pieces.empty()) job.info.text = text;
    held_ += piece.size();
    if (block == job.emitting)
      job.pieces.push_back(std::move(piece));
    else
      job.blocks[block].pieces.push_back(std::move(piece));
    WakeWriter();
  }
  return true;
}

void DeflatePool::Add(std::string entryName, std::wstring sourcePath, ce::UniqueHandle opened) {
  auto job = std::make_unique<Job>();
  job->name = std::move(entryName);
  job->path = std::move(sourcePath);
  job->file = std::move(opened);
  Lock lock(section_);
  jobs_.push_back(std::move(job));
  WakeIdle(1);
}

void DeflatePool::AddStream(std::string entryName, std::uint64_t size) {
  auto job = std::make_unique<Job>();
  job->name = std::move(entryName);
  job->stream = true;
  job->opened = true;
  job->info.ok = true;
  job->info.size = size;
  Lock lock(section_);
  jobs_.push_back(std::move(job));
}

void DeflatePool::AddStreamBlock(std::vector<std::uint8_t> input, std::size_t dictionary, bool last) {
  {
    Lock lock(section_);
    Job& job = *jobs_.back();
    Job::Block block;
    block.input = std::move(input);
    block.dictionary = dictionary;
    job.blocks.push_back(std::move(block));
    job.complete = last;
    WakeIdle(1);
  }
}

std::size_t DeflatePool::FrontBlocksAhead() {
  Lock lock(section_);
  return Front().blocks.size() - Front().emitting;
}

bool DeflatePool::FrontText() {
  Lock lock(section_);
  return Front().info.text;
}

bool DeflatePool::TryFrontPiece(std::vector<std::uint8_t>& piece) {
  {
    Lock lock(section_);
    Job& job = Front();
    if (job.pieces.empty()) return false;
    piece = std::move(job.pieces.front());
    job.pieces.pop_front();
    held_ -= piece.size();
    WakeBudget();
  }
  return true;
}

std::size_t DeflatePool::Queued() {
  Lock lock(section_);
  return jobs_.size();
}

DeflatePool::Job& DeflatePool::Front() { return *jobs_.front(); }

const std::string& DeflatePool::FrontName() {
  Lock lock(section_);
  return Front().name;
}

const std::wstring& DeflatePool::FrontPath() {
  Lock lock(section_);
  return Front().path;
}

DeflatePool::Opened DeflatePool::WaitFrontOpened() {
  Lock lock(section_);
  while (!Front().opened || (Front().info.ok && Front().pieces.empty() && !Front().done)) SleepWriter(lock);
  return Front().info;
}

bool DeflatePool::NextFrontPiece(std::vector<std::uint8_t>& piece) {
  Lock lock(section_);
  Job& job = Front();
  while (job.pieces.empty() && !job.done) SleepWriter(lock);
  if (job.pieces.empty()) return false;
  piece = std::move(job.pieces.front());
  job.pieces.pop_front();
  held_ -= piece.size();
  WakeBudget();
  return true;
}

bool DeflatePool::FrontResult(std::uint32_t& crc, std::uint64_t& size) {
  Lock lock(section_);
  const Job& job = Front();
  crc = job.crc;
  size = job.size;
  return job.done && job.readOk;
}

void DeflatePool::PopFront() {
  {
    Lock lock(section_);
    for (const auto& piece : Front().pieces) held_ -= piece.size();
    for (const auto& block : Front().blocks)
      for (const auto& piece : block.pieces) held_ -= piece.size();
    jobs_.pop_front();
    // The next file is the oldest now: it may go on past the budget.
    WakeBudget();
  }
}

void DeflatePool::Clear() {
  Lock lock(section_);
  // Blocks not yet taken are left; those being deflated stop once their threads let go of them.
  for (auto& job : jobs_) job->dropped = true;
  WakeBudget();
  while (busy_ > 0) SleepWriter(lock);
  jobs_.clear();
  held_ = 0;
}

}  // namespace zip::detail
