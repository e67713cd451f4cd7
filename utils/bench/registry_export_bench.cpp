// Export of N live values as .reg bytes, in one key or in keys of 1000 values (with a sub-key for every
// tenth value): streamed to a sink as the keys are read, against the reference of the same export
// built whole as a tree first. Time per item must not grow with N; peak_heap is the most heap in use
// above the start while the export runs, which for keys of 1000 values must not grow either.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#include "OrvaUtils/RegFileWriter.h"
#include "OrvaUtils/RegistryExport.h"
#include "ce/ext.h"
#include "ce/registry.h"
#include "ce_testing.h"
#include "panel/registry_store.h"

using namespace OrvaUtils::Registry;

namespace {

std::unique_ptr<ce::testing::TempPanel> gPanel;

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The key Bench\ExportN_P, filled on first use: N binary values of 64 bytes in keys of P values
// below it (all in the key itself when P is 0), a sub-key for every tenth value.
std::wstring FilledKey(const benchmark::State& state) {
  if (!gPanel) gPanel = std::make_unique<ce::testing::TempPanel>();
  const auto count = static_cast<ce::DWORD>(state.range(0)), perKey = static_cast<ce::DWORD>(state.range(1));
  const std::wstring path = L"Bench\\Export" + std::to_wstring(count) + L"_" + std::to_wstring(perKey);
  ce::HKEY top = nullptr;
  ce::DWORD disposition = 0;
  if (ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &top, &disposition) != 0)
    std::abort();
  if (disposition == ce::REG_CREATED_NEW_KEY) {
    const std::string block(64, 'e');
    ce::ext::BeginRegistryWrites();
    ce::HKEY key = top;
    for (ce::DWORD i = 0; i < count; ++i) {
      if (perKey && i % perKey == 0) {
        if (key != top) ce::RegCloseKey(key);
        ce::RegCreateKeyExW(top, (L"p" + std::to_wstring(i / perKey)).c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
      }
      const std::wstring name = L"v" + std::to_wstring(i);
      ce::RegSetValueExW(key, name.c_str(), 0, ce::REG_BINARY, reinterpret_cast<const ce::BYTE*>(block.data()), 64);
      if (i % 10 == 0) {
        ce::HKEY sub = nullptr;
        ce::RegCreateKeyExW(key, (L"k" + std::to_wstring(i)).c_str(), 0, nullptr, 0, 0, nullptr, &sub, nullptr);
        ce::RegCloseKey(sub);
      }
    }
    if (key != top) ce::RegCloseKey(key);
    if (ce::ext::EndRegistryWrites() != 0) std::abort();
  }
  ce::RegCloseKey(top);
  return L"HKEY_LOCAL_MACHINE\\" + path;
}

void Report(benchmark::State& state, std::size_t bytes, std::size_t peak) {
  const auto count = state.range(0);
  state.SetItemsProcessed(state.iterations() * (count + (count + 9) / 10));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["peak_heap"] = static_cast<double>(peak);
}

// Values, and values per key (0: all in one key), of both ways of exporting.
void ExportCases(benchmark::internal::Benchmark* b) {
  b->Args({1000, 0})->Args({16000, 0})->Args({64000, 0});
  b->Args({16000, 1000})->Args({64000, 1000})->Args({256000, 1000});
  b->Unit(benchmark::kMillisecond);
}

void BM_ExportKeyStreamed(benchmark::State& state) {
  const std::wstring path = FilledKey(state);
  std::size_t bytes = 0, peak = 0;
  for (auto _ : state) {
    const std::size_t base = HeapInUse();
    bytes = 0;
    ExportRegistry(path, [&](std::string_view piece) {
      bytes += piece.size();
      peak = std::max(peak, HeapInUse() - std::min(base, HeapInUse()));
    });
  }
  Report(state, bytes, peak);
}
BENCHMARK(BM_ExportKeyStreamed)->Apply(ExportCases);

// The reference: the whole key copied into a tree, then formatted into one string.
void BM_ExportKeyWhole(benchmark::State& state) {
  const std::wstring path = FilledKey(state);
  const std::wstring subPath = path.substr(path.find(L'\\') + 1);
  std::size_t bytes = 0, peak = 0;
  for (auto _ : state) {
    const std::size_t base = HeapInUse();
    RegistryTree tree;
    CopyLiveKey(tree, ce::HKEY_LOCAL_MACHINE, subPath);
    const std::string whole = FormatRegFile(tree, RegFileOptions{true, true});
    bytes = whole.size();
    peak = std::max(peak, HeapInUse() - std::min(base, HeapInUse()));
  }
  Report(state, bytes, peak);
}
BENCHMARK(BM_ExportKeyWhole)->Apply(ExportCases);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ce::CloseRegistryStore();
  gPanel.reset();  // removes the temporary panel
  return 0;
}
