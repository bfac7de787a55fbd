/*
 * Checks that a fork, a copy that shares its base and keeps its own changes apart, behaves as a
 * deep copy would. A clone may fork only when later appends get the same indices either way,
 * because folding has to put appended nodes where the fork said they were. Writes to a fork must
 * not show in the base. Further tests build a fork that cannot be folded and require the error to
 * reach the caller with the fork left whole, and a seeded random test compares clones with deep
 * copies.
 */
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

// Nodes 0 to 9 carry their index as id and as k, with one edge from 0 to 1, so a value read back
// tells which node it came from.
GraphBackend ten_nodes() {
  GraphBackend g = GraphBackend::memory(StableGraph());
  for (int i = 0; i < 10; ++i) (void)g.add_node(map_node("Artist", Value::int64(i), Value::null(), {{key("k"), Value::int64(i)}}));
  (void)g.add_edge(0, 1, edge_of("E"));
  return g;
}

bool is_fork(const GraphBackend& g) { return std::holds_alternative<ForkedGraph>(g.storage()); }

TEST(ForkedStorage, CopiesForkOnlyWhenTheMirrorAgrees) {
  GraphBackend intact = ten_nodes();
  EXPECT_TRUE(is_fork(intact.clone()));
  GraphBackend top_removed = ten_nodes();
  // Freeing the last slot leaves no hole between live nodes: graph and fork would both hand out 9
  // next. Slot 4 below does lie between live nodes, where the graph would reuse 4 while a fork
  // would append at 10, so that copy has to be deep.
  ASSERT_TRUE(top_removed.remove_node(9));
  EXPECT_TRUE(is_fork(top_removed.clone()));
  GraphBackend middle_removed = ten_nodes();
  ASSERT_TRUE(middle_removed.remove_node(4));
  EXPECT_FALSE(is_fork(middle_removed.clone()));

  // Here the hole exists before the backend takes the graph over. The slot mirror is then not
  // enabled, and the clone cannot be a fork.
  StableGraph holey;
  for (int i = 0; i < 3; ++i) (void)holey.add_node(NodeData{});
  ASSERT_TRUE(holey.remove_node(1));
  GraphBackend wrapped = GraphBackend::memory(std::move(holey));
  EXPECT_FALSE(std::get<std::shared_ptr<MemoryGraph>>(wrapped.storage())->tables().slot_mirror().enabled);
  EXPECT_FALSE(is_fork(wrapped.clone()));
}

TEST(ForkedStorage, AppendsFoldBackWithTheSameIndices) {
  GraphBackend base = ten_nodes();
  const auto base_before = snapshot(base);
  GraphBackend fork = base.clone();
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(10), Value::null())), 10u);
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(11), Value::null())), 11u);
  EXPECT_TRUE(fork.set_node_property(3, key("k"), Value::int64(33)));
  EXPECT_EQ(fork.node_count(), 12u);
  EXPECT_EQ(fork.get_node_property(3, key("k")), Value::int64(33));
  EXPECT_EQ(base.get_node_property(3, key("k")), Value::int64(3)) << "the base shows the old value";
  std::vector<std::uint32_t> indices;
  for (const std::uint32_t i : fork.node_indices()) indices.push_back(i);
  EXPECT_EQ(indices.size(), 12u);
  EXPECT_EQ(indices.back(), 11u);

  // Taken while the overlay still exists, so the comparison after the fold shows that only the
  // storage changed and not the contents.
  const auto fork_before_fold = snapshot(fork);
  ASSERT_NE(fork.edge_weight_mut(0), nullptr) << "an edge write folds the fork first";
  EXPECT_FALSE(is_fork(fork));
  EXPECT_EQ(snapshot(fork), fork_before_fold);
  EXPECT_EQ(snapshot(base), base_before) << "the shared base is never changed";
}

