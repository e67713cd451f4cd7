// A module of the helper: it does all its work between its construction and its destruction.
#pragma once

class IModule {
 public:
  virtual ~IModule() = default;
};
