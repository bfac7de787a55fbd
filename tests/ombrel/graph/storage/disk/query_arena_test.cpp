#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/graph/storage/disk/query_arena.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using datatypes::Value;

NodeData record(std::int64_t id) { return NodeData{Value::int64(id), Value::null(), InternedKey{1}, {}}; }

TEST(QueryArenas, RecordsLiveUntilEveryQueryThatCouldSeeThemEnded) {
  const auto arenas = QueryArenas::create();
  auto first = std::make_unique<DiskQueryGuard>(arenas);
  (void)arenas->push_node(record(1));  // stamp 2: visible to query 1 only
  auto second = std::make_unique<DiskQueryGuard>(arenas);
  const NodeData& shared = arenas->push_node(record(2));  // stamp 3: queries 1 and 2
  EXPECT_EQ(first->query(), 1u);
  EXPECT_EQ(second->query(), 2u);
  first.reset();
  EXPECT_EQ(arenas->parked_nodes(), 1u) << "the end of query 1 frees stamps up to 2";
  EXPECT_EQ(shared.id, Value::int64(2));
  auto third = std::make_unique<DiskQueryGuard>(arenas);
  third.reset();
  EXPECT_EQ(arenas->parked_nodes(), 1u) << "a query that is not the oldest frees nothing";
  second.reset();
  EXPECT_EQ(arenas->parked_nodes(), 0u);
}

TEST(QueryArenas, RecordsParkedWithoutAQueryGoAtTheNextStart) {
  const auto arenas = QueryArenas::create();
  (void)arenas->push_node(record(1));
  (void)arenas->push_edge(EdgeData{InternedKey{2}, {}});
  EXPECT_EQ(arenas->parked_edges(), 1u);
  const DiskQueryGuard guard(arenas);
  EXPECT_EQ(arenas->parked_nodes(), 0u);
  EXPECT_EQ(arenas->parked_edges(), 0u);
  arenas->clear_records();
}

// Threads run overlapping queries; each reads back every record it parked before its query ends.
TEST(QueryArenas, RecordsOutliveOverlappingQueriesAcrossThreads) {
  const auto arenas = QueryArenas::create();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int q = 0; q < 200; ++q) {
        const DiskQueryGuard guard(arenas);
        std::vector<const NodeData*> mine;
        for (int i = 0; i < 20; ++i) mine.push_back(&arenas->push_node(record(t * 100000 + q * 100 + i)));
        const EdgeData& edge = arenas->push_edge(EdgeData{InternedKey{static_cast<std::uint64_t>(t)}, {}});
        std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
          if (!(mine[i]->id == Value::int64(t * 100000 + q * 100 + i))) ++wrong;
        }
        if (edge.conn_type.value != static_cast<std::uint64_t>(t)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(arenas->parked_nodes(), 0u) << "everything goes once no query runs";
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
