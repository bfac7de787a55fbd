/*
 * Pins the edge cases of the executor's row and parameter helpers, mostly through tables of inputs
 * and expected results. The first group covers value access, aggregate columns, subquery columns,
 * extrema and variable bindings; the later ones cover the row-limit diagnostics and the reading of
 * CALL parameters. Queries are parsed from text where a helper needs real clauses, and values are
 * compared by their debug text, which names the type as well as the content. An absent result is
 * rendered differently from a null value, so the two cannot be confused.
 */
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::NodeValue;
using datatypes::PropMap;
using datatypes::Value;

// Keeps an empty optional apart from an optional holding a null value, which a comparison by
// content alone could blur.
std::string shown(const std::optional<Value>& value) {
  return value ? datatypes::debug_string(*value) : std::string("absent");
}

Value int_list(std::initializer_list<std::int64_t> items) {
  std::vector<Value> values;
  for (const std::int64_t item : items) values.push_back(Value::int64(item));
  return Value::list(std::move(values));
}

// The items of the first RETURN or WITH of `text`.
std::vector<ast::ReturnItem> projection_items(const std::string& text) {
  // The parsed query dies with this function, so the items are returned as a copy rather than by
  // reference.
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  for (const ast::Clause& clause : query.clauses) {
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) return ret->items;
    if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) return with->items;
  }
  // Marks the test failed without stopping it; the caller then goes on with an empty list.
  ADD_FAILURE() << "no projection in " << text;
  return {};
}

