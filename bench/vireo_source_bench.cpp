// Source reading: read_source of a 200,000-line file with an in-file search, beside its floor,
// reading the same file whole with std::ifstream and counting its lines. Beside the ratio: the
// growth from 100,000 lines to 200,000, which a linear reader keeps near 2. And list_source of
// a two-level tree, with the growth from 2,100 entries to 4,200.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/server/source/list_source.hpp"
#include "vireo/server/source/read_source.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
namespace source = vireo::server::source;

const int kLines = bench_support::scaled<int>(200000, 2000);
constexpr int kRounds = 7;

void write_lines(const fs::path& path, int lines) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < lines; ++i) out << fmt::format("    let value_{0} = compute_{0}(input, {0});\n", i);
}

std::size_t read_size(const fs::path& root, const char* file) {
  source::ReadOpts options;
  options.grep_context = 1;
  options.max_chars = 4096;
  // Matches calls whose number ends in 7, one line in ten: compute_7( and compute_17( match, while
  // compute_70( does not, because the parenthesis must follow the 7 directly.
  options.grep = "compute_[0-9]*7\\(";
  return source::read_source(file, {root.string()}, options).size();
}

// Holds the whole file in memory before counting; the empty braces stand for the end-of-stream
// iterator.
std::size_t lines_counted(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void bench_read_source_grep(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("vireo_source_bench_{}", getpid());
  fs::create_directories(root);
  write_lines(root / "whole.rs", kLines);
  write_lines(root / "half.rs", kLines / 2);
  // A good read must fill the 4096 characters that read_size allows. Even 2,000 lines hold 200
  // matches, each with a line of context on both sides, which is far more than that, so a shorter
  // result means the search did not work.
  if (read_size(root, "whole.rs") < 4096) state.SkipWithError("the read failed");
  for (auto _ : state) benchmark::DoNotOptimize(read_size(root, "whole.rs"));
  const auto [ours, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(read_size(root, "whole.rs")); },
      [&] { benchmark::DoNotOptimize(lines_counted(root / "whole.rs")); });
  // The whole file is timed again next to the half one, so that a change in machine load between
  // the two measurements does not skew the growth.
  const auto [twice, once] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(read_size(root, "whole.rs")); },
      [&] { benchmark::DoNotOptimize(read_size(root, "half.rs")); });
  state.counters["read_source_vs_ifstream_read"] = ours / floor;
  state.counters["growth_twice_the_lines"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// A tree of `dirs` directories of 20 files each.
void write_tree(const fs::path& root, int dirs) {
  // Each directory adds 21 entries, itself and its 20 files: 200 directories make 4,200 entries
  // and 100 make 2,100.
  for (int d = 0; d < dirs; ++d) {
    const fs::path dir = root / fmt::format("dir_{}", d);
    // Also creates `root` and its missing parents on the first pass, so callers need not.
    fs::create_directories(dir);
    for (int f = 0; f < 20; ++f) std::ofstream(dir / fmt::format("file_{}.txt", f)) << "x";
  }
}

std::size_t listed_size(const fs::path& root) {
  source::ListOpts options;
  // Two levels are needed to reach the files inside the dir_N directories; they make up 20 of
  // every 21 entries.
  options.depth = 2;
  return source::list_source({root.string()}, options).text.size();
}

void bench_list_source_tree(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("vireo_list_bench_{}", getpid());
  write_tree(root / "whole", 200);
  write_tree(root / "half", 100);
  for (auto _ : state) benchmark::DoNotOptimize(listed_size(root / "whole"));
  // Only growth is measured here; unlike the read benchmark, this one has no floor to compare
  // with.
  const auto [twice, once] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(listed_size(root / "whole")); },
      [&] { benchmark::DoNotOptimize(listed_size(root / "half")); });
  state.counters["growth_twice_the_entries"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
  // Removal errors are dropped, since the counters are already set by then.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

// One iteration is enough, because the repeated rounds run inside the body through best_seconds.
BENCHMARK(bench_read_source_grep)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_list_source_tree)->Unit(benchmark::kMillisecond)->Iterations(1);
