/*
 * Checks how apply_window_functions treats a key expression that fails to evaluate: the text of a
 * cancelled query ends the whole call, while an ordinary error makes the key Null. The evaluator
 * is passed in, so ScriptedKeys takes its place here and fails on chosen variable names. The rows
 * are changed in place, with the rank stored under the item's own name.
 */
#include "ombrel/graph/languages/cypher/window/window_functions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::window {
namespace {

using datatypes::Value;
using executor::ResultRow;

ast::Expression key_variable(const char* name) { return ast::Expression{ast::Expression::Variable{name}}; }

// Reads each key variable from the row; the variable "stop" fails with `stop_text` and
// "broken" with an ordinary error.
struct ScriptedKeys {
  std::string stop_text;
  std::expected<Value, std::string> operator()(const ast::Expression& expr, const ResultRow& row) const {
    const std::string& name = std::get<ast::Expression::Variable>(expr.kind).name;
    if (name == "stop") return std::unexpected(stop_text);
    if (name == "broken") return std::unexpected(std::string("Integer division by zero"));
    const Value* value = row.projected.get(name);
    // A name the row does not bind is Null rather than an error, so a failure comes from the two
    // scripted names alone.
    return value != nullptr ? *value : Value::null();
  }
};

std::vector<ResultRow> keyed_rows(std::initializer_list<std::int64_t> keys) {
  std::vector<ResultRow> rows;
  for (const std::int64_t key : keys) rows.emplace_back().projected.insert("k", Value::int64(key));
  return rows;
}

// Builds a rank item with one partition key and one order key. Its result goes into the projected
// binding r, which the tests read.
WindowItem ranked_by(const char* partition, const char* order) {
  ast::Expression::WindowFunction function{"rank", {}, {}};
  function.partition_by.push_back(key_variable(partition));
  function.order_by.push_back({key_variable(order), true, std::nullopt});
  return {std::move(function), "r"};
}

TEST(WindowFunctions, AStopTextInAKeyFailsTheCallOtherFailuresAreNull) {
  struct Case {
    const char* name;
    WindowItem item;
    std::string error;  // empty: succeeds
  };
  const std::string cancelled(executor::kQueryCancelledMessage);
  const Case cases[] = {
      {"stop in PARTITION BY", ranked_by("stop", "k"), cancelled},
      {"stop in ORDER BY", ranked_by("k", "stop"), cancelled},
      {"ordinary failure in PARTITION BY", ranked_by("broken", "k"), ""},
      {"ordinary failure in ORDER BY", ranked_by("k", "broken"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because a successful call adds r to the rows it is given.
    std::vector<ResultRow> rows = keyed_rows({2, 1});
    const auto result = apply_window_functions(rows, std::span(&c.item, 1), ScriptedKeys{cancelled});
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    for (const ResultRow& row : rows) EXPECT_NE(row.projected.get("r"), nullptr);
  }
  // Keys failing on every row are Null on every row: one partition of peers.
  std::vector<ResultRow> rows = keyed_rows({2, 1});
  const WindowItem shared = ranked_by("broken", "broken");
  ASSERT_TRUE(apply_window_functions(rows, std::span(&shared, 1), ScriptedKeys{cancelled}).has_value());
  // With Null for both keys the two rows share a partition and tie, and rank gives tied rows the
  // same number, so both get 1 and not 1 and 2.
  EXPECT_EQ(rows[0].projected.get("r")->as_int64(), 1);
  EXPECT_EQ(rows[1].projected.get("r")->as_int64(), 1);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::window
