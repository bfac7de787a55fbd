// The distinct-value counts the planner keeps across writing statements: a write drops only
// the counts it may change, and every count read afterwards equals a fresh count.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::session {
namespace {

using dir_graph::DirGraph;

using dir_graph::TypeProperty;

// These pairs are both the counts asked for before a write and the ones compared with a recount
// after it.
const TypeProperty kStatisticsEntries[] = {{"Track", "bpm"},   {"Track", "year"},  {"Track", "id"},
                                 {"Track", "title"}, {"Track", "name"},  {"Artist", "name"},
                                 {"Artist", "id"}};

// A failed ASSERT_TRUE returns from this helper alone, so the calling test carries on with its
// next line. The error is read only in the failure message, when the outcome does hold one.
void write_statement(DirGraph& graph, const std::string& text) {
  const auto outcome = execute_mut(graph, text, ExecuteOptions{});
  ASSERT_TRUE(outcome.has_value()) << text << ": " << outcome.error().message();
}

// Tracks 1-4 (bpm 120, 120, 128, none; years 2000-2003; names) by Artist 10 or 11.
void fill_statistics_graph(DirGraph& graph) {
  // One statement creates everything because a and b are bound only within it; in a second
  // statement (a) would be a new node. It leaves two distinct bpm values, 120 and 128, since Track
  // 4 has none.
  write_statement(graph,
        "CREATE (a:Artist {id: 10, name: 'A'}), (b:Artist {id: 11, name: 'B'}), "
        "(:Track {id: 1, bpm: 120, year: 2000, name: 'one'})-[:BY]->(a), "
        "(:Track {id: 2, bpm: 120, year: 2001, name: 'two'})-[:BY]->(a), "
        "(:Track {id: 3, bpm: 128, year: 2002, name: 'three'})-[:BY]->(b), "
        "(:Track {id: 4, year: 2003, name: 'four'})-[:BY]->(b)");
}

// The entries the graph's cache holds for its current generation, as "Type.property".
std::set<std::string> current_ndv_entries(const DirGraph& graph) {
  std::set<std::string> names;
  const dir_graph::NdvCache& cache = *graph.ndv_cache;
  // A cache stamped with another generation counts as holding nothing, so a write that advances
  // the graph without carrying its cache along shows up as having dropped every entry.
  if (cache.generation != graph.generation) return names;
  for (const auto& [key, count] : cache.counts) names.insert(key.first + "." + key.second);
  return names;
}

// Puts a new cache in place of the graph's own, so that property_ndv has no earlier count to
// answer from, then puts the old one back. The recount is discarded with the new cache and leaves
// no trace in the entries under test. As the old cache is back before the return, this call can
// share an EXPECT_EQ with a cached read, whichever argument is evaluated first.
std::optional<std::uint64_t> fresh_ndv_count(DirGraph& graph, const TypeProperty& entry) {
  const auto kept = std::exchange(graph.ndv_cache, std::make_shared<dir_graph::NdvCache>());
  const auto counted = dir_graph::property_ndv(graph, entry.first, entry.second);
  graph.ndv_cache = kept;
  return counted;
}

// The cases run in order on one graph, so each starts from what the earlier ones left. The edge
// from Track 3 to Artist 10, for example, is created by one case and deleted by the next.
TEST(WriteStatistics, AWriteDropsOnlyTheCountsItCannotKeepUp) {
  struct Case {
    const char* statement;
    // Entries are named "Type.property", as current_ndv_entries names them; an empty set means
    // that every count has to survive the statement.
    std::set<std::string> dropped;  // "*" for every entry
  };
  // The first case shows why a kept count has to be moved and not merely left alone: Track 1 goes
  // from bpm 120 to 99 while Track 2 still holds 120, so the distinct values grow from two to
  // three (99, 120, 128). Inserting or removing a case changes the data that the later ones match.
  const Case cases[] = {
      {"MATCH (t:Track {id: 1}) SET t.bpm = 99", {}},
      {"MATCH (t:Track) WHERE t.id = 2 REMOVE t.year", {}},
      {"MATCH (t:Track {id: 4}) SET t.name = 'renamed'", {}},
      {"MATCH (a:Artist {id: 10}), (t:Track {id: 3}) CREATE (t)-[:BY]->(a)", {}},
      {"MATCH (:Track {id: 3})-[r:BY]->(:Artist {id: 10}) DELETE r", {}},
      {"MATCH (a:Artist {id: 10}), (t:Track {id: 4}) MERGE (t)-[:BY]->(a)", {}},
      {"CREATE (:Artist {id: 12, name: 'C'})", {}},
      {"MERGE (a:Artist {id: 13}) ON CREATE SET a.name = 'D'", {}},
      {"MATCH (t:Track {id: 1}) SET t += {year: 1999}", {}},
      {"MATCH (t:Track {id: 1}) SET t:Extra", {}},
      {"MATCH (t:Track {id: 2}) REMOVE t:Extra", {}},
      {"MATCH (t:Track {id: 3}) DETACH DELETE t", {}},
      {"UNWIND [5, 6] AS i CREATE (:Track {id: i, bpm: 120})", {}},
      {"FOREACH (i IN [7, 8] | CREATE (:Track {id: i, bpm: 121}))", {"*"}},
      {"CREATE INDEX FOR (t:Track) ON (t.year)", {"*"}},
  };

  DirGraph graph;
  fill_statistics_graph(graph);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // The results are ignored: the calls are there to fill the cache, because a count nobody has
    // asked for could not be seen to survive or to be dropped.
    for (const TypeProperty& entry : kStatisticsEntries) dir_graph::property_ndv(graph, entry.first, entry.second);
    // Taken from the cache and not from the list of pairs, so the expectation covers just what was
    // held when the statement began.
    const std::set<std::string> before = current_ndv_entries(graph);
    write_statement(graph, c.statement);
    std::set<std::string> expected;
    if (!c.dropped.contains("*")) {
      for (const std::string& name : before) {
        if (!c.dropped.contains(name)) expected.insert(name);
      }
    }
    // This has to come before the loop below, whose property_ndv calls count a dropped entry again
    // and put it back in the cache.
    EXPECT_EQ(current_ndv_entries(graph), expected);
    for (const TypeProperty& entry : kStatisticsEntries) {
      SCOPED_TRACE(entry.first + "." + entry.second);
      EXPECT_EQ(dir_graph::property_ndv(graph, entry.first, entry.second), fresh_ndv_count(graph, entry));
    }
  }
}

