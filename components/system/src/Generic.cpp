/*
 * Installs a named set of files and an optional registry file as a generic component. Backup
 * stores each file under destination path plus platform and records a Distribution entry for that
 * platform. DeclareArea and Restore pick the stored folder for this panel's kind. A plain restore
 * extracts that folder, either whole or file by file. With "Update" set to OnlyIfNewer, each file
 * is extracted to a random work folder and moved into place only when its executable version is
 * strictly newer than the file present. The registry is restored after the files.
 */
#include "system/Generic.h"

#include <mutex>

#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "RegistrySupport.h"
#include "ce/time.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentXml.h"
#include "repository/PanelPlaces.h"
#include "repository/TempDirectory.h"
#include "repository/Version.h"
#include "zip/ZipReader.h"

namespace repository {

namespace {

using OrvaUtils::IO::Fs;

// Joins the two path parts through the file system's Combine and returns the result.
std::wstring Combine(const std::wstring& first, const std::wstring& second) {
  std::wstring out;
  Fs().Combine(out, first, second);
  return out;
}

// True for a version equal to a default-constructed one; backup rejects such versions as invalid.
bool IsZero(const Version& v) { return v == Version(); }

// Seeded once per process, before the first random folder name.
int NextRandom() {
  static std::once_flag seeded;
  // call_once keeps the seeding to one time, even when the first calls race.
  std::call_once(seeded, [] { ce::srand(ce::GetTickCount()); });
  return ce::rand();
}

const wchar_t* const kOnlyIfNewer = L"OnlyIfNewer";
const wchar_t* const kTemp = L"\\Temp";
const wchar_t* const kFallbackTemp = L"\\MMCMemory\\Temp";

// A folder that a repository may name as its installation path: a plain path below the panel's root
// (a volume's root too: what it adds is judged entry by entry), not inside the registry store or the
// system folder.
bool IsInstallablePath(const std::wstring& path) {
  // The root "\" itself is refused, although a volume's root is allowed.
  if (!IsPlainPanelPath(path) || path == L"\\") return false;
  const std::wstring place = SystemPlaceOf(path);
  return place.empty() || IsCopiedAtBoot(path);  // a name there is judged with the component's allowance
}

// Whether the component stored anything under the sub-path.
bool HasStoredFiles(ComponentFiles& files, const std::wstring& subPath) {
  // A GetSubPaths failure of type OrvaUtils::Exception counts as stored. Any other exception
  // passes to the caller.
  std::vector<std::wstring> subPaths;
  try {
    files.GetSubPaths(subPaths, subPath);
  } catch (const OrvaUtils::Exception&) {
    return true;  // an entry of that very name
  }
  return !subPaths.empty();
}

}  // namespace

Generic::Generic(const std::wstring& name, ComponentRepository& repository)
    : ComponentCommon(name, kVersion), repository_(&repository) {}

// Shared by Backup and Restore. DeclareArea reads the same parameters into locals instead.
void Generic::ReadPathParameters() {
  ComponentHelpers::GetParameter(*this, L"SourcePath", sourcePath_);
  ComponentHelpers::GetParameterList(*this, L"SourceFile", sourceFiles_);
  ComponentHelpers::GetParameter(*this, L"DestinationPath", destinationPath_);
}

void Generic::Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  ReadPathParameters();
  ComponentHelpers::GetParameter(*this, L"OriginalPath", originalPath_);
  ComponentHelpers::GetParameter(*this, L"Platform", platform_);
  ComponentHelpers::GetParameterInt(*this, L"Version", version_);
  ComponentHelpers::GetParameter(*this, L"DisplayVersion", displayVersion_);
  ComponentHelpers::GetParameter(*this, L"Description", description_);
  ComponentHelpers::GetParameter(*this, L"RegFile", regFile_);
  ComponentHelpers::GetParameterBool(*this, L"RebootRequired", rebootRequired_);
  std::wstring update;
  // Only the exact text OnlyIfNewer turns the mode on. An absent parameter leaves the flag as it
  // was.
  if (ComponentHelpers::GetParameter(*this, L"Update", update)) onlyIfNewer_ = update == kOnlyIfNewer;

  xml.SetComponentVersion(kVersion);
  // A component made only of a registry file is allowed, but one with neither files nor a registry
  // file is not.
  if (sourceFiles_.empty() && regFile_.empty())
    throw GenericComponentException(L"At least one file must be given");
  if (originalPath_.empty()) originalPath_ = sourcePath_;
  // Without a Platform parameter, the platform is named after this panel's kind.
  if (platform_.empty()) platform_ = OrvaUtils::PlatformKindNameW(system::PanelKind());

