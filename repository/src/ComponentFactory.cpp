/*
 * Maps component names to creators that build components. A fixed table gives each known name an
 * id. Register ties a creator to a table id, RegisterGeneric sets the creator for names missing
 * from the table, and ScopedOverride swaps the creator for one name for as long as it lives.
 * Create tries an override first, then the id, or the generic creator for an unknown name, and
 * throws when nothing builds a component. All registrations sit in one process-wide state behind a
 * mutex.
 */
#include "repository/ComponentFactory.h"

#include <map>
#include <mutex>

#include "repository/Exceptions.h"

namespace repository {

namespace {

// byId is keyed by table id, generic serves names absent from the table, and overrides is keyed by
// exact name and checked before both.
struct Registrations {
  std::mutex lock;
  std::map<int, ComponentCreator> byId;
  ComponentCreator generic;
  std::map<std::wstring, ComponentCreator> overrides;
};

// A function-local static, built on first use and shared by every caller.
Registrations& State() {
  static Registrations state;
  return state;
}

[[noreturn]] void Unexpected() { throw ComponentFactoryException(L"Unexpected component type"); }

}  // namespace

const std::vector<ComponentFactory::Entry>& ComponentFactory::BuildTable() {
  static const std::vector<Entry> table = {
      {0, L"ORVAVestrum", L"ORVAVestrum", 2},
      {1, L"CoDeSys", L"CoDeSys", 1},
      {2, L"DotNetFramework", L"", 0},
      {3, L"FileSystem", L"FileSystem", 1},
      {5, L"MPIServer", L"MPIServer", 1},
      {6, L"OSConfigurationAutorun", L"OSConfigurationAutorun", 3},
      {7, L"OSConfigurationDisplay", L"OSConfigurationDisplay", 1},
      {8, L"OSConfigurationFonts", L"OSConfigurationFonts", 1},
      {9, L"OSConfigurationGeneral", L"OSConfigurationGeneral", 1},
      {10, L"OSConfigurationLocale", L"OSConfigurationLocale", 1},
      {11, L"OSConfigurationNetworkAdapters", L"OSConfigurationNetworkAdapters", 4},
      {12, L"OSConfigurationPrinters", L"OSConfigurationPrinters", 1},
      {13, L"OSConfigurationSerialPort", L"OSConfigurationSerialPort", 1},
      {14, L"OSConfigurationTCPIP", L"OSConfigurationTCPIP", 1},
      {15, L"OSConfigurationTime", L"OSConfigurationTime", 1},
      {16, L"CastrelHMI", L"CastrelHmi", 4},
      {17, L"CastrelHMIProjects", L"CastrelHmiProjects", 1},
      {18, L"TessarynRuntime", L"TessarynRuntime", 2},
      {19, L"TessarynRuntimeWin32", L"", 0},
      {20, L"WinCEOSImage", L"WinCeOsImage", 2},
  };
  return table;
}

const ComponentFactory::Entry* ComponentFactory::Find(const std::wstring& name) {
  for (const Entry& e : BuildTable())
    if (e.name == name) return &e;
  return nullptr;
}

std::unique_ptr<Component> ComponentFactory::Create(const std::wstring& name, ComponentRepository& repository) {
  BuildTable();
  {
    Registrations& state = State();
    std::unique_lock<std::mutex> hold(state.lock);
    auto it = state.overrides.find(name);
    if (it != state.overrides.end()) {
      // The creator is copied and the lock is released before the call, so a creator that calls
      // back into the factory does not block on this non-recursive mutex.
      ComponentCreator creator = it->second;
      hold.unlock();
      return creator(name, repository);
    }
  }
  const Entry* entry = Find(name);
  // An unknown name gets id -1, which selects the generic creator.
  return CreateById(entry ? entry->id : -1, name, repository);
}

std::unique_ptr<Component> ComponentFactory::CreateById(int id, const std::wstring& name,
                                                        ComponentRepository& repository) {
  ComponentCreator creator;
  {
    Registrations& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (id < 0) {
      creator = state.generic;
    } else {
      auto it = state.byId.find(id);
      if (it != state.byId.end()) creator = it->second;
    }
  }
  // Throws when no creator is registered for the id, or when the generic one is unset, and again
  // when the creator returns null.
  if (!creator) Unexpected();
  std::unique_ptr<Component> component = creator(name, repository);
  if (!component) Unexpected();
  return component;
}

void ComponentFactory::Register(const std::wstring& name, ComponentCreator creator) {
  const Entry* entry = Find(name);
  // Only names in the table whose class name is not empty can be registered; a later Register for
  // the same name replaces the earlier creator.
  if (entry == nullptr || entry->className.empty()) Unexpected();
  Registrations& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.byId[entry->id] = std::move(creator);
}

void ComponentFactory::RegisterGeneric(ComponentCreator creator) {
  Registrations& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.generic = std::move(creator);
}

// Saves any override already set for the name so the destructor can put it back; overrides for one
// name unwind correctly when they are destroyed in reverse order of creation.
ComponentFactory::ScopedOverride::ScopedOverride(std::wstring name, ComponentCreator creator) : name_(std::move(name)) {
  Registrations& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  auto it = state.overrides.find(name_);
  if (it != state.overrides.end()) previous_ = it->second;
  state.overrides[name_] = std::move(creator);
}

ComponentFactory::ScopedOverride::~ScopedOverride() {
  Registrations& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (previous_)
    state.overrides[name_] = previous_;
  else
    state.overrides.erase(name_);
}

}  // namespace repository
