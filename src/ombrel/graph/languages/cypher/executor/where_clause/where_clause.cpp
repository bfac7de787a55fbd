// WHERE: the three-valued truth of predicates on rows, the strict and the lenient row filter,
// and the folding of the parts of a predicate or expression that cannot depend on the row.
#include "ombrel/graph/languages/cypher/executor/where_clause/where_clause.hpp"

#include <utility>
#include <vector>

#include "common/stack_guard.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/lenient_filter.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/values/tristate_comparison.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_join.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Truth;
using datatypes::Value;
using Pred = ast::Predicate;
using TruthOutcome = Outcome<Truth>;

Truth truth_of(bool b) { return b ? Truth::True : Truth::False; }

// Unknown stays Unknown, so NOT cannot turn a comparison with no answer into True and let its row
// through.
Truth negation(Truth t) {
  if (t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

enum class StringTest { kStartsWith, kEndsWith, kContains };

// Compares bytes exactly, so case matters. An empty pattern passes all three tests.
bool passes(StringTest test, std::string_view text, std::string_view pattern) {
  switch (test) {
    case StringTest::kStartsWith: return text.starts_with(pattern);
    case StringTest::kEndsWith: return text.ends_with(pattern);
    case StringTest::kContains: return text.find(pattern) != std::string_view::npos;
  }
  return false;
}

// One overload per predicate form; each keeps its locals out of the others' frames.
struct PredicateEvaluator {
  // Both are borrowed for a single evaluation. Connectives reach their operands through
  // evaluate_predicate_tristate, which makes a new evaluator for each, so the size of an
  // overload's frame is paid again at each level of nesting.
  const CypherExecutor& executor;
  const ResultRow& row;

  [[gnu::noinline]] TruthOutcome operator()(const Pred::Comparison& p) const {
    const auto left = executor.evaluate_expression(p.left, row);
    if (!left.has_value()) return std::unexpected(left.error());
    const auto right = executor.evaluate_expression(p.right, row);
    if (!right.has_value()) return std::unexpected(right.error());
    return evaluate_comparison_tristate(*left, p.op, *right);
  }
  // Only False on the left settles the answer, and the right side is then not evaluated, so it
  // cannot fail. An Unknown left must go on: Unknown AND False is False, while Unknown AND True is
  // Unknown.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::And& p) const {
    const auto left = executor.evaluate_predicate_tristate(*p.left, row);
    if (!left.has_value() || *left == Truth::False) return left;
    const auto right = executor.evaluate_predicate_tristate(*p.right, row);
    if (!right.has_value() || *right == Truth::False) return right;
    return *left == Truth::Unknown || *right == Truth::Unknown ? Truth::Unknown : Truth::True;
  }
  // The mirror of And: True settles it early. Unknown OR True is True, Unknown OR False stays
  // Unknown, and only two False sides give False.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Or& p) const {
    const auto left = executor.evaluate_predicate_tristate(*p.left, row);
    if (!left.has_value() || *left == Truth::True) return left;
    const auto right = executor.evaluate_predicate_tristate(*p.right, row);
    if (!right.has_value() || *right == Truth::True) return right;
    return *left == Truth::False && *right == Truth::False ? Truth::False : Truth::Unknown;
  }
  // Neither side can settle the answer alone, so both are evaluated, even after an Unknown left; a
  // failure on the right is therefore still reported.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Xor& p) const {
    const auto left = executor.evaluate_predicate_tristate(*p.left, row);
    if (!left.has_value()) return left;
    const auto right = executor.evaluate_predicate_tristate(*p.right, row);
    if (!right.has_value()) return right;
    if (*left == Truth::Unknown || *right == Truth::Unknown) return Truth::Unknown;
    return truth_of(*left != *right);
  }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Not& p) const {
    const auto inner = executor.evaluate_predicate_tristate(*p.operand, row);
    if (!inner.has_value()) return inner;
    return negation(*inner);
  }
  TruthOutcome operator()(const Pred::IsNull& p) const { return null_test(p.operand, true); }
  TruthOutcome operator()(const Pred::IsNotNull& p) const { return null_test(p.operand, false); }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::In& p) const {
    const auto value = executor.evaluate_expression(p.expr, row);
    if (!value.has_value()) return std::unexpected(value.error());
    // Comes before the Null test, because nothing is in an empty list: Null IN [] is False,
    // whereas Null IN [1] is Unknown. The value has been evaluated already, so its failure is
    // reported even for an empty list.
    if (p.list.empty()) return Truth::False;
    if (value->is_null()) return Truth::Unknown;
    bool saw_unknown = false;
    // Items are evaluated in turn and the first equal one ends the search, so a later item that
    // would fail is not reached. An Unknown comparison is only remembered, since a later item may
    // still match: Unknown then True gives True, Unknown then False gives Unknown.
    for (const ast::Expression& item : p.list) {
      const auto member = executor.evaluate_expression(item, row);
      if (!member.has_value()) return std::unexpected(member.error());
      const Truth equal = datatypes::predicate_values_equal(*value, *member);
      if (equal == Truth::True) return Truth::True;
      saw_unknown = saw_unknown || equal == Truth::Unknown;
    }
    return saw_unknown ? Truth::Unknown : Truth::False;
  }
  // The set answers Unknown for a Null value before it looks at its size: an empty set is
  // tested here first, so that nothing is in it.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::InLiteralSet& p) const {
    const auto value = executor.evaluate_expression(p.expr, row);
    if (!value.has_value()) return std::unexpected(value.error());
    if (p.values.values.empty()) return Truth::False;
    return p.values.kleene_in(*value);
  }
  TruthOutcome operator()(const Pred::StartsWith& p) const { return string_test(p, StringTest::kStartsWith); }
  TruthOutcome operator()(const Pred::EndsWith& p) const { return string_test(p, StringTest::kEndsWith); }
  TruthOutcome operator()(const Pred::Contains& p) const { return string_test(p, StringTest::kContains); }
  // Has no Unknown answer: the subquery either finds something or does not. A null pointer stands
  // for an EXISTS without a WHERE of its own.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Exists& p) const {
    const auto found = executor.evaluate_exists_subquery(
        p.patterns, p.pattern_groups, p.where_clause.has_value() ? &**p.where_clause : nullptr, row);
    if (!found.has_value()) return std::unexpected(found.error());
    return truth_of(*found);
  }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::InExpression& p) const {
    const auto value = executor.evaluate_expression(p.expr, row);
    if (!value.has_value()) return std::unexpected(value.error());
    const auto list = executor.evaluate_expression(p.list_expr, row);
    if (!list.has_value()) return std::unexpected(list.error());
    // Tested before the kind, so that a Null list gives Unknown and does not reach
    // parse_list_value, which turns values of the other kinds into items.
    if (list->is_null()) return Truth::Unknown;
    if (list->is(Kind::List)) return datatypes::kleene_contains_linear(*value, list->as_list());
    const std::vector<Value> items = parse_list_value(*list);
    return datatypes::kleene_contains_linear(*value, items);
  }
  TruthOutcome operator()(const Pred::LabelCheck& p) const {
    const std::uint32_t* node = row.nodes.get(p.variable);
    // An unbound variable or an untyped node answers False, not Unknown, so `NOT n:Person` is True
    // for a row that binds no n.
    if (node == nullptr || !executor.graph.backend.node_type_of(*node).has_value()) return Truth::False;
    return truth_of(dir_graph::node_has_label(executor.graph, *node, storage::InternedKey::from_name(p.label)));
  }

  // Gives True or False for any value, Null included; this is how a query can test for Null
  // without the answer itself becoming Unknown.
  [[gnu::noinline]] TruthOutcome null_test(const ast::Expression& operand, bool wanted_null) const {
    const auto value = executor.evaluate_expression(operand, row);
    if (!value.has_value()) return std::unexpected(value.error());
    return truth_of(value->is_null() == wanted_null);
  }
  [[gnu::noinline]] TruthOutcome string_test(const Pred::StringTest& p, StringTest test) const {
    const auto text = executor.evaluate_expression(p.expr, row);
    if (!text.has_value()) return std::unexpected(text.error());
    const auto pattern = executor.evaluate_expression(p.pattern, row);
    if (!pattern.has_value()) return std::unexpected(pattern.error());
    // Null is looked at before the kind, and under NOT the difference shows: `NOT (null STARTS
    // WITH 'a')` stays Unknown and drops the row, while `NOT (5 STARTS WITH 'a')` is True and
    // keeps it.
    if (text->is_null() || pattern->is_null()) return Truth::Unknown;
    if (!text->is(Kind::String) || !pattern->is(Kind::String)) return Truth::False;
    return truth_of(passes(test, text->as_string(), pattern->as_string()));
  }
};

