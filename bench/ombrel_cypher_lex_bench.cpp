// Tokenizing a generated 1 MiB Cypher query (keywords, names, strings with escapes, numbers,
// operators, comments) against its floor, decoding the same bytes into a std::u32string, in
// the same run. FIGURE_cypher_tokenize_vs_decode is the time ratio (goal at most 8).
// limit cypher_tokenize_vs_decode <= 8
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>

#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/graph/languages/cypher/tokenizer.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;

constexpr std::size_t kQueryBytes = 1 << 20;

std::string generated_query() {
  std::string text;
  for (std::size_t i = 0; text.size() < kQueryBytes; ++i) {
    const std::string n = std::to_string(i);
    text += "MATCH (p" + n + ":Person {name: 'Zoë \\'" + n + "\\'\\n'})-[:KNOWS*1..3]->(q:`Other Label`)\n";
    text += "WHERE p" + n + ".age >= " + n + " AND q.score <> 1.5e3 OR q.title STARTS WITH \"Dr.\"\n";
    text += "  AND $limit" + n + " > size(q.tags) // trailing comment\n";
    text += "RETURN p" + n + ".name AS name, count(DISTINCT q) * 2 + 0.25 AS weight ORDER BY name DESC;\n";
  }
  return text;
}

// Thread CPU time, so that other load on the machine does not bend the ratio.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void bench_cypher_tokenize_vs_decode(benchmark::State& state) {
  const std::string text = generated_query();
  const auto check = cypher::tokenize_cypher_with_positions(text);
  if (!check || check->tokens.size() < 100000) {
    state.SkipWithError(check ? "too few tokens" : check.error().c_str());
    return;
  }
  double tokenize = 0, decode = 0;
  for (auto _ : state) {
    double start = cpu_seconds();
    auto tokens = cypher::tokenize_cypher_with_positions(text);
    benchmark::DoNotOptimize(tokens);
    tokenize += cpu_seconds() - start;
    start = cpu_seconds();
    auto chars = ombrel::datatypes::codec::decode_valid_utf8(text);
    benchmark::DoNotOptimize(chars);
    decode += cpu_seconds() - start;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(check->tokens.size());
  state.counters["FIGURE_cypher_tokenize_vs_decode"] = tokenize / decode;
}
BENCHMARK(bench_cypher_tokenize_vs_decode)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