TEST(RowOperations, IndexIntoValueTable) {
  struct Case {
    const char* name;
    Value value;
    std::int64_t index;
    Value expected;
  };
  const Value list = int_list({10, 20, 30});
  // A negative index counts from the end: with three items, -1 becomes 3 - 1 = 2 and yields 30,
  // while -4 becomes -1 and yields null. The smallest 64-bit index is included because negating it
  // would overflow. Text is indexed only when it reads as a list, and maps, nodes and booleans
  // give null instead of an error.
  const Case cases[] = {
      {"last from the end", list, -1, Value::int64(30)},
      {"first from the end", list, -3, Value::int64(10)},
      {"before the start", list, -4, Value::null()},
      {"past the end", list, 3, Value::null()},
      {"first", list, 0, Value::int64(10)},
      {"an empty list", Value::list({}), 0, Value::null()},
      {"a list written as text", Value::string("[1, 2, 3]"), 1, Value::int64(2)},
      {"text counted from the end", Value::string("[1, 2, 3]"), -1, Value::int64(3)},
      {"text that is no list", Value::string("abc"), 0, Value::null()},
      {"a Map", Value::map(PropMap::from_borrowed({{"0", Value::int64(1)}})), 0, Value::null()},
      {"a Node", Value::node(NodeValue{}), 0, Value::null()},
      {"a Boolean", Value::boolean(true), 0, Value::null()},
      {"the smallest index", list, INT64_MIN, Value::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Debug text includes the type, so an integer 10 does not pass for a float 10.0.
    EXPECT_EQ(datatypes::debug_string(index_into_value(c.value, c.index)), datatypes::debug_string(c.expected));
  }
}

TEST(RowOperations, PointFieldAndMapSubscriptTable) {
  struct Case {
    const char* name;
    Value value;
    std::string_view key;
    Value expected;
  };
  // Latitude comes first in the constructor, yet x reads the second argument: x is 13.4 and y is
  // 52.5. Swapping the two here would invert the expectations below.
  const Value point = Value::point(52.5, 13.4);
  NodeValue node;
  node.properties = PropMap::from_borrowed({{"title", Value::string("Ann")}, {"type", Value::string("Person")}});
  const Value map = Value::map(PropMap::from_borrowed({{"a", Value::int64(1)}}));
  // Unknown field names and values that are not points both give null, and case matters, so X does
  // not find x.
  const Case point_cases[] = {
      {"x is the longitude", point, "x", Value::float64(13.4)},
      {"longitude", point, "longitude", Value::float64(13.4)},
      {"lng", point, "lng", Value::float64(13.4)},
      {"lat is the latitude", point, "lat", Value::float64(52.5)},
      {"y", point, "y", Value::float64(52.5)},
      {"z", point, "z", Value::null()},
      {"srid", point, "srid", Value::null()},
      {"names compare exactly", point, "X", Value::null()},
      {"not a point", map, "x", Value::null()},
  };
  for (const Case& c : point_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(datatypes::debug_string(point_field(c.value, c.key)), datatypes::debug_string(c.expected));
  }
  // Subscripting works by key on maps and on a node's properties. The point row shows the split
  // between the two helpers: point_field finds x on a point, map_subscript gives null for it.
  const Case subscript_cases[] = {
      {"a map key", map, "a", Value::int64(1)},
      {"a missing key", map, "b", Value::null()},
      {"a node's title", Value::node(node), "title", Value::string("Ann")},
      {"a node's type", Value::node(node), "type", Value::string("Person")},
      {"a list has no keys", int_list({1}), "a", Value::null()},
      {"a point has no keys", point, "x", Value::null()},
  };
  for (const Case& c : subscript_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(datatypes::debug_string(map_subscript(c.value, c.key)), datatypes::debug_string(c.expected));
  }
}

TEST(RowOperations, ExtractMapFieldTable) {
  struct Case {
    std::string_view text;
    std::string_view key;
    std::optional<Value> expected;
  };
  // The text is read entry by entry from the left, and a malformed entry ends the search: in {a:
  // 1, b, c: 2} the key a is found, but c is absent because b has no value. Commas and colons
  // inside quotes or nested brackets do not split entries, so 'x:y' survives whole and the key
  // 'k:1' is not mistaken for k. An unquoted number is not accepted as a key.
  const Case cases[] = {
      {"{name: 'Ann', age: 3}", "age", Value::int64(3)},
      {"{name: 'Ann', age: 3}", "name", Value::string("Ann")},
      {"{name: 'Ann', age: 3}", "Age", std::nullopt},
      {"{a: 1, b}", "a", Value::int64(1)},
      {"{a: 1, b}", "b", std::nullopt},
      {"{a: 1, b, c: 2}", "c", std::nullopt},
      {"{1: 'x'}", "1", std::nullopt},
      {"{'a': 1, \"b\": 2}", "b", Value::int64(2)},
      {"  {a: [1, 2], b: 'x:y'}  ", "b", Value::string("x:y")},
      {"{a: {b: 1}, c: 2}", "c", Value::int64(2)},
      {"{'k:1': 5, k: 6}", "k", Value::int64(6)},
      {"{a: 1, , b: 2}", "b", std::nullopt},
      {"{}", "a", std::nullopt},
      {"{ }", "a", std::nullopt},
      {"{", "a", std::nullopt},
      {"[a: 1]", "a", std::nullopt},
      {"a: 1", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.key));
    EXPECT_EQ(shown(extract_map_field(c.text, c.key)), shown(c.expected));
  }
}

