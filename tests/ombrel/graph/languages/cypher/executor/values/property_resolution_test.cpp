/*
 * Checks which value a property name yields on a node when aliases, built-in fields, stored
 * properties and spatial configuration could all answer. A table of node, name and expected value
 * is run over each storage kind through a helper that also compares the two resolving entry
 * points. A second test covers a type whose name the interner cannot give, for which everything
 * configured by type name falls away.
 */
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// The table refers to nodes by their position here. Track 0 stores properties that clash with its
// aliases, and Track 1 has no id or title; the two Venues differ in whether a second coordinate
// pair is present, and Plain has no spatial configuration.
const std::vector<FixtureNode>& resolution_nodes() {
  static const std::vector<FixtureNode> nodes = {
      {"Track",
       Value::string("t0"),
       Value::string("First"),
       {{"track_id", Value::string("stored")},
        {"TRACK_ID", Value::string("upper")},
        {"lat", Value::int64(3)},
        {"lon", Value::float64(4.5)},
        {"hlat", Value::unique_id(7)},
        {"hlon", Value::unique_id(8)},
        {"wkt", Value::string("POLYGON ((0 0, 1 0, 1 1, 0 0))")}}},
      {"Track",
       Value::null(),
       Value::null(),
       {{"name", Value::string("Named")}, {"type", Value::string("custom")}, {"lon", Value::float64(1.5)}}},
      {"Venue", Value::string("v0"), Value::string("Hall"), {{"vlat", Value::string("3")}, {"vlon", Value::float64(4.5)}}},
      {"Venue",
       Value::string("v1"),
       Value::string("Park"),
       {{"vlat", Value::string("5")},
        {"vlon", Value::float64(4.5)},
        {"plat", Value::float64(1.0)},
        {"plon", Value::float64(2.0)},
        {"shape", Value::string("LINESTRING (0 0, 1 1)")}}},
      {"Plain", Value::string("p0"), Value::string("Plain one"), {{"x", Value::int64(1)}}},
  };
  return nodes;
}

// Aliases and spatial settings are keyed by type name, not by interned key, so they take effect
// only for a node whose type name can be resolved.
void declare_resolution_types(DirGraph& graph) {
  (*graph.id_field_aliases)["Track"] = "track_id";
  (*graph.title_field_aliases)["Track"] = "song";
  schema::SpatialConfig track;
  track.location = {"lat", "lon"};
  track.geometry = "wkt";
  // The coordinates of "home" are stored as unique ids 7 and 8, and the table expects them to be
  // read as numbers, giving point(7.0, 8.0).
  track.points["home"] = {"hlat", "hlon"};
  graph.spatial_configs["Track"] = track;
  schema::SpatialConfig venue;
  venue.location = {"vlat", "vlon"};
  // A named point that is itself called "location" backs up the main pair. Venue 3 has a text in
  // vlat, so its location comes from plat and plon as point(1.0, 2.0); Venue 2 lacks those as well
  // and yields Null.
  venue.points["location"] = {"plat", "plon"};
  venue.shapes["outline"] = "shape";
  graph.spatial_configs["Venue"] = venue;
}

// Resolves one name and, where no alias rewrites it, checks that the entry taking a ready-made key
// agrees. Aliased names are left out of that comparison, since the two entries need not answer
// alike for them.
Value read(const DirGraph& graph, std::uint32_t node, std::string_view name) {
  const auto scope = graph.backend.begin_query();
  const auto view = graph.backend.node_view(node);
  EXPECT_TRUE(view.has_value());
  // The function returns a value, so ASSERT cannot be used; the explicit return keeps an absent
  // view from being dereferenced.
  if (!view.has_value()) return Value::null();
  const Value by_name = resolve_node_property(*view, name, graph);
  // Without an alias in the way, both entries answer alike.
  if (graph.resolve_alias(graph.interner.try_resolve(view->node().node_type).value_or(""), name) == name) {
    EXPECT_EQ(datatypes::debug_string(resolve_node_property_resolved(*view, name, InternedKey::from_name(name), graph)),
              datatypes::debug_string(by_name))
        << name;
  }
  return by_name;
}

