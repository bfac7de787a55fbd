#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"

namespace ombrel::graph::languages::cypher::testing {

// Every entry of the pass table except `passes`.
inline planner::DisabledPasses all_passes_but(std::initializer_list<std::string_view> passes) {
  planner::DisabledPasses disabled;
  for (const planner::PassEntry& entry : planner::pass_table()) disabled.emplace(entry.name);
  for (std::string_view pass : passes) disabled.erase(std::string(pass));
  return disabled;
}

// The query of `text` after a pipeline run in which only `passes` are enabled.
inline ast::CypherQuery planned_with_only(const std::string& text, std::initializer_list<std::string_view> passes,
                                          const planner::QueryParams& params = {},
                                          const dir_graph::DirGraph& graph = dir_graph::DirGraph()) {
  ast::CypherQuery query = parsed_query(text);
  planner::optimize_with_disabled(query, graph, params, all_passes_but(passes));
  return query;
}

// Calls `visit` on every pattern element of type Element of every MATCH and OPTIONAL MATCH, in
// clause and pattern order.
template <class Element, class Visit>
void visit_match_elements(const ast::CypherQuery& query, Visit visit) {
  for (const ast::Clause& clause : query.clauses) {
    const auto* match = std::get_if<ast::MatchClause>(&clause.form);
    if (match == nullptr) match = std::get_if<ast::OptionalMatchClause>(&clause.form);
    if (match == nullptr) continue;
    for (const ast::Pattern& pattern : match->patterns) {
      for (const auto& element : pattern.elements) {
        if (const auto* typed = std::get_if<Element>(&element)) visit(*typed);
      }
    }
  }
}

// `render(element)` of every pattern element of type Element of every MATCH and OPTIONAL MATCH
// for which it gives a text, as `variable text`, joined by "; ".
template <class Element, class Render>
std::string rendered_elements(const ast::CypherQuery& query, Render render) {
  std::string out;
  visit_match_elements<Element>(query, [&](const Element& element) {
    const std::string text = render(element);
    if (text.empty()) return;
    if (!out.empty()) out += "; ";
    out += element.variable.value_or("_") + " " + text;
  });
  return out;
}

// The property matchers of every node element that has some: `n {"x": Equals(Int64(1))}; ...`.
inline std::string rendered_node_matchers(const ast::CypherQuery& query) {
  return rendered_elements<core::pattern_matching::NodePattern>(query, [](const auto& node) {
    if (!node.properties || node.properties->empty()) return std::string();
    return core::pattern_matching::debug_string(*node.properties);
  });
}

// The predicate of the first WHERE clause or OPTIONAL MATCH WHERE, rendered; "" when none.
inline std::string rendered_first_where(const ast::CypherQuery& query) {
  for (const ast::Clause& clause : query.clauses) {
    if (const auto* where = std::get_if<ast::WhereClause>(&clause.form)) return ast::debug_string(where->predicate);
    const auto* optional = std::get_if<ast::OptionalMatchClause>(&clause.form);
    if (optional != nullptr && optional->where_clause) return ast::debug_string(optional->where_clause->predicate);
  }
  return "";
}

// The rendered predicate of `where` written over the variables n and m; "" for "".
inline std::string rendered_where_text(const std::string& where) {
  if (where.empty()) return "";
  return rendered_first_where(parsed_query("MATCH (n), (m) WHERE " + where + " RETURN n"));
}

// The filter of every relationship element that has one: `r RelEdgeFilter { ... }; ...`.
inline std::string rendered_edge_filters(const ast::CypherQuery& query) {
  return rendered_elements<core::pattern_matching::EdgePattern>(query, [](const auto& edge) {
    return edge.edge_filter ? core::pattern_matching::debug_string(*edge.edge_filter) : std::string();
  });
}

}  // namespace ombrel::graph::languages::cypher::testing
