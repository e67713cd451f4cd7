// MD5 of a 256 MiB panel file, against the host's md5sum on the same file in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "OrvaUtils/MD5.h"
#include "ce_testing.h"

namespace {

// 256 MiB; both benchmarks multiply it by the iteration count for bytes processed.
constexpr std::size_t kFileSize = 256u << 20;

struct Fixture {
  Fixture() {
    std::string content(kFileSize, '\0');
    std::uint32_t x = 12345;
    for (char& c : content) {
      x = x * 1103515245u + 12345u;
      // The top eight bits of each state of a 32-bit linear congruential sequence, so every run
      // writes the same file.
      c = static_cast<char>(x >> 24);
    }
    ce::testing::WriteHostFile(panel.HostPath(L"\\Temp\\big.bin"), content);
    hostPath = panel.HostPath(L"\\Temp\\big.bin");
  }
  ce::testing::TempPanel panel;
  std::string hostPath;
};

// Built once on first call and shared by both benchmarks.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

std::string md5sumDigest;
// Stays empty unless BM_DigestFile ran first; then the digest check at the end of BM_HostMd5sum is
// skipped.
std::string ourDigest;

void BM_DigestFile(benchmark::State& state) {
  TheFixture();
  for (auto _ : state) {
    OrvaUtils::MD5 md5;
    ourDigest = md5.DigestFile(L"\\Temp\\big.bin");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_DigestFile)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

void BM_HostMd5sum(benchmark::State& state) {
  const std::string command = "md5sum '" + TheFixture().hostPath + "'";
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[128] = {};
    if (!pipe || !std::fgets(line, sizeof line, pipe.get())) state.SkipWithError("md5sum failed");
    // md5sum's output line begins with the 32 hex digits of the digest.
    md5sumDigest.assign(line, 32);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  if (!ourDigest.empty() && ourDigest != md5sumDigest) state.SkipWithError("digests differ");
}
// Real time, because md5sum runs in a child process outside this thread's CPU time.
BENCHMARK(BM_HostMd5sum)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
