// The boot-loader and kernel images in the panel's NAND flash, as the NAND disk store moves them
// block by block (codes in ce/device.h). The images are dev/eboot.nb0 and dev/nk.nb0, and a write
// goes into them in place, as the flash takes it: block 0 starts the image, each block lands over
// the old image's bytes as it comes, and the end-of-image request erases what lies past the last
// block. A write cut short (the program killed, a failed block) leaves the new blocks over the old
// image, which the boot then refuses. Past the end of an image the flash reads as erased (0xFF) up
// to the end of its region. Reads of the boot loader's region return the driver's boot record
// (panel/os_image.h) ahead of the image.
#pragma once

#include <memory>
#include <string>

#include "host/fd.h"
#include "internal.h"

namespace ce::detail::storage {

std::string NandImagePath(const Panel& panel, DWORD imageType);
// Removes the staging files an older emulation left in dev/ ("nk.nb0.writing.…", and the
// "nk.nb0.tmp.<pid>" of a service write cut short).
void RemoveStagingLeftovers(const Panel& panel);

// The vendor requests of one open handle of the NAND disk store.
class NandImageSession {
 public:
  explicit NandImageSession(std::shared_ptr<Panel> panel) : panel_(std::move(panel)) {}
  ~NandImageSession();
  NandImageSession(const NandImageSession&) = delete;
  NandImageSession& operator=(const NandImageSession&) = delete;

  // ERROR_NOT_SUPPORTED for a code that is not a vendor image request.
  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done);

 private:
  DWORD Information(BYTE* out, DWORD outSize, DWORD& done);
  DWORD WriteBlock(const BYTE* in, DWORD inSize, const BYTE* data, DWORD dataSize);
  DWORD EndImage(const BYTE* in, DWORD inSize);
  DWORD ReadBlock(const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done);
  DWORD BlockSize() const;
  void Drop();

  std::shared_ptr<Panel> panel_;
  host::Fd file_;  // the image being written
  DWORD writingType_ = 0;
  DWORD nextBlock_ = 0;
};

}  // namespace ce::detail::storage
