/*
 * Checks the graph's slot tables and the structures that must stay in step with them: vacant
 * slots, edge chains, reserved edge memory and the columnar slot lists. Nodes and edges are named
 * by slot number, and a removed slot's number is given out again, so a stale number may come to
 * mean another record. Adding or removing a record therefore has to update the chains and the
 * columnar lists in the same call.
 */
#include "ombrel/graph/storage/stable_graph.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/storage/edge_walk.hpp"

namespace ombrel::graph::storage {
namespace {

NodeData node() { return NodeData{}; }
EdgeData edge() { return EdgeData{InternedKey::from_name("E"), {}}; }

// Gathers edge slots in the order the walk meets them, which lets the tests check the chain order
// as well as its content.
std::vector<std::uint32_t> out_edges(const StableGraph& g, std::uint32_t n) {
  std::vector<std::uint32_t> edges;
  for (const GraphEdgeRef& e : GraphEdges(g, n, Direction::Outgoing)) edges.push_back(e.edge);
  return edges;
}

TEST(StableGraph, ReusesMostRecentlyFreedSlotsFirst) {
  StableGraph g;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(*g.add_node(node()), static_cast<std::uint32_t>(i));
  // Slot 9 is freed before slot 8, so 8 is handed out first and 9 second. The bound is one past
  // the highest live slot, hence 8 while both are vacant.
  g.remove_node(9);
  g.remove_node(8);
  EXPECT_EQ(g.node_slot_bound(), 8u);
  EXPECT_EQ(*g.add_node(node()), 8u);
  EXPECT_EQ(*g.add_node(node()), 9u);
  EXPECT_EQ(*g.add_node(node()), 10u) << "appends only when no slot is vacant";
  g.remove_node(3);
  EXPECT_EQ(g.node_slot_bound(), 11u) << "a vacant slot below the highest does not lower the bound";
  // Eleven slots below the bound less the vacant slot 3.
  EXPECT_EQ(g.node_count(), 10u);
}

TEST(StableGraph, ChainsRunNewestFirstAndRemovalUnlinks) {
  StableGraph g;
  for (int i = 0; i < 3; ++i) (void)g.add_node(node());
  const auto e0 = *g.add_edge(0, 1, edge());
  const auto e1 = *g.add_edge(0, 2, edge());
  const auto e2 = *g.add_edge(0, 0, edge());
  // A new edge is linked in at the head of its node's chain, so the walk runs from the last edge
  // added back to the first.
  EXPECT_EQ(out_edges(g, 0), (std::vector<std::uint32_t>{e2, e1, e0}));
  g.remove_edge(e1);
  EXPECT_EQ(out_edges(g, 0), (std::vector<std::uint32_t>{e2, e0}));
  EXPECT_EQ(*g.add_edge(1, 2, edge()), e1) << "the freed edge slot comes back";
  EXPECT_FALSE(g.remove_edge(e1 + 100).has_value());

  const auto removed = g.remove_node(0);
  ASSERT_TRUE(removed.has_value());
  // Before the removal the live edges are 0 to 1, 0 to 0 and 1 to 2. Only the last does not touch
  // node 0. The self-loop is in both the outgoing and the incoming chain of node 0 and must be
  // released once.
  EXPECT_EQ(g.edge_count(), 1u) << "the self-loop and the out-edge go with the node";
  EXPECT_TRUE(out_edges(g, 0).empty());
  EXPECT_EQ(GraphEdges(g, 2, Direction::Incoming).count(), 1u);
}

TEST(StableGraph, RefusesEdgesToMissingNodes) {
  StableGraph g;
  (void)g.add_node(node());
  const auto refused = g.add_edge(0, 5, edge());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Invalid argument: edge endpoint 5 is not a live node");
  EXPECT_EQ(g.edge_count(), 0u);
  // The endpoints are checked before a slot is taken, so a refused edge leaves no trace in the
  // table.
  EXPECT_TRUE(g.edge_slots().empty());
}

TEST(StableGraph, EdgeRoomIsTheReservedMemoryOfTheSlotsAsked) {
  StableGraph g;
  g.reserve(0, 100);
  // A reserve may give more than was asked for, so the expected sizes are worked out from the real
  // capacity and not from 100.
  const std::size_t capacity = g.edge_slots().capacity();
  const auto* table = reinterpret_cast<const std::byte*>(g.edge_slots().data());
  const auto room = g.edge_room(10, 20);
  EXPECT_EQ(room.data(), table + 10 * sizeof(StableGraph::EdgeSlot));
  EXPECT_EQ(room.size(), 20 * sizeof(StableGraph::EdgeSlot));
  EXPECT_EQ(g.edge_room(capacity - 5, 20).size(), 5 * sizeof(StableGraph::EdgeSlot)) << "cut at the reserve";
  EXPECT_TRUE(g.edge_room(capacity, 20).empty());
  // A start past the capacity must give an empty span; capacity minus start would wrap around to a
  // huge unsigned length.
  EXPECT_TRUE(g.edge_room(capacity + 50, 20).empty());
}

TEST(StableGraph, NeighboursListASelfLoopOnce) {
  StableGraph g;
  for (int i = 0; i < 2; ++i) (void)g.add_node(node());
  (void)g.add_edge(0, 0, edge());
  (void)g.add_edge(1, 0, edge());
  std::vector<std::uint32_t> peers;
  for (const std::uint32_t p : GraphNeighbors::undirected(g, 0)) peers.push_back(p);
  // Node 0 meets its self-loop as an outgoing and as an incoming edge. It is listed from one side
  // only, giving 0 once, and then 1 from the edge that comes in.
  EXPECT_EQ(peers, (std::vector<std::uint32_t>{0, 1}));
  // Node 7 does not exist; the walk ends at once instead of reading past the table.
  EXPECT_EQ(GraphNeighbors::directed(g, 7, Direction::Outgoing).next(), std::nullopt);
}


using datatypes::Value;

// Null id and title, the defaults, mean that the record keeps nothing of its own beside its row.
// Only such a record may be listed by row.
NodeData columnar(const char* type, std::uint32_t row, Value id = Value::null(), Value title = Value::null()) {
  return NodeData{std::move(id), std::move(title), InternedKey::from_name(type),
                  PropertyStorage(PropertyStorage::Columnar{row})};
}

// The result is indexed by row: element r is the node slot that holds row r of the type, or
// kUnknown.
std::vector<std::uint32_t> slots_of(const StableGraph& g, const char* type) {
  const auto slots = g.columnar_slots().slots_of(InternedKey::from_name(type));
  return {slots.begin(), slots.end()};
}

constexpr std::uint32_t kUnknown = ColumnarSlotIndex::kUnknown;

TEST(StableGraph, ColumnarSlotsListOnlyRecordsTheyDescribe) {
  StableGraph g;
  ASSERT_EQ(*g.add_node(columnar("T", 1)), 0u);
  ASSERT_EQ(*g.add_node(columnar("T", 0)), 1u);
  ASSERT_EQ(*g.add_node(columnar("T", 3, Value::int64(5))), 2u);
  ASSERT_EQ(*g.add_node(columnar("T", 2, Value::null(), Value::string("own"))), 3u);
  ASSERT_EQ(*g.add_node(node()), 4u);
  ASSERT_EQ(*g.add_node(columnar("U", 0)), 5u);
  // Slot 1 holds row 0 and slot 0 holds row 1, hence {1, 0}. Rows 2 and 3 belong to records with
  // an own title or id, and the list does not even grow to cover them.
  EXPECT_EQ(slots_of(g, "T"), (std::vector<std::uint32_t>{1, 0})) << "own ids and titles are not listed";
  EXPECT_EQ(slots_of(g, "U"), (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(slots_of(g, "V").empty());

  ASSERT_TRUE(g.remove_node(1));
  EXPECT_EQ(slots_of(g, "T"), (std::vector<std::uint32_t>{kUnknown, 0})) << "a removed record";
  ASSERT_EQ(*g.add_node(columnar("T", 0, Value::int64(1))), 1u);
  EXPECT_EQ(slots_of(g, "T"), (std::vector<std::uint32_t>{kUnknown, 0})) << "the reused slot keeps its own id";

  // The index cannot see what is later written through the pointer, so the record is unlisted as
  // soon as node_mut returns it. The type change below then needs no further notice, and slot 0
  // does not appear under "U".
  NodeData* changed = g.node_mut(0);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(slots_of(g, "T"), (std::vector<std::uint32_t>{kUnknown, kUnknown})) << "handed out for change";
  changed->node_type = InternedKey::from_name("U");
  EXPECT_EQ(slots_of(g, "U"), (std::vector<std::uint32_t>{5}));

  ASSERT_EQ(*g.add_node(columnar("U", 0)), 6u);
  EXPECT_EQ(slots_of(g, "U"), (std::vector<std::uint32_t>{6})) << "the latest record of a row is listed";
  // Slot 5 held row 0 of "U" until slot 6 took the entry over. Removal may clear an entry only if
  // it still names the slot being removed.
  ASSERT_TRUE(g.remove_node(5));
  EXPECT_EQ(slots_of(g, "U"), (std::vector<std::uint32_t>{6})) << "removing another holder of the row keeps it";

  StableGraph copy = g;
  ASSERT_NE(copy.node_mut(6), nullptr);
  EXPECT_TRUE(slots_of(copy, "U") == std::vector<std::uint32_t>{kUnknown});
  EXPECT_EQ(slots_of(g, "U"), (std::vector<std::uint32_t>{6})) << "a copy is changed apart";
}

}  // namespace
}  // namespace ombrel::graph::storage
