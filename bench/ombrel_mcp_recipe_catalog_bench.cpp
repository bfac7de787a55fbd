// Reading the recipe catalog at boot: RecipeCatalog::from_manifest_value over 1,200 stored
// queries, beside its floor, the engine's parse of the same Cypher texts alone, measured in the
// same run. Every text is distinct and there are more than the parse cache holds, so both sides
// parse every query. Beside the ratio: the growth from half the queries to all of them, which
// should stay near 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"

namespace {

using common::json::Value;
using ombrel_mcp::recipe_queries::RecipeCatalog;

constexpr int kRounds = 5;
constexpr int kQueriesPerRecipe = 4;
constexpr int kWholeRecipes = 300;

std::string cypher_of(int recipe, int query) {
  return fmt::format(
      "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE g.name = $genre AND t.bpm > {} RETURN t.title AS title, "
      "t.bpm AS bpm ORDER BY bpm DESC LIMIT $limit",
      recipe * kQueriesPerRecipe + query);
}

Value parameters_schema() {
  return *Value::parse(R"({"type": "object", "additionalProperties": false, "required": ["genre", "limit"],
      "properties": {"genre": {"type": "string", "description": "Genre name."},
                     "limit": {"type": "integer", "minimum": 1, "maximum": 199}}})");
}

// The `cypher_recipes` value of `recipes` recipes, and every Cypher text it holds.
struct Section {
  Value value;
  std::vector<std::string> texts;
};

Section section_of(int recipes) {
  Section section;
  const Value schema = parameters_schema();
  Value::Object entries;
  for (int r = 0; r < recipes; ++r) {
    Value::Object queries;
    for (int q = 0; q < kQueriesPerRecipe; ++q) {
      section.texts.push_back(cypher_of(r, q));
      queries.emplace_back(fmt::format("query_{}", q),
                           Value::object({{"description", Value::string("Tracks of one genre above a tempo.")},
                                          {"cypher", Value::string(section.texts.back())},
                                          {"parameters", schema}}));
    }
    entries.emplace_back(fmt::format("recipe_{:04}", r),
                         Value::object({{"description", Value::string("A group of genre queries.")},
                                        {"queries", Value::object(std::move(queries))}}));
  }
  section.value = Value::object(std::move(entries));
  return section;
}

std::size_t load(const Section& section) {
  auto catalog = RecipeCatalog::from_manifest_value(&section.value);
  if (!catalog) {
    std::fprintf(stderr, "catalog failed: %s\n", catalog.error().render().c_str());
    std::abort();
  }
  return catalog->recipes.size();
}

void parse_all(const Section& section) {
  for (const auto& text : section.texts) {
    benchmark::DoNotOptimize(ombrel::graph::languages::cypher::parser::parse_cypher(text).value());
  }
}

void bench_recipe_catalog(benchmark::State& state) {
  const Section whole = section_of(kWholeRecipes);
  const Section half = section_of(kWholeRecipes / 2);
  if (load(whole) != static_cast<std::size_t>(kWholeRecipes)) {
    state.SkipWithError("the catalog lost recipes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(load(whole));
  const auto [load_seconds, parse_seconds] =
      bench_support::best_thread_cpu_seconds(kRounds, [&] { load(whole); }, [&] { parse_all(whole); });
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(kRounds, [&] { load(whole); }, [&] { load(half); });
  state.counters["load_ms"] = load_seconds * 1e3;
  state.counters["parse_ms"] = parse_seconds * 1e3;
  state.counters["FIGURE_recipe_catalog_vs_parse"] = load_seconds / parse_seconds;
  state.counters["growth_twice_the_queries"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_recipe_catalog)->Unit(benchmark::kMillisecond)->Iterations(1);