  ComponentHelpers::SetParameterAttribute(xml, "OriginalInstallationPath", originalPath_);
  if (!description_.empty()) ComponentHelpers::SetParameterAttribute(xml, "Description", description_);
  SetBoolParameter(xml, "RebootRequired", rebootRequired_);
  if (onlyIfNewer_) ComponentHelpers::SetParameterAttribute(xml, "Update", std::string("OnlyIfNewer"));

  // The platform is free text here: the stored distribution names what the caller gave.
  tinyxml2::XMLElement* list = ComponentHelpers::GetOrCreateDistributions(xml);
  tinyxml2::XMLElement* distribution = list->GetDocument()->NewElement("Distribution");
  distribution->SetAttribute("Platform", OrvaUtils::WideToUtf8(platform_).c_str());
  // The int is converted through uint32, so a negative value wraps; for example, -1 is written as
  // 4294967295.
  distribution->SetAttribute("Version", static_cast<unsigned>(static_cast<std::uint32_t>(version_)));
  distribution->SetAttribute("DisplayVersion", OrvaUtils::WideToUtf8(displayVersion_).c_str());
  list->InsertEndChild(distribution);

  // Files are stored under the destination path joined with the platform; for example, destination
  // "Pkg", platform "X" and file "a.exe" store "Pkg\X\a.exe", read from the source path joined
  // with "a.exe".
  const std::wstring folder = Combine(destinationPath_, platform_);
  for (const std::wstring& file : sourceFiles_) {
    const std::wstring source = Combine(sourcePath_, file);
    // The version check is done at backup so that a restore can always compare versions. A missing
    // or unversioned file fails the whole backup.
    if (onlyIfNewer_) {
      if (!Fs().FileExists(source)) throw GenericComponentException(L"Input file '" + source + L"' not found");
      Version version;
      TryGetExeVersion(version, source);
      if (IsZero(version)) throw GenericComponentException(L"Version of file '" + source + L"' is invalid");
    }
    files.AddComponentPath(Combine(folder, file), source);
  }
  if (!regFile_.empty()) registry.AddRegFile(regFile_);
}

void Generic::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ComponentHelpers::ReadDistributions(*this, xml);
  ComponentHelpers::ReadOriginalInstallationPath(xml, destinationPath_);
  ComponentHelpers::GetParameterAttribute(xml, "Description", description_);
}

void Generic::CheckRestorable(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  // A restore needs a stored distribution for this panel's kind.
  if (!ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(system::PanelKind())))
    throw GenericComponentException(L"Cannot find compatible distribution");
}

void Generic::DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) {
  CheckRestorable(xml);
  area.AnyKey();
  std::wstring sourcePath, destination;
  std::vector<std::wstring> sourceFiles;
  ComponentHelpers::GetParameter(*this, L"SourcePath", sourcePath);
  ComponentHelpers::GetParameterList(*this, L"SourceFile", sourceFiles);
  // A missing or empty DestinationPath falls back to the installation path recorded at backup.
  if (!ComponentHelpers::GetParameter(*this, L"DestinationPath", destination) || destination.empty())
    ComponentHelpers::ReadOriginalInstallationPath(xml, destination);
  // The folder is named after this panel's kind, so only files stored for this kind are installed.
  const std::wstring folder = Combine(sourcePath, OrvaUtils::PlatformKindNameW(system::PanelKind()));
  // Returns before the destination is checked, so a registry-only component may have any
  // destination.
  if (!HasStoredFiles(files, folder)) return;  // registry content only
  if (!IsInstallablePath(destination)) throw GenericComponentException(L"Cannot install into '" + destination + L"'");
  // Area entries carry the component's name in front of the stored folder.
  const std::wstring entry = Combine(name_, folder);
  if (sourceFiles.empty()) {
    area.Install(entry, destination);
  } else {
    for (const std::wstring& file : sourceFiles) area.Install(Combine(entry, file), Combine(destination, file));
  }
  std::wstring update;
  // Claims the work folders so that InstallOnlyIfNewer may create its folder in either place.
  if (ComponentHelpers::GetParameterAttribute(xml, "Update", update) && update == kOnlyIfNewer)
    area.ClaimFolder(kTemp).ClaimFolder(kFallbackTemp);
}

