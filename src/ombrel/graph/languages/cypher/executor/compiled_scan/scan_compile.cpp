/*
 * Turns the expressions and predicates a query applies to one variable into trees that can be
 * evaluated per node without walking the AST. Each property read on that variable becomes a slot
 * number, and literals, arithmetic, CASE and the usual tests become nodes over those slots. A part
 * with no such form becomes a Fallback node that points back at its AST, so one tree can mix both.
 * Fallback and InSet nodes borrow from the AST, which must therefore outlive the tree. Slot
 * numbers are positions in slots_, which grows while compile runs.
 */
#include <algorithm>
#include <memory>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"

namespace ombrel::graph::languages::cypher::executor {

namespace {

using ast::ComparisonOp;
using common::Overloaded;
using Expr = ast::Expression;
using Pred = ast::Predicate;

// Looks at the root alone: an Arith node with one Fallback child is not a fallback here, though
// is_compiled rejects it.
bool is_fallback(const ScanExpr& expr) { return std::holds_alternative<scan_expr::Fallback>(expr.kind); }

// The node keeps the address of the AST part, not a copy, so the argument must be the AST's own
// object and never a temporary.
ScanExpr fallback(const Expr& expr) { return ScanExpr{scan_expr::Fallback{&expr}}; }
ScanPred fallback(const Pred& pred) { return ScanPred{scan_pred::Fallback{&pred}}; }

std::unique_ptr<ScanExpr> boxed(ScanExpr expr) { return std::make_unique<ScanExpr>(std::move(expr)); }
std::unique_ptr<ScanPred> boxed(ScanPred pred) { return std::make_unique<ScanPred>(std::move(pred)); }

// Null for anything but a literal of kind String, so a number or null literal takes the general
// comparison. The pointer leads into the expression itself.
const datatypes::Value* string_literal(const Expr& expr) {
  const auto* literal = std::get_if<Expr::Literal>(&expr.kind);
  if (literal == nullptr || !literal->value.is(datatypes::Kind::String)) return nullptr;
  return &literal->value;
}

// The operator that keeps `literal op slot` true when the sides swap.
ComparisonOp mirrored(ComparisonOp op) {
  // For `'m' < n.name` the result is GreaterThan, as in `n.name > 'm'`. Equality and inequality
  // read the same both ways and come back unchanged.
  switch (op) {
    case ComparisonOp::LessThan: return ComparisonOp::GreaterThan;
    case ComparisonOp::GreaterThan: return ComparisonOp::LessThan;
    case ComparisonOp::LessThanEq: return ComparisonOp::GreaterThanEq;
    case ComparisonOp::GreaterThanEq: return ComparisonOp::LessThanEq;
    default: return op;
  }
}

// The operator and operands of an arithmetic or concatenation expression.
std::optional<std::pair<BinaryOperator, const Expr::Operands*>> arithmetic(const Expr& expr) {
  // Each alternative's pointer converts to the shared Operands pointer, so compile can treat the
  // six operators in one path.
  if (const auto* e = std::get_if<Expr::Add>(&expr.kind)) return std::pair{BinaryOperator::kAdd, e};
  if (const auto* e = std::get_if<Expr::Subtract>(&expr.kind)) return std::pair{BinaryOperator::kSubtract, e};
  if (const auto* e = std::get_if<Expr::Multiply>(&expr.kind)) return std::pair{BinaryOperator::kMultiply, e};
  if (const auto* e = std::get_if<Expr::Divide>(&expr.kind)) return std::pair{BinaryOperator::kDivide, e};
  if (const auto* e = std::get_if<Expr::Modulo>(&expr.kind)) return std::pair{BinaryOperator::kModulo, e};
  if (const auto* e = std::get_if<Expr::Concat>(&expr.kind)) return std::pair{BinaryOperator::kConcat, e};
  return std::nullopt;
}

}  // namespace

// True when no Fallback sits anywhere in the tree, so that evaluating it never calls the executor.
// The two overloads call each other, since a CASE holds predicates and a predicate holds
// expressions.
bool is_compiled(const ScanExpr& expr) {
  return std::visit(Overloaded{[](const scan_expr::Arith& e) { return is_compiled(*e.left) && is_compiled(*e.right); },
                               [](const scan_expr::Neg& e) { return is_compiled(*e.operand); },
                               [](const std::unique_ptr<scan_expr::Case>& e) {
                                 // A CASE without ELSE has a null `otherwise`, which counts as
                                 // compiled because it evaluates to Null without the executor.
                                 return std::ranges::all_of(e->branches, [](const auto& branch) {
                                          return is_compiled(branch.first) && is_compiled(branch.second);
                                        }) &&
                                        (e->otherwise == nullptr || is_compiled(*e->otherwise));
                               },
                               [](const scan_expr::Fallback&) { return false; },
                               [](const auto&) { return true; }},
                    expr.kind);
}

// StrTest holds just a slot and its own text, and an InSet's values are literals, so neither adds
// anything to check beyond the InSet operand.
bool is_compiled(const ScanPred& pred) {
  return std::visit(Overloaded{[](const scan_pred::And& p) { return is_compiled(*p.left) && is_compiled(*p.right); },
                               [](const scan_pred::Or& p) { return is_compiled(*p.left) && is_compiled(*p.right); },
                               [](const scan_pred::Xor& p) { return is_compiled(*p.left) && is_compiled(*p.right); },
                               [](const scan_pred::Not& p) { return is_compiled(*p.operand); },
                               [](const scan_pred::Compare& p) { return is_compiled(p.left) && is_compiled(p.right); },
                               [](const scan_pred::StrTest&) { return true; },
                               [](const scan_pred::IsNull& p) { return is_compiled(p.operand); },
                               [](const scan_pred::IsNotNull& p) { return is_compiled(p.operand); },
                               [](const scan_pred::InSet& p) { return is_compiled(p.operand); },
                               [](const scan_pred::Fallback&) { return false; }},
                    pred.kind);
}

// Both conditions must hold. The slot reads in scan_eval.cpp go to node records and column stores
// and consult no spatial configuration.
bool scan_compilation_enabled(const dir_graph::DirGraph& graph) {
  return graph.backend.disk() == nullptr && graph.spatial_configs.empty();
}

// False for every expression while enabled_ is off, which also keeps slot_of and the string tests
// from adding slots then.
bool ScanCompiler::is_slot_access(const Expr& expr) const {
  const auto* access = std::get_if<Expr::PropertyAccess>(&expr.kind);
  return enabled_ && access != nullptr && access->variable == variable_;
}

// Gives a property the same slot each time it appears: in `n.age > 3 AND n.age < 9` the first read
// appends "age" as slot 0 and the second finds it there. Names are only appended, because nodes
// already built hold their positions.
std::optional<std::uint32_t> ScanCompiler::slot_of(const Expr& expr) {
  if (!is_slot_access(expr)) return std::nullopt;
  const std::string& property = std::get<Expr::PropertyAccess>(expr.kind).property;
  const auto found = std::find(slots_.begin(), slots_.end(), property);
  if (found != slots_.end()) return static_cast<std::uint32_t>(found - slots_.begin());
  slots_.push_back(property);
  return static_cast<std::uint32_t>(slots_.size() - 1);
}

// The slot check may come before the enabled_ check because slot_of yields nothing when
// compilation is off.
ScanExpr ScanCompiler::compile(const Expr& expr) {
  if (const auto slot = slot_of(expr)) return ScanExpr{scan_expr::Prop{*slot}};
  if (!enabled_) return fallback(expr);
  if (const auto* literal = std::get_if<Expr::Literal>(&expr.kind)) return ScanExpr{scan_expr::Const{literal->value}};
  if (const auto operation = arithmetic(expr)) {
    const auto& [op, operands] = *operation;
    ScanExpr left = compile(*operands->left);
    ScanExpr right = compile(*operands->right);
    // With nothing compiled on either side, one executor call for the whole replaces two calls and
    // a join. One compiled side is enough to keep the node: `m.age + 1` becomes Arith over a
    // Fallback and a Const. A Fallback root has added no slot, so dropping the children leaves no
    // unused name behind.
    if (is_fallback(left) && is_fallback(right)) return fallback(expr);
    return ScanExpr{scan_expr::Arith{op, boxed(std::move(left)), boxed(std::move(right))}};
  }
  if (const auto* negate = std::get_if<Expr::Negate>(&expr.kind)) {
    ScanExpr operand = compile(*negate->operand);
    if (is_fallback(operand)) return fallback(expr);
    return ScanExpr{scan_expr::Neg{boxed(std::move(operand))}};
  }
  if (std::holds_alternative<Expr::Case>(expr.kind)) return searched_case(expr);
  return fallback(expr);
}

// Compiles `CASE WHEN condition THEN result`. The form with an operand after CASE, or with a WHEN
// that is not a predicate, goes to the executor whole. Conditions and results may each be Fallback
// nodes on their own.
ScanExpr ScanCompiler::searched_case(const Expr& whole) {
  const auto& form = std::get<Expr::Case>(whole.kind);
  const auto is_predicate = [](const auto& branch) { return std::holds_alternative<Pred>(branch.first.kind); };
  if (form.operand || !std::ranges::all_of(form.when_clauses, is_predicate)) return fallback(whole);
  auto compiled = std::make_unique<scan_expr::Case>();
  // Branch order must be kept, since evaluation takes the first branch whose condition is True.
  for (const auto& [condition, result] : form.when_clauses) {
    compiled->branches.emplace_back(compile(std::get<Pred>(condition.kind)), compile(result));
  }
  if (form.else_expr) compiled->otherwise = boxed(compile(**form.else_expr));
  return ScanExpr{std::move(compiled)};
}

// Recognises a slot compared with a string literal, in either order. Without a match it returns
// nothing and adds no slot, and the caller then compiles the two sides separately.
std::optional<ScanPred> ScanCompiler::string_comparison(const Expr& left, ComparisonOp op, const Expr& right) {
  // StrOp has no regex member, so this operator must leave before the cast below.
  if (op == ComparisonOp::RegexMatch) return std::nullopt;
  const Expr* slot_side = nullptr;
  const datatypes::Value* text = nullptr;
  if (const auto* literal = string_literal(right); literal != nullptr && is_slot_access(left)) {
    slot_side = &left;
    text = literal;
  } else if (const auto* literal = string_literal(left); literal != nullptr && is_slot_access(right)) {
    slot_side = &right;
    text = literal;
    // The stored test reads as `slot op text`, so with the literal on the left the operator turns
    // round: `'m' <= n.name` is kept as `n.name >= 'm'`.
    op = mirrored(op);
  } else {
    return std::nullopt;
  }
  // Relies on the six comparisons having the same numbers in ComparisonOp and StrOp; non_text_test
  // casts back the same way. Reordering either enum alone would change what the tests mean.
  const auto code = static_cast<StrOp>(static_cast<std::uint8_t>(op));
  // slot_of has a value here because is_slot_access held for the chosen side.
  return ScanPred{scan_pred::StrTest{code, *slot_of(*slot_side), std::string(text->as_string())}};
}

ScanPred ScanCompiler::compile(const Pred& pred) {
  if (!enabled_) return fallback(pred);
  return std::visit(
      Overloaded{
          [&](const Pred::Comparison& p) -> ScanPred {
            // Must be tried first: the general path would also accept a slot and a string literal,
            // but as a Compare, which reads the property as a Value.
            if (auto test = string_comparison(p.left, p.op, p.right)) return std::move(*test);
            ScanExpr left = compile(p.left);
            ScanExpr right = compile(p.right);
            if (is_fallback(left) && is_fallback(right)) return fallback(pred);
            return ScanPred{scan_pred::Compare{p.op, std::move(left), std::move(right)}};
          },
          [&](const Pred::And& p) -> ScanPred {
            // The connectives are kept even when both sides are Fallback, so the evaluator still
            // decides whether the right side runs at all.
            return ScanPred{scan_pred::And{boxed(compile(*p.left)), boxed(compile(*p.right))}};
          },
          [&](const Pred::Or& p) -> ScanPred {
            return ScanPred{scan_pred::Or{boxed(compile(*p.left)), boxed(compile(*p.right))}};
          },
          [&](const Pred::Xor& p) -> ScanPred {
            return ScanPred{scan_pred::Xor{boxed(compile(*p.left)), boxed(compile(*p.right))}};
          },
          [&](const Pred::Not& p) -> ScanPred { return ScanPred{scan_pred::Not{boxed(compile(*p.operand))}}; },
          [&](const Pred::IsNull& p) -> ScanPred {
            ScanExpr operand = compile(p.operand);
            if (is_fallback(operand)) return fallback(pred);
            return ScanPred{scan_pred::IsNull{std::move(operand)}};
          },
          [&](const Pred::IsNotNull& p) -> ScanPred {
            ScanExpr operand = compile(p.operand);
            if (is_fallback(operand)) return fallback(pred);
            return ScanPred{scan_pred::IsNotNull{std::move(operand)}};
          },
          [&](const Pred::InLiteralSet& p) -> ScanPred {
            ScanExpr operand = compile(p.expr);
            if (is_fallback(operand)) return fallback(pred);
            // The node points at the AST's own value set instead of copying it.
            return ScanPred{scan_pred::InSet{std::move(operand), &p.values}};
          },
          [&](const Pred::StartsWith& p) -> ScanPred {
            return substring_test(pred, p.expr, p.pattern, StrOp::StartsWith);
          },
          [&](const Pred::EndsWith& p) -> ScanPred {
            return substring_test(pred, p.expr, p.pattern, StrOp::EndsWith);
          },
          [&](const Pred::Contains& p) -> ScanPred {
            return substring_test(pred, p.expr, p.pattern, StrOp::Contains);
          },
          [&](const auto&) -> ScanPred { return fallback(pred); }},
      pred.kind);
}

// Needs a direct slot read as subject and a string literal as pattern. Otherwise the whole
// predicate falls back: `'abc' STARTS WITH n.name` has its slot on the wrong side.
ScanPred ScanCompiler::substring_test(const Pred& whole, const Expr& subject, const Expr& pattern, StrOp op) {
  const auto* text = string_literal(pattern);
  if (text == nullptr || !is_slot_access(subject)) return fallback(whole);
  return ScanPred{scan_pred::StrTest{op, *slot_of(subject), std::string(text->as_string())}};
}

}  // namespace ombrel::graph::languages::cypher::executor
