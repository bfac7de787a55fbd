/*
 * Checks loading edges from a list of specs that name their end nodes by type and id. A load
 * groups specs by source type, target type and connection type, resolves ids to node indices,
 * skips specs whose ends cannot be found and writes the groups in key order. Helpers build the
 * graphs through add_nodes, whose insertion order fixes the node indices used in the expected
 * edges, so reordering their nodes breaks the expectations. The last test repeats the work at size
 * on three storages.
 */
#include "ombrel/graph/mutation/add_edges.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/key_fixture.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using storage::InternedKey;

using storage::testing::key;

// Keys "K" with UniqueId ids 1..3 and Tracks "T" with UniqueId ids 10 and 11.
dir_graph::DirGraph keys_and_tracks() {
  dir_graph::DirGraph graph;
  // K is added first, so its ids 1 to 3 become nodes 0 to 2, and T's ids 10 and 11 become nodes 3
  // and 4. The expected edges below are given in these indices, not in ids.
  for (const auto& [type, ids] : {std::pair<std::string, std::vector<std::uint32_t>>{"K", {1, 2, 3}},
                                  std::pair<std::string, std::vector<std::uint32_t>>{"T", {10, 11}}}) {
    DataFrame table;
    std::vector<std::optional<std::uint32_t>> cells(ids.begin(), ids.end());
    EXPECT_TRUE(table.add_column("id", ColumnType::UniqueId, cells));
    EXPECT_TRUE(add_nodes(graph, std::move(table), type, "id", std::nullopt, std::nullopt));
  }
  return graph;
}

EdgeSpec spec(std::string source, std::string target, std::string conn, Value from, Value to,
              std::unordered_map<std::string, Value> props = {}) {
  return EdgeSpec{std::move(source), std::move(target), std::move(conn), std::move(from), std::move(to), std::move(props)};
}

// The (source, target, connection type) of every edge, in edge index order.
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> edges(const dir_graph::DirGraph& graph) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> out;
  // Looks at indices 0 to 15 and passes over those without an edge, so it suits tests that write a
  // handful of edges. A larger load needs its own loop, as in the last test.
  for (std::uint32_t e = 0; e < 16; ++e) {
    if (const auto ends = graph.backend.edge_endpoints(e)) {
      out.emplace_back(ends->first, ends->second, graph.backend.edge_weight(e)->conn_type.value);
    }
  }
  return out;
}

TEST(AddEdges, GroupsAreWrittenInKeyOrderAndIdsMatchTheirLookAlikes) {
  dir_graph::DirGraph graph = keys_and_tracks();
  const std::uint64_t generation = graph.generation;
  // ADJ becomes edge 0 although it comes second, because (K, K, ADJ) sorts before (T, K, IN_KEY).
  // Int64 10 finds T's node 3 and float 3.0 finds K's node 2, whereas 3.5 and the unknown 99 match
  // no id and count as skipped.
  const auto counts = add_edges_from_specs(
      graph, {spec("T", "K", "IN_KEY", Value::int64(10), Value::float64(3.0)),
              spec("K", "K", "ADJ", Value::int64(1), Value::unique_id(2)),
              spec("K", "K", "ADJ", Value::float64(3.5), Value::unique_id(2)),
              spec("K", "K", "ADJ", Value::int64(99), Value::unique_id(2))});
  ASSERT_TRUE(counts.has_value()) << counts.error();
  EXPECT_EQ(counts->written, 2u);
  EXPECT_EQ(counts->skipped, 2u);
  EXPECT_EQ(edges(graph), (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>>{
                              {0, 1, key("ADJ").value}, {3, 2, key("IN_KEY").value}}));
  EXPECT_EQ(graph.generation, generation + 1);
  EXPECT_TRUE(graph.connection_type_metadata->contains("IN_KEY"));
  EXPECT_EQ(add_edges_from_specs(graph, {})->written, 0u);
  EXPECT_EQ(graph.generation, generation + 1) << "an empty list touches nothing";
}

