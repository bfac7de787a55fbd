/*
 * Checks the scalar functions over lists, strings and maps: size, length, head, last, reverse,
 * coalesce and range. Expressions are evaluated as text through evaluated(), which gives a value's
 * debug form or "error: " and the message. The table covers values, argument errors and the size
 * limits of range(). The remaining tests cover what range() shares with the rest of a query: the
 * item counts, the deadline and the cancel flag.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/collection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../expression/expression_fixture.hpp"
#include "../expression/form_graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Expected lists are built as values and printed with the same debug_string(), so the table does
// not depend on how a list is written out.
std::string collection_list_text(std::vector<Value> items) {
  return datatypes::debug_string(Value::list(std::move(items)));
}

std::string collection_ints_text(std::initializer_list<std::int64_t> items) {
  return datatypes::debug_string(list_of(items));
}

class CollectionFunctions : public FormGraphTest {};

TEST_F(CollectionFunctions, Table) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // Text is read as a list by some functions alone: size('[1, 2]') counts 6 characters, while
  // head, last and reverse take the elements. Unneeded arguments are not evaluated, so size([1],
  // $missing) and coalesce(null, 1, $missing) succeed. Ranges ending at the greatest integer must
  // stop without stepping past it. The limit follows from 32 bytes an item: 8388608 items are
  // exactly 256 MiB and pass, while 8388609 items take 268435488 bytes and fail.
  const Case cases[] = {
      // size and length
      {"size('h\u00E9llo')", "Int64(5)"},
      {"size('[1, 2]')", "Int64(6)"},
      {"size({a: 1, b: 2})", "Int64(2)"},
      {"size(null)", "Null"},
      {"size(42)", "Null"},
      {"size(p)", "Null"},
      {"size([1], $missing)", "Int64(1)"},
      {"size()", "error: size() requires at least one argument"},
      {"length(p)", "Int64(2)"},
      {"length([1, 2, 3])", "Int64(3)"},
      {"length({a: 1})", "Int64(1)"},
      {"length('')", "Int64(0)"},
      {"length(42)", "Null"},
      {"length(nobody)", "Null"},
      {"length()", "error: length() requires at least one argument"},
      // head and last read list-like text
      {"head('[1, 2, 3]')", "Int64(1)"},
      {"last(' [1, \"b\"] ')", "String(\"b\")"},
      {"head('abc')", "Null"},
      {"head([])", "Null"},
      {"last('[]')", "Null"},
      {"last(xs)", "Int64(3)"},
      {"head(null)", "Null"},
      {"head(1, 2)", "error: head() requires 1 argument"},
      {"last()", "error: last() requires 1 argument"},
      // reverse
      {"reverse('abc')", "String(\"cba\")"},
      {"reverse('h\u00E9llo')", "String(\"oll\u00E9h\")"},
      {"reverse(' [1, 2] ')", collection_ints_text({2, 1})},
      {"reverse([1, 'a'])", collection_list_text({Value::string("a"), Value::int64(1)})},
      {"reverse(123)", "String(\"321\")"},
      {"reverse(null)", "Null"},
      {"reverse()", "error: reverse() requires 1 argument"},
      // coalesce stops at the first value
      {"coalesce(null, 1, $missing)", "Int64(1)"},
      {"coalesce()", "Null"},
      {"coalesce(null, nobody)", "Null"},
      {"coalesce(null, $missing)", "error: Missing parameter: $missing"},
      // range
      {"range(0, 10, 3)", collection_ints_text({0, 3, 6, 9})},
      {"range(10, 0, -3)", collection_ints_text({10, 7, 4, 1})},
      {"range(3, 3)", collection_ints_text({3})},
      {"range(5, 1)", collection_ints_text({})},
      {"range(1, 5, -1)", collection_ints_text({})},
      {"range('1', '3')", collection_ints_text({1, 2, 3})},
      {"range(1.9, 3)", collection_ints_text({1, 2, 3})},
      {"range(0, 10, 9223372036854775807)", collection_ints_text({0})},
      {"range(9223372036854775806, 9223372036854775807)",
       collection_ints_text({9223372036854775806, 9223372036854775807})},
      {"range(-9223372036854775807 - 1, -9223372036854775807, 1)",
       collection_ints_text({-9223372036854775807 - 1, -9223372036854775807})},
      {"size(range(0, 8388607))", "Int64(8388608)"},
      {"range('x', 3)", "error: Cannot convert 'x' to integer"},
      {"range(1, null)", "error: Expected integer, got Null"},
      {"range($missing, 'x')", "error: Missing parameter: $missing"},
      {"range(1, 2, 0)", "error: range() step must not be zero"},
      {"range(1)", "error: range() requires 2 or 3 arguments: range(start, end[, step])"},
      {"range(1, 2, 3, 4)", "error: range() requires 2 or 3 arguments: range(start, end[, step])"},
      {"range(0, 8388608)",
       "error: range() would materialize 8388609 items (268435488 bytes), exceeding the 256 MiB collection safety "
       "limit"},
      {"range(0, 9223372036854775807)", "error: range() allocation size overflow"},
      {"range(-9223372036854775807 - 1, 9223372036854775807)",
       "error: range() cardinality exceeds this platform's limits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new executor for each case keeps item counts from carrying over. The case size(range(0,
    // 8388607)) alone takes 8388608 of the 10000000 items allowed when no budget is set.
    CypherExecutor fresh = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
    EXPECT_EQ(evaluated(fresh, c.text, row_), c.expected);
  }
}

// The collection-items ceiling counts across the query: the second list passes it.
TEST_F(CollectionFunctions, RangeChargesTheQueryBudgets) {
  // Both ends belong to the range, so each list has 5000001 items. Either one is allowed alone;
  // together they make 10000002.
  EXPECT_EQ(evaluated(executor_, "size(range(0, 5000000)) + size(range(0, 5000000))", row_),
            "error: Query materialized 10000002 collection items while executing range(), exceeding the safety "
            "ceiling of 10000000 collection items that applies when no max_work_units is set. Add a LIMIT clause, "
            "or set an explicit max_work_units (per query: max_work_units=\u2026; per graph or session: "
            "set_default_max_work_units(\u2026)) to choose your own ceiling.");

  CypherExecutor budgeted = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  budgeted.budget = std::make_shared<budget::ExecutionBudget>(100);
  // A single request above the budget is refused whole and is not charged. The next two calls show
  // this: the first 60 items pass, and the second 60 fail with a total of 120, not 221.
  EXPECT_EQ(evaluated(budgeted, "range(1, 101)", row_),
            "error: Query produced 101 work units while executing range(), exceeding the max_work_units budget of "
            "100. Add a LIMIT clause or raise max_work_units.");
  // The count lives in the shared budget, so it lasts from one evaluated() call to the next.
  // Discarding the list after size() gives nothing back.
  EXPECT_EQ(evaluated(budgeted, "size(range(1, 60))", row_), "Int64(60)");
  EXPECT_EQ(evaluated(budgeted, "range(1, 60)", row_),
            "error: Query consumed 120 collection items while executing range(), exceeding the max_work_units "
            "budget of 100. Add a LIMIT clause or raise max_work_units.");
}

TEST_F(CollectionFunctions, RangeStopsAtTheDeadlineAndTheCancelFlag) {
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  CypherExecutor late = CypherExecutor::with_params(stored_.graph(), params_, past);
  EXPECT_EQ(evaluated(late, "range(1, 3)", row_), "error: " + std::string(kQueryTimeoutMessage));
  // The same expired executor still evaluates an expression without range(), so the timeout above
  // comes from range() and not from evaluation in general.
  EXPECT_EQ(evaluated(late, "size([1, 2])", row_), "Int64(2)");

  std::atomic<bool> cancel{true};
  CypherExecutor cancelled = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  cancelled.cancel = &cancel;
  // The range is empty, yet the flag is still noticed, so the check cannot depend on producing an
  // item.
  EXPECT_EQ(evaluated(cancelled, "range(5, 1)", row_), "error: Query cancelled");
  cancel = false;
  // The executor holds a pointer to the flag and reads it anew, so clearing it lets the same
  // executor work again. The flag must outlive the executor, and here it is declared first.
  EXPECT_EQ(evaluated(cancelled, "range(1, 2)", row_), collection_ints_text({1, 2}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
