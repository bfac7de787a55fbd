/*
 * Exercises the type metadata a graph keeps about its nodes and connections, the cache of
 * connection types and the slots of a type schema. The metadata and schema maps are held by
 * handles that a cloned graph shares, so the tests compare handles between a graph and its clone
 * to tell a write that copied a map from one that left it alone. The lookups of connection types
 * are tried against each source in turn: the interner, the metadata, the cache and the stored
 * edges.
 */
#include "ombrel/graph/dir_graph/type_metadata.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using namespace testing;

TEST(TypeMetadata, UnchangedUpsertKeepsTheMapShared) {
  DirGraph graph;
  upsert_node_type_metadata(graph, "Track", {{"bpm", "Float64"}, {"title", "String"}});
  upsert_connection_type_metadata(graph, "BY", "Track", "Artist", {{"role", "String"}});
  const DirGraph copy = cloned(graph);

  upsert_node_type_metadata(graph, "Track", {{"bpm", "Float64"}});  // a subset: nothing changes
  upsert_connection_type_metadata(graph, "BY", "Track", "Artist", {});
  EXPECT_EQ(graph.node_type_metadata, copy.node_type_metadata);
  EXPECT_EQ(graph.connection_type_metadata, copy.connection_type_metadata);

  // A new type for a known property is a real change, so the graph parts from its copy. bpm is
  // overwritten and title stays, which keeps the size at two, while the copy still reads Float64.
  upsert_node_type_metadata(graph, "Track", {{"bpm", "Int64"}});
  EXPECT_NE(graph.node_type_metadata, copy.node_type_metadata);
  EXPECT_EQ(graph.node_type_metadata->at("Track").at("bpm"), "Int64");
  EXPECT_EQ(graph.node_type_metadata->at("Track").size(), 2u);
  EXPECT_EQ(copy.node_type_metadata->at("Track").at("bpm"), "Float64");

  // An empty property list still records the type, and has_node_type then answers true although no
  // node of it was added.
  upsert_node_type_metadata(graph, "Genre", {});
  EXPECT_TRUE(graph.node_type_metadata->at("Genre").empty());
  EXPECT_TRUE(graph.has_node_type("Genre"));
}

TEST(TypeMetadata, ConnectionShapesOnlyGrow) {
  DirGraph graph;
  // Sources and targets gather in two separate sets, so the sets do not tell which pairs were seen
  // together. The property type is not gathered: the last upsert wins.
  upsert_connection_type_metadata(graph, "BY", "Track", "Artist", {{"role", "String"}});
  upsert_connection_type_metadata(graph, "BY", "Album", "Band", {});
  upsert_connection_type_metadata(graph, "BY", "Track", "Artist", {{"role", "Int64"}});
  const schema::ConnectionTypeInfo& info = graph.connection_type_metadata->at("BY");
  EXPECT_EQ(info.source_types, (std::unordered_set<std::string>{"Track", "Album"}));
  EXPECT_EQ(info.target_types, (std::unordered_set<std::string>{"Artist", "Band"}));
  EXPECT_EQ(info.property_types, (PropertyTypes{{"role", "Int64"}}));
}

TEST(TypeMetadata, MutableAccessorsCopyOnlyWhenShared) {
  DirGraph graph;
  // A raw address and not a second shared pointer, which would itself make the map shared and
  // force the copy this test rules out.
  const auto* before = graph.type_schemas.get();
  type_schemas_mut(graph)["Track"] = std::make_shared<const TypeSchema>();
  EXPECT_EQ(graph.type_schemas.get(), before);  // sole holder: changed in place

  const DirGraph copy = cloned(graph);
  // The clone is now a second holder, so this write goes to a new outer map. The entries are
  // pointers, so Track's schema is not copied with it.
  type_schemas_mut(graph)["Album"] = std::make_shared<const TypeSchema>();
  EXPECT_NE(graph.type_schemas, copy.type_schemas);
  EXPECT_EQ(graph.type_schemas->at("Track"), copy.type_schemas->at("Track"));  // schemas stay shared
  EXPECT_FALSE(copy.type_schemas->contains("Album"));
  // Indexing with a missing key inserts an empty entry, which is enough of a write to show that
  // the copy is not reached.
  node_type_metadata_mut(graph)["X"];
  EXPECT_FALSE(copy.node_type_metadata->contains("X"));
}

