/*
 * Writes single cells through write_column_master and checks the outcome, the column's kind and
 * what the graph then reads. ColumnTracks builds the same three nodes on in-memory, forked and
 * mapped storage, so a test can loop over them and expect the same answers. Further tests undo
 * such writes through a statement checkpoint, try a graph that has no column store, and look at
 * what a recording layer journals. In each case the cell is read back through the backend and not
 * through the write's own result.
 */
#include "ombrel/graph/languages/cypher/executor/write/columnar_write.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/graph_picture.hpp"
#include "ombrel/graph/dir_graph/rollback.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::languages::cypher::executor::columnar_write_test {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using storage::backend::GraphBackend;
using storage::column_store::ColumnKind;

// Memory keeps the graph's default backend, Forked writes into a fork of it, and Mapped starts
// from a mapped backend.
enum class ColumnStorage { Memory, Forked, Mapped };
constexpr ColumnStorage kColumnStorages[] = {ColumnStorage::Memory, ColumnStorage::Forked, ColumnStorage::Mapped};

const char* column_storage_name(ColumnStorage storage) {
  switch (storage) {
    case ColumnStorage::Memory: return "memory";
    case ColumnStorage::Forked: return "forked";
    case ColumnStorage::Mapped: return "mapped";
  }
  return "";
}

// from_name takes no graph, so one key serves each graph built here; a graph learns a new name
// only when its own interner is given it.
const InternedKey kTrack = InternedKey::from_name("Track");
const InternedKey kPlays = InternedKey::from_name("plays");
const InternedKey kGenre = InternedKey::from_name("genre");

// Three columnar tracks (ids 1 to 3, plays 10, 20, 30, genres a, b, c) on the storage; a fork
// writes over a base the second graph keeps.
struct ColumnTracks {
  DirGraph graph;
  // Filled for Forked alone: it then holds the backend the fork was made from.
  DirGraph base;

  explicit ColumnTracks(ColumnStorage storage) {
    // The backend is replaced while the graph is still empty, so the rows added below land in the
    // mapped one.
    if (storage == ColumnStorage::Mapped) graph.backend = GraphBackend::mapped(storage::StableGraph());
    DataFrame table;
    EXPECT_TRUE(table.add_column("id", ColumnType::Int64, std::vector<std::optional<std::int64_t>>{1, 2, 3}));
    EXPECT_TRUE(table.add_column("plays", ColumnType::Int64, std::vector<std::optional<std::int64_t>>{10, 20, 30}));
    EXPECT_TRUE(table.add_column("genre", ColumnType::String, std::vector<std::optional<std::string>>{"a", "b", "c"}));
    EXPECT_TRUE(mutation::add_nodes(graph, std::move(table), "Track", "id", std::nullopt, std::nullopt));
    // The writes under test need this store; without it they would return unwritten.
    EXPECT_NE(graph.backend.column_store(kTrack), nullptr);
    if (storage == ColumnStorage::Forked) {
      base = dir_graph::testing::cloned(graph);
      // The clone comes out with the forked backend. Swapping puts the fork under graph, which the
      // tests write to, and leaves the original with base.
      std::swap(graph.backend, base.backend);
      EXPECT_TRUE(std::holds_alternative<storage::forked::ForkedGraph>(graph.backend.storage()));
    }
  }

  // The node index doubles as the row because the tracks are the graph's only nodes and were added
  // in row order: node 0 is row 0, with id 1 and plays 10. The previous value comes back only if
  // want_old is set.
  ColumnWriteOutcome write(InternedKey property, std::uint32_t node, const Value& value, bool want_old = false) {
    return write_column_master(graph, ColumnWrite{.type_name = "Track", .type_key = kTrack, .property_key = property,
                                                  .node = node, .row = node, .value = value},
                               want_old);
  }

  // Reads through the backend as a query would, so a value left in the wrong layer of a fork shows
  // up here. An empty cell and a property without a column both read as absent.
  std::string read(std::uint32_t node, InternedKey property) const {
    const auto value = graph.backend.get_node_property(node, property);
    return value.has_value() ? datatypes::debug_string(*value) : "absent";
  }

  // Returns nullopt when the schema has no slot for the property, which is how a test sees that no
  // column was made. The Track store must exist.
  std::optional<ColumnKind> column_kind(InternedKey property) const {
    const storage::ColumnStore* store = graph.backend.column_store(kTrack);
    const auto slot = store->schema()->slot_of(property);
    if (!slot.has_value()) return std::nullopt;
    return store->column(*slot)->kind();
  }
};

