// Retrieval over an HNSW index and a BM25 text index, each beside its floor in the same run:
// index-assisted top-10 vector search against the exact scan of the same store (and the
// index's recall of the exact answer) over embeddings shaped like the tracks' similarity
// embeddings, and BM25 top-10 against summing the query terms' posting lists into a dense
// score array.
// limit hnsw_speedup_vs_exact >= 20
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/hnsw.hpp"
#include "ombrel/graph/algorithms/text_index/text_index.hpp"
#include "ombrel/graph/algorithms/vector_search.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "support/best_of.hpp"
#include "support/random_tracks.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::algorithms::DistanceMetric;
using ombrel::graph::algorithms::DistCtx;
using ombrel::graph::algorithms::HnswIndex;
using ombrel::graph::algorithms::VectorSearchOptions;
using ombrel::graph::algorithms::VectorSearchResult;
using ombrel::graph::algorithms::text_index::DocText;
using ombrel::graph::algorithms::text_index::QueryTerm;
using ombrel::graph::algorithms::text_index::TextIndex;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::NodeData;
using ombrel::graph::schema::CurrentSelection;
using ombrel::graph::schema::EmbeddingStore;
using ombrel::graph::storage::InternedKey;

constexpr std::size_t kDimension = 48;
constexpr std::size_t kTopK = 10;
constexpr int kQueries = 40;
constexpr int kVectorQueries = 100;
constexpr int kRounds = 5;
// The index's parameters and the style count of the library's embeddings.
constexpr std::uint64_t kDegree = 16;
constexpr std::uint64_t kEfConstruction = 100;
constexpr std::uint64_t kEfSearch = 160;
constexpr std::size_t kStyles = 300;

// The number of vectors: OMBREL_BENCH_VECTORS, else a million, whose index builds in a few
// minutes on one core (the index grows by one insertion after another).
std::uint32_t vector_count() {
  if (const char* set = std::getenv("OMBREL_BENCH_VECTORS")) return static_cast<std::uint32_t>(std::atol(set));
  return bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
}

struct Library {
  DirGraph graph;
  CurrentSelection tracks;
  std::vector<std::vector<float>> queries;  // new tracks of the library's styles
  double build_seconds = 0;
};

std::unique_ptr<Library> make_library(std::uint32_t count) {
  auto library = std::make_unique<Library>();
  std::mt19937 rng(103);
  const bench_support::StyleEmbeddings styles(kDimension, kStyles, rng);
  const auto draw = [&](std::span<float> vector) { styles.draw(rng, vector); };
  auto store = bench_support::add_tracks(library->graph, library->tracks, count, kDimension, draw);
  auto index = std::make_shared<HnswIndex>(kDegree, kEfConstruction, kEfSearch, DistanceMetric::Euclidean, kDimension, 7);
  const DistCtx ctx{store->data(), store->norms(), kDimension, DistanceMetric::Euclidean};
  library->build_seconds = bench_support::seconds_of([&] {
    for (std::uint32_t slot = 0; slot < count; ++slot) index->insert_with_ctx(slot, ctx);
  });
  (void)store->freshness_mut().take_delta(count);
  store->set_index(index);
  library->graph.embeddings[{"Track", "similarity"}] = store;
  for (int q = 0; q < kVectorQueries; ++q) draw(library->queries.emplace_back(kDimension));
  return library;
}

std::vector<VectorSearchResult> search(const Library& library, const std::vector<float>& query, bool exact) {
  const VectorSearchOptions options{kTopK, DistanceMetric::Euclidean, exact, false};
  return *ombrel::graph::algorithms::vector_search(library.graph, library.tracks, "similarity", query, options);
}

