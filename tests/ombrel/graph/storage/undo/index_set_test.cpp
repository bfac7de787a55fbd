#include <gtest/gtest.h>

#include <cstdint>

#include "ombrel/graph/storage/undo/index_set.hpp"

namespace ombrel::graph::storage::undo {
namespace {

TEST(IndexSet, HoldsEachIndexOnceAcrossItsGrowth) {
  IndexSet set;
  EXPECT_FALSE(set.contains(0));
  for (const std::uint32_t index : {0u, 63u, 64u, 5000u, 1u, 200000u}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(set.insert(index));
    EXPECT_FALSE(set.insert(index));
    EXPECT_TRUE(set.contains(index));
  }
  for (const std::uint32_t absent : {2u, 62u, 65u, 4999u, 5001u, 199999u, 200001u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(set.contains(absent)) << absent;
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::undo
