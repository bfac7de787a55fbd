#include <gtest/gtest.h>

#include "backend_fixture.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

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
  top_removed.remove_node(9);
  EXPECT_TRUE(is_fork(top_removed.clone()));
  GraphBackend middle_removed = ten_nodes();
  middle_removed.remove_node(4);
  EXPECT_FALSE(is_fork(middle_removed.clone()));

  StableGraph holey;
  for (int i = 0; i < 3; ++i) (void)holey.add_node(NodeData{});
  holey.remove_node(1);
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
  fork.set_node_property(3, key("k"), Value::int64(33));
  EXPECT_EQ(fork.node_count(), 12u);
  EXPECT_EQ(fork.get_node_property(3, key("k")), Value::int64(33));
  EXPECT_EQ(base.get_node_property(3, key("k")), Value::int64(3)) << "the base shows the old value";
  std::vector<std::uint32_t> indices;
  for (const std::uint32_t i : fork.node_indices()) indices.push_back(i);
  EXPECT_EQ(indices.size(), 12u);
  EXPECT_EQ(indices.back(), 11u);

  const auto fork_before_fold = snapshot(fork);
  ASSERT_TRUE(fork.remove_edge(0).has_value()) << "an edge write folds the fork first";
  EXPECT_FALSE(is_fork(fork));
  EXPECT_EQ(fork.get_node_id(11), Value::int64(11));
  EXPECT_EQ(fork.get_node_property(3, key("k")), Value::int64(33));
  EXPECT_EQ(fork.node_count(), 12u);
  EXPECT_EQ(snapshot(base), base_before) << "the shared base is never changed";
  (void)fork_before_fold;
}

TEST(ForkedStorage, VacantBaseTailIsNotCountedInAppendedIndices) {
  GraphBackend base = ten_nodes();
  base.remove_node(9);
  GraphBackend fork = base.clone();
  ASSERT_TRUE(is_fork(fork));
  EXPECT_EQ(*fork.add_node(map_node("Artist", Value::int64(99), Value::null())), 9u);
}

TEST(ForkedStorage, TryCompactFoldsOnlyOnceTheBaseIsUnshared) {
  auto base = std::make_unique<GraphBackend>(ten_nodes());
  GraphBackend fork = base->clone();
  (void)fork.add_node(map_node("Artist", Value::int64(10), Value::null()));
  fork.try_compact();
  EXPECT_TRUE(is_fork(fork));
  base.reset();
  fork.try_compact();
  ASSERT_FALSE(is_fork(fork));
  EXPECT_EQ(fork.node_count(), 11u);
  EXPECT_EQ(fork.get_node_id(10), Value::int64(10));
}

TEST(ForkedStorage, ColumnarWritesGoToThePrivateStore) {
  StringInterner interner;
  GraphBackend base = GraphBackend::memory(StableGraph());
  base.install_column_store(key("Track"), track_store(interner, 1));
  (void)base.add_node(columnar_node("Track", 0));
  GraphBackend fork = base.clone();
  fork.set_node_property(0, key("n"), Value::int64(5));
  EXPECT_EQ(fork.get_node_property(0, key("n")), Value::int64(5));
  EXPECT_EQ(base.get_node_property(0, key("n")), Value::int64(0));
  EXPECT_NE(fork.column_store(key("Track")), base.column_store(key("Track")));

  fork.take_column_store(key("Track"));
  EXPECT_EQ(fork.column_store_mut(key("Track")), nullptr);
  EXPECT_NE(base.column_store(key("Track")), nullptr) << "only the fork's map loses the store";
  fork.set_node_property(0, key("n"), Value::int64(6));
  EXPECT_EQ(fork.get_node_property(0, key("n")), std::nullopt) << "no store: nothing written";
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
