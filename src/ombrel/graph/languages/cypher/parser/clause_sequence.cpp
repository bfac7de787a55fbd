/*
 * Turns the tokens of one statement into a list of clauses. The loop in parse_clause_sequence
 * stops at the end, at a FORMAT tail or at the `}` of a subquery, and otherwise lets parse_clause
 * pick a parser by the current token. CALL { } bodies and set operators recurse, the former
 * through parse_clause_sequence and the latter through parse_query, both inside nest_clause_level
 * so that the depth stays bounded. A subquery body is checked as a finished list, once its
 * importing WITH has been cut off. The functions share the position in CypherParser, and the first
 * error ends the parse.
 */
#include "ombrel/graph/languages/cypher/parser/clause_sequence.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/parser/clause_components.hpp"
#include "ombrel/graph/languages/cypher/parser/clause_nesting.hpp"
#include "ombrel/graph/languages/cypher/parser/comma_list.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/languages/cypher/parser/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/parser/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/parse_failure.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

using detail::fail;

// The predicate after a WHERE or HAVING the caller has seen, when there is one.
Parsed<std::optional<ast::Predicate>> parse_optional_condition(CypherParser& p, bool condition_follows) {
  // nullopt is a success that means "no condition"; a broken predicate travels as the error
  // instead. The flag also vouches that a token exists, which take() does not check.
  if (!condition_follows) return std::nullopt;
  p.take();
  auto predicate = parse_predicate(p);
  if (!predicate) return fail(std::move(predicate.error()));
  return std::move(*predicate);
}

Parsed<ast::Clause> parse_return(CypherParser& p) {
  p.take();
  const bool distinct = p.eat(TokenKind::Distinct);
  auto items = parse_return_items(p);
  if (!items) return fail(std::move(items.error()));
  // Only HAVING belongs to the RETURN clause here. ORDER BY, SKIP and LIMIT become clauses of
  // their own in the sequence.
  auto having = parse_optional_condition(p, p.at(TokenKind::Having));
  if (!having) return fail(std::move(having.error()));
  return ast::Clause{ast::ReturnClause{std::move(*items), distinct, std::move(*having), false, std::nullopt}};
}

Parsed<ast::Clause> parse_with(CypherParser& p) {
  p.take();
  const bool distinct = p.eat(TokenKind::Distinct);
  auto items = parse_return_items(p);
  if (!items) return fail(std::move(items.error()));
  // WHERE and HAVING end up in the same field, so the tree no longer tells which was written. At
  // most one condition is taken.
  auto condition = parse_optional_condition(p, p.at(TokenKind::Where) || p.at(TokenKind::Having));
  if (!condition) return fail(std::move(condition.error()));
  std::optional<ast::WhereClause> where;
  if (*condition) where = ast::WhereClause{std::move(**condition)};
  return ast::Clause{ast::WithClause{std::move(*items), distinct, std::move(where), std::nullopt}};
}

Parsed<ast::Clause> parse_order_by(CypherParser& p) {
  p.take();
  if (auto r = p.expect(TokenKind::By); !r) return fail(std::move(r.error()));
  auto items = parse_comma_list(p, parse_order_item);
  if (!items) return fail(std::move(items.error()));
  return ast::Clause{ast::OrderByClause{std::move(*items)}};
}

Parsed<ast::Clause> parse_unwind(CypherParser& p) {
  p.take();
  auto expression = parse_expression(p);
  if (!expression) return fail(std::move(expression.error()));
  // The alias is mandatory: `UNWIND xs AS x` needs both the AS and a name after it, and there is
  // no default name.
  if (auto r = p.expect(TokenKind::As); !r) return fail(std::move(r.error()));
  auto alias = try_consume_alias_name(p);
  if (!alias) return fail(std::move(alias.error()));
  return ast::Clause{ast::UnwindClause{std::move(*expression), std::move(*alias), false}};
}

