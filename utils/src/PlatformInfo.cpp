/*
 * Names platform kinds and panel models, checks the Ident registry name, and counts adapters bound
 * to TCPIP. PlatformInfo is a process-wide singleton that holds the platform type and GUID under
 * one mutex. On first need it loads both from the tag database once. When no type was stored, it
 * guesses one from kind, using the adapter count for kind 2. Values given to SetPlatformType and
 * SetGuid win over later loading, since loading skips fields that are already set.
 */
#include "OrvaUtils/PlatformInfo.h"

#include <memory>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/NetworkAdapters.h"
#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/TagDatabase.h"

namespace OrvaUtils {

namespace {

// Indexed by kind - 1 for kinds 1 to 4.
const char* const kKindNames[] = {"WinCE-X86", "WinCE-ARM", "Win32", "Win64"};

struct ModelEntry {
  std::uint16_t code;
  const wchar_t* name;
};
// Searched linearly by code; codes absent here give "unknown".
const ModelEntry kModels[] = {
    {1, L"QX600"},   {2, L"QH600"},   {3, L"FLEX_CASE"}, {4, L"QX1200"},   {5, L"QH1200"},  {6, L"QX1100"},
    {7, L"QH1100"},  {8, L"QX1300"},  {9, L"QT700"},     {10, L"QT2000"},  {11, L"QT5000"}, {12, L"QW550"},
    {13, L"QW650"},  {14, L"QF550"},  {15, L"QF650"},    {16, L"QP300"},   {17, L"QP1200"}, {18, L"QP1300"},
    {19, L"QP550"},  {20, L"QP650"},  {21, L"QV15"},     {22, L"QC300"},   {1024, L"QX30"}, {1025, L"QH30"},
    {1026, L"QX25"}, {1027, L"QH25"}, {1028, L"TESSARYN_ROUTER"}, {1029, L"QN30"}, {1030, L"QN25"},
    {1031, L"QH31"}, {1032, L"QN31"},
};

}  // namespace

std::string PlatformKindName(int kind) {
  if (kind < 1 || kind > 4) throw PlatformInfoException(L"Unexpected platform type");
  return kKindNames[kind - 1];
}

std::wstring PlatformKindNameW(int kind) {
  std::string name = PlatformKindName(kind);
  // Each char widens on its own; the kind names are plain ASCII.
  return std::wstring(name.begin(), name.end());
}

int PlatformKindFromName(const std::string& name) {
  for (int kind = 1; kind <= 4; ++kind)
    if (name == kKindNames[kind - 1]) return kind;
  throw PlatformInfoException(L"Unexpected platform type");
}

int PlatformKindFromNameW(const std::wstring& name) {
  std::string narrow;
  for (wchar_t c : name) {
    // A character outside ASCII can never match a kind name.
    if (static_cast<std::uint32_t>(c) >= 0x80) throw PlatformInfoException(L"Unexpected platform type");
    narrow += static_cast<char>(c);
  }
  return PlatformKindFromName(narrow);
}

std::wstring ModelName(std::uint16_t code) {
  for (const ModelEntry& m : kModels)
    if (m.code == code) return m.name;
  return L"unknown";
}

bool IsIdentName(const std::wstring& name) {
  std::wstring value;
  try {
    Registry::KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"Ident");
    std::vector<std::uint8_t> buffer;
    Registry::ReadString(buffer, key, L"Name", value);
  } catch (const Exception&) {
    return false;  // no key or no such string: not that name
  }
  // The comparison ignores case.
  return EqualsNoCase(value, name);
}

// Binds the counter's queries to the live NDIS functions.
AdapterQueries PanelAdapterQueries() {
  AdapterQueries q;
  q.names = [](std::vector<std::wstring>& names) { return GetAdapterNames(names); };
  q.bindings = [](std::vector<std::wstring>& protocols, const std::wstring& adapter) {
    return GetAdapterBindings(protocols, adapter);
  };
  return q;
}

// The queries come in as parameters, so the count can run on supplied lists. A failing name query
// counts zero adapters, and the adapter named TXA1 is never counted. Adapters whose bindings fail
// are skipped, and each adapter counts once even if TCPIP appears twice.
int CountTcpipAdapters(const AdapterQueries& queries) {
  std::vector<std::wstring> names;
  if (queries.names(names) != 0) names.clear();
  int count = 0;
  for (const std::wstring& name : names) {
    if (name == L"TXA1") continue;
    std::vector<std::wstring> bindings;
    if (queries.bindings(bindings, name) != 0) continue;
    for (const std::wstring& b : bindings) {
      if (b == L"TCPIP") {
        ++count;
        break;
      }
    }
  }
  return count;
}

