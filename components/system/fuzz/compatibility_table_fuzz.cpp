// "OSImageCompatibility.xml" as an update of the manager may bring it: any bytes either replace the
// table's rows or leave it empty (the built-in rows then serve), never an exception out of the load
// or a crash; every query afterwards answers allowed or not allowed, or refuses an installed image
// the table does not know with the component's own exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OrvaUtils/PanelFile.h"
#include "ce_testing.h"
#include "system/OsImageCompatibilityTable.h"
#include "system/WinCeOsImageException.h"

namespace {

const wchar_t* const kPath = L"\\Temp\\OSImageCompatibility.xml";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ce::testing::UseTempPanelUntilExit();
  ce::testing::MakePanelDir(L"\\Temp");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!OrvaUtils::WritePanelFile(kPath, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  repository::OsImageCompatibilityTable table;
  table.LoadFromXml(kPath);
  for (const wchar_t* installedCode : {L"4613027C", L"4613028C", L""}) {
    for (std::uint32_t installed : {0u, 5u, 14u, 17u, 4294967295u}) {
      for (const wchar_t* targetCode : {L"4613027C", L"4613028C"}) {
        for (std::uint32_t target : {0u, 12u, 16u, 2147483648u}) {
          const repository::OsImageVersion from{installedCode, {installed, 0}};
          const repository::OsImageVersion to{targetCode, {target, 9999}};
          try {
            const int answer = table.Check(from, to);
            if (answer != 0 && answer != 1) std::abort();  // 9 only on a large screen
          } catch (const repository::WinCeOsImageException& e) {
            if (e.GetCode() != 5) std::abort();
          }
          (void)table.IsKnownImage(to);
        }
      }
    }
  }
  return 0;
}
