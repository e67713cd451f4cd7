// Registry throughput on a panel in a temporary folder: writes (durable only at RegFlushKey), reads,
// key opens and flushes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ce/ext.h"
#include "ce/registry.h"
#include "ce_testing.h"
#include "panel/registry_store.h"

namespace {

using namespace ce;

constexpr int kNames = 1000;

std::unique_ptr<ce::testing::TempPanel> gPanel;

ce::testing::TempPanel& Panel() {
  // The panel is made on first use and kept for every benchmark, until main resets it.
  if (!gPanel) gPanel = std::make_unique<ce::testing::TempPanel>();
  return *gPanel;
}

const std::vector<std::wstring>& Names() {
  static const auto* names = [] {
    // The vector is never deleted, so the names stay valid until the process ends.
    auto* v = new std::vector<std::wstring>;
    for (int i = 0; i < kNames; ++i) v->push_back(L"Value" + std::to_wstring(i));
    return v;
  }();
  return *names;
}

HKEY BenchKey(const wchar_t* path) {
  Panel();
  HKEY key = nullptr;
  // Creates the key under HKEY_LOCAL_MACHINE or opens it when it exists. Without a key no
  // benchmark can run, so failure aborts.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr) != 0) std::abort();
  return key;
}

void BM_SetValue(benchmark::State& state) {
  HKEY key = BenchKey(L"Bench\\Set");
  DWORD i = 0;
  for (auto _ : state) {
    DWORD data = i;
    // Names cycle over 1000, so after the first 1000 iterations every write replaces an existing
    // value.
    if (RegSetValueExW(key, Names()[i % kNames].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4) != 0)
      state.SkipWithError("RegSetValueExW failed");
    ++i;
  }
  // The flush lies outside the timed loop and makes the writes durable.
  RegFlushKey(key);
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValue);

// New values of state.range(0) bytes under `path`: each its own commit, or, as an import writes them,
// one transaction for the batch, committed by the flush.
void WriteNewValues(benchmark::State& state, const wchar_t* path, bool batch) {
  HKEY key = BenchKey(path);
  // state.range(0) is the value size: 16 or 1024 bytes here.
  std::string block(static_cast<std::size_t>(state.range(0)), 'x');
  std::uint64_t i = 0;
  if (batch) ext::BeginRegistryWrites();
  for (auto _ : state) {
    // The counter never repeats, so every write adds a new value.
    std::wstring name = L"n" + std::to_wstring(i++);
    if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(block.data()),
                       static_cast<DWORD>(block.size())) != 0)
      state.SkipWithError("RegSetValueExW failed");
  }
  RegFlushKey(key);
  // In batch mode the transaction is ended only after the flush that commits it.
  if (batch) ext::EndRegistryWrites();
  RegCloseKey(key);
  // The key is deleted so the next run starts empty.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
  state.SetItemsProcessed(state.iterations());
}

void BM_SetNewValues(benchmark::State& state) { WriteNewValues(state, L"Bench\\New", false); }
BENCHMARK(BM_SetNewValues)->Arg(16)->Arg(1024);

void BM_ImportNewValues(benchmark::State& state) { WriteNewValues(state, L"Bench\\Import", true); }
BENCHMARK(BM_ImportNewValues)->Arg(1024);

