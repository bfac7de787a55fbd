#pragma once
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"

// A few people who know each other, and the run of a read query over a graph with the
// executor's own failure text.
namespace ombrel::graph::languages::cypher::executor::testing {

// Person 0 Alice (30, Oslo), 1 Bob (40, Oslo), 2 Carol (25, Bergen), 3 Dan (50, Oslo) and
// Company 4 Acme. Alice KNOWS Bob (since 1999) and Carol (since 2010), Bob KNOWS Dan (since
// 2005); Alice WORKS_AT Acme.
inline StoredGraph people_who_know() {
  const auto person = [](std::int64_t id, const char* name, std::int64_t age, const char* city) {
    return FixtureNode{"Person", Value::int64(id), Value::string(name),
                       {{"name", Value::string(name)}, {"age", Value::int64(age)}, {"city", Value::string(city)}}};
  };
  const std::vector<FixtureNode> nodes = {person(1, "Alice", 30, "Oslo"), person(2, "Bob", 40, "Oslo"),
                                          person(3, "Carol", 25, "Bergen"), person(4, "Dan", 50, "Oslo"),
                                          {"Company", Value::int64(5), Value::string("Acme"),
                                           {{"name", Value::string("Acme")}}}};
  const std::vector<FixtureEdge> edges = {{0, 1, "KNOWS", {{"since", Value::int64(1999)}}},
                                          {0, 2, "KNOWS", {{"since", Value::int64(2010)}}},
                                          {1, 3, "KNOWS", {{"since", Value::int64(2005)}}},
                                          {0, 4, "WORKS_AT", {}}};
  return StoredGraph(StoredAs::OwnMap, nodes, edges, [](dir_graph::DirGraph& graph) {
    for (std::uint32_t i = 0; i < 4; ++i) graph.type_indices.push_to_type("Person", i);
    graph.type_indices.push_to_type("Company", 4);
  });
}

// The rows of `text` over `graph`, or the failure's own text (without the error kind's prefix).
inline std::expected<CypherResult, std::string> run_read(const dir_graph::DirGraph& graph, std::string_view text,
                                                         const session::ExecuteOptions& options = {}) {
  auto outcome = session::execute_read(graph, std::string(text), options);
  if (outcome) return std::move(outcome->result);
  if (const auto* failed = std::get_if<datatypes::OmError::CypherExecution>(&outcome.error().kind())) {
    return std::unexpected(failed->message);
  }
  return std::unexpected(outcome.error().message());
}

// Each row's cells as text, joined by "|".
inline std::vector<std::string> row_texts(const CypherResult& result) {
  std::vector<std::string> rows;
  for (const auto& row : result.rows) {
    std::string line;
    for (const Value& cell : row) {
      if (!line.empty()) line += "|";
      line += cell.is(datatypes::Kind::String) ? std::string(cell.as_string()) : datatypes::to_string(cell);
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
