/*
 * Expands one hop from 10,000 start nodes and checks that the parallel result equals a plain
 * nested walk, in the same order, and that a stopped hop reports the right reason. The order check
 * runs in death-test child processes, because the worker count comes from an environment variable
 * and has to be set before the process builds its pool. The ParallelHopStops test calls
 * expand_hop_parallel directly with seeds and a frontier that correspond by position, then reads
 * the outcome from the HopInterrupt; for the ceiling it also goes through execute.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "hop_fixture.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using dir_graph::DirGraph;
using core::budget::MatchCeiling;
using testing::hop_edge;
using testing::hop_node;
using testing::HopGraph;
using testing::HopStorage;

const QueryParams kNoParallelParams;
constexpr std::uint32_t kFrontier = 10'000;

// kFrontier S nodes, node i with i % 3 + 1 relationships T to other S nodes.
void add_wide_frontier(HopGraph& wide) {
  // The nodes come first because edges may point forward, and the loop counters below double as
  // node indices.
  for (std::uint32_t i = 0; i < kFrontier; ++i) wide.node("S");
  for (std::uint32_t i = 0; i < kFrontier; ++i) {
    // Node 2 gets three edges, to 63, 70 and 77. A target never equals its source, as 30 * i + k *
    // 7 + 1 ends in 1, 8 or 5 and so is no multiple of 10,000. The graph has 19,999 edges in
    // total.
    for (std::uint32_t k = 0; k <= i % 3; ++k) wide.edge(i, (i * 31 + k * 7 + 1) % kFrontier, "T");
  }
}

const std::vector<PatternElement>& wide_pattern() {
  // Being static, the vector is built once and the returned reference stays valid for the rest of
  // the run.
  static const std::vector<PatternElement> kPattern{hop_node("s", "S"), hop_edge("T", EdgeDirection::Outgoing, "r"),
                                                    hop_node("t")};
  return kPattern;
}

// Relies on the binding order s, r, t and on an executor with node_refs_only; a missing or
// different binding makes at() or std::get throw. The format has to stay the same as in
// walked_by_hand.
std::string wide_match_text(const PatternMatch& match) {
  const auto& [s_name, s] = match.bindings.at(0);
  const auto& edge = std::get<binding::Edge>(match.bindings.at(1).second);
  const auto& t = std::get<binding::NodeRef>(match.bindings.at(2).second);
  return fmt::format("{}={} e{} {}->{} t={}", s_name, std::get<binding::NodeRef>(s).index, edge.edge, edge.from, edge.to,
                     t.index);
}

// The hop written out: every S in index order, each of its edges in adjacency order.
std::vector<std::string> walked_by_hand(const DirGraph& graph) {
  std::vector<std::string> texts;
  for (std::uint32_t s = 0; s < kFrontier; ++s) {
    for (const storage::GraphEdgeRef& e : graph.backend.edges_directed(s, storage::Direction::Outgoing)) {
      texts.push_back(fmt::format("s={} e{} {}->{} t={}", s, e.edge, s, e.target, e.target));
    }
  }
  return texts;
}

// Zero when the parallel hop under `workers` query workers gives the hop written out by hand.
int parallel_hop_disagreements(const char* workers) {
  // Has to precede the first use of the query pool in this process, or the pool would not have the
  // requested size.
  setenv("OMBREL_QUERY_THREADS", workers, 1);
  HopGraph wide(HopStorage::Memory);
  add_wide_frontier(wide);
  const PatternExecutor executor{.graph = wide.graph(), .prebound = empty_bindings(), .params = kNoParallelParams,
                                 .node_refs_only = true};
  const auto found = executor.execute(wide_pattern());
  // Code 1 means that the search failed or that the pool is absent or of the wrong size, which
  // would make the comparison meaningless. Code 2 below means that the matches or their order
  // differ.
  if (!found || parallel::pool() == nullptr || parallel::pool()->worker_count() != std::stoul(workers)) return 1;
  std::vector<std::string> texts;
  for (const PatternMatch& match : *found) texts.push_back(wide_match_text(match));
  return texts == walked_by_hand(wide.graph()) ? 0 : 2;
}

TEST(ParallelHopDeathTest, GivesTheSequentialOrderWithAnyWorkerCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // each child builds its own pool
  for (const char* workers : {"1", "2", "8"}) {
    SCOPED_TRACE(workers);
    EXPECT_EXIT(std::exit(parallel_hop_disagreements(workers)), ::testing::ExitedWithCode(0), "");
  }
}

// Prepares the input of a hop by hand: seeds_[i] binds s to node i and frontier_[i] is that same
// node, so the two lists must keep equal length and order.
class ParallelHopStops : public ::testing::Test {
 protected:
  void SetUp() override {
    add_wide_frontier(wide_);
    for (std::uint32_t s = 0; s < kFrontier; ++s) {
      seeds_.push_back(PatternMatch{{{"s", binding::NodeRef{s}}}, std::nullopt});
      frontier_.push_back(s);
    }
  }
  // Runs the hop with an executor that is expected to stop it and returns the recorded reason. The
  // counter is atomic because workers run concurrently, and it outlives the call that is given its
  // address.
  std::string stopped_with(const PatternExecutor& executor) {
    std::atomic<std::uint64_t> produced{0};
    // The 1 is the position of the relationship within the pattern, between the nodes at 0 and 2.
    HopContext hop = executor.hop_context(wide_pattern(), 1, false);
    hop.produced = &produced;
    HopInterrupt interrupt(HopCheck{&executor});
    const HopResults results = executor.expand_hop_parallel(seeds_, frontier_, hop, interrupt);
    EXPECT_TRUE(interrupt.stopped());
    EXPECT_LT(results.size(), 20'000u) << "positions after the stop yield nothing";
    return interrupt.recorded();
  }

  HopGraph wide_{HopStorage::Memory};
  MatchList seeds_;
  NodeList frontier_;
};

TEST_F(ParallelHopStops, OnTheDeadlineTheCancelFlagAndTheCeiling) {
  // The deadline is already a second in the past, so the stop does not depend on how fast the hop
  // runs.
  const PatternExecutor late{.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1),
                             .graph = wide_.graph(), .prebound = empty_bindings(), .params = kNoParallelParams,
                             .node_refs_only = true};
  EXPECT_EQ(stopped_with(late), "Query timed out");
  const std::atomic<bool> cancel{true};
  const PatternExecutor cancelled{.graph = wide_.graph(), .prebound = empty_bindings(), .params = kNoParallelParams,
                                  .cancel = &cancel, .node_refs_only = true};
  EXPECT_EQ(stopped_with(cancelled), "Query cancelled");
  // 5000 lies well below the 19,999 matches of a full hop, so the ceiling is certain to be
  // crossed.
  const MatchCeiling ceiling{"MATCH expansion", 5000};
  const PatternExecutor bounded{.graph = wide_.graph(), .prebound = empty_bindings(), .params = kNoParallelParams,
                                .ceiling = ceiling, .node_refs_only = true};
  EXPECT_THAT(stopped_with(bounded), ::testing::StartsWith("Query materialized "));
  // Through execute the same stop arrives as the error of the result. The checks cover its
  // beginning and the clause naming the ceiling, and leave open what stands between them.
  const auto through_execute = bounded.execute(wide_pattern());
  ASSERT_FALSE(through_execute);
  EXPECT_THAT(through_execute.error(), ::testing::HasSubstr("exceeding the safety ceiling of 5000 rows"));
  EXPECT_THAT(through_execute.error(), ::testing::StartsWith("Query materialized "));
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
