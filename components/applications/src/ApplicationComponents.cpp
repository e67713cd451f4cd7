#include "applications/ApplicationComponents.h"

#include <utility>
#include <vector>

#include "applications/CastrelHmi.h"
#include "applications/CastrelHmiProjects.h"
#include "applications/CoDeSys.h"
#include "applications/MPIServer.h"
#include "applications/ORVAVestrum.h"
#include "applications/TessarynRuntime.h"
#include "repository/ComponentFactory.h"

namespace repository {

namespace {

template <typename T>
std::unique_ptr<Component> Make(const std::wstring&, ComponentRepository& repository) {
  return std::make_unique<T>(repository);
}

const std::vector<std::pair<const wchar_t*, ComponentCreator>>& Creators() {
  static const std::vector<std::pair<const wchar_t*, ComponentCreator>> creators = {
      {L"CastrelHMI", &Make<CastrelHmi>},
      {L"CastrelHMIProjects", &Make<CastrelHmiProjects>},
      {L"CoDeSys", &Make<CoDeSys>},
      {L"MPIServer", &Make<MPIServer>},
      {L"ORVAVestrum", &Make<ORVAVestrum>},
      {L"TessarynRuntime", &Make<TessarynRuntime>},
  };
  return creators;
}

}  // namespace

void RegisterApplicationComponents() {
  for (const auto& [name, creator] : Creators()) ComponentFactory::Register(name, creator);
}

std::unique_ptr<Component> CreateApplicationComponent(const std::wstring& name, ComponentRepository& repository) {
  for (const auto& [known, creator] : Creators())
    if (name == known) return creator(name, repository);
  return nullptr;
}

}  // namespace repository
