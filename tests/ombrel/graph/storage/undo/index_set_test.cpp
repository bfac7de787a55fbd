#include <gtest/gtest.h>

#include <cstdint>

#include "ombrel/graph/storage/undo/index_set.hpp"

namespace ombrel::graph::storage::undo {
namespace {

TEST(IndexSet, HoldsEachIndexOnceAsBitsAndPastThem) {
  IndexSet set;
  EXPECT_FALSE(set.contains(0));
  constexpr std::uint32_t kBound = IndexSet::kDenseBound;
  for (const std::uint32_t index : {0u, 63u, 64u, 5000u, 1u, 200000u, kBound - 1, kBound, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(set.insert(index));
    EXPECT_FALSE(set.insert(index));
    EXPECT_TRUE(set.contains(index));
  }
  for (const std::uint32_t absent : {2u, 62u, 65u, 4999u, 5001u, 199999u, 200001u, kBound - 2, kBound + 1, 0xFFFFFFFEu}) {
    EXPECT_FALSE(set.contains(absent)) << absent;
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::undo
