/*
 * Checks the record of how far an index lags behind its graph: a boundary below which node slots
 * are covered, and a set of covered slots that changed. Slots from the boundary up need no mark,
 * because the next delta takes them in as a range. Taking a delta hands out both parts, empties
 * the set and may raise the boundary.
 */
#include "ombrel/graph/index_freshness.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph {
namespace {

using Slots = std::vector<std::uint32_t>;

Slots changed_of(const IndexFreshness& record) { return record.persisted_parts().changed; }

TEST(IndexFreshness, NodeCreationMovesTheBoundaryPastOtherTypesOnly) {
  IndexFreshness record(1000, 10);
  // Slots 0 to 9 are covered, so slot 10 is the next one; as it holds another type, the boundary
  // can step over it without any indexing.
  record.note_node_created(10, /*same_type=*/false);
  EXPECT_EQ(record.covered(), 11u);
  // Moving the boundary to 14 here would count slots 11 and 12 as covered, though nothing is known
  // about them yet.
  record.note_node_created(13, /*same_type=*/false);  // beyond the boundary: a gap stays
  EXPECT_EQ(record.covered(), 11u);

  record.note_node_created(11, /*same_type=*/true);  // picked up later as an uncovered slot
  EXPECT_EQ(record.covered(), 11u);
  EXPECT_EQ(record.changed_count(), 0u);
  const auto delta = record.take_delta(12);
  ASSERT_TRUE(delta);
  EXPECT_TRUE(delta->changed.empty());
  EXPECT_EQ(delta->old_covered, 11u);
  EXPECT_EQ(delta->new_covered, 12u);
}

TEST(IndexFreshness, CoveredSlotsOfTheSameTypeAreMarkedOnce) {
  IndexFreshness record(1000, 10);
  record.note_node_created(3, /*same_type=*/true);
  record.note_node_created(3, /*same_type=*/true);
  record.note_node_created(4, /*same_type=*/false);  // another type inside the range: nothing
  EXPECT_EQ(changed_of(record), Slots{3});
  EXPECT_EQ(record.changed_count(), 1u);

  record.note_property_written(7);
  record.note_property_written(10);  // already uncovered
  EXPECT_EQ(changed_of(record), (Slots{3, 7}));
  // Two marks plus the uncovered slots 10 to 14 make 7.
  EXPECT_EQ(record.backlog(15), 2u + 5u);
  // A bound below the boundary adds zero; an unsigned 4 - 10 would wrap to a huge number.
  EXPECT_EQ(record.backlog(4), 2u);
}

TEST(IndexFreshness, TakeDeltaEmptiesTheRecordAndNeverLowersTheBoundary) {
  IndexFreshness record(1000, 10);
  EXPECT_FALSE(record.take_delta(10));
  EXPECT_FALSE(record.take_delta(4));

  record.mark(2);
  // The bound 4 lies below the boundary 10, so the delta carries just the mark and an empty range
  // from 10 to 10.
  const auto delta = record.take_delta(4);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->changed, (std::set<std::uint32_t>{2}));
  EXPECT_EQ(delta->old_covered, 10u);
  EXPECT_EQ(delta->new_covered, 10u);
  EXPECT_EQ(record.covered(), 10u);
  EXPECT_EQ(record.changed_count(), 0u);
  EXPECT_FALSE(record.take_delta(10));
}

TEST(IndexFreshness, PersistedPartsAreSortedAndRebuildTheRecord) {
  IndexFreshness record(1000, 12);
  for (std::uint32_t slot : {9u, 2u, 5u}) record.mark(slot);
  const PersistedFreshness parts = record.persisted_parts();
  EXPECT_EQ(parts.change_threshold, 1000u);
  EXPECT_EQ(parts.covered, 12u);
  EXPECT_EQ(parts.changed, (Slots{2, 5, 9}));
  EXPECT_EQ(changed_of(record), (Slots{2, 5, 9}));  // unchanged

  const IndexFreshness loaded(parts);
  EXPECT_EQ(loaded.changed_count(), 3u);
  EXPECT_EQ(loaded.covered(), 12u);
  EXPECT_EQ(loaded.change_threshold(), 1000u);
}

TEST(IndexFreshness, ACloneChangesIndependently) {
  IndexFreshness source(1000, 10);
  source.mark(1);
  IndexFreshness clone(source);
  clone.mark(2);
  clone.note_node_created(10, /*same_type=*/false);
  // Clears the marks and the boundary but keeps the threshold.
  source.reset();
  EXPECT_EQ(changed_of(clone), (Slots{1, 2}));
  EXPECT_EQ(clone.covered(), 11u);
  EXPECT_EQ(source.changed_count(), 0u);
  EXPECT_EQ(source.covered(), 0u);
  EXPECT_EQ(source.change_threshold(), 1000u);
}

}  // namespace
}  // namespace ombrel::graph
