// The scalar function library per row. `abs($x)` evaluated a million times beside its floor,
// `-$x`: the same parameter read and one integer operation without a function call, so the
// ratio is what dispatch costs. And text_match_regex(s, $p, 'i') over a million 200-character
// texts beside RE2::PartialMatch with one precompiled expression on the same texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace cypher = ombrel::graph::languages::cypher;
using cypher::executor::CypherExecutor;
using cypher::executor::QueryParams;
using cypher::executor::ResultRow;

const int kCalls = bench_support::scaled<int>(1'000'000, 10'000);
const int kTexts = bench_support::scaled<int>(1'000'000, 10'000);
constexpr std::size_t kTextLength = 200;
constexpr int kRounds = 7;
constexpr const char* kPattern = "night (river|rain)";

// The best of kRounds thread processor times of `work` and of `floor`: both stay on this
// thread, and other processes preempting it then distort the ratio less.
template <class Work, class Floor>
std::pair<double, double> best_cpu_seconds(Work&& work, Floor&& floor) {
  // The clock is passed in as a generic lambda because the two closures differ in type. The pair
  // comes back with the work first and the floor second, the order in which the callers unpack it.
  return bench_support::best_measured(
      kRounds, [](auto& run) { return bench_support::thread_cpu_seconds_of(run); }, work, floor);
}

// Parses the text as the single item of a RETURN clause and hands that item's expression back by
// value, so it outlives the parsed query. The text must parse, since the result is dereferenced
// directly.
cypher::ast::Expression returned(const char* text) {
  auto query = cypher::parser::parse_cypher(std::string("RETURN ") + text);
  return std::get<cypher::ast::ReturnClause>(query->clauses.front().form).items.front().expression;
}

// The row stays empty because the expressions passed here read only $x. The sum gives the caller a
// check: a failed or non-integer evaluation adds nothing to it.
std::int64_t integer_sum(const CypherExecutor& executor, const cypher::ast::Expression& expr) {
  const ResultRow row;
  std::int64_t sum = 0;
  for (int i = 0; i < kCalls; ++i) {
    const auto value = executor.evaluate_expression(expr, row);
    if (value.has_value() && value->is(Kind::Int64)) sum += value->as_int64();
  }
  return sum;
}

void bench_dispatch_abs(benchmark::State& state) {
  const DirGraph graph;
  QueryParams params;
  // A negative value lets the two expressions agree: abs(-7) and -(-7) are both 7, so a million
  // calls sum to 7,000,000 either way. With 7 the sums would be 7,000,000 and -7,000,000.
  params["x"] = Value::int64(-7);
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const auto call = returned("abs($x)");
  const auto negate = returned("-$x");
  if (integer_sum(executor, call) != integer_sum(executor, negate)) state.SkipWithError("the two loops disagree");
  for (auto _ : state) benchmark::DoNotOptimize(integer_sum(executor, call));
  // The reported figures come from this measurement, not from the benchmark loop above, which runs
  // its body once.
  const auto [called, floor] = best_cpu_seconds(
      [&] { benchmark::DoNotOptimize(integer_sum(executor, call)); },
      [&] { benchmark::DoNotOptimize(integer_sum(executor, negate)); });
  state.counters["FIGURE_dispatch_abs_vs_negate"] = called / floor;
  // Seconds become nanoseconds per call: 0.05 s over 1,000,000 calls is 50 ns.
  state.counters["abs_ns_per_call"] = called * 1e9 / kCalls;
  state.counters["negate_ns_per_call"] = floor * 1e9 / kCalls;
}

// Lower-case words, some capitalised, cut to kTextLength bytes.
std::vector<Value> make_texts() {
  const char* words[] = {"Love", "night", "Blue", "river", "Dance", "heart", "Fire", "rain", "summer", "Road",
                         "the", "of", "my", "in", "Dream", "light", "NIGHT", "River"};
  std::mt19937 rng(54);
  // Both bounds are included, so 17 is the last index of the 18 words; the range must follow any
  // change to the list.
  std::uniform_int_distribution<int> word(0, 17);
  std::vector<Value> texts;
  texts.reserve(kTexts);
  for (int i = 0; i < kTexts; ++i) {
    std::string text;
    while (text.size() < kTextLength) text += std::string(words[word(rng)]) + " ";
    // The last word can overshoot and is then cut: at 198 bytes, adding "night " gives 204, of
    // which 200 stay.
    text.resize(kTextLength);
    texts.push_back(Value::string(std::move(text)));
  }
  return texts;
}

int matches_through_function(const CypherExecutor& executor, const cypher::ast::Expression& expr,
                             const std::vector<Value>& texts) {
  ResultRow row;
  // One entry is made up front and overwritten for each text, so no name is inserted per row. The
  // loop relies on s being the first entry.
  row.projected.insert("s", Value());
  int matched = 0;
  for (const Value& text : texts) {
    row.projected.entries.front().second = text;
    const auto value = executor.evaluate_expression(expr, row);
    if (value.has_value() && value->is(Kind::Boolean) && value->as_boolean()) ++matched;
  }
  return matched;
}

int matches_direct(const RE2& regex, const std::vector<Value>& texts) {
  int matched = 0;
  for (const Value& text : texts) {
    const std::string_view subject = text.as_string();
    // The match may lie anywhere in the text, and StringPiece carries only a pointer and a length,
    // so this loop copies no text.
    if (RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), regex)) ++matched;
  }
  return matched;
}

void bench_regex_function(benchmark::State& state) {
  const DirGraph graph;
  QueryParams params;
  params["p"] = Value::string(kPattern);
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const auto expr = returned("text_match_regex(s, $p, 'i')");
  const std::vector<Value> texts = make_texts();
  // The (?i) prefix matches the 'i' argument of the function. Without it a text whose only hit is
  // "NIGHT River" would not count here.
  const RE2 regex(std::string("(?i)") + kPattern);
  const int expected = matches_direct(regex, texts);
  // Equal counts of zero would prove nothing about matching, so zero is refused as well.
  if (expected == 0 || matches_through_function(executor, expr, texts) != expected) {
    state.SkipWithError("the two loops disagree");
  }
  for (auto _ : state) benchmark::DoNotOptimize(matches_through_function(executor, expr, texts));
  const auto [through, floor] = best_cpu_seconds(
      [&] { benchmark::DoNotOptimize(matches_through_function(executor, expr, texts)); },
      [&] { benchmark::DoNotOptimize(matches_direct(regex, texts)); });
  state.counters["FIGURE_regex_cached_vs_direct"] = through / floor;
  state.counters["function_ns_per_row"] = through * 1e9 / kTexts;
  state.counters["direct_ns_per_row"] = floor * 1e9 / kTexts;
}

}  // namespace

BENCHMARK(bench_dispatch_abs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_regex_function)->Unit(benchmark::kMillisecond)->Iterations(1);