// The index search against the exact scan, both through vector_search over the whole store,
// and the share of the exact top 10 that the index search finds.
void bench_hnsw_search(benchmark::State& state) {
  const auto library = make_library(vector_count());
  std::size_t found = 0;
  for (const auto& query : library->queries) {
    const auto exact = search(*library, query, true);
    const auto approximate = search(*library, query, false);
    for (const auto& hit : exact) {
      found += std::count_if(approximate.begin(), approximate.end(), [&](const auto& a) { return a.node == hit.node; });
    }
  }
  const double recall = static_cast<double>(found) / (kTopK * library->queries.size());
  for (auto _ : state) benchmark::DoNotOptimize(search(*library, library->queries.front(), false));
  const auto [index_best, exact_best] = bench_support::best_seconds(
      kRounds,
      [&] {
        for (const auto& query : library->queries) benchmark::DoNotOptimize(search(*library, query, false));
      },
      [&] {
        for (const auto& query : library->queries) benchmark::DoNotOptimize(search(*library, query, true));
      });
  // The index's own search, without the call's checks of the candidate list (which compare
  // it with the store's slot list, element by element).
  const EmbeddingStore& store = *library->graph.embeddings.at({"Track", "similarity"});
  const auto read = store.index_for_query();
  double hnsw_best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    hnsw_best = std::min(hnsw_best, bench_support::seconds_of([&] {
      for (const auto& query : library->queries) {
        benchmark::DoNotOptimize(read->index->search(query, 4 * kTopK, kEfSearch, store.data(), store.norms(), 0.0f));
      }
    }));
  }
  state.counters["FIGURE_hnsw_recall_at_10"] = recall;
  state.counters["FIGURE_hnsw_speedup_vs_exact"] = exact_best / index_best;
  state.counters["vectors"] = vector_count();
  state.counters["build_s"] = library->build_seconds;
  state.counters["index_query_us"] = index_best / kVectorQueries * 1e6;
  state.counters["exact_query_us"] = exact_best / kVectorQueries * 1e6;
  state.counters["hnsw_search_us"] = hnsw_best / kVectorQueries * 1e6;
}
BENCHMARK(bench_hnsw_search)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::uint32_t kDocuments = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const std::uint32_t kVocabulary = bench_support::scaled<std::uint32_t>(30'000, 300);

// Short titles: 4 to 9 words drawn from a Zipf-like vocabulary, as track and album names are.
struct Corpus {
  TextIndex index;
  std::vector<std::uint32_t> lengths;  // the floor's dense document lengths
  std::vector<std::vector<QueryTerm>> queries;
};

std::unique_ptr<Corpus> make_corpus() {
  auto corpus = std::make_unique<Corpus>();
  std::mt19937 rng(110);
  std::vector<double> weights(kVocabulary);
  for (std::uint32_t w = 0; w < kVocabulary; ++w) weights[w] = 1.0 / (w + 10.0);
  std::discrete_distribution<std::uint32_t> word(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(4, 9);
  std::vector<std::string> texts(kDocuments);
  for (std::string& text : texts) {
    for (int i = length(rng); i > 0; --i) {
      text += 'w';
      text += std::to_string(word(rng));
      text += ' ';
    }
  }
  std::vector<DocText> items;
  items.reserve(kDocuments);
  for (std::uint32_t slot = 0; slot < kDocuments; ++slot) items.push_back({slot, texts[slot]});
  corpus->index = TextIndex::rebuild_from(items);
  corpus->lengths.resize(kDocuments);
  for (std::uint32_t slot = 0; slot < kDocuments; ++slot) corpus->lengths[slot] = corpus->index.docs.find(slot)->len;
  // Two- and three-word queries of common and rarer words.
  std::uniform_int_distribution<std::uint32_t> common(0, 200), rarer(200, 5000);
  for (int q = 0; q < kQueries; ++q) {
    std::string text = "w";
    text += std::to_string(common(rng));
    text += " w";
    text += std::to_string(rarer(rng));
    if (q % 2 == 0) {
      text += " w";
      text += std::to_string(rarer(rng));
    }
    corpus->queries.push_back(corpus->index.prepare_query(text));
  }
  return corpus;
}

// The floor: every posting of the query terms added into a dense score array, with the same
// BM25 arithmetic per posting.
double postings_sum(const Corpus& corpus, const std::vector<QueryTerm>& terms, std::vector<double>& scores) {
  const double avg = static_cast<double>(corpus.index.total_len) / static_cast<double>(corpus.index.doc_count());
  for (const QueryTerm& term : terms) {
    for (const auto& posting : corpus.index.postings[term.term_id]) {
      const double tf = posting.tf;
      scores[posting.id] += (tf * 2.2) * term.idf / ((((corpus.lengths[posting.id] / avg) * 0.75) + 0.25) * 1.2 + tf);
    }
  }
  return scores[terms.front().term_id];
}

void bench_bm25_top_k(benchmark::State& state) {
  const auto corpus = make_corpus();
  std::vector<double> scores(kDocuments);
  for (const auto& terms : corpus->queries) {
    std::fill(scores.begin(), scores.end(), 0.0);
    postings_sum(*corpus, terms, scores);
    const auto hits = corpus->index.top_k(terms, kTopK);
    if (hits.size() != kTopK || hits.front().score != *std::max_element(scores.begin(), scores.end())) {
      state.SkipWithError("top-k disagrees with the dense sum");
      return;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(corpus->index.top_k(corpus->queries.front(), kTopK));
  const auto [top_best, floor_best] = bench_support::best_seconds(
      kRounds,
      [&] {
        for (const auto& terms : corpus->queries) benchmark::DoNotOptimize(corpus->index.top_k(terms, kTopK));
      },
      [&] {
        for (const auto& terms : corpus->queries) benchmark::DoNotOptimize(postings_sum(*corpus, terms, scores));
      });
  std::size_t postings = 0;
  for (const auto& terms : corpus->queries) {
    for (const QueryTerm& term : terms) postings += corpus->index.postings[term.term_id].size();
  }
  state.counters["FIGURE_bm25_topk_vs_postings_sum"] = top_best / floor_best;
  state.counters["postings_per_query"] = static_cast<double>(postings) / kQueries;
  state.counters["top_k_query_us"] = top_best / kQueries * 1e6;
}
BENCHMARK(bench_bm25_top_k)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
