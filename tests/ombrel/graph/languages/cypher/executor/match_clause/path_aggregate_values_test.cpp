#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"

// Folds of node properties over a path of fixed hops, walked without rows, give the answer of
// the rows the MATCH makes: the same groups in the same order, every value to the bit, on every
// storage and after writes that leave vacant slots and mix the kinds of values.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FastPathAgainstRows;
using testing::FastPathInParallel;
using testing::FastPathRoad;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::PinnedAnswer;
using testing::PinnedAs;

constexpr std::uint32_t kValueKeys = 5;
constexpr std::uint32_t kValueAlbums = 9;
constexpr std::uint32_t kValueFirstTrack = kValueKeys + kValueAlbums;

// Keys (two named alike, so one key value spans two nodes), albums with sparse years, then
// tracks with floats of many magnitudes (some -0.0), sparse ints and titles.
std::vector<FixtureNode> path_value_nodes(std::uint32_t tracks) {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t k = 0; k < kValueKeys; ++k) {
    nodes.push_back({"Key", Value::string(fmt::format("k{}", k)), Value::null(),
                     {{"camelot", Value::string(fmt::format("{}A", std::min(k, kValueKeys - 2)))}}});
  }
  for (std::uint32_t a = 0; a < kValueAlbums; ++a) {
    std::vector<std::pair<std::string, Value>> properties;
    if (a % 4 != 3) properties.emplace_back("year", Value::int64(1960 + (a * 7) % 50));
    nodes.push_back({"Album", Value::string(fmt::format("a{}", a)), Value::null(), std::move(properties)});
  }
  for (std::uint32_t i = 0; i < tracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {
        {"energy", Value::float64(i % 19 == 0 ? -0.0 : (i % 3 == 0 ? 1e16 : 0.1) * ((i * 7919) % 1000) / 7.0)},
        {"plays", Value::int64(i % 5 == 0 ? std::int64_t{4'000'000'000'000'000'000} : std::int64_t{i})}};
    if (i % 6 != 0) properties.emplace_back("bpm", Value::int64(60 + (i * 31) % 120));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)),
                     i % 7 == 0 ? Value::null() : Value::string(fmt::format("title {}", (i * 13) % 40)),
                     std::move(properties)});
  }
  return nodes;
}

// Each track in one key (some in two, some in none) and on one album; tracks similar on two strides.
std::vector<FixtureEdge> path_value_edges(std::uint32_t tracks) {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < tracks; ++i) {
    const std::uint32_t track = kValueFirstTrack + i;
    if (i % 11 != 0) edges.push_back({track, (i * 7) % kValueKeys, "IN_KEY", {}});
    if (i % 13 == 0) edges.push_back({track, (i + 2) % kValueKeys, "IN_KEY", {}});
    edges.push_back({track, kValueKeys + (i * 5) % kValueAlbums, "ON_ALBUM", {}});
    for (const std::uint32_t stride : {1u, 17u}) edges.push_back({track, kValueFirstTrack + (i + stride) % tracks, "SIM", {}});
  }
  return edges;
}

