/*
 * Checks that a cloned disk graph reads like its source while edits to either stay apart, and how
 * the backend wrapper treats such copies. The tests start from a four-node ring built from queued
 * edges. A fresh copy has neither lease nor workspace; adopting the source's writer lineage gives
 * it the source's lease.
 */
#include <gtest/gtest.h>

#include "disk_fixture.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using namespace testing;
using backend::GraphBackend;
using mapped::FileOp;
using mapped::ScopedFileFault;

// Counts by walking the edges without a type filter, so edges added after the build are counted
// along with the built ones.
std::size_t out_degree(const DiskGraph& g, std::uint32_t node) {
  return GraphEdges(g.edges_directed_filtered_iter(node, Direction::Outgoing, std::nullopt)).count();
}

// The ring 0 to 1 to 2 to 3 to 0 gives each node an out degree of 1, the base for the degrees
// expected below.
class DiskCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(interner_.get_or_intern("Track"));
    add_nodes(graph_, interner_, "Track", 4);
    graph_.set_deferred_bulk(true);
    for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(graph_.add_edge(i, (i + 1) % 4, edge_of("A")));
    ASSERT_TRUE(graph_.build_csr_from_pending());
  }
  TempDir dir_;
  StringInterner interner_;
  DiskGraph graph_ = new_graph(dir_);
};

TEST_F(DiskCopy, ACopyReadsTheSameAndEditsIndependently) {
  auto copy = graph_.clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->edge_endpoint_keys(), graph_.edge_endpoint_keys());
  EXPECT_EQ(copy->get_node_id(2), graph_.get_node_id(2));
  EXPECT_EQ(copy->lease(), nullptr) << "a copy starts without a lease";
  EXPECT_EQ(copy->workspace(), nullptr);
  EXPECT_EQ(copy->arenas()->next_query(), 1u);
  ASSERT_TRUE(copy->add_edge(0, 2, edge_of("B")));
  // Edge 1 runs from node 1 to node 2; the source must still count it.
  ASSERT_TRUE(copy->remove_edge(1).value());
  copy->set_node_property(0, key("n"), Value::int64(99));
  ASSERT_TRUE(copy->clear_arenas());
  EXPECT_EQ(out_degree(*copy, 0), 2u);
  EXPECT_EQ(out_degree(graph_, 0), 1u) << "the source does not see the copy's edge";
  EXPECT_EQ(out_degree(graph_, 1), 1u);
  EXPECT_EQ(graph_.get_node_property(0, key("n")), Value::int64(0));
  // The other direction: a self-loop added to the source must not show in the copy.
  ASSERT_TRUE(graph_.add_edge(3, 3, edge_of("C")));
  EXPECT_EQ(out_degree(*copy, 3), 1u) << "nor the copy the source's";
}

// SetUp's build emptied the queue and ended bulk mode, so it is switched on again. The copy takes
// the mode over: its new edge is queued without a call on the copy, and the source's queue stays
// empty.
TEST_F(DiskCopy, PendingEdgesAreCopiedToTheHeap) {
  graph_.set_deferred_bulk(true);
  auto copy = graph_.clone();
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(copy->add_edge(0, 1, edge_of("A")));
  EXPECT_EQ(copy->pending_edge_count(), 1u);
  EXPECT_EQ(graph_.pending_edge_count(), 0u);
}

// Five mappings succeed and the sixth, that of the edge endpoints, fails. The message is compared
// by prefix, as the system's reason follows it.
TEST_F(DiskCopy, AFailingMappingNamesTheArray) {
  // node slots, out offsets, out edges, in offsets and in edges map first.
  const ScopedFileFault fault(FileOp::Map, 5);
  const auto copy = graph_.clone();
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message().rfind("failed to clone disk edge endpoints snapshot: ", 0), 0u)
      << copy.error().message();
}

TEST_F(DiskCopy, BackendCopiesQueryGuardsAndLineage) {
  // Moves the graph out of the fixture, so graph_ must not be used after this line.
  GraphBackend source = GraphBackend::recording(GraphBackend::disk(std::move(graph_)), false, false);
  EXPECT_TRUE(source.begin_query().has_value()) << "a recording over a disk graph opens a disk guard";
  EXPECT_FALSE(GraphBackend::memory(StableGraph()).begin_query().has_value());
  auto copy = source.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(copy->is_recording());
  EXPECT_EQ(copy->disk()->lease(), nullptr);
  // Has to come before prepare_mutation, which then keeps the adopted lease.
  copy->adopt_shared_writer_lineage(source);
  EXPECT_EQ(copy->disk()->lease(), source.disk()->lease()) << "the copy continues the source's lineage";
  EXPECT_EQ(copy->disk()->workspace(), nullptr);
  ASSERT_TRUE(copy->disk_mut()->prepare_mutation()) << "through the shared lineage the lease is reused";
  EXPECT_EQ(copy->disk()->lease(), source.disk()->lease());
}

// Both refusals must be reported as errors, and the refused node must leave the count at 0.
TEST(DiskBackend, ModesAndRefusals) {
  TempDir dir;
  GraphBackend disk = GraphBackend::disk(new_graph(dir));
  EXPECT_EQ(storage_mode_of(disk), StorageMode::Disk);
  std::optional<std::uint64_t> limit;
  const auto refused = convert_backend_to_mode(disk, limit, StorageMode::Memory);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("this graph is a disk-mode directory, which cannot be converted to 'memory'", 0), 0u);
  const auto map_node = backend::testing::map_node("Track", Value::int64(1), Value::null());
  EXPECT_FALSE(disk.add_node(map_node).has_value()) << "a node holding its own map would lose its data";
  EXPECT_EQ(disk.node_count(), 0u);
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
