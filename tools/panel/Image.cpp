// panel image DIR make FOLDER CODE.N[:BUILD] [--nkbin], panel image DIR show, panel image DIR write
// HOSTFOLDER (the service write of a panel that does not start); the operating-system image `panel
// create` puts into the NAND.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrvaUtils/FlashLock.h"
#include "ce/ce.h"
#include "ce/device.h"
#include "ce/handle.h"
#include "ce/storage.h"
#include "panel/boot.h"
#include "panel/os_image.h"
#include "panel/processes.h"

namespace panel {
namespace {

void WritePanelFile(const std::wstring& path, const std::string& bytes) {
  ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  ce::DWORD written = 0;
  const bool ok = h != ce::INVALID_HANDLE_VALUE &&
                  ce::WriteFile(h, bytes.data(), static_cast<ce::DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  const ce::DWORD error = ce::GetLastError();
  if (h != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write " + Narrow(path) + " (error " + std::to_string(error) + ")");
}

// The folder and the folders above it.
void MakeFolders(const std::wstring& folder) {
  for (std::size_t at = folder.find(L'\\', 1);; at = folder.find(L'\\', at + 1)) {
    const std::wstring part = folder.substr(0, at);
    const ce::DWORD attributes = ce::GetFileAttributesW(part.c_str());
    if (attributes == ce::INVALID_FILE_ATTRIBUTES && !ce::CreateDirectoryW(part.c_str(), nullptr))
      throw std::runtime_error("cannot create the folder " + Narrow(part) + " (error " +
                               std::to_string(ce::GetLastError()) + ")");
    if (attributes != ce::INVALID_FILE_ATTRIBUTES && !(attributes & ce::FILE_ATTRIBUTE_DIRECTORY))
      throw std::runtime_error(Narrow(part) + " is a file, not a folder");
    if (at == std::wstring::npos) return;
  }
}

int Make(const Args& args) {
  if (args.size() < 4 || args.size() > 5 || (args.size() == 5 && args[4] != "--nkbin"))
    throw std::runtime_error("usage: panel image DIR make FOLDER CODE.N[:BUILD] [--nkbin]");
  std::wstring folder = Widen(args[2]);
  while (folder.size() > 1 && folder.back() == L'\\') folder.pop_back();
  if (folder.empty() || folder[0] != L'\\') throw std::runtime_error("the folder must be a panel path such as \\Hard Disk\\img16");
  const ce::OsImageIdentity identity = ParseImageIdentity(args[3]);
  const bool nkBin = args.size() == 5;
  OrvaUtils::FlashLock lock;  // a folder under "\NANDFlash" is written with the flash open
  lock.Unlock(folder);
  MakeFolders(folder);
  if (nkBin) {
    WritePanelFile(folder + L"\\nk.bin", ce::MakeOsImage(ce::OsImageKind::kKernelBin, identity, ce::OS_IMAGE_NK_LENGTH));
  } else {
    WritePanelFile(folder + L"\\eboot.nb0",
                   ce::MakeOsImage(ce::OsImageKind::kBootLoader, identity, ce::OS_IMAGE_EBOOT_LENGTH));
    WritePanelFile(folder + L"\\nk.nb0", ce::MakeOsImage(ce::OsImageKind::kKernel, identity, ce::OS_IMAGE_NK_LENGTH));
  }
  lock.Relock();
  std::printf("image %s written to %s%s\n", ce::FormatOsImageIdentity(identity).c_str(), args[2].c_str(),
              nkBin ? " as nk.bin" : "");
  return 0;
}

int Show(const Args& args) {
  if (args.size() != 2) throw std::runtime_error("usage: panel image DIR show");
  for (ce::DWORD type : {ce::NAND_IMAGE_EBOOT, ce::NAND_IMAGE_NK}) {
    const ce::OsImageState state = ce::CheckNandImage(ce::Panel::Current(), type);
    const char* name = type == ce::NAND_IMAGE_EBOOT ? "eboot.nb0" : "nk.nb0";
    if (!state.present)
      std::printf("%s: no image\n", name);
    else if (!state.whole)
      std::printf("%s: damaged (%s)\n", name, state.problem.c_str());
    else
      std::printf("%s: %s, %u bytes\n", name, ce::FormatOsImageIdentity(state.identity).c_str(), state.length);
  }
  return 0;
}

// The NAND disk store, found as the system finds it: the store that answers the information request.
class NandStore {
 public:
  NandStore() {
    ce::STOREINFO info{};
    info.cbSize = sizeof info;
    ce::HANDLE search = ce::FindFirstStore(&info);
    for (bool more = search != ce::INVALID_HANDLE_VALUE; more && !store_; more = ce::FindNextStore(search, &info)) {
      ce::UniqueHandle store(ce::OpenStore(ce::RecordText(info.szDeviceName).c_str()));
      ce::DWORD done = 0;
      if (store && ce::DeviceIoControl(store.get(), ce::IOCTL_DISK_VENDOR_INFO, nullptr, 0, &header_, sizeof header_,
                                       &done, nullptr))
        store_ = std::move(store);
      info = ce::STOREINFO{};
      info.cbSize = sizeof info;
    }
    if (search != ce::INVALID_HANDLE_VALUE) ce::FindCloseStore(search);
    if (!store_ || header_.blockSize == 0) throw std::runtime_error("the panel's NAND disk store cannot be found");
  }

  // The image in place, block by block from block 0, the last one filled up with erased flash,
  // then its end: as the store takes any image.
  void Write(ce::DWORD type, const std::string& bytes, const char* name) {
    const ce::DWORD blockSize = header_.blockSize;
    header_.imageType = type;
    header_.blockIndex = 0;
    std::vector<ce::BYTE> block(blockSize);
    ce::DWORD done = 0;
    for (std::size_t at = 0; at < bytes.size(); at += blockSize, ++header_.blockIndex) {
      const std::size_t count = std::min<std::size_t>(blockSize, bytes.size() - at);
      std::memcpy(block.data(), bytes.data() + at, count);
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(count), block.end(), 0xFF);
      if (!ce::DeviceIoControl(store_.get(), ce::IOCTL_DISK_VENDOR_WRITE_IMAGE, &header_, sizeof header_, block.data(),
                               blockSize, &done, nullptr))
        throw std::runtime_error(std::string("the NAND refused block ") + std::to_string(header_.blockIndex) + " of " +
                                 name + " (error " + std::to_string(ce::GetLastError()) + "): write it again");
    }
    if (!ce::DeviceIoControl(store_.get(), ce::IOCTL_DISK_VENDOR_END_IMAGE, &header_, sizeof header_, nullptr, 0, &done,
                             nullptr))
      throw std::runtime_error(std::string("the NAND refused the end of ") + name + " (error " +
                               std::to_string(ce::GetLastError()) + "): write it again");
  }

 private:
  ce::UniqueHandle store_;
  ce::NAND_IMAGE_REQUEST header_{};
};

// What a service tool does to a panel whose NAND holds a damaged image: the image files of a folder
// outside the panel go into the NAND. Each file is read once, and the bytes checked are the bytes
// written; every file is checked before the first one is written, and so is what the NAND will hold
// then (one image, boot loader and kernel alike). The boot lock is held throughout, so no boot
// begins on a NAND half written, and the panel must be down (its programs would run on the image
// changing under them). The NAND is written in place, as the flash is: a cut leaves a damaged image
// that the next service write replaces, and no file beside it.
int Write(const Args& args) {
  if (args.size() != 3) throw std::runtime_error("usage: panel image DIR write HOSTFOLDER");
  const std::filesystem::path folder(args[2]);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) throw std::runtime_error(args[2] + " is not a folder");
  ce::BootLockHold turn;
  if (!ce::ListPanelProcesses().empty())
    throw std::runtime_error("the panel is running: `panel shutdown` it before its NAND is written");
  struct File {
    ce::DWORD type;
    const char* name;
    ce::OsImageKind kind;
    ce::DWORD region;
    std::string bytes;
    ce::OsImageIdentity identity;
  };
  std::vector<File> files;
  for (File file : {File{ce::NAND_IMAGE_EBOOT, "eboot.nb0", ce::OsImageKind::kBootLoader, ce::NAND_EBOOT_REGION, "", {}},
                    File{ce::NAND_IMAGE_NK, "nk.nb0", ce::OsImageKind::kKernel, ce::NAND_NK_REGION, "", {}}}) {
    const std::filesystem::path path = folder / file.name;
    const std::string shown = path.string();
    if (!std::filesystem::exists(path, error)) continue;
    if (std::filesystem::is_directory(path, error))
      throw std::runtime_error(shown + " cannot be written: it is a folder, not an image file");
    std::ifstream in(path, std::ios::binary);
    // Never more than the region and one byte: enough to tell an image too large for it.
    file.bytes.resize(static_cast<std::size_t>(file.region) + 1);
    in.read(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    if (in.bad() || (!in && !in.eof())) throw std::runtime_error("cannot read " + shown);
    file.bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (file.bytes.size() > file.region)
      throw std::runtime_error(shown + " cannot be written: it is larger than its region of the NAND (" +
                               std::to_string(file.region) + " bytes)");
    const ce::OsImageState state = ce::CheckOsImageBytes(file.bytes, file.kind, file.region);
    if (!state.whole) throw std::runtime_error(shown + " cannot be written: " + state.problem);
    file.identity = state.identity;
    files.push_back(std::move(file));
  }
  if (files.empty()) throw std::runtime_error(args[2] + " holds no eboot.nb0 and no nk.nb0");
  auto& panel = ce::Panel::Current();
  if (files.size() == 2 && !(files[0].identity == files[1].identity))
    throw std::runtime_error("eboot.nb0 holds " + ce::FormatOsImageIdentity(files[0].identity) + " and nk.nb0 " +
                             ce::FormatOsImageIdentity(files[1].identity) +
                             ": the NAND would hold two images; nothing is written");
  if (files.size() == 1) {
    // The image left in the NAND beside the one written must be whole and the same.
    const bool eboot = files[0].type == ce::NAND_IMAGE_EBOOT;
    const ce::OsImageState other = ce::CheckNandImage(panel, eboot ? ce::NAND_IMAGE_NK : ce::NAND_IMAGE_EBOOT);
    const char* otherName = eboot ? "nk.nb0" : "eboot.nb0";
    if (other.present && !other.whole)
      throw std::runtime_error(std::string("the NAND's ") + otherName + " is damaged (" + other.problem + "): " +
                               args[2] + " must hold " + otherName + " too; nothing is written");
    if (other.present && !(other.identity == files[0].identity))
      throw std::runtime_error(std::string("the NAND's ") + otherName + " is " +
                               ce::FormatOsImageIdentity(other.identity) + ": " + args[2] + " must hold the " +
                               otherName + " of " + ce::FormatOsImageIdentity(files[0].identity) +
                               " too; nothing is written");
  }
  NandStore store;
  for (const File& file : files) store.Write(file.type, file.bytes, file.name);
  // Only an image the NAND now holds whole is reported written.
  for (const File& file : files) {
    const ce::OsImageState state = ce::CheckNandImage(panel, file.type);
    if (!state.whole || !(state.identity == file.identity))
      throw std::runtime_error(std::string("the NAND does not hold ") + file.name + " whole after the write (" +
                               (state.whole ? ce::FormatOsImageIdentity(state.identity) : state.problem) +
                               "): write it again");
  }
  for (const File& file : files)
    std::printf("%s written into the NAND: %s\n", file.name, ce::FormatOsImageIdentity(file.identity).c_str());
  return 0;
}

}  // namespace

ce::OsImageIdentity ParseImageIdentity(const std::string& text) {
  auto identity = ce::ParseOsImageIdentity(text);
  if (!identity)
    throw std::runtime_error("\"" + text + "\" is no image: CODE.N or CODE.N:BUILD, such as 4613027C.16:5");
  return *identity;
}

void WriteFactoryImages(const ce::OsImageIdentity& identity) {
  auto& panel = ce::Panel::Current();
  ce::WriteNandImage(panel, ce::NAND_IMAGE_EBOOT,
                     ce::MakeOsImage(ce::OsImageKind::kBootLoader, identity, ce::OS_IMAGE_EBOOT_LENGTH));
  ce::WriteNandImage(panel, ce::NAND_IMAGE_NK, ce::MakeOsImage(ce::OsImageKind::kKernel, identity, ce::OS_IMAGE_NK_LENGTH));
}

int Image(const Args& args) {
  if (args.size() < 2)
    throw std::runtime_error("usage: panel image DIR make FOLDER CODE.N[:BUILD] [--nkbin] | show | write HOSTFOLDER");
  UsePanel(args[0]);
  if (args[1] == "make") return Make(args);
  if (args[1] == "show") return Show(args);
  if (args[1] == "write") return Write(args);
  throw std::runtime_error("unknown image command \"" + args[1] + "\" (make, show or write)");
}

}  // namespace panel
