/*
 * Checks that compacting a disk graph renumbers the surviving edges without gaps, and that a
 * compaction which fails or finds no overflow edge leaves the graph's reads alone. The fixture's
 * graph has edges 0 to 9 with 3 and 7 deleted; 0 to 8 went through the CSR build and 9 sits in the
 * overflow lists. Tests render the edges as text lines, call compact_edges and compare the lines
 * with expected ones or with a copy taken before. An overflow edge must be present for the
 * compaction to do its work, so the tests that need a real run keep or add one.
 */
#include <gtest/gtest.h>

#include "disk_fixture.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class EdgeCompaction : public ::testing::Test {
 protected:
  void SetUp() override {
    // Interned first because add_nodes takes the interner as const and so cannot add the type name
    // itself.
    ASSERT_TRUE(interner_.get_or_intern("Track"));
    graph_ = ten_edges("graph");
  }
  // A graph of five nodes and add_ten_edges_two_deleted's edges.
  DiskGraph ten_edges(const std::string& name) {
    auto made = DiskGraph::new_at_path(dir_ / name);
    EXPECT_TRUE(made && made->prepare_mutation());
    DiskGraph graph = std::move(*made);
    add_nodes(graph, interner_, "Track", 5);
    add_ten_edges_two_deleted(graph);
    return graph;
  }
  // "source->target w" of every edge index below next_edge_idx, "-" for a deleted one.
  std::vector<std::string> edges() const {
    std::vector<std::string> lines;
    for (std::uint32_t e = 0; e < graph_->next_edge_idx(); ++e) {
      if (!graph_->edge_live(e)) {
        lines.emplace_back("-");
        continue;
      }
      const EdgeEndpoints ends = graph_->edge_endpoint(e);
      const auto props = graph_->edge_properties().get(e);
      lines.push_back(fmt::format("{}->{} {}", ends.source, ends.target,
                                  props ? backend::testing::pairs_text(*props) : std::string("none")));
    }
    return lines;
  }
  // "source->target edge" of every edge the walk of each node in `direction` yields.
  std::vector<std::string> walked(Direction direction = Direction::Outgoing) const {
    std::vector<std::string> lines;
    for (std::uint32_t n = 0; n < graph_->node_slot_bound(); ++n) {
      for (const auto& e : GraphEdges(graph_->edges_directed_filtered_iter(n, direction, std::nullopt))) {
        lines.push_back(fmt::format("{}->{} {}", e.source, e.target, e.edge));
      }
    }
    // An outgoing walk meets edges by source and an incoming one by target, but both write
    // source->target. Sorting removes the difference in visiting order, so the two directions can
    // be compared line by line.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // Every edge record and both walks.
  std::vector<std::string> reads() const {
    std::vector<std::string> lines = edges();
    for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
      const auto walk = walked(direction);
      lines.insert(lines.end(), walk.begin(), walk.end());
    }
    // The counters join the lines so that a failed compaction which kept the edges but moved a
    // counter is noticed too; the next index of the untouched fixture graph is 10.
    lines.push_back(fmt::format("counts {} {}", graph_->edge_count(), graph_->next_edge_idx()));
    return lines;
  }
  // Uses the same formatter as edges(), so an expected line does not depend on how properties are
  // written out.
  static std::string w(std::int64_t v) {
    return backend::testing::pairs_text({{key("w"), Value::int64(v)}});
  }

  // Members are destroyed in reverse order, so the graph goes before the directory object that
  // holds its files.
  TempDir dir_;
  StringInterner interner_;
  std::optional<DiskGraph> graph_;
};

TEST_F(EdgeCompaction, RenumbersKeptEdgesDenselyInTheirOldOrderWithTheirProperties) {
  ASSERT_TRUE(graph_->compact_edges());
  std::vector<std::string> expected;
  std::vector<std::string> expected_walk;
  // Counts new indexes while the loop runs over the old ones. Old edge 4 is the fourth survivor,
  // so its walk line is "4->0 3", while its property stays w = 4.
  std::uint32_t next = 0;
  for (const std::uint32_t old : {0u, 1u, 2u, 4u, 5u, 6u, 8u, 9u}) {
    expected.push_back(fmt::format("{}->{} {}", old % 5, (old + 1) % 5, w(old)));
    expected_walk.push_back(fmt::format("{}->{} {}", old % 5, (old + 1) % 5, next++));
  }
  EXPECT_EQ(edges(), expected);
  EXPECT_EQ(edges()[6], "3->4 " + w(8));  // old edge 8 is found at 6
  std::sort(expected_walk.begin(), expected_walk.end());
  EXPECT_EQ(walked(), expected_walk);
  EXPECT_EQ(graph_->edge_count(), 8u);
  EXPECT_EQ(graph_->next_edge_idx(), 8u);
  EXPECT_TRUE(graph_->overflow_out().empty());
  EXPECT_TRUE(graph_->overflow_in().empty());
  EXPECT_EQ(graph_->pending_edge_count(), 0u);
  EXPECT_FALSE(fs::exists(graph_->workspace()->dir / "_compact_pending.bin"));
  // A new edge takes the next dense number rather than a freed slot.
  const auto added = graph_->add_edge(0, 2, edge_of("A"));
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 8u);
  EXPECT_EQ(graph_->edge_endpoint(8), (EdgeEndpoints{0, 2, key("A").value}));
}

