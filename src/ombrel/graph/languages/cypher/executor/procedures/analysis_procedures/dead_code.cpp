/*
 * Finds the Function nodes of a graph that nothing uses. `execute_dead_code` resolves the yielded
 * name and the two flags, then hands the type index's list to `node_rows` with `is_dead` as the
 * test for a node. `is_dead` rules nodes out by their properties and id first and walks their
 * edges last. A failed tick of the guard travels back as the error of the expected value, so a
 * stopped search is not mistaken for a verdict on the node.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/dead_code.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

using datatypes::Kind;
using datatypes::Value;
using storage::Direction;
using storage::GraphEdgeRef;
using storage::InternedKey;

namespace {

constexpr std::string_view kDeadCodeProcedure = "dead_code";
constexpr std::string_view kPublic[] = {"pub", "public", "export", "exported"};

// The keys the search compares with, computed once per call.
struct CodeKeys {
  InternedKey is_test = InternedKey::from_name("is_test");
  InternedKey visibility = InternedKey::from_name("visibility");
  InternedKey decorates = InternedKey::from_name("DECORATES");
  // DECORATES stands here as well as in `decorates`: this array is matched against inbound edges
  // and the single key against outbound ones, so a function counts as used both when it is
  // decorated and when it decorates something.
  std::array<InternedKey, 5> uses = {InternedKey::from_name("CALLS"), InternedKey::from_name("REFERENCES_FN"),
                                     InternedKey::from_name("HANDLES"), InternedKey::from_name("IMPLEMENTED_BY"),
                                     InternedKey::from_name("DECORATES")};
};

struct DeadCodeFlags {
  bool exclude_public;
  bool include_tests;
};

bool is_true(const std::optional<Value>& value) { return value && value->is(Kind::Boolean) && value->as_boolean(); }

// The match is exact and case-sensitive: "pub" counts, "Public" does not. A missing or non-String
// visibility counts as not public, so `exclude_public` keeps such a function in the search.
bool is_public(const std::optional<Value>& visibility) {
  if (!visibility || !visibility->is(Kind::String)) return false;
  return std::ranges::find(kPublic, visibility->as_string()) != std::end(kPublic);
}

// An id whose last segment (after the last "." or ":") is main or a __dunder__.
bool is_entry_point(const Value& id) {
  if (!id.is(Kind::String)) return false;
  std::string_view segment = id.as_string();
  // The cut falls after the last separator: "app::main" gives "main" and "pkg.mod.__init__" gives
  // "__init__", both entry points, while "pkg.main_loop" gives "main_loop", which is not one. An
  // id without a separator is tested whole.
  if (const auto cut = segment.find_last_of(".:"); cut != std::string_view::npos) segment.remove_prefix(cut + 1);
  return segment == "main" || (segment.size() >= 2 && segment.starts_with("__") && segment.ends_with("__"));
}

// Whether the node has an edge in `direction` of one of `types`; stops at the first.
std::expected<bool, std::string> has_edge_among(const dir_graph::DirGraph& graph, std::uint32_t node,
                                                Direction direction, std::span<const InternedKey> types,
                                                rule_procedures::RuleGuard& guard) {
  for (const GraphEdgeRef& edge : graph.backend.edges_directed(node, direction)) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    if (std::ranges::find(types, edge.conn_type) != types.end()) return true;
  }
  return false;
}

// The five tests in their order: a test, a public function, an entry point, an inbound use
// edge, an outbound DECORATES edge.
std::expected<bool, std::string> is_dead(const dir_graph::DirGraph& graph, std::uint32_t node, const CodeKeys& keys,
                                         DeadCodeFlags flags, rule_procedures::RuleGuard& guard) {
  const auto view = graph.backend.node_view(node);
  if (!view) return false;
  if (!flags.include_tests && is_true(view->get_value(keys.is_test))) return false;
  if (flags.exclude_public && is_public(view->get_value(keys.visibility))) return false;
  if (is_entry_point(*view->id())) return false;
  // The edge walks follow the property tests because a node can have many edges, while each test
  // above reads a single value.
  const auto used = has_edge_among(graph, node, Direction::Incoming, keys.uses, guard);
  if (!used) return used;
  if (*used) return false;
  const auto decorator = has_edge_among(graph, node, Direction::Outgoing, std::span(&keys.decorates, 1), guard);
  if (!decorator) return decorator;
  return !*decorator;
}

}  // namespace

bool bool_param(const CallParams& params, std::string_view key) {
  const Value* value = params.get(key);
  return value != nullptr && value->is(Kind::Boolean) && value->as_boolean();
}

AnalysisRows execute_dead_code(const dir_graph::DirGraph& graph, const CallParams& params,
                               std::span<const ast::YieldItem> yield_items, rule_procedures::RuleGuard guard) {
  // This runs before the index lookup, so a call that does not yield `node` fails even on a graph
  // without functions, where the answer would otherwise be empty.
  const auto name = rule_procedures::require_node_yield(yield_items, kDeadCodeProcedure, "node");
  if (!name) return std::unexpected(name.error());
  const DeadCodeFlags flags{bool_param(params, "exclude_public"), bool_param(params, "include_tests")};
  const auto functions = graph.type_indices.get("Function");
  if (!functions) return std::vector<ResultRow>{};
  const CodeKeys keys;
  return rule_procedures::node_rows(*functions, *name, guard, [&](std::uint32_t node) {
    return is_dead(graph, node, keys, flags, guard);
  });
}

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
