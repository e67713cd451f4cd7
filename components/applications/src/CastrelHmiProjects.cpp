/*
 * Backs up and restores the HMI projects found on a panel's file system, together with the brand's
 * boot file, custom fonts and a few web server and font-link registry values. Backup reads RootDir
 * and Platform and walks the folders for projects, where a project is a folder holding a project
 * file. It notes which brand's boot file exists and which fonts are present, writes all of it into
 * the component XML, and stores the matching files and registry values. Restore reads the same
 * lists back from the XML, stops the running runtime, puts the stored paths back, deletes compiled
 * screens, restores the registry and starts the runtime again. projects_, bootFile_, brand_ and
 * customFonts_ are the state every step shares, and GetRestoreArea declares the paths RestoreFiles
 * writes.
 */
#include "applications/CastrelHmiProjects.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "FixedPaths.h"
#include "HmiNames.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "ProgramControl.h"
#include "applications/HmiBrandInfo.h"
#include "applications/HmiInstallationLocator.h"
#include "applications/HmiRuntimeStopper.h"
#include "applications/ORVAVestrumFiles.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentXml.h"
#include "repository/Files.h"
#include "repository/PanelPlaces.h"

namespace repository {

using namespace applications;

namespace {

const wchar_t* const kTevWord = L"TEV";
const wchar_t* const kOrvaWord = L"ORVA";
const wchar_t* const kMemoryCard = L"\\SDMemory";
const wchar_t* const kCompiledScreen = L".hmiscr_c";
// The endings of a project file, in the order a project folder is searched for one.
const wchar_t* const kProjectFileEndings[] = {L".hmiprj", L".vlshmiprj"};

[[noreturn]] void UnexpectedPlatform() { throw CastrelHmiProjectsException(L"Unexpected platform"); }

// The entries of a folder that match the pattern; files, folders or both.
std::vector<std::wstring> Entries(const std::wstring& folder, const std::wstring& pattern, bool files, bool folders) {
  std::vector<std::wstring> names;
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
  Fs().CreateDirectoryIterator(it, folder, pattern);
  // A null iterator yields an empty list rather than an error.
  while (it && it->HasNext()) {
    const OrvaUtils::IO::DirectoryEntry& entry = it->Next();
    if (entry.isFile ? files : folders) names.push_back(entry.name);
  }
  return names;
}

// A folder read once: whether it holds a project file (as FirstProjectFile finds one) and its
// subfolders. A folder of many files is listed once rather than for each pattern.
struct FolderListing {
  bool hasProjectFile = false;
  std::vector<std::wstring> folders;
};

// Case-insensitive, so "Plant.HMIPRJ" ends with ".hmiprj". A name shorter than the suffix never
// matches.
bool HasSuffixNoCase(const std::wstring& name, std::wstring_view suffix) {
  return name.size() >= suffix.size() &&
         OrvaUtils::EqualsNoCase(std::wstring_view(name).substr(name.size() - suffix.size()), suffix);
}

// Done in one listing pass: entries that are not files count as subfolders, and a file sets
// hasProjectFile when it ends with either project ending.
FolderListing ListFolder(const std::wstring& folder) {
  FolderListing listing;
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
  Fs().CreateDirectoryIterator(it, folder, L"*");
  while (it && it->HasNext()) {
    const OrvaUtils::IO::DirectoryEntry& entry = it->Next();
    if (!entry.isFile)
      listing.folders.push_back(entry.name);
    else
      for (const wchar_t* ending : kProjectFileEndings) listing.hasProjectFile |= HasSuffixNoCase(entry.name, ending);
  }
  return listing;
}

// .hmiprj files are searched for before .vlshmiprj ones, and the first name the listing returns
// wins. An empty string means the folder has no project file.
std::wstring FirstProjectFile(const std::wstring& folder) {
  for (const wchar_t* ending : kProjectFileEndings) {
    std::vector<std::wstring> found = Entries(folder, std::wstring(L"*") + ending, true, false);
    if (!found.empty()) return found.front();
  }
  return L"";
}

// present tells a missing attribute apart from an empty one, which ReadXml needs in order to
// refuse projects and fonts lacking a name or path.
std::wstring Utf8Attribute(const tinyxml2::XMLElement* element, const char* name, bool& present) {
  const char* value = element->Attribute(name);
  present = value != nullptr;
  return present ? OrvaUtils::Utf8ToWide(value) : std::wstring();
}

}  // namespace

// Kind 1 keeps the boot file in \My Documents and kind 2 in \MMCMemory. Only the word TEV selects
// the TEV brand's file name; any other word gives the ORVA one.
std::wstring HmiBootFilePath(int platformKind, const std::wstring& brandWord) {
  std::wstring folder;
  if (platformKind == 1)
    folder = L"\\My Documents\\";
  else if (platformKind == 2)
    folder = L"\\MMCMemory\\";
  else
    UnexpectedPlatform();
  const auto brand = CreateHmiBrandInfo(platformKind, brandWord == kTevWord ? kHmiBrandTev : kHmiBrandOrva);
  return Combine(folder, brand->GetBootFileName());
}

std::wstring RelativeToRoot(const std::wstring& root, const std::wstring& path) {
  if (path.size() > root.size() && root != L"\\") return path.substr(root.size());
  return path;
}

bool HasHmiProjectFile(const std::wstring& folder) { return !FirstProjectFile(folder).empty(); }

// The name is the project file's name up to its first dot, so Line.v2.hmiprj gives Line. A folder
// without a project file throws.
std::wstring HmiProjectName(const std::wstring& folder) {
  const std::wstring file = FirstProjectFile(folder);
  if (file.empty()) throw CastrelHmiProjectsException(L"Unexpected error");
  return file.substr(0, file.find(L'.'));
}

bool IsOnMemoryCard(const std::wstring& path) { return Fs().IsInsideDirectory(kMemoryCard, path); }

// Subfolders of a project that are stored with it. AddFiles compares these names
// case-insensitively.
const std::vector<std::wstring>& HmiProjectDataFolders() {
  static const std::vector<std::wstring> names = {L"alarm", L"dloggers", L"images", L"logs", L"netlog", L"resources"};
  return names;
}

CastrelHmiProjects::CastrelHmiProjects(ComponentRepository& repository)
    : ComponentCommon(L"CastrelHMIProjects", kVersion), repository_(&repository) {
  // Set from the initial brand here, and set again once a backup or description knows the brand.
  SetDisplayName();
}

// ---- Backup ----------------------------------------------------------------------------------

void CastrelHmiProjects::ReadParameters() {
  ComponentHelpers::GetParameter(*this, L"RootDir", rootDir_);
  ComponentHelpers::GetParameter(*this, L"Platform", platform_);
}

void CastrelHmiProjects::ApplyDefaults() {
  if (rootDir_.empty()) rootDir_ = L"\\";
  if (platform_.empty()) platform_ = OrvaUtils::PlatformKindNameW(PanelKind());
}

// Order matters: the project list, boot file check and font list are all read by WriteXml and
// AddFiles.
void CastrelHmiProjects::Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  const int kind = OrvaUtils::PlatformKindFromNameW(platform_);
  ScanProjects(kind);
  DetectBootFile(kind);
  CollectCustomFonts();
  WriteXml(xml, kind);
  AddFiles(files, kind);
  AddRegistryValues(registry);
}