// The division by zero makes the statement fail. Comparing the entry sets also checks the
// generation, since current_ndv_entries returns an empty set when the cache and the graph disagree
// on it; the recounts then show that no bpm of 1 was left behind in either the counts or the
// nodes.
TEST(WriteStatistics, AFailedWriteKeepsTheCountsOfTheGraphAsItWas) {
  DirGraph graph;
  fill_statistics_graph(graph);
  for (const TypeProperty& entry : kStatisticsEntries) dir_graph::property_ndv(graph, entry.first, entry.second);
  const std::set<std::string> before = current_ndv_entries(graph);
  EXPECT_FALSE(execute_mut(graph, "MATCH (t:Track) SET t.bpm = 1 / 0", ExecuteOptions{}).has_value());
  EXPECT_EQ(current_ndv_entries(graph), before);
  for (const TypeProperty& entry : kStatisticsEntries) {
    EXPECT_EQ(dir_graph::property_ndv(graph, entry.first, entry.second), fresh_ndv_count(graph, entry));
  }
}


// A write that reaches most of a label's nodes leaves that label's counts to a recount, which
// costs less than moving each node, and still moves the counts of the other labels.
TEST(WriteStatistics, AWriteReachingMostOfALabelLeavesItsCountsToARecount) {
  DirGraph graph;
  fill_statistics_graph(graph);
  // Adds 300 tracks to the first four, as range includes both ends. They bring nine bpm values (0
  // to 8) and four years (1990 to 1993).
  write_statement(graph, "UNWIND range(100, 399) AS i CREATE (:Track {id: i, bpm: i % 9, year: 1990 + i % 4})");
  for (const TypeProperty& entry : kStatisticsEntries) dir_graph::property_ndv(graph, entry.first, entry.second);
  // The first part reaches ids 200 to 399, which is 200 of the 304 tracks. The count(*) then folds
  // those rows into one, so the artist is matched once and not once per track. Artist 10 takes the
  // name 'B' that Artist 11 already has, so the distinct artist names go from two to one.
  write_statement(graph, "MATCH (t:Track) WHERE t.id >= 200 SET t.bpm = t.id % 13 WITH count(*) AS n "
                         "MATCH (a:Artist {id: 10}) SET a.name = 'B'");
  // All the Track counts are gone, including those of year and id, which the statement never set,
  // while both Artist counts are still held. The check comes before the reads below, which would
  // fill the cache again.
  EXPECT_EQ(current_ndv_entries(graph), (std::set<std::string>{"Artist.id", "Artist.name"}));
  for (const TypeProperty& entry : kStatisticsEntries) {
    SCOPED_TRACE(entry.first + "." + entry.second);
    EXPECT_EQ(dir_graph::property_ndv(graph, entry.first, entry.second), fresh_ndv_count(graph, entry));
  }
}

