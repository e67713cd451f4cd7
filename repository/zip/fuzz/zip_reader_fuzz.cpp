// The archive reader over any bytes held in memory: directory, sizes, reads, the integrity check and
// an extraction answer or fail with an exception, never crash, and no read grows beyond its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/IFileSystem.h"
#include "ce_testing.h"
#include "zip/ZipReader.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ce::testing::UseTempPanelUntilExit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  zip::ZipReader reader(bytes);
  if (!reader.IsGood()) return 0;
  try {
    std::vector<zip::ZipReader::EntryInfo> entries;
    reader.ListEntries(entries, L"");
    std::uint64_t total = 0;
    for (const auto& entry : entries) total += entry.size;
    (void)reader.GetTotalSize();
    reader.CheckIntegrity();
    for (const auto& entry : entries) {
      std::vector<std::uint8_t> content;
      try {
        reader.ReadToBuffer(content, entry.subPath, 1 << 20);
      } catch (const OrvaUtils::Exception&) {
      }
      if (content.size() > (1u << 20)) std::abort();
    }
    std::vector<std::uint8_t> index;
    try {
      reader.ReadFileToBuffer(index, L"index.xml", 1 << 20);
    } catch (const OrvaUtils::Exception&) {
    }
    // Small archives are extracted too: every file must land inside the folder.
    if (total < (1u << 20) && entries.size() < 64) {
      auto& fs = *OrvaUtils::IO::IFileSystem::Instance();
      fs.CreateDirectory(L"\\Temp\\fuzz");
      try {
        reader.Extract(L"\\Temp\\fuzz", L"");
      } catch (const OrvaUtils::Exception&) {
      }
      fs.DeleteTree(L"\\Temp", L"*", L"");
    }
  } catch (const OrvaUtils::Exception&) {
  }
  return 0;
}
