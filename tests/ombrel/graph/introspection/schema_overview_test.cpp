/*
 * Checks compute_schema and collect_relationship_types on an empty graph and on a small one built
 * by hand. The second graph mixes what metadata declares with what nodes and edges hold, so the
 * expected values show which source each part of the overview follows. It is then switched to the
 * deferred state and read again, so the last check relies on the indexes set up before it.
 */
#include "ombrel/graph/introspection/schema_overview.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::introspection {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using OverviewNames = std::vector<std::string>;

TEST(SchemaOverview, EmptyGraph) {
  const DirGraph graph;
  EXPECT_EQ(compute_schema(graph), SchemaOverview{});
  EXPECT_TRUE(collect_relationship_types(graph).empty());
}

TEST(SchemaOverview, TypesIndexesAndCounts) {
  DirGraph graph;
  const auto ann = dir_graph::testing::add_node(graph, "Person", Value::int64(1), {{"name", Value::string("Ann")}});
  const auto bob = dir_graph::testing::add_node(graph, "Person", Value::int64(2), {{"name", Value::string("Bob")}});
  const auto doc = dir_graph::testing::add_node(graph, "Doc", Value::int64(3));
  // Registers type A without a node, which is enough for it to be listed with a count of 0.
  graph.type_indices.entry_or_default("A");
  dir_graph::testing::add_edge(graph, ann, bob, "KNOWS");
  dir_graph::testing::add_edge(graph, bob, doc, "WROTE");
  (*graph.node_type_metadata)["Person"] = {{"name", "String"}, {"age", "Null"}};
  (*graph.node_type_metadata)["Ghost"] = {{"x", "Int64"}};
  (*graph.connection_type_metadata)["KNOWS"] = {{"Person"}, {"Person"}, {}};
  (*graph.connection_type_metadata)["LIKES"] = {};

  ASSERT_TRUE(dir_graph::create_index(graph, "Person", "name"));
  // Creating a range index has to succeed even on a type without nodes.
  ASSERT_TRUE(dir_graph::create_range_index(graph, "A", "x"));
  for (const auto& [type, property] : {std::pair{"A", "x"}, std::pair{"Doc", "body"}}) {
    graph.text_indexes[{type, property}] = std::make_shared<algorithms::TextIndexStore>(
        property, algorithms::text_index::TextIndex{}, 0, IndexFreshness(1000, graph.backend.node_slot_bound()));
  }
  auto vectors = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "euclidean"));
  ASSERT_TRUE(vectors->set_embedding(ann, std::vector<float>{1, 0}));
  // The vector is stored before this step because the HNSW index is built from the store's
  // content, with the same metric as the store.
  algorithms::testing::attach(*vectors, algorithms::testing::build_hnsw(*vectors, algorithms::DistanceMetric::Euclidean));
  // The key says name_emb, yet the overview lists this index as Person.name [vector], without the
  // ending.
  graph.embeddings[{"Person", "name_emb"}] = vectors;

  const SchemaOverview overview = compute_schema(graph);
  // Types come sorted by name. Person lists age from the metadata though no node has it, while Doc
  // has a node but no metadata and so no properties.
  const std::vector<std::pair<std::string, NodeTypeOverview>> types = {
      {"A", {0, {}}}, {"Doc", {1, {}}}, {"Person", {2, {{"name", "String"}, {"age", "Null"}}}}};
  EXPECT_EQ(overview.node_types, types) << "a type known only to the metadata is not listed";
  EXPECT_EQ(overview.connection_types, compute_connection_type_stats(graph));
  // All kinds share one list sorted as text, and a plain property index carries no suffix.
  EXPECT_EQ(overview.indexes, (OverviewNames{"A.x [range]", "A.x [text]", "Doc.body [text]", "Person.name", "Person.name [vector]"}));
  EXPECT_EQ(overview.node_count, 3u);
  EXPECT_EQ(overview.edge_count, 2u);
  EXPECT_EQ(collect_relationship_types(graph), (OverviewNames{"KNOWS", "LIKES", "WROTE"}))
      << "a declared type without edges and an undeclared one with edges";

  // A load that deferred the rebuild: the recorded keys stand for the property indexes.
  graph.index_rebuild_deferred = true;
  // Person.name now appears as [deferred], and the range entry of A.x disappears because no key is
  // recorded for it, although that index was created above.
  graph.property_index_keys = {{"Person", "name"}};
  // No composite index was created, so the recorded key alone gives the entry. It sorts before
  // Person.name because an opening parenthesis comes before letters.
  graph.composite_index_keys = {{"Person", {"name", "age"}}};
  EXPECT_EQ(compute_schema(graph).indexes, (OverviewNames{"A.x [text]", "Doc.body [text]", "Person.(name, age) [deferred]",
                                                  "Person.name [deferred]", "Person.name [vector]"}));
}

}  // namespace
}  // namespace ombrel::graph::introspection
