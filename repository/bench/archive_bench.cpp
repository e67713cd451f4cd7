// Repository archives against the standard tools, in one run:
//   - a backup of a generated 256 MiB tree of mixed files as FILESYSTEM entries, against
//     `zip -9 -r -q` on the same tree (same compression level);
//   - extraction of that backup, against `unzip -q` of zip's archive;
//   - peak resident memory of a clone backup and restore of a 1 GiB tree, in a child process
//     (entries are streamed, so it stays far below the tree's size).
// Run a release build: bin/repository_archive_bench
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_content.h"
#include "ce/file.h"
#include "panel/panel.h"
#include "ce_testing.h"
#include "repository/BackupManager.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentCommon.h"
#include "repository/ComponentFactory.h"
#include "repository/ComponentFiles.h"
#include "repository/RestoreManager.h"
#include "zip/ZipReader.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Collects one panel folder, and restores it.
class Tree : public repository::ComponentCommon {
 public:
  Tree(const std::wstring& name, std::wstring root) : ComponentCommon(name, 1), root_(std::move(root)) {}
  void Backup(repository::ComponentRegistry&, repository::ComponentFiles& files, repository::ComponentXml&) override {
    files.CollectFileSystemPath(root_);
  }
  // Adds nothing to the component's XML description.
  void Describe(repository::ComponentXml&) override {}
  void DeclareArea(repository::ComponentArea& area, repository::ComponentFiles&, repository::ComponentXml&) override {
    area.ClaimFolder(root_);
  }
  void Restore(repository::ComponentRegistry&, repository::ComponentFiles& files, repository::ComponentXml&) override {
    files.RestoreFileSystemPath(root_);
  }

 private:
  std::wstring root_;
};

