// What a bulk node load tells the rest of the graph: the write-ahead-log declaration of its key
// fields, the text indexes' change records, the ontology labels of new nodes, and the spilling
// of large columns.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;

// Builds a table with an id column and, when a title field is named, a column holding "t" in every
// row. A null title_field adds no column.
DataFrame keyed(const char* id_field, Ints ids, const char* title_field = nullptr) {
  DataFrame table;
  // The row count is read first because ids is moved into the table on the next line.
  const std::size_t rows = ids.size();
  EXPECT_TRUE(table.add_column(id_field, ColumnType::Int64, std::move(ids)));
  if (title_field != nullptr) {
    EXPECT_TRUE(table.add_column(title_field, ColumnType::String, Texts(rows, "t")));
  }
  return table;
}

// Picks the declarations out of the recorded operations and keeps their order. The backend must be
// a recording one, since std::get throws on another storage kind.
std::vector<wal::MutationOp> journaled(const dir_graph::DirGraph& graph) {
  std::vector<wal::MutationOp> out;
  for (const auto& op : std::get<storage::recording::RecordingGraph>(graph.backend.storage()).ops) {
    if (const auto* decl = std::get_if<storage::recording::DeclarationOp>(&op)) out.push_back(*decl->op);
  }
  return out;
}

// A key field is declared only when its name differs from the built-in "id" or "title". When
// neither differs there is no declaration at all, and when both do, a single declaration carries
// the two names.
TEST(LoadDeclarations, KeyFieldAliasesAreJournaledOnce) {
  struct Case {
    const char* id_field;
    const char* title_field;  // none: no title field is named
    std::optional<wal::DeclareNodeTypeMetadata> declared;
  } cases[] = {
      {"id", nullptr, std::nullopt},
      {"id", "title", std::nullopt},
      {"track_id", nullptr, wal::DeclareNodeTypeMetadata{"Track", "track_id", std::nullopt}},
      {"track_id", "title", wal::DeclareNodeTypeMetadata{"Track", "track_id", std::nullopt}},
      {"id", "name", wal::DeclareNodeTypeMetadata{"Track", std::nullopt, "name"}},
      {"track_id", "name", wal::DeclareNodeTypeMetadata{"Track", "track_id", "name"}},
  };
  for (const Case& c : cases) {
    dir_graph::DirGraph graph;
    // The graph's own backend is moved into the recording one, so this has to happen before the
    // load whose operations are to be seen.
    graph.backend = storage::backend::GraphBackend::recording(std::move(graph.backend), true, false);
    const auto title = c.title_field != nullptr ? std::optional<std::string_view>(c.title_field) : std::nullopt;
    ASSERT_TRUE(add_nodes(graph, keyed(c.id_field, {1}, c.title_field), "Track", c.id_field, title, std::nullopt));
    // Comparing whole lists also catches a declaration that is journaled twice.
    std::vector<wal::MutationOp> expected;
    if (c.declared.has_value()) expected.emplace_back(*c.declared);
    EXPECT_EQ(journaled(graph), expected) << c.id_field << " / " << (c.title_field ? c.title_field : "-");
  }
}

class LoadTextIndexes : public ::testing::Test {
 protected:
  // Two Tracks (nodes 0 and 1) and a text index on their titles covering both.
  void SetUp() override {
    ASSERT_TRUE(add_nodes(graph_, keyed("id", {1, 2}, "title"), "Track", "id", "title", std::nullopt));
    // The freshness starts with a boundary of 2, just past nodes 0 and 1, and with no changed
    // nodes. The next node added is therefore the first one outside it.
    graph_.text_indexes[{"Track", "title"}] = std::make_shared<algorithms::TextIndexStore>(
        "title", algorithms::text_index::TextIndex(), 0, IndexFreshness(PersistedFreshness{1000, 2, {}}));
  }
  const IndexFreshness& freshness(const dir_graph::DirGraph& graph) const {
    return graph.text_indexes.at({"Track", "title"})->freshness();
  }

  dir_graph::DirGraph graph_;
};

