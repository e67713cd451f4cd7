// GetSystemInfo: the processors come from the host (this process's affinity), the rest is fixed.
#include "ce/process.h"
#include "host/process.h"

namespace ce {

void GetSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = 5;  // ARM
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(0x7FFFFFFF);
  info->dwNumberOfProcessors = host::UsableProcessors();
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 32 ? 0xFFFFFFFFu : (1u << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = 2577;  // ARM 920
  info->dwAllocationGranularity = 65536;
}

}  // namespace ce
