// Device arrivals and departures, told to every panel process that asked for notifications.
#pragma once

#include <string>

#include "ce/device.h"
#include "internal.h"

namespace ce::detail {

// Queues the notification record for this process's requests on the panel and sends it to every
// other panel process listening on it.
void BroadcastDeviceChange(const Panel& panel, const GUID& deviceClass, bool attached, const std::wstring& device);

}  // namespace ce::detail
