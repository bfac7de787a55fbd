// Opening a saved disk directory of a 100,000-track music library (OMBREL_BENCH_DISKLIB_TRACKS
// sets another count): 100,000 Track nodes with twenty columns, their artists, albums and
// genres, and 1,000,000 relationships, built through DirGraph::new_disk, add_nodes and
// add_edges_from_specs and saved once.
//  - The open through the loader beside its floor: the sum of the load stages the loader itself
//    times (OMBREL_LOAD_TIMING), read from the same open; the rest is work outside the stages.
//  - How much of the generation's files is resident in the page cache after the open, every
//    file dropped from the cache before it: an open that reads only what it must stays small.
// The figure also reports the machine's one-minute load average, read in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/disk_music_library.hpp"
#include "support/load_average.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSimilarPerTrack = 7;  // with by, on and in-genre: ten edges per track

std::int64_t track_total() {
  if (const char* given = std::getenv("OMBREL_BENCH_DISKLIB_TRACKS")) return std::strtoll(given, nullptr, 10);
  return bench_support::scaled<std::int64_t>(100'000, 1'000);
}

using bench_support::DiskMusicLibrary;
using bench_support::must;

const DiskMusicLibrary& library() {
  static const auto made = bench_support::build_disk_music_library("ombrel_disklib_bench_", track_total(), kSimilarPerTrack);
  return *made;
}

// The open with the loader's stage timing sent to a file, and the sum of the top-level stages
// it reports (the disk graph's own stages nest inside "disk_graph_load").
std::pair<double, double> timed_open(const fs::path& dir, const fs::path& log) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, STDERR_FILENO);
  ::setenv("OMBREL_LOAD_TIMING", "1", 1);
  const auto start = Clock::now();
  auto graph = ombrel::graph::io::load_file_with(dir, {});
  const double open = std::chrono::duration<double>(Clock::now() - start).count();
  ::unsetenv("OMBREL_LOAD_TIMING");
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  must(graph.has_value(), "open");
  double stages = 0;
  std::ifstream in(log);
  const std::regex line(R"(\[TIMING\] stage=(\S+) dur_ms=([0-9.]+))");
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    const std::string stage = match[1];
    if (stage.starts_with("dg.") || stage == "load_disk_dir_total") continue;
    stages += std::stod(match[2]) / 1000.0;
  }
  return {open, stages};
}

// Every regular file of the generation, dropped from the page cache.
std::vector<fs::path> evict(const fs::path& generation) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(generation)) {
    if (!entry.is_regular_file()) continue;
    files.push_back(entry.path());
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  return files;
}

// The share of the files' pages that are in the page cache.
double resident_share(const std::vector<fs::path>& files) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t resident = 0, total = 0;
  for (const fs::path& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    if (size > 0) {
      void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      std::vector<unsigned char> pages((size + page - 1) / page);
      ::mincore(bytes, size, pages.data());
      for (const unsigned char p : pages) resident += p & 1;
      total += pages.size();
      ::munmap(bytes, size);
    }
    ::close(fd);
  }
  return total == 0 ? 0 : static_cast<double>(resident) / static_cast<double>(total);
}

void bench_disk_open_vs_stages(benchmark::State& state) {
  const DiskMusicLibrary& lib = library();
  const fs::path dir = lib.graph_dir();
  const fs::path generation = ombrel::graph::storage::disk::resolve_snapshot(dir)->load_dir;
  double best_ratio = 1e9, open_ms = 0, stages_ms = 0;
  for (auto _ : state) {
    const auto [open, stages] = timed_open(dir, lib.root / "timing.log");
    if (open / stages < best_ratio) {
      best_ratio = open / stages;
      open_ms = open * 1e3;
      stages_ms = stages * 1e3;
    }
  }
  const std::vector<fs::path> files = evict(generation);
  (void)timed_open(dir, lib.root / "timing.log");
  state.counters["resident_after_open"] = resident_share(files);
  state.counters["open_ms"] = open_ms;
  state.counters["stages_ms"] = stages_ms;
  state.counters["loadavg_1m"] = bench_support::load_average();
  state.counters["FIGURE_disk_open_vs_stages"] = best_ratio;
}
BENCHMARK(bench_disk_open_vs_stages)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