// Most without ORDER BY, so that the groups' order is compared too.
constexpr const char* kValueServed[] = {
    ("MATCH (t)-[:IN_KEY]->(k:Key), (t)-[:ON_ALBUM]->(al:Album) RETURN k.camelot AS key, count(*) AS tracks, "
     "max(al.year) AS latest ORDER BY key"),
    ("MATCH (t:Track)-[:IN_KEY]->(k:Key) MATCH (t)-[:ON_ALBUM]->(al:Album) "
     "RETURN k.camelot AS key, count(*) AS tracks, avg(t.energy) AS energy ORDER BY key"),
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al:Album) RETURN k.camelot AS key, sum(t.energy) AS e, avg(t.bpm) AS b",
    ("MATCH (al:Album)<-[:ON_ALBUM]-(t:Track)-[:IN_KEY]->(k:Key) RETURN k.camelot AS key, sum(t.bpm) AS s, "
     "min(t.energy) AS low, max(t.energy) AS high, count(al.year) AS dated, count(t) AS n"),
    "MATCH (al:Album)<-[:ON_ALBUM]-(t:Track)-[:IN_KEY]->(k:Key) RETURN k AS key, min(t.title) AS first, max(t.title) AS last",
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, sum(t.plays) AS plays",
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, avg(t.plays) AS plays",
    ("MATCH (t:Track {bpm: 91})-[:SIM]->(u:Track)-[:IN_KEY]->(k:Key) RETURN k.camelot AS key, avg(u.energy) AS e, "
     "max(t.plays) AS p"),
    ("MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:SIM]->(u:Track)-[:IN_KEY]->(k) WHERE t <> u "
     "RETURN k.camelot AS key, sum(u.energy) AS e, min(t.bpm) AS b"),
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:SIM]-(u:Track) RETURN k.camelot AS key, sum(u.energy) AS e, count(*) AS n",
    ("MATCH (t:Track)-[:SIM]->(u:Track)-[:SIM]->(v:Track)-[:ON_ALBUM]->(al:Album) "
     "RETURN al.year AS year, sum(u.energy) AS e, max(v.mixed) AS m, sum(t.mixed) AS s"),
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, sum(t.mixed) AS s, min(t.mixed) AS m",
};

// Left to the rows: DISTINCT folds, a relationship's property, an expression folded, a property
// test past the first node, a fold beside a distinct count, and a fold of the group node alone
// over one hop.
constexpr const char* kValueDeclined[] = {
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, sum(DISTINCT t.bpm) AS s",
    "MATCH (k:Key)<-[r:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, max(r.w) AS w",
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, sum(t.bpm * 2) AS s",
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track {bpm: 91})-[:ON_ALBUM]->(al) RETURN k.camelot AS key, sum(t.energy) AS s",
    ("MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, avg(t.bpm) AS b, "
     "count(DISTINCT t) AS n"),
    "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:ON_ALBUM]->(al) RETURN k.camelot AS key, collect(t.bpm) AS c",
};

// Deletes leaving vacant slots, creations into them, values of mixed kinds, removed values.
constexpr const char* kValueWrites[] = {
    "MATCH (t:Track) WHERE t.plays % 9 = 2 DETACH DELETE t",
    ("MATCH (k:Key {camelot: '1A'}), (al:Album) WITH k, al LIMIT 2 UNWIND range(1, 6) AS i "
     "CREATE (al)<-[:ON_ALBUM]-(:Track {energy: 0.5 * i, bpm: 100 + i, plays: i})-[:IN_KEY]->(k)"),
    ("MATCH (t:Track) SET t.mixed = CASE toInteger(t.bpm) % 4 WHEN 0 THEN 'm' + toString(t.bpm) "
     "WHEN 1 THEN t.bpm WHEN 2 THEN t.bpm + 0.25 END"),
    "MATCH (t:Track) WHERE t.bpm % 5 = 1 REMOVE t.energy",
};

constexpr PinnedAnswer kValuePinned[] = {
    {kValueServed[5], PinnedAs::kStart, "error: ", "the plays of a key pass the largest integer"},
};

constexpr const char* kValueParallel[] = {kValueServed[0], kValueServed[1], kValueServed[3]};

const FastPathRoad kPathValuesRoad{
    .answered = fused_path_aggregates_served,
    .served = kValueServed,
    .declined = kValueDeclined,
    .writes = kValueWrites,
    .pinned = kValuePinned,
    .nodes = path_value_nodes,
    .edges = path_value_edges,
    .size = 240,
    .parallel_served = kValueParallel,
    .parallel_size = 6'000,
};

INSTANTIATE_TEST_SUITE_P(PathAggregateValues, FastPathAgainstRows, testing::on_every_storage(kPathValuesRoad),
                         testing::fast_path_test_name);
INSTANTIATE_TEST_SUITE_P(PathAggregateValues, FastPathInParallel, ::testing::Values(&kPathValuesRoad),
                         testing::fast_path_parallel_name);

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
