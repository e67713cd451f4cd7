// Creates components by name. The table below is the one place that maps component names to
// classes: each name has an id and the component version its class gives itself; a name outside
// the table becomes a generic component of that name.
//
// The classes live in the component libraries, which sit above this one: each registers a creator
// for its names at program start-up (Register, RegisterGeneric). A name whose class has no creator
// (yet), like the ids the table leaves without a class, answers ComponentFactoryException
// "Unexpected component type". Tests put their own components in place with ScopedOverride.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "repository/Component.h"

namespace repository {

using ComponentCreator =
    std::function<std::unique_ptr<Component>(const std::wstring& name, ComponentRepository& repository)>;

class ComponentFactory {
 public:
  struct Entry {
    int id;
    std::wstring name;
    std::wstring className;  // empty: the id has no class
    std::uint32_t componentVersion;
  };

  // The table, built on first use; names compare exactly (case-sensitive).
  static const std::vector<Entry>& BuildTable();
  // The entry of a name, or none for a name outside the table.
  static const Entry* Find(const std::wstring& name);
  // The new component, owned by the caller.
  static std::unique_ptr<Component> Create(const std::wstring& name, ComponentRepository& repository);
  static std::unique_ptr<Component> CreateById(int id, const std::wstring& name, ComponentRepository& repository);

  // The creator of a table name that has a class; ComponentFactoryException "Unexpected component
  // type" for any other name. Registering again replaces the creator.
  static void Register(const std::wstring& name, ComponentCreator creator);
  // The creator of every name outside the table (the generic component).
  static void RegisterGeneric(ComponentCreator creator);

  // While it lives, `name` (in the table or not) is created by `creator`.
  class ScopedOverride {
   public:
    ScopedOverride(std::wstring name, ComponentCreator creator);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

   private:
    std::wstring name_;
    ComponentCreator previous_;
  };
};

}  // namespace repository
