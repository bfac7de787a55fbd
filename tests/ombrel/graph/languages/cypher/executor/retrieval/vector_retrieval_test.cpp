/*
 * Checks top-k queries on vector_score by comparing the default plan with the general sort, and by
 * asserting the diagnostics that tell which path ran and why. The fixture builds one graph with
 * three embedding stores: one with a current index, one without, one with an index that is behind.
 * GoogleTest constructs it anew for each test, so a test may change the parameters freely. One
 * test calls the executor's index entry directly, without a planned query.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../../../algorithms/hnsw_builder.hpp"
#include "../expression/expression_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "retrieval_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using algorithms::DistanceMetric;
using datatypes::Value;
using dir_graph::DirGraph;
using testing::read_lines;

// The expected dimension error spells this number out, so the two change together.
constexpr std::size_t kDimension = 48;
constexpr std::uint32_t kTracks = 150;
// Track 90 holds the vector of track 40; tracks from 140 on point away from the query.
constexpr std::uint32_t kTwin = 40;
// Must lie above kTwin, because the vector is captured there first, and below kFarFrom, because
// from there on vectors are overwritten.
constexpr std::uint32_t kTwinCopy = 90;
// Leaves ten far tracks, 140 to 149, enough to fill a LIMIT 5. The queries in VectorDeclines
// repeat 140 literally and have to follow a change here.
constexpr std::uint32_t kFarFrom = 140;

// Advances the shared generator, so the order of calls decides which data each store gets. The
// standard does not fix the output of normal_distribution across libraries, so tests should
// compare paths rather than pin the ranking of random tracks.
std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> vector(kDimension);
  for (float& x : vector) x = normal(rng);
  return vector;
}

// Widening float to double is exact, so the parameter carries the same component values as the
// stored vector.
Value as_list(const std::vector<float>& vector) {
  std::vector<Value> items;
  for (const float x : vector) items.push_back(Value::float64(x));
  return Value::list(std::move(items));
}

std::shared_ptr<schema::EmbeddingStore> new_store() {
  return std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(kDimension, "cosine"));
}

// 150 indexed Tracks, whose index searches exhaustively; 20 Artists without index; 20 Albums
// whose index is 10 vectors behind with an auto-refresh limit of 5.
class VectorRetrieval : public ::testing::Test {
 protected:
  VectorRetrieval() {
    std::mt19937 rng(98);
    // Drawn before the stores are filled, since the far tracks are computed from it.
    query_ = random_vector(rng);
    auto tracks = new_store();
    std::vector<float> twin;
    for (std::uint32_t i = 0; i < kTracks; ++i) {
      // The rank equals the number in the title, which lets a query select tracks by range. The
      // approx property exists for the case that reads its options from the row.
      const std::uint32_t node = testing::add_typed_node(graph_, "Track", Value::string(fmt::format("track {}", i)),
                                                         {{"approx", Value::boolean(false)}, {"rank", Value::int64(i)}});
      std::vector<float> vector = random_vector(rng);
      if (i == kTwin) twin = vector;
      // The copy replaces a vector that was already drawn, so the tracks after it get the same
      // random values as they would without the twin.
      if (i == kTwinCopy) vector = twin;
      if (i >= kFarFrom) {
        // Gives a cosine close to -1 against the query: a query component of 0.5 with a random
        // value of 1 becomes -0.49. The small random share keeps the far tracks distinct from each
        // other.
        for (std::size_t d = 0; d < kDimension; ++d) vector[d] = -query_[d] + 0.01f * vector[d];
      }
      EXPECT_TRUE(tracks->set_embedding(node, vector));
    }
    // Built after the loop, so the index covers the whole store.
    algorithms::testing::attach(*tracks, algorithms::testing::build_hnsw(*tracks, DistanceMetric::Cosine, 8, 200));
    graph_.embeddings[{"Track", "emb"}] = tracks;
    graph_.embeddings[{"Artist", "emb"}] = stored_vectors("Artist", rng);
    auto albums = stored_vectors("Album", rng);
    algorithms::testing::attach(*albums, algorithms::testing::build_hnsw(*albums, DistanceMetric::Cosine));
    // Makes the index count as covering 10 of the 20 stored vectors. The 10 missing ones exceed
    // the threshold of 5, and both numbers reappear in the expected warning.
    albums->freshness_mut().restore({.change_threshold = 5, .covered = 10, .changed = {}});
    graph_.embeddings[{"Album", "emb"}] = albums;
    params_["q"] = as_list(query_);
    params_["twin"] = as_list(twin);
    // Two components against 48, for the tests of mismatched lengths.
    params_["short"] = Value::list({Value::float64(1), Value::float64(0)});
  }

  // Adds 20 nodes of the type with a random vector each. The store comes back without an index and
  // unregistered: the caller attaches an index if wanted and enters it in the graph's embeddings.
  std::shared_ptr<schema::EmbeddingStore> stored_vectors(std::string_view type, std::mt19937& rng) {
    auto store = new_store();
    for (int i = 0; i < 20; ++i) {
      const std::uint32_t node = testing::add_typed_node(graph_, type, Value::string(fmt::format("{} {}", type, i)));
      EXPECT_TRUE(store->set_embedding(node, random_vector(rng)));
    }
    return store;
  }

  // The rows of `query` fused and through the general ORDER BY ... LIMIT, which must agree;
  // the fused run's outcome.
  testing::ReadLines fused_equal_to_general(const std::string& query) {
    // Parameters are read at the time of the call, so a test can set one just before.
    auto fused = read_lines(graph_, query, params_);
    auto general = read_lines(graph_, query, params_, kUnfused);
    EXPECT_TRUE(fused) << query << ": " << fused.error();
    EXPECT_TRUE(general) << query << ": " << general.error();
    if (!fused || !general) return {};
    EXPECT_EQ(fused->rows, general->rows) << query;
    // Only the fused run's records and warnings are handed on; the general run serves for its rows
    // alone.
    return *fused;
  }

  const planner::DisabledPasses kUnfused = {"fuse_vector_score_order_limit", "fuse_order_by_top_k"};
  DirGraph graph_;
  QueryParams params_;
  std::vector<float> query_;
};

// In the cases here an "hnsw" mode comes without a reason, and an "exact" mode names why the index
// was not used.
RetrievalDiagnostics record(const char* requested, const char* mode, std::optional<std::string> reason,
                            std::optional<std::string> store) {
  return RetrievalDiagnostics{requested, mode, std::move(reason), std::move(store)};
}

TEST_F(VectorRetrieval, VectorTopK) {
  struct Case {
    const char* name;
    std::string query;
    RetrievalDiagnostics recorded;
  };
  const Case cases[] = {
      {"through the index", "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q) AS s ORDER BY s DESC LIMIT 5",
       record("auto", "hnsw", std::nullopt, "Track.emb")},
      {"a store without index", "MATCH (a:Artist) RETURN a.title, vector_score(a, 'emb', $q) AS s ORDER BY s DESC LIMIT 5",
       record("auto", "exact", "no_index", "Artist.emb")},
      {"exact asked for",
       "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q, {exact: true}) AS s ORDER BY s DESC LIMIT 5",
       record("exact", "exact", "forced_exact", std::nullopt)},
      {"more than the store holds",
       "MATCH (a:Artist) RETURN a.title AS title, vector_score(a, 'emb', $q) AS s ORDER BY s DESC LIMIT 50",
       record("auto", "exact", "no_index", "Artist.emb")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ReadLines fused = fused_equal_to_general(c.query);
    // Comparing with a vector of one element also demands that no second record was made.
    EXPECT_EQ(fused.retrieval, std::vector{c.recorded});
    EXPECT_FALSE(fused.rows.empty());
  }
}

// The query vector is the twin itself, so tracks 40 and 90 tie for the best score and only
// position can order them. The two option strings cover the default and the forced exact scan.
TEST_F(VectorRetrieval, EqualScoresComeLowerPositionFirstOnEveryPath) {
  for (const char* options : {"", ", {exact: true}"}) {
    SCOPED_TRACE(options);
    const testing::ReadLines fused = fused_equal_to_general(fmt::format(
        "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $twin{}) AS s ORDER BY s DESC LIMIT 3", options));
    ASSERT_EQ(fused.rows.size(), 3u);
    // The quotes from the debug form are part of the search, so the whole title has to match.
    EXPECT_NE(fused.rows[0].find(fmt::format("\"track {}\"", kTwin)), std::string::npos) << fused.rows[0];
    EXPECT_NE(fused.rows[1].find(fmt::format("\"track {}\"", kTwinCopy)), std::string::npos) << fused.rows[1];
  }
}

// A limit of 500 over 150 vectors does not push the query to an exact scan: the record still says
// hnsw, and the result has 150 rows.
TEST_F(VectorRetrieval, AStoreSmallerThanTheLimitGivesAllItsVectorsThroughTheIndex) {
  const testing::ReadLines fused = fused_equal_to_general(
      "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q) AS s ORDER BY s DESC LIMIT 500");
  EXPECT_EQ(fused.rows.size(), kTracks);
  EXPECT_EQ(fused.retrieval, std::vector{record("auto", "hnsw", std::nullopt, "Track.emb")});
}

// Each case but one is answered by an exact scan with its own reason. The exception keeps the
// tracks near the query and shows that a filter alone does not rule the index out.
TEST_F(VectorRetrieval, VectorDeclines) {
  const std::string stale_warning =
      "vector index 'Album.emb' is behind its store by 10 vectors, over its auto_refresh_limit of 5 \u2014 this query "
      "was served by exact scan. Rebuild with build_vector_index() to restore the index path.";
  struct Case {
    const char* name;
    std::string query;
    std::vector<RetrievalDiagnostics> recorded;
    std::string warning;  // empty: none
  };
  // With only ranks from 140 on, the nearest vectors in the index belong to tracks the filter
  // removed, hence filtered_underfill. The UNWIND gives each track two rows, so rows and nodes no
  // longer match one to one.
  const Case cases[] = {
      {"options read from the row",
       "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q, {exact: t.approx}) AS s ORDER BY s DESC LIMIT 5",
       {record("per_row", "exact", "row_dependent_selectors", std::nullopt)}, ""},
      {"candidates far from the query",
       "MATCH (t:Track) WITH t WHERE t.rank >= 140 RETURN t.title, vector_score(t, 'emb', $q) AS s "
       "ORDER BY s DESC LIMIT 5",
       {record("auto", "exact", "filtered_underfill", "Track.emb")}, ""},
      {"candidates near the query", "MATCH (t:Track) WITH t WHERE t.rank < 140 RETURN t.title, "
       "vector_score(t, 'emb', $q) AS s ORDER BY s DESC LIMIT 5",
       {record("auto", "hnsw", std::nullopt, "Track.emb")}, ""},
      {"one node in two rows",
       "MATCH (t:Track) UNWIND [1, 2] AS copy RETURN t.title, vector_score(t, 'emb', $q) AS s ORDER BY s DESC LIMIT 5",
       {record("auto", "exact", "row_coverage", std::nullopt)}, ""},
      {"poincare",
       "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q, 'poincare') AS s ORDER BY s DESC LIMIT 5",
       {record("auto", "exact", "metric_mismatch", "Track.emb")}, ""},
      {"another metric than the index's",
       "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q, 'euclidean') AS s ORDER BY s DESC LIMIT 5",
       {record("auto", "exact", "metric_mismatch", "Track.emb")}, ""},
      {"an index past its refresh limit",
       "MATCH (a:Album) RETURN a.title, vector_score(a, 'emb', $q) AS s ORDER BY s DESC LIMIT 5",
       {record("auto", "exact", "stale_index", "Album.emb")}, stale_warning},
      {"a second sort key",
       "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q) AS s ORDER BY s DESC, t.title LIMIT 3",
       {record("auto", "exact", "ordering_requires_exact", std::nullopt)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // Both runs happen inside the capture, so the printed text compared below is that of the two
    // together.
    const testing::ReadLines fused = fused_equal_to_general(c.query);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fused.retrieval, c.recorded);
    EXPECT_FALSE(fused.rows.empty());
    if (c.warning.empty()) {
      EXPECT_TRUE(fused.warnings.empty());
      continue;
    }
    EXPECT_EQ(fused.warnings, std::vector{c.warning});
    // By the fused run only: the general run never asks for the index.
    EXPECT_EQ(printed, "\twarning: " + c.warning + "\n");
  }
}

// A wrong length has to surface as the same error whether or not the query is fused, rather than
// as an empty result.
TEST_F(VectorRetrieval, AQueryVectorOfAnotherLengthFailsOnEveryPath) {
  const std::string query =
      "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $short) AS s ORDER BY s DESC LIMIT 5";
  const std::string error = "vector_score(): query vector dimension 2 does not match embedding dimension 48";
  for (const bool fuse : {true, false}) {
    const auto lines = read_lines(graph_, query, params_, fuse ? planner::DisabledPasses{} : kUnfused);
    ASSERT_FALSE(lines) << fuse;
    EXPECT_NE(lines.error().find(error), std::string::npos) << lines.error();
  }
  // The same check for a forced exact scan, over a store that has no index.
  const auto exact = read_lines(
      graph_, "MATCH (a:Artist) RETURN vector_score(a, 'emb', $short, {exact: true}) AS s ORDER BY s DESC LIMIT 5",
      params_);
  ASSERT_FALSE(exact);
  EXPECT_NE(exact.error().find(error), std::string::npos) << exact.error();
}

// The index path called as the clause dispatcher calls it, over every Track.
TEST_F(VectorRetrieval, TheIndexPathDeclinesShapesItCannotServe) {
  struct Case {
    const char* name;
    const char* score;
    bool descending;
    RetrievalDiagnostics recorded;
  };
  // Only the short vector's record names a store. The variable u differs from the population's t,
  // and 'other' is not a registered embedding.
  const Case cases[] = {
      {"ascending", "vector_score(t, 'emb', $q)", false, record("auto", "exact", "unsupported_shape", std::nullopt)},
      {"a short query vector", "vector_score(t, 'emb', $short)", true,
       record("auto", "exact", "unsupported_shape", "Track.emb")},
      {"no such store", "vector_score(t, 'other', $q)", true, record("auto", "exact", "unsupported_shape", std::nullopt)},
      {"another variable", "vector_score(u, 'emb', $q)", true, record("auto", "exact", "unsupported_shape", std::nullopt)},
      {"exact asked for", "vector_score(t, 'emb', $q, {exact: true})", true,
       record("exact", "exact", "forced_exact", std::nullopt)},
  };
  const CypherExecutor executor = CypherExecutor::with_params(graph_, params_, std::nullopt);
  const RetrievalPopulation tracks(RetrievalPopulation::Nodes{"t", *graph_.type_indices.get("Track")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ast::ReturnItem> items = {{testing::parsed_expression(c.score), "s"}};
    // Declared inside the loop so that a record left by one case cannot satisfy the next.
    std::optional<RetrievalDiagnostics> recorded;
    const auto served = executor.try_hnsw_fused_top_k(items[0].expression, c.descending, 5, recorded, tracks, items, 0);
    // Declining is a value, not an error. Even the short query vector is merely declined here,
    // while the whole query fails on it.
    ASSERT_TRUE(served) << served.error();
    EXPECT_FALSE(*served);
    EXPECT_EQ(recorded, c.recorded);
  }
}

// Identical records and warnings are reported once per query: two equal UNION branches give one
// record, and a stale index used inside and outside CALL gives one warning.
TEST_F(VectorRetrieval, RetrievalDiagnostics) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<RetrievalDiagnostics> recorded;
    std::vector<std::string> warnings;
  };
  const std::string union_branch =
      "MATCH (t:Track) RETURN t.title AS title, vector_score(t, 'emb', $q) AS s ORDER BY s DESC LIMIT 3";
  const std::string album_top = "MATCH (a:Album) RETURN a.title AS title, vector_score(a, 'emb', $q) AS s "
                                "ORDER BY s DESC LIMIT 2";
  const std::string stale =
      "vector index 'Album.emb' is behind its store by 10 vectors, over its auto_refresh_limit of 5 \u2014 this query "
      "was served by exact scan. Rebuild with build_vector_index() to restore the index path.";
  const Case cases[] = {
      {"one clause in both branches of a UNION", union_branch + " UNION " + union_branch,
       {record("auto", "hnsw", std::nullopt, "Track.emb")}, {}},
      {"a warning inside CALL { }", "CALL { " + album_top + " } RETURN count(*) AS n",
       {record("auto", "exact", "stale_index", "Album.emb")}, {stale}},
      {"a warning inside CALL { } and outside it",
       "CALL { " + album_top + " } WITH count(*) AS n " + album_top,
       {record("auto", "exact", "stale_index", "Album.emb")}, {stale}},
      {"no retrieval", "MATCH (t:Track) RETURN t.title ORDER BY t.title LIMIT 1", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const auto lines = read_lines(graph_, c.query, params_);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->retrieval, c.recorded);
    EXPECT_EQ(lines->warnings, c.warnings);
    // Stays empty for a case without warnings, which then also demands that nothing was printed.
    std::string expected_print;
    for (const std::string& warning : c.warnings) expected_print += "\twarning: " + warning + "\n";
    EXPECT_EQ(printed, expected_print);
  }
}

// The requested policy comes from the value of $e at run time. With a second sort key the reason
// is the ordering either way, and only the requested policy tells true from false.
TEST_F(VectorRetrieval, TheRequestedPolicyFollowsAnExactParameter) {
  struct Case {
    bool exact;
    const char* order;
    RetrievalDiagnostics recorded;
  };
  const Case cases[] = {
      {true, "s DESC", record("exact", "exact", "forced_exact", std::nullopt)},
      {false, "s DESC", record("auto", "hnsw", std::nullopt, "Track.emb")},
      {true, "s DESC, t.title", record("exact", "exact", "ordering_requires_exact", std::nullopt)},
      {false, "s DESC, t.title", record("auto", "exact", "ordering_requires_exact", std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.exact, c.order));
    params_["e"] = Value::boolean(c.exact);
    // Doubled braces come out of fmt as single ones, giving {exact: $e}; the lone pair takes the
    // sort order.
    const testing::ReadLines fused = fused_equal_to_general(fmt::format(
        "MATCH (t:Track) RETURN t.title, vector_score(t, 'emb', $q, {{exact: $e}}) AS s ORDER BY {} LIMIT 4", c.order));
    EXPECT_EQ(fused.retrieval, std::vector{c.recorded});
  }
}

// An integer 1 is not taken for true: the query fails instead of falling back to a default policy.
TEST_F(VectorRetrieval, AnOptionsErrorFailsTheQuery) {
  params_["e"] = Value::int64(1);
  const auto lines = read_lines(
      graph_, "MATCH (t:Track) RETURN vector_score(t, 'emb', $q, {exact: $e}) AS s ORDER BY s DESC LIMIT 4", params_);
  ASSERT_FALSE(lines);
  EXPECT_NE(lines.error().find("vector_score(): options 'exact' must be a boolean"), std::string::npos) << lines.error();
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
