/*
 * Finds the nodes, or pairs of nodes, of one type whose surrounding edges break a rule, by putting
 * the type's node list through edge probes. Parameters and YIELD columns are checked before any
 * node is walked, so a bad call fails with its message first. The single-node rules hand node_rows
 * a predicate that says whether a node is a violation, while the two-step cycle rule builds its
 * two-column rows itself. The guard counts the edges met on the way, and an error from it ends the
 * run in place of the rows.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_rules.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/guarded_probes.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

using storage::Direction;
using storage::GraphEdgeRef;
using storage::InternedKey;

namespace {

// The directions orphan_node probes.
struct CheckedSides {
  // Both start true, so CheckedSides{} stands for 'both'.
  bool outgoing = true;
  bool incoming = true;
};

// An absent direction means both sides. The match is exact and case-sensitive, so "Out" gets the
// error and is not read as 'out'.
std::expected<CheckedSides, std::string> checked_sides(const std::optional<std::string>& direction) {
  if (!direction || *direction == "both") return CheckedSides{};
  if (*direction == "out") return CheckedSides{true, false};
  if (*direction == "in") return CheckedSides{false, true};
  return std::unexpected(
      fmt::format("CALL orphan_node: invalid direction '{}'. Use 'in', 'out', or 'both'.", *direction));
}

// Whether `node` has an edge in `direction` of `type` (any type when none), counting every
// edge met in `guard`; stops at the first.
std::expected<bool, std::string> has_matching_edge(const dir_graph::DirGraph& graph, std::uint32_t node,
                                                   Direction direction, std::optional<InternedKey> type,
                                                   RuleGuard& guard) {
  for (const GraphEdgeRef& edge : graph.backend.edges_directed(node, direction)) {
    // Ticks before the type test, so a node with thousands of edges of other types can still be
    // stopped midway.
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    if (!type || edge.conn_type == *type) return true;
  }
  return false;
}

// The parameters type and edge, read in that order.
struct TypeAndEdge {
  std::string type;
  std::string edge;
};
// With both parameters lacking, the error names `type`, because the second read is never reached.
std::expected<TypeAndEdge, std::string> type_and_edge(const CallParams& params, std::string_view procedure) {
  auto type = require_string_param(params, "type", procedure);
  if (!type) return std::unexpected(std::move(type.error()));
  auto edge = require_string_param(params, "edge", procedure);
  if (!edge) return std::unexpected(std::move(edge.error()));
  return TypeAndEdge{std::move(*type), std::move(*edge)};
}

// Both missing-edge rules: nodes of `type` without an `edge` edge in `direction`.
RuleRows missing_edge_rows(const dir_graph::DirGraph& graph, const CallParams& params,
                           std::span<const ast::YieldItem> yield_items, RuleGuard& guard, std::string_view procedure,
                           Direction direction) {
  const auto read = type_and_edge(params, procedure);
  if (!read) return std::unexpected(read.error());
  const auto name = require_node_yield(yield_items, procedure, "node");
  if (!name) return std::unexpected(name.error());
  const bool outgoing = direction == Direction::Outgoing;
  // Must come before the walk: a type that cannot stand on this side of the edge has no such
  // edges, so without the check every one of its nodes would be reported as a violation.
  if (auto side = validate_direction(*graph.connection_type_metadata, read->type, read->edge, outgoing, procedure);
      !side) {
    return std::unexpected(side.error());
  }
  const auto nodes = type_indices(graph, read->type);
  if (!nodes) return std::unexpected(nodes.error());
  // Interned once here, so the probes compare keys and not names for each edge.
  const InternedKey key = InternedKey::from_name(read->edge);
  // The probe says whether the edge exists and the rule wants its absence, so the answer is
  // flipped; an error passes through as it is.
  return node_rows(*nodes, *name, guard, [&](std::uint32_t node) -> std::expected<bool, std::string> {
    const auto found = has_matching_edge(graph, node, direction, key, guard);
    if (!found) return found;
    return !*found;
  });
}

}  // namespace

RuleRows execute_orphan_node(const dir_graph::DirGraph& graph, const CallParams& params,
                             std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "orphan_node";
  const auto type = require_string_param(params, "type", kProcedure);
  if (!type) return std::unexpected(type.error());
  const auto link_type = optional_string_param(params, "link_type", kProcedure);
  // Only a failed read stops here. An absent link_type is a success holding an empty optional,
  // which is looked at further down.
  if (!link_type) return std::unexpected(link_type.error());
  const auto direction = optional_string_param(params, "direction", kProcedure);
  if (!direction) return std::unexpected(direction.error());
  const auto sides = checked_sides(*direction);
  if (!sides) return std::unexpected(sides.error());
  const auto name = require_node_yield(yield_items, kProcedure, "node");
  if (!name) return std::unexpected(name.error());
  const auto nodes = type_indices(graph, *type);
  if (!nodes) return std::unexpected(nodes.error());
  // Left empty when no link_type is given, which has_matching_edge takes as "any type matches".
  std::optional<InternedKey> link;
  if (*link_type) link = InternedKey::from_name(**link_type);
  return node_rows(*nodes, *name, guard, [&](std::uint32_t node) -> std::expected<bool, std::string> {
    // A node is an orphan only if no checked side has a match, so the first match on either side
    // settles it. With direction 'in', a node that has outgoing edges but no incoming ones is
    // reported, since its outgoing side is skipped.
    for (const Direction side : {Direction::Outgoing, Direction::Incoming}) {
      if (!(side == Direction::Outgoing ? sides->outgoing : sides->incoming)) continue;
      const auto found = has_matching_edge(graph, node, side, link, guard);
      if (!found) return found;
      if (*found) return false;
    }
    return true;
  });
}

RuleRows execute_cycle_2step(const dir_graph::DirGraph& graph, const CallParams& params,
                             std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "cycle_2step";
  const auto read = type_and_edge(params, kProcedure);
  if (!read) return std::unexpected(read.error());
  const auto name_a = require_node_yield(yield_items, kProcedure, "node_a");
  if (!name_a) return std::unexpected(name_a.error());
  const auto name_b = require_node_yield(yield_items, kProcedure, "node_b");
  if (!name_b) return std::unexpected(name_b.error());
  const auto nodes = type_indices(graph, read->type);
  if (!nodes) return std::unexpected(nodes.error());
  // An edge may end at a node of another type, so each target is looked up here; a set avoids
  // searching the node list once per edge.
  std::unordered_set<std::uint32_t> members;
  members.reserve(nodes->size());
  members.insert(nodes->begin(), nodes->end());
  const InternedKey key = InternedKey::from_name(read->edge);
  std::vector<ResultRow> rows;
  for (const std::uint32_t a : *nodes) {
    // Counts the node itself too, so a long run of nodes without outgoing edges still reaches the
    // guard.
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    for (const GraphEdgeRef& out : graph.backend.edges_directed(a, Direction::Outgoing)) {
      if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
      const std::uint32_t b = out.target;
      // Demanding b > a drops self-loops and reports each pair from its lower end only: with 3→7
      // and 7→3, a = 3 gives the row and a = 7 skips b = 3. These cheap tests come before
      // leads_to, which has to look at the edges of b.
      if (out.conn_type != key || b <= a || !members.contains(b)) continue;
      const auto closes = leads_to(graph, b, a, key, guard);
      if (!closes) return std::unexpected(closes.error());
      if (!*closes) continue;
      ResultRow row;
      row.nodes.insert(*name_a, a);
      row.nodes.insert(*name_b, b);
      // A refused row ends the whole call, and the rows gathered so far are dropped with it.
      if (auto kept = guard.append(rows, std::move(row)); !kept) return std::unexpected(kept.error());
    }
  }
  // The final count goes to the guard even when it is zero, and a refusal here also replaces the
  // result with an error.
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

// The node is the source of the edge it lacks, so both the side check and the probe use Outgoing.
RuleRows execute_missing_required_edge(const dir_graph::DirGraph& graph, const CallParams& params,
                                       std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  return missing_edge_rows(graph, params, yield_items, guard, "missing_required_edge", Direction::Outgoing);
}

// Here the node is the target, so the side check asks about the target side and the probe walks
// incoming edges.
RuleRows execute_missing_inbound_edge(const dir_graph::DirGraph& graph, const CallParams& params,
                                      std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  return missing_edge_rows(graph, params, yield_items, guard, "missing_inbound_edge", Direction::Incoming);
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