// ---- Counts kept by the writes on every storage ----

using languages::cypher::executor::testing::FixtureEdge;
using languages::cypher::executor::testing::FixtureNode;
using languages::cypher::executor::testing::StoredAs;
using languages::cypher::executor::testing::StoredGraph;
using datatypes::Value;

const TypeProperty kStoredEntries[] = {{"Track", "bpm"},  {"Track", "year"}, {"Track", "title"}, {"Track", "name"},
                                       {"Track", "id"},   {"Artist", "name"}, {"Artist", "id"}};

// The name goes in twice, as the title and as a property, so the two agree until a write changes
// one. A missing bpm is left out of the properties altogether and not stored as a null.
FixtureNode stored_track(std::int64_t id, std::optional<std::int64_t> bpm, std::int64_t year, const char* name) {
  std::vector<std::pair<std::string, Value>> properties = {{"year", Value::int64(year)},
                                                           {"name", Value::string(name)}};
  if (bpm) properties.emplace_back("bpm", Value::int64(*bpm));
  return {"Track", Value::int64(id), Value::string(name), std::move(properties)};
}

// Tracks 1-6 (bpm 120, 120, 128, none, 99, 120; years 2000, 2000, 2001, 2002, 2003, 2003), each
// BY Artist 10 or 11; the type index built from the nodes.
StoredGraph statistics_graph(StoredAs storage) {
  // The order matters, because the edges below name nodes by their position here: 0 to 5 are the
  // tracks and 6 and 7 the artists.
  const std::vector<FixtureNode> nodes = {
      stored_track(1, 120, 2000, "one"),  stored_track(2, 120, 2000, "two"),
      stored_track(3, 128, 2001, "three"), stored_track(4, std::nullopt, 2002, "four"),
      stored_track(5, 99, 2003, "five"),   stored_track(6, 120, 2003, "six"),
      {"Artist", Value::int64(10), Value::string("A"), {{"name", Value::string("A")}}},
      {"Artist", Value::int64(11), Value::string("B"), {{"name", Value::string("B")}}},
  };
  std::vector<FixtureEdge> edges;
  // Tracks at even positions (ids 1, 3, 5) go to position 6, Artist 10, and those at odd positions
  // (ids 2, 4, 6) to position 7, Artist 11.
  for (std::uint32_t track = 0; track < 6; ++track) edges.push_back({track, 6 + track % 2, "BY", {}});
  return StoredGraph(storage, nodes, edges, [](DirGraph& graph) {
    languages::cypher::executor::testing::index_node_types(graph);
    // The index operator adds the BY entry if there is none yet; the two lines below set its end
    // types and leave its other fields as they are.
    auto& by = (*graph.connection_type_metadata)["BY"];
    by.source_types = {"Track"};
    by.target_types = {"Artist"};
  });
}

// Uses the same "Type.property" form as current_ndv_entries, so that the two sets can be compared
// directly.
std::set<std::string> entry_names(std::span<const TypeProperty> entries) {
  std::set<std::string> names;
  for (const TypeProperty& entry : entries) names.insert(entry.first + "." + entry.second);
  return names;
}

// Every count the graph keeps equals a recount, and the counts are still held: the writes
// moved them rather than dropping them.
void expect_counts_kept(DirGraph& graph) {
  // Checked before any count is read, since property_ndv would recount a dropped entry and hide
  // the loss.
  EXPECT_EQ(current_ndv_entries(graph), entry_names(kStoredEntries));
  for (const TypeProperty& entry : kStoredEntries) {
    SCOPED_TRACE(entry.first + "." + entry.second);
    EXPECT_EQ(dir_graph::property_ndv(graph, entry.first, entry.second), fresh_ndv_count(graph, entry));
  }
}

struct WriteSequence {
  const char* name;
  std::vector<const char*> statements;  // a statement starting with '!' is to fail, without the '!'
};

