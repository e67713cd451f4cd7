// Stopping the HMI runtime before its files are replaced: its stop program when it has one, else (or
// when that does not end it) termination by name, then the auxiliary programs. Every wait runs on the
// panel clock and ends as soon as the program has gone; a program that survives is logged and the
// restore goes on.
#pragma once

#include <string>
#include <vector>

#include "applications/HmiBrandInfo.h"

namespace repository {

// The auxiliary programs stopped after the runtime, in order.
const std::vector<std::wstring>& HmiAuxiliaryPrograms();

// The stop program, looked for in the folder where the brand's runtime is installed.
inline const wchar_t* const kHmiStopProgram = L"Haltpanel.exe";

// Stops the brand's runtime and the auxiliary programs; whether the runtime was running.
bool StopHmiRuntime(const ICastrelHMIBrandInfo& brand);

class HmiRuntimeStopper {
 public:
  // The brand is not owned.
  explicit HmiRuntimeStopper(const ICastrelHMIBrandInfo& brand) : brand_(brand) {}

  // Whether the runtime was running.
  bool Stop();
  // Starts the runtime from the brand's default install folder when Stop found it running.
  void Restart();

 private:
  const ICastrelHMIBrandInfo& brand_;
  bool wasRunning_ = false;
};

}  // namespace repository
