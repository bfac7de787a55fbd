/*
 * Runs centrality and community procedures by name on small graphs and checks the rows they
 * produce. A test builds a graph, wraps it in a CypherExecutor that carries the deadline and
 * cancel flag, and calls execute_centrality_procedure with parameters, an optional node scope, a
 * flag for skipping the deadline, and the yield items. In the rows, nodes are bound under
 * row.nodes and other values under row.projected, both keyed by alias where one is given. A call
 * can be stopped in the algorithm or later while rows are built; the two stages use different
 * error texts, and the tests rely on that to tell where a run ended.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/centrality_procedures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/community_fixture.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using algorithms::testing::bridged_triangles;
using algorithms::testing::community_graph;
using algorithms::testing::HopStorage;
using algorithms::testing::WeightedEdge;
using datatypes::Value;

// One empty set shared by the executors here. At namespace scope it outlives them, whether or not
// they keep a reference.
const QueryParams kNoRunnerQueryParams;

// One spelling for each algorithm. Other tests call some of them by a second name, such as
// degree_centrality, louvain_communities or leiden.
const char* const kSevenProcedures[] = {"pagerank", "betweenness",       "degree", "closeness",
                                        "louvain",  "leiden_communities", "label_propagation"};

// A null alias means the item keeps its own name. It is tested before a string is built, since
// constructing std::string from a null pointer is undefined.
std::vector<ast::YieldItem> runner_yield(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<ast::YieldItem> yield;
  for (const auto& [name, alias] : items) {
    yield.push_back({name, alias == nullptr ? std::nullopt : std::optional<std::string>(alias)});
  }
  return yield;
}

CallParams runner_params(std::initializer_list<std::pair<const char*, Value>> pairs) {
  CallParams params;
  for (const auto& [key, value] : pairs) params.insert(key, value);
  return params;
}

// Already expired when the call starts, so the timeout tests do not depend on how fast the machine
// is.
storage::Deadline runner_past_deadline() { return std::chrono::steady_clock::now() - std::chrono::seconds(1); }

// The projected value `name` of each row, in row order.
std::vector<Value> runner_column(const std::vector<ResultRow>& rows, std::string_view name) {
  std::vector<Value> values;
  for (const ResultRow& row : rows) {
    const Value* value = row.projected.get(name);
    // A missing name becomes null instead of a failure here, so a wrong alias shows up as nulls in
    // the caller's comparison.
    values.push_back(value == nullptr ? Value::null() : *value);
  }
  return values;
}

TEST(CentralityRunner, RowsFollowTheYieldItems) {
  // Node 0 has no incoming edge, node 1 has two and node 2 has one, so pagerank has a clear last
  // place.
  const auto g = community_graph(HopStorage::Memory, 3, {{0, 1}, {1, 2}, {2, 1}});
  const auto executor = CypherExecutor::with_params(g->graph(), kNoRunnerQueryParams, std::nullopt);
  const auto both = execute_centrality_procedure(executor, "pagerank", {}, nullptr, false,
                                                 runner_yield({{"node", nullptr}, {"score", nullptr}}));
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 3u);
  const auto scores = runner_column(*both, "score");
  // Rows come sorted by score, highest first, not in node order.
  EXPECT_GE(scores[0].as_float64(), scores[1].as_float64());
  EXPECT_GE(scores[1].as_float64(), scores[2].as_float64());
  EXPECT_EQ(*(*both)[2].nodes.get("node"), algorithms::scoped_node_set(g->graph(), nullptr)[0]);  // least linked

  const auto score_only = execute_centrality_procedure(executor, "pagerank", {}, nullptr, false,
                                                       runner_yield({{"score", nullptr}}));
  ASSERT_TRUE(score_only);
  // Without 'node' among the yield items no node is bound at all; only what was asked for is in
  // the row.
  for (const ResultRow& row : *score_only) {
    EXPECT_TRUE(row.nodes.entries.empty());
    ASSERT_EQ(row.projected.entries.size(), 1u);
    EXPECT_EQ(row.projected.entries[0].first, "score");
  }
  const auto aliased = execute_centrality_procedure(executor, "pagerank", {}, nullptr, false,
                                                    runner_yield({{"node", "n"}, {"score", "s"}}));
  ASSERT_TRUE(aliased);
  EXPECT_EQ((*aliased)[0].nodes.entries.size(), 1u);
  EXPECT_NE((*aliased)[0].nodes.get("n"), nullptr);
  // An alias changes the key and nothing else. The exact comparison also needs two runs on the
  // same graph to give identical scores.
  EXPECT_EQ(runner_column(*aliased, "s"), scores);
}

// A value of the wrong kind is ignored and the default applies, instead of being converted or
// refused. The cases tell the two apart by choosing values whose conversion would change the
// scores.
TEST(CentralityRunner, ParametersAreReadByKind) {
  const auto g = community_graph(HopStorage::Memory, 3, {{0, 1}, {1, 2, 1.0, "S"}});
  const auto executor = CypherExecutor::with_params(g->graph(), kNoRunnerQueryParams, std::nullopt);
  struct Case {
    const char* name;
    const char* procedure;
    CallParams params;
    std::vector<double> scores;  // highest first
  };
  // On the path 0-1-2 the middle node has degree 2 and the ends 1. Normalising divides by n - 1 =
  // 2, giving 1, 0.5, 0.5, so a text or integer that was meant to turn it off visibly does not.
  // Filtering by S leaves only the edge 1-2, hence 1, 1, 0. A real list without text means no
  // filter, but the text "[1]" is parsed to a filter with no names, which matches no edge. A count
  // of 0.7 truncates to 0 iterations, which leaves the starting score of 1/3.
  const Case cases[] = {
      {"degree, normalised by default", "degree", {}, {1.0, 0.5, 0.5}},
      {"normalized as the text false", "degree", runner_params({{"normalized", Value::string("false")}}), {1.0, 0.5, 0.5}},
      {"normalized as the integer 0", "degree", runner_params({{"normalized", Value::int64(0)}}), {1.0, 0.5, 0.5}},
      {"normalized false", "degree_centrality", runner_params({{"normalized", Value::boolean(false)}}), {2.0, 1.0, 1.0}},
      {"one type as text", "degree", runner_params({{"connection_types", Value::string("S")}, {"normalized", Value::boolean(false)}}),
       {1.0, 1.0, 0.0}},
      {"types written as a list", "degree",
       runner_params({{"connection_types", Value::string("[R, S]")}, {"normalized", Value::boolean(false)}}),
       {2.0, 1.0, 1.0}},
      {"a list holding no text counts as absent", "degree",
       runner_params({{"connection_types", Value::list({Value::int64(1)})}, {"normalized", Value::boolean(false)}}),
       {2.0, 1.0, 1.0}},
      {"a list text without names lets no edge pass", "degree",
       runner_params({{"connection_types", Value::string("[1]")}, {"normalized", Value::boolean(false)}}),
       {0.0, 0.0, 0.0}},
      {"pagerank without iterations", "pagerank", runner_params({{"max_iterations", Value::int64(0)}}),
       {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {"pagerank, a float count truncated", "pagerank", runner_params({{"max_iterations", Value::float64(0.7)}}),
       {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {"sample_size as a float is ignored", "betweenness",
       runner_params({{"sample_size", Value::float64(2.5)}, {"normalized", Value::boolean(false)}}), {1.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = execute_centrality_procedure(executor, c.procedure, c.params, nullptr, false,
                                                   runner_yield({{"score", nullptr}}));
    ASSERT_TRUE(rows) << rows.error();
    std::vector<double> scores;
    for (const Value& value : runner_column(*rows, "score")) scores.push_back(value.as_float64());
    ASSERT_EQ(scores.size(), c.scores.size());
    // Compared by position, since the rows are sorted and equal scores make it irrelevant which
    // node comes first. The tolerance allows for rounding in values such as 1/3.
    for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_NEAR(scores[i], c.scores[i], 1e-12) << "row " << i;
  }
}

// Having nothing to rank is a success with no rows, not an error.
TEST(CentralityRunner, EmptyGraphOrScopeGivesNoRows) {
  const auto empty = community_graph(HopStorage::Memory, 0, {});
  const auto some = community_graph(HopStorage::Memory, 3, {{0, 1}, {1, 2}});
  // An empty scope is not the same as a null one: null means the whole graph, this means none of
  // its nodes. It is sized by the slot bound of the graph it is used with.
  const algorithms::NodeSet nobody(some->graph().backend.node_slot_bound());
  for (const char* procedure : kSevenProcedures) {
    SCOPED_TRACE(procedure);
    // The cast gives both pairs the same type, which the braced list needs to be deduced.
    for (const auto& [graph, scope] : {std::pair{&empty->graph(), static_cast<const algorithms::NodeSet*>(nullptr)},
                                       std::pair{&some->graph(), &nobody}}) {
      const auto executor = CypherExecutor::with_params(*graph, kNoRunnerQueryParams, std::nullopt);
      const auto rows = execute_centrality_procedure(executor, procedure, {}, scope, false,
                                                     runner_yield({{"node", nullptr}}));
      ASSERT_TRUE(rows) << rows.error();
      EXPECT_TRUE(rows->empty());
    }
  }
}

TEST(CentralityRunner, RefusalsAndStops) {
  const auto empty = community_graph(HopStorage::Memory, 0, {});
  const auto linked = community_graph(HopStorage::Memory, 3, {{0, 1}, {1, 2}});
  struct Case {
    const char* name;
    // A reference, so the graphs have to be declared before the cases and outlive them.
    const dir_graph::DirGraph& graph;
    const char* procedure;
    CallParams params;
    bool past_deadline;
    std::string error;
  };
  // A sample_size of 0 is refused even on an empty graph, so the check runs before the shortcut
  // that returns no rows. The expired deadlines give the algorithm's own error, which shows that
  // the run itself stopped and not the building of rows.
  const Case cases[] = {
      {"sample_size 0 on an empty graph", empty->graph(), "closeness", runner_params({{"sample_size", Value::int64(0)}}),
       false, "sample_size must be greater than 0"},
      {"negative sample_size", linked->graph(), "betweenness_centrality",
       runner_params({{"sample_size", Value::int64(-2)}}), false, "sample_size must be greater than 0"},
      {"not one of the seven", linked->graph(), "k_core", {}, false,
       "non-centrality procedure routed to centrality dispatcher: k_core"},
      {"pagerank past the deadline", linked->graph(), "pagerank", {}, true, algorithms::algorithm_timeout_err()},
      {"louvain past the deadline", linked->graph(), "louvain_communities", {}, true,
       algorithms::algorithm_timeout_err()},
      {"label propagation past the deadline", linked->graph(), "label_propagation", {}, true,
       algorithms::algorithm_timeout_err()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto executor = CypherExecutor::with_params(c.graph, kNoRunnerQueryParams,
                                                      c.past_deadline ? runner_past_deadline() : std::nullopt);
    const auto rows = execute_centrality_procedure(executor, c.procedure, c.params, nullptr, false,
                                                   runner_yield({{"node", nullptr}}));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), c.error);
  }
}

TEST(CentralityRunner, CommunityRowsPerLevelOrFinal) {
  // With 3 edges, the halves {0,1} and {2,3} keep 2 of them inside and each hold half of the total
  // degree, so the modularity is 2/3 - 2 * (1/2)^2 = 1/6. One community of four gives 1 - 1 = 0.
  const auto g = community_graph(HopStorage::Memory, 4, {{0, 1}, {1, 2}, {2, 3}});
  const auto executor = CypherExecutor::with_params(g->graph(), kNoRunnerQueryParams, std::nullopt);
  const auto nodes = algorithms::scoped_node_set(g->graph(), nullptr);
  // Yielding 'level' asks for the rows of each level; without it only the final communities are
  // returned. With a single level both forms have four rows.
  const auto by_level = execute_centrality_procedure(
      executor, "louvain", {}, nullptr, false,
      runner_yield({{"node", nullptr}, {"community", "c"}, {"level", nullptr}}));
  ASSERT_TRUE(by_level) << by_level.error();
  // The path of four keeps its two halves: merging them would lower the modularity, so one
  // level is all there is.
  ASSERT_EQ(by_level->size(), 4u);
  const std::vector<Value> levels = runner_column(*by_level, "level");
  const std::vector<Value> communities = runner_column(*by_level, "c");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(levels[i].as_int64(), 0) << "row " << i;
    // i / 2 gives 0, 0, 1, 1: community numbers start at 0 and follow the nodes.
    EXPECT_EQ(communities[i].as_int64(), static_cast<std::int64_t>(i / 2)) << "row " << i;
    // Unlike the centrality rows, these stay in node order.
    EXPECT_EQ(*(*by_level)[i].nodes.get("node"), nodes[i]);
  }
  const auto final_only =
      execute_centrality_procedure(executor, "leiden", {}, nullptr, false, runner_yield({{"community", nullptr}}));
  ASSERT_TRUE(final_only);
  EXPECT_EQ(runner_column(*final_only, "community"),
            (std::vector<Value>{Value::int64(0), Value::int64(0), Value::int64(1), Value::int64(1)}));
  // Label propagation has no hierarchy, but 'level' can still be yielded and is 0 in each row.
  const auto labels = execute_centrality_procedure(executor, "label_propagation", {}, nullptr, false,
                                                   runner_yield({{"community", nullptr}, {"level", "l"}}));
  ASSERT_TRUE(labels);
  EXPECT_EQ(runner_column(*labels, "l"), std::vector<Value>(4, Value::int64(0)));
}

TEST(CentralityRunner, CommunityParametersReachTheDetection) {
  // Two opposite edges weigh 1 and the other two weigh 10. By symmetry neither pairing is better
  // without weights, and the expected result is 0-1 and 2-3. With weights, 1-2 and 3-0 keep 20 of
  // 22 inside, so the grouping must switch, which proves that the property was read.
  const auto square = community_graph(HopStorage::Memory, 4, {{0, 1, 1.0}, {1, 2, 10.0}, {2, 3, 1.0}, {3, 0, 10.0}});
  // At the default resolution the two triangles stay apart. At resolution 0 the penalty for large
  // communities vanishes, so the bridge between them is enough to merge everything into one.
  const auto triangles = community_graph(HopStorage::Memory, 6, bridged_triangles());
  const auto community = [](std::vector<std::int64_t> numbers) {
    std::vector<Value> values;
    for (const std::int64_t number : numbers) values.push_back(Value::int64(number));
    return values;
  };
  struct Case {
    const char* name;
    const dir_graph::DirGraph& graph;
    const char* procedure;
    CallParams params;
    std::vector<Value> communities;
  };
  // A weight property that is not a text falls back to the unweighted result. With no iterations
  // each node keeps its starting label, giving 0 to 5.
  const Case cases[] = {
      {"unweighted square", square->graph(), "louvain", {}, community({0, 0, 1, 1})},
      {"weighted square", square->graph(), "leiden", runner_params({{"weight_property", Value::string("w")}}),
       community({0, 1, 1, 0})},
      {"weight property not a text", square->graph(), "louvain", runner_params({{"weight_property", Value::int64(1)}}),
       community({0, 0, 1, 1})},
      {"resolution 0 as an integer", triangles->graph(), "louvain", runner_params({{"resolution", Value::int64(0)}}),
       community({0, 0, 0, 0, 0, 0})},
      {"label propagation without iterations", triangles->graph(), "label_propagation",
       runner_params({{"max_iterations", Value::int64(0)}}), community({0, 1, 2, 3, 4, 5})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto executor = CypherExecutor::with_params(c.graph, kNoRunnerQueryParams, std::nullopt);
    const auto rows = execute_centrality_procedure(executor, c.procedure, c.params, nullptr, false,
                                                   runner_yield({{"community", nullptr}}));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(runner_column(*rows, "community"), c.communities);
  }
}

// Calls the row builders directly with results made by hand, so no algorithm runs and an error can
// come only from the builders' own check.
TEST(CentralityRunner, RowBuildersCheckTheExecutorsInterrupts) {
  const auto g = community_graph(HopStorage::Memory, 2, {{0, 1}});
  // The executor keeps a pointer to this flag, so it has to be declared first and live longer.
  std::atomic<bool> cancelled{true};
  algorithms::CommunityResult communities;
  communities.assignments = {{0, 0}, {1, 0}};
  // Just two results: the interrupt has to be noticed at the start, not after some larger batch of
  // rows.
  const std::vector<algorithms::CentralityResult> scores{{0, 0.5}, {1, 0.5}};
  const auto yield = runner_yield({{"node", nullptr}});
  for (const bool past : {true, false}) {
    SCOPED_TRACE(past ? "past the deadline" : "cancelled");
    auto executor = CypherExecutor::with_params(g->graph(), kNoRunnerQueryParams,
                                                past ? runner_past_deadline() : std::nullopt);
    // One interrupt at a time: this round has no deadline and the other has no cancel flag, so
    // each message has a single possible cause.
    if (!past) executor.cancel = &cancelled;
    const std::string expected(past ? kQueryTimeoutMessage : kQueryCancelledMessage);
    const auto from_scores = centrality_to_rows(executor, scores, yield);
    ASSERT_FALSE(from_scores);
    EXPECT_EQ(from_scores.error(), expected);
    const auto from_communities = community_result_to_rows(executor, communities, yield);
    ASSERT_FALSE(from_communities);
    EXPECT_EQ(from_communities.error(), expected);
  }
}

// The fifth argument lets Louvain and Leiden run past the deadline. It does not reach label
// propagation, does not hold for the building of rows, and does not disable cancelling.
TEST(SkipDeadline, LouvainOnMappedStorageOutlastsTheDeadlineButNotACancel) {
  const auto g = community_graph(HopStorage::Mapped, 6, bridged_triangles());
  const auto yield = runner_yield({{"node", nullptr}, {"community", nullptr}});
  auto late = CypherExecutor::with_params(g->graph(), kNoRunnerQueryParams, runner_past_deadline());
  const auto relaxed = execute_centrality_procedure(late, "louvain", {}, nullptr, true, yield);
  ASSERT_FALSE(relaxed);
  EXPECT_EQ(relaxed.error(), kQueryTimeoutMessage);  // the run finished; its rows were refused
  // The same executor without the flag stops inside the algorithm, so the text changes from the
  // query's timeout to the algorithm's.
  const auto strict = execute_centrality_procedure(late, "louvain", {}, nullptr, false, yield);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), algorithms::algorithm_timeout_err());
  // The flag is set here too, yet the algorithm's own timeout comes back.
  const auto labels = execute_centrality_procedure(late, "label_propagation", {}, nullptr, true, yield);
  ASSERT_FALSE(labels);
  EXPECT_EQ(labels.error(), algorithms::algorithm_timeout_err());

  std::atomic<bool> cancelled{true};
  auto cancelling = CypherExecutor::with_params(g->graph(), kNoRunnerQueryParams, std::nullopt);
  // No deadline is set, so the flag alone must stop the runs below.
  cancelling.cancel = &cancelled;
  for (const char* procedure : {"louvain", "leiden"}) {
    SCOPED_TRACE(procedure);
    const auto stopped = execute_centrality_procedure(cancelling, procedure, {}, nullptr, true, yield);
    ASSERT_FALSE(stopped);
    // A cancel noticed inside the algorithm is reported with the timeout text, not with
    // kQueryCancelledMessage, which the row builders use.
    EXPECT_EQ(stopped.error(), algorithms::algorithm_timeout_err());
  }
  // With neither interrupt present, skipping the deadline leaves the result unchanged: the two
  // triangles come out as communities 0 and 1.
  auto on_time = CypherExecutor::with_params(g->graph(), kNoRunnerQueryParams, std::nullopt);
  const auto rows = execute_centrality_procedure(on_time, "leiden", {}, nullptr, true, yield);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(runner_column(*rows, "community"),
            (std::vector<Value>{Value::int64(0), Value::int64(0), Value::int64(0), Value::int64(1), Value::int64(1),
                                Value::int64(1)}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
