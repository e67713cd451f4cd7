// Copying a 64 MiB file, and making a folder of small files, through the panel's file API against
// plain POSIX calls on the same host folder, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ce/file.h"
#include "ce_testing.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;
// 64 MiB is 67,108,864 bytes and a chunk is 65,536 bytes, so each copy takes 1024 chunks.
constexpr std::size_t kChunk = 64u << 10;

// Created in main before any benchmark runs and reset after all of them. HostPath needs it set.
std::unique_ptr<ce::testing::TempPanel> gPanel;

// Gives the host-folder path behind a panel path, so the POSIX benchmarks touch the same files as
// the panel's API.
std::string HostPath(const std::wstring& ce) { return gPanel->HostPath(ce); }

void PosixCopy(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buffer(kChunk);
  for (;;) {
    // The loop ends at end of file (0), on a read error (-1) or on a short write.
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
  }
  ::close(in);
  ::close(out);
}

void BM_PosixReadWrite(benchmark::State& state) {
  const std::string from = HostPath(L"\\Bench\\source.bin"), to = HostPath(L"\\Bench\\posix.bin");
  for (auto _ : state) PosixCopy(from, to);
  // Both copy benchmarks count one whole file per iteration, so their bytes-per-second figures
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_LayerReadWrite(benchmark::State& state) {
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    ce::HANDLE in = ce::CreateFileW(L"\\Bench\\source.bin", ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr,
                                    ce::OPEN_EXISTING, 0, nullptr);
    // CREATE_ALWAYS truncates the target each round, like O_TRUNC in PosixCopy.
    ce::HANDLE out = ce::CreateFileW(L"\\Bench\\layer.bin", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
    if (in == ce::INVALID_HANDLE_VALUE || out == ce::INVALID_HANDLE_VALUE) {
      state.SkipWithError("open failed");
      break;
    }
    ce::DWORD got = 0, put = 0;
    // The loop stops once ReadFile fails or reads 0 bytes at end of file.
    while (ce::ReadFile(in, buffer.data(), kChunk, &got, nullptr) && got > 0) {
      if (!ce::WriteFile(out, buffer.data(), got, &put, nullptr)) {
        state.SkipWithError("write failed");
        // This leaves only the chunk loop, so both handles are still closed below.
        break;
      }
    }
    ce::CloseHandle(in);
    ce::CloseHandle(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_LayerCopyFile(benchmark::State& state) {
  for (auto _ : state) {
    // FALSE lets every round overwrite copy.bin from the previous one.
    if (!ce::CopyFileW(L"\\Bench\\source.bin", L"\\Bench\\copy.bin", ce::FALSE)) {
      state.SkipWithError("CopyFileW failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// A folder of small files as an extraction makes them: each created, written, dated and closed.
constexpr int kSmallFiles = 500;
// Each round writes 500 files of 2048 bytes: 1,024,000 bytes in all.
constexpr std::size_t kSmallSize = 2048;

void BM_PosixSmallFiles(benchmark::State& state) {
  const std::vector<char> data(kSmallSize, 'x');
  static int round = 0;  // across repetitions too: every round makes a new folder
  for (auto _ : state) {
    // round increases on every iteration, giving posix0, posix1 and so on. O_EXCL would fail on a
    // file left from an earlier round.
    const std::string dir = HostPath(L"\\Bench\\posix" + std::to_wstring(round++));
    ::mkdir(dir.c_str(), 0777);
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string path = dir + "/file" + std::to_string(i) + ".txt";
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        state.SkipWithError("posix write failed");
        break;
      }
      // Both the access time and the modification time get the same fixed stamp.
      struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ::futimens(fd, times);
      ::close(fd);
    }
  }
  // Files, not bytes, are the unit counted here.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSmallFiles);
}

void BM_LayerSmallFiles(benchmark::State& state) {
  const std::vector<char> data(kSmallSize, 'x');
  // A fixed stamp, set as the creation and last-write times; the access time is left null.
  const ce::FILETIME when{0x2AC18000, 0x01D4F0F5};
  static int round = 0;  // across repetitions too: every round makes a new folder
  for (auto _ : state) {
    const std::wstring dir = L"\\Bench\\layer" + std::to_wstring(round++);
    ce::CreateDirectoryW(dir.c_str(), nullptr);
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::wstring path = dir + L"\\file" + std::to_wstring(i) + L".txt";
      // CREATE_NEW, like O_EXCL above, needs a new folder each round.
      ce::HANDLE out = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_NEW, 0, nullptr);
      ce::DWORD put = 0;
      if (out == ce::INVALID_HANDLE_VALUE ||
          !ce::WriteFile(out, data.data(), static_cast<ce::DWORD>(data.size()), &put, nullptr)) {
        state.SkipWithError("layer write failed");
        break;
      }
      ce::SetFileTime(out, &when, nullptr, &when);
      ce::CloseHandle(out);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSmallFiles);
}

// Wall-clock time is measured, since most of the cost is file I/O rather than CPU time.
BENCHMARK(BM_PosixReadWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerReadWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerCopyFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosixSmallFiles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerSmallFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ce::PanelConfig config = ce::PanelConfig::Default();
  ce::VolumeConfig bench;
  bench.name = L"Bench";
  // A 1 GiB volume named Bench holds the 64 MiB source and every copy and small-file folder.
  bench.capacity = 1ull << 30;
  config.volumes.push_back(bench);
  gPanel = std::make_unique<ce::testing::TempPanel>(config);
  std::vector<char> data(kFileSize);
  // The fixed seed gives the same source content on every run.
  std::mt19937 random(42);
  for (auto& c : data) c = static_cast<char>(random());
  // The source is written once through the host path, before any benchmark reads it.
  ce::testing::WriteHostFile(HostPath(L"\\Bench\\source.bin"), std::string(data.begin(), data.end()));

  benchmark::Initialize(&argc, argv);
  // Returns 1 when the command line has arguments the library does not know.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The panel is reset only after all benchmarks and Shutdown.
  gPanel.reset();
  return 0;
}
