// Faults in the host's own calls (control face). Every call of the platform that touches file data
// on the host (open, read, write, sync, truncate, rename, unlink, link, folder create and remove, copy)
// goes through one table in the host floor; a test arms a fault there to fail one real call, the
// Nth from now, with the host's error, and sees what the caller makes of it. panel.xml faults stay
// for device-level behaviour (a device refusing a request, a CE error from an API call).
#pragma once

#include <string>

namespace ce {

enum class HostCall {
  Open,      // opening or creating a file
  Read,      // read, pread
  Write,     // write, pwrite, copy between files
  Sync,      // fsync, fdatasync
  Truncate,  // ftruncate
  Rename,    // rename (also without replacing)
  Unlink,
  Link,      // naming a file made without a name
  MakeDir,
  RemoveDir,
};

struct HostFault {
  HostCall call = HostCall::Write;
  int error = 0;          // the errno the call fails with (EIO, ENOSPC, EINTR …)
  int nth = 1;            // the Nth matching call from now fails
  int count = 1;          // how many calls fail from there on; -1 for every one
  bool shortWrite = false;  // Write only: half the bytes are written and the call succeeds
  std::string path;       // only calls on a host path containing this text; empty for any (a call on
                          // an open file matches the path the file was opened under, a rename either
                          // of its two paths)
};

// Arms a fault for the calls of this process. Faults count independently.
void InjectHostFault(const HostFault& fault);
// Disarms every fault.
void ClearHostFaults();
// How many calls failed through armed faults since the last ClearHostFaults.
int HostFaultsTaken();

}  // namespace ce
