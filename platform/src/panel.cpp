/*
 * Reads and writes panel.xml as a PanelConfig, checking every field on the way in, and ties a
 * panel's root folder to a configuration snapshot. Create builds the folders and writes panel.xml
 * only after the configuration survives a ToXml/Parse round trip; Open reads an existing panel.
 * UpdateConfig and ReloadConfig swap the snapshot atomically. A process-wide current panel is set
 * explicitly or opened on first use from PANEL_ROOT. TakeFault merges in-process faults with the
 * current panel's and counts requests per target to decide which request fails.
 */
#include "panel/panel.h"

#include "ce/ext.h"

#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "host/fs.h"
#include "host/process.h"
#include "internal.h"

namespace ce {
namespace {

using detail::FromUtf8;
using detail::ToUtf8;

// Writes "0x" plus lowercase hex (4660 gives "0x1234"), a form ParseNumber reads back.
std::string Hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Inverse of ParseMac: six bytes give "00:30:d8:01:02:03", and an empty address gives "", which
// ParseMac reads as no address.
std::string MacText(const std::vector<std::uint8_t>& mac) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i) out += ':';
    out += digits[mac[i] >> 4];
    out += digits[mac[i] & 15];
  }
  return out;
}

// Every field of panel.xml is checked; a bad one is named as the file has it ("<Hardware>
// modelCode", "<Adapter> mac of \"DM9CE1\"") with its value and what it must be.
[[noreturn]] void BadField(const std::string& field, const char* text, const std::string& expected) {
  throw PanelError("panel.xml: bad " + field + " \"" + (text ? text : "") + "\" (" + expected + ")");
}

// True only when text is non-empty and every character passes is, so an empty value fails every
// numeric check.
bool AllOf(const std::string& text, int (*is)(int)) {
  for (unsigned char c : text)
    if (!is(c)) return false;
  return !text.empty();
}

