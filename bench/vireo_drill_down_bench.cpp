// Element drill-down over the element cache.
// FIGURE_grep_drill_down_vs_scan: one grep retrieval (context 3) of an "overflow" element of
// 40,000 lines of 60 bytes, every 50th line a hit, divided by its floor, the bare scan of the
// same text: split into lines and each line matched by RE2; best of 7 each, alternated.
// growth_twice_the_element: the retrieval of an element of twice the lines divided by the one
// above (about 2 when a retrieval is linear in the element).
// growth_nested_quantifier: a grep of "(a*)*b" over 200,000 "a"s divided by the same over
// 100,000 (about 2, since the agent's pattern runs in linear time, where backtracking would not
// end).
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/best_of.hpp"
#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/element_cache.hpp"
#include "support/scale.hpp"

namespace {

using nlohmann::json;
using vireo::github::ElementCache;

const int kLines = bench_support::scaled<int>(40'000, 400);
constexpr int kRounds = 7;
constexpr const char* kPattern = "needle [0-9]+";

std::string element_text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const std::string line = i % 50 == 0 ? fmt::format("needle {} ", i) : fmt::format("line {} ", i);
    text += line + std::string(60 - line.size(), 'x') + (i + 1 < lines ? "\n" : "");
  }
  return text;
}

void store_overflow(ElementCache& cache, std::uint64_t number, const std::string& text) {
  cache.store_fetch("a/b", number, json{{"overflow", {{"type", "overflow"}, {"content", text}}}}.dump());
}

std::size_t grep_size(const ElementCache& cache, std::uint64_t number, const std::string& pattern) {
  return cache.retrieve("a/b", number, "overflow", std::nullopt, pattern, 3).size();
}

std::size_t scanned_hits(const std::string& text, const RE2& pattern) {
  std::size_t hits = 0;
  for (const std::string_view line : vireo::github::compact::detail::split_lines(text)) {
    if (RE2::PartialMatch(line, pattern)) ++hits;
  }
  return hits;
}

void bench_grep_drill_down(benchmark::State& state) {
  ElementCache cache;
  const std::string once = element_text(kLines);
  store_overflow(cache, 1, once);
  store_overflow(cache, 2, element_text(2 * kLines));
  store_overflow(cache, 3, std::string(100'000, 'a'));
  store_overflow(cache, 4, std::string(200'000, 'a'));
  const RE2 pattern(kPattern);
  const auto matches = json::parse(cache.retrieve("a/b", 1, "overflow", std::nullopt, kPattern, 3))["matches"];
  const auto hits = static_cast<std::size_t>(kLines / 50);
  if (matches.size() != hits || scanned_hits(once, pattern) != hits) {
    state.SkipWithError("the retrieval does not find every hit once");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(grep_size(cache, 1, kPattern));
  const auto [ours, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(grep_size(cache, 1, kPattern)); },
      [&] { benchmark::DoNotOptimize(scanned_hits(once, pattern)); });
  const auto [twice, again] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(grep_size(cache, 2, kPattern)); },
      [&] { benchmark::DoNotOptimize(grep_size(cache, 1, kPattern)); });
  const auto [nested_twice, nested] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(grep_size(cache, 4, "(a*)*b")); },
      [&] { benchmark::DoNotOptimize(grep_size(cache, 3, "(a*)*b")); });
  state.counters["FIGURE_grep_drill_down_vs_scan"] = ours / floor;
  state.counters["growth_twice_the_element"] = twice / again;
  state.counters["growth_nested_quantifier"] = nested_twice / nested;
  state.counters["element_bytes"] = static_cast<double>(once.size());
}

}  // namespace

BENCHMARK(bench_grep_drill_down)->Unit(benchmark::kMillisecond)->Iterations(1);
