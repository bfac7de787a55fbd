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

#include <fmt/format.h>

#include "support/load_average.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace mutation = ombrel::graph::mutation;
using Clock = std::chrono::steady_clock;

constexpr int kColumns = 20;
constexpr std::int64_t kEdgesPerTrack = 10;

std::int64_t track_total() {
  if (const char* given = std::getenv("OMBREL_BENCH_DISKLIB_TRACKS")) return std::strtoll(given, nullptr, 10);
  return 100'000;
}

void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what.c_str());
  std::abort();
}

// Tracks keyed by a text hash, with a title, a path and columns of three kinds.
DataFrame track_table(std::int64_t tracks) {
  DataFrame table;
  std::vector<std::optional<std::string>> hashes, titles, paths;
  for (std::int64_t i = 0; i < tracks; ++i) {
    hashes.push_back(fmt::format("{:016x}", static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull));
    titles.push_back(fmt::format("Track {}", i));
    paths.push_back(fmt::format("/music/{:03}/{}.mp3", i % 997, i));
  }
  must(table.add_column("content_hash", ColumnType::String, hashes).has_value(), "hash column");
  must(table.add_column("title", ColumnType::String, titles).has_value(), "title column");
  must(table.add_column("path", ColumnType::String, paths).has_value(), "path column");
  for (int c = 0; c < kColumns; ++c) {
    const std::string name = fmt::format("col_{}", c);
    if (c % 3 == 0) {
      std::vector<std::optional<std::int64_t>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back((i * 31 + c) % 100000);
      must(table.add_column(name, ColumnType::Int64, cells).has_value(), name);
    } else if (c % 3 == 1) {
      std::vector<std::optional<double>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(static_cast<double>((i * 17 + c) % 1000) / 7.0);
      must(table.add_column(name, ColumnType::Float64, cells).has_value(), name);
    } else {
      std::vector<std::optional<std::string>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(fmt::format("value {}", (i * 13 + c) % 5000));
      must(table.add_column(name, ColumnType::String, cells).has_value(), name);
    }
  }
  return table;
}

void add_named(DirGraph& graph, const char* type, std::int64_t count) {
  DataFrame table;
  std::vector<std::optional<std::string>> names;
  for (std::int64_t i = 0; i < count; ++i) names.push_back(fmt::format("{} {}", type, i));
  must(table.add_column("name", ColumnType::String, names).has_value(), type);
  must(mutation::add_nodes(graph, std::move(table), type, "name", std::nullopt, std::nullopt).has_value(), type);
}

// Each track by its artist, on its album, in its genre, and similar to seven other tracks.
std::vector<mutation::EdgeSpec> relationships(std::int64_t tracks) {
  const auto hash = [](std::int64_t i) {
    return Value::string(fmt::format("{:016x}", static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull));
  };
  std::vector<mutation::EdgeSpec> specs;
  specs.reserve(static_cast<std::size_t>(tracks * kEdgesPerTrack));
  for (std::int64_t i = 0; i < tracks; ++i) {
    specs.push_back({"Track", "Artist", "BY", hash(i), Value::string(fmt::format("Artist {}", i / 10)), {}});
    specs.push_back({"Track", "Album", "ON", hash(i), Value::string(fmt::format("Album {}", i / 12)), {}});
    specs.push_back({"Track", "Genre", "IN_GENRE", hash(i), Value::string(fmt::format("Genre {}", i % 120)), {}});
    for (std::int64_t k = 1; k <= kEdgesPerTrack - 3; ++k) {
      specs.push_back({"Track", "Track", "SIMILAR_TO", hash(i), hash((i * 7919 + k * 104729) % tracks),
                       {{"score", Value::float64(static_cast<double>(k) / 8.0)}}});
    }
  }
  return specs;
}

struct Library {
  fs::path root;
  ~Library() { (void)ombrel::graph::storage::disk::remove_tree(root); }
};

const Library& library() {
  static const auto made = [] {
    auto out = std::make_unique<Library>();
    out->root = *ombrel::graph::io::create_spill_dir("ombrel_disklib_bench_");
    const std::int64_t tracks = track_total();
    auto created = DirGraph::new_disk(out->root / "library");
    must(created.has_value(), "new_disk");
    auto graph = std::make_shared<DirGraph>(std::move(*created));
    must(mutation::add_nodes(*graph, track_table(tracks), "Track", "content_hash", "title", std::nullopt).has_value(),
         "tracks");
    add_named(*graph, "Artist", tracks / 10);
    add_named(*graph, "Album", tracks / 12);
    add_named(*graph, "Genre", 120);
    must(mutation::add_edges_from_specs(*graph, relationships(tracks)).has_value(), "relationships");
    must(ombrel::graph::io::save_graph_with(graph, out->root / "library").has_value(), "save");
    return out;
  }();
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
  const Library& lib = library();
  const fs::path dir = lib.root / "library";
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
