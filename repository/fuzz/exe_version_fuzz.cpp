// The version block of an executable on the panel (a PE image's version resource, or the section
// our own ELF programs carry), read from any bytes: a version, or the resources' own exception,
// never a read outside the file or a crash. A block that is found is never longer than its 16-bit
// length allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OrvaUtils/PanelFile.h"
#include "ce_testing.h"
#include "repository/Exceptions.h"
#include "repository/Version.h"

namespace {

const wchar_t* const kPath = L"\\Temp\\fuzz.exe";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ce::testing::UseTempPanelUntilExit();
  ce::testing::MakePanelDir(L"\\Temp");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!OrvaUtils::WritePanelFile(kPath, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  try {
    repository::ExeVersionInfo info(kPath);
    if (info.Block().empty() || info.Block().size() > 0xFFFF || info.Block().size() > size) std::abort();
    repository::Version version;
    info.GetFileVersion(version);
    (void)version.ToString();
  } catch (const repository::ExeResourcesException&) {
  }
  repository::Version quiet(1, 2, 3, 4);
  repository::TryGetExeVersion(quiet, kPath);
  return 0;
}
