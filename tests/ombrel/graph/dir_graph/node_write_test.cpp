#include "ombrel/graph/dir_graph/node_write.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graph_fixture.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"
#include "ombrel/graph/storage/key_fixture.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using storage::testing::key;

std::uint32_t insert(DirGraph& graph, std::string_view type, Value id, NamedProperties props = {}) {
  auto node = insert_node_routed(graph, std::move(id), Value::string("t"), type, std::move(props));
  EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
  return node.value_or(0);
}

TEST(NodeWrite, ANewTypeGetsASchemaAStoreAndAColumnarRow) {
  DirGraph graph;
  const std::uint32_t node = insert(graph, "Empty", Value::int64(1));
  EXPECT_EQ(graph.type_schemas->at("Empty")->size(), 0u);
  ASSERT_NE(graph.backend.column_store(key("Empty")), nullptr);
  EXPECT_EQ(graph.backend.node_weight(node)->properties.columnar_row(), std::optional<std::uint32_t>(0));
  EXPECT_EQ(graph.backend.get_node_id(node), Value::int64(1));
  EXPECT_EQ(graph.backend.get_node_title(node), Value::string("t"));
  EXPECT_EQ(graph.interner.try_resolve(key("Empty")), std::optional<std::string_view>("Empty"));
}

TEST(NodeWrite, NewKeysTakeSlotsInAscendingKeyOrderAndNullsGetNoMetadata) {
  DirGraph graph;
  const std::uint32_t node =
      insert(graph, "T", Value::int64(1), {{"zeta", Value::int64(1)}, {"alpha", Value::null()}, {"mid", Value::string("m")}});
  const TypeSchema& schema = *graph.type_schemas->at("T");
  ASSERT_EQ(schema.size(), 3u);
  EXPECT_TRUE(std::is_sorted(schema.keys().begin(), schema.keys().end()));
  const PropertyTypes& metadata = graph.node_type_metadata->at("T");
  EXPECT_EQ(metadata, (PropertyTypes{{"mid", "String"}, {"zeta", "Int64"}}));
  EXPECT_EQ(graph.backend.get_node_property(node, key("zeta")), Value::int64(1));

  const auto schemas_before = graph.type_schemas;
  insert(graph, "T", Value::int64(2), {{"mid", Value::int64(5)}});
  EXPECT_EQ(graph.type_schemas, schemas_before) << "known keys copy nothing";
  EXPECT_EQ(graph.node_type_metadata->at("T").at("mid"), "String") << "an entry is never changed here";
}

TEST(NodeWrite, DeclaredAutoTimestampStampsProvenance) {
  DirGraph graph;
  graph.schema_definition.emplace();
  graph.schema_definition->node_schemas["T"].auto_timestamp = true;
  graph.git_sha = "abc";
  const std::uint32_t node = insert(graph, "T", Value::int64(1), {{"updated_at", Value::string("mine")}});
  const auto stamp = graph.backend.get_node_property(node, key("updated_at"));
  ASSERT_TRUE(stamp.has_value());
  EXPECT_TRUE(stamp->is(datatypes::Kind::Timestamp));
  EXPECT_EQ(graph.backend.get_node_property(node, key("git_sha")), Value::string("abc"));
  EXPECT_FALSE(graph.backend.get_node_property(node, key("modified_by")).has_value());
  EXPECT_EQ(graph.node_type_metadata->at("T").at("updated_at"), "Timestamp");

  const std::uint32_t plain = insert(graph, "U", Value::int64(2), {{"updated_at", Value::string("mine")}});
  EXPECT_EQ(graph.backend.get_node_property(plain, key("updated_at")), Value::string("mine"));
  EXPECT_FALSE(auto_timestamp_for_connection(graph, "KNOWS"));
  graph.schema_definition->connection_schemas["KNOWS"].auto_timestamp = true;
  EXPECT_TRUE(auto_timestamp_for_connection(graph, "KNOWS"));
}

TEST(NodeWrite, ACollidingNameChangesNothing) {
  DirGraph graph;
  ASSERT_TRUE(graph.interner.try_register(key("p"), "not p"));
  const auto refused = insert_node_routed(graph, Value::int64(1), Value::null(), "T", {{"p", Value::int64(1)}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            fmt::format("InternedKey hash collision at {}: 'p' conflicts with 'not p'", key("p").value));
  EXPECT_EQ(graph.backend.node_count(), 0u);
  EXPECT_FALSE(graph.type_schemas->contains("T"));
  EXPECT_EQ(graph.backend.column_store(key("T")), nullptr);
}

TEST(NodeWrite, RollbackTakesEveryInsertOfAStatementBack) {
  DirGraph graph;
  insert(graph, "Old", Value::int64(1), {{"n", Value::int64(1)}});
  graph.backend.install_undo_journal();
  insert(graph, "Old", Value::int64(2), {{"n", Value::int64(2)}, {"extra", Value::int64(3)}});
  insert(graph, "Old", Value::int64(3));
  insert(graph, "New", Value::int64(4));
  insert(graph, "New", Value::int64(5));
  const auto& entries = graph.backend.open_undo_journal()->entries;
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return std::holds_alternative<storage::undo::WriterStep>(e); }),
            2) << "one store capture per type per statement";
  auto journal = graph.backend.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
  EXPECT_EQ(graph.backend.column_store(key("New")), nullptr) << "the statement created the store";
  const storage::ColumnStore* old = graph.backend.column_store(key("Old"));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->row_count(), 1u);
  EXPECT_EQ(old->column_count(), 1u);
  EXPECT_EQ(graph.backend.node_count(), 1u);
  EXPECT_EQ(graph.backend.get_node_property(0, key("n")), Value::int64(1));
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
