/*
 * Checks top-k queries on text_bm25 by running each one twice over a small graph of titled Tracks:
 * once as planned by default, once with the fusing planner passes off. Both runs must give the
 * same rows. Whether the text index did the work is read from a served counter sampled around the
 * first run, so tests can demand either that it served or that it stood aside. The last test also
 * calls the executor's index entry directly, to separate refusing a stale index from refreshing
 * it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../../algorithms/text_index_builder.hpp"
#include "../expression/expression_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/retrieval_text.hpp"
#include "retrieval_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::read_lines;

// Titles of distinct lengths, so that no two documents sharing a query term score alike.
const char* const kTitles[] = {
    "love song",       "blue moon rising", "love love love", "night train",      "song of the deep sea",
    "zebra crossing",  "quiet night",      "a zebra dance",  "moon river flows", "summer love again and again",
    "winter",          "rain",
};

// A graph of the Tracks above with a text index on their titles, brought up to date, that a
// query may refresh for up to `limit` pending changes.
DirGraph titled_tracks(std::uint64_t limit = 1000) {
  DirGraph graph;
  for (const char* title : kTitles) testing::add_typed_node(graph, "Track", Value::string(title));
  algorithms::testing::add_store(graph, limit);
  // Refreshed once the nodes exist, so the index takes in the twelve titles; a Track added
  // afterwards leaves it one change behind.
  algorithms::refresh_text_index(graph, "Track", "title");
  return graph;
}

// The title holds both words of 'love song', so rows computed without this node can differ from
// the general path's.
void add_track(DirGraph& graph) { testing::add_typed_node(graph, "Track", Value::string("love song reprise")); }

// Both passes have to be off: with only the first disabled, the other could still replace the
// plain sort that serves as reference.
const planner::DisabledPasses kUnfused = {"fuse_text_bm25_order_limit", "fuse_order_by_top_k"};

// The rows of `query` and whether the text index served them; the rows must equal those of
// the general ORDER BY ... LIMIT.
struct TextRun {
  std::vector<std::string> rows;
  bool served = false;
};

TextRun run_against_general(const DirGraph& graph, const std::string& query) {
  const QueryParams params;
  const std::uint64_t before = text_index_top_k_served();
  auto fused = read_lines(graph, query, params);
  // Settled before the general run starts, so only the fused run can move the counter.
  const bool served = text_index_top_k_served() != before;
  auto general = read_lines(graph, query, params, kUnfused);
  // The streamed error() is evaluated only when the expectation fails, which is exactly when an
  // error is held.
  EXPECT_TRUE(fused) << query << ": " << fused.error();
  EXPECT_TRUE(general) << query << ": " << general.error();
  // A failed run comes back with no rows and served false; callers that check for rows therefore
  // fail as well.
  if (!fused || !general) return {};
  EXPECT_EQ(fused->rows, general->rows) << query;
  EXPECT_TRUE(fused->retrieval.empty());
  return {fused->rows, served};
}

// Four titles contain 'love' or 'song', more than the limit of 3, so no row without a match is
// needed.
TEST(TextTopK, ServedWhenTheIndexHoldsExactlyTheCandidates) {
  const DirGraph graph = titled_tracks();
  const TextRun run = run_against_general(
      graph, "MATCH (t:Track) RETURN t.title AS title, text_bm25(t, 'title', 'love song') AS s ORDER BY s DESC LIMIT 3");
  EXPECT_TRUE(run.served);
  EXPECT_EQ(run.rows.size(), 3u);
}

TEST(TextTopK, FewerMatchesThanTheLimitArePaddedWithCandidatesInOrder) {
  const DirGraph graph = titled_tracks();
  const TextRun run = run_against_general(
      graph, "MATCH (t:Track) RETURN t.title AS title, text_bm25(t, 'title', 'zebra') AS s ORDER BY s DESC LIMIT 5");
  EXPECT_TRUE(run.served);
  ASSERT_EQ(run.rows.size(), 5u);
  EXPECT_NE(run.rows[0].find("zebra crossing"), std::string::npos) << run.rows[0];
  EXPECT_NE(run.rows[1].find("a zebra dance"), std::string::npos) << run.rows[1];
  const char* const padding[] = {"love song", "blue moon rising", "love love love"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(run.rows[2 + i].find(padding[i]), std::string::npos) << run.rows[2 + i];
    EXPECT_NE(run.rows[2 + i].find("0.0"), std::string::npos) << run.rows[2 + i];
  }
}

TEST(TextTopK, RefusedShapesAreAnsweredByTheGeneralPath) {
  struct Case {
    const char* name;
    std::string query;
    std::function<void(DirGraph&)> change;  // may be empty
    // Passed to titled_tracks: 1000 leaves room for a refresh, while with 0 the single node from
    // add_track is already too many.
    std::uint64_t limit;
  };
  // Stops right after DESC so that a case can append a second sort key before its LIMIT.
  const std::string top = " RETURN t.title AS title, text_bm25(t, 'title', 'love song') AS s ORDER BY s DESC";
  const Case cases[] = {
      {"two sort keys", "MATCH (t:Track)" + top + ", title LIMIT 3", {}, 1000},
      {"a new node the index cannot take in", "MATCH (t:Track)" + top + " LIMIT 3", add_track, 0},
      {"rows out of node order", "MATCH (t:Track) WITH t ORDER BY t.title DESC" + top + " LIMIT 3", {}, 1000},
      {"the query text from the row",
       "MATCH (t:Track) RETURN t.title AS title, text_bm25(t, 'title', t.title) AS s ORDER BY s DESC LIMIT 3", {}, 1000},
      {"a filtered MATCH",
       "MATCH (t:Track) WHERE t.title <> 'rain'" + top + " LIMIT 3", {}, 1000},
      {"more than the index holds", "MATCH (t:Track)" + top + " LIMIT 20", {}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because change modifies the graph.
    DirGraph graph = titled_tracks(c.limit);
    if (c.change) c.change(graph);
    ::testing::internal::CaptureStderr();
    const TextRun run = run_against_general(graph, c.query);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(run.served);
    // Two empty results would also compare equal, so rows are required separately.
    EXPECT_FALSE(run.rows.empty());
  }
}

TEST(TextTopK, AStaleIndexIsRefusedAtTheStartAndRefreshedOverRows) {
  DirGraph graph = titled_tracks();
  add_track(graph);
  // Refers to the store inside the graph, so the later checks see what the query did to it.
  const algorithms::TextIndexStore& store = *algorithms::text_index_store(graph, "Track", "title");
  ASSERT_TRUE(store.is_stale(graph));
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const std::vector<ast::ReturnItem> items = {{testing::parsed_expression("text_bm25(t, 'title', 'love')"), "s"}};
  const RetrievalPopulation tracks(RetrievalPopulation::Nodes{"t", *graph.type_indices.get("Track")});
  std::optional<RetrievalDiagnostics> unused;
  const auto entry = executor.try_text_index_fused_top_k(items[0].expression, true, 3, unused, tracks, items, 0);
  // Two layers: the outer one tells an error from an answer, the inner one is empty when the entry
  // declines.
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_FALSE(*entry);
  EXPECT_TRUE(store.is_stale(graph)) << "refused before anything was prepared";

  // One pending change is within the limit of 1000, so the whole query refreshes the index and is
  // served from it, although the direct call declined.
  const TextRun run = run_against_general(
      graph, "MATCH (t:Track) RETURN t.title AS title, text_bm25(t, 'title', 'love song') AS s ORDER BY s DESC LIMIT 3");
  EXPECT_TRUE(run.served);
  EXPECT_FALSE(store.is_stale(graph));
  ASSERT_FALSE(run.rows.empty());
  EXPECT_NE(run.rows[0].find("love song"), std::string::npos) << run.rows[0];
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
