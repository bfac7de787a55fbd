#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/memory_size.hpp"
#include "common/support/child_process.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

constexpr const char* kChildQuery = "OMBREL_MEMORY_CHILD_QUERY";
constexpr const char* kChildGraph = "OMBREL_MEMORY_CHILD_GRAPH";
constexpr std::uint64_t kAddressSpaceKiB = 2'000'000;  // what `ulimit -v 2000000` allows

// `nodes` P nodes on a ring with as many chords again, each node joined to the one a third
// of the way round: every pair of nodes is joined by a great many paths.
DirGraph ringed_graph(std::uint32_t nodes) {
  DirGraph graph;
  for (std::uint32_t i = 0; i < nodes; ++i) dir_graph::testing::add_node(graph, "P", Value::int64(i));
  for (std::uint32_t i = 0; i < nodes; ++i) {
    dir_graph::testing::add_edge(graph, i, (i + 1) % nodes, "R");
    dir_graph::testing::add_edge(graph, i, (i + nodes / 3) % nodes, "R");
  }
  return graph;
}

// A `side` by `side` grid of P nodes, each joined to its right and lower neighbour: far corners
// are joined by a great many shortest paths.
DirGraph grid_graph(std::uint32_t side) {
  DirGraph graph;
  for (std::uint32_t i = 0; i < side * side; ++i) dir_graph::testing::add_node(graph, "P", Value::int64(i));
  for (std::uint32_t i = 0; i < side * side; ++i) {
    if ((i + 1) % side != 0) dir_graph::testing::add_edge(graph, i, i + 1, "R");
    if (i + side < side * side) dir_graph::testing::add_edge(graph, i, i + side, "R");
  }
  return graph;
}

// The graph a child names: "ring N" or "grid SIDE".
DirGraph named_graph(std::string_view name) {
  const std::uint32_t size = static_cast<std::uint32_t>(std::atoi(name.substr(5).data()));
  return name.starts_with("grid") ? grid_graph(size) : ringed_graph(size);
}

std::string error_of(const std::expected<ExecuteOutcome, datatypes::OmError>& outcome) {
  return outcome ? std::string() : outcome.error().message();
}

// Runs this binary's child test in a fresh process with `query` over the graph `graph` names;
// the child's exit status as waitpid gives it.
int run_limited_child(const std::string& query, const std::string& graph) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setenv(kChildQuery, query.c_str(), 1);
    setenv(kChildGraph, graph.c_str(), 1);
    execl("/proc/self/exe", "ombrel_tests", "--gtest_filter=QueryMemoryChild.RunsUnderTheAddressSpaceLimit",
          nullptr);
    std::_Exit(3);
  }
  return common::testing::wait_for_child(child, "the limited query's child process", std::chrono::seconds(300))
      .value_or(-1);
}

TEST(QueryMemoryChild, RunsUnderTheAddressSpaceLimit) {
  const char* query = std::getenv(kChildQuery);
  if (query == nullptr) {
    GTEST_SKIP() << "runs only as the child of QueryMemory";
  }
  DirGraph graph = named_graph(std::getenv(kChildGraph));
  // The limit counts from what this process already maps, so that the query has 2 GB of its own.
  const rlim_t limit = ::common::testing::mapped_address_space_bytes() + kAddressSpaceKiB * 1024;
  const rlimit address_space{limit, limit};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &address_space), 0);
  ExecuteOptions options;
  options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto refused = execute_read(graph, query, options);
  ASSERT_FALSE(refused) << "the query finished within 2 GB";
  const std::string text = refused.error().message();
  std::printf("refused: %s\n", text.c_str());
  EXPECT_TRUE(text.find("Query ran out of memory while executing") != std::string::npos ||
              text.find("Query used more than") != std::string::npos ||
              text.find("exceeding the safety ceiling") != std::string::npos)
      << text;
  const auto after = execute_read(graph, "MATCH (n:P) RETURN count(n) AS n", ExecuteOptions{});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(datatypes::debug_string(after->result.rows.at(0).at(0)),
            datatypes::debug_string(Value::int64(static_cast<std::int64_t>(graph.backend.node_count()))));
}