using Expr = ast::Expression;

// Functions whose every call may give another value.
bool is_nondeterministic(std::string_view name) {
  // The names are matched exactly, in lower case. A function of this sort that is not listed would
  // be folded to a single value shared by all rows.
  return name == "rand" || name == "random" || name == "randomuuid";
}

// Answers for one node and asks is_row_independent about its operands. A form with its own
// overload is preferred to the template, so a new form counts as row-dependent until it is given
// one.
struct IndependenceTest {
  bool operator()(const Expr::Literal&) const { return true; }
  bool operator()(const Expr::Parameter&) const { return true; }
  bool operator()(const Expr::Add& f) const { return operands(f); }
  bool operator()(const Expr::Subtract& f) const { return operands(f); }
  bool operator()(const Expr::Multiply& f) const { return operands(f); }
  bool operator()(const Expr::Divide& f) const { return operands(f); }
  bool operator()(const Expr::Modulo& f) const { return operands(f); }
  bool operator()(const Expr::Concat& f) const { return operands(f); }
  bool operator()(const Expr::Negate& f) const { return is_row_independent(*f.operand); }
  bool operator()(const Expr::ListLiteral& f) const { return all(f.items); }
  bool operator()(const Expr::FunctionCall& f) const {
    if (is_nondeterministic(f.name) || ast::is_aggregate_function_name(f.name)) return false;
    // A call without arguments passes, as there is nothing in it that could depend on the row.
    return all(f.args);
  }
  template <class Form>
  bool operator()(const Form&) const {
    // False costs no more than a missed fold, whereas True for a form that reads the row would fix
    // the value it has on an empty row.
    return false;
  }

