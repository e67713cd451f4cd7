/*
 * Checks the boot-loader and kernel images in the NAND before a boot starts anything, and tells
 * whether the persisted registry store file is absent. CheckBootImages first removes staging
 * leftovers, then checks the boot-loader before the kernel, so a damaged boot-loader is the one
 * reported when both are damaged.
 */
#include "power/boot_image.h"

#include "ce/device.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "ce/registry.h"
#include "devices/storage/NandImages.h"
#include "host/paths.h"
#include "internal.h"
#include "panel/registry_store.h"

namespace ce::detail {

std::optional<OsImageIdentity> CheckBootImages(const Panel& panel) {
  storage::RemoveStagingLeftovers(panel);
  std::optional<OsImageIdentity> kernel;
  for (DWORD type : {NAND_IMAGE_EBOOT, NAND_IMAGE_NK}) {
    const OsImageState state = CheckNandImage(panel, type);
    const char* name = type == NAND_IMAGE_EBOOT ? "boot-loader" : "kernel";
    // An absent image passes; only an image that is present but not whole stops the boot.
    if (state.present && !state.whole)
      throw PanelError(std::string("the ") + name + " image in the NAND is damaged (" + state.problem +
                       "): the panel does not start");
    // The identity comes only from a whole kernel image, so with no kernel image the result stays
    // empty.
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

}  // namespace ce::detail

namespace ce {

bool RegistryStoreMissing() { return detail::RegistryStoreMissing(); }

}  // namespace ce