TEST(AddEdges, AGroupSplitAcrossTheInputKeepsItsSpecsInInputOrder) {
  dir_graph::DirGraph graph = keys_and_tracks();
  // Groups are sorted but their members are not: ADJ keeps 2 to 3 ahead of 1 to 2, giving (1, 2)
  // and then (0, 1), and the three IN specs follow as listed, ending at nodes 3, 4 and 3.
  ASSERT_TRUE(add_edges_from_specs(graph, {spec("K", "T", "IN", Value::int64(1), Value::int64(10)),
                                           spec("K", "K", "ADJ", Value::int64(2), Value::int64(3)),
                                           spec("K", "T", "IN", Value::int64(3), Value::int64(11)),
                                           spec("K", "K", "ADJ", Value::int64(1), Value::int64(2)),
                                           spec("K", "T", "IN", Value::int64(2), Value::int64(10))}));
  EXPECT_EQ(edges(graph), (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>>{
                              {1, 2, key("ADJ").value},
                              {0, 1, key("ADJ").value},
                              {0, 3, key("IN").value},
                              {2, 4, key("IN").value},
                              {1, 3, key("IN").value}}));
}

TEST(AddEdges, AMissingTypeIsRefusedBeforeAnyGroupIsWritten) {
  dir_graph::DirGraph graph = keys_and_tracks();
  // The first spec is valid and its group sorts first, yet no edge is left behind: the types of
  // the whole list are checked before writing.
  const auto refused = add_edges_from_specs(graph, {spec("K", "K", "ADJ", Value::int64(1), Value::int64(2)),
                                                    spec("Z", "K", "ADJ", Value::int64(1), Value::int64(2))});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Source type 'Z' does not exist in graph");
  EXPECT_EQ(graph.backend.edge_count(), 0u);
  const auto target = add_edges_from_specs(graph, {spec("K", "Y", "ADJ", Value::int64(1), Value::int64(2))});
  EXPECT_EQ(target.error(), "Target type 'Y' does not exist in graph");
}

TEST(AddEdges, KnownConnectionTypesMergeAndNewOnesGiveParallelEdges) {
  dir_graph::DirGraph graph = keys_and_tracks();
  const auto twice = [](std::string conn) {
    return std::vector<EdgeSpec>{
        spec("K", "K", conn, Value::int64(1), Value::int64(2), {{"a", Value::int64(1)}, {"b", Value::int64(2)}}),
        spec("K", "K", conn, Value::int64(1), Value::int64(2), {{"b", Value::int64(5)}, {"c", Value::int64(7)}})};
  };
  // Whether a connection type is known is settled before its specs are written, so the second spec
  // of this first load does not merge into the first.
  ASSERT_EQ(add_edges_from_specs(graph, twice("NEW"))->written, 2u);
  EXPECT_EQ(graph.backend.edge_count(), 2u) << "a new connection type gives parallel edges";
  ASSERT_EQ(add_edges_from_specs(graph, twice("NEW"))->written, 2u);
  EXPECT_EQ(graph.backend.edge_count(), 2u) << "now known, both merge into an existing edge";
  // The merges go to the edge met last on node 0's outgoing list, newest first: edge 0.
  const auto props = graph.backend.edge_weight(0)->properties.pairs();
  const std::vector<storage::KeyValue> merged(props.begin(), props.end());
  EXPECT_EQ(merged.size(), 3u);
  // Edge 0 began with a=1, b=2. The second load brings the same pair and then b=5, c=7, so b is
  // overwritten, c is added and a survives. Each key is searched for because the order of the
  // pairs is not part of the test.
  for (const auto& [name, value] : {std::pair{"a", 1}, std::pair{"b", 5}, std::pair{"c", 7}}) {
    const auto found = std::find_if(merged.begin(), merged.end(), [&](const auto& p) { return p.first == key(name); });
    ASSERT_NE(found, merged.end()) << name;
    EXPECT_EQ(found->second, Value::int64(value)) << name;
  }
}

TEST(AddEdges, PropertyKindsAndProvenance) {
  dir_graph::DirGraph graph = keys_and_tracks();
  graph.schema_definition.emplace();
  graph.schema_definition->connection_schemas["R"].auto_timestamp = true;
  // The recorded kind comes from the values of the whole load: later is Null in the first spec and
  // 4 in the second, giving Int64, and never has no value to go by. With auto_timestamp set,
  // updated_at is stamped on both edges, replacing the caller's string on the first and being
  // added to the second.
  ASSERT_TRUE(add_edges_from_specs(
      graph, {spec("K", "K", "R", Value::int64(1), Value::int64(2),
                   {{"never", Value::null()}, {"later", Value::null()}, {"updated_at", Value::string("mine")}}),
              spec("K", "K", "R", Value::int64(2), Value::int64(3), {{"later", Value::int64(4)}})}));
  const auto& types = graph.connection_type_metadata->at("R").property_types;
  EXPECT_EQ(types.at("never"), "Unknown");
  EXPECT_EQ(types.at("later"), "Int64");
  EXPECT_EQ(types.at("updated_at"), "Timestamp");
  for (std::uint32_t e = 0; e < 2; ++e) {
    const auto props = graph.backend.edge_weight(e)->properties.pairs();
    const auto stamp = std::find_if(props.begin(), props.end(), [](const auto& p) { return p.first == key("updated_at"); });
    ASSERT_NE(stamp, props.end());
    EXPECT_TRUE(stamp->second.is(datatypes::Kind::Timestamp));
  }
}