TEST_F(EdgeCompaction, PrintsItsTwoDebugLinesOnlyWhenTheSwitchHoldsText) {
  // An empty value still counts as set. The two bytes 0xff 0xfe are not valid UTF-8 and print
  // nothing, just like an unset variable, which nullptr stands for.
  const struct {
    const char* value;
    bool printed;
  } cases[] = {{"", true}, {"1", true}, {"\xff\xfe", false}, {nullptr, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // A fresh graph per case, since the first compaction uses up the overflow edge and a second
    // one on the same graph would print nothing. It is built before the variable is set and the
    // capture starts.
    DiskGraph graph = ten_edges(fmt::format("g{}", n++));
    const ScopedEnv debug("OMBREL_BUILD_DEBUG", c.value);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(graph.compact_edges());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The nine CSR edges less the deleted 3 and 7 give 7, and edge 9 is the one overflow edge;
    // together they are the 8 live edges of the closing line.
    EXPECT_EQ(printed.find("Compacting: 7 CSR edges + 1 overflow edges\n") != std::string::npos, c.printed) << printed;
    EXPECT_EQ(printed.find("Compaction done: 8 live edges (removed 2 tombstoned)\n") != std::string::npos, c.printed);
  }
}

TEST_F(EdgeCompaction, WithoutOverflowEdgesNothingChanges) {
  // Edge 9 is the lone overflow edge. With it gone the call succeeds early: the deleted slots 3, 7
  // and 9 stay, the next index stays 10, and nothing is printed although the switch is on.
  ASSERT_TRUE(graph_->remove_edge(9));
  const auto before = edges();
  const ScopedEnv debug("OMBREL_BUILD_DEBUG", "1");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(graph_->compact_edges());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(edges(), before);
  EXPECT_EQ(graph_->next_edge_idx(), 10u);
}

TEST_F(EdgeCompaction, DropsAnEdgeWhoseEndLiesPastTheNodeSlotsWithItsProperties) {
  ASSERT_TRUE(graph_->add_edge(1, 5, edge_of("A", {{key("w"), Value::int64(10)}})));  // edge 10, node 5 absent
  ASSERT_TRUE(graph_->compact_edges());
  // Eleven edges were numbered; 3, 7 and 10 go, which leaves 8. The last line is therefore old
  // edge 9, and index 8 must hold no properties left over from edge 10.
  EXPECT_EQ(graph_->next_edge_idx(), 8u);
  EXPECT_EQ(edges().back(), "4->0 " + w(9));
  EXPECT_FALSE(graph_->edge_properties().get(8).has_value());
}

TEST_F(EdgeCompaction, PendingPropertyEditsFollowTheirEdge) {
  // The edit is made through the mutable pointer and not yet flushed when the compaction runs.
  // Edge 8 becomes 6, so w = 80 must turn up there, and the neighbour at 7 must keep its 9.
  EdgeData* edited = graph_->edge_weight_mut(8);
  ASSERT_NE(edited, nullptr);
  edited->properties = dir_graph::EdgeProperties(std::vector<KeyValue>{{key("w"), Value::int64(80)}});
  ASSERT_TRUE(graph_->compact_edges());
  // Clearing the arenas makes the checks below read stored properties instead of the pending edit.
  ASSERT_TRUE(graph_->clear_arenas());
  EXPECT_EQ(edges()[6], "3->4 " + w(80));
  EXPECT_EQ(edges()[7], "4->0 " + w(9));
}

TEST_F(EdgeCompaction, AFailedScratchListChangesNothing) {
  const auto before = edges();
  {
    // The fault lives in its own scope so that the reads after it work on undisturbed files.
    const mapped::ScopedFileFault fault(mapped::FileOp::Resize);
    const auto failed = graph_->compact_edges();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("disk compaction failed: ")) << failed.error();
  }
  EXPECT_EQ(edges(), before);
  EXPECT_FALSE(graph_->overflow_out().empty());
}

