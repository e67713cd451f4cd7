#include "power/boot_image.h"

#include "ce/device.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "ce/registry.h"
#include "host/paths.h"
#include "internal.h"

namespace ce::detail {

std::optional<OsImageIdentity> CheckBootImages(const Panel& panel) {
  std::optional<OsImageIdentity> kernel;
  for (DWORD type : {NAND_IMAGE_EBOOT, NAND_IMAGE_NK}) {
    const OsImageState state = CheckNandImage(panel, type);
    const char* name = type == NAND_IMAGE_EBOOT ? "boot-loader" : "kernel";
    if (state.present && !state.whole)
      throw PanelError(std::string("the ") + name + " image in the NAND is damaged (" + state.problem +
                       "): the panel does not start");
    if (state.whole && type == NAND_IMAGE_NK) kernel = state.identity;
  }
  return kernel;
}

bool RegistryStoreMissing() {
  using host::PanelPaths;
  const std::wstring store = std::wstring(L"\\") + PanelPaths::kRegistryVolume + L"\\" + PanelPaths::kRegistryFolder +
                             L"\\" + FromUtf8(PanelPaths::kRegistryFile);
  return GetFileAttributesW(store.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void RecordImageIdentity(const OsImageIdentity& identity) {
  HKEY created = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"ORVA", 0, nullptr, 0, 0, nullptr, &created, &disposition) != ERROR_SUCCESS)
    throw PanelError("cannot record the image's version in the registry");
  std::string text = ToUtf16Le(OsImageVersionText(identity));
  text.append(2, '\0');
  std::string build(4, '\0');
  for (int i = 0; i < 4; ++i) build[i] = static_cast<char>((identity.build >> (8 * i)) & 0xFF);
  const UniqueKey key(created);
  const bool ok =
      RegSetValueExW(key.get(), L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                     static_cast<DWORD>(text.size())) == ERROR_SUCCESS &&
      RegSetValueExW(key.get(), L"build", 0, REG_DWORD, reinterpret_cast<const BYTE*>(build.data()), 4) == ERROR_SUCCESS &&
      RegFlushKey(key.get()) == ERROR_SUCCESS;
  if (!ok) throw PanelError("cannot record the image's version in the registry");
}

}  // namespace ce::detail
