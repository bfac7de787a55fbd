/*
 * Hands the direct children of an expression or predicate to the caller's hooks, one level deep;
 * going deeper is up to the hooks, which may call visit_children again. Two functions over the
 * kind variants pick the child fields of the held alternative, and ChildWalk unwraps boxes,
 * optionals and vectors until it reaches a node to pass on. The status kept in ChildWalk is shared
 * by the whole level: after an error the remaining calls still run but reach no hook.
 */
#include "ombrel/graph/languages/cypher/ast/child_visit.hpp"

#include <optional>
#include <utility>

#include "common/overloaded.hpp"

namespace ombrel::graph::languages::cypher::ast {

namespace {

using common::Overloaded;
using E = Expression;
using P = Predicate;

// Calls the visitor's hooks in order and keeps the first error.
class ChildWalk {
 public:
  // Holds the visitor by reference, so the visitor must outlive the walk; both visit_children
  // functions keep the walk as a local.
  explicit ChildWalk(const ChildVisitor& visitor) : visitor_(visitor) {}

  // A default status means success, so the first hook runs. Once one fails, this test keeps later
  // calls from overwriting its error, and the visit functions need no early return. The expression
  // hook must be set, since calling an empty std::function throws; the same goes for the predicate
  // hook when a predicate is reached.
  void operator()(Expression& expr) {
    if (status_) status_ = visitor_.expression(expr);
  }
  void operator()(Predicate& predicate) {
    if (status_) status_ = visitor_.predicate(predicate);
  }
  void operator()(common::Box<Expression>& expr) { (*this)(*expr); }
  void operator()(common::Box<Predicate>& predicate) { (*this)(*predicate); }
  // An absent child is skipped without calling a hook; a present one goes back through overload
  // resolution, so an optional box is unwrapped in two steps.
  template <class T>
  void operator()(std::optional<T>& child) {
    if (child) (*this)(*child);
  }
  void operator()(std::vector<Expression>& exprs) {
    for (Expression& expr : exprs) (*this)(expr);
  }
  // The whole list goes to the hook in one call, so the hook can add or remove patterns as well as
  // edit them.
  void patterns(std::vector<Pattern>& patterns) {
    if (status_ && visitor_.patterns) status_ = visitor_.patterns(patterns);
  }
  WalkStatus status() && { return std::move(status_); }

 private:
  const ChildVisitor& visitor_;
  WalkStatus status_;
};

void visit_case(E::Case& c, ChildWalk& walk) {
  walk(c.operand);
  for (auto& [condition, result] : c.when_clauses) {
    // The condition holds either a predicate or an expression, and the overloads of walk send it
    // to the matching hook.
    std::visit([&](auto& kind) { walk(kind); }, condition.kind);
    walk(result);
  }
  walk(c.else_expr);
}

void visit_expression_kind(Expression& expr, ChildWalk& walk) {
  std::visit(Overloaded{
                 [](E::PropertyAccess&) {},
                 [](E::Variable&) {},
                 [](E::Literal&) {},
                 [](E::Star&) {},
                 [](E::Parameter&) {},
                 [&](E::FunctionCall& e) { walk(e.args); },
                 [&](E::Operands& e) {
                   // Add, Subtract and the other binary operators arrive here through this shared
                   // type, left side first.
                   walk(e.left);
                   walk(e.right);
                 },
                 [&](E::Negate& e) { walk(e.operand); },
                 [&](E::IsNull& e) { walk(e.operand); },
                 [&](E::IsNotNull& e) { walk(e.operand); },
                 [&](E::ExprPropertyAccess& e) { walk(e.expr); },
                 [&](E::ListLiteral& e) { walk(e.items); },
                 [&](E::Case& e) { visit_case(e, walk); },
                 [&](E::ListComprehension& e) {
                   walk(e.list_expr);
                   walk(e.filter);
                   walk(e.map_expr);
                 },
                 [&](E::IndexAccess& e) {
                   walk(e.expr);
                   walk(e.index);
                 },
                 [&](E::ListSlice& e) {
                   walk(e.expr);
                   walk(e.start);
                   walk(e.end);
                 },
                 [&](E::MapProjection& e) {
                   for (MapProjectionItem& item : e.items) {
                     // An item without an expression of its own, such as a plain property name, is
                     // passed over.
                     if (auto* alias = std::get_if<MapProjectionItem::Alias>(&item.kind)) walk(alias->expr);
                   }
                 },
                 [&](E::MapLiteral& e) {
                   // Keys are not visited, just the value expressions.
                   for (auto& entry : e.entries) walk(entry.second);
                 },
                 [&](E::QuantifiedList& e) {
                   walk(e.list_expr);
                   walk(e.filter);
                 },
                 [&](E::Reduce& e) {
                   walk(e.init);
                   walk(e.list_expr);
                   walk(e.body);
                 },
                 [&](E::PredicateExpr& e) { walk(e.predicate); },
                 [&](E::WindowFunction& e) {
                   walk(e.partition_by);
                   for (OrderItem& item : e.order_by) walk(item.expression);
                 },
                 [&](E::CountSubquery& e) {
                   walk.patterns(e.patterns);
                   walk(e.where_clause);
                 },
             },
             expr.kind);
}

void visit_predicate_kind(Predicate& predicate, ChildWalk& walk) {
  std::visit(Overloaded{
                 [&](P::Comparison& p) {
                   walk(p.left);
                   walk(p.right);
                 },
                 [&](P::Operands& p) {
                   walk(p.left);
                   walk(p.right);
                 },
                 [&](P::Not& p) { walk(p.operand); },
                 [&](P::IsNull& p) { walk(p.operand); },
                 [&](P::IsNotNull& p) { walk(p.operand); },
                 [&](P::In& p) {
                   walk(p.expr);
                   walk(p.list);
                 },
                 [&](P::InLiteralSet& p) { walk(p.expr); },
                 [&](P::StringTest& p) {
                   walk(p.expr);
                   walk(p.pattern);
                 },
                 [&](P::Exists& p) {
                   walk.patterns(p.patterns);
                   walk(p.where_clause);
                 },
                 [&](P::InExpression& p) {
                   walk(p.expr);
                   walk(p.list_expr);
                 },
                 [](P::LabelCheck&) {},
             },
             predicate.kind);
}

}  // namespace

WalkStatus visit_children(Expression& expr, const ChildVisitor& visitor) {
  ChildWalk walk(visitor);
  visit_expression_kind(expr, walk);
  return std::move(walk).status();
}

WalkStatus visit_children(Predicate& predicate, const ChildVisitor& visitor) {
  ChildWalk walk(visitor);
  visit_predicate_kind(predicate, walk);
  return std::move(walk).status();
}

}  // namespace ombrel::graph::languages::cypher::ast
