// A large write whose k-th allocation fails is rolled back to the graph exactly as it was.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "failing_allocations.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using dir_graph::DirGraph;

constexpr const char* kLargeWrite =
    "UNWIND range(1, 20000) AS i CREATE (t:Track {id: 1000 + i, code: 1000 + i, title: 'new ' + toString(i), bpm: i % 90}) "
    "CREATE (t)-[:BY]->(:Artist {id: 100000 + i, name: 'artist ' + toString(i)})";

void run(DirGraph& graph, const char* text) {
  const auto outcome = execute_mut(graph, text, ExecuteOptions{});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
}

// Nodes, relationships and an index to restore: two labels, one with an indexed property.
DirGraph before_the_write() {
  DirGraph graph;
  run(graph, "CREATE INDEX FOR (t:Track) ON (t.code)");
  run(graph, "UNWIND range(1, 500) AS i CREATE (:Track {id: i, code: i, title: 'old ' + toString(i), bpm: i % 120})");
  run(graph, "UNWIND range(1, 50) AS i CREATE (:Artist {id: 90000 + i, name: 'old artist ' + toString(i)})");
  run(graph, "MATCH (t:Track), (a:Artist) WHERE t.id % 50 = a.id % 50 CREATE (t)-[:BY]->(a)");
  return graph;
}

// Every node in the order its label lists it, with all it holds, every relationship, and what
// an indexed lookup finds.
std::string contents(const DirGraph& graph) {
  std::string text = fmt::format("{} nodes {} edges\n", graph.backend.node_count(), graph.backend.edge_count());
  const char* reads[] = {
      "MATCH (t:Track) RETURN t.id, t.title, t.bpm",
      "MATCH (a:Artist) RETURN a.id, a.name",
      "MATCH (t:Track)-[r:BY]->(a:Artist) RETURN t.id, a.id ORDER BY t.id, a.id",
      "MATCH (t:Track) WHERE t.code = 250 RETURN t.title",
      "MATCH (t:Track) WHERE t.code = 1250 RETURN t.title",
  };
  for (const char* read : reads) {
    const auto outcome = execute_read(graph, read, ExecuteOptions{});
    if (!outcome) return outcome.error().message();
    for (const auto& row : outcome->result.rows) {
      for (const auto& value : row) text += datatypes::debug_string(value) + " ";
      text += "\n";
    }
  }
  return text;
}

// How many allocations the write makes on this thread when none fails.
std::int64_t allocations_of_the_write() {
  DirGraph graph = before_the_write();
  bool done = false;
  const std::int64_t made =
      testing::allocations_of([&] { done = execute_mut(graph, kLargeWrite, ExecuteOptions{}).has_value(); });
  EXPECT_TRUE(done);
  return made;
}

TEST(FailedAllocationRollback, TheGraphIsAsItWasWhicheverAllocationFails) {
  const std::int64_t total = allocations_of_the_write();
  ASSERT_GT(total, 20000);
  constexpr std::int64_t kPoints = 16;
  for (std::int64_t point = 1; point < kPoints; ++point) {
    // Spread over the write and off any period its allocations repeat with.
    const std::int64_t k = total * point / kPoints + point * 7;
    SCOPED_TRACE(fmt::format("allocation {} of {}", k, total));
    DirGraph graph = before_the_write();
    const std::string expected = contents(graph);
    testing::fail_allocation_after(k);
    const auto outcome = execute_mut(graph, kLargeWrite, ExecuteOptions{});
    const bool failed_there = testing::disarm_failing_allocation();
    ASSERT_TRUE(failed_there);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(contents(graph), expected);
    run(graph, "CREATE (:Track {id: 7000, code: 7, title: 'after'})");
    const auto found = execute_read(graph, "MATCH (t:Track) WHERE t.code = 7 RETURN count(t) AS n", ExecuteOptions{});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->result.rows.at(0).at(0), datatypes::Value::int64(2));
  }
}

}  // namespace
}  // namespace ombrel::graph::session