// UNION [ALL], INTERSECT or EXCEPT: the rest of the statement is the query on the right.
Parsed<ast::Clause> parse_set_operation(CypherParser& p, bool in_subquery) {
  if (in_subquery) return fail("UNION / INTERSECT / EXCEPT inside a CALL { } subquery is not supported in this version");
  const TokenKind op = p.take().kind;
  ast::UnionClause clause{{}, false, ast::UnionKind::Union};
  // ALL is taken only after UNION; after INTERSECT or EXCEPT it is left for parse_query to meet.
  if (op == TokenKind::Union) clause.all = p.eat(TokenKind::All);
  if (op == TokenKind::Intersect) clause.kind = ast::UnionKind::Intersect;
  if (op == TokenKind::Except) clause.kind = ast::UnionKind::Except;
  // The right-hand side takes the rest of the statement, so `A UNION B UNION C` groups as A UNION
  // (B UNION C) and holds two levels while C is read. The lambda fills `clause` by reference
  // because nest_clause_level passes on only success or an error.
  auto nested = nest_clause_level(p, [&]() -> Parsed<void> {
    auto query = parse_query(p, false);
    if (!query) return fail(std::move(query.error()));
    clause.query = std::move(*query);
    return {};
  });
  if (!nested) return fail(std::move(nested.error()));
  return ast::Clause{std::move(clause)};
}

Parsed<std::string> parse_procedure_name(CypherParser& p) {
  const CypherToken* first = p.peek();
  if (first == nullptr || first->kind != TokenKind::Identifier) {
    return fail(fmt::format("Expected procedure name after CALL (e.g. `pagerank`, `db.labels`), got {}",
                            first == nullptr ? std::string("end of input") : describe_token(*first)));
  }
  std::string name = p.take().text;
  while (p.eat(TokenKind::Dot)) {
    if (p.at(TokenKind::Identifier)) {
      name += '.' + p.take().text;
    } else if (p.eat(TokenKind::Delete)) {
      name += ".delete";
    } else {
      return fail(fmt::format("Expected identifier after `.` in procedure name, got {}", describe_token_opt(p.peek())));
    }
  }
  return name;
}

Parsed<ast::Clause> parse_procedure_call(CypherParser& p) {
  auto name = parse_procedure_name(p);
  if (!name) return fail(std::move(name.error()));
  if (auto r = p.expect(TokenKind::LParen); !r) return fail(std::move(r.error()));
  ast::CallClause call{std::move(*name), {}, {}};
  // `{` opens the parameter map and `)` means there are no parameters. Anything else gets a
  // message that shows the map form with the name just read filled in twice.
  if (p.at(TokenKind::LBrace)) {
    auto parameters = parse_create_properties(p, true);
    if (!parameters) return fail(std::move(parameters.error()));
    call.parameters = std::move(*parameters);
  } else if (!p.at(TokenKind::RParen)) {
    return fail(fmt::format(
        "CALL parameters must use map syntax: CALL {0}({{key: value, ...}}). Example: CALL {0}({{damping_factor: "
        "0.85}})",
        call.procedure_name));
  }
  if (auto r = p.expect(TokenKind::RParen); !r) return fail(std::move(r.error()));
  // Without YIELD the item list stays empty. That is unambiguous, since a written YIELD brings at
  // least one item or fails.
  if (p.eat(TokenKind::Yield)) {
    auto items = parse_yield_items(p);
    if (!items) return fail(std::move(items.error()));
    call.yield_items = std::move(*items);
  }
  return ast::Clause{std::move(call)};
}

Parsed<ast::Clause> parse_call_subquery(CypherParser& p) {
  p.take();  // {
  std::vector<ast::Clause> body;
  auto nested = nest_clause_level(p, [&]() -> Parsed<void> {
    auto sequence = parse_clause_sequence(p, true);
    if (!sequence) return fail(std::move(sequence.error()));
    body = std::move(sequence->clauses);
    return {};
  });
  if (!nested) return fail(std::move(nested.error()));
  // parse_clause_sequence leaves the `}` unread, so it is consumed here. Running out of tokens
  // before the brace also ends in this error.
  if (!p.eat(TokenKind::RBrace)) return fail("Expected `}` to close CALL { } subquery");
  if (body.empty()) return fail("CALL { } subquery body must contain at least one clause");
  std::vector<std::string> import;
  // A WITH in first place is read as the importing one, so `CALL { WITH n MATCH (n)--(m) RETURN m
  // }` gives import {n} and the body MATCH, RETURN, while a first WITH that computes a value is
  // refused. `with` points into `body`, so the names must be extracted before the erase. The
  // emptiness test above keeps front() valid.
  if (const auto* with = std::get_if<ast::WithClause>(&body.front().form)) {
    auto names = extract_importing_with(*with);
    if (!names) return fail(std::move(names.error()));
    import = std::move(*names);
    body.erase(body.begin());
    if (body.empty()) return fail("CALL { } subquery body must contain at least one clause after the importing WITH");
  }
  if (auto r = validate_subquery_body(body); !r) return fail(std::move(r.error()));
  // Default is right for the format here: a FORMAT inside the body has already failed in
  // parse_format_tail.
  ast::CypherQuery query{std::move(body), false, false, ast::OutputFormat::Default, {}};
  return ast::Clause{ast::CallSubquery{std::move(import), std::move(query)}};
}

