/*
 * Runs add_nodes end to end and checks its report, its refusals and the graph it leaves behind.
 * The parameterised cases start from the same two Track nodes on in-memory, mapped and forked
 * storage, so the results must not depend on the backend. The remaining cases build their own
 * graph to cover the automatic id floor, type mismatch notes, repeated primary keys and undoing a
 * load through the journal.
 */
#include "ombrel/graph/mutation/add_nodes.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"
#include "ombrel/graph/storage/key_fixture.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnData;
using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using storage::InternedKey;
using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;

using storage::testing::key;

// Columns are added in the order given. The check is EXPECT_TRUE because ASSERT_TRUE returns
// without a value and cannot be used in a function that returns a table.
DataFrame frame(std::vector<std::tuple<std::string, ColumnType, ColumnData>> columns) {
  DataFrame table;
  for (auto& [name, type, data] : columns) EXPECT_TRUE(table.add_column(name, type, std::move(data)));
  return table;
}

DataFrame tracks(Ints ids, Texts genres) {
  return frame({{"id", ColumnType::Int64, std::move(ids)}, {"genre", ColumnType::String, std::move(genres)}});
}

// Memory is the backend a new graph starts with, Mapped swaps in a mapped one, and Forked is a
// clone of a loaded graph.
enum class Storage { Memory, Mapped, Forked };

// A graph of two Tracks (ids 1 and 2) on the given storage.
dir_graph::DirGraph two_tracks(Storage storage) {
  dir_graph::DirGraph graph;
  // The backend is swapped while the graph is still empty, so the load below writes its nodes
  // straight to mapped storage.
  if (storage == Storage::Mapped) graph.backend = storage::backend::GraphBackend::mapped(storage::StableGraph());
  EXPECT_TRUE(add_nodes(graph, tracks({1, 2}, {"rock", "jazz"}), "Track", "id", std::nullopt, std::nullopt));
  if (storage != Storage::Forked) return graph;
  auto copy = graph.clone();
  // Without this check the Forked runs could pass on some other storage and prove nothing about
  // forks. The source graph is destroyed on return, so the clone must also work without it.
  EXPECT_TRUE(std::holds_alternative<storage::backend::ForkedGraph>(copy->backend.storage()));
  return std::move(*copy);
}

class AddNodes : public ::testing::TestWithParam<Storage> {};

TEST_P(AddNodes, CreatesUpdatesAndReports) {
  dir_graph::DirGraph graph = two_tracks(GetParam());
  const std::uint64_t generation = graph.generation;
  // One row for each outcome: id 2 exists and is updated, id 3 is new, and the row without an id
  // is skipped. Under "sum" the text genre is not joined to the old one, so jazz simply becomes
  // pop.
  const auto report = add_nodes(graph, tracks({2, 3, std::nullopt}, {"pop", "folk", "x"}), "Track", "id",
                                std::nullopt, "sum");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->operation, "add_nodes");
  EXPECT_EQ(report->nodes_created, 1u);
  EXPECT_EQ(report->nodes_updated, 1u);
  EXPECT_EQ(report->nodes_skipped, 1u);
  EXPECT_EQ(report->errors,
            std::vector<std::string>{
                "Skipped 1 rows: no usable value in ID field 'id' \u2014 the cell was empty, or held something the "
                "column's stored key type cannot represent. If the ids are integers, pass column_types={'id': "
                "'int64'}; if they are text, pass column_types={'id': 'string'}. Both change the stored key type, so "
                "name the one the ids actually are"});
  // The generation rises by one for the whole load, not once per row.
  EXPECT_EQ(graph.generation, generation + 1);
  const auto two = graph.id_indices.lookup("Track", Value::int64(2));
  const auto three = graph.id_indices.lookup("Track", Value::int64(3));
  ASSERT_TRUE(two && three);
  EXPECT_EQ(graph.backend.get_node_property(*two, key("genre")), Value::string("pop"));
  EXPECT_EQ(graph.backend.get_node_title(*three), Value::int64(3)) << "the id is the title without a title field";
  EXPECT_EQ(graph.backend.get_node_title(*two), Value::int64(2));
}

