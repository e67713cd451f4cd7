// Stops the CODESYS runtime and then its launcher before their files are replaced; each is polled
// once a second for at most a minute. A program that survives is logged, not an error.
#pragma once

#include "applications/CodesysInstallation.h"

namespace repository {

class CodesysRuntimeStopper {
 public:
  // The installation is not owned.
  explicit CodesysRuntimeStopper(const ICodesysInstallation* installation) : installation_(installation) {}

  // Whether the runtime or its launcher ran.
  bool Stop();

 private:
  const ICodesysInstallation* installation_;
};

}  // namespace repository
