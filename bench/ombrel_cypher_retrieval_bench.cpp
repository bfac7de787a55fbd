// The fused vector top-k of a Cypher query, `MATCH (t:Track) RETURN ... ORDER BY vector_score(...)
// DESC LIMIT 10`, against its floor in the same run: a hand-written loop over the store's flat
// vector array that computes cosine from the stored norms into a 10-entry heap. Once served by
// the exact scan of a store without index, once through an HNSW index built before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/hnsw.hpp"
#include "ombrel/graph/algorithms/vector_kernels.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/random_tracks.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::algorithms::DistanceMetric;
using ombrel::graph::algorithms::DistCtx;
using ombrel::graph::algorithms::HnswIndex;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::schema::EmbeddingStore;
using ombrel::graph::storage::InternedKey;

constexpr std::size_t kDimension = 48;
constexpr std::size_t kTopK = 10;
constexpr int kQueries = 8;
constexpr int kRounds = 5;
constexpr std::size_t kStyles = 300;
constexpr std::uint64_t kDegree = 16;
constexpr std::uint64_t kEfConstruction = 100;
constexpr std::uint64_t kEfSearch = 64;

// The number of tracks: OMBREL_BENCH_VECTORS, else a million.
std::uint32_t track_count() {
  if (const char* set = std::getenv("OMBREL_BENCH_VECTORS")) return static_cast<std::uint32_t>(std::atol(set));
  return bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
}

// Tracks with one store "emb" without index and a copy of it, "indexed", with an index.
struct Library {
  DirGraph graph;
  std::vector<std::vector<float>> queries;
  // Covers only the insertions into the HNSW index, not the drawing of vectors or the copying of
  // the store.
  double build_seconds = 0;
};

// Fills the plain store first, copies it, then builds the index on the copy. Both properties
// therefore hold the same vectors under the same nodes, and only the way they are searched
// differs.
std::unique_ptr<Library> make_library(std::uint32_t count) {
  auto library = std::make_unique<Library>();
  DirGraph& graph = library->graph;
  // One generator feeds the styles, then the track vectors, then the queries. Adding, removing or
  // reordering a draw changes all the data that follows it.
  std::mt19937 rng(111);
  const bench_support::StyleEmbeddings styles(kDimension, kStyles, rng);
  const InternedKey track = InternedKey::from_name("Track");
  (void)graph.interner.try_register(track, "Track");
  auto store = std::make_shared<EmbeddingStore>(EmbeddingStore::with_metric(kDimension, "cosine"));
  std::vector<float> vector(kDimension);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The id property is the loop counter, while hand_top_k returns node numbers. The benchmark
    // compares the two directly, so nodes have to be numbered from 0 in insertion order.
    const std::uint32_t node =
        *graph.backend.add_node(ombrel::graph::dir_graph::NodeData{Value::int64(i), Value::null(), track, {}});
    graph.type_indices.push_to_type("Track", node);
    styles.draw(rng, vector);
    (void)store->set_embedding(node, vector);
  }
  // The copy is taken after the last embedding is set and before the index is attached, so "emb"
  // stays without an index and is answered by the exact scan.
  auto indexed = std::make_shared<EmbeddingStore>(*store);
  auto index = std::make_shared<HnswIndex>(kDegree, kEfConstruction, kEfSearch, DistanceMetric::Cosine, kDimension, 7);
  // The context refers to the vectors and norms of the copy, the store that will own the index, so
  // that slot numbers in the index mean slots of that same store.
  const DistCtx ctx{indexed->data(), indexed->norms(), kDimension, DistanceMetric::Cosine};
  library->build_seconds = bench_support::seconds_of([&] {
    // Each node received one embedding, so count is also the number of slots, and slots 0 to count
    // - 1 cover the whole store.
    for (std::uint32_t slot = 0; slot < count; ++slot) index->insert_with_ctx(slot, ctx);
  });
  (void)indexed->freshness_mut().take_delta(count);
  indexed->set_index(index);
  graph.embeddings[{"Track", "emb"}] = store;
  graph.embeddings[{"Track", "indexed"}] = indexed;
  // emplace_back appends a vector of kDimension floats and returns a reference to it, which draw
  // then fills. Queries come from the same styles as the tracks.
  for (int q = 0; q < kQueries; ++q) styles.draw(rng, library->queries.emplace_back(kDimension));
  return library;
}

