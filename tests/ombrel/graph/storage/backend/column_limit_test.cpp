/*
 * Fills a column store to its key limit and checks that each way of writing a property refuses one
 * more key, both on a plain memory backend and on a fork. A refusal must leave the store, the
 * values and the undo journal as they were.
 */
#include <gtest/gtest.h>

#include "backend_fixture.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

TEST(ColumnLimit, TheKeyPastTheLastColumnIsRefusedThroughEveryBackendWrite) {
  const StringInterner interner;
  // Keys count from 0, so the last one that fits is 65535 and this is the first past the end.
  const InternedKey extra{dir_graph::TypeSchema::kMaxKeys};
  const std::string refusal =
      "Invalid argument: a node type holds at most 65536 properties; property key 65536 cannot be added";
  for (const bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "forked" : "memory");
    GraphBackend base = GraphBackend::memory(StableGraph());
    base.install_column_store(key("Track"), full_store(interner));
    ASSERT_TRUE(base.add_node(columnar_node("Track", 0)).has_value());
    // In the forked case base stays alive and shares the store; otherwise it is moved from and
    // must not be used again.
    GraphBackend g = forked ? base.clone() : std::move(base);
    ASSERT_EQ(std::holds_alternative<ForkedGraph>(g.storage()), forked);
    g.install_undo_journal();
    const ColumnStore* before = g.column_store(key("Track"));

    const auto set = g.set_node_property(0, extra, Value::int64(1));
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().message(), refusal);
    const auto if_absent = g.set_node_property_if_absent(0, extra, Value::int64(1));
    ASSERT_FALSE(if_absent.has_value());
    EXPECT_EQ(if_absent.error().message(), refusal);
    // The valid key 7 comes first on purpose: a check made while writing would already have stored
    // 70, but the read below expects 7.
    const auto replaced = g.replace_node_properties(0, {{InternedKey{7}, Value::int64(70)}, {extra, Value::int64(1)}});
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().message(), refusal);

    EXPECT_EQ(g.column_store(key("Track")), before) << "a refused write does not even copy the store";
    EXPECT_EQ(g.column_store(key("Track"))->column_count(), dir_graph::TypeSchema::kMaxKeys);
    EXPECT_EQ(g.get_node_property(0, InternedKey{7}), Value::int64(7));
    EXPECT_FALSE(g.get_node_property(0, extra).has_value());
    EXPECT_TRUE(g.open_undo_journal()->entries.empty()) << "nothing to undo";

    ASSERT_TRUE(g.set_node_property(0, InternedKey{7}, Value::int64(77)).has_value()) << "existing columns still take writes";
    EXPECT_EQ(g.get_node_property(0, InternedKey{7}), Value::int64(77));
    const auto removed = g.remove_node_property(0, InternedKey{8});
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, Value::int64(8));
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
