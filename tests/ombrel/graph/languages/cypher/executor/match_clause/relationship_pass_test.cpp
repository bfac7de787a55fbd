/*
 * Checks that counts of one-relationship Cypher matches, grouped by bands over the relationship's
 * w, come out the same by three routes: the engine's own matching, walks from the anchors, and a
 * pass over the relationship table. A pattern text is parsed into elements, relationship_pattern
 * reads them into the form both counters take, and the anchor nodes are judged once and handed to
 * each route. The engine knows no bands, so its reference count runs once per band group with an
 * equivalent edge filter. The remaining tests fix which patterns and storages the pass serves, and
 * how both counters answer a cancelled query.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "count_graph_fixture.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_return_support.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/relationship_pass.hpp"

namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

namespace pm = core::pattern_matching;
using match_clause::GroupCounts;

constexpr StoredAs kPassStorages[] = {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase,
                                      StoredAs::Forked, StoredAs::Disk,     StoredAs::Mapped};

// The storage test checks this against node_table(), so a storage that gains or loses its table
// fails there rather than quietly skipping the pass.
bool passes_on_tables(StoredAs storage) { return storage != StoredAs::Forked && storage != StoredAs::Disk; }

pm::RelEdgePredicate w_test(pm::PropOp op, std::int64_t w) { return pm::rel::Property{"w", op, Value::int64(w)}; }
pm::RelEdgeFilter rel_filter(pm::RelEdgePredicate predicate) { return {std::move(predicate), pm::AnchorSide::Source}; }

// The predicate of group `group` under `bands`: every earlier band's test fails and its own
// holds (the last group: every test fails), conjoined with `filter` when there is one. Exact
// only where no test is Null, as on graphs whose every relationship has its w.
pm::RelEdgePredicate band_group_predicate(const std::vector<pm::RelEdgeFilter>& bands, std::size_t group,
                                     const std::optional<pm::RelEdgePredicate>& filter) {
  // With bands w < 1 and w < 2, group 1 becomes NOT w < 1 AND w < 2, which integers meet only at w
  // = 1, and group 2 becomes NOT w < 1 AND NOT w < 2.
  pm::rel::And all;
  if (filter) all.items.push_back(*filter);
  for (std::size_t b = 0; b < group; ++b) all.items.push_back(pm::rel::Not{bands[b].predicate});
  if (group < bands.size()) all.items.push_back(bands[group].predicate);
  // Reached only with neither bands nor a filter, where the one group takes every relationship.
  if (all.items.empty()) return pm::rel::True{};
  return all;
}

// The engine's matches of each group, summed over `anchors` bound to `variable`.
GroupCounts engine_band_counts(const CypherExecutor& executor, std::vector<pm::PatternElement> elements,
                          const std::string& variable, const std::vector<std::uint32_t>& anchors,
                          const std::vector<pm::RelEdgeFilter>& bands,
                          const std::optional<pm::RelEdgePredicate>& filter) {
  // One group more than there are bands, for relationships that no band takes; without bands that
  // group is the whole count.
  GroupCounts counts(bands.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) {
    // This replaces the edge's whole filter, so a filter already set on the elements is lost and
    // has to come in again through `filter`. The elements are a by-value copy, so the caller's
    // pattern keeps its own.
    std::get<pm::EdgePattern>(elements[1]).edge_filter = rel_filter(band_group_predicate(bands, g, filter));
    for (const std::uint32_t node : anchors) counts[g] += engine_count(executor, elements, variable, node);
  }
  return counts;
}

struct RelationshipPassCase {
  const char* pattern;
  // Whether variable a, the anchor in each case, is the pattern's first node or its last.
  bool anchor_first;
  std::optional<pm::RelEdgePredicate> filter;
};

TEST(RelationshipPass, GroupCountsAreTheEnginesMatchesOnEveryStorage) {
  const CountGraphSpec spec = random_count_graph(11, 40, 220);
  const std::vector<pm::RelEdgeFilter> no_bands;
  // Bands are tried in order and the first that holds wins, so these two split the relationships
  // into w < 1, then 1 <= w < 2, then the rest.
  const std::vector<pm::RelEdgeFilter> two_bands = {rel_filter(w_test(pm::PropOp::Lt, 1)),
                                                    rel_filter(w_test(pm::PropOp::Lt, 2))};
  const RelationshipPassCase cases[] = {
      {"(a)-[r:R]->(b)", true, std::nullopt},
      {"(a:A)-[r:R]->(b:B)", true, w_test(pm::PropOp::Gt, 0)},
      {"(a)<-[r:S]-(b:L)", true, std::nullopt},
      {"(a:A|C)-[r:R]->(b {w: 1})", true, w_test(pm::PropOp::Ne, 1)},
      {"(a:L)-[r:S]->(b:A:L)", true, std::nullopt},
      {"(b:B)-[r:R]->(a)", false, w_test(pm::PropOp::Le, 1)},
      {"(b)<-[r:S]-(a:C)", false, std::nullopt},
  };
  for (const StoredAs storage : kPassStorages) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored = stored_count_graph(storage, spec);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    EXPECT_EQ(stored.graph().backend.node_table() != nullptr, passes_on_tables(storage));
    for (const RelationshipPassCase& c : cases) {
      SCOPED_TRACE(c.pattern);
      auto elements = count_pattern(c.pattern);
      // Has to precede relationship_pattern: the counters are given only its result, so a filter
      // set later would not reach them by that call.
      if (c.filter) std::get<pm::EdgePattern>(elements[1]).edge_filter = rel_filter(*c.filter);
      const auto pattern = match_clause::relationship_pattern(elements);
      ASSERT_TRUE(pattern.has_value());
      const pm::NodePattern& anchor_end = c.anchor_first ? *pattern->first : *pattern->last;
      const std::vector<std::uint32_t> anchors = match_clause::judged_nodes(executor, anchor_end);
      auto engine_anchors = match_clause::engine_candidates(executor, anchor_end, "a");
      ASSERT_TRUE(engine_anchors.has_value());
      // Only the engine's candidates are sorted, so the comparison also requires judged_nodes to
      // return ascending ids.
      std::ranges::sort(*engine_anchors);
      EXPECT_EQ(anchors, *engine_anchors) << "the judged nodes are the engine's";
      for (const auto* bands : {&no_bands, &two_bands}) {
        SCOPED_TRACE(bands->size());
        const GroupCounts expected = engine_band_counts(executor, elements, "a", anchors, *bands, c.filter);
        const auto walked = match_clause::count_by_walks(executor, *pattern, c.anchor_first, anchors, *bands);
        ASSERT_TRUE(walked.has_value()) << walked.error();
        EXPECT_EQ(*walked, expected);
        // Storages without tables are still held to the engine's counts through the walks above;
        // only the pass is skipped.
        if (!passes_on_tables(storage)) continue;
        const auto passed = match_clause::count_by_relationship_pass(executor, *pattern, c.anchor_first, anchors, *bands);
        ASSERT_TRUE(passed.has_value()) << passed.error();
        EXPECT_EQ(*passed, expected);
      }
    }
  }
}

TEST(RelationshipPass, ServesDirectedPatternsOfOneNamedTypeOnTableStorages) {
  struct ShapeCase {
    const char* pattern;
    bool read;
  };
  // An inline property map is accepted on a node but refused on the relationship, and so are an
  // undirected, untyped, multi-typed, variable-length or second relationship.
  const ShapeCase shapes[] = {
      {"(a)-[r:R]->(b)", true},      {"(a:A)<-[:S]-(b {w: 1})", true}, {"(a)-[r:R]-(b)", false},
      {"(a)-[r:R|S]->(b)", false},   {"(a)-[r]->(b)", false},          {"(a)-[r:R*1..2]->(b)", false},
      {"(a)-[r:R {w: 1}]->(b)", false}, {"(a)-[:R]->(m)-[:R]->(b)", false},
  };
  for (const ShapeCase& c : shapes) {
    SCOPED_TRACE(c.pattern);
    // Only has_value() is read, within this statement, since the parsed elements are a temporary
    // that ends with it.
    EXPECT_EQ(match_clause::relationship_pattern(count_pattern(c.pattern)).has_value(), c.read);
  }
  const CountGraphSpec spec = random_count_graph(5, 40, 60);
  for (const StoredAs storage : kPassStorages) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored = stored_count_graph(storage, spec);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    // Ten anchors are enough where there are tables and nine are too few on any storage here,
    // which pins the boundary from both sides.
    EXPECT_EQ(match_clause::relationship_pass_serves(executor, 10), passes_on_tables(storage)) << "a quarter of 40";
    EXPECT_FALSE(match_clause::relationship_pass_serves(executor, 9));
  }
}

TEST(RelationshipPass, StopsOnCancel) {
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, random_count_graph(3, 20, 40));
  auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  // Raised before either counter starts, so both must notice it even on this small graph with
  // three anchors.
  const std::atomic<bool> cancel{true};
  executor.cancel = &cancel;
  const auto elements = count_pattern("(a)-[r:R]->(b)");
  const auto pattern = match_clause::relationship_pattern(elements);
  ASSERT_TRUE(pattern.has_value());
  const std::vector<std::uint32_t> anchors = {0, 1, 2};
  // Empty bands still mean one group, so only the cancel flag is left to make the count fail.
  const auto passed = match_clause::count_by_relationship_pass(executor, *pattern, true, anchors, {});
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error(), "Query cancelled");
  const auto walked = match_clause::count_by_walks(executor, *pattern, true, anchors, {});
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), "Query cancelled");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
