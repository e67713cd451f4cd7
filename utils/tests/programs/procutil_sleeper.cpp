// A panel program for the process tests: it only waits to be ended, and gives up after a minute so
// that nothing outlives a failed test for long.
#include "ce/time.h"

int main() {
  for (int i = 0; i < 600; ++i) ce::Sleep(100);
  return 0;
}
