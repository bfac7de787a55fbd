/*
 * Feeds hand-built rows, items and sort keys straight into `execute_fused_order_by_top_k`, so the
 * fused operator is tested without a planner choosing it. Each input row carries its position as
 * `i`, the items project `i` back out, and the surviving positions then show both which rows were
 * kept and in what order. Fixed cases cover ties, nulls, an empty input and failing keys. A seeded
 * random case compares the operator with a stable sort of all rows cut to k, using the executor's
 * own `compare_sort_keys` as the reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../expression/expression_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Expects the RETURN to be the last clause of `text`. A mismatch is recorded without stopping the
// test, so the caller then goes on with an empty item list.
std::vector<ast::ReturnItem> top_k_items(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  const auto* ret = std::get_if<ast::ReturnClause>(&query.clauses.back().form);
  EXPECT_NE(ret, nullptr) << text;
  return ret != nullptr ? ret->items : std::vector<ast::ReturnItem>{};
}

// `item` is the zero-based index of the return item that the key stands for; without it the key
// only orders the rows.
ast::FusedSortKey top_k_key(const std::string& text, bool ascending, ast::NullsPlacement nulls,
                            std::optional<std::uint64_t> item = std::nullopt) {
  return ast::FusedSortKey{parsed_expression(text), ascending, nulls, item};
}

// Rows binding `i` to their position and `x` to each of `xs`.
std::vector<ResultRow> top_k_rows(const std::vector<Value>& xs) {
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ResultRow& row = rows.emplace_back();
    // The node binding repeats the position, so a test can recognise a row even when it does not
    // look at `i`. The graph is empty, so `n` is only carried along here and must not be read for
    // properties.
    row.nodes.insert("n", static_cast<std::uint32_t>(i));
    row.projected.insert("i", Value::int64(static_cast<std::int64_t>(i)));
    row.projected.insert("x", xs[i]);
  }
  return rows;
}

// The `i` of each output row, or the error.
std::vector<std::string> kept_positions(const Outcome<ResultSet>& result) {
  if (!result) return {"error: " + result.error()};
  std::vector<std::string> kept;
  // Dereferences the lookup unchecked: the items handed to `top_k` must project `i` under that
  // name.
  for (const ResultRow& row : result->rows) kept.push_back(datatypes::debug_string(*row.projected.get("i")));
  return kept;
}

class FusedTopK : public ::testing::Test {
 protected:
  Outcome<ResultSet> top_k(const std::vector<ast::ReturnItem>& items, const std::vector<ast::FusedSortKey>& keys,
                           std::uint64_t k, std::vector<ResultRow> rows) const {
    return executor_.execute_fused_order_by_top_k(items, keys, k, ResultSet{.rows = std::move(rows), .columns = {},
                                                                             .lazy_return = {}});
  }
  // The executor is built from the graph and the parameters, so it must stay declared after both
  // members.
  StoredGraph stored_{StoredAs::OwnMap, {}, {}, [](DirGraph&) {}};
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

using Positions = std::vector<std::string>;
constexpr auto kLast = ast::NullsPlacement::Last;
constexpr auto kFirst = ast::NullsPlacement::First;

TEST_F(FusedTopK, EdgeCases) {
  const auto items = top_k_items("RETURN i, x AS score");
  const std::vector<Value> xs = {Value::int64(5), Value::int64(3), Value::int64(1), Value::int64(3)};
  const auto ascending = std::vector{top_k_key("x", true, kLast)};

  // With k at 0 no row survives, yet the result still names its columns, as it does for an empty
  // input below.
  const auto none = top_k(items, ascending, 0, top_k_rows(xs));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->columns, (std::vector<std::string>{"i", "score"}));
  const auto empty = top_k(items, ascending, 3, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->columns, (std::vector<std::string>{"i", "score"}));

  // Ascending over 5, 3, 1, 3 the smallest is at position 2; the two 3s tie, and the earlier one,
  // position 1, wins the last place.
  EXPECT_EQ(kept_positions(top_k(items, ascending, 2, top_k_rows(xs))), (Positions{"Int64(2)", "Int64(1)"}));
  EXPECT_EQ(kept_positions(top_k(items, {top_k_key("x", false, kFirst)}, 2, top_k_rows(xs))),
            (Positions{"Int64(0)", "Int64(1)"}));

  // Descending with nulls first keeps both nulls in input order, then 2, which beats 1.5.
  // Ascending with nulls last gives 1.5, 2 and only then the first null.
  const std::vector<Value> with_nulls = {Value::int64(2), Value(), Value::float64(1.5), Value()};
  EXPECT_EQ(kept_positions(top_k(items, {top_k_key("x", false, kFirst)}, 3, top_k_rows(with_nulls))),
            (Positions{"Int64(1)", "Int64(3)", "Int64(0)"}));
  EXPECT_EQ(kept_positions(top_k(items, {top_k_key("x", true, kLast)}, 3, top_k_rows(with_nulls))),
            (Positions{"Int64(2)", "Int64(0)", "Int64(1)"}));

  // The failing row would not be kept, yet its key fails the query.
  const auto failing = std::vector{top_k_key("10 / x", true, kLast)};
  EXPECT_EQ(kept_positions(top_k(items, failing, 1, top_k_rows({Value::int64(1), Value::int64(0)}))),
            Positions{"error: Integer division by zero"});
}

// A key that names an item gives the item its value: the item is not evaluated again.
TEST_F(FusedTopK, ANamedItemTakesTheKeyValue) {
  const auto items = top_k_items("RETURN i, 10 / x AS score");
  // The last argument links the key to item 1, `score`. Row 0 has x = 0, so its key is 1 and sorts
  // before row 1's key of 5. Evaluating `10 / x` for the kept row would fail, so a `score` of 1
  // can only come from the key.
  const auto keys = std::vector{top_k_key("x + 1", true, kLast, 1)};
  const auto result = top_k(items, keys, 1, top_k_rows({Value::int64(0), Value::int64(4)}));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(*result->rows[0].projected.get("score")), "Int64(1)");
  EXPECT_EQ(*result->rows[0].nodes.get("n"), 0u);
}

TEST_F(FusedTopK, MatchesAStableSortCutToK) {
  // The fixed seed gives the same rounds on each run, so a failing round number can be reproduced.
  std::mt19937 random(67);
  // Nulls, a NaN and values of several kinds share one column. The test states no order between
  // them itself: that is left to `compare_sort_keys`.
  const std::vector<Value> pool = {Value(),           Value::int64(1),      Value::int64(2),      Value::float64(1.0),
                                   Value::float64(2.5), Value::string("a"), Value::string("b"),   Value::boolean(true),
                                   Value::float64(std::nan("")), Value::int64(-3)};
  const auto items = top_k_items("RETURN i, x");
  for (int round = 0; round < 200; ++round) {
    // Zero to 39 rows against a k of 0 to 11 also reaches empty inputs, a k of 0 and a k beyond
    // the row count.
    const std::size_t count = random() % 40;
    std::vector<Value> xs;
    std::vector<Value> ys;
    std::vector<ResultRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
      xs.push_back(pool[random() % pool.size()]);
      // Three possible values make the first key tie often, so the second key and the input
      // position get to decide.
      ys.push_back(Value::int64(static_cast<std::int64_t>(random() % 3)));
    }
    rows = top_k_rows(xs);
    for (std::size_t i = 0; i < count; ++i) rows[i].projected.insert("y", ys[i]);
    const bool first_ascending = random() % 2 == 0;
    const bool second_ascending = random() % 2 == 0;
    const auto nulls = random() % 2 == 0 ? kLast : kFirst;
    const std::vector<ast::FusedSortKey> keys = {top_k_key("y", first_ascending, kLast),
                                                 top_k_key("x", second_ascending, nulls)};
    // These must mirror the keys above, where the second flag means nulls last. `y` is never null,
    // so its flag has no effect on the order.
    const std::vector<SortKeySpec> specs = {{first_ascending, true}, {second_ascending, nulls == kLast}};
    const std::size_t k = random() % 12;

    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions rather than rows. Stability matters: rows with equal keys must stay in input
    // order, as the operator is expected to keep them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const std::vector<Value> left = {ys[a], xs[a]};
      const std::vector<Value> right = {ys[b], xs[b]};
      return compare_sort_keys(left, right, specs) < 0;
    });
    Positions expected;
    for (std::size_t j = 0; j < std::min(k, count); ++j) expected.push_back(fmt::format("Int64({})", order[j]));
    EXPECT_EQ(kept_positions(top_k(items, keys, k, std::move(rows))), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
