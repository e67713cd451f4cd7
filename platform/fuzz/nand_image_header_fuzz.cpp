// An operating-system image in the NAND as a restore may leave it (the bytes of a repository's image
// file): any bytes are judged whole or damaged with a reason, never read beyond the file or the
// region, never a crash. A whole image states a length inside its region and the file, has the kind
// its region expects, and an identity the panel can name (a firmware code of 1 to 15 letters and
// digits), since the boot writes that name into the registry. The first input byte chooses whether
// the header and body checksums are made to match, so that the checks behind them are reached.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "panel/os_image.h"

namespace {

std::string gFile;

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t Get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

std::uint32_t Crc(const std::string& bytes, std::size_t from, std::size_t to) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(to - from)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/nand_image_fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  gFile = std::string(dir) + "/nk.nb0";
  static const std::string folder = dir;
  std::atexit([] {
    unlink(gFile.c_str());
    rmdir(folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  std::string image(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (image.size() >= ce::OS_IMAGE_HEADER_SIZE) {
    if (mode & 2) {
      const std::size_t end = std::min<std::size_t>(image.size(), std::max<std::uint32_t>(Get32(image, 12), 64));
      Put32(image, 40, Crc(image, ce::OS_IMAGE_HEADER_SIZE, end));
    }
    if (mode & 1) Put32(image, 44, Crc(image, 0, 44));
  }
  std::ofstream(gFile, std::ios::binary | std::ios::trunc).write(image.data(), static_cast<std::streamsize>(image.size()));

  const std::uint64_t regions[] = {image.size(), 0x40000, 64};
  for (ce::OsImageKind kind : {ce::OsImageKind::kBootLoader, ce::OsImageKind::kKernel}) {
    const ce::OsImageState state = ce::CheckOsImageFile(gFile, kind, regions[(mode >> 2) % 3]);
    if (!state.present || state.fileSize != image.size()) std::abort();
    if (state.whole != state.problem.empty()) std::abort();
    if (!state.whole) continue;
    if (state.kind != kind || state.length < ce::OS_IMAGE_HEADER_SIZE || state.length > state.fileSize ||
        state.length > regions[(mode >> 2) % 3])
      std::abort();
    const std::wstring version = ce::OsImageVersionText(state.identity);
    const auto named = ce::ParseOsImageIdentity(state.identity.firmware + "." + std::to_string(state.identity.number));
    if (!named || named->firmware != state.identity.firmware || named->number != state.identity.number) std::abort();
    (void)ce::FormatOsImageIdentity(state.identity);
    (void)version;
  }
  return 0;
}
