// Where the image files lie inside the component's folder of a repository. Layout 2 (written by
// every backup): one folder per image, named by its image id ("1\eboot.nb0", "1\nk.nb0"). Layout 1
// (read from older repositories): one folder per family of an image, named by the family id, a
// hyphen and the version text ("2837-4613027C.14\nk.nb0").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // The same file handed to the sink in pieces (ComponentFiles::ReadComponentStream).
  virtual void ReadSelectedImageStream(const std::wstring& fileName,
                                       const std::function<void(const std::uint8_t*, std::size_t)>& sink) = 0;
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
  void ReadSelectedImageStream(const std::wstring& fileName,
                               const std::function<void(const std::uint8_t*, std::size_t)>& sink) override;
  std::uint64_t SelectedImageFileSize(const std::wstring& fileName) override;

  // A source without a folder stores the images of the flash as "eboot.nb0" and "nk.nb0", read as
  // they are stored; a folder stores "nk.bin" alone when it holds one, else its "eboot.nb0" and
  // "nk.nb0".
  void BackupImageFiles(OsImageSource& source);
  // Bytes handed over in pieces by produce (ComponentFiles::AddComponentStream).
  using Producer = std::function<void(const std::function<void(const std::uint8_t*, std::size_t)>&)>;
  virtual void AddImageFile(OsImageSource&, const std::wstring&) {}
  virtual void AddImageStream(OsImageSource&, const std::wstring&, std::uint64_t, const Producer&) {}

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
  void AddImageStream(OsImageSource& source, const std::wstring& fileName, std::uint64_t size,
                      const Producer& produce) override;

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
  void AddImageStream(OsImageSource& source, const std::wstring& fileName, std::uint64_t size,
                      const Producer& produce) override;

 protected:
  std::wstring SelectedImageFile(const std::wstring& fileName) const override;
};

}  // namespace repository
