#include "system/WinCeOsImage.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "NumberText.h"
#include "OsImageFileCheck.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentXml.h"
#include "system/NandDisk.h"
#include "system/OsImageCompatibilityTable.h"

namespace repository {

namespace {

using OrvaUtils::IO::Fs;

const wchar_t* const kEboot = L"eboot.nb0";
const wchar_t* const kNk = L"nk.nb0";

[[noreturn]] void ImageSyntaxError() { throw WinCeOsImageException(L"Syntax error for 'Image' parameter", 6); }

// "family|family;version[|build];folder"
OsImageSource ParseImageParameter(const std::wstring& value) {
  const std::size_t first = value.find(L';');
  const std::size_t second = first == std::wstring::npos ? first : value.find(L';', first + 1);
  if (second == std::wstring::npos || value.find(L';', second + 1) != std::wstring::npos) ImageSyntaxError();
  OsImageSource source;
  const std::wstring families = value.substr(0, first);
  for (std::size_t start = 0; start <= families.size();) {
    std::size_t bar = families.find(L'|', start);
    if (bar == std::wstring::npos) bar = families.size();
    const std::wstring piece = families.substr(start, bar - start);
    if (!piece.empty()) source.familyIds.push_back(system::SignedDecimalPrefix(piece));
    start = bar + 1;
  }
  std::wstring version = value.substr(first + 1, second - first - 1);
  const std::size_t bar = version.find(L'|');
  if (bar != std::wstring::npos) {
    source.build = static_cast<std::uint32_t>(system::SignedDecimalPrefix(std::wstring_view(version).substr(bar + 1)));
    version.erase(bar);
  }
  source.versionText = version;
  source.folder = value.substr(second + 1);
  return source;
}

std::string Utf8(const std::wstring& text) { return OrvaUtils::WideToUtf8(text); }

}  // namespace

WinCeOsImage::WinCeOsImage(ComponentRepository& repository)
    : ComponentCommon(L"WinCEOSImage", kVersion), repository_(&repository) {}

WinCeOsImage::~WinCeOsImage() = default;

// ---- backup ----------------------------------------------------------------------------------

void WinCeOsImage::ReadBackupParameters() {
  sources_.clear();
  std::wstring path, version;
  std::int32_t family = 0, build = 0;
  ComponentHelpers::GetParameter(*this, L"ImagePath", path);
  ComponentHelpers::GetParameterInt(*this, L"FamilyId", family);
  ComponentHelpers::GetParameter(*this, L"OsVersion", version);
  const bool buildGiven = ComponentHelpers::GetParameterInt(*this, L"OsBuild", build);
  if (family != 0 || !path.empty() || !version.empty()) {
    OsImageSource source;
    source.versionText = version;
    if (buildGiven) source.build = static_cast<std::uint32_t>(build);
    source.folder = path;
    if (family != 0) source.familyIds.push_back(family);
    sources_.push_back(std::move(source));
  }
  std::vector<std::wstring> images;
  ComponentHelpers::GetParameterList(*this, L"Image", images);
  for (const std::wstring& value : images) sources_.push_back(ParseImageParameter(value));
}

// The images are read as they go into the repository; here the NAND disk is only found and asked.
void WinCeOsImage::OpenRunningImage() {
  OsImageSource& source = sources_.front();
  try {
    auto disk = std::make_shared<NandDisk>();
    disk->OpenForImages();
    source.flash = std::move(disk);
    source.readFromFlash = true;
  } catch (...) {
    // The image is then stored without files; a restore asks for another repository.
    source.flash.reset();
    source.readFromFlash = false;
  }
}

void WinCeOsImage::WriteImageList(ComponentXml& xml) {
  tinyxml2::XMLElement* component = xml.GetElement();
  tinyxml2::XMLElement* list = component->GetDocument()->NewElement("OSImages");
  component->InsertEndChild(list);
  int imageId = 0;
  for (const OsImageSource& source : sources_) {
    ++imageId;
    const bool hasImage = source.HasFiles();
    for (std::int32_t family : source.familyIds) {
      tinyxml2::XMLElement* image = list->GetDocument()->NewElement("OSImage");
      image->SetAttribute("FamilyId", static_cast<unsigned>(static_cast<std::uint32_t>(family)));
      image->SetAttribute("Version", Utf8(source.versionText).c_str());
      if (static_cast<std::int32_t>(source.build) > 0) image->SetAttribute("Build", static_cast<int>(source.build));
      image->SetAttribute("HasInternalImage", hasImage);
      image->SetAttribute("ImageId", imageId);
      list->InsertEndChild(image);
    }
  }
}

void WinCeOsImage::Backup(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  ReadBackupParameters();
  if (sources_.empty()) sources_.emplace_back();
  OsImageSource& first = sources_.front();
  if (first.familyIds.empty()) first.familyIds.push_back(installed_.GetFamilyId());
  if (first.versionText.empty()) first.versionText = installed_.GetVersionText();
  if (first.build == OsImageSource::kNoBuild) first.build = installed_.GetBuild();
  // A family id below 1 would make the repository unreadable ("Expected os version and family id").
  for (const OsImageSource& source : sources_)
    for (std::int32_t family : source.familyIds)
      if (family < 1) throw WinCeOsImageException(L"Invalid family id " + std::to_wstring(family), 6);

  xml.SetComponentVersion(kVersion);
  xml.SetMinimumComponentVersion(kVersion);
  if (sources_.size() == 1 && !first.HasFiles()) OpenRunningImage();
  WriteImageList(xml);
  CreateFilesHelper(kVersion, files);
  try {
    filesHelper_->BackupAll();
  } catch (...) {
    first.flash.reset();
    if (!first.flashReadFailed) throw;
    // A block of the running image could not be read: whatever of it went into the repository is
    // not offered as an image.
    first.readFromFlash = false;
    for (auto* image = xml.GetElement()->FirstChildElement("OSImages")->FirstChildElement("OSImage"); image;
         image = image->NextSiblingElement("OSImage"))
      if (image->IntAttribute("ImageId") == 1) image->SetAttribute("HasInternalImage", false);
  }
  first.flash.reset();
}

void WinCeOsImage::CreateFilesHelper(std::uint32_t componentVersion, ComponentFiles& files) {
  filesHelper_.reset();
  if (componentVersion >= 2)
    filesHelper_ = std::make_unique<FilesHelperV2>(sources_, images_, files);
  else
    filesHelper_ = std::make_unique<FilesHelperV1>(sources_, images_, files);
}

// ---- describe --------------------------------------------------------------------------------

void WinCeOsImage::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  const tinyxml2::XMLElement* list = xml.GetElement()->FirstChildElement("OSImages");
  if (list == nullptr) throw WinCeOsImageException(L"Expected OSImages node", 10);
  const bool withIds = xml.GetComponentVersion() >= 2;
  images_.clear();
  for (auto* element = list->FirstChildElement("OSImage"); element; element = element->NextSiblingElement("OSImage")) {
    OsImageEntry entry;
    entry.hasInternalImage = element->BoolAttribute("HasInternalImage", false);
    const char* version = element->Attribute("Version");
    entry.familyId = element->IntAttribute("FamilyId", 0);
    entry.imageId = withIds ? element->IntAttribute("ImageId", 0) : -1;
    entry.build = static_cast<std::uint32_t>(element->IntAttribute("Build", 0));
    if (version == nullptr || entry.familyId < 1)
      throw WinCeOsImageException(L"Expected os version and family id", 10);
    entry.versionText = OrvaUtils::Utf8ToWide(version);
    images_.push_back(std::move(entry));
  }
  verified_ = nullptr;
  distributions_.clear();
  for (const OsImageEntry& entry : images_) {
    std::wstring text = entry.versionText;
    if (entry.build > 0) text += L" build " + std::to_wstring(entry.build);
    distributions_.emplace_back(text, 0, 2, static_cast<std::uint16_t>(entry.familyId));
  }
  displayName_ = L"Operating System Image";
}

