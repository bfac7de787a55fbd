/*
 * Tests how long-running graph algorithms stop on a deadline or a cancel flag. The first test
 * feeds stop_check fixed times, so it does not depend on how fast it runs; the others pass
 * conditions that already hold and look at where an algorithm first notices them. Iterating and
 * per-source algorithms notice at their first step, while plain edge walks look only after a fixed
 * number of edges. A deadline and a cancellation give the same error text.
 */
#include "ombrel/graph/algorithms/graph_algorithms.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "centrality_fixture.hpp"
#include "ombrel/graph/algorithms/centrality.hpp"

namespace ombrel::graph::algorithms {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using testing::CentralityGraph;

// Held apart from the literal below, so a change of wording has to be made in both places.
constexpr std::size_t kTimeoutTextLength = 242;

TEST(StopConditions, DeadlineAndCancelFlag) {
  // Read once and used for both the deadline and the current time, which lets the cases sit
  // exactly on the boundary. The deadline itself still passes; one nanosecond later does not.
  const steady_clock::time_point deadline = steady_clock::now();
  std::atomic<bool> cancelled{true};
  std::atomic<bool> clear{false};
  const struct {
    const char* name;
    StopConditions stop;
    steady_clock::time_point now;
    bool passes;
  } cases[] = {
      {"nothing set", {}, deadline, true},
      {"now on the deadline", {deadline, nullptr}, deadline, true},
      {"a nanosecond past it", {deadline, nullptr}, deadline + nanoseconds(1), false},
      {"a second past it", {deadline, nullptr}, deadline + std::chrono::seconds(1), false},
      {"cancel flag clear", {deadline, &clear}, deadline, true},
      {"cancel flag set", {std::nullopt, &cancelled}, deadline, false},
      {"both", {deadline, &cancelled}, deadline + nanoseconds(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = stop_check(c.stop, c.now);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!checked) {
      EXPECT_EQ(checked.error(), algorithm_timeout_err());
    }
  }
  EXPECT_EQ(algorithm_timeout_err().size(), kTimeoutTextLength);
  EXPECT_EQ(algorithm_timeout_err(),
            "CALL procedure timed out. To extend the deadline, pass timeout_ms=N in Python or in the MCP cypher_query "
            "tool, or --timeout-ms N on the CLI; 0 means no deadline. Scope to a subgraph with {node_type: '...', "
            "where: '...'} to run on fewer nodes.");
}

using StoppedRun = std::function<std::expected<void, std::string>(const CentralityGraph&, const StopConditions&)>;

// Drops the scores and keeps only success or the error, which gives algorithms with different
// arguments one common result type.
std::expected<void, std::string> outcome_of(const CentralityScores& scores) {
  if (!scores) return std::unexpected(scores.error());
  return {};
}

// Every algorithm that checks at its first iteration or source, on a graph of `n` nodes.
std::vector<std::pair<const char*, StoppedRun>> runs_checking_first() {
  return {
      {"pagerank",
       [](const CentralityGraph& g, const StopConditions& stop) {
         return outcome_of(pagerank(g.graph(), g.everyone(), std::nullopt, {}, stop));
       }},
      {"betweenness",
       [](const CentralityGraph& g, const StopConditions& stop) {
         const NodeList nodes = g.everyone();
         // Without a sample size the sources are chosen from all nodes. The result is dereferenced
         // unchecked, so it must hold a value for every graph size used here.
         const auto sources = *sampled_source_indices(nodes.size(), std::nullopt);
         return outcome_of(betweenness_centrality(g.graph(), nodes, std::nullopt, true, std::nullopt, sources, stop));
       }},
      {"closeness",
       [](const CentralityGraph& g, const StopConditions& stop) {
         const NodeList nodes = g.everyone();
         const auto sources = *sampled_source_indices(nodes.size(), std::nullopt);
         return outcome_of(closeness_centrality(g.graph(), nodes, std::nullopt, true, sources, stop));
       }},
  };
}

TEST(StopConditions, PassedDeadlineOrCancelStopsTheFirstIterationOrSource) {
  std::atomic<bool> cancelled{true};
  const StopConditions passed{steady_clock::now() - std::chrono::seconds(1), nullptr};
  const StopConditions cancel{std::nullopt, &cancelled};
  for (const std::uint32_t n : {3u, 5000u}) {  // 5000: the runs on the pool
    CentralityGraph g(n);
    // Links the nodes into one chain of n - 1 edges, so there is real work to do when nothing
    // stops the run.
    for (std::uint32_t i = 0; i + 1 < n; ++i) g.link(i, i + 1);
    for (const auto& [name, run] : runs_checking_first()) {
      SCOPED_TRACE(::testing::Message() << name << " over " << n);
      for (const StopConditions& stop : {passed, cancel}) {
        const auto stopped = run(g, stop);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), algorithm_timeout_err());
      }
      // The same graph without conditions must succeed, which shows that the errors above came
      // from the stop conditions and not from the input.
      EXPECT_TRUE(run(g, StopConditions{}));
    }
  }
  CentralityGraph g(3);
  // With no iterations allowed none begins, so the passed deadline is not looked at and the run
  // succeeds.
  EXPECT_TRUE(pagerank(g.graph(), g.everyone(), std::nullopt, {.max_iterations = 0}, passed));
}

TEST(StopConditions, EdgeWalksCheckAfterEvery1048576thEdge) {
  const StopConditions passed{steady_clock::now() - std::chrono::seconds(1), nullptr};
  CentralityGraph g(2);
  // One edge short of 1,048,576. The edges alternate between 0 to 1 and 1 to 0, so two nodes carry
  // them all.
  for (std::uint32_t e = 0; e < 1'048'575; ++e) g.link(e % 2, 1 - e % 2);
  // Both lambdas hold the graph by reference and ask it for graph() on each call, so the second
  // round of calls sees the edge added in between.
  const auto degree = [&] { return outcome_of(degree_centrality(g.graph(), g.everyone(), std::nullopt, true, passed)); };
  const auto adjacency = [&] {
    const auto built = build_scoped_adjacency_over(g.graph(), g.everyone(), std::nullopt, passed);
    return built ? std::expected<void, std::string>{} : std::unexpected(built.error());
  };
  EXPECT_TRUE(degree());
  EXPECT_TRUE(adjacency());
  // The self-loop is edge 1,048,576 and brings both walks to their first check, where the deadline
  // has long passed.
  g.link(0, 0);
  for (const auto& stopped : {degree(), adjacency()}) {
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), algorithm_timeout_err());
  }
}

}  // namespace
}  // namespace ombrel::graph::algorithms
