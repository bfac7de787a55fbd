// MATCH (a)-[r:T]->(b) RETURN CASE WHEN <test of r> THEN <literal> ... END AS band, count(*):
// a FusedMatchReturnAggregate with bands, which counts each relationship into its band with no
// row built.
#include <algorithm>

#include "ombrel/graph/languages/cypher/planner/fusion/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"
#include "ombrel/graph/languages/cypher/planner/rel_predicate_pushdown.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;

// The relationship of a directed one-hop pattern of one type named in the query, with a
// variable and no hop range, property map or parameter label; nullptr otherwise.
const pm::EdgePattern* banded_relationship(const ast::MatchClause& match) {
  if (match.patterns.size() != 1 || !match.path_assignments.empty() || !match.node_anchors.empty()) return nullptr;
  const auto& elements = match.patterns[0].elements;
  if (elements.size() != 3 || fusion::repeats_a_variable(elements)) return nullptr;
  const auto* first = std::get_if<pm::NodePattern>(&elements[0]);
  const auto* edge = std::get_if<pm::EdgePattern>(&elements[1]);
  const auto* last = std::get_if<pm::NodePattern>(&elements[2]);
  if (first == nullptr || edge == nullptr || last == nullptr) return nullptr;
  if (!first->label_params.empty() || !last->label_params.empty()) return nullptr;
  if (!edge->variable || !edge->connection_type || edge->connection_types || !edge->type_params.empty() ||
      edge->var_length || (edge->properties && !edge->properties->empty()) ||
      edge->direction == pm::EdgeDirection::Both) {
    return nullptr;
  }
  return edge;
}

// count(*) or count(v) of a pattern variable, without DISTINCT: each counts every match.
bool counts_every_match(const E& expr, const ast::MatchClause& match) {
  const E::FunctionCall* call = fusion::call_named(expr, "count");
  if (call == nullptr || call->distinct || call->args.size() != 1) return false;
  if (fusion::is_star(call->args[0])) return true;
  const std::string* name = fusion::bare_variable(call->args[0]);
  return name != nullptr && std::ranges::any_of(match.patterns[0].elements, [&](const pm::PatternElement& element) {
           return fusion::element_variable(element) == *name;
         });
}

// The value of a literal result; none for any other expression.
std::optional<datatypes::Value> literal_result(const E& expr) {
  const auto* literal = std::get_if<E::Literal>(&expr.kind);
  if (literal == nullptr) return std::nullopt;
  return literal->value;
}

// Whether every result that is not Null is of one kind.
bool one_kind_or_null(const std::vector<datatypes::Value>& results) {
  const auto kept = std::ranges::find_if(results, [](const datatypes::Value& v) { return !v.is_null(); });
  return std::ranges::all_of(results, [&](const datatypes::Value& v) { return v.is_null() || v.kind() == kept->kind(); });
}

// The bands of a CASE without operand whose conditions are tests of `rel` alone and whose
// results are literals of one kind or Null, standing for RETURN item `item`.
std::optional<ast::RelationshipBands> compile_bands(const E& expr, std::size_t item, const std::string& rel,
                                                    const QueryParams& params) {
  const auto* written = std::get_if<E::Case>(&expr.kind);
  if (written == nullptr || written->operand || written->when_clauses.empty()) return std::nullopt;
  ast::RelationshipBands bands{item, {}, {}};
  for (const auto& [condition, result] : written->when_clauses) {
    const auto* predicate = std::get_if<ast::Predicate>(&condition.kind);
    if (predicate == nullptr) return std::nullopt;
    auto test = compile_relationship_predicate(*predicate, rel, params);
    auto value = literal_result(result);
    if (!test || !value) return std::nullopt;
    bands.tests.push_back(pm::RelEdgeFilter{std::move(*test), pm::AnchorSide::Source});
    bands.results.push_back(std::move(*value));
  }
  std::optional<datatypes::Value> last = datatypes::Value::null();
  if (written->else_expr) last = literal_result(**written->else_expr);
  if (!last) return std::nullopt;
  bands.results.push_back(std::move(*last));
  if (!one_kind_or_null(bands.results)) return std::nullopt;
  return bands;
}

// The bands of a RETURN of one CASE item and counts of every match, nothing else.
std::optional<ast::RelationshipBands> banded_return(const ast::ReturnClause& ret, const ast::MatchClause& match,
                                                    const std::string& rel, const QueryParams& params) {
  if (ret.distinct || ret.having) return std::nullopt;
  std::optional<ast::RelationshipBands> bands;
  bool counted = false;
  for (std::size_t i = 0; i < ret.items.size(); ++i) {
    const E& expr = ret.items[i].expression;
    if (counts_every_match(expr, match)) {
      counted = true;
      continue;
    }
    if (bands) return std::nullopt;
    bands = compile_bands(expr, i, rel, params);
    if (!bands) return std::nullopt;
  }
  if (!counted) return std::nullopt;
  return bands;
}

}  // namespace

void pass_fuse_relationship_bands(ast::CypherQuery& query, const PlannerContext& context) {
  auto& clauses = query.clauses;
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, 0);
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, 1);
  if (match == nullptr || ret == nullptr) return;
  const pm::EdgePattern* edge = banded_relationship(*match);
  if (edge == nullptr) return;
  auto bands = banded_return(*ret, *match, *edge->variable, context.params);
  if (!bands) return;
  ast::FusedMatchReturnAggregate fused{*match, *ret, std::nullopt, std::nullopt, false, std::move(bands), std::nullopt};
  clauses.erase(clauses.begin(), clauses.begin() + 2);
  clauses.insert(clauses.begin(), ast::Clause{std::move(fused)});
}

}  // namespace ombrel::graph::languages::cypher::planner