// ---- choosing an image -----------------------------------------------------------------------

void WinCeOsImage::ReadRestoreParameters() {
  tablePath_.clear();
  requestedVersion_.clear();
  ComponentHelpers::GetParameter(*this, L"CompatibilityTable", tablePath_);
  ComponentHelpers::GetParameter(*this, L"OsVersion", requestedVersion_);
  std::int32_t build = 0;
  buildRequested_ = ComponentHelpers::GetParameterInt(*this, L"OsBuild", build);
  requestedBuild_ = static_cast<std::uint32_t>(build);
  force_ = false;
  ComponentHelpers::GetParameterBool(*this, L"Force", force_);
}

void WinCeOsImage::LoadTable() {
  if (!tablePath_.empty() && Fs().FileExists(tablePath_)) OsImageCompatibilityTable::Instance().LoadFromXml(tablePath_);
}

int WinCeOsImage::FindImageToRestore(const OsImageEntry*& chosen) {
  chosen = nullptr;
  OsImageCompatibilityTable& table = OsImageCompatibilityTable::Instance();
  const OsImageVersion installed = installed_.GetVersion();
  const std::uint16_t family = installed_.GetFamilyId();
  bool requested = false;
  OsImageVersion request;
  try {
    request = ParseImageVersion(requestedVersion_, requestedBuild_);
    requested = true;
  } catch (const WinCeOsImageException&) {
  }
  int status = 5;
  for (const OsImageEntry& entry : images_) {
    const OsImageVersion version = ParseImageVersion(entry.versionText, entry.build);
    if (!force_ && !table.IsKnownImage(version)) throw WinCeOsImageException(L"Unknown image in repository", 1);
    // A request without a build names the image by code and number: the technician asked for
    // "4613027C.15", whatever build the other repository holds.
    if (requested && (version.firmware != request.firmware || version.version.number != request.version.number ||
                      (buildRequested_ && version.version.build != request.version.build)))
      continue;
    if (force_) {
      chosen = &entry;
      return 0;
    }
    int result = table.Check(installed, version);
    if (result == 0 && entry.familyId != static_cast<std::int32_t>(family)) result = 1;
    if (result == 0) {
      chosen = &entry;
      return 0;
    }
    if (status == 5) status = result;
  }
  return status;
}

