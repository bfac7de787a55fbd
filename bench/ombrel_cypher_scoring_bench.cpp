// The embedding and text scores per row. vector_score(n, 'emb', $q) over 100,000 nodes of a
// 48-dimension cosine store beside a hand-written loop over the same store that computes each
// cosine in float with the query norm computed once; and text_bm25(n, 'summary', 'jazz
// piano') over 100,000 indexed nodes beside TextIndex::score for each node with the terms
// prepared once. The ratios are what the row path adds: dispatch, the cache hit and lookups;
// rand() on the same rows shows what reaching the utility family costs by itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;
namespace cypher = ombrel::graph::languages::cypher;
namespace algorithms = ombrel::graph::algorithms;
using cypher::executor::CypherExecutor;
using cypher::executor::QueryParams;
using cypher::executor::ResultRow;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(100'000, 1'000);
constexpr std::size_t kDimension = 48;
constexpr int kRounds = 7;

template <class Work, class Floor>
std::pair<double, double> best_cpu_seconds(Work&& work, Floor&& floor) {
  return bench_support::best_thread_cpu_seconds(kRounds, work, floor);
}

// Parses the text as the only item of a RETURN clause and returns a copy of its expression, which
// outlives the parsed query. The result of the parse is not tested, so the text must be a valid
// expression.
cypher::ast::Expression returned(const char* text) {
  auto query = cypher::parser::parse_cypher(std::string("RETURN ") + text);
  return std::get<cypher::ast::ReturnClause>(query->clauses.front().form).items.front().expression;
}

// kNodes Track nodes whose summaries are a few words of a small vocabulary.
DirGraph track_graph() {
  DirGraph graph;
  const InternedKey track = InternedKey::from_name("Track");
  const InternedKey summary = InternedKey::from_name("summary");
  (void)graph.interner.try_register(track, "Track");
  (void)graph.interner.try_register(summary, "summary");
  const char* words[] = {"jazz", "piano", "rock", "guitar", "slow", "night", "live", "trio", "blues", "band"};
  // A fixed seed makes each call build the same graph, so both benchmarks see the same summaries.
  std::mt19937 rng(56);
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    std::string text;
    // Draws 8 words with repetition from the 10, so a summary may hold a query term several times
    // or not at all.
    for (int w = 0; w < 8; ++w) text += std::string(words[rng() % 10]) + " ";
    ombrel::graph::storage::PropertyStorage properties;
    properties.replace_all({{summary, Value::string(text)}});
    const auto node = graph.backend.add_node(
        ombrel::graph::dir_graph::NodeData{Value::int64(i), Value::null(), track, std::move(properties)});
    graph.type_indices.push_to_type("Track", *node);
  }
  return graph;
}

// Sums the Float64 results of `expr` with n bound to every node in turn.
double row_sum(const CypherExecutor& executor, const cypher::ast::Expression& expr) {
  ResultRow row;
  // The binding is inserted once and then only its node number is overwritten. This keeps the cost
  // of building a row out of the per-node time, and front() is valid because n is the single
  // entry.
  row.nodes.insert("n", 0);
  double sum = 0;
  for (std::uint32_t node = 0; node < kNodes; ++node) {
    row.nodes.entries.front().second = node;
    const auto value = executor.evaluate_expression(expr, row);
    // Errors and values of another kind add nothing. They show up only as a difference from the
    // sum of the matching loop, which is why the benchmarks compare sums before timing.
    if (value.has_value() && value->is(Kind::Float64)) sum += value->as_float64();
  }
  return sum;
}

// The time per row of rand(), the cheapest call of the utility family.
double utility_call_ns(const CypherExecutor& executor) {
  const auto call = returned("rand()");
  // There is no loop to compare with here, so the floor is an empty function and only the first
  // time is used.
  const double seconds = best_cpu_seconds([&] { benchmark::DoNotOptimize(row_sum(executor, call)); }, [] {}).first;
  return seconds * 1e9 / kNodes;
}

// The floor for vector_score: the query norm is computed once up front and the norm of each
// embedding is read from the store, leaving one dot product and one division per node.
double cosine_loop(const ombrel::graph::schema::EmbeddingStore& store, const std::vector<float>& query) {
  float query_squares = 0;
  for (const float x : query) query_squares += x * x;
  const float query_norm = std::sqrt(query_squares);
  double sum = 0;
  for (std::uint32_t node = 0; node < kNodes; ++node) {
    const auto embedding = store.get_embedding_with_norm(node);
    // A node without an embedding is passed over, so it contributes nothing to the sum.
    if (!embedding) continue;
    float dot = 0;
    for (std::size_t i = 0; i < kDimension; ++i) dot += query[i] * embedding->values[i];
    const float denominator = embedding->norm * query_norm;
    // A zero vector has no direction, so its score is taken as 0 rather than the result of a
    // division by zero.
    sum += denominator > 0 ? dot / denominator : 0.0f;
  }
  return sum;
}

