/*
 * Checks the sort that keeps the first k rows, at three levels: apply over a row stream,
 * compare_sort_keys on bare key lists, and TopKCollector by itself. Rows for apply carry their
 * input position in i, and the output is read back as those positions, so the order among equal
 * keys is visible. The cases fix where nulls and NaN go, how ties are cut, and that the input is
 * read to its end or its error.
 */
#include "ombrel/graph/languages/cypher/executor/stream/heap_top_k.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <limits>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor::stream::heap_top_k {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// NaN does not equal itself, which is one reason to compare output by position and not by value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ORDER BY items of "RETURN x ORDER BY {keys}".
std::vector<ast::OrderItem> order_items_of(const std::string& keys) {
  const ast::CypherQuery query = cypher::testing::parsed_query("RETURN x ORDER BY " + keys);
  // RETURN is clause 0 and ORDER BY clause 1. The items are copied out, as the query dies with
  // this call.
  return std::get<ast::OrderByClause>(query.clauses.at(1).form).items;
}

// Rows projecting `x` from `xs` (absent where nothing is given) and their position as `i`.
std::vector<ResultRow> numbered_rows(const std::vector<std::optional<Value>>& xs) {
  std::vector<ResultRow> rows;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ResultRow& row = rows.emplace_back();
    // An empty optional leaves x out of the row, while Value() projects a Null; as a sort key both
    // read as null.
    if (xs[i]) row.projected.insert("x", *xs[i]);
    row.projected.insert("i", Value::int64(static_cast<std::int64_t>(i)));
  }
  return rows;
}

// Needs i on every row, as numbered_rows puts it there.
std::vector<std::int64_t> positions_of(const std::vector<ResultRow>& rows) {
  std::vector<std::int64_t> positions;
  for (const ResultRow& row : rows) positions.push_back(row.projected.get("i")->as_int64());
  return positions;
}

Value i64(std::int64_t v) { return Value::int64(v); }
Value f64(double v) { return Value::float64(v); }
Value str(const char* s) { return Value::string(s); }

TEST(HeapTopK, Table) {
  struct Case {
    const char* name;
    const char* keys;  // empty: no ORDER BY keys
    std::vector<std::optional<Value>> xs;
    std::uint64_t k;
    std::vector<std::int64_t> expected;  // input positions in output order
  };
  const Value null;
  // Ties show the cut best: for 1, 0, 1, 0, 1 and k = 3 the zeros at 1 and 3 come first, then the
  // earliest 1, at position 0. For "10 / x" over 5, 0, 1 the keys are 2, a failure and 10; the
  // failure sorts as null, so the order is 0, 2, 1.
  const Case cases[] = {
      {"k = 0 gives nothing", "x", {i64(1), i64(2)}, 0, {}},
      {"fewer rows than k come out sorted", "x", {i64(3), i64(1), i64(2)}, 5, {1, 2, 0}},
      {"ties keep input order and the earliest survive the cut", "x", {i64(1), i64(0), i64(1), i64(0), i64(1)}, 3,
       {1, 3, 0}},
      {"a cut through a run of ties keeps the earliest", "x DESC", {i64(5), i64(5), i64(5), i64(5)}, 2, {0, 1}},
      {"no keys keep the first k in order", "", {i64(3), i64(1), i64(2)}, 2, {0, 1}},
      {"nulls last ascending", "x", {null, i64(2), i64(1)}, 3, {2, 1, 0}},
      {"nulls first descending", "x DESC", {null, i64(2), i64(1)}, 3, {0, 1, 2}},
      {"NULLS FIRST as written", "x NULLS FIRST", {null, i64(2), i64(1)}, 3, {0, 2, 1}},
      {"DESC NULLS LAST as written", "x DESC NULLS LAST", {null, i64(2), i64(1)}, 3, {1, 2, 0}},
      {"a missing key is null", "x", {std::nullopt, i64(2)}, 2, {1, 0}},
      {"NaN after numbers ascending, nulls still last", "x", {f64(kNaN), null, f64(1.0), f64(kNaN)}, 4,
       {2, 0, 3, 1}},
      {"NaN before numbers descending, after nulls", "x DESC", {f64(kNaN), f64(1.0), null}, 3, {2, 0, 1}},
      {"2 against 2.5 is numeric", "x", {f64(2.5), i64(2)}, 2, {1, 0}},
      {"2 against 2.0 ties in input order", "x", {f64(2.0), i64(2), f64(2.0)}, 3, {0, 1, 2}},
      {"strings by bytes", "x", {str("a"), str("abc"), str("B"), str("ab")}, 4, {2, 0, 3, 1}},
      {"a failing key sorts as null", "10 / x", {i64(5), i64(0), i64(1)}, 3, {0, 2, 1}},
      {"a second key breaks ties of the first", "x, i DESC", {i64(1), i64(1), i64(0)}, 3, {2, 1, 0}},
  };
  // An empty graph is enough, since the sort keys read only projected values.
  DirGraph graph;
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text is not parsed but stands for an empty item list, under which all rows tie and
    // input order decides.
    const std::vector<ast::OrderItem> items = std::string(c.keys).empty() ? std::vector<ast::OrderItem>{}
                                                                           : order_items_of(c.keys);
    auto stream = apply(executor, RowStream::from_vec(numbered_rows(c.xs), {"x", "i"}), items, c.k);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    // Sorting must hand the input's column names on unchanged.
    EXPECT_EQ(stream->columns(), (std::vector<std::string>{"x", "i"}));
    const auto rows = stream->drain();
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ(positions_of(*rows), c.expected);
  }
}