  static bool operands(const Expr::Operands& f) { return is_row_independent(*f.left) && is_row_independent(*f.right); }
  static bool all(const std::vector<Expr>& items) {
    for (const Expr& item : items) {
      if (!is_row_independent(item)) return false;
    }
    return true;
  }
};

// The descent of folding into the forms that can hold row-independent parts; every other form
// is copied as it is.
struct ExpressionFolder {
  // Used on expressions that depend on the row as a whole, to fold the parts that do not. In
  // `n.age + (1 + 2)` the Add is rebuilt, `n.age` is copied and the right side becomes the literal
  // 3.
  const CypherExecutor& executor;

  Expr operator()(const Expr::FunctionCall& f) const {
    // The arguments are folded even when the call itself may not be: `sum(n.x * (2 * 3))` becomes
    // `sum(n.x * 6)`. The distinct flag has to be carried over, or the call would change its
    // meaning.
    return Expr{Expr::FunctionCall{f.name, folded(f.args), f.distinct}};
  }
  Expr operator()(const Expr::Add& f) const { return binary(f); }
  Expr operator()(const Expr::Subtract& f) const { return binary(f); }
  Expr operator()(const Expr::Multiply& f) const { return binary(f); }
  Expr operator()(const Expr::Divide& f) const { return binary(f); }
  Expr operator()(const Expr::Modulo& f) const { return binary(f); }
  Expr operator()(const Expr::Concat& f) const { return binary(f); }
  Expr operator()(const Expr::IndexAccess& f) const {
    return Expr{Expr::IndexAccess{fold(*f.expr), fold(*f.index)}};
  }
  Expr operator()(const Expr::Negate& f) const { return Expr{Expr::Negate{fold(*f.operand)}}; }
  Expr operator()(const Expr::IsNull& f) const { return Expr{Expr::IsNull{fold(*f.operand)}}; }
  Expr operator()(const Expr::IsNotNull& f) const { return Expr{Expr::IsNotNull{fold(*f.operand)}}; }
  Expr operator()(const Expr::ListLiteral& f) const { return Expr{Expr::ListLiteral{folded(f.items)}}; }
  Expr operator()(const Expr::ListSlice& f) const {
    // A missing bound must stay missing: `xs[1..]` has no end, and putting a value there would
    // change the slice.
    Expr::ListSlice slice{fold(*f.expr), std::nullopt, std::nullopt};
    if (f.start) slice.start = fold(**f.start);
    if (f.end) slice.end = fold(**f.end);
    return Expr{std::move(slice)};
  }
  Expr operator()(const Expr::ExprPropertyAccess& f) const {
    return Expr{Expr::ExprPropertyAccess{fold(*f.expr), f.property}};
  }
  Expr operator()(const Expr::PredicateExpr& f) const {
    // Here expression folding crosses into predicate folding, which comes back through fold for
    // the expressions inside the predicate.
    return Expr{Expr::PredicateExpr{executor.fold_constants_pred(*f.predicate)}};
  }
  template <class Form>
  Expr operator()(const Form& f) const {
    return Expr{f};
  }

