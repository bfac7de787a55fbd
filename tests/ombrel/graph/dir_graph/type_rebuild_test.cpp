/*
 * Checks how the type index and the type schemas are rebuilt from the nodes and the metadata of a
 * graph. With metadata the schemas come from it; without it their keys are gathered from the
 * nodes. The last test shows that a rebuild that fails replaces neither of the two.
 */
#include "ombrel/graph/dir_graph/type_rebuild.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using testing::add_node;

// Gives the keys in slot order, so a comparison covers their order too. The type must have a
// schema, as at throws otherwise.
std::vector<InternedKey> schema_keys(const DirGraph& g, const std::string& type) {
  const auto keys = g.type_schemas->at(type)->keys();
  return {keys.begin(), keys.end()};
}

TEST(TypeRebuild, MetadataGivesSchemasInByteOrderAndNodesAreNotScanned) {
  DirGraph g;
  // zeta is on a node but not in the metadata, so its absence from Track's schema shows that node
  // properties were not read.
  const auto a = add_node(g, "Track", Value::int64(1), {{"zeta", Value::int64(1)}});
  const auto b = add_node(g, "Artist", Value::int64(2));
  const auto c = add_node(g, "Track", Value::int64(3));
  ASSERT_TRUE(g.backend.remove_node(b));
  g.type_indices.replace_with({});  // the rebuild ignores what the index held
  *g.node_type_metadata = {{"Track", {{"b", "int64"}, {"a", "string"}}}, {"Empty", {}}};
  ASSERT_TRUE(rebuild_type_indices_and_schemas(g).has_value());
  EXPECT_EQ(schema_keys(g, "Track"), (std::vector{InternedKey::from_name("a"), InternedKey::from_name("b")}));
  EXPECT_EQ(g.type_schemas->at("Empty")->size(), 0u);
  EXPECT_FALSE(g.type_schemas->contains("Artist"));
  EXPECT_EQ(g.type_indices.get("Track")->to_vec(), (std::vector<std::uint32_t>{a, c}));
  EXPECT_FALSE(g.type_indices.contains_key("Artist"));
}

TEST(TypeRebuild, WithoutMetadataKeysFollowNodesInNumericKeyOrder) {
  DirGraph g;
  add_node(g, "T", Value::int64(1), {{"x", Value::int64(1)}, {"y", Value::int64(2)}});
  add_node(g, "T", Value::int64(2), {{"w", Value::int64(1)}, {"x", Value::int64(2)}});
  ASSERT_TRUE(rebuild_type_indices_and_schemas(g).has_value());
  // The hashes decide which of x and y comes first, so the expectation sorts them by key value. w
  // follows whatever its value, because only the second node has it.
  std::vector<InternedKey> first = {InternedKey::from_name("x"), InternedKey::from_name("y")};
  std::ranges::sort(first, {}, &InternedKey::value);
  first.push_back(InternedKey::from_name("w"));
  EXPECT_EQ(schema_keys(g, "T"), first);

  DirGraph empty;
  ASSERT_TRUE(rebuild_type_indices_and_schemas(empty).has_value());
  EXPECT_TRUE(empty.type_schemas->empty());
  EXPECT_EQ(empty.type_indices.len(), 0u);
}

TEST(TypeRebuild, ACollidingPropertyNameLeavesIndexAndSchemasAsTheyWere) {
  DirGraph g;
  add_node(g, "T", Value::int64(1));
  const auto clash = InternedKey::from_name("p");
  ASSERT_TRUE(g.interner.try_register(clash, "p").has_value());
  // A different name registered under the key that "p" hashes to cannot be added again.
  storage::StringInterner other;
  ASSERT_TRUE(other.try_register(clash, "not-p").has_value());
  // The new interner does not know T, which is registered again below so that p is the only name
  // that can fail.
  g.interner = other;
  ASSERT_TRUE(g.interner.try_register(InternedKey::from_name("T"), "T").has_value());
  *g.node_type_metadata = {{"T", {{"p", "int64"}}}};
  const auto before = g.type_schemas;
  const auto failed = rebuild_type_indices_and_schemas(g);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("hash collision"), std::string::npos) << failed.error().message();
  EXPECT_EQ(g.type_schemas, before);
  EXPECT_EQ(g.type_indices.get("T")->to_vec(), (std::vector<std::uint32_t>{0}));
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
