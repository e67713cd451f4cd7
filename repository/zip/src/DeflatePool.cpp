#include "DeflatePool.h"

#include "ZipSupport.h"
#include "ce/file.h"

namespace zip::detail {

struct DeflatePool::Job {
  std::string name;
  std::wstring path;
  ce::UniqueHandle file;  // opened by the writer already; taken by the thread that deflates it
  bool opened = false;  // the fields below Opened are set
  Opened info;
  std::deque<std::vector<std::uint8_t>> pieces;
  bool done = false;     // no piece will follow
  bool readOk = false;   // read to its end and deflated
  bool dropped = false;  // Clear came first: the thread leaves it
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
  }
  WakeThreads();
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

void DeflatePool::WakeWriter() { ce::SetEvent(writerWake_.get()); }

void DeflatePool::Work(ce::HANDLE wake) {
  FileDeflater deflater;  // one stream for every file this thread takes
  Lock lock(section_);
  while (true) {
    if (stopping_) return;
    if (started_ == jobs_.size()) {
      lock.Leave();
      ce::WaitForSingleObject(wake, ce::INFINITE);
      lock.Enter();
      continue;
    }
    Job& job = *jobs_[started_++];
    ++busy_;
    lock.Leave();
    Deflate(job, wake, deflater);
    lock.Enter();
    --busy_;
    WakeWriter();
  }
}

void DeflatePool::Deflate(Job& job, ce::HANDLE wake, FileDeflater& deflater) {
  Opened info;
  // Closed on every path.
  ce::UniqueHandle owned = job.file ? std::move(job.file) : ce::UniqueHandle(OpenSourceFile(job.path));
  ce::HANDLE file = owned.get();
  if (owned) {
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
    if (!info.ok) job.done = true;
  }
  WakeWriter();
  if (!info.ok) return;

  const FileDeflater::Result result = deflater.Deflate(
      file, [&](std::vector<std::uint8_t>& piece, std::size_t size, bool text) {
        // A full piece is handed over as it is; the last one of a file, mostly small, as a copy of
        // its size, so the deflater keeps its buffer and need not clear a new one for each file.
        std::vector<std::uint8_t> out;
        if (size == piece.size())
          out = std::move(piece);
        else
          out.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size));
        return Emit(job, out, text, wake);
      });
  owned.reset();
  if (result == FileDeflater::Result::kStopped) return;  // dropped
  {
    Lock lock(section_);
    job.done = true;
    job.readOk = result == FileDeflater::Result::kDone;
    job.crc = deflater.Crc();
    job.size = deflater.Size();
    job.info.text = deflater.Text();
  }
  WakeWriter();
}

bool DeflatePool::Emit(Job& job, std::vector<std::uint8_t>& piece, bool text, ce::HANDLE wake) {
  {
    Lock lock(section_);
    if (job.pieces.empty()) job.info.text = text;  // known from the first block on
    // The oldest file never waits, so the writer always has something to take.
    while (!job.dropped && held_ > 0 && held_ + piece.size() > budget_ && &Front() != &job) {
      lock.Leave();
      ce::WaitForSingleObject(wake, ce::INFINITE);
      lock.Enter();
    }
    if (job.dropped) return false;
    held_ += piece.size();
    job.pieces.push_back(std::move(piece));
  }
  WakeWriter();
  return true;
}

void DeflatePool::Add(std::string entryName, std::wstring sourcePath, ce::UniqueHandle opened) {
  auto job = std::make_unique<Job>();
  job->name = std::move(entryName);
  job->path = std::move(sourcePath);
  job->file = std::move(opened);
  {
    Lock lock(section_);
    jobs_.push_back(std::move(job));
  }
  WakeThreads();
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
  while (!Front().opened || (Front().info.ok && Front().pieces.empty() && !Front().done)) {
    lock.Leave();
    ce::WaitForSingleObject(writerWake_.get(), ce::INFINITE);
    lock.Enter();
  }
  return Front().info;
}

bool DeflatePool::NextFrontPiece(std::vector<std::uint8_t>& piece) {
  Lock lock(section_);
  Job& job = Front();
  while (job.pieces.empty() && !job.done) {
    lock.Leave();
    ce::WaitForSingleObject(writerWake_.get(), ce::INFINITE);
    lock.Enter();
  }
  if (job.pieces.empty()) return false;
  piece = std::move(job.pieces.front());
  job.pieces.pop_front();
  held_ -= piece.size();
  lock.Leave();
  WakeThreads();
  lock.Enter();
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
    jobs_.pop_front();
    --started_;
  }
  // The next file is the oldest now: it may go on past the budget.
  WakeThreads();
}

void DeflatePool::Clear() {
  Lock lock(section_);
  for (auto& job : jobs_) job->dropped = true;
  // Files not yet taken go at once; those being deflated once their threads let go of them.
  jobs_.resize(started_);
  lock.Leave();
  WakeThreads();
  lock.Enter();
  while (busy_ > 0) {
    lock.Leave();
    ce::WaitForSingleObject(writerWake_.get(), ce::INFINITE);
    lock.Enter();
  }
  jobs_.clear();
  started_ = 0;
  held_ = 0;
}

}  // namespace zip::detail
