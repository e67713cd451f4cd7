// Failures of the composite file-system operations (bad arguments).
#pragma once

#include "OrvaUtils/Exception.h"

namespace OrvaUtils::IO {

class FileSystemException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace OrvaUtils::IO
