/*
 * Checks that converting result rows to plain value rows gives the same output with no pool, one
 * worker or four, and that an interrupt stops it alike on each. The sequential convert_rows
 * supplies the reference, and rows in several name layouts exercise the matching of names to
 * columns.
 */
#include "ombrel/graph/languages/cypher/executor/detail/row_conversion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/graph/core/parallel/query_pool.hpp"

namespace ombrel::graph::languages::cypher::executor::detail {
namespace {

using core::parallel::QueryPool;
using datatypes::Value;

const std::vector<std::string> kColumns = {"plays", "year", "genre"};

// The row names of each layout, in binding order; the rows cycle through them.
const std::vector<std::vector<std::string>> kLayouts = {
    {"plays", "year", "genre"},          // in column order
    {"genre", "plays", "year"},          // out of order
    {"plays", "genre"},                  // a name missing
    {"plays", "year", "genre", "mood"},  // one name more
    {"plays", "year", "genra"},          // the last name one byte off
};

// `count` rows in the layouts of kLayouts, each name bound to a text of its own and its row's.
std::vector<ResultRow> rows_in_mixed_layouts(std::size_t count) {
  std::vector<ResultRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (const std::string& name : kLayouts[i % kLayouts.size()]) {
      // Appending to entries directly keeps the binding order of the layout. Texts such as "year
      // of row 7" are unique to a name and row, so a value placed in the wrong column or row
      // cannot compare equal.
      rows[i].projected.entries.emplace_back(name, Value::string(name + " of row " + std::to_string(i)));
    }
  }
  return rows;
}

// Pools of each size the conversion meets; null for none.
struct Pools {
  // The pools are owned here, and all() hands out plain pointers to them, so a Pools object must
  // outlive every use of that list.
  std::unique_ptr<QueryPool> one = *QueryPool::start(1, core::parallel::start_query_thread);
  std::unique_ptr<QueryPool> several = *QueryPool::start(4, core::parallel::start_query_thread);
  struct Named {
    const char* name;
    QueryPool* pool;
  };
  std::vector<Named> all() const { return {{"no pool", nullptr}, {"one worker", one.get()}, {"four", several.get()}}; }
};

TEST(RowConversion, EveryPoolGivesTheSequentialConversionsRows) {
  // Not a multiple of four (4 * 2500 + 1), so four workers cannot all get equal shares, and a lost
  // last row would show.
  constexpr std::size_t kRows = 10'001;
  const ValueRows sequential = convert_rows(rows_in_mixed_layouts(kRows), kColumns);
  ASSERT_EQ(sequential.size(), kRows);
  // Row 1 uses layout 1, which binds genre first, yet its cells come out in column order. Row 2
  // uses layout 2, which lacks year, and gets a null in that place.
  EXPECT_EQ(sequential[1], (std::vector<Value>{Value::string("plays of row 1"), Value::string("year of row 1"),
                                               Value::string("genre of row 1")}));
  EXPECT_EQ(sequential[2],
            (std::vector<Value>{Value::string("plays of row 2"), Value::null(), Value::string("genre of row 2")}));
  const Pools pools;
  for (const auto& [name, pool] : pools.all()) {
    SCOPED_TRACE(name);
    // The rows are built afresh for each pool, so no run sees rows that an earlier conversion has
    // touched.
    const auto converted = convert_rows_in_parallel(rows_in_mixed_layouts(kRows), kColumns, {}, pool);
    ASSERT_TRUE(converted.has_value()) << converted.error();
    EXPECT_EQ(*converted, sequential);
  }
}

TEST(RowConversion, AnInterruptStopsTheConversionOnEveryPool) {
  // The flag is set before any conversion starts, so the outcome does not depend on timing.
  const std::atomic<bool> cancelled{true};
  const InterruptContext cancel{.deadline = std::nullopt, .cancel = &cancelled};
  // Both reasons to stop hold here, and the timeout message is expected: a passed deadline is
  // reported ahead of a cancellation.
  const InterruptContext past_deadline{.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1),
                                       .cancel = &cancelled};
  struct Case {
    const char* name;
    const InterruptContext& interrupt;
    std::size_t rows;
    std::string error;  // empty: succeeds
  };
  // A single row is enough for the interrupt to be noticed, while an empty input succeeds with no
  // rows even though the flag is set.
  const Case cases[] = {
      {"cancelled", cancel, 10'001, std::string(kQueryCancelledMessage)},
      {"past the deadline, then cancelled", past_deadline, 10'001, std::string(kQueryTimeoutMessage)},
      {"one row, cancelled", cancel, 1, std::string(kQueryCancelledMessage)},
      {"no row, cancelled", cancel, 0, ""},
  };
  const Pools pools;
  for (const auto& [pool_name, pool] : pools.all()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pool_name) + ", " + c.name);
      const auto converted = convert_rows_in_parallel(rows_in_mixed_layouts(c.rows), kColumns, c.interrupt, pool);
      if (c.error.empty()) {
        ASSERT_TRUE(converted.has_value()) << converted.error();
        EXPECT_EQ(converted->size(), c.rows);
      } else {
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(converted.error(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::detail
