// The exceptions of the HMI components: the runtime component (and the brand information it shares
// with the projects component) and the projects component.
#pragma once

#include "repository/Exceptions.h"

namespace repository {

class CastrelHmiException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

class CastrelHmiProjectsException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

}  // namespace repository