  // Goes through the executor and not straight to fold_expression, so that each nested level
  // passes common::with_stack again.
  Expr fold(const Expr& expr) const { return executor.fold_constants_expr(expr); }
  std::vector<Expr> folded(const std::vector<Expr>& items) const {
    std::vector<Expr> out;
    out.reserve(items.size());
    for (const Expr& item : items) out.push_back(fold(item));
    return out;
  }
  template <class Form>
  Expr binary(const Form& f) const {
    Form out;
    out.left = fold(*f.left);
    out.right = fold(*f.right);
    return Expr{std::move(out)};
  }
};

// The values of `items` when every one is a literal; nothing otherwise.
std::optional<std::vector<Value>> literal_values(const std::vector<Expr>& items) {
  // An empty list gives an empty vector, not nothing, so `n.x IN []` also becomes a literal set;
  // the evaluator answers it False. The values are copied, which leaves `items` whole for a caller
  // that has to fall back on them.
  std::vector<Value> values;
  values.reserve(items.size());
  for (const Expr& item : items) {
    const auto* literal = std::get_if<Expr::Literal>(&item.kind);
    if (literal == nullptr) return std::nullopt;
    values.push_back(literal->value);
  }
  return values;
}

// Folds the expressions inside a predicate but does not reduce the predicate to a truth value: `1
// = 1` remains a comparison of two literals and is still evaluated on the rows.
struct PredicateFolder {
  const CypherExecutor& executor;

  Pred operator()(const Pred::Comparison& p) const { return Pred{Pred::Comparison{fold(p.left), p.op, fold(p.right)}}; }
  Pred operator()(const Pred::And& p) const { return connective(p); }
  Pred operator()(const Pred::Or& p) const { return connective(p); }
  Pred operator()(const Pred::Xor& p) const { return connective(p); }
  Pred operator()(const Pred::Not& p) const { return Pred{Pred::Not{executor.fold_constants_pred(*p.operand)}}; }
  Pred operator()(const Pred::IsNull& p) const { return Pred{Pred::IsNull{fold(p.operand)}}; }
  Pred operator()(const Pred::IsNotNull& p) const { return Pred{Pred::IsNotNull{fold(p.operand)}}; }
  Pred operator()(const Pred::StartsWith& p) const { return string_test(p); }
  Pred operator()(const Pred::EndsWith& p) const { return string_test(p); }
  Pred operator()(const Pred::Contains& p) const { return string_test(p); }
  Pred operator()(const Pred::In& p) const {
    std::vector<Expr> items;
    items.reserve(p.list.size());
    for (const Expr& item : p.list) items.push_back(fold(item));
    // For `n.x IN [1, 1 + 1]` the items fold to 1 and 2, and the set is built once for all rows. A
    // single item that is still no literal keeps the In form, with the other items folded.
    if (auto values = literal_values(items)) {
      return Pred{Pred::InLiteralSet{fold(p.expr), datatypes::MembershipSet(std::move(*values))}};
    }
    return Pred{Pred::In{fold(p.expr), std::move(items)}};
  }
  Pred operator()(const Pred::InExpression& p) const {
    Expr list = fold(p.list_expr);
    const auto* literal = std::get_if<Expr::Literal>(&list.kind);
    // In `n.id IN $ids` a parameter holding a list has become a List literal by now and turns into
    // a set. A Null or any other kind keeps the InExpression form, whose evaluation has its own
    // rules for them.
    if (literal != nullptr && literal->value.is(Kind::List)) {
      const auto members = literal->value.as_list();
      return Pred{Pred::InLiteralSet{fold(p.expr),
                                     datatypes::MembershipSet(std::vector<Value>(members.begin(), members.end()))}};
    }
    return Pred{Pred::InExpression{fold(p.expr), std::move(list)}};
  }
  // Takes the forms without foldable operands of their own here. Exists is among them, so
  // constants inside its patterns and its WHERE are not folded by this pass.
  template <class Form>
  Pred operator()(const Form& p) const {
    return Pred{p};
  }

  Expr fold(const Expr& expr) const { return executor.fold_constants_expr(expr); }
  template <class Form>
  Pred connective(const Form& p) const {
    Form out;
    out.left = executor.fold_constants_pred(*p.left);
    out.right = executor.fold_constants_pred(*p.right);
    return Pred{std::move(out)};
  }
  template <class Form>
  Pred string_test(const Form& p) const {
    Form out;
    out.expr = fold(p.expr);
    out.pattern = fold(p.pattern);
    return Pred{std::move(out)};
  }
};

