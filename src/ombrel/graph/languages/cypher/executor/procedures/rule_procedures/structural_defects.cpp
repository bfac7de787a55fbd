/*
 * Runs the rules that find self loops, parallel edges, duplicate titles or ids, and empty
 * properties. Parameters and YIELD names are checked first, so a malformed CALL fails before any
 * walk. The node rules then test each node of one type through node_rows, whereas parallel_edges
 * walks the live edges of the whole graph and counts them per pair. Each runner takes its guard by
 * value and passes it on by reference, so all steps of one call share a single visit count.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_defects.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/keyed_text_hash.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

using datatypes::Kind;
using storage::Direction;
using storage::GraphEdgeRef;
using storage::InternedKey;

namespace {

// The required String parameters `names`, read in that order; the first failure ends it.
std::expected<std::vector<std::string>, std::string> required_strings(const CallParams& params,
                                                                      std::string_view procedure,
                                                                      std::initializer_list<std::string_view> names) {
  // values[i] belongs to names[i]; callers pick the results by that position.
  std::vector<std::string> values;
  for (const std::string_view name : names) {
    auto value = require_string_param(params, name, procedure);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

// The nodes of the type named by `type` picked by `violates`, bound under the yielded name of
// `node`: the YIELD check, the type lookup, then the walk.
RuleRows type_node_rows(const dir_graph::DirGraph& graph, std::string_view type,
                        std::span<const ast::YieldItem> yield_items, std::string_view procedure, RuleGuard& guard,
                        const NodeTest& violates) {
  // The order decides which message wins when several things are wrong: a missing YIELD is
  // reported before an unknown type. `name` borrows from `yield_items` and `nodes` from the graph,
  // and both are used until the walk ends.
  const auto name = require_node_yield(yield_items, procedure, "node");
  if (!name) return std::unexpected(name.error());
  const auto nodes = type_indices(graph, type);
  if (!nodes) return std::unexpected(nodes.error());
  return node_rows(*nodes, *name, guard, violates);
}

using NodeText = std::optional<std::string> (*)(const dir_graph::DirGraph&, std::uint32_t);
// Keyed by stored texts, so crafted titles or ids cannot collide.
using TextCounts = std::unordered_map<std::string, std::uint32_t, datatypes::KeyedTextHash, std::equal_to<>>;

// Both duplicate rules: a counting pass over the type, then the members of every text counted
// twice or more.
RuleRows duplicate_rows(const dir_graph::DirGraph& graph, const CallParams& params,
                        std::span<const ast::YieldItem> yield_items, RuleGuard& guard, std::string_view procedure,
                        NodeText text_of) {
  const auto type = require_string_param(params, "type", procedure);
  if (!type) return std::unexpected(type.error());
  const auto name = require_node_yield(yield_items, procedure, "node");
  if (!name) return std::unexpected(name.error());
  const auto nodes = type_indices(graph, *type);
  if (!nodes) return std::unexpected(nodes.error());
  // Titles A, B, A count as A = 2 and B = 1, so the second pass returns the first and third nodes,
  // in index order. All members of a group are returned, not just the later ones.
  TextCounts counts;
  counts.reserve(nodes->size());
  for (const std::uint32_t node : *nodes) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    // A node without a text is left out of the counts, so several nodes with a Null title are not
    // duplicates of each other. Empty Strings do have a text and can be.
    if (auto text = text_of(graph, node)) ++counts[std::move(*text)];
  }
  // The guard goes on from the first pass, so a type of n nodes costs 2n visits.
  return node_rows(*nodes, *name, guard, [&](std::uint32_t node) -> std::expected<bool, std::string> {
    // The text is built again instead of being kept for each node; the map holds one copy per
    // distinct text.
    const auto text = text_of(graph, node);
    if (!text) return false;
    const auto found = counts.find(*text);
    return found != counts.end() && found->second >= 2;
  });
}

// One directed pair's edges of the asked type.
struct PairCount {
  std::uint32_t source;
  std::uint32_t target;
  std::uint32_t count;
};

}  // namespace

RuleRows execute_self_loop(const dir_graph::DirGraph& graph, const CallParams& params,
                           std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "self_loop";
  const auto read = required_strings(params, kProcedure, {"type", "edge"});
  if (!read) return std::unexpected(read.error());
  // The key is made from the name alone, with no lookup in the graph that could fail. An edge name
  // that nothing uses gives no rows rather than an error.
  const InternedKey key = InternedKey::from_name((*read)[1]);
  return type_node_rows(graph, (*read)[0], yield_items, kProcedure, guard,
                        [&](std::uint32_t node) -> std::expected<bool, std::string> {
                          // A self loop has the node at both ends, so the outgoing side is enough
                          // to find it. The first match ends the scan, and a node with three such
                          // loops gives one row.
                          for (const GraphEdgeRef& out : graph.backend.edges_directed(node, Direction::Outgoing)) {
                            // Edges tick as well as nodes, so the deadline and cancel flag are
                            // still polled inside one node with very many edges.
                            if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
                            if (out.target == node && out.conn_type == key) return true;
                          }
                          return false;
                        });
}

RuleRows execute_parallel_edges(const dir_graph::DirGraph& graph, const CallParams& params,
                                std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "parallel_edges";
  const auto edge = require_string_param(params, "edge", kProcedure);
  if (!edge) return std::unexpected(edge.error());
  std::string_view names[3];
  const std::string_view columns[3] = {"a", "b", "count"};
  // All three columns must be yielded, and the first one missing, in the order a, b, count, is the
  // one reported.
  for (int i = 0; i < 3; ++i) {
    const auto name = require_node_yield(yield_items, kProcedure, columns[i]);
    if (!name) return std::unexpected(name.error());
    names[i] = *name;
  }
  const InternedKey key = InternedKey::from_name(*edge);
  std::vector<PairCount> pairs;  // in the order each pair's first edge came
  std::unordered_map<std::uint64_t, std::size_t> position;  // (source, target) → index in pairs
  // The visitor can only return a bool, so the stop text leaves the walk through this variable and
  // is tested right after it.
  std::optional<std::string> stopped;
  storage::backend::walk_live_edge_ends(graph.backend, [&](const storage::backend::LiveEdgeEnds& ends) {
    if (auto go_on = guard.tick(); !go_on) {
      stopped = std::move(go_on.error());
      return false;
    }
    // Comes after the tick, so edges of other types count as visits too.
    if (ends.conn_type != key) return true;
    // Source goes in the high 32 bits and target in the low ones, widened before the shift so that
    // no bits are lost. 1 → 2 gives 4294967298 and 2 → 1 gives 8589934593, so opposite directions
    // are separate pairs.
    const std::uint64_t pair = std::uint64_t{ends.source} << 32 | ends.target;
    // pairs.size() is the index that the push below will fill, so a fresh entry already points at
    // its slot. For a known pair try_emplace leaves the stored index alone.
    const auto [found, fresh] = position.try_emplace(pair, pairs.size());
    if (fresh) {
      pairs.push_back({ends.source, ends.target, 1});
    } else {
      ++pairs[found->second].count;
    }
    return true;
  });
  if (stopped) return std::unexpected(std::move(*stopped));
  std::vector<ResultRow> rows;
  for (const PairCount& pair : pairs) {
    // A single edge is not parallel. Three edges from a to b give one row with count 3, not three
    // rows.
    if (pair.count < 2) continue;
    ResultRow row;
    row.nodes.insert(names[0], pair.source);
    row.nodes.insert(names[1], pair.target);
    row.projected.insert(names[2], datatypes::Value::int64(pair.count));
    if (auto kept = guard.append(rows, std::move(row)); !kept) return std::unexpected(kept.error());
  }
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

RuleRows execute_duplicate_title(const dir_graph::DirGraph& graph, const CallParams& params,
                                 std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  return duplicate_rows(graph, params, yield_items, guard, "duplicate_title", title_of);
}

RuleRows execute_duplicate_id(const dir_graph::DirGraph& graph, const CallParams& params,
                              std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  return duplicate_rows(graph, params, yield_items, guard, "duplicate_id", id_of);
}

RuleRows execute_null_property(const dir_graph::DirGraph& graph, const CallParams& params,
                               std::span<const ast::YieldItem> yield_items, RuleGuard guard) {
  constexpr std::string_view kProcedure = "null_property";
  const auto read = required_strings(params, kProcedure, {"type", "property"});
  if (!read) return std::unexpected(read.error());
  const InternedKey key = InternedKey::from_name((*read)[1]);
  return type_node_rows(graph, (*read)[0], yield_items, kProcedure, guard,
                        [&](std::uint32_t node) -> std::expected<bool, std::string> {
                          const auto view = graph.backend.node_view(node);
                          // A node that has no view is skipped, neither reported as a row nor
                          // treated as a failure.
                          if (!view) return false;
                          const auto value = view->get_value(key);
                          // Absent, Null and the empty String all count as null here. A String of
                          // one space, a 0 or a false is a value and does not break the rule.
                          return !value || value->is_null() || (value->is(Kind::String) && value->as_string().empty());
                        });
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