// The floor: cosine from the stored norms over the flat array into a 10-entry heap; the
// nodes of the best 10, best first.
std::vector<std::int64_t> hand_top_k(const EmbeddingStore& store, const std::vector<float>& query) {
  using Entry = std::pair<float, std::uint32_t>;  // (score, slot); the heap keeps the worst on top
  // Orders by higher score, then by lower slot, so ties have one fixed result: (0.9, 4) comes
  // before (0.9, 7). Since priority_queue puts the element that sorts last on top, using "better"
  // as its comparison leaves the worst kept entry there.
  const auto better = [](const Entry& a, const Entry& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(better)> heap(better);
  const float query_norm = std::sqrt(ombrel::graph::algorithms::kernels::dot(query, query));
  const std::span<const float> data = store.data();
  const std::span<const float> norms = store.norms();
  for (std::uint32_t slot = 0; slot < store.len(); ++slot) {
    const float denominator = norms[slot] * query_norm;
    // The vectors lie end to end in slot order: slot 2 occupies floats 96 to 143.
    const float dot = ombrel::graph::algorithms::kernels::dot(query, data.subspan(slot * kDimension, kDimension));
    // A zero norm on either side scores 0 instead of dividing by zero. Otherwise a dot product of
    // 6 with norms 3 and 4 gives 6 / 12 = 0.5.
    const Entry entry{denominator > 0.0f ? dot / denominator : 0.0f, slot};
    if (heap.size() < kTopK) {
      heap.push(entry);
    } else if (better(entry, heap.top())) {
      // Only an entry better than the worst kept one gets in, and it replaces that one, so the
      // heap stays at kTopK entries and most of the work is the scan.
      heap.pop();
      heap.push(entry);
    }
  }
  std::vector<std::int64_t> nodes(heap.size());
  // The heap gives up its worst entry first, so the result is filled from the back to end up best
  // first. The pop runs after the body, once the top slot has been translated to its node.
  for (std::size_t i = heap.size(); i-- > 0; heap.pop()) nodes[i] = static_cast<std::int64_t>(store.slot_to_node()[heap.top().second]);
  return nodes;
}

struct Answer {
  std::vector<std::int64_t> ids;
  std::string mode;  // how the query was served
};

// Runs the whole path of a query, from building the parameter list and the query text to reading
// the rows. All of that is inside the timed work when the benchmark calls it.
Answer query_top_k(const Library& library, const std::string& property, const std::vector<float>& query) {
  std::vector<Value> items;
  for (const float x : query) items.push_back(Value::float64(x));
  ombrel::graph::session::QueryParams params;
  params["q"] = Value::list(std::move(items));
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  // The limit is spelled out in the text, so it must be changed together with kTopK or the answers
  // can no longer equal those of the floor.
  const auto outcome = ombrel::graph::session::execute_read(
      library.graph,
      "MATCH (t:Track) RETURN t.id AS id, vector_score(t, '" + property + "', $q) AS s ORDER BY s DESC LIMIT 10",
      options);
  if (!outcome) {
    fprintf(stderr, "query failed: %s\n", outcome.error().message().c_str());
    std::abort();
  }
  Answer answer;
  // Column 0 is the id because the RETURN clause names it first.
  for (const auto& row : outcome->result.rows) answer.ids.push_back(row[0].as_int64());
  const auto& diagnostics = outcome->result.diagnostics;
  // Without a retrieval entry the mode stays empty, which matches neither "exact" nor "hnsw" and
  // so fails the check in the benchmark.
  if (diagnostics && !diagnostics->retrieval.empty()) answer.mode = diagnostics->retrieval.front().actual_mode;
  return answer;
}

void bench_vector_top_k(benchmark::State& state) {
  const auto library = make_library(track_count());
  const EmbeddingStore& store = *library->graph.embeddings.at({"Track", "emb"});
  std::size_t found = 0;
  for (const auto& query : library->queries) {
    const std::vector<std::int64_t> floor = hand_top_k(store, query);
    const Answer exact = query_top_k(*library, "emb", query);
    const Answer hnsw = query_top_k(*library, "indexed", query);
    // The exact path must return the same nodes in the same order as the loop. The index search is
    // approximate, so only its mode is checked here and its overlap with the floor is reported as
    // recall.
    if (exact.ids != floor || exact.mode != "exact" || hnsw.mode != "hnsw") {
      fprintf(stderr, "the answers differ: exact path %s, index path %s\n", exact.mode.c_str(), hnsw.mode.c_str());
      std::abort();
    }
    for (const std::int64_t id : floor) found += std::ranges::count(hnsw.ids, id);
  }
  const auto run_all = [&](const std::string& property) {
    // The property is captured by value because the string made from the literal argument is gone
    // once run_all returns, before the closure is called.
    return [&library, property] {
      for (const auto& query : library->queries) benchmark::DoNotOptimize(query_top_k(*library, property, query));
    };
  };
  const auto loop_all = [&] {
    for (const auto& query : library->queries) benchmark::DoNotOptimize(hand_top_k(store, query));
  };
  // This loop only gives the framework something to time, one exact query. The reported figures
  // come from the rounds below, which run all the queries.
  for (auto _ : state) benchmark::DoNotOptimize(query_top_k(*library, "emb", library->queries.front()));
  const auto [exact_best, loop_best] = bench_support::best_thread_cpu_seconds(kRounds, run_all("emb"), loop_all);
  const auto [hnsw_best, loop_again] = bench_support::best_thread_cpu_seconds(kRounds, run_all("indexed"), loop_all);
  // The hand-written loop is measured beside both paths, and the faster result serves both ratios,
  // so they share one floor.
  const double floor = std::min(loop_best, loop_again);
  state.counters["FIGURE_vector_topk_exact_vs_loop"] = exact_best / floor;
  state.counters["FIGURE_vector_topk_hnsw_vs_loop"] = hnsw_best / floor;
  // Found floor nodes over all that could be found: with 8 queries of 10 nodes, 76 hits give 0.95.
  state.counters["hnsw_recall_at_10"] = static_cast<double>(found) / (kTopK * library->queries.size());
  state.counters["tracks"] = track_count();
  state.counters["build_s"] = library->build_seconds;
  // The measured work covers all kQueries queries, so the time is divided by that number: 0.4 s
  // for 8 queries is 50 ms each.
  state.counters["loop_query_ms"] = floor / kQueries * 1e3;
  state.counters["exact_query_ms"] = exact_best / kQueries * 1e3;
  state.counters["hnsw_query_ms"] = hnsw_best / kQueries * 1e3;
  state.counters["load"] = bench_support::load_average();
}
BENCHMARK(bench_vector_top_k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
