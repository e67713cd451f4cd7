#include "panel/panel.h"

#include "ce/ext.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "host/fs.h"
#include "internal.h"

namespace ce {
namespace {

using detail::FromUtf8;
using detail::ToUtf8;

std::string Hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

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

std::vector<std::uint8_t> ParseMac(const std::string& text) {
  std::vector<std::uint8_t> mac;
  if (text.empty()) return mac;  // an adapter without a permanent address
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ':')) {
    if (part.size() != 2) throw PanelError("panel.xml: bad MAC address \"" + text + "\"");
    mac.push_back(static_cast<std::uint8_t>(std::stoul(part, nullptr, 16)));
  }
  if (mac.size() != 6) throw PanelError("panel.xml: bad MAC address \"" + text + "\"");
  return mac;
}

std::uint64_t ParseNumber(const char* text, const char* what) {
  if (!text || !*text) throw PanelError(std::string("panel.xml: missing ") + what);
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end || text[0] == '-') throw PanelError(std::string("panel.xml: bad ") + what + " \"" + text + "\"");
  return v;
}

long long ParseSigned(const char* text, const char* what) {
  if (!text || !*text) throw PanelError(std::string("panel.xml: missing ") + what);
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 0);
  if (errno || *end) throw PanelError(std::string("panel.xml: bad ") + what + " \"" + text + "\"");
  return v;
}

bool ParseBool(const char* text) { return text && (std::string(text) == "true" || std::string(text) == "1"); }

std::string Attr(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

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

PanelConfig PanelConfig::Parse(const std::string& xmlText) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xmlText.data(), xmlText.size()) != tinyxml2::XML_SUCCESS)
    throw PanelError(std::string("panel.xml: not valid XML: ") + (doc.ErrorStr() ? doc.ErrorStr() : "?"));
  auto* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "Panel") throw PanelError("panel.xml: root element is not <Panel>");
  PanelConfig c;
  if (auto* hw = root->FirstChildElement("Hardware")) {
    if (hw->Attribute("buildKind")) c.buildKind = FromUtf8(Attr(hw, "buildKind"));
    if (c.buildKind != L"WinCE-ARM" && c.buildKind != L"WinCE-X86")
      throw PanelError("panel.xml: unknown build kind \"" + Attr(hw, "buildKind") + "\"");
    if (hw->Attribute("modelCode")) {
      auto v = ParseNumber(hw->Attribute("modelCode"), "modelCode");
      if (v > 0xFFFF) throw PanelError("panel.xml: modelCode out of range");
      c.modelCode = static_cast<std::uint16_t>(v);
    }
    if (hw->Attribute("screenWidth")) c.screenWidth = static_cast<int>(ParseNumber(hw->Attribute("screenWidth"), "screenWidth"));
    if (hw->Attribute("screenHeight")) c.screenHeight = static_cast<int>(ParseNumber(hw->Attribute("screenHeight"), "screenHeight"));
    if (hw->Attribute("nandBlockSize")) c.nandBlockSize = static_cast<std::uint32_t>(ParseNumber(hw->Attribute("nandBlockSize"), "nandBlockSize"));
    if (c.nandBlockSize == 0 || c.nandBlockSize % 512) throw PanelError("panel.xml: nandBlockSize must be a multiple of 512");
    if (hw->Attribute("idleTimeoutMs")) c.idleTimeoutMs = static_cast<std::uint32_t>(ParseNumber(hw->Attribute("idleTimeoutMs"), "idleTimeoutMs"));
    if (hw->Attribute("rootCapacity")) c.rootCapacity = ParseNumber(hw->Attribute("rootCapacity"), "rootCapacity");
  } else {
    throw PanelError("panel.xml: missing <Hardware>");
  }
  if (auto* tz = root->FirstChildElement("TimeZone")) {
    if (tz->Attribute("biasMinutes")) c.timeZoneBiasMinutes = static_cast<int>(ParseSigned(tz->Attribute("biasMinutes"), "biasMinutes"));
    if (c.timeZoneBiasMinutes < -14 * 60 || c.timeZoneBiasMinutes > 14 * 60) throw PanelError("panel.xml: time zone bias out of range");
    if (tz->Attribute("name")) c.timeZoneName = FromUtf8(Attr(tz, "name"));
  }
  if (auto* vols = root->FirstChildElement("Volumes")) {
    for (auto* v = vols->FirstChildElement("Volume"); v; v = v->NextSiblingElement("Volume")) {
      VolumeConfig vc;
      vc.name = FromUtf8(Attr(v, "name"));
      if (vc.name.empty() || vc.name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos || vc.name == L"." || vc.name == L"..")
        throw PanelError("panel.xml: bad volume name \"" + Attr(v, "name") + "\"");
      if (c.FindVolume(vc.name)) throw PanelError("panel.xml: volume \"" + Attr(v, "name") + "\" listed twice");
      vc.capacity = ParseNumber(v->Attribute("capacity"), "volume capacity");
      vc.external = ParseBool(v->Attribute("external"));
      vc.attached = vc.external ? ParseBool(v->Attribute("attached")) : true;
      vc.hostDir = Attr(v, "hostDir");
      vc.store = FromUtf8(Attr(v, "store"));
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
      lc.missing = ParseBool(l->Attribute("missing"));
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
      ac.mac = ParseMac(Attr(a, "mac"));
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
      fc.error = static_cast<std::uint32_t>(ParseNumber(f->Attribute("error"), "fault error"));
      if (f->Attribute("after")) fc.after = static_cast<int>(ParseNumber(f->Attribute("after"), "fault after"));
      if (f->Attribute("count")) fc.count = static_cast<int>(ParseSigned(f->Attribute("count"), "fault count"));
      c.faults.push_back(fc);
    }
  }
  return c;
}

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
    if (f.after) e->SetAttribute("after", f.after);
    if (f.count != -1) e->SetAttribute("count", f.count);
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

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

