// The registry calls over the store: one store connection per process, serialised by one lock, so
// that any thread may call any function.
#include "ce/registry.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ce/ext.h"
#include "host/fs.h"
#include "internal.h"
#include "panel/registry_store.h"
#include "registry/store.h"

namespace ce {
namespace {

using detail::registry::CodeOf;
using detail::registry::kFirstRootId;
using detail::registry::kRootCount;
using detail::registry::RegError;
using detail::registry::Statement;
using detail::registry::Store;
using detail::registry::Transaction;

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::uintptr_t kFirstRootHandle = 0x80000000u;

constexpr LONG Code(DWORD error) { return static_cast<LONG>(error); }
[[noreturn]] void RegistryFail(DWORD error) { throw RegError{Code(error)}; }

class KeyObject : public detail::KernelObject {
 public:
  KeyObject(std::int64_t keyId, std::uint64_t storeEpoch) : id(keyId), epoch(storeEpoch) {}
  const char* Kind() const override { return "registry key"; }
  const std::int64_t id;
  // The store connection the id belongs to: ids mean nothing in another panel's store, nor in a
  // store rebuilt after CloseRegistryStore.
  const std::uint64_t epoch;
};

struct Registry {
  std::mutex mutex;
  std::unique_ptr<Store> store;
  std::uint64_t epoch = 1;
  // Writes between ext::BeginRegistryWrites and EndRegistryWrites: one transaction, begun by the
  // first write and committed at the end or at a RegFlushKey on the way.
  int batchDepth = 0;
  std::unique_ptr<detail::registry::WriteTransaction> batch;
  // Read calls so far, and the thread that ends the store's shared read transaction once no read
  // came for kIdleRead (see Store::KeepReading).
  std::uint64_t reads = 0;
  std::condition_variable readerWake;
  bool readerStarted = false;

  // False when the batch's writes could not be committed.
  bool CommitBatch() {
    if (!batch) return true;
    bool ok = true;
    try {
      batch->Commit();
    } catch (const RegError&) {
      ok = false;
    }
    batch.reset();
    return ok;
  }

  void Close() {
    CommitBatch();
    if (store) {
      store.reset();
      ++epoch;
    }
  }
};

Registry& State() {
  static auto* registry = new Registry;  // lives until exit: handles may be closed from atexit code
  return *registry;
}

constexpr auto kIdleRead = std::chrono::milliseconds(10);

// Ends the shared read transaction of an idle registry; runs until the process exits.
void EndIdleReads(Registry& r) {
  std::unique_lock lock(r.mutex);
  std::uint64_t seen = r.reads;
  while (true) {
    if (!r.store || !r.store->Reading()) {
      r.readerWake.wait(lock);
    } else if (r.reads == seen) {
      r.store->EndReading();
    } else {
      seen = r.reads;
      r.readerWake.wait_for(lock, kIdleRead);
    }
  }
}

// A read call that begins a shared read transaction wakes the thread that ends it.
void NoteRead(Registry& r, bool began) {
  ++r.reads;
  if (!began) return;
  if (!r.readerStarted) {
    std::thread(EndIdleReads, std::ref(r)).detach();
    r.readerStarted = true;
  }
  r.readerWake.notify_one();
}

std::optional<std::int64_t> RootId(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= kFirstRootHandle && v < kFirstRootHandle + kRootCount)
    return kFirstRootId + static_cast<std::int64_t>(v - kFirstRootHandle);
  return std::nullopt;
}

std::string Folded(std::wstring_view name) { return detail::ToUtf8(detail::FoldCase(name)); }

// What one call works with, under the registry lock.
class Context {
 public:
  Context(Store& store, std::uint64_t epoch) : store(store), epoch_(epoch) {}
  Store& store;
  bool writing = false;  // in a write transaction

  // The key id of a handle; 6 for anything that is not an open key of this store.
  std::int64_t Resolve(HKEY key) const {
    if (auto root = RootId(key)) return *root;
    auto object = detail::LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!object || object->epoch != epoch_) RegistryFail(ERROR_INVALID_HANDLE);
    return object->id;
  }

