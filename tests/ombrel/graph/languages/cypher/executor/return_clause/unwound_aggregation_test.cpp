#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

// An UNWIND whose rows the RETURN or WITH right after it groups gives, grouped from the
// UNWIND's input rows, the rows that the two clauses one after the other give: the same groups
// in the same order, each folding its values in the same order.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

constexpr int kArtists = 12;
constexpr int kUnwoundTracks = 300;

// Artists (two pairs share a name, one has no track) with a list written as text on some,
// and tracks by them whose energy is an inexact float or missing (a write makes some integers,
// since a mapped file holds no column of mixed kinds).
std::vector<FixtureNode> unwound_nodes() {
  std::vector<FixtureNode> nodes;
  for (int a = 0; a < kArtists; ++a) {
    const std::string name = a == 3 || a == 7 ? "Dup" : a == 4 || a == 9 ? "Twin" : fmt::format("artist {}", a);
    std::vector<std::pair<std::string, Value>> properties = {{"name", Value::string(name)},
                                                             {"number", Value::int64(a)}};
    if (a % 3 == 0) properties.emplace_back("tags", Value::string(a == 6 ? "[]" : fmt::format("[x, 'y{}', 3]", a)));
    nodes.push_back({"Artist", Value::string(fmt::format("a{}", a)), Value::null(), std::move(properties)});
  }
  for (int t = 0; t < kUnwoundTracks; ++t) {
    std::vector<std::pair<std::string, Value>> properties = {{"rank", Value::int64(t % 17)}};
    if (t % 11 != 4) {
      properties.emplace_back("energy", Value::float64((t % 97) * 0.01 + 0.003));
    }
    nodes.push_back({"Track", Value::string(fmt::format("t{}", t)), Value::null(), std::move(properties)});
  }
  return nodes;
}

// Each track by one artist (by its rank, so that an artist's tracks are scattered), none by
// the last artist.
std::vector<FixtureEdge> unwound_edges() {
  std::vector<FixtureEdge> edges;
  for (int t = 0; t < kUnwoundTracks; ++t) {
    const auto artist = static_cast<std::uint32_t>((t * 7 + t / 5) % (kArtists - 1));
    edges.push_back({static_cast<std::uint32_t>(kArtists + t), artist, "BY", {}});
  }
  return edges;
}

// The queries, `{}` where the reference runs a `WITH *` that parts the UNWIND from the clause
// that groups its rows.
constexpr const char* kUnwoundQueries[] = {
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, max(e) - min(e) AS range ORDER BY range DESC, artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, sum(e) AS s, avg(e) AS m, count(*) AS n, collect(e) AS all",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a AS artist, count(e) AS n, min(e) AS lo, stDev(e) AS spread",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.rank) AS rs UNWIND rs AS r {}"
    "WITH a.name AS name, max(r) AS hi, sum(r) AS total WHERE hi > 14 RETURN name, hi, total ORDER BY name",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, max(e) AS m LIMIT 3",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN DISTINCT a.name AS artist, count(*) > 20 AS many",
    "MATCH (a:Artist) WITH a, [a.number, a.number * 2, null] AS xs UNWIND xs AS x {}"
    "RETURN a.number % 3 AS k, sum(x) AS s, count(x) AS c, collect(x) AS all",
    "MATCH (a:Artist) UNWIND a.tags AS tag {}RETURN a.name AS artist, count(tag) AS n, collect(tag) AS tags",
    "MATCH (a:Artist) UNWIND CASE WHEN a.number % 2 = 0 THEN [] ELSE [a.number, 1.5] END AS x {}"
    "RETURN a.name AS artist, max(x) AS m, sum(x) AS s",
    "MATCH (a:Artist) UNWIND a.number AS x {}RETURN a.name AS artist, sum(x) AS s, count(*) AS n",
    "MATCH (a:Artist) UNWIND [a.name, a.number] AS x {}RETURN a.number % 2 AS k, sum(x) AS s",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN e AS energy, count(*) AS n ORDER BY energy",
};

// Deletes, a creation and integers among the floats, each followed by every query.
constexpr const char* kUnwoundWrites[] = {
    "MATCH (t:Track) WHERE t.rank = 3 DETACH DELETE t",
    "MATCH (a:Artist) WHERE a.number = 5 DETACH DELETE a",
    "MATCH (a:Artist) WHERE a.number = 2 CREATE (:Track {rank: 40, energy: 0.25})-[:BY]->(a)",
    "MATCH (t:Track) WHERE t.rank % 6 = 1 SET t.energy = t.rank % 5",
};

class UnwoundAggregation : public ::testing::TestWithParam<StoredAs> {
 protected:
  std::expected<std::vector<std::string>, std::string> rows(const std::string& query, bool lazy, bool keep_with) {
    return testing::rows_keeping_with(stored_.graph(), query, lazy, keep_with);
  }

  void expect_grouped_as_unwound(const std::string& state) {
    for (const char* query : kUnwoundQueries) {
      const std::string grouped = fmt::format(fmt::runtime(query), "");
      const std::string reference = fmt::format(fmt::runtime(query), "WITH * ");
      SCOPED_TRACE(fmt::format("{}: {}", state, grouped));
      for (const bool lazy : {false, true}) {
        const auto want = rows(reference, lazy, true);
        if (want.has_value()) {
          EXPECT_FALSE(want->empty()) << "the reference gives rows";
        }
        EXPECT_EQ(rows(grouped, lazy, false), want) << (lazy ? "with lazy results" : "without lazy results");
      }
    }
  }

  StoredGraph stored_{GetParam(), unwound_nodes(), unwound_edges(), testing::index_node_types};
};

TEST_P(UnwoundAggregation, GroupsAsTheUnwoundRowsAfterEveryWrite) {
  const auto ranges = rows(fmt::format(fmt::runtime(kUnwoundQueries[0]), ""), false, false);
  ASSERT_TRUE(ranges.has_value()) << ranges.error();
  EXPECT_EQ(ranges->size(), 9u) << "one row per distinct name of an artist with tracks";
  expect_grouped_as_unwound("as stored");
  for (const char* write : kUnwoundWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_grouped_as_unwound(write);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, UnwoundAggregation, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
