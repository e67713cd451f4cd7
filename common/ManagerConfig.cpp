/*
 * Keeps config.xml in memory and writes it back. The constructor loads the file, or a complete
 * sibling left by a cut save, and callers change the log level, clean-up directories and restore
 * records through the accessors. Save, or the destructor, serializes everything and swaps the file
 * in by renames. Parse and Serialize are built to agree, so what one writes the other reads back
 * as the same settings: attributes at their defaults are omitted, and records Parse would skip are
 * written in a bare form it skips again.
 */
#include "ManagerConfig.h"

#include <utility>

#include <tinyxml2.h>

#include "FixedPaths.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/PanelFile.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/ce.h"

namespace {

const char* const kRoot = "OrvaVestrum";

// A text attribute as wide text; malformed UTF-8 counts as a missing attribute.
std::optional<std::wstring> WideAttribute(const tinyxml2::XMLElement* element, const char* name) {
  const char* value = element->Attribute(name);
  if (value == nullptr) return std::nullopt;
  try {
    return OrvaUtils::Utf8ToWide(value);
  } catch (...) {
    return std::nullopt;
  }
}

bool Exists(const std::wstring& path) { return ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES; }

}  // namespace

// The path is computed once by the lambda on the first call; later calls return the same object
// without reading the file again.
ManagerConfig& ManagerConfig::Instance() {
  static ManagerConfig instance([] {
    std::wstring path;
    OrvaUtils::IO::IFileSystem::Instance()->Combine(path, GetManagerFolder(), L"config.xml");
    return path;
  }());
  return instance;
}

// changed_ starts true and only Save clears it, so an object that was never saved writes itself
// out at destruction even when nothing was changed.
ManagerConfig::ManagerConfig(const std::wstring& path) : path_(path) { Load(); }

ManagerConfig::~ManagerConfig() {
  if (!changed_) return;
  try {
    Save();
  } catch (...) {
    // Never out of a destructor: an unwritten settings file is what a failed write leaves anyway.
  }
}

// Returns the first record in list order, so a record added with first set is the one found.
RestoreRecord* ManagerConfig::FindInProgressRestore() {
  for (auto& record : records_)
    if (record.inProgress) return &record;
  return nullptr;
}

RestoreRecord& ManagerConfig::AddRestoreRecord(const RestoreRecord& record, bool first) {
  if (first) {
    records_.push_front(record);
    return records_.front();
  }
  records_.push_back(record);
  return records_.back();
}

// Matches by address, not by content; a null pointer or one not held here removes nothing.
void ManagerConfig::RemoveRestoreRecord(const RestoreRecord* record) {
  records_.remove_if([record](const RestoreRecord& held) { return &held == record; });
}

void ManagerConfig::AddCleanupDirectory(const std::wstring& path) { cleanupDirectories_.push_back(path); }

// Parse only appends to the lists, so they are cleared and the level reset first; without that,
// each reload would duplicate the records.
void ManagerConfig::Reload() {
  records_.clear();
  cleanupDirectories_.clear();
  logLevel_ = 2;
  Load();
}

// Tries config.xml, then .new, then .old. The main file is taken whatever its content, while a
// sibling is taken only if it parses as XML; when config.xml is missing and neither sibling
// parses, the defaults stay.
void ManagerConfig::Load() {
  // A save cut short between its renames leaves the complete new file (or the old one) beside.
  for (const wchar_t* suffix : {L"", L".new", L".old"}) {
    if (auto bytes = OrvaUtils::ReadPanelFile(path_ + suffix)) {
      tinyxml2::XMLDocument probe;
      if (*suffix == 0 || probe.Parse(bytes->data(), bytes->size()) == tinyxml2::XML_SUCCESS) {
        Parse(*bytes);
        return;
      }
    }
    if (*suffix == 0 && Exists(path_)) return;  // there but unreadable: the defaults
  }
}

