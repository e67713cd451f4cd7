// The application components by factory name.
#pragma once

#include <memory>
#include <string>

#include "repository/Component.h"

namespace repository {

// Registers the creators of this library's names with the component factory. Programs call it once
// at start-up; calling it again is harmless.
void RegisterApplicationComponents();

// The component of one of those names; none for any other name.
std::unique_ptr<Component> CreateApplicationComponent(const std::wstring& name, ComponentRepository& repository);

}  // namespace repository
