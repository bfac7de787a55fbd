/*
 * Replaces text_score calls by vector_score calls inside a parsed query, editing the tree in
 * place. A clause is taken apart by ClauseRewrite, which hands its expressions and predicates to
 * rewrite_expr and rewrite_pred; these descend through the child visitor until a call is met.
 * Nested clause lists come back through rewrite_clause, so the functions recurse into each other.
 * The collector and the caller's parameters are passed by reference through the whole walk, which
 * keeps generated names consistent across clauses. The first error ends the rewriting and is
 * returned as a message.
 */
#include "ombrel/graph/languages/cypher/planner/text_score.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/ast/child_visit.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using ast::Expression;
using ast::WalkStatus;
using common::Overloaded;
using E = ast::Expression;
using datatypes::Kind;

// The query of a text_score call: a text to embed, or a vector that stays as written.
struct QueryText {
  std::optional<std::string> text;  // absent for a vector
};

// The bound value decides the kind of query, so the parameters must be known when the rewrite
// runs. A string is copied out as the text to embed, even when it is empty; a list gives a
// QueryText without text, which leaves the argument alone.
std::expected<QueryText, std::string> parameter_query(const E::Parameter& parameter, const QueryParams& params) {
  const auto found = params.find(parameter.name);
  if (found == params.end()) return std::unexpected(fmt::format("text_score(): parameter ${} not found", parameter.name));
  if (found->second.is(Kind::String)) return QueryText{std::string(found->second.as_string())};
  if (found->second.is(Kind::List)) return QueryText{};
  return std::unexpected(fmt::format("text_score(): parameter ${} must be a string or a list of numbers", parameter.name));
}

// A list can arrive in two forms, as a literal holding a list value or as a ListLiteral of
// expressions, and both count as a vector. A literal of another kind, such as a number, falls
// through to the error at the end.
std::expected<QueryText, std::string> query_of(const Expression& argument, const QueryParams& params) {
  if (const auto* literal = std::get_if<E::Literal>(&argument.kind)) {
    if (literal->value.is(Kind::String)) return QueryText{std::string(literal->value.as_string())};
    if (literal->value.is(Kind::List)) return QueryText{};
  }
  if (std::holds_alternative<E::ListLiteral>(argument.kind)) return QueryText{};
  if (const auto* parameter = std::get_if<E::Parameter>(&argument.kind)) return parameter_query(*parameter, params);
  return std::unexpected(
      std::string("text_score(): third argument must be a string literal, a list of numbers, or a $parameter"));
}

// The name is needed while the query is being rewritten, because the embedding column's name is
// built from it; a parameter or computed expression therefore gives none.
std::optional<std::string> column_of(const Expression& argument) {
  const auto* literal = std::get_if<E::Literal>(&argument.kind);
  if (literal == nullptr || !literal->value.is(Kind::String)) return std::nullopt;
  return std::string(literal->value.as_string());
}

// Rewrites one text_score call into vector_score over the column's embedding; a text query
// becomes a parameter reference, so the text never turns into query structure.
WalkStatus rewrite_text_score_call(TextScoreCollector& collector, std::string& name, std::vector<Expression>& args,
                                   const QueryParams& params) {
  // This bound also guards the reads of args[1] and args[2] below. All checks come before the
  // first write, so a rejected call keeps its old name and arguments.
  if (args.size() < 3 || args.size() > 5) {
    return std::unexpected(std::string(
        "text_score() requires 3 arguments: (node, text_column, query_text) with optional metric and final options map"));
  }
  const std::optional<std::string> column = column_of(args[1]);
  if (!column) return std::unexpected(std::string("text_score(): second argument must be a string literal column name"));
  auto query = query_of(args[2], params);
  if (!query) return std::unexpected(std::move(query.error()));
  // With no names taken, text_score(n, 'body', 'red fox') becomes vector_score(n, 'body_emb',
  // $__ts_0). A fourth and fifth argument stay in place, and a vector query keeps its third
  // argument too.
  name = "vector_score";
  args[1] = Expression{E::Literal{datatypes::Value::string(fmt::format("{}_emb", *column))}};
  if (query->text) args[2] = Expression{E::Parameter{collector.name_for(*query->text, params)}};
  return {};
}

// The closures refer to the collector and parameters the caller owns, so both must outlive the
// visitor. They lead back to rewrite_expr and rewrite_pred, which is how calls at any depth below
// a visited child are reached.
ast::ChildVisitor rewriter(TextScoreCollector& collector, const QueryParams& params) {
  return {[&](Expression& e) { return rewrite_expr(collector, e, params); },
          [&](ast::Predicate& p) { return rewrite_pred(collector, p, params); },
          {}};
}

// Walks every expression and predicate of one clause, nested clause lists included.
class ClauseRewrite {
 public:
  ClauseRewrite(TextScoreCollector& collector, const QueryParams& params) : collector_(collector), params_(params) {}