void CastrelHmiProjects::BackupForClone(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  // A clone is of this panel as it is: the parameters do not apply.
  rootDir_.clear();
  platform_.clear();
  ApplyDefaults();
  const int kind = OrvaUtils::PlatformKindFromNameW(platform_);
  ScanProjects(kind);
  DetectBootFile(kind);
  CollectCustomFonts();
  // Nothing goes into files; the XML and the registry values are the only output.
  WriteXml(xml, kind);
  AddRegistryValues(registry);
}

// projects_ is rebuilt on every call. On kind 1 each top-level folder except \Windows is searched,
// and the root itself counts as a project when it holds a project file, without the unrestorable
// check. On kind 2 the MMCMemory folder is searched, plus the memory card when present. Any other
// kind throws.
void CastrelHmiProjects::ScanProjects(int platformKind) {
  projects_.clear();
  if (platformKind == 1) {
    for (const std::wstring& name : Entries(rootDir_, L"*", false, true)) {
      const std::wstring folder = Combine(rootDir_, name);
      if (!OrvaUtils::EqualsNoCase(folder, L"\\Windows")) ScanFolder(folder);
    }
    if (HasHmiProjectFile(rootDir_)) projects_.emplace_back(HmiProjectName(rootDir_), rootDir_);
  } else if (platformKind == 2) {
    ScanFolder(Combine(rootDir_, L"\\MMCMemory"));
    const std::wstring card = Combine(rootDir_, kMemoryCard);
    if (Fs().DirectoryExists(card)) ScanFolder(card);
  } else {
    UnexpectedPlatform();
  }
}

