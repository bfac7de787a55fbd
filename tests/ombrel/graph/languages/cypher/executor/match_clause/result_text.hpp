#pragma once
#include <string>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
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

}  // namespace ombrel::graph::languages::cypher::executor::testing
