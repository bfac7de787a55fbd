/*
 * Checks how nodes and edges are turned into the values and key lists a query returns. One fixture
 * graph is built under each storage kind, and the materialised results are compared with a single
 * table, with allowance for the properties that columnar rows gain from their type's declarations.
 * The remaining tests build special graphs: a mapped base with later writes, names the interner
 * does not know, a columnar record whose store is absent, and a stored key that only the type's
 * metadata can name. Throughout, an absent node or edge is a successful empty result, while an
 * unresolvable name is an error.
 */
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;
using datatypes::PropMap;
using datatypes::PropPair;

// The position in this list is the node index used by value_edges, by declare_value_types and by
// the expected table, so inserting or reordering nodes means changing all of them.
const std::vector<FixtureNode>& value_nodes() {
  static const std::vector<FixtureNode> nodes = {
      {"Empty", Value::null(), Value::null(), {}},
      {"Song",
       Value::string("s1"),
       Value::string("Hello"),
       {{"type", Value::string("custom")},
        {"updated_at", Value::string("2024")},
        {"git_sha", Value::string("abc")},
        {"modified_by", Value::string("me")},
        {"rank", Value::int64(3)}}},
      {"Song", Value::string("s2"), Value::string("Second"), {{"name", Value::string("Stored name")}, {"rank", Value::int64(4)}}},
      {"Place", Value::string("p1"), Value::string("Here"), {{"lat", Value::float64(1.5)}, {"lon", Value::int64(2)}}},
      {"Spot", Value::string("q1"), Value::string("Spot"), {{"slat", Value::string("x")}, {"slon", Value::int64(2)}}},
  };
  return nodes;
}

// Edge 0 carries the properties under test. Edge 1 exists so that declare_value_types can delete
// it and leave an index that was once valid.
const std::vector<FixtureEdge>& value_edges() {
  static const std::vector<FixtureEdge> edges = {
      {1, 2, "LIKES",
       {{"since", Value::int64(2020)},
        {"updated_at", Value::string("x")},
        {"git_sha", Value::string("abc")},
        {"modified_by", Value::string("me")},
        {"id", Value::string("e-id")},
        {"type", Value::string("e-type")}}},
      {2, 3, "LIKES", {}},
  };
  return edges;
}

// Runs as the setup callback of StoredGraph. It returns void because the ASSERT macros need that,
// and a failed one leaves only this function, not the test that called it.
void declare_value_types(DirGraph& graph) {
  (*graph.title_field_aliases)["Song"] = "name";
  (*graph.id_field_aliases)["Empty"] = "id";  // an alias of a built-in name adds nothing
  (*graph.node_type_metadata)["Place"] = {{"label", "String"}, {"location", "Point"}, {"lat", "Float"}};
  (*graph.node_type_metadata)["Spot"] = {{"location", "Point"}, {"node_type", "String"}};
  // Place has the float 1.5 and the integer 2, which must combine to point(1.5, 2.0). Spot has a
  // text in slat, so its declared location cannot be built and must be left out.
  graph.spatial_configs["Place"].location = {"lat", "lon"};
  graph.spatial_configs["Spot"].location = {"slat", "slon"};
  // The labels are added as Cover, then Acoustic, while the table expects Song, Acoustic, Cover:
  // the node's own type first, then the others in an order that is not that of adding.
  for (const char* label : {"Cover", "Acoustic"}) {
    const auto key = graph.interner.get_or_intern(label);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(dir_graph::add_node_label(graph, 1, *key));
  }
  // Makes edge 1 a deleted edge, which the table test later looks up and expects to find empty.
  ASSERT_TRUE(graph.backend.remove_edge(1));
}

// One row of the table for the node at the same index: its labels in order, the properties
// expected under any storage, and the extra ones expected from columnar rows.
struct ExpectedNode {
  std::vector<std::string> labels;
  std::vector<PropPair> properties;
  std::vector<PropPair> columnar_only;  // completed from the declared properties of a stored row
};

