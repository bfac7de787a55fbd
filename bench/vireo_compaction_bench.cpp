// Thread compaction. FIGURE_compaction_vs_roundtrip: the median time of compact_discussion on a
// generated 2 MB pull request (300 comments, 60 files, 40 reviews) that needs every tier,
// divided by the median time of one parse plus one pretty dump of the same text; 20 runs of
// each, alternated so that both meet the same machine load. Limit: 8.
// growth_twice_the_thread: the time for a thread of twice the comments, files and reviews
// divided by the time for the thread (about 2 when compaction is linear).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/best_of.hpp"
#include "vireo/github/compact/discussion.hpp"

namespace {

using nlohmann::json;
namespace compact = vireo::github::compact;

constexpr int kRuns = 20;

std::string block_of(int lines, int width, char fill) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += fmt::format("{}{} {}", i == 0 ? "" : "\n", i, std::string(width, fill));
  return text;
}

json comment(int i) {
  return {{"author", fmt::format("user{}", i % 37)},
          {"author_association", i % 4 == 0 ? "MEMBER" : "NONE"},
          {"body", "Notes " + std::to_string(i) + "\n```cpp\n" + block_of(40, 60, 'c') + "\n```\n" + block_of(25, 90, 't')},
          {"created_at", fmt::format("2024-{:02}-{:02}T10:00:00Z", i % 12 + 1, i % 28 + 1)}};
}

json inline_comment(int i) {
  return {{"author", "reviewer"}, {"body", block_of(12, 120, 'r')}, {"diff_hunk", block_of(6, 40, 'h')},
          {"line", i}, {"path", fmt::format("src/file_{}.cpp", i % 60)}, {"replies", json::array()}};
}

// A pull request with `scale` times 300 comments, 60 files and 40 reviews of 3 inline comments.
std::string pull_request_text(int scale) {
  json pr = {{"body", block_of(300, 60, 'b')}, {"comments", json::array()}, {"files", json::array()},
             {"reviews", json::array()}, {"title", "A large pull request"}, {"comment_count", 300 * scale}};
  for (int i = 0; i < 300 * scale; ++i) pr["comments"].push_back(comment(i));
  for (int i = 0; i < 60 * scale; ++i) {
    pr["files"].push_back({{"additions", 120}, {"deletions", 20}, {"filename", fmt::format("src/file_{}.cpp", i)},
                           {"patch", block_of(140, 40, 'p')}});
  }
  for (int r = 0; r < 40 * scale; ++r) {
    pr["reviews"].push_back({{"author", fmt::format("reviewer{}", r)}, {"body", "Looks good"}, {"state", "COMMENTED"},
                             {"inline_comments", {inline_comment(3 * r), inline_comment(3 * r + 1), inline_comment(3 * r + 2)}}});
  }
  return pr.dump();
}

std::size_t compacted_size(const std::string& text) {
  const auto result = compact::compact_discussion(text, R"({"_n":0})");
  return result ? result->first.size() : 0;
}

std::size_t round_trip_size(const std::string& text) { return json::parse(text).dump(2).size(); }

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void bench_compaction_vs_roundtrip(benchmark::State& state) {
  const std::string text = pull_request_text(1);
  const auto checked = compact::compact_discussion(text, R"({"_n":0})");
  if (text.size() < 2'000'000 || !checked ||
      json::parse(checked->first)["_compaction"].get<std::string>().rfind("Budget compaction (tier 9).", 0) != 0) {
    state.SkipWithError("the generated thread is not a 2 MB thread that needs tier 9");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(compacted_size(text));
  std::vector<double> ours;
  std::vector<double> floor;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(bench_support::seconds_of([&] { benchmark::DoNotOptimize(compacted_size(text)); }));
    floor.push_back(bench_support::seconds_of([&] { benchmark::DoNotOptimize(round_trip_size(text)); }));
  }
  const std::string twice = pull_request_text(2);
  const auto [twice_seconds, once_seconds] = bench_support::best_seconds(
      5, [&] { benchmark::DoNotOptimize(compacted_size(twice)); }, [&] { benchmark::DoNotOptimize(compacted_size(text)); });
  state.counters["thread_bytes"] = static_cast<double>(text.size());
  state.counters["compaction_median_ms"] = median(ours) * 1e3;
  state.counters["roundtrip_median_ms"] = median(floor) * 1e3;
  state.counters["growth_twice_the_thread"] = twice_seconds / once_seconds;
  state.counters["FIGURE_compaction_vs_roundtrip"] = median(ours) / median(floor);
}
BENCHMARK(bench_compaction_vs_roundtrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
