// The exception of the remote-access runtime component. The bridge applier of the network
// carry-over throws it too, since it runs for that component only.
#pragma once

#include "repository/Exceptions.h"

namespace repository {

class TessarynRuntimeException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

}  // namespace repository