// Keys "K" with UniqueId ids 0..39 (node i has id i) and "Song"s keyed by String "s0".."s39"
// titled "Ann".."": many nodes against the one spec of a load, and no id index on either type.
dir_graph::DirGraph many_keys_without_id_index() {
  dir_graph::DirGraph graph;
  DataFrame keys;
  std::vector<std::optional<std::uint32_t>> ids;
  for (std::uint32_t i = 0; i < 40; ++i) ids.push_back(i);
  EXPECT_TRUE(keys.add_column("id", ColumnType::UniqueId, ids));
  EXPECT_TRUE(add_nodes(graph, std::move(keys), "K", "id", std::nullopt, std::nullopt));
  DataFrame songs;
  std::vector<std::optional<std::string>> names, titles;
  for (std::uint32_t i = 0; i < 40; ++i) {
    names.push_back(fmt::format("s{}", i));
    titles.push_back(i == 0 ? std::string("Ann") : fmt::format("Song {}", i));
  }
  EXPECT_TRUE(songs.add_column("name", ColumnType::String, names));
  EXPECT_TRUE(songs.add_column("title", ColumnType::String, titles));
  EXPECT_TRUE(add_nodes(graph, std::move(songs), "Song", "name", "title", std::nullopt));
  // Removes the id indexes of both types, so that loads on this graph begin without one. Songs
  // were added after the 40 keys, so song s5 is node 45.
  graph.id_indices.remove("K");
  graph.id_indices.remove("Song");
  return graph;
}

