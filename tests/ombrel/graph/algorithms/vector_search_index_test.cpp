#include <memory>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "ombrel/graph/algorithms/hnsw.hpp"
#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/algorithms/vector_search.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::algorithms {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::NodeData;
using schema::CurrentSelection;
using schema::EmbeddingStore;
using storage::InternedKey;
using Floats = std::vector<float>;
using Nodes = std::vector<std::uint32_t>;

constexpr std::size_t kK = 5;
// The nodes the star index can reach: its entry slot 0 and the slots it links to.
constexpr std::uint32_t kStarSize = 11;

// A graph of `count` Track nodes, node i holding the vector (i, 0) in slot i, with an index
// that knows only a star around slot 0: an index search can only return nodes below
// kStarSize, while the exact answer to a query near node q is q and its neighbours.
struct StarGraph {
  explicit StarGraph(std::uint32_t count, DistanceMetric index_metric = DistanceMetric::Euclidean,
                     std::uint32_t without_vectors = 0) {
    const InternedKey track = InternedKey::from_name("Track");
    EXPECT_TRUE(graph.interner.try_register(track, "Track"));
    auto owned = std::make_shared<EmbeddingStore>(EmbeddingStore::with_metric(2, "euclidean"));
    for (std::uint32_t i = 0; i < count + without_vectors; ++i) {
      EXPECT_TRUE(graph.backend.add_node(NodeData{Value::int64(i), Value::null(), track, {}}));
      if (i < count) {
        EXPECT_TRUE(owned->set_embedding(i, Floats{static_cast<float>(i), 1.0f}));
      }
    }
    auto index = std::make_shared<HnswIndex>(8, 8, 8, index_metric, 2, 1);
    index->len = count;
    index->draws = count;
    index->levels.assign(count, 0);
    for (std::uint32_t s = 0; s < count; ++s) index->neighbors.reset(s, 1);
    index->entry_point = 0;
    for (std::uint32_t s = 1; s < kStarSize; ++s) index->neighbors.append(0, 0, s);
    testing::attach(*owned, index);
    store = owned.get();
    graph.embeddings[{"Track", "similarity"}] = std::move(owned);
  }

  // The best node of a search for the vector of `target`.
  std::uint32_t best_for(const CurrentSelection& selection, std::uint32_t target, DistanceMetric metric,
                         bool exact = false) const {
    const Floats query{static_cast<float>(target), 1.0f};
    const auto found = vector_search(graph, selection, "similarity", query, {kK, metric, exact, false});
    EXPECT_TRUE(found) << found.error();
    return found && !found->empty() ? found->front().node : UINT32_MAX;
  }

  DirGraph graph;
  EmbeddingStore* store = nullptr;
};

CurrentSelection select_group(Nodes nodes) {
  CurrentSelection selection;
  selection.levels.back().groups[std::nullopt] = std::move(nodes);
  return selection;
}

Nodes range(std::uint32_t from, std::uint32_t to) {
  Nodes nodes(to - from);
  std::iota(nodes.begin(), nodes.end(), from);
  return nodes;
}

// Index answers come from the star, exact ones from the query's neighbourhood.
bool via_index(std::uint32_t best) { return best < kStarSize; }

