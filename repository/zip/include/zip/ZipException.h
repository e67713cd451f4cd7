// Failures of the archive wrapper.
#pragma once

#include <string>
#include <utility>

#include "OrvaUtils/Exception.h"

namespace zip {

class Exception : public OrvaUtils::Exception {
 public:
  Exception() : OrvaUtils::Exception(L"Zip exception") {}
  explicit Exception(std::wstring message) : OrvaUtils::Exception(std::move(message)) {}
};

// No entry of the given name.
class FileNotFoundException : public Exception {
 public:
  FileNotFoundException() = default;
};

// No entry inside the given folder (or every one of them is ignored).
class DirectoryNotFoundException : public Exception {
 public:
  DirectoryNotFoundException() = default;
};

}  // namespace zip
