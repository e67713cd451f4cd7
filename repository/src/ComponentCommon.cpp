/*
 * Holds what every component shares: a name, a display name that starts equal to the name, a
 * component version, and parameters in which a name may repeat; the clone and reserved operations
 * build on or refuse the component's own steps.
 */
#include "repository/ComponentCommon.h"

#include "repository/Exceptions.h"

namespace repository {

ComponentCommon::ComponentCommon(std::wstring name, std::uint32_t componentVersion)
    : name_(std::move(name)), displayName_(name_), componentVersion_(componentVersion) {}

void ComponentCommon::SetParameter(const std::wstring& name, const std::wstring& value) {
  parameters_.emplace(name, value);  // equal names keep their insertion order
}

// Writes each pair as "name: value - ", so the output ends with the separator.
void ComponentCommon::DumpParameters(std::wostream& out) {
  for (const auto& [name, value] : parameters_) out << name << L": " << value << L" - ";
}

// Cloning reuses the plain Backup and Restore steps on the same registry, files and xml.
void ComponentCommon::BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  Backup(registry, files, xml);
}

void ComponentCommon::RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  Restore(registry, files, xml);
}

void ComponentCommon::ReservedOperationA() { throw ComponentException(L"Not implemented"); }

void ComponentCommon::ReservedOperationB(std::uint32_t) { throw ComponentException(L"Not implemented"); }

}  // namespace repository
