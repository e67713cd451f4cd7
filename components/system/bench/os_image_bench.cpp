// A 94 MiB kernel image (the whole NAND region, 0x5E00000 bytes) through the image component,
// against copying the same bytes on the host with `cp` and `dd bs=1M`, in one run:
//   - the flash read of a backup and the flash write of a restore, block by block through the NAND
//     store, without the archive, in 2048-byte pages and in the 128 KiB erase blocks of the panels
//     the panel tool makes;
//   - the whole backup into a repository file and the whole restore from it, whose deflate and
//     inflate are the difference to the read and the write.
// Run a release build: bin/system_os_image_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"
#include "ce/ce.h"
#include "panel/os_image.h"
#include "panel/registry_store.h"
#include "ce_testing.h"
#include "repository/BackupManager.h"
#include "repository/RestoreManager.h"
#include "system/NandDisk.h"
#include "system/SystemComponents.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Wall-clock seconds since the given point, on the steady clock, so a change of the system clock
// during a run cannot shorten or lengthen a measurement.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The fastest iteration of each measurement: the host's noise only ever adds.
void Record(std::map<std::string, double>& seconds, const std::string& name, double s) {
  // emplace keeps the first time under a name and reports added=false for later ones, which then
  // only lower it: 2.1 s then 1.8 s leaves 1.8 s.
  auto [it, added] = seconds.emplace(name, s);
  if (!added) it->second = std::min(it->second, s);
}

// State shared by every benchmark in the process, built once by State(); eboot and nk are filled
// by BM_NandRead and are what BM_NandWrite writes back.
struct Run {
  std::unique_ptr<ce::testing::TempPanel> panel;
  std::map<std::string, double> seconds;
  Bytes eboot, nk;  // as a backup reads them
  std::string Dev(const char* file) const { return panel->root() + "/dev/" + file; }
};
// Lives until main resets its panel after the benchmarks, so all the benchmarks share one panel.
Run g_run;

void RunningImage(const char* version) {
  OrvaUtils::Registry::KeyHandle orva(ce::HKEY_LOCAL_MACHINE, L"ORVA", 0);
  OrvaUtils::Registry::SetString(orva, L"Version", ce::OsImageVersionText(*ce::ParseOsImageIdentity(version)));
  OrvaUtils::Registry::SetDword(orva, L"build", 1);
}

// The first call builds the panel and writes both images into its NAND, then registers the
// components, sets the platform type and records the running image version; later calls return the
// same Run untouched.
Run& State() {
  Run& run = g_run;
  if (!run.panel) {
    ce::PanelConfig config = ce::PanelConfig::Default();
    // 4 GiB on the volume the backup archive goes to, room for an archive of the 94 MiB kernel
    // region.
    config.FindVolume(L"MMCMemory")->capacity = 4ull << 30;
    run.panel = std::make_unique<ce::testing::TempPanel>(config);
    const ce::OsImageIdentity identity = *ce::ParseOsImageIdentity("4613027C.15:1");
    ce::WriteNandImage(run.panel->panel(), ce::NAND_IMAGE_EBOOT,
                       ce::MakeOsImage(ce::OsImageKind::kBootLoader, identity, ce::OS_IMAGE_EBOOT_LENGTH));
    ce::WriteNandImage(run.panel->panel(), ce::NAND_IMAGE_NK,
                       ce::MakeOsImage(ce::OsImageKind::kKernel, identity, ce::NAND_NK_REGION));
    repository::RegisterSystemComponents();
    PlatformInfo::Instance().SetPlatformType(0x0B15);
    RunningImage("4613027C.15:1");
  }
  return run;
}

// Times a host command that copies nk.nb0 to copy.nb0; removing the old copy first makes every
// iteration write a new file.
void Reference(benchmark::State& state, const std::string& name, const std::string& command) {
  Run& run = State();
  for (auto _ : state) {
    std::filesystem::remove(run.Dev("copy.nb0"));
    ::sync();
    auto start = Clock::now();
    // The appended sync runs inside the timed region, so the time includes getting the copy onto
    // the disk and not just into the page cache.
    const int rc = std::system((command + " && sync").c_str());
    const double s = Seconds(start);
    if (rc != 0) state.SkipWithError((name + " failed").c_str());
    state.SetIterationTime(s);
    Record(run.seconds, name, s);
  }
  // The rate is per kernel region: 3 iterations × 0x5E00000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ce::NAND_NK_REGION);
}

void BM_Cp(benchmark::State& state) {
  Reference(state, "cp", "cp '" + State().Dev("nk.nb0") + "' '" + State().Dev("copy.nb0") + "'");
}

void BM_Dd(benchmark::State& state) {
  Reference(state, "dd", "dd if='" + State().Dev("nk.nb0") + "' of='" + State().Dev("copy.nb0") + "' bs=1M status=none");
}

