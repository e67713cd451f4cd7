/*
 * Reads an executable image from disk and returns its raw version block. Every failure throws a
 * private ImageError with an error code, which ReadVersionBlock turns into a false return.
 * ImageFile opens the file and serves exact, bounded reads at offsets, and Bytes decodes
 * little-endian fields from one read with range checks. The first bytes choose the PE or the ELF
 * reader. The PE reader follows the headers, the section table and the resource directory levels
 * to a data entry, and the ELF reader scans the section headers for the named section.
 */
#include "VersionResource.h"

#include <cstring>

#include "ce/file.h"
#include "ce/handle.h"

namespace repository::detail {

namespace {

// A version block is described by a 16-bit length.
constexpr std::uint64_t kMaxBlock = 0xFFFF;
// Caps every single read at 16u<<20 = 16 MiB, so a size taken from the file cannot ask for a huge
// buffer.
constexpr std::uint64_t kMaxTable = 16u << 20;
constexpr std::uint32_t kRtVersion = 16;

// Thrown by every failure below and caught only in ReadVersionBlock, which reports its code.
struct ImageError {
  ce::DWORD code;
};

[[noreturn]] void BadImage() { throw ImageError{ce::ERROR_BAD_EXE_FORMAT}; }
[[noreturn]] void NoVersion() { throw ImageError{kErrorResourceTypeNotFound}; }

class ImageFile {
 public:
  explicit ImageFile(const std::wstring& path)
      : handle_(ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                                ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!handle_) throw ImageError{ce::GetLastError()};
    ce::DWORD high = 0;
    ce::DWORD low = ce::GetFileSize(handle_.get(), &high);
    // The size is the 64-bit join of the high word and the returned low word.
    size_ = (static_cast<std::uint64_t>(high) << 32) | low;
  }

  std::uint64_t Size() const { return size_; }

  // Exactly size bytes at offset, or a bad image.
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint64_t size) const {
    // The test is written as subtractions so that offset plus size cannot wrap. Offset 10 and size
    // 20 on a 25-byte file fail because 20 > 15.
    if (offset > size_ || size > size_ - offset || size > kMaxTable) BadImage();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    ce::LONG high = static_cast<ce::LONG>(offset >> 32);
    // The last error is cleared first because INVALID_SET_FILE_POINTER can also be a valid low
    // word of a large offset. Only a nonzero last error marks failure.
    ce::SetLastError(0);
    ce::DWORD low = ce::SetFilePointer(handle_.get(), static_cast<ce::LONG>(offset & 0xFFFFFFFFu), &high, ce::FILE_BEGIN);
    if (low == ce::INVALID_SET_FILE_POINTER && ce::GetLastError() != 0) BadImage();
    std::size_t done = 0;
    while (done < out.size()) {
      ce::DWORD got = 0;
      // A zero-byte read before the count is reached means the file is short, and it ends the loop
      // instead of repeating.
      if (!ce::ReadFile(handle_.get(), out.data() + done, static_cast<ce::DWORD>(out.size() - done), &got, nullptr) ||
          got == 0)
        BadImage();
      done += got;
    }
    return out;
  }

 private:
  ce::UniqueHandle handle_;
  std::uint64_t size_ = 0;
};

// Little-endian fields of a byte area, bounds-checked.
class Bytes {
 public:
  explicit Bytes(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::uint64_t Size() const { return data_.size(); }
  std::uint64_t U(std::uint64_t at, unsigned width) const {
    // Bytes are assembled least significant first, so 4D 5A at the start reads as 0x5A4D.
    if (at > data_.size() || width > data_.size() - at) BadImage();
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[at + i]) << (8 * i);
    return v;
  }
  std::uint32_t U16(std::uint64_t at) const { return static_cast<std::uint32_t>(U(at, 2)); }
  std::uint32_t U32(std::uint64_t at) const { return static_cast<std::uint32_t>(U(at, 4)); }
  std::uint64_t U64(std::uint64_t at) const { return U(at, 8); }
  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawOffset;
  std::uint32_t rawSize;
};

