// Parsing the tokens of a generated 64 KiB RETURN list (arithmetic, comparisons, property
// accesses, calls and literals in many items) against tokenizing the same text, in the same
// run. FIGURE_cypher_parse_vs_tokenize is the time ratio (goal at most 5); the parse includes
// building the parser state from the tokens.
// limit cypher_parse_vs_tokenize <= 5
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>

#include "ombrel/graph/languages/cypher/parser/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/tokenizer.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;

constexpr std::size_t kQueryBytes = 64 * 1024;

std::string generated_return_list() {
  std::string text = "RETURN ";
  for (std::size_t i = 0; text.size() < kQueryBytes; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) text += ", ";
    switch (i % 6) {
      case 0: text += "n.age * 2 + " + n + " - m.rank / 3"; break;
      case 1: text += "toUpper(n.name) + ' #" + n + "'"; break;
      case 2: text += "n.score >= 3.5 AND n.year < " + n + " OR NOT m.flag"; break;
      case 3: text += "coalesce(n.alias, $fallback, 'none')"; break;
      case 4: text += "[1, 2.5, 'x', size(n.tags)][0]"; break;
      default: text += "count(DISTINCT m.genre) % 7"; break;
    }
    text += " AS c" + n;
  }
  return text;
}

// Thread CPU time, so that other load on the machine does not bend the ratio.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::size_t parse_items(const cypher::TokenizedQuery& tokens) {
  cypher::parser::CypherParser p(tokens);
  p.pos = 1;  // past RETURN
  const auto items = cypher::parser::parse_return_items(p);
  return items && p.at_end() ? items->size() : 0;
}

void bench_cypher_parse_vs_tokenize(benchmark::State& state) {
  const std::string text = generated_return_list();
  const auto tokens = cypher::tokenize_cypher_with_positions(text);
  if (!tokens || parse_items(*tokens) < 1000) {
    state.SkipWithError("the generated RETURN list does not parse");
    return;
  }
  double parse = 0, tokenize = 0;
  for (auto _ : state) {
    double start = cpu_seconds();
    benchmark::DoNotOptimize(parse_items(*tokens));
    parse += cpu_seconds() - start;
    start = cpu_seconds();
    auto again = cypher::tokenize_cypher_with_positions(text);
    benchmark::DoNotOptimize(again);
    tokenize += cpu_seconds() - start;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens->tokens.size());
  state.counters["FIGURE_cypher_parse_vs_tokenize"] = parse / tokenize;
}
BENCHMARK(bench_cypher_parse_vs_tokenize)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
