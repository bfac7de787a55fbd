// Source search: one grep call without a cap over a git repository of 2,000 files of 200 lines,
// beside its floor, `git grep -n --threads=1 -E` of the same pattern over the same tree, median
// of 5 each. Beside the ratio: the growth from 1,000 files to 2,000, which a linear search keeps
// near 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/server/git/run.hpp"
#include "vireo/server/source/grep.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr int kLines = 200;
constexpr int kRounds = 5;
constexpr const char* kPattern = "fn_[0-9]+\\(";

// A committed repository of `files` files, a quarter of whose lines call a function.
bool write_repository(const fs::path& repo, int files) {
  for (int f = 0; f < files; ++f) {
    const fs::path file = repo / fmt::format("mod_{}", f % 20) / fmt::format("file_{}.rs", f);
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    for (int line = 0; line < kLines; ++line) {
      if (line % 4 == 0) {
        out << fmt::format("    let value_{0} = fn_{0}(input, {1});\n", line, f);
      } else {
        out << fmt::format("    // step {} of the computation in file {}\n", line, f);
      }
    }
  }
  const std::string git = "git -C '" + repo.string() + "' ";
  const std::string commands = "git init -q '" + repo.string() + "' && " + git + "add -A && " + git +
                               "-c user.name=b -c user.email=b@b commit -qm tree";
  return std::system(commands.c_str()) == 0;
}

std::size_t line_count(const std::string& text) {
  return text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::size_t ours(const fs::path& repo) {
  const std::string text = vireo::server::source::grep({repo.string()}, kPattern, {});
  return line_count(text);
}

std::size_t git_grep(const fs::path& repo) {
  const std::array<std::string, 7> args{"-C", repo.string(), "grep", "-n", "--threads=1", "-E", kPattern};
  const auto ran = vireo::server::git::run(args, ".");
  return ran ? line_count(ran->standard_output) - 1 : 0;  // git ends its output with a newline
}

template <class Work>
double median_seconds(Work&& work) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) times.push_back(bench_support::seconds_of(work));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void bench_grep_tree(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("vireo_grep_bench_{}", getpid());
  if (!write_repository(root / "whole", kFiles) || !write_repository(root / "half", kFiles / 2)) {
    state.SkipWithError("the repositories could not be made");
  }
  const std::size_t found = ours(root / "whole");
  if (found != git_grep(root / "whole") || found != std::size_t{kFiles} * kLines / 4) {
    state.SkipWithError("the match counts disagree");
  }
  for (auto _ : state) benchmark::DoNotOptimize(ours(root / "whole"));
  const double ours_seconds = median_seconds([&] { benchmark::DoNotOptimize(ours(root / "whole")); });
  const double git_seconds = median_seconds([&] { benchmark::DoNotOptimize(git_grep(root / "whole")); });
  const double half_seconds = median_seconds([&] { benchmark::DoNotOptimize(ours(root / "half")); });
  state.counters["FIGURE_grep_vs_git_grep"] = ours_seconds / git_seconds;
  state.counters["growth_twice_the_files"] = ours_seconds / half_seconds;
  state.counters["matching_lines"] = static_cast<double>(found);
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

BENCHMARK(bench_grep_tree)->Unit(benchmark::kMillisecond)->Iterations(1);
