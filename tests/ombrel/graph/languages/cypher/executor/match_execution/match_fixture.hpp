/*
 * Turns query text into a clause or predicate, runs the clause directly on a small stored graph
 * and flattens the resulting rows into strings that a test can compare. Text is always parsed as a
 * whole query, from which just the wanted part is kept. A derived fixture hands its nodes and
 * edges to the base class, which stores them and builds one executor over them. That executor
 * serves every call within a test, so a budget set on it stays in force for later matches.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

// Small graphs and helpers for the MATCH and OPTIONAL MATCH tests: clauses are parsed from
// text, run directly, and their rows read binding by binding.
namespace ombrel::graph::languages::cypher::executor::testing {

// Has static storage, so it outlives every executor built with it.
inline const QueryParams kNoMatchParams;

// The MATCH or OPTIONAL MATCH that `text` starts with (a RETURN is added for the parser).
inline ast::MatchClause leading_match(const std::string& text) {
  ast::CypherQuery query = cypher::testing::parsed_query(text + " RETURN 1");
  if (query.clauses.empty()) return {};
  if (const auto* match = std::get_if<ast::MatchClause>(&query.clauses.front().form)) return *match;
  // An OPTIONAL MATCH also comes back as a plain MatchClause, so it is the caller's choice of
  // match or optional_match that decides how it runs.
  if (const auto* optional = std::get_if<ast::OptionalMatchClause>(&query.clauses.front().form)) return *optional;
  ADD_FAILURE() << text << " does not start with a MATCH";
  return {};
}

// The predicate of `MATCH ... WHERE <text>`.
inline ast::Predicate where_predicate(const std::string& text) {
  ast::CypherQuery query = cypher::testing::parsed_query("MATCH (n) WHERE " + text + " RETURN 1");
  if (query.clauses.size() < 2) return {};
  // Relies on the parser keeping MATCH and WHERE as separate clauses; std::get throws if the
  // second is anything else. The text may use names other than n, such as a.x >= 5, since the
  // MATCH is thrown away.
  return std::get<ast::WhereClause>(query.clauses[1].form).predicate;
}

// Nodes of one type whose property `name` takes the given values, titled type + position.
inline std::vector<FixtureNode> typed_nodes(const std::string& type, const std::string& name,
                                            const std::vector<Value>& values) {
  std::vector<FixtureNode> nodes;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Id and title are the same text, and positions restart at 0 with each call: H0 is the first H
    // node, wherever it lands in the graph.
    nodes.push_back({type, Value::string(type + std::to_string(i)), Value::string(type + std::to_string(i)),
                     {{name, values[i]}}});
  }
  return nodes;
}

inline std::vector<Value> int_values(std::int64_t count) {
  std::vector<Value> values;
  for (std::int64_t i = 0; i < count; ++i) values.push_back(Value::int64(i));
  return values;
}

// A node binding wins over a projected value of the same name. Node 10 reads "10", a projected
// integer 2 reads "Int64(2)", and "-" means the name is in neither map.
inline std::string node_of(const ResultRow& row, const std::string& name) {
  const std::uint32_t* node = row.nodes.get(name);
  if (node != nullptr) return std::to_string(*node);
  const Value* value = row.projected.get(name);
  return value == nullptr ? "-" : datatypes::debug_string(*value);
}

// Each row's node bindings of `names`, joined as "a=1 b=2".
inline std::vector<std::string> rows_of(const std::vector<ResultRow>& rows, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const ResultRow& row : rows) {
    std::string text;
    for (const std::string& name : names) text += fmt::format("{}{}={}", text.empty() ? "" : " ", name, node_of(row, name));
    out.push_back(text);
  }
  return out;
}

// The hops of a path binding as "start:edge>node,edge>node"; "-" when unbound.
inline std::string path_of(const ResultRow& row, const std::string& name) {
  // A path from node 0 over edge 0 to node 1 and edge 4 to node 2 reads "0:0>1,4>2"; one without
  // steps reads "0:".
  const PathBinding* path = row.paths.get(name);
  if (path == nullptr) return "-";
  std::string text = fmt::format("{}:", path->start);
  for (std::size_t i = 0; i < path->steps.size(); ++i) {
    text += fmt::format("{}{}>{}", i == 0 ? "" : ",", path->steps[i].edge, path->steps[i].node);
  }
  return text;
}

// GoogleTest builds a new fixture object for each test, so graph, executor and budget start afresh
// every time.
class MatchGraphTest : public ::testing::Test {
 protected:
  MatchGraphTest(const std::vector<FixtureNode>& nodes, const std::vector<FixtureEdge>& edges)
      : stored_(StoredAs::OwnMap, nodes, edges, [&nodes](DirGraph& graph) {
          // Files each node under its type by list position, so that position must also be its
          // node number. The lambda holds the list by reference, and derived fixtures pass
          // temporaries, so it must not be run after construction.
          for (std::uint32_t i = 0; i < nodes.size(); ++i) graph.type_indices.push_to_type(nodes[i].type, i);
        }) {}

  void set_budget(std::uint64_t max_work_units) {
    executor_.budget = std::make_shared<budget::ExecutionBudget>(max_work_units);
  }
  Outcome<ResultSet> match(const ast::MatchClause& clause, std::vector<ResultRow> rows = {},
                           const ast::Predicate* pushed = nullptr) {
    return executor_.execute_match(clause, ResultSet{std::move(rows), {}, std::nullopt}, pushed);
  }
  Outcome<ResultSet> optional_match(const ast::MatchClause& clause, std::vector<ResultRow> rows = {}) {
    // The input carries a column even when it has no rows, unlike the column-less input that match
    // passes.
    return executor_.execute_optional_match(clause, ResultSet{std::move(rows), {"c"}, std::nullopt});
  }

  StoredGraph stored_;
  // Must stay declared after stored_, whose graph its initialiser reads; members are initialised
  // in declaration order.
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), kNoMatchParams, std::nullopt);
};

inline ResultRow row_binding(const std::string& name, std::uint32_t node) {
  ResultRow row;
  row.nodes.insert(name, node);
  return row;
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