// Folders whose content no restore of projects may write: the manager's (of both layouts and the
// older one) and the one whose files the boot copies into the system folder (its sub-folders are the
// technician's). A project found there is left out of the backup, as its restore would be refused.
bool CastrelHmiProjects::IsUnrestorableFolder(const std::wstring& folder) const {
  // Any folder inside a manager folder matches, but the boot copy folder matches only exactly, so
  // its subfolders stay searchable.
  for (const std::wstring& place : ManagerFolders())
    if (Fs().IsInsideDirectory(Combine(rootDir_, place), folder)) return true;
  return OrvaUtils::EqualsNoCase(folder, Combine(rootDir_, kBootCopyFolder));
}

void CastrelHmiProjects::ScanFolder(const std::wstring& folder) {
  const FolderListing listing = ListFolder(folder);
  // A project folder is never searched for further projects; one left out is, as its sub-folders
  // may be the technician's.
  if (listing.hasProjectFile) {
    if (!IsUnrestorableFolder(folder)) {
      projects_.emplace_back(HmiProjectName(folder), folder);
      return;
    }
    Log(kLogInfo, L"Project in " + folder + L" left out: the folder is the system's or the manager's");
  }
  // Reached for a folder without a project file or for one left out, and recurses into every
  // subfolder it listed.
  for (const std::wstring& name : listing.folders) ScanFolder(Combine(folder, name));
}

// The brand is TEV only when the TEV boot file exists and the ORVA one does not; both or neither
// give ORVA. bootFile_ is set when either file exists.
void CastrelHmiProjects::DetectBootFile(int platformKind) {
  const bool orva = Fs().FileExists(Combine(rootDir_, HmiBootFilePath(platformKind, kOrvaWord)));
  const bool tev = Fs().FileExists(Combine(rootDir_, HmiBootFilePath(platformKind, kTevWord)));
  bootFile_ = orva || tev;
  brand_ = tev && !orva ? kTevWord : kOrvaWord;
  SetDisplayName();
}

// Only .ttc files directly inside the custom font folder are collected, with full paths, which is
// the shape CheckCustomFonts later requires.
void CastrelHmiProjects::CollectCustomFonts() {
  customFonts_.clear();
  for (const std::wstring& name : Entries(kCustomFontFolder, L"*.ttc", true, false))
    customFonts_.push_back(Combine(kCustomFontFolder, name));
}

void CastrelHmiProjects::WriteXml(ComponentXml& xml, int platformKind) {
  xml.SetComponentVersion(kVersion);
  SetBoolParameter(xml, "BootFile", bootFile_);
  ComponentHelpers::SetParameterAttribute(xml, "Brand", brand_);
  // A backup of another platform's file system declares that platform.
  if (platformKind != PanelKind()) xml.SetPlatform(platformKind);
  tinyxml2::XMLElement* list = xml.GetElement()->InsertNewChildElement("Projects");
  for (const Project& project : projects_) {
    tinyxml2::XMLElement* e = list->InsertNewChildElement("Project");
    e->SetAttribute("Name", OrvaUtils::WideToUtf8(project.first).c_str());
    // Project paths are written relative to rootDir_ through RelativeToRoot, and names and paths
    // are converted to UTF-8.
    e->SetAttribute("OriginalPath", OrvaUtils::WideToUtf8(RelativeToRoot(rootDir_, project.second)).c_str());
  }
  tinyxml2::XMLElement* fonts = xml.GetElement()->InsertNewChildElement("CustomFonts");
  for (const std::wstring& font : customFonts_)
    fonts->InsertNewChildElement("CustomFont")->SetAttribute("Path", OrvaUtils::WideToUtf8(font).c_str());
}

