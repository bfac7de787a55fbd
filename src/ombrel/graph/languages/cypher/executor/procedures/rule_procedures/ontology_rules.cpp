/*
 * Looks for graph data that breaks one stated rule about a relationship and turns each violation
 * into a result row. Each runner settles its string parameters and the yielded column names first,
 * so a malformed call fails before the scan starts. The scan then reports its work to the guard
 * through tick and hands it the finished rows, and any error along the way ends the call with no
 * rows, even if some had been collected. The two endpoint rules differ only in the side they
 * judge, so they share one helper; the other three walk nodes and their outgoing edges themselves.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/ontology_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_support.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/guarded_probes.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

using datatypes::Kind;
using datatypes::Value;
using storage::Direction;
using storage::GraphEdgeRef;
using storage::InternedKey;

namespace {

// The clamp must come before the cast: -1 cast straight to unsigned would be 2^64 - 1, and as a
// minimum that would flag every node. Here -1 gives 0 and 3 gives 3.
std::uint64_t at_least_zero(std::int64_t bound) { return bound <= 0 ? 0 : static_cast<std::uint64_t>(bound); }

// max as cardinality_violation reads it: an Int64, or a Float64 read leniently; none otherwise.
std::optional<std::uint64_t> upper_bound(const CallParams& params) {
  const Value* max = params.get("max");
  // The kind is tested before the number is read, because the reader below falls back to 0.
  // Without this test a missing max would act as a limit of 0 and flag each node that has a
  // matching edge.
  if (max == nullptr || !(max->is(Kind::Int64) || max->is(Kind::Float64))) return std::nullopt;
  // A negative max becomes 0, not "no limit": with max -5 only nodes without a matching edge pass.
  return at_least_zero(call_param_i64(params, "max", 0));
}

// The number of `node`'s outgoing `edge` edges, counting every edge met in `guard`.
std::expected<std::uint64_t, std::string> outgoing_count(const dir_graph::DirGraph& graph, std::uint32_t node,
                                                         InternedKey edge, RuleGuard& guard) {
  std::uint64_t count = 0;
  for (const GraphEdgeRef& out : graph.backend.edges_directed(node, Direction::Outgoing)) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    // Parallel edges to one target each add 1, so the result is a number of edges and not of
    // distinct neighbours.
    if (out.conn_type == edge) ++count;
  }
  return count;
}

// Both endpoint-type rules: the `edge` edges whose node on `side` is not of the expected type.
RuleRows endpoint_type_rows(const dir_graph::DirGraph& graph, const CallParams& params,
                            std::span<const ast::YieldItem> yield_items, RuleGuard& guard, std::string_view procedure,
                            std::string_view expected_key, ontology_procedures::EndpointSide side) {
  const auto edge = require_string_param(params, "edge", procedure);
  if (!edge) return std::unexpected(edge.error());
  const auto expected = require_string_param(params, expected_key, procedure);
  if (!expected) return std::unexpected(expected.error());
  // Both columns are required whichever side is judged, since a row shows the whole edge.
  const auto source = require_node_yield(yield_items, procedure, "source");
  if (!source) return std::unexpected(source.error());
  const auto target = require_node_yield(yield_items, procedure, "target");
  if (!target) return std::unexpected(target.error());
  // The scan takes a list of accepted type names; this rule gives it a list of one.
  const std::string accepted[] = {*expected};
  const auto pairs = ontology_procedures::scan_endpoint_mismatch(graph, *edge, accepted, side, guard);
  if (!pairs) return std::unexpected(pairs.error());
  // The scan returns bare pairs, so their number is put to the guard before any row is built from
  // them.
  if (auto kept = guard.rows(pairs->size()); !kept) return std::unexpected(kept.error());
  return ontology_procedures::endpoint_rows(*pairs, *source, *target);
}

}  // namespace

// Takes each rel_a edge in turn and asks whether its target leads back by rel_b. Only that
// direction is tested: a rel_b edge without a rel_a partner shows up only when the call is made
// with the names swapped. With the same name for both, the rule tests symmetry: 1→2 without 2→1
// gives the row (1, 2), and a self-loop satisfies itself.
RuleRows execute_inverse_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                   std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "inverse_violation";
  const auto rel_a = require_string_param(params, "rel_a", kProcedure);
  if (!rel_a) return std::unexpected(rel_a.error());
  const auto rel_b = require_string_param(params, "rel_b", kProcedure);
  if (!rel_b) return std::unexpected(rel_b.error());
  const auto name_a = require_node_yield(yield_items, kProcedure, "a");
  if (!name_a) return std::unexpected(name_a.error());
  const auto name_b = require_node_yield(yield_items, kProcedure, "b");
  if (!name_b) return std::unexpected(name_b.error());
  const InternedKey key_a = InternedKey::from_name(*rel_a);
  const InternedKey key_b = InternedKey::from_name(*rel_b);
  std::vector<ResultRow> rows;
  for (const std::uint32_t a : graph.backend.node_indices()) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    for (const GraphEdgeRef& out : graph.backend.edges_directed(a, Direction::Outgoing)) {
      if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
      if (out.conn_type != key_a) continue;
      // The search back runs from b to a and can itself fail. Failure and "no such edge" are
      // different outcomes, so the error is tested first and the answer after it.
      const auto matched = leads_to(graph, out.target, a, key_b, guard);
      if (!matched) return std::unexpected(matched.error());
      if (*matched) continue;
      ResultRow row;
      row.nodes.insert(*name_a, a);
      row.nodes.insert(*name_b, out.target);
      if (auto kept = guard.append(rows, std::move(row)); !kept) return std::unexpected(kept.error());
    }
  }
  // The total goes to the guard once more, also when the loops appended nothing.
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

// For each a, collects its direct successors and then follows each of them one more step. With
// edges 1→2, 2→3, 2→4 and 1→4, the successors of 1 are 2 and 4; the chain 1→2→3 has no edge 1→3
// and gives the row (1, 2, 3), while 1→2→4 is covered by 1→4 and gives none.
RuleRows execute_transitivity_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                        std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "transitivity_violation";
  const auto rel = require_string_param(params, "rel", kProcedure);
  if (!rel) return std::unexpected(rel.error());
  const auto name_a = require_node_yield(yield_items, kProcedure, "a");
  if (!name_a) return std::unexpected(name_a.error());
  const auto name_b = require_node_yield(yield_items, kProcedure, "b");
  if (!name_b) return std::unexpected(name_b.error());
  const auto name_c = require_node_yield(yield_items, kProcedure, "c");
  if (!name_c) return std::unexpected(name_c.error());
  const InternedKey key = InternedKey::from_name(*rel);
  std::vector<ResultRow> rows;
  // a's direct successors: the set answers "is there an a→c edge", the list keeps the order in
  // which a's edges first reach each b, so that the rows come out the same on every run.
  std::unordered_set<std::uint32_t> direct;
  std::vector<std::uint32_t> successors;
  for (const std::uint32_t a : graph.backend.node_indices()) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    // Both containers are reused from node to node and must be emptied together. A target left in
    // the set would hide a missing edge, and one left in the list would start a chain that a does
    // not have.
    direct.clear();
    successors.clear();
    for (const GraphEdgeRef& out : graph.backend.edges_directed(a, Direction::Outgoing)) {
      if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
      // The type test comes first, so other edge types never enter the set. The insert succeeds
      // only for a new target, so parallel a→b edges expand b once.
      if (out.conn_type == key && direct.insert(out.target).second) successors.push_back(out.target);
    }
    for (const std::uint32_t b : successors) {
      for (const GraphEdgeRef& out : graph.backend.edges_directed(b, Direction::Outgoing)) {
        if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
        const std::uint32_t c = out.target;
        // Skips chains that return to a and loops on b. If a has a loop on itself, b can be a;
        // each c is then already in the direct set, so that case adds no rows.
        if (out.conn_type != key || c == a || c == b || direct.contains(c)) continue;
        ResultRow row;
        row.nodes = Bindings<std::uint32_t>::with_capacity(3);
        row.nodes.insert(*name_a, a);
        row.nodes.insert(*name_b, b);
        row.nodes.insert(*name_c, c);
        if (auto kept = guard.append(rows, std::move(row)); !kept) return std::unexpected(kept.error());
      }
    }
  }
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

// Counts the matching edges of each node of the type, one node at a time. Nodes without such an
// edge are visited too, which is how a minimum of 1 finds them.
RuleRows execute_cardinality_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                       std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "cardinality_violation";
  const auto type = require_string_param(params, "type", kProcedure);
  if (!type) return std::unexpected(type.error());
  const auto edge = require_string_param(params, "edge", kProcedure);
  if (!edge) return std::unexpected(edge.error());
  const std::uint64_t min = at_least_zero(call_param_i64(params, "min", 0));
  const std::optional<std::uint64_t> max = upper_bound(params);
  const auto node_name = require_node_yield(yield_items, kProcedure, "node");
  if (!node_name) return std::unexpected(node_name.error());
  const auto count_name = require_node_yield(yield_items, kProcedure, "count");
  if (!count_name) return std::unexpected(count_name.error());
  const auto nodes = type_indices(graph, *type);
  if (!nodes) return std::unexpected(nodes.error());
  const InternedKey key = InternedKey::from_name(*edge);
  std::vector<ResultRow> rows;
  for (const std::uint32_t node : *nodes) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    const auto count = outgoing_count(graph, node, key, guard);
    if (!count) return std::unexpected(count.error());
    // Both bounds are inclusive. With min 1 and max 2, counts 0 and 3 give rows while 1 and 2
    // pass; with neither bound given no node fails, and with min above max each node does.
    if (*count >= min && (!max || *count <= *max)) continue;
    ResultRow row = make_node_row(*node_name, node);
    row.projected.insert(*count_name, Value::int64(static_cast<std::int64_t>(*count)));
    if (auto kept = guard.append(rows, std::move(row)); !kept) return std::unexpected(kept.error());
  }
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

// Judges the start of each edge; the target is reported but not tested.
RuleRows execute_type_domain_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                       std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  return endpoint_type_rows(graph, params, yield_items, guard, "type_domain_violation", "expected_source",
                            ontology_procedures::EndpointSide::Source);
}

// Judges the end of each edge; the source is reported but not tested.
RuleRows execute_type_range_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                      std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  return endpoint_type_rows(graph, params, yield_items, guard, "type_range_violation", "expected_target",
                            ontology_procedures::EndpointSide::Target);
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
