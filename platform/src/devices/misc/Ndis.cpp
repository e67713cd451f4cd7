#include "devices/misc/Ndis.h"

#include <algorithm>

#include "devices/misc/DeviceRecords.h"
#include "devices/misc/RegRead.h"

namespace ce::detail {
namespace {

// The record "adapters" of the run/ndis table: the changes since boot, "added" the software adapters
// that are present, "removed" the panel.xml adapters that were deregistered. Missing: the boot's
// list is not made yet.
struct RunState {
  std::vector<std::wstring> added;
  std::vector<std::wstring> removed;
};

constexpr const char* kAdapters = host::PanelPaths::kAdapterChanges;

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::any_of(names.begin(), names.end(), [&](const auto& n) { return EqualsNoCase(n, name); });
}

void Erase(std::vector<std::wstring>& names, const std::wstring& name) {
  names.erase(std::remove_if(names.begin(), names.end(), [&](const auto& n) { return EqualsNoCase(n, name); }),
              names.end());
}

bool IsNdisKey(const std::wstring& key) {
  auto group = ReadRegString(HKEY_LOCAL_MACHINE, key, L"Group");
  auto image = ReadRegString(HKEY_LOCAL_MACHINE, key, L"ImagePath");
  return group && EqualsNoCase(*group, L"NDIS") && image && !image->empty();
}

// The network bridge's miniport lists the adapters it bridges in "Bind"; with none of them left it
// has nothing to bridge and its adapter does not start.
bool IsIdleBridge(const std::wstring& miniport) {
  auto members = ReadRegStrings(HKEY_LOCAL_MACHINE, L"Comm\\" + miniport, L"Bind");
  return members && std::all_of(members->begin(), members->end(), [](const auto& m) { return m.empty(); });
}

// The software adapters a boot finds: instances listed in "Linkage\Route" of an NDIS miniport key
// whose own key is an NDIS key too.
std::vector<std::wstring> BootSoftwareAdapters(const PanelConfig& config) {
  std::vector<std::wstring> found;
  for (const auto& miniport : RegSubKeys(HKEY_LOCAL_MACHINE, L"Comm")) {
    if (!IsNdisKey(L"Comm\\" + miniport) || IsIdleBridge(miniport)) continue;
    auto route = ReadRegStrings(HKEY_LOCAL_MACHINE, L"Comm\\" + miniport + L"\\Linkage", L"Route");
    if (!route) continue;
    for (const auto& instance : *route) {
      bool hardware = std::any_of(config.adapters.begin(), config.adapters.end(),
                                  [&](const auto& a) { return EqualsNoCase(a.name, instance); });
      if (instance.empty() || hardware || Contains(found, instance)) continue;
      if (IsNdisKey(L"Comm\\" + instance)) found.push_back(instance);
    }
  }
  // The VPN filter's virtual adapters: "ETH\<adapter>" for each adapter the filter is attached to.
  if (IsNdisKey(L"Comm\\TESSARYNVPN")) {
    auto targets = ReadRegStrings(HKEY_LOCAL_MACHINE, L"Comm\\TESSARYNVPN", L"TargetAdapters");
    for (const auto& target : targets.value_or(std::vector<std::wstring>{})) {
      std::wstring name = L"ETH\\" + target;
      if (!target.empty() && !Contains(found, name) && RegKeyExists(HKEY_LOCAL_MACHINE, L"Comm\\" + name))
        found.push_back(name);
    }
  }
  return found;
}

void Save(const Panel& panel, const RunState& state) {
  NdisTable(panel).Replace(kAdapters, host::Record().SetTexts("added", state.added).SetTexts("removed", state.removed).Encode());
}

// Call with the lock held.
RunState Load(const Panel& panel) {
  RunState state;
  auto text = NdisTable(panel).Read(kAdapters);
  if (!text) {
    state.added = BootSoftwareAdapters(*panel.Config());
    Save(panel, state);
    return state;
  }
  auto record = host::Record::Parse(*text);
  state.added = record.Texts("added");
  state.removed = record.Texts("removed");
  return state;
}

// The protocols an adapter binds to as its "Parms" name them ("UpperBind" first, which a filter
// driver sets on the adapter below it); otherwise what the adapter comes with.
std::vector<std::wstring> Bindings(const std::wstring& name, const std::vector<std::wstring>& otherwise) {
  const std::wstring parms = L"Comm\\" + name + L"\\Parms";
  if (auto upper = ReadRegStrings(HKEY_LOCAL_MACHINE, parms, L"UpperBind")) return *upper;
  if (auto protocols = ReadRegStrings(HKEY_LOCAL_MACHINE, parms, L"ProtocolsToBindTo")) return *protocols;
  return otherwise;
}

NdisAdapter SoftwareAdapter(const std::wstring& name) {
  NdisAdapter a;
  a.name = name;
  a.description = ReadRegString(HKEY_LOCAL_MACHINE, L"Comm\\" + name, L"DisplayName").value_or(name);
  a.bindings = Bindings(name, {});
  return a;
}

}  // namespace

host::PanelTable NdisTable(const Panel& panel) { return host::PanelTable(PathsOf(panel).Ndis()); }

std::vector<NdisAdapter> NdisAdapters(const Panel& panel) {
  RunState state;
  {
    auto lock = NdisTable(panel).Lock();
    state = Load(panel);
  }
  std::vector<NdisAdapter> adapters;
  for (const auto& hw : panel.Config()->adapters) {
    if (Contains(state.removed, hw.name)) continue;
    adapters.push_back({hw.name, hw.description, hw.mac, Bindings(hw.name, hw.bindings)});
  }
  for (const auto& name : state.added) adapters.push_back(SoftwareAdapter(name));
  return adapters;
}

std::optional<NdisAdapter> FindNdisAdapter(const Panel& panel, const std::wstring& name) {
  for (auto& a : NdisAdapters(panel))
    if (EqualsNoCase(a.name, name)) return a;
  return std::nullopt;
}

DWORD RegisterNdisAdapter(const Panel& panel, const std::wstring& instance) {
  if (!RegKeyExists(HKEY_LOCAL_MACHINE, L"Comm\\" + instance)) return ERROR_FILE_NOT_FOUND;
  auto lock = NdisTable(panel).Lock();
  RunState state = Load(panel);
  const auto& hw = panel.Config()->adapters;
  bool hardware = std::any_of(hw.begin(), hw.end(), [&](const auto& a) { return EqualsNoCase(a.name, instance); });
  if (hardware) {
    if (!Contains(state.removed, instance)) return ERROR_ALREADY_EXISTS;
    Erase(state.removed, instance);
  } else {
    if (Contains(state.added, instance)) return ERROR_ALREADY_EXISTS;
    state.added.push_back(instance);
  }
  Save(panel, state);
  return 0;
}

DWORD DeregisterNdisAdapter(const Panel& panel, const std::wstring& instance) {
  auto lock = NdisTable(panel).Lock();
  RunState state = Load(panel);
  const auto& hw = panel.Config()->adapters;
  bool hardware = std::any_of(hw.begin(), hw.end(), [&](const auto& a) { return EqualsNoCase(a.name, instance); });
  if (hardware && !Contains(state.removed, instance)) {
    state.removed.push_back(instance);
  } else if (!hardware && Contains(state.added, instance)) {
    Erase(state.added, instance);
  } else {
    return ERROR_FILE_NOT_FOUND;
  }
  Save(panel, state);
  return 0;
}

}  // namespace ce::detail