std::int32_t WinCeOsImage::CheckCompatibility() {
  try {
    ReadRestoreParameters();
    LoadTable();
    const OsImageEntry* chosen = nullptr;
    const int status = FindImageToRestore(chosen);
    if (status != 0) return status;
    return ParseImageVersion(chosen->versionText, chosen->build) == installed_.GetVersion() ? 2 : 0;
  } catch (const WinCeOsImageException& e) {
    const int code = e.GetCode();
    return code == 1 || code == 5 || code == 6 ? 8 : 5;
  } catch (...) {
    return 5;
  }
}

std::optional<OsImageVersion> WinCeOsImage::ImageToWrite() {
  try {
    ReadRestoreParameters();
    LoadTable();
    const OsImageEntry* chosen = nullptr;
    if (FindImageToRestore(chosen) != 0) return std::nullopt;
    const OsImageVersion version = ParseImageVersion(chosen->versionText, chosen->build);
    if (!force_ && version == installed_.GetVersion()) return std::nullopt;
    return version;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// One image of the flash, read through to the length its header states and checked as the boot
// checks it; none when it is not whole. Throws what the reads throw.
std::optional<OsImageVersion> ReadWholeImage(NandDisk& disk, ce::DWORD type, ce::DWORD kind) {
  const bool eboot = type == ce::NAND_IMAGE_EBOOT;
  const std::uint32_t skip = eboot ? NandDisk::kEbootPrefix : 0;
  const std::uint32_t region = eboot ? NandDisk::kEbootSize : NandDisk::kNkSize;
  // The header first, for the length to read.
  OsImageFileCheck header(eboot ? kEboot : kNk, kind, {});
  std::uint64_t seen = 0;
  auto take = [](OsImageFileCheck& check, std::uint64_t& count, std::uint64_t limit) {
    return [&check, &count, limit](const std::uint8_t* data, std::size_t size) {
      const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit - std::min(count, limit)));
      if (used > 0) check.Add(data, used);
      count += size;
    };
  };
  disk.ReadImage(type, skip + ce::OS_IMAGE_HEADER_SIZE, skip, take(header, seen, ce::OS_IMAGE_HEADER_SIZE));
  const std::uint64_t length = header.Length();
  if (length < ce::OS_IMAGE_HEADER_SIZE || skip + length > region) return std::nullopt;
  OsImageFileCheck image(eboot ? kEboot : kNk, kind, {});
  seen = 0;
  disk.ReadImage(type, static_cast<std::uint32_t>(skip + length), skip, take(image, seen, length));
  if (!image.Problem().empty()) return std::nullopt;
  return image.Identity();
}

}  // namespace