void ManagerConfig::Parse(const std::string& bytes) {
  // Records and directories are appended to those already held; only the level is reset here.
  logLevel_ = 2;
  tinyxml2::XMLDocument document;
  document.Parse(bytes.data(), bytes.size());  // a file that does not parse has no elements
  const tinyxml2::XMLElement* root = document.FirstChildElement(kRoot);
  if (root == nullptr) return;

  if (const tinyxml2::XMLElement* settings = root->FirstChildElement("Settings")) {
    if (const tinyxml2::XMLElement* parameters = settings->FirstChildElement("Parameters")) {
      int level = 2;
      if (parameters->QueryIntAttribute("LogLevel", &level) == tinyxml2::XML_SUCCESS) logLevel_ = level;
    }
    if (const tinyxml2::XMLElement* directories = settings->FirstChildElement("CleanupDirectories")) {
      for (auto* d = directories->FirstChildElement("Directory"); d; d = d->NextSiblingElement("Directory"))
        if (auto name = WideAttribute(d, "Name")) cleanupDirectories_.push_back(*name);
    }
  }

  for (auto* r = root->FirstChildElement("Restore"); r; r = r->NextSiblingElement("Restore")) {
    bool inProgress = false;
    // Records whose InProgress is missing, unreadable or false are dropped, matching Serialize,
    // which writes only InProgress for them.
    if (r->QueryBoolAttribute("InProgress", &inProgress) != tinyxml2::XML_SUCCESS || !inProgress) continue;
    auto repository = WideAttribute(r, "RepositoryPath");
    const tinyxml2::XMLElement* components = r->FirstChildElement("Components");
    // A record that names no repository is written back as a bare "InProgress", which no read
    // takes: it is not taken here either, so that what is read and what is written agree.
    if (!repository || repository->empty() || components == nullptr) continue;
    RestoreRecord record;
    record.inProgress = true;
    record.repositoryPath = *repository;
    bool force = false;
    if (r->QueryBoolAttribute("Force", &force) == tinyxml2::XML_SUCCESS) record.force = force;
    // IgnoreVestrumCpl defaults to true and is cleared only when present with a value other than
    // "1"; Serialize writes "0" only for false, so both values round-trip. The three flags below
    // are true only for exactly "1".
    if (const char* ignore = r->Attribute("IgnoreVestrumCpl")) record.ignoreVestrumCpl = std::string(ignore) == "1";
    if (const char* del = r->Attribute("DeleteVrpAfterRestore")) record.deleteRepositoryAfterRestore = std::string(del) == "1";
    if (const char* own = r->Attribute("ResumesItself")) record.resumesItself = std::string(own) == "1";
    if (const char* stopped = r->Attribute("Stopped")) record.stopped = std::string(stopped) == "1";
    // OsImageBuild is read only alongside OsImage, as Serialize writes it only then; without
    // OsImage the build stays 0.
    if (auto image = WideAttribute(r, "OsImage")) {
      record.osImage = *image;
      unsigned build = 0;
      if (r->QueryUnsignedAttribute("OsImageBuild", &build) == tinyxml2::XML_SUCCESS) record.osImageBuild = build;
    }
    if (auto image = WideAttribute(r, "ImageRepository")) record.imageRepository = *image;
    if (auto card = WideAttribute(r, "CardFormat")) record.cardFormat = *card;
    if (auto step = WideAttribute(r, "Os17Step")) record.os17Step = *step;
    if (auto moved = WideAttribute(r, "MovedFrom")) record.movedFrom = *moved;
    if (const tinyxml2::XMLElement* files = r->FirstChildElement("ExternalFiles")) {
      for (auto* f = files->FirstChildElement("File"); f; f = f->NextSiblingElement("File"))
        if (auto path = WideAttribute(f, "Path")) record.externalFiles.push_back(*path);
    }
    for (auto* c = components->FirstChildElement("Component"); c; c = c->NextSiblingElement("Component")) {
      auto name = WideAttribute(c, "Name");
      // A Component without a readable Name ends the list, so the components after it are not
      // read.
      if (!name) break;
      record.components.push_back(*name);
    }
    if (const tinyxml2::XMLElement* folders = r->FirstChildElement("WorkFolders")) {
      for (auto* f = folders->FirstChildElement("Folder"); f; f = f->NextSiblingElement("Folder"))
        if (auto path = WideAttribute(f, "Path")) record.workFolders.push_back(*path);
    }
    records_.push_back(std::move(record));
  }
}

