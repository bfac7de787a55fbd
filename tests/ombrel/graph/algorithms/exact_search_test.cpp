/*
 * Checks that the sequential and the parallel exact search give the same hits as a plain
 * score-everything-and-sort. All of them rank by one total order: higher score first, equal scores
 * by lower node, NaN below every number. Because that order leaves no ties open, the result may
 * not depend on candidate order, on how work is split or on the number of threads. The tests
 * therefore compare whole result lists exactly, except where NaN scores force a comparison by
 * node. Candidates without a stored vector are skipped rather than scored.
 */
#include "ombrel/graph/algorithms/exact_search.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::algorithms {
namespace {

using schema::EmbeddingStore;
using Results = std::vector<VectorSearchResult>;
using Nodes = std::vector<std::uint32_t>;

constexpr DistanceMetric kMetrics[] = {DistanceMetric::Cosine, DistanceMetric::DotProduct, DistanceMetric::Euclidean,
                                       DistanceMetric::Poincare};

// Nodes 0..count-1 but every seventh, in shuffled slot order, with small random vectors.
EmbeddingStore random_store(std::uint32_t count, std::size_t dimension, std::mt19937& rng) {
  // The metric named here does not decide how the tests score: each search takes its metric from
  // the Scorer passed to it, so one store serves all four.
  EmbeddingStore store = EmbeddingStore::with_metric(dimension, "euclidean");
  Nodes nodes(count);
  std::iota(nodes.begin(), nodes.end(), 0u);
  std::shuffle(nodes.begin(), nodes.end(), rng);
  // Components within 0.3 keep an eight-dimensional vector inside the unit ball, as 8 * 0.09 =
  // 0.72 is below 1. Poincare scores then stay off the rim, where clamping could make many of them
  // equal.
  std::uniform_real_distribution<float> component(-0.3f, 0.3f);
  std::vector<float> vector(dimension);
  for (const std::uint32_t node : nodes) {
    // Leaves out nodes 3, 10, 17 and so on, so that the candidate lists contain nodes without a
    // vector.
    if (node % 7 == 3) continue;
    for (float& x : vector) x = component(rng);
    EXPECT_TRUE(store.set_embedding(node, vector));
  }
  return store;
}

// Every candidate with a vector scored, sorted by the total order, the best k kept.
Results brute_force(const Nodes& candidates, const EmbeddingStore& store, std::span<const float> query, std::size_t k,
                    DistanceMetric metric) {
  // The scorer is built as the searches' own is, so scores agree to the last bit and the lists can
  // be compared with plain equality.
  const Scorer scorer(metric, query);
  std::vector<Cand> all;
  for (const std::uint32_t node : candidates) {
    if (const auto found = store.get_embedding_with_norm(node)) {
      all.push_back({scorer.score(query, found->values, found->norm), node});
    }
  }
  // Sorting by ranks_before rather than by score alone settles ties and gives NaN a place; a plain
  // float comparison is no valid sort order once NaN occurs.
  std::sort(all.begin(), all.end(), ranks_before);
  Results best;
  for (std::size_t i = 0; i < std::min(k, all.size()); ++i) best.push_back({all[i].id, all[i].score});
  return best;
}

Results parallel_with(int threads, const Nodes& candidates, const EmbeddingStore& store, std::span<const float> query,
                      std::size_t k, const Scorer& scorer) {
  // The arena caps how many threads may join the search, the calling one included, so a count of 1
  // runs it on the caller alone.
  tbb::task_arena arena(threads);
  return arena.execute([&] { return parallel_search(candidates, store, query, k, scorer); });
}

TEST(MinHeap, KeepsTheBestKInTheTotalOrder) {
  MinHeap heap(3);
  // Room for three: 5, 9 and 2 fill the heap, 7 drives out 9 with its NaN, 8 loses to the equal
  // scores of lower nodes, 1 drives out 5, and 4 with its NaN is refused.
  const std::pair<std::uint32_t, float> pushes[] = {{5, 1.0f}, {9, NAN}, {2, 1.0f}, {7, 3.0f},
                                                    {8, 1.0f}, {1, 1.0f}, {4, NAN}};
  for (const auto& [node, score] : pushes) heap.push_if_better(node, 3, score);
  EXPECT_EQ(std::move(heap).into_sorted_results(), (Results{{7, 3.0f}, {1, 1.0f}, {2, 1.0f}}));

  MinHeap with_nan(3);
  for (const auto& [node, score] : {std::pair{9u, NAN}, {4u, NAN}, {3u, -1.0f}}) with_nan.push_if_better(node, 3, score);
  const Results sorted = std::move(with_nan).into_sorted_results();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0], (VectorSearchResult{3, -1.0f}));
  // Compared by node only, since a result holding NaN is unequal even to itself.
  EXPECT_EQ(sorted[1].node, 4u);  // NaN below every number, then by node
  EXPECT_EQ(sorted[2].node, 9u);

  // With k = 0 a push must not look for a worst entry to replace, as there is none.
  MinHeap none(0);
  none.push_if_better(1, 0, 1.0f);
  EXPECT_TRUE(std::move(none).into_sorted_results().empty());
}

