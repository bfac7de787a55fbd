/*
 * Checks streaming aggregation from a parsed RETURN clause to its output rows. split_items comes
 * first, since apply takes the key positions, aggregate positions and specs it gives; apply then
 * reads the input stream and the result is drained and compared as text. The texts name each
 * value's kind, so Int64(3) and Float64(3.0) are different results. Cancellation, input errors and
 * clauses that do not split have tests of their own, and the last test works on AggState and
 * combine without an executor.
 */
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor::stream::aggregate {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using executor::testing::FixtureNode;
using executor::testing::StoredAs;
using executor::testing::StoredGraph;

// Nodes 0 and 1 share the name Ann; node 2 is Bob.
const std::vector<FixtureNode> kNamedNodes = {
    {"Person", Value::string("p0"), Value::string("t0"), {{"name", Value::string("Ann")}}},
    {"Person", Value::string("p1"), Value::string("t1"), {{"name", Value::string("Ann")}}},
    {"Person", Value::string("p2"), Value::string("t2"), {{"name", Value::string("Bob")}}},
};

// One input row: `n` bound to a node when given, `x` projected when given.
struct InputRow {
  // An index into kNamedNodes, since StoredGraph adds the nodes in that order.
  std::optional<std::uint32_t> n;
  // An empty optional leaves x unbound, while Value() binds it to Null. count(x) skips both and
  // count(*) counts both, which is how one case gets cx=2 and c=4 from four rows.
  std::optional<Value> x;
};

// Puts n among the node bindings and x among the projected values, so n.name is read through the
// graph while x is taken from the row itself.
std::vector<ResultRow> input_rows(const std::vector<InputRow>& inputs) {
  std::vector<ResultRow> rows;
  for (const InputRow& input : inputs) {
    ResultRow& row = rows.emplace_back();
    if (input.n) row.nodes.insert("n", *input.n);
    if (input.x) row.projected.insert("x", *input.x);
  }
  return rows;
}

// Each output row as "name=value" texts, then "n@index" when it binds n.
std::vector<std::string> aggregate_row_texts(const std::vector<ResultRow>& rows) {
  // A group with key 1 and two rows reads "x=Int64(1), c=Int64(2)".
  std::vector<std::string> texts;
  for (const ResultRow& row : rows) {
    std::string text;
    for (const auto& [name, value] : row.projected.entries) {
      text += fmt::format("{}{}={}", text.empty() ? "" : ", ", name, datatypes::debug_string(value));
    }
    // get gives a null pointer when the row binds no n. The suffix shows which row's bindings a
    // group kept: in the shared name case node 1 comes before node 0, so Ann's group reads n@1.
    if (const std::uint32_t* n = row.nodes.get("n")) text += fmt::format(", n@{}", *n);
    texts.push_back(text);
  }
  return texts;
}

// The clause is copied out because the parsed query dies with this call. RETURN has to be the last
// clause of the text, or std::get throws.
ast::ReturnClause aggregate_return_of(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  return std::get<ast::ReturnClause>(query.clauses.back().form);
}

// Runs the whole path for one clause. An empty group_limit means no limit, and a clause that does
// not split comes back as an error text of its own, so a wrong query in the table shows up as a
// failed case.
std::expected<std::vector<ResultRow>, std::string> aggregate_over(const CypherExecutor& executor,
                                                                  const ast::ReturnClause& ret,
                                                                  std::vector<ResultRow> rows,
                                                                  std::optional<std::uint64_t> group_limit = {}) {
  const auto split = split_items(ret.items);
  if (!split) return std::unexpected(std::string("not a streamed shape"));
  const AggregationClause clause{ret.items, ret.distinct, group_limit};
  auto stream = apply(executor, RowStream::from_vec(std::move(rows), {}), clause, split->key_items,
                      split->agg_items, split->specs);
  // A failure can come from apply or from drain; both reach the caller as the same kind of error,
  // so a case need not say which stage found it.
  if (!stream) return std::unexpected(std::move(stream.error()));
  return stream->drain();
}

Value i64(std::int64_t v) { return Value::int64(v); }
Value f64(double v) { return Value::float64(v); }
Value str(const char* s) { return Value::string(s); }

// The largest value a sum may return: one more leaves the range.
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// GoogleTest builds a new fixture for each test, so a cancel flag set on executor_ in one test
// does not reach another.
class StreamingAggregation : public ::testing::Test {
 protected:
  StoredGraph stored_{StoredAs::OwnMap, kNamedNodes, {}, [](DirGraph&) {}};
  QueryParams params_;
  // Has to stay below stored_ and params_: members are initialised in declaration order, and the
  // executor is made from both.
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

TEST_F(StreamingAggregation, Table) {
  struct Case {
    const char* name;
    const char* query;
    // Written as {n, x}: {{}, i64(1)} projects only x, {2, {}} binds only node 2, and {{}, {}} is
    // a row with neither.
    std::vector<InputRow> rows;
    std::vector<std::string> expected;  // output rows; one text holding the error instead
    // Caps how many groups are opened, not how many rows are counted. With a limit of 2 and the
    // keys a, b, c, a, the row c is dropped but the last a still counts, giving a=2 and b=1.
    std::optional<std::uint64_t> group_limit = std::nullopt;
    bool fails = false;
  };
  // The overflow cases need a running sum wider than 64 bits, checked only at the end: max + 1 - 2
  // leaves the range midway and ends at max - 1. The DISTINCT case drops the second 2 and the Null
  // but keeps 2 and 2.0 apart, so it sums 2 + 2.0 + 1 = 5.0 over three values.
  const Case cases[] = {
      {"aggregates over nothing", "RETURN count(*) AS c, sum(x) AS s, avg(x) AS a, min(x) AS lo, max(x) AS hi", {},
       {"c=Int64(0), s=Int64(0), a=Null, lo=Null, hi=Null"}},
      {"a key over nothing gives no rows", "RETURN x, count(*) AS c", {}, {}},
      {"an overflow midway that returns into range is exact", "RETURN sum(x) AS s",
       {{{}, i64(kMaxI64)}, {{}, i64(1)}, {{}, i64(-2)}},
       {"s=Int64(9223372036854775806)"}},
      {"a final sum out of range fails", "RETURN sum(x) AS s", {{{}, i64(kMaxI64)}, {{}, i64(1)}},
       {"Integer overflow in sum: result is outside the 64-bit integer range"}, std::nullopt, true},
      {"far below the range and back", "RETURN sum(x) AS s",
       {{{}, i64(std::numeric_limits<std::int64_t>::min())}, {{}, i64(-5)}, {{}, i64(kMaxI64)}, {{}, i64(6)}},
       {"s=Int64(0)"}},
      {"an integer and a float sum as float", "RETURN sum(x) AS s, avg(x) AS a", {{{}, i64(1)}, {{}, f64(2.5)}},
       {"s=Float64(3.5), a=Float64(1.75)"}},
      // As in the materialized aggregates: a Boolean is no number, whichever road serves the query.
      {"booleans are not numbers", "RETURN sum(x) AS s, avg(x) AS a",
       {{{}, Value::boolean(true)}, {{}, Value::boolean(true)}, {{}, Value::boolean(false)}, {{}, i64(3)}},
       {"s=Int64(3), a=Float64(3.0)"}},
      {"strings only", "RETURN sum(x) AS s, avg(x) AS a, count(x) AS c", {{{}, str("a")}, {{}, str("b")}},
       {"s=Int64(0), a=Null, c=Int64(2)"}},
      {"the average of integers is a float", "RETURN avg(x) AS a", {{{}, i64(1)}, {{}, i64(2)}},
       {"a=Float64(1.5)"}},
      {"count(x) skips nulls, count(*) does not", "RETURN count(x) AS cx, count(*) AS c",
       {{{}, i64(1)}, {{}, Value()}, {{}, std::nullopt}, {{}, i64(2)}},
       {"cx=Int64(2), c=Int64(4)"}},
      {"count(DISTINCT n) counts nodes", "RETURN count(DISTINCT n) AS c", {{0, {}}, {0, {}}, {2, {}}, {0, {}}},
       {"c=Int64(2)"}},
      {"a shared name is one group with the first node's bindings", "RETURN n.name AS name, sum(x) AS s",
       {{1, i64(1)}, {2, i64(2)}, {0, i64(3)}, {1, i64(4)}},
       {"name=String(\"Ann\"), s=Int64(8), n@1", "name=String(\"Bob\"), s=Int64(2), n@2"}},
      {"keys 1 and 1.0 are two groups", "RETURN x, count(*) AS c", {{{}, i64(1)}, {{}, f64(1.0)}, {{}, i64(1)}},
       {"x=Int64(1), c=Int64(2)", "x=Float64(1.0), c=Int64(1)"}},
      {"min and max keep the first of equal values", "RETURN min(x) AS lo, max(x) AS hi",
       {{{}, i64(3)}, {{}, i64(1)}, {{}, f64(1.0)}, {{}, f64(3.0)}},
       {"lo=Int64(1), hi=Int64(3)"}},
      {"the group limit stops new groups, not counting", "RETURN x, count(*) AS c",
       {{{}, str("a")}, {{}, str("b")}, {{}, str("c")}, {{}, str("a")}},
       {"x=String(\"a\"), c=Int64(2)", "x=String(\"b\"), c=Int64(1)"}, 2},
      {"the group limit is ignored with a node key", "RETURN n.name AS name, count(*) AS c",
       {{0, {}}, {2, {}}, {1, {}}},
       {"name=String(\"Ann\"), c=Int64(2), n@0", "name=String(\"Bob\"), c=Int64(1), n@2"}, 1},
      {"a row without the node takes the value path and joins the group", "RETURN n.name AS name, count(*) AS c",
       {{{}, {}}, {0, {}}},
       {"name=Null, c=Int64(1)", "name=String(\"Ann\"), c=Int64(1), n@0"}},
      {"DISTINCT aggregates over distinct values in first-seen order",
       "RETURN sum(DISTINCT x) AS s, count(DISTINCT x) AS c, min(DISTINCT x) AS lo",
       {{{}, i64(2)}, {{}, i64(2)}, {{}, Value()}, {{}, f64(2.0)}, {{}, i64(1)}},
       {"s=Float64(5.0), c=Int64(3), lo=Int64(1)"}},
      {"RETURN DISTINCT keeps each group row", "RETURN DISTINCT x, count(*) AS c",
       {{{}, i64(1)}, {{}, i64(2)}, {{}, i64(1)}},
       {"x=Int64(1), c=Int64(2)", "x=Int64(2), c=Int64(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = aggregate_over(executor_, aggregate_return_of(c.query), input_rows(c.rows), c.group_limit);
    if (c.fails) {
      // An ASSERT, as error() may only be read when there is no value. It ends the whole test, so
      // the cases after a failing one do not run.
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error(), c.expected.front());
      continue;
    }
    ASSERT_TRUE(rows.has_value()) << rows.error();
    // The order of the rows is compared too: groups are expected in the order their first rows
    // arrive.
    EXPECT_EQ(aggregate_row_texts(*rows), c.expected);
  }
}

// Nodes 2, 0, 2 hold two distinct nodes. Which of them is the smaller is left open; the test asks
// only for two different results, neither of them Null.
TEST_F(StreamingAggregation, MinAndMaxOfDistinctNodesGiveNodes) {
  const ast::ReturnClause ret = aggregate_return_of("RETURN min(DISTINCT n) AS lo, max(DISTINCT n) AS hi");
  const auto rows = aggregate_over(executor_, ret, input_rows({{2, {}}, {0, {}}, {2, {}}}));
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // Without a key item all rows fall into one group, hence one row.
  ASSERT_EQ(rows->size(), 1u);
  const Value* lo = (*rows)[0].projected.get("lo");
  const Value* hi = (*rows)[0].projected.get("hi");
  ASSERT_TRUE(lo != nullptr && hi != nullptr);
  EXPECT_FALSE(lo->is_null());
  EXPECT_FALSE(hi->is_null());
  EXPECT_NE(*lo, *hi) << "two different nodes: " << datatypes::debug_string(*lo);
}

TEST_F(StreamingAggregation, ShapesOutsideThePathAreNotSplit) {
  // Each query leaves the path in its own way: no aggregate, collect, an aggregate inside an
  // expression, a computed key, a star in sum, and a second argument to count.
  for (const char* query : {"RETURN x", "RETURN collect(x) AS xs", "RETURN count(x) + 1 AS c",
                            "RETURN x + 1 AS y, count(*) AS c", "RETURN sum(*) AS s", "RETURN count(x, x) AS c"}) {
    EXPECT_FALSE(split_items(aggregate_return_of(query).items).has_value()) << query;
  }
  // Positions count the RETURN items from 0, so the keys are at 0 and 2 and the aggregates at 1
  // and 3. specs runs parallel to agg_items: specs[1] describes item 3, the avg.
  const auto split = split_items(aggregate_return_of("RETURN n.name, count(*), x, avg(DISTINCT n)").items);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->key_items, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(split->agg_items, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(split->specs[0].kind, AggKind::kCountStar);
  EXPECT_EQ(split->specs[1].kind, AggKind::kAvg);
  EXPECT_TRUE(split->specs[1].distinct);
  EXPECT_EQ(split->specs[1].node_var, std::optional<std::string>("n"));
}

TEST_F(StreamingAggregation, StopsBeforeTheFirstRowAndPassesInputErrors) {
  // Already set when apply starts, so the check has to happen before the first pull to be seen as
  // such.
  std::atomic<bool> cancel{true};
  // The executor holds a pointer to the flag, so clearing the flag later is enough to let the
  // second run through.
  executor_.cancel = &cancel;
  const ast::ReturnClause ret = aggregate_return_of("RETURN count(*) AS c");
  const auto split = split_items(ret.items);
  int pulls = 0;
  // A pull gives a row, nullopt at the end of input, or an error. This source is empty but counts
  // its calls, so even one attempt to read it would show.
  RowStream counted({}, [&pulls]() -> RowPull {
    ++pulls;
    return std::nullopt;
  });
  const AggregationClause clause{ret.items, false, std::nullopt};
  // The error is expected from apply itself, before anything is drained.
  auto cancelled = apply(executor_, std::move(counted), clause, split->key_items, split->agg_items, split->specs);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Query cancelled");
  EXPECT_EQ(pulls, 0);

  // Without this the second run would stop with "Query cancelled" and never reach the failing
  // source.
  cancel = false;
  RowStream failing({}, []() -> RowPull { return std::unexpected(std::string("disk gone")); });
  auto failed = apply(executor_, std::move(failing), clause, split->key_items, split->agg_items, split->specs);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disk gone");
}

TEST(StreamingAggregationState, MergingSumsExactlyAndKeepsExtremesAsWritten) {
  AggState a = AggState::fresh(false);
  AggState b = AggState::fresh(false);
  a.record(i64(kMaxI64), AggKind::kSum);
  b.record(i64(kMaxI64), AggKind::kSum);
  // a now stands for 2 * max. b is moved from and not used again.
  a.merge(std::move(b));
  // The failed finalize must leave the state usable, since a is merged into once more below.
  EXPECT_FALSE(a.finalize_plain(AggKind::kSum).has_value()) << "2 * max is out of range";
  AggState c = AggState::fresh(false);
  c.record(i64(-kMaxI64), AggKind::kSum);
  c.record(i64(-kMaxI64), AggKind::kSum);
  // c alone stands for -2 * max, also outside the range, so merge has to carry the wide partial
  // sums over: 2 * max - 2 * max = 0.
  a.merge(std::move(c));
  EXPECT_EQ(datatypes::debug_string(*a.finalize_plain(AggKind::kSum)), "Int64(0)");

  // On equal values max keeps the earlier group's and min takes the later group's.
  EXPECT_EQ(datatypes::debug_string(*combine(i64(1), f64(1.0), true)), "Int64(1)");
  // The flag is true for max and false for min. Here the later 1.0 wins the tie, unlike the row by
  // row min in the table, which keeps the first of equal values.
  EXPECT_EQ(datatypes::debug_string(*combine(i64(1), f64(1.0), false)), "Float64(1.0)");
  // A side without a value is not compared; the other side is the result.
  EXPECT_EQ(datatypes::debug_string(*combine(std::nullopt, i64(4), false)), "Int64(4)");
  EXPECT_EQ(datatypes::debug_string(*combine(i64(1), i64(4), true)), "Int64(4)");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::stream::aggregate
