/*
 * Computes the value of an expression tree for one row by recursion. evaluate_expression
 * dispatches on the node's form, and the form's handler calls it again for each operand it needs.
 * Binary operators go through evaluate_binary, which evaluates both sides, to binary_of_values,
 * which works on finished values and weighs concatenations on the execution budget. A failure at
 * any depth is returned as an unexpected outcome, and the handlers here stop at the first one.
 */
#include <fmt/format.h>

#include <limits>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_arithmetic.hpp"
#include "ombrel/datatypes/value_depth.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::PropPair;
using datatypes::Value;
using expression::ValueOutcome;
using Expr = ast::Expression;

// An unbound name is a failure, not Null; a parameter bound to Null is found and gives Null. For
// the name `limit` the message reads "Missing parameter: $limit".
ValueOutcome evaluate_parameter(const CypherExecutor& executor, const std::string& name) {
  const auto found = executor.params.find(name);
  if (found == executor.params.end()) return std::unexpected(fmt::format("Missing parameter: ${}", name));
  return found->second;
}

// What joining `l` and `r` with + or || builds, in bytes, when either is a text or a list (a
// list's items are shared, so it costs a cell per item); 0 for numbers, times and the rest.
std::uint64_t joined_bytes(const Value& l, const Value& r) {
  const auto joins = [](const Value& v) { return v.is(Kind::String) || v.is(Kind::List); };
  // The 0 tells binary_of_values to skip the budget, so plain arithmetic pays nothing for it.
  if (!joins(l) && !joins(r)) return 0;
  // A side that is neither text nor list counts as one cell, the room it takes when added to a
  // list as an item. A list of 3 plus an Int64 weighs 4 * sizeof(Value); the texts 'abc' and 'de'
  // weigh 5.
  const auto bytes = [](const Value& v) -> std::uint64_t {
    if (v.is(Kind::String)) return v.as_string().size();
    if (v.is(Kind::List)) return v.as_list().size() * sizeof(Value);
    return sizeof(Value);
  };
  return bytes(l) + bytes(r);
}

constexpr std::string_view kConcatenationLabel = "a string or list concatenation";

[[gnu::noinline]] ValueOutcome evaluate_negation(const CypherExecutor& executor, const Expr& operand,
                                                 const ResultRow& row) {
  auto value = executor.evaluate_expression(operand, row);
  if (!value.has_value()) return value;
  return expression::negated_value(*value);
}

// Items are evaluated in written order, and the first failure drops those already built.
[[gnu::noinline]] ValueOutcome evaluate_list_literal(const CypherExecutor& executor, const Expr::ListLiteral& form,
                                                     const ResultRow& row) {
  std::vector<Value> items;
  items.reserve(form.items.size());
  for (const Expr& item : form.items) {
    auto value = executor.evaluate_expression(item, row);
    if (!value.has_value()) return value;
    items.push_back(std::move(*value));
  }
  // The depth is checked on the finished value because nesting can come from the data as well as
  // from the query text: a reduce whose step is [acc] wraps its accumulator one level deeper for
  // each item.
  return datatypes::within_depth(Value::list(std::move(items)));
}

[[gnu::noinline]] ValueOutcome evaluate_map_literal(const CypherExecutor& executor, const Expr::MapLiteral& form,
                                                    const ResultRow& row) {
  std::vector<PropPair> pairs;
  pairs.reserve(form.entries.size());
  for (const auto& [key, entry] : form.entries) {
    auto value = executor.evaluate_expression(entry, row);
    if (!value.has_value()) return value;
    // A repeated key is not looked for here: both entries are evaluated and both pairs reach
    // from_pairs in written order.
    pairs.emplace_back(key, std::move(*value));
  }
  return datatypes::within_depth(Value::map(datatypes::PropMap::from_pairs(std::move(pairs))));
}

// Serves both IS NULL and IS NOT NULL, and gives a Boolean, never Null, once the operand is
// evaluated. For the value 5 with wanted_null false, is_null() is false, the two agree, and the
// answer is true.
[[gnu::noinline]] ValueOutcome evaluate_null_test(const CypherExecutor& executor, const Expr& operand,
                                                  const ResultRow& row, bool wanted_null) {
  auto value = executor.evaluate_expression(operand, row);
  if (!value.has_value()) return value;
  return Value::boolean(value->is_null() == wanted_null);
}

