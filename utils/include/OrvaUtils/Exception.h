// Root of every exception the system throws. It carries one wide message and nothing else; each
// area derives its own classes (usually with `using Exception::Exception;`).
#pragma once

#include <string>
#include <utility>

namespace OrvaUtils {

class Exception {
 public:
  Exception() : message_(L"Generic Exception") {}
  explicit Exception(std::wstring message) : message_(std::move(message)) {}
  Exception(const Exception&) = default;
  Exception(Exception&&) noexcept = default;
  Exception& operator=(const Exception&) = default;
  Exception& operator=(Exception&&) noexcept = default;
  virtual ~Exception() = default;

  const std::wstring& GetMessage() const noexcept { return message_; }

 private:
  std::wstring message_;
};

// A library or one of its entry points could not be loaded (DynamicLibrary).
class LoadLibraryException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace OrvaUtils
