#include "ombrel/graph/languages/cypher/planner/annotations.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/stack_guard.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/child_visit.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using P = ast::Predicate;
using TypeNames = std::vector<std::string>;

ast::MatchClause* any_match(ast::Clause& clause) {
  if (auto* match = std::get_if<ast::MatchClause>(&clause.form)) return match;
  return std::get_if<ast::OptionalMatchClause>(&clause.form);
}

// The relationships of the patterns, in pattern order.
std::vector<pm::EdgePattern*> edges_of(std::vector<ast::Pattern>& patterns) {
  std::vector<pm::EdgePattern*> edges;
  for (ast::Pattern& pattern : patterns) {
    for (pm::PatternElement& element : pattern.elements) {
      if (auto* edge = std::get_if<pm::EdgePattern>(&element)) edges.push_back(edge);
    }
  }
  return edges;
}

// The names of a non-empty alternative list, else the single type; none when untyped.
std::optional<TypeNames> type_names(const pm::EdgePattern& edge) {
  if (edge.connection_types && !edge.connection_types->empty()) return *edge.connection_types;
  if (edge.connection_type) return TypeNames{*edge.connection_type};
  return std::nullopt;
}

// The private-edge rule's type set: a present but empty alternative list is untyped.
std::optional<TypeNames> type_set(const pm::EdgePattern& edge) {
  if (edge.connection_types && edge.connection_types->empty()) return std::nullopt;
  return type_names(edge);
}

bool share_a_type(const TypeNames& a, const TypeNames& b) {
  return std::ranges::any_of(a, [&b](const std::string& name) { return std::ranges::find(b, name) != b.end(); });
}

// ---- Fixed-hop lowering ----

std::uint64_t lowerable_hops(const pm::EdgePattern& edge) {
  if (!edge.var_length || edge.variable || edge.edge_filter || !edge.type_params.empty()) return 0;
  const auto [min, max] = *edge.var_length;
  return min == max && (min == 1 || min == 2) ? min : 0;
}

void lower_pattern(ast::Pattern& pattern) {
  std::uint64_t hop_count = 0;
  bool lowerable = false;
  for (const pm::PatternElement& element : pattern.elements) {
    const auto* edge = std::get_if<pm::EdgePattern>(&element);
    if (edge == nullptr) continue;
    const std::uint64_t hops = lowerable_hops(*edge);
    lowerable |= hops > 0;
    hop_count += hops > 0 ? hops : 1;
  }
  if (!lowerable || hop_count > 2) return;
  std::vector<pm::PatternElement> lowered;
  for (pm::PatternElement& element : pattern.elements) {
    const auto* edge = std::get_if<pm::EdgePattern>(&element);
    const std::uint64_t hops = edge == nullptr ? 0 : lowerable_hops(*edge);
    if (hops == 0) {
      lowered.push_back(std::move(element));
      continue;
    }
    pm::EdgePattern hop = *edge;
    hop.var_length.reset();
    hop.needs_path_info = true;
    hop.skip_target_type_check = false;
    lowered.emplace_back(hop);
    if (hops == 2) {
      lowered.emplace_back(pm::NodePattern{});
      lowered.emplace_back(std::move(hop));
    }
  }
  pattern.elements = std::move(lowered);
}

// ---- Fast variable-length paths ----

bool passes_over(const ast::Clause& clause) {
  return std::holds_alternative<ast::MatchClause>(clause.form) ||
         std::holds_alternative<ast::OptionalMatchClause>(clause.form) ||
         std::holds_alternative<ast::WhereClause>(clause.form) ||
         std::holds_alternative<ast::OrderByClause>(clause.form) ||
         std::holds_alternative<ast::UnwindClause>(clause.form);
}

bool counts_each_value_once(const std::vector<ast::ReturnItem>& items, bool distinct) {
  if (items.empty()) return false;
  return std::ranges::all_of(items, [distinct](const ast::ReturnItem& item) {
    if (distinct && !ast::is_aggregate_expression(item.expression)) return true;
    return is_distinct_safe_aggregate(item.expression);
  });
}

