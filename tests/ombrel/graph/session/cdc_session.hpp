#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/cdc/commit_drain.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "session_graph.hpp"

// Statements against a graph whose changes are captured: the graph, the commit step that hands a
// statement's changes to the log, and readers of one-row results.
namespace ombrel::graph::session::testing {

using datatypes::OmError;

// Items 1 to 8 (weight 10 × id); Item 1 LINKS to Item 2 with w 1.
inline StoredGraph cdc_items_graph(StoredAs storage = StoredAs::OwnMap) {
  std::vector<FixtureNode> nodes;
  for (std::int64_t id = 1; id <= 8; ++id) {
    nodes.push_back({"Item", Value::int64(id), Value::null(), {{"weight", Value::int64(id * 10)}}});
  }
  return StoredGraph(storage, nodes, {{0, 1, "LINKS", {{"w", Value::int64(1)}}}}, [](dir_graph::DirGraph& graph) {
    for (std::uint32_t i = 0; i < 8; ++i) graph.type_indices.push_to_type("Item", i);
  });
}

// Runs a writing statement and, when it succeeds, hands its changes to the log as the committing
// component does.
inline std::expected<ExecuteOutcome, OmError> cdc_commit(dir_graph::DirGraph& graph, std::string_view text,
                                                               const ExecuteOptions& options = {}) {
  auto outcome = execute_mut(graph, text, options);
  if (outcome) cdc::drain_at_commit(graph);
  return outcome;
}

// The error text of a failed statement, or "ok".
inline std::string cdc_outcome(const std::expected<ExecuteOutcome, OmError>& outcome) {
  return outcome ? std::string("ok") : outcome.error().message();
}

inline std::string cdc_execution_error(std::string_view text) { return "Cypher execution error: " + std::string(text); }

// The value under `column` in row `row`; Null, with a failure, when there is none.
inline Value cdc_cell(const std::expected<ExecuteOutcome, OmError>& outcome, std::string_view column,
                         std::size_t row = 0) {
  if (!outcome) {
    ADD_FAILURE() << outcome.error().message();
    return Value::null();
  }
  const auto& result = outcome->result;
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    if (result.columns[i] == column && row < result.rows.size()) return result.rows[row][i];
  }
  ADD_FAILURE() << "no column " << column << " in row " << row;
  return Value::null();
}

// The Int64 column `column` of every row.
inline std::vector<std::int64_t> cdc_int_column(const std::expected<ExecuteOutcome, OmError>& outcome,
                                            std::string_view column) {
  std::vector<std::int64_t> values;
  if (!outcome) {
    ADD_FAILURE() << outcome.error().message();
    return values;
  }
  for (std::size_t row = 0; row < outcome->result.rows.size(); ++row) {
    values.push_back(cdc_cell(outcome, column, row).as_int64());
  }
  return values;
}

// Deletes Items `first` to `last`, one statement each.
inline void cdc_delete_items(dir_graph::DirGraph& graph, std::int64_t first, std::int64_t last) {
  for (std::int64_t id = first; id <= last; ++id) {
    const auto deleted = cdc_commit(graph, "MATCH (n:Item {id: " + std::to_string(id) + "}) DETACH DELETE n");
    EXPECT_EQ(cdc_outcome(deleted), "ok");
  }
}

}  // namespace ombrel::graph::session::testing
