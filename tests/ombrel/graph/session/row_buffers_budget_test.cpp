// The rows a statement's first pattern makes and the buffers ORDER BY keeps are charged to the
// statement's budget, so that they are refused by it even where the process does not grow.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/support/child_process.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

constexpr const char* kBufferRefusal =
    "Cypher execution error: Query used more than 64 MiB while executing {}, exceeding its memory budget of 64 MiB. "
    "Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
    "max_memory_mb.";

constexpr std::uint32_t kRingPNodes = 2000;
constexpr std::uint32_t kTextTNodes = 64'000;
constexpr std::size_t kTextBytes = 2048;  // 125 MiB of texts over the T nodes
constexpr std::uint32_t kQNodes = 1'000'000;  // rows of 136 bytes: 130 MiB
constexpr std::uint32_t kSNodes = 150'000;    // 19.5 MiB

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps what a statement frees in quarantine, resident, and pads every
// block: the process grows by far more than a statement holds.
constexpr bool kAllocatorIsGlibc = false;
#else
constexpr bool kAllocatorIsGlibc = true;
#endif
constexpr const char* kNotGlibc = "the process's growth follows the sanitizers' allocator, not the statement";

ExecuteOptions under_budget(std::uint64_t mb) {
  ExecuteOptions options;
  options.max_memory_mb = mb;
  return options;
}

// P nodes on a ring with as many chords again, each node joined to its next and to the one a
// third of the way round: 2^h paths of h hops leave every node. T nodes with a number k and a
// long distinct text each; 1,000,000 Q nodes and 150,000 S nodes with nothing but their ids.
DirGraph buffers_graph() {
  DirGraph graph;
  for (std::uint32_t i = 0; i < kRingPNodes; ++i) {
    dir_graph::testing::add_node(graph, "P", Value::int64(i), {{"k", Value::int64(i)}});
  }
  for (std::uint32_t i = 0; i < kRingPNodes; ++i) {
    dir_graph::testing::add_edge(graph, i, (i + 1) % kRingPNodes, "R");
    dir_graph::testing::add_edge(graph, i, (i + kRingPNodes / 3) % kRingPNodes, "R");
  }
  for (std::uint32_t i = 0; i < kTextTNodes; ++i) {
    std::string text = fmt::format("{:08}", (i * 7919u) % kTextTNodes);
    text.resize(kTextBytes, 'x');
    dir_graph::testing::add_node(graph, "T", Value::int64(kRingPNodes + i),
                                 {{"k", Value::int64(i)}, {"text", Value::string(std::move(text))}});
  }
  const std::uint32_t first_free_id = kRingPNodes + kTextTNodes;
  for (std::uint32_t i = 0; i < kQNodes; ++i) dir_graph::testing::add_node(graph, "Q", Value::int64(first_free_id + i));
  for (std::uint32_t i = 0; i < kSNodes; ++i) {
    dir_graph::testing::add_node(graph, "S", Value::int64(first_free_id + kQNodes + i));
  }
  return graph;
}

struct BufferShape {
  const char* query;
  const char* label;  // the operation the refusal names
  // The pattern engine's, for a pattern it walks: its own check may come first, as the engine
  // goes on walking after the rows are refused. Null: none.
  const char* engine_label = nullptr;
};

// Each holds far more than 64 MiB in one buffer (the rows of its first pattern, or the keys its
// ORDER BY builds and keeps), and nothing else of it comes near: the count after it keeps no
// rows.
const BufferShape kBufferShapes[] = {
    {"MATCH (q:Q) WITH q SKIP 1 RETURN count(*) AS n", "MATCH", nullptr},
    {"MATCH (a:P)-[:R*1..8]->(b:P) WITH a, b SKIP 1 RETURN count(*) AS n", "MATCH", "MATCH expansion"},
    {"MATCH p = (a:P)-[:R*1..8]->(b:P) WITH p SKIP 1 RETURN count(*) AS n", "MATCH", "MATCH expansion"},
    {"MATCH (a:P)-[:R*1..8]->(b:P) WHERE b.k >= 0 WITH a, b SKIP 1 RETURN count(*) AS n", "MATCH", "MATCH expansion"},
    {"MATCH (t:T) WITH t ORDER BY substring(t.text, 1) RETURN count(*) AS n", "ORDER BY", nullptr},
    {"MATCH (t:T) WITH t, t.k AS k ORDER BY toUpper(t.text) DESC, k SKIP 10 RETURN count(*) AS n", "ORDER BY",
     nullptr},
    {"MATCH (t:T) WITH t ORDER BY substring(t.text, 1) LIMIT 1000000 RETURN count(*) AS n", "ORDER BY", nullptr},
    {"MATCH (t:T) RETURN t.k AS k ORDER BY substring(t.text, 1) LIMIT 1000000", "ORDER BY", nullptr},
    {"MATCH (t:T) RETURN t.k AS k ORDER BY substring(t.text, 1) SKIP 5 LIMIT 1000000", "ORDER BY", nullptr},
};

