/*
 * Restores components from a repository archive read through one zip reader. Construction checks
 * the reader, begins the three restore resources for the whole repository and counts the component
 * names in the index. Components are loaded lazily by GetComponents or GetComponent, and the
 * caller then picks the ones to restore. Plan declares and checks every chosen component before
 * HasEnoughSpace or Restore changes anything. Restore then runs each component between begin and
 * end of the resources, and Close ends the resources and drops every component exactly once.
 */
#include "repository/RestoreManager.h"

#include <map>
#include <optional>

#include "ResourceSet.h"
#include "RestorePlan.h"
#include "ce/file.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentFactory.h"
#include "repository/ComponentRepositoryImpl.h"
#include "repository/Exceptions.h"
#include "repository/Files.h"
#include "repository/PanelPlaces.h"
#include "repository/ProtectedPlaces.h"
#include "repository/StoredValues.h"
#include "repository/Registry.h"
#include "repository/XmlRestore.h"
#include "zip/ZipReader.h"

namespace repository {

namespace {

using RestoreResources = detail::ResourceSet<XmlRestore, RegistryRestore, FilesRestore>;

// An overflowing sum clamps to the maximum instead of wrapping: with a = 2^64-2 and b = 5 the
// wrapped sum is 3, which is less than a, so the result is 2^64-1.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a + b < a ? ~std::uint64_t{0} : a + b; }

// The volumes the components report their own needs for.
const wchar_t* const kSpaceVolumes[] = {L"\\MMCMemory", L"\\NANDFlash", L"\\Temp"};

// Views handed out by this manager point to Components owned in `owned`; any other
// RestoreComponent, or a null pointer, is refused here.
Component& AsComponent(RestoreComponent* view) {
  auto* component = dynamic_cast<Component*>(view);
  if (component == nullptr) throw RepositoryMangerException(L"Bad component given");
  return *component;
}

}  // namespace

// `owned` holds the components; `loaded`, `toRestore` and `byName` hold raw pointers into it, so
// Close clears those before `owned`.
class RestoreManagerImpl {
 public:
  explicit RestoreManagerImpl(std::unique_ptr<zip::ZipReader> zipReader) : reader(std::move(zipReader)) {
    // The three resources keep references to `*reader`. `reader` is declared before `resources`,
    // so it is destroyed after them.
    resources = std::make_unique<RestoreResources>(std::make_unique<XmlRestore>(*reader),
                                                   std::make_unique<RegistryRestore>(*reader),
                                                   std::make_unique<FilesRestore>(*reader));
  }

  // The reader is checked before any resource begins. `componentCount` later tells GetComponents
  // whether every indexed component is already loaded.
  void Open(bool logBegin) {
    if (!reader->IsGood()) throw RepositoryMangerException(L"Bad VRP file given");
    if (logBegin) detail::Log(detail::kLogInfo, L"Restore;begin");
    resources->InitializeAll();
    std::vector<std::wstring> names;
    resources->GetXml().GetComponentNames(names);
    componentCount = names.size();
  }

  void LoadComponent(const std::wstring& name);
  // The archive check runs at most once; later calls return the cached answer.
  bool CheckIntegrity() {
    if (!integrity) integrity = reader->CheckIntegrity();
    return *integrity;
  }

  // Bytes each volume must have free: the components' own figures for the three volumes, and
  // what the plan extracts onto each destination volume.
  using Requirements = std::map<std::wstring, std::uint64_t, OrvaUtils::CStringILess>;
  // Every component to restore, its area declared and checked; throws at the first thing wrong.
  detail::RestorePlan Plan(Requirements& requirements);

