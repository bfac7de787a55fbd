// Source search: one grep call without a cap over a git repository of 2,000 files of 200 lines,
// beside its floor, `git grep -n --threads=1 -E` of the same pattern over the same tree, median
// of 5 each. Beside the ratio: the growth from 1,000 files to 2,000, which a linear search keeps
// near 2.
// Beside it, one 180 MB log of 3 million lines, each holding the word searched: the tool's grep
// for its first 50 matches, and a full scan for a word no line holds, each over a plain line search
// of the file (64 KiB reads, lines split at "\n", a substring search in each) doing the same work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/git/run.hpp"
#include "vireo/server/source/grep.hpp"
#include "support/scale.hpp"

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
  const auto ran = vireo::git::run(args, ".");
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

const std::size_t kLogLines = bench_support::scaled<std::size_t>(3'000'000, 30'000);
constexpr int kLogRounds = 7;
constexpr int kFirstBatch = 10;  // calls timed together for the first matches

// A service log of `kLogLines` lines of about 60 bytes, every one holding "needle".
bool write_log(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  std::string block;
  for (std::size_t n = 0; n < kLogLines; ++n) {
    fmt::format_to(std::back_inserter(block), "18:{:02}:{:02}.{:03} INFO thread-{} needle req {} {}ms\n", n / 60000 % 60,
                   n / 1000 % 60, n % 1000, n % 16, n, n % 997);
    if (block.size() > (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
  return static_cast<bool>(out);
}

// The plain line search: the number of lines of `file` holding `word`, stopping at the `cap`-th.
std::size_t plain_search(const fs::path& file, std::string_view word, std::size_t cap) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> block(65536);
  std::string carry;
  std::size_t found = 0;
  for (ssize_t got; found < cap && (got = ::read(fd, block.data(), block.size())) > 0;) {
    std::string_view bytes(block.data(), static_cast<std::size_t>(got));
    for (std::size_t end; found < cap && (end = bytes.find('\n')) != std::string_view::npos;) {
      std::string_view line = bytes.substr(0, end);
      if (!carry.empty()) {
        carry.append(line);
        line = carry;
      }
      if (line.find(word) != std::string_view::npos) ++found;
      carry.clear();
      bytes.remove_prefix(end + 1);
    }
    carry.append(bytes);
  }
  ::close(fd);
  return found;
}

std::size_t grep_log(const fs::path& dir, const char* word, std::optional<std::uint64_t> cap) {
  vireo::server::source::GrepOpts options;
  options.max_results = cap;
  const std::string text = vireo::server::source::grep({dir.string()}, word, options);
  return text.starts_with("No matches") ? 0 : line_count(text) - (cap ? 2 : 0);  // the cap note and its blank line
}

void bench_grep_log(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("vireo_grep_log_bench_{}", getpid());
  fs::create_directories(dir);
  const fs::path log = dir / "service.log";
  if (!write_log(log)) state.SkipWithError("the log could not be written");
  if (grep_log(dir, "needle", 50) != 50 || plain_search(log, "needle", 50) != 50 ||
      grep_log(dir, "haystack", std::nullopt) != 0 || plain_search(log, "haystack", SIZE_MAX) != 0) {
    state.SkipWithError("the match counts disagree");
  }
  for (auto _ : state) benchmark::DoNotOptimize(grep_log(dir, "needle", 50));
  // Processor time of the calling thread, the kernel's share included, over a batch of calls: a
  // call of some tens of microseconds is otherwise at the mercy of whatever else the machine
  // runs, and the batch makes the reading of that clock a small part of each figure.
  const auto batch = [](auto&& call) {
    return [call] {
      for (int n = 0; n < kFirstBatch; ++n) benchmark::DoNotOptimize(call());
    };
  };
  const auto first = bench_support::best_thread_cpu_seconds(
      kLogRounds * 20, batch([&] { return grep_log(dir, "needle", 50); }),
      batch([&] { return plain_search(log, "needle", 50); }));
  const auto full = bench_support::best_thread_cpu_seconds(
      kLogRounds, [&] { benchmark::DoNotOptimize(grep_log(dir, "haystack", std::nullopt)); },
      [&] { benchmark::DoNotOptimize(plain_search(log, "haystack", SIZE_MAX)); });
  state.counters["FIGURE_grep_first_50_vs_plain_search"] = first.first / first.second;
  state.counters["FIGURE_grep_full_scan_vs_plain_search"] = full.first / full.second;
  state.counters["grep_first_50_us"] = first.first / kFirstBatch * 1e6;
  state.counters["grep_full_scan_ms"] = full.first * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_grep_log)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_grep_tree)->Unit(benchmark::kMillisecond)->Iterations(1);
