/*
 * Checks insert_node_routed, which puts a node into its type's column store and extends the type's
 * schema and metadata to fit the properties given. The first tests look at single inserts: slots,
 * metadata, automatic stamps, a refused name and rollback through the undo journal. The
 * NodeShapeMemo tests then run the same inserts with and without a memo and compare the whole
 * graphs, since a memo may save work but must not change any result. A memo's remembered slots
 * hold only while the store keeps the schema they were read from.
 */
#include "ombrel/graph/dir_graph/node_write.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graph_fixture.hpp"
#include "graph_picture.hpp"
#include "ombrel/graph/dir_graph/node_shape_memo.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"
#include "ombrel/graph/storage/key_fixture.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using storage::testing::key;

// Inserts with the fixed title "t". A failure is recorded and 0 returned, which is also a real
// node number, so the recorded failure is what tells the two apart.
std::uint32_t insert(DirGraph& graph, std::string_view type, Value id, NamedProperties props = {}) {
  auto node = insert_node_routed(graph, std::move(id), Value::string("t"), type, std::move(props));
  EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
  return node.value_or(0);
}

TEST(NodeWrite, ANewTypeGetsASchemaAStoreAndAColumnarRow) {
  DirGraph graph;
  const std::uint32_t node = insert(graph, "Empty", Value::int64(1));
  // The id and the title take no schema slot: the schema is empty, yet both read back below.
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
  // The null "alpha" still takes a slot, which makes three; only the metadata leaves it out, as a
  // null has no kind to record.
  ASSERT_EQ(schema.size(), 3u);
  // Slots follow the order of the keys themselves, not the order in which the caller listed the
  // properties.
  EXPECT_TRUE(std::is_sorted(schema.keys().begin(), schema.keys().end()));
  const PropertyTypes& metadata = graph.node_type_metadata->at("T");
  EXPECT_EQ(metadata, (PropertyTypes{{"mid", "String"}, {"zeta", "Int64"}}));
  EXPECT_EQ(graph.backend.get_node_property(node, key("zeta")), Value::int64(1));

  const auto schemas_before = graph.type_schemas;
  // "mid" was recorded as a String and now receives an integer: the insert goes through, and the
  // recorded kind stays.
  insert(graph, "T", Value::int64(2), {{"mid", Value::int64(5)}});
  EXPECT_EQ(graph.type_schemas, schemas_before) << "known keys copy nothing";
  EXPECT_EQ(graph.node_type_metadata->at("T").at("mid"), "String") << "an entry is never changed here";
}

TEST(NodeWrite, DeclaredAutoTimestampStampsProvenance) {
  DirGraph graph;
  graph.schema_definition.emplace();
  graph.schema_definition->node_schemas["T"].auto_timestamp = true;
  graph.git_sha = "abc";
  // The caller's own "updated_at" gives way to the stamp when the type is declared with
  // auto_timestamp.
  const std::uint32_t node = insert(graph, "T", Value::int64(1), {{"updated_at", Value::string("mine")}});
  const auto stamp = graph.backend.get_node_property(node, key("updated_at"));
  ASSERT_TRUE(stamp.has_value());
  EXPECT_TRUE(stamp->is(datatypes::Kind::Timestamp));
  EXPECT_EQ(graph.backend.get_node_property(node, key("git_sha")), Value::string("abc"));
  // The test supplies a git_sha but no modifier, and no empty property is written in its place.
  EXPECT_FALSE(graph.backend.get_node_property(node, key("modified_by")).has_value());
  EXPECT_EQ(graph.node_type_metadata->at("T").at("updated_at"), "Timestamp");

  // Type U is not declared, so nothing is stamped and the caller's text stays.
  const std::uint32_t plain = insert(graph, "U", Value::int64(2), {{"updated_at", Value::string("mine")}});
  EXPECT_EQ(graph.backend.get_node_property(plain, key("updated_at")), Value::string("mine"));
  EXPECT_FALSE(auto_timestamp_for_connection(graph, "KNOWS"));
  graph.schema_definition->connection_schemas["KNOWS"].auto_timestamp = true;
  EXPECT_TRUE(auto_timestamp_for_connection(graph, "KNOWS"));
}

