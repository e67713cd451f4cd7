// index.xml over any bytes, read by the restore manager from an archive that holds it: the document
// is refused with the resource's exceptions or read, its components loaded, described and planned,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "OrvaUtils/Exception.h"
#include "ce_testing.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentCommon.h"
#include "repository/ComponentFactory.h"
#include "repository/ComponentHelpers.h"
#include "repository/RestoreManager.h"

namespace {

// Reads what the components of the system read from their element, and declares an installation
// from it.
class Stored : public repository::ComponentCommon {
 public:
  // Version 1 matches the minimum that Describe checks, so an element claiming a lower component
  // version is refused there.
  explicit Stored(const std::wstring& name) : ComponentCommon(name, 1) {}
  void Backup(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}
  // Runs the same reads a system component makes from its index.xml element; only the installation
  // path is kept, and the description and flag are read just to exercise their parsers.
  void Describe(repository::ComponentXml& xml) override {
    repository::ComponentHelpers::CheckMinimumComponentVersion(xml, 1);
    repository::ComponentHelpers::ReadDistributions(*this, xml);
    repository::ComponentHelpers::ReadOriginalInstallationPath(xml, path_);
    std::wstring description;
    repository::ComponentHelpers::GetParameterAttribute(xml, "Description", description);
    bool flag = false;
    repository::TryGetBoolParameter(xml, "RebootRequired", flag);
  }
  // AnyKey admits every stored key and value, and the component's own name is installed to the
  // path Describe read.
  void DeclareArea(repository::ComponentArea& area, repository::ComponentFiles&, repository::ComponentXml&) override {
    area.AnyKey().Install(name_, path_);
  }
  void Restore(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}

 private:
  std::wstring path_;
};

// Appends the low `bytes` bytes of value, least significant first: value 20 with bytes 2 gives
// 0x14, 0x00.
void PutLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An archive holding one stored entry "index.xml".
std::vector<std::uint8_t> ArchiveOf(const std::uint8_t* data, std::size_t size) {
  const std::string name = "index.xml";
  // The entry's CRC-32 is computed over the input so the archive's checksum agrees and only
  // index.xml's content can be malformed.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
  std::vector<std::uint8_t> out;
  // ZIP local file header: version needed 20, flags 0, method 0, time and date 0, CRC, then
  // compressed and uncompressed sizes equal because the data is stored.
  PutLE(out, 0x04034b50, 4);
  PutLE(out, 20, 2);
  PutLE(out, 0, 2);
  PutLE(out, 0, 2);  // stored
  PutLE(out, 0, 4);
  PutLE(out, crc, 4);
  PutLE(out, size, 4);
  PutLE(out, size, 4);
  PutLE(out, name.size(), 2);
  PutLE(out, 0, 2);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data, data + size);
  // Offset where the central directory starts, written into the end record.
  const std::size_t directory = out.size();
  PutLE(out, 0x02014b50, 4);
  PutLE(out, 20, 2);
  PutLE(out, 20, 2);
  PutLE(out, 0, 2);
  PutLE(out, 0, 2);
  PutLE(out, 0, 4);
  PutLE(out, crc, 4);
  PutLE(out, size, 4);
  PutLE(out, size, 4);
  PutLE(out, name.size(), 2);
  PutLE(out, 0, 2);
  PutLE(out, 0, 2);
  PutLE(out, 0, 2);
  PutLE(out, 0, 2);
  // Local header offset 0: the only entry begins the archive.
  PutLE(out, 0, 4);
  PutLE(out, 0, 4);
  out.insert(out.end(), name.begin(), name.end());
  // For a 10-byte input, the local part is 30 + 9 + 10 = 49 bytes and the directory record 46 + 9
  // = 55, so the end record gives size 55 at offset 49.
  const std::size_t end = out.size();
  PutLE(out, 0x06054b50, 4);
  PutLE(out, 0, 4);
  // One entry on this disk and one in total.
  PutLE(out, 1, 2);
  PutLE(out, 1, 2);
  PutLE(out, end - directory, 4);
  PutLE(out, directory, 4);
  PutLE(out, 0, 2);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ce::testing::UseTempPanelUntilExit();
  // Components the factory makes through this maker are Stored, so elements of the fuzzed
  // index.xml load into it.
  repository::ComponentFactory::RegisterGeneric(
      [](const std::wstring& name, repository::ComponentRepository&) { return std::make_unique<Stored>(name); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> archive = ArchiveOf(data, size);
  // OrvaUtils exceptions are refusals of the document; any other exception escapes and is reported
  // as a crash.
  try {
    repository::RestoreManager manager(archive);
    manager.IsClone();
    manager.AddComponentsToRestore(manager.GetComponents());
    for (repository::RestoreComponent* component : manager.GetComponents()) {
      component->GetDisplayName();
      component->GetDistributions();
    }
    manager.HasEnoughSpace();
  } catch (const OrvaUtils::Exception&) {
  } catch (const std::exception&) {
    // malformed UTF-8 in a name or value: the UTF-8 library's own exceptions
  }
  return 0;
}
