// Exceptions of the repository framework. Each carries one wide message.
#pragma once

#include "OrvaUtils/Exception.h"

namespace repository {

class Exception : public OrvaUtils::Exception {
 public:
  using OrvaUtils::Exception::Exception;
};

// Base of every component's own exception class.
class ComponentException : public Exception {
 public:
  using Exception::Exception;
};

// index.xml errors and operations of the other side of a resource.
class ResourceException : public Exception {
 public:
  using Exception::Exception;
};

// A repository file or a stored component needs a newer program.
class RuntimeOutdatedException : public Exception {
 public:
  using Exception::Exception;
};

// Failures of the backup and restore managers themselves.
class RepositoryMangerException : public Exception {
 public:
  using Exception::Exception;
};

class ComponentFactoryException : public Exception {
 public:
  using Exception::Exception;
};

// Version resources of executables.
class ExeResourcesException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace repository
