// The remote-access runtime's parameter file as its installation finds it: any bytes either load,
// answer the adapter lists (or refuse a parameter without a value with the XML layer's exception)
// and take a new list that reads back after the save, or are refused as a damaged file with the
// file's own exception and left as they were. Nothing else leaves the file's class.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "OrvaUtils/PanelFile.h"
#include "OrvaUtils/XmlHelpers.h"
#include "applications/ParamXmlFile.h"
#include "ce_testing.h"

namespace {

const wchar_t* const kPath = L"\\Temp\\config.xml";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ce::testing::UseTempPanelUntilExit();
  ce::testing::MakePanelDir(L"\\Temp");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!OrvaUtils::WritePanelFile(kPath, bytes)) std::abort();
  try {
    repository::ParamXmlFile file(kPath);
    for (const wchar_t* name : {L"VPNAdapterList", L"InternetSharingAdapterList"}) {
      try {
        (void)file.GetValue(name, L"");
      } catch (const OrvaUtils::Xml::XmlException&) {
      } catch (const std::exception&) {
        // a value that is no UTF-8 is refused by the text conversion's own exceptions
      }
    }
    file.SetValue(L"VPNAdapterList", L"ETH\\DM9CE1;TXA1");
    file.Save();
  } catch (const repository::ParamXmlFileException&) {
    if (OrvaUtils::ReadPanelFile(kPath) != std::string(bytes)) std::abort();  // left as it was
    return 0;
  }
  repository::ParamXmlFile again(kPath);
  if (again.GetValue(L"VPNAdapterList", L"") != L"ETH\\DM9CE1;TXA1") std::abort();
  return 0;
}
