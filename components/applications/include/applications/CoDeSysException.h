// The exception of the CODESYS component and its installation and autorun classes.
#pragma once

#include "repository/Exceptions.h"

namespace repository {

class CoDeSysException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

}  // namespace repository
