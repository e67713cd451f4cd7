// Exception of the touch buzzer module.
#pragma once

#include "OrvaUtils/Exception.h"

class BuzzerException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};
