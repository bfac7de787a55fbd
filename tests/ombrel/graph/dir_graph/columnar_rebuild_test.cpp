/*
 * Checks how nodes' properties are rebuilt into one column store per node type, and how those
 * stores move to disk under a memory limit. A rebuild gives each live node a row in its type's
 * store, with columns taken from a schema that comes from the type metadata or, failing that, from
 * the nodes' own maps. The spill tests start from such a rebuild, set a limit and call
 * maybe_spill_columns, which writes the largest stores first into a directory below OMBREL_TMPDIR.
 */
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using testing::add_node;

// Reads through the backend, so it works whether the value sits in the node's map or in a column.
// An absent property comes back as null.
Value property(const DirGraph& graph, std::uint32_t node, std::string_view name) {
  auto value = graph.backend.get_node_property(node, InternedKey::from_name(name));
  return value.value_or(Value::null());
}

TEST(ColumnarRebuild, RowsAreDenseInNodeOrderAndDeletedNodesLeave) {
  DirGraph graph;
  const auto a = add_node(graph, "Track", Value::int64(1), {{"bpm", Value::int64(120)}});
  const auto gone = add_node(graph, "Track", Value::int64(2), {{"bpm", Value::int64(90)}});
  const auto b = add_node(graph, "Artist", Value::string("x"), {{"name", Value::string("X")}});
  const auto c = add_node(graph, "Track", Value::int64(3), {{"key", Value::string("A")}, {"bpm", Value::int64(80)}});
  // Removing the middle Track before the rebuild leaves a gap in the node indexes that the rows
  // must not inherit.
  ASSERT_TRUE(graph.backend.remove_node(gone));
  ASSERT_TRUE(rebuild_column_stores(graph));

  const auto* tracks = graph.backend.column_store(InternedKey::from_name("Track"));
  ASSERT_NE(tracks, nullptr);
  EXPECT_EQ(tracks->row_count(), 2u);
  // Rows are counted per type: a is Track row 0, c moves up to row 1 because the deleted node
  // takes none, and b starts again at 0 in the Artist store.
  EXPECT_EQ(graph.backend.node_weight(a)->properties.columnar_row(), 0u);
  EXPECT_EQ(graph.backend.node_weight(c)->properties.columnar_row(), 1u);
  EXPECT_EQ(graph.backend.node_weight(b)->properties.columnar_row(), 0u);
  // The rebuild moves the id into the store and leaves null in the node, so ids have to be read
  // through get_node_id.
  EXPECT_TRUE(graph.backend.node_weight(c)->id.is_null());
  EXPECT_EQ(*graph.backend.get_node_id(c), Value::int64(3));
  EXPECT_EQ(property(graph, c, "bpm"), Value::int64(80));
  EXPECT_EQ(property(graph, c, "key"), Value::string("A"));
  EXPECT_EQ(graph.type_indices.get("Track")->to_vec(), (std::vector<std::uint32_t>{a, c}));
  // Schemas came from the nodes' maps, keys ascending by key value.
  const auto& schema = graph.type_schemas->at("Track");
  // The schema is the union over the type's nodes: bpm is on both tracks, key on c alone.
  ASSERT_EQ(schema->size(), 2u);
  EXPECT_LT(schema->keys()[0], schema->keys()[1]);

  // A second rebuild over columnar nodes keeps every value.
  ASSERT_TRUE(rebuild_column_stores(graph));
  // The values now come from the previous stores, since the nodes no longer carry them.
  EXPECT_EQ(property(graph, a, "bpm"), Value::int64(120));
  EXPECT_EQ(*graph.backend.get_node_id(a), Value::int64(1));
}

TEST(ColumnarRebuild, ATypeWithoutSchemaKeepsItsStore) {
  DirGraph graph;
  add_node(graph, "Track", Value::int64(1), {{"bpm", Value::int64(120)}});
  const auto legacy = add_node(graph, "Legacy", Value::int64(7), {{"era", Value::string("old")}});
  ASSERT_TRUE(rebuild_column_stores(graph));
  graph.type_schemas->erase("Legacy");
  // Taken after the schema is erased but before the second rebuild, so the comparison below is
  // about the same store object and not about equal contents.
  const auto* before = graph.backend.column_store(InternedKey::from_name("Legacy"));
  ASSERT_NE(before, nullptr);
  ASSERT_TRUE(rebuild_column_stores(graph));
  EXPECT_EQ(graph.backend.column_store(InternedKey::from_name("Legacy")), before);
  EXPECT_EQ(property(graph, legacy, "era"), Value::string("old"));
}

