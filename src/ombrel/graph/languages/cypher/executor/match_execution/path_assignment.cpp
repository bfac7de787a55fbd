/*
 * Binds the named paths of a MATCH in two phases. While matches become rows, the walked path of a
 * pattern is parked in `row.paths` under an internal name that carries the pattern's index.
 * `assign_paths` then runs over the finished rows, builds a path for each assignment and erases
 * the parked entries. Patterns with a range are stitched from several bindings, while fixed-length
 * ones are rebuilt from the row's nodes and relationships, with the parked path as fallback.
 * Parking must therefore come before `assign_paths`, and a path that cannot be built leaves its
 * variable unset.
 */
#include "ombrel/graph/languages/cypher/executor/match_execution/path_assignment.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"

namespace ombrel::graph::languages::cypher::executor::match_execution {
namespace {

using core::pattern_matching::EdgePattern;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PathHop;
using core::pattern_matching::PatternElement;
using Elements = std::vector<PatternElement>;

// `fixed_path_name` builds names from this prefix and `drop_kept_paths` erases by it, so both must
// keep using the same text. Pattern 2 is parked as "__fixed_path_2".
constexpr std::string_view kFixedPathPrefix = "__fixed_path_";

std::string fixed_path_name(std::size_t index) { return fmt::format("{}{}", kFixedPathPrefix, index); }

// The names of a pattern's elements in order: a node's variable (or none), a relationship's
// variable or its anonymous name.
struct NamedElements {
  std::vector<std::optional<std::string>> nodes;
  std::vector<std::string> relationships;
};

NamedElements element_names(const Elements& elements) {
  NamedElements names;
  for (std::size_t position = 0; position < elements.size(); ++position) {
    if (const auto* node = std::get_if<NodePattern>(&elements[position])) {
      names.nodes.push_back(node->variable);
    } else {
      const auto& edge = std::get<EdgePattern>(elements[position]);
      // Positions count nodes and relationships together from 0, so the nameless relationship of
      // (a)-[]->(b) sits at position 1 and is looked up as "__anon_edge_2". Nameless ranges use
      // the position without the added 1.
      names.relationships.push_back(edge.variable ? *edge.variable : fmt::format("__anon_edge_{}", position + 1));
    }
  }
  return names;
}

bool has_var_length(const Elements& elements) {
  return std::ranges::any_of(elements, [](const PatternElement& element) {
    const auto* edge = std::get_if<EdgePattern>(&element);
    return edge != nullptr && edge->var_length;
  });
}

// Walks the relationships in order, pairing relationship i with node i + 1. Any nameless or
// unbound node, or any unbound relationship, ends the attempt with none, which lets the caller try
// the walked path instead.
std::optional<PathBinding> path_from_bindings(const dir_graph::DirGraph& graph, const NamedElements& names,
                                              const ResultRow& row) {
  if (names.nodes.empty() || !names.nodes.front()) return std::nullopt;
  const std::uint32_t* start = row.nodes.get(*names.nodes.front());
  if (start == nullptr) return std::nullopt;
  // A single bound node, as in p = (a), is a valid path of zero steps.
  if (names.relationships.empty()) return PathBinding{*start, 0, {}};
  // N relationships need N + 1 nodes; otherwise `names.nodes[i + 1]` below could read past the
  // end.
  if (names.nodes.size() != names.relationships.size() + 1) return std::nullopt;
  PathBinding path{*start, 0, {}};
  for (std::size_t i = 0; i < names.relationships.size(); ++i) {
    const auto& next_name = names.nodes[i + 1];
    if (!next_name) return std::nullopt;
    const std::uint32_t* next = row.nodes.get(*next_name);
    const EdgeBinding* edge = row.relationships.get(names.relationships[i]);
    if (next == nullptr || edge == nullptr) return std::nullopt;
    const auto* stored = graph.backend.edge_weight(edge->edge);
    if (stored == nullptr) return std::nullopt;
    path.steps.push_back(PathHop{stored->conn_type, *next, edge->edge});
  }
  path.hops = static_cast<std::uint32_t>(path.steps.size());
  return path;
}

// The walked path kept for the pattern, when it has one step per relationship and passes
// through every node and relationship the row binds under the pattern's names.
std::optional<PathBinding> walked_path(const NamedElements& names, const ResultRow& row, std::size_t index) {
  const PathBinding* walked = row.paths.get(fixed_path_name(index));
  // The step count must match before the loops below, which index `steps` by pattern position.
  if (walked == nullptr || walked->steps.size() != names.relationships.size()) return std::nullopt;
  for (std::size_t i = 0; i < names.nodes.size(); ++i) {
    if (!names.nodes[i]) continue;
    const std::uint32_t* bound = row.nodes.get(*names.nodes[i]);
    // Node 0 is compared with the path's start and node i with the node reached by step i - 1, so
    // b in (a)-[r]->(b) is checked against `steps[0].node`.
    const std::uint32_t reached = i == 0 ? walked->start : walked->steps[i - 1].node;
    if (bound == nullptr || *bound != reached) return std::nullopt;
  }
  for (std::size_t i = 0; i < names.relationships.size(); ++i) {
    const EdgeBinding* bound = row.relationships.get(names.relationships[i]);
    // An unbound relationship is accepted here, while a named node that is unbound rejects the
    // path above.
    if (bound != nullptr && bound->edge != walked->steps[i].edge) return std::nullopt;
  }
  return *walked;
}

// The pattern engine binds a nameless range under its position in the pattern.
std::string range_binding_name(const EdgePattern& edge, std::size_t position) {
  return edge.variable ? *edge.variable : fmt::format("__anon_vlpath_{}", position);
}

// A pattern with ranges, stitched in order from each range's own binding and, for each single
// relationship, the next hop of the walked path; none when a part is missing or holds only its
// endpoints.
std::optional<PathBinding> stitched_path(const Elements& elements, const ResultRow& row, std::size_t index) {
  const PathBinding* walked = row.paths.get(fixed_path_name(index));
  std::size_t walked_hops = 0;
  std::optional<PathBinding> path;
  // Relationships sit at odd positions. In (a)-[r]->(b)-[*1..2]->(c), position 1 takes the first
  // walked hop and position 3 takes all steps of the range, so a range of two steps gives a path
  // of three hops.
  for (std::size_t position = 1; position < elements.size(); position += 2) {
    const auto* edge = std::get_if<EdgePattern>(&elements[position]);
    if (edge == nullptr) return std::nullopt;
    std::uint32_t from = 0;
    std::span<const PathHop> steps;
    if (edge->var_length) {
      const PathBinding* range = row.paths.get(range_binding_name(*edge, position));
      // A binding with fewer steps than hops would leave a gap in the stitched path.
      if (range == nullptr || range->steps.size() != range->hops) return std::nullopt;
      from = range->start;
      steps = range->steps;
    } else {
      if (walked == nullptr || walked_hops >= walked->steps.size()) return std::nullopt;
      from = walked->start;  // read only when this hop opens the path
      steps = std::span(walked->steps).subspan(walked_hops++, 1);
    }
    // Only the first part sets the start; later parts just append their steps.
    if (!path) path = PathBinding{from, 0, {}};
    path->steps.insert(path->steps.end(), steps.begin(), steps.end());
  }
  // Every walked hop must have been used. Leftover hops mean the walked path does not fit the
  // pattern's single relationships. A pattern made of ranges alone needs no walked path.
  if (!path || walked_hops != (walked != nullptr ? walked->steps.size() : 0)) return std::nullopt;
  path->hops = static_cast<std::uint32_t>(path->steps.size());
  return path;
}

std::optional<PathBinding> assigned_path(const dir_graph::DirGraph& graph, const Elements& elements,
                                         const NamedElements& names, const ResultRow& row, std::size_t index) {
  if (has_var_length(elements)) return stitched_path(elements, row, index);
  if (auto built = path_from_bindings(graph, names, row)) return built;
  // A lone node that could not be read from the row gets no path, even if a walked one was kept.
  if (names.relationships.empty()) return std::nullopt;
  return walked_path(names, row, index);
}

void drop_kept_paths(ResultRow& row) {
  std::erase_if(row.paths.entries, [](const auto& entry) { return entry.first.starts_with(kFixedPathPrefix); });
}

}  // namespace

bool keeps_fixed_path(const ast::MatchClause& clause, std::size_t index) {
  return std::ranges::any_of(clause.path_assignments, [&](const ast::PathAssignment& assignment) {
    return !assignment.is_shortest_path && assignment.pattern_index == index;
  });
}

void keep_fixed_path(ResultRow& row, const core::pattern_matching::PatternMatch& match, std::size_t index) {
  // Without a path nothing is parked, and later lookups under this name find null.
  if (!match.path) return;
  row.paths.insert(fixed_path_name(index), PathBinding{match.path->start,
                                                       static_cast<std::uint32_t>(match.path->hops.size()),
                                                       match.path->hops});
}

void keep_walked_path(ResultRow& row, std::size_t index) {
  if (const PathBinding* walked = row.paths.get(match_clause::kFixedPathName)) {
    // `walked` points into `row.paths`, the container about to be changed, so the value is copied
    // out before the insert.
    PathBinding copy = *walked;
    row.paths.insert(fixed_path_name(index), std::move(copy));
  }
}

std::expected<void, std::string> assign_paths(const CypherExecutor& executor, const ast::MatchClause& clause,
                                              std::vector<ResultRow>& rows) {
  // The references point into the clause, which outlives the call. The names are built once per
  // assignment rather than again for every row.
  struct Assignment {
    const std::string& variable;
    const Elements& elements;
    NamedElements names;
    std::size_t index;
  };
  std::vector<Assignment> assignments;
  for (const ast::PathAssignment& assignment : clause.path_assignments) {
    // An index past the last pattern is skipped silently, unlike in the shortest path code, which
    // reports an error.
    if (assignment.is_shortest_path || assignment.pattern_index >= clause.patterns.size()) continue;
    const Elements& elements = clause.patterns[assignment.pattern_index].elements;
    if (elements.empty()) continue;
    assignments.push_back({assignment.variable, elements, element_names(elements), assignment.pattern_index});
  }
  if (assignments.empty()) return {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // On an interrupt the rows before this one are already bound and the rest are untouched.
    if (auto stop = executor.check_interrupt_periodic(i); !stop) return stop;
    ResultRow& row = rows[i];
    for (const Assignment& assignment : assignments) {
      auto path = assigned_path(executor.graph, assignment.elements, assignment.names, row, assignment.index);
      if (path) row.paths.insert(assignment.variable, std::move(*path));
    }
    // Must follow the whole inner loop, because several assignments may read the parked paths of
    // the same row.
    drop_kept_paths(row);
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