TEST_F(LoadTextIndexes, NewNodesMoveTheBoundaryOnlyForOtherTypes) {
  // This Album becomes node 2 although a Track also has id 1, because ids are matched within a
  // type. The index covers Track titles only, so the boundary can move from 2 to 3.
  ASSERT_TRUE(add_nodes(graph_, keyed("id", {1}), "Album", "id", std::nullopt, std::nullopt));
  EXPECT_EQ(freshness(graph_).covered(), 3u) << "an Album right at the boundary needs no indexing";
  // The new Track is node 3, exactly at the boundary. Moving past it would make the index count it
  // as covered without its title being indexed.
  ASSERT_TRUE(add_nodes(graph_, keyed("id", {9}, "title"), "Track", "id", "title", std::nullopt));
  EXPECT_EQ(freshness(graph_).covered(), 3u) << "a new Track is left to the refresh";
  EXPECT_EQ(freshness(graph_).changed_count(), 0u);
}

TEST_F(LoadTextIndexes, UpdatesMarkTheirNodesInThisCopyOnly) {
  // The clone is taken before the update, so it shows whether a change record made in one graph
  // leaks into the other through the index held by shared pointer.
  const auto copy = graph_.clone();
  ASSERT_TRUE(add_nodes(graph_, keyed("id", {2}, "title"), "Track", "id", "title", "update"));
  // Id 2 belongs to node 1, and the record holds node indexes rather than ids.
  EXPECT_EQ(freshness(graph_).persisted_parts().changed, std::vector<std::uint32_t>{1});
  EXPECT_EQ(freshness(*copy).changed_count(), 0u);
  // Id 1 already exists, so "skip" leaves node 0 alone and the count stays at the 1 from the
  // update before.
  ASSERT_TRUE(add_nodes(graph_, keyed("id", {1}, "title"), "Track", "id", "title", "skip"));
  EXPECT_EQ(freshness(graph_).changed_count(), 1u) << "a skipped row writes nothing";
}

TEST(LoadOntology, NewNodesGetTheirTypesAncestorLabels) {
  dir_graph::DirGraph graph;
  // This Track is loaded before the ontology exists, so node 0 has no "Work" label and can show
  // that a later update does not add one.
  ASSERT_TRUE(add_nodes(graph, keyed("id", {1}), "Track", "id", std::nullopt, std::nullopt));
  ontology::OntologyStore store;
  store.classes["Track"].is_a = "Work";
  // Indexing the map is enough to create the parent class with default settings.
  store.classes["Work"];
  graph.ontology = std::make_shared<const ontology::OntologyStore>(store);
  graph.managed_labels["Work"] = dir_graph::ManagedLabelState::Closed;
  // The closures are worked out after the classes and the managed label are set, and before the
  // load that needs the ancestors of Track.
  ASSERT_TRUE(dir_graph::rebuild_ontology_closures(graph));
  // Id 1 matches node 0 and is an update, while ids 2 and 3 create nodes 1 and 2.
  ASSERT_TRUE(add_nodes(graph, keyed("id", {1, 2, 3}), "Track", "id", std::nullopt, std::nullopt));
  EXPECT_EQ(graph.secondary_labels.at(storage::InternedKey::from_name("Work")), (std::vector<std::uint32_t>{1, 2}))
      << "the updated node keeps its labels; only the created ones are stamped";
}

TEST(LoadSpill, ALoadOverTheMemoryLimitSpillsItsColumns) {
  // Declared before the graph, the directory outlives it, as locals are destroyed in reverse
  // order.
  storage::testing::TempDir parent;
  ::setenv("OMBREL_TMPDIR", parent.path().c_str(), 1);
  dir_graph::DirGraph graph;
  // A limit of 0 makes even three small rows exceed it.
  graph.memory_limit = 0;
  DataFrame table = keyed("id", {1, 2, 3});
  ASSERT_TRUE(table.add_column("bpm", ColumnType::Int64, Ints{120, 130, 140}));
  const auto report = add_nodes(graph, std::move(table), "Track", "id", std::nullopt, std::nullopt);
  ::unsetenv("OMBREL_TMPDIR");
  // The result is checked only after the environment variable is removed, so a failed load cannot
  // leave it set for later tests.
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(graph.spill_dir.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*graph.spill_dir / "Track"));
  EXPECT_FALSE(graph.backend.column_store(storage::InternedKey::from_name("Track"))->spill_dirty());
  // Node 2 is the third row. Its value must still be readable through the backend once the columns
  // are spilled.
  EXPECT_EQ(graph.backend.get_node_property(2, storage::InternedKey::from_name("bpm")), Value::int64(140));
}

}  // namespace
}  // namespace ombrel::graph::mutation