// Makes the allocator keep, resident, 768 MiB it has freed, as a long-running process keeps what
// its earlier statements freed: a statement that reuses it grows the process by nothing, so
// only what it is charged for can refuse it.
void leave_freed_memory_resident() {
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  constexpr std::size_t kFreed = std::size_t{768} << 20;
  void* block = std::malloc(kFreed);
  if (block == nullptr) return;
  std::memset(block, 1, kFreed);
  std::free(block);
}

// In a child whose allocator keeps what it frees: every shape is refused under 64 MiB naming
// its buffer, and the next statement answers. The child prints what it saw and exits with 0,
// or with 10 + the shape's position.
TEST(RowBuffersBudget, FirstPatternRowsAndOrderByBuffersAreRefusedWhereTheProcessDoesNotGrow) {
  if (!kAllocatorIsGlibc) GTEST_SKIP() << kNotGlibc;
  const int status = ::common::testing::exit_status_in_child([] {
    const DirGraph graph = buffers_graph();
    int failed = 0;
    for (std::size_t i = 0; i < std::size(kBufferShapes); ++i) {
      leave_freed_memory_resident();
      const BufferShape& shape = kBufferShapes[i];
      const auto refused = execute_read(graph, shape.query, under_budget(64));
      const std::string expected = fmt::format(kBufferRefusal, shape.label);
      const std::string by_engine = shape.engine_label ? fmt::format(kBufferRefusal, shape.engine_label) : expected;
      if (refused || (refused.error().message() != expected && refused.error().message() != by_engine)) {
        std::fprintf(stderr, "%s\n  said: %s\n  not:  %s\n", shape.query,
                     refused ? "(answered)" : refused.error().message().c_str(), expected.c_str());
        if (failed == 0) failed = 10 + static_cast<int>(i);
      }
      const auto next = execute_read(graph, "MATCH (t:T) WHERE t.k < 100 RETURN count(*) AS n", under_budget(64));
      if (!next || next->result.rows.at(0).at(0) != Value::int64(100)) return 9;
    }
    return failed;
  });
  EXPECT_EQ(status, 0) << "9: the statement after a refusal failed; 10 + i: shape i was not refused by its buffer";
}

// What the first pattern's rows take is charged, and stays charged while they flow on.
TEST(RowBuffersBudget, TheFirstPatternsRowsAreChargedAsTheyAreMade) {
  const DirGraph graph = buffers_graph();
  struct Case {
    const char* query;
    std::int64_t rows;
    std::uint64_t least_bytes_per_row;  // the row's slot and its bindings' cells
  };
  const Case cases[] = {
      {"MATCH (q:Q) WITH q SKIP 0 RETURN count(*) AS n", kQNodes, 136},
      {"MATCH (a:P)-[:R*1..4]->(b:P) WITH a, b SKIP 0 RETURN count(*) AS n", 30 * kRingPNodes, 96 + 80 + 48},
      {"MATCH (a:P)-[:R*1..4]->(b:P) WHERE b.k >= 0 WITH a, b SKIP 0 RETURN count(*) AS n", 30 * kRingPNodes,
       96 + 80 + 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto outcome = execute_read(graph, c.query, ExecuteOptions{});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->result.rows.at(0).at(0), Value::int64(c.rows));
    ASSERT_NE(outcome->memory, nullptr);
    EXPECT_GE(outcome->memory->held_bytes(), static_cast<std::uint64_t>(c.rows) * c.least_bytes_per_row);
  }
}

