// The helper's own exception: installation copies and process starts that fail.
#pragma once

#include "OrvaUtils/Exception.h"

class Exception : public OrvaUtils::Exception {
 public:
  using OrvaUtils::Exception::Exception;
};
