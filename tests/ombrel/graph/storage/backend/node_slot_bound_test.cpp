/*
 * Checks the slot bound a GraphBackend reports once nodes have been removed or appended. One test
 * runs the same five adds and two removals over memory, mapped and recording-wrapped backends and
 * compares each with its own expected bound. The other takes a fork through two appends and a
 * removal.
 */
#include <gtest/gtest.h>

#include "../disk/disk_fixture.hpp"
#include "backend_fixture.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using testing::map_node;

// Five nodes 0..4 on `backend`, then node 4 and node 1 removed.
void five_nodes_two_removed(GraphBackend& backend, const StringInterner& interner, bool disk) {
  for (std::uint32_t i = 0; i < 5; ++i) {
    // The disk case adds its nodes through disk_mut(), so they do not pass through the backend's
    // own add_node.
    if (disk) {
      disk::testing::add_nodes(*backend.disk_mut(), interner, "Track", 1);
    } else {
      ASSERT_TRUE(backend.add_node(map_node("Track", Value::int64(i), Value::null())));
    }
  }
  ASSERT_EQ(backend.node_slot_bound(), 5u);
  // Removing 4 empties the top slot and removing 1 leaves a hole. Slots 0, 2 and 3 stay occupied,
  // so a bound past the last occupied slot is 3 + 1 = 4; the hole does not lower it.
  for (const std::uint32_t gone : {4u, 1u}) ASSERT_TRUE(backend.remove_node(gone).value());
}

TEST(NodeSlotBound, FollowsRemovalsOnEveryStorage) {
  storage::testing::TempDir dir;
  StringInterner interner;
  struct Case {
    const char* name;
    GraphBackend backend;
    bool disk;
    std::uint32_t bound;
  };
  Case cases[] = {
      {"memory: past the last occupied slot", GraphBackend::memory(StableGraph()), false, 4},
      {"mapped", GraphBackend::mapped(StableGraph()), false, 4},
      {"memory under a recording", GraphBackend::recording(GraphBackend::memory(StableGraph()), false, false), false, 4},
      {"disk under a recording: every slot it has held",
       GraphBackend::recording(GraphBackend::disk(disk::testing::new_graph(dir)), false, false), true, 5},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    five_nodes_two_removed(c.backend, interner, c.disk);
    EXPECT_EQ(c.backend.node_slot_bound(), c.bound);
  }
}

TEST(NodeSlotBound, AForkCountsItsBaseAndWhatItAppended) {
  GraphBackend base = GraphBackend::memory(StableGraph());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(base.add_node(map_node("Track", Value::int64(i), Value::null())));
  GraphBackend fork = base.clone();
  ASSERT_TRUE(std::holds_alternative<ForkedGraph>(fork.storage()));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(fork.add_node(map_node("Track", Value::int64(9), Value::null())));
  ASSERT_TRUE(std::holds_alternative<ForkedGraph>(fork.storage()));
  EXPECT_EQ(fork.node_slot_bound(), 7u);
  std::uint32_t highest = 0;
  // Keeps the last index visited, so the check below also needs the iteration to end on the top
  // slot.
  for (const std::uint32_t n : fork.node_indices()) highest = n;
  EXPECT_EQ(highest, 6u) << "the appended nodes follow the base's bound";
  ASSERT_TRUE(fork.remove_node(6).value());
  EXPECT_EQ(fork.node_slot_bound(), 6u) << "the removal folded the fork into a memory storage";
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
