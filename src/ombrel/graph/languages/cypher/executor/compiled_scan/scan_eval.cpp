/*
 * Evaluates the compiled scan trees against one node at a time. ScanRuntime::bind finds the node's
 * record and column store and, when the node type changes, works out for each slot how that type
 * answers the property. evaluate_scan then walks a tree with a ScanFrame that carries the node
 * view, the runtime, the row and the executor; property reads go through the routes, and Fallback
 * nodes go to the executor with the row. Routes belong to the type bound last, so a node must be
 * bound before its slots are read. Failures travel up as messages, and predicates answer True,
 * False or Unknown.
 */
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"

#include <limits>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/datatypes/value_arithmetic.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/values/tristate_comparison.hpp"

namespace ombrel::graph::languages::cypher::executor {

namespace {

using common::Overloaded;
using datatypes::Kind;
using datatypes::Truth;
using datatypes::Value;
using storage::NodeView;
using ValueOutcome = std::expected<Value, std::string>;
using TruthOutcome = std::expected<Truth, std::string>;

// Expects the name after alias resolution and matches it exactly, case included. Names outside the
// fixed ones are ordinary stored properties.
PropRoute::Kind route_kind(std::string_view resolved) {
  if (resolved == "title") return PropRoute::Kind::Title;
  if (resolved == "id") return PropRoute::Kind::Id;
  if (resolved == "node_type" || resolved == "label" || resolved == "type") return PropRoute::Kind::TypeName;
  if (resolved == "name") return PropRoute::Kind::Name;
  return PropRoute::Kind::Stored;
}

// The field name under which NodeView's text read applies the route's rules: a stored route
// takes a name that none of the fixed names matches.
std::string_view text_field(PropRoute::Kind kind) {
  switch (kind) {
    case PropRoute::Kind::Id: return "id";
    case PropRoute::Kind::Title: return "title";
    case PropRoute::Kind::Stored: return "";
    case PropRoute::Kind::Name: return "name";
    // One field name serves "node_type", "label" and "type"; which of them was asked for survives
    // in the route's key.
    case PropRoute::Kind::TypeName: return "type";
  }
  return "";
}

Truth truth_of(bool value) { return value ? Truth::True : Truth::False; }

// Null operands are not filtered here; the called functions settle what they give.
ValueOutcome apply(BinaryOperator op, const Value& left, const Value& right) {
  switch (op) {
    case BinaryOperator::kAdd: return datatypes::arithmetic_add_checked(left, right);
    case BinaryOperator::kSubtract: return datatypes::arithmetic_sub_checked(left, right);
    case BinaryOperator::kMultiply: return datatypes::arithmetic_mul_checked(left, right);
    case BinaryOperator::kDivide: return datatypes::arithmetic_div_checked(left, right);
    case BinaryOperator::kModulo: return datatypes::arithmetic_mod_checked(left, right);
    case BinaryOperator::kConcat: return datatypes::string_concat(left, right);
  }
  return Value::null();
}

// Anything that is not a number, Null included, negates to Null and not to a failure.
ValueOutcome negated(const Value& value) {
  if (value.is(Kind::Float64)) return Value::float64(-value.as_float64());
  if (!value.is(Kind::Int64)) return Value::null();
  const std::int64_t x = value.as_int64();
  // The lowest integer has no positive counterpart: -(-9223372036854775808) is one more than the
  // largest 64-bit value, and negating it in C++ would be undefined behaviour.
  if (x == std::numeric_limits<std::int64_t>::min()) {
    return std::unexpected(fmt::format("Integer overflow in negation: -({}) is outside the 64-bit integer range", x));
  }
  return Value::int64(-x);
}

// A string test on stored text; never unknown.
bool text_passes(StrOp op, std::string_view text, std::string_view constant) {
  // Equality and its opposite share one function so that they cannot disagree. The orderings
  // compare bytes, so "Z" comes before "a".
  switch (op) {
    case StrOp::Equals: return datatypes::str_values_equal(text, constant);
    case StrOp::NotEquals: return !datatypes::str_values_equal(text, constant);
    case StrOp::LessThan: return text < constant;
    case StrOp::LessThanEq: return text <= constant;
    case StrOp::GreaterThan: return text > constant;
    case StrOp::GreaterThanEq: return text >= constant;
    case StrOp::StartsWith: return text.starts_with(constant);
    case StrOp::EndsWith: return text.ends_with(constant);
    case StrOp::Contains: return text.find(constant) != std::string_view::npos;
  }
  return false;
}

// A string test on a stored value that is not text: the comparison rules for the six
// comparisons, false for the substring tests.
TruthOutcome non_text_test(const scan_pred::StrTest& test, const Value& value) {
  // Comes before the operator check, so a substring test on a stored Null is Unknown, while the
  // same test on the number 42 is False.
  if (value.is_null()) return Truth::Unknown;
  // Depends on StrOp listing the substring tests after the six comparisons; a value below
  // StartsWith can be cast back to ComparisonOp.
  if (test.op >= StrOp::StartsWith) return Truth::False;
  const auto op = static_cast<ast::ComparisonOp>(static_cast<std::uint8_t>(test.op));
  return evaluate_comparison_tristate(value, op, Value::string(test.text));
}

// Asks the view for text first, so that a stored string is tested without being made into a Value.
// A missing property or an absent node gives Unknown.
TruthOutcome string_test(const scan_pred::StrTest& test, const ScanFrame& frame) {
  if (frame.view == nullptr) return Truth::Unknown;
  const PropRoute& route = frame.runtime.route(test.slot);
  const storage::StrField field =
      frame.view->resolved_field_str(frame.runtime.type_name(), text_field(route.kind), route.key);
  return std::visit(
      Overloaded{[&](const storage::StrBorrowed& s) -> TruthOutcome {
                   return truth_of(text_passes(test.op, s.text, test.text));
                 },
                 [&](const storage::StrOwned& s) -> TruthOutcome {
                   return truth_of(text_passes(test.op, s.text, test.text));
                 },
                 [&](const storage::StrNotString&) -> TruthOutcome {
                   // The text read reports only that the value is no string, so the property is
                   // read again as a Value.
                   return non_text_test(test, read_route(route, *frame.view, frame.runtime.type_name()));
                 },
                 [](const storage::StrMissing&) -> TruthOutcome { return Truth::Unknown; }},
      field);
}

// The operand runs before the empty-set check, so its failure is reported even for an empty list.
// `null IN []` is False, while `null IN [1]` is Unknown.
TruthOutcome in_set(const scan_pred::InSet& test, const ScanFrame& frame) {
  const auto value = evaluate_scan(test.operand, frame);
  if (!value.has_value()) return std::unexpected(value.error());
  // kleene_in answers Unknown for a Null value before it looks at the set.
  if (test.set->values.empty()) return Truth::False;
  return test.set->kleene_in(*value);
}

// Evaluates `left` and, unless `decided` settles on its answer, `right`; the three-valued
// combination of AND (decided by False) and OR (decided by True).
TruthOutcome connective(const ScanPred& left, const ScanPred& right, Truth decisive, const ScanFrame& frame) {
  const auto l = evaluate_scan(left, frame);
  // A failure on the left ends the test as surely as the decisive value does. So False AND a
  // failing side is False, but a failing side AND False fails.
  if (!l.has_value() || *l == decisive) return l;
  const auto r = evaluate_scan(right, frame);
  // An Unknown left side does not stop the evaluation, because the right can still decide: Unknown
  // AND False is False.
  if (!r.has_value() || *r == decisive) return r;
  if (*l == Truth::Unknown || *r == Truth::Unknown) return Truth::Unknown;
  // Both sides are now known and neither is decisive, so they are equal: True and True for AND,
  // False and False for OR.
  return *l;
}

// No value of one side settles XOR, so the right side runs even after an Unknown left, and its
// failure is reported.
TruthOutcome exclusive_or(const ScanPred& left, const ScanPred& right, const ScanFrame& frame) {
  const auto l = evaluate_scan(left, frame);
  if (!l.has_value()) return l;
  const auto r = evaluate_scan(right, frame);
  if (!r.has_value()) return r;
  if (*l == Truth::Unknown || *r == Truth::Unknown) return Truth::Unknown;
  return truth_of(*l != *r);
}

TruthOutcome negation(const ScanPred& operand, const ScanFrame& frame) {
  const auto value = evaluate_scan(operand, frame);
  // Unknown stays Unknown under NOT, and a failure passes through unchanged.
  if (!value.has_value() || *value == Truth::Unknown) return value;
  return truth_of(*value == Truth::False);
}

// The number as a double when the double holds it exactly.
std::optional<double> exact_double(const Value& value) {
  // Up to 2^53 = 9007199254740992 either side of zero, each integer has its own double. The next
  // one, 9007199254740993, would round to a neighbour and could compare wrongly.
  constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
  if (value.is(Kind::Float64)) return value.as_float64();
  if (!value.is(Kind::Int64)) return std::nullopt;
  const std::int64_t x = value.as_int64();
  if (x < -kExactLimit || x > kExactLimit) return std::nullopt;
  return static_cast<double>(x);
}

// An ordering of two Int64 or Float64 numbers without the general comparison: the answer
// of evaluate_comparison_tristate (exact across the kinds, False with a NaN); none for other
// operators and values.
std::optional<Truth> number_ordering(const Value& left, ast::ComparisonOp op, const Value& right) {
  using ast::ComparisonOp;
  // Equality and the other operators are left to the general comparison.
  if (op != ComparisonOp::LessThan && op != ComparisonOp::LessThanEq && op != ComparisonOp::GreaterThan &&
      op != ComparisonOp::GreaterThanEq) {
    return std::nullopt;
  }
  // Two integers are compared as integers, which keeps them exact beyond the range exact_double
  // accepts.
  if (left.is(Kind::Int64) && right.is(Kind::Int64)) {
    const auto order = left.as_int64() <=> right.as_int64();
    if (op == ComparisonOp::LessThan) return truth_of(order < 0);
    if (op == ComparisonOp::LessThanEq) return truth_of(order <= 0);
    if (op == ComparisonOp::GreaterThan) return truth_of(order > 0);
    // The check at the top leaves GreaterThanEq as the only operator that can reach this point.
    return truth_of(order >= 0);
  }
  const auto l = exact_double(left);
  const auto r = exact_double(right);
  // An integer too large for a double ends the shortcut, and comparison then takes the general
  // path. With 3 and 3.5 both convert, and `3 < 3.5` is True.
  if (!l.has_value() || !r.has_value()) return std::nullopt;
  if (op == ComparisonOp::LessThan) return truth_of(*l < *r);
  if (op == ComparisonOp::LessThanEq) return truth_of(*l <= *r);
  if (op == ComparisonOp::GreaterThan) return truth_of(*l > *r);
  return truth_of(*l >= *r);
}

// A constant side is compared in place rather than copied.
const Value* constant_of(const ScanExpr& expr) {
  const auto* constant = std::get_if<scan_expr::Const>(&expr.kind);
  return constant != nullptr ? &constant->value : nullptr;
}

// Evaluates left before right, so when both would fail the left message is reported.
TruthOutcome comparison(const scan_pred::Compare& compare, const ScanFrame& frame) {
  std::optional<Value> left_value;
  const Value* left = constant_of(compare.left);
  if (left == nullptr) {
    auto evaluated = evaluate_scan(compare.left, frame);
    if (!evaluated.has_value()) return std::unexpected(std::move(evaluated.error()));
    // The optional owns the computed value and the pointer refers into it, so the optional must
    // live until the comparison is done.
    left = &left_value.emplace(std::move(*evaluated));
  }
  std::optional<Value> right_value;
  const Value* right = constant_of(compare.right);
  if (right == nullptr) {
    auto evaluated = evaluate_scan(compare.right, frame);
    if (!evaluated.has_value()) return std::unexpected(std::move(evaluated.error()));
    right = &right_value.emplace(std::move(*evaluated));
  }
  if (const auto ordered = number_ordering(*left, compare.op, *right)) return *ordered;
  return evaluate_comparison_tristate(*left, compare.op, *right);
}

// The answer is True or False and never Unknown, since Null is what is being asked about; only a
// failing operand gives no answer.
TruthOutcome null_test(const ScanExpr& operand, bool want_null, const ScanFrame& frame) {
  const auto value = evaluate_scan(operand, frame);
  if (!value.has_value()) return std::unexpected(value.error());
  return truth_of(value->is_null() == want_null);
}

// Runs conditions in order and evaluates only the chosen result, so a failure in a result that is
// not chosen is never raised. A failing condition ends the whole CASE.
ValueOutcome chosen_branch(const scan_expr::Case& form, const ScanFrame& frame) {
  for (const auto& [condition, result] : form.branches) {
    const auto truth = evaluate_scan(condition, frame);
    if (!truth.has_value()) return std::unexpected(truth.error());
    // Unknown counts as not matched, the same as False.
    if (*truth == Truth::True) return evaluate_scan(result, frame);
  }
  if (form.otherwise != nullptr) return evaluate_scan(*form.otherwise, frame);
  return Value::null();
}

}  // namespace

// Returns nothing for a node without a record and leaves the routes as they were. Names are
// resolved again only when the type differs from the last one, so a scan over one type resolves
// them once. Routes and the cached store are keyed by type alone, so a runtime must stay with one
// graph.
std::optional<NodeView> ScanRuntime::bind(const dir_graph::DirGraph& graph, std::uint32_t node) {
  const dir_graph::NodeData* record = graph.backend.node_weight(node);
  if (record == nullptr) return std::nullopt;
  // Fetched before retarget, which needs the store to look up column slots.
  const storage::ColumnStore* store = store_of(graph, record->node_type);
  if (!bound_type_.has_value() || *bound_type_ != record->node_type) retarget(graph, record->node_type, store);
  const auto row = record->properties.columnar_row();
  // Without a store or a columnar row the view gets no store, and read_route then asks the view
  // itself; the row number 0 is not used in that case.
  if (store == nullptr || !row.has_value()) return NodeView(*record, nullptr, 0);
  return NodeView(*record, store, *row);
}

// Remembers the last type's answer even when it is null, so a type without a column store is not
// looked up for each node.
const storage::ColumnStore* ScanRuntime::store_of(const dir_graph::DirGraph& graph, storage::InternedKey type) {
  if (!store_cache_.has_value() || store_cache_->first != type) {
    store_cache_.emplace(type, graph.backend.column_store(type));
  }
  return store_cache_->second;
}

void ScanRuntime::retarget(const dir_graph::DirGraph& graph, storage::InternedKey type,
                           const storage::ColumnStore* store) {
  // Set before the loop, because aliases are resolved for this type name.
  type_name_ = std::string(graph.interner.try_resolve(type).value_or(""));
  routes_.clear();
  // Routes are built in the order of the slot names, so that a slot number from the compiler finds
  // its own route.
  for (const std::string& name : slot_names_) {
    const std::string_view resolved = graph.resolve_alias(type_name_, name);
    const auto key = storage::InternedKey::from_name(resolved);
    // The column slot stays empty when there is no store or the store has no such column;
    // read_route then looks the key up per row.
    routes_.push_back(PropRoute{route_kind(resolved), key, store != nullptr ? store->slot_of(key) : std::nullopt});
  }
  bound_type_ = type;
}

// Reads one property by its route as an owned Value. Id and title come straight from the node, and
// a property that is not found reads as Null.
Value read_route(const PropRoute& route, const NodeView& view, std::string_view type_name) {
  switch (route.kind) {
    case PropRoute::Kind::Id: return view.id().into_owned();
    case PropRoute::Kind::Title: return view.title().into_owned();
    case PropRoute::Kind::Stored: break;
    case PropRoute::Kind::Name:
      // A stored property called "name" wins; the title stands in only when there is none.
      if (auto stored = view.get_value(route.key)) return std::move(*stored);
      return view.title().into_owned();
    case PropRoute::Kind::TypeName:
      // Likewise, a stored property under the requested name hides the node's type.
      if (auto stored = view.get_value(route.key)) return std::move(*stored);
      return Value::string(type_name);
  }
  // A columnar row is read from its store directly, the hottest read of a scan.
  const storage::ColumnStore* store = view.store();
  std::optional<Value> stored;
  if (store == nullptr) {
    stored = view.get_value(route.key);
  } else {
    // The column slot saves a search by key, which is why retarget looks it up once per type.
    stored = route.slot ? store->get_cow_at(view.row(), *route.slot, route.key) : store->get_cow(view.row(), route.key);
  }
  return stored.has_value() ? std::move(*stored) : Value::null();
}

// Lends the text of a plain property read when the store can hand it out without a copy. An empty
// result can mean a missing property, a value that is not text, or text that would need its own
// copy, so callers must not take it for Null.
std::optional<std::string_view> borrowed_text(const ScanExpr& expr, const ScanFrame& frame) {
  const auto* prop = std::get_if<scan_expr::Prop>(&expr.kind);
  if (prop == nullptr || frame.view == nullptr) return std::nullopt;
  const PropRoute& route = frame.runtime.route(prop->slot);
  const storage::StrField field =
      frame.view->resolved_field_str(frame.runtime.type_name(), text_field(route.kind), route.key);
  // Owned text is refused because it lives in the local `field` and would be gone on return.
  if (const auto* text = std::get_if<storage::StrBorrowed>(&field)) return text->text;
  return std::nullopt;
}

ValueOutcome evaluate_scan(const ScanExpr& expr, const ScanFrame& frame) {
  return std::visit(
      Overloaded{[&](const scan_expr::Prop& e) -> ValueOutcome {
                   // An absent node reads as Null here, where string_test answers Unknown for it.
                   if (frame.view == nullptr) return Value::null();
                   return read_route(frame.runtime.route(e.slot), *frame.view, frame.runtime.type_name());
                 },
                 [](const scan_expr::Const& e) -> ValueOutcome { return e.value; },
                 [&](const scan_expr::Arith& e) -> ValueOutcome {
                   const auto left = evaluate_scan(*e.left, frame);
                   // The left failure is returned before the right side runs, so the first failure
                   // in reading order is the one reported.
                   if (!left.has_value()) return left;
                   const auto right = evaluate_scan(*e.right, frame);
                   if (!right.has_value()) return right;
                   return apply(e.op, *left, *right);
                 },
                 [&](const scan_expr::Neg& e) -> ValueOutcome {
                   const auto operand = evaluate_scan(*e.operand, frame);
                   if (!operand.has_value()) return operand;
                   return negated(*operand);
                 },
                 [&](const std::unique_ptr<scan_expr::Case>& e) { return chosen_branch(*e, frame); },
                 [&](const scan_expr::Fallback& e) -> ValueOutcome {
                   // The executor gets the row and not the view, so the row must already hold the
                   // variables this expression reads.
                   return frame.executor.evaluate_expression(*e.expression, frame.row);
                 }},
      expr.kind);
}

// Sends each predicate to its helper. AND and OR share one helper and differ only in the value
// that settles them: False for AND, True for OR.
TruthOutcome evaluate_scan(const ScanPred& pred, const ScanFrame& frame) {
  return std::visit(
      Overloaded{[&](const scan_pred::And& p) { return connective(*p.left, *p.right, Truth::False, frame); },
                 [&](const scan_pred::Or& p) { return connective(*p.left, *p.right, Truth::True, frame); },
                 [&](const scan_pred::Xor& p) { return exclusive_or(*p.left, *p.right, frame); },
                 [&](const scan_pred::Not& p) { return negation(*p.operand, frame); },
                 [&](const scan_pred::Compare& p) { return comparison(p, frame); },
                 [&](const scan_pred::StrTest& p) { return string_test(p, frame); },
                 [&](const scan_pred::IsNull& p) { return null_test(p.operand, true, frame); },
                 [&](const scan_pred::IsNotNull& p) { return null_test(p.operand, false, frame); },
                 [&](const scan_pred::InSet& p) { return in_set(p, frame); },
                 [&](const scan_pred::Fallback& p) {
                   // As with expressions, this part sees only the row; its answer joins the
                   // compiled parts with the same three truth values.
                   return frame.executor.evaluate_predicate_tristate(*p.predicate, frame.row);
                 }},
      pred.kind);
}

}  // namespace ombrel::graph::languages::cypher::executor
