/*
 * Covers storage modes and the lookups that depend on them. Conversions between memory and mapped
 * must keep the contents, as snapshots before and after show, while impossible ones are refused
 * with a fixed text. Mapped graphs are then checked for their property and edge type indexes. The
 * last two tests compare id lookups: one that falls back between numeric kinds, and a resolver
 * that must answer exactly as a plain value map does.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"
#include "ombrel/graph/storage/type_lookup.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

TEST(StorageMode, ParsesExactNames) {
  // The name default is a second spelling of memory. Matching is case-sensitive, so Disk and the
  // empty string below are errors.
  EXPECT_EQ(parse_storage_mode("default"), StorageMode::Memory);
  EXPECT_EQ(parse_storage_mode("memory"), StorageMode::Memory);
  EXPECT_EQ(parse_storage_mode("mapped"), StorageMode::Mapped);
  EXPECT_EQ(parse_storage_mode("disk"), StorageMode::Disk);
  for (const char* bad : {"Disk", "Memory", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_storage_mode(bad).error(),
              fmt::format("Unknown storage mode '{}'. Expected 'memory', 'mapped', or 'disk'.", bad));
  }
}

// Mixes a string id, an integer id, a column-store node and an edge with a property, so a
// conversion that loses one of these forms shows up in the snapshot. The nodes get indices 0, 1
// and 2, and the edge runs from the first Artist to the Track.
GraphBackend small_graph(const StringInterner& interner) {
  GraphBackend g = GraphBackend::memory(StableGraph());
  (void)g.add_node(map_node("Artist", Value::string("a1"), Value::string("Ann"), {{key("genre"), Value::string("jazz")}}));
  (void)g.add_node(map_node("Artist", Value::int64(2), Value::string("Bob"), {{key("genre"), Value::string("jam")}}));
  g.install_column_store(key("Track"), track_store(interner, 1));
  (void)g.add_node(columnar_node("Track", 0));
  (void)g.add_edge(0, 2, edge_of("PLAYS", {{key("w"), Value::int64(3)}}));
  return g;
}

TEST(StorageMode, MemoryToMappedAndBackKeepsEverything) {
  StringInterner interner;
  GraphBackend g = small_graph(interner);
  const auto before = snapshot(g);
  // The limit is passed by reference and changed by a conversion: it becomes 0 for mapped and is
  // cleared on the way back to memory. The odd starting value shows that a conversion to the
  // current mode does not touch it.
  std::optional<std::uint64_t> limit = 123;
  ASSERT_TRUE(convert_backend_to_mode(g, limit, StorageMode::Memory));
  EXPECT_EQ(limit, 123u) << "converting to the current mode changes nothing";
  ASSERT_TRUE(convert_backend_to_mode(g, limit, StorageMode::Mapped));
  EXPECT_EQ(storage_mode_of(g), StorageMode::Mapped);
  EXPECT_EQ(limit, 0u);
  EXPECT_EQ(snapshot(g), before);
  ASSERT_TRUE(convert_backend_to_mode(g, limit, StorageMode::Memory));
  EXPECT_EQ(storage_mode_of(g), StorageMode::Memory);
  EXPECT_EQ(limit, std::nullopt);
  EXPECT_EQ(snapshot(g), before);
}

TEST(StorageMode, Refusals) {
  StringInterner interner;
  std::optional<std::uint64_t> limit;
  GraphBackend g = small_graph(interner);
  // The flag selects the wording: false for a memory graph, true for a mapped one.
  EXPECT_EQ(convert_backend_to_mode(g, limit, StorageMode::Disk).error(), disk_conversion_refusal(false));
  EXPECT_EQ(disk_conversion_refusal(true),
            "a 'mapped' graph cannot be converted to disk mode in place: a disk graph is a directory, not a file. Create "
            "the directory graph with `DirGraph::new_disk(directory)`, load the data into it with `add_nodes` and "
            "`add_edges_from_specs`, and save it to that directory.");
  EXPECT_EQ(disk_directory_refusal(StorageMode::Mapped),
            "this graph is a disk-mode directory, which cannot be converted to 'mapped': the directory *is* the graph "
            "(CSR + mmap), not a payload a portable backend could adopt. Open a `.omb` file rather than a disk-graph "
            "directory, or export the data and rebuild it in the mode you want.");
  // The graph is wrapped for recording, and a refused conversion must leave that wrapper in place,
  // as the last check of this test confirms.
  GraphBackend logged = GraphBackend::recording(small_graph(interner), true, true);
  const auto refused = convert_backend_to_mode(logged, limit, StorageMode::Mapped);
  EXPECT_EQ(refused.error(),
            "cannot switch storage mode to 'mapped' on a graph with write-ahead logging already attached. Open the "
            "graph in the mode you want, then enable durability.");
  EXPECT_TRUE(logged.is_recording());
}

TEST(StorageMode, AForkIsFoldedBeforeBecomingMapped) {
  StringInterner interner;
  GraphBackend original = small_graph(interner);
  // The original stays alive, so the base is still shared when the fork is converted and must come
  // out unchanged.
  GraphBackend fork = original.clone();
  ASSERT_TRUE(std::holds_alternative<ForkedGraph>(fork.storage()));
  std::optional<std::uint64_t> limit;
  ASSERT_TRUE(convert_backend_to_mode(fork, limit, StorageMode::Memory));
  EXPECT_TRUE(std::holds_alternative<ForkedGraph>(fork.storage())) << "a fork already counts as memory";
  ASSERT_TRUE(convert_backend_to_mode(fork, limit, StorageMode::Mapped));
  EXPECT_EQ(storage_mode_of(fork), StorageMode::Mapped);
  EXPECT_EQ(snapshot(fork), snapshot(original));
}

TEST(MappedStorage, GlobalPropertyIndexAndTypeIndex) {
  StringInterner interner;
  GraphBackend g = GraphBackend::mapped(StableGraph());
  (void)g.add_node(map_node("Artist", Value::string("a1"), Value::string("Ann"), {{key("genre"), Value::string("jazz")}}));
  (void)g.add_node(map_node("Band", Value::int64(2), Value::string("Bob"), {{key("genre"), Value::string("jam")}}));
  EXPECT_EQ(g.lookup_by_property_eq_any_type("genre", "jazz"), (std::vector<std::uint32_t>{0}));
  // Prefix matches come in the order of the values, not of the nodes: jam sorts before jazz, so
  // node 1 precedes node 0. An empty prefix, as below, matches each indexed title.
  EXPECT_EQ(g.lookup_by_property_prefix_any_type("genre", "ja"), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(g.lookup_by_property_prefix_any_type("title", ""), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(g.lookup_by_property_eq_any_type("id", "a1"), (std::vector<std::uint32_t>{0})) << "numeric ids are not indexed";
  EXPECT_EQ(g.lookup_by_property_eq_any_type("missing", "x"), std::nullopt) << "an empty index serves nothing";
  // The index was already used for genre, so this also shows that a property write reaches later
  // lookups. Nodes with equal values then come in index order.
  EXPECT_TRUE(g.set_node_property(1, key("genre"), Value::string("jazz")));
  EXPECT_EQ(g.lookup_by_property_eq_any_type("genre", "jazz"), (std::vector<std::uint32_t>{0, 1}));

  // These become nodes 2 to 9, which is why 9 is a valid source below.
  for (int i = 0; i < 8; ++i) (void)g.add_node(map_node("Band", Value::int64(10 + i), Value::null()));
  for (const std::uint32_t s : {7u, 3u, 9u}) (void)g.add_edge(s, 0, edge_of("FAN"));
  (void)g.add_edge(3, 0, edge_of("FAN"));
  // The edges were added from 7, 3 and 9, yet the sources come back sorted. Node 3 has two FAN
  // edges and is listed once, so the bound counts sources and not edges.
  EXPECT_EQ(g.sources_for_conn_type_bounded(key("FAN"), 2), (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(*g.count_edges_filtered(3, Direction::Outgoing, key("FAN"), std::nullopt, std::nullopt), 2u);
  EXPECT_EQ(g.lookup_peer_counts(key("FAN"))->at(0), 4u);
  (void)g.add_edge(4, 0, edge_of("FAN"));
  EXPECT_EQ(g.lookup_peer_counts(key("FAN"))->at(0), 5u) << "an edge write drops the type index";
  // The call succeeds with an empty inner result: a mapped graph offers no cached entry here,
  // which differs from the error a timeout gives.
  EXPECT_FALSE(g.cached_edge_counts_grouped_by_peer(key("FAN"), Direction::Outgoing, std::nullopt)->has_value());
  EXPECT_TRUE(g.sources_for_conn_type_bounded(key("NONE"), std::nullopt).empty());
}

TEST(CombinedTypeLookup, NumericFallbacks) {
  using datatypes::Value;
  const auto find = [](std::initializer_list<std::pair<const Value, std::uint32_t>> stored, const Value& id) {
    return CombinedTypeLookup::lookup_with_type_fallback(IdMap(stored), id);
  };
  struct Case {
    const char* name;
    Value stored;
    Value asked;
    bool found;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The fallback tries other numeric kinds only when the number converts exactly. 7.5 has no
  // integer form and -7 no unique id. 4294967296 is one past the 32-bit range and would wrap to
  // the stored 0 if it were cut down. Infinity and NaN are paired with the values a careless cast
  // could produce, the largest integer and 0.
  const Case cases[] = {
      {"float finds int", Value::int64(7), Value::float64(7.0), true},
      {"fraction finds nothing", Value::int64(7), Value::float64(7.5), false},
      {"unique id finds int", Value::int64(7), Value::unique_id(7), true},
      {"int finds unique id", Value::unique_id(7), Value::int64(7), true},
      {"negative int", Value::unique_id(7), Value::int64(-7), false},
      {"int past u32", Value::unique_id(0), Value::int64(4294967296), false},
      {"int finds float", Value::float64(2.0), Value::int64(2), true},
      {"unique id finds float", Value::float64(2.0), Value::unique_id(2), true},
      {"string is exact", Value::string("7"), Value::int64(7), false},
      {"string finds itself", Value::string("7"), Value::string("7"), true},
      {"infinity", Value::int64(std::numeric_limits<std::int64_t>::max()), Value::float64(inf), false},
      {"nan", Value::int64(0), Value::float64(std::nan("")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index 5 is arbitrary, as only whether something was found is compared.
    EXPECT_EQ(find({{c.stored, 5}}, c.asked).has_value(), c.found);
  }
  EXPECT_EQ(CombinedTypeLookup::lookup_with_type_fallback(IdMap{}, Value::int64(1)), std::nullopt);
}

// Dense runs, far-off keys, later inserts and other kinds all answer as the value-keyed map.
TEST(IdResolver, AgreesWithTheValueMap) {
  using datatypes::Value;
  IdMap map;
  // Even keys from 0 to 48 form a run with gaps, so each odd key in between has to be reported as
  // missing.
  for (std::int64_t i = 0; i < 50; i += 2) map.emplace(Value::int64(i), static_cast<std::uint32_t>(i));
  map.emplace(Value::int64(-7), 100);
  map.emplace(Value::int64(std::numeric_limits<std::int64_t>::max()), 101);
  // Halving the numbers gives these ids other indices than the integers have: unique id 4 maps to
  // 2 while integer 4 maps to 4, so mixing up the two kinds would show. The last value is the
  // largest a unique id can hold.
  for (std::uint32_t u : {3u, 4u, 4294967295u}) map.emplace(Value::unique_id(u), u / 2);
  map.emplace(Value::float64(2.0), 102);
  map.emplace(Value::string("a"), 103);
  IdResolver resolver(map);
  const auto check = [&](const Value& id) {
    const auto found = map.find(id);
    const auto expected = found == map.end() ? std::nullopt : std::optional(found->second);
    EXPECT_EQ(resolver.find(id), expected) << id.type_name();
  };
  // Inserted after the resolver was built, once into a gap of the run and once far below it. The
  // map gets the same changes so that it stays the reference.
  resolver.insert_or_assign(Value::int64(5), 104);
  resolver.insert_or_assign(Value::int64(-100), 105);
  map.insert_or_assign(Value::int64(5), 104);
  map.insert_or_assign(Value::int64(-100), 105);
  // Goes past both ends of the run and covers the late keys 5 and -100 as well as the gaps.
  for (std::int64_t i = -120; i < 60; ++i) check(Value::int64(i));
  for (std::uint32_t u : {0u, 3u, 4u, 5u, 4294967295u}) check(Value::unique_id(u));
  check(Value::int64(std::numeric_limits<std::int64_t>::max()));
  check(Value::int64(std::numeric_limits<std::int64_t>::min()));
  check(Value::float64(2.0));
  // Integer 4 is stored but 4.0 is not, so this must find nothing: unlike the lookup tested above,
  // the resolver does not cross between kinds.
  check(Value::float64(4.0));
  check(Value::string("a"));
  check(Value::string("b"));
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
