/*
 * Checks vector_search and vector_search_each for their hits, their tie order and their error
 * texts. Exact searches are compared with a one-by-one scoring of the store, and batch searches
 * with the same queries run singly, under different thread counts. The SmallGraph tests use six
 * nodes whose distances can be worked out by hand. Node ids are expected to count up from 0 in the
 * order of the add_node calls, and many expected results are written in terms of those ids.
 */
#include "ombrel/graph/algorithms/vector_search.hpp"

#include <algorithm>
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "ombrel/graph/algorithms/hnsw_builder.hpp"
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
using Results = std::vector<VectorSearchResult>;

constexpr DistanceMetric kSearchMetrics[] = {DistanceMetric::Cosine, DistanceMetric::DotProduct, DistanceMetric::Euclidean,
                                       DistanceMetric::Poincare};

// Registers the type name on each call, so registering the same key and name again has to succeed.
// The node's id value is the node count before the insertion.
std::uint32_t add_node(DirGraph& graph, std::string_view type) {
  const InternedKey key = InternedKey::from_name(type);
  EXPECT_TRUE(graph.interner.try_register(key, type));
  auto node = graph.backend.add_node(NodeData{Value::int64(graph.backend.node_count()), Value::null(), key, {}});
  EXPECT_TRUE(node);
  return *node;
}

// The store starts empty and the metric name is not checked here, which lets a test create a store
// with a name such as "l2". Adding the same type and property twice replaces the first store.
EmbeddingStore& add_store(DirGraph& graph, const std::string& type, const std::string& property, std::size_t dimension,
                          const std::string& metric = "euclidean") {
  auto store = std::make_shared<EmbeddingStore>(EmbeddingStore::with_metric(dimension, metric));
  graph.embeddings[{type, property}] = store;
  return *store;
}

// Puts the groups into the selection's last level. The first group has no parent and group i gets
// parent i, so {{2, 1}, {3}} becomes no parent: {2, 1} and parent 1: {3}.
CurrentSelection select(std::vector<std::vector<std::uint32_t>> groups) {
  CurrentSelection selection;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::optional<std::uint32_t> parent = i == 0 ? std::nullopt : std::optional<std::uint32_t>(i);
    selection.levels.back().groups[parent] = std::move(groups[i]);
  }
  return selection;
}

// Asks for an exact scan with the metric given here. A test that wants the approximate index or
// the store's own metric must change the returned options.
VectorSearchOptions options(std::size_t k, DistanceMetric metric = DistanceMetric::Euclidean) {
  return VectorSearchOptions{k, metric, true, false};
}

// The narrow range keeps vectors inside the unit ball, which the Poincare distance needs: with 6
// dimensions the norm is at most sqrt(6 * 0.09), about 0.73.
Floats random_vector(std::mt19937& rng, std::size_t dimension) {
  Floats v(dimension);
  for (float& x : v) x = std::uniform_real_distribution<float>(-0.3f, 0.3f)(rng);
  return v;
}

// Every node of the graph's first `tracks` nodes with a vector, scored one by one.
Results brute_force(const EmbeddingStore& store, std::uint32_t tracks, const Floats& query, std::size_t k,
                    DistanceMetric metric) {
  // Scores and ranking come from the same Scorer and ranks_before that the library provides, so a
  // comparison with this result tests candidate choice, merging and tie order, not the distance
  // formulas.
  const Scorer scorer(metric, query);
  std::vector<Cand> all;
  for (std::uint32_t node = 0; node < tracks; ++node) {
    if (const auto v = store.get_embedding_with_norm(node)) all.push_back({scorer.score(query, v->values, v->norm), node});
  }
  std::sort(all.begin(), all.end(), ranks_before);
  Results best;
  // With fewer than k vectors, all of them are returned.
  for (std::size_t i = 0; i < std::min(k, all.size()); ++i) best.push_back({all[i].id, all[i].score});
  return best;
}

// The arena caps how many threads the search may use, counting the calling one, so 1 forces it to
// run without helpers. A failed search is reported as a test failure and yields an empty result.
Results search_with_threads(int threads, const DirGraph& graph, const CurrentSelection& selection,
                            std::string_view property, const Floats& query, const VectorSearchOptions& opts) {
  tbb::task_arena arena(threads);
  auto found = arena.execute([&] { return vector_search(graph, selection, property, query, opts); });
  EXPECT_TRUE(found) << found.error();
  return found ? *found : Results{};
}