// File offset of an RVA whose next `size` bytes lie inside one section's raw data.
std::uint64_t RvaToOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint64_t size) {
  for (const Section& s : sections) {
    if (rva < s.virtualAddress) continue;
    std::uint64_t delta = rva - s.virtualAddress;
    // Takes the first section whose raw data holds the whole range; the virtual size is not used.
    // RVA 0x2010 in a section at 0x2000 with raw offset 0x400 maps to 0x410.
    if (delta >= s.rawSize || size > s.rawSize - delta) continue;
    return static_cast<std::uint64_t>(s.rawOffset) + delta;
  }
  BadImage();
}

std::vector<std::uint8_t> ReadPe(const ImageFile& file) {
  Bytes dos(file.Read(0, 64));
  // The DOS header field at 0x3C gives the offset of the PE signature.
  std::uint64_t pe = dos.U32(0x3C);
  Bytes head(file.Read(pe, 24));
  if (head.U32(0) != 0x00004550) BadImage();  // "PE\0\0"
  std::uint32_t sectionCount = head.U16(6);
  // The optional header follows the 24 bytes of signature and file header, and its size comes from
  // the file header.
  std::uint32_t optionalSize = head.U16(20);
  Bytes optional(file.Read(pe + 24, optionalSize));
  std::uint32_t magic = optional.U16(0);
  std::uint64_t countAt = 0, directories = 0;
  // The magic selects the optional-header layout, which moves both the directory count and the
  // data directory table.
  if (magic == 0x10B) {
    countAt = 92;
    directories = 96;
  } else if (magic == 0x20B) {
    countAt = 108;
    directories = 112;
  } else {
    BadImage();
  }
  // The resource directory is data directory index 2, at eight bytes per directory, so a count of
  // two or less means there is none.
  if (optional.U32(countAt) <= 2) NoVersion();  // no resource directory
  std::uint32_t resourceRva = optional.U32(directories + 2 * 8);
  std::uint32_t resourceSize = optional.U32(directories + 2 * 8 + 4);
  if (resourceRva == 0 || resourceSize == 0) NoVersion();

  // The section table follows the optional header, at forty bytes per section.
  Bytes table(file.Read(pe + 24 + optionalSize, static_cast<std::uint64_t>(sectionCount) * 40));
  std::vector<Section> sections;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    std::uint64_t at = static_cast<std::uint64_t>(i) * 40;
    // Virtual address, virtual size, raw offset and raw size sit at 12, 8, 20 and 16 in each
    // entry.
    sections.push_back({table.U32(at + 12), table.U32(at + 8), table.U32(at + 20), table.U32(at + 16)});
  }
  Bytes resources(file.Read(RvaToOffset(sections, resourceRva, resourceSize), resourceSize));

  // Type, name and language levels: the version type, then the first name and the first language.
  auto entries = [&resources](std::uint64_t directory) {
    // A directory's 16-byte header ends with the counts of named and ID entries. All its
    // eight-byte entries must lie inside the resource data.
    std::uint64_t count = static_cast<std::uint64_t>(resources.U16(directory + 12)) + resources.U16(directory + 14);
    if (directory + 16 + count * 8 > resources.Size()) BadImage();
    return count;
  };
  auto subdirectory = [&resources](std::uint64_t entry) -> std::uint64_t {
    std::uint32_t target = resources.U32(entry + 4);
    // The top bit marks a subdirectory. The rest is an offset within the resource data.
    if ((target & 0x80000000u) == 0) BadImage();
    return target & 0x7FFFFFFFu;
  };
  std::uint64_t root = 0;
  std::uint64_t typeDirectory = 0;
  bool found = false;
  for (std::uint64_t i = 0, n = entries(root); i < n && !found; ++i) {
    std::uint64_t entry = root + 16 + i * 8;
    // Matches the ID field only, and the first matching entry is taken.
    if (resources.U32(entry) == kRtVersion) {
      typeDirectory = subdirectory(entry);
      found = true;
    }
  }
  if (!found) NoVersion();
  if (entries(typeDirectory) == 0) NoVersion();
  std::uint64_t nameDirectory = subdirectory(typeDirectory + 16);
  if (entries(nameDirectory) == 0) NoVersion();
  // The first entry of the second level leads to the third. That directory's first entry must
  // point straight at a data entry, with the top bit clear.
  std::uint32_t dataEntry = resources.U32(nameDirectory + 16 + 4);
  if (dataEntry & 0x80000000u) BadImage();
  std::uint32_t dataRva = resources.U32(dataEntry);
  std::uint32_t dataSize = resources.U32(dataEntry + 4);
  if (dataSize == 0 || dataSize > kMaxBlock) BadImage();
  // The data RVA is an image address rather than an offset into the resource data, so it goes
  // through the section table again.
  return file.Read(RvaToOffset(sections, dataRva, dataSize), dataSize);
}

