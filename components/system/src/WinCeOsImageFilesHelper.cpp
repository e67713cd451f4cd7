/*
 * Maps the files of each stored Windows CE OS image into a component repository under one of two
 * folder layouts, and reads a selected image's files back. BackupImageFiles picks the file set for
 * a source: with no folder it registers eboot and nk streams read from flash, otherwise nk.bin
 * when the folder holds it, else eboot.nb0 and nk.nb0 from disk. Each layout class supplies
 * AddImageFile, AddImageStream and SelectedImageFile. Layout 2 names stored files by a running
 * image number, and layout 1 by a "<family>-<version>" folder with one copy per family id.
 * SelectImage must run before the read methods, which resolve names through SelectedImageFile.
 */
#include "system/WinCeOsImageFilesHelper.h"

#include <tuple>

#include "OrvaUtils/IFileSystem.h"
#include "repository/ComponentFiles.h"
#include "system/NandDisk.h"
#include "system/WinCeOsImage.h"
#include "system/WinCeOsImageException.h"

namespace repository {

namespace {

using OrvaUtils::IO::Fs;

// Wraps the out-parameter form of Fs().Combine so that callers get the joined path by value.
std::wstring Combine(const std::wstring& first, const std::wstring& second) {
  std::wstring out;
  Fs().Combine(out, first, second);
  return out;
}

// Family ids are written as unsigned decimal numbers.
std::wstring FamilyFolder(std::uint32_t familyId, const std::wstring& versionText) {
  // For example, family 7 with version text "2.1" gives the folder "7-2.1".
  return std::to_wstring(familyId) + L"-" + versionText;
}

}  // namespace

// ---- common ----------------------------------------------------------------------------------

void FilesHelperCommon::SelectImage(std::int32_t familyId, const std::wstring& versionText, std::int32_t imageId) {
  // The casts wrap negative ids, so -1 becomes 4294967295, and that wrapped value is what
  // FamilyFolder later prints.
  selectedFamilyId_ = static_cast<std::uint32_t>(familyId);
  selectedVersion_ = versionText;
  selectedImageId_ = static_cast<std::uint32_t>(imageId);
}

void FilesHelperCommon::ReadSelectedImageFile(std::vector<std::uint8_t>& out, const std::wstring& fileName) {
  files_.ReadComponentBuffer(out, SelectedImageFile(fileName));
}

void FilesHelperCommon::ReadSelectedImageStream(const std::wstring& fileName,
                                                const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
  files_.ReadComponentStream(SelectedImageFile(fileName), sink);
}

std::uint64_t FilesHelperCommon::SelectedImageFileSize(const std::wstring& fileName) {
  return files_.GetComponentSize(SelectedImageFile(fileName));
}

void FilesHelperCommon::BackupImageFiles(OsImageSource& source) {
  if (source.folder.empty()) {
    // Each tuple holds the file name, NAND image type, byte size and leading bytes to skip. The
    // init-captures copy type, size and skip, so each producer keeps its own tuple's values, while
    // source is captured by reference.
    for (const auto& [name, type, size, skip] :
         {std::tuple{L"eboot.nb0", ce::NAND_IMAGE_EBOOT, NandDisk::kEbootSize, NandDisk::kEbootPrefix},
          std::tuple{L"nk.nb0", ce::NAND_IMAGE_NK, NandDisk::kNkSize, 0u}})
      AddImageStream(source, name, size, [&, type = type, size = size, skip = skip](const auto& sink) {
        try {
          // A flash read failure sets flashReadFailed on the source and is then rethrown, so the
          // error still reaches the caller.
          source.flash->ReadImage(type, size, skip, sink);
        } catch (const WinCeOsImageException&) {
          source.flashReadFailed = true;
          throw;
        }
      });
  } else if (Fs().FileExists(Combine(source.folder, L"nk.bin"))) {
    AddImageFile(source, L"nk.bin");
  } else {
    AddImageFile(source, L"eboot.nb0");
    AddImageFile(source, L"nk.nb0");
  }
}

// ---- layout 2 --------------------------------------------------------------------------------

void FilesHelperV2::BackupAll() {
  // Image numbers start at 1 and a source without files still advances the counter, so sources
  // [files, none, files] store under folders "1" and "3".
  imageId_ = 0;
  for (OsImageSource& source : sources_) {
    ++imageId_;  // every source counts, so that folders match the "ImageId" attributes
    if (source.HasFiles()) BackupImageFiles(source);
  }
}

void FilesHelperV2::AddImageFile(OsImageSource& source, const std::wstring& fileName) {
  // For example, image 2 stores "2\nk.bin", taken from source.folder joined with "nk.bin".
  files_.AddComponentPath(std::to_wstring(imageId_) + L"\\" + fileName, Combine(source.folder, fileName));
}

void FilesHelperV2::AddImageStream(OsImageSource&, const std::wstring& fileName, std::uint64_t size,
                                   const Producer& produce) {
  files_.AddComponentStream(std::to_wstring(imageId_) + L"\\" + fileName, size, produce);
}

std::wstring FilesHelperV2::SelectedImageFile(const std::wstring& fileName) const {
  // Only selectedImageId_ matters here, and the family and version given to SelectImage are
  // ignored.
  return std::to_wstring(selectedImageId_) + L"\\" + fileName;
}

// ---- layout 1 --------------------------------------------------------------------------------

void FilesHelperV1::BackupAll() {
  for (OsImageSource& source : sources_)
    if (source.HasFiles()) BackupImageFiles(source);
}

void FilesHelperV1::AddImageFile(OsImageSource& source, const std::wstring& fileName) {
  // One stored copy per family id, and a source with no family ids stores nothing.
  for (std::int32_t family : source.familyIds)
    files_.AddComponentPath(FamilyFolder(static_cast<std::uint32_t>(family), source.versionText) + L"\\" + fileName,
                            Combine(source.folder, fileName));
}

// Each family's copy reads the image again.
void FilesHelperV1::AddImageStream(OsImageSource& source, const std::wstring& fileName, std::uint64_t size,
                                   const Producer& produce) {
  // The same producer is registered for every family, so it runs once for each copy.
  for (std::int32_t family : source.familyIds)
    files_.AddComponentStream(FamilyFolder(static_cast<std::uint32_t>(family), source.versionText) + L"\\" + fileName,
                              size, produce);
}

std::wstring FilesHelperV1::SelectedImageFile(const std::wstring& fileName) const {
  // Uses the family and version given to SelectImage, and the image id is ignored.
  return FamilyFolder(selectedFamilyId_, selectedVersion_) + L"\\" + fileName;
}

}  // namespace repository
