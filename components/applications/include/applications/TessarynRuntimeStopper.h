// Stopping the remote-access runtime before its files are replaced: it is asked to close through
// its registered message, broadcast to every top-level window; one that has not ended after 12
// seconds is terminated. Every wait runs on the panel clock and ends as soon as the runtime has
// gone; a runtime that survives is logged and the restore goes on.
#pragma once

#include <string>

namespace repository {

// The runtime's close request: this registered message with wParam 3.
inline const wchar_t* const kTessarynRuntimeCloseMessage = L"TessarynRuntimeIPCMessage";

// Whether no process of the runtime runs any more.
bool StopTessarynRuntime(const std::wstring& exeName);
// Up to 12 one-second waits; whether it has ended.
bool WaitTessarynRuntimeExit(const std::wstring& exeName);

}  // namespace repository