// Accepts exactly 17 characters. Pairs sit at offsets 0, 3, … 15 with ':' at 2, 5, … 14, and
// nothing follows the last pair. Any bytes parsed before a bad pair are dropped with the throw.
std::vector<std::uint8_t> ParseMac(const std::string& text, const std::string& field) {
  std::vector<std::uint8_t> mac;
  if (text.empty()) return mac;  // an adapter without a permanent address
  bool ok = text.size() == 17;
  for (std::size_t i = 0; ok && i < 6; ++i) {
    std::string pair = text.substr(i * 3, 2);
    ok = AllOf(pair, isxdigit) && (i == 5 || text[i * 3 + 2] == ':');
    if (ok) mac.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  if (!ok) BadField(field, text.c_str(), "six pairs of hex digits such as 00:30:d8:01:02:03, or empty");
  return mac;
}

// Decimal, or hex after "0x"; nothing else (no sign, no blanks).
std::uint64_t ParseNumber(const char* text, const std::string& field, std::uint64_t max = UINT64_MAX) {
  // An absent or empty value is reported as missing rather than bad.
  if (!text || !*text) throw PanelError("panel.xml: missing " + field);
  std::string t = text;
  // Hex needs a digit after "0x": "0x" alone is not taken as hex and then fails as decimal, while
  // "0x1F" gives 31.
  bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  std::string digits = hex ? t.substr(2) : t;
  errno = 0;
  unsigned long long v = 0;
  bool ok = AllOf(digits, hex ? isxdigit : isdigit);
  if (ok) v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // errno catches strtoull overflow on a long digit string, and max bounds the field; for example
  // 70000 for screenWidth exceeds 0xFFFF.
  if (!ok || errno || v > max) BadField(field, text, "a whole number from 0 to " + std::to_string(max));
  return v;
}

// Allows one leading '-' then digits only, so "+5", "-" and " 5" are refused. min - 1 stands in
// when the digits are bad so the range check fails too.
long long ParseSigned(const char* text, const std::string& field, long long min, long long max) {
  if (!text || !*text) throw PanelError("panel.xml: missing " + field);
  std::string t = text;
  std::string digits = t[0] == '-' ? t.substr(1) : t;
  errno = 0;
  long long v = AllOf(digits, isdigit) ? std::strtoll(t.c_str(), nullptr, 10) : min - 1;
  if (!AllOf(digits, isdigit) || errno || v < min || v > max)
    BadField(field, text, "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

// An absent attribute gives absent. Only "true", "1", "false" and "0" are accepted,
// case-sensitively.
bool ParseBool(const tinyxml2::XMLElement* e, const char* name, bool absent, const std::string& field) {
  const char* v = e->Attribute(name);
  if (!v) return absent;
  std::string t = v;
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  BadField(field, v, "true or false");
}

// Absent and empty attributes both give "", so callers requiring a value treat them alike.
std::string Attr(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

// The process's current panel: set by SetCurrent or opened on first use by CurrentShared.
// TakeFault also reads it under this mutex.
std::mutex gCurrentMutex;
std::shared_ptr<Panel> gCurrent;

struct FaultState {
  std::mutex mutex;
  std::vector<FaultConfig> injected;
  std::map<std::string, int> requests;  // per target, this process
};
FaultState& Faults() {
  static auto* state = new FaultState;
  return *state;
}

}  // namespace

// A stock configuration with five internal volumes and three external, unattached ones. It also
// lists the three built-in libraries with no host, so LoadLibraryW serves them from modules of the
// layer, and one adapter. Capacities are bytes: 1024ull << 20 is 1 GiB.
PanelConfig PanelConfig::Default() {
  PanelConfig c;
  auto internal = [&](const wchar_t* name, std::uint64_t capacity, const wchar_t* store) {
    VolumeConfig v;
    v.name = name;
    v.capacity = capacity;
    v.store = store;
    c.volumes.push_back(v);
  };
  internal(L"MMCMemory", 1024ull << 20, L"MMC Card");
  internal(L"NANDFlash", 256ull << 20, L"NAND Flash");
  internal(L"Windows", 64ull << 20, L"");
  internal(L"Temp", 256ull << 20, L"");
  internal(L"RegPart", 16ull << 20, L"NAND Flash");
  auto external = [&](const wchar_t* name, std::uint64_t capacity, const wchar_t* store) {
    VolumeConfig v;
    v.name = name;
    v.capacity = capacity;
    v.external = true;
    v.attached = false;
    v.store = store;
    c.volumes.push_back(v);
  };
  external(L"SDMemory", 4096ull << 20, L"SD Card");
  external(L"Hard Disk", 8192ull << 20, L"USB Hard Disk");
  external(L"USB Disk", 4096ull << 20, L"USB Disk");
  for (const wchar_t* builtin : {L"coredll.dll", L"Toolhelp.dll", L"i2csdk.dll"}) {
    LibraryConfig l;
    l.name = builtin;
    c.libraries.push_back(l);
  }
  AdapterConfig a;
  a.name = L"DM9CE1";
  a.description = L"Ethernet adapter";
  a.mac = {0x00, 0x30, 0xd8, 0x01, 0x02, 0x03};
  a.bindings = {L"TCPIP"};
  c.adapters.push_back(a);
  return c;
}

// Starts from a default-constructed PanelConfig, not Default(), so volumes, libraries and adapters
// are only those the file lists. Each field is checked as it is read, and the first bad one throws
// PanelError.
PanelConfig PanelConfig::Parse(const std::string& xmlText) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xmlText.data(), xmlText.size()) != tinyxml2::XML_SUCCESS)
    throw PanelError(std::string("panel.xml: not valid XML: ") + (doc.ErrorStr() ? doc.ErrorStr() : "?"));
  auto* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "Panel") throw PanelError("panel.xml: root element is not <Panel>");
  PanelConfig c;
  if (auto* hw = root->FirstChildElement("Hardware")) {
    auto number = [&](const char* name, std::uint64_t max) {
      return ParseNumber(hw->Attribute(name), std::string("<Hardware> ") + name, max);
    };
    // buildKind is checked even when the attribute is absent, so a default outside the two kinds
    // fails as well; the message then shows an empty value.
    if (hw->Attribute("buildKind")) c.buildKind = FromUtf8(Attr(hw, "buildKind"));
    if (c.buildKind != L"WinCE-ARM" && c.buildKind != L"WinCE-X86")
      BadField("<Hardware> buildKind", hw->Attribute("buildKind"), "unknown build kind: WinCE-ARM or WinCE-X86");
    if (hw->Attribute("modelCode")) c.modelCode = static_cast<std::uint16_t>(number("modelCode", 0xFFFF));
    if (hw->Attribute("screenWidth")) c.screenWidth = static_cast<int>(number("screenWidth", 0xFFFF));
    if (hw->Attribute("screenHeight")) c.screenHeight = static_cast<int>(number("screenHeight", 0xFFFF));
    // Like buildKind, nandBlockSize is checked whether given or left at its default: 4096 passes,
    // 1000 fails.
    if (hw->Attribute("nandBlockSize")) c.nandBlockSize = static_cast<std::uint32_t>(number("nandBlockSize", 0x80000000u));
    // 0 plays a NAND driver that reports no block size.
    if (c.nandBlockSize % 512)
      BadField("<Hardware> nandBlockSize", hw->Attribute("nandBlockSize"), "a multiple of 512");
    if (hw->Attribute("idleTimeoutMs")) c.idleTimeoutMs = static_cast<std::uint32_t>(number("idleTimeoutMs", UINT32_MAX));
    if (hw->Attribute("rootCapacity")) c.rootCapacity = number("rootCapacity", UINT64_MAX);
  } else {
    throw PanelError("panel.xml: missing <Hardware>");
  }
  if (auto* tz = root->FirstChildElement("TimeZone")) {
    // The bias is limited to -840 through 840 minutes, that is, fourteen hours either way.
    if (tz->Attribute("biasMinutes"))
      c.timeZoneBiasMinutes = static_cast<int>(ParseSigned(tz->Attribute("biasMinutes"), "<TimeZone> biasMinutes", -14 * 60, 14 * 60));
    if (tz->Attribute("name")) c.timeZoneName = FromUtf8(Attr(tz, "name"));
  }
  if (auto* vols = root->FirstChildElement("Volumes")) {
    for (auto* v = vols->FirstChildElement("Volume"); v; v = v->NextSiblingElement("Volume")) {
      VolumeConfig vc;
      vc.name = FromUtf8(Attr(v, "name"));
      // A volume name becomes one folder under the panel's Fs() folder, so separators, wildcards,
      // "." and ".." are refused.
      if (vc.name.empty() || vc.name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos || vc.name == L"." || vc.name == L"..")
        BadField("<Volume> name", v->Attribute("name"), "a folder name without \\ / : * ? \" < > |");
      const std::string of = " of volume \"" + Attr(v, "name") + "\"";
      // Names compare case-insensitively, so "Temp" then "TEMP" counts as listed twice.
      if (c.FindVolume(vc.name)) throw PanelError("panel.xml: volume \"" + Attr(v, "name") + "\" listed twice");
      vc.capacity = ParseNumber(v->Attribute("capacity"), "<Volume> capacity" + of);
      vc.external = ParseBool(v, "external", false, "<Volume> external" + of);
      // attached is read only for external volumes; internal ones are always attached and any
      // attached attribute on them is ignored.
      vc.attached = vc.external ? ParseBool(v, "attached", false, "<Volume> attached" + of) : true;
      vc.hostDir = Attr(v, "hostDir");
      vc.store = FromUtf8(Attr(v, "store"));
      // An attached external volume must name its host folder; a detached one may leave hostDir
      // empty.
      if (vc.external && vc.attached && vc.hostDir.empty())
        throw PanelError("panel.xml: attached volume \"" + Attr(v, "name") + "\" has no hostDir");
      c.volumes.push_back(vc);
    }
  }
  if (auto* progs = root->FirstChildElement("Programs")) {
    for (auto* p = progs->FirstChildElement("Program"); p; p = p->NextSiblingElement("Program")) {
      ProgramConfig pc;
      pc.image = FromUtf8(Attr(p, "image"));
      pc.host = Attr(p, "host");
      // Both attributes must be non-empty. Arg elements keep document order, and an empty <Arg/>
      // gives an empty argument.
      if (pc.image.empty() || pc.host.empty()) throw PanelError("panel.xml: <Program> needs image and host");
      for (auto* a = p->FirstChildElement("Arg"); a; a = a->NextSiblingElement("Arg")) pc.args.push_back(a->GetText() ? a->GetText() : "");
      c.programs.push_back(pc);
    }
  }
  if (auto* libs = root->FirstChildElement("Libraries")) {
    for (auto* l = libs->FirstChildElement("Library"); l; l = l->NextSiblingElement("Library")) {
      LibraryConfig lc;
      lc.name = FromUtf8(Attr(l, "name"));
      if (lc.name.empty()) throw PanelError("panel.xml: <Library> needs a name");
      lc.host = Attr(l, "host");
      // Library names are not checked for repeats; FindLibrary returns the first entry with a
      // matching name.
      lc.missing = ParseBool(l, "missing", false, "<Library> missing of \"" + Attr(l, "name") + "\"");
      for (auto* m = l->FirstChildElement("MissingExport"); m; m = m->NextSiblingElement("MissingExport"))
        lc.missingExports.push_back(m->GetText() ? m->GetText() : "");
      c.libraries.push_back(lc);
    }
  }
  if (auto* net = root->FirstChildElement("Network")) {
    for (auto* a = net->FirstChildElement("Adapter"); a; a = a->NextSiblingElement("Adapter")) {
      AdapterConfig ac;
      ac.name = FromUtf8(Attr(a, "name"));
      if (ac.name.empty()) throw PanelError("panel.xml: <Adapter> needs a name");
      // An empty mac is allowed and gives an adapter without a permanent address.
      ac.mac = ParseMac(Attr(a, "mac"), "<Adapter> mac of \"" + Attr(a, "name") + "\"");
      ac.description = FromUtf8(Attr(a, "description"));
      for (auto* b = a->FirstChildElement("Binding"); b; b = b->NextSiblingElement("Binding"))
        ac.bindings.push_back(FromUtf8(b->GetText() ? b->GetText() : ""));
      c.adapters.push_back(ac);
    }
  }
  if (auto* faults = root->FirstChildElement("Faults")) {
    for (auto* f = faults->FirstChildElement("Fault"); f; f = f->NextSiblingElement("Fault")) {
      FaultConfig fc;
      fc.target = Attr(f, "target");
      if (fc.target.empty()) throw PanelError("panel.xml: <Fault> needs a target");
      const std::string of = " of fault \"" + fc.target + "\"";
      // error is required. after runs from 0 to INT32_MAX and count from -1 up; TakeFault treats a
      // negative count as no limit.
      fc.error = static_cast<std::uint32_t>(ParseNumber(f->Attribute("error"), "<Fault> error" + of, UINT32_MAX));
      if (f->Attribute("after")) fc.after = static_cast<int>(ParseNumber(f->Attribute("after"), "<Fault> after" + of, INT32_MAX));
      if (f->Attribute("count")) fc.count = static_cast<int>(ParseSigned(f->Attribute("count"), "<Fault> count" + of, -1, INT32_MAX));
      c.faults.push_back(fc);
    }
  }
  return c;
}

