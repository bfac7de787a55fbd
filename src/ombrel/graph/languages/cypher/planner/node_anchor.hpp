#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Node anchors: WHERE equalities elementId(n) = slot turned into bindings the executor makes
// before matching, and the imported variables a CALL subquery's patterns start from.
namespace ombrel::graph::languages::cypher::planner {

// (node variable, node index), as MatchClause::node_anchors holds them.
using NodeAnchor = std::pair<std::string, std::uint32_t>;

// Sets `node_anchors` of every MATCH and OPTIONAL MATCH whose own WHERE or directly following
// WHERE clause fixes pattern nodes by element id; predicates and patterns stay as they are.
void pass_anchor_element_id(ast::CypherQuery& query, const PlannerContext& context);

// Appends the anchors of the equalities reachable through AND from `predicate`; a variable
// already anchored keeps its first anchor.
void collect_anchors(const ast::Predicate& predicate, std::span<const std::string> node_variables,
                     const QueryParams& params, std::vector<NodeAnchor>& anchors);

// The anchor of `call` = `value` when `call` is elementId(v) of a listed node variable and
// `value` names a node slot; none otherwise.
std::optional<NodeAnchor> anchor_from_operands(const ast::Expression& call, const ast::Expression& value,
                                               std::span<const std::string> node_variables,
                                               const QueryParams& params);

// The slot a literal or a given parameter names: a non-negative Int64, or a text of an optional
// "+" and decimal digits within 64 bits. None for anything else.
std::optional<std::uint64_t> slot_from_expression(const ast::Expression& expr, const QueryParams& params);

// The imported names the MATCH and OPTIONAL MATCH patterns of `body` use as node or
// relationship variables, each once, in order of first use; nested queries are not entered.
std::vector<std::string> import_pattern_anchors(std::span<const ast::Clause> body,
                                                std::span<const std::string> imports);

}  // namespace ombrel::graph::languages::cypher::planner
