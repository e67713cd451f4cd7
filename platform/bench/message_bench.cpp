// SendMessageW round trip between two panel processes: this one and a stub runtime.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "ce/ce.h"
#include "ce_testing.h"

namespace {

void BM_SendMessageAcrossProcesses(benchmark::State& state) {
  ce::testing::TempPanel panel;
  int pid = ce::testing::StartProgram(panel.root(), {ce::testing::ProgramPath("stub_runtime"), "--class", "BenchPeer"});
  ce::HWND peer = nullptr;
  // The loop polls up to 1000 times at 10 ms, about 10 s, for the stub's window to appear.
  for (int i = 0; i < 1000 && !(peer = ce::FindWindowW(L"BenchPeer", nullptr)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!peer) {
    state.SkipWithError("the peer window did not appear");
    ::kill(pid, SIGKILL);
    ce::testing::WaitProgram(pid);
    return;
  }
  std::vector<double> micros;
  micros.reserve(200000);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ce::SendMessageW(peer, ce::WM_USER + 1, 1, 2));
    // Each round trip is timed by itself, so percentiles can be taken after the loop.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 20000 samples the median is index 10000 and p99 is index 19800. The min keeps a single
    // sample at index 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  ::kill(pid, SIGKILL);
  ce::testing::WaitProgram(pid);
}
// A fixed iteration count fits the reserved buffer and keeps the percentiles comparable between
// runs.
BENCHMARK(BM_SendMessageAcrossProcesses)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
