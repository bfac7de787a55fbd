/*
 * Builds pattern matches hop by hop and decides whether a hop may extend one. seed_match opens a
 * match at its first node, and HopContext::of settles what a hop has to record. For each hop,
 * bound_target tells the expansion where it must end if that is already fixed,
 * reuses_bound_relationship and binds_consistently reject unfit results, and extend_match_into
 * writes the longer match. The match being extended is left as it was, so several results can grow
 * from the same one.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using datatypes::Kind;

// The text of a title: numbers in decimal, strings as they are, anything else by its debug form.
std::string title_text(const Value& title) {
  switch (title.kind()) {
    case Kind::UniqueId: return std::to_string(title.as_unique_id());
    case Kind::Int64: return std::to_string(title.as_int64());
    case Kind::Float64: return datatypes::shortest_float_text(title.as_float64());
    case Kind::String: return std::string(title.as_string());
    default: return datatypes::debug_string(title);
  }
}

// Whether the binding follows `edge`.
bool binding_uses_edge(const MatchBinding& binding, std::uint32_t edge) {
  if (const auto* e = std::get_if<binding::Edge>(&binding)) return e->edge == edge;
  if (const auto* p = std::get_if<binding::VarPath>(&binding)) {
    return std::any_of(p->steps.begin(), p->steps.end(), [&](const PathHop& step) { return step.edge == edge; });
  }
  return false;
}

// The path is searched as well as the bindings, because a single hop without a variable can leave
// its relationship in the path alone.
bool match_uses_edge(const PatternMatch& match, std::uint32_t edge) {
  if (match.path) {
    for (const PathHop& hop : match.path->hops) {
      if (hop.edge == edge) return true;
    }
  }
  return std::any_of(match.bindings.begin(), match.bindings.end(),
                     [&](const auto& named) { return binding_uses_edge(named.second, edge); });
}

// A relationship or path binding gives no index, so callers treat a name bound to one as not bound
// to a node.
std::optional<std::uint32_t> node_index_of(const MatchBinding& binding) {
  if (const auto* node = std::get_if<binding::Node>(&binding)) return node->index;
  if (const auto* ref = std::get_if<binding::NodeRef>(&binding)) return ref->index;
  return std::nullopt;
}

}  // namespace

// The map is built on the first call and lives until the program ends, so the reference stays
// valid for whoever keeps it.
const PreboundNodes& empty_bindings() {
  static const PreboundNodes EMPTY_BINDINGS;
  return EMPTY_BINDINGS;
}

HopContext HopContext::of(const EdgePattern& edge, const NodePattern& node, std::size_t index, bool last_hop) {
  HopContext hop{.edge = edge, .node = node, .last_hop = last_hop};
  // A variable-length relationship without a name still needs a place for its steps when the path
  // is wanted. The hop index keeps the made-up names apart: hop 2 binds "__anon_vlpath_2".
  if (edge.var_length && !edge.variable && edge.needs_path_info) hop.anon_binding = fmt::format("__anon_vlpath_{}", index);
  // Single hops are appended to the match's path instead, so a hop never has both an anonymous
  // binding and record_hop.
  hop.record_hop = !edge.var_length && edge.needs_path_info;
  hop.records_relationship = edge.variable || hop.anon_binding || hop.record_hop;
  return hop;
}

// A node without a variable yields a match with no bindings, so the caller has to keep the node's
// index itself to expand from it.
PatternMatch PatternExecutor::seed_match(const NodePattern& node, std::uint32_t n) const {
  PatternMatch match;
  if (node.variable) match.bindings.emplace_back(*node.variable, node_to_binding(n));
  return match;
}

// Prebound nodes take precedence over those bound by the match. No value means the hop may end at
// any node the pattern accepts.
std::optional<std::uint32_t> PatternExecutor::bound_target(const NodePattern& node,
                                                           const MatchBindings& bindings) const {
  if (!node.variable) return std::nullopt;
  for (const auto& [name, index] : prebound) {
    if (name == *node.variable) return index;
  }
  for (const auto& [name, binding] : bindings) {
    if (name != *node.variable) continue;
    if (const auto index = node_index_of(binding)) return index;
  }
  return std::nullopt;
}

// Checks again what bound_target offers, since a variable-length expansion is not given the bound
// node. In (a)-->(b)-->(a) with a bound to 4, a second hop reaching 9 is refused and one reaching
// 4 is kept.
bool PatternExecutor::binds_consistently(const PatternMatch& match, const NodePattern& node,
                                         std::uint32_t reached) const {
  if (!node.variable) return true;
  const auto pre = std::find_if(prebound.begin(), prebound.end(), [&](const auto& entry) { return entry.first == *node.variable; });
  if (pre != prebound.end() && pre->second != reached) return false;
  for (const auto& [name, binding] : match.bindings) {
    if (name != *node.variable) continue;
    if (const auto index = node_index_of(binding)) return *index == reached;
  }
  return true;
}

// A path is refused if even one of its steps is already in the match; repeats within the path
// itself are not looked for here. A plain node binding carries no relationship, so it passes.
bool PatternExecutor::reuses_bound_relationship(const PatternMatch& match, const MatchBinding& binding) {
  if (const auto* e = std::get_if<binding::Edge>(&binding)) return match_uses_edge(match, e->edge);
  if (const auto* p = std::get_if<binding::VarPath>(&binding)) {
    return std::any_of(p->steps.begin(), p->steps.end(), [&](const PathHop& step) { return match_uses_edge(match, step.edge); });
  }
  return false;
}

PatternMatch PatternExecutor::extend_match(const PatternMatch& match, const HopContext& hop,
                                           const MatchBinding& binding, std::uint32_t reached) const {
  PatternMatch extended;
  extend_match_into(extended, match, hop, binding, reached);
  return extended;
}

// Overwrites whatever extended held, which lets a caller reuse one object. It must not be the same
// object as match, whose bindings would be cleared before they are copied.
void PatternExecutor::extend_match_into(PatternMatch& extended, const PatternMatch& match, const HopContext& hop,
                                        const MatchBinding& binding, std::uint32_t reached) const {
  const bool binds_relationship = hop.edge.variable || hop.anon_binding;
  extended.bindings.clear();
  extended.bindings.reserve(match.bindings.size() + (binds_relationship ? 1 : 0) + (hop.node.variable ? 1 : 0));
  extended.bindings.append(match.bindings.begin(), match.bindings.end());
  extended.path = match.path;
  if (const auto* edge = std::get_if<binding::Edge>(&binding); edge != nullptr && hop.record_hop) {
    // The first recorded hop also fixes the start of the path. A hop from 3 to 8 gives start 3 and
    // one step to 8, and a following hop from 8 to 2 adds only its step.
    if (!extended.path) extended.path = MatchPath{.start = edge->from, .hops = {}};
    extended.path->hops.push_back(PathHop{edge->connection_type, edge->to, edge->edge});
  }
  if (hop.edge.variable) {
    extended.bindings.emplace_back(*hop.edge.variable, binding);
  } else if (hop.anon_binding) {
    extended.bindings.emplace_back(*hop.anon_binding, binding);
  }
  // A cycle adds a second entry under the same name. binds_consistently has to run first, so that
  // both entries name the same node.
  if (hop.node.variable) extended.bindings.emplace_back(*hop.node.variable, node_to_binding(reached));
}

MatchBinding PatternExecutor::node_to_binding(std::uint32_t n) const {
  // A reference costs no read of the node; the full form below copies its title, id and
  // properties.
  if (node_refs_only) return binding::NodeRef{n};
  const auto view = graph.backend.node_view(n);
  // A node that cannot be read still gets a binding with its index and placeholder fields, so
  // assembling the match does not fail.
  if (!view) {
    return binding::Node{.index = n,
                         .record = binding::NodeRecord{.node_type = "Unknown", .title = "Unknown", .id = Value::null(),
                                                       .properties = {}}};
  }
  const auto type_name = graph.interner.try_resolve(view->node().node_type);
  const auto properties = view->properties_cloned(graph.interner);
  return binding::Node{.index = n,
                       .record = binding::NodeRecord{.node_type = std::string(type_name.value_or("Unknown")),
                                                     .title = title_text(*view->title()),
                                                     .id = std::move(view->id()).into_owned(),
                                                     .properties = {properties.begin(), properties.end()}}};
}

}  // namespace ombrel::graph::core::pattern_matching