TEST(ForkedStorage, InteriorHoleMakesTheCopyDeepSoAppendedIndicesHold) {
  GraphBackend base = ten_nodes();
  // The order of the removals matters: 9 is freed last and therefore reused first, then 5. A fork
  // would have handed out 9 and 10 instead.
  ASSERT_TRUE(base.remove_node(5));
  ASSERT_TRUE(base.remove_node(9));
  GraphBackend copy = base.clone();
  EXPECT_FALSE(is_fork(copy));
  const auto first = copy.add_node(map_node("Artist", Value::int64(100), Value::null()));
  const auto second = copy.add_node(map_node("Artist", Value::int64(101), Value::null()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, 9u);
  EXPECT_EQ(*second, 5u) << "the most recently freed slot first";
  ASSERT_TRUE(copy.add_edge(*first, *second, edge_of("E")).has_value());
  EXPECT_EQ(copy.get_node_id(*first), Value::int64(100));
  EXPECT_EQ(copy.get_node_id(*second), Value::int64(101));
  EXPECT_EQ(base.node_count(), 8u);
}

TEST(ForkedStorage, FoldRefusesABaseThatWouldMoveAppendedNodes) {
  GraphBackend holey = ten_nodes();
  ASSERT_TRUE(holey.remove_node(5));
  ASSERT_TRUE(holey.remove_node(9));
  const auto base = std::get<std::shared_ptr<MemoryGraph>>(holey.storage());
  // Constructing the fork directly bypasses the choice made by clone, which would have given a
  // deep copy for this base.
  ForkedGraph fork(base);
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(100), Value::null())), 9u);
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(101), Value::null())), 10u);
  // On this copy the first node would fit at 9, but the second would land at 5 instead of 10. The
  // count of 8 afterwards shows that the refusal comes before even the fitting node is added.
  MemoryGraph target = base->clone();
  const auto folded = fork.apply_overlay(target);
  ASSERT_FALSE(folded.has_value());
  EXPECT_EQ(folded.error().message(),
            "Internal error at ForkedGraph::apply_overlay: the base would not give the 2 appended nodes the "
            "indices from 9");
  EXPECT_EQ(target.tables().graph().node_count(), 8u) << "nothing was folded";
  EXPECT_EQ(fork.appended(), 2u);
}

// Removes, copies, appends and folds by one random script, once on the backend's own copy
// (a fork where allowed) and once on a deep copy; both must end alike.
TEST(ForkedStorage, RandomScriptsEndAsOnADeepCopy) {
  int forks = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    GraphBackend base = ten_nodes();
    // Makes zero to three removals, and the same index may be drawn twice. The assertion still
    // holds then, since removing a vacant slot succeeds with an empty result.
    for (unsigned r = rng() % 4; r > 0; --r) ASSERT_TRUE(base.remove_node(static_cast<std::uint32_t>(rng() % 10)));
    GraphBackend copy = base.clone();
    // Calling the clone of MemoryGraph itself never gives a fork, so this side is the reference to
    // compare with.
    GraphBackend deep(std::make_shared<MemoryGraph>(std::get<std::shared_ptr<MemoryGraph>>(base.storage())->clone()));
    forks += is_fork(copy) ? 1 : 0;
    std::vector<std::uint32_t> copy_indices, deep_indices;
    // Appends one to four nodes with ids counting down, so a = 3 gives 103, 102 and 101. Both
    // sides get the same ids in the same order.
    for (unsigned a = 1 + rng() % 4; a > 0; --a) {
      const auto id = Value::int64(static_cast<std::int64_t>(100 + a));
      copy_indices.push_back(*copy.add_node(map_node("Artist", id, Value::null())));
      deep_indices.push_back(*deep.add_node(map_node("Artist", id, Value::null())));
    }
    const std::uint32_t changed = copy_indices[rng() % copy_indices.size()];
    EXPECT_TRUE(copy.set_node_property(changed, key("k"), Value::int64(-1)));
    EXPECT_TRUE(deep.set_node_property(changed, key("k"), Value::int64(-1)));
    ASSERT_EQ(copy_indices, deep_indices);
    // The edge write is what folds a fork. With a single appended node, front and back are the
    // same index and the edge is a self-loop.
    ASSERT_TRUE(copy.add_edge(copy_indices.front(), copy_indices.back(), edge_of("E")).has_value());
    ASSERT_TRUE(deep.add_edge(deep_indices.front(), deep_indices.back(), edge_of("E")).has_value());
    EXPECT_FALSE(is_fork(copy));
    EXPECT_EQ(snapshot(copy), snapshot(deep));
  }
  // Without this check the test could pass by comparing deep copies with deep copies only.
  EXPECT_GT(forks, 10) << "the scripts must exercise forks too";
}

TEST(ForkedStorage, VacantBaseTailIsNotCountedInAppendedIndices) {
  GraphBackend base = ten_nodes();
  ASSERT_TRUE(base.remove_node(9));
  GraphBackend fork = base.clone();
  ASSERT_TRUE(is_fork(fork));
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(99), Value::null())), 9u);
}