TEST(ExactSearch, EqualsBruteForceForEveryMetricAndThreadCount) {
  std::mt19937 rng(20);
  const EmbeddingStore store = random_store(10'100, 8, rng);
  for (const std::size_t n : {10'000u, 10'001u}) {
    Nodes candidates(n);
    std::iota(candidates.begin(), candidates.end(), 50u);  // some past the store's nodes
    std::shuffle(candidates.begin(), candidates.end(), rng);
    std::vector<float> query(8);
    for (float& x : query) x = std::uniform_real_distribution<float>(-0.3f, 0.3f)(rng);
    for (const DistanceMetric metric : kMetrics) {
      SCOPED_TRACE(::testing::Message() << n << " candidates, " << metric_name(metric));
      const Scorer scorer(metric, query);
      const Results expected = brute_force(candidates, store, query, 11, metric);
      // Makes sure the lists compared below are full, so that two short or empty lists cannot
      // agree by accident.
      ASSERT_EQ(expected.size(), 11u);
      EXPECT_EQ(sequential_search(candidates, store, query, 11, scorer), expected);
      for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        EXPECT_EQ(parallel_with(threads, candidates, store, query, 11, scorer), expected);
      }
    }
  }
}

TEST(ExactSearch, DuplicatedVectorsGiveTheSameHitsOnEveryThreadCount) {
  EmbeddingStore store = EmbeddingStore::with_metric(4, "euclidean");
  const std::vector<float> same{0.1f, 0.2f, 0.3f, 0.4f};
  // Counts down from 19,999 to 0; testing before decrementing lets the unsigned counter stop after
  // node 0 without wrapping.
  for (std::uint32_t node = 20'000; node-- > 0;) ASSERT_TRUE(store.set_embedding(node, same));
  Nodes candidates(20'000);
  std::iota(candidates.rbegin(), candidates.rend(), 0u);  // descending: the last ones win ties
  const Scorer scorer(DistanceMetric::Euclidean, same);
  const Results expected = sequential_search(candidates, store, same, 5, scorer);
  // With every score equal the lowest nodes win, though they stand last in the list: a heap that
  // kept its first five would hold 19,999 to 19,995. A negated zero distance is -0.0, which
  // compares equal to 0.0.
  EXPECT_EQ(expected, (Results{{0, -0.0f}, {1, -0.0f}, {2, -0.0f}, {3, -0.0f}, {4, -0.0f}}));
  for (const int threads : {1, 2, 7, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(parallel_with(threads, candidates, store, same, 5, scorer), expected);
  }
}

TEST(ExactSearch, NanScoresRankBelowNumbersByNodeThroughTheChunkMerge) {
  EmbeddingStore store = EmbeddingStore::with_metric(2, "euclidean");
  Nodes candidates;
  for (std::uint32_t node = 12'000; node-- > 0;) {
    // The three numeric nodes stand far apart in the descending list, at positions 0, 2,999 and
    // 11,959, so a split into chunks can leave chunks that hold nothing but NaN. Their vectors (0,
    // node) lie at distance node from the origin.
    const bool numeric = node == 9'000 || node == 40 || node == 11'999;
    ASSERT_TRUE(store.set_embedding(node, numeric ? std::vector<float>{0, static_cast<float>(node)}
                                                  : std::vector<float>{NAN, 0}));
    candidates.push_back(node);
  }
  const std::vector<float> query{0, 0};
  const Scorer scorer(DistanceMetric::Euclidean, query);
  const Results sorted = sequential_search(candidates, store, query, 5, scorer);
  ASSERT_EQ(sorted.size(), 5u);
  EXPECT_EQ(sorted[0], (VectorSearchResult{40, -40.0f}));
  EXPECT_EQ(sorted[1], (VectorSearchResult{9'000, -9'000.0f}));
  EXPECT_EQ(sorted[2], (VectorSearchResult{11'999, -11'999.0f}));
  // Only three scores are numbers, so two NaN hits fill the list, again by lowest node, although 1
  // and 0 come last among the candidates.
  EXPECT_EQ(sorted[3].node, 0u);
  EXPECT_EQ(sorted[4].node, 1u);
  for (const int threads : {1, 8}) {
    const Results pooled = parallel_with(threads, candidates, store, query, 5, scorer);
    ASSERT_EQ(pooled.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(pooled[i].node, sorted[i].node) << threads << " threads, hit " << i;
  }
}

TEST(ExactSearch, FewerScoreableCandidatesThanKGiveAllOfThemAndAnEmptyStoreNone) {
  EmbeddingStore store = EmbeddingStore::with_metric(2, "euclidean");
  ASSERT_TRUE(store.set_embedding(4, std::vector<float>{1, 0}));
  ASSERT_TRUE(store.set_embedding(2, std::vector<float>{0, 0}));
  ASSERT_TRUE(store.set_embedding(6, std::vector<float>{3, 4}));
  const std::vector<float> query{0, 0};
  const Scorer scorer(DistanceMetric::Euclidean, query);
  // Nodes 9 and 5 have no vector and take no place in the result, so asking for 11 gives three
  // hits.
  EXPECT_EQ(sequential_search(Nodes{9, 6, 4, 2, 5}, store, query, 11, scorer),
            (Results{{2, 0.0f}, {4, -1.0f}, {6, -5.0f}}));
  EXPECT_TRUE(sequential_search(Nodes{9, 6}, store, query, 0, scorer).empty());
  const EmbeddingStore empty = EmbeddingStore::with_metric(2, "euclidean");
  EXPECT_TRUE(sequential_search(Nodes{0, 1}, empty, query, 3, scorer).empty());
}

}  // namespace
}  // namespace ombrel::graph::algorithms