TEST(ColumnarRebuild, SchemasFromMetadataRegisterTheirNames) {
  DirGraph graph;
  (*graph.node_type_metadata)["Track"] = {{"year", "Int64"}, {"album", "String"}};
  add_node(graph, "Track", Value::int64(1), {{"year", Value::int64(1999)}});
  ASSERT_TRUE(rebuild_column_stores(graph));
  const auto& schema = graph.type_schemas->at("Track");
  // No node has an album, so the second column can only come from the metadata.
  ASSERT_EQ(schema->size(), 2u);
  EXPECT_EQ(schema->keys()[0], InternedKey::from_name("album"));
  // from_name yields a key without recording its text; resolving it back works because the rebuild
  // registered the name.
  EXPECT_EQ(graph.interner.try_resolve(InternedKey::from_name("album")), "album");
}

TEST(ColumnarRebuild, ATypeMissingFromTheMetadataKeepsItsPropertiesInColumns) {
  DirGraph graph;
  (*graph.node_type_metadata)["Track"] = {{"bpm", "Int64"}};
  add_node(graph, "Track", Value::int64(1), {{"bpm", Value::int64(120)}});
  const auto artist = add_node(graph, "Artist", Value::string("x"), {{"name", Value::string("X")}});
  ASSERT_TRUE(rebuild_column_stores(graph));
  // Metadata that exists but lacks this type must not leave its nodes out: Artist still gets a
  // store, and its node takes row 0.
  EXPECT_EQ(graph.backend.node_weight(artist)->properties.columnar_row(), 0u);
  EXPECT_EQ(property(graph, artist, "name"), Value::string("X"));
}

class ColumnSpill : public ::testing::Test {
 protected:
  // The variable is process-wide, so it is removed again in TearDown to keep it from reaching
  // other tests.
  void SetUp() override { ::setenv("OMBREL_TMPDIR", parent_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("OMBREL_TMPDIR"); }

  // A graph of four types whose stores hold 200, 100, 50 and 20 int64 values.
  DirGraph graph_with_stores() {
    DirGraph graph;
    // Big is loaded first and so owns the lowest node indexes. The last two names cannot serve as
    // a single directory name: one would nest, the other would point to the parent.
    for (auto [type, rows] : {std::pair{"Big", 200}, std::pair{"Mid", 100}, std::pair{"a/b", 50}, std::pair{"..", 20}}) {
      for (int i = 0; i < rows; ++i) add_node(graph, type, Value::int64(i), {{"n", Value::int64(i)}});
    }
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(rebuild_column_stores(graph));
    return graph;
  }
  // A store counts as spilled once it has nothing left to write out; a fresh rebuild leaves it
  // dirty. The type must have a store.
  bool spilled(const DirGraph& graph, std::string_view type) {
    return graph.backend.column_store(InternedKey::from_name(type))->spill_dirty() == false;
  }
  std::uint64_t bytes(const DirGraph& graph, std::string_view type) {
    return graph.backend.column_store(InternedKey::from_name(type))->spillable_heap_bytes();
  }

  storage::testing::TempDir parent_;
};

TEST_F(ColumnSpill, WithoutALimitOrAtTheLimitNothingSpills) {
  DirGraph graph = graph_with_stores();
  maybe_spill_columns(graph);
  EXPECT_FALSE(graph.spill_dir.has_value());
  // The limit equals the exact sum of the four stores. Reaching it is allowed; only going above it
  // spills.
  graph.memory_limit = bytes(graph, "Big") + bytes(graph, "Mid") + bytes(graph, "a/b") + bytes(graph, "..");
  maybe_spill_columns(graph);
  EXPECT_FALSE(graph.spill_dir.has_value());
}

TEST_F(ColumnSpill, TheLargestStoresSpillFirstAndAPathLikeNameNever) {
  DirGraph graph = graph_with_stores();
  const std::uint64_t total = bytes(graph, "Big") + bytes(graph, "Mid") + bytes(graph, "a/b") + bytes(graph, "..");
  // One byte too many: spilling Big alone brings the total back under the limit, so Mid must stay
  // in memory.
  graph.memory_limit = total - 1;
  maybe_spill_columns(graph);
  ASSERT_TRUE(graph.spill_dir.has_value());
  EXPECT_EQ(graph.spill_dir->parent_path(), parent_.path());
  EXPECT_TRUE(spilled(graph, "Big"));
  EXPECT_FALSE(spilled(graph, "Mid"));
  EXPECT_TRUE(std::filesystem::is_directory(*graph.spill_dir / "Big"));
  // Node 5 is a Big node with n = 5, so this read is served by a store that has already spilled.
  EXPECT_EQ(property(graph, 5, "n"), Value::int64(5));

  // A limit of zero cannot be met, because the two path-like types stay on the heap. The call
  // still has to finish after spilling what it can.
  graph.memory_limit = 0;
  maybe_spill_columns(graph);
  EXPECT_TRUE(spilled(graph, "Mid"));
  EXPECT_FALSE(spilled(graph, "a/b"));
  EXPECT_FALSE(spilled(graph, ".."));
  // The second call reuses the first call's directory, so one entry is listed.
  EXPECT_EQ(graph.spill_dirs->dirs(), std::vector<std::filesystem::path>{*graph.spill_dir});
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