void BM_QueryValue(benchmark::State& state) {
  HKEY key = BenchKey(L"Bench\\Query");
  // The 1000 values are written before timing starts, so every query finds its value.
  for (int i = 0; i < kNames; ++i) {
    DWORD data = static_cast<DWORD>(i);
    RegSetValueExW(key, Names()[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
  }
  DWORD i = 0;
  for (auto _ : state) {
    DWORD data = 0, size = 4, type = 0;
    if (RegQueryValueExW(key, Names()[i % kNames].c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != 0)
      state.SkipWithError("RegQueryValueExW failed");
    benchmark::DoNotOptimize(data);
    ++i;
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryValue);

// More values than this process keeps cached: most reads go to the store.
void BM_QueryManyValues(benchmark::State& state) {
  HKEY key = BenchKey(L"Bench\\Many");
  // About 10 MB of values in all.
  constexpr DWORD kMany = 10007;  // of 1 KB each
  std::vector<std::wstring> names;
  std::string block(1024, 'm');
  for (DWORD i = 0; i < kMany; ++i) {
    names.push_back(L"Many" + std::to_wstring(i));
    RegSetValueExW(key, names.back().c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(block.data()), 1024);
  }
  DWORD i = 0;
  for (auto _ : state) {
    char data[1024];
    DWORD size = sizeof data, type = 0;
    if (RegQueryValueExW(key, names[i % kMany].c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != 0)
      state.SkipWithError("RegQueryValueExW failed");
    benchmark::DoNotOptimize(data);
    // Since 10007 is prime, the stride visits every value before any repeats. From 0 the indices
    // run 0, 7919, 5831 (15838 − 10007), and so on.
    i += 7919;  // a prime stride, so consecutive reads hit different values
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryManyValues);

void BM_OpenKey(benchmark::State& state) {
  // The three-deep key is created once and closed. The timed loop then only opens it.
  RegCloseKey(BenchKey(L"Bench\\Open\\Three\\Deep"));
  for (auto _ : state) {
    HKEY key = nullptr;
    // The path differs from the stored one only in letter case. A failed open marks the run as
    // skipped.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"bench\\open\\three\\deep", 0, KEY_READ, &key) != 0)
      state.SkipWithError("RegOpenKeyExW failed");
    RegCloseKey(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenKey);

// One flush after every 100 writes: what a component saving its settings pays.
void BM_Write100ThenFlush(benchmark::State& state) {
  HKEY key = BenchKey(L"Bench\\Flush");
  for (auto _ : state) {
    // The same 100 names each round, so values are replaced rather than added.
    for (int i = 0; i < 100; ++i) {
      DWORD data = static_cast<DWORD>(i);
      RegSetValueExW(key, Names()[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
    }
    if (RegFlushKey(key) != 0) state.SkipWithError("RegFlushKey failed");
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Write100ThenFlush);

// Every value and then every sub-key of one key, in order, as an export walks them: the time per
// item must not grow with the key's size.
void BM_EnumerateKey(benchmark::State& state) {
  const auto count = static_cast<DWORD>(state.range(0));
  const std::wstring path = L"Bench\\Enum" + std::to_wstring(count);
  HKEY key = BenchKey(path.c_str());
  const std::string block(64, 'e');
  for (DWORD i = 0; i < count; ++i) {
    const std::wstring name = L"v" + std::to_wstring(i);
    RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(block.data()), 64);
    // Every tenth value gets a sub-key. For 1000 values that is i = 0, 10, …, 990: 100 sub-keys,
    // which is (1000 + 9) / 10.
    if (i % 10 == 0) {
      HKEY sub = nullptr;
      RegCreateKeyExW(key, (L"k" + std::to_wstring(i)).c_str(), 0, nullptr, 0, 0, nullptr, &sub, nullptr);
      RegCloseKey(sub);
    }
  }
  // Buffers larger than any name or 64-byte value written here.
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(1024);
  for (auto _ : state) {
    DWORD items = 0;
    for (DWORD index = 0;; ++index, ++items) {
      // The calls overwrite length and size, so both are reset for every index.
      DWORD length = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
      if (RegEnumValueW(key, index, name.data(), &length, nullptr, &type, data.data(), &size) != 0) break;
    }
    for (DWORD index = 0;; ++index, ++items) {
      DWORD length = static_cast<DWORD>(name.size());
      if (RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
    }
    // For 1000 the walk must count 1000 values plus 100 sub-keys, 1100 items; for 64000 it must
    // count 70400.
    if (items != count + (count + 9) / 10) state.SkipWithError("enumeration cut short");
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations() * (count + (count + 9) / 10));
}
BENCHMARK(BM_EnumerateKey)->Arg(1000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The registry store is closed before the temporary panel is reset and removed.
  CloseRegistryStore();
  gPanel.reset();  // removes the temporary panel
  return 0;
}
