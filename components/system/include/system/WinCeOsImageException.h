// The exceptions of the operating-system image component. The code tells the failures apart:
// 1 unknown image, 4 no compatible image, 5 unknown firmware, 6 invalid version or parameter,
// 7 NAND disk not found or not opened, 9 NAND write failed, 10 bad OSImages element, 11 NAND read
// failed, 0 anything else.
#pragma once

#include <string>

#include "repository/Exceptions.h"

namespace repository {

class WinCeOsImageException : public ComponentException {
 public:
  WinCeOsImageException() : ComponentException(L"WinCeOsImageException exception") {}
  explicit WinCeOsImageException(std::wstring message, int code = 0)
      : ComponentException(std::move(message)), code_(code) {}

  int GetCode() const { return code_; }

 private:
  int code_ = 0;
};

// The image chosen for the restore is listed by the repository but has no files there: it must
// come from another repository. Carries the image's version text.
class NoInternalImageException : public WinCeOsImageException {
 public:
  explicit NoInternalImageException(std::wstring version) : version_(std::move(version)) {}

  const std::wstring& GetVersion() const { return version_; }

 private:
  std::wstring version_;
};

// Writing the image into the flash failed after the flash was changed: the panel needs the image
// written again before it runs as it should (its boot loader or kernel may be damaged, or a new
// kernel may run on the old image's registry).
class NandChangedException : public WinCeOsImageException {
 public:
  NandChangedException(std::wstring message, int code) : WinCeOsImageException(std::move(message), code) {}
};

}  // namespace repository
