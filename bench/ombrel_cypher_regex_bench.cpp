// The =~ comparison over a million short track titles with one pattern, as a WHERE filter runs
// it, beside its floor: RE2::FullMatch with one precompiled expression on the same texts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/values/tristate_comparison.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Truth;
using ombrel::datatypes::Value;
using ombrel::graph::languages::cypher::ast::ComparisonOp;
using ombrel::graph::languages::cypher::executor::evaluate_comparison_tristate;

const int kTitles = bench_support::scaled<int>(1'000'000, 10'000);
constexpr int kRounds = 5;
// FullMatch needs the expression to cover the whole text, hence the .* on both ends. "Blue Night
// Road" matches, and so does "Night" alone because .* may be empty, while "Blue River" does not.
constexpr const char* kPattern = ".*(Love|Night).*";

std::vector<Value> make_titles() {
  const char* words[] = {"Love", "Night", "Blue", "River", "Dance", "Heart", "Fire", "Rain", "Summer", "Road",
                         "the", "of", "my", "in", "Dream", "Light"};
  // The fixed seed gives the same titles on each run, so the expected match count and the timings
  // refer to the same texts.
  std::mt19937 rng(49);
  // Both bounds are inclusive: 0 to 15 covers the 16 words, and a change to the word list has to
  // change the upper bound with it.
  std::uniform_int_distribution<int> word(0, 15);
  std::uniform_int_distribution<int> length(1, 4);
  std::vector<Value> titles;
  titles.reserve(kTitles);
  for (int i = 0; i < kTitles; ++i) {
    std::string title = words[word(rng)];
    // The first word is already in place, so a drawn length of 3 appends two more and a length of
    // 1 appends none.
    for (int n = length(rng); n > 1; --n) title += std::string(" ") + words[word(rng)];
    titles.push_back(Value::string(title));
  }
  return titles;
}

// Passes the pattern as a plain Value with each title, so any compiling or looking up of the
// expression is part of the measured cost, unlike in count_full_match.
int count_compared(const std::vector<Value>& titles, const Value& pattern) {
  int matches = 0;
  for (const Value& title : titles) {
    const auto truth = evaluate_comparison_tristate(title, ComparisonOp::RegexMatch, pattern);
    // An error, or a truth value other than True, adds 0, as a WHERE filter would drop such a row.
    // A match adds 1 through the bool conversion.
    matches += truth.has_value() && *truth == Truth::True;
  }
  return matches;
}

int count_full_match(const std::vector<Value>& titles, const RE2& regex) {
  int matches = 0;
  for (const Value& title : titles) {
    const std::string_view text = title.as_string();
    // The piece is built from pointer and length over the text held by the Value, so no string is
    // copied within the floor.
    matches += RE2::FullMatch(re2::StringPiece(text.data(), text.size()), regex);
  }
  return matches;
}

void bench_regex_match(benchmark::State& state) {
  const std::vector<Value> titles = make_titles();
  const Value pattern = Value::string(kPattern);
  const RE2 regex(kPattern);
  const int expected = count_full_match(titles, regex);
  // Zero matches count as a failure as well, since two comparisons that reject everything would
  // otherwise agree.
  if (count_compared(titles, pattern) != expected || expected == 0) state.SkipWithError("the match counts disagree");
  for (auto _ : state) benchmark::DoNotOptimize(count_compared(titles, pattern));
  const auto [compared, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(count_compared(titles, pattern)); },
      [&] { benchmark::DoNotOptimize(count_full_match(titles, regex)); });
  state.counters["FIGURE_regex_match_vs_re2"] = compared / floor;
  state.counters["match_ns_per_text"] = compared * 1e9 / kTitles;
  state.counters["floor_ns_per_text"] = floor * 1e9 / kTitles;
  state.SetItemsProcessed(state.iterations() * kTitles);
}

}  // namespace

BENCHMARK(bench_regex_match)->Unit(benchmark::kMillisecond)->Iterations(3);
