#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

#include <cstdint>
#include <variant>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

thread_local MatchObserver* installed_observer = nullptr;

core::pattern_matching::PatternExecutor engine_for(const CypherExecutor& executor, const PatternRunRequest& request) {
  if (MatchObserver* observer = match_observer()) {
    ++observer->engine_runs;
    observer->last_limit = request.limit;
  }
  std::optional<core::budget::MatchCeiling> ceiling;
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

}  // namespace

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

core::pattern_matching::NodeResult lone_node_candidates(const CypherExecutor& executor,
                                                        const PatternRunRequest& request) {
  return engine_for(executor, request)
      .find_matching_nodes(std::get<core::pattern_matching::NodePattern>(request.elements.front()));
}

std::optional<std::uint64_t> budget_capped_limit(const CypherExecutor& executor, std::optional<std::uint64_t> wanted) {
  const std::optional<std::uint64_t> budget = executor.budget->max_work_units();
  if (!budget || *budget == UINT64_MAX) return wanted;
  const std::uint64_t cap = *budget + 1;
  return wanted ? std::min(*wanted, cap) : cap;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