  std::unique_ptr<zip::ZipReader> reader;
  std::unique_ptr<RestoreResources> resources;
  std::size_t componentCount = 0;
  std::vector<std::unique_ptr<Component>> owned;
  std::vector<RestoreComponent*> loaded;
  std::vector<RestoreComponent*> toRestore;
  std::map<std::wstring, RestoreComponent*> byName;
  std::int32_t indexVersion = 0;
  ComponentRepositoryImpl repository;
  std::vector<std::wstring> cleanupDirectories;
  std::vector<std::wstring> registryKeys;
  std::optional<bool> integrity;
  bool closed = false;
};

// There are three passes over the chosen components. The first declares each area and sums the
// components' own space figures. The second records the program folders the areas claim. The third
// checks protected places and adds each component to the plan, because those checks need every
// claim recorded first.
detail::RestorePlan RestoreManagerImpl::Plan(Requirements& requirements) {
  const bool clone = resources->GetXml().IsClone();
  detail::RestorePlan plan(*reader, PanelPlaces::Find());
  // First every component's own checks and area: its figures may rely on what they check, and the
  // rules of one component ask where the others of the restore put their programs.
  std::vector<std::pair<std::wstring, ComponentArea>> areas;
  // With nothing chosen to restore, the plan is empty and no requirement is added.
  for (RestoreComponent* view : toRestore) {
    Component& component = AsComponent(view);
    const std::wstring name = component.GetName();
    resources->InComponent(name, [&] {
      ComponentArea area(clone);
      try {
        // Only a ComponentException is renamed; any other failure passes through unchanged, and
        // InComponent ends the component quietly either way.
        component.DeclareArea(area, resources->GetFiles(), resources->GetXml());
      } catch (const ComponentException& e) {
        // The refusal names the component as well.
        throw ComponentException(name + L": " + e.GetMessage());
      }
      // `operator[]` starts a volume missing from the map at zero.
      for (const wchar_t* volume : kSpaceVolumes)
        requirements[volume] =
            SaturatingAdd(requirements[volume], component.GetRequiredSpace(resources->GetFiles(), volume));
      areas.emplace_back(name, std::move(area));
    });
  }
  // The folders of the programs a component's own boot entries start, where it claims them.
  for (const auto& [name, area] : areas)
    for (const ComponentArea::BootEntryRule& rule : area.BootEntries())
      for (const std::wstring& program : rule.programs) {
        // For L"\\NANDFlash\\App\\run.exe" the cut falls at the last backslash, giving the folder
        // L"\\NANDFlash\\App". Programs with no backslash or with a wildcard are skipped.
        const std::size_t cut = program.rfind(L'\\');
        if (cut == std::wstring::npos || program.find_first_of(L"*?") != std::wstring::npos) continue;
        const std::wstring folder = program.substr(0, cut);
        if (area.IsClaimed(folder)) plan.Panel().AddClaimedFolder(folder, name);
      }
  for (const auto& declared : areas) {
    const std::wstring& name = declared.first;
    const ComponentArea& area = declared.second;
    // The component is begun again so that its stored registry tree can be read while it is the
    // current component.
    resources->InComponent(name, [&] {
      CheckProtectedPlaces(name, area, plan.Panel());
      plan.AddComponent(name, area, resources->GetRegistry().Tree());
    });
  }
  // The key comparison ignores case, so a destination volume that is also one of kSpaceVolumes
  // adds to the same figure.
  for (const auto& [volume, figures] : plan.DestinationVolumes())
    requirements[volume] = SaturatingAdd(requirements[volume], detail::RestorePlan::Need(figures));
  return plan;
}

// Only the XML resource is begun here, and the guard ends it on every exit, including a throw.
void RestoreManagerImpl::LoadComponent(const std::wstring& name) {
  // The name comes from index.xml and names entries and working files: it must not be a path.
  if (!detail::IsSafeComponentName(name)) throw Exception(L"Error while loading component");
  XmlRestore& xml = resources->GetXml();
  xml.BeginComponent(name);
  struct EndXml {
    XmlRestore& xml;
    ~EndXml() { xml.EndComponent(); }
  } end{xml};
  // A failure while creating the component propagates unchanged; only failures in the version and
  // description steps are rewritten below.
  std::unique_ptr<Component> component = ComponentFactory::Create(name, repository);
  try {
    component->SetComponentVersion(xml.GetComponentVersion());
    component->Describe(xml);
  } catch (const RuntimeOutdatedException&) {
    throw;  // the caller tells the technician that a newer program is needed
  } catch (...) {
    throw Exception(L"Error while loading component");
  }
  // The component is registered only after it has described itself, so a failed load leaves no
  // trace in the lists.
  RestoreComponent* view = component.get();
  owned.push_back(std::move(component));
  loaded.push_back(view);
  byName[name] = view;
}

// Only the file-based constructor logs the start of the restore.
RestoreManager::RestoreManager(const std::wstring& repositoryFile)
    : impl_(std::make_unique<RestoreManagerImpl>(std::make_unique<zip::ZipReader>(repositoryFile))) {
  impl_->Open(true);
}

RestoreManager::RestoreManager(const std::vector<std::uint8_t>& bytes)
    : impl_(std::make_unique<RestoreManagerImpl>(std::make_unique<zip::ZipReader>(bytes))) {
  impl_->Open(false);
}

// A failure while closing is swallowed here, since a destructor must not throw.
RestoreManager::~RestoreManager() {
  try {
    Close();
  } catch (...) {
  }
}

bool RestoreManager::IsValid() { return impl_->CheckIntegrity(); }

bool RestoreManager::IsClone() { return impl_->resources->GetXml().IsClone(); }

const std::vector<RestoreComponent*>& RestoreManager::GetComponents() {
  // Names already loaded, for example through GetComponent, are skipped. A failing load throws out
  // of the loop, and the components loaded before it stay loaded.
  if (impl_->loaded.size() < impl_->componentCount) {
    XmlRestore& xml = impl_->resources->GetXml();
    impl_->indexVersion = xml.GetIndexVersion();
    std::vector<std::wstring> names;
    xml.GetComponentNames(names);
    for (const std::wstring& name : names)
      if (!impl_->byName.count(name)) impl_->LoadComponent(name);
  }
  return impl_->loaded;
}

// An already loaded component is returned from the cache. A load that fails for any reason other
// than an outdated runtime yields null.
RestoreComponent* RestoreManager::GetComponent(const std::wstring& name) {
  auto it = impl_->byName.find(name);
  if (it != impl_->byName.end()) return it->second;
  try {
    impl_->LoadComponent(name);
  } catch (const RuntimeOutdatedException&) {
    throw;
  } catch (...) {
    return nullptr;
  }
  return impl_->byName[name];
}

// Components are kept as given and in this order, which is the order Plan and Restore visit them.
void RestoreManager::AddComponentToRestore(RestoreComponent* component) { impl_->toRestore.push_back(component); }

void RestoreManager::AddComponentsToRestore(const std::vector<RestoreComponent*>& components) {
  for (RestoreComponent* c : components) AddComponentToRestore(c);
}

// Building the plan throws when anything is wrong, rather than returning false. Volumes that need
// zero bytes are not queried.
bool RestoreManager::HasEnoughSpace() {
  RestoreManagerImpl::Requirements required;
  impl_->Plan(required);
  for (const auto& [volume, bytes] : required) {
    if (bytes == 0) continue;
    // The working folder is made where it is needed; nothing else creates it.
    if (OrvaUtils::EqualsNoCase(volume, L"\\Temp") && !detail::Fs().DirectoryExists(volume)) detail::Fs().CreateDirectory(volume);
    ce::ULARGE_INTEGER available{}, total{}, free{};
    // A volume that is not ready or not found does not count as lacking space here; any other
    // query failure answers false.
    if (!ce::GetDiskFreeSpaceExW(volume.c_str(), &available, &total, &free)) {
      // A destination that is not there is refused by Restore, naming it.
      if (ce::GetLastError() == ce::ERROR_NOT_READY || ce::GetLastError() == ce::ERROR_PATH_NOT_FOUND) continue;
      return false;
    }
    if (available.QuadPart < bytes) return false;
  }
  return true;
}

// Every check runs before `beforeFirstChange`: integrity, the plan, the destination volumes and
// the summed requirements. Here, unlike HasEnoughSpace, a missing path throws and names the
// volume.
void RestoreManager::Restore(const std::function<void()>& beforeFirstChange) {
  const bool clone = impl_->resources->GetXml().IsClone();
  RestoreResources& set = *impl_->resources;
  // Check, then change: the whole plan is verified before the first component is restored.
  if (!impl_->CheckIntegrity()) throw RepositoryMangerException(L"Bad VRP file given");
  RestoreManagerImpl::Requirements required;
  const detail::RestorePlan plan = impl_->Plan(required);
  plan.CheckVolumes();
  for (const auto& [volume, bytes] : required) {
    if (bytes == 0) continue;
    ce::ULARGE_INTEGER available{}, total{}, free{};
    if (!ce::GetDiskFreeSpaceExW(volume.c_str(), &available, &total, &free)) {
      if (ce::GetLastError() == ce::ERROR_NOT_READY) continue;
      throw RepositoryMangerException(L"Volume not available: " + volume);
    }
    if (available.QuadPart < bytes) throw RepositoryMangerException(L"Not enough free space on " + volume);
  }
  if (beforeFirstChange) beforeFirstChange();

  for (RestoreComponent* view : impl_->toRestore) {
    Component& component = AsComponent(view);
    const std::wstring name = component.GetName();
    detail::Log(detail::kLogInfo, L"Restore;component begin;" + name);
    // The plan's areas are not kept, so each area is declared again. It lives until the end of
    // this iteration, outlasting the InComponent call that uses it.
    ComponentArea area(clone);
    set.InComponent(name, [&] {
      component.DeclareArea(area, set.GetFiles(), set.GetXml());
      set.GetRegistry().SetArea(&area);
      set.GetFiles().SetArea(&area);
      // What belongs to another component stays as the panel has it, and the log says so.
      const detail::RestorePlan::KeptAside& kept = plan.KeptAsideOf(name);
      for (const KeptAsideValue& value : kept.values) {
        set.GetRegistry().KeepAside(value.key, value.name);
        detail::Log(detail::kLogInfo, L"Restore;kept aside;" + name + L";" + value.key + L"\\" + value.name + L";" + value.why);
      }
      for (const detail::RestorePlan::KeptAside::Entry& entry : kept.entries) {
        // The reader is told to skip the entry, so this component's extraction leaves the other
        // component's file in place.
        impl_->reader->Ignore(entry.entry);
        detail::Log(detail::kLogInfo, L"Restore;kept aside;" + name + L";" + entry.target + L";a program of " + entry.owner);
      }
      if (clone)
        component.RestoreFromClone(set.GetRegistry(), set.GetFiles(), set.GetXml());
      else
        component.Restore(set.GetRegistry(), set.GetFiles(), set.GetXml());
    });
    detail::Log(detail::kLogInfo, L"Restore;component end;" + name);
  }
}

// The repository's set is copied into the member vector first, and then into `out`.
void RestoreManager::GetCleanupDirectories(std::vector<std::wstring>& out) {
  const auto& set = impl_->repository.CleanupDirectories();
  impl_->cleanupDirectories.assign(set.begin(), set.end());
  out = impl_->cleanupDirectories;
}

void RestoreManager::GetRegistryKeys(std::vector<std::wstring>& out) {
  const auto& set = impl_->repository.RegistryKeys();
  impl_->registryKeys.assign(set.begin(), set.end());
  out = impl_->registryKeys;
}

bool RestoreManager::IsRebootRequired() { return impl_->repository.IsRebootRequired(); }

// The flag is set before anything can throw, so a second call, including the one from the
// destructor, does nothing.
void RestoreManager::Close() {
  if (impl_->closed) return;
  impl_->closed = true;
  std::exception_ptr failure;
  try {
    impl_->resources->TerminateAll();
  } catch (...) {
    // A failure to end the resources is held back until the reader is closed and every component
    // is dropped, and only then rethrown.
    failure = std::current_exception();
  }
  impl_->reader->Close();
  impl_->toRestore.clear();
  impl_->byName.clear();
  impl_->loaded.clear();
  impl_->owned.clear();
  detail::Log(detail::kLogInfo, L"Restore;end");
  if (failure) std::rethrow_exception(failure);
}

}  // namespace repository