void bench_vector_score_rows(benchmark::State& state) {
  DirGraph graph = track_graph();
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(kDimension, "cosine"));
  std::mt19937 rng(48);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<float> vector(kDimension);
  for (std::uint32_t node = 0; node < kNodes; ++node) {
    for (float& x : vector) x = unit(rng);
    (void)store->set_embedding(node, vector);
  }
  // The key pairs the node type with the property name that the query passes to vector_score, so
  // 'emb' there and "emb" here must agree.
  graph.embeddings[{"Track", "emb"}] = store;
  std::vector<float> query(kDimension);
  std::vector<Value> query_items;
  for (float& x : query) {
    // The same drawn float goes into the query of the loop and, widened without loss to Float64,
    // into the parameter $q, so both sides score against an identical vector.
    x = unit(rng);
    query_items.push_back(Value::float64(x));
  }
  QueryParams params;
  params["q"] = Value::list(std::move(query_items));
  const auto call = returned("vector_score(n, 'emb', $q)");
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  // The two sides may round differently, so the sums are compared with a tolerance. Over 100,000
  // nodes, 1e-3 leaves an average of 1e-8 per node. This call also runs before the timing, so
  // anything the executor keeps between calls is already in place.
  if (std::abs(row_sum(executor, call) - cosine_loop(*store, query)) > 1e-3) state.SkipWithError("the loops disagree");
  for (auto _ : state) benchmark::DoNotOptimize(row_sum(executor, call));
  const auto [rows, floor] = best_cpu_seconds([&] { benchmark::DoNotOptimize(row_sum(executor, call)); },
                                              [&] { benchmark::DoNotOptimize(cosine_loop(*store, query)); });
  state.counters["FIGURE_vector_score_row_vs_loop"] = rows / floor;
  state.counters["row_ns_per_node"] = rows * 1e9 / kNodes;
  state.counters["loop_ns_per_node"] = floor * 1e9 / kNodes;
  state.counters["rand_ns_per_node"] = utility_call_ns(executor);
}

// The floor for text_bm25: the query is prepared once and its terms are reused for all nodes, so
// the loop itself does nothing but score.
double bm25_loop(const algorithms::TextIndexStore& store, const char* query) {
  const algorithms::TextIndexRead read = store.read();
  const auto terms = read.index->prepare_query(query);
  double sum = 0;
  for (std::uint32_t node = 0; node < kNodes; ++node) sum += read.index->score(node, terms);
  return sum;
}

void bench_text_bm25_rows(benchmark::State& state) {
  DirGraph graph = track_graph();
  // The store is entered with an empty TextIndex, and the refresh that follows has to run before
  // any scoring. The check for a zero floor sum below would catch an index that was left empty.
  graph.text_indexes[{"Track", "summary"}] = std::make_shared<algorithms::TextIndexStore>(
      "summary", algorithms::text_index::TextIndex{}, 0, ombrel::graph::IndexFreshness(1000));
  algorithms::refresh_text_index(graph, "Track", "summary");
  const algorithms::TextIndexStore* store = algorithms::text_index_store(graph, "Track", "summary");
  const auto call = returned("text_bm25(n, 'summary', 'jazz piano')");
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const double floor_sum = bm25_loop(*store, "jazz piano");
  const double through = row_sum(executor, call);
  // The tolerance is relative because the size of a BM25 sum depends on the texts and the node
  // count: a floor of 200,000 allows a difference of 0.2. A floor of 0 is refused, as two sides
  // that score nothing would agree.
  if (floor_sum == 0 || std::abs(through - floor_sum) > 1e-6 * floor_sum) {
    state.SkipWithError("the loops disagree");
  }
  for (auto _ : state) benchmark::DoNotOptimize(row_sum(executor, call));
  const auto [rows, floor] = best_cpu_seconds([&] { benchmark::DoNotOptimize(row_sum(executor, call)); },
                                              [&] { benchmark::DoNotOptimize(bm25_loop(*store, "jazz piano")); });
  state.counters["FIGURE_text_bm25_row_vs_score"] = rows / floor;
  state.counters["row_ns_per_node"] = rows * 1e9 / kNodes;
  state.counters["score_ns_per_node"] = floor * 1e9 / kNodes;
  // Measured with the same executor and rows, so subtracting it from the row time shows roughly
  // what the scoring call costs beyond evaluating a cheap function.
  state.counters["rand_ns_per_node"] = utility_call_ns(executor);
}

}  // namespace

// One iteration is enough because the reported figures come from the kRounds rounds run inside the
// function, not from the framework's own timing.
BENCHMARK(bench_vector_score_rows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_text_bm25_rows)->Unit(benchmark::kMillisecond)->Iterations(1);
