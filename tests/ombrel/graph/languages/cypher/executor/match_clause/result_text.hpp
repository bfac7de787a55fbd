#pragma once
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/session/execute.hpp"

// A read query's columns and rows as one text, or its error's message after "error: ", so that
// two ways of running one query compare whole.
namespace ombrel::graph::languages::cypher::executor::testing {

inline std::string result_text(const dir_graph::DirGraph& graph, const std::string& text,
                               const session::ExecuteOptions& options) {
  const auto outcome = session::execute_read(graph, text, options);
  if (!outcome) return "error: " + outcome.error().message();
  std::string shown;
  for (const std::string& column : outcome->result.columns) shown += column + " ";
  for (const auto& row : outcome->result.rows) {
    for (const datatypes::Value& value : row) shown += datatypes::debug_string(value) + " ";
    shown += "| ";
  }
  return shown;
}

// What `text` answers on the rows road, the reference of every shortcut: after an UNWIND the
// MATCH drives from a row and makes its rows. Fails the test when a shortcut answered instead,
// since a shortcut compared with itself would prove nothing.
inline std::string rows_road_text(const dir_graph::DirGraph& graph, const std::string& text,
                                  const session::ExecuteOptions& options) {
  const std::uint64_t before = leading_shortcuts_served();
  std::string answered = result_text(graph, fmt::format("UNWIND [1] AS one {}", text), options);
  EXPECT_EQ(leading_shortcuts_served(), before) << "a shortcut answered the rows road's reference: " << text;
  return answered;
}

// Expects `text` to answer as the rows answer it, in one chunk and in parallel: alike,
// columns, order and every bit of each value. `state` names the graph's state in a failure.
inline void expect_rows_answer(const dir_graph::DirGraph& graph, const std::string& text, const std::string& state) {
  SCOPED_TRACE(fmt::format("{}: {}", state, text));
  for (const bool parallel : {false, true}) {
    session::ExecuteOptions options;
    options.parallel = parallel;
    const std::string from_rows = rows_road_text(graph, text, options);
    EXPECT_EQ(result_text(graph, text, options), from_rows) << (parallel ? "parallel" : "one chunk");
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
