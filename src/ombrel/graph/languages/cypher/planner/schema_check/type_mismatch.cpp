/*
 * Finds WHERE conditions that compare a property with a value or property of a type it can never
 * match, and returns them as messages instead of failing the query. scan_type_mismatches passes
 * each top-level WHERE predicate to one TypeMismatchScan, which descends to the single
 * comparisons. There, declared() leads from variable to label to the property's type, and that
 * type is reduced to a TypeFamily to be held against the other side. A step that finds no label,
 * type or family ends the check silently, so only certain clashes reach push(), which drops
 * repeated messages.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/type_mismatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/walk_deeper.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/property_names.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/schema_validation.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {

namespace {

using ast::ComparisonOp;
using datatypes::Kind;
using datatypes::Value;
using E = ast::Expression;
using P = ast::Predicate;

// Counted in code points, not bytes, so the cut never splits a UTF-8 sequence.
constexpr std::size_t kShownStringChars = 40;

// Maps a type name from the schema definition to its family, ignoring ASCII case: "Integer"
// becomes "integer" and then Numeric. An unlisted name gives no family, which turns the checks off
// for that property.
std::optional<TypeFamily> schema_family(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNumeric = {"int",   "i64",    "f64",    "int64",   "float",
                                                                "double", "number", "integer", "float64", "uniqueid"};
  std::string lower(name);
  // Folds A to Z by hand, so the result doesn't depend on the locale and other bytes pass
  // unchanged.
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower == "str" || lower == "string") return TypeFamily::String;
  if (std::ranges::find(kNumeric, lower) != kNumeric.end()) return TypeFamily::Numeric;
  if (lower == "bool" || lower == "boolean") return TypeFamily::Boolean;
  if (lower == "date" || lower == "datetime" || lower == "timestamp") return TypeFamily::Temporal;
  return std::nullopt;
}

// Counterpart of schema_family for types declared by constraint. Duration and Point have no
// family, so comparisons with such properties are never reported.
std::optional<TypeFamily> declared_family(constraints::DeclaredType type) {
  using constraints::DeclaredType;
  switch (type) {
    case DeclaredType::Boolean: return TypeFamily::Boolean;
    case DeclaredType::String: return TypeFamily::String;
    case DeclaredType::Integer:
    case DeclaredType::Float: return TypeFamily::Numeric;
    case DeclaredType::Date:
    case DeclaredType::LocalDateTime: return TypeFamily::Temporal;
    case DeclaredType::Duration:
    case DeclaredType::Point: return std::nullopt;
  }
  return std::nullopt;
}

// Kinds outside the listed ones have no family and so never clash. Integers and floats share one,
// so comparing 1 with 1.0 is no mismatch.
std::optional<TypeFamily> value_family(Kind kind) {
  switch (kind) {
    case Kind::UniqueId:
    case Kind::Int64:
    case Kind::Float64: return TypeFamily::Numeric;
    case Kind::String: return TypeFamily::String;
    case Kind::Boolean: return TypeFamily::Boolean;
    case Kind::DateTime:
    case Kind::Timestamp: return TypeFamily::Temporal;
    default: return std::nullopt;
  }
}

// Applied between two properties. String and Temporal count as compatible in either order, so a
// date property against a string property is not reported, while String against Numeric is.
bool compatible(TypeFamily a, TypeFamily b) {
  const auto text_like = [](TypeFamily f) { return f == TypeFamily::String || f == TypeFamily::Temporal; };
  return a == b || (text_like(a) && text_like(b));
}

// Whether comparing a property of `family` with a value of `kind` can never hold.
bool value_clashes(Kind kind, TypeFamily family) {
  // Same leniency as compatible(): a string value against a Temporal property passes, a number
  // against it clashes. A value without a family can't prove a mismatch and passes.
  const std::optional<TypeFamily> of_value = value_family(kind);
  if (!of_value) return false;
  switch (*of_value) {
    case TypeFamily::Numeric: return family != TypeFamily::Numeric;
    case TypeFamily::Boolean: return family != TypeFamily::Boolean;
    case TypeFamily::String:
    case TypeFamily::Temporal: return family == TypeFamily::Numeric || family == TypeFamily::Boolean;
  }
  return false;
}

// The clash of one IN list element with a property of `family`: a string or temporal
// property is only contradicted by numbers and booleans.
bool element_clashes(Kind kind, TypeFamily family) {
  const std::optional<TypeFamily> of_value = value_family(kind);
  if (!of_value) return false;
  if (family == TypeFamily::String || family == TypeFamily::Temporal) {
    return *of_value == TypeFamily::Numeric || *of_value == TypeFamily::Boolean;
  }
  // Left for Numeric and Boolean properties, where any other family clashes: a string element
  // against a Numeric property does, a float doesn't.
  return *of_value != family;
}

// A value compared with a property, with the parameter it came from.
struct Operand {
  Value value;
  // Empty for a literal. Holds the bare name, as phrase() adds the dollar sign.
  std::optional<std::string> parameter;

  // Puts the operand into the middle of a message. The string Bob from parameter who ends in
  // "parameter $who ('Bob')", and as a literal in "literal 'Bob'".
  std::string phrase() const {
    const std::string_view type = constraints::write_time_type_name(value.kind());
    if (parameter) return fmt::format("a {} parameter ${} ({})", type, *parameter, text());
    return fmt::format("a {} literal {}", type, text());
  }

 private:
  // Strings are quoted and cut: 45 characters show the first 40 and an ellipsis, exactly 40 are
  // shown whole. Other values are printed at full length.
  std::string text() const {
    if (!value.is(Kind::String)) return datatypes::to_string(value);
    const std::u32string chars = common::text::to_code_points(value.as_string());
    std::string shown = "'";
    for (std::size_t i = 0; i < std::min(chars.size(), kShownStringChars); ++i) {
      common::text::append_utf8(shown, chars[i]);
    }
    if (chars.size() > kShownStringChars) shown += "…";
    return shown + "'";
  }
};

// Says what the mismatch does to the rows, which depends on the operator: equality drops rows,
// inequality keeps them, and what is left is treated as an ordering. RegexMatch doesn't get here,
// since comparison() diverts it first. The subject must fit after "has".
std::string consequence(ComparisonOp op, std::string_view subject) {
  switch (op) {
    case ComparisonOp::Equals:
      return fmt::format("cross-type values are never equal, so this filters out every row that has {}.", subject);
    case ComparisonOp::NotEquals:
      return fmt::format("this matches every row that has {} (cross-type values are never equal).", subject);
    default: return "a cross-type ordering comparison is null in openCypher, so this filters out every row.";
  }
}

// Null unless the whole expression is a plain property access, so a property wrapped in a function
// call or in arithmetic is not checked.
const E::PropertyAccess* as_access(const E& expr) { return std::get_if<E::PropertyAccess>(&expr.kind); }

}  // namespace

// The variant holds either a type name from the schema definition or a constraint's DeclaredType.
// Both end in the same families, so the checks needn't know the source.
std::optional<TypeFamily> TypeSource::family() const {
  return std::visit(common::Overloaded{[](const std::string& name) { return schema_family(name); },
                                       [](constraints::DeclaredType t) { return declared_family(t); }},
                    type);
}

std::string TypeSource::parenthetical() const {
  return fmt::format("{} {}", is_declared() ? "declared" : "schema-defined", type_name());
}

// A schema type name is shown as the schema spells it, although family() ignores its case: "Int"
// stays "Int" in the message.
std::string TypeSource::type_name() const {
  return std::visit(
      common::Overloaded{[](const std::string& name) { return name; },
                         [](constraints::DeclaredType t) { return std::string(constraints::ddl_name(t)); }},
      type);
}

// Gives the label bound to the variable together with the property's type, or nothing if a step
// fails. Callers take nothing as "no opinion" and report no mismatch.
std::optional<std::pair<std::string, TypeSource>> TypeMismatchScan::declared(std::string_view variable,
                                                                             std::string_view property) const {
  if (detail::is_reserved_property(property)) return std::nullopt;
  const auto bound = bindings_.find(std::string(variable));
  if (bound == bindings_.end()) return std::nullopt;
  const std::string& label = bound->second;
  // A property that no node of the label has is left out here, since the messages speak of rows
  // that have the property.
  if (property_absent(graph_, label, property)) return std::nullopt;
  // A constraint wins over the schema definition: with Integer declared and "string" in the
  // schema, the property counts as Numeric.
  if (auto declared = dir_graph::property_type_for(graph_.ddl_property_type_constraints, label, property)) {
    return std::pair{label, TypeSource{*declared}};
  }
  if (!graph_.schema_definition) return std::nullopt;
  const auto& schemas = graph_.schema_definition->node_schemas;
  const auto node = schemas.find(label);
  if (node == schemas.end()) return std::nullopt;
  const auto typed = node->second.field_types.find(std::string(property));
  if (typed == node->second.field_types.end()) return std::nullopt;
  return std::pair{label, TypeSource{typed->second}};
}

void TypeMismatchScan::predicate(const ast::Predicate& predicate) {
  const auto both = [this](const P::Operands& p) {
    // The explicit this-> is needed because the parameter named predicate hides the method. Each
    // level goes through walk_deeper, as a long AND chain can nest deeply.
    detail::walk_deeper([&] { this->predicate(*p.left); });
    detail::walk_deeper([&] { this->predicate(*p.right); });
  };
  std::visit(common::Overloaded{
                 [&](const P::And& p) { both(p); },
                 [&](const P::Or& p) { both(p); },
                 [&](const P::Xor& p) { both(p); },
                 [&](const P::Not& p) { detail::walk_deeper([&] { this->predicate(*p.operand); }); },
                 [&](const P::Comparison& p) { comparison(p); },
                 [&](const P::In& p) { in_list(p); },
                 [&](const P::StartsWith& p) { string_predicate(p.expr, "STARTS WITH"); },
                 [&](const P::EndsWith& p) { string_predicate(p.expr, "ENDS WITH"); },
                 [&](const P::Contains& p) { string_predicate(p.expr, "CONTAINS"); },
                 [](const auto&) {},
             },
             predicate.kind);
}

void TypeMismatchScan::comparison(const P::Comparison& comparison) {
  // Handled before the operands are sorted out, because a regex match is a string predicate on its
  // left side and the right side plays no part.
  if (comparison.op == ComparisonOp::RegexMatch) return string_predicate(comparison.left, "=~");
  const E::PropertyAccess* left = as_access(comparison.left);
  const E::PropertyAccess* right = as_access(comparison.right);
  if (left != nullptr && right != nullptr) return property_comparison(*left, *right, comparison.op);
  if (left != nullptr) return value_comparison(*left, comparison.right, comparison.op);
  // The sides are swapped but the operator is not mirrored. That is enough because consequence()
  // only tells equality, inequality and ordering apart: 5 < n.age and n.age > 5 get the same text.
  if (right != nullptr) return value_comparison(*right, comparison.left, comparison.op);
}

void TypeMismatchScan::value_comparison(const E::PropertyAccess& access, const E& other, ComparisonOp op) {
  const auto source = declared(access.variable, access.property);
  if (!source) return;
  const std::optional<TypeFamily> family = source->second.family();
  if (!family) return;
  std::optional<Operand> operand;
  if (const auto* literal = std::get_if<E::Literal>(&other.kind)) {
    operand = Operand{literal->value, std::nullopt};
  } else if (const auto* parameter = std::get_if<E::Parameter>(&other.kind)) {
    // A parameter missing from params_ leaves the operand empty, as does any expression that is
    // neither literal nor parameter, and nothing is reported.
    const auto value = params_.find(parameter->name);
    if (value != params_.end()) operand = Operand{value->second, parameter->name};
  }
  if (!operand || !value_clashes(operand->value.kind(), *family)) return;
  push({fmt::format("WHERE compares {}.{} ({}) with {} — {}", source->first, access.property,
                    source->second.parenthetical(), operand->phrase(), consequence(op, "the property")),
        source->second.is_declared()});
}

void TypeMismatchScan::property_comparison(const E::PropertyAccess& left, const E::PropertyAccess& right,
                                           ComparisonOp op) {
  const auto left_source = declared(left.variable, left.property);
  const auto right_source = declared(right.variable, right.property);
  // Both sides need a known type and family; one unknown side is enough to stay silent.
  if (!left_source || !right_source) return;
  const auto left_family = left_source->second.family();
  const auto right_family = right_source->second.family();
  if (!left_family || !right_family || compatible(*left_family, *right_family)) return;
  // The finding counts as declared only if both types are; one type from the schema definition
  // makes the flag false.
  push({fmt::format("WHERE compares {}.{} ({}) with {}.{} ({}) — {}", left_source->first, left.property,
                    left_source->second.parenthetical(), right_source->first, right.property,
                    right_source->second.parenthetical(), consequence(op, "both properties")),
        left_source->second.is_declared() && right_source->second.is_declared()});
}

void TypeMismatchScan::in_list(const P::In& in) {
  const E::PropertyAccess* access = as_access(in.expr);
  // The empty list must leave here: all_of is true for an empty range and would report a mismatch
  // below.
  if (access == nullptr || in.list.empty()) return;
  const auto source = declared(access->variable, access->property);
  if (!source) return;
  const std::optional<TypeFamily> family = source->second.family();
  if (!family) return;
  // An element that is not a literal, a parameter included, counts as no clash, since its value
  // isn't looked up here.
  const auto clashes = [&](const E& element) {
    const auto* literal = std::get_if<E::Literal>(&element.kind);
    return literal != nullptr && element_clashes(literal->value.kind(), *family);
  };
  // One element that could match silences the check. For a Numeric property, ['a', true] is
  // reported and ['a', 5] is not.
  if (!std::ranges::all_of(in.list, clashes)) return;
  push({fmt::format("WHERE tests {}.{} ({}) with IN against a list holding no {} value — cross-type values are "
                    "never equal, so this filters out every row.",
                    source->first, access->property, source->second.parenthetical(), source->second.type_name()),
        source->second.is_declared()});
}

void TypeMismatchScan::string_predicate(const E& left, std::string_view operator_text) {
  const E::PropertyAccess* access = as_access(left);
  if (access == nullptr) return;
  const auto source = declared(access->variable, access->property);
  if (!source) return;
  const std::optional<TypeFamily> family = source->second.family();
  // Stricter than compatible(): a Temporal property is reported too, because these operators match
  // strings only.
  if (!family || *family == TypeFamily::String) return;
  push({fmt::format("WHERE applies {} to {}.{} ({}) — string predicates only match STRING values, so this filters "
                    "out every row.",
                    operator_text, source->first, access->property, source->second.parenthetical()),
        source->second.is_declared()});
}

// Two findings are the same if their text is. The first keeps its place and its flag; insert
// copies the message, so the finding can still be moved into the list afterwards.
void TypeMismatchScan::push(TypeMismatch finding) {
  if (!seen_.insert(finding.message).second) return;
  findings_.push_back(std::move(finding));
}

std::vector<TypeMismatch> scan_type_mismatches(const ast::CypherQuery& query, const dir_graph::DirGraph& graph,
                                               const QueryParams& params, const VariableBindings& bindings) {
  // Leaves early if no variable has a label or neither source declares a type, as declared() would
  // then find nothing for any comparison.
  const bool has_node_schema = graph.schema_definition && !graph.schema_definition->node_schemas.empty();
  if (bindings.empty() || (graph.ddl_property_type_constraints.empty() && !has_node_schema)) return {};
  TypeMismatchScan scan(graph, params, bindings);
  const auto scan_where = [&scan](const std::optional<ast::WhereClause>& where) {
    if (where) scan.predicate(where->predicate);
  };
  // Visits the query's own clauses only and doesn't enter the bodies of a UNION, FOREACH or CALL {
  // }. One scan serves them all, so a message repeated in a later clause appears once.
  for (const ast::Clause& clause : query.clauses) {
    std::visit(common::Overloaded{
                   [&](const ast::MatchClause& c) { scan_where(c.where_clause); },
                   [&](const ast::OptionalMatchClause& c) { scan_where(c.where_clause); },
                   [&](const ast::WhereClause& c) { scan.predicate(c.predicate); },
                   [&](const ast::WithClause& c) { scan_where(c.where_clause); },
                   [](const auto&) {},
               },
               clause.form);
  }
  // Calls into_findings on an rvalue, so this has to stay the last use of the scan.
  return std::move(scan).into_findings();
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
