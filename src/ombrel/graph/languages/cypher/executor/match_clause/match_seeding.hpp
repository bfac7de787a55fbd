#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct Expression;
struct Predicate;
}  // namespace ombrel::graph::languages::cypher::ast

// How an incoming row and the planner's anchors fix a MATCH pattern's node variables before
// matching starts, and what a pattern match or a WHERE reads of the row. Pure functions.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// Node variables of a row: name to node index.
using NodeBindings = Bindings<std::uint32_t>;

// The row's node bindings plus the pattern's node variables that the row fixes otherwise: a
// projected Node or NodeRef of that name, or an endpoint of a bound single relationship next
// to the node in the pattern (start before and end after for ->, swapped for <-, none for an
// undirected one). Names the row binds as nodes are never added; the first value found for a
// name stays. None when nothing is added.
std::optional<NodeBindings> seed_prebound_pattern_vars(std::span<const core::pattern_matching::PatternElement> elements,
                                                       const ResultRow& row);

// The row's node bindings plus the clause's anchors for names the row does not bind (the
// first anchor of a name wins). Over a row without node bindings the anchors alone, present
// even when empty; otherwise none when nothing is added, as for no anchors at all.
std::optional<NodeBindings> seed_clause_node_anchors(std::span<const std::pair<std::string, std::uint32_t>> anchors,
                                                     const NodeBindings& row_nodes);

// Whether the value of `expr` may depend on the variable `name`: exact for variables,
// properties, literals, parameters, calls, lists and arithmetic; true for every other form.
bool expression_may_read_var(const ast::Expression& expr, std::string_view name);
// The same for a predicate; EXISTS is always taken to read it.
bool predicate_may_read_var(const ast::Predicate& predicate, std::string_view name);

// Appends to `out` the relationships `match` binds that `out` lacks: its walked path's first,
// then those of its bindings in binding order. `out` stays free of repeats, in first-seen order.
void match_edge_indices(const core::pattern_matching::PatternMatch& match, std::vector<std::uint32_t>& out);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
