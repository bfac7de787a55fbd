/*
 * Checks how the undo journal folds consecutive note_edge_added calls into run entries and which
 * edges it records as captured. A run grows while the next edge is exactly one past its end, and
 * an entry of another kind ends it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/storage/undo/undo_journal.hpp"

namespace ombrel::graph::storage::undo {
namespace {

// Each entry as (edge, count) for a run of added edges, (kNoEdge, 0) for any other kind.
std::vector<std::pair<std::uint32_t, std::uint32_t>> runs(const UndoJournal& journal) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  for (const UndoEntry& entry : journal.entries) {
    const auto* run = std::get_if<EdgeAdded>(&entry);
    found.emplace_back(run ? run->edge : 0xFFFFFFFFu, run ? run->count : 0);
  }
  return found;
}

TEST(UndoJournal, EdgesAddedOneAfterAnotherMakeOneEntry) {
  UndoJournal journal;
  // 7, 8, 9 form (7, 3) and 3, 4 form (3, 2). The second 4 repeats the end of that run instead of
  // following it, so it starts (4, 1).
  for (const std::uint32_t edge : {7u, 8u, 9u, 3u, 4u, 4u}) note_edge_added(&journal, edge);
  note_node_added(&journal, 0, InternedKey{});
  note_edge_added(&journal, 5);
  note_edge_added(&journal, 0xFFFFFFFEu);
  note_edge_added(&journal, 0xFFFFFFFFu);
  // The run from 0xFFFFFFFE with count 2 ends at the largest index. Its start plus count wraps to
  // 0 in 32 bits, yet edge 0 must open an entry of its own.
  note_edge_added(&journal, 0);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {7, 3}, {3, 2}, {4, 1}, {0xFFFFFFFFu, 0}, {5, 1}, {0xFFFFFFFEu, 2}, {0, 1}};
  EXPECT_EQ(runs(journal), expected);
  // 9 is inside a run and not its first edge, so captured edges are tracked one by one and not by
  // run start.
  EXPECT_TRUE(journal.captured_edges.contains(9));
  EXPECT_FALSE(journal.captured_edges.contains(6));
}

}  // namespace
}  // namespace ombrel::graph::storage::undo
