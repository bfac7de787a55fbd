/*
 * Answers a MATCH on shortestPath or allShortestPaths. The pattern is first reduced to its
 * endpoints, types and direction, then endpoint pairs are taken from the input rows or, failing
 * that, from a cross product of matching graph nodes. Each pair is searched for node sequences,
 * and each sequence is expanded into concrete relationships, giving one output row per
 * relationship path. Pairs hold pointers into the input rows, so those rows must stay in place
 * until the output is built. An error in any step ends the whole clause.
 */
#include "ombrel/graph/languages/cypher/executor/match_execution/shortest_path_match.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/shortest_path_search.hpp"

namespace ombrel::graph::languages::cypher::executor::match_execution {
namespace {

using core::pattern_matching::EdgeDirection;
using core::pattern_matching::EdgePattern;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PathHop;
using core::pattern_matching::PatternElement;
using storage::InternedKey;
using Steps = std::vector<PathHop>;

constexpr std::string_view kLabel = "shortestPath";
// Limits the rows of one endpoint pair, counted across all its node sequences. Paths past the
// limit are left out without an error.
constexpr std::size_t kPathsPerPair = 256;

// Start and end follow the pattern's written order, even when the search itself runs the other
// way.
struct EndpointPair {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  const ResultRow* row = nullptr;  // null for pairs taken from the graph
};

// What the clause's pattern asks of the search.
struct ShortestShape {
  // Both nodes are references into the clause's pattern, so a shape must not outlive the clause.
  const NodePattern& start;
  const NodePattern& end;
  std::optional<std::vector<std::string>> types;
  // The same types as above in interned form: the names go to the search, the keys are compared
  // with stored edges.
  std::vector<InternedKey> type_keys;
  EdgeDirection direction = EdgeDirection::Both;
  bool zero_length = false;
};

std::expected<ShortestShape, std::string> shortest_shape(const ast::MatchClause& clause,
                                                         const ast::PathAssignment& assignment) {
  if (assignment.pattern_index >= clause.patterns.size()) {
    return std::unexpected("Invalid pattern index for shortestPath");
  }
  const auto& elements = clause.patterns[assignment.pattern_index].elements;
  // Three elements are the least that can hold a node, a relationship and a node.
  if (elements.size() < 3) return std::unexpected("shortestPath requires a pattern like (a)-[:REL*..N]->(b)");
  const auto* start = std::get_if<NodePattern>(&elements.front());
  if (start == nullptr) return std::unexpected("shortestPath pattern must start with a node");
  const auto* end = std::get_if<NodePattern>(&elements.back());
  if (end == nullptr) return std::unexpected("shortestPath pattern must end with a node");
  ShortestShape shape{*start, *end, std::nullopt, {}};
  const auto edge = std::ranges::find_if(elements, [](const PatternElement& e) { return std::holds_alternative<EdgePattern>(e); });
  // Without a relationship the defaults stay: both directions, every type and no zero-length path.
  if (edge == elements.end()) return shape;
  const auto& relationship = std::get<EdgePattern>(*edge);
  // A list of types wins over the single type. With neither, `types` stays empty and nothing is
  // filtered.
  if (relationship.connection_types) {
    shape.types = *relationship.connection_types;
  } else if (relationship.connection_type) {
    shape.types = std::vector<std::string>{*relationship.connection_type};
  }
  if (shape.types) {
    for (const std::string& name : *shape.types) shape.type_keys.push_back(InternedKey::from_name(name));
  }
  shape.direction = relationship.direction;
  // True for [*0..3], false for [*1..3] and for a plain relationship. It decides whether a pair
  // with equal endpoints gets a row.
  shape.zero_length = relationship.var_length && relationship.var_length->first == 0;
  return shape;
}

// None means the endpoints are not bound and the caller must look in the graph. The first row
// decides this for the whole input; later rows lacking either endpoint are skipped. Row order and
// repeated pairs are kept.
std::optional<std::vector<EndpointPair>> pairs_from_rows(const ShortestShape& shape, const std::vector<ResultRow>& rows) {
  if (rows.empty() || !shape.start.variable || !shape.end.variable) return std::nullopt;
  const std::string& start = *shape.start.variable;
  const std::string& end = *shape.end.variable;
  if (rows.front().nodes.get(start) == nullptr || rows.front().nodes.get(end) == nullptr) return std::nullopt;
  std::vector<EndpointPair> pairs;
  for (const ResultRow& row : rows) {
    const std::uint32_t* from = row.nodes.get(start);
    const std::uint32_t* to = row.nodes.get(end);
    if (from != nullptr && to != nullptr) pairs.push_back({*from, *to, &row});
  }
  return pairs;
}

std::expected<std::vector<EndpointPair>, std::string> pairs_from_graph(const CypherExecutor& executor,
                                                                       const ShortestShape& shape) {
  const core::pattern_matching::PatternExecutor engine{.deadline = executor.deadline,
                                                       .graph = executor.graph,
                                                       .prebound = core::pattern_matching::empty_bindings(),
                                                       .params = executor.params,
                                                       .cancel = executor.cancel,
                                                       .node_refs_only = true,
                                                       .parallel = executor.parallel};
  auto starts = engine.find_matching_nodes(shape.start);
  if (!starts) return std::unexpected(std::move(starts.error()));
  auto ends = engine.find_matching_nodes(shape.end);
  if (!ends) return std::unexpected(std::move(ends.error()));
  std::uint64_t count = 0;
  // The product is checked for overflow first, since a wrapped count could look small enough to
  // pass the row budget.
  if (__builtin_mul_overflow(std::uint64_t{starts->size()}, std::uint64_t{ends->size()}, &count)) {
    return std::unexpected(fmt::format(budget::kRowOverflowTemplate, kLabel));
  }
  // Comes before the reserve, so that 100,000 starts and 100,000 ends are judged as 10,000,000,000
  // pairs before memory is asked for them.
  if (auto checked = executor.budget->check_rows(count, kLabel); !checked) return std::unexpected(checked.error());
  std::vector<EndpointPair> pairs;
  pairs.reserve(count);
  for (const std::uint32_t from : *starts) {
    for (const std::uint32_t to : *ends) pairs.push_back({from, to, nullptr});
  }
  return pairs;
}

bool type_allowed(const ShortestShape& shape, InternedKey type) {
  // No keys means no type filter.
  return shape.type_keys.empty() || std::ranges::find(shape.type_keys, type) != shape.type_keys.end();
}

// The steps from `a` to `b` over one relationship each, in storage order, each edge once.
Steps hop_candidates(const dir_graph::DirGraph& graph, const ShortestShape& shape, std::uint32_t a, std::uint32_t b) {
  Steps candidates;
  auto collect = [&](storage::Direction direction) {
    for (const storage::GraphEdgeRef& edge : graph.backend.edges_directed(a, direction)) {
      // The far end of an edge is its target when leaving `a` and its source when arriving at `a`.
      const std::uint32_t other = direction == storage::Direction::Outgoing ? edge.target : edge.source;
      if (other != b || !type_allowed(shape, edge.conn_type)) continue;
      // A relationship from a node to itself can turn up in both scans when the direction is Both.
      if (std::ranges::any_of(candidates, [&](const PathHop& hop) { return hop.edge == edge.edge; })) continue;
      candidates.push_back(PathHop{edge.conn_type, b, edge.edge});
    }
  };
  // Both satisfies each of these two tests, so it collects outgoing edges first and incoming ones
  // second.
  if (shape.direction != EdgeDirection::Incoming) collect(storage::Direction::Outgoing);
  if (shape.direction != EdgeDirection::Outgoing) collect(storage::Direction::Incoming);
  return candidates;
}

// The relationship paths realising one node sequence, at most `cap` of them.
std::vector<Steps> realise(const dir_graph::DirGraph& graph, const ShortestShape& shape,
                           const std::vector<std::uint32_t>& nodes, std::size_t cap) {
  // Starts from one empty path, because an empty list would give the first hop nothing to extend.
  // With two edges between nodes 1 and 2 and three between 2 and 3, the list grows from 1 to 2 to
  // 6 paths, or stops at 4 when `cap` is 4.
  std::vector<Steps> partials(1);
  // Writing the bound as `i + 1` avoids unsigned wraparound for an empty sequence. If a hop has no
  // usable edge, the list empties and the result is empty.
  for (std::size_t i = 0; i + 1 < nodes.size() && !partials.empty(); ++i) {
    const Steps candidates = hop_candidates(graph, shape, nodes[i], nodes[i + 1]);
    std::vector<Steps> extended;
    for (const Steps& partial : partials) {
      for (const PathHop& hop : candidates) {
        if (extended.size() >= cap) break;
        // A relationship may appear only once in a path.
        if (std::ranges::any_of(partial, [&](const PathHop& used) { return used.edge == hop.edge; })) continue;
        Steps next = partial;
        next.push_back(hop);
        extended.push_back(std::move(next));
      }
    }
    partials = std::move(extended);
  }
  return partials;
}

std::expected<std::vector<FoundPath>, std::string> search_pair(const CypherExecutor& executor,
                                                               const ShortestShape& shape, bool all,
                                                               const EndpointPair& pair) {
  // An incoming pattern is searched as an outgoing one from its end to its start, and the nodes
  // are reversed afterwards. For (a)<-[:R]-(b) with a = 1 and b = 5, the search may find 5, 3, 1,
  // which becomes 1, 3, 5, the order `realise` expects.
  const bool incoming = shape.direction == EdgeDirection::Incoming;
  ShortestPathSearch search{.from = incoming ? pair.end : pair.start,
                            .to = incoming ? pair.start : pair.end,
                            .types = shape.types ? &*shape.types : nullptr,
                            .directed = shape.direction != EdgeDirection::Both,
                            .all = all};
  auto found = find_shortest_paths(executor, search);
  if (found && incoming) {
    for (FoundPath& path : *found) std::ranges::reverse(path.nodes);
  }
  return found;
}

}  // namespace

ResultRow shortest_path_row(const ResultRow* base, const NodePattern& start, const NodePattern& end,
                            std::uint32_t from, std::uint32_t to, const std::string& path_name, std::uint32_t hops,
                            std::vector<PathHop> steps) {
  ResultRow row = base != nullptr ? *base : ResultRow{};
  if (start.variable) row.nodes.insert(*start.variable, from);
  if (end.variable) row.nodes.insert(*end.variable, to);
  // The path records its start even when the start node has no variable.
  row.paths.insert(path_name, PathBinding{from, hops, std::move(steps)});
  return row;
}

std::expected<ResultSet, std::string> execute_shortest_path_match(const CypherExecutor& executor,
                                                                  const ast::MatchClause& clause, ResultSet input) {
  // Needs a clause with at least one path assignment, and only the first is bound here.
  const ast::PathAssignment& assignment = clause.path_assignments.front();
  auto shape = shortest_shape(clause, assignment);
  if (!shape) return std::unexpected(std::move(shape.error()));
  auto pairs = pairs_from_rows(*shape, input.rows);
  if (!pairs) {
    auto from_graph = pairs_from_graph(executor, *shape);
    if (!from_graph) return std::unexpected(std::move(from_graph.error()));
    pairs = std::move(*from_graph);
  }
  std::vector<ResultRow> rows;
  auto add_row = [&](const EndpointPair& pair, std::uint32_t hops, Steps steps) -> std::expected<void, std::string> {
    // Room is reserved before the row is built, so a spent budget stops the clause without adding
    // the row.
    if (auto room = executor.budget->reserve_rows(rows.size(), 1, kLabel); !room) return room;
    rows.push_back(shortest_path_row(pair.row, shape->start, shape->end, pair.start, pair.end, assignment.variable,
                                     hops, std::move(steps)));
    return {};
  };
  for (const EndpointPair& pair : *pairs) {
    // Equal endpoints are never searched: they give one path of zero hops if the range starts at
    // 0, and no row otherwise.
    if (pair.start == pair.end) {
      if (!shape->zero_length) continue;
      if (auto added = add_row(pair, 0, {}); !added) return std::unexpected(std::move(added.error()));
      continue;
    }
    auto found = search_pair(executor, *shape, assignment.all_shortest, pair);
    if (!found) return std::unexpected(std::move(found.error()));
    std::set<std::vector<std::uint32_t>> seen;
    std::size_t collected = 0;
    for (const FoundPath& path : *found) {
      if (collected >= kPathsPerPair) break;
      // `realise` already expands a sequence into all its parallel relationships, so a repeated
      // sequence would only repeat rows.
      if (!seen.insert(path.nodes).second) continue;
      // With 250 paths collected, allShortestPaths may add 6 more, while shortestPath takes one
      // relationship path.
      const std::size_t cap = assignment.all_shortest ? kPathsPerPair - collected : 1;
      for (Steps& steps : realise(executor.graph, *shape, path.nodes, cap)) {
        if (auto added = add_row(pair, path.hops, std::move(steps)); !added) {
          return std::unexpected(std::move(added.error()));
        }
        ++collected;
      }
    }
  }
  // Pairs without a path add no row, so their input rows vanish from the result, as an unmatched
  // MATCH requires.
  return ResultSet{std::move(rows), std::move(input.columns), std::nullopt};
}

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
