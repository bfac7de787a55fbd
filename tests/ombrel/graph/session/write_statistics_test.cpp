// The distinct-value counts the planner keeps across writing statements: a write drops only
// the counts it may change, and every count read afterwards equals a fresh count.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using dir_graph::DirGraph;

using dir_graph::TypeProperty;

const TypeProperty kStatisticsEntries[] = {{"Track", "bpm"},   {"Track", "year"},  {"Track", "id"},
                                 {"Track", "title"}, {"Track", "name"},  {"Artist", "name"},
                                 {"Artist", "id"}};

void write_statement(DirGraph& graph, const std::string& text) {
  const auto outcome = execute_mut(graph, text, ExecuteOptions{});
  ASSERT_TRUE(outcome.has_value()) << text << ": " << outcome.error().message();
}

// Tracks 1-4 (bpm 120, 120, 128, none; years 2000-2003; names) by Artist 10 or 11.
void fill_statistics_graph(DirGraph& graph) {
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
  if (cache.generation != graph.generation) return names;
  for (const auto& [key, count] : cache.counts) names.insert(key.first + "." + key.second);
  return names;
}

std::optional<std::uint64_t> fresh_ndv_count(DirGraph& graph, const TypeProperty& entry) {
  const auto kept = std::exchange(graph.ndv_cache, std::make_shared<dir_graph::NdvCache>());
  const auto counted = dir_graph::property_ndv(graph, entry.first, entry.second);
  graph.ndv_cache = kept;
  return counted;
}

TEST(WriteStatistics, AWriteDropsOnlyTheCountsItMayChange) {
  struct Case {
    const char* statement;
    std::set<std::string> dropped;  // "*" for every entry
  };
  const Case cases[] = {
      {"MATCH (t:Track {id: 1}) SET t.bpm = 99", {"Track.bpm"}},
      {"MATCH (t:Track) WHERE t.id = 2 REMOVE t.year", {"Track.year"}},
      {"MATCH (t:Track {id: 4}) SET t.name = 'renamed'", {"Track.name", "Track.title", "Artist.name", "Artist.title"}},
      {"MATCH (a:Artist {id: 10}), (t:Track {id: 3}) CREATE (t)-[:BY]->(a)", {}},
      {"MATCH (:Track {id: 3})-[r:BY]->(:Artist {id: 10}) DELETE r", {}},
      {"MATCH (a:Artist {id: 10}), (t:Track {id: 4}) MERGE (t)-[:BY]->(a)", {}},
      {"CREATE (:Artist {id: 12, name: 'C'})", {"Artist.name", "Artist.title", "Artist.id"}},
      {"MERGE (a:Artist {id: 13}) ON CREATE SET a.name = 'D'", {"Artist.name", "Artist.title", "Artist.id", "Track.name", "Track.title"}},
      {"MATCH (t:Track {id: 1}) SET t += {year: 1999}", {"*"}},
      {"MATCH (t:Track {id: 1}) SET t:Extra", {"*"}},
      {"MATCH (t:Track {id: 2}) REMOVE t:Extra", {"*"}},
      {"MATCH (t:Track {id: 3}) DETACH DELETE t", {"*"}},
      {"UNWIND [5, 6] AS i CREATE (:Track {id: i, bpm: 120})", {"Track.bpm", "Track.year", "Track.id", "Track.title", "Track.name"}},
  };
  DirGraph graph;
  fill_statistics_graph(graph);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    for (const TypeProperty& entry : kStatisticsEntries) dir_graph::property_ndv(graph, entry.first, entry.second);
    const std::set<std::string> before = current_ndv_entries(graph);
    write_statement(graph, c.statement);
    std::set<std::string> expected;
    if (!c.dropped.contains("*")) {
      for (const std::string& name : before) {
        if (!c.dropped.contains(name)) expected.insert(name);
      }
    }
    EXPECT_EQ(current_ndv_entries(graph), expected);
    for (const TypeProperty& entry : kStatisticsEntries) {
      SCOPED_TRACE(entry.first + "." + entry.second);
      EXPECT_EQ(dir_graph::property_ndv(graph, entry.first, entry.second), fresh_ndv_count(graph, entry));
    }
  }
}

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

}  // namespace
}  // namespace ombrel::graph::session