std::vector<std::uint8_t> ReadElf(const ImageFile& file) {
  Bytes ident(file.Read(0, 16));
  // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the data encoding.
  bool is64 = ident.Data()[4] == 2;
  if ((ident.Data()[4] != 1 && !is64) || ident.Data()[5] != 1) BadImage();  // little-endian only
  Bytes header(file.Read(0, is64 ? 64 : 52));
  // Reads the section header table's offset, entry size and count, and the index of the
  // section-name table, from the 64- or 32-bit header layout.
  std::uint64_t tableAt = is64 ? header.U64(0x28) : header.U32(0x20);
  std::uint32_t entrySize = header.U16(is64 ? 0x3A : 0x2E);
  std::uint32_t count = header.U16(is64 ? 0x3C : 0x30);
  std::uint32_t namesIndex = header.U16(is64 ? 0x3E : 0x32);
  if (count == 0 || tableAt == 0) NoVersion();
  // Each entry must be at least as large as the fields read from it.
  if (entrySize < (is64 ? 64u : 40u) || namesIndex >= count) BadImage();
  Bytes table(file.Read(tableAt, static_cast<std::uint64_t>(entrySize) * count));
  struct Header {
    std::uint32_t name, type;
    std::uint64_t offset, size;
  };
  auto section = [&](std::uint32_t i) {
    std::uint64_t at = static_cast<std::uint64_t>(i) * entrySize;
    if (is64) return Header{table.U32(at), table.U32(at + 4), table.U64(at + 24), table.U64(at + 32)};
    return Header{table.U32(at), table.U32(at + 4), table.U32(at + 16), table.U32(at + 20)};
  };
  Header namesHeader = section(namesIndex);
  Bytes names(file.Read(namesHeader.offset, namesHeader.size));
  // sizeof includes the terminating zero, so only the exact name matches, not a prefix such as
  // ".ce_version2".
  static const char kWanted[] = ".ce_version";
  for (std::uint32_t i = 0; i < count; ++i) {
    Header h = section(i);
    if (h.name >= names.Size() || names.Size() - h.name < sizeof kWanted ||
        std::memcmp(names.Data().data() + h.name, kWanted, sizeof kWanted) != 0)
      continue;
    // A section of type 8 has no bytes in the file, so it cannot hold the block.
    if (h.type == 8 /* no bits */ || h.size == 0 || h.size > kMaxBlock) BadImage();
    return file.Read(h.offset, h.size);
  }
  NoVersion();
}

}  // namespace

bool ReadVersionBlock(const std::wstring& path, std::vector<std::uint8_t>& block, ce::DWORD& error) {
  try {
    ImageFile file(path);
    // Files under 64 bytes cannot hold even the DOS header.
    if (file.Size() < 64) BadImage();
    Bytes magic(file.Read(0, 4));
    if (magic.U16(0) == 0x5A4D)  // "MZ"
      block = ReadPe(file);
    else if (magic.U32(0) == 0x464C457F)  // "\x7FELF"
      block = ReadElf(file);
    else
      BadImage();
    return true;
  } catch (const ImageError& e) {
    error = e.code;
    return false;
  }
}

}  // namespace repository::detail
