/*
 * Runs parsed RETURN clauses that mix keys and aggregates over hand-built rows and compares the
 * grouped rows as text. The tests pin down which keys count as equal, the order of groups and of
 * the rows inside a group, and which error wins. That order is visible through `collect(i)`, where
 * `i` is a row's input position. Several tests run one clause along two roads, by switching
 * `parallel` on the executor or by setting a limit hint, and require the same rows or the same
 * error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../expression/expression_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Two people in Oslo and one in Rome.
const std::vector<FixtureNode> kCityNodes = {
    {"Person", Value::string("c0"), Value::string("A"), {{"city", Value::string("Oslo")}}},
    {"Person", Value::string("c1"), Value::string("B"), {{"city", Value::string("Oslo")}}},
    {"Person", Value::string("c2"), Value::string("C"), {{"city", Value::string("Rome")}}},
};

// Searches from the end, so a query with several clauses yields its last RETURN. The clause is
// returned by value because the parsed query dies with this function. Without a RETURN the test is
// marked failed and an empty clause comes back.
ast::ReturnClause grouped_return_of(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  for (auto clause = query.clauses.rbegin(); clause != query.clauses.rend(); ++clause) {
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause->form)) return *ret;
  }
  ADD_FAILURE() << "no RETURN in " << text;
  return {};
}

// Each row's projected values as "value, value" in binding order.
std::vector<std::string> grouped_texts(const Outcome<ResultSet>& result) {
  // A failure becomes a single line, so expected errors fit the same table as expected rows. A
  // test that compares two runs must therefore also rule out that both failed alike.
  if (!result) return {"error: " + result.error()};
  std::vector<std::string> texts;
  for (const ResultRow& row : result->rows) {
    std::string text;
    for (const auto& [name, value] : row.projected.entries) {
      text += fmt::format("{}{}", text.empty() ? "" : ", ", datatypes::debug_string(value));
    }
    texts.push_back(text);
  }
  return texts;
}

// Binds `x` to the value and `i` to the row's position. An empty list gives no rows, not one row
// without bindings.
std::vector<ResultRow> grouped_rows_of_x(const std::vector<Value>& values) {
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ResultRow& row = rows.emplace_back();
    row.projected.insert("x", values[i]);
    row.projected.insert("i", Value::int64(static_cast<std::int64_t>(i)));
  }
  return rows;
}

// Holds one executor over the three city nodes. Tests that turn `parallel` on for only part of
// their work turn it off again, since the later runs use the same executor.
class GroupedAggregation : public ::testing::Test {
 protected:
  Outcome<ResultSet> run(const ast::ReturnClause& clause, std::vector<ResultRow> rows) const {
    return executor_.execute_return_retaining(clause, ResultSet{.rows = std::move(rows), .columns = {}, .lazy_return = {}},
                                              {});
  }
  std::vector<std::string> grouped(const std::string& text, std::vector<ResultRow> rows) const {
    return grouped_texts(run(grouped_return_of(text), std::move(rows)));
  }
  // Rows refer to these nodes by their place in `kCityNodes`: 0 and 1 are in Oslo, 2 is in Rome.
  // The executor takes the graph and the parameters, so it has to be declared last.
  StoredGraph stored_{StoredAs::OwnMap, kCityNodes, {}, [](DirGraph&) {}};
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

using V = std::vector<std::string>;

// With no input rows a keyed clause has no groups, while a clause of aggregates alone still gives
// one row. As keys, nulls equal each other, as do NaNs and the two zeros, but an integer 1 and a
// float 1.0 stay apart. Groups appear in the order their key is first met.
TEST_F(GroupedAggregation, Table) {
  const double nan = std::nan("");
  struct Case {
    std::string text;
    std::vector<Value> xs;
    V expected;
  };
  // For the keys 1, 2, 1 the first group holds positions 0 and 2: sum 2, min 0, max 2, average
  // 1.0. For `x % 2` over 1, 2, 3 the odd group comes first because row 0 is odd.
  const std::vector<Case> cases = {
      {"RETURN x, count(*)", {}, {}},
      {"RETURN count(*)", {}, {"Int64(0)"}},
      {"RETURN count(*) AS c, collect(x) AS xs", {}, {"Int64(0), List([])"}},
      {"RETURN x, count(*)", {Value(), Value::int64(1), Value()}, {"Null, Int64(2)", "Int64(1), Int64(1)"}},
      {"RETURN x, count(*)", {Value::float64(nan), Value::float64(nan)}, {"Float64(NaN), Int64(2)"}},
      {"RETURN x, count(*)", {Value::float64(0.0), Value::float64(-0.0)}, {"Float64(0.0), Int64(2)"}},
      {"RETURN x, count(*)", {Value::int64(1), Value::float64(1.0)}, {"Int64(1), Int64(1)", "Float64(1.0), Int64(1)"}},
      {"RETURN x, sum(i), min(i), max(i), avg(i)",
       {Value::int64(1), Value::int64(2), Value::int64(1)},
       {"Int64(1), Int64(2), Int64(0), Int64(2), Float64(1.0)", "Int64(2), Int64(1), Int64(1), Int64(1), Float64(1.0)"}},
      {"RETURN x, sum(x) + 1 AS s", {Value::int64(4), Value::int64(4)}, {"Int64(4), Int64(9)"}},
      {"RETURN x % 2 AS parity, collect(i) AS is",
       {Value::int64(1), Value::int64(2), Value::int64(3)},
       {"Int64(1), List([Int64(0), Int64(2)])", "Int64(0), List([Int64(1)])"}},
      {"RETURN DISTINCT x % 2 AS parity, count(*) AS c",
       {Value::int64(1), Value::int64(2), Value::int64(3), Value::int64(4)},
       {"Int64(1), Int64(2)", "Int64(0), Int64(2)"}},
      {"RETURN 1 / x AS y, count(*)", {Value::int64(0)}, {"error: Integer division by zero"}},
  };
  for (const Case& c : cases) EXPECT_EQ(grouped(c.text, grouped_rows_of_x(c.xs)), c.expected) << c.text;
}

// The condition keeps its count(*): it reaches the scalar functions, which refuse an aggregate.
TEST_F(GroupedAggregation, AnAggregateInACaseConditionFails) {
  const V lines = grouped("RETURN x, CASE WHEN count(*) > 1 THEN 'many' ELSE 'one' END AS size",
                          grouped_rows_of_x({Value::int64(1)}));
  ASSERT_EQ(lines.size(), 1u);
  // An `rfind` limited to position 0 tests for a prefix. Only the prefix and the mention of
  // `count` are fixed, so the wording of the message may change.
  EXPECT_EQ(lines.front().rfind("error: ", 0), 0u) << lines.front();
  EXPECT_NE(lines.front().find("count"), std::string::npos) << lines.front();
}

TEST_F(GroupedAggregation, SumOverflowFailsTheSinglePassRoad) {
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  // Grouping by `i` puts each row in its own group, so no sum leaves the 64-bit range. Three lines
  // also rule out an error, which would be one line.
  EXPECT_EQ(grouped("RETURN i, sum(x)", grouped_rows_of_x({Value::int64(top), Value::int64(1), Value::int64(-1)})).size(),
            3u);
  std::vector<ResultRow> rows = grouped_rows_of_x({Value::int64(top), Value::int64(1)});
  // One constant key gathers all rows into a single group, whose sum is then max + 1 and fails.
  for (ResultRow& row : rows) row.projected.insert("k", Value::int64(0));
  EXPECT_EQ(grouped("RETURN k, sum(x)", rows), V{"error: Integer overflow in sum: result is outside the 64-bit integer range"});
  rows = grouped_rows_of_x({Value::int64(top), Value::int64(1), Value::int64(-1)});
  for (ResultRow& row : rows) row.projected.insert("k", Value::int64(0));
  // Max + 1 - 1 passes the limit on the way but ends at max again. Only the final total has to
  // fit, so this group succeeds.
  EXPECT_EQ(grouped("RETURN k, sum(x)", rows), V{"Int64(0), Int64(9223372036854775807)"});
}

// Rows are gathered per node first, and nodes with the same city are merged afterwards. The rows
// bind nodes 0, 2, 1, 0, 1, so Oslo lists node 0's rows 0 and 3 before node 1's rows 2 and 4, not
// plain input order.
TEST_F(GroupedAggregation, NodesWithOneCityFormOneGroupListedNodeAfterNode) {
  std::vector<ResultRow> rows;
  for (std::uint32_t node : {0u, 2u, 1u, 0u, 1u}) {
    ResultRow& row = rows.emplace_back();
    row.nodes.insert("n", node);
    // The row is already in the vector here, so its position is the size less one.
    row.projected.insert("i", Value::int64(static_cast<std::int64_t>(rows.size() - 1)));
  }
  const auto result = run(grouped_return_of("RETURN n.city AS city, count(*) AS c, collect(i) AS is"), rows);
  EXPECT_EQ(grouped_texts(result),
            (V{"String(\"Oslo\"), Int64(4), List([Int64(0), Int64(3), Int64(2), Int64(4)])",
               "String(\"Rome\"), Int64(1), List([Int64(1)])"}));
  ASSERT_TRUE(result.has_value());
  // The output row keeps the node binding of its group's first row, node 0 for Oslo.
  ASSERT_NE(result->rows.front().nodes.get("n"), nullptr);
  EXPECT_EQ(*result->rows.front().nodes.get("n"), 0u);
}

TEST_F(GroupedAggregation, TheLimitHintDropsRowsOfLaterKeys) {
  ast::ReturnClause clause = grouped_return_of("RETURN x, collect(i) AS is");
  // The hint caps the number of groups, not of rows: `a` and `b` fill it, `c` is dropped, and the
  // last `a` still joins its group.
  clause.group_limit_hint = 2;
  const std::vector<Value> xs = {Value::string("a"), Value::string("b"), Value::string("c"), Value::string("a")};
  EXPECT_EQ(grouped_texts(run(clause, grouped_rows_of_x(xs))),
            (V{"String(\"a\"), List([Int64(0), Int64(3)])", "String(\"b\"), List([Int64(1)])"}));
}

// Many groups of values and of nodes: the parallel road gives the sequential road's rows.
TEST_F(GroupedAggregation, ParallelRoadMatchesSequentialRoad) {
  // The counts come in pairs one apart, so a change of road at 5000 or at 20000 rows is compared
  // on both sides.
  for (const std::size_t count : {4999u, 5000u, 19999u, 20000u}) {
    for (const bool by_node : {false, true}) {
      std::vector<ResultRow> rows;
      for (std::size_t i = 0; i < count; ++i) {
        ResultRow& row = rows.emplace_back();
        // Three nodes in turn give two city groups, while `x` gives 37 value groups, so few large
        // and many small groups are both tried.
        row.nodes.insert("n", static_cast<std::uint32_t>(i % 3));
        row.projected.insert("x", Value::int64(static_cast<std::int64_t>(i % 37)));
        row.projected.insert("i", Value::int64(static_cast<std::int64_t>(i)));
      }
      // The slice keeps the expected text short and still depends on order, since it shows the
      // first three rows of each group.
      const std::string text = by_node ? "RETURN n.city AS k, count(*) AS c, collect(x)[0..3] AS xs, max(i) AS m"
                                       : "RETURN x AS k, count(*) AS c, collect(i)[0..3] AS xs, max(i) AS m";
      // `rows` is passed by copy to each run, so both roads start from identical input.
      executor_.parallel = false;
      const auto sequential = run(grouped_return_of(text), rows);
      executor_.parallel = true;
      const auto parallel = run(grouped_return_of(text), rows);
      executor_.parallel = false;
      EXPECT_EQ(grouped_texts(parallel), grouped_texts(sequential)) << count << " " << by_node;
    }
  }
  std::vector<ResultRow> rows = grouped_rows_of_x({});
  // The 50 keys include 7, whose argument divides by zero. Both roads must turn that into the same
  // error instead of returning the other groups.
  for (std::size_t i = 0; i < 6000; ++i) {
    ResultRow& row = rows.emplace_back();
    row.projected.insert("x", Value::int64(static_cast<std::int64_t>(i % 50)));
  }
  const std::string failing = "RETURN x, sum(10 / (x - 7)) AS s";
  const auto sequential = grouped(failing, rows);
  executor_.parallel = true;
  EXPECT_EQ(grouped(failing, rows), sequential);
  EXPECT_EQ(sequential, V{"error: Integer division by zero"});
}

// Rows binding n to a node or to a map: a node's group and a map's group of one city value
// merge, first-level group after first-level group; with a second key a node meets several
// first-level groups, each read once.
TEST_F(GroupedAggregation, NodeAndValueKeysMergeByFirstLevelGroup) {
  const Value oslo = Value::map(datatypes::PropMap::from_borrowed({{"city", Value::string("Oslo")}}));
  struct Bound {
    std::optional<std::uint32_t> node;  // else n is the Oslo map
    std::int64_t x;
  };
  std::vector<ResultRow> rows;
  // By position, the rows bind node 0, the map, node 2, node 1, node 0 and node 0. Positions 0, 4
  // and 5 therefore form the first node's group.
  for (const Bound& bound : {Bound{0, 1}, Bound{std::nullopt, 1}, Bound{2, 1}, Bound{1, 2}, Bound{0, 2}, Bound{0, 1}}) {
    ResultRow& row = rows.emplace_back();
    if (bound.node) {
      row.nodes.insert("n", *bound.node);
    } else {
      row.projected.insert("n", oslo);
    }
    row.projected.insert("x", Value::int64(bound.x));
    row.projected.insert("i", Value::int64(static_cast<std::int64_t>(rows.size() - 1)));
  }
  // Node 0 brings rows 0, 4, 5, the map brings 1 and node 1 brings 3. They merge in that order
  // because that is how the first-level groups first appear.
  EXPECT_EQ(grouped_texts(run(grouped_return_of("RETURN n.city AS city, collect(i) AS is"), rows)),
            (V{"String(\"Oslo\"), List([Int64(0), Int64(4), Int64(5), Int64(1), Int64(3)])",
               "String(\"Rome\"), List([Int64(2)])"}));
  // With `x` as second key, node 0 splits into rows 0, 5 under 1 and row 4 under 2. Row 3 of node
  // 1 opens the group of Oslo and 2, so it comes before row 4.
  EXPECT_EQ(grouped_texts(run(grouped_return_of("RETURN n.city AS city, x, collect(i) AS is"), rows)),
            (V{"String(\"Oslo\"), Int64(1), List([Int64(0), Int64(5), Int64(1)])",
               "String(\"Rome\"), Int64(1), List([Int64(2)])",
               "String(\"Oslo\"), Int64(2), List([Int64(3), Int64(4)])"}));
}

// Rows keyed by a bare variable group by the node a row binds; the groups, their order and the
// order of their rows are those of grouping by value (the road a limit hint takes), also with
// nulls, node values and node references of the same nodes among the rows.
TEST_F(GroupedAggregation, BareNodeKeysGroupAsTheirValuesDo) {
  ResultRow bound_first;
  bound_first.nodes.insert("n", 0);
  // Evaluating `n` on a row bound to node 0 gives the node as a value, which a later case projects
  // next to rows that bind the node itself.
  const auto node_value = executor_.evaluate_expression(parsed_expression("n"), bound_first);
  ASSERT_TRUE(node_value.has_value()) << node_value.error();
  struct Case {
    const char* name;
    std::vector<std::optional<Value>> keys;  // none: the row binds node 0, 1 or 2 by position
  };
  // Left empty on purpose: in the cases below it marks a row that binds a node instead of
  // projecting a key.
  const std::optional<Value> node;
  const Case cases[] = {
      {"nodes", {node, node, node, node, node, node}},
      {"nodes and nulls", {node, Value(), node, node, Value(), node}},
      {"node values", {node, *node_value, node, node, *node_value, node}},
      {"node references", {node, Value::node_ref(0), node, Value::node_ref(0), node, node}},
  };
  const std::uint32_t nodes[] = {0, 2, 1, 0, 1, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ResultRow> rows;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      ResultRow& row = rows.emplace_back();
      if (c.keys[i]) {
        row.projected.insert("n", *c.keys[i]);
      } else {
        row.nodes.insert("n", nodes[i]);
      }
      row.projected.insert("i", Value::int64(static_cast<std::int64_t>(i)));
    }
    ast::ReturnClause clause = grouped_return_of("RETURN n, count(*) AS c, collect(i) AS is");
    const V by_node = grouped_texts(run(clause, rows));
    // A hint of 100 exceeds the at most six groups, so it changes the road but drops nothing.
    clause.group_limit_hint = 100;
    EXPECT_EQ(by_node, grouped_texts(run(clause, rows)));
    // Two failing runs would also compare equal, but with a single error line each. Each case has
    // at least two groups.
    EXPECT_GE(by_node.size(), 2u);
  }
}

// The sequential single-pass road reads the arguments in row order before folding them group
// by group: the sums still add in group order (the parallel road's), and of two failing
// arguments the one its group reaches first fails the query.
TEST_F(GroupedAggregation, PlainAggregatesFoldInGroupOrder) {
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < 20000; ++i) {
    ResultRow& row = rows.emplace_back();
    // The nodes alternate row by row, so the order by group differs from the input order. Oslo
    // folds all of node 0's rows before node 1's.
    row.nodes.insert("n", static_cast<std::uint32_t>(i * 7 % 3));
    // Adding floats in another order can change the rounding of the result, which makes the fold
    // order observable in the sum and the average.
    row.projected.insert("x", Value::float64(1.0 / static_cast<double>(i + 1)));
    row.projected.insert("i", Value::int64(static_cast<std::int64_t>(i)));
  }
  const std::string text = "RETURN n.city AS k, count(*) AS c, sum(x) AS s, avg(x) AS a, min(i) AS lo, max(x) AS hi";
  const auto sequential = run(grouped_return_of(text), rows);
  executor_.parallel = true;
  const auto parallel = run(grouped_return_of(text), rows);
  executor_.parallel = false;
  // Two lines mean two city groups; a shared failure would leave one.
  ASSERT_EQ(grouped_texts(sequential).size(), 2u) << grouped_texts(sequential).front();
  EXPECT_EQ(grouped_texts(sequential), grouped_texts(parallel));

  std::vector<ResultRow> failing = grouped_rows_of_x({Value::string("a"), Value::string("b"), Value::string("a")});
  const char* ys[] = {"0", "q", "r"};
  for (std::size_t i = 0; i < failing.size(); ++i) failing[i].projected.insert("y", Value::string(ys[i]));
  // Replaces the text of row 0 with an integer, so that row slices cleanly and group `a` gets as
  // far as row 2. Row 1 fails earlier in input order, on "q", yet the expected error names "r",
  // because group `a` is folded first.
  failing[0].projected.insert("y", Value::int64(0));
  EXPECT_EQ(grouped("RETURN x, sum(size([10, 20][0..y])) AS s", failing),
            V{"error: Slice end must be integer, got String(\"r\")"})
      << "group a, rows 0 and 2, fails before group b";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
