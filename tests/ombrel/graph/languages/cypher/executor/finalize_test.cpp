/*
 * Pins down how CypherExecutor::finalize_result turns a ResultSet into a CypherResult. Sets with
 * named columns take values from each row's projected entries by name, sets without columns derive
 * them from the first row's bindings, and sets with both columns and a lazy_return keep their rows
 * unconverted. The sets are built by hand and moved in, and the results are compared as debug
 * text. From 4096 rows up the conversion is parallel unless kSequential is passed, so tests meant
 * for both paths use more rows than that and run both conversions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

const QueryParams kNoFinalizeParams;

// The rows of a result in debug form, one text per row.
std::vector<std::string> finalized_rows(const CypherResult& result) {
  std::vector<std::string> rows;
  // Wrapping the row in a list value gives one text that shows types as well as values, so
  // Int64(1) and String("1") stay distinct.
  for (const auto& row : result.rows) rows.push_back(datatypes::debug_string(Value::list(row)));
  return rows;
}

// `count` projected rows binding a and b (b an 18-byte string, kept out of line) and x, which
// no column names.
ResultSet projected_rows(std::size_t count) {
  ResultSet set;
  set.columns = {"a", "b"};
  for (std::size_t i = 0; i < count; ++i) {
    ResultRow row;
    // The entries go in as x, b, a, so neither their number nor their order matches the columns a,
    // b, and each value has to be found by name.
    row.projected.insert("x", Value::int64(-1));
    row.projected.insert("b", Value::string("value number " + std::to_string(i)));
    row.projected.insert("a", Value::int64(static_cast<std::int64_t>(i)));
    set.rows.push_back(std::move(row));
  }
  return set;
}

// Row 2, for example, reads List([Int64(2), String("value number 2")]): x is gone and a comes
// first.
std::vector<std::string> expected_projected_rows(std::size_t count) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(datatypes::debug_string(
        Value::list({Value::int64(static_cast<std::int64_t>(i)), Value::string("value number " + std::to_string(i))})));
  }
  return rows;
}

// Rows bind these nodes by position: 0 is Ann, 1 is Bob.
const std::vector<FixtureNode> kTitledNodes = {
    {"Person", Value::string("p0"), Value::string("Ann"), {}},
    {"Person", Value::string("p1"), Value::string("Bob"), {}},
};

TEST(Finalize, AnEmptySetHasNoColumns) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, std::nullopt);
  ResultSet set;
  // A lazy_return alone does not make the result lazy; this set has no columns and no rows.
  set.lazy_return = std::vector<ast::ReturnItem>{};
  const auto result = executor.finalize_result(std::move(set));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->columns.empty());
  EXPECT_TRUE(result->rows.empty());
  EXPECT_FALSE(result->lazy.has_value());
}

TEST(Finalize, UnprojectedRowsShowTheirNamesSortedAndNodesByTitle) {
  // The column stores keep the titles, the records hold Null.
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar}) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    StoredGraph stored(storage, kTitledNodes, {}, [](DirGraph&) {});
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoFinalizeParams, std::nullopt);
    ResultSet set;
    // b is bound before a, so the result columns a, b show that names are sorted and not taken in
    // binding order. The first row has b = 0 (Ann) and a = 1 (Bob) and therefore reads Bob, Ann.
    for (const auto& [b, a] : {std::pair{0u, 1u}, std::pair{1u, 0u}}) {
      ResultRow row;
      row.nodes.insert("b", b);
      row.nodes.insert("a", a);
      set.rows.push_back(std::move(row));
    }
    // Present although the set names no columns: the rows are still converted at once and the
    // result has no lazy part.
    set.lazy_return = std::vector<ast::ReturnItem>{};
    const auto result = executor.finalize_result(std::move(set));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(finalized_rows(*result), (std::vector<std::string>{R"(List([String("Bob"), String("Ann")]))",
                                                                 R"(List([String("Ann"), String("Bob")]))"}));
    EXPECT_FALSE(result->lazy.has_value());
  }
}

// The first row fixes the column list and later rows are read against it. A name that only a later
// row binds is dropped, and a column that a later row does not bind gives Null.
TEST(Finalize, UnprojectedColumnsComeFromTheFirstRowOnly) {
  StoredGraph stored(StoredAs::OwnMap, kTitledNodes, {}, [](DirGraph&) {});
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoFinalizeParams, std::nullopt);
  ResultSet set;
  ResultRow first;
  first.nodes.insert("n", 0);
  first.nodes.insert("gone", 99);  // no such node any more
  first.relationships.insert("r", EdgeBinding{0, 1, 0});
  // A path gives no column here: p is absent from the expected list.
  first.paths.insert("p", PathBinding{});
  first.projected.insert("n", Value::int64(5));  // a value wins over the node of that name
  set.rows.push_back(std::move(first));
  ResultRow second;
  second.nodes.insert("n", 1);
  // Bound in the second row alone, so no column shows it.
  second.nodes.insert("extra", 0);
  set.rows.push_back(std::move(second));
  const auto result = executor.finalize_result(std::move(set));
  ASSERT_TRUE(result.has_value()) << result.error();
  // n is listed twice because the first row binds it both as a node and as a projected value. Both
  // columns resolve alike: to Int64(5) in the first row, and to the title Bob in the second, which
  // has no projected n.
  EXPECT_EQ(result->columns, (std::vector<std::string>{"gone", "n", "n", "r"}));
  EXPECT_EQ(finalized_rows(*result), (std::vector<std::string>{"List([Null, Int64(5), Int64(5), Null])",
                                                               R"(List([Null, String("Bob"), String("Bob"), Null]))"}));
}

// The entries are bound in another order than the columns, and one of them, extra, belongs to no
// column: it is left out without an error.
TEST(Finalize, ProjectedRowsTakeTheirColumnsByName) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, std::nullopt);
  ResultSet set;
  // A column without an entry and a column listed twice both keep their place in the result.
  set.columns = {"a", "missing", "b", "a"};
  ResultRow row;
  row.projected.insert("b", Value::string("bee"));
  row.projected.insert("extra", Value::int64(0));
  row.projected.insert("a", Value::int64(1));
  row.nodes.insert("missing", 0);  // bindings are not consulted
  set.rows.push_back(std::move(row));
  const auto result = executor.finalize_result(std::move(set));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"a", "missing", "b", "a"}));
  // The value leaves the row with its first column: a repeated column finds nothing.
  EXPECT_EQ(finalized_rows(*result), std::vector<std::string>{R"(List([Int64(1), Null, String("bee"), Null]))"});
}

// Names of every length the comparison treats apart (a few bytes, one word, two words, past
// them), each against a name one byte off at its first, middle or last byte, bound before it:
// a column must take its own name's value, in both conversions.
TEST(Finalize, NamesOneByteApartTakeTheirOwnValues) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, std::nullopt);
  for (const std::size_t length : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u}) {
    // For length 8 the offsets are 0, 4 and 7; for length 1 all three are 0.
    for (const std::size_t off : {std::size_t{0}, length / 2, length - 1}) {
      std::string name;
      for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
      std::string other = name;
      // Generated names hold only lowercase letters, so the two names differ in exactly this byte.
      other[off] = '_';
      SCOPED_TRACE(name + " against " + other);
      for (const Conversion conversion : {Conversion::kAuto, Conversion::kSequential}) {
        ResultSet set;
        set.columns = {name, other};
        // 5000 rows are past the 4096 at which kAuto goes parallel.
        for (std::size_t i = 0; i < 5000; ++i) {
          ResultRow row;
          // The near miss comes first in the row, so a comparison that overlooked the differing
          // byte would give -1 where the row number belongs.
          row.projected.insert(other, Value::int64(-1));
          row.projected.insert(name, Value::int64(static_cast<std::int64_t>(i)));
          set.rows.push_back(std::move(row));
        }
        const auto result = executor.finalize_result(std::move(set), conversion);
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_EQ(result->rows.size(), 5000u);
        // The value is the row number, so the last of 5000 rows must show 4999; a row out of place
        // would show another number.
        EXPECT_EQ(datatypes::debug_string(Value::list(result->rows.back())), "List([Int64(4999), Int64(-1)])");
        EXPECT_EQ(datatypes::debug_string(Value::list(result->rows.front())), "List([Int64(0), Int64(-1)])");
      }
    }
  }
}

// Each row's result buffer is sized from its own entries' buffer, so rows of one set whose
// buffers hold from no entry to far more than the columns must still give every column.
TEST(Finalize, RowsWithBuffersOfEverySizeGiveEveryColumn) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, std::nullopt);
  const std::vector<std::string> columns = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // Enough for the parallel path, and enough to pair each count of 0 to 8 bound columns with each
  // reservation of 0 to 39 slots: 9 and 40 share no factor, so the pairings repeat after 9 * 40 =
  // 360 rows.
  constexpr std::size_t kRows = 5000;
  // The + 1 lets a row bind all eight columns as well as none: row 8 binds 8, row 9 binds 0.
  const auto bound_columns = [&](std::size_t row) { return row % (columns.size() + 1); };
  const auto text_of = [&](std::size_t row, std::size_t column) {
    return Value::string("row " + std::to_string(row) + " of column " + columns[column]);
  };
  const auto make_set = [&] {
    ResultSet set;
    set.columns = columns;
    for (std::size_t i = 0; i < kRows; ++i) {
      ResultRow row;
      // Sets the buffer size apart from the number of entries. Row 39 reserves 39 slots for 3
      // entries, while row 40 reserves none and has to grow for its 4.
      row.projected.entries.reserve(i % 40);
      // The first i % 9 columns, in reverse order: most are found by the scan, not at their position.
      for (std::size_t column = bound_columns(i); column-- > 0;) {
        // Row 4 binds d, c, b, a in that order. The loop condition compares before it decrements,
        // so the body sees 3 down to 0, and a row that binds nothing skips it.
        row.projected.insert(columns[column], text_of(i, column));
      }
      set.rows.push_back(std::move(row));
    }
    return set;
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kRows; ++i) {
    std::vector<Value> values;
    for (std::size_t column = 0; column < columns.size(); ++column) {
      // Columns the row did not bind read Null: row 4 ends in four of them.
      values.push_back(column < bound_columns(i) ? text_of(i, column) : Value::null());
    }
    expected.push_back(datatypes::debug_string(Value::list(std::move(values))));
  }
  for (const Conversion conversion : {Conversion::kAuto, Conversion::kSequential}) {
    SCOPED_TRACE(conversion == Conversion::kAuto ? "parallel" : "sequential");
    // Each conversion gets a newly made set, because finalize_result takes it over; the expected
    // texts depend on row and column alone and serve both.
    const auto result = executor.finalize_result(make_set(), conversion);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(finalized_rows(*result), expected);
  }
}

// Rows of one set bound in column order, as a projection binds them, between rows whose names
// or order differ from the columns only a little: each row is matched by its own names, and a
// row in column order takes nothing from the rows around it.
TEST(Finalize, RowsInColumnOrderAmongOthersTakeTheirOwnNames) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, std::nullopt);
  struct Layout {
    const char* name;
    std::vector<std::string> bound;  // the row's names in binding order, each bound to its own text
    std::vector<const char*> row;     // per column, the name whose text it takes; "null" for none
  };
  // The layouts alternate row by row, so neighbouring rows differ in shape. A match worked out for
  // one row and reused unchecked for the next would give wrong or missing values.
  const std::vector<Layout> layouts = {
      {"in column order", {"year", "genre", "key"}, {"year", "genre", "key"}},
      {"last name one byte off", {"year", "genre", "kez"}, {"year", "genre", "null"}},
      {"first name one byte off", {"yeas", "genre", "key"}, {"null", "genre", "key"}},
      {"two names swapped", {"year", "key", "genre"}, {"year", "genre", "key"}},
      {"one more entry", {"year", "genre", "key", "mood"}, {"year", "genre", "key"}},
      {"one entry fewer", {"year", "genre"}, {"year", "genre", "null"}},
      {"the same name twice", {"year", "year", "key"}, {"year", "null", "key"}},
  };
  const std::vector<std::string> columns = {"year", "genre", "key"};
  // Gives 1000 rows of each of the seven layouts and is past the parallel threshold. The check of
  // the last rows below relies on this being a multiple of the number of layouts.
  constexpr std::size_t kRows = 7000;
  const auto value_of = [](std::size_t row, const std::string& name) {
    // The text carries both the bound name and the row, so a value taken from a wrong entry or a
    // wrong row is visible in the comparison.
    return Value::string(name + " of row " + std::to_string(row));
  };
  const auto make_set = [&] {
    ResultSet set;
    set.columns = columns;
    for (std::size_t i = 0; i < kRows; ++i) {
      ResultRow row;
      // Entries spelled out: a repeated name stays repeated, as insert would not leave it.
      for (const std::string& name : layouts[i % layouts.size()].bound) {
        row.projected.entries.emplace_back(name, value_of(i, name));
      }
      set.rows.push_back(std::move(row));
    }
    return set;
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kRows; ++i) {
    std::vector<Value> values;
    for (const char* name : layouts[i % layouts.size()].row) {
      // The string_view makes this a comparison of characters; == on two const char* would compare
      // addresses.
      values.push_back(std::string_view(name) == "null" ? Value::null() : value_of(i, name));
    }
    expected.push_back(datatypes::debug_string(Value::list(std::move(values))));
  }
  for (const Conversion conversion : {Conversion::kAuto, Conversion::kSequential}) {
    SCOPED_TRACE(conversion == Conversion::kAuto ? "parallel" : "sequential");
    const auto result = executor.finalize_result(make_set(), conversion);
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto rows = finalized_rows(*result);
    // Fatal, because the loop below indexes the rows directly.
    ASSERT_EQ(rows.size(), kRows);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      SCOPED_TRACE(layouts[i].name);
      EXPECT_EQ(rows[i], expected[i]);
      // Row 6993 + i has layout i as well, since 6993 is a multiple of 7. These checks at both
      // ends name the layout at fault before the whole set is compared.
      EXPECT_EQ(rows[kRows - layouts.size() + i], expected[kRows - layouts.size() + i]);
    }
    EXPECT_EQ(rows, expected);
  }
}

// With both columns and a lazy_return, the result carries the column names but no converted rows.
// The bindings go into the lazy part together with the return items and the id and generation of
// the graph.
TEST(Finalize, ALazySetKeepsItsRowsForTheReader) {
  DirGraph graph;
  // A recognisable number, expected back as graph_version.
  graph.generation = 7;
  const auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, std::nullopt);
  ResultSet set = projected_rows(3);
  set.lazy_return = std::vector<ast::ReturnItem>(2);
  const auto result = executor.finalize_result(std::move(set));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(result->rows.empty());
  ASSERT_TRUE(result->lazy.has_value());
  EXPECT_EQ(result->lazy->rows.size(), 3u);
  // The row still holds its entries by name, unconverted.
  EXPECT_EQ(datatypes::debug_string(*result->lazy->rows[2].projected.get("a")), "Int64(2)");
  EXPECT_EQ(result->lazy->return_items.size(), 2u);
  EXPECT_EQ(result->lazy->graph_id, graph.graph_id);
  EXPECT_EQ(result->lazy->graph_version, 7u);
}

TEST(Finalize, BothSidesOfTheParallelThresholdGiveTheRowsInOrder) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, std::nullopt);
  // Under kAuto 4095 is the largest count converted sequentially and 4096 the smallest converted
  // in parallel. The rows are not sorted before the comparison, so the parallel path must deliver
  // them in the order of the set.
  for (const std::size_t count : {4095u, 4096u, 20'000u}) {
    SCOPED_TRACE(count);
    const auto result = executor.finalize_result(projected_rows(count));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(finalized_rows(*result), expected_projected_rows(count));
  }
}

// The parallel path reports a cancellation or a passed deadline as an error, while the sequential
// path stops for neither and gives every row.
TEST(Finalize, InterruptsStopOnlyTheParallelConversion) {
  // Set in every case, so row count, deadline and conversion decide the outcome. It is declared
  // ahead of the executors because they hold a pointer to it.
  std::atomic<bool> cancel{true};
  DirGraph graph;
  struct Case {
    const char* name;
    std::size_t rows;
    bool past_deadline;
    Conversion conversion;
    std::string error;  // empty: succeeds
  };
  // The last two cases have both interrupts pending: at 4096 rows the timeout message wins over
  // the cancellation, at 4095 neither has an effect.
  const Case cases[] = {
      {"cancelled, 4096 rows", 4096, false, Conversion::kAuto, std::string(kQueryCancelledMessage)},
      {"cancelled, 4095 rows", 4095, false, Conversion::kAuto, ""},
      {"cancelled, forced sequential", 10'000, false, Conversion::kSequential, ""},
      {"deadline before cancel", 4096, true, Conversion::kAuto, std::string(kQueryTimeoutMessage)},
      {"past the deadline, 4095 rows", 4095, true, Conversion::kAuto, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One second in the past, so the deadline has already expired when the conversion starts.
    const storage::Deadline deadline =
        c.past_deadline ? storage::Deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1)) : std::nullopt;
    auto executor = CypherExecutor::with_params(graph, kNoFinalizeParams, deadline);
    executor.cancel = &cancel;
    const auto result = executor.finalize_result(projected_rows(c.rows), c.conversion);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->rows.size(), c.rows);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
