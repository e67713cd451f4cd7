#include "EntryCheck.h"

#include <memory>

#include "EntryReader.h"
#include "ZipSupport.h"
#include "ce/handle.h"
#include "ce/sync.h"

namespace zip::detail {

namespace {

// One entry read to its end; false when it is damaged or does not match its record.
bool CheckOne(ArchiveSource& source, const StoredEntry& entry, std::vector<std::uint8_t>& buffer,
              Inflater& inflater) {
  EntryReader reader(source, entry, inflater);
  if (!reader.Open()) return false;
  int got = 0;
  do {
    got = reader.Read(buffer.data(), static_cast<unsigned>(buffer.size()));
  } while (got > 0);
  return got == 0 && reader.Finish();
}

// What the threads share: the next entry to take and whether all went well so far.
struct Shared {
  const std::wstring* path;
  const std::vector<StoredEntry>* entries;
  ce::LONG volatile next = -1;
  ce::LONG volatile failed = 0;
};

// Takes entries until none is left or one failed.
void Take(ArchiveSource& source, Shared& shared) {
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  Inflater inflater;
  const auto count = static_cast<ce::LONG>(shared.entries->size());
  while (shared.failed == 0) {
    const ce::LONG index = ce::InterlockedIncrement(&shared.next);
    if (index >= count) return;
    bool ok = false;
    try {
      ok = CheckOne(source, (*shared.entries)[static_cast<std::size_t>(index)], buffer, inflater);
    } catch (...) {
    }
    if (!ok) ce::InterlockedExchange(&shared.failed, 1);
  }
}

ce::DWORD Worker(void* parameter) {
  auto& shared = *static_cast<Shared*>(parameter);
  auto source = ArchiveSource::OpenPanelFile(*shared.path);
  if (!source) {
    ce::InterlockedExchange(&shared.failed, 1);
    return 1;
  }
  Take(*source, shared);
  return 0;
}

}  // namespace

bool CheckEntries(ArchiveSource& source, const std::wstring& path, const std::vector<StoredEntry>& entries,
                  unsigned threads) {
  Shared shared;
  shared.path = &path;
  shared.entries = &entries;
  // The index counts in 32 bits; an archive beyond that goes one entry after the other.
  if (path.empty() || threads <= 1 || entries.size() < 2 || entries.size() > 0x7FFFFFF0u) {
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    Inflater inflater;
    for (const StoredEntry& entry : entries)
      if (!CheckOne(source, entry, buffer, inflater)) return false;
    return true;
  }
  std::vector<ce::UniqueHandle> started;
  for (unsigned i = 1; i < threads; ++i) {
    ce::UniqueHandle thread(ce::CreateThread(nullptr, 0, &Worker, &shared, 0, nullptr));
    if (!thread) break;
    started.push_back(std::move(thread));
  }
  // The calling thread takes its share with the reader's own source.
  Take(source, shared);
  for (ce::UniqueHandle& thread : started) ce::WaitForSingleObject(thread.get(), ce::INFINITE);
  return shared.failed == 0;
}

}  // namespace zip::detail