TEST(AddEdges, AFewSpecsOnALargeGraphResolveAsABulkLoadDoes) {
  struct Case {
    const char* name;
    Value source;
    Value target;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> ends;
  };
  // The ends are node indices: a K id equals its node index, and song sN is node 40 + N, so s39 is
  // 79. No ends means that the spec is skipped.
  const Case cases[] = {
      {"exact ids", Value::unique_id(3), Value::string("s5"), std::pair{3u, 45u}},
      {"an Int64 finds a UniqueId", Value::int64(7), Value::string("s0"), std::pair{7u, 40u}},
      {"an integral float too", Value::float64(39.0), Value::string("s39"), std::pair{39u, 79u}},
      {"a fractional float finds nothing", Value::float64(2.5), Value::string("s1"), std::nullopt},
      {"an unknown id is skipped", Value::unique_id(3), Value::string("s40"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool bulk : {false, true}) {
      SCOPED_TRACE(bulk ? "with as many specs as nodes" : "with one spec");
      dir_graph::DirGraph graph = many_keys_without_id_index();
      std::vector<EdgeSpec> specs{spec("K", "Song", "ON", c.source, c.target)};
      // Further specs naming no node make the load large without adding edges.
      if (bulk) specs.resize(40, spec("K", "Song", "ON", Value::unique_id(99), Value::string("none")));
      const auto counts = add_edges_from_specs(graph, std::move(specs));
      ASSERT_TRUE(counts.has_value()) << counts.error();
      EXPECT_EQ(counts->written, c.ends.has_value() ? 1u : 0u);
      if (c.ends.has_value()) {
        EXPECT_EQ(edges(graph), (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>>{
                                    {c.ends->first, c.ends->second, key("ON").value}}));
      }
    }
  }
}

TEST(AddEdges, AFewSpecsBuildTheMissingIdIndexOnceAndUseIt) {
  dir_graph::DirGraph graph = many_keys_without_id_index();
  ASSERT_TRUE(add_edges_from_specs(graph, {spec("K", "K", "NEXT", Value::unique_id(1), Value::unique_id(2))}));
  EXPECT_TRUE(graph.id_indices.contains_key("K")) << "kept for the next load";
  EXPECT_FALSE(graph.id_indices.contains_key("Song")) << "a type no spec names is left alone";
  // Id 3 was not part of the first load, so this also checks that the index built there covers the
  // type and not just the ids asked for.
  ASSERT_TRUE(add_edges_from_specs(graph, {spec("K", "K", "NEXT", Value::unique_id(2), Value::unique_id(3))}));
  EXPECT_EQ(edges(graph), (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>>{
                              {1, 2, key("NEXT").value}, {2, 3, key("NEXT").value}}));
}

TEST(AddEdges, ANodeReferenceInAPropertyIsStoredAsTheNodesTitle) {
  dir_graph::DirGraph graph = many_keys_without_id_index();
  const auto nested = datatypes::PropMap::from_borrowed({{"who", Value::node_ref(40)}});
  // Node 40 is the first song, titled Ann. The reference is replaced at the top level, inside a
  // list and inside a map, while the values beside it stay as they are.
  ASSERT_TRUE(add_edges_from_specs(
      graph, {spec("K", "Song", "ON", Value::unique_id(1), Value::string("s1"),
                   {{"by", Value::node_ref(40)}, {"list", Value::list({Value::node_ref(40), Value::int64(2)})},
                    {"map", Value::map(nested)}, {"plain", Value::int64(5)}})}));
  const auto props = graph.backend.edge_weight(0)->properties.pairs();
  const auto value_of = [&](const char* name) {
    const auto found = std::find_if(props.begin(), props.end(), [&](const auto& p) { return p.first == key(name); });
    return found == props.end() ? Value::null() : found->second;
  };
  EXPECT_EQ(value_of("by"), Value::string("Ann"));
  EXPECT_EQ(value_of("list"), Value::list({Value::string("Ann"), Value::int64(2)}));
  EXPECT_EQ(value_of("map"), Value::map(datatypes::PropMap::from_borrowed({{"who", Value::string("Ann")}})));
  EXPECT_EQ(value_of("plain"), Value::int64(5));
  EXPECT_EQ(graph.connection_type_metadata->at("ON").property_types.at("by"), "String");
}

TEST(AddEdges, AnEdgeLoadRunsThePendingIndexRebuildFirst) {
  dir_graph::DirGraph graph = many_keys_without_id_index();
  graph.property_index_keys = {{"Song", "title"}};
  // Leaves the Song title index as a pending rebuild. The load has to finish it, which shows in
  // the cleared flag and in a lookup that returns node 40 for Ann.
  dir_graph::defer_index_rebuild_from_keys(graph);
  ASSERT_TRUE(add_edges_from_specs(graph, {spec("K", "Song", "ON", Value::unique_id(1), Value::string("s0"))}));
  EXPECT_FALSE(graph.index_rebuild_deferred);
  EXPECT_EQ(*dir_graph::lookup_by_index(graph, "Song", "title", Value::string("Ann")), (std::vector<std::uint32_t>{40}));
}

}  // namespace
// Selects how artists_and_tracks stores its graph: on the default backend, on a mapped one, or as
// a clone of a graph on the default backend.
enum class Storage { Memory, Mapped, Forked };

// Artists "A" with Int64 ids 0..count-1 and one text id "x" (a General id index), Tracks "T"
// with UniqueId ids 0..count-1 (an Integer one), on the given storage; a fork's id index is a
// layer over its parent's.
dir_graph::DirGraph artists_and_tracks(Storage storage, std::int64_t count) {
  dir_graph::DirGraph graph;
  if (storage == Storage::Mapped) graph.backend = storage::backend::GraphBackend::mapped(storage::StableGraph());
  DataFrame artists;
  std::vector<std::optional<std::int64_t>> artist_ids;
  for (std::int64_t i = 0; i < count; ++i) artist_ids.push_back(i);
  EXPECT_TRUE(artists.add_column("id", ColumnType::Int64, std::move(artist_ids)));
  EXPECT_TRUE(add_nodes(graph, std::move(artists), "A", "id", std::nullopt, std::nullopt));
  DataFrame named;
  // A column holds one type, so the text id needs a load of its own. It becomes node count, right
  // after the artists at 0 to count-1, and the tracks begin at count+1.
  EXPECT_TRUE(named.add_column("id", ColumnType::String, std::vector<std::optional<std::string>>{"x"}));
  EXPECT_TRUE(add_nodes(graph, std::move(named), "A", "id", std::nullopt, std::nullopt));
  DataFrame tracks;
  std::vector<std::optional<std::uint32_t>> track_ids;
  for (std::int64_t i = 0; i < count; ++i) track_ids.push_back(static_cast<std::uint32_t>(i));
  EXPECT_TRUE(tracks.add_column("id", ColumnType::UniqueId, std::move(track_ids)));
  EXPECT_TRUE(add_nodes(graph, std::move(tracks), "T", "id", std::nullopt, std::nullopt));
  if (storage != Storage::Forked) return graph;
  auto copy = graph.clone();
  // Makes sure that clone really gave a fork; otherwise the Forked runs would pass without testing
  // one.
  EXPECT_TRUE(std::holds_alternative<storage::backend::ForkedGraph>(copy->backend.storage()));
  return std::move(*copy);
}

