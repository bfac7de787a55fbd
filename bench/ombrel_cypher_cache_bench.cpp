// A parse-cache hit on a 2 KiB query (two MATCH patterns with inline maps, a WHERE of 20
// comparisons, 10 RETURN items, ORDER BY and LIMIT) against parsing the same text, in the same
// run. FIGURE_parse_cache_hit_vs_parse is the time ratio (goal at most 0.5): a hit is one hash,
// one lookup, one text comparison and one deep copy.
// limit parse_cache_hit_vs_parse <= 0.5
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parse_cache.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;

std::string generated_query() {
  std::string text =
      "MATCH (artist:Artist {name: 'Nina Simone', country: 'US', active: true})-[:PERFORMED {role: 'lead'}]->"
      "(track:Track {genre: 'jazz', explicit: false}), (track)-[:ON_ALBUM]->(album:Album {label: 'Colpix'})\n"
      "WHERE ";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) text += i % 3 == 0 ? "\n  OR " : " AND ";
    text += "track.feature_" + std::to_string(i) + (i % 2 == 0 ? " >= " : " < ") + std::to_string(i * 7) + ".5";
  }
  text += "\nRETURN ";
  for (int i = 0; i < 10; ++i) {
    if (i > 0) text += ", ";
    text += "track.property_" + std::to_string(i) + " * 2 + album.year AS column_" + std::to_string(i);
  }
  text += "\nORDER BY column_0 DESC, column_1\nLIMIT 25";
  while (text.size() < 2048) text += " ";
  return text;
}

// Thread CPU time, so that other load on the machine does not bend the ratio.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void bench_parse_cache_hit_vs_parse(benchmark::State& state) {
  const std::string text = generated_query();
  cypher::ParseCache cache(&cypher::parser::parse_cypher);
  const auto fresh = cypher::parser::parse_cypher(text);
  const auto first = cache.get(text);
  if (!fresh || !first || cypher::ast::debug_string(*fresh) != cypher::ast::debug_string(*first)) {
    state.SkipWithError(fresh ? "cached query differs" : fresh.error().message().c_str());
    return;
  }
  double hit = 0, parse = 0;
  for (auto _ : state) {
    // Each result is dropped inside its own timing, as a caller drops it.
    double start = cpu_seconds();
    {
      auto copy = cache.get(text);
      benchmark::DoNotOptimize(copy);
    }
    hit += cpu_seconds() - start;
    start = cpu_seconds();
    {
      auto parsed = cypher::parser::parse_cypher(text);
      benchmark::DoNotOptimize(parsed);
    }
    parse += cpu_seconds() - start;
  }
  if (cache.parse_count() != 1) state.SkipWithError("a hit parsed again");
  state.counters["query_bytes"] = static_cast<double>(text.size());
  state.counters["FIGURE_parse_cache_hit_vs_parse"] = hit / parse;
}
BENCHMARK(bench_parse_cache_hit_vs_parse)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