// Passes the expected pairs through PropMap, the same container the materialised node holds, so
// that both sides are printed by the same routine.
std::string props_text(std::vector<PropPair> pairs) { return datatypes::debug_string(PropMap::from_pairs(std::move(pairs))); }

// Key lists are expected in ascending order, whatever order the pairs were written in. Repeated
// names are not merged here, so the pairs passed in must have distinct names.
std::vector<std::string> names_of(const std::vector<PropPair>& pairs) {
  std::vector<std::string> names;
  for (const auto& [name, value] : pairs) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Compares values and key lists for each node under each storage kind, then a node index out of
// range, then the edges. Checking keys against the same pairs as the value keeps the two functions
// in agreement.
TEST(NodeValues, Table) {
  const Value null = Value::null();
  const std::vector<ExpectedNode> expected = {
      {{"Empty"}, {{"id", null}, {"title", null}, {"type", Value::string("Empty")}}, {}},
      // A stored "type" wins; reserved names stay hidden; the title alias shows the title.
      {{"Song", "Acoustic", "Cover"},
       {{"id", Value::string("s1")},
        {"title", Value::string("Hello")},
        {"type", Value::string("custom")},
        {"rank", Value::int64(3)},
        {"name", Value::string("Hello")}},
       {}},
      {{"Song"},
       {{"id", Value::string("s2")},
        {"title", Value::string("Second")},
        {"type", Value::string("Song")},
        {"rank", Value::int64(4)},
        {"name", Value::string("Stored name")}},
       {}},
      {{"Place"},
       {{"id", Value::string("p1")},
        {"title", Value::string("Here")},
        {"type", Value::string("Place")},
        {"lat", Value::float64(1.5)},
        {"lon", Value::int64(2)}},
       {{"label", Value::string("Place")}, {"location", Value::point(1.5, 2.0)}}},
      // A text coordinate gives no location.
      {{"Spot"},
       {{"id", Value::string("q1")},
        {"title", Value::string("Spot")},
        {"type", Value::string("Spot")},
        {"slat", Value::string("x")},
        {"slon", Value::int64(2)}},
       {{"node_type", Value::string("Spot")}}},
  };
  for (const StoredAs storage : kEveryStorage) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, value_nodes(), value_edges(), declare_value_types);
    const DirGraph& graph = stored.graph();
    const auto scope = graph.backend.begin_query();
    // OwnMap and Forked are expected to show stored properties alone. For the other kinds, names
    // declared in the type's metadata are filled in too: Place gains label and location, while its
    // declared lat is already stored and must not appear twice.
    const bool columnar = storage != StoredAs::OwnMap && storage != StoredAs::Forked;
    for (std::uint32_t node = 0; node < expected.size(); ++node) {
      SCOPED_TRACE(::testing::Message() << "node " << node);
      std::vector<PropPair> properties = expected[node].properties;
      if (columnar) properties.insert(properties.end(), expected[node].columnar_only.begin(), expected[node].columnar_only.end());
      const auto value = materialize_node_value(node, graph);
      ASSERT_TRUE(value.has_value()) << value.error().message();
      ASSERT_TRUE(value->has_value());
      EXPECT_EQ((*value)->id, node);
      EXPECT_EQ((*value)->labels, expected[node].labels);
      EXPECT_EQ(datatypes::debug_string((*value)->properties), props_text(properties));
      const auto keys = materialize_node_keys(node, graph);
      ASSERT_TRUE(keys.has_value()) << keys.error().message();
      ASSERT_TRUE(keys->has_value());
      EXPECT_EQ(**keys, names_of(properties));
    }
    // The fixture has nodes 0 to 4, so 99 names none. The call still succeeds, and value() yields
    // an empty optional instead of an error.
    EXPECT_EQ(materialize_node_value(99, graph).value(), std::nullopt);
    EXPECT_EQ(materialize_node_keys(99, graph).value(), std::nullopt);

    const auto rel = materialize_rel_value(0, graph);
    ASSERT_TRUE(rel.has_value()) << rel.error().message();
    ASSERT_TRUE(rel->has_value());
    // updated_at, git_sha and modified_by are held back as on nodes. The stored id and type stay
    // among the properties, beside the relationship's own index 0, its endpoints 1 and 2 and its
    // type LIKES.
    EXPECT_EQ(datatypes::debug_string(Value::relationship(**rel)),
              datatypes::debug_string(Value::relationship(datatypes::RelValue{
                  0, 1, 2, "LIKES",
                  PropMap::from_pairs({{"id", Value::string("e-id")},
                                       {"since", Value::int64(2020)},
                                       {"type", Value::string("e-type")}})})));
    // Two edges were made, with indexes 0 and 1. Index 1 was removed during setup, 2 is the first
    // one never used, and 1000 lies far beyond the end.
    for (const std::uint32_t gone : {1u, 2u, 1000u}) {
      const auto missing = materialize_rel_value(gone, graph);
      ASSERT_TRUE(missing.has_value());
      EXPECT_EQ(*missing, std::nullopt) << "edge " << gone << " is deleted or was never made";
    }
  }
}

