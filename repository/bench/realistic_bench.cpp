// Repository archives on a realistic panel tree, against the standard tools in the same run. Each
// case runs its reference and our side in turns (several rounds) and reports the medians and their
// ratio ("ratio" < 1: faster than the reference). The clone cases take the road Vestrum's clone
// takes: the file-system component with the paths Vestrum tells it to ignore, so its files are
// collected and handed to the archive one by one.
//   - Backup: a clone of "\MMCMemory" holding 10,000 small files in 100 folders plus one folder of
//     4,000 (text and random data), deflated by the calling thread against `zip -9 -r -q -D`, and
//     by 4 threads against `tar | pigz -9 -p 4`;
//   - Restore: a restore of that clone (integrity pass, the checks of the plan, the cleaning,
//     extraction), against `unzip -tq` + `unzip -q` of the same archive;
//   - FolderBackup: a clone of one folder of N small files, N = 4,000 ... 64,000, by the calling
//     thread against zip; FolderExtract: its extraction against unzip; a ratio that stays flat as N
//     grows means linear in files;
//   - CloneMemory: peak resident memory of a clone backup and restore of 40,000 entries, and of
//     the reader's index of 200,000 entries, in child processes.
// Run a release build: bin/repository_realistic_bench (VESTRUM_BENCH_ROUNDS sets the rounds, 5).
#include <benchmark/benchmark.h>
#include <minizip/zip.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_content.h"
#include "ce/file.h"
#include "panel/panel.h"
#include "ce_testing.h"
#include "repository/BackupManager.h"
#include "repository/RestoreManager.h"
#include "system/SystemComponents.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t* const kTree = L"\\MMCMemory\\Tree";

// A small file: 200 B to 16 KiB, seven in ten of them text.
void SmallFile(const std::string& path, Content& content) {
  const bool text = content.Next() % 10 < 7;
  const std::size_t size = 200 + content.Next() % (16 * 1024);
  ce::testing::WriteHostFile(path, content.Make(text ? Content::kText : Content::kRandom, size));
}

void FillFolder(const std::string& dir, int files, Content& content) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < files; ++i) SmallFile(dir + "/f" + std::to_string(i) + (i % 3 ? ".txt" : ".dat"), content);
}

// 10,000 small files in 100 folders, and one folder of 4,000.
void RealisticTree(const std::string& root) {
  Content content(7);
  for (int d = 0; d < 100; ++d) FillFolder(root + "/d" + std::to_string(d), 100, content);
  FillFolder(root + "/Many", 4000, content);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The shell's status; unzip answers 1 for warnings (the archive's backslashes), which is fine.
bool Shell(const std::string& command, int worst = 0) {
  int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) <= worst;
}