// At the start Track.bpm has three distinct values: 120 held by three tracks, 128 by Track 3 alone
// and 99 by Track 5 alone. Setting Track 3 to 130 keeps the count at three, as one value leaves
// and one arrives; setting it to 120 lowers it to two; giving Track 4 the value 99 changes
// nothing. Setting every bpm to year - 1900 yields 100, 101, 102 and 103, so four. The first
// rolled-back statement divides by zero at Track 3.
const WriteSequence kWriteSequences[] = {
    {"create with new and held values", {"CREATE (:Track {id: 7, bpm: 140, year: 2000, name: 'seven'})"}},
    {"set to a new value", {"MATCH (t:Track {id: 3}) SET t.bpm = 130"}},
    {"set to a held value", {"MATCH (t:Track {id: 3}) SET t.bpm = 120"}},
    {"set to the value held", {"MATCH (t:Track {id: 5}) SET t.bpm = 99"}},
    {"set to null", {"MATCH (t:Track {id: 5}) SET t.bpm = null"}},
    {"set where no value was", {"MATCH (t:Track {id: 4}) SET t.bpm = 99"}},
    {"remove", {"MATCH (t:Track {id: 5}) REMOVE t.bpm, t.year"}},
    {"set the name, which the title follows", {"MATCH (t:Track {id: 2}) SET t.name = 'one'"}},
    {"set twice in one statement", {"MATCH (t:Track {id: 1}) SET t.bpm = 128 SET t.bpm = 77"}},
    {"set every node", {"MATCH (t:Track) SET t.bpm = t.year - 1900"}},
    {"add and replace maps", {"MATCH (t:Track {id: 1}) SET t += {bpm: 99, year: 2003}",
                              "MATCH (t:Track {id: 6}) SET t = {bpm: 1}"}},
    {"add and remove labels", {"MATCH (t:Track {id: 1}) SET t:Extra", "MATCH (t:Track {id: 1}) REMOVE t:Extra"}},
    {"merge", {"MERGE (t:Track {id: 9}) ON CREATE SET t.bpm = 128", "MERGE (t:Track {id: 3}) ON MATCH SET t.bpm = 1"}},
    {"delete", {"MATCH (t:Track {id: 5}) DETACH DELETE t", "MATCH (:Track {id: 3})-[r:BY]->() DELETE r",
                "MATCH (t:Track {id: 3}) DELETE t"}},
    {"detach delete", {"MATCH (a:Artist {id: 11}) DETACH DELETE a"}},
    {"create then delete in one statement", {"CREATE (t:Track {id: 8, bpm: 55, year: 1999}) WITH t DELETE t"}},
    {"delete then create in one statement",
     {"MATCH (t:Track {id: 3}) DETACH DELETE t WITH count(*) AS gone CREATE (:Track {id: 12, bpm: 128})"}},
    {"rolled back", {"!MATCH (t:Track) SET t.bpm = 10 / (t.id - 3)",
                     "!CREATE (:Track {id: 20, bpm: 1, year: 1}) WITH 1 AS one MATCH (t:Track) DETACH DELETE t "
                     "WITH count(*) AS gone RETURN 1 / 0"}},
};

// Holds no state of its own: the parameter names the storage, and each test builds its graph from
// it.
class KeptWriteStatistics : public ::testing::TestWithParam<StoredAs> {};

TEST_P(KeptWriteStatistics, EveryWriteSequenceLeavesTheCountsOfARecount) {
  for (const WriteSequence& sequence : kWriteSequences) {
    SCOPED_TRACE(sequence.name);
    // Built anew for each sequence, so that the numbers start from the same six tracks and no
    // sequence sees the writes of another.
    StoredGraph stored = statistics_graph(GetParam());
    DirGraph& graph = stored.graph();
    // Done once per sequence and not before each statement, so a later statement has to move
    // counts that an earlier one has already moved.
    for (const TypeProperty& entry : kStoredEntries) dir_graph::property_ndv(graph, entry.first, entry.second);
    for (const std::string_view statement : sequence.statements) {
      SCOPED_TRACE(statement);
      const bool fails = statement.starts_with('!');
      const auto outcome = execute_mut(graph, std::string(fails ? statement.substr(1) : statement), ExecuteOptions{});
      EXPECT_EQ(outcome.has_value(), !fails) << (outcome ? std::string() : outcome.error().message());
      // Runs after failing statements too: a rollback has to leave the counts held and equal to a
      // recount, just as a successful write does.
      expect_counts_kept(graph);
    }
  }
}

