// The component "WinCEOSImage": operating-system images in a repository. A backup stores the image
// running on the panel, read from the NAND flash, or images given as folders, each tagged with the
// hardware families it suits; a restore writes the first stored image the compatibility table
// allows over the running one into the flash, discards the persisted registry and asks for a
// reboot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "repository/ComponentCommon.h"
#include "system/InstalledImageVersion.h"
#include "system/OsImageVersion.h"
#include "system/WinCeOsImageException.h"
#include "system/WinCeOsImageFilesHelper.h"

namespace repository {

// One image to back up.
struct OsImageSource {
  static constexpr std::uint32_t kNoBuild = 0xFFFFFFFF;

  std::wstring versionText;
  std::uint32_t build = kNoBuild;
  std::vector<std::int32_t> familyIds;
  std::wstring folder;  // empty: no folder
  std::vector<std::uint8_t> eboot;
  std::vector<std::uint8_t> nk;
  bool readFromFlash = false;

  bool HasFiles() const { return !folder.empty() || readFromFlash; }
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
  // 0 a compatible image that differs from the running one, 1 incompatible, 2 the compatible image
  // already runs, 5 no image or an error, 8 unknown image or version, 9 refused by the large-screen
  // rule.
  std::int32_t CheckCompatibility() override;

  // The image a restore writes: status 0 with the chosen entry, else 1, 5 or 9 and none.
  int FindImageToRestore(const OsImageEntry*& chosen);

  const std::vector<OsImageSource>& GetSources() const { return sources_; }
  const std::vector<OsImageEntry>& GetStoredImages() const { return images_; }

 private:
  void ReadBackupParameters();
  void ReadRestoreParameters();
  void LoadTable();
  void ReadRunningImage();
  void WriteImageList(ComponentXml& xml);
  void CreateFilesHelper(std::uint32_t componentVersion, ComponentFiles& files);

  std::vector<OsImageSource> sources_;
  std::vector<OsImageEntry> images_;
  std::wstring requestedVersion_;
  std::uint32_t requestedBuild_ = 0;
  bool buildRequested_ = false;
  std::wstring tablePath_;
  ComponentRepository* repository_;
  InstalledImageVersion installed_;
  std::unique_ptr<IWinCEOSImageFilesHelper> filesHelper_;
};

}  // namespace repository
