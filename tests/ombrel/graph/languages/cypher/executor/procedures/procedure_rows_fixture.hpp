#pragma once
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

// Procedure rows in a form a test compares whole.
namespace ombrel::graph::languages::cypher::executor::testing {

// Each row as "name=node" for its node bindings, then "name=debug form" for its projected
// values, joined by blanks in binding order.
inline std::vector<std::string> procedure_row_texts(const std::vector<ResultRow>& rows) {
  std::vector<std::string> texts;
  for (const ResultRow& row : rows) {
    std::string text;
    const auto add = [&](const std::string& name, const std::string& shown) {
      if (!text.empty()) text += ' ';
      text += name + "=" + shown;
    };
    for (const auto& [name, node] : row.nodes.entries) add(name, std::to_string(node));
    for (const auto& [name, value] : row.projected.entries) add(name, datatypes::debug_string(value));
    texts.push_back(std::move(text));
  }
  return texts;
}

// Checks a procedure's outcome: its message is `error` when that is not empty, else its rows
// are `rows` as procedure_row_texts shows them.
inline void expect_procedure_outcome(const std::expected<std::vector<ResultRow>, std::string>& outcome,
                                     const std::string& error, const std::vector<std::string>& rows) {
  if (!error.empty()) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), error);
    return;
  }
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(procedure_row_texts(*outcome), rows);
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