// The counts a writer kept equal those a reader of its saved file or directory counts afresh.
TEST_P(KeptWriteStatistics, TheKeptCountsAreThoseOfTheReopenedGraph) {
  StoredGraph stored = statistics_graph(GetParam());
  for (const TypeProperty& entry : kStoredEntries) dir_graph::property_ndv(stored.graph(), entry.first, entry.second);
  // Worked through for bpm, the values go from {120, 128, 99} to {120, 128, 99, 140}, then lose
  // 128 and 99, which leaves two. The year count stays at four, because Track 6 still has 2003
  // after Track 5 is deleted and Tracks 1 and 7 still have 2000 after Track 2 loses it.
  for (const char* statement : {"CREATE (:Track {id: 7, bpm: 140, year: 2000, name: 'seven'})",
                                "MATCH (t:Track {id: 3}) SET t.bpm = 120", "MATCH (t:Track {id: 5}) DETACH DELETE t",
                                "MATCH (t:Track {id: 2}) REMOVE t.year"}) {
    write_statement(stored.graph(), statement);
  }
  std::vector<std::optional<std::uint64_t>> kept;
  // Read before the next line moves the graph out of its holder, after which stored.graph() must
  // not be asked for counts.
  for (const TypeProperty& entry : kStoredEntries) kept.push_back(dir_graph::property_ndv(stored.graph(), entry.first, entry.second));
  auto shared = std::make_shared<DirGraph>(std::move(stored.graph()));
  // Declared before the reopened graph, so it is destroyed after it and the directory object
  // outlives the graph loaded from its file.
  const storage::testing::TempDir dir;
  const std::filesystem::path file = dir / "kept.omb";
  const auto saved = io::save_graph_with(shared, file);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  const auto reopened = io::load_file_with(file, {});
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  for (std::size_t i = 0; i < std::size(kStoredEntries); ++i) {
    SCOPED_TRACE(kStoredEntries[i].first + "." + kStoredEntries[i].second);
    // Positions in kept follow kStoredEntries. An empty optional equals only another empty one, so
    // a pair without a count before saving must have none after reopening.
    EXPECT_EQ(dir_graph::property_ndv(**reopened, kStoredEntries[i].first, kStoredEntries[i].second), kept[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, KeptWriteStatistics,
                         ::testing::ValuesIn(languages::cypher::executor::testing::kEveryStoredAs),
                         [](const auto& info) {
                           // The test framework needs these suffixes to be unique and made of
                           // letters, digits and underscores.
                           return languages::cypher::executor::testing::stored_as_test_name(info.param);
                         });

// A disk-mode graph written by statements and published to its directory reopens with the
// counts its writer kept.
TEST(WriteStatistics, TheKeptCountsAreThoseOfTheReopenedDirectory) {
  const storage::testing::TempDir dir;
  const std::filesystem::path root = dir / "library";
  auto made = DirGraph::new_disk(root);
  ASSERT_TRUE(made.has_value()) << made.error();
  auto disk = std::make_shared<DirGraph>(std::move(*made));
  fill_statistics_graph(*disk);
  for (const TypeProperty& entry : kStatisticsEntries) dir_graph::property_ndv(*disk, entry.first, entry.second);
  // Track.bpm starts as {120, 128}, gains 140, and loses 128 when Track 3 moves to 120. Deleting
  // Track 2 takes away one holder of 120 but not the last, so two values remain. The rename leaves
  // 'B' as the single artist name.
  for (const char* statement : {"CREATE (:Track {id: 7, bpm: 140, year: 2000, name: 'seven'})",
                                "MATCH (t:Track {id: 3}) SET t.bpm = 120", "MATCH (t:Track {id: 2}) DETACH DELETE t",
                                "MATCH (a:Artist {id: 10}) SET a.name = 'B'"}) {
    write_statement(*disk, statement);
  }
  std::vector<std::optional<std::uint64_t>> kept;
  for (const TypeProperty& entry : kStatisticsEntries) kept.push_back(dir_graph::property_ndv(*disk, entry.first, entry.second));
  // Saved to the same directory the graph was created in, not to a second location.
  const auto saved = io::save_graph_with(disk, root);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  const auto reopened = io::load_file_with(root, {});
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  // Makes sure that the reopened graph is a disk one, since otherwise the comparison below would
  // say nothing about that storage.
  ASSERT_NE((*reopened)->backend.disk(), nullptr);
  for (std::size_t i = 0; i < std::size(kStatisticsEntries); ++i) {
    SCOPED_TRACE(kStatisticsEntries[i].first + "." + kStatisticsEntries[i].second);
    EXPECT_EQ(dir_graph::property_ndv(**reopened, kStatisticsEntries[i].first, kStatisticsEntries[i].second), kept[i]);
  }
}

}  // namespace
}  // namespace ombrel::graph::session
