// "UsbLogins.xml" as the card may hold it: any bytes either load as logins or are refused with the
// logins' own exception; logins that load are written and read back to the same file, byte for
// byte. (A password is never checked here: each check costs the record's full key derivation.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OrvaUtils/PanelFile.h"
#include "UsbLoginStore.h"
#include "ce_testing.h"

namespace {

const wchar_t* const kPath = L"\\Temp\\UsbLogins.xml";
const wchar_t* const kCopy = L"\\Temp\\copy.xml";
const wchar_t* const kAgain = L"\\Temp\\again.xml";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ce::testing::UseTempPanelUntilExit();
  ce::testing::MakePanelDir(L"\\Temp");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!OrvaUtils::WritePanelFile(kPath, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  UsbLoginStore store;
  try {
    if (!store.Load(kPath)) std::abort();  // the file is there
  } catch (const UsbLoginException&) {
    return 0;
  }
  store.Save(kCopy);
  UsbLoginStore copy;
  if (!copy.Load(kCopy)) std::abort();
  copy.Save(kAgain);
  if (OrvaUtils::ReadPanelFile(kCopy) != OrvaUtils::ReadPanelFile(kAgain)) std::abort();
  return 0;
}