// Whether the first clause after `index` that is not MATCH, WHERE, ORDER BY or UNWIND is a
// projection whose result does not change when a row repeats.
bool rows_reach_a_distinct_projection(const std::vector<ast::Clause>& clauses, std::size_t index) {
  for (std::size_t i = index + 1; i < clauses.size(); ++i) {
    if (passes_over(clauses[i])) continue;
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clauses[i].form)) {
      return counts_each_value_once(ret->items, ret->distinct);
    }
    if (const auto* with = std::get_if<ast::WithClause>(&clauses[i].form)) {
      return counts_each_value_once(with->items, with->distinct);
    }
    return false;
  }
  return false;
}

void walk_predicate(P& predicate);
void walk_expression(E& expr);

const ast::ChildVisitor& exists_visitor() {
  static const ast::ChildVisitor kVisitor{
      [](E& expr) -> ast::WalkStatus {
        walk_expression(expr);
        return {};
      },
      [](P& predicate) -> ast::WalkStatus {
        walk_predicate(predicate);
        return {};
      },
      {},
  };
  return kVisitor;
}

void walk_expression(E& expr) {
  common::with_stack([&expr] { return ast::visit_children(expr, exists_visitor()); });
}

void walk_predicate(P& predicate) {
  if (auto* exists = std::get_if<P::Exists>(&predicate.kind)) mark_private_var_length_edges(exists->patterns);
  common::with_stack([&predicate] { return ast::visit_children(predicate, exists_visitor()); });
}

void walk_items(std::vector<ast::ReturnItem>& items) {
  for (ast::ReturnItem& item : items) walk_expression(item.expression);
}

void walk_clause(ast::Clause& clause) {
  if (ast::MatchClause* match = any_match(clause)) {
    if (match->where_clause) walk_predicate(match->where_clause->predicate);
  } else if (auto* where = std::get_if<ast::WhereClause>(&clause.form)) {
    walk_predicate(where->predicate);
  } else if (auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) {
    walk_items(ret->items);
    if (ret->having) walk_predicate(*ret->having);
  } else if (auto* with = std::get_if<ast::WithClause>(&clause.form)) {
    walk_items(with->items);
    if (with->where_clause) walk_predicate(with->where_clause->predicate);
  } else if (auto* order = std::get_if<ast::OrderByClause>(&clause.form)) {
    for (ast::OrderItem& item : order->items) walk_expression(item.expression);
  } else if (auto* unwind = std::get_if<ast::UnwindClause>(&clause.form)) {
    walk_expression(unwind->expression);
  }
}

// ---- Disjoint fixed trails ----

bool has_pairwise_distinct_fixed_types(const std::vector<pm::EdgePattern*>& edges) {
  TypeNames seen;
  for (const pm::EdgePattern* edge : edges) {
    const std::optional<TypeNames> names = type_names(*edge);
    if (edge->var_length || !names) return false;
    for (const std::string& name : *names) {
      if (std::ranges::find(seen, name) != seen.end()) return false;
      seen.push_back(name);
    }
  }
  return true;
}

// ---- Target type checks ----

const std::unordered_set<std::string>* reached_types(const dir_graph::DirGraph& graph, const std::string& type,
                                                     pm::EdgeDirection direction) {
  const auto found = graph.connection_type_metadata->find(type);
  if (found == graph.connection_type_metadata->end()) return nullptr;
  return direction == pm::EdgeDirection::Outgoing ? &found->second.target_types : &found->second.source_types;
}