[[gnu::noinline]] ValueOutcome evaluate_predicate_value(const CypherExecutor& executor,
                                                        const ast::Predicate& predicate, const ResultRow& row) {
  const auto truth = executor.evaluate_predicate_tristate(predicate, row);
  if (!truth.has_value()) return std::unexpected(truth.error());
  // Unknown has to become Null, not false, to keep three-valued logic when a predicate is used as
  // a value: RETURN null > 1 gives Null.
  if (*truth == datatypes::Truth::Unknown) return Value::null();
  return Value::boolean(*truth == datatypes::Truth::True);
}

// One overload per form; the binary operators share the Operands base.
struct FormEvaluator {
  // Both references are borrowed for the length of one visit; the evaluator is a temporary and
  // owns nothing.
  const CypherExecutor& executor;
  const ResultRow& row;

  ValueOutcome operator()(const Expr::PropertyAccess& f) const {
    return expression::evaluate_property_access(executor, f, row);
  }
  ValueOutcome operator()(const Expr::Variable& f) const { return expression::evaluate_variable(executor, f.name, row); }
  ValueOutcome operator()(const Expr::Literal& f) const { return f.value; }
  // evaluate_expression takes function calls before the visit, but std::visit still needs an
  // overload for every alternative.
  ValueOutcome operator()(const Expr::FunctionCall& f) const {
    return expression::evaluate_function_call(executor, f, row);
  }
  ValueOutcome operator()(const Expr::Add& f) const { return binary(f, BinaryOperator::kAdd); }
  ValueOutcome operator()(const Expr::Subtract& f) const { return binary(f, BinaryOperator::kSubtract); }
  ValueOutcome operator()(const Expr::Multiply& f) const { return binary(f, BinaryOperator::kMultiply); }
  ValueOutcome operator()(const Expr::Divide& f) const { return binary(f, BinaryOperator::kDivide); }
  ValueOutcome operator()(const Expr::Modulo& f) const { return binary(f, BinaryOperator::kModulo); }
  ValueOutcome operator()(const Expr::Concat& f) const { return binary(f, BinaryOperator::kConcat); }
  ValueOutcome operator()(const Expr::Negate& f) const { return evaluate_negation(executor, *f.operand, row); }
  // A star has no value of its own; the non-null 1 stands for the row, so a consumer that skips
  // Nulls does not skip it.
  ValueOutcome operator()(const Expr::Star&) const { return Value::int64(1); }
  ValueOutcome operator()(const Expr::ListLiteral& f) const { return evaluate_list_literal(executor, f, row); }
  ValueOutcome operator()(const Expr::Case& f) const { return expression::evaluate_case(executor, f, row); }
  ValueOutcome operator()(const Expr::Parameter& f) const { return evaluate_parameter(executor, f.name); }
  ValueOutcome operator()(const Expr::ListComprehension& f) const {
    return expression::evaluate_list_comprehension(executor, f, row);
  }
  ValueOutcome operator()(const Expr::IndexAccess& f) const { return expression::evaluate_index(executor, f, row); }
  ValueOutcome operator()(const Expr::ListSlice& f) const { return expression::evaluate_slice(executor, f, row); }
  ValueOutcome operator()(const Expr::MapProjection& f) const {
    return expression::evaluate_map_projection(executor, f, row);
  }
  ValueOutcome operator()(const Expr::IsNull& f) const { return evaluate_null_test(executor, *f.operand, row, true); }
  ValueOutcome operator()(const Expr::IsNotNull& f) const {
    return evaluate_null_test(executor, *f.operand, row, false);
  }
  ValueOutcome operator()(const Expr::MapLiteral& f) const { return evaluate_map_literal(executor, f, row); }
  ValueOutcome operator()(const Expr::QuantifiedList& f) const {
    return expression::evaluate_quantified(executor, f, row);
  }
  ValueOutcome operator()(const Expr::Reduce& f) const { return expression::evaluate_reduce(executor, f, row); }
  ValueOutcome operator()(const Expr::PredicateExpr& f) const {
    return evaluate_predicate_value(executor, *f.predicate, row);
  }
  ValueOutcome operator()(const Expr::ExprPropertyAccess& f) const {
    return executor.evaluate_expression_property(*f.expr, f.property, row);
  }
  // A window function depends on other rows, and this evaluator sees just one, so reaching it here
  // is a failure.
  ValueOutcome operator()(const Expr::WindowFunction&) const {
    return std::unexpected(std::string("Window function must appear in RETURN/WITH clause"));
  }
  ValueOutcome operator()(const Expr::CountSubquery& f) const { return executor.evaluate_count_subquery(f, row); }