TEST(VectorSearchIndex, TheGateTakesTheIndexOnlyWithinItsBounds) {
  const StarGraph small(700);
  const StarGraph large(1000);
  const auto e = DistanceMetric::Euclidean;
  struct Case {
    const char* name;
    const StarGraph& star;
    Nodes candidates;
    DistanceMetric metric;
    bool exact;
    bool indexed;
  };
  const Case cases[] = {
      {"399 candidates", small, range(0, 399), e, false, false},
      {"400 candidates", small, range(0, 400), e, false, true},
      {"499 of 1000 is under half", large, range(0, 499), e, false, false},
      {"500 of 1000 is half", large, range(0, 500), e, false, true},
      {"the whole store", small, range(0, 700), e, false, true},
      {"exact", small, range(0, 700), e, true, false},
      {"poincare", small, range(0, 700), DistanceMetric::Poincare, false, false},
      {"another metric", small, range(0, 700), DistanceMetric::Cosine, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t target = c.candidates.back();
    const std::uint32_t best = c.star.best_for(select_group(c.candidates), target, c.metric, c.exact);
    EXPECT_EQ(via_index(best), c.indexed) << "best " << best;
    if (!c.indexed && c.metric != DistanceMetric::Cosine) {  // cosine ties in float along the row
      EXPECT_EQ(best, target);
    }
  }
  EXPECT_TRUE(via_index(small.best_for(CurrentSelection{}, 600, e)));  // every node of the graph
}

TEST(VectorSearchIndex, ATooSmallStoreAndAnIndexOfAnotherMetricScanExactly) {
  // 500 candidates, but only 399 of them have a vector.
  const StarGraph small(399, DistanceMetric::Euclidean, 101);
  EXPECT_EQ(small.best_for(CurrentSelection{}, 300, DistanceMetric::Euclidean), 300u);
  const StarGraph enough(400, DistanceMetric::Euclidean, 101);
  EXPECT_TRUE(via_index(enough.best_for(CurrentSelection{}, 300, DistanceMetric::Euclidean)));
  const StarGraph cosine(700, DistanceMetric::Cosine);
  EXPECT_EQ(cosine.best_for(CurrentSelection{}, 600, DistanceMetric::Euclidean), 600u);
  EXPECT_TRUE(via_index(cosine.best_for(CurrentSelection{}, 600, DistanceMetric::Cosine)));
}

TEST(VectorSearchIndex, AFilteredSearchThatUnderfillsFallsBackToTheExactResult) {
  const StarGraph star(700);
  // Only three of the star's nodes pass the filter: fewer than k survive.
  Nodes few = range(8, 500);
  const auto found = vector_search(star.graph, select_group(few), "similarity", Floats{499, 1}, {kK, DistanceMetric::Euclidean, false, false});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), kK);
  EXPECT_EQ(found->front().node, 499u);
  // With the whole star inside the filter the index answers, dropping what the filter excludes.
  Nodes many = range(0, 500);
  many.erase(many.begin() + 3);
  const auto filtered = vector_search(star.graph, select_group(many), "similarity", Floats{499, 1}, {kK, DistanceMetric::Euclidean, false, false});
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), kK);
  for (const auto& hit : *filtered) {
    EXPECT_TRUE(via_index(hit.node));
    EXPECT_NE(hit.node, 3u);
  }
}

TEST(VectorSearchIndex, ALongCandidateListDifferingFromTheStoreOnlyAtItsEndIsFiltered) {
  // Past 10,000 candidates the list is compared with the store's in parallel pieces.
  constexpr std::uint32_t kCount = 12'000;
  StarGraph line(kCount, DistanceMetric::Euclidean, 1);
  testing::attach(*line.store, testing::build_hnsw(*line.store, DistanceMetric::Euclidean, 6, 32));
  const Floats query{kCount - 1, 1};
  const VectorSearchOptions options{kK, DistanceMetric::Euclidean, false, false};
  const auto whole = vector_search(line.graph, select_group(range(0, kCount)), "similarity", query, options);
  ASSERT_TRUE(whole);
  ASSERT_FALSE(whole->empty());
  EXPECT_EQ(whole->front().node, kCount - 1);
  // The last store node is swapped for the node without a vector: it must not be found.
  Nodes swapped = range(0, kCount);
  swapped.back() = kCount;
  const auto filtered = vector_search(line.graph, select_group(swapped), "similarity", query, options);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), kK);
  EXPECT_EQ(filtered->front().node, kCount - 2);
  for (const auto& hit : *filtered) EXPECT_NE(hit.node, kCount - 1);
}