TEST(NodeWrite, ACollidingNameChangesNothing) {
  DirGraph graph;
  // Ties the key of "p" to another name beforehand, which stands for two names with the same hash.
  ASSERT_TRUE(graph.interner.try_register(key("p"), "not p"));
  const auto refused = insert_node_routed(graph, Value::int64(1), Value::null(), "T", {{"p", Value::int64(1)}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            fmt::format("InternedKey hash collision at {}: 'p' conflicts with 'not p'", key("p").value));
  // The refusal concerns a property, but the type is new too, so neither its schema nor its store
  // may be left behind.
  EXPECT_EQ(graph.backend.node_count(), 0u);
  EXPECT_FALSE(graph.type_schemas->contains("T"));
  EXPECT_EQ(graph.backend.column_store(key("T")), nullptr);
}

TEST(NodeWrite, RollbackTakesEveryInsertOfAStatementBack) {
  DirGraph graph;
  // Done before the journal is installed, so this row is what the rollback must return to.
  insert(graph, "Old", Value::int64(1), {{"n", Value::int64(1)}});
  graph.backend.install_undo_journal();
  insert(graph, "Old", Value::int64(2), {{"n", Value::int64(2)}, {"extra", Value::int64(3)}});
  insert(graph, "Old", Value::int64(3));
  insert(graph, "New", Value::int64(4));
  insert(graph, "New", Value::int64(5));
  // A reference into the open journal, so the count has to be made before the journal is taken out
  // below.
  const auto& entries = graph.backend.open_undo_journal()->entries;
  // Four inserts into two types give two captures; the second insert into a type adds none.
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
  // The "extra" column came with the statement and goes with it, leaving only "n".
  EXPECT_EQ(old->column_count(), 1u);
  EXPECT_EQ(graph.backend.node_count(), 1u);
  EXPECT_EQ(graph.backend.get_node_property(0, key("n")), Value::int64(1));
}

// One row of the table below, fed to both graphs.
struct Insert {
  const char* type;
  NamedProperties properties;
};

// The picture, the metadata and each store column's cell kind.
std::vector<std::string> state(const DirGraph& graph) {
  std::vector<std::string> lines = testing::picture(graph);
  for (const auto& [type, properties] : *graph.node_type_metadata) {
    for (const auto& [name, kind] : properties) lines.push_back(fmt::format("meta {}.{} {}", type, name, kind));
  }
  for (const auto& [type, store] : graph.backend.column_stores()) {
    for (std::uint16_t slot = 0; slot < store->column_count(); ++slot) {
      // The index tells which kind of cells a column uses, so two columns that read alike but are
      // stored differently still compare unequal.
      lines.push_back(fmt::format("column {}#{} kind {}", type.value, slot, store->column(slot)->cells().index()));
    }
  }
  // Sorted so that the order in which the maps are walked cannot make equal graphs differ.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Same names, a changed value kind, a null, a new key, another type in between, and a name
// first seen null (its metadata waits for a value): one memo for all gives what none gives.
TEST(NodeShapeMemo, InsertsThroughOneMemoGiveWhatInsertsWithoutOneGive) {
  const std::vector<Insert> inserts = {
      {"T", {{"a", Value::int64(1)}, {"b", Value::string("x")}}},
      {"T", {{"a", Value::int64(2)}, {"b", Value::string("y")}}},
      {"T", {{"a", Value::string("three")}, {"b", Value::string("z")}}},
      {"T", {{"a", Value::int64(4)}, {"b", Value::null()}}},
      {"T", {{"a", Value::int64(5)}, {"b", Value::string("w")}, {"c", Value::float64(1.5)}}},
      {"U", {{"a", Value::int64(1)}}},
      {"T", {{"a", Value::int64(6)}, {"b", Value::string("v")}, {"c", Value::float64(2.5)}}},
      {"T", {{"a", Value::int64(7)}, {"b", Value::string("u")}, {"c", Value::float64(3.5)}}},
      {"V", {{"p", Value::null()}, {"q", Value::int64(1)}}},
      {"V", {{"p", Value::string("s")}, {"q", Value::int64(2)}}},
      {"V", {{"p", Value::int64(3)}, {"q", Value::int64(3)}}},
      {"T", {}},
  };
  DirGraph with_memo;
  DirGraph without;
  // Both graphs keep a journal, so that their rollbacks can be compared as well as their inserts.
  with_memo.backend.install_undo_journal();
  without.backend.install_undo_journal();
  // Lives across all the rows, so it has to cope with T, then U, then T again.
  NodeShapeMemo memo;
  std::int64_t id = 0;
  for (const Insert& insert : inserts) {
    SCOPED_TRACE(id);
    ++id;
    const auto remembered =
        insert_node_routed(with_memo, Value::int64(id), Value::string("t"), insert.type, insert.properties, memo);
    const auto plain = insert_node_routed(without, Value::int64(id), Value::string("t"), insert.type, insert.properties);
    ASSERT_TRUE(remembered.has_value() && plain.has_value());
    EXPECT_EQ(*remembered, *plain);
  }
  EXPECT_EQ(state(with_memo), state(without));
  // The first V row has a null "p" and records nothing, the second records String, and the integer
  // in the third does not change it.
  EXPECT_EQ(with_memo.node_type_metadata->at("V").at("p"), "String");

  for (DirGraph* graph : {&with_memo, &without}) {
    auto journal = graph->backend.take_undo_journal();
    ASSERT_TRUE(journal.has_value());
    storage::backend::replay_undo(graph->backend, std::move(*journal), graph);
  }
  // The comparison includes metadata and column kinds, so the memo must not have altered what was
  // journalled either.
  EXPECT_EQ(state(with_memo), state(without)) << "the same rollback";
  EXPECT_EQ(with_memo.backend.node_count(), 0u);
}

// A store whose schema was replaced since the slots were read gets its row by key lookup.
TEST(NodeShapeMemo, SlotsHoldOnlyForTheSchemaTheyWereReadFrom) {
  DirGraph graph;
  NodeShapeMemo memo;
  const NamedProperties properties = {{"a", Value::int64(1)}, {"b", Value::int64(2)}};
  // This insert fills the memo with the slots of "a" and "b".
  ASSERT_TRUE(insert_node_routed(graph, Value::int64(1), Value::null(), "T", properties, memo));
  storage::SharedColumnStore* handle = graph.backend.column_store_mut(storage::InternedKey::from_name("T"));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(memo.slots_in(**handle).size(), 2u);
  // The same two names in a new schema object, so a check by names or by count alone would miss
  // the change.
  auto reordered = TypeSchema::from_keys(std::vector{storage::InternedKey::from_name("b"), storage::InternedKey::from_name("a")});
  ASSERT_TRUE(reordered.has_value());
  storage::make_private(*handle).restore_schema(std::make_shared<const TypeSchema>(*reordered), 2);
  // An empty answer means the slots are not known for this schema; using the old ones could write
  // a value into the wrong column.
  EXPECT_TRUE(memo.slots_in(**handle).empty());
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