int CountTcpipAdapters() { return CountTcpipAdapters(PanelAdapterQueries()); }

// The results are codes from kModels: one adapter gives 1027 and two give 1025; any other count
// gives 0.
std::uint16_t PlatformTypeFromAdapterCount(int count) {
  switch (count) {
    case 1: return 1027;
    case 2: return 1025;
    default: return 0;
  }
}

}  // namespace OrvaUtils

using OrvaUtils::Guid;

PlatformInfo& PlatformInfo::Instance() {
  // A function-local static, built once on the first call, with thread-safe initialization.
  static PlatformInfo instance;
  return instance;
}

PlatformInfo::PlatformInfo(std::wstring tagLibrary, std::function<int()> countAdapters)
    : tagLibrary_(std::move(tagLibrary)), countAdapters_(std::move(countAdapters)) {
  // An empty counter falls back to the live adapter count.
  if (!countAdapters_) countAdapters_ = [] { return OrvaUtils::CountTcpipAdapters(); };
}

std::uint16_t PlatformInfo::GetPlatformType() {
  std::lock_guard<std::mutex> guard(lock_);
  // The database is tried at most once. A guess does not set typeSet_, so later calls guess again
  // unless a type gets set.
  if (!typeSet_) {
    if (!loaded_) LoadLocked();
    if (!typeSet_) GuessLocked();
  }
  return type_;
}

bool PlatformInfo::HasGuid() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!guidSet_ && !loaded_) LoadLocked();
  return guidSet_;
}

Guid PlatformInfo::GetGuid() {
  // HasGuid takes and releases the lock itself, so it runs before locking here; std::mutex is not
  // recursive.
  if (!HasGuid()) throw OrvaUtils::PlatformInfoException(L"Guid not present");
  std::lock_guard<std::mutex> guard(lock_);
  return guid_;
}

bool PlatformInfo::Load() {
  std::lock_guard<std::mutex> guard(lock_);
  // Later calls return the first load's result without reopening the database.
  if (loaded_) return loadResult_;
  return LoadLocked();
}

bool PlatformInfo::LoadLocked() {
  // loaded_ is set first, so even a failed open is not retried.
  loaded_ = true;
  loadResult_ = false;
  std::unique_ptr<OrvaUtils::Tags::TagDatabase> db;
  try {
    db = std::make_unique<OrvaUtils::Tags::TagDatabase>(tagLibrary_);
  } catch (...) {
    return false;  // no library, an entry point missing, or the database would not open
  }
  // Fields already set, by a setter or an earlier load, are not overwritten. Tag read failures are
  // swallowed: loadResult_ still becomes true and the field stays unset.
  if (!typeSet_) {
    try {
      std::vector<std::uint8_t> buffer(2, 0);
      std::uint32_t length = 0;
      db->GetData(buffer, length, kTypeTag);
      // The type is stored little-endian: bytes 03 04 give 0x0403, which is 1027.
      type_ = static_cast<std::uint16_t>(buffer[0] | (buffer[1] << 8));
      typeSet_ = true;
    } catch (...) {
    }
  }
  if (!guidSet_) {
    try {
      std::vector<std::uint8_t> buffer(Guid::kSize, 0);
      std::uint32_t length = 0;
      db->GetData(buffer, length, kGuidTag);
      // guid_ takes exactly Guid::kSize bytes, whatever length GetData reports.
      std::copy(buffer.begin(), buffer.end(), guid_.Data());
      guidSet_ = true;
    } catch (...) {
    }
  }
  // The database closes before the function returns.
  db.reset();
  loadResult_ = true;
  return true;
}

void PlatformInfo::GuessPlatformType() {
  std::lock_guard<std::mutex> guard(lock_);
  GuessLocked();
}

// Must run with lock_ held. Kind 1 gives 1, kind 3 gives 21, and kind 2 depends on the adapter
// count; any other kind, or a counter that throws, gives 0.
void PlatformInfo::GuessLocked() {
  switch (kind) {
    case 1:
      type_ = 1;
      break;
    case 2:
      try {
        type_ = OrvaUtils::PlatformTypeFromAdapterCount(countAdapters_());
      } catch (...) {
        type_ = 0;
      }
      break;
    case 3:
      type_ = 21;
      break;
    default:
      type_ = 0;
      break;
  }
}

// Marking the type as set stops both loading and guessing from replacing it.
void PlatformInfo::SetPlatformType(std::uint16_t type) {
  std::lock_guard<std::mutex> guard(lock_);
  type_ = type;
  typeSet_ = true;
}

void PlatformInfo::SetGuid(const Guid& guid) {
  std::lock_guard<std::mutex> guard(lock_);
  guid_ = guid;
  guidSet_ = true;
}