void Generic::Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  ReadPathParameters();
  // The destination parameter takes precedence, and the recorded path is used only when it is
  // empty.
  if (destinationPath_.empty()) ComponentHelpers::ReadOriginalInstallationPath(xml, destinationPath_);
  if (platform_.empty()) platform_ = OrvaUtils::PlatformKindNameW(system::PanelKind());
  CheckRestorable(xml);
  // RebootRequired defaults to false when the record lacks it.
  if (!TryGetBoolParameter(xml, "RebootRequired", rebootRequired_)) rebootRequired_ = false;
  std::wstring update;
  onlyIfNewer_ = ComponentHelpers::GetParameterAttribute(xml, "Update", update) && update == kOnlyIfNewer;

  if (onlyIfNewer_)
    InstallOnlyIfNewer(files);
  else
    InstallPlain(files);

  // A component without an installation folder (only registry content) has nothing to clean up;
  // an empty path would name no folder at all for the clean-up after the restart.
  if (!destinationPath_.empty()) repository_->AddCleanupDirectory(destinationPath_);
  if (rebootRequired_) repository_->RequireReboot();
  // The registry is restored last, after the files. An install that throws leaves the registry
  // unrestored.
  registry.RestoreAll();
}

void Generic::InstallPlain(ComponentFiles& files) {
  // With no file list, the whole stored folder is extracted into the destination.
  const std::wstring folder = Combine(sourcePath_, platform_);
  if (sourceFiles_.empty()) {
    if (HasStoredFiles(files, folder)) files.ExtractComponentPath(destinationPath_, folder);  // nothing stored is no error
    return;
  }
  for (const std::wstring& file : sourceFiles_)
    files.ExtractComponentPath(Combine(destinationPath_, file), Combine(folder, file));
}

void Generic::InstallOnlyIfNewer(ComponentFiles& files) {
  // The working folder is made here when it is missing; nothing else makes it.
  std::wstring base = kTemp;
  // The fallback folder is tried only when "\Temp" is missing and cannot be created.
  if (!Fs().DirectoryExists(base) && !Fs().CreateDirectory(base)) {
    base = kFallbackTemp;
    Fs().CreateDirectory(base);
  }
  std::wstring work;
  // Up to 50 random names are tried. Each attempt that finds the name taken or fails to create it
  // moves to the next. After 50 failures the install throws.
  for (int attempt = 0; attempt < 50 && work.empty(); ++attempt) {
    const std::wstring candidate = Combine(base, std::to_wstring(NextRandom()));
    // A name that is taken, by a folder or a stray file, is passed over for the next one. The folder
    // is named to the restore's record before it is made: a cut in between leaves nothing unnamed.
    if (Fs().DirectoryExists(candidate)) continue;
    if (!NoteWorkFolder(candidate)) throw GenericComponentException(L"The work folder could not be recorded: " + candidate);
    if (!Fs().CreateDirectory(candidate)) continue;
    work = candidate;
  }
  if (work.empty()) throw GenericComponentException(L"Cannot create tmp path");
  // One temporary file name is reused for every entry, because each extracted entry is moved or
  // deleted before the next one.
  const std::wstring temporary = Combine(work, std::to_wstring(NextRandom()));

  const std::wstring folder = Combine(sourcePath_, platform_);
  std::vector<std::wstring> subPaths;
  files.GetSubPaths(subPaths, folder);

  bool installed = false;
  OrvaUtils::FlashLock lock;
  for (const std::wstring& subPath : subPaths) {
    // Any entry whose relative path is unsafe stops the whole install. Entries before it may
    // already be in place.
    if (!zip::ZipReader::IsSafeRelativePath(subPath))
      throw GenericComponentException(L"Cannot install file '" + Combine(destinationPath_, subPath) + L"'");
    files.ExtractComponentPath(temporary, Combine(folder, subPath));
    // An entry the restore keeps aside (another component's program) is not extracted.
    if (!Fs().FileExists(temporary)) continue;
    const std::wstring target = Combine(destinationPath_, subPath);
    // The target is unlocked before it is tested, replaced or has its folder made.
    lock.Unlock(target);
    if (Fs().FileExists(target)) {
      Version present, offered;
      TryGetExeVersion(present, target);
      TryGetExeVersion(offered, temporary);
      // Only a strictly newer offered version replaces the file. An equal or older one is logged,
      // and its temporary copy is deleted.
      if (!(present < offered)) {
        system::Log(2, L"Generic;not newer;" + target);
        Fs().DeleteFile(temporary);
        continue;
      }
    } else {
      std::wstring directory;
      Fs().GetDirectoryName(directory, target);
      // A new file gets its missing parent folders made first.
      if (!directory.empty() && !Fs().DirectoryExists(directory)) Fs().CreateDirectories(directory);
    }
    if (!Fs().MoveReplacing(temporary, target))
      throw GenericComponentException(L"Cannot install file '" + target + L"'");
    installed = true;
  }
  lock.Relock();
  // A reboot is asked for only when at least one file was actually replaced or added.
  if (!installed) rebootRequired_ = false;
  std::wstring ignored;
  // The work folder is removed, or moved aside when it cannot be removed.
  Fs().RemoveOrRenameDirectory(ignored, work);
}

}  // namespace repository