void CastrelHmiProjects::AddFiles(ComponentFiles& files, int platformKind) {
  // A file matched by two patterns is stored once.
  std::vector<std::wstring> added;
  auto add = [&](const std::wstring& path) {
    if (std::find(added.begin(), added.end(), path) != added.end()) return;
    added.push_back(path);
    files.AddFileSystemPath(RelativeToRoot(rootDir_, path), path);
  };
  for (const Project& project : projects_) {
    const std::wstring& folder = project.second;
    // Covers entries starting with the project name plus the HMI file patterns, files and folders
    // alike. For example, Line1.hmiprj matches both Line1* and *.hmi* but is stored only once.
    for (const std::wstring& pattern : {project.first + L"*", std::wstring(L"*.hmi*"), std::wstring(L"*.vlshmi*")})
      for (const std::wstring& name : Entries(folder, pattern, true, true)) add(Combine(folder, name));
    // Only subfolders named in HmiProjectDataFolders go with the project; other subfolders are
    // left out.
    for (const std::wstring& name : Entries(folder, L"*", false, true)) {
      const auto& data = HmiProjectDataFolders();
      if (std::any_of(data.begin(), data.end(), [&](const std::wstring& d) { return OrvaUtils::EqualsNoCase(d, name); }))
        add(Combine(folder, name));
    }
  }
  // The boot file path is built for the backed-up platform and the detected brand, then joined
  // under rootDir_.
  if (bootFile_) add(Combine(rootDir_, HmiBootFilePath(platformKind, brand_)));
  // Fonts are collected by their full path rather than relative to the root.
  for (const std::wstring& font : customFonts_) files.CollectFileSystemPath(font);
}

// Each key or value is stored only if it exists on this panel.
void CastrelHmiProjects::AddRegistryValues(ComponentRegistry& registry) {
  const std::wstring lm = kLocalMachine;
  registry.AddKeyIfExists(lm + kWebServerKey);
  registry.AddValueIfExists(lm + kHttpdKey, L"IsEnabled");
  registry.AddValueIfExists(lm + kGdiKey, L"FontLinkMethods");
  registry.AddKeyIfExists(lm + kFontLinkKey);
}

// ---- Description and restore ---------------------------------------------------------------------

void CastrelHmiProjects::ReadXml(ComponentXml& xml) {
  // Both lists are cleared first, so repeated calls do not accumulate entries. A missing Projects
  // element, or a project without Name or OriginalPath, throws. CustomFonts is optional, but each
  // font in it needs a Path.
  projects_.clear();
  customFonts_.clear();
  tinyxml2::XMLElement* element = xml.GetElement();
  const tinyxml2::XMLElement* list = element->FirstChildElement("Projects");
  if (list == nullptr) throw CastrelHmiProjectsException(L"'Projects' node is missing");
  for (const tinyxml2::XMLElement* e = list->FirstChildElement("Project"); e; e = e->NextSiblingElement("Project")) {
    bool hasName = false, hasPath = false;
    std::wstring name = Utf8Attribute(e, "Name", hasName);
    std::wstring path = Utf8Attribute(e, "OriginalPath", hasPath);
    if (!hasName || !hasPath) throw CastrelHmiProjectsException(L"Name or path missing for project");
    projects_.emplace_back(std::move(name), std::move(path));
  }
  TryGetBoolParameter(xml, "BootFile", bootFile_);
  ComponentHelpers::GetParameterAttribute(xml, "Brand", brand_);
  if (const tinyxml2::XMLElement* fonts = element->FirstChildElement("CustomFonts")) {
    for (const tinyxml2::XMLElement* e = fonts->FirstChildElement("CustomFont"); e;
         e = e->NextSiblingElement("CustomFont")) {
      bool hasPath = false;
      std::wstring path = Utf8Attribute(e, "Path", hasPath);
      if (!hasPath) throw CastrelHmiProjectsException(L"Path missing for custom font");
      customFonts_.push_back(std::move(path));
    }
  }
}

