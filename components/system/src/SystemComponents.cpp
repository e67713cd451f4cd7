/*
 * Maps component names to constructors for the system components. One static table pairs each name
 * with Make<T>. RegisterSystemComponents hands every pair to ComponentFactory and adds Generic as
 * the generic creator, while CreateSystemComponent looks a name up in the same table.
 */
#include "system/SystemComponents.h"

#include <functional>
#include <utility>
#include <vector>

#include "repository/ComponentFactory.h"
#include "system/Autorun.h"
#include "system/FileSystem.h"
#include "system/Generic.h"
#include "system/OSConfiguration.h"
#include "system/OSConfigurationNetworkAdapters.h"
#include "system/WinCeOsImage.h"

namespace repository {

namespace {

// The name is ignored; each listed type is built from the repository alone.
template <typename T>
std::unique_ptr<Component> Make(const std::wstring&, ComponentRepository& repository) {
  return std::make_unique<T>(repository);
}

const std::vector<std::pair<const wchar_t*, ComponentCreator>>& Creators() {
  // A function-local static, built once on the first call from either function, so both always see
  // the same list.
  static const std::vector<std::pair<const wchar_t*, ComponentCreator>> creators = {
      {L"OSConfigurationTime", &Make<OSConfigurationTime>},
      {L"OSConfigurationTCPIP", &Make<OSConfigurationTCPIP>},
      {L"OSConfigurationSerialPort", &Make<OSConfigurationSerialPort>},
      {L"OSConfigurationPrinters", &Make<OSConfigurationPrinters>},
      {L"OSConfigurationLocale", &Make<OSConfigurationLocale>},
      {L"OSConfigurationGeneral", &Make<OSConfigurationGeneral>},
      {L"OSConfigurationFonts", &Make<OSConfigurationFonts>},
      {L"OSConfigurationDisplay", &Make<OSConfigurationDisplay>},
      {L"OSConfigurationNetworkAdapters", &Make<OSConfigurationNetworkAdapters>},
      {L"OSConfigurationAutorun", &Make<OSConfigurationAutorun>},
      {L"FileSystem", &Make<FileSystem>},
      {L"WinCEOSImage", &Make<WinCeOsImage>},
  };
  return creators;
}

}  // namespace

void RegisterSystemComponents() {
  for (const auto& [name, creator] : Creators()) ComponentFactory::Register(name, creator);
  // Generic is the only creator here that keeps the name it is given.
  ComponentFactory::RegisterGeneric([](const std::wstring& name, ComponentRepository& repository) {
    return std::unique_ptr<Component>(std::make_unique<Generic>(name, repository));
  });
}

std::unique_ptr<Component> CreateSystemComponent(const std::wstring& name, ComponentRepository& repository) {
  // Names must match exactly; an unknown one yields nullptr, so this function never makes a
  // Generic.
  for (const auto& [known, creator] : Creators())
    if (name == known) return creator(name, repository);
  return nullptr;
}

}  // namespace repository
