// Begin and end of the repository and of each component, implemented by the three resources (XML,
// registry, files). Every resource class derives first from its own interface and second from this.
#pragma once

#include <string>

namespace repository {

class Resource {
 public:
  virtual void BeginRepository() = 0;
  virtual void EndRepository() = 0;
  virtual void BeginComponent(const std::wstring& name) = 0;
  virtual void EndComponent() = 0;
  virtual ~Resource() = default;
};

}  // namespace repository
