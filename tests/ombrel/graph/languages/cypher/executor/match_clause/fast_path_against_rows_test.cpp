/*
 * Runs each road's query tables twice per case, once through the rows and once as the engine would
 * normally answer, and compares the two texts. A counter read around each run shows whether the
 * road itself answered, so an equal text from the wrong road still fails. One parameterised test
 * keeps a single stored graph and repeats all its cases after each write; the other runs a shorter
 * list over a larger graph with parallel execution. The counter covers the whole process, so
 * nothing else may run queries between its two readings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"

// The checks every fast path's tables run through; each road's file instantiates them.
namespace ombrel::graph::languages::cypher::executor::testing {

// An unchanged counter proves the reference independent: had the road answered here too, the later
// comparison would set it against itself and always pass.
std::string road_reference_text(const FastPathRoad& road, const dir_graph::DirGraph& graph, const std::string& text,
                                const session::ExecuteOptions& options) {
  const std::uint64_t before = road.answered();
  std::string answered = rows_road_text(graph, text, options);
  EXPECT_EQ(road.answered(), before) << "the road answered the rows road's reference: " << text;
  return answered;
}

std::string expect_road_answer(const FastPathRoad& road, const dir_graph::DirGraph& graph, const std::string& text,
                               bool served, const session::ExecuteOptions& options) {
  // The reference runs before the counter is read again, so the difference measured below belongs
  // to the second run alone.
  const std::string from_rows = road_reference_text(road, graph, text, options);
  const std::uint64_t before = road.answered();
  const std::string answered = result_text(graph, text, options);
  if (served) {
    // Exactly one more: a fallback to the rows leaves the counter at `before` and fails even when
    // the texts agree.
    EXPECT_EQ(road.answered(), before + 1) << "the road answers what it serves";
  } else {
    EXPECT_EQ(road.answered(), before) << "the road leaves to the others what it declines";
  }
  EXPECT_EQ(answered, from_rows);
  return from_rows;
}

namespace {

// The options a case runs under, and whether they are lazy results.
struct CaseOptions {
  const char* name;
  session::ExecuteOptions options;
  bool lazy = false;
};

// In one chunk, in parallel and, where the road asks, with lazy results.
std::vector<CaseOptions> case_options(const FastPathRoad& road) {
  std::vector<CaseOptions> every(2);
  every[0].name = "one chunk";
  every[1].name = "parallel";
  every[1].options.parallel = true;
  if (road.lazy_too) {
    every.push_back({"lazy", {}, true});
    every.back().options.lazy_results = true;
  }
  return every;
}

// Compares contents, since `==` on two `const char*` would compare addresses.
bool listed(std::span<const char* const> table, const char* text) {
  return std::ranges::any_of(table, [text](const char* entry) { return std::string_view(entry) == text; });
}

// Comparing two roads cannot reveal a mistake both make; these fixed texts can. They describe the
// graph before any write.
void expect_pinned_answers(const FastPathRoad& road, const dir_graph::DirGraph& graph) {
  for (const PinnedAnswer& pin : road.pinned) {
    SCOPED_TRACE(pin.query);
    const std::string answer = result_text(graph, pin.query, {});
    switch (pin.as) {
      case PinnedAs::kWhole: EXPECT_EQ(answer, pin.text) << pin.why; break;
      case PinnedAs::kStart: EXPECT_TRUE(answer.starts_with(pin.text)) << pin.why << "\n" << answer; break;
      case PinnedAs::kAbsent: EXPECT_EQ(answer.find(pin.text), std::string::npos) << pin.why << "\n" << answer; break;
    }
  }
}

bool pinned(const FastPathRoad& road, const char* text) {
  return std::ranges::any_of(road.pinned, [text](const PinnedAnswer& pin) { return std::string_view(pin.query) == text; });
}

// Every case of the road's tables; `as_stored` holds the unpinned ones to answering without a failure.
void expect_every_case_agrees(const FastPathRoad& road, const dir_graph::DirGraph& graph, const std::string& state,
                              bool as_stored) {
  for (const bool served : {true, false}) {
    for (const char* text : served ? road.served : road.declined) {
      SCOPED_TRACE(fmt::format("{}, {}: {}", state, served ? "served" : "declined", text));
      for (const CaseOptions& run : case_options(road)) {
        SCOPED_TRACE(run.name);
        // A query in `declined_when_lazy` is expected to move the counter in the first two runs
        // and to leave it alone in the lazy one.
        const bool serves = served && !(run.lazy && listed(road.declined_when_lazy, text));
        const std::string from_rows = expect_road_answer(road, graph, text, serves, run.options);
        // Pinned queries are exempt because their expected text may itself be an error, as with a
        // percentile of 1.5.
        if (as_stored && !pinned(road, text)) {
          EXPECT_FALSE(from_rows.starts_with("error")) << from_rows;
        }
      }
    }
  }
}

}  // namespace

// Writes accumulate on one graph, so their order in the table matters. With 13 served and 6
// declined queries, three option sets and 8 writes, that makes 19 * 3 * 9 = 513 comparisons per
// storage.
TEST_P(FastPathAgainstRows, ServesWhatItServesWithTheAnswerOfTheRowsAfterEveryWrite) {
  const FastPathRoad& road = *std::get<0>(GetParam());
  StoredGraph stored{std::get<1>(GetParam()), road.nodes(road.size), road.edges(road.size), index_node_types};
  expect_pinned_answers(road, stored.graph());
  expect_every_case_agrees(road, stored.graph(), "as stored", true);
  for (const char* write : road.writes) {
    const auto written = session::execute_mut(stored.graph(), write, session::ExecuteOptions{});
    // Stops at a failed write, because the later states build on it.
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_every_case_agrees(road, stored.graph(), write, false);
  }
}

TEST_P(FastPathInParallel, ServesWhatItServesWithTheAnswerOfTheRows) {
  const FastPathRoad& road = *GetParam();
  StoredGraph stored{StoredAs::Columnar, road.nodes(road.parallel_size), road.edges(road.parallel_size),
                     index_node_types};
  session::ExecuteOptions options;
  options.parallel = true;
  for (const char* text : road.parallel_served) {
    SCOPED_TRACE(text);
    // Every query listed here must be served and succeed; pins are not consulted, so one that is
    // meant to fail does not belong in `parallel_served`.
    const std::string from_rows = expect_road_answer(road, stored.graph(), text, true, options);
    EXPECT_FALSE(from_rows.starts_with("error")) << from_rows;
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::testing
