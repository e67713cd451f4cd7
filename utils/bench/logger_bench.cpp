// The cost of a record that the configured level filters out.
#include <benchmark/benchmark.h>

#include "OrvaUtils/Logger.h"

namespace {

void BM_FilteredLog(benchmark::State& state) {
  Logger logger;
  logger.level = 2;
  std::wostringstream text;
  text << L"Backup;component begin;" << 42;
  for (auto _ : state) {
    logger.Log(text, 3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredLog);

void BM_FilteredWrite(benchmark::State& state) {
  Logger logger;
  logger.level = 2;
  const std::wstring text = L"Backup;component begin;42";
  for (auto _ : state) {
    logger.Write(text, 3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredWrite);

// The way callers write it: test the level before building the text.
void BM_FilteredGuardedCall(benchmark::State& state) {
  Logger logger;
  logger.level = 2;
  int n = 0;
  for (auto _ : state) {
    if (logger.IsEnabled() && 3 <= logger.level) {
      std::wostringstream text;
      text << L"Backup;component begin;" << ++n;
      logger.Log(text, 3);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredGuardedCall);

}  // namespace

BENCHMARK_MAIN();