TEST(VectorSearch, EqualsBruteForceAcrossTheSequentialAndPooledScans) {
  std::mt19937 rng(18);
  // The two counts sit on either side of the point where the scan changes from sequential to
  // pooled.
  for (const std::uint32_t tracks : {10'000u, 10'001u}) {
    DirGraph graph;
    EmbeddingStore& store = add_store(graph, "Track", "similarity", 6);
    for (std::uint32_t i = 0; i < tracks; ++i) {
      const std::uint32_t node = add_node(graph, "Track");
      // Nodes 4, 13, 22 and so on get no vector, so slots and node ids drift apart: node 5 sits in
      // slot 4. A search that mixed up the two would return wrong nodes.
      if (node % 9 != 4) {
        ASSERT_TRUE(store.set_embedding(node, random_vector(rng, 6)));
      }
    }
    const Floats query = random_vector(rng, 6);
    for (const DistanceMetric metric : kSearchMetrics) {
      SCOPED_TRACE(::testing::Message() << tracks << " candidates, " << metric_name(metric));
      const Results expected = brute_force(store, tracks, query, 11, metric);
      for (const int threads : {1, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        EXPECT_EQ(search_with_threads(threads, graph, CurrentSelection{}, "similarity", query, options(11, metric)),
                  expected);
      }
    }
  }
}

// All 12,000 scores are equal, so only the tie rule decides, and it has to prefer the lowest node
// id however the work is split among threads.
TEST(VectorSearch, DuplicatedVectorsGiveTheSameResultOnEveryThreadCount) {
  DirGraph graph;
  EmbeddingStore& store = add_store(graph, "Track", "similarity", 3);
  std::vector<std::uint32_t> nodes;
  for (int i = 0; i < 12'000; ++i) nodes.push_back(add_node(graph, "Track"));
  // Node 11999 gets slot 0 and node 0 the last slot. Breaking ties by slot or by candidate order
  // would return 11999 first instead of 0.
  std::reverse(nodes.begin(), nodes.end());  // slots in descending node order
  for (const std::uint32_t node : nodes) ASSERT_TRUE(store.set_embedding(node, Floats{0.5f, 0.5f, 0.5f}));
  const CurrentSelection selection = select({nodes});
  const Results expected{{0, 0.0f}, {1, 0.0f}, {2, 0.0f}, {3, 0.0f}};
  for (const int threads : {1, 2, 5, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(search_with_threads(threads, graph, selection, "similarity", Floats{0.5f, 0.5f, 0.5f}, options(4)),
              expected);
  }
}

// What vector_search gives each query alone: the hits of every query, or the first failing
// query's error.
std::expected<std::vector<Results>, std::string> one_by_one(const DirGraph& graph, const CurrentSelection& selection,
                                                            std::string_view property,
                                                            const std::vector<Floats>& queries,
                                                            const VectorSearchOptions& opts) {
  // Stops at the first failing query, so its error is the one a batch must report. With no queries
  // nothing is searched and the result is an empty success, even for a property that does not
  // exist.
  std::vector<Results> hits;
  for (const Floats& query : queries) {
    auto alone = vector_search(graph, selection, property, query, opts);
    if (!alone) return std::unexpected(alone.error());
    hits.push_back(std::move(*alone));
  }
  return hits;
}

// vector_search_each over `queries` on 1 and 8 threads against one_by_one.
void expect_each_as_alone(const DirGraph& graph, const CurrentSelection& selection, std::string_view property,
                          const std::vector<Floats>& queries, const VectorSearchOptions& opts) {
  // The comparison covers both outcomes: equal hits when the searches succeed, equal error text
  // when they fail.
  const auto expected = one_by_one(graph, selection, property, queries, opts);
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    tbb::task_arena arena(threads);
    EXPECT_EQ(arena.execute([&] { return vector_search_each(graph, selection, property, queries, opts); }), expected);
  }
}

// Searching many queries at once gives each query what searching it alone gives, in every
// road: one store (in tiles, with candidates in and out of slot order, above the pooled scan's
// threshold), mixed types, the approximate index; a failing query fails the whole search with
// the error it fails with alone.
TEST(VectorSearch, SearchingEachQueryEqualsSearchingThemOneByOne) {
  std::mt19937 rng(24);
  DirGraph graph;
  EmbeddingStore& store = add_store(graph, "Track", "similarity", 4);
  for (std::uint32_t i = 0; i < 10'050; ++i) {
    const std::uint32_t node = add_node(graph, "Track");
    if (node % 7 != 3) {
      // Of the 201 multiples of 50, 29 fall on nodes without a vector, which leaves 172 tracks
      // equal to the first query. They compete for 11 places, so that query exposes any difference
      // in tie order between the batch and the single search.
      ASSERT_TRUE(store.set_embedding(node, i % 50 == 0 ? Floats{0.1f, 0.1f, 0.1f, 0.1f} : random_vector(rng, 4)));
    }
  }
  // This store stays empty on purpose: selecting the artist then finds a store for "similarity"
  // but no vector to score.
  add_store(graph, "Artist", "similarity", 4);
  const std::uint32_t artist = add_node(graph, "Artist");
  ASSERT_TRUE(add_store(graph, "Artist", "mood", 4).set_embedding(artist, Floats{1, 0, 0, 0}));
  std::vector<Floats> queries{{0.1f, 0.1f, 0.1f, 0.1f}};  // tied with every 50th track
  for (int i = 0; i < 40; ++i) queries.push_back(random_vector(rng, 4));
  std::vector<Floats> misfits = queries;
  // Two queries are wrong in different ways, with 3 and 2 dimensions. The batch must report the
  // one at index 7, whichever it happens to look at first.
  misfits[7] = Floats{1, 2, 3};
  misfits[9] = Floats{1, 2};
  const std::vector<Floats> no_queries;
  std::vector<std::uint32_t> shuffled;
  // Takes 1000 nodes, every third one below 3000, so that candidates arrive out of slot order once
  // shuffled.
  for (std::uint32_t node = 0; node < 3000; node += 3) shuffled.push_back(node);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  shuffled.push_back(shuffled.front());  // listed twice

  struct Case {
    const char* name;
    CurrentSelection selection;
    std::string property;
    // Held by reference, so the query lists declared above must outlive the cases.
    const std::vector<Floats>& queries;
    VectorSearchOptions opts;
    bool fails = false;
  };
  // Several selections include nodes without a vector. Of the few candidates 5, 900, 17, 4 and 3,
  // nodes 17 and 3 have none, so exactly three remain for top_k 3. In the mixed case node 10 has
  // none either.
  const Case cases[] = {
      {"whole graph", CurrentSelection{}, "similarity", queries, options(11)},
      {"out of slot order, a node twice", select({shuffled}), "similarity", queries, options(11, DistanceMetric::Cosine)},
      {"a few candidates", select({{5, 900, 17, 4, 3}}), "similarity", queries, options(3, DistanceMetric::DotProduct)},
      {"mixed types", select({{artist, 8, 9, 10}}), "similarity", queries, options(2)},
      {"a store without vectors", select({{artist}}), "similarity", queries, options(2)},
      {"top_k 0", CurrentSelection{}, "similarity", queries, options(0)},
      {"wrong dimensions", CurrentSelection{}, "similarity", misfits, options(11), true},
      {"the only store is another type's", select({{1, 2, 3}}), "mood", queries, options(11), true},
      {"no query", CurrentSelection{}, "missing", no_queries, options(11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked separately because the comparison that follows would also pass if both searches
    // failed unexpectedly.
    EXPECT_EQ(one_by_one(graph, c.selection, c.property, c.queries, c.opts).has_value(), !c.fails);
    expect_each_as_alone(graph, c.selection, c.property, c.queries, c.opts);
  }

  DirGraph indexed;
  EmbeddingStore& small = add_store(indexed, "Track", "similarity", 4);
  // With 600 vectors the whole graph is a large enough candidate list for the index to be
  // considered, and the index below has the same metric as the options.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(small.set_embedding(add_node(indexed, "Track"), random_vector(rng, 4)));
  testing::attach(small, testing::build_hnsw(small, DistanceMetric::Euclidean));
  VectorSearchOptions approximate = options(5);
  // options() asks for an exact scan, which would bypass the index.
  approximate.exact = false;
  SCOPED_TRACE("approximate index");
  expect_each_as_alone(indexed, CurrentSelection{}, "similarity", queries, approximate);
}

// Tracks 0..3 with vectors in "similarity", artists 4..5 without.
class SmallGraph : public ::testing::Test {
 protected:
  // Seen from the origin, nodes 0 to 3 lie at distances 0, 1, 5 and 2, so a Euclidean search ranks
  // them 0, 1, 3, 2. googletest builds a fresh fixture for each test, so stores added in one do
  // not reach another.
  SmallGraph() {
    EmbeddingStore& store = add_store(graph, "Track", "similarity", 2);
    const Floats vectors[] = {{0, 0}, {1, 0}, {3, 4}, {0, 2}};
    for (const Floats& v : vectors) EXPECT_TRUE(store.set_embedding(add_node(graph, "Track"), v));
    add_node(graph, "Artist");
    add_node(graph, "Artist");
  }
  // Always searches from the origin, which makes each Euclidean score the negated length of the
  // node's vector.
  Results found(const CurrentSelection& selection, std::string_view property, const VectorSearchOptions& opts) {
    auto results = vector_search(graph, selection, property, Floats{0, 0}, opts);
    EXPECT_TRUE(results) << results.error();
    return results ? *results : Results{};
  }
  // Returns the error text, or an empty string after recording a test failure if the search
  // succeeded.
  std::string refused(const CurrentSelection& selection, std::string_view property, const Floats& query,
                      const VectorSearchOptions& opts) {
    auto results = vector_search(graph, selection, property, query, opts);
    EXPECT_FALSE(results);
    return results ? std::string{} : results.error();
  }
  DirGraph graph;
};

TEST_F(SmallGraph, SelectsCandidatesFromTheCurrentLevelOrTheWholeGraph) {
  const Results all{{0, 0.0f}, {1, -1.0f}, {3, -2.0f}, {2, -5.0f}};
  EXPECT_EQ(found(CurrentSelection{}, "similarity", options(11)), all);  // artists skipped
  // Nodes from both groups of the level compete in one ranking, and node 0 is left out because no
  // group lists it.
  EXPECT_EQ(found(select({{2, 1}, {3}}), "similarity", options(11)), (Results{{1, -1.0f}, {3, -2.0f}, {2, -5.0f}}));
  EXPECT_EQ(found(select({{4, 2, 5, 0}}), "similarity", options(2)), (Results{{0, 0.0f}, {2, -5.0f}}));

  CurrentSelection emptied;
  // A plan entry marks the selection as the outcome of an earlier step. Its empty level then means
  // that nothing matched, whereas an empty selection without a plan means the whole graph.
  emptied.plan.emplace_back();
  EXPECT_TRUE(found(emptied, "similarity", options(11)).empty());
  EXPECT_TRUE(found(CurrentSelection{}, "nothing", options(0)).empty());  // top_k 0: no check runs
  EXPECT_TRUE(found(CurrentSelection{}, "similarity", options(0)).empty());
  // A graph without nodes gives an empty result, not an error about the missing store.
  EXPECT_TRUE(vector_search(DirGraph{}, CurrentSelection{}, "similarity", Floats{0, 0}, options(3))->empty());
}

TEST_F(SmallGraph, TakesTheMetricFromTheStoresWhenAsked) {
  const CurrentSelection tracks = select({{0, 1, 2, 3}});
  VectorSearchOptions from_store = options(1, DistanceMetric::DotProduct);
  // The dot product with (1, 1) is largest for node 2: 3 + 4 = 7.
  EXPECT_EQ(*vector_search(graph, tracks, "similarity", Floats{1, 1}, from_store), (Results{{2, 7.0f}}));
  from_store.metric_from_store = true;  // the store's euclidean
  // The metric in the options is now ignored. By Euclidean distance node 1 at (1, 0) is nearest to
  // (1, 1), at distance 1, so the score is -1.
  EXPECT_EQ(*vector_search(graph, tracks, "similarity", Floats{1, 1}, from_store), (Results{{1, -1.0f}}));
}

TEST_F(SmallGraph, ExplainsEveryFailure) {
  add_store(graph, "Artist", "bio_emb", 2, "cosine");
  add_store(graph, "Artist", "summary", 2, "cosine");
  // The unknown metric name does no harm until a search takes its metric from the store. The
  // dimension case on this same store passes its own metric and reports the dimension instead.
  add_store(graph, "Album", "cover", 3, "l2");
  const std::uint32_t album = add_node(graph, "Album");
  const std::uint32_t label = add_node(graph, "Label");
  VectorSearchOptions stored = options(3);
  stored.metric_from_store = true;
  // Gives tracks a Euclidean store beside the artists' cosine one under the same property, so
  // selecting nodes 0 and 4 brings two stored metrics together.
  EmbeddingStore& euclidean_bio = add_store(graph, "Track", "bio_emb", 2);
  ASSERT_TRUE(euclidean_bio.set_embedding(0, Floats{1, 1}));

  struct Case {
    const char* name;
    CurrentSelection selection;
    std::string property;
    Floats query;
    VectorSearchOptions opts;
    std::string error;
  };
  // Which hint appears depends on the stores of the selected types. Label has none, so the text
  // points to set_embeddings(). "bi0" is close enough to "bio" for a suggestion, while "genre" is
  // close to nothing and gets the list of columns. For "bio_emb_emb", removing one suffix leaves
  // "bio_emb", a store's own name, so the text explains the naming. The metrics in the conflict
  // message are listed as cosine, euclidean although the track comes first in the selection.
  const Case cases[] = {
      {"dimension, one store", CurrentSelection{}, "similarity", {1, 2, 3}, options(3),
       "Query vector dimension 3 does not match embedding dimension 2 for 'Track.similarity'"},
      {"dimension, mixed types", select({{4, album}}), "cover", {1, 2}, options(3),
       "Query vector dimension 2 does not match embedding dimension 3 for 'Album.cover'"},
      {"several stored metrics", select({{0, 4}}), "bio_emb", {1, 2}, stored,
       "Selected embedding stores use multiple stored metrics (cosine, euclidean); pass metric= explicitly"},
      {"unknown stored metric", select({{album}}), "cover", {1, 2, 3}, stored,
       "Embedding store uses unknown metric 'l2'. Expected cosine, dot_product, euclidean, or poincare."},
      {"one type, set_embeddings hint", select({{label}}), "similarity", {1, 2}, options(3),
       "vector_search('similarity'): no embedding store 'similarity' on node type 'Label'. Call "
       "set_embeddings()/embed_texts() first, or list_embeddings() to see what is embedded."},
      {"two types in first-seen order", select({{label, album, label}}), "tags_emb", {1, 2}, options(3),
       "vector_search('tags'): no embedding store 'tags_emb' on node types 'Label', 'Album'. Embedded text "
       "columns: cover."},
      {"the store's own name", select({{4, 5}}), "bio_emb_emb", {1, 2}, options(3),
       "vector_search('bio_emb'): no embedding store 'bio_emb_emb' on node type 'Artist'. Did you mean 'bio'? "
       "vector_search() takes the text column; 'bio_emb' is the embedding store's own name."},
      {"a near miss", select({{4}}), "bi0_emb", {1, 2}, options(3),
       "vector_search('bi0'): no embedding store 'bi0_emb' on node type 'Artist'. Did you mean 'bio'?"},
      {"embedded columns", select({{5}}), "genre", {1, 2}, options(3),
       "vector_search('genre'): no embedding store 'genre' on node type 'Artist'. Embedded text columns: bio, "
       "summary."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.selection, c.property, c.query, c.opts), c.error);
  }
}

TEST_F(SmallGraph, CandidatesOfTypesWithoutAStoreAreSkippedBesideOnesWithIt) {
  add_store(graph, "Album", "similarity", 2);
  // Artists 4 and 5 have no such store and drop out silently, because tracks 3 and 1 do have one.
  EXPECT_EQ(found(select({{4, 3, 5, 1}}), "similarity", options(5)), (Results{{1, -1.0f}, {3, -2.0f}}));
  // With artists alone there is nothing to fall back on. Stores of that name on Track and Album do
  // not count, since neither type is selected.
  EXPECT_EQ(refused(select({{4, 5}}), "similarity", Floats{0, 0}, options(5)),
            "vector_search('similarity'): no embedding store 'similarity' on node type 'Artist'. Call "
            "set_embeddings()/embed_texts() first, or list_embeddings() to see what is embedded.");
}

}  // namespace
}  // namespace ombrel::graph::algorithms
