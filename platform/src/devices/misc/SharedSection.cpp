// Memory sections. A named section is a file under run/sections that every panel process maps; a
// shared lock on it marks the processes that hold it, so the next creator after the last holder
// finds it free and makes it zeroed again.
#include <map>
#include <mutex>

#include "ce/devmgr.h"
#include "devices/misc/DeviceRecords.h"
#include "host/fs.h"
#include "host/memory.h"
#include "internal.h"

namespace ce {
namespace {

constexpr std::uint64_t kMaxSectionBytes = 1ull << 30;
constexpr std::uint64_t kViewAlignment = 65536;

// The memory behind one or more handles and views; goes with the last of them.
struct SectionData {
  host::Fd fd;
  std::uint64_t size = 0;
};

class SectionHandle : public detail::KernelObject {
 public:
  SectionHandle(std::shared_ptr<SectionData> data, bool writable) : data_(std::move(data)), writable_(writable) {}
  const char* Kind() const override { return "section"; }
  const std::shared_ptr<SectionData>& data() const { return data_; }
  bool writable() const { return writable_; }

 private:
  std::shared_ptr<SectionData> data_;
  bool writable_;
};

struct View {
  std::shared_ptr<SectionData> data;
  host::Mapping memory;
};

std::mutex gViewsMutex;
std::map<const void*, View>& Views() {
  static auto* views = new std::map<const void*, View>;  // views may be unmapped from atexit code
  return *views;
}

// The host file name of a section name: its case-folded UTF-8 in hex, so that no name can leave the
// folder; a name too long for one host file name keeps its start and a hash of the whole.
std::string FileName(const std::wstring& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string bytes = detail::ToUtf8(detail::FoldCase(name));
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  constexpr std::size_t kKept = 200;
  if (out.size() <= kKept + 20) return out;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  out.resize(kKept);
  out += '-';
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(hash >> shift) & 0xF];
  return out;
}

HANDLE SectionFail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) return SectionFail(ERROR_NOT_SUPPORTED);
  DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE) return SectionFail(ERROR_INVALID_PARAMETER);
  std::uint64_t size = static_cast<std::uint64_t>(maximumSizeHigh) << 32 | maximumSizeLow;
  if (size == 0) return SectionFail(ERROR_INVALID_PARAMETER);
  if (size > kMaxSectionBytes) return SectionFail(ERROR_NOT_ENOUGH_MEMORY);
  bool writable = page == PAGE_READWRITE;
  auto data = std::make_shared<SectionData>();

  if (!name || !*name) {
    data->fd = host::MemoryFile("ce-section");
    if (!data->fd.ok() || !host::Resize(data->fd.get(), size)) return SectionFail(ERROR_NOT_ENOUGH_MEMORY);
    data->size = size;
    SetLastError(0);
    return detail::AddHandle(std::make_shared<SectionHandle>(data, writable));
  }

  std::wstring text(name);
  if (text.size() > MAX_PATH) return SectionFail(ERROR_FILENAME_EXCED_RANGE);
  // run/sections: a file per named section; the table's lock orders the creators.
  host::PanelTable sections(detail::PathsOf(Panel::Current()).Sections());
  if (!host::MakeDirs(sections.Dir())) return SectionFail(ERROR_NOT_ENOUGH_MEMORY);
  bool existed = false;
  {
    auto creation = sections.Lock();
    data->fd = host::OpenFile(sections.PathOf(FileName(text)), host::kWrite | host::kCreate, 0600);
    if (!data->fd.ok()) return SectionFail(ERROR_NOT_ENOUGH_MEMORY);
    if (host::LockFile(data->fd.get(), host::LockKind::Exclusive, false)) {
      // Nobody holds it: a new section, zeroed.
      if (!host::Resize(data->fd.get(), 0) || !host::Resize(data->fd.get(), size)) return SectionFail(ERROR_NOT_ENOUGH_MEMORY);
      data->size = size;
    } else {
      existed = true;
      auto current = host::FileSize(data->fd.get());
      if (!current) return SectionFail(ERROR_NOT_ENOUGH_MEMORY);
      data->size = *current;
    }
    host::LockFile(data->fd.get(), host::LockKind::Shared);  // every creator takes it under the creation lock
  }
  HANDLE handle = detail::AddHandle(std::make_shared<SectionHandle>(data, writable));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
  return handle;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, std::size_t size) {
  auto section = detail::LookupHandleAs<SectionHandle>(mapping);
  if (!section) return SectionFail(ERROR_INVALID_HANDLE);
  bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  if (write && !section->writable()) return SectionFail(ERROR_ACCESS_DENIED);
  const auto& data = section->data();
  std::uint64_t offset = static_cast<std::uint64_t>(offsetHigh) << 32 | offsetLow;
  if (offset % kViewAlignment || offset >= data->size) return SectionFail(ERROR_INVALID_PARAMETER);
  if (size == 0) size = static_cast<std::size_t>(data->size - offset);
  if (size > data->size - offset) return SectionFail(ERROR_INVALID_PARAMETER);
  auto memory = host::Mapping::OfFile(data->fd.get(), size, offset, write);
  if (!memory.ok()) return SectionFail(ERROR_NOT_ENOUGH_MEMORY);
  void* base = memory.data();
  std::lock_guard lock(gViewsMutex);
  Views()[base] = View{data, std::move(memory)};
  return base;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  View view;  // unmapped outside the lock
  {
    std::lock_guard lock(gViewsMutex);
    auto it = Views().find(baseAddress);
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    Views().erase(it);
  }
  return TRUE;
}

}  // namespace ce
