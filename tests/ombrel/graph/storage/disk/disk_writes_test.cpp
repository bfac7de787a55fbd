/*
 * Checks that changes to a DiskGraph are visible at once while the column stores take them later.
 * Property and title writes stay pending on the node until clear_arenas, or a structural write
 * such as add_node or remove_edge, carries them into the type's store. Reads therefore have to
 * combine pending changes with stored values and give the same answer before and after that step.
 * The edge tests cover index bookkeeping, bulk loading and agreement with the memory storage. The
 * final test fills a store to its column limit to see how a failed write-back is reported.
 */
#include <algorithm>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "disk_fixture.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using namespace testing;
using datatypes::OmError;

// Gives each test a fresh graph with nodes 0, 1 and 2 of type Track. The expectations below rely
// on stored n being 0 for node 0 and 1 for node 1, and on node 0 having no stored p.
class DiskWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "n", "p"}) ASSERT_TRUE(interner_.get_or_intern(name));
    nodes_ = add_nodes(graph_, interner_, "Track", 3);
  }
  // Looks the store up again on each call, since a write-back can put another store in its place.
  // A reference kept across clear_arenas may no longer be the graph's current store.
  const ColumnStore& store() { return *graph_.column_stores().at(key("Track")); }

  // Declared before graph_, which is built from it. Members are destroyed in reverse order, so the
  // graph is gone before the directory object is.
  TempDir dir_;
  StringInterner interner_;
  DiskGraph graph_ = new_graph(dir_);
  std::vector<std::uint32_t> nodes_;
};

TEST_F(DiskWrites, PendingChangesAreReadAtOnceAndWrittenBackLater) {
  graph_.set_node_property(0, key("p"), Value::string("new"));
  graph_.set_node_title(0, Value::string("Renamed"));
  ASSERT_TRUE(graph_.remove_node_property(0, key("n")));
  EXPECT_EQ(store().get_cow(0, key("p")), std::nullopt) << "the store is written back only later";
  EXPECT_EQ(graph_.node_weight_mut(0), graph_.node_weight_mut(0));
  // The same reads run twice, first with the changes still pending and then after clear_arenas has
  // moved them into the store. A read path that consulted just one of the two places would fail in
  // one of the passes.
  for (const bool written_back : {false, true}) {
    SCOPED_TRACE(written_back ? "after the write-back" : "pending");
    if (written_back) {
      ASSERT_TRUE(graph_.clear_arenas());
    }
    EXPECT_EQ(graph_.get_node_property(0, key("p")), Value::string("new"));
    EXPECT_EQ(graph_.get_node_property(0, key("n")), std::nullopt) << "removed";
    EXPECT_EQ(graph_.get_node_title(0), Value::string("Renamed"));
    // No property called title was set; the value comes from set_node_title.
    EXPECT_EQ(graph_.get_node_property(0, key("title")), Value::string("Renamed")) << "the title stands in";
    const auto record = graph_.materialize_node_data(0);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->title, Value::string("Renamed"));
    EXPECT_EQ(graph_.get_node_property(1, key("n")), Value::int64(1)) << "other nodes as stored";
  }
  EXPECT_EQ(store().get_cow(0, key("p")), Value::string("new"));
}

TEST_F(DiskWrites, IfAbsentSeesStoredValuesAndPendingRemovals) {
  // Zero is a real value, not a missing one, so the 50 must be dropped.
  graph_.set_node_property_if_absent(0, key("n"), Value::int64(50));  // stored n = 0
  ASSERT_TRUE(graph_.clear_arenas());
  EXPECT_EQ(graph_.get_node_property(0, key("n")), Value::int64(0)) << "a stored value is present";
  // The outer result says whether the call worked, the inner optional holds the removed value. A
  // second removal is thus a success with nothing inside, not an error.
  EXPECT_EQ(*graph_.remove_node_property(1, key("n")), Value::int64(1));
  EXPECT_EQ(*graph_.remove_node_property(1, key("n")), std::nullopt) << "already removed";
  // The store still holds n = 1 here because the removal has not been written back. A presence
  // check against the store alone would wrongly drop the 7.
  graph_.set_node_property_if_absent(1, key("n"), Value::int64(7));  // a pending removal is absent
  ASSERT_TRUE(graph_.clear_arenas());
  EXPECT_EQ(graph_.get_node_property(1, key("n")), Value::int64(7));
}