// Runs the test once for each storage against the same expected edges, as the storage must not
// influence order or id resolution.
class AddEdgesOn : public ::testing::TestWithParam<Storage> {};

// A run of one group longer than the stretch of specs resolved and written at a time, then two
// groups interleaved in runs of a few specs, so that runs and stretches end anywhere. Ids come
// as look-alikes, as a text id and as ids no node has.
TEST_P(AddEdgesOn, GroupsInterleavedOverManySpecsKeepTheirOrderAndSkipUnknownIds) {
  constexpr std::int64_t kNodes = 300;
  constexpr std::int64_t kLongRun = 9'000;
  constexpr std::int64_t kSpecs = 18'000;
  dir_graph::DirGraph graph = artists_and_tracks(GetParam(), kNodes);
  // Dereferences the lookup directly, so it may be called only for ids that exist. The expected
  // edges are therefore recorded for known tracks alone.
  const auto node = [&](std::string_view type, const Value& id) { return *graph.id_indices.lookup(type, id); };
  std::vector<EdgeSpec> specs;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> by, on;
  std::size_t skipped = 0;
  for (std::int64_t i = 0; i < kSpecs; ++i) {
    // Multiplying by 7 and 13 modulo 300 spreads the ends over the nodes and repeats after 300
    // specs. Spec 11 is unknown: its track id is 300 + 11 = 311, and track ids stop at 299.
    const std::int64_t artist = (i * 7) % kNodes;
    const std::int64_t track = (i * 13) % kNodes;
    const bool unknown = i % 11 == 0;
    // The text id is tested first, so spec 485, divisible by both 97 and 5, uses x. Spec 10 gives
    // 70.0, which has to find the Int64 id 70.
    const Value artist_id = i % 97 == 0 ? Value::string("x")
                            : i % 5 == 0 ? Value::float64(static_cast<double>(artist))
                                         : Value::int64(artist);
    const Value track_id = unknown ? Value::int64(kNodes + i) : Value::int64(track);
    // One long run of "BY" first, then runs of one to three specs of "ON" between shorter ones.
    if (i >= kLongRun && ((i / 3) % 4 == 1 || i % 7 == 0)) {
      specs.push_back(spec("T", "A", "ON", track_id, artist_id));
      if (!unknown) on.emplace_back(node("T", track_id), node("A", artist_id), key("ON").value);
    } else {
      specs.push_back(spec("A", "T", "BY", artist_id, track_id));
      if (!unknown) by.emplace_back(node("A", artist_id), node("T", track_id), key("BY").value);
    }
    skipped += unknown ? 1 : 0;
  }
  const auto counts = add_edges_from_specs(graph, std::move(specs));
  ASSERT_TRUE(counts.has_value()) << counts.error();
  // Both connection types are new, so repeated pairs are not merged: specs 1 and 301 both join
  // artist 7 and track 13 and give an edge each. The written count is therefore the number of
  // known specs.
  EXPECT_EQ(counts->written, by.size() + on.size());
  EXPECT_EQ(counts->skipped, skipped);
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> written;
  // Stops once the reported number of edges is found, or at index kSpecs if some are missing, so a
  // wrong count fails the comparison below instead of looping on.
  for (std::uint32_t e = 0; written.size() < counts->written && e < kSpecs; ++e) {
    if (const auto ends = graph.backend.edge_endpoints(e)) {
      written.emplace_back(ends->first, ends->second, graph.backend.edge_weight(e)->conn_type.value);
    }
  }
  auto expected = by;  // groups in key order: ("A", "T", "BY") before ("T", "A", "ON")
  expected.insert(expected.end(), on.begin(), on.end());
  EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Storages, AddEdgesOn, ::testing::Values(Storage::Memory, Storage::Mapped, Storage::Forked));

}  // namespace ombrel::graph::mutation
