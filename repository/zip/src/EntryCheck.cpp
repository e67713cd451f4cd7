#include "EntryCheck.h"

#include <memory>

#include "EntryReader.h"
#include "ZipSupport.h"
#include "ce/handle.h"
#include "ce/sync.h"

namespace zip::detail {

namespace {

// One entry read to its end; what is wrong with it, or null when it is sound.
const char* CheckOne(ArchiveSource& source, const StoredEntry& entry, std::vector<std::uint8_t>& buffer,
                     Inflater& inflater) {
  EntryReader reader(source, entry, inflater);
  if (!reader.Open()) return "its local header, method or place in the file cannot be read";
  int got = 0;
  do {
    got = reader.Read(buffer.data(), static_cast<unsigned>(buffer.size()));
  } while (got > 0);
  if (got != 0) return "its data cannot be unpacked (damaged, cut short or longer than its record)";
  if (!reader.Finish()) return "its data does not match the size and checksum of its record";
  return nullptr;
}

// What the threads share: the next entry to take and whether all went well so far; the first
// entry found damaged and why.
struct Shared {
  const std::wstring* path;
  const std::vector<StoredEntry>* entries;
  ce::LONG volatile next = -1;
  ce::LONG volatile failed = 0;
  ce::LONG volatile damagedAt = -1;
  const char* volatile what = nullptr;
};

void NoteDamage(Shared& shared, ce::LONG index, const char* what) {
  if (ce::InterlockedCompareExchange(&shared.damagedAt, index, -1) == -1) shared.what = what;
  ce::InterlockedExchange(&shared.failed, 1);
}

// Takes entries until none is left or one failed.
void Take(ArchiveSource& source, Shared& shared) {
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  Inflater inflater;
  const auto count = static_cast<ce::LONG>(shared.entries->size());
  while (shared.failed == 0) {
    const ce::LONG index = ce::InterlockedIncrement(&shared.next);
    if (index >= count) return;
    const char* what = "it cannot be read";
    try {
      what = CheckOne(source, (*shared.entries)[static_cast<std::size_t>(index)], buffer, inflater);
    } catch (...) {
    }
    if (what) NoteDamage(shared, index, what);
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
                  unsigned threads, EntryDamage* damage) {
  Shared shared;
  shared.path = &path;
  shared.entries = &entries;
  // The index counts in 32 bits; an archive beyond that goes one entry after the other.
  if (path.empty() || threads <= 1 || entries.size() < 2 || entries.size() > 0x7FFFFFF0u) {
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    Inflater inflater;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (const char* what = CheckOne(source, entries[i], buffer, inflater)) {
        if (damage) *damage = {i, what};
        return false;
      }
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
  if (shared.failed == 0) return true;
  // A worker that could not open the archive names no entry.
  if (damage && shared.damagedAt >= 0) *damage = {static_cast<std::size_t>(shared.damagedAt), shared.what};
  if (damage && shared.damagedAt < 0) *damage = {entries.size(), "the archive cannot be opened again to check it"};
  return false;
}

}  // namespace zip::detail