std::string previous_text(const ColumnWriteOutcome& outcome) {
  return outcome.previous.has_value() ? datatypes::debug_string(*outcome.previous) : "none";
}

// A string does not fit an Int64 column, so the write changes the column's kind instead of
// refusing the value, and the cells already there keep theirs.
TEST(ColumnWrites, AStringInAnInt64ColumnMakesItMixed) {
  for (const ColumnStorage storage : kColumnStorages) {
    SCOPED_TRACE(column_storage_name(storage));
    ColumnTracks tracks(storage);
    // Fixes the starting kind; otherwise the Mixed check below could pass without any change
    // having happened.
    ASSERT_EQ(tracks.column_kind(kPlays), ColumnKind::Int64);
    const auto outcome = tracks.write(kPlays, 0, Value::string("many"), true);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(previous_text(outcome), "Int64(10)");
    EXPECT_EQ(tracks.column_kind(kPlays), ColumnKind::Mixed);
    EXPECT_EQ(tracks.read(0, kPlays), "String(\"many\")");
    EXPECT_EQ(tracks.read(1, kPlays), "Int64(20)");
  }
}

// A property without a column gets one whose kind comes from the declared type. The Int64 7 is
// stored in a Float64 column and reads back as 7.0.
TEST(ColumnWrites, ANewPropertyGetsAColumnTypedFromTheMetadata) {
  const InternedKey score = InternedKey::from_name("score");
  for (const ColumnStorage storage : kColumnStorages) {
    SCOPED_TRACE(column_storage_name(storage));
    ColumnTracks tracks(storage);
    // The key alone does not tell this graph the name, so it is interned before metadata and
    // column refer to it.
    ASSERT_TRUE(tracks.graph.interner.get_or_intern("score"));
    // Left to the value, an Int64 would make an Int64 column.
    dir_graph::upsert_node_type_metadata(tracks.graph, "Track", {{"score", "Float64"}});
    const auto outcome = tracks.write(score, 1, Value::int64(7), true);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(previous_text(outcome), "none");
    EXPECT_EQ(tracks.column_kind(score), ColumnKind::Float64);
    EXPECT_EQ(tracks.read(1, score), "Float64(7.0)");
    // The new column covers the other rows too, and they must read as absent, not as zero.
    EXPECT_EQ(tracks.read(0, score), "absent");
    EXPECT_EQ(tracks.read(2, score), "absent");
  }
}

// Null empties a cell that exists and still reports the old value. For a property without a column
// there is nothing to empty: the write counts as done, yet must not create a column.
TEST(ColumnWrites, ANullLeavesTheCellEmptyAndAddsNoColumn) {
  const InternedKey missing = InternedKey::from_name("missing");
  for (const ColumnStorage storage : kColumnStorages) {
    SCOPED_TRACE(column_storage_name(storage));
    ColumnTracks tracks(storage);
    const auto cleared = tracks.write(kPlays, 2, Value::null(), true);
    EXPECT_TRUE(cleared.written);
    EXPECT_EQ(previous_text(cleared), "Int64(30)");
    EXPECT_EQ(tracks.read(2, kPlays), "absent");
    const auto nothing = tracks.write(missing, 2, Value::null(), true);
    EXPECT_TRUE(nothing.written);
    EXPECT_EQ(previous_text(nothing), "none");
    EXPECT_EQ(tracks.column_kind(missing), std::nullopt);
  }
}

// Writes the same three cells three times under one checkpoint. Rolling back must give the state
// before the first pass, so plays returns to 10 and not to 102, the value before the last write.
TEST(ColumnWrites, CellsWrittenOnSeveralRowsOfAStatementRollBack) {
  const InternedKey score = InternedKey::from_name("score");
  for (const ColumnStorage storage : kColumnStorages) {
    SCOPED_TRACE(column_storage_name(storage));
    ColumnTracks tracks(storage);
    ASSERT_TRUE(tracks.graph.interner.get_or_intern("score"));
    // Taken after score is interned, so the interning is not part of the difference compared.
    const auto before = dir_graph::testing::picture(tracks.graph);
    // The checkpoint gets its shape from a statement that sets plays, while the cells below are
    // written directly, without running that statement.
    auto checkpoint = dir_graph::rollback::StatementCheckpoint::open(
        tracks.graph, write::statement_shape(cypher::testing::parsed_query("MATCH (n:Track) SET n.plays = 1")), std::nullopt);
    ASSERT_TRUE(checkpoint.has_value());
    for (const std::int64_t row : {1, 2, 3}) {
      EXPECT_TRUE(tracks.write(kPlays, 0, Value::int64(100 + row)).written);
      // An integer in the String column and, on the next line, a property without a column make
      // the rollback undo a change of kind and an added column as well as plain values.
      EXPECT_TRUE(tracks.write(kGenre, 0, Value::int64(row)).written);
      EXPECT_TRUE(tracks.write(score, 0, Value::float64(0.5 * row)).written);
    }
    EXPECT_EQ(tracks.read(0, kPlays), "Int64(103)");
    // Rollback consumes the checkpoint, hence the move.
    std::move(*checkpoint).rollback(tracks.graph);
    EXPECT_EQ(dir_graph::testing::picture(tracks.graph), before);
    EXPECT_EQ(tracks.read(0, kPlays), "Int64(10)");
  }
}