// Tries the largest unit first: a row-independent expression is evaluated whole, so `1 + 2 * 3`
// becomes 7 in one step, and only an expression that depends on the row is taken apart. A literal
// returns at once, since it has nothing to fold.
Expr fold_expression(const CypherExecutor& executor, const Expr& expr) {
  if (std::holds_alternative<Expr::Literal>(expr.kind)) return expr;
  if (is_row_independent(expr)) {
    // A failure is not the fold's: the expression stays, and raises it on the rows that reach it.
    auto value = executor.evaluate_expression(expr, ResultRow{});
    if (value.has_value()) return Expr{Expr::Literal{std::move(*value)}};
    // Returned with its parts unfolded too, so the rows meet exactly the expression that failed
    // here.
    return expr;
  }
  return std::visit(ExpressionFolder{executor}, static_cast<const Expr::Kind::Base&>(expr.kind));
}

}  // namespace

// IndependenceTest calls back into this function for each operand, so deeply nested expressions
// pass the stack guard at each level.
bool is_row_independent(const ast::Expression& expr) {
  return common::with_stack(
      [&expr] { return std::visit(IndependenceTest{}, static_cast<const Expr::Kind::Base&>(expr.kind)); });
}

ast::Expression CypherExecutor::fold_constants_expr(const ast::Expression& expr) const {
  return common::with_stack([&] { return fold_expression(*this, expr); });
}

// Gives a new predicate and leaves the argument alone. PredicateFolder returns here for nested
// operands, which takes each level through the stack guard.
ast::Predicate CypherExecutor::fold_constants_pred(const ast::Predicate& predicate) const {
  return common::with_stack([&] {
    return std::visit(PredicateFolder{*this}, static_cast<const Pred::Kind::Base&>(predicate.kind));
  });
}

// The strict filter: the first failure ends the clause with that error. The steps go from
// whole-set narrowing to single rows: index prefilter, folding, pushdown, then the row loop.
// `input` is taken by value, so rows half compacted at a failure are discarded with it.
Outcome<ResultSet> CypherExecutor::execute_where(const ast::Predicate& predicate, ResultSet input) const {
  // Only narrows the rows; no part of the predicate is crossed off for it, and the folded
  // predicate is still applied below.
  prefilter_rows_by_index(predicate, input.rows);
  const ast::Predicate folded = fold_constants_pred(predicate);
  // May come to point at a part of `folded`, so `folded` has to live until the loop ends.
  const ast::Predicate* remaining = &folded;
  auto served = apply_pushdown_filter(folded, input.rows);
  if (!served) return std::unexpected(std::move(served.error()));
  // Three cases: an empty `served` leaves the whole folded predicate to test, a pointer leaves
  // just that part, and a null pointer leaves nothing, so the rows are returned as they stand.
  if (*served) remaining = **served;
  if (auto stop = check_interrupt(interrupt_context()); !stop) return std::unexpected(std::move(stop.error()));
  if (remaining == nullptr) return input;
  std::vector<ResultRow>& rows = input.rows;
  // Named so that it lives through the loop; an unnamed temporary would be destroyed before the
  // first row is judged. It is given the row count before any row is dropped here.
  const where_clause::ExistsJoinScope joins(*this, remaining, rows.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto truth = evaluate_predicate_tristate(*remaining, rows[i]);
    if (!truth.has_value()) return std::unexpected(truth.error());
    // Unknown drops the row just as False does.
    if (*truth != Truth::True) continue;
    // Compacts in place and keeps the order: of rows A, B, C, D with B failing, C moves to place 1
    // and D to place 2, and the resize cuts the rest. The test avoids moving a row onto itself.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return input;
}

// The lenient filter: the predicate is evaluated as given, with no folding, index or pushdown, and
// what a failed row means is left to retain_judged_rows.
Outcome<void> CypherExecutor::retain_rows_matching(std::vector<ResultRow>& rows,
                                                   const ast::Predicate& predicate) const {
  return detail::retain_judged_rows(
      rows, [&](const ResultRow& row) { return evaluate_predicate_tristate(predicate, row); });
}

// The single entry for a predicate's truth, used by both row filters and by the evaluator for
// nested operands.
Outcome<Truth> CypherExecutor::evaluate_predicate_tristate(const ast::Predicate& predicate,
                                                           const ResultRow& row) const {
  return std::visit(PredicateEvaluator{*this, row}, static_cast<const ast::Predicate::Kind::Base&>(predicate.kind));
}

}  // namespace ombrel::graph::languages::cypher::executor