  void operator()(Expression& expr) {
    // A default WalkStatus means success. Once a failure is stored, this test turns later visits
    // into no-ops, so the first message is never overwritten.
    if (status_) status_ = rewrite_expr(collector_, expr, params_);
  }
  void operator()(ast::Predicate& predicate) {
    if (status_) status_ = rewrite_pred(collector_, predicate, params_);
  }
  void operator()(std::optional<ast::Predicate>& predicate) {
    if (predicate) (*this)(*predicate);
  }
  void operator()(std::optional<ast::WhereClause>& where) {
    if (where) (*this)(where->predicate);
  }
  void operator()(std::vector<Expression>& exprs) {
    for (Expression& expr : exprs) (*this)(expr);
  }
  void operator()(std::vector<ast::ReturnItem>& items) {
    for (ast::ReturnItem& item : items) (*this)(item.expression);
  }
  void operator()(ast::PropertyList& properties) {
    for (auto& entry : properties) (*this)(entry.second);
  }
  void operator()(std::vector<ast::SetItem>& items);
  void operator()(std::optional<std::vector<ast::SetItem>>& items) {
    if (items) (*this)(*items);
  }
  void operator()(ast::CreatePattern& pattern);
  void operator()(std::vector<ast::Clause>& clauses) {
    for (ast::Clause& clause : clauses) {
      // Nested clauses get a fresh walker through rewrite_clause, and its result becomes this
      // walker's status. The recursion goes through with_stack because queries can nest deeply.
      if (status_) status_ = common::with_stack([&] { return rewrite_clause(collector_, clause, params_); });
    }
  }
  void clause(ast::Clause& clause);
  // Moves the message out, so it is called once, on a walker that is finished.
  WalkStatus status() && { return std::move(status_); }

 private:
  TextScoreCollector& collector_;
  const QueryParams& params_;
  WalkStatus status_;
};

void ClauseRewrite::operator()(std::vector<ast::SetItem>& items) {
  for (ast::SetItem& item : items) {
    std::visit(Overloaded{
                   [&](ast::SetItem::Property& p) {
                     // Index steps of the target path hold expressions of their own, which are
                     // walked before the assigned value.
                     for (ast::SetPathStep& step : p.path) {
                       if (auto* index = std::get_if<ast::SetPathStep::Index>(&step.kind)) (*this)(index->index);
                     }
                     (*this)(p.expression);
                   },
                   [&](ast::SetItem::Map& m) { (*this)(m.expression); },
                   [](ast::SetItem::Label&) {},
               },
               item.kind);
  }
}

void ClauseRewrite::operator()(ast::CreatePattern& pattern) {
  for (ast::CreateElement& element : pattern.elements) {
    std::visit([&](auto& e) { (*this)(e.properties); }, element.kind);
  }
}

// The visiting order fixes the numbering of new parameters: in a RETURN, texts in the items are
// named before those in HAVING. The generic last handler accepts the remaining clause forms
// unchanged and leaves the status successful.
void ClauseRewrite::clause(ast::Clause& clause) {
  auto& walk = *this;
  std::visit(Overloaded{
                 [&](ast::MatchClause& c) { walk(c.where_clause); },
                 [&](ast::OptionalMatchClause& c) { walk(c.where_clause); },
                 [&](ast::WhereClause& c) { walk(c.predicate); },
                 [&](ast::ReturnClause& c) {
                   walk(c.items);
                   walk(c.having);
                 },
                 [&](ast::WithClause& c) {
                   walk(c.items);
                   walk(c.where_clause);
                 },
                 [&](ast::OrderByClause& c) {
                   for (ast::OrderItem& item : c.items) walk(item.expression);
                 },
                 [&](ast::SkipClause& c) { walk(c.count); },
                 [&](ast::LimitClause& c) { walk(c.count); },
                 [&](ast::UnwindClause& c) { walk(c.expression); },
                 [&](ast::LoadCsvClause& c) { walk(c.source); },
                 [&](ast::UnionClause& c) { walk(c.query->clauses); },
                 [&](ast::CreateClause& c) {
                   for (ast::CreatePattern& pattern : c.patterns) walk(pattern);
                 },
                 [&](ast::SetClause& c) { walk(c.items); },
                 [&](ast::DeleteClause& c) { walk(c.expressions); },
                 [&](ast::MergeClause& c) {
                   walk(c.pattern);
                   walk(c.on_create);
                   walk(c.on_match);
                 },
                 [&](ast::Foreach& c) {
                   walk(c.list);
                   walk(c.body);
                 },
                 [&](ast::CallClause& c) {
                   for (auto& parameter : c.parameters) walk(parameter.second);
                 },
                 [&](ast::CallSubquery& c) { walk(c.body->clauses); },
                 [](auto&) {},
             },
             clause.form);
}

}  // namespace

std::string TextScoreCollector::name_for(std::string_view text, const QueryParams& params) {
  const auto known = std::ranges::find(rewrites_, text, &TextScoreRewrite::text);
  if (known != rewrites_.end()) return known->name;
  std::string name;
  // The counter moves on even when a name is taken, so no candidate is tried twice. If the caller
  // already has "__ts_0", the first text gets "__ts_1" and the next new text "__ts_2".
  do {
    name = fmt::format("__ts_{}", counter_++);
  } while (params.contains(name));
  rewrites_.push_back({name, std::string(text)});
  return name;
}

std::expected<void, std::string> rewrite_clause(TextScoreCollector& collector, ast::Clause& clause,
                                                const QueryParams& params) {
  ClauseRewrite walk(collector, params);
  walk.clause(clause);
  return std::move(walk).status();
}

std::expected<void, std::string> rewrite_pred(TextScoreCollector& collector, ast::Predicate& predicate,
                                              const QueryParams& params) {
  // A predicate is never a call itself, so the walk starts at its children.
  return common::with_stack([&] { return ast::visit_children(predicate, rewriter(collector, params)); });
}

std::expected<void, std::string> rewrite_expr(TextScoreCollector& collector, Expression& expr,
                                              const QueryParams& params) {
  return common::with_stack([&]() -> WalkStatus {
    auto* call = std::get_if<E::FunctionCall>(&expr.kind);
    // The match is exact, and a rewritten call no longer has this name, so walking the same tree
    // again leaves it as it is.
    if (call != nullptr && call->name == "text_score") {
      return rewrite_text_score_call(collector, call->name, call->args, params);
    }
    return ast::visit_children(expr, rewriter(collector, params));
  });
}

}  // namespace ombrel::graph::languages::cypher::planner