// Without a column store the write returns unwritten and gives no previous value, though one was
// asked for and the node has plays 10. The caller must then set the property through the backend,
// as the last lines do.
TEST(ColumnWrites, ATypeWithoutAColumnStoreIsNotWritten) {
  DirGraph graph;
  const std::uint32_t node =
      dir_graph::testing::add_node(graph, "Track", Value::int64(1), {{"plays", Value::int64(10)}});
  const Value value = Value::int64(11);
  const auto outcome = write_column_master(
      graph, ColumnWrite{.type_name = "Track", .type_key = kTrack, .property_key = kPlays, .node = node, .row = 0,
                         .value = value},
      true);
  EXPECT_FALSE(outcome.written);
  EXPECT_FALSE(outcome.previous.has_value());
  ASSERT_TRUE(graph.backend.set_node_property(node, kPlays, value));
  EXPECT_EQ(graph.backend.get_node_property(node, kPlays), value);
}

// The upserts the recording journals for a node, and how many of them carry a before-image.
struct UpsertsOfNode {
  int upserts = 0;
  // Points into the recording's ops, so it is valid only while that recording lives and its ops do
  // not change.
  std::vector<const storage::recording::BeforeImage*> images;
};

UpsertsOfNode upserts_of(const storage::recording::RecordingGraph& recording, std::uint32_t node) {
  UpsertsOfNode found;
  for (const auto& op : recording.ops) {
    const auto* upsert = std::get_if<storage::recording::NodeUpsertOp>(&op);
    if (upsert == nullptr || upsert->node != node) continue;
    ++found.upserts;
    // Upserts without an image are still counted above; the difference between the two numbers is
    // what the test checks.
    if (upsert->before.has_value()) found.images.push_back(&*upsert->before);
  }
  return found;
}

// Three writes to one node journal three upserts but a single before-image, since the image from
// the first write already holds the state to return to.
TEST(ColumnWrites, ARecordingLayerImagesTheNodeOnceBeforeItsFirstCell) {
  ColumnTracks tracks(ColumnStorage::Memory);
  // Wrapped only after the tracks are built, so building them is not journaled.
  tracks.graph.backend = GraphBackend::recording(std::move(tracks.graph.backend), true, true);
  EXPECT_TRUE(tracks.write(kPlays, 0, Value::int64(11)).written);
  EXPECT_TRUE(tracks.write(kGenre, 0, Value::string("z")).written);
  EXPECT_TRUE(tracks.write(kPlays, 0, Value::int64(12)).written);
  const auto& recording = std::get<storage::recording::RecordingGraph>(tracks.graph.backend.storage());
  const UpsertsOfNode journaled = upserts_of(recording, 0);
  EXPECT_EQ(journaled.upserts, 3);
  ASSERT_EQ(journaled.images.size(), 1u);
  std::vector<std::string> imaged;
  for (const auto& [key, value] : journaled.images[0]->properties) {
    imaged.push_back(std::string(*tracks.graph.interner.try_resolve(key)) + "=" + datatypes::debug_string(value));
  }
  // Sorted so that the order of properties inside the image does not matter.
  std::sort(imaged.begin(), imaged.end());
  // The image covers the whole node: genre is still a, although the first write touched only
  // plays, and plays is 10, not the 11 written in between.
  EXPECT_EQ(imaged, (std::vector<std::string>{"genre=String(\"a\")", "plays=Int64(10)"}));
  EXPECT_EQ(tracks.read(0, kPlays), "Int64(12)");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::columnar_write_test