TEST(VectorSearchIndex, ALongListOfTheStoresLengthAnswersAsItsComparisonWithTheStoreDecides) {
  // Past 10,000 candidates the index is searched while the list is compared with the store's;
  // the star index finds only nodes below kStarSize, the exact scan the query's own node.
  constexpr std::uint32_t kCount = 12'000;
  const StarGraph line(kCount, DistanceMetric::Euclidean, 1);
  const Nodes whole = range(0, kCount);
  const Nodes reversed(whole.rbegin(), whole.rend());
  Nodes first_traded = whole;
  first_traded.front() = kCount;  // the node without a vector in place of node 0
  struct Case {
    const char* name;
    const Nodes& candidates;
    float target;
    bool metric_from_store;
    std::uint32_t best;
  };
  const Case cases[] = {
      {"the store's list", whole, 0, false, 0},
      {"the store's list, the metric from the store", whole, 6000, true, kStarSize - 1},
      {"the store's nodes in reverse", reversed, 6000, false, kStarSize - 1},
      {"node 0 traded for a node without a vector", first_traded, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VectorSearchOptions options{kK, DistanceMetric::Euclidean, false, c.metric_from_store};
    const auto found = vector_search(line.graph, select_group(c.candidates), "similarity", Floats{c.target, 1}, options);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), kK);
    EXPECT_EQ(found->front().node, c.best);
    for (const auto& hit : *found) {
      EXPECT_TRUE(via_index(hit.node)) << hit.node;
      if (c.candidates.front() == kCount) {
        EXPECT_NE(hit.node, 0u);
      }
    }
  }
  const auto wrong = vector_search(line.graph, select_group(whole), "similarity", Floats{1, 1, 1},
                                   {kK, DistanceMetric::Euclidean, false, false});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Query vector dimension 3 does not match embedding dimension 2 for 'Track.similarity'");
}

TEST(VectorSearchIndex, PendingChangesFoldInUpToTheLimit) {
  for (const std::uint32_t added : {1000u, 1001u}) {
    SCOPED_TRACE(added);
    std::mt19937 rng(added);
    EmbeddingStore store = EmbeddingStore::with_metric(4, "cosine");
    const auto vector = [&] {
      Floats v(4);
      for (float& x : v) x = std::uniform_real_distribution<float>(-1, 1)(rng);
      return v;
    };
    for (std::uint32_t node = 0; node < 200; ++node) ASSERT_TRUE(store.set_embedding(node, vector()));
    const auto built = testing::build_hnsw(store, DistanceMetric::Cosine, 6, 24);
    testing::attach(store, built);
    for (std::uint32_t node = 200; node < 200 + added; ++node) ASSERT_TRUE(store.set_embedding(node, vector()));
    const auto read = store.index_for_query();
    ASSERT_EQ(read.has_value(), added == 1000u);
    EXPECT_TRUE(store.has_index());
    if (!read) continue;
    EXPECT_EQ(read->index->len, 1200u);
    EXPECT_TRUE(read->index->is_valid(4));
    EXPECT_EQ(built->len, 200u);  // the shared index was folded into a copy, not edited
    EXPECT_EQ(store.freshness().backlog(store.len()), 0u);
  }
}

TEST(VectorSearchIndex, AChangedVectorIsRelinkedAndFoundAgain) {
  StarGraph star(450);
  EmbeddingStore& store = *star.store;
  const auto built = testing::build_hnsw(store, DistanceMetric::Euclidean, 6, 32);
  testing::attach(store, built);
  ASSERT_TRUE(store.set_embedding(123, Floats{1000, -50}));
  const auto found = vector_search(star.graph, CurrentSelection{}, "similarity", Floats{1000, -50}, {1, DistanceMetric::Euclidean, false, false});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().node, 123u);
  EXPECT_EQ(found->front().score, 0.0f);
  EXPECT_EQ(store.freshness().changed_count(), 0u);
}

TEST(VectorSearchIndex, AnIndexThatFailsItsCheckIsDroppedWhenChangesArrive) {
  StarGraph star(450);
  auto broken = std::make_shared<HnswIndex>(*star.store->index_for_query()->index);
  broken->draws = 3;
  testing::attach(*star.store, broken);
  ASSERT_TRUE(star.store->set_embedding(450, Floats{1, 1}));
  EXPECT_FALSE(star.store->index_for_query());
  EXPECT_FALSE(star.store->has_index());
  EXPECT_EQ(star.best_for(CurrentSelection{}, 300, DistanceMetric::Euclidean), 300u);
}

}  // namespace
}  // namespace ombrel::graph::algorithms
