// The component "WinCEOSImage": operating-system images in a repository. A backup stores the image
// running on the panel, read from the NAND flash, or images given as folders, each tagged with the
// hardware families it suits; a restore writes the first stored image the compatibility table
// allows over the running one into the flash, discards the persisted registry and asks for a
// reboot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ce/types.h"
#include "repository/ComponentCommon.h"
#include "system/InstalledImageVersion.h"
#include "system/OsImageVersion.h"
#include "system/WinCeOsImageException.h"
#include "system/WinCeOsImageFilesHelper.h"

namespace repository {

class NandDisk;

// One image to back up.
struct OsImageSource {
  static constexpr std::uint32_t kNoBuild = 0xFFFFFFFF;

  std::wstring versionText;
  std::uint32_t build = kNoBuild;
  std::vector<std::int32_t> familyIds;
  std::wstring folder;  // empty: no folder
  // The running image: the NAND disk it is read from as it goes into the repository, block by
  // block (never held whole), and whether a read failed on the way.
  std::shared_ptr<NandDisk> flash;
  bool readFromFlash = false;
  bool flashReadFailed = false;

  bool HasFiles() const { return !folder.empty() || readFromFlash; }
};

// The images in the flash as the boot takes them: each read whole, from its header to the length
// that header states, its checksum matched; an image that is not whole, or not there, is none.
struct FlashImages {
  std::optional<OsImageVersion> bootLoader;
  std::optional<OsImageVersion> kernel;
  // Both whole, and both that image.
  bool Hold(const OsImageVersion& image) const {
    return bootLoader && kernel && *bootLoader == image && *kernel == image;
  }
};

// One "OSImage" element of a repository.
struct OsImageEntry {
  std::wstring versionText;
  std::uint32_t build = 0;
  std::int32_t familyId = 0;
  std::int32_t imageId = -1;  // -1 in repositories of component version 1
  bool hasInternalImage = false;
};

class WinCeOsImage : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 2;

  explicit WinCeOsImage(ComponentRepository& repository);
  ~WinCeOsImage() override;

  bool IsAvailable() override { return true; }
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  // Makes every check of the restore before the flash opens (the image files read through once,
  // header, checksums and identity against the chosen entry), so that a refusal comes before
  // anything of the restore is written. An image without files is left to the restore, which asks
  // for the repository that holds it. The restore writes no area of the resources; it discards the
  // persisted registry under "\RegPart".
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;
  // 0 a compatible image that differs from the running one, 1 incompatible, 2 the compatible image
  // already runs, 5 no image or an error, 8 unknown image or version, 9 refused by the large-screen
  // rule.
  std::int32_t CheckCompatibility() override;

  // The image a restore writes: status 0 with the chosen entry, else 1, 5 or 9 and none.
  int FindImageToRestore(const OsImageEntry*& chosen);
  // The image the restore with the parameters set now would write into the flash; none when it
  // writes nothing (the image runs already) or cannot choose one.
  std::optional<OsImageVersion> ImageToWrite();
  // The boot loader and the kernel in the flash, each judged whole; none when the flash cannot be
  // read.
  static std::optional<FlashImages> ImagesInFlash();

  const std::vector<OsImageSource>& GetSources() const { return sources_; }
  const std::vector<OsImageEntry>& GetStoredImages() const { return images_; }

 private:
  void ReadBackupParameters();
  void ReadRestoreParameters();
  void LoadTable();
  void OpenRunningImage();
  void WriteImageList(ComponentXml& xml);
  void CreateFilesHelper(std::uint32_t componentVersion, ComponentFiles& files);
  // The checks of a restore, in its order; the entry to write, or none when the chosen image runs.
  const OsImageEntry* PrepareRestore(ComponentFiles& files, ComponentXml& xml);
  // Hands a file of the selected image over in pieces, each checked as it goes (OsImageFileCheck);
  // throws after the last piece when the file is not the image it should be.
  void StreamSelectedFile(const std::wstring& file, ce::DWORD kind, const OsImageVersion& claimed,
                          const std::function<void(const std::uint8_t*, std::size_t)>& sink);
  // Whether the write through disk changed the flash.
  bool FlashChangedBy(const NandDisk& disk) const;
  [[noreturn]] static void RethrowAsNandChanged();

  std::vector<OsImageSource> sources_;
  std::vector<OsImageEntry> images_;
  std::wstring requestedVersion_;
  std::uint32_t requestedBuild_ = 0;
  bool buildRequested_ = false;
  std::wstring tablePath_;
  ComponentRepository* repository_;
  InstalledImageVersion installed_;
  std::unique_ptr<IWinCEOSImageFilesHelper> filesHelper_;
  // The stored image whose files were read through and found sound (the check runs once for the
  // plan and the restore).
  const OsImageEntry* verified_ = nullptr;
};

}  // namespace repository
