/*
 * Sets up the pattern engine for one request and runs it in the form the caller needs: matches
 * collected, matches streamed to a sink, or node indices alone. All entry points build their
 * engine through engine_for, so deadline, cancellation, memory and ceiling are wired the same way
 * for each. stream_hop_ends drives the engine's single steps itself to avoid making matches, and
 * therefore has to repeat the interrupt and ceiling checks. It may gather the pairs on the query
 * pool first, but hands them to the sink on the calling thread and in candidate order.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

// One slot for each thread: engine_for reports to the observer installed on the thread that builds
// the engine.
thread_local MatchObserver* installed_observer = nullptr;

// The matches a hop makes between two checks of the interrupts and the ceiling, as the engine's
// hop checks them.
constexpr std::uint64_t kHopCheckInterval = 1024;
// The most start candidates the engine's hop expands one after another; past them it expands
// them on the query pool.
constexpr std::size_t kSequentialHopMost = 8191;
// The fewest start candidates whose hop ends are gathered on the query pool, under the parallel
// switch, before they are handed over.
constexpr std::size_t kGatheredHopLeast = 1024;
// With 8 workers there are at most 32 chunks; smaller chunks keep a run of well-connected
// candidates from becoming too large a share of the work.
constexpr std::size_t kGatherChunksPerWorker = 4;

namespace pm = core::pattern_matching;
using HopEnds = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

core::pattern_matching::PatternExecutor engine_for(const CypherExecutor& executor, const PatternRunRequest& request) {
  // Counted when the engine is built, so a call that merely finds candidates is a run too, and so
  // is a stream_hop_ends call that returns false.
  if (MatchObserver* observer = match_observer()) {
    ++observer->engine_runs;
    observer->last_limit = request.limit;
  }
  std::optional<core::budget::MatchCeiling> ceiling;
  // The ceiling stands in for a missing work budget. When the budget sets a limit the engine gets
  // no ceiling, and first_pattern_rows weighs the match count itself.
  if (!executor.budget->max_work_units()) ceiling = core::budget::MatchCeiling{std::string(request.ceiling_label)};
  return {
      .limit = request.limit,
      .distinct_target = request.dedup_var,
      .deadline = executor.deadline,
      .graph = executor.graph,
      .prebound = request.prebound,
      .params = executor.params,
      .cancel = executor.cancel,
      .excluded_targets = request.emitted_dedup_nodes,
      .ceiling = std::move(ceiling),
      .memory = &executor.budget->memory(),
      .memory_label = std::string(request.ceiling_label),
      .disk_guard = executor.graph.backend.begin_query(),
      .node_refs_only = true,
      .parallel = executor.parallel,
  };
}

// The ends of every match from `candidates`, in chunks of consecutive candidates expanded on the
// query pool and joined in candidate order: the order the walk in order makes them. None when a
// chunk failed or was interrupted, or the matches pass the engine's ceiling: the walk in order
// then meets that failure where it always has.
std::optional<HopEnds> gathered_hop_ends(const pm::PatternExecutor& engine, std::span<const std::uint32_t> candidates,
                                         const pm::EdgePattern& edge, const pm::NodePattern& last) {
  core::parallel::QueryPool* pool = core::parallel::pool();
  const std::size_t chunks = std::min(candidates.size(), core::parallel::pool_worker_count() * kGatherChunksPerWorker);
  // Rounds up so that no candidate is left over: 1,030 candidates in 32 chunks give 33 each, and
  // the last chunk starts at 1,023 and takes 7. The division needs at least one candidate, which
  // gathers_hop_ends ensures.
  const std::size_t per_chunk = (candidates.size() + chunks - 1) / chunks;
  std::atomic<std::uint64_t> made{0};
  auto parts = core::parallel::map_chunks(pool, chunks, [&](std::size_t chunk) -> std::expected<HopEnds, std::string> {
    // Rounding up can use up the candidates before the chunks run out: 1,050 candidates in 100
    // chunks of 11 are gone after chunk 95. Clamping the start and the length makes the later
    // chunks empty instead of reaching past the end.
    const std::size_t begin = std::min(chunk * per_chunk, candidates.size());
    // Scratch state that the expansion changes, so each chunk has its own and workers share none.
    pm::VisitedStamps visited;
    HopEnds ends;
    for (const std::uint32_t source : candidates.subspan(begin, std::min(per_chunk, candidates.size() - begin))) {
      if (auto failure = engine.query_interrupted()) return std::unexpected(std::move(*failure));
      auto reached = engine.expand_from_node(source, edge, last, false, 0, std::nullopt, visited);
      if (!reached) return std::unexpected(std::move(reached.error()));
      for (const auto& [node, binding] : *reached) ends.emplace_back(source, node);
      // fetch_add gives the total before this addition, so the size is added again to include it.
      // Relaxed order is enough, because chunks share nothing but the number.
      const std::uint64_t total = made.fetch_add(reached->size(), std::memory_order_relaxed) + reached->size();
      // This text reaches nobody: a failed chunk makes the whole result none, and the walk in
      // order reports the failure in its own words.
      if (engine.ceiling && total > engine.ceiling->limit) return std::unexpected(std::string("past the ceiling"));
    }
    return ends;
  });
  if (!parts) return std::nullopt;
  HopEnds joined;
  joined.reserve(made.load(std::memory_order_relaxed));
  for (const HopEnds& part : *parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

bool gathers_hop_ends(const CypherExecutor& executor, std::size_t candidates) {
  return executor.parallel && executor.graph.backend.disk() == nullptr && candidates >= kGatheredHopLeast;
}

}  // namespace

// A new observer takes the thread's slot and its destructor empties it without restoring an
// earlier one, so observers on one thread must not overlap, and each must end on the thread it
// began on.
MatchObserver::MatchObserver() { installed_observer = this; }
MatchObserver::~MatchObserver() { installed_observer = nullptr; }
MatchObserver* match_observer() { return installed_observer; }

core::pattern_matching::MatchResult run_pattern(const CypherExecutor& executor, const PatternRunRequest& request) {
  return engine_for(executor, request).execute(request.elements);
}

std::expected<void, std::string> stream_pattern(const CypherExecutor& executor, const PatternRunRequest& request,
                                                const core::pattern_matching::MatchSink& sink,
                                                const core::pattern_matching::CourseSink* course) {
  return engine_for(executor, request).execute_streamed(request.elements, sink, course);
}

std::expected<bool, std::string> stream_hop_ends(const CypherExecutor& executor, const PatternRunRequest& request,
                                                 const HopEndSink& sink) {
  const auto& first = std::get<pm::NodePattern>(request.elements[0]);
  const auto& edge = std::get<pm::EdgePattern>(request.elements[1]);
  const auto& last = std::get<pm::NodePattern>(request.elements[2]);
  // The caller must have settled all this, as stream_first_hop_ends does.
  assert(first.node_type && !edge.var_length && request.prebound.empty() && !request.limit && !request.dedup_var);
  const pm::PatternExecutor engine = engine_for(executor, request);
  auto candidates = engine.find_matching_nodes(first);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // Leaving the work to the engine is still possible here, since the sink has received nothing:
  // 8,191 candidates are taken, 8,192 are not.
  if (candidates->size() > kSequentialHopMost) return false;
  if (auto failure = engine.query_interrupted()) return std::unexpected(std::move(*failure));
  std::uint64_t made = 0;
  const auto hand = [&](std::uint32_t source, std::uint32_t node) -> std::optional<std::string> {
    // The check comes before the pair is handed over, so `made - 1` is what the sink has already
    // received. With a limit of 2,000, the pair numbered 2,048 is refused and 2,047 is reported.
    if (++made % kHopCheckInterval == 0) {
      if (auto failure = engine.query_interrupted()) return failure;
      if (engine.ceiling && made - 1 > engine.ceiling->limit) return engine.ceiling->exceeded(made - 1);
    }
    return sink(source, node);
  };
  std::optional<HopEnds> gathered;
  // If gathering gives none, the walk below starts again from the first candidate. Nothing is
  // delivered twice, because gathered pairs reach the sink after every chunk has succeeded.
  if (gathers_hop_ends(executor, candidates->size())) gathered = gathered_hop_ends(engine, *candidates, edge, last);
  if (gathered) {
    for (const auto& [source, node] : *gathered) {
      if (auto failure = hand(source, node)) return std::unexpected(std::move(*failure));
    }
  } else {
    pm::VisitedStamps visited;
    for (const std::uint32_t source : *candidates) {
      auto reached = engine.expand_from_node(source, edge, last, false, 0, std::nullopt, visited);
      if (!reached) return std::unexpected(std::move(reached.error()));
      for (const auto& [node, binding] : *reached) {
        if (auto failure = hand(source, node)) return std::unexpected(std::move(*failure));
      }
    }
  }
  // Totals between two checks are caught here: 1,500 pairs over a limit of 1,200 pass the check at
  // 1,024 and fail now, although the sink has received them all.
  if (engine.ceiling && made > engine.ceiling->limit) return std::unexpected(engine.ceiling->exceeded(made));
  // Covers the pairs since the last periodic check, so an interrupted query does not report
  // success.
  if (auto failure = engine.query_interrupted()) return std::unexpected(std::move(*failure));
  return true;
}

// Lists the end node of each hop in candidate order without merging: a node reached from two
// starts appears twice.
core::pattern_matching::NodeResult hop_reach(const CypherExecutor& executor, const PatternRunRequest& request) {
  namespace pm = core::pattern_matching;
  const auto& edge = std::get<pm::EdgePattern>(request.elements[1]);
  assert(request.elements.size() == 3 && !edge.var_length);
  const pm::PatternExecutor engine = engine_for(executor, request);
  auto candidates = engine.find_matching_nodes(std::get<pm::NodePattern>(request.elements[0]));
  if (!candidates) return candidates;
  const auto& last = std::get<pm::NodePattern>(request.elements[2]);
  pm::VisitedStamps visited;
  pm::NodeList reached;
  for (const std::uint32_t source : *candidates) {
    auto hop = engine.expand_from_node(source, edge, last, false, 0, std::nullopt, visited);
    if (!hop) return std::unexpected(std::move(hop.error()));
    for (const auto& [node, binding] : *hop) reached.push_back(node);
  }
  return reached;
}

// Reads the first element alone, which must be a node pattern; std::get throws on an edge.
core::pattern_matching::NodeResult lone_node_candidates(const CypherExecutor& executor,
                                                        const PatternRunRequest& request) {
  return engine_for(executor, request)
      .find_matching_nodes(std::get<core::pattern_matching::NodePattern>(request.elements.front()));
}

std::optional<std::uint64_t> budget_capped_limit(const CypherExecutor& executor, std::optional<std::uint64_t> wanted) {
  const std::optional<std::uint64_t> budget = executor.budget->max_work_units();
  // The largest budget is left uncapped because adding one to it would wrap to zero.
  if (!budget || *budget == UINT64_MAX) return wanted;
  // One match more than the budget lets a later check see that it was passed, where an exact cut
  // would look like a complete result. A budget of 100 gives 101: a wanted limit of 50 stays 50,
  // and 500 becomes 101.
  const std::uint64_t cap = *budget + 1;
  return wanted ? std::min(*wanted, cap) : cap;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