// Refused loads return their exact message and leave the node count at two. The graph is shared by
// the cases, so a row written by one refusal would also fail the ones after it.
TEST_P(AddNodes, RefusalsWriteNothing) {
  dir_graph::DirGraph graph = two_tracks(GetParam());
  struct Case {
    const char* name;
    DataFrame table;
    const char* id_field;
    std::optional<std::string_view> title_field;
    std::optional<std::string_view> mode;
    std::string error;
  };
  // The messages also fix the order of the checks. The last table has no 'name' column, yet the
  // refusal is about the title key, so the clash with existing nodes is tested before the column
  // is looked up. The first load declared no title field, which is why the stored one is reported
  // as 'title'.
  Case cases[] = {
      {"no columns", DataFrame(), "id", std::nullopt, std::nullopt,
       "Column 'id' not found in DataFrame. Available columns: []"},
      {"capital Update", tracks({5}, {"a"}), "id", std::nullopt, "Update",
       "Unknown conflict handling mode: 'Update'. Valid options: 'update' (default), 'replace', 'skip', 'preserve', "
       "'sum'"},
      {"other key field", frame({{"isrc", ColumnType::Int64, Ints{5}}}), "isrc", std::nullopt, std::nullopt,
       "add_nodes: node type 'Track' already has 2 nodes keyed by 'id'; declaring 'isrc' as its unique_id_field would "
       "leave those nodes unreachable by their 'isrc' value. Nothing was written. Reload with unique_id_field='id', or "
       "delete the existing nodes of type 'Track' first."},
      {"other title field", tracks({5}, {"a"}), "id", "name", std::nullopt,
       "add_nodes: node type 'Track' already has 2 nodes keyed by 'title'; declaring 'name' as its node_title_field "
       "would leave those nodes unreachable by their 'name' value. Nothing was written. Reload with "
       "node_title_field='title', or delete the existing nodes of type 'Track' first."},
  };
  // The loop takes a mutable reference because the table is moved out of its case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = add_nodes(graph, std::move(c.table), "Track", c.id_field, c.title_field, c.mode);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(graph.backend.node_count(), 2u);
  }
}

