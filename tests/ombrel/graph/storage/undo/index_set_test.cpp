/*
 * Exercises IndexSet against indices on both sides of kDenseBound, the limit below which indices
 * are packed 64 to a word. Insertion must report whether the index was new, and contains must
 * agree with what went in. A shared helper probes held indices and their neighbours, so a bit set
 * in the wrong place shows up as a false hit. The last test checks that a copy and its source can
 * then grow separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ombrel/graph/storage/undo/index_set.hpp"

namespace ombrel::graph::storage::undo {
namespace {

TEST(IndexSet, HoldsEachIndexOnceAsBitsAndPastThem) {
  IndexSet set;
  EXPECT_FALSE(set.contains(0));
  constexpr std::uint32_t kBound = IndexSet::kDenseBound;
  // 63 and 64 straddle a word edge and kBound - 1 and kBound straddle the dense limit. Going from
  // 5000 back to 1 covers a low index arriving after a higher one.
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

// The last index of word `word`.
constexpr std::uint32_t last_of_word(std::uint32_t word) { return 64 * word + 63; }

// Whether `set` holds exactly `held` among each index of `held`, its neighbours and the ends of
// the dense range.
void expect_holds_exactly(const IndexSet& set, const std::vector<std::uint32_t>& held) {
  std::vector<std::uint32_t> probes = {0, 1, IndexSet::kDenseBound - 1};
  for (const std::uint32_t index : held) {
    probes.push_back(index);
    if (index > 0) probes.push_back(index - 1);
    probes.push_back(index + 1);
  }
  // Probes may repeat or be held themselves, so the expected answer is looked up in `held` for
  // each one.
  for (const std::uint32_t probe : probes) {
    const bool expected = std::find(held.begin(), held.end(), probe) != held.end();
    EXPECT_EQ(set.contains(probe), expected) << probe;
  }
}

TEST(IndexSet, HoldsIndicesInAnyOrderAcrossItsRange) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> inserted;  // in this order
  };
  // In the doubling cases the words spanned run 1, 2, 3, 5, 9, 17, 33, each step from 2 on being
  // one past a power of two. Upwards that is word 100 to 132, downwards word 1000 to 968.
  const std::vector<Case> cases = {
      {"one slot high up", {99'999}},
      {"a word boundary", {127, 128, 64, 63}},
      {"falling order", {70'000, 69'000, 5'000, 640, 3}},
      {"low after far", {5'000'000, 1}},
      {"past each doubling upwards",
       {64 * 100, 64 * 101, 64 * 102, 64 * 104, 64 * 108, 64 * 116, 64 * 132}},
      {"past each doubling downwards",
       {last_of_word(1000), last_of_word(999), last_of_word(998), last_of_word(996), last_of_word(992),
        last_of_word(984), last_of_word(968)}},
      {"just below the range", {64 * 100, 64 * 100 - 1}},
      {"down to zero then up", {64 * 3 + 5, 0, 64 * 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexSet set;
    std::vector<std::uint32_t> held;
    for (const std::uint32_t index : c.inserted) {
      SCOPED_TRACE(index);
      EXPECT_TRUE(set.insert(index));
      EXPECT_FALSE(set.insert(index));
      held.push_back(index);
      // Checking after each insertion catches growth that loses or shifts bits already set.
      expect_holds_exactly(set, held);
    }
  }
}

TEST(IndexSet, CopyHoldsTheSameAndEditsStayApart) {
  IndexSet original;
  for (const std::uint32_t index : {6'400u, 6'500u, IndexSet::kDenseBound + 7}) original.insert(index);
  IndexSet copy = original;
  expect_holds_exactly(copy, {6'400, 6'500, IndexSet::kDenseBound + 7});
  // These land below, between and above the copied indices, and past kDenseBound, so both kinds of
  // storage change in the copy.
  for (const std::uint32_t index : {5u, 6'450u, 90'000u, IndexSet::kDenseBound + 9}) EXPECT_TRUE(copy.insert(index));
  EXPECT_TRUE(original.insert(6'401));
  expect_holds_exactly(original, {6'400, 6'401, 6'500, IndexSet::kDenseBound + 7});
  expect_holds_exactly(copy, {5, 6'400, 6'450, 6'500, 90'000, IndexSet::kDenseBound + 7, IndexSet::kDenseBound + 9});
}

}  // namespace
}  // namespace ombrel::graph::storage::undo