  HKEY NewHandle(std::int64_t id) const {
    return reinterpret_cast<HKEY>(detail::AddHandle(std::make_shared<KeyObject>(id, epoch_)));
  }

  // Whether the key is volatile; nullopt when it is gone.
  std::optional<bool> KeyVolatile(std::int64_t id) {
    Statement s(store, "SELECT volatile FROM keys WHERE id = ?1");
    s.Bind(1, id);
    if (!s.Step()) return std::nullopt;
    return s.Int(0) != 0;
  }

  // The key itself, resolved; 1018 when it was deleted.
  std::int64_t LiveKey(HKEY key) {
    std::int64_t id = Resolve(key);
    if (!KeyVolatile(id)) RegistryFail(ERROR_KEY_DELETED);
    return id;
  }

  struct Child {
    std::int64_t id;
    bool isVolatile;
  };
  std::optional<Child> FindChild(std::int64_t parent, std::wstring_view name) {
    Statement s(store, "SELECT id, volatile FROM keys WHERE parent = ?1 AND folded = ?2");
    s.Bind(1, parent).Bind(2, Folded(name));
    if (!s.Step()) return std::nullopt;
    return Child{s.Int(0), s.Int(1) != 0};
  }

  // After a miss under a key: 1018 when the key itself is gone, else the given error.
  [[noreturn]] void MissUnder(std::int64_t id, DWORD error) {
    if (!KeyVolatile(id)) RegistryFail(ERROR_KEY_DELETED);
    RegistryFail(error);
  }

 private:
  std::uint64_t epoch_;
};

// The store of the current panel, opened (or reopened for a new panel) on demand.
Store& CurrentStore(Registry& r) {
  std::shared_ptr<Panel> panel;
  try {
    panel = Panel::CurrentShared();
  } catch (const PanelError&) {
    r.Close();
    RegistryFail(ERROR_REGISTRY_IO_FAILED);
  }
  if (r.store && !r.store->Serves(panel)) r.Close();
  if (!r.store) r.store = Store::Open(panel);
  return *r.store;
}

// Read: the call runs in the store's shared read transaction (or its own). Write: the call runs in
// a write transaction. Upgrade: the call runs first without one and asks for it by answering
// kNeedsWrite, so that a call that finds nothing to change writes nothing and other processes keep
// what they cached. Alone: the call runs outside any transaction (flushes, copies, batch ends).
enum class Access { Read, Write, Upgrade, Alone };
constexpr LONG kNeedsWrite = -1;

// One registry call: an injected fault, the lock, the store, and every failure as its code.
template <typename Body>
LONG Call(const char* function, Access access, Body&& body) {
  try {
    if (auto fault = detail::TakeFault(function)) return Code(*fault);
    auto& r = State();
    std::lock_guard lock(r.mutex);
    Store& store = CurrentStore(r);  // may begin a new epoch
    Context context(store, r.epoch);
    if (access == Access::Read) {
      const bool was = store.Reading();
      if (store.KeepReading()) NoteRead(r, !was);
      return body(context);
    }
    store.EndReading();
    if (access == Access::Alone) return body(context);
    if (access == Access::Upgrade) {
      LONG rc = body(context);
      if (rc != kNeedsWrite) return rc;
      context.writing = true;
    }
    // A write runs as one transaction, counted so that other processes drop what they cached; in
    // a batch, as part of the batch's.
    if (r.batchDepth > 0 && !r.batch) r.batch = std::make_unique<detail::registry::WriteTransaction>(store);
    detail::registry::WriteTransaction write(store);
    LONG rc = 0;
    try {
      rc = body(context);
    } catch (...) {
      if (r.batch && sqlite3_get_autocommit(store.Db())) {
        r.batch->Abandon();
        r.batch.reset();
      }
      throw;
    }
    write.Commit();
    return rc;
  } catch (const RegError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return Code(ERROR_OUTOFMEMORY);
  } catch (...) {
    return Code(ERROR_REGISTRY_IO_FAILED);
  }
}