// The NAND's block size for the benchmark's argument.
void UseBlockSize(benchmark::State& state) {
  // Copies the panel's current configuration, changes only the NAND block size to the argument
  // (2048 or 0x20000) and applies it before the timed loop.
  ce::PanelConfig config = *State().panel->panel().Config();
  config.nandBlockSize = static_cast<std::uint32_t>(state.range(0));
  State().panel->panel().UpdateConfig(config);
}

// The best time of this measurement over the best of each reference that has run: 2.0 s against
// 0.5 s for cp gives vs_cp = 4.
void Ratios(benchmark::State& state, const std::string& name) {
  for (const char* reference : {"cp", "dd"})
    if (g_run.seconds.count(reference))
      state.counters[std::string("vs_") + reference] = g_run.seconds[name] / g_run.seconds[reference];
}

void BM_NandRead(benchmark::State& state) {
  Run& run = State();
  UseBlockSize(state);
  const std::string name = "read" + std::to_string(state.range(0));
  for (auto _ : state) {
    ::sync();
    auto start = Clock::now();
    // Built inside the timed region, so binding the store functions and finding the NAND store
    // count as part of a backup's read.
    repository::NandDisk disk;
    disk.ReadImages(run.eboot, run.nk, repository::NandDisk::kEbootSize, repository::NandDisk::kNkSize,
                    repository::NandDisk::kEbootPrefix);
    const double s = Seconds(start);
    state.SetIterationTime(s);
    Record(run.seconds, name, s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ce::NAND_NK_REGION);
  Ratios(state, name);
}

void BM_NandWrite(benchmark::State& state) {
  Run& run = State();
  UseBlockSize(state);
  const std::string name = "write" + std::to_string(state.range(0));
  for (auto _ : state) {
    ::sync();
    auto start = Clock::now();
    {
      // Its scope ends before the sync, so closing the store is also timed.
      repository::NandDisk disk;
      disk.WriteImages(run.eboot, run.nk);
    }
    ::sync();
    const double s = Seconds(start);
    state.SetIterationTime(s);
    Record(run.seconds, name, s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ce::NAND_NK_REGION);
  Ratios(state, name);
}

void BM_ComponentBackup(benchmark::State& state) {
  Run& run = State();
  UseBlockSize(state);
  const std::string read = "read" + std::to_string(state.range(0));
  const std::string name = "backup" + std::to_string(state.range(0));
  // The same archive path BM_ComponentRestore reads, so the backups have to run before the
  // restores.
  const std::wstring archive = L"\\MMCMemory\\image.vrp";
  for (auto _ : state) {
    ce::DeleteFileW(archive.c_str());
    auto start = Clock::now();
    {
      repository::BackupManager manager(archive);
      manager.AddComponent(manager.CreateComponent(L"WinCEOSImage"));
      manager.Backup();
      manager.Close();
    }
    const double s = Seconds(start);
    state.SetIterationTime(s);
    Record(run.seconds, name, s);
  }
  Ratios(state, name);
  // The backup's time minus the read's at the same block size, which leaves the deflate and the
  // archive writing; set only when that read ran.
  if (run.seconds.count(read)) state.counters["deflate_s"] = run.seconds[name] - run.seconds[read];
  // The archive's size on the host, in MiB (1 << 20 bytes).
  state.counters["archive_MiB"] =
      static_cast<double>(std::filesystem::file_size(run.panel->HostPath(L"\\MMCMemory\\image.vrp"))) / (1 << 20);
}

void BM_ComponentRestore(benchmark::State& state) {
  Run& run = State();
  UseBlockSize(state);
  const std::string write = "write" + std::to_string(state.range(0));
  const std::string name = "restore" + std::to_string(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Each restore discards the persisted registry; the next one needs another running image.
    ce::CloseRegistryStore();
    // A version other than the 15:1 the archive was made from, set while timing is paused.
    RunningImage("4613027C.14:1");
    ::sync();
    state.ResumeTiming();
    auto start = Clock::now();
    {
      repository::RestoreManager manager(L"\\MMCMemory\\image.vrp");
      manager.AddComponentsToRestore(manager.GetComponents());
      manager.Restore();
      manager.Close();
    }
    ::sync();
    const double s = Seconds(start);
    state.SetIterationTime(s);
    Record(run.seconds, name, s);
  }
  Ratios(state, name);
  // The restore's time minus the NAND write's at the same block size, when that write ran.
  if (run.seconds.count(write)) state.counters["inflate_s"] = run.seconds[name] - run.seconds[write];
}

// Registration order is run order: cp and dd first so Ratios has references, reads before writes
// so the buffers are filled, backups before restores so the archive exists.
BENCHMARK(BM_Cp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NandRead)->Arg(2048)->Arg(0x20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NandWrite)->Arg(2048)->Arg(0x20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// One iteration each, as each backup and restore moves the whole 94 MiB region through the
// archive.
BENCHMARK(BM_ComponentBackup)->Arg(2048)->Arg(0x20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentRestore)->Arg(2048)->Arg(0x20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Destroys the temporary panel before main returns.
  g_run.panel.reset();
  return 0;
}