TEST(TypeMetadata, ConnectionTypeCacheAndLookups) {
  DirGraph empty;
  EXPECT_FALSE(has_connection_type(empty, "BY"));

  DirGraph interned;
  ASSERT_TRUE(interned.interner.get_or_intern("bpm"));
  EXPECT_TRUE(has_connection_type(interned, "bpm"));  // no cache and no metadata: the interner answers

  DirGraph loaded;
  upsert_connection_type_metadata(loaded, "BY", "Track", "Artist", {});
  EXPECT_TRUE(has_connection_type(loaded, "BY"));
  EXPECT_FALSE(has_connection_type(loaded, "ON"));  // memory storage: no probe
  ASSERT_TRUE(register_connection_type(loaded, "ON"));
  EXPECT_EQ(loaded.connection_types.size(), 2u);  // filled from the metadata first
  EXPECT_TRUE(has_connection_type(loaded, "ON"));
  EXPECT_FALSE(has_connection_type(loaded, "bpm"));

  DirGraph scanned;
  const auto a = add_node(scanned, "Track", Value::int64(1));
  const auto b = add_node(scanned, "Track", Value::int64(2));
  add_edge(scanned, a, b, "NEXT");
  // There is an edge but no metadata here, so the cache has to be filled from the stored edges.
  ASSERT_TRUE(build_connection_types_cache(scanned));
  EXPECT_EQ(scanned.connection_types.size(), 1u);
  EXPECT_TRUE(has_connection_type(scanned, "NEXT"));

  // Stored edges without metadata, the cache not built (as after a delete forgets it): a new
  // type joins the stored ones instead of standing for them all.
  DirGraph unrecorded;
  const auto c = add_node(unrecorded, "Track", Value::int64(1));
  const auto d = add_node(unrecorded, "Track", Value::int64(2));
  add_edge(unrecorded, c, d, "NEXT");
  ASSERT_TRUE(register_connection_type(unrecorded, "ON"));
  EXPECT_TRUE(has_connection_type(unrecorded, "NEXT"));
  EXPECT_TRUE(has_connection_type(unrecorded, "ON"));
  EXPECT_EQ(unrecorded.connection_types.size(), 2u);

  DirGraph colliding;
  upsert_connection_type_metadata(colliding, "BY", "Track", "Artist", {});
  // Takes the key of ON for another name beforehand, so the registration has to fail. The error
  // carries the name already there, and the cache must not gain the key.
  ASSERT_TRUE(colliding.interner.try_register(InternedKey::from_name("ON"), "forged"));
  const auto refused = register_connection_type(colliding, "ON");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().existing, "forged");
  EXPECT_FALSE(colliding.connection_types.contains(InternedKey::from_name("ON")));
}

TEST(TypeMetadata, TypeShadowingProperty) {
  DirGraph graph;
  upsert_node_type_metadata(graph, "Track", {{"bpm", "Float64"}});
  EXPECT_FALSE(has_type_shadowing_property(graph));
  // One type with a property called label is enough to turn the answer for the whole graph.
  upsert_node_type_metadata(graph, "Album", {{"label", "String"}});
  EXPECT_TRUE(has_type_shadowing_property(graph));
}

TEST(TypeSchema, FromKeysKeepsFirstSlots) {
  const InternedKey a{1}, b{2}, c{3}, d{4};
  // The second a takes no slot, so c lands in slot 2 and not 3. add_key gives back the slot: the
  // existing 1 for b, the next free 3 for d.
  const std::vector<InternedKey> keys{a, b, a, c};
  auto schema = TypeSchema::from_keys(keys);
  ASSERT_TRUE(schema);
  EXPECT_EQ(std::vector<InternedKey>(schema->keys().begin(), schema->keys().end()), (std::vector<InternedKey>{a, b, c}));
  EXPECT_EQ(schema->slot_of(c), 2);
  EXPECT_EQ(schema->add_key(b), 1);
  EXPECT_EQ(schema->add_key(d), 3);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
