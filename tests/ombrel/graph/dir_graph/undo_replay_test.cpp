/*
 * Replays undo entries on a graph and checks that each kind puts its target back. Most cases come
 * from a table: act changes a small columnar graph by hand and returns the matching entries,
 * replay applies them from the last to the first, and check reads the graph and the fallout, where
 * the replay notes the types whose id or unique indexes are concerned. Two more tests cover rows
 * appended to a column store, with entries taken from a real journal, and a node whose slot was
 * taken in the meantime.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/deletion_undo.hpp"
#include "ombrel/graph/dir_graph/column_store_undo.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/index_undo.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/rollback.hpp"
#include "ombrel/graph/dir_graph/text_index_undo.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
// After the records whose reversals it calls.
#include "ombrel/graph/dir_graph/detail/graph_undo_step.hpp"

namespace ombrel::graph::dir_graph::undo_replay_test {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using rollback::ReplayFallout;
using storage::undo::UndoEntry;
using storage::undo::UndoJournal;
using Nodes = std::vector<std::uint32_t>;

// Columnar nodes of type T, ids 0..count-1, with g = id % 2 and a name; indexes on g.
DirGraph columnar_graph(std::int64_t count) {
  DirGraph graph;
  std::vector<std::optional<std::int64_t>> ids, groups;
  std::vector<std::optional<std::string>> names;
  for (std::int64_t i = 0; i < count; ++i) {
    // With a count of 4, g runs 0, 1, 0, 1 and the names n0 to n3, so g = 0 belongs to nodes 0 and
    // 2.
    ids.push_back(i);
    groups.push_back(i % 2);
    names.push_back(fmt::format("n{}", i));
  }
  DataFrame table;
  // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a function
  // that returns a graph. A failure is recorded and the setup goes on.
  EXPECT_TRUE(table.add_column("id", ColumnType::Int64, ids));
  EXPECT_TRUE(table.add_column("g", ColumnType::Int64, groups));
  EXPECT_TRUE(table.add_column("name", ColumnType::String, names));
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(table), "T", "id", std::nullopt, std::nullopt));
  EXPECT_TRUE(create_index(graph, "T", "g"));
  EXPECT_TRUE(create_range_index(graph, "T", "g"));
  const std::vector<std::string> both{"g", "name"};
  EXPECT_TRUE(create_composite_index(graph, "T", both));
  return graph;
}

// Adds the name to the interner if it is new, so a call can change the graph. The result is
// dereferenced unchecked, so the name must not collide.
InternedKey key_of(DirGraph& graph, std::string_view name) { return *graph.interner.get_or_intern(name); }
// Only for a live node with its properties in a column store, since neither the node nor its row
// is checked.
std::uint32_t row_of(const DirGraph& graph, std::uint32_t node) {
  return *graph.backend.node_weight(node)->properties.columnar_row();
}

template <class Record>
UndoEntry step(Record record) {
  // push_graph_undo writes into a journal, so a local one serves to wrap the record, and the
  // wrapped entry is then taken out of it.
  UndoJournal journal;
  detail::push_graph_undo(&journal, std::move(record));
  return std::move(journal.entries.back());
}

ReplayFallout replay(DirGraph& graph, std::vector<UndoEntry> entries) {
  ReplayFallout fallout;
  // Later changes were made on top of earlier ones, so they are undone first. A case must
  // therefore list its entries in the order in which it made the changes.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) rollback::apply(graph, std::move(*entry), fallout);
  return fallout;
}

// One row of the table. act and check get the same graph, with the replay between them.
struct ReplayCase {
  const char* name;
  // Changes the graph as a statement would and gives the entries it would have journaled.
  std::function<std::vector<UndoEntry>(DirGraph&)> act;
  // Sees the graph as the replay left it, along with what the replay noted.
  std::function<void(DirGraph&, const ReplayFallout&)> check;
};

const std::vector<ReplayCase>& replay_cases() {
  // Built on the first call and then kept. The lambdas capture nothing and work on the graph they
  // are given, so the cases hold no state between runs.
  static const std::vector<ReplayCase> cases = {
      {"NodeAdded removes the node",
       [](DirGraph& g) {
         const auto node = testing::add_node(g, "T", Value::int64(50));
         return std::vector<UndoEntry>{storage::undo::NodeAdded{node, key_of(g, "T")}};
       },
       [](DirGraph& g, const ReplayFallout& f) {
         // Back to the four nodes that columnar_graph made. The added node's type is noted for the
         // id and the unique indexes alike.
         EXPECT_EQ(g.backend.node_count(), 4u);
         EXPECT_TRUE(f.id_index_types.contains("T"));
         EXPECT_TRUE(f.unique_index_types.contains("T"));
       }},
      {"NodeBefore puts the record back and notes both types",
       [](DirGraph& g) {
         // A copy made before the record is changed, because the entry has to own the old id and
         // type.
         NodeData before = *g.backend.node_weight(1);
         NodeData* record = g.backend.node_weight_mut(1);
         record->id = Value::int64(77);
         record->node_type = key_of(g, "U");
         return std::vector<UndoEntry>{storage::undo::NodeBefore{1, std::move(before)}};
       },
       [](DirGraph& g, const ReplayFallout& f) {
         EXPECT_EQ(g.backend.get_node_id(1), Value::int64(1));
         // The record was a U when the replay began and is a T after it, so both types are noted.
         // The id index types stay empty even though the id went from 77 back to 1.
         EXPECT_EQ(f.unique_index_types, (std::set<std::string, std::less<>>{"T", "U"}));
         EXPECT_TRUE(f.id_index_types.empty());
       }},
      {"NodeRemoved gives the slot back",
       [](DirGraph& g) {
         // The removed record is wrapped twice, hence the two dereferences. Nothing takes slot 2
         // before the replay, so the node can return to it and reinserted stays false.
         NodeData record = **g.backend.remove_node(2);
         return std::vector<UndoEntry>{storage::undo::NodeRemoved{2, std::move(record)}};
       },
       [](DirGraph& g, const ReplayFallout& f) {
         EXPECT_EQ(g.backend.get_node_id(2), Value::int64(2));
         EXPECT_FALSE(f.reinserted);
         EXPECT_TRUE(f.id_index_types.contains("T"));
       }},
      {"edges come and go back",
       [](DirGraph& g) {
         // The two ON edges take indices 0 and 1 and NEW takes 2, as edge 1 is removed only after
         // NEW is added. Replayed backwards, edge 1 returns between nodes 1 and 2, edge 2 goes and
         // edge 0 gets its old type, which leaves two edges.
         testing::add_edge(g, 0, 1, "ON");
         testing::add_edge(g, 1, 2, "ON");
         EdgeData before = *g.backend.edge_weight(0);
         g.backend.edge_weight_mut(0)->conn_type = key_of(g, "OFF");
         testing::add_edge(g, 2, 3, "NEW");
         EdgeData removed = **g.backend.remove_edge(1);
         return std::vector<UndoEntry>{storage::undo::EdgeBefore{0, std::move(before)}, storage::undo::EdgeAdded{2},
                                       storage::undo::EdgeRemoved{1, 1, 2, std::move(removed)}};
       },
       [](DirGraph& g, const ReplayFallout& f) {
         EXPECT_EQ(g.backend.edge_count(), 2u);
         EXPECT_EQ(g.backend.edge_weight(0)->conn_type, key_of(g, "ON"));
         EXPECT_EQ(g.backend.edge_endpoints(1), (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
         EXPECT_TRUE(f.unique_index_types.empty());
       }},
      {"a run of added edges goes, its last edge first",
       [](DirGraph& g) {
         // The edges 0-1, 1-2, 2-3 and 3-0 take indices 0 to 3. Edge 1 is removed outside the
         // journal, and the entry covers two edges starting at index 2, so only edge 0 is left
         // after the replay.
         for (std::uint32_t i = 0; i < 4; ++i) testing::add_edge(g, i, (i + 1) % 4, "ON");
         EXPECT_TRUE(g.backend.remove_edge(1).has_value());
         return std::vector<UndoEntry>{storage::undo::EdgeAdded{2, 2}};
       },
       [](DirGraph& g, const ReplayFallout&) {
         EXPECT_EQ(g.backend.edge_count(), 1u);
         EXPECT_EQ(g.backend.edge_endpoints(0), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
         // Slot 1 was freed first, then 3 and then 2 by the replay. The next edge therefore gets
         // 2; had the run been undone from its front, it would get 3.
         testing::add_edge(g, 3, 0, "ON");
         EXPECT_EQ(g.backend.edge_endpoints(2), (std::pair<std::uint32_t, std::uint32_t>{3, 0}))
             << "the slot freed last is taken first";
       }},
      {"a label list loses every occurrence and goes when empty",
       [](DirGraph& g) {
         // Node 0 is in L twice to show that both occurrences go and leave just 2. M loses its
         // only node, and its key must go too instead of keeping an empty list.
         g.secondary_labels[key_of(g, "L")] = {0, 2, 0};
         g.secondary_labels[key_of(g, "M")] = {1};
         return std::vector<UndoEntry>{step(IndexAppend{bucket::Label{key_of(g, "L")}, 0, false}),
                                       step(IndexAppend{bucket::Label{key_of(g, "M")}, 1, false})};
       },
       [](DirGraph& g, const ReplayFallout&) {
         EXPECT_EQ(g.secondary_labels.at(key_of(g, "L")), Nodes{2});
         EXPECT_FALSE(g.secondary_labels.contains(key_of(g, "M")));
       }},
      {"equality, range and composite lists lose only the last occurrence",
       [](DirGraph& g) {
         // Each list is overwritten with 2, 0, 2 so that the result tells which occurrence went:
         // without the last it reads 2, 0, without the first it would read 0, 2.
         g.property_indices.at({"T", "g"}).entry_or_default(Value::int64(0)) = {2, 0, 2};
         g.range_indices.at({"T", "g"}).entry_or_default(Value::int64(0)) = {2, 0, 2};
         const CompositeValue key{Value::int64(0), Value::string("n2")};
         g.composite_indices.at({"T", {"g", "name"}}).entries.entry_or_default(key) = {2, 0, 2};
         // The last of these entries names a property without an index, and the replay has to pass
         // over it.
         return std::vector<UndoEntry>{step(IndexAppend{bucket::Property{"T", "g", Value::int64(0)}, 2, false}),
                                       step(IndexAppend{bucket::Range{"T", "g", Value::int64(0)}, 2, false}),
                                       step(IndexAppend{bucket::Composite{"T", {"g", "name"}, key}, 2, false}),
                                       step(IndexAppend{bucket::Property{"T", "gone", Value::int64(0)}, 2, false})};
       },
       [](DirGraph& g, const ReplayFallout&) {
         EXPECT_EQ(*g.property_indices.at({"T", "g"}).get(Value::int64(0)), (Nodes{2, 0}));
         EXPECT_EQ(*g.range_indices.at({"T", "g"}).get(Value::int64(0)), (Nodes{2, 0}));
         const CompositeValue key{Value::int64(0), Value::string("n2")};
         EXPECT_EQ(*g.composite_indices.at({"T", {"g", "name"}}).entries.get(key), (Nodes{2, 0}));
       }},
      {"a removal undone past a shortened list lands at its end",
       [](DirGraph& g) {
         // The lists are now shorter than the positions in the entries: two nodes against position
         // 7, one against 5, and no list at all for label L against 2. Node 3 is appended to the
         // first two, and L's list is made anew with it.
         g.type_indices.entry_or_default("T") = {0, 1};
         g.property_indices.at({"T", "g"}).entry_or_default(Value::int64(1)) = {1};
         return std::vector<UndoEntry>{step(IndexEviction{bucket::Type{"T"}, 3, 7}),
                                       step(IndexEviction{bucket::Property{"T", "g", Value::int64(1)}, 3, 5}),
                                       step(IndexEviction{bucket::Label{key_of(g, "L")}, 3, 2})};
       },
       [](DirGraph& g, const ReplayFallout&) {
         EXPECT_EQ(g.type_indices.get("T")->to_vec(), (Nodes{0, 1, 3}));
         EXPECT_EQ(*g.property_indices.at({"T", "g"}).get(Value::int64(1)), (Nodes{1, 3}));
         EXPECT_EQ(g.secondary_labels.at(key_of(g, "L")), Nodes{3});
       }},
      {"a formerly empty cell is Null again and a set cell gets its value back",
       [](DirGraph& g) {
         const InternedKey t = key_of(g, "T");
         const std::uint32_t row = row_of(g, 1);
         auto& store = storage::make_private(*g.backend.column_store_mut(t));
         EXPECT_TRUE(store.set(row, key_of(g, "name"), Value::string("changed")));
         EXPECT_TRUE(store.set(row, key_of(g, "g"), Value::int64(9)));
         // The entry decides what comes back, not what the cell once held: name was n1 before the
         // change, but nullopt marks a formerly empty cell, so it ends as Null.
         return std::vector<UndoEntry>{storage::undo::ColumnCell{row, t, key_of(g, "name"), std::nullopt},
                                       storage::undo::ColumnCell{row, t, key_of(g, "g"), Value::int64(1)}};
       },
       [](DirGraph& g, const ReplayFallout& f) {
         // value_or accepts both ways an emptied cell can read, as no value or as a Null value.
         EXPECT_EQ(g.backend.get_node_property(1, key_of(g, "name")).value_or(Value::null()), Value::null());
         EXPECT_EQ(g.backend.get_node_property(1, key_of(g, "g")), Value::int64(1));
         EXPECT_TRUE(f.unique_index_types.contains("T"));
       }},
      {"a column entry of a type the interner does not hold is skipped",
       [](DirGraph& g) {
         // from_name works out the key without registering the name, so the interner has no type
         // name for it and the replay notes nothing.
         const InternedKey unknown = InternedKey::from_name("NeverInterned");
         return std::vector<UndoEntry>{storage::undo::ColumnCell{0, unknown, key_of(g, "g"), std::nullopt},
                                       storage::undo::RowRemoved{0, unknown}};
       },
       [](DirGraph&, const ReplayFallout& f) { EXPECT_TRUE(f.unique_index_types.empty()); }},
      {"title and row flag come back",
       [](DirGraph& g) {
         const InternedKey t = key_of(g, "T");
         auto& store = storage::make_private(*g.backend.column_store_mut(t));
         // Only the row's flag is set; node 0 itself stays in the graph. The title entry comes
         // second and is thus replayed first, and the check reads the flag alone.
         store.set_row_removed(row_of(g, 0), true);
         return std::vector<UndoEntry>{storage::undo::RowRemoved{row_of(g, 0), t},
                                       storage::undo::TitleCell{row_of(g, 0), t, std::nullopt}};
       },
       [](DirGraph& g, const ReplayFallout&) {
         EXPECT_FALSE(g.backend.column_store(key_of(g, "T"))->is_removed(row_of(g, 0)));
       }},
      {"an undone last-slot vector is appended again; an inner one moves the filler to the end",
       [](DirGraph& g) {
         auto store = schema::EmbeddingStore::with_metric(1, "cosine");
         // Nodes 0 to 3 fill slots 0 to 3 with the vectors 1, 2, 3 and 4. Removing node 3 shortens
         // the end, and removing node 1 then leaves the slots holding 0 and 2.
         for (std::uint32_t node = 0; node < 4; ++node) EXPECT_TRUE(store.set_embedding(node, std::vector<float>{1.0f + node}));
         auto last = store.remove_embedding(3);
         auto inner = store.remove_embedding(1);  // node 2 fills slot 1
         g.embeddings[{"T", "vec"}] = std::make_shared<schema::EmbeddingStore>(std::move(store));
         // Backwards, the entry for the missing store is skipped, node 1 takes slot 1 again and
         // sends node 2 to slot 2, and node 3 is appended last.
         return std::vector<UndoEntry>{
             step(EmbeddingRemoved{3, {"T", "vec"}, std::make_shared<schema::RemovedEmbedding>(*last)}),
             step(EmbeddingRemoved{1, {"T", "vec"}, std::make_shared<schema::RemovedEmbedding>(*inner)}),
             step(EmbeddingRemoved{1, {"T", "missing"}, std::make_shared<schema::RemovedEmbedding>(*inner)})};
       },
       [](DirGraph& g, const ReplayFallout&) {
         const auto* store = g.embedding_store("T", "vec");
         // Slots and data are both compared, since moving one without the other would pair a node
         // with another node's vector.
         EXPECT_EQ(std::vector<std::uint64_t>(store->slot_to_node().begin(), store->slot_to_node().end()),
                   (std::vector<std::uint64_t>{0, 1, 2, 3}));
         EXPECT_EQ(std::vector<float>(store->data().begin(), store->data().end()), (std::vector<float>{1, 2, 3, 4}));
       }},
      {"a replaced timeseries comes back over what is there",
       [](DirGraph& g) {
         const schema::NodeTimeseries former{{datatypes::Date{}}, {{"plays", {3.0}}}};
         // An empty series already sits at node 2, so a replay that only filled a vacant place
         // would leave it there and fail the check.
         g.node_timeseries[2] = schema::NodeTimeseries{};
         return std::vector<UndoEntry>{step(TimeseriesRemoved{2, std::make_shared<schema::NodeTimeseries>(former)})};
       },
       [](DirGraph& g, const ReplayFallout&) { EXPECT_EQ(g.node_timeseries.at(2).channels.at("plays"), (std::vector<double>{3.0})); }},
      {"a touched text index marks the node changed again when it covers it",
       [](DirGraph& g) {
         g.text_indexes[{"T", "name"}] = std::make_shared<algorithms::TextIndexStore>(
             "name", algorithms::text_index::TextIndex{}, 0, graph::IndexFreshness(1000, 4));
         // Of the three touches just one counts: node 1 is covered, slot 9 is not, and there is no
         // index on other.
         return std::vector<UndoEntry>{step(TextIndexTouched{1, {"T", "name"}}), step(TextIndexTouched{9, {"T", "name"}}),
                                       step(TextIndexTouched{1, {"T", "other"}})};
       },
       [](DirGraph& g, const ReplayFallout&) {
         EXPECT_EQ(g.text_indexes.at({"T", "name"})->freshness().changed_count(), 1u) << "slot 9 is not covered";
       }},
  };
  return cases;
}

TEST(UndoReplay, EachKindRestoresItsTarget) {
  for (const ReplayCase& c : replay_cases()) {
    SCOPED_TRACE(c.name);
    // A new graph for each case, so the changes of one cannot reach the next.
    DirGraph graph = columnar_graph(4);
    std::vector<UndoEntry> entries = c.act(graph);
    const ReplayFallout fallout = replay(graph, std::move(entries));
    c.check(graph, fallout);
  }
}

TEST(UndoReplay, RowsAppendedToAStoreReturnToTheSavedLengthOrTheStoreGoes) {
  for (const bool created : {false, true}) {
    SCOPED_TRACE(created ? "created" : "existing");
    DirGraph graph = columnar_graph(3);
    const InternedKey t = key_of(graph, "T");
    // Puts an empty store in place of the filled one, so that the append below is the first to a
    // new store. Undoing it has to take the store away and not just cut it back to no rows.
    if (created) {
      graph.backend.take_column_store(t);
      auto empty = storage::ColumnStore::create(std::make_shared<TypeSchema>(), {}, graph.interner);
      ASSERT_TRUE(empty.has_value());
      graph.backend.install_column_store(t, std::make_shared<storage::ColumnStore>(std::move(*empty)));
    }
    // A clone and not a pointer, as the rows are pushed into the live store and the old counts are
    // needed afterwards.
    const storage::ColumnStore before = graph.backend.column_store(t)->clone();
    graph.backend.install_undo_journal();
    // Comes after the journal is installed, which receives the entry, and before the pushes, since
    // it has to note the store as it was.
    capture_column_store_append(graph.backend, t, created);
    auto& store = storage::make_private(*graph.backend.column_store_mut(t));
    // The key extra is not among the store's columns g and name, so the append can widen the
    // schema as well as add a row. That is why columns and keys are counted below besides rows.
    const std::vector<storage::KeyValue> row{{key_of(graph, "extra"), Value::int64(1)}};
    store.push_id(Value::int64(70));
    store.push_title(Value::null());
    ASSERT_TRUE(store.push_row(row));
    std::vector<UndoEntry> entries = std::move(graph.backend.take_undo_journal()->entries);
    const ReplayFallout fallout = replay(graph, std::move(entries));
    EXPECT_TRUE(fallout.unique_index_types.contains("T"));
    const storage::ColumnStore* after = graph.backend.column_store(t);
    if (created) {
      EXPECT_EQ(after, nullptr);
      continue;
    }
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->row_count(), before.row_count());
    EXPECT_EQ(after->column_count(), before.column_count());
    EXPECT_EQ(after->schema()->keys().size(), before.schema()->keys().size());
  }
}

TEST(UndoReplay, ANodeWhoseSlotIsTakenComesBackElsewhereWithTheWarning) {
  DirGraph graph;
  // Nine nodes fill slots 0 to 8. With slot 3 taken again, the restored node has to go to the next
  // new slot, 9.
  for (std::int64_t i = 0; i < 9; ++i) testing::add_node(graph, "T", Value::int64(i));
  NodeData record = **graph.backend.remove_node(3);
  testing::add_node(graph, "T", Value::int64(99));  // takes slot 3
  ::testing::internal::CaptureStderr();
  ReplayFallout fallout;
  rollback::apply(graph, storage::undo::NodeRemoved{3, std::move(record)}, fallout);
  // The whole text is compared, including the slot the node got, 9, and the one it had, 3.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ombrel] statement rollback re-inserted a node on slot 9 instead of 3; derived indexes for that node may "
            "be stale. Please report this with the failing query.\n");
  EXPECT_TRUE(fallout.reinserted);
  // Only the slot differs: the record keeps its id 3, so a holder of the old slot number would now
  // reach the node with id 99.
  EXPECT_EQ(graph.backend.get_node_id(9), Value::int64(3));
  EXPECT_TRUE(fallout.id_index_types.contains("T"));
  EXPECT_TRUE(fallout.unique_index_types.contains("T"));
}

}  // namespace
}  // namespace ombrel::graph::dir_graph::undo_replay_test