TEST_F(DiskWrites, ReplaceLeavesExactlyTheGivenPairs) {
  // Writing the given pair is not enough: if the write-back left the stored n alone, a later read
  // would find it again.
  graph_.replace_node_properties(2, {{key("p"), Value::string("only")}});
  ASSERT_TRUE(graph_.clear_arenas());
  EXPECT_EQ(graph_.get_node_property(2, key("n")), std::nullopt) << "the stored key the pairs omit is cleared";
  EXPECT_EQ(graph_.get_node_property(2, key("p")), Value::string("only"));
}

TEST_F(DiskWrites, UnchangedRecordsLeaveTheStoreShared) {
  // Kept for its address, which shows whether a write-back swapped the store for a copy.
  const ColumnStore* before = &store();
  (void)graph_.node_weight_mut(1);
  // The mutable record was requested but not changed, so this write-back has nothing to store and
  // must not pay for a copy.
  ASSERT_TRUE(graph_.clear_arenas());
  EXPECT_EQ(&store(), before);
  graph_.set_node_property(1, key("n"), Value::string("text"));
  ASSERT_TRUE(graph_.clear_arenas());
  EXPECT_NE(&store(), before) << "a written store is a private copy";
  EXPECT_EQ(graph_.get_node_property(1, key("n")), Value::string("text")) << "an int64 column takes a string";
}

TEST_F(DiskWrites, NodeAndEdgeRemovalBookkeeping) {
  // The first two edges take indexes 0 and 1. Edge 1 is removed, yet the next one gets 2, so an
  // old index cannot come to mean a different edge.
  const std::uint32_t loop = *graph_.add_edge(0, 0, edge_of("A", {{key("w"), Value::int64(1)}}));
  const std::uint32_t other = *graph_.add_edge(0, 1, edge_of("A"));
  ASSERT_TRUE(graph_.remove_edge(other).value().has_value());
  EXPECT_FALSE(graph_.remove_edge(other).value().has_value());
  EXPECT_EQ(*graph_.add_edge(1, 2, edge_of("B")), 2u) << "a removed index is not handed out again";
  // Edges 0 (the loop) and 2 (from 1 to 2) are live at this point. The loop is both outgoing and
  // incoming for node 0; counting it twice would bring the total to 0 instead of 1.
  ASSERT_TRUE(graph_.remove_node(0).value().has_value());
  EXPECT_EQ(graph_.edge_count(), 1u) << "the self-loop goes once";
  EXPECT_FALSE(graph_.edge_live(loop));
  EXPECT_EQ(graph_.edge_properties().get(loop), std::nullopt);
  EXPECT_EQ(*graph_.add_node(columnar_node("Track", 0)), 0u) << "the freed slot is reused";
  // Index 9 lies beyond the three slots, which counts as nothing to remove rather than a failure.
  EXPECT_FALSE(graph_.remove_node(9).value().has_value());
}

TEST_F(DiskWrites, BulkEdgesWaitForTheBuild) {
  // In this mode an added edge is counted immediately, but walks do not yield it until
  // build_csr_from_pending has run.
  graph_.set_deferred_bulk(true);
  ASSERT_TRUE(graph_.add_edge(0, 1, edge_of("A")));
  EXPECT_EQ(graph_.edge_count(), 1u);
  EXPECT_EQ(GraphEdges(graph_.edges_directed_filtered_iter(0, Direction::Outgoing, std::nullopt)).count(), 0u);
  ASSERT_TRUE(graph_.build_csr_from_pending());
  EXPECT_EQ(GraphEdges(graph_.edges_directed_filtered_iter(0, Direction::Outgoing, key("A"))).count(), 1u);
  EXPECT_EQ(GraphEdges(graph_.edges_directed_filtered_iter(0, Direction::Outgoing, key("B"))).count(), 0u);
}

TEST_F(DiskWrites, AChangedEdgeRecordIsReadAtOnce) {
  const std::uint32_t edge = *graph_.add_edge(0, 1, edge_of("A", {{key("w"), Value::int64(1)}}));
  // The record is changed directly through the pointer, with no setter call that could announce
  // it, and materialize_edge still has to pick it up without a write-back.
  graph_.edge_weight_mut(edge)->properties = dir_graph::EdgeProperties({{key("w"), Value::int64(2)}});
  const auto pairs = graph_.materialize_edge(edge).properties.pairs();
  EXPECT_EQ(std::vector<KeyValue>(pairs.begin(), pairs.end()), (std::vector<KeyValue>{{key("w"), Value::int64(2)}}));
}