TEST_P(AddNodes, ConflictModesAndTitles) {
  dir_graph::DirGraph graph = two_tracks(GetParam());
  // Loads one Song with id 1 whose title and genre are both the name of the mode, so a stored
  // value tells which load wrote it last.
  const auto load = [&](std::string_view mode) {
    DataFrame table = frame({{"id", ColumnType::Int64, Ints{1}},
                             {"name", ColumnType::String, Texts{std::string(mode)}},
                             {"genre", ColumnType::String, Texts{std::string(mode)}}});
    return add_nodes(graph, std::move(table), "Song", "id", "name", mode);
  };
  // Song has no nodes yet, so there is no title key to clash with and the missing column itself is
  // reported.
  const auto missing = add_nodes(graph, tracks({1}, {"a"}), "Song", "id", "name", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Column 'name' not found");
  // This load creates the node; the later ones meet it as a conflict. Ids are looked up per type,
  // so Track's id 1 does not count as a match.
  ASSERT_TRUE(load("update"));
  const std::uint32_t song = *graph.id_indices.lookup("Song", Value::int64(1));
  ASSERT_TRUE(load("skip"));
  EXPECT_EQ(graph.backend.get_node_property(song, key("genre")), Value::string("update"));
  // Title and genre are already set, so "preserve" has nothing to fill in and "update" stays in
  // both.
  ASSERT_TRUE(load("preserve"));
  EXPECT_EQ(graph.backend.get_node_property(song, key("genre")), Value::string("update"));
  EXPECT_EQ(graph.backend.get_node_title(song), Value::string("update"));
  ASSERT_TRUE(load("replace"));
  EXPECT_EQ(graph.backend.get_node_property(song, key("genre")), Value::string("replace"));
  EXPECT_EQ(graph.backend.get_node_title(song), Value::string("replace"));
  // The graph remembers which column supplied the title, which is what later loads of the type are
  // checked against.
  EXPECT_EQ(graph.title_field_aliases->at("Song"), "name");
}

INSTANTIATE_TEST_SUITE_P(Storages, AddNodes, ::testing::Values(Storage::Memory, Storage::Mapped, Storage::Forked));

TEST(AddNodesFloor, IntegerIdsRaiseTheAutomaticIdFloor) {
  // An integer id pushes next_auto_id past itself only when it fits the 32-bit counter.
  struct Case {
    const char* name;
    ColumnType type;
    ColumnData ids;
    std::uint32_t floor;
  };
  // Id 41 gives 42. The largest 32-bit id stays at 4294967295, since adding one would wrap to 0.
  // 5000000000 is too large for the counter and -1 is negative, so neither moves the floor from 1,
  // the same value an empty load leaves.
  Case cases[] = {
      {"large Int64", ColumnType::Int64, Ints{5000000000, -1}, 1},
      {"UniqueId 41", ColumnType::UniqueId, std::vector<std::optional<std::uint32_t>>{41}, 42},
      {"largest UniqueId", ColumnType::UniqueId, std::vector<std::optional<std::uint32_t>>{4294967295u}, 4294967295u},
      {"no rows", ColumnType::Int64, Ints{}, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new graph for each case keeps one floor from carrying over into the next.
    dir_graph::DirGraph graph;
    ASSERT_TRUE(add_nodes(graph, frame({{"id", c.type, std::move(c.ids)}}), "T", "id", std::nullopt, std::nullopt));
    EXPECT_EQ(graph.next_auto_id, c.floor);
  }
}

TEST(AddNodesNotes, ATypeMismatchIsNotedAndTheRowsStillLoad) {
  dir_graph::DirGraph graph;
  // The schema says Float64 before any row exists, so the Int64 column below disagrees with it.
  dir_graph::upsert_node_type_metadata(graph, "T", {{"year", "Float64"}});
  // The second row has no id and is skipped, leaving one created node. The mismatch note must
  // still come first in the errors.
  DataFrame table = frame({{"id", ColumnType::String, Texts{"a", std::nullopt}},
                           {"year", ColumnType::Int64, Ints{1999, 2000}}});
  const auto report = add_nodes(graph, std::move(table), "T", "id", std::nullopt, std::nullopt);
  ASSERT_TRUE(report.has_value());
  // Stops the test here when there are no errors, because front() on an empty vector is undefined.
  ASSERT_FALSE(report->errors.empty());
  EXPECT_EQ(report->errors.front(),
            "Type mismatch for property 'year': existing schema has 'Float64', but data has 'Int64'");
  // The stored type follows the incoming data instead of keeping the declared Float64.
  EXPECT_EQ(graph.node_type_metadata->at("T").at("year"), "Int64");
  EXPECT_EQ(report->nodes_created, 1u);
}

TEST(AddNodesPrimaryKey, ARepeatedIdIsRefusedBeforeWriting) {
  dir_graph::DirGraph graph;
  // schema_definition is optional and has to be filled before the primary key can be declared in
  // it.
  graph.schema_definition.emplace();
  graph.schema_definition->node_schemas["T"].primary_key = "id";
  // The graph is empty, so the clash is between the two input rows with id 7, not with a stored
  // node.
  const auto refused = add_nodes(graph, frame({{"id", ColumnType::Int64, Ints{7, 7}}}), "T", "id", std::nullopt,
                                 std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "duplicate primary key: node type 'T' declares a primary key but the input has more than one row with id "
            "7. Deduplicate the input before add_nodes, or drop the primary-key declaration.");
  EXPECT_EQ(graph.backend.node_count(), 0u);
}

TEST(AddNodesRollback, AStatementRollbackTakesTheLoadBack) {
  dir_graph::DirGraph graph = two_tracks(Storage::Memory);
  const std::size_t rows_before = graph.backend.column_store(key("Track"))->row_count();
  const std::size_t columns_before = graph.backend.column_store(key("Track"))->column_count();
  // The journal goes in after the first two tracks are loaded, so replaying it stops at them. The
  // row and column counts above are the state it must return to.
  graph.backend.install_undo_journal();
  // Adds two rows and a new bpm column to an existing type, so both the rows and the column have
  // to be undone.
  ASSERT_TRUE(add_nodes(graph, frame({{"id", ColumnType::Int64, Ints{3, 4}}, {"bpm", ColumnType::Int64, Ints{1, 2}}}),
                        "Track", "id", std::nullopt, std::nullopt));
  // Album is a new type, so its store and its type index entry must disappear altogether.
  ASSERT_TRUE(add_nodes(graph, tracks({1}, {"x"}), "Album", "id", std::nullopt, std::nullopt));
  auto journal = graph.backend.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  // The graph is passed along with the backend because the type indices live in the graph and must
  // be rolled back too.
  storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
  EXPECT_EQ(graph.backend.column_store(key("Track"))->row_count(), rows_before);
  EXPECT_EQ(graph.backend.column_store(key("Track"))->column_count(), columns_before);
  EXPECT_EQ(graph.backend.column_store(key("Album")), nullptr);
  EXPECT_EQ(graph.type_indices.get("Track")->size(), 2u);
  EXPECT_FALSE(graph.type_indices.contains_key("Album"));
  EXPECT_EQ(graph.backend.node_count(), 2u);
}

}  // namespace
}  // namespace ombrel::graph::mutation
