/*
 * Runs one search request through the matching graph algorithm and converts the answers to
 * `FoundPath`. A request for one path uses the general search with options, while a request for
 * all paths has separate directed and undirected routes. An empty answer is ambiguous, so it is
 * checked against the deadline and cancel state before being reported as no path.
 */
#include "ombrel/graph/languages/cypher/executor/match_execution/shortest_path_search.hpp"

#include "ombrel/graph/algorithms/shortest_paths.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::match_execution {
namespace {

using algorithms::PathResult;

std::vector<PathResult> run_search(const CypherExecutor& executor, const ShortestPathSearch& search) {
  const algorithms::StopConditions stop{executor.deadline, executor.cancel};
  std::optional<std::vector<std::string>> types;
  // A null pointer leaves the optional empty, which stands for every type. The move below is
  // harmless to the later calls because that branch always returns.
  if (search.types != nullptr) types = *search.types;
  if (!search.all) {
    const algorithms::PathOptions options{
        .connection_types = std::move(types),
        .node_types = std::nullopt,
        .stop = stop,
        .direction = search.directed ? algorithms::PathDirection::kOutgoing : algorithms::PathDirection::kBoth};
    auto found = algorithms::shortest_path(executor.graph, search.from, search.to, options);
    return found ? std::vector<PathResult>{std::move(*found)} : std::vector<PathResult>{};
  }
  if (search.directed) return algorithms::all_shortest_paths_directed(executor.graph, search.from, search.to, types, stop);
  // The guard must be a named variable so that it lives until the search has returned.
  const auto guard = executor.graph.backend.begin_query();
  return algorithms::all_shortest_paths_impl(executor.graph, search.from, search.to, types, stop, false);
}

}  // namespace

std::expected<std::vector<FoundPath>, std::string> find_shortest_paths(const CypherExecutor& executor,
                                                                       const ShortestPathSearch& search) {
  std::vector<PathResult> results = run_search(executor, search);
  // A stopped search answers as if there were no path; the stop is reported here.
  if (results.empty()) {
    // A search that did find paths is not checked again, so its results are kept even if the
    // deadline has passed since.
    if (auto stop = check_interrupt(executor.interrupt_context()); !stop) return std::unexpected(stop.error());
  }
  std::vector<FoundPath> found;
  found.reserve(results.size());
  for (PathResult& result : results) found.push_back({std::move(result.path), result.cost});
  return found;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
