// Where the image files lie inside the component's folder of a repository. Layout 2 (written by
// every backup): one folder per image, named by its image id ("1\eboot.nb0", "1\nk.nb0"). Layout 1
// (read from older repositories): one folder per family of an image, named by the family id, a
// hyphen and the version text ("2837-4613027C.14\nk.nb0").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace repository {

class ComponentFiles;
struct OsImageEntry;
struct OsImageSource;

class IWinCEOSImageFilesHelper {
 public:
  // Stores the files of every source that has them.
  virtual void BackupAll() = 0;
  virtual void SelectImage(std::int32_t familyId, const std::wstring& versionText, std::int32_t imageId) = 0;
  virtual void ReadSelectedImageFile(std::vector<std::uint8_t>& out, const std::wstring& fileName) = 0;
  // Uncompressed bytes of a file of the selected image as the repository states them; 0 when the
  // file is not there.
  virtual std::uint64_t SelectedImageFileSize(const std::wstring& fileName) = 0;
  virtual ~IWinCEOSImageFilesHelper() = default;
};

class FilesHelperCommon : public IWinCEOSImageFilesHelper {
 public:
  FilesHelperCommon(std::vector<OsImageSource>& sources, const std::vector<OsImageEntry>& entries,
                    ComponentFiles& files)
      : sources_(sources), entries_(entries), files_(files) {}

  void SelectImage(std::int32_t familyId, const std::wstring& versionText, std::int32_t imageId) override;
  void ReadSelectedImageFile(std::vector<std::uint8_t>& out, const std::wstring& fileName) override;
  std::uint64_t SelectedImageFileSize(const std::wstring& fileName) override;

  // A source without a folder stores the bytes read from the flash as "eboot.nb0" and "nk.nb0"; a
  // folder stores "nk.bin" alone when it holds one, else its "eboot.nb0" and "nk.nb0".
  void BackupImageFiles(OsImageSource& source);
  virtual void AddImageFile(OsImageSource&, const std::wstring&) {}
  virtual void AddImageBuffer(OsImageSource&, const std::wstring&, const std::vector<std::uint8_t>&) {}

 protected:
  // The entry path of a file of the selected image, inside the component's folder.
  virtual std::wstring SelectedImageFile(const std::wstring& fileName) const = 0;

  std::vector<OsImageSource>& sources_;
  const std::vector<OsImageEntry>& entries_;
  ComponentFiles& files_;
  std::uint32_t selectedFamilyId_ = 0xDEADBEEF;
  std::wstring selectedVersion_;
  std::uint32_t selectedImageId_ = 0xDEADBEEF;
};

class FilesHelperV2 : public FilesHelperCommon {
 public:
  using FilesHelperCommon::FilesHelperCommon;
  void BackupAll() override;
  void AddImageFile(OsImageSource& source, const std::wstring& fileName) override;
  void AddImageBuffer(OsImageSource& source, const std::wstring& fileName,
                      const std::vector<std::uint8_t>& bytes) override;

 protected:
  std::wstring SelectedImageFile(const std::wstring& fileName) const override;

 private:
  std::uint32_t imageId_ = 0;  // of the source being stored
};

class FilesHelperV1 : public FilesHelperCommon {
 public:
  using FilesHelperCommon::FilesHelperCommon;
  void BackupAll() override;
  void AddImageFile(OsImageSource& source, const std::wstring& fileName) override;
  void AddImageBuffer(OsImageSource& source, const std::wstring& fileName,
                      const std::vector<std::uint8_t>& bytes) override;

 protected:
  std::wstring SelectedImageFile(const std::wstring& fileName) const override;
};

}  // namespace repository
