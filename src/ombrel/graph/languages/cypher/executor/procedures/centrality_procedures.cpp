/*
 * Turns a procedure name into an algorithm, runs it over the graph and shapes the answer into rows
 * for the YIELD items. The table entry found for the name decides the path: a Scores value goes
 * through run_centrality and centrality_to_rows, a Detection value through run_community and
 * community_result_to_rows. The storage query is held only while the algorithm runs, and the rows
 * are built from its result afterwards. Failures travel back as text at every step, and no state
 * survives between calls.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/centrality_procedures.hpp"

#include <optional>
#include <variant>

#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using algorithms::CentralityResult;
using algorithms::CommunityRun;
using algorithms::ConnectionNames;
using algorithms::StopConditions;
using datatypes::Kind;
using datatypes::Value;

// The split follows the result type, not the family of algorithm: these give a CentralityResult
// per node, the Detection values give a CommunityRun. An algorithm in the wrong enum would reach
// the wrong row builder.
enum class Scores { kPageRank, kBetweenness, kDegree, kCloseness };
enum class Detection { kLouvain, kLeiden, kLabelPropagation };
using Algorithm = std::variant<Scores, Detection>;

struct NamedAlgorithm {
  std::string_view name;
  Algorithm algorithm;
};
// Aliases are separate entries with the same value, so a new spelling needs only a new line here.
// A new algorithm also needs an enumerator and a branch in run_centrality or run_community.
constexpr NamedAlgorithm kAlgorithms[] = {
    {"pagerank", Scores::kPageRank},
    {"betweenness", Scores::kBetweenness},
    {"betweenness_centrality", Scores::kBetweenness},
    {"degree", Scores::kDegree},
    {"degree_centrality", Scores::kDegree},
    {"closeness", Scores::kCloseness},
    {"closeness_centrality", Scores::kCloseness},
    {"louvain", Detection::kLouvain},
    {"louvain_communities", Detection::kLouvain},
    {"leiden", Detection::kLeiden},
    {"leiden_communities", Detection::kLeiden},
    {"label_propagation", Detection::kLabelPropagation},
};

// Compares exactly, case included, so the name must arrive lower-cased: "pagerank" is found,
// "PageRank" gives nullopt and ends as the dispatcher's routing error.
std::optional<Algorithm> algorithm_named(std::string_view name) {
  for (const NamedAlgorithm& entry : kAlgorithms) {
    if (entry.name == name) return entry.algorithm;
  }
  return std::nullopt;
}

// Only a Boolean turns normalisation off; any other kind keeps the default.
bool normalized_param(const CallParams& params) {
  const Value* value = params.get("normalized");
  return value == nullptr || !value->is(Kind::Boolean) || value->as_boolean();
}

// The view borrows the item's own text, so it must not outlive the YIELD item.
std::string_view output_name(const ast::YieldItem& item) { return item.alias ? *item.alias : item.name; }

// --- The runs ---

std::expected<std::vector<CentralityResult>, std::string> run_centrality(Scores algorithm,
                                                                         const dir_graph::DirGraph& graph,
                                                                         const CallParams& params,
                                                                         const algorithms::NodeSet* scope,
                                                                         const StopConditions& stop) {
  const algorithms::NodeList nodes = algorithms::scoped_node_set(graph, scope);
  const algorithms::ConnectionKeys keys = algorithms::connection_keys_of(call_param_string_list(params, "connection_types"));
  const bool normalized = normalized_param(params);
  const std::optional<std::uint64_t> sample_size = call_param_opt_usize(params, "sample_size");
  // Stays empty for PageRank and degree, which take no sources; a sample_size given to those two
  // is read but has no effect and raises no error.
  std::vector<std::uint32_t> sources;
  if (algorithm == Scores::kBetweenness || algorithm == Scores::kCloseness) {
    auto sampled = algorithms::sampled_source_indices(nodes.size(), sample_size);
    if (!sampled) return std::unexpected(std::move(sampled.error()));
    sources = std::move(*sampled);
  }
  // Comes after the sampling step on purpose of order: a sample_size that is refused fails even
  // when there are no nodes, while a valid call on an empty node list gives an empty result
  // without entering an algorithm.
  if (nodes.empty()) return std::vector<CentralityResult>{};
  switch (algorithm) {
    case Scores::kPageRank: {
      const algorithms::PageRankOptions options{call_param_f64(params, "damping_factor", 0.85),
                                                call_param_usize(params, "max_iterations", 100),
                                                call_param_f64(params, "tolerance", 0.000001)};
      return algorithms::pagerank(graph, nodes, keys, options, stop);
    }
    case Scores::kBetweenness:
      return algorithms::betweenness_centrality(graph, nodes, keys, normalized, sample_size, sources, stop);
    case Scores::kCloseness:
      return algorithms::closeness_centrality(graph, nodes, keys, normalized, sources, stop);
    // Breaks out to the return below the switch, which gives the function a return on every path
    // while the switch itself needs no default case.
    case Scores::kDegree:
      break;
  }
  return algorithms::degree_centrality(graph, nodes, keys, normalized, stop);
}

// The stop conditions are taken by value, so dropping the deadline for one run leaves the caller's
// copy as it was.
CommunityRun run_community(Detection algorithm, const dir_graph::DirGraph& graph, const CallParams& params,
                           const algorithms::NodeSet* scope, StopConditions stop, bool skip_deadline) {
  const ConnectionNames types = call_param_string_list(params, "connection_types");
  // Label propagation returns before the deadline can be dropped, so skip_deadline has no effect
  // on it. It reads max_iterations, which the other two ignore, and takes neither resolution nor
  // weight_property.
  if (algorithm == Detection::kLabelPropagation) {
    return algorithms::propagate_labels(graph, call_param_usize(params, "max_iterations", 100), types,
                                        scope, stop);
  }
  // A relaxed run may outlast the deadline, never a cancellation.
  if (skip_deadline) stop.deadline.reset();
  const double resolution = call_param_f64(params, "resolution", 1.0);
  const std::optional<std::string> weight = call_param_opt_string(params, "weight_property");
  if (algorithm == Detection::kLouvain) {
    return algorithms::louvain_levels(graph, resolution, weight, types, scope, stop);
  }
  return algorithms::leiden_levels(graph, resolution, weight, types, scope, stop);
}

}  // namespace

std::expected<std::vector<ResultRow>, std::string> execute_centrality_procedure(
    const CypherExecutor& executor, std::string_view name, const CallParams& params,
    const algorithms::NodeSet* scope, bool skip_deadline, std::span<const ast::YieldItem> yield_items) {
  const std::optional<Algorithm> algorithm = algorithm_named(name);
  if (!algorithm) return std::unexpected("non-centrality procedure routed to centrality dispatcher: " + std::string(name));
  const StopConditions stop{executor.deadline, executor.cancel};
  if (const auto* scores = std::get_if<Scores>(&*algorithm)) {
    // Declared outside the block so that the result outlives the query, whose scope ends before
    // any row is built.
    std::expected<std::vector<CentralityResult>, std::string> results;
    {
      const auto query = executor.graph.backend.begin_query();
      results = run_centrality(*scores, executor.graph, params, scope, stop);
    }
    if (!results) return std::unexpected(std::move(results.error()));
    return centrality_to_rows(executor, *results, yield_items);
  }
  CommunityRun result;
  {
    const auto query = executor.graph.backend.begin_query();
    result = run_community(std::get<Detection>(*algorithm), executor.graph, params, scope, stop, skip_deadline);
  }
  // The error is tested only after the query's block has closed, as in the scores branch, so
  // neither failure nor row building holds the query open.
  if (!result) return std::unexpected(std::move(result.error()));
  return community_result_to_rows(executor, *result, yield_items);
}

std::expected<std::vector<ResultRow>, std::string> centrality_to_rows(
    const CypherExecutor& executor, std::span<const algorithms::CentralityResult> results,
    std::span<const ast::YieldItem> yield_items) {
  std::vector<ResultRow> rows;
  rows.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (auto running = executor.check_interrupt_periodic(i); !running) return std::unexpected(std::move(running.error()));
    ResultRow row;
    for (const ast::YieldItem& item : yield_items) {
      // The tests are independent, not a chain over the whole row: YIELD score AS a, score AS b
      // projects the score under both names. An item with another name adds nothing to the row.
      if (item.name == "node") row.nodes.insert(output_name(item), results[i].node);
      if (item.name == "score") row.projected.insert(output_name(item), Value::float64(results[i].score));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<ResultRow>, std::string> community_result_to_rows(
    const CypherExecutor& executor, const algorithms::CommunityResult& result,
    std::span<const ast::YieldItem> yield_items) {
  const bool yields_level =
      std::any_of(yield_items.begin(), yield_items.end(), [](const ast::YieldItem& item) { return item.name == "level"; });
  // Levels are used only when asked for and present. With 10 nodes and 3 levels, YIELD node,
  // community gives 10 rows, and adding level gives 30 if every level lists all the nodes.
  const bool by_level = yields_level && !result.levels.empty();
  // Both cases become a span of assignment lists, so one loop serves them. The final assignment is
  // viewed as a span of length one without a copy; its index 0 is what a yielded level then shows.
  const std::span<const std::vector<algorithms::NodeCommunity>> sources =
      by_level ? std::span(result.levels) : std::span(&result.assignments, 1);
  std::vector<ResultRow> rows;
  // Counts rows across levels, not within one, so the interrupt checks keep their spacing. For 3
  // levels of 3000 nodes they fall at rows 0, 4096 and 8192; a count restarted for each level
  // would never reach 4096.
  std::uint64_t count = 0;
  for (std::size_t level = 0; level < sources.size(); ++level) {
    for (const algorithms::NodeCommunity& pair : sources[level]) {
      if (auto running = executor.check_interrupt_periodic(count++); !running) {
        return std::unexpected(std::move(running.error()));
      }
      ResultRow row;
      for (const ast::YieldItem& item : yield_items) {
        if (item.name == "node") row.nodes.insert(output_name(item), pair.node);
        if (item.name == "community") row.projected.insert(output_name(item), Value::int64(pair.community));
        if (item.name == "level") row.projected.insert(output_name(item), Value::int64(static_cast<std::int64_t>(level)));
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor
