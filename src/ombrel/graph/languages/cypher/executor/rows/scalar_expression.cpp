/*
 * Compiles expression and predicate trees into index-linked nodes, then evaluates a node by its
 * index against one frame. The compiler appends operands before the node that uses them and hands
 * back root indices, or nothing as soon as one part of a tree cannot be compiled. In the
 * evaluator, value() and truth() call each other for mixed trees, and integer() is a shortcut
 * tried before the general operators. Failures do not stop an evaluation: they turn into Null or
 * Unknown and leave a message behind, so a result means something only after error() has been
 * looked at.
 */
#include "ombrel/graph/languages/cypher/executor/rows/scalar_expression.hpp"

#include <limits>
#include <variant>

#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/values/tristate_comparison.hpp"

namespace ombrel::graph::languages::cypher::executor::rows {
namespace {

using datatypes::Kind;
using datatypes::Truth;
using datatypes::Value;
using Expr = ast::Expression;
using Pred = ast::Predicate;
using Op = ScalarNode::Op;

// Deeper trees stay with the general evaluator, which guards its stack; this bounds the
// recursion of compiling and of evaluating alike.
constexpr int kMaxDepth = 64;

// Only arithmetic() calls this, and value() sends it nothing but the five arithmetic operators and
// concatenation, so the default case stands for kConcat alone.
BinaryOperator binary_operator(Op op) {
  switch (op) {
    case Op::kAdd: return BinaryOperator::kAdd;
    case Op::kSubtract: return BinaryOperator::kSubtract;
    case Op::kMultiply: return BinaryOperator::kMultiply;
    case Op::kDivide: return BinaryOperator::kDivide;
    case Op::kModulo: return BinaryOperator::kModulo;
    default: return BinaryOperator::kConcat;
  }
}

// The integer result of `a op b` when the checked operator would give one; nothing for an
// overflow, a zero divisor or concatenation, which the general operators answer.
std::optional<std::int64_t> integer_result(Op op, std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  switch (op) {
    case Op::kAdd: return __builtin_add_overflow(a, b, &out) ? std::nullopt : std::optional(out);
    case Op::kSubtract: return __builtin_sub_overflow(a, b, &out) ? std::nullopt : std::optional(out);
    case Op::kMultiply: return __builtin_mul_overflow(a, b, &out) ? std::nullopt : std::optional(out);
    case Op::kDivide:
    case Op::kModulo:
      // Both cases must be caught before the division, as C++ leaves them undefined: the minimum
      // divided by -1 would be 2^63, one more than an Int64 holds, and % fails with it.
      if (b == 0 || (a == std::numeric_limits<std::int64_t>::min() && b == -1)) return std::nullopt;
      // C++ division truncates toward zero and the remainder takes the sign of `a`: -7 / 2 gives
      // -3 and -7 % 2 gives -1.
      return op == Op::kDivide ? a / b : a % b;
    default: return std::nullopt;
  }
}

// A value that is not a Boolean, Null included, counts as Unknown rather than as an error, so a
// predicate that yields the number 5 does not hold.
Truth truth_of(const Value& value) {
  if (!value.is(Kind::Boolean)) return Truth::Unknown;
  return value.as_boolean() ? Truth::True : Truth::False;
}

Value truth_value(Truth truth) { return truth == Truth::Unknown ? Value() : Value::boolean(truth == Truth::True); }

// Counts one level of a compile call's nesting while it lives.
struct DepthGuard {
  // The counter belongs to the compiler, so expression() and predicate() add to the same depth
  // when they nest in each other; the destructor gives the level back on every return path.
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  // The level is counted before the test, so 64 nested calls pass and the 65th is refused.
  bool too_deep() const { return depth_ > kMaxDepth; }
  int& depth_;
};

}  // namespace

std::optional<std::uint32_t> slot_of(const SlotScope& scope, std::string_view name) {
  for (const auto& [bound, slot] : scope) {
    if (bound == name) return slot;
  }
  return std::nullopt;
}

// Returns an index because a pointer would not survive the growth of the vector. Nodes of a tree
// that is later refused stay in the program, where no root leads to them.
std::uint32_t ScalarCompiler::add(ScalarNode node) {
  program_.nodes.push_back(node);
  return static_cast<std::uint32_t>(program_.nodes.size() - 1);
}

std::uint32_t ScalarCompiler::constant(Value value) {
  program_.constants.push_back(std::move(value));
  return add({.op = Op::kConst, .first = static_cast<std::uint32_t>(program_.constants.size() - 1)});
}

// Takes the operand's compile result as it is, so a refusal deeper down passes through the callers
// without a check of their own.
std::optional<std::uint32_t> ScalarCompiler::unary(Op op, std::optional<std::uint32_t> operand) {
  if (!operand) return std::nullopt;
  return add({.op = op, .first = *operand});
}

std::optional<std::uint32_t> ScalarCompiler::binary(Op op, const Expr::Operands& f, const SlotScope& scope) {
  const auto left = expression(*f.left, scope);
  if (!left) return std::nullopt;
  const auto right = expression(*f.right, scope);
  if (!right) return std::nullopt;
  return add({.op = op, .first = *left, .second = *right});
}

std::optional<std::uint32_t> ScalarCompiler::predicate_pair(Op op, const Pred::Operands& p, const SlotScope& scope) {
  const auto left = predicate(*p.left, scope);
  if (!left) return std::nullopt;
  const auto right = predicate(*p.right, scope);
  if (!right) return std::nullopt;
  return add({.op = op, .first = *left, .second = *right});
}

std::optional<std::uint32_t> ScalarCompiler::expression(const Expr& expr, const SlotScope& scope) {
  const DepthGuard guard(depth_);
  if (guard.too_deep()) return std::nullopt;
  const auto& kind = expr.kind;
  if (const auto* f = std::get_if<Expr::Variable>(&kind)) {
    if (const auto slot = slot_of(scope, f->name)) {
      // A slot beyond the end of `integer_slots` counts as an ordinary value slot. The choice is
      // fixed at compile time, so a slot's flag must be set before an expression that reads it is
      // compiled.
      const bool integers = *slot < program_.integer_slots.size() && program_.integer_slots[*slot] != 0;
      return add({.op = integers ? Op::kIntSlot : Op::kSlot, .first = *slot});
    }
    return constant(Value());
  }
  if (const auto* f = std::get_if<Expr::Literal>(&kind)) return constant(f->value);
  if (const auto* f = std::get_if<Expr::Parameter>(&kind)) {
    const auto found = params_.find(f->name);
    if (found == params_.end()) return std::nullopt;
    // The parameter's value is copied into the constants, which ties the program to this one set
    // of parameters.
    return constant(found->second);
  }
  if (const auto* f = std::get_if<Expr::Add>(&kind)) return binary(Op::kAdd, *f, scope);
  if (const auto* f = std::get_if<Expr::Subtract>(&kind)) return binary(Op::kSubtract, *f, scope);
  if (const auto* f = std::get_if<Expr::Multiply>(&kind)) return binary(Op::kMultiply, *f, scope);
  if (const auto* f = std::get_if<Expr::Divide>(&kind)) return binary(Op::kDivide, *f, scope);
  if (const auto* f = std::get_if<Expr::Modulo>(&kind)) return binary(Op::kModulo, *f, scope);
  if (const auto* f = std::get_if<Expr::Concat>(&kind)) return binary(Op::kConcat, *f, scope);
  if (const auto* f = std::get_if<Expr::Negate>(&kind)) return unary(Op::kNegate, expression(*f->operand, scope));
  if (const auto* f = std::get_if<Expr::IsNull>(&kind)) return unary(Op::kIsNull, expression(*f->operand, scope));
  if (const auto* f = std::get_if<Expr::IsNotNull>(&kind)) {
    return unary(Op::kIsNotNull, expression(*f->operand, scope));
  }
  // Expressions and predicates share one node array, so a predicate's root can serve as an
  // operand; value() turns its truth back into a Boolean or Null.
  if (const auto* f = std::get_if<Expr::PredicateExpr>(&kind)) return predicate(*f->predicate, scope);
  return std::nullopt;
}

std::optional<std::uint32_t> ScalarCompiler::predicate(const Pred& pred, const SlotScope& scope) {
  const DepthGuard guard(depth_);
  if (guard.too_deep()) return std::nullopt;
  const auto& kind = pred.kind;
  if (const auto* p = std::get_if<Pred::Comparison>(&kind)) {
    // Must be refused here: integers_compare treats an operator it does not list as equality, so
    // two integers under =~ would be compared with ==.
    if (p->op == ast::ComparisonOp::RegexMatch) return std::nullopt;
    const auto left = expression(p->left, scope);
    if (!left) return std::nullopt;
    const auto right = expression(p->right, scope);
    if (!right) return std::nullopt;
    return add({.op = Op::kCompare, .comparison = p->op, .first = *left, .second = *right});
  }
  if (const auto* p = std::get_if<Pred::And>(&kind)) return predicate_pair(Op::kAnd, *p, scope);
  if (const auto* p = std::get_if<Pred::Or>(&kind)) return predicate_pair(Op::kOr, *p, scope);
  if (const auto* p = std::get_if<Pred::Xor>(&kind)) return predicate_pair(Op::kXor, *p, scope);
  if (const auto* p = std::get_if<Pred::Not>(&kind)) return unary(Op::kNot, predicate(*p->operand, scope));
  if (const auto* p = std::get_if<Pred::IsNull>(&kind)) return unary(Op::kIsNull, expression(p->operand, scope));
  if (const auto* p = std::get_if<Pred::IsNotNull>(&kind)) return unary(Op::kIsNotNull, expression(p->operand, scope));
  return std::nullopt;
}

Value ScalarEvaluator::value(std::uint32_t root) {
  const ScalarNode& node = nodes_[root];
  switch (node.op) {
    case Op::kSlot: return frame_.values[node.first];
    case Op::kIntSlot: return Value::int64(frame_.integers[node.first]);
    case Op::kConst: return constants_[node.first];
    case Op::kCompare:
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor:
    case Op::kNot:
    case Op::kIsNull:
    case Op::kIsNotNull: return truth_value(truth(root));
    case Op::kNegate: {
      auto negated = expression::negated_value(value(node.first));
      if (!negated) return failed(std::move(negated.error()));
      return std::move(*negated);
    }
    default: {
      std::int64_t out = 0;
      // When the tree as a whole is not integer work, arithmetic() evaluates each operand through
      // value(), which tries the shortcut again. In (a + b) + c with a Float64 c, the sum a + b is
      // still computed on plain integers.
      if (integer(root, out)) return Value::int64(out);
      return arithmetic(node);
    }
  }
}

Truth ScalarEvaluator::truth(std::uint32_t root) {
  const ScalarNode& node = nodes_[root];
  switch (node.op) {
    case Op::kCompare: return compare(node);
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor: return connective(node);
    case Op::kNot: {
      const Truth inner = truth(node.first);
      if (inner == Truth::Unknown) return inner;
      return inner == Truth::True ? Truth::False : Truth::True;
    }
    case Op::kIsNull: return value(node.first).is_null() ? Truth::True : Truth::False;
    case Op::kIsNotNull: return value(node.first).is_null() ? Truth::False : Truth::True;
    // Cannot bounce back and forth: value() calls truth() only for the operators that have a case
    // of their own above.
    default: return truth_of(value(root));
  }
}

// Integer slots and constants are read in place rather than by a call: most operands are.
bool ScalarEvaluator::integer(std::uint32_t root, std::int64_t& out) const {
  // On false `out` is untouched, and neither the frame nor the error has changed, so the caller
  // can start over with the general path.
  const ScalarNode& node = nodes_[root];
  const auto read = [this](std::uint32_t at, std::int64_t& into) {
    const ScalarNode& operand = nodes_[at];
    if (operand.op == Op::kIntSlot) {
      into = frame_.integers[operand.first];
      return true;
    }
    if (operand.op == Op::kConst || operand.op == Op::kSlot) {
      const Value& held = operand.op == Op::kConst ? constants_[operand.first] : frame_.values[operand.first];
      if (!held.is(Kind::Int64)) return false;
      into = held.as_int64();
      return true;
    }
    // Leaves were handled above, so only operator nodes recurse, and the compiler's depth limit
    // bounds how far.
    return integer(at, into);
  };
  switch (node.op) {
    case Op::kIntSlot:
    case Op::kSlot:
    case Op::kConst: return read(root, out);
    case Op::kAdd:
    case Op::kSubtract:
    case Op::kMultiply:
    case Op::kDivide:
    case Op::kModulo: {
      std::int64_t left = 0;
      std::int64_t right = 0;
      if (!read(node.first, left) || !read(node.second, right)) return false;
      const auto result = integer_result(node.op, left, right);
      if (!result) return false;
      out = *result;
      return true;
    }
    default: return false;
  }
}

// A failed operand arrives as Null and the operator still runs on it; since the first message is
// kept, the failure reported is the operand's.
Value ScalarEvaluator::arithmetic(const ScalarNode& node) {
  const Value left = value(node.first);
  const Value right = value(node.second);
  auto result = expression::binary_of_values(budget_, left, right, binary_operator(node.op));
  if (!result) return failed(std::move(result.error()));
  return std::move(*result);
}

Truth ScalarEvaluator::compare(const ScalarNode& node) {
  std::int64_t a = 0;
  std::int64_t b = 0;
  // Both sides must reduce to integers. If one does not, both are evaluated again as values, which
  // is also how an overflow inside an operand gets to the operator that reports it.
  if (integer(node.first, a) && integer(node.second, b)) {
    return integers_compare(node.comparison, a, b) ? Truth::True : Truth::False;
  }
  const Value left = value(node.first);
  const Value right = value(node.second);
  const auto truth = evaluate_comparison_tristate(left, node.comparison, right);
  if (!truth) {
    failed(truth.error());
    // Unknown here looks the same as a comparison with Null; only error() tells the two apart.
    return Truth::Unknown;
  }
  return *truth;
}

// AND and OR leave the right side unevaluated once the left one decides, as the general
// evaluator does; XOR reads both.
Truth ScalarEvaluator::connective(const ScalarNode& node) {
  // If the left side fails it reads as Unknown, so the right side is still evaluated, and the
  // failure shows in error() whatever truth comes out.
  const Truth left = truth(node.first);
  if (node.op == Op::kAnd && left == Truth::False) return left;
  if (node.op == Op::kOr && left == Truth::True) return left;
  const Truth right = truth(node.second);
  if (node.op == Op::kAnd) {
    // A False on either side decides AND even against Unknown: Null AND false is False, while Null
    // AND true stays Unknown.
    if (right == Truth::False) return right;
    return left == Truth::Unknown || right == Truth::Unknown ? Truth::Unknown : Truth::True;
  }
  if (node.op == Op::kOr) {
    if (right == Truth::True) return right;
    // The left side is False or Unknown by now, as True has already returned: Null OR false is
    // Unknown, Null OR true was True.
    return left == Truth::False && right == Truth::False ? Truth::False : Truth::Unknown;
  }
  if (left == Truth::Unknown || right == Truth::Unknown) return Truth::Unknown;
  return left != right ? Truth::True : Truth::False;
}

// Nothing resets the error, so once a failure is recorded error() stays set for the rest of this
// evaluator's life, and later results cannot be told apart from good ones by it.
Value ScalarEvaluator::failed(std::string message) {
  if (!error_) error_ = std::move(message);
  return Value();
}

}  // namespace ombrel::graph::languages::cypher::executor::rows
