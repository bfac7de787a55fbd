#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// What the fusion passes share: the guards that keep a fused scan from missing rows, the
// column names used to match sort keys with result items, and small readers of clause shapes.
namespace ombrel::graph::languages::cypher::planner::fusion {

// True when a fused scan of `node` could miss nodes that carry one of its labels as a
// secondary label: never while the graph has no secondary labels; else for extra or
// alternative labels, or a label some node carries as a secondary one.
bool multi_label_fuse_unsafe(const dir_graph::DirGraph& graph, const core::pattern_matching::NodePattern& node);

// True when `match` is one pattern (a)-[r]-(b) and the first bare-variable grouping item of
// `items` names a or (failing that) b, and that node has a label or a non-empty property map:
// only then does counting distinct other ends per group match the grouped rows.
bool distinct_fusable_3elem_with_constrained_group(const ast::MatchClause& match,
                                                   std::span<const ast::ReturnItem> items);

// True when the end of `match`'s one chain opposite the end bound to `group` has a property
// map that narrows it to fewer nodes than the group end is estimated to match: a count per
// group node would walk every relationship of the type, where the plain MATCH starts from the
// few. False when neither end is bound to `group`.
bool opposite_end_is_narrower(const ast::MatchClause& match, std::string_view group, const dir_graph::DirGraph& graph);

// The name of an expression for matching sort keys with items: v.p, a variable's name,
// name(argument names) for a call (DISTINCT not shown), else the tree's debug form.
std::string expression_to_column_name(const ast::Expression& expr);

// An item's alias, else the column name of its expression.
std::string return_item_column_name(const ast::ReturnItem& item);

// The variable of a bare-variable expression; nullptr for any other expression.
const std::string* bare_variable(const ast::Expression& expr);

// The call of an expression that is a call named exactly `name`; nullptr otherwise.
const ast::Expression::FunctionCall* call_named(const ast::Expression& expr, std::string_view name);

bool is_star(const ast::Expression& expr);
bool is_aggregate_item(const ast::ReturnItem& item);

// The count of a LIMIT clause whose expression is an integer literal above 0.
std::optional<std::uint64_t> valid_limit(const ast::Clause& clause);

// The variable of a node or relationship element.
const std::optional<std::string>& element_variable(const core::pattern_matching::PatternElement& element);

// Adds the node and relationship variables of every pattern of `match` to `names`.
void add_pattern_variables(const ast::MatchClause& match, std::unordered_set<std::string>& names);

// True when two elements carry the same variable.
bool repeats_a_variable(const std::vector<core::pattern_matching::PatternElement>& elements);

// A relationship element without variable length and without a property map.
bool is_plain_hop(const core::pattern_matching::PatternElement& element);

// A MATCH of one pattern that is one node, without path variables.
bool is_single_node_match(const ast::MatchClause& match);

// The clause at `i` as form T; nullptr when `i` is past the end or the clause is another form.
template <class T>
T* clause_as(std::span<ast::Clause> clauses, std::size_t i) {
  return i < clauses.size() ? std::get_if<T>(&clauses[i].form) : nullptr;
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion
