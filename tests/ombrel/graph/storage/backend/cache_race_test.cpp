/*
 * Races eight threads on the cache builders of a const graph and requires them to end up with one
 * shared entry. The graph is filled before the threads start, then the helper releases them
 * together, collects the pointer each one got and asks once more after they have finished.
 */
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "backend_fixture.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

constexpr int kReaders = 8;

// A star of PLAYS edges from node 0 and a chain of LIKES edges, on the given storage.
template <class Graph>
Graph edges_graph() {
  Graph graph{StableGraph()};
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(graph.tables_mut().add_node(map_node("A", Value::int64(i), Value::null())));
  for (std::uint32_t i = 1; i < 50; ++i) {
    EXPECT_TRUE(graph.tables_mut().add_edge(0, i, edge_of("PLAYS")));
    EXPECT_TRUE(graph.tables_mut().add_edge(i - 1, i, edge_of("LIKES")));
  }
  return graph;
}

// Calls `build` on kReaders threads released together; every call must give the same entry.
template <class Build>
void expect_one_answer(Build build) {
  std::latch start(kReaders);
  // Sized up front so that each thread writes only its own slot and needs no lock; the joins below
  // make the writes visible to the checks.
  std::vector<const void*> answers(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      answers[r] = build();
    });
  }
  for (std::thread& t : readers) t.join();
  for (const void* answer : answers) EXPECT_EQ(answer, answers.front());
  EXPECT_EQ(build(), answers.front()) << "later readers see the entry that won";
}

TEST(CacheBuilders, ConcurrentPeerCountBuildsAgreeOnTheFirstInsert) {
  const MemoryGraph graph = edges_graph<MemoryGraph>();
  expect_one_answer([&]() -> const void* {
    const auto counts = graph.ensure_peer_counts_with_deadline(key("PLAYS"), std::nullopt);
    // The Incoming map is keyed by the source node, and node 0 is the source of the edges to 1
    // through 49.
    EXPECT_EQ(counts.value()->by_direction[static_cast<std::size_t>(Direction::Incoming)]->at(0), 49u);
    return counts->get();
  });
}

TEST(CacheBuilders, ConcurrentTypeIndexBuildsAgreeOnTheFirstInsert) {
  const MappedGraph graph = edges_graph<MappedGraph>();
  expect_one_answer([&]() -> const void* {
    const auto index = graph.ensure_type_index(key("LIKES"));
    // The chain edges start at nodes 0 to 48, which gives 49 distinct sources.
    EXPECT_EQ(index->source_counts.size(), 49u);
    return index.get();
  });
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