// Writes every field, defaults included, so Parse(ToXml()) yields the same configuration. Create
// and UpdateConfig rely on this round trip to validate. The version attribute is written but Parse
// does not read it.
std::string PanelConfig::ToXml() const {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  auto* root = doc.NewElement("Panel");
  root->SetAttribute("version", 1);
  doc.InsertEndChild(root);
  auto* hw = root->InsertNewChildElement("Hardware");
  hw->SetAttribute("buildKind", ToUtf8(buildKind).c_str());
  hw->SetAttribute("modelCode", Hex(modelCode).c_str());
  hw->SetAttribute("screenWidth", screenWidth);
  hw->SetAttribute("screenHeight", screenHeight);
  hw->SetAttribute("nandBlockSize", nandBlockSize);
  hw->SetAttribute("idleTimeoutMs", idleTimeoutMs);
  hw->SetAttribute("rootCapacity", std::to_string(rootCapacity).c_str());
  auto* tz = root->InsertNewChildElement("TimeZone");
  tz->SetAttribute("biasMinutes", timeZoneBiasMinutes);
  tz->SetAttribute("name", ToUtf8(timeZoneName).c_str());
  auto* vols = root->InsertNewChildElement("Volumes");
  for (const auto& v : volumes) {
    auto* e = vols->InsertNewChildElement("Volume");
    e->SetAttribute("name", ToUtf8(v.name).c_str());
    e->SetAttribute("capacity", std::to_string(v.capacity).c_str());
    if (!v.store.empty()) e->SetAttribute("store", ToUtf8(v.store).c_str());
    // Internal volumes omit external and attached, which Parse then reads as internal and
    // attached.
    if (v.external) {
      e->SetAttribute("external", "true");
      e->SetAttribute("attached", v.attached ? "true" : "false");
      if (!v.hostDir.empty()) e->SetAttribute("hostDir", v.hostDir.c_str());
    }
  }
  auto* progs = root->InsertNewChildElement("Programs");
  for (const auto& p : programs) {
    auto* e = progs->InsertNewChildElement("Program");
    e->SetAttribute("image", ToUtf8(p.image).c_str());
    e->SetAttribute("host", p.host.c_str());
    for (const auto& a : p.args) e->InsertNewChildElement("Arg")->SetText(a.c_str());
  }
  auto* libs = root->InsertNewChildElement("Libraries");
  for (const auto& l : libraries) {
    auto* e = libs->InsertNewChildElement("Library");
    e->SetAttribute("name", ToUtf8(l.name).c_str());
    if (!l.host.empty()) e->SetAttribute("host", l.host.c_str());
    if (l.missing) e->SetAttribute("missing", "true");
    for (const auto& m : l.missingExports) e->InsertNewChildElement("MissingExport")->SetText(m.c_str());
  }
  auto* net = root->InsertNewChildElement("Network");
  for (const auto& a : adapters) {
    auto* e = net->InsertNewChildElement("Adapter");
    e->SetAttribute("name", ToUtf8(a.name).c_str());
    e->SetAttribute("mac", MacText(a.mac).c_str());
    if (!a.description.empty()) e->SetAttribute("description", ToUtf8(a.description).c_str());
    for (const auto& b : a.bindings) e->InsertNewChildElement("Binding")->SetText(ToUtf8(b).c_str());
  }
  auto* faultsElement = root->InsertNewChildElement("Faults");
  for (const auto& f : faults) {
    auto* e = faultsElement->InsertNewChildElement("Fault");
    e->SetAttribute("target", f.target.c_str());
    e->SetAttribute("error", f.error);
    // after 0 and count -1 are left out of the file.
    if (f.after) e->SetAttribute("after", f.after);
    if (f.count != -1) e->SetAttribute("count", f.count);
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

// Case-insensitive; the first match wins.
const VolumeConfig* PanelConfig::FindVolume(const std::wstring& name) const {
  for (const auto& v : volumes)
    if (detail::EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

VolumeConfig* PanelConfig::FindVolume(const std::wstring& name) {
  for (auto& v : volumes)
    if (detail::EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

const ProgramConfig* PanelConfig::FindProgram(const std::wstring& image) const {
  for (const auto& p : programs)
    if (detail::EqualsNoCase(p.image, image)) return &p;
  return nullptr;
}

const LibraryConfig* PanelConfig::FindLibrary(const std::wstring& name) const {
  for (const auto& l : libraries)
    if (detail::EqualsNoCase(l.name, name)) return &l;
  return nullptr;
}

// Instance numbers count the distinct roots this process has seen, from 1. The first root gets 1,
// a second gets 2, and opening the first root again gives 1 again, so 0 never names a panel.
Panel::Panel(std::string root, PanelConfig config)
    : root_(std::move(root)), config_(std::make_shared<const PanelConfig>(std::move(config))) {
  // One number per panel root: a panel opened again is the same panel.
  static std::mutex mutex;
  static auto* numbers = new std::map<std::string, std::uint32_t>;
  std::lock_guard lock(mutex);
  auto [it, added] = numbers->emplace(root_, static_cast<std::uint32_t>(numbers->size() + 1));
  instance_ = it->second;
}

std::string Panel::FsDir() const { return detail::PathsOf(*this).Fs(); }
std::string Panel::RomDir() const { return detail::PathsOf(*this).Rom(); }
std::string Panel::DevDir() const { return detail::PathsOf(*this).Dev(); }
std::string Panel::RunDir() const { return detail::PathsOf(*this).Run(); }
std::string Panel::ConfigPath() const { return detail::PathsOf(*this).Config(); }

// Returns the snapshot current at the call. A later UpdateConfig or ReloadConfig swaps in a new
// one, and holders of the old pointer keep reading the old configuration.
std::shared_ptr<const PanelConfig> Panel::Config() const { return config_.load(); }

// In order: refuse an unsafe or non-empty folder, validate, create the layout folders, then one
// folder per internal volume, then panel.xml. External volumes get no folder under Fs().
std::shared_ptr<Panel> Panel::Create(const std::string& dir, const PanelConfig& config) {
  if (dir.empty()) throw PanelError("no panel folder given");
  // The panel keeps its logins, its flash and its screen's socket there: a folder another user can
  // swap or write in would hand them over.
  if (auto why = host::UnsafeFolderReason(dir)) throw PanelError("a panel is not made in " + dir + ": " + *why);
  if (host::Exists(dir)) {
    if (!host::IsDir(dir)) throw PanelError(dir + " exists and is not a folder");
    if (!host::FolderIsEmpty(dir)) throw PanelError(dir + " is not empty; a panel is only created in an empty folder");
  }
  // The root is made absolute, so the panel's paths do not depend on the working directory.
  const host::PanelPaths paths(host::AbsolutePath(dir));
  // Validate by a round trip before anything is written.
  PanelConfig checked = PanelConfig::Parse(config.ToXml());
  for (const char* sub : host::PanelPaths::kFolders)
    if (!host::MakeDirs(paths.Root() + "/" + sub)) throw PanelError("cannot create " + paths.Root() + "/" + sub);
  for (const auto& v : checked.volumes)
    if (!v.external && !host::MakeDirs(paths.Fs() + "/" + ToUtf8(v.name)))
      throw PanelError("cannot create volume folder for " + ToUtf8(v.name));
  // panel.xml is written last, and Open refuses a folder without it, so a Create that fails
  // partway leaves nothing Open accepts as a panel.
  if (!host::WriteFileAtomic(paths.Config(), checked.ToXml())) throw PanelError("cannot write panel.xml");
  const std::string& root = paths.Root();
  return std::shared_ptr<Panel>(new Panel(root, std::move(checked)));
}

// Needs a parsable panel.xml and every folder in PanelPaths::kFolders; nothing is created.
std::shared_ptr<Panel> Panel::Open(const std::string& dir) {
  if (dir.empty()) throw PanelError("no panel folder given (set PANEL_ROOT)");
  const host::PanelPaths paths(host::AbsolutePath(dir));
  const std::string& root = paths.Root();
  auto text = host::ReadFile(paths.Config());
  if (!text) throw PanelError(dir + " holds no panel (panel.xml missing)");
  PanelConfig config = PanelConfig::Parse(*text);
  for (const char* sub : host::PanelPaths::kFolders)
    if (!host::IsDir(root + "/" + sub)) throw PanelError(dir + " is not a complete panel: " + sub + "/ missing");
  return std::shared_ptr<Panel>(new Panel(root, std::move(config)));
}

// The new configuration is validated and written before the in-memory one changes, so a throw
// leaves the current configuration unchanged.
void Panel::UpdateConfig(const PanelConfig& config) {
  PanelConfig checked = PanelConfig::Parse(config.ToXml());
  if (!host::WriteFileAtomic(ConfigPath(), checked.ToXml())) throw PanelError("cannot write panel.xml");
  config_.store(std::make_shared<const PanelConfig>(std::move(checked)));
}

// A missing or invalid panel.xml throws and keeps the configuration already loaded.
void Panel::ReloadConfig() {
  auto text = host::ReadFile(ConfigPath());
  if (!text) throw PanelError("panel.xml missing");
  config_.store(std::make_shared<const PanelConfig>(PanelConfig::Parse(*text)));
}

Panel& Panel::Current() { return *CurrentShared(); }

// Opens PANEL_ROOT on first use under the lock, so concurrent callers share one Panel. If Open
// throws nothing is kept, and the next call tries again.
std::shared_ptr<Panel> Panel::CurrentShared() {
  std::lock_guard lock(gCurrentMutex);
  if (!gCurrent) {
    const std::string env = host::EnvironmentValue("PANEL_ROOT");
    if (env.empty()) throw PanelError("no panel: PANEL_ROOT is not set");
    gCurrent = Open(env);
  }
  return gCurrent;
}

void Panel::SetCurrent(std::shared_ptr<Panel> panel) {
  std::lock_guard lock(gCurrentMutex);
  gCurrent = std::move(panel);
}

// True when PANEL_ROOT is set even if opening it would fail, so callers of Current() still catch
// its exceptions, as ConfigOrNull does.
bool Panel::HasCurrent() {
  std::lock_guard lock(gCurrentMutex);
  if (gCurrent) return true;
  return !host::EnvironmentValue("PANEL_ROOT").empty();
}

// Injected faults are consulted before those of panel.xml and are counted per target with them.
void InjectFault(const FaultConfig& fault) {
  auto& f = Faults();
  std::lock_guard lock(f.mutex);
  f.injected.push_back(fault);
}

// Request counts are reset too, so after counts start from zero again.
void ClearInjectedFaults() {
  auto& f = Faults();
  std::lock_guard lock(f.mutex);
  f.injected.clear();
  f.requests.clear();
}

// Returns 0 when there is no current panel or it cannot be opened.
DWORD ext::PanelInstance() {
  try {
    return Panel::CurrentShared()->Instance();
  } catch (const std::exception&) {
    return 0;
  }
}

namespace detail {

constexpr std::uint32_t kPowerCutFault = 0xDEADDEAD;
constexpr std::uint32_t kPauseFault = 0xDEADF00D;

// Copies the faults, taking each mutex in turn and never both. Injected faults come first, so they
// win over panel.xml for the same request. Panel.xml faults apply only once a current panel
// exists, since this does not open one.
std::optional<DWORD> TakeFault(const std::string& target) {
  auto& f = Faults();
  std::vector<FaultConfig> candidates;
  {
    std::lock_guard lock(f.mutex);
    candidates = f.injected;
  }
  {
    std::lock_guard lock(gCurrentMutex);
    if (gCurrent) {
      auto config = gCurrent->Config();
      candidates.insert(candidates.end(), config->faults.begin(), config->faults.end());
    }
  }
  // Requests to a target with no fault are not counted, so a count holds only requests made while
  // some fault named that target.
  bool any = false;
  for (const auto& c : candidates) any = any || c.target == target;
  if (!any) return std::nullopt;
  std::lock_guard lock(f.mutex);
  // n is this request's index from 0. A fault fires for indexes after through after + count - 1:
  // with after 2 and count 1 only the third request fails, and with count -1 every request from
  // the third on fails.
  int n = f.requests[target]++;
  for (const auto& c : candidates) {
    if (c.target != target) continue;
    if (n >= c.after && (c.count < 0 || n < c.after + c.count)) {
      // This error stands for a power cut: the process making the request stops at that moment.
      if (c.error == kPowerCutFault) host::KillProcess(host::Pid());
      // This one holds the process at the request until it is continued (SIGCONT), so that a test
      // changes the panel's world at that moment; the request then goes on unharmed.
      if (c.error == kPauseFault) {
        host::StopSelf();
        return std::nullopt;
      }
      return c.error;
    }
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace ce
