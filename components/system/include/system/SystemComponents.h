// The system components by factory name.
#pragma once

#include <memory>
#include <string>

#include "repository/Component.h"

namespace repository {

// Registers the creators of this library's names with the component factory: the OS configuration
// components, the network adapters, autorun, the file system, the operating-system image, and the
// generic component for every name outside the factory's table. Programs call it once at start-up;
// calling it again is harmless.
void RegisterSystemComponents();

// The component of one of those names; none for any other name.
std::unique_ptr<Component> CreateSystemComponent(const std::wstring& name, ComponentRepository& repository);

}  // namespace repository