// A sort gives back what it was charged once its rows are in order: three sorts of 47 MiB of
// keys each fit a budget of 96 MiB one after the other, and the rows after them are charged
// still. The statement after a refused one starts from nothing.
TEST(RowBuffersBudget, ChargesEndWithTheirBufferAndWithTheirStatement) {
  if (!kAllocatorIsGlibc) GTEST_SKIP() << kNotGlibc;
  const DirGraph graph = buffers_graph();
  const auto sorted = execute_read(graph,
                                   "MATCH (t:T) WHERE t.k < 24000 WITH t ORDER BY substring(t.text, 1) "
                                   "WITH t ORDER BY substring(t.text, 1) DESC WITH t ORDER BY substring(t.text, 1) "
                                   "RETURN count(*) AS n",
                                   under_budget(96));
  ASSERT_TRUE(sorted.has_value()) << sorted.error().message();
  EXPECT_EQ(sorted->result.rows.at(0).at(0), Value::int64(24000));
  EXPECT_GE(sorted->memory->held_bytes(), std::uint64_t{24000} * 136) << "the rows were given back with the sorts";
  EXPECT_LT(sorted->memory->held_bytes(), std::uint64_t{24} << 20) << "a sort's keys stayed charged";

  const auto refused = execute_read(graph, "MATCH (q:Q) WITH q SKIP 1 RETURN count(*) AS n", under_budget(64));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), fmt::format(kBufferRefusal, "MATCH"));
  // 19.5 MiB of rows, within 64 MiB only if the refused statement's charges ended with it.
  const auto next = execute_read(graph, "MATCH (s:S) WITH s SKIP 1 RETURN count(*) AS n", under_budget(64));
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(next->result.rows.at(0).at(0), Value::int64(kSNodes - 1));
}

// Keys a sort or a top-k reads from the graph share the blocks of the stored values: 125 MiB of
// stored texts are sorted under 64 MiB, and only what the sort builds is charged.
TEST(RowBuffersBudget, KeysSharedWithTheGraphAreNotChargedAgain) {
  const DirGraph graph = buffers_graph();
  const char* queries[] = {
      "MATCH (t:T) WITH t ORDER BY t.text RETURN count(*) AS n",
      "MATCH (t:T) WITH t.text AS x ORDER BY x DESC RETURN count(*) AS n",
      "MATCH (t:T) WITH t ORDER BY t.text LIMIT 1000000 RETURN count(*) AS n",
      "MATCH (t:T) RETURN count(*) AS n ORDER BY n",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const auto sorted = execute_read(graph, query, under_budget(64));
    ASSERT_TRUE(sorted.has_value()) << sorted.error().message();
    EXPECT_EQ(sorted->result.rows.at(0).at(0), Value::int64(kTextTNodes));
  }
  const auto top = execute_read(graph, "MATCH (t:T) RETURN t.k AS k ORDER BY t.text LIMIT 1000000", under_budget(64));
  ASSERT_TRUE(top.has_value()) << top.error().message();
  EXPECT_EQ(top->result.rows.size(), kTextTNodes);
}

// Statements at once, each holding rows well within its budget, though together they grow the
// process past it: each counts only its own.
TEST(RowBuffersBudget, StatementsAtOnceEachCountTheirOwnRows) {
  if (!kAllocatorIsGlibc) GTEST_SKIP() << kNotGlibc;
  const DirGraph graph = buffers_graph();
  constexpr int kStatements = 4;
  std::vector<std::string> said(kStatements);
  std::vector<std::thread> threads;
  for (int s = 0; s < kStatements; ++s) {
    threads.emplace_back([&, s] {
      // 19.5 MiB of rows each, 78 MiB together.
      const auto outcome = execute_read(graph, "MATCH (s:S) WITH s SKIP 0 RETURN count(*) AS n", under_budget(64));
      said[s] = outcome ? fmt::format("{}", outcome->result.rows.at(0).at(0).as_int64()) : outcome.error().message();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& s : said) EXPECT_EQ(s, fmt::format("{}", kSNodes));
}

}  // namespace
}  // namespace ombrel::graph::session