// Node 3 is the Place with lat 1.5 and lon 2 in the base. The setup callback declares nothing, so
// no label or location is added and the expected list shows the effect of the two writes alone.
TEST(NodeValues, WritesOverAMappedBaseHideOrReplaceItsCells) {
  StoredGraph stored(StoredAs::MappedBase, value_nodes(), {}, [](DirGraph&) {});
  DirGraph& graph = stored.graph();
  ASSERT_TRUE(graph.backend.remove_node_property(3, fixture_key("lat")));
  ASSERT_TRUE(graph.backend.set_node_property(3, fixture_key("lon"), Value::int64(9)));
  // Confirms that the store still has its base after the writes. Without this, the test could pass
  // on a store that had been rewritten whole, and would not cover the overlay.
  ASSERT_TRUE(graph.backend.column_store(fixture_key("Place"))->base() != nullptr);
  const auto value = materialize_node_value(3, graph);
  ASSERT_TRUE(value.has_value() && value->has_value());
  const std::vector<PropPair> expected = {{"id", Value::string("p1")},
                                          {"title", Value::string("Here")},
                                          {"type", Value::string("Place")},
                                          {"lon", Value::int64(9)}};
  EXPECT_EQ(datatypes::debug_string((*value)->properties), props_text(expected));
  const auto keys = materialize_node_keys(3, graph);
  ASSERT_TRUE(keys.has_value() && keys->has_value());
  EXPECT_EQ(**keys, names_of(expected)) << "a removed base cell is no key, a rewritten one is one key";
}

// The message contains the interner's current size, so this must be called while the interner
// holds as many entries as it did when the failing lookup ran.
std::string missing_key_error(const DirGraph& graph, std::string_view name) {
  return "Internal error at StringInterner::resolve: " +
         storage::key_not_found_message(fixture_key(name), graph.interner.size());
}

// Leaves a node type, an edge type and a secondary label unregistered in turn, and expects the
// interner's own message to come through unchanged each time. Only "Known" is registered, hence
// the single entry in the messages.
TEST(NodeValues, AnUnregisteredKeyIsTheInternersError) {
  DirGraph graph;
  ASSERT_TRUE(graph.interner.get_or_intern("Known"));
  const auto ghost = graph.backend.add_node(
      dir_graph::NodeData{Value::string("g"), Value::string("Ghost node"), fixture_key("Ghost"), {}});
  const auto known = graph.backend.add_node(dir_graph::NodeData{Value::string("k"), Value::null(), fixture_key("Known"), {}});
  ASSERT_TRUE(ghost && known);
  ASSERT_TRUE(graph.backend.add_edge(*known, *ghost, storage::EdgeData{fixture_key("UNNAMED"), {}}));
  // Pins the helper's text to a literal once, so that the comparisons below do not rest on the
  // helper alone.
  ASSERT_EQ(missing_key_error(graph, "Ghost"),
            fmt::format("Internal error at StringInterner::resolve: InternedKey {} not found in StringInterner (1 "
                        "entries)",
                        fixture_key("Ghost").value));

  const auto value = materialize_node_value(*ghost, graph);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), missing_key_error(graph, "Ghost"));
  const auto keys = materialize_node_keys(*ghost, graph);
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error().message(), missing_key_error(graph, "Ghost"));
  const auto rel = materialize_rel_value(0, graph);
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error().message(), missing_key_error(graph, "UNNAMED"));

  // Comes last because node known must be nameable until here. The label key is put straight into
  // the map without registering its text, and the flag is set along with it; the type "Known"
  // resolves, so the label is what fails.
  const auto label = fixture_key("Unnamed label");
  graph.secondary_labels[label] = {*known};
  graph.has_secondary_labels = true;
  const auto labelled = materialize_node_value(*known, graph);
  ASSERT_FALSE(labelled.has_value());
  EXPECT_EQ(labelled.error().message(), missing_key_error(graph, "Unnamed label"));
}

