/*
 * Reads a backup repository's index.xml out of a zip archive and answers the restore-side
 * questions: the index and minimum versions, the component names, whether the backup is a clone,
 * and each component's attributes. BeginRepository must run first. It parses the document and
 * caches the Components and General elements, plus the machine facts (platform, hardware family
 * and the same-machine verdict) that the getters rely on. BeginComponent then selects the current
 * component element that GetElement and the component-version getters read. Every setter shown,
 * and CreateDistribution, throws, because a restore only reads the index.
 */
#include "repository/XmlRestore.h"

#include <algorithm>
#include <cstring>

#include "OrvaUtils/NetworkAdapters.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "repository/Exceptions.h"
#include "zip/ZipReader.h"

namespace repository {

namespace {

// Thrown by each write operation of this read-only view; because it is [[noreturn]],
// CreateDistribution needs no return statement after calling it.
[[noreturn]] void IllegalInRestore() { throw ResourceException(L"Illegal operation"); }

// A text read from index.xml; malformed UTF-8 is a damaged index, not a crash further up.
std::wstring Wide(const char* utf8) {
  try {
    return OrvaUtils::Utf8ToWide(utf8);
  } catch (const std::exception&) {
    // Any std::exception from the conversion becomes the same error as an index that cannot be
    // parsed.
    throw ResourceException(L"Bad index.xml");
  }
}

}  // namespace

XmlRestore::XmlRestore(zip::ZipReader& reader) : reader_(reader) {}

void XmlRestore::BeginRepository() {
  std::vector<std::uint8_t> bytes;
  // Reads index.xml from the archive, bounded by kMaxIndexSize.
  reader_.ReadFileToBuffer(bytes, L"index.xml", kMaxIndexSize);
  // The document ends at its first zero byte.
  auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  // The length runs up to, but not including, the first zero, or covers the whole buffer when
  // there is none; for example, the bytes "<a/>\0junk" give length 4.
  std::size_t length = static_cast<std::size_t>(end - bytes.begin());
  // Clearing first means a repeated BeginRepository never mixes a previous index into the new
  // parse.
  document_.Clear();
  // An empty buffer, or one whose first byte is zero, counts as a parse failure.
  if (length == 0 ||
      document_.Parse(reinterpret_cast<const char*>(bytes.data()), length) != tinyxml2::XML_SUCCESS)
    throw ResourceException(L"Bad index.xml");
  tinyxml2::XMLElement* root = document_.RootElement();
  if (root == nullptr) throw ResourceException(L"Cannot find root element of index.xml");
  // Checked before any element is read: an index that requires more than version 1 aborts with
  // RuntimeOutdatedException, and a missing or negative MinimumVersion counts as 0.
  if (GetMinimumVersion() > 1) throw RuntimeOutdatedException();
  components_ = root->FirstChildElement("Components");
  if (components_ == nullptr) throw ResourceException(L"Cannot find components element of index.xml");
  general_ = root->FirstChildElement("General");
  if (general_ == nullptr) throw ResourceException(L"General element is required");

  // Reset before the early return, so an index without BackupMachineInformation reports
  // not-same-machine, platform 0 and family 0 rather than values left from a previous repository.
  sameMachine_ = false;
  platform_ = 0;
  hardwareFamily_ = 0;
  const tinyxml2::XMLElement* machine = general_->FirstChildElement("BackupMachineInformation");
  if (machine == nullptr) return;
  // When UnsignedAttribute yields no value the family is 0; larger values keep only their low 16
  // bits, so 0x12345 becomes 0x2345.
  hardwareFamily_ = static_cast<std::uint16_t>(
      detail::UnsignedAttribute(machine->FirstChildElement("HardwarePlatform"), "HardwareFamily").value_or(0) &
      0xFFFF);
  const tinyxml2::XMLElement* os = machine->FirstChildElement("OperatingSystem");
  const char* platform = os ? os->Attribute("Platform") : nullptr;
  // Without an OperatingSystem element carrying a Platform attribute, platform_ stays 0.
  if (platform != nullptr) platform_ = OrvaUtils::PlatformKindFromName(platform);
  sameMachine_ = WorkOutSameMachine(machine);
}

// A stored GUID of exactly Guid::kSize bytes settles the question by byte comparison, but only
// when this device has a GUID. Otherwise a match is any stored MacAddress Id equal to the hex text
// of one of this device's adapters.
bool XmlRestore::WorkOutSameMachine(const tinyxml2::XMLElement* machine) {
  PlatformInfo& info = PlatformInfo::Instance();
  const tinyxml2::XMLElement* guid = machine->FirstChildElement("Guid");
  const char* value = guid ? guid->Attribute("Value") : nullptr;
  if (value != nullptr && info.HasGuid()) {
    const std::wstring text = Wide(value);
    std::vector<std::uint8_t> bytes;
    try {
      bytes = OrvaUtils::HexToBytes(text);
    } catch (const OrvaUtils::Exception&) {
      bytes.clear();  // no GUID at all: the MAC addresses decide
    }
    // A hex string of the wrong length falls through to the MAC comparison instead of returning
    // false.
    if (bytes.size() == OrvaUtils::Guid::kSize) {
      const OrvaUtils::Guid own = info.GetGuid();
      return std::equal(bytes.begin(), bytes.end(), own.Bytes().begin());
    }
  }
  const tinyxml2::XMLElement* macs = machine->FirstChildElement("MacAddresses");
  if (macs == nullptr) return false;
  std::vector<std::string> stored;
  for (const tinyxml2::XMLElement* mac = macs->FirstChildElement("MacAddress"); mac;
       mac = mac->NextSiblingElement("MacAddress"))
    if (const char* id = mac->Attribute("Id")) stored.emplace_back(id);
  std::vector<OrvaUtils::MacAddress> own;
  OrvaUtils::GetMacAddresses(own);  // none when the adapters cannot be asked
  for (const auto& mac : own) {
    // The comparison is on exact strings, so a stored Id matches only if it uses the same hex
    // spelling and letter case that BytesToHex produces.
    std::string own = OrvaUtils::WideToUtf8(OrvaUtils::BytesToHex(mac.data(), mac.size()));
    if (std::find(stored.begin(), stored.end(), own) != stored.end()) return true;
  }
  return false;
}

// Unlike GetMinimumVersion, this treats a missing, non-integer or negative Version as an error.
std::int32_t XmlRestore::GetIndexVersion() {
  tinyxml2::XMLElement* root = document_.RootElement();
  int version = -1;
  if (root == nullptr || root->QueryIntAttribute("Version", &version) != tinyxml2::XML_SUCCESS || version < 0)
    throw ResourceException(L"Cannot find version attribute in index.xml");
  return version;
}

// An absent, unparsable or negative MinimumVersion means 0, so such an index passes the version
// check in BeginRepository.
std::int32_t XmlRestore::GetMinimumVersion() {
  tinyxml2::XMLElement* root = document_.RootElement();
  int version = 0;
  if (root == nullptr || root->QueryIntAttribute("MinimumVersion", &version) != tinyxml2::XML_SUCCESS || version < 0)
    return 0;
  return version;
}

// Appends to out without clearing it. Every child element of Components counts, whatever its tag,
// and a child without a Name throws with the earlier names already appended.
void XmlRestore::GetComponentNames(std::vector<std::wstring>& out) {
  if (components_ == nullptr) return;
  for (const tinyxml2::XMLElement* c = components_->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const char* name = c->Attribute("Name");
    if (name == nullptr) throw ResourceException(L"Cannot find 'Name' for a component");
    out.push_back(Wide(name));
  }
}

// Only an exact, case-sensitive Type of "Clone" on BackupInformation counts; a missing General
// element, BackupInformation element or Type attribute gives false.
bool XmlRestore::IsClone() {
  const tinyxml2::XMLElement* info = general_ ? general_->FirstChildElement("BackupInformation") : nullptr;
  const char* type = info ? info->Attribute("Type") : nullptr;
  return type != nullptr && std::strcmp(type, "Clone") == 0;
}

// current_ is cleared first, so a failed lookup leaves no component selected and GetElement then
// throws; the first child whose Name matches byte for byte in UTF-8 wins.
void XmlRestore::BeginComponent(const std::wstring& name) {
  current_ = nullptr;
  const std::string wanted = OrvaUtils::WideToUtf8(name);
  for (tinyxml2::XMLElement* c = components_ ? components_->FirstChildElement() : nullptr; c;
       c = c->NextSiblingElement()) {
    const char* stored = c->Attribute("Name");
    if (stored != nullptr && wanted == stored) {
      current_ = c;
      return;
    }
  }
  throw ResourceException(L"Cannot find required component in repository");
}

tinyxml2::XMLElement* XmlRestore::GetElement() {
  if (current_ == nullptr) throw ResourceException(L"No current component");
  return current_;
}

void XmlRestore::SetComponentVersion(std::uint32_t) { IllegalInRestore(); }

// Yields 0 when UnsignedAttribute finds no value.
std::uint32_t XmlRestore::GetComponentVersion() {
  return detail::UnsignedAttribute(GetElement(), "ComponentVersion").value_or(0);
}

void XmlRestore::SetMinimumComponentVersion(std::uint32_t) { IllegalInRestore(); }

std::uint32_t XmlRestore::GetMinimumComponentVersion() {
  return detail::UnsignedAttribute(GetElement(), "MinimumComponentVersion").value_or(0);
}

void XmlRestore::SetPlatform(int) { IllegalInRestore(); }

tinyxml2::XMLElement* XmlRestore::CreateDistribution(int, std::uint32_t, const std::wstring&) { IllegalInRestore(); }

}  // namespace repository
