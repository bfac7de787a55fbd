#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ombrel/graph/constraints/constraint_kinds.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// The scan for WHERE conditions that compare a property of known type with a value or
// property of another type family, which no row can satisfy.
namespace ombrel::graph::languages::cypher::planner::schema_check {

// Variable → the one node type its MATCH patterns bind it to.
using VariableBindings = std::unordered_map<std::string, std::string>;

// One finding. `strict` when it rests on PROPERTY TYPE constraints only, which keeps the plan
// out of the cache.
struct TypeMismatch {
  std::string message;
  bool strict = false;

  std::string into_message() && { return std::move(message); }
};

enum class TypeFamily : std::uint8_t { Numeric, String, Boolean, Temporal };

// Where a property's type comes from: the name in the declared schema's field types, or a
// PROPERTY TYPE constraint.
struct TypeSource {
  std::variant<std::string, constraints::DeclaredType> type;

  bool is_declared() const { return std::holds_alternative<constraints::DeclaredType>(type); }
  // None for Duration, Point and schema names outside the family table.
  std::optional<TypeFamily> family() const;
  // "declared INTEGER" or "schema-defined {name as written}".
  std::string parenthetical() const;
  // The declared type's display name or the schema name as written.
  std::string type_name() const;
};

// The findings of one query, in scan order and each text once. Borrows the graph, the
// parameters and the bindings for its lifetime.
class TypeMismatchScan {
 public:
  TypeMismatchScan(const dir_graph::DirGraph& graph, const QueryParams& params, const VariableBindings& bindings)
      : graph_(graph), params_(params), bindings_(bindings) {}

  // Examines the comparisons, IN lists and string tests of a WHERE predicate.
  void predicate(const ast::Predicate& predicate);
  // The node type of `variable` and the type source of its property, when both are known.
  std::optional<std::pair<std::string, TypeSource>> declared(std::string_view variable,
                                                             std::string_view property) const;
  std::vector<TypeMismatch> into_findings() && { return std::move(findings_); }

 private:
  void comparison(const ast::Predicate::Comparison& comparison);
  void value_comparison(const ast::Expression::PropertyAccess& access, const ast::Expression& other,
                        ast::ComparisonOp op);
  void property_comparison(const ast::Expression::PropertyAccess& left, const ast::Expression::PropertyAccess& right,
                           ast::ComparisonOp op);
  void in_list(const ast::Predicate::In& in);
  void string_predicate(const ast::Expression& left, std::string_view operator_text);
  void push(TypeMismatch finding);

  const dir_graph::DirGraph& graph_;
  const QueryParams& params_;
  const VariableBindings& bindings_;
  std::vector<TypeMismatch> findings_;
  std::unordered_set<std::string> seen_;
};

// The findings of the WHERE predicates of the top-level MATCH, OPTIONAL MATCH, WHERE and WITH
// clauses; nothing when no variable is bound or the graph declares no property type.
std::vector<TypeMismatch> scan_type_mismatches(const ast::CypherQuery& query, const dir_graph::DirGraph& graph,
                                               const QueryParams& params, const VariableBindings& bindings);

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