std::shared_ptr<const PanelConfig> Panel::Config() const { return config_.load(); }

std::shared_ptr<Panel> Panel::Create(const std::string& dir, const PanelConfig& config) {
  if (dir.empty()) throw PanelError("no panel folder given");
  if (host::Exists(dir)) {
    if (!host::IsDir(dir)) throw PanelError(dir + " exists and is not a folder");
    if (!host::FolderIsEmpty(dir)) throw PanelError(dir + " is not empty; a panel is only created in an empty folder");
  }
  const host::PanelPaths paths(host::AbsolutePath(dir));
  // Validate by a round trip before anything is written.
  PanelConfig checked = PanelConfig::Parse(config.ToXml());
  for (const char* sub : host::PanelPaths::kFolders)
    if (!host::MakeDirs(paths.Root() + "/" + sub)) throw PanelError("cannot create " + paths.Root() + "/" + sub);
  for (const auto& v : checked.volumes)
    if (!v.external && !host::MakeDirs(paths.Fs() + "/" + ToUtf8(v.name)))
      throw PanelError("cannot create volume folder for " + ToUtf8(v.name));
  if (!host::WriteFileAtomic(paths.Config(), checked.ToXml())) throw PanelError("cannot write panel.xml");
  const std::string& root = paths.Root();
  return std::shared_ptr<Panel>(new Panel(root, std::move(checked)));
}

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

void Panel::UpdateConfig(const PanelConfig& config) {
  PanelConfig checked = PanelConfig::Parse(config.ToXml());
  if (!host::WriteFileAtomic(ConfigPath(), checked.ToXml())) throw PanelError("cannot write panel.xml");
  config_.store(std::make_shared<const PanelConfig>(std::move(checked)));
}

void Panel::ReloadConfig() {
  auto text = host::ReadFile(ConfigPath());
  if (!text) throw PanelError("panel.xml missing");
  config_.store(std::make_shared<const PanelConfig>(PanelConfig::Parse(*text)));
}

Panel& Panel::Current() { return *CurrentShared(); }

std::shared_ptr<Panel> Panel::CurrentShared() {
  std::lock_guard lock(gCurrentMutex);
  if (!gCurrent) {
    const char* env = std::getenv("PANEL_ROOT");
    if (!env || !*env) throw PanelError("no panel: PANEL_ROOT is not set");
    gCurrent = Open(env);
  }
  return gCurrent;
}

void Panel::SetCurrent(std::shared_ptr<Panel> panel) {
  std::lock_guard lock(gCurrentMutex);
  gCurrent = std::move(panel);
}

bool Panel::HasCurrent() {
  std::lock_guard lock(gCurrentMutex);
  if (gCurrent) return true;
  const char* env = std::getenv("PANEL_ROOT");
  return env && *env;
}

void InjectFault(const FaultConfig& fault) {
  auto& f = Faults();
  std::lock_guard lock(f.mutex);
  f.injected.push_back(fault);
}

void ClearInjectedFaults() {
  auto& f = Faults();
  std::lock_guard lock(f.mutex);
  f.injected.clear();
  f.requests.clear();
}

DWORD ext::PanelInstance() {
  try {
    return Panel::CurrentShared()->Instance();
  } catch (const std::exception&) {
    return 0;
  }
}

namespace detail {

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
  bool any = false;
  for (const auto& c : candidates) any = any || c.target == target;
  if (!any) return std::nullopt;
  std::lock_guard lock(f.mutex);
  int n = f.requests[target]++;
  for (const auto& c : candidates) {
    if (c.target != target) continue;
    if (n >= c.after && (c.count < 0 || n < c.after + c.count)) return c.error;
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace ce
