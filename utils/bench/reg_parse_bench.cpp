// Parsing a 20 MiB .reg file (UTF-16LE, as the writer produces it), from memory and from a panel file.
#include <benchmark/benchmark.h>

#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegFileWriter.h"
#include "ce_testing.h"

using namespace OrvaUtils::Registry;

namespace {

// A file of mixed value kinds, grown until it holds about 20 MiB.
const std::string& RegFile() {
  // Built once on first call: the tree is formatted again after every 200th key and the loop stops
  // at the first result of at least 20 MiB, so the file may run up to 200 keys past the limit.
  static const std::string file = [] {
    RegistryTree tree;
    std::string bytes;
    for (int k = 0; bytes.size() < (20u << 20); ++k) {
      // k / 50 puts 50 Settings keys under each Product key: k = 49 goes under Product 0, k = 50
      // under Product 1.
      Key& key = tree.GetOrCreateKey(ce::HKEY_LOCAL_MACHINE,
                                     L"Software\\Vendor\\Product " + std::to_wstring(k / 50) + L"\\Settings " +
                                         std::to_wstring(k));
      for (int v = 0; v < 40; ++v) {
        const std::wstring name = L"Value " + std::to_wstring(v);
        // v % 5 cycles five value kinds, eight of each per key.
        switch (v % 5) {
          case 0:
            key.AddValue(std::make_unique<RegSzValue>(name, L"C:\\Program Files\\Vendor\\\"quoted\" text " +
                                                                 std::to_wstring(k * v)));
            break;
          case 1:
            // For k = 2, v = 1 the data is 15839.
            key.AddValue(std::make_unique<RegDwordLittleEndianValue>(name, k * 7919u + v));
            break;
          case 2:
            key.AddValue(std::make_unique<RegBinaryValue>(name, std::vector<std::uint8_t>(48, static_cast<std::uint8_t>(v))));
            break;
          case 3:
            key.AddValue(std::make_unique<RegMultiSzValue>(name, std::vector<std::wstring>{L"first", L"second"}));
            break;
          default:
            key.AddValue(std::make_unique<RegExpandSzValue>(name, L"%WINDIR%\\system"));
        }
      }
      if (k % 200 == 199) bytes = FormatRegFile(tree);
    }
    return bytes;
  }();
  return file;
}

// A new tree each iteration, so every parse starts from an empty tree.
void BM_ParseRegBytes(benchmark::State& state) {
  const std::string& file = RegFile();
  for (auto _ : state) {
    RegistryTree tree;
    LoadRegBytes(tree, file);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
  // The real size, a little above 20 since the size is only checked every 200 keys.
  state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_ParseRegBytes)->Unit(benchmark::kMillisecond)->MinTime(3);

// Panel and file are set up before the timed loop, so only reading and parsing through the panel
// path are timed.
void BM_LoadRegFile(benchmark::State& state) {
  ce::testing::TempPanel panel;
  const std::string& file = RegFile();
  ce::testing::WriteHostFile(panel.HostPath(L"\\Temp\\big.reg"), file);
  for (auto _ : state) {
    RegistryTree tree;
    LoadRegFile(tree, L"\\Temp\\big.reg");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_LoadRegFile)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