TEST(QueryMemory, AQueryPastTheAddressSpaceIsAnErrorNeverASignal) {
  if (!::common::testing::kAddressSpaceCanBeLimited) GTEST_SKIP() << "an address-space limit cannot hold under the sanitizers";
  struct Case {
    const char* query;
    const char* graph;
  };
  const Case cases[] = {
      {"MATCH p = (a)-[*..1000]-(b) RETURN count(p)", "ring 300"},
      {"MATCH (a:P), (b:P), (c:P), (d:P) RETURN a.k, b.k, c.k, d.k", "ring 90"},
      {"RETURN size(reduce(s = 'x', i IN range(1, 40) | s + s)) AS n", "ring 90"},
      {"RETURN size(reduce(l = [1], i IN range(1, 30) | l + l)) AS n", "ring 90"},
      {"RETURN size([i IN range(1, 3000) | [j IN range(1, 3000) | 'a string of two hundred bytes, made for every "
       "item of the inner list, so that nine million of them hold more than the address space leaves for "
       "the query to build; ' + toString(j)]]) AS n",
       "ring 90"},
      {"MATCH p = allShortestPaths((a)-[*..100000]-(b)) RETURN count(p)", "grid 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const int status = run_limited_child(c.query, c.graph);
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST(QueryMemory, TheBudgetNamesItselfAndTheClause) {
  DirGraph graph = ringed_graph(60);
  ExecuteOptions options;
  options.max_memory_mb = 64;
  const auto refused = execute_read(graph, "MATCH (a:P), (b:P), (c:P), (d:P) RETURN a, b, c, d", options);
  ASSERT_FALSE(refused) << "12,960,000 rows within 64 MiB";
  EXPECT_TRUE(error_of(refused).starts_with("Cypher execution error: Query used more than 64 MiB while executing "))
      << error_of(refused);
  EXPECT_TRUE(error_of(refused).ends_with(", exceeding its memory budget of 64 MiB. Narrow the query (add a LIMIT, "
                                          "filter with a WHERE, or return a count instead of the rows), or raise "
                                          "max_memory_mb."))
      << error_of(refused);
  const auto after = execute_read(graph, "MATCH (a:P) RETURN count(a)", ExecuteOptions{});
  ASSERT_TRUE(after) << after.error().message();
}

// A bomb and small statements at once in one process: the bomb is refused by its own budget,
// and each small statement, under a budget far below the bomb's growth, counts only its own.
TEST(QueryMemory, StatementsAtOnceCountOnlyTheirOwnGrowth) {
  DirGraph graph;
  ASSERT_TRUE(execute_mut(graph, "UNWIND range(1, 60) AS i CREATE (:P {k: i})", ExecuteOptions{}).has_value());
  ExecuteOptions bomb_options;
  bomb_options.max_memory_mb = 384;
  ExecuteOptions small_options;
  small_options.max_memory_mb = 64;
  std::atomic<bool> bomb_ended{false};
  std::string bomb_said;
  std::thread bomb([&] {
    bomb_said = error_of(execute_read(graph, "MATCH (a:P), (b:P), (c:P), (d:P) RETURN size(collect([a, b])) AS n",
                                      bomb_options));
    bomb_ended = true;
  });
  std::vector<std::string> small_said;
  while (!bomb_ended.load() || small_said.size() < 3) {
    const auto small = execute_read(graph, "MATCH (a:P), (b:P) RETURN count(DISTINCT [a.k, b.k]) AS n", small_options);
    small_said.push_back(small ? datatypes::debug_string(small->result.rows.at(0).at(0)) : error_of(small));
  }
  bomb.join();
  EXPECT_TRUE(bomb_said.find("exceeding its memory budget of 384 MiB") != std::string::npos) << bomb_said;
  for (const std::string& said : small_said) {
    EXPECT_EQ(said, datatypes::debug_string(Value::int64(3600)));
  }
}

TEST(MemoryBudget, MeasuresGrowthOverTheFirstMeasurement) {
  const core::budget::MemoryBudget roomy(1'000'000);
  const core::budget::MemoryBudget tight(16);
  ASSERT_TRUE(roomy.check_now("MATCH"));
  ASSERT_TRUE(tight.check_now("MATCH")) << "the first measurement is the baseline";
  std::vector<char> block(64u << 20, 1);  // 64 MiB, touched
  EXPECT_TRUE(roomy.check_now("MATCH"));
  const auto refused = tight.check_now("MATCH");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Query used more than 16 MiB while executing MATCH, exceeding its memory budget of 16 MiB. Narrow the "
            "query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
            "max_memory_mb.");
  EXPECT_EQ(block.back(), 1);
  EXPECT_GT(core::budget::default_memory_budget_mb(), 0u);
  EXPECT_EQ(tight.allocation_failed("MATCH RETURN"),
            "Query ran out of memory while executing MATCH RETURN: an allocation failed below its memory budget of "
            "16 MiB. Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or "
            "lower max_memory_mb.");
}

// A process that ran queries before it took an address-space limit (a forked child, a server
// that lowers its own limit) budgets the next query from what the limit leaves, and the free
// space of its heap, not from the physical memory it counted on before.
TEST(MemoryBudget, TheDefaultFollowsALimitTakenAfterTheFirstQuery) {
  if (!::common::testing::kAddressSpaceCanBeLimited) GTEST_SKIP() << "an address-space limit cannot hold under the sanitizers";
  ASSERT_GT(core::budget::default_memory_budget_mb(), 0u);
  const int status = ::common::testing::exit_status_in_child([] {
    if (!::common::testing::limit_address_space_to_room(std::uint64_t{2} << 30)) return 10;
    const std::uint64_t free_heap_mb = ::mallinfo2().fordblks >> 20;
    const std::uint64_t budget = core::budget::default_memory_budget_mb();
    return budget > 512 && budget <= 1024 + free_heap_mb / 2 + 1 ? 0 : 11;
  });
  EXPECT_EQ(status, 0) << "11: the budget is not half of the 2 GiB the limit leaves with the free heap";
}

// Under an address-space limit, a heap left mapped at its peak by a block still in use (a
// statement's large rows freed below the last block kept) is room the next statement may use:
// the budget after it is the budget before it.
TEST(MemoryBudget, TheFreeHeapUnderALimitStaysTheNextBudgets) {
  if (!::common::testing::kAddressSpaceCanBeLimited) GTEST_SKIP() << "an address-space limit cannot hold under the sanitizers";
  const int status = ::common::testing::exit_status_in_child([] {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // blocks of 1 MiB come from the heap, not mappings of their own
    if (!::common::testing::limit_address_space_to_room(std::uint64_t{2} << 30)) return 10;
    const std::uint64_t before = core::budget::default_memory_budget_mb();
    std::vector<std::vector<char>> rows;
    for (int i = 0; i < 384; ++i) rows.emplace_back(std::size_t{1} << 20, 1);  // 384 MiB on the heap
    auto pin = std::make_unique<char[]>(64);  // above them, so the heap cannot shrink below it
    rows.clear();
    const std::uint64_t after = core::budget::default_memory_budget_mb();
    return pin != nullptr && after + 16 >= before ? 0 : 11;
  });
  EXPECT_EQ(status, 0) << "11: the heap freed under the pinned block was taken from the next budget";
}

// Under an address-space limit the heap's free space is read as a statement that grew the heap
// ends, not as each statement starts: the statements after a large one walk no heap, and their
// budget is the one a fresh reading gives.
TEST(MemoryBudget, StatementsAfterALargeOneUnderALimitWalkNoHeap) {
  if (!::common::testing::kAddressSpaceCanBeLimited) GTEST_SKIP() << "an address-space limit cannot hold under the sanitizers";
  const int status = ::common::testing::exit_status_in_child([] {
    if (!::common::testing::limit_address_space_to_room(std::uint64_t{3} << 30)) return 10;
    DirGraph graph;
    const auto kept = execute_read(graph, "UNWIND range(1, 100000) AS i RETURN toString(i) AS s", {});
    const auto large = execute_read(
        graph, "UNWIND range(1, 1000000) AS i WITH i % 100000 AS k, toString(i) AS s RETURN k, collect(s) AS c", {});
    if (!kept || !large) return 12;
    const std::uint64_t walks = ::common::free_heap_walks();
    for (int i = 0; i < 50; ++i) {
      if (!execute_read(graph, "RETURN 1 AS x", {})) return 12;
    }
    if (::common::free_heap_walks() != walks) return 13;
    const std::uint64_t budget = core::budget::MemoryBudget().limit_mb();
    ::common::settle_free_heap();
    const std::uint64_t fresh = core::budget::default_memory_budget_mb();
    return budget + 16 >= fresh && fresh + 16 >= budget ? 0 : 11;
  });
  EXPECT_EQ(status, 0) << "13: a statement after the large one walked the heap; 11: its budget is not a fresh one";
}

// A step about to build a large value is weighed before it is made; small ones are counted
// until they add up. A budget the caller did not choose names no setting.
TEST(MemoryBudget, WeighsWhatAStepWillBuild) {
  const core::budget::MemoryBudget tight(64);
  ASSERT_TRUE(tight.check_now("MATCH")) << "the first measurement is the baseline";
  EXPECT_TRUE(tight.reserve_bytes(std::uint64_t{32} << 20, "range()"));
  const auto refused = tight.reserve_bytes(std::uint64_t{96} << 20, "range()");
  ASSERT_FALSE(refused) << "96 MiB was not weighed before it was made";
  EXPECT_TRUE(refused.error().starts_with("Query used more than 64 MiB while executing range(),")) << refused.error();
  std::vector<std::vector<char>> pieces;
  bool stopped = false;
  for (int i = 0; i < 8192 && !stopped; ++i) {  // 128 MiB in 16 KiB pieces, each counted
    pieces.emplace_back(16u << 10, 1);
    stopped = !tight.reserve_bytes(16u << 10, "collect()");
  }
  EXPECT_TRUE(stopped) << "the counted pieces never measured";
  EXPECT_LT(pieces.size() * (16u << 10), std::size_t{80} << 20);

  const core::budget::MemoryBudget unchosen;
  const std::string text = unchosen.allocation_failed("UNWIND");
  EXPECT_TRUE(text.ends_with("MiB. Narrow the query: add a LIMIT, filter with a WHERE, or return a count instead of "
                             "the rows."))
      << text;
}

// A statement's charges are refused once they pass its budget, whatever the process holds and
// whichever thread charged them.
TEST(MemoryBudget, ChargesPastTheBudgetAreRefusedFromAnyThread) {
  const core::budget::MemoryBudget budget(64);
  EXPECT_TRUE(budget.hold_bytes(std::uint64_t{32} << 20, "collect()"));
  std::expected<void, std::string> on_worker;
  std::thread worker([&] { on_worker = budget.hold_bytes(std::uint64_t{31} << 20, "MATCH join"); });
  worker.join();
  EXPECT_TRUE(on_worker) << "63 MiB of charges within 64 MiB";
  const auto refused = budget.hold_bytes(std::uint64_t{1} << 20, "UNWIND");
  ASSERT_FALSE(refused) << "64 MiB of charges were not refused";
  EXPECT_EQ(refused.error(),
            "Query used more than 64 MiB while executing UNWIND, exceeding its memory budget of 64 MiB. Narrow the "
            "query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
            "max_memory_mb.");
  EXPECT_EQ(budget.held_bytes(), std::uint64_t{64} << 20);
  const core::budget::MemoryBudget roomy(1024);
  EXPECT_TRUE(roomy.hold_bytes(std::uint64_t{1023} << 20, "CREATE")) << "charges are the statement's own";
}

// What another statement of the process charged for is its own growth: the resident guard of
// a small statement beside it counts only the growth no one charged for.
TEST(MemoryBudget, TheGuardLeavesOutWhatOtherStatementsCharged) {
  const core::budget::MemoryBudget small(64);
  ASSERT_TRUE(small.check_now("RETURN"));
  const core::budget::MemoryBudget large(1024);
  std::vector<std::vector<char>> kept;
  for (int i = 0; i < 32; ++i) {  // 256 MiB, touched and charged to the large statement
    kept.emplace_back(std::size_t{8} << 20, 1);
    ASSERT_TRUE(large.hold_bytes(std::uint64_t{8} << 20, "collect()"));
  }
  EXPECT_TRUE(small.check_now("RETURN")) << "the small statement was given the large one's growth";
  std::vector<char> own(std::size_t{96} << 20, 1);  // grown by the small statement, charged by none
  const auto refused = small.check_now("RETURN");
  ASSERT_FALSE(refused) << "growth no statement charged for passed the guard";
  EXPECT_TRUE(refused.error().starts_with("Query used more than 64 MiB while executing RETURN,")) << refused.error();
  EXPECT_EQ(own.back() + kept.back().back(), 2);
}

// The statm file a parent opened names the parent: a child after fork reads its own.
TEST(MemoryBudget, AChildAfterForkReadsItsOwnResidentSize) {
  ASSERT_GT(core::budget::process_resident_bytes(), 0u) << "the parent reads (and keeps open) its own";
  const int status = ::common::testing::exit_status_in_child([] {
    const std::uint64_t before = core::budget::process_resident_bytes();
    std::vector<char> block(std::size_t{128} << 20, 1);  // the child's alone: the parent waits
    const std::uint64_t after = core::budget::process_resident_bytes();
    return block.back() == 1 && after >= before + (std::uint64_t{96} << 20) ? 0 : 11;
  });
  EXPECT_EQ(status, 0) << "11: the child read a resident size that did not grow with its own memory";
}

}  // namespace
}  // namespace ombrel::graph::session