// The (edge, source, target, type) of every edge a filtered walk of node 0 yields, sorted.
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t>> walked(
    const backend::GraphBackend& storage, Direction direction, std::optional<InternedKey> filter) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t>> out;
  for (const GraphEdgeRef& e : storage.edges_directed_filtered(0, direction, filter)) {
    out.emplace_back(e.edge, e.source, e.target, e.conn_type.value);
  }
  // Sorting removes differences in walk order between storages. The edge index stays in the tuple,
  // so both storages must also number their edges alike.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DiskWrites, AFilteredWalkGivesTheSameEdgesOnMemoryAndDiskStorage) {
  backend::GraphBackend memory = backend::GraphBackend::memory(StableGraph());
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(memory.add_node(backend::testing::map_node("Track", Value::int64(i), Value::null())));
  // The fixture's graph is moved into the backend, so the rest of the test must go through disk
  // and not graph_.
  backend::GraphBackend disk = backend::GraphBackend::disk(std::move(graph_));
  for (auto* storage : {&memory, &disk}) {
    // Both storages receive the same four edges in the same order, which is what makes their edge
    // indexes comparable.
    for (const auto& [from, to, type] : {std::tuple{0u, 1u, "A"}, {0u, 2u, "B"}, {0u, 1u, "B"}, {1u, 0u, "A"}}) {
      ASSERT_TRUE(storage->add_edge(from, to, edge_of(type)));
    }
  }
  for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
    // No edge has type C, so that filter checks that both storages yield nothing for an unused
    // type.
    for (const auto filter : {std::optional<InternedKey>{}, std::optional(key("A")), std::optional(key("B")),
                              std::optional(key("C"))}) {
      SCOPED_TRACE(filter.has_value() ? filter->value : 0);
      EXPECT_EQ(walked(memory, direction, filter), walked(disk, direction, filter));
    }
  }
  // Equality alone would also hold if both walks were empty. Node 0 has outgoing edges A to 1, B
  // to 2 and B to 1: two of type B, three in total.
  EXPECT_EQ(walked(memory, Direction::Outgoing, key("B")).size(), 2u);
  EXPECT_EQ(walked(memory, Direction::Outgoing, std::nullopt).size(), 3u);
}

// A pending value whose key would be the type's 65,537th column: the write-back refuses it,
// writes the node's other pending change, and every write that writes back first returns the
// refusal without making its own change.
TEST(DiskWriteBack, ARefusedColumnIsReportedByEveryWriteThatWritesBack) {
  const StringInterner interner;
  // The limit itself is the first key past the full range, 65536 in the message below. Key 7
  // already has a column, so its value can be stored although the type is full.
  const InternedKey extra{dir_graph::TypeSchema::kMaxKeys};
  const InternedKey seventh{7};
  struct Case {
    const char* name;
    std::function<std::expected<void, OmError>(DiskGraph&)> write;
  };
  // Drops the differing success values so that the calls fit one signature, and passes the error
  // on unchanged.
  const auto done = [](const auto& result) -> std::expected<void, OmError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const std::vector<Case> cases{
      {"clear_arenas", [](DiskGraph& g) { return g.clear_arenas(); }},
      {"add_node", [&](DiskGraph& g) { return done(g.add_node(columnar_node("Track", 0))); }},
      {"add_edge", [&](DiskGraph& g) { return done(g.add_edge(0, 0, edge_of("B"))); }},
      {"remove_edge", [&](DiskGraph& g) { return done(g.remove_edge(0)); }},
      {"remove_node", [&](DiskGraph& g) { return done(g.remove_node(0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own graph, because a refusal is reported once and then forgotten.
    const TempDir dir;
    DiskGraph graph = new_graph(dir);
    graph.column_stores_mut()[key("Track")] = backend::testing::full_store(interner);
    ASSERT_TRUE(graph.add_node(columnar_node("Track", 0)));
    ASSERT_TRUE(graph.add_edge(0, 0, edge_of("A")));
    // The node and edge are added before this value is set, since adding them writes back first
    // and would use up the refusal. Setting the value succeeds because the column limit is not
    // checked until the write-back.
    ASSERT_TRUE(graph.set_node_property(0, extra, Value::int64(1)));
    ASSERT_TRUE(graph.set_node_property(0, seventh, Value::int64(77)));

    const auto refused = c.write(graph);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "Invalid argument: a node type holds at most 65536 properties; property key 65536 cannot be added");
    EXPECT_EQ(graph.get_node_property(0, seventh), Value::int64(77)) << "the other change is written";
    EXPECT_EQ(graph.get_node_property(0, extra), std::nullopt);
    EXPECT_EQ(graph.node_count(), 1u) << "nothing added or removed";
    EXPECT_EQ(graph.edge_count(), 1u);
    EXPECT_TRUE(graph.clear_arenas()) << "the refused value is not retried";
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