// The names of a sub-key path; 87 for an empty or over-long name.
std::vector<std::wstring_view> SplitPath(LPCWSTR path) {
  std::vector<std::wstring_view> parts;
  if (!path || !*path) return parts;
  std::wstring_view rest(path);
  while (true) {
    auto end = rest.find(L'\\');
    auto part = rest.substr(0, end);
    if (part.empty() || part.size() > kMaxKeyName) RegistryFail(ERROR_INVALID_PARAMETER);
    parts.push_back(part);
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return parts;
}

std::wstring_view ValueName(LPCWSTR name) { return name ? std::wstring_view(name) : std::wstring_view(); }

// A name into a caller's buffer of *length characters, with its terminating zero; on success
// *length is the name's length, else 234 and the buffer needed.
LONG PutName(std::wstring_view name, LPWSTR buffer, DWORD* length) {
  if (name.size() + 1 > *length) {
    *length = static_cast<DWORD>(name.size() + 1);
    return Code(ERROR_MORE_DATA);
  }
  if (buffer) {
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = L'\0';
  }
  *length = static_cast<DWORD>(name.size());
  return Code(ERROR_SUCCESS);
}

// Value data into a caller's buffer: NULL data asks for the size only.
LONG PutData(std::string_view bytes, BYTE* data, DWORD* dataSize) {
  if (!dataSize) return Code(ERROR_SUCCESS);
  auto size = static_cast<DWORD>(bytes.size());
  if (data && *dataSize < size) {
    *dataSize = size;
    return Code(ERROR_MORE_DATA);
  }
  if (data && size) std::memcpy(data, bytes.data(), size);
  *dataSize = size;
  return Code(ERROR_SUCCESS);
}

void ZeroTime(FILETIME* time) {
  if (time) *time = FILETIME{0, 0};
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR keyClass, DWORD options, DWORD, SECURITY_ATTRIBUTES*,
                     HKEY* result, DWORD* disposition) {
  if (!result) return Code(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  return Call("RegCreateKeyExW", Access::Upgrade, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    auto parts = SplitPath(subKey);
    bool makeVolatile = (options & REG_OPTION_VOLATILE) != 0;
    std::wstring_view className = keyClass ? std::wstring_view(keyClass) : std::wstring_view();
    std::optional<Transaction> read;
    if (!c.writing) read.emplace(c.store, false);
    auto parentVolatile = c.KeyVolatile(id);
    if (!parentVolatile) RegistryFail(ERROR_KEY_DELETED);
    bool isVolatile = *parentVolatile;
    bool created = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (auto child = c.FindChild(id, parts[i])) {
        id = child->id;
        isVolatile = child->isVolatile;
        continue;
      }
      if (!c.writing) return kNeedsWrite;
      if (isVolatile && !makeVolatile) RegistryFail(ERROR_CHILD_MUST_BE_VOLATILE);
      std::wstring_view cls = i + 1 == parts.size() ? className : std::wstring_view();
      Statement s(c.store,
                  "INSERT INTO keys(parent, name, folded, chars, class, class_chars, volatile)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      s.Bind(1, id).Bind(2, detail::ToUtf8(parts[i])).Bind(3, Folded(parts[i]));
      s.Bind(4, static_cast<std::int64_t>(parts[i].size())).Bind(5, detail::ToUtf8(cls));
      s.Bind(6, static_cast<std::int64_t>(cls.size())).Bind(7, makeVolatile ? 1 : 0);
      s.Run();
      id = sqlite3_last_insert_rowid(c.store.Db());
      isVolatile = makeVolatile;
      created = true;
    }
    if (read) read->Commit();
    *result = c.NewHandle(id);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return Code(ERROR_SUCCESS);
  });
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, DWORD, HKEY* result) {
  if (!result) return Code(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  return Call("RegOpenKeyExW", Access::Read, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    auto parts = SplitPath(subKey);
    Transaction t(c.store, false);
    if (parts.empty() && !c.KeyVolatile(id)) RegistryFail(ERROR_KEY_DELETED);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto child = c.FindChild(id, parts[i]);
      if (!child) {
        if (i == 0) c.MissUnder(id, ERROR_FILE_NOT_FOUND);
        RegistryFail(ERROR_FILE_NOT_FOUND);
      }
      id = child->id;
    }
    t.Commit();
    *result = c.NewHandle(id);
    return Code(ERROR_SUCCESS);
  });
}