// Writes a tree of about `total` bytes below the host folder: many small files, some medium ones
// and a few large ones, of all three kinds.
std::uint64_t GenerateTree(const std::string& hostRoot, std::uint64_t total, std::uint64_t seed) {
  Content content(seed);
  std::uint64_t written = 0;
  int file = 0;
  while (written < total) {
    // Size class: 70 in 100 files are 1 KiB to just under 17 KiB, 25 are 64 KiB plus up to 1 MiB,
    // and 5 are 4 MiB to just under 16 MiB.
    std::uint64_t r = content.Next() % 100;
    std::size_t size = r < 70   ? 1024 + content.Next() % (16 * 1024)
                       : r < 95 ? 64 * 1024 + content.Next() % (1024 * 1024)
                                : 4 * 1024 * 1024 + content.Next() % (12 * 1024 * 1024);
    // The last file is cut to what remains, so exactly `total` bytes are written: with 100 bytes
    // left, a 5 MiB draw becomes a 100-byte file.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, total - written));
    int kind = static_cast<int>(content.Next() % 10);
    // Six in ten files are text, three are random and one is zeros, matching the values of
    // Content::Kind.
    kind = kind < 6 ? 0 : kind < 9 ? 1 : 2;
    // Each 64 consecutive files share a dN folder and are spread over seven sN subfolders by file
    // % 7, so file 130 goes to d2/s4/f130.
    std::string dir = hostRoot + "/d" + std::to_string(file / 64) + "/s" + std::to_string(file % 7);
    std::filesystem::create_directories(dir);
    ce::testing::WriteHostFile(dir + "/f" + std::to_string(file) + (kind == 0 ? ".txt" : ".bin"),
                               content.Make(kind, size));
    written += size;
    ++file;
  }
  // Always equals total; a total of 0 writes no files.
  return written;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Returns the raw std::system status, and callers treat any nonzero value as failure.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// The text in single quotes for the shell.
std::string Quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

ce::PanelConfig BigPanel() {
  ce::PanelConfig config = ce::PanelConfig::Default();
  // 8 GiB gives room for the 1 GiB tree and for the archives written beside it on that volume.
  config.FindVolume(L"MMCMemory")->capacity = 8ull << 30;
  return config;
}

// The shared state of one run.
struct Run {
  // Created on first use by State() and shared by the first four cases, so the 256 MiB tree is
  // generated only once.
  std::unique_ptr<ce::testing::TempPanel> panel;
  // Time of each case's last iteration, keyed "zip", "backup", "unzip" and "extract"; later cases
  // read it for their ratios.
  std::map<std::string, double> seconds;
  std::string HostTree() const { return panel->HostPath(L"\\MMCMemory\\Tree"); }
};

Run g_run;

Run& State() {
  Run& run = g_run;
  // The first case to run pays for building the tree, but outside its timed region, because each
  // case starts its clock inside the loop.
  if (!run.panel) {
    run.panel = std::make_unique<ce::testing::TempPanel>(BigPanel());
    // Seed 1 makes the tree the same from run to run.
    GenerateTree(run.HostTree(), 256ull << 20, 1);
  }
  return run;
}

// Function-local static: the first call installs the override that makes the name "Tree" create a
// Tree over \MMCMemory\Tree, and the override stays until the program ends. Each case calls this
// before CreateComponent(L"Tree").
repository::ComponentFactory::ScopedOverride& TreeComponent() {
  static repository::ComponentFactory::ScopedOverride tree(
      L"Tree", [](const std::wstring& name, repository::ComponentRepository&) {
        return std::make_unique<Tree>(name, L"\\MMCMemory\\Tree");
      });
  return tree;
}

void BM_ZipCommand(benchmark::State& state) {
  Run& run = State();
  const std::string out = run.panel->HostPath(L"\\MMCMemory\\zip.zip");
  for (auto _ : state) {
    // Removed first because zip adds to an existing archive instead of replacing it.
    std::filesystem::remove(out);
    auto start = Clock::now();
    // -D leaves directory entries out, and running from inside the tree keeps the entry names
    // relative.
    int rc = Shell("cd " + Quoted(run.HostTree()) + " && zip -9 -r -q -D " + Quoted(out) + " .");
    double s = Seconds(start);
    if (rc != 0) state.SkipWithError("zip failed");
    // Manual time: only the command is counted, not the removal before it.
    state.SetIterationTime(s);
    run.seconds["zip"] = s;
  }
  // Archive size in MiB: 134217728 bytes gives 128.
  state.counters["archive_MiB"] = static_cast<double>(std::filesystem::file_size(out)) / (1 << 20);
}

void BM_Backup(benchmark::State& state) {
  Run& run = State();
  TreeComponent();
  const std::wstring archive = L"\\MMCMemory\\backup.vrp";
  for (auto _ : state) {
    ce::DeleteFileW(archive.c_str());
    auto start = Clock::now();
    {
      repository::BackupManager manager(archive);
      manager.AddComponent(manager.CreateComponent(L"Tree"));
      manager.Backup();
      manager.Close();
    }
    double s = Seconds(start);
    state.SetIterationTime(s);
    run.seconds["backup"] = s;
  }
  state.counters["archive_MiB"] =
      static_cast<double>(std::filesystem::file_size(run.panel->HostPath(archive))) / (1 << 20);
  // Set only when BM_ZipCommand ran earlier in the same process; a value above 1 means the backup
  // took longer than zip.
  if (run.seconds.count("zip")) state.counters["vs_zip"] = run.seconds["backup"] / run.seconds["zip"];
}

void BM_UnzipCommand(benchmark::State& state) {
  Run& run = State();
  const std::string out = run.panel->HostPath(L"\\MMCMemory\\Unzipped");
  for (auto _ : state) {
    std::filesystem::remove_all(out);
    auto start = Clock::now();
    // Reads the zip.zip left by BM_ZipCommand, so that case must run first.
    int rc = Shell("unzip -q " + Quoted(run.panel->HostPath(L"\\MMCMemory\\zip.zip")) + " -d " + Quoted(out));
    double s = Seconds(start);
    if (rc != 0) state.SkipWithError("unzip failed");
    state.SetIterationTime(s);
    run.seconds["unzip"] = s;
  }
}

void BM_Extract(benchmark::State& state) {
  Run& run = State();
  for (auto _ : state) {
    // Clears the previous extraction before the clock starts.
    std::filesystem::remove_all(run.panel->HostPath(L"\\MMCMemory\\Extracted"));
    auto start = Clock::now();
    {
      zip::ZipReader reader(L"\\MMCMemory\\backup.vrp");
      // Reads the backup.vrp left by BM_Backup and extracts only the entries below the
      // FILESYSTEM\MMCMemory\Tree prefix.
      reader.Extract(L"\\MMCMemory\\Extracted", L"FILESYSTEM\\MMCMemory\\Tree");
    }
    double s = Seconds(start);
    state.SetIterationTime(s);
    run.seconds["extract"] = s;
  }
  if (run.seconds.count("unzip")) state.counters["vs_unzip"] = run.seconds["extract"] / run.seconds["unzip"];
}

// ru_maxrss is the process's peak resident size so far, in KiB on Linux; it never goes down, which
// is why the memory case measures in a fresh child.
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Child: a clone backup and restore of the 1 GiB tree of the panel at `root`; prints the peak
// resident memory before and after, in KiB.
int CloneChild(const std::string& root) {
  // The child opens the panel folder that the parent made instead of creating its own.
  ce::Panel::SetCurrent(ce::Panel::Open(root));
  TreeComponent();
  long before = PeakKiB();
  const std::wstring archive = L"\\MMCMemory\\clone.vrp";
  {
    repository::BackupManager manager(archive);
    manager.AddComponent(manager.CreateComponent(L"Tree"));
    manager.BackupForClone();
    manager.Close();
  }
  long afterBackup = PeakKiB();
  {
    repository::RestoreManager manager(archive);
    manager.AddComponentsToRestore(manager.GetComponents());
    manager.Restore();
    manager.Close();
  }
  // Three numbers on one line, which BM_CloneMemory reads with fscanf; because each is a peak, the
  // last one covers the backup and the restore together.
  std::printf("%ld %ld %ld\n", before, afterBackup, PeakKiB());
  return 0;
}

void BM_CloneMemory(benchmark::State& state) {
  ce::testing::TempPanel panel(BigPanel(), false);
  // Seed 2 makes this tree differ from the shared 256 MiB one; bytes comes out at exactly 1 GiB.
  std::uint64_t bytes = GenerateTree(panel.HostPath(L"\\MMCMemory\\Tree"), 1ull << 30, 2);
  for (auto _ : state) {
    std::string command =
        Quoted(std::filesystem::read_symlink("/proc/self/exe").string()) + " --clone-child " + Quoted(panel.root());
    auto start = Clock::now();
    FILE* child = ::popen(command.c_str(), "r");
    long before = 0, afterBackup = 0, after = 0;
    if (child == nullptr || std::fscanf(child, "%ld %ld %ld", &before, &afterBackup, &after) != 3)
      state.SkipWithError("clone child failed");
    if (child) ::pclose(child);
    // The time includes the child's start-up and exit.
    state.SetIterationTime(Seconds(start));
    state.counters["tree_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["rss_start_MiB"] = before / 1024.0;
    state.counters["rss_backup_MiB"] = afterBackup / 1024.0;
    state.counters["rss_peak_MiB"] = after / 1024.0;
  }
}

// Cases run in this order, and BM_UnzipCommand and BM_Extract rely on the archives written by the
// cases before them; each case runs once and reports the time it set itself.
BENCHMARK(BM_ZipCommand)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipCommand)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Child mode is checked before benchmark::Initialize, so the benchmark library never sees these
  // arguments.
  if (argc == 3 && std::string(argv[1]) == "--clone-child") return CloneChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Releases the shared temporary panel explicitly once all cases are done.
  g_run.panel.reset();
  return 0;
}