Parsed<ast::Clause> parse_call(CypherParser& p) {
  p.take();
  // Whatever is not a `{`, the end of input included, goes to parse_procedure_call, whose first
  // error asks for a procedure name.
  return p.at(TokenKind::LBrace) ? parse_call_subquery(p) : parse_procedure_call(p);
}

Parsed<ast::Clause> parse_load_csv(CypherParser& p, bool first_clause) {
  if (!first_clause) {
    return fail(
        "LOAD CSV must be the first clause of the query: it is a row source, and Ombrel streams the rest of the "
        "pipeline over batches of its rows. Move it to the front, or load the file separately and pass the rows in "
        "as a parameter.");
  }
  p.pos += 2;  // LOAD CSV, as identifier_opens_load_csv saw them
  ast::LoadCsvClause load{false, {}, {}, std::nullopt};
  // WITH is a keyword token, while HEADERS, FROM and FIELDTERMINATOR are identifiers matched by
  // text in any case, hence the two ways of testing.
  if (p.eat(TokenKind::With)) {
    if (auto r = p.expect_soft_word("HEADERS", "LOAD CSV WITH HEADERS"); !r) return fail(std::move(r.error()));
    load.with_headers = true;
  }
  if (auto r = p.expect_soft_word("FROM", "LOAD CSV"); !r) return fail(std::move(r.error()));
  auto source = parse_expression(p);
  if (!source) return fail(std::move(source.error()));
  load.source = std::move(*source);
  if (auto r = p.expect(TokenKind::As); !r) return fail(std::move(r.error()));
  auto variable = try_consume_alias_name(p);
  if (!variable) return fail(std::move(variable.error()));
  load.variable = std::move(*variable);
  // The separator stays unset when it is not written, which keeps "not given" distinct from a
  // chosen byte.
  if (p.eat_soft_word("FIELDTERMINATOR")) {
    auto terminator = parse_field_terminator(p);
    if (!terminator) return fail(std::move(terminator.error()));
    load.field_terminator = *terminator;
  }
  return ast::Clause{std::move(load)};
}

// One clause at the current token, which is not FORMAT.
Parsed<ast::Clause> parse_clause(CypherParser& p, bool in_subquery, bool first_clause) {
  // The caller has ruled out the end of input, so there is a token to dereference. The reference
  // survives later take() calls, which move `pos` and leave `tokens` unchanged.
  const CypherToken& token = *p.peek();
  switch (token.kind) {
    case TokenKind::Match: return parse_match_clause(p, false);
    case TokenKind::Optional:
      // Looks ahead before taking OPTIONAL, so that parse_match_clause starts on MATCH in both
      // cases and the error leaves the position on OPTIONAL.
      if (!p.at_ahead(1, TokenKind::Match)) return fail("Expected MATCH after OPTIONAL");
      p.take();
      return parse_match_clause(p, true);
    case TokenKind::Where: {
      p.take();
      auto predicate = parse_predicate(p);
      if (!predicate) return fail(std::move(predicate.error()));
      return ast::Clause{ast::WhereClause{std::move(*predicate)}};
    }
    case TokenKind::Return: return parse_return(p);
    case TokenKind::With: return parse_with(p);
    case TokenKind::Order: return parse_order_by(p);
    case TokenKind::Skip:
    case TokenKind::Limit: {
      const bool skip = p.take().kind == TokenKind::Skip;
      auto count = parse_expression(p);
      if (!count) return fail(std::move(count.error()));
      return skip ? ast::Clause{ast::SkipClause{std::move(*count)}} : ast::Clause{ast::LimitClause{std::move(*count)}};
    }
    case TokenKind::Unwind: return parse_unwind(p);
    case TokenKind::Union:
    case TokenKind::Intersect:
    case TokenKind::Except: return parse_set_operation(p, in_subquery);
    case TokenKind::Call: return parse_call(p);
    default:
      // LOAD CSV is tried only when parse_write_clause returns nothing. It cannot have a case
      // label of its own, because LOAD is an ordinary identifier and takes two words to recognise.
      if (auto write = parse_write_clause(p)) return std::move(*write);
      if (p.identifier_opens_load_csv()) return parse_load_csv(p, first_clause && !in_subquery);
      return fail(fmt::format("Unexpected token at start of clause: {}", describe_token(token)));
  }
}