LONG RegCloseKey(HKEY key) {
  if (RootId(key)) return Code(ERROR_SUCCESS);
  // No store needed: a handle of an earlier store is still closed.
  auto handle = reinterpret_cast<HANDLE>(key);
  if (!detail::LookupHandleAs<KeyObject>(handle)) return Code(ERROR_INVALID_HANDLE);
  return detail::RemoveHandle(handle) ? Code(ERROR_SUCCESS) : Code(ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (data && !dataSize) return Code(ERROR_INVALID_PARAMETER);
  return Call("RegQueryValueExW", Access::Read, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    std::string folded = Folded(ValueName(valueName));
    std::optional<std::uint64_t> moment;
    if (auto* hit = c.store.Cached(id, folded, moment)) {
      if (type) *type = hit->type;
      return PutData(hit->data, data, dataSize);
    }
    Statement s(c.store, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
    s.Bind(1, id).Bind(2, folded);
    if (!s.Step()) c.MissUnder(id, ERROR_FILE_NOT_FOUND);
    auto stored = static_cast<DWORD>(s.Int(0));
    c.store.Remember(moment, id, folded, stored, s.Blob(1));
    if (type) *type = stored;
    return PutData(s.Blob(1), data, dataSize);
  });
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return Code(ERROR_INVALID_PARAMETER);
  auto name = ValueName(valueName);
  if (name.size() > kMaxValueName) return Code(ERROR_INVALID_PARAMETER);
  return Call("RegSetValueExW", Access::Write, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    // One statement: the key's existence is tested inside the write, so a key deleted by another
    // process meanwhile gets no orphan value. A value written again keeps its place and its name.
    Statement s(c.store,
                "INSERT INTO vals(id, key, name, folded, chars, type, data)"
                " SELECT ifnull((SELECT max(id) FROM vals WHERE id BETWEEN ?7 AND ?8), ?7) + 1, ?1, ?2, ?3, ?4, ?5, ?6"
                " WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1)"
                " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, id).Bind(2, detail::ToUtf8(name)).Bind(3, Folded(name));
    s.Bind(7, detail::registry::FirstValueId(id)).Bind(8, detail::registry::LastValueId(id));
    s.Bind(4, static_cast<std::int64_t>(name.size())).Bind(5, static_cast<std::int64_t>(type));
    s.BindBlob(6, data, dataSize);
    if (s.Run() == 0) RegistryFail(ERROR_KEY_DELETED);
    return Code(ERROR_SUCCESS);
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR keyClass, DWORD* classLength,
                   FILETIME* lastWrite) {
  if (!name || !nameLength || (keyClass && !classLength)) return Code(ERROR_INVALID_PARAMETER);
  return Call("RegEnumKeyExW", Access::Read, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    std::optional<std::uint64_t> moment;
    const auto from = c.store.EnumFrom(Store::Listing::kKeys, id, index, moment);
    // From the row where the last call stood when it is known, else counting rows from the first.
    Statement s(c.store, from ? "SELECT id, name, class FROM keys WHERE parent = ?1 AND id >= ?2 ORDER BY id LIMIT 1"
                              : "SELECT id, name, class FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    s.Bind(1, id).Bind(2, from ? *from : static_cast<std::int64_t>(index));
    if (!s.Step()) c.MissUnder(id, ERROR_NO_MORE_ITEMS);
    c.store.EnumAt(moment, Store::Listing::kKeys, id, index, s.Int(0));
    LONG rc = PutName(detail::FromUtf8(s.Text(1)), name, nameLength);
    if (rc != 0) return rc;
    std::wstring cls = detail::FromUtf8(s.Text(2));
    if (keyClass) {
      rc = PutName(cls, keyClass, classLength);
      if (rc != 0) return rc;
    } else if (classLength) {
      *classLength = static_cast<DWORD>(cls.size());
    }
    ZeroTime(lastWrite);
    return Code(ERROR_SUCCESS);
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, DWORD* valueNameLength, DWORD*, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  if (!valueName || !valueNameLength || (data && !dataSize)) return Code(ERROR_INVALID_PARAMETER);
  return Call("RegEnumValueW", Access::Read, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    std::optional<std::uint64_t> moment;
    const auto from = c.store.EnumFrom(Store::Listing::kValues, id, index, moment);
    // From the row where the last call stood when it is known, else counting rows from the first.
    Statement s(c.store, from ? "SELECT id, name, type, data FROM vals WHERE id BETWEEN ?1 AND ?3 ORDER BY id LIMIT 1"
                              : "SELECT id, name, type, data FROM vals WHERE id BETWEEN ?1 AND ?3 ORDER BY id"
                                " LIMIT 1 OFFSET ?2");
    s.Bind(1, from ? *from : detail::registry::FirstValueId(id)).Bind(3, detail::registry::LastValueId(id));
    if (!from) s.Bind(2, static_cast<std::int64_t>(index));
    if (!s.Step()) c.MissUnder(id, ERROR_NO_MORE_ITEMS);
    c.store.EnumAt(moment, Store::Listing::kValues, id, index, s.Int(0));
    LONG rc = PutName(detail::FromUtf8(s.Text(1)), valueName, valueNameLength);
    if (rc != 0) return rc;
    if (type) *type = static_cast<DWORD>(s.Int(2));
    return PutData(s.Blob(3), data, dataSize);
  });
}

}  // namespace ce

namespace ce::ext {

LONG RegEnumValueAfterW(HKEY key, LPCWSTR after, LPWSTR valueName, DWORD* valueNameLength, DWORD* type, BYTE* data,
                        DWORD* dataSize) {
  if (!valueName || !valueNameLength || (data && !dataSize)) return Code(ERROR_INVALID_PARAMETER);
  return Call("RegEnumValueAfterW", Access::Read, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    // Text compares byte by byte, which for UTF-8 is the order of the characters' code points.
    Statement s(c.store, after ? "SELECT name, type, data FROM vals WHERE key = ?1 AND name > ?2 ORDER BY name LIMIT 1"
                               : "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name LIMIT 1");
    s.Bind(1, id);
    if (after) s.Bind(2, detail::ToUtf8(after));
    if (!s.Step()) c.MissUnder(id, ERROR_NO_MORE_ITEMS);
    LONG rc = PutName(detail::FromUtf8(s.Text(0)), valueName, valueNameLength);
    if (rc != 0) return rc;
    if (type) *type = static_cast<DWORD>(s.Int(1));
    return PutData(s.Blob(2), data, dataSize);
  });
}

}  // namespace ce::ext

namespace ce {

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey || !*subKey) return Code(ERROR_INVALID_PARAMETER);
  return Call("RegDeleteKeyW", Access::Write, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    auto parts = SplitPath(subKey);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto child = c.FindChild(id, parts[i]);
      if (!child) {
        if (i == 0) c.MissUnder(id, ERROR_FILE_NOT_FOUND);
        RegistryFail(ERROR_FILE_NOT_FOUND);
      }
      id = child->id;
    }
    Statement(c.store,
              "WITH RECURSIVE doomed(id) AS (SELECT ?1 UNION ALL"
              " SELECT k.id FROM keys k JOIN doomed d ON k.parent = d.id)"
              " DELETE FROM vals WHERE key IN doomed")
        .Bind(1, id)
        .Run();
    Statement(c.store,
              "WITH RECURSIVE doomed(id) AS (SELECT ?1 UNION ALL"
              " SELECT k.id FROM keys k JOIN doomed d ON k.parent = d.id)"
              " DELETE FROM keys WHERE id IN doomed")
        .Bind(1, id)
        .Run();
    return Code(ERROR_SUCCESS);
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return Call("RegDeleteValueW", Access::Write, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    Statement s(c.store, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    s.Bind(1, id).Bind(2, Folded(ValueName(valueName)));
    if (s.Run() == 0) c.MissUnder(id, ERROR_FILE_NOT_FOUND);
    return Code(ERROR_SUCCESS);
  });
}

LONG RegFlushKey(HKEY key) {
  return Call("RegFlushKey", Access::Alone, [&](Context& c) {
    c.LiveKey(key);
    if (!State().CommitBatch()) RegistryFail(ERROR_REGISTRY_IO_FAILED);
    c.store.Flush();
    return Code(ERROR_SUCCESS);
  });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classLength, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLength,
                      DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptor, FILETIME* lastWrite) {
  if (keyClass && !classLength) return Code(ERROR_INVALID_PARAMETER);
  return Call("RegQueryInfoKeyW", Access::Read, [&](Context& c) {
    std::int64_t id = c.Resolve(key);
    Transaction t(c.store, false);
    std::wstring cls;
    {
      Statement s(c.store, "SELECT class FROM keys WHERE id = ?1");
      s.Bind(1, id);
      if (!s.Step()) RegistryFail(ERROR_KEY_DELETED);
      cls = detail::FromUtf8(s.Text(0));
    }
    {
      Statement s(c.store,
                  "SELECT count(*), ifnull(max(chars), 0), ifnull(max(class_chars), 0) FROM keys WHERE parent = ?1");
      s.Bind(1, id).Step();
      if (subKeys) *subKeys = static_cast<DWORD>(s.Int(0));
      if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(s.Int(1));
      if (maxClassLength) *maxClassLength = static_cast<DWORD>(s.Int(2));
    }
    {
      Statement s(c.store,
                  "SELECT count(*), ifnull(max(chars), 0), ifnull(max(length(data)), 0) FROM vals"
                  " WHERE id BETWEEN ?1 AND ?2");
      s.Bind(1, detail::registry::FirstValueId(id)).Bind(2, detail::registry::LastValueId(id)).Step();
      if (values) *values = static_cast<DWORD>(s.Int(0));
      if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(s.Int(1));
      if (maxValueLength) *maxValueLength = static_cast<DWORD>(s.Int(2));
    }
    t.Commit();
    if (securityDescriptor) *securityDescriptor = 0;
    ZeroTime(lastWrite);
    if (keyClass) return PutName(cls, keyClass, classLength);
    if (classLength) *classLength = static_cast<DWORD>(cls.size());
    return Code(ERROR_SUCCESS);
  });
}

namespace {

// The store calls for the boot code and the panel tool report failures as PanelError.
template <typename Body>
void StoreCall(const char* what, Body&& body) {
  LONG rc = Call(what, Access::Alone, [&](Context& c) {
    body(c.store);
    return Code(ERROR_SUCCESS);
  });
  if (rc != 0) throw PanelError(std::string(what) + ": registry store failed with error " + std::to_string(rc));
}

}  // namespace

void SaveRegistryAsFactory() {
  StoreCall("SaveRegistryAsFactory", [](Store& store) {
    auto panel = Panel::CurrentShared();
    if (!host::MakeDirs(panel->RomDir())) RegistryFail(ERROR_REGISTRY_IO_FAILED);
    store.SaveCopy(detail::PathsOf(*panel).FactoryRegistry());
  });
}

void DropVolatileRegistryKeys() {
  StoreCall("DropVolatileRegistryKeys", [](Store& store) { detail::registry::DropVolatileKeys(store); });
}

void CloseRegistryStore() {
  auto& r = State();
  std::lock_guard lock(r.mutex);
  r.Close();
}

}  // namespace ce

namespace ce::ext {

void BeginRegistryWrites() {
  auto& r = State();
  std::lock_guard lock(r.mutex);
  ++r.batchDepth;
}

LONG EndRegistryWrites() {
  auto& r = State();
  std::lock_guard lock(r.mutex);
  if (r.batchDepth == 0) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (--r.batchDepth > 0) return static_cast<LONG>(ERROR_SUCCESS);
  return static_cast<LONG>(r.CommitBatch() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED);
}

}  // namespace ce::ext