TEST(RowOperations, AggregateKeysJoinAliasedAggregatesOnly) {
  struct Case {
    const char* query;
    std::vector<std::string> names_after;  // the projected names of the row afterwards
  };
  // An aliased aggregate gains a second column named by its expression text, so count(*) AS total
  // can also be found under count(*). The plain n.genre gains none. Where the column already bears
  // that text, with or without an alias, no duplicate appears, and sum(n.x) + 1 is keyed by the
  // text of the whole expression.
  const Case cases[] = {
      {"RETURN n.genre AS g, count(*) AS total", {"g", "total", "count(*)"}},
      {"RETURN n.genre AS g, count(*)", {"g", "count(*)"}},
      {"RETURN count(*) AS `count(*)`", {"count(*)"}},
      {"RETURN sum(n.x) + 1 AS s", {"s", "sum(n.x) + 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto items = projection_items(c.query);
    // Only the first row is filled; the second stays empty to show that a missing source column is
    // skipped rather than filled with null.
    std::vector<ResultRow> rows(2);
    for (const ast::ReturnItem& item : items) {
      const std::string column = return_item_column_name(item);
      rows[0].projected.insert(column, Value::int64(7));
    }
    augment_rows_with_aggregate_keys(rows, items);
    std::vector<std::string> names;
    for (const auto& entry : rows[0].projected.entries) names.push_back(entry.first);
    EXPECT_EQ(names, c.names_after);
    EXPECT_TRUE(rows[1].projected.entries.empty()) << "a row without the column gains nothing";
  }
}

// The alias holds 3 and the expression text already holds 9; the result stays 9, so the helper
// fills gaps and does not overwrite.
TEST(RowOperations, AggregateKeysKeepAValueAlreadyUnderTheText) {
  const auto items = projection_items("RETURN count(*) AS total");
  std::vector<ResultRow> rows(1);
  rows[0].projected.insert("total", Value::int64(3));
  rows[0].projected.insert("count(*)", Value::int64(9));
  augment_rows_with_aggregate_keys(rows, items);
  EXPECT_EQ(datatypes::debug_string(*rows[0].projected.get("count(*)")), "Int64(9)");
}

// Values pair with columns by position. Column a is replaced where it stands, z is untouched, b is
// appended, and the third value is dropped because it has no column.
TEST(RowOperations, SpliceSubqueryColumnsReplacesAndIgnoresSurplus) {
  ResultRow row;
  row.projected.insert("a", Value::int64(1));
  row.projected.insert("z", Value::int64(0));
  const std::vector<Value> values = {Value::int64(10), Value::int64(20), Value::int64(30)};
  const std::vector<std::string> columns = {"a", "b"};
  splice_subquery_columns(row, values, columns);
  std::vector<std::string> shown_row;
  for (const auto& [name, value] : row.projected.entries) {
    shown_row.push_back(name + "=" + datatypes::debug_string(value));
  }
  EXPECT_EQ(shown_row, (std::vector<std::string>{"a=Int64(10)", "z=Int64(0)", "b=Int64(20)"}));
  // The surplus can also lie on the other side: with one value for three columns only a is
  // written, and c is not created as a null.
  splice_subquery_columns(row, std::vector<Value>{Value::int64(5)}, std::vector<std::string>{"a", "b", "c"});
  EXPECT_EQ(datatypes::debug_string(*row.projected.get("a")), "Int64(5)");
  EXPECT_EQ(row.projected.get("c"), nullptr);
}

// The fold starts from an empty optional and replaces the held value only on a strict improvement.
// Integer 7 and float 7.0 compare equal, so the first one stays, which the type in the debug text
// reveals.
TEST(RowOperations, FoldExtremumKeepsTheEarlierOfEqualValues) {
  std::optional<Value> max;
  for (const Value& candidate : {Value::int64(7), Value::float64(7.0)}) {
    max = fold_extremum(std::move(max), candidate, std::weak_ordering::greater);
  }
  EXPECT_EQ(shown(max), "Int64(7)");

  std::optional<Value> min;
  // The running minimum goes 5, 3, 3, 3: a null candidate is skipped and does not count as the
  // smallest value.
  for (const Value& candidate : {Value::int64(5), Value::int64(3), Value::null(), Value::int64(4)}) {
    min = fold_extremum(std::move(min), candidate, std::weak_ordering::less);
  }
  EXPECT_EQ(shown(min), "Int64(3)");

  // With nothing but nulls no extremum is ever set, so the result is absent instead of a null
  // value.
  std::optional<Value> nulls;
  for (int i = 0; i < 3; ++i) nulls = fold_extremum(std::move(nulls), Value::null(), std::weak_ordering::greater);
  EXPECT_FALSE(nulls.has_value());
}

// Names on both sides of the longest one compared in line, and names that differ from a bound
// one only in its middle, its last byte or its length: each finds its own binding only.
TEST(RowOperations, BindingsFindEachNameOfEveryLength) {
  const std::vector<std::string> names = {"",
                                          "n",
                                          "no",
                                          "node",
                                          "nodename",
                                          "node_name_at_16b",
                                          "node_name_at_17by",
                                          "node_name_at_17bz",
                                          "node_name_bt_17by",
                                          "a_binding_name_well_past_the_inline_length"};
  Bindings<std::uint32_t> bindings;
  // Each name is bound to its own position, so a lookup that lands on the wrong entry shows up as
  // a wrong number.
  for (std::uint32_t i = 0; i < names.size(); ++i) bindings.insert(names[i], i);
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::uint32_t* found = bindings.get(names[i]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, i);
  }
  // These are near misses of bound names: nodenamf differs from nodename in the last byte, and
  // node_name_at_17b is a 16-byte prefix of two bound 17-byte names. A comparison that ignored the
  // length or the tail would find them.
  for (const char* unbound : {"m", "nodenamf", "node_name_at_16c", "node_name_at_17bx", "node_name_at_17b"}) {
    SCOPED_TRACE(unbound);
    EXPECT_EQ(bindings.get(unbound), nullptr);
  }
}

// Nodes, relationships and paths are copied for the listed names, while projected values are left
// behind even when listed, as x is. The name n exists in both kinds and only its node binding
// moves.
TEST(RowOperations, CarryGroupBindingsCopiesBindingsNotValues) {
  ResultRow from;
  from.nodes.insert("n", 4);
  from.relationships.insert("r", EdgeBinding{1, 2, 3});
  from.paths.insert("p", PathBinding{.start = 4, .hops = 2, .steps = {}});
  from.projected.insert("n", Value::int64(1));
  from.projected.insert("x", Value::int64(2));
  ResultRow to;
  // An existing binding is overwritten in place: 9 becomes 4 and the entry count stays at one. The
  // name bound nowhere in the source adds nothing.
  to.nodes.insert("n", 9);
  carry_group_bindings(planner::NameSet{"n", "r", "p", "x", "unbound"}, from, to);
  EXPECT_EQ(*to.nodes.get("n"), 4u);
  EXPECT_EQ(*to.relationships.get("r"), (EdgeBinding{1, 2, 3}));
  ASSERT_NE(to.paths.get("p"), nullptr);
  EXPECT_EQ(to.paths.get("p")->hops, 2u);
  EXPECT_TRUE(to.projected.entries.empty());
  EXPECT_EQ(to.nodes.entries.size(), 1u);
}

TEST(RowOperations, OrderByScopeAfterTable) {
  struct Case {
    const char* query;
    std::size_t position;
    std::vector<std::string> names;
  };
  // The position is that of the clause before the sort: MATCH is 0 and RETURN is 1. From 0 the
  // next clause is RETURN, not ORDER BY, so the result is empty. Names come in order of first use
  // across all sort keys, each reduced to its variable, so b.x + a.y, c.z gives b, a, c. A literal
  // key contributes no name.
  const Case cases[] = {
      {"MATCH (a), (b) RETURN a ORDER BY b.x, a.y", 1, {"b", "a"}},
      {"MATCH (a), (b) RETURN a ORDER BY b.x + a.y, c.z", 1, {"a", "b", "c"}},
      {"MATCH (a) RETURN a ORDER BY 1", 1, {}},
      {"MATCH (a) RETURN a LIMIT 1", 1, {}},
      {"MATCH (a) RETURN a", 1, {}},
      {"MATCH (a) RETURN a ORDER BY a.x", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const ast::CypherQuery query = cypher::testing::parsed_query(c.query);
    EXPECT_EQ(order_by_scope_after(query.clauses, c.position), c.names);
  }
}

TEST(RowOperations, SingleCountResult) {
  const ResultSet set = single_count_result("total", 42);
  EXPECT_EQ(set.columns, std::vector<std::string>{"total"});
  ASSERT_EQ(set.rows.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(*set.rows[0].projected.get("total")), "Int64(42)");
  // The count is already a finished row, so no deferred projection may be left on the set.
  EXPECT_FALSE(set.lazy_return.has_value());
}

TEST(StampRowLimit, TruncationPrintsOneLineAndListsTheBareMessage) {
  const std::string message =
      "Result truncated by row_limit: showing 100 of 250 rows. Raise row_limit, or add ORDER BY/LIMIT so the rows "
      "you keep are the ones you meant to keep.";
  CypherResult result;
  ::testing::internal::CaptureStderr();
  stamp_row_limit(result, RowLimitStamp{.truncated_from = 250, .limit = 100});
  // The prefix and the newline belong to the printed line only; the diagnostics list carries the
  // message without them.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: " + message + "\n");
  ASSERT_TRUE(result.diagnostics.has_value());
  EXPECT_EQ(result.diagnostics->row_limit, 100u);
  EXPECT_EQ(result.diagnostics->truncated_from, 250u);
  EXPECT_EQ(result.diagnostics->warnings, std::vector<std::string>{message});
}

TEST(StampRowLimit, WithoutACountItRecordsTheLimitSilently) {
  CypherResult result;
  // A warning recorded beforehand must survive the stamp, so the result starts with diagnostics
  // already present.
  result.diagnostics.emplace().warnings = {"earlier"};
  ::testing::internal::CaptureStderr();
  stamp_row_limit(result, RowLimitStamp{.truncated_from = std::nullopt, .limit = 10});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.diagnostics->row_limit, 10u);
  EXPECT_FALSE(result.diagnostics->truncated_from.has_value());
  EXPECT_EQ(result.diagnostics->warnings, std::vector<std::string>{"earlier"});

  // With no stamp at all the diagnostics are not even created, which callers can tell apart from
  // an empty set of diagnostics.
  CypherResult untouched;
  stamp_row_limit(untouched, std::nullopt);
  EXPECT_FALSE(untouched.diagnostics.has_value());
}

CallParams call_params_of(std::initializer_list<std::pair<const char*, Value>> pairs) {
  CallParams params;
  for (const auto& [key, value] : pairs) params.insert(key, value);
  return params;
}

// Angle brackets around each item separate cases that would otherwise look alike: [] is a list
// without items, [<>] holds one empty string, and a comma inside an item stays visible.
std::string shown_texts(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return "absent";
  std::string shown_list = "[";
  for (std::size_t i = 0; i < texts->size(); ++i) shown_list += (i == 0 ? "<" : ", <") + (*texts)[i] + ">";
  return shown_list + "]";
}

TEST(CallParamAccessors, NumbersTable) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    Value value;
    std::uint64_t usize;                   // default 7
    std::optional<std::uint64_t> opt_usize;
    double f64;                             // default 0.5
  };
  // The unsigned reader truncates floats towards zero and clamps to its range: 2.7 gives 2, -1.5
  // gives 0 and 1e30 gives the maximum. The optional reader accepts integers only, so any float is
  // absent to it, yet -3 still clamps to 0. Text, null and booleans are not converted, so the
  // string 12 yields the default.
  const Case cases[] = {
      {"float truncated", Value::float64(2.7), 2, std::nullopt, 2.7},
      {"negative float", Value::float64(-1.5), 0, std::nullopt, -1.5},
      {"2^64 and up", Value::float64(1e30), kMax, std::nullopt, 1e30},
      {"just below 2^64", Value::float64(0x1p63), std::uint64_t{1} << 63, std::nullopt, 0x1p63},
      {"negative integer", Value::int64(-3), 0, 0, -3.0},
      {"integer", Value::int64(12), 12, 12, 12.0},
      {"text", Value::string("12"), 7, std::nullopt, 0.5},
      {"null", Value::null(), 7, std::nullopt, 0.5},
      {"boolean", Value::boolean(true), 7, std::nullopt, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallParams params = call_params_of({{"k", c.value}});
    EXPECT_EQ(call_param_usize(params, "k", 7), c.usize);
    EXPECT_EQ(call_param_opt_usize(params, "k"), c.opt_usize);
    EXPECT_EQ(call_param_f64(params, "k", 0.5), c.f64);
  }
  // NaN is still a float, so it converts to 0 and does not fall back to the default of 7.
  const CallParams nan = call_params_of({{"k", Value::float64(std::nan(""))}});
  EXPECT_EQ(call_param_usize(nan, "k", 7), 0u);
  const CallParams none;
  EXPECT_EQ(call_param_usize(none, "k", 7), 7u);
  EXPECT_EQ(call_param_opt_usize(none, "k"), std::nullopt);
  EXPECT_EQ(call_param_f64(none, "k", 0.5), 0.5);
}