bool is_write_clause(const ast::Clause& clause) {
  return std::holds_alternative<ast::CreateClause>(clause.form) || std::holds_alternative<ast::SetClause>(clause.form) ||
         std::holds_alternative<ast::DeleteClause>(clause.form) ||
         std::holds_alternative<ast::RemoveClause>(clause.form) || std::holds_alternative<ast::MergeClause>(clause.form);
}

// The clauses allowed behind RETURN in a subquery body; `RETURN n LIMIT 5` is two entries in the
// list, not one.
bool may_follow_return(const ast::Clause& clause) {
  return std::holds_alternative<ast::OrderByClause>(clause.form) ||
         std::holds_alternative<ast::SkipClause>(clause.form) || std::holds_alternative<ast::LimitClause>(clause.form);
}

}  // namespace

Parsed<ClauseSequence> parse_clause_sequence(CypherParser& p, bool in_subquery) {
  ClauseSequence sequence;
  while (!p.at_end()) {
    if (in_subquery && p.at(TokenKind::RBrace)) break;
    while (p.eat(TokenKind::Semicolon)) {
    }
    // The semicolons just skipped may have been the last tokens, and parse_clause needs a current
    // one.
    if (p.at_end()) break;
    // FORMAT is matched by text, so it has to be caught before parse_clause, which has no case for
    // it.
    if (p.at_soft_word("format")) {
      auto format = parse_format_tail(p, in_subquery);
      if (!format) return fail(std::move(format.error()));
      sequence.output_format = *format;
      // The tail ends the sequence; tokens after `FORMAT CSV` stay unread for the caller.
      break;
    }
    // An empty list marks the first clause, the one place where LOAD CSV is accepted.
    auto clause = parse_clause(p, in_subquery, sequence.clauses.empty());
    if (!clause) return fail(std::move(clause.error()));
    sequence.clauses.push_back(std::move(*clause));
  }
  return sequence;
}

Parsed<std::vector<std::string>> extract_importing_with(const ast::WithClause& with) {
  std::vector<std::string> names;
  // all_of visits the items in order and collects names on the way, stopping at the first misfit;
  // a partly filled list is dropped by the failure below. `WITH a, b` gives {a, b}, while `WITH a
  // AS b` fails on its alias and `WITH a.x` on not being a plain variable.
  const bool plain = !with.distinct && !with.where_clause &&
                     std::all_of(with.items.begin(), with.items.end(), [&](const ast::ReturnItem& item) {
                       const auto* variable = std::get_if<ast::Expression::Variable>(&item.expression.kind);
                       if (variable == nullptr || item.alias) return false;
                       names.push_back(variable->name);
                       return true;
                     });
  if (!plain) {
    return fail(
        "the importing WITH of a CALL { } subquery may only list plain variables (no aliasing, projection, "
        "aggregation, DISTINCT, or WHERE)");
  }
  return names;
}

Parsed<void> validate_subquery_body(const std::vector<ast::Clause>& clauses) {
  // Asked first, so that `CREATE (n)` without a RETURN gets the message about writes. Only this
  // list is scanned: the body of a nested CALL { } went through the same check when it was parsed.
  if (std::any_of(clauses.begin(), clauses.end(), is_write_clause)) {
    return fail(
        "write clauses (CREATE / SET / DELETE / REMOVE / MERGE) inside a CALL { } subquery are not supported in this "
        "version");
  }
  const auto ret = std::find_if(clauses.begin(), clauses.end(), [](const ast::Clause& clause) {
    return std::holds_alternative<ast::ReturnClause>(clause.form);
  });
  // Starts from the first RETURN: MATCH, RETURN, ORDER BY, LIMIT passes, while RETURN, MATCH,
  // RETURN fails on the MATCH. The test against end() must come first, since `ret + 1` is not
  // valid there.
  if (ret == clauses.end() || !std::all_of(ret + 1, clauses.end(), may_follow_return)) {
    return fail(
        "a CALL { } subquery body must end with RETURN; unit subqueries (no RETURN) are not supported in this "
        "version");
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::parser
