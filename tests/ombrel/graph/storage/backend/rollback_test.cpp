/*
 * Checks that replaying an undo journal brings a graph back to its earlier snapshot, under several
 * storage setups. The rollback tests take a snapshot, install the journal, write, and then take
 * and replay the journal; writes made before the journal is installed would not be undone. The
 * entry tests stop after taking the journal and look at which entries the writes left and in what
 * order.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

enum class Kind { Memory, Mapped, Forked };

// Builds ten nodes and eight edges. Nodes 0 to 5 keep their properties in a map, while nodes 6 to
// 9 are rows 0 to 3 of the Track column store. Edge e runs from e % 6 to 6 + e % 4, so edge 6
// joins node 0 to node 8.
GraphBackend starting_graph(const StringInterner& interner) {
  GraphBackend g = GraphBackend::memory(StableGraph());
  for (int i = 0; i < 6; ++i) {
    (void)g.add_node(map_node("Artist", Value::int64(i), Value::string(fmt::format("A{}", i)),
                              {{key("age"), Value::int64(20 + i)}}));
  }
  g.install_column_store(key("Track"), track_store(interner, 4));
  for (std::uint32_t r = 0; r < 4; ++r) (void)g.add_node(columnar_node("Track", r));
  for (std::uint32_t e = 0; e < 8; ++e) {
    (void)g.add_edge(e % 6, 6 + e % 4, edge_of(e % 2 ? "LIKES" : "PLAYS", {{key("w"), Value::int64(e)}}));
  }
  return g;
}

// One random write of a statement; structural writes only when `structural`.
void random_write(GraphBackend& g, std::mt19937& rng, bool structural) {
  // Picks 0 to 11 although the graph starts with slots 0 to 9, so some writes aim at missing nodes
  // and must leave nothing to undo.
  const auto pick_node = [&] { return static_cast<std::uint32_t>(rng() % 12); };
  const InternedKey keys[] = {key("age"), key("n"), key("tag"), key("fresh")};
  const InternedKey k = keys[rng() % 4];
  const Value v = rng() % 2 ? Value::int64(static_cast<std::int64_t>(rng() % 100)) : Value::string("s");
  // Without structural writes only cases 0 to 6 can come up. That leaves out removals and all edge
  // writes, but still includes adding nodes in case 5.
  switch (rng() % (structural ? 11 : 7)) {
    case 0: g.set_node_title(pick_node(), Value::string(fmt::format("T{}", rng() % 9))); break;
    case 1: EXPECT_TRUE(g.set_node_property(pick_node(), k, v)); break;
    case 2: EXPECT_TRUE(g.set_node_property_if_absent(pick_node(), k, v)); break;
    case 3: EXPECT_TRUE(g.remove_node_property(pick_node(), k)); break;
    case 4: EXPECT_TRUE(g.replace_node_properties(pick_node(), {{k, v}, {key("age"), Value::int64(1)}})); break;
    case 5: (void)g.add_node(map_node("Artist", Value::int64(100 + rng() % 50), Value::string("new"))); break;
    case 6:
      // The id changes through a plain pointer that the journal cannot watch, so the old record
      // has to be saved when node_weight_mut hands the pointer out. The edge edit in the default
      // case depends on the same rule.
      if (NodeData* n = g.node_weight_mut(pick_node())) n->id = Value::string("changed");
      break;
    case 7: ASSERT_TRUE(g.remove_node(pick_node())); break;
    // Either endpoint may be missing or already removed, so the result is not checked.
    case 8: (void)g.add_edge(pick_node(), pick_node(), edge_of("NEW")); break;
    case 9: ASSERT_TRUE(g.remove_edge(static_cast<std::uint32_t>(rng() % 12))); break;
    default:
      if (EdgeData* e = g.edge_weight_mut(static_cast<std::uint32_t>(rng() % 12))) {
        e->properties.edit([](std::vector<KeyValue>& pairs) { pairs.emplace_back(key("w2"), Value::int64(7)); });
      }
  }
}

// A failed ASSERT here leaves only this helper; the caller goes on to compare snapshots.
void rollback(GraphBackend& g) {
  auto journal = g.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  replay_undo(g, std::move(*journal));
}

struct Script {
  Kind kind;
  bool structural;
  const char* name;
};

class StatementRollback : public ::testing::TestWithParam<Script> {
 protected:
  void SetUp() override { ASSERT_TRUE(interner_.get_or_intern("n")); }
  StringInterner interner_;
};

TEST_P(StatementRollback, RestoresThePriorGraphAndLeavesCopiesAlone) {
  const Script script = GetParam();
  int changed = 0;
  // The seed alone drives the random writes, so the traced number is enough to repeat a failing
  // run.
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    GraphBackend original = starting_graph(interner_);
    std::optional<std::uint64_t> limit;
    // The conversion comes before the clone, so the copy is made from a graph already in mapped
    // mode.
    if (script.kind == Kind::Mapped) {
      ASSERT_TRUE(convert_backend_to_mode(original, limit, StorageMode::Mapped));
    }
    GraphBackend g = original.clone();
    if (script.kind == Kind::Forked) {
      ASSERT_TRUE(std::holds_alternative<ForkedGraph>(g.storage()));
    }
    const auto before = snapshot(g);
    g.install_undo_journal();
    std::mt19937 rng(seed);
    for (int step = 0; step < 25; ++step) random_write(g, rng, script.structural);
    // The non-structural script adds nodes and edits properties without leaving the fork. A
    // structural script may fold it into another storage, so its final storage is not checked.
    if (!script.structural && script.kind == Kind::Forked) {
      ASSERT_TRUE(std::holds_alternative<ForkedGraph>(g.storage())) << "node and property writes stay in the fork";
    }
    // Counts the seeds whose writes really altered the snapshot. Without this, a script that did
    // nothing would pass every rollback check; at least 38 of the 40 seeds must make a difference.
    changed += snapshot(g) != before;
    rollback(g);
    EXPECT_EQ(snapshot(g), before);
    // The snapshot was taken from the copy, so this also shows that copy and original started out
    // equal.
    EXPECT_EQ(snapshot(original), before) << "the copy's writes never reach the original";
  }
  EXPECT_GE(changed, 38) << "the scripts change the graph";
}

INSTANTIATE_TEST_SUITE_P(Storages, StatementRollback,
                         ::testing::Values(Script{Kind::Memory, true, "memory"}, Script{Kind::Mapped, true, "mapped"},
                                           Script{Kind::Forked, true, "forked_then_folded"},
                                           Script{Kind::Forked, false, "forked"},
                                           Script{Kind::Memory, false, "memory_properties"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatementRollbackTitles, EveryTitleWriteIsRestored) {
  StringInterner interner;
  for (const bool fork : {false, true}) {
    SCOPED_TRACE(fork);
    GraphBackend base = starting_graph(interner);
    // A type whose columnar node has no store: its title lives in the record.
    (void)base.add_node(NodeData{Value::string("orphan"), Value::string("Old"), key("Orphan"),
                                 PropertyStorage(PropertyStorage::Columnar{0})});
    GraphBackend g = fork ? base.clone() : std::move(base);
    const auto before = snapshot(g);
    g.install_undo_journal();
    // The three writes take three routes: node 0 is map-held, node 6 is row 0 of the Track store,
    // and node 10 is the columnar orphan added after the ten starting nodes. Each old title has to
    // be saved from where it lives.
    g.set_node_title(0, Value::string("map-held"));
    g.set_node_title(6, Value::string("column"));
    g.set_node_title(10, Value::string("no store"));
    EXPECT_EQ(g.get_node_title(0), Value::string("map-held"));
    EXPECT_EQ(g.get_node_title(6), Value::string("column"));
    EXPECT_EQ(g.node_weight(6)->title, Value::null()) << "the column takes the title, not the record";
    rollback(g);
    EXPECT_EQ(snapshot(g), before);
    EXPECT_EQ(g.get_node_title(10), Value::string("Old"));
  }
}

TEST(StatementRollbackEntries, PreImagesAreTakenOncePerRecord) {
  StringInterner interner;
  GraphBackend g = starting_graph(interner);
  g.install_undo_journal();
  EXPECT_TRUE(g.set_node_property(0, key("age"), Value::int64(1)));
  EXPECT_TRUE(g.set_node_property(0, key("age"), Value::int64(2)));
  const auto added = *g.add_node(map_node("Artist", Value::int64(99), Value::null()));
  EXPECT_TRUE(g.set_node_property(added, key("age"), Value::int64(3)));
  EXPECT_TRUE(g.set_node_property(6, key("brand_new"), Value::int64(4)));
  EXPECT_TRUE(g.set_node_property(6, key("n"), Value::int64(5)));
  EXPECT_TRUE(g.set_node_property(6, key("n"), Value::int64(6)));
  const auto journal = g.take_undo_journal();
  // Node 0 gives one entry for its two writes, and the added node gives one entry that also covers
  // the later write to it. The new column gives a schema entry and a cell entry, and the two
  // writes to n give one cell entry each: 1 + 1 + 2 + 2 = 6. Records are saved once, cells at each
  // write.
  ASSERT_EQ(journal->entries.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<undo::NodeBefore>(journal->entries[0]));
  EXPECT_TRUE(std::holds_alternative<undo::NodeAdded>(journal->entries[1]));
  EXPECT_TRUE(std::holds_alternative<undo::ColumnSchema>(journal->entries[2]));
  const auto& cell = std::get<undo::ColumnCell>(journal->entries[3]);
  // The column did not exist before this write, so there is no earlier cell value to put back.
  EXPECT_EQ(cell.previous, std::nullopt);
  EXPECT_EQ(std::get<undo::ColumnCell>(journal->entries[5]).previous, Value::int64(5));
}

TEST(StatementRollbackEntries, NodeRemovalJournalsEveryEdgeFirst) {
  StringInterner interner;
  GraphBackend g = starting_graph(interner);
  g.install_undo_journal();
  ASSERT_TRUE(g.remove_node(0).value().has_value());  // node 0 has edges 0 and 6
  const auto journal = g.take_undo_journal();
  // Two edges and the node make three entries. With the node last, undoing from the end brings it
  // back before the edges that need it as an endpoint.
  ASSERT_EQ(journal->entries.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<undo::EdgeRemoved>(journal->entries[0]));
  EXPECT_TRUE(std::holds_alternative<undo::EdgeRemoved>(journal->entries[1]));
  EXPECT_TRUE(std::holds_alternative<undo::NodeRemoved>(journal->entries[2]));
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