TEST(CallParamAccessors, TextsTable) {
  struct Case {
    const char* name;
    Value value;
    const char* string;       // call_param_string
    const char* string_list;  // call_param_string_list
    const char* list_param;   // string_list_param
  };
  // The three readers treat bracketed text differently: the first returns it unchanged, the second
  // parses it into items, the third wraps it as a single item. In the second, text that parses to
  // numbers leaves an empty list, while [] itself is absent. Real lists keep their strings and
  // drop other items, so [1, "a"] becomes one item; an empty list counts as absent.
  const Case cases[] = {
      {"list text", Value::string("[A, B]"), "[A, B]", "[<A>, <B>]", "[<[A, B]>]"},
      {"quoted list text", Value::string("['A', \"B\"]"), "['A', \"B\"]", "[<A>, <B>]", "[<['A', \"B\"]>]"},
      {"plain text", Value::string("A"), "A", "[<A>]", "[<A>]"},
      {"empty list text", Value::string("[]"), "[]", "absent", "[<[]>]"},
      {"unclosed list text", Value::string("[A"), "[A", "absent", "[<[A>]"},
      {"list text without strings", Value::string("[1, 2]"), "[1, 2]", "[]", "[<[1, 2]>]"},
      {"empty text", Value::string(""), "", "[<>]", "[<>]"},
      {"mixed list", Value::list({Value::int64(1), Value::string("a")}), "absent", "[<a>]", "[<a>]"},
      {"empty list", Value::list({}), "absent", "absent", "absent"},
      {"integer", Value::int64(5), "absent", "absent", "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallParams params = call_params_of({{"k", c.value}});
    const auto text = call_param_string(params, "k");
    // The marker differs from each expected text, including the empty string, so a present but
    // empty parameter is still told from a missing one.
    EXPECT_EQ(text.value_or("absent"), c.string);
    EXPECT_EQ(call_param_opt_string(params, "k"), text);
    EXPECT_EQ(shown_texts(call_param_string_list(params, "k")), c.string_list);
    EXPECT_EQ(shown_texts(string_list_param(params, "k")), c.list_param);
  }
}

TEST(CallParamAccessors, YieldAliasNamesTheFirstItemOfAColumn) {
  // Two items name the column node, and the first alias wins. An item without an alias answers
  // with its own column name, and lookup is case-sensitive.
  const std::vector<ast::YieldItem> items = {
      {"node", std::string("n")}, {"node", std::string("m")}, {"score", std::nullopt}};
  EXPECT_EQ(yield_alias(items, "node"), "n");
  EXPECT_EQ(yield_alias(items, "score"), "score");
  EXPECT_EQ(yield_alias(items, "Score"), std::nullopt);
  EXPECT_EQ(yield_alias({}, "node"), std::nullopt);
}

TEST(ExtractCallParams, KeepsWrittenOrderAndReplacesRepeatsInPlace) {
  dir_graph::DirGraph graph;
  QueryParams query_params;
  query_params["limit"] = Value::int64(4);
  const auto executor = CypherExecutor::with_params(graph, query_params, std::nullopt);
  // The clause is returned by value because the parsed query is a temporary that ends with the
  // lambda's return statement.
  const auto call = [](const std::string& text) {
    return std::get<ast::CallClause>(cypher::testing::parsed_query(text).clauses.at(0).form);
  };
  // The repeated key b keeps its first position but takes the later value, giving b, a, c.
  // Arguments are evaluated as expressions: $limit + 1 becomes 4 + 1 = 5, and the function call is
  // run before its result is stored.
  const ast::CallClause repeated = call("CALL pagerank({b: 1, a: $limit + 1, b: 'x', c: toUpper('y')}) YIELD node");
  const auto params = extract_call_params(executor, repeated.parameters);
  ASSERT_TRUE(params.has_value()) << params.error();
  std::vector<std::string> shown_pairs;
  for (const auto& [key, value] : params->entries) shown_pairs.push_back(key + "=" + datatypes::debug_string(value));
  EXPECT_EQ(shown_pairs, (std::vector<std::string>{"b=String(\"x\")", "a=Int64(5)", "c=String(\"Y\")"}));

  // One failing argument fails the whole extraction with the evaluation error, even though a was
  // evaluable.
  const ast::CallClause failing = call("CALL pagerank({a: 1, b: 1 / 0}) YIELD node");
  const auto failed = extract_call_params(executor, failing.parameters);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Integer division by zero");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