// Runs the whole table against a freshly built graph for each storage kind, so the precedence
// rules must not depend on where the properties are held.
TEST(NodePropertyResolution, PrecedenceTable) {
  struct Case {
    std::uint32_t node;
    std::string_view name;
    Value value;
  };
  const Case cases[] = {
      // The id alias beats a stored property of the same name; another spelling is a plain read.
      {0, "track_id", Value::string("t0")},
      {0, "TRACK_ID", Value::string("upper")},
      {1, "track_id", Value::null()},
      {0, "song", Value::string("First")},
      // Built-in fields: cells or record values, Null when absent.
      {0, "id", Value::string("t0")},
      {0, "title", Value::string("First")},
      {1, "id", Value::null()},
      {1, "title", Value::null()},
      {0, "lat", Value::int64(3)},
      // "name" falls back to the title unless stored.
      {0, "name", Value::string("First")},
      {1, "name", Value::string("Named")},
      {1, "song", Value::null()},
      // The type name unless a property of that name is stored.
      {0, "type", Value::string("Track")},
      {0, "label", Value::string("Track")},
      {0, "node_type", Value::string("Track")},
      {1, "type", Value::string("custom")},
      {1, "label", Value::string("Track")},
      {4, "node_type", Value::string("Plain")},
      // Spatial names.
      {0, "location", Value::point(3.0, 4.5)},
      {1, "location", Value::null()},
      {0, "home", Value::point(7.0, 8.0)},
      {0, "geometry", Value::string("POLYGON ((0 0, 1 0, 1 1, 0 0))")},
      {1, "geometry", Value::null()},
      {2, "location", Value::null()},
      {3, "location", Value::point(1.0, 2.0)},
      {3, "outline", Value::string("LINESTRING (0 0, 1 1)")},
      {2, "outline", Value::null()},
      {2, "geometry", Value::null()},
      {0, "missing", Value::null()},
      // A type without spatial configuration.
      {4, "x", Value::int64(1)},
      {4, "missing", Value::null()},
      {4, "location", Value::null()},
  };
  for (const StoredAs storage : kEveryStorage) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, resolution_nodes(), {}, declare_resolution_types);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "node " << c.node << " " << c.name);
      // Debug text is compared, so a mismatch prints both values in readable form next to the node
      // and name from the trace.
      EXPECT_EQ(datatypes::debug_string(read(stored.graph(), c.node, c.name)), datatypes::debug_string(c.value));
    }
  }
}

// The node's type key has no registered text, so neither the alias ghost_id nor the configured
// location applies, although lat and lon are stored. Names that need no type still work: lat gives
// 1 and name falls back to the title "Boo".
TEST(NodePropertyResolution, AnUnregisteredTypeReadsAsATypeWithoutAName) {
  DirGraph graph;
  (*graph.id_field_aliases)["Ghost"] = "ghost_id";
  graph.spatial_configs["Ghost"].location = {"lat", "lon"};
  // Both property names are registered so that the type is the only thing without a name.
  ASSERT_TRUE(graph.interner.get_or_intern("lat"));
  ASSERT_TRUE(graph.interner.get_or_intern("lon"));
  storage::PropertyStorage properties;
  properties.replace_all({{fixture_key("lat"), Value::int64(1)}, {fixture_key("lon"), Value::int64(2)}});
  const auto node = graph.backend.add_node(
      dir_graph::NodeData{Value::string("g0"), Value::string("Boo"), fixture_key("Ghost"), std::move(properties)});
  ASSERT_TRUE(node.has_value());
  const auto view = graph.backend.node_view(*node);
  ASSERT_TRUE(view.has_value());
  const std::pair<std::string_view, Value> cases[] = {
      {"type", Value::null()},  {"label", Value::null()},   {"node_type", Value::null()},
      {"name", Value::string("Boo")}, {"lat", Value::int64(1)}, {"ghost_id", Value::null()},
      {"location", Value::null()},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(datatypes::debug_string(resolve_node_property(*view, name, graph)), datatypes::debug_string(value));
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