TEST(ForkedStorage, TryCompactFoldsOnlyOnceTheBaseIsUnshared) {
  // Held by pointer so that the base can be destroyed while the fork lives on.
  auto base = std::make_unique<GraphBackend>(ten_nodes());
  GraphBackend fork = base->clone();
  (void)fork.add_node(map_node("Artist", Value::int64(10), Value::null()));
  // A base that is still shared is no error: the call succeeds and leaves the fork in place.
  ASSERT_TRUE(fork.try_compact());
  EXPECT_TRUE(is_fork(fork));
  base.reset();
  ASSERT_TRUE(fork.try_compact());
  ASSERT_FALSE(is_fork(fork));
  EXPECT_EQ(fork.node_count(), 11u);
  EXPECT_EQ(fork.get_node_id(10), Value::int64(10));
}

// A fork holding the only reference to a base with interior holes, and two appended nodes the
// base would place elsewhere: it cannot be folded.
GraphBackend unfoldable_fork() {
  GraphBackend holey = ten_nodes();
  EXPECT_TRUE(holey.remove_node(5));
  EXPECT_TRUE(holey.remove_node(9));
  // Takes a second reference to the base. The first one goes away with holey on return, which
  // leaves the fork as sole owner, the state in which try_compact does try to fold.
  ForkedGraph fork(std::get<std::shared_ptr<MemoryGraph>>(holey.storage()));
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(100), Value::null())), 9u);
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(101), Value::null())), 10u);
  return GraphBackend(std::move(fork));
}

TEST(ForkedStorage, AFoldThatCannotBeMadeIsReportedByEveryFold) {
  using Folded = std::expected<void, datatypes::OmError>;
  struct Case {
    const char* name;
    std::function<Folded(GraphBackend&)> fold;
  };
  const auto through_dir_graph = [](GraphBackend& g) -> Folded {
    auto handle = std::make_shared<dir_graph::DirGraph>();
    handle->backend = std::move(g);
    auto writer = dir_graph::make_dir_graph_mut_preserving_lineage(handle);
    // The backend is moved back before the result is looked at, so the caller can examine the fork
    // after a failure too.
    g = std::move(handle->backend);
    if (!writer) return std::unexpected(std::move(writer.error()));
    return {};
  };
  for (const Case& c : {Case{"try_compact", [](GraphBackend& g) { return g.try_compact(); }},
                        Case{"flatten_fork", [](GraphBackend& g) { return g.flatten_fork(); }},
                        Case{"add_edge",
                             [](GraphBackend& g) -> Folded {
                               auto added = g.add_edge(0, 1, edge_of("E"));
                               if (!added) return std::unexpected(std::move(added.error()));
                               return {};
                             }},
                        Case{"writer access", through_dir_graph}}) {
    SCOPED_TRACE(c.name);
    GraphBackend fork = unfoldable_fork();
    const auto folded = c.fold(fork);
    ASSERT_FALSE(folded.has_value());
    EXPECT_EQ(folded.error().message(),
              "Internal error at ForkedGraph::apply_overlay: the base would not give the 2 appended nodes the "
              "indices from 9");
    ASSERT_TRUE(is_fork(fork)) << "the fork stays as it was";
    EXPECT_EQ(std::get<ForkedGraph>(fork.storage()).appended(), 2u);
    // Eight live base nodes and two appended ones make 10. The edge from 0 to 1 is still there
    // because neither of its ends was removed.
    EXPECT_EQ(fork.node_count(), 10u);
    EXPECT_EQ(fork.edge_count(), 1u);
  }
}

TEST(ForkedStorage, ColumnarWritesGoToThePrivateStore) {
  StringInterner interner;
  GraphBackend base = GraphBackend::memory(StableGraph());
  base.install_column_store(key("Track"), track_store(interner, 1));
  (void)base.add_node(columnar_node("Track", 0));
  GraphBackend fork = base.clone();
  // The write gives the fork a store of its own, hence the different pointers below, while row 0
  // of the base store keeps the value 0.
  EXPECT_TRUE(fork.set_node_property(0, key("n"), Value::int64(5)));
  EXPECT_EQ(fork.get_node_property(0, key("n")), Value::int64(5));
  EXPECT_EQ(base.get_node_property(0, key("n")), Value::int64(0));
  EXPECT_NE(fork.column_store(key("Track")), base.column_store(key("Track")));

  fork.take_column_store(key("Track"));
  EXPECT_EQ(fork.column_store_mut(key("Track")), nullptr);
  EXPECT_NE(base.column_store(key("Track")), nullptr) << "only the fork's map loses the store";
  EXPECT_TRUE(fork.set_node_property(0, key("n"), Value::int64(6)));
  EXPECT_EQ(fork.get_node_property(0, key("n")), std::nullopt) << "no store: nothing written";
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