bool target_type_is_implied(const pm::EdgePattern& edge, const pm::NodePattern& target,
                            const dir_graph::DirGraph& graph) {
  if (!target.node_type || !target.extra_labels.empty() || target.alt_labels) return false;
  if (edge.direction == pm::EdgeDirection::Both) return false;
  const std::optional<TypeNames> names = type_names(edge);
  if (!names) return false;
  return std::ranges::all_of(*names, [&](const std::string& type) {
    const std::unordered_set<std::string>* reached = reached_types(graph, type, edge.direction);
    return reached != nullptr && reached->size() == 1 && *reached->begin() == *target.node_type;
  });
}

void mark_target_checks(ast::Pattern& pattern, const dir_graph::DirGraph& graph) {
  for (std::size_t i = 1; i + 1 < pattern.elements.size(); ++i) {
    auto* edge = std::get_if<pm::EdgePattern>(&pattern.elements[i]);
    const auto* target = std::get_if<pm::NodePattern>(&pattern.elements[i + 1]);
    if (edge != nullptr && target != nullptr && target_type_is_implied(*edge, *target, graph)) {
      edge->skip_target_type_check = true;
    }
  }
}

}  // namespace

void pass_lower_fixed_var_length_hops(ast::CypherQuery& query, const PlannerContext&) {
  for (ast::Clause& clause : query.clauses) {
    ast::MatchClause* match = any_match(clause);
    if (match == nullptr || !match->path_assignments.empty()) continue;
    for (ast::Pattern& pattern : match->patterns) lower_pattern(pattern);
  }
}

void mark_private_var_length_edges(std::vector<ast::Pattern>& patterns) {
  const std::vector<pm::EdgePattern*> edges = edges_of(patterns);
  for (pm::EdgePattern* candidate : edges) {
    if (candidate->variable || !candidate->var_length || candidate->var_length->first > 1) continue;
    if (edges.size() == 1) {
      candidate->needs_path_info = false;
      continue;
    }
    const std::optional<TypeNames> own = type_set(*candidate);
    if (!own) continue;
    const bool private_types = std::ranges::all_of(edges, [&](const pm::EdgePattern* other) {
      if (other == candidate) return true;
      const std::optional<TypeNames> theirs = type_set(*other);
      return theirs && !share_a_type(*own, *theirs);
    });
    if (private_types) candidate->needs_path_info = false;
  }
}

bool is_distinct_safe_aggregate(const E& expr) {
  const auto* call = std::get_if<E::FunctionCall>(&expr.kind);
  if (call == nullptr) return false;
  std::string name = call->name;
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "min" || name == "max") return true;
  return call->distinct && (name == "collect" || name == "count");
}

void pass_mark_fast_var_length_paths(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  std::vector<bool> eligible(clauses.size(), false);
  for (std::size_t i = 0; i + 1 < clauses.size(); ++i) {
    eligible[i] = any_match(clauses[i]) != nullptr && rows_reach_a_distinct_projection(clauses, i);
  }
  for (ast::Clause& clause : clauses) walk_clause(clause);
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    ast::MatchClause* match = any_match(clauses[i]);
    if (eligible[i] && match->path_assignments.empty()) mark_private_var_length_edges(match->patterns);
  }
}

void pass_mark_disjoint_fixed_trails(ast::CypherQuery& query, const PlannerContext&) {
  for (ast::Clause& clause : query.clauses) {
    ast::MatchClause* match = any_match(clause);
    if (match == nullptr || !match->path_assignments.empty() || match->patterns.size() != 1) continue;
    const std::vector<pm::EdgePattern*> edges = edges_of(match->patterns);
    if (edges.empty() || !has_pairwise_distinct_fixed_types(edges)) continue;
    for (pm::EdgePattern* edge : edges) edge->needs_path_info = false;
  }
}

void pass_mark_skip_target_type_check(ast::CypherQuery& query, const PlannerContext& context) {
  for (ast::Clause& clause : query.clauses) {
    ast::MatchClause* match = any_match(clause);
    if (match == nullptr) continue;
    for (ast::Pattern& pattern : match->patterns) mark_target_checks(pattern, context.graph);
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
