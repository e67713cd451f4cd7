// Binding of the tag library (the board's tag database on its EEPROM), loaded by name at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OrvaUtils/DynamicLibrary.h"
#include "OrvaUtils/Exception.h"

namespace OrvaUtils::Tags {

// A tag function failed: the message is its name ("TAG_Open" …), the code what it reported.
class TagException : public Exception {
 public:
  TagException(std::wstring function, std::int32_t code) : Exception(std::move(function)), code_(code) {}
  std::int32_t GetCode() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

// The library's exports; each reports a negative code through its last parameter (0 = success).
struct TagFunctions {
  using GetDBsize = std::uint16_t (*)(std::int32_t* error);
  using Open = int (*)(std::int32_t* error);
  using Close = int (*)(std::int32_t* error);
  using Format = int (*)(std::int32_t* error);
  using GetValidIdsNr = std::int32_t (*)(std::int32_t* error);
  using GetData = int (*)(std::int32_t id, std::uint32_t* length, std::uint8_t* buffer, std::int32_t* error);
  using SetData = int (*)(std::int32_t id, std::uint32_t length, std::uint8_t* data, std::int32_t* error);
  using Delete = int (*)(std::int32_t id, std::int32_t* error);

  GetDBsize getDBsize = nullptr;
  Open open = nullptr;
  Close close = nullptr;
  Format format = nullptr;
  GetValidIdsNr getValidIdsNr = nullptr;
  GetData getData = nullptr;
  SetData setData = nullptr;
  Delete remove = nullptr;
};

// Loads the library, binds its eight entry points (LoadLibraryException at the first missing one)
// and opens the database (TagException); closes it and releases the library when it goes.
class TagDatabase : public DynamicLibrary {
 public:
  explicit TagDatabase(const std::wstring& libraryName);
  ~TagDatabase();
  TagDatabase(const TagDatabase&) = delete;
  TagDatabase& operator=(const TagDatabase&) = delete;

  void Open();
  void Close();
  void Format();
  // Reads a tag into buffer; length becomes the data's length. A record shorter than the buffer
  // leaves the rest of the buffer as it was.
  void GetData(std::vector<std::uint8_t>& buffer, std::uint32_t& length, std::int32_t id);
  // The whole tag, growing buffer once when the library reports a longer record.
  void Read(std::vector<std::uint8_t>& buffer, std::int32_t id);
  void Write(std::vector<std::uint8_t>& buffer, std::int32_t id);
  void SetData(std::vector<std::uint8_t>& buffer, std::int32_t id);

 private:
  TagFunctions functions_;
};

}  // namespace OrvaUtils::Tags