void CastrelHmiProjects::SetDisplayName() {
  // Any brand_ other than TEV gives the ORVA product name.
  const std::wstring product = brand_ == kTevWord ? TevBrandInfoARM().GetProductName() : OrvaBrandInfoARM().GetProductName();
  displayName_ = product + L" projects";
}

void CastrelHmiProjects::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ReadXml(xml);
  // compatibility_ is 0 for a backup of this panel's platform, and 4 otherwise.
  compatibility_ = ComponentHelpers::IsSamePlatform(xml) ? 0 : 4;
  SetDisplayName();
}

void CastrelHmiProjects::Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  // All checks run before StopRuntime, so a refused backup leaves the runtime running. A failure
  // while writing starts the runtime again and rethrows.
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ComponentHelpers::CheckSamePlatform(xml);
  ReadXml(xml);
  CheckCustomFonts();
  StopRuntime();
  try {
    RestoreFiles(files);
    DeleteCompiledScreens();
    registry.RestoreAll();
  } catch (...) {
    StartAgain();
    throw;
  }
  // What the restore stopped runs again now, for a technician who does not reboot at once; the
  // reboot asked for starts it again with the restored projects.
  StartAgain();
  // A reboot is requested only when projects were restored.
  if (!projects_.empty()) repository_->RequireReboot();
}

void CastrelHmiProjects::RestoreFromClone(ComponentRegistry& registry, ComponentFiles&, ComponentXml&) {
  // Only the registry is restored; the files and XML arguments are unused.
  registry.RestoreAll();
}

void CastrelHmiProjects::StopRuntime() {
  // Tries the ORVA brand, then TEV, and stops at the first whose runtime stopper reports a stop.
  // The runtime's path is recorded only when that brand's installation folder was found; otherwise
  // stoppedRuntime_ stays empty and StartAgain does nothing. Whether the upload server was running
  // is noted before any stop.
  const int kind = PanelKind();
  stoppedRuntime_.clear();
  uploadServerStopped_ = IsProgramRunning(kUploadServerExe);
  for (const HmiBrandId id : {kHmiBrandOrva, kHmiBrandTev}) {
    const auto brand = CreateHmiBrandInfo(kind, id);
    const std::wstring folder = HmiInstallationLocator(brand.get()).GetPath();
    if (!HmiRuntimeStopper(*brand).Stop()) continue;
    if (!folder.empty()) stoppedRuntime_ = Combine(folder, brand->GetRuntimeExeName());
    return;
  }
}

// The runtime and its upload server, when the restore stopped them, from the runtime's folder; what
// cannot start starts with the reboot.
void CastrelHmiProjects::StartAgain() {
  if (stoppedRuntime_.empty()) return;
  std::wstring folder;
  Fs().GetDirectoryName(folder, stoppedRuntime_);
  bool started = StartProgram(stoppedRuntime_);
  // The upload server is started even when the runtime failed, because its call comes first in the
  // && expression. Either failure asks for a reboot.
  if (uploadServerStopped_) started = StartProgram(Combine(folder, kUploadServerExe)) && started;
  if (!started) repository_->RequireReboot();
  // Cleared so that a repeated call starts nothing.
  stoppedRuntime_.clear();
}

void CastrelHmiProjects::RestoreFiles(ComponentFiles& files) {
  // A project on the memory card is skipped when the panel has no card. The boot file path is
  // built for this panel's kind, which CheckSamePlatform has already matched to the backup.
  const bool card = Fs().DirectoryExists(kMemoryCard);
  for (const Project& project : projects_) {
    if (IsOnMemoryCard(project.second) && !card) {
      Log(kLogInfo, L"Project " + project.first + L" skipped: no memory card");
      continue;
    }
    files.RestoreFileSystemPath(project.second);
  }
  if (bootFile_) files.RestoreFileSystemPath(HmiBootFilePath(PanelKind(), brand_));
  for (const std::wstring& font : customFonts_) files.RestoreFileSystemPath(font);
}