int Rounds() {
  const char* text = std::getenv("VESTRUM_BENCH_ROUNDS");
  return text ? std::max(1, std::atoi(text)) : 5;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the reference and our side in turns, each after its own untimed preparation, and reports
// the medians and their ratio. Each side starts with the host's write-back of what ran before it
// done, so that neither pays for the other's files.
void Pair(benchmark::State& state, const std::function<void()>& prepareRef, const std::function<bool()>& ref,
          const std::function<void()>& prepareOurs, const std::function<bool()>& ours) {
  std::vector<double> refTimes, ourTimes;
  for (auto _ : state) {
    for (int round = 0; round < Rounds(); ++round) {
      prepareRef();
      ::sync();
      auto start = Clock::now();
      if (!ref()) state.SkipWithError("reference failed");
      refTimes.push_back(Seconds(start));
      prepareOurs();
      ::sync();
      start = Clock::now();
      if (!ours()) state.SkipWithError("ours failed");
      ourTimes.push_back(Seconds(start));
    }
    state.SetIterationTime(Median(ourTimes));
  }
  state.counters["ref_s"] = Median(refTimes);
  state.counters["ours_s"] = Median(ourTimes);
  state.counters["ratio"] = Median(ourTimes) / Median(refTimes);
}

// The host folder that plays the hard disk the clones go to; removed when the program ends.
struct HardDisk {
  HardDisk() : dir(std::filesystem::temp_directory_path() / ("vestrum-bench-hd-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
  }
  ~HardDisk() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

HardDisk& TheHardDisk() {
  static HardDisk disk;
  return disk;
}

// A file on the hard disk, as the host sees it.
std::string OnHardDisk(const std::string& name) { return (TheHardDisk().dir / name).string(); }

ce::PanelConfig BigPanel() {
  HardDisk& disk = TheHardDisk();
  ce::PanelConfig config = ce::PanelConfig::Default();
  config.FindVolume(L"MMCMemory")->capacity = 8ull << 30;
  ce::VolumeConfig* hardDisk = config.FindVolume(L"Hard Disk");
  hardDisk->attached = true;
  hardDisk->hostDir = disk.dir.string();
  return config;
}

// What Vestrum tells the file-system component to leave out of a clone and its restore (its own
// folder and applets); the folder cases leave out everything of "\MMCMemory" but their folder.
std::vector<std::wstring> VestrumIgnorePaths() {
  return {L"\\MMCMemory\\Vestrum", L"\\MMCMemory\\CopyToWindows\\Vestrum.cpl",
          L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl"};
}

// A clone by the file-system component, as Vestrum's clone makes it.
bool CloneVolumes(const std::wstring& archive, unsigned threads, const std::vector<std::wstring>& ignore) {
  ce::DeleteFileW(archive.c_str());
  repository::BackupManager manager(archive);
  manager.SetDeflateThreads(threads);
  repository::Component* fileSystem = manager.CreateComponent(L"FileSystem");
  for (const std::wstring& path : ignore) fileSystem->SetParameter(L"IgnorePath", path);
  manager.AddComponent(fileSystem);
  manager.BackupForClone();
  manager.Close();
  return true;
}

bool RestoreClone(const std::wstring& archive, const std::vector<std::wstring>& ignore) {
  repository::RestoreManager manager(archive);
  for (repository::RestoreComponent* component : manager.GetComponents())
    for (const std::wstring& path : ignore) component->SetParameter(L"IgnorePath", path);
  manager.AddComponentsToRestore(manager.GetComponents());
  manager.Restore();
  manager.Close();
  return true;
}

std::unique_ptr<ce::testing::TempPanel> g_panel;

ce::testing::TempPanel& Panel() {
  if (!g_panel) {
    repository::RegisterSystemComponents();
    g_panel = std::make_unique<ce::testing::TempPanel>(BigPanel());
    RealisticTree(g_panel->HostPath(kTree));
    // The process measures a volume's usage at its first write there; not part of any case.
    ce::testing::PutPanelFile(L"\\MMCMemory\\warm", "x");
  }
  return *g_panel;
}

std::string Host(const std::wstring& path) { return Panel().HostPath(path); }

void RemoveHost(const std::string& path) { std::filesystem::remove_all(path); }

const wchar_t* const kClone = L"\\Hard Disk\\clone.vrp";

void BM_Backup(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const std::string refOut = OnHardDisk("ref.out");
  const std::string volume = Quoted(Host(L"\\MMCMemory"));
  const std::string reference =
      threads == 0 ? "cd " + volume + " && zip -9 -r -q -D " + Quoted(refOut) + " ."
                   : "tar -cf - -C " + volume + " . | pigz -9 -p " + std::to_string(threads) + " > " + Quoted(refOut);
  Pair(
      state, [&] { RemoveHost(refOut); }, [&] { return Shell(reference); }, [] {},
      [&] { return CloneVolumes(kClone, threads, VestrumIgnorePaths()); });
  state.counters["threads"] = threads;
}

void BM_Restore(benchmark::State& state) {
  Panel();
  if (!CloneVolumes(kClone, zip::ZipWriter::kDefaultDeflateThreads, VestrumIgnorePaths()))
    state.SkipWithError("clone failed");
  const std::string unzipped = OnHardDisk("Unzipped");
  Pair(
      state, [&] { RemoveHost(unzipped); },
      [&] {
        return Shell("unzip -tq " + Quoted(OnHardDisk("clone.vrp")) + " >/dev/null 2>&1", 1) &&
               Shell("unzip -q " + Quoted(OnHardDisk("clone.vrp")) + " -d " + Quoted(unzipped) + " >/dev/null 2>&1", 1);
      },
      [] {}, [&] { return RestoreClone(kClone, VestrumIgnorePaths()); });
}

// One folder of N small files (200 B to 2 KiB), made once per N beside the tree.
std::wstring Folder(int files) {
  const std::wstring path = L"\\MMCMemory\\Folder" + std::to_wstring(files);
  if (!std::filesystem::exists(Host(path))) {
    Content content(static_cast<std::uint64_t>(files));
    std::filesystem::create_directories(Host(path));
    for (int i = 0; i < files; ++i)
      ce::testing::WriteHostFile(Host(path) + "/f" + std::to_string(i) + (i % 3 ? ".txt" : ".dat"),
                                 content.Make(i % 10 < 7 ? Content::kText : Content::kRandom, 200 + content.Next() % 1848));
  }
  return path;
}

// Vestrum's paths, and every other entry of "\MMCMemory" but the folder.
std::vector<std::wstring> AllBut(const std::wstring& folder) {
  std::vector<std::wstring> ignore = VestrumIgnorePaths();
  for (const auto& entry : std::filesystem::directory_iterator(Host(L"\\MMCMemory"))) {
    const std::wstring path = L"\\MMCMemory\\" + std::filesystem::path(entry.path()).filename().wstring();
    if (path != folder) ignore.push_back(path);
  }
  return ignore;
}

void BM_FolderBackup(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::wstring folder = Folder(files);
  const std::string zipOut = OnHardDisk("folder.zip");
  const std::wstring archive = L"\\Hard Disk\\folder.vrp";
  const std::vector<std::wstring> ignore = AllBut(folder);
  Pair(
      state, [&] { RemoveHost(zipOut); },
      [&] { return Shell("cd " + Quoted(Host(folder)) + " && zip -9 -r -q -D " + Quoted(zipOut) + " ."); }, [] {},
      [&] { return CloneVolumes(archive, 0, ignore); });  // the same single thread as zip
  state.counters["files"] = files;
}

void BM_FolderExtract(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::wstring folder = Folder(files);
  const std::wstring archive = L"\\MMCMemory\\folder-extract.vrp";
  {
    ce::DeleteFileW(archive.c_str());
    zip::ZipWriter writer(archive);
    writer.AddPath(L"Folder", folder);
    writer.Close();
  }
  const std::string unzipped = Host(L"\\MMCMemory\\Unzipped");
  const std::wstring extracted = L"\\MMCMemory\\Extracted";
  Pair(
      state, [&] { RemoveHost(unzipped); },
      [&] { return Shell("unzip -q " + Quoted(Host(archive)) + " -d " + Quoted(unzipped) + " >/dev/null 2>&1", 1); },
      [&] { RemoveHost(Host(extracted)); },
      [&] {
        zip::ZipReader reader(archive);
        reader.Extract(extracted, L"Folder");
        return reader.Close();
      });
  state.counters["files"] = files;
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Child: a clone and its restore of 40,000 small files in 400 folders of the panel at `root`.
int CloneChild(const std::string& root) {
  ce::Panel::SetCurrent(ce::Panel::Open(root));
  repository::RegisterSystemComponents();
  long before = PeakKiB();
  if (!CloneVolumes(kClone, zip::ZipWriter::kDefaultDeflateThreads, VestrumIgnorePaths())) return 1;
  long afterBackup = PeakKiB();
  if (!RestoreClone(kClone, VestrumIgnorePaths())) return 1;
  std::printf("%ld %ld %ld\n", before, afterBackup, PeakKiB());
  return 0;
}

// Child: the reader's index, integrity pass and entry list of an archive of 200,000 entries.
int IndexChild(const std::string& root) {
  ce::Panel::SetCurrent(ce::Panel::Open(root));
  const std::wstring archive = L"\\MMCMemory\\index.vrp";
  long before = PeakKiB();
  zip::ZipReader reader(archive);
  if (!reader.CheckIntegrity()) return 1;
  std::vector<zip::ZipReader::EntryInfo> entries;
  reader.ListEntries(entries, L"FILESYSTEM\\MMCMemory\\Tree\\d7");
  reader.GetTotalSize();
  std::printf("%ld %ld %ld\n", before, before, PeakKiB());
  return 0;
}

bool RunChild(const std::string& mode, const std::string& root, long (&kib)[3]) {
  std::string command = Quoted(std::filesystem::read_symlink("/proc/self/exe").string()) + " " + mode + " " + Quoted(root);
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return false;
  bool ok = std::fscanf(child, "%ld %ld %ld", &kib[0], &kib[1], &kib[2]) == 3;
  return ::pclose(child) == 0 && ok;
}

void BM_CloneMemory(benchmark::State& state) {
  ce::testing::TempPanel panel(BigPanel(), false);
  Content content(3);
  for (int d = 0; d < 400; ++d) {
    const std::string dir = panel.HostPath(kTree) + "/d" + std::to_string(d);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 100; ++i) ce::testing::WriteHostFile(dir + "/f" + std::to_string(i), content.Make(Content::kText, 64));
  }
  for (auto _ : state) {
    long kib[3] = {};
    auto start = Clock::now();
    if (!RunChild("--clone-child", panel.root(), kib)) state.SkipWithError("clone child failed");
    state.SetIterationTime(Seconds(start));
    state.counters["entries"] = 40000;
    state.counters["rss_start_MiB"] = kib[0] / 1024.0;
    state.counters["rss_backup_MiB"] = kib[1] / 1024.0;
    state.counters["rss_peak_MiB"] = kib[2] / 1024.0;
  }
}

void BM_IndexMemory(benchmark::State& state) {
  ce::testing::TempPanel panel(BigPanel(), true);
  {
    // Written on the host, stored rather than deflated: 200,000 deflate set-ups would take longer
    // than the case itself.
    zipFile z = zipOpen64(panel.HostPath(L"\\MMCMemory\\index.vrp").c_str(), APPEND_STATUS_CREATE);
    const std::string bytes(32, 'x');
    for (int i = 0; i < 200000 && z != nullptr; ++i) {
      const std::string name =
          "FILESYSTEM\\MMCMemory\\Tree\\d" + std::to_string(i / 1000) + "\\file" + std::to_string(i) + ".txt";
      zip_fileinfo info{};
      zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0);
      zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size()));
      zipCloseFileInZip(z);
    }
    if (z == nullptr || zipClose(z, nullptr) != ZIP_OK) state.SkipWithError("cannot write the archive");
  }
  for (auto _ : state) {
    long kib[3] = {};
    auto start = Clock::now();
    if (!RunChild("--index-child", panel.root(), kib)) state.SkipWithError("index child failed");
    state.SetIterationTime(Seconds(start));
    state.counters["entries"] = 200000;
    state.counters["rss_start_MiB"] = kib[0] / 1024.0;
    state.counters["rss_peak_MiB"] = kib[2] / 1024.0;
  }
}

BENCHMARK(BM_Backup)->Arg(0)->Arg(zip::ZipWriter::kDefaultDeflateThreads)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderBackup)->Arg(4000)->Arg(16000)->Arg(64000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderExtract)->Arg(4000)->Arg(16000)->Arg(64000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--clone-child") return CloneChild(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--index-child") return IndexChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_panel.reset();
  return 0;
}