  // The operator's form is lost once it is seen as its Operands base, so `op` has to carry it.
  ValueOutcome binary(const Expr::Operands& f, BinaryOperator op) const {
    return executor.evaluate_binary(*f.left, *f.right, row, op);
  }
};

}  // namespace

// A function call, the form most rows evaluate, is called without the visit's own step.
Outcome<Value> CypherExecutor::evaluate_expression(const ast::Expression& expr, const ResultRow& row) const {
  if (const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind)) return expression::evaluate_function_call(*this, *call, row);
  // The cast hands std::visit the variant that Kind derives from. A form added to that variant
  // needs an overload in FormEvaluator, or this line does not compile.
  return std::visit(FormEvaluator{*this, row}, static_cast<const ast::Expression::Kind::Base&>(expr.kind));
}

Outcome<Value> CypherExecutor::evaluate_binary(const ast::Expression& left, const ast::Expression& right,
                                               const ResultRow& row, BinaryOperator op) const {
  // The left side goes first, and its failure leaves the right side unevaluated. A Null on the
  // left does not cut the work short: the right side is still evaluated, and its failure is
  // reported.
  const auto l = evaluate_expression(left, row);
  if (!l.has_value()) return l;
  const auto r = evaluate_expression(right, row);
  if (!r.has_value()) return r;
  return expression::binary_of_values(*budget, *l, *r, op);
}

ValueOutcome expression::binary_of_values(const budget::ExecutionBudget& budget, const Value& l, const Value& r,
                                          BinaryOperator op) {
  // Only these two operators can build a text or list that grows with its inputs. The room is
  // reserved before the join, so that a result over the budget is refused before it is allocated.
  if (op == BinaryOperator::kAdd || op == BinaryOperator::kConcat) {
    if (const std::uint64_t bytes = joined_bytes(l, r); bytes != 0) {
      if (auto room = budget.reserve_bytes(bytes, kConcatenationLabel); !room) return std::unexpected(std::move(room.error()));
    }
  }
  // Without a default, the compiler can warn about an operator that has no case; the Null below
  // answers a value that matches none.
  switch (op) {
    case BinaryOperator::kAdd: return datatypes::arithmetic_add_checked(l, r);
    case BinaryOperator::kSubtract: return datatypes::arithmetic_sub_checked(l, r);
    case BinaryOperator::kMultiply: return datatypes::arithmetic_mul_checked(l, r);
    case BinaryOperator::kDivide: return datatypes::arithmetic_div_checked(l, r);
    case BinaryOperator::kModulo: return datatypes::arithmetic_mod_checked(l, r);
    case BinaryOperator::kConcat: return datatypes::string_concat(l, r);
  }
  return Value::null();
}

ValueOutcome expression::negated_value(const Value& value) {
  if (value.is(Kind::Int64)) {
    const std::int64_t x = value.as_int64();
    // The 64-bit range is lopsided: the least value is -9223372036854775808 and the greatest
    // 9223372036854775807, so this one has no positive counterpart. Negating it would be signed
    // overflow, which is undefined behaviour, so the test must come before the minus below.
    if (x == std::numeric_limits<std::int64_t>::min()) {
      return std::unexpected(
          fmt::format("Integer overflow in negation: -({}) is outside the 64-bit integer range", x));
    }
    return Value::int64(-x);
  }
  // Floating-point negation only flips the sign and cannot overflow, so it needs no such test; 0.0
  // becomes -0.0.
  if (value.is(Kind::Float64)) return Value::float64(-value.as_float64());
  return Value::null();
}

}  // namespace ombrel::graph::languages::cypher::executor
