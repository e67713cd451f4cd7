/*
 * Wraps a tag library: the constructor binds eight TAG_ entry points into functions_ and opens the
 * database, and the destructor closes it. Each operation passes an error out-parameter and throws
 * TagException naming the entry point if the call returns false or reports a nonzero error. Read
 * sizes its buffer with up to two calls.
 */
#include "OrvaUtils/TagDatabase.h"

namespace OrvaUtils::Tags {

namespace {

template <typename F>
F Bind(DynamicLibrary& library, const wchar_t* name) {
  return reinterpret_cast<F>(library.GetProcAddress(name));
}

}  // namespace

TagDatabase::TagDatabase(const std::wstring& libraryName) : DynamicLibrary(libraryName) {
  // In table order: the first missing entry point stops the binding.
  functions_.getDBsize = Bind<TagFunctions::GetDBsize>(*this, L"TAG_GetDBsize");
  functions_.open = Bind<TagFunctions::Open>(*this, L"TAG_Open");
  functions_.close = Bind<TagFunctions::Close>(*this, L"TAG_Close");
  functions_.format = Bind<TagFunctions::Format>(*this, L"TAG_Format");
  functions_.getValidIdsNr = Bind<TagFunctions::GetValidIdsNr>(*this, L"TAG_Get_Valid_Ids_Nr");
  functions_.getData = Bind<TagFunctions::GetData>(*this, L"TAG_Get_Data");
  functions_.setData = Bind<TagFunctions::SetData>(*this, L"TAG_Set_Data");
  functions_.remove = Bind<TagFunctions::Delete>(*this, L"TAG_Delete");
  // Opened last, after every function is bound; if Open throws, ~TagDatabase never runs, so no
  // Close is attempted.
  Open();
}

TagDatabase::~TagDatabase() {
  try {
    Close();
  } catch (...) {
    // A failing close has nobody to tell; the library is released all the same.
  }
}

void TagDatabase::Open() {
  std::int32_t error = 0;
  if (!functions_.open(&error) || error != 0) throw TagException(L"TAG_Open", error);
}

void TagDatabase::Close() {
  std::int32_t error = 0;
  if (!functions_.close(&error) || error != 0) throw TagException(L"TAG_Close", error);
}

void TagDatabase::Format() {
  std::int32_t error = 0;
  if (!functions_.format(&error) || error != 0) throw TagException(L"TAG_Format", error);
}

// length goes in as the buffer's size and comes back as what the library reports.
void TagDatabase::GetData(std::vector<std::uint8_t>& buffer, std::uint32_t& length, std::int32_t id) {
  length = static_cast<std::uint32_t>(buffer.size());
  std::int32_t error = 0;
  if (!functions_.getData(id, &length, buffer.data(), &error) || error != 0)
    throw TagException(L"TAG_Get_Data", error);
}

// With an empty buffer and a 40-byte tag, the first call reports 40, the buffer grows to 40 and
// the second call fills it. A buffer larger than the data is not shrunk.
void TagDatabase::Read(std::vector<std::uint8_t>& buffer, std::int32_t id) {
  std::uint32_t length = 0;
  GetData(buffer, length, id);
  if (length > buffer.size()) {
    buffer.resize(length);
    GetData(buffer, length, id);
  }
}

void TagDatabase::Write(std::vector<std::uint8_t>& buffer, std::int32_t id) { SetData(buffer, id); }

void TagDatabase::SetData(std::vector<std::uint8_t>& buffer, std::int32_t id) {
  std::int32_t error = 0;
  if (!functions_.setData(id, static_cast<std::uint32_t>(buffer.size()), buffer.data(), &error) || error != 0)
    throw TagException(L"TAG_Set_Data", error);
}

}  // namespace OrvaUtils::Tags
