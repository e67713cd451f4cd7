// panel image DIR make FOLDER CODE.N[:BUILD] [--nkbin], panel image DIR show, panel image DIR write
// HOSTFOLDER (the service write of a panel that does not start); the operating-system image `panel
// create` puts into the NAND.
#include <cstdio>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrvaUtils/FlashLock.h"
#include "ce/ce.h"
#include "ce/device.h"
#include "panel/os_image.h"
#include "panel/processes.h"

namespace panel {
namespace {

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes.str();
}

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

// What a service tool does to a panel whose NAND holds a damaged image: the image files from a
// folder outside the panel go into the NAND whole. Every file is checked before the first is
// written, and the panel must be down (its programs would run on the image changing under them).
int Write(const Args& args) {
  if (args.size() != 3) throw std::runtime_error("usage: panel image DIR write HOSTFOLDER");
  if (!ce::ListPanelProcesses().empty())
    throw std::runtime_error("the panel is running: `panel shutdown` it before its NAND is written");
  struct File {
    ce::DWORD type;
    const char* name;
    ce::OsImageKind kind;
    ce::DWORD region;
    std::string path;
  };
  std::vector<File> files;
  for (File file : {File{ce::NAND_IMAGE_EBOOT, "eboot.nb0", ce::OsImageKind::kBootLoader, ce::NAND_EBOOT_REGION, ""},
                    File{ce::NAND_IMAGE_NK, "nk.nb0", ce::OsImageKind::kKernel, ce::NAND_NK_REGION, ""}}) {
    file.path = args[2] + "/" + file.name;
    const ce::OsImageState state = ce::CheckOsImageFile(file.path, file.kind, file.region);
    if (!state.present) continue;
    if (!state.whole) throw std::runtime_error(file.path + " cannot be written: " + state.problem);
    if (state.fileSize > file.region)
      throw std::runtime_error(file.path + " cannot be written: " + std::to_string(state.fileSize) +
                               " bytes, the region holds " + std::to_string(file.region));
    files.push_back(file);
  }
  if (files.empty()) throw std::runtime_error(args[2] + " holds no eboot.nb0 and no nk.nb0");
  auto& panel = ce::Panel::Current();
  for (const File& file : files) {
    const std::string bytes = ReadHostFile(file.path);
    ce::WriteNandImage(panel, file.type, bytes);
    std::printf("%s written into the NAND: %s\n", file.name,
                ce::FormatOsImageIdentity(ce::CheckNandImage(panel, file.type).identity).c_str());
  }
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