// The CSR build of a compaction failing at each of its renames in turn: each failure leaves
// every read as it was, and once the renames succeed the compaction does too.
TEST_F(EdgeCompaction, AFailedCsrBuildLeavesEveryReadAsItWas) {
  const auto before = reads();
  int failures = 0;
  // Round n lets n renames pass and fails the next one, so the failure point moves one step
  // further each time until a round has no rename left to fail. The bound of 64 merely ends the
  // loop if that never happens; the index check after it would then find 10 instead of 8.
  for (int successes = 0; successes < 64; ++successes) {
    SCOPED_TRACE(successes);
    std::expected<void, std::string> compacted;
    {
      const mapped::ScopedFileFault fault(mapped::FileOp::Rename, successes);
      compacted = graph_->compact_edges();
    }
    if (compacted) break;
    ++failures;
    EXPECT_TRUE(compacted.error().starts_with("disk compaction failed: ")) << compacted.error();
    // Stops at the first difference, because later rounds compact the same graph again and would
    // start from a damaged state.
    ASSERT_EQ(reads(), before);
    EXPECT_FALSE(graph_->overflow_out().empty());
    EXPECT_FALSE(fs::exists(graph_->workspace()->dir / "_compact_pending.bin"));
  }
  // Guards against a compaction that renames nothing, where the loop would end at once without
  // having tested a failure.
  EXPECT_GT(failures, 0);
  EXPECT_EQ(graph_->next_edge_idx(), 8u);
  EXPECT_EQ(edges()[6], "3->4 " + w(8));
  EXPECT_EQ(edges()[7], "4->0 " + w(9));
  EXPECT_EQ(walked(Direction::Incoming), walked(Direction::Outgoing));
  EXPECT_TRUE(graph_->overflow_out().empty());
}

TEST(EdgeCompactionOfANewGraph, RemovesTheOldPendingFileOnlyWhenItCompacts) {
  for (const bool overflow : {false, true}) {
    SCOPED_TRACE(overflow);
    TempDir dir;
    StringInterner interner;
    ASSERT_TRUE(interner.get_or_intern("Track"));
    DiskGraph graph = new_graph(dir);
    add_nodes(graph, interner, "Track", 2);
    if (overflow) {
      ASSERT_TRUE(graph.add_edge(0, 1, edge_of("A")));
    }
    const fs::path pending = graph.data_dir() / "_pending_edges.bin";
    ASSERT_TRUE(fs::exists(pending));
    ASSERT_TRUE(graph.compact_edges());
    // Without an overflow edge the call returns early and leaves the pending file; with one, the
    // rebuilt CSR makes the file obsolete and it is removed.
    EXPECT_EQ(fs::exists(pending), !overflow);
    EXPECT_EQ(graph.edge_count(), overflow ? 1u : 0u);
    EXPECT_EQ(GraphEdges(graph.edges_directed_filtered_iter(0, Direction::Outgoing, std::nullopt)).count(),
              overflow ? 1u : 0u);
  }
}

TEST(EdgeCompactionOfNoEdge, LeavesAnEmptyCsrThatNewEdgesExtend) {
  TempDir dir;
  StringInterner interner;
  ASSERT_TRUE(interner.get_or_intern("Track"));
  DiskGraph graph = new_graph(dir);
  add_nodes(graph, interner, "Track", 2);
  graph.set_deferred_bulk(true);
  ASSERT_TRUE(graph.add_edge(1, 0, edge_of("A")));
  ASSERT_TRUE(graph.build_csr_from_pending());
  // Edge 0 is deleted inside the CSR and edge 1 is an overflow edge without a valid target. The
  // second one is needed to make the compaction run, and since neither survives, the result is a
  // CSR of zero edges.
  ASSERT_TRUE(graph.remove_edge(0));
  ASSERT_TRUE(graph.add_edge(0, 7, edge_of("A")));  // its target is no node: dropped
  ASSERT_TRUE(graph.compact_edges());
  EXPECT_EQ(graph.edge_bound(), 0u);
  EXPECT_EQ(GraphEdges(graph.edges_directed_filtered_iter(1, Direction::Outgoing, std::nullopt)).count(), 0u);
  const auto added = graph.add_edge(0, 1, edge_of("B"));
  ASSERT_TRUE(added);
  // Numbering restarts at 0, so the new edge must not pick up the ends or the type of the deleted
  // edge that had this index.
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(graph.edge_endpoint(0), (EdgeEndpoints{0, 1, key("B").value}));
  EXPECT_EQ(graph.edge_count(), 1u);
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
