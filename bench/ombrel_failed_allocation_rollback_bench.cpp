// A 400,000-node CREATE by execute_mut whose middle allocation fails: the time from the failed
// allocation to the statement's end, which is the rollback of the half it wrote, against the
// whole statement run without a failure (the floor). Beside the figure: the rollback's growth
// from 400,000 nodes to 800,000.
// limit rollback_after_failed_allocation_vs_statement <= 2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The allocations of this binary, counted on a thread that arms the count: the one that finds
// it run out fails as a full memory would fail it, and notes when.
thread_local std::int64_t allocations_left = -1;  // below zero: not armed
thread_local Clock::time_point failed_at;

}  // namespace

void* operator new(std::size_t bytes) {
  if (allocations_left >= 0 && allocations_left-- == 0) {
    failed_at = Clock::now();
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}
// g++ takes the replacement's free for one of memory from the replaced operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using ombrel::graph::dir_graph::DirGraph;
namespace session = ombrel::graph::session;

const std::int64_t kNodes = bench_support::scaled<std::int64_t>(400'000, 4'000);
constexpr int kRounds = 3;
constexpr std::int64_t kPlenty = std::int64_t{1} << 60;

std::string create_statement(std::int64_t nodes) {
  return fmt::format("UNWIND range(1, {}) AS i CREATE (:Track {{id: i, title: 'track ' + toString(i), bpm: i % 200}})",
                     nodes);
}

struct Run {
  double seconds = 0;
  std::int64_t allocations = 0;
  bool failed = false;
  std::uint32_t nodes_after = 0;
};

// The statement on a new graph, its `fail_at`-th allocation failing (never, at kPlenty): the
// seconds from that failure to the end, or the whole statement's when none failed.
Run run(std::int64_t nodes, std::int64_t fail_at) {
  DirGraph graph;
  const std::string text = create_statement(nodes);
  const auto start = Clock::now();
  allocations_left = fail_at;
  const auto outcome = session::execute_mut(graph, text, session::ExecuteOptions{});
  const auto end = Clock::now();
  Run made{.allocations = fail_at - allocations_left, .failed = allocations_left < 0,
           .nodes_after = graph.backend.node_count()};
  allocations_left = -1;
  made.seconds = std::chrono::duration<double>(end - (made.failed ? failed_at : start)).count();
  if (outcome.has_value() == made.failed) made.nodes_after = ~0u;  // marks a run that did not do what it says
  return made;
}

void bench_rollback_after_failed_allocation_vs_statement(benchmark::State& state) {
  const Run whole = run(kNodes, kPlenty);
  const Run whole_twice = run(2 * kNodes, kPlenty);
  const Run failed = run(kNodes, whole.allocations / 2);
  if (whole.failed || whole.nodes_after != kNodes || !failed.failed || failed.nodes_after != 0) {
    state.SkipWithError("the statement or its rollback did not do what it should");
    return;
  }
  double statement = 1e9, rollback = 1e9, rollback_twice = 1e9;
  for (auto _ : state) {
    // Alternated, so that each meets the heap and the load the other met.
    for (int round = 0; round < kRounds; ++round) {
      statement = std::min(statement, run(kNodes, kPlenty).seconds);
      rollback = std::min(rollback, run(kNodes, whole.allocations / 2).seconds);
      rollback_twice = std::min(rollback_twice, run(2 * kNodes, whole_twice.allocations / 2).seconds);
    }
  }
  state.counters["FIGURE_rollback_after_failed_allocation_vs_statement"] = rollback / statement;
  state.counters["growth_twice_the_nodes"] = rollback_twice / rollback;
  state.counters["statement_ms"] = statement * 1e3;
  state.counters["rollback_ms"] = rollback * 1e3;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_rollback_after_failed_allocation_vs_statement)->Unit(benchmark::kMillisecond)->Iterations(1);