void CastrelHmiProjects::DeleteCompiledScreens() {
  // The runtime compiles the screens again from the restored project.
  for (const Project& project : projects_) {
    // Compiled screens sit in RESOURCES joined with the project name, inside the project folder.
    const std::wstring folder = Combine(Combine(project.second, L"RESOURCES"), project.first);
    if (!Fs().DirectoryExists(folder)) continue;
    for (const std::wstring& name : Entries(folder, L"*", true, false)) {
      // The ending is taken from the first dot, so Main.hmiscr_c is deleted but Main.v2.hmiscr_c
      // is not, since its text from the first dot is .v2.hmiscr_c.
      const std::size_t dot = name.find(L'.');
      if (dot != std::wstring::npos && name.compare(dot, std::wstring::npos, kCompiledScreen) == 0)
        Fs().Delete(Combine(folder, name));
    }
  }
}

// Builds one line per project as the quoted name followed by its path in parentheses, or No
// projects when there are none. A Custom fonts line follows, with each font on its own line or
// NONE.
std::wstring CastrelHmiProjects::GetDetailsText() {
  std::wstring text;
  if (projects_.empty()) text = L"No projects";
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    if (i > 0) text += L"\n";
    text += L"\"" + projects_[i].first + L"\" (" + projects_[i].second + L")";
  }
  text += L"\nCustom fonts:";
  if (customFonts_.empty()) text += L" NONE";
  for (const std::wstring& font : customFonts_) text += L"\n" + font;
  return text;
}

void CastrelHmiProjects::DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml& xml) {
  if (!area.ForClone()) {  // a clone restore writes the stored keys alone
    ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
    ComponentHelpers::CheckSamePlatform(xml);
    ReadXml(xml);
    CheckCustomFonts();
  }
  // For a clone the lists are whatever this object already holds, since nothing was read from the
  // XML.
  DeclareRestoreArea(area, GetRestoreArea());
}

// A custom font is a ".ttc" file of the folder the panel copies its fonts from, as the backup finds
// them: a font path names nothing else.
void CastrelHmiProjects::CheckCustomFonts() const {
  for (const std::wstring& font : customFonts_) {
    std::wstring folder;
    Fs().GetDirectoryName(folder, font);
    // The ending check is case-insensitive and needs at least one character before ".ttc", so a
    // bare .ttc is refused. The path must also pass IsPlainPanelPath and lie directly in the
    // custom font folder.
    const bool ttc = font.size() > 4 && OrvaUtils::EqualsNoCase(std::wstring_view(font).substr(font.size() - 4), L".ttc");
    if (!ttc || !IsPlainPanelPath(font) || !OrvaUtils::EqualsNoCase(folder, kCustomFontFolder))
      throw CastrelHmiProjectsException(L"Unsafe custom font path '" + font + L"'");
  }
}

RestoreArea CastrelHmiProjects::GetRestoreArea() const {
  const std::wstring lm = kLocalMachine;
  RestoreArea area;
  // The web server, font link, IsEnabled and FontLinkMethods entries are always declared, whatever
  // the backup holds.
  area.registryKeys = {lm + kWebServerKey, lm + kFontLinkKey};
  area.registryValues = {{lm + kHttpdKey, L"IsEnabled"}, {lm + kGdiKey, L"FontLinkMethods"}};
  // Each stored path goes back where it was: the plan sees every entry and where it lands.
  auto restore = [&area](const std::wstring& path) { area.AddInstallation(FilesCommon::FileSystemEntry(path), path); };
  // Projects on a missing memory card are left out, just as RestoreFiles skips them.
  const bool card = Fs().DirectoryExists(kMemoryCard);
  for (const Project& project : projects_)
    if (card || !IsOnMemoryCard(project.second)) restore(project.second);
  const int kind = PanelKind();
  // The boot file is declared only on kinds 1 and 2, where HmiBootFilePath does not throw.
  if (bootFile_ && (kind == 1 || kind == 2)) restore(HmiBootFilePath(kind, brand_));
  for (const std::wstring& font : customFonts_) restore(font);
  return area;
}

}  // namespace repository