std::optional<FlashImages> WinCeOsImage::ImagesInFlash() {
  try {
    NandDisk disk;
    disk.OpenForImages();
    FlashImages images;
    images.bootLoader = ReadWholeImage(disk, ce::NAND_IMAGE_EBOOT, ce::OS_IMAGE_BOOT_LOADER);
    images.kernel = ReadWholeImage(disk, ce::NAND_IMAGE_NK, ce::OS_IMAGE_KERNEL);
    return images;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- restore ---------------------------------------------------------------------------------

const OsImageEntry* WinCeOsImage::PrepareRestore(ComponentFiles& files, ComponentXml& xml) {
  ReadRestoreParameters();
  LoadTable();
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  CreateFilesHelper(xml.GetComponentVersion(), files);
  const OsImageEntry* chosen = nullptr;
  if (FindImageToRestore(chosen) != 0)
    throw WinCeOsImageException(L"There are no compatible images with this hardware", 4);
  const OsImageVersion claimed = ParseImageVersion(chosen->versionText, chosen->build);
  if (!force_ && claimed == installed_.GetVersion()) return nullptr;
  if (!chosen->hasInternalImage) throw NoInternalImageException(chosen->versionText);
  filesHelper_->SelectImage(chosen->familyId, chosen->versionText, chosen->imageId);

  // Sizes first, so that a repository cannot make the checks read more than the flash holds.
  if (filesHelper_->SelectedImageFileSize(L"nk.bin") > 0 && filesHelper_->SelectedImageFileSize(kNk) == 0)
    throw NoInternalImageException(chosen->versionText);  // "nk.bin" alone cannot be written into the flash
  const std::uint64_t ebootSize = filesHelper_->SelectedImageFileSize(kEboot);
  const std::uint64_t nkSize = filesHelper_->SelectedImageFileSize(kNk);
  if (ebootSize > NandDisk::kEbootSize || nkSize > NandDisk::kNkSize)
    throw WinCeOsImageException(L"The image " + chosen->versionText + L" is larger than the NAND flash holds");
  // Each file is read through once: the image it holds must be the one the entry claims, of the
  // kind it is stored as, whole. The compatibility answer was given for that image.
  if (verified_ != chosen) {
    auto ignore = [](const std::uint8_t*, std::size_t) {};
    StreamSelectedFile(kEboot, ce::OS_IMAGE_BOOT_LOADER, claimed, ignore);
    StreamSelectedFile(kNk, ce::OS_IMAGE_KERNEL, claimed, ignore);
    verified_ = chosen;
  }
  return chosen;
}

void WinCeOsImage::StreamSelectedFile(const std::wstring& file, ce::DWORD kind, const OsImageVersion& claimed,
                                      const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
  OsImageFileCheck check(file, kind, claimed);
  filesHelper_->ReadSelectedImageStream(file, [&](const std::uint8_t* data, std::size_t size) {
    check.Add(data, size);
    sink(data, size);
  });
  check.Finish();
}

void WinCeOsImage::DeclareArea(ComponentArea&, ComponentFiles& files, ComponentXml& xml) {
  try {
    PrepareRestore(files, xml);
  } catch (const NoInternalImageException&) {
    // The restore raises it again: the technician is asked for the repository holding the image.
  }
}

// A request the store carried out changed the flash. One it refused, or one cut short, may still
// have reached it: the flash then tells, by whether it still holds the running image whole.
bool WinCeOsImage::FlashChangedBy(const NandDisk& disk) const {
  if (disk.Changed()) return true;
  if (!disk.Requested()) return false;
  const std::optional<FlashImages> images = ImagesInFlash();
  return !images || !images->Hold(installed_.GetVersion());
}

// The exception being handled, as the one that says that the flash changed.
void WinCeOsImage::RethrowAsNandChanged() {
  try {
    throw;
  } catch (const WinCeOsImageException& e) {
    throw NandChangedException(e.GetMessage(), e.GetCode());
  } catch (const OrvaUtils::Exception& e) {
    throw NandChangedException(e.GetMessage(), 0);
  } catch (const std::exception& e) {
    std::wstring text;
    for (const char* c = e.what(); *c; ++c) text += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    throw NandChangedException(text, 0);
  } catch (...) {
    throw NandChangedException(L"Generic exception", 0);
  }
}

void WinCeOsImage::Restore(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  const OsImageEntry* chosen = PrepareRestore(files, xml);
  if (chosen == nullptr) return;
  const OsImageVersion claimed = ParseImageVersion(chosen->versionText, chosen->build);

  files.UnlockFlash();
  std::optional<NandDisk> disk;
  auto relock = [] {
    try {
      OrvaUtils::FlashLock::LockDevice();
    } catch (const OrvaUtils::Exception&) {
    }
  };
  try {
    // The files go from the repository into the flash block by block, checked once more on the
    // way: an image found wrong at its end gets neither its last block nor its end.
    disk.emplace();
    disk->WriteImages(
        [&](const NandDisk::Sink& sink) { StreamSelectedFile(kEboot, ce::OS_IMAGE_BOOT_LOADER, claimed, sink); },
        [&](const NandDisk::Sink& sink) { StreamSelectedFile(kNk, ce::OS_IMAGE_KERNEL, claimed, sink); });
  } catch (...) {
    // The flash is locked again at once; the registry stays as it is. Whatever failed (the flash,
    // the repository's read, anything else), a flash written in part is told apart: the restore
    // must not end as if nothing had happened.
    relock();
    if (disk && FlashChangedBy(*disk)) RethrowAsNandChanged();
    throw;
  }
  OrvaUtils::Registry::ClearPersistedRegistry();
  repository_->AddCleanupDirectory(L"\\RegPart");
  repository_->RequireReboot();
}

}  // namespace repository
