/*
 * Calls each weak registration function that is defined, exactly once per process, whichever
 * thread calls first.
 */
#include "library/builtin_modules.h"

#include <mutex>

namespace ce::detail {

void EnsureBuiltinModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (void (*registration)() : {&RegisterCoredllModule, &RegisterToolhelpModule, &RegisterI2cSdkModule})
      if (registration) registration();
  });
}

}  // namespace ce::detail