// The record points to row 0 of a column store that was not installed for its type. "Lost" is
// registered, so the error cannot be the interner's and must come from the missing store.
TEST(NodeValues, AColumnarRecordWithoutItsStoreHasNoKeyList) {
  DirGraph graph;
  ASSERT_TRUE(graph.interner.get_or_intern("Lost"));
  const auto node = graph.backend.add_node(dir_graph::NodeData{
      Value::null(), Value::null(), fixture_key("Lost"), storage::PropertyStorage(storage::PropertyStorage::Columnar{0})});
  ASSERT_TRUE(node.has_value());
  const auto keys = materialize_node_keys(*node, graph);
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error().message(),
            "Internal error at node_keys_from_view: internal error: entered unreachable code: store resolved above");
}

// Only Track and bpm are registered. The row also holds secret, which the metadata names, and
// hidden, which nothing names: the first must be read through its declared name and the second
// silently dropped.
TEST(NodeValues, AStoredKeyWithoutANameIsSkippedButItsDeclaredNameIsRead) {
  DirGraph graph;
  for (const char* name : {"Track", "bpm"}) ASSERT_TRUE(graph.interner.get_or_intern(name));
  auto store = std::make_shared<storage::ColumnStore>(
      *storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph.interner));
  // The id, the title and the property row together make up row 0, the row that the node's
  // Columnar{0} refers to.
  store->push_id(Value::string("t"));
  store->push_title(Value::string("Tune"));
  ASSERT_TRUE(store->push_row(std::vector<KeyValue>{{fixture_key("bpm"), Value::int64(120)},
                                                    {fixture_key("secret"), Value::int64(7)},
                                                    {fixture_key("hidden"), Value::int64(8)}}));
  graph.backend.install_column_store(fixture_key("Track"), store);
  (*graph.node_type_metadata)["Track"] = {{"secret", "Integer"}, {"bpm", "Integer"}};
  // The record's own id and title are Null, so the "t" and "Tune" expected below can only come
  // from the store.
  const auto node = graph.backend.add_node(dir_graph::NodeData{
      Value::null(), Value::null(), fixture_key("Track"), storage::PropertyStorage(storage::PropertyStorage::Columnar{0})});
  ASSERT_TRUE(node.has_value());

  const auto value = materialize_node_value(*node, graph);
  ASSERT_TRUE(value.has_value() && value->has_value());
  EXPECT_EQ(datatypes::debug_string((*value)->properties),
            props_text({{"id", Value::string("t")},
                        {"title", Value::string("Tune")},
                        {"type", Value::string("Track")},
                        {"bpm", Value::int64(120)},
                        {"secret", Value::int64(7)}}));
  const auto keys = materialize_node_keys(*node, graph);
  ASSERT_TRUE(keys.has_value() && keys->has_value());
  // bpm is both stored and declared but is listed once, and hidden is missing here just as it is
  // from the value.
  EXPECT_EQ(**keys, (std::vector<std::string>{"bpm", "id", "secret", "title", "type"}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
