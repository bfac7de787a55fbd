/*
 * Turns a piece of Cypher text into a syntax tree by wrapping it in a short query, runs the tree
 * through an executor against one row, and flattens the outcome to a string. Parsing and printing
 * are separate steps, so a test can parse once and evaluate the same tree on many rows, or do
 * everything in one call through the evaluated and judged shortcuts. A text that does not parse is
 * recorded as a test failure, and the caller carries on with an empty tree.
 */
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

// Expressions and predicates written as Cypher text, and their outcomes as one comparable
// line: the value's debug form, or "error: " and the message.
namespace ombrel::graph::languages::cypher::executor::testing {

inline ast::Expression parsed_expression(std::string_view text) {
  auto query = parser::parse_cypher("RETURN " + std::string(text));
  EXPECT_TRUE(query.has_value()) << text << ": " << query.error().message();
  // EXPECT_TRUE records a failure but lets the function run on, so this return keeps the error
  // result from being dereferenced below.
  if (!query.has_value()) return {};
  const auto* ret = std::get_if<ast::ReturnClause>(&query->clauses.front().form);
  EXPECT_NE(ret, nullptr) << text;
  return ret != nullptr ? ret->items.front().expression : ast::Expression{};
}

inline ast::Predicate parsed_predicate(std::string_view text) {
  auto query = parser::parse_cypher("MATCH (unused) WHERE " + std::string(text) + " RETURN 1");
  EXPECT_TRUE(query.has_value()) << text << ": " << query.error().message();
  if (!query.has_value()) return {};
  // MATCH comes first in the wrapped query, so the WHERE clause is looked up by its type and not
  // taken from the front.
  for (const ast::Clause& clause : query->clauses) {
    if (const auto* where = std::get_if<ast::WhereClause>(&clause.form)) return where->predicate;
  }
  ADD_FAILURE() << "no WHERE in " << text;
  return {};
}

inline std::string outcome_line(const Outcome<datatypes::Value>& outcome) {
  return outcome.has_value() ? datatypes::debug_string(*outcome) : "error: " + outcome.error();
}

inline std::string evaluated(const CypherExecutor& executor, std::string_view text, const ResultRow& row) {
  return outcome_line(executor.evaluate_expression(parsed_expression(text), row));
}

inline std::string truth_line(const Outcome<datatypes::Truth>& outcome) {
  if (!outcome.has_value()) return "error: " + outcome.error();
  switch (*outcome) {
    case datatypes::Truth::True: return "true";
    case datatypes::Truth::False: return "false";
    case datatypes::Truth::Unknown: return "null";
  }
  return "";
}

inline std::string judged(const CypherExecutor& executor, std::string_view text, const ResultRow& row) {
  return truth_line(executor.evaluate_predicate_tristate(parsed_predicate(text), row));
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
