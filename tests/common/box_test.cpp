/*
 * Checks that common::Box behaves as a value, through a recursive tree and a boxed vector: copies
 * are deep, comparison looks at the contents, and a moved-from box can be assigned again.
 */
#include "common/box.hpp"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A recursive tree: the box holds a child of the type being defined.
struct Tree;
struct Leaf {
  std::string text;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
struct Wrap {
  // Tree is still incomplete here, so it could not be a direct member.
  common::Box<Tree> child;
  friend bool operator==(const Wrap&, const Wrap&) = default;
};
struct Tree {
  std::variant<Leaf, Wrap> node;
  friend bool operator==(const Tree&, const Tree&) = default;
};

TEST(Box, CopyDeepCopiesAndEditingTheCopyLeavesTheSource) {
  const Tree source{Wrap{Tree{Wrap{Tree{Leaf{"inner"}}}}}};
  Tree copy = source;
  EXPECT_EQ(copy, source);
  // Reaches the box two levels down, so a copy that shared either level would change the source as
  // well.
  auto& inner = std::get<Wrap>(std::get<Wrap>(copy.node).child->node).child;
  std::get<Leaf>(inner->node).text = "changed";
  EXPECT_NE(copy, source);
  const auto& source_inner = std::get<Wrap>(std::get<Wrap>(source.node).child->node).child;
  EXPECT_EQ(std::get<Leaf>(source_inner->node).text, "inner");
}

TEST(Box, AlwaysHoldsAValueAndAssignsByValue) {
  common::Box<std::vector<int>> empty;
  EXPECT_TRUE(empty->empty());
  common::Box<std::vector<int>> other{std::vector<int>{1, 2}};
  empty = other;
  // Growing the right-hand box after the assignment shows that the two share no storage.
  other->push_back(3);
  EXPECT_EQ(*empty, (std::vector<int>{1, 2}));
  EXPECT_EQ(other->size(), 3u);
  common::Box<std::vector<int>> moved = std::move(other);
  EXPECT_EQ(moved->size(), 3u);
  other = moved;  // a moved-from box takes a new value by assignment
  EXPECT_EQ(*other, *moved);
}

}  // namespace