TEST(HeapTopK, ReadsTheWholeInputAndPassesItsError) {
  DirGraph graph;
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  // k = 0 needs no row at all, yet the input still has to be read, or its error would be lost.
  for (const std::uint64_t k : {0u, 2u}) {
    SCOPED_TRACE(k);
    int pulls = 0;
    RowStream failing({"x"}, [&pulls]() -> RowPull {
      // Three rows without x, then an error on the fourth pull. For k = 2 the third row is already
      // more than can be kept.
      if (++pulls <= 3) return ResultRow{};
      return std::unexpected(std::string("read failed"));
    });
    const auto result = apply(executor, std::move(failing), order_items_of("x"), k);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "read failed");
    // Neither k = 0 nor a full set of k rows ends the reading early, and nothing is pulled after
    // the error.
    EXPECT_EQ(pulls, 4);
  }
}

TEST(SortKeys, ShortListsReadAsNullAndDirectionsNeverMoveNulls) {
  // nulls_last names the final place of nulls; ascending only turns the order of the other values.
  const std::vector<SortKeySpec> two = {{.ascending = true, .nulls_last = true},
                                        {.ascending = false, .nulls_last = true}};
  const std::vector<Value> one = {i64(1)};
  const std::vector<Value> with_null = {i64(1), Value()};
  const std::vector<Value> with_five = {i64(1), i64(5)};
  // The second key missing from one reads as Null and so equals the written Null.
  EXPECT_EQ(compare_sort_keys(one, with_null, two), std::weak_ordering::equivalent);
  // The first keys tie, so the missing second key meets 5. Null goes last although that key is
  // descending, which makes the shorter list the greater.
  EXPECT_EQ(compare_sort_keys(one, with_five, two), std::weak_ordering::greater) << "null after 5 descending too";
  EXPECT_EQ(compare_sort_keys(with_five, one, two), std::weak_ordering::less);
  EXPECT_EQ(compare_sort_keys({}, {}, {}), std::weak_ordering::equivalent);
  const std::vector<Value> nan = {f64(kNaN)};
  // The comparison must call NaN equal to itself, or it would not be a valid ordering to sort by.
  EXPECT_EQ(compare_sort_keys(nan, nan, two), std::weak_ordering::equivalent);
}

TEST(SortKeys, TextsOrderByUnsignedBytesThenLength) {
  struct Case {
    std::string left;
    std::string right;
    // How left compares with right ascending; the descending result is derived from it.
    std::weak_ordering ascending;
  };
  // The texts with a zero byte are built with an explicit length, because a plain C string would
  // end at that byte and lose what follows.
  const Case cases[] = {
      {"a", "b", std::weak_ordering::less},
      {"b", "a", std::weak_ordering::greater},
      {"B", "a", std::weak_ordering::less},
      {"ab", "abc", std::weak_ordering::less},
      {"abc", "ab", std::weak_ordering::greater},
      {"", "a", std::weak_ordering::less},
      {"", "", std::weak_ordering::equivalent},
      {"same", "same", std::weak_ordering::equivalent},
      {"z", "\xc3\xa9", std::weak_ordering::less},  // é's lead byte is above every ASCII byte
      {std::string("a\0b", 3), std::string("a\0c", 3), std::weak_ordering::less},
      {std::string("a\0", 2), "a", std::weak_ordering::greater},
  };
  const std::vector<SortKeySpec> up = {{.ascending = true, .nulls_last = true}};
  const std::vector<SortKeySpec> down = {{.ascending = false, .nulls_last = true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " / " + c.right);
    const std::vector<Value> left = {Value::string(c.left)};
    const std::vector<Value> right = {Value::string(c.right)};
    EXPECT_EQ(compare_sort_keys(left, right, up), c.ascending);
    // Comparing 0 with an ordering reverses it: less becomes greater, and equivalent stays.
    EXPECT_EQ(compare_sort_keys(left, right, down), 0 <=> c.ascending);
  }
}

TEST(SortKeys, CollectorKeepsTheBestKWithRoomForAtMost1024) {
  // Descending with k = 3, so the three highest scores stay.
  TopKCollector<std::uint64_t> collector({{.ascending = false, .nulls_last = false}}, 3);
  const double scores[] = {0.5, 0.9, 0.1, 0.9, 0.7, 0.2};
  for (std::uint64_t i = 0; i < std::size(scores); ++i) {
    const Value key = f64(scores[i]);
    // The position goes in twice, as the row's sequence number and as the payload read back below.
    collector.push(std::span(&key, 1), i, i);
  }
  EXPECT_EQ(collector.size(), 3u);
  std::vector<std::uint64_t> kept;
  // into_sorted consumes the collector, so its size is checked before this.
  for (const auto& [keys, position] : std::move(collector).into_sorted()) kept.push_back(position);
  // 0.9 occurs at 1 and 3 and keeps its input order, then comes 0.7 at 4; 0.5 at 0 was kept at
  // first and later pushed out.
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{1, 3, 4}));

  // Setting aside room for this k up front could not succeed, so the space reserved must have a
  // bound apart from k.
  TopKCollector<std::uint64_t> huge({}, std::numeric_limits<std::size_t>::max());
  const Value key = i64(1);
  huge.push(std::span(&key, 1), 0, 7);
  EXPECT_EQ(huge.size(), 1u);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::stream::heap_top_k