std::string ManagerConfig::Serialize() const {
  tinyxml2::XMLDocument document;
  // A UTF-8 byte-order mark and a declaration precede the root, and Version is always 1.
  document.SetBOM(true);
  document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
  tinyxml2::XMLElement* root = document.NewElement(kRoot);
  document.InsertEndChild(root);
  root->SetAttribute("Version", 1);
  tinyxml2::XMLElement* settings = root->InsertNewChildElement("Settings");
  settings->InsertNewChildElement("Parameters")->SetAttribute("LogLevel", logLevel_);
  tinyxml2::XMLElement* directories = settings->InsertNewChildElement("CleanupDirectories");
  for (const auto& directory : cleanupDirectories_)
    directories->InsertNewChildElement("Directory")->SetAttribute("Name", OrvaUtils::WideToUtf8(directory).c_str());

  for (const auto& record : records_) {
    tinyxml2::XMLElement* r = root->InsertNewChildElement("Restore");
    r->SetAttribute("InProgress", record.inProgress ? "1" : "0");
    if (!record.inProgress || record.repositoryPath.empty()) continue;
    r->SetAttribute("RepositoryPath", OrvaUtils::WideToUtf8(record.repositoryPath).c_str());
    r->SetAttribute("Force", record.force ? "1" : "0");
    // Attributes equal to their defaults are left out; Parse restores those defaults when the
    // attributes are absent.
    if (!record.ignoreVestrumCpl) r->SetAttribute("IgnoreVestrumCpl", "0");
    if (record.deleteRepositoryAfterRestore) r->SetAttribute("DeleteVrpAfterRestore", "1");
    if (record.resumesItself) r->SetAttribute("ResumesItself", "1");
    if (record.stopped) r->SetAttribute("Stopped", "1");
    if (!record.osImage.empty()) {
      r->SetAttribute("OsImage", OrvaUtils::WideToUtf8(record.osImage).c_str());
      r->SetAttribute("OsImageBuild", record.osImageBuild);
    }
    // Each pair points at a record member; an empty string is omitted, and Parse leaves the member
    // empty when the attribute is absent.
    for (const auto& [name, value] : {std::pair{"ImageRepository", &record.imageRepository},
                                      std::pair{"CardFormat", &record.cardFormat}, std::pair{"Os17Step", &record.os17Step},
                                      std::pair{"MovedFrom", &record.movedFrom}})
      if (!value->empty()) r->SetAttribute(name, OrvaUtils::WideToUtf8(*value).c_str());
    // Components is written even when empty, because Parse skips a record that lacks this element.
    tinyxml2::XMLElement* components = r->InsertNewChildElement("Components");
    for (const auto& name : record.components)
      components->InsertNewChildElement("Component")->SetAttribute("Name", OrvaUtils::WideToUtf8(name).c_str());
    if (!record.externalFiles.empty()) {
      tinyxml2::XMLElement* files = r->InsertNewChildElement("ExternalFiles");
      for (const auto& file : record.externalFiles)
        files->InsertNewChildElement("File")->SetAttribute("Path", OrvaUtils::WideToUtf8(file).c_str());
    }
    // ExternalFiles and WorkFolders appear only when non-empty; an absent element reads back as an
    // empty list.
    if (record.workFolders.empty()) continue;
    tinyxml2::XMLElement* folders = r->InsertNewChildElement("WorkFolders");
    for (const auto& folder : record.workFolders)
      folders->InsertNewChildElement("Folder")->SetAttribute("Path", OrvaUtils::WideToUtf8(folder).c_str());
  }

  // A printer without a file collects the text in memory. CStrSize counts the terminating NUL,
  // hence the minus one: a 300-byte text reports 301.
  tinyxml2::XMLPrinter printer(nullptr, false);
  document.Print(&printer);
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? static_cast<std::size_t>(printer.CStrSize()) - 1 : 0);
}

bool ManagerConfig::Save() {
  // Cleared before any step, so the destructor does not retry even a failed save.
  changed_ = false;
  const std::wstring fresh = path_ + L".new";
  const std::wstring old = path_ + L".old";
  // A partial .new is deleted so that nothing incomplete is left beside config.xml.
  if (!OrvaUtils::WritePanelFileFlushed(fresh, Serialize())) {
    ce::DeleteFileW(fresh.c_str());
    return false;
  }
  // Renames only: at every moment either config.xml or a complete file beside it is there.
  ce::DeleteFileW(old.c_str());
  // Trace of a power cut: right after this rename config.xml is absent and Load takes the complete
  // .new; a cut before it leaves the old config.xml in place.
  if (Exists(path_) && !ce::MoveFileW(path_.c_str(), old.c_str())) {
    ce::DeleteFileW(fresh.c_str());
    return false;
  }
  if (!ce::MoveFileW(fresh.c_str(), path_.c_str())) {
    // A save that failed leaves nothing the next start would read in place of the old file.
    ce::DeleteFileW(fresh.c_str());
    // Puts the old file back under its own name, since it was moved to .old above.
    ce::MoveFileW(old.c_str(), path_.c_str());
    return false;
  }
  ce::DeleteFileW(old.c_str());
  return true;
}

// Duplicates are not filtered: a directory given twice is stored twice.
void RegisterCleanupDirectories(const std::vector<std::wstring>& directories) {
  for (const auto& directory : directories) ManagerConfig::Instance().AddCleanupDirectory(directory);
}
