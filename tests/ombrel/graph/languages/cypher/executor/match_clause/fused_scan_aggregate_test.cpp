/*
 * Compares the fused node scans, one that aggregates and one that keeps the top k rows, with the
 * same query run clause by clause. planned_scan_clause applies a single planner pass to the text,
 * the run_scan helpers hand the fused clause straight to the executor, and run_unfused executes
 * the parsed query without planning. Rows are compared as text: sorted for aggregates, whose
 * groups have no promised order, and unsorted where the order itself is under test. The generated
 * nodes lack some properties and mix types within one, so Nulls and ties occur throughout. Further
 * tests fix exact values for sums, empty matches, errors and partitioned runs.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../planner/planned_query.hpp"
#include "../spatial_nodes_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

// Holds no parameters, which the test of `$nope` relies on to get its error.
const QueryParams kNoScanParams;
using ScanLines = std::vector<std::string>;

// Each row as its projected values under the columns and, with `with_nodes`, its node bindings.
ScanLines scan_row_lines(const ResultSet& set, bool with_nodes = false) {
  ScanLines out;
  for (const ResultRow& row : set.rows) {
    std::string line;
    for (const std::string& column : set.columns) {
      const Value* value = row.projected.get(column);
      line += fmt::format("{}{}", line.empty() ? "" : " | ", value ? datatypes::debug_string(*value) : "-");
    }
    if (with_nodes) {
      // Adds the bound node, as in " @t=5", which shows which node of a group was kept as its
      // representative; the projected values alone may not tell.
      for (const auto& [name, node] : row.nodes.entries) line += fmt::format(" @{}={}", name, node);
    }
    out.push_back(line);
  }
  return out;
}

// For results whose row order is not fixed; scan_row_lines itself keeps the order of the rows.
ScanLines scan_sorted(ScanLines lines) {
  std::ranges::sort(lines);
  return lines;
}

// `count` Tracks with genre (missing on every 7th), bpm (Int64, Float64, a string on every 11th,
// Null on every 13th) and a year; every 5th node is a Venue.
std::vector<FixtureNode> scan_nodes(std::uint32_t count, std::uint32_t seed = 7) {
  // The C++ standard fixes the sequence of mt19937 for a given seed, and plain remainders are used
  // in place of a distribution, whose results may differ between libraries. The graph is therefore
  // the same on each platform.
  std::mt19937 draw(seed);
  const char* genres[] = {"rock", "jazz", "folk", "pop"};
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::vector<std::pair<std::string, Value>> properties;
    // A node without a genre takes no draw, so changing this condition, or adding a draw anywhere
    // in the loop, changes the values of the nodes that follow.
    if (i % 7 != 3) properties.emplace_back("genre", Value::string(genres[draw() % 4]));
    Value bpm = draw() % 2 == 0 ? Value::int64(static_cast<std::int64_t>(draw() % 50))
                                : Value::float64(static_cast<double>(draw() % 40) + 0.5);
    // Replaces the number after it was drawn, so the text values do not shift the sequence.
    if (i % 11 == 5) bpm = Value::string("fast");
    // The property is left out here and not stored as Null. This rule wins over the text rule:
    // node 71 fits both and has no bpm.
    if (i % 13 != 6) properties.emplace_back("bpm", bpm);
    // Years run from 1990 to 1995, so filters such as `t.year = 1600` or `t.year < 0` match
    // nothing.
    properties.emplace_back("year", Value::int64(1990 + static_cast<std::int64_t>(draw() % 6)));
    // The titles repeat after 17 nodes, which gives groups with several members and ties in the
    // sort keys.
    nodes.push_back({i % 5 == 4 ? "Venue" : "Track", Value::int64(i), Value::string(fmt::format("t{}", i % 17)),
                     std::move(properties)});
  }
  return nodes;
}

void declare_scan_types(DirGraph& graph, std::uint32_t count) {
  // Has to follow the same rule and count as scan_nodes, since the index would otherwise list a
  // node under a type it does not have. Of 300 nodes 240 are Tracks and 60 are Venues.
  for (std::uint32_t i = 0; i < count; ++i) graph.type_indices.push_to_type(i % 5 == 4 ? "Venue" : "Track", i);
}

Outcome<ResultSet> run_unfused(const CypherExecutor& executor, const std::string& text) {
  // The parsed query goes to the executor without a planner pass, starting from one row without
  // bindings.
  return executor.execute_clauses_profiled(cypher::testing::parsed_query(text), ResultSet{{ResultRow{}}, {}, {}},
                                           nullptr);
}

ast::Clause planned_scan_clause(const std::string& text, std::string_view pass) {
  // Running just the named pass keeps other passes from changing the clause first, so a failure
  // points at this one.
  const ast::CypherQuery query = cypher::testing::planned_with_only(text, {pass});
  EXPECT_FALSE(query.clauses.empty());
  // EXPECT does not stop the function, so an empty clause is returned and the caller reports the
  // query as not fused.
  return query.clauses.empty() ? ast::Clause{} : query.clauses.front();
}

Outcome<ResultSet> run_scan_aggregate(const CypherExecutor& executor, const std::string& text) {
  const ast::Clause clause = planned_scan_clause(text, "fuse_node_scan_aggregate");
  // Points into `clause`, which therefore has to stay alive until the executor call is done.
  const auto* fused = std::get_if<ast::FusedNodeScanAggregate>(&clause.form);
  EXPECT_NE(fused, nullptr) << text << " is not fused";
  // EXPECT_NE lets the run go on, and ASSERT cannot be used in a function that returns a value;
  // this return keeps the null pointer from being read.
  if (fused == nullptr) return std::unexpected(std::string("not fused"));
  // The predicate is passed as a pointer that is null when the query has no WHERE.
  return executor.execute_fused_node_scan_aggregate(fused->match_clause.patterns,
                                                    fused->where_predicate ? &*fused->where_predicate : nullptr,
                                                    fused->return_clause);
}

Outcome<ResultSet> run_scan_top_k(const CypherExecutor& executor, const std::string& text) {
  const ast::Clause clause = planned_scan_clause(text, "fuse_node_scan_top_k");
  // As in run_scan_aggregate, the pointer lives no longer than the local clause; here the executor
  // takes the fused clause whole.
  const auto* fused = std::get_if<ast::FusedNodeScanTopK>(&clause.form);
  EXPECT_NE(fused, nullptr) << text << " is not fused";
  if (fused == nullptr) return std::unexpected(std::string("not fused"));
  return executor.execute_fused_node_scan_top_k(*fused);
}

// The two queries on year 1600 match nothing and differ in outcome: the one without a group key
// still gives one row, the one grouped by genre gives none. The others cover missing group keys,
// aggregates over mixed types, DISTINCT and HAVING.
const char* const kAggregateQueries[] = {
    "MATCH (t:Track) RETURN t.genre, count(*), avg(t.bpm)",
    "MATCH (t:Track) WHERE t.year > 1992 RETURN t.genre AS g, sum(t.bpm) AS s, min(t.bpm), max(t.bpm)",
    "MATCH (t:Track) RETURN t.genre, t.year, count(t), count(t.bpm), count(DISTINCT t.year)",
    "MATCH (t) WHERE t.genre STARTS WITH 'r' RETURN t.genre, count(*)",
    "MATCH (t:Track) RETURN count(*), sum(t.year), avg(t.year)",
    "MATCH (t:Track) WHERE t.year = 1600 RETURN count(*) AS c, sum(t.bpm) AS s, avg(t.bpm) AS a",
    "MATCH (t:Track) WHERE t.year = 1600 RETURN t.genre, count(*)",
    "MATCH (t:Track) RETURN DISTINCT t.title, count(*) AS c",
    "MATCH (t:Track) RETURN t.title AS title, count(*) AS n HAVING n > 5",
};

TEST(FusedNodeScanAggregate, GivesTheRowsOfTheUnfusedClausesOnEveryStorage) {
  const auto nodes = scan_nodes(300);
  // The 300 must equal the count given to scan_nodes one line above.
  const auto declare = [](DirGraph& graph) { declare_scan_types(graph, 300); };
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Forked, StoredAs::Disk}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, nodes, {}, declare);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
    for (const char* query : kAggregateQueries) {
      SCOPED_TRACE(query);
      const auto want = run_unfused(executor, query);
      ASSERT_TRUE(want.has_value()) << want.error();
      const auto got = run_scan_aggregate(executor, query);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->columns, want->columns);
      // Neither road promises an order of the groups, so both sides are sorted.
      EXPECT_EQ(scan_sorted(scan_row_lines(*got)), scan_sorted(scan_row_lines(*want)));
    }
  }
}

TEST(FusedNodeScanAggregate, AGraphWithASpatialConfigurationGivesTheSameRows) {
  const auto nodes = scan_nodes(200);
  // The same queries on columnar storage, now with spatial types configured. The nodes hold no
  // more than genre, bpm and year besides id and title, so the configuration must leave the rows
  // as they were.
  StoredGraph stored(StoredAs::Columnar, nodes, {}, [](DirGraph& graph) {
    declare_scan_types(graph, 200);
    configure_spatial_types(graph);
  });
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
  for (const char* query : kAggregateQueries) {
    SCOPED_TRACE(query);
    const auto want = run_unfused(executor, query);
    ASSERT_TRUE(want.has_value()) << want.error();
    const auto got = run_scan_aggregate(executor, query);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(scan_sorted(scan_row_lines(*got)), scan_sorted(scan_row_lines(*want)));
  }
}

// Around both thresholds the partitioned run gives the sequential run's rows, group order and
// representatives; `id(t) % 1 = 0` cannot be compiled to column reads.
TEST(FusedNodeScanAggregate, PartitionedRunsMatchTheSequentialRunAtTheThresholds) {
  struct Case {
    std::uint32_t tracks;
    const char* query;
  };
  // Each query runs one node below its threshold and exactly at it: 20'000 for a scan that reads
  // columns, 5'000 for one whose WHERE has to be evaluated per node. The bpm numbers are whole or
  // end in .5, so their sums are exact in a double and avg does not depend on how the nodes are
  // split.
  const Case cases[] = {
      {19'999, "MATCH (t:Track) RETURN t.genre, count(*), sum(t.year), min(t.bpm), max(t.bpm), avg(t.bpm)"},
      {20'000, "MATCH (t:Track) RETURN t.genre, count(*), sum(t.year), min(t.bpm), max(t.bpm), avg(t.bpm)"},
      {4'999, "MATCH (t:Track) WHERE id(t) % 1 = 0 RETURN t.genre, t.year, count(DISTINCT t.bpm), sum(t.year)"},
      {5'000, "MATCH (t:Track) WHERE id(t) % 1 = 0 RETURN t.genre, t.year, count(DISTINCT t.bpm), sum(t.year)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} tracks: {}", c.tracks, c.query));
    std::vector<FixtureNode> nodes = scan_nodes(c.tracks, c.tracks);
    // Makes the scan as large as `tracks` says. With the Venues left in, 20'000 nodes would give
    // just 16'000 Tracks and miss the threshold.
    for (FixtureNode& node : nodes) node.type = "Track";
    StoredGraph stored(StoredAs::Columnar, nodes, {}, [&](DirGraph& graph) {
      for (std::uint32_t i = 0; i < c.tracks; ++i) graph.type_indices.push_to_type("Track", i);
    });
    auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
    // Has to run before `parallel` is set on the same executor, as it is the reference for the
    // partitioned run.
    const auto sequential = run_scan_aggregate(executor, c.query);
    ASSERT_TRUE(sequential.has_value()) << sequential.error();
    executor.parallel = true;
    const auto partitioned = run_scan_aggregate(executor, c.query);
    ASSERT_TRUE(partitioned.has_value()) << partitioned.error();
    // Not sorted and with node bindings, so that a merge of partitions that changes the group
    // order or picks another representative is noticed.
    EXPECT_EQ(scan_row_lines(*partitioned, true), scan_row_lines(*sequential, true));
  }
}

TEST(FusedNodeScanAggregate, CountsAndSumsFollowTheAggregateRules) {
  const std::vector<FixtureNode> nodes = {
      {"Track", Value::int64(0), Value::string("a"), {{"n", Value::int64(INT64_MAX)}, {"m", Value::int64(1)}}},
      {"Track", Value::int64(1), Value::string("b"), {{"n", Value::int64(1)}, {"m", Value::float64(0.5)}}},
      {"Track", Value::int64(2), Value::string("c"), {{"n", Value::int64(-5)}}},
  };
  StoredGraph stored(StoredAs::Columnar, nodes, {}, [](DirGraph& graph) {
    for (std::uint32_t i = 0; i < 3; ++i) graph.type_indices.push_to_type("Track", i);
  });
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
  struct Case {
    const char* query;
    const char* line;
  };
  // Without node c the sum of n is INT64_MAX + 1, which is out of range and an error. With c it is
  // INT64_MAX + 1 - 5 = 9223372036854775803, which is valid although a partial sum in node order
  // passes the limit: the final result decides. For m the sum 1 + 0.5 turns to a float, and
  // count(t.m) is 2 because node c lacks m, while count(t) and count(*) are 3.
  const Case cases[] = {
      {"MATCH (t:Track) WHERE t.title <> 'c' RETURN sum(t.n)", ""},
      {"MATCH (t:Track) RETURN sum(t.n)", "Int64(9223372036854775803)"},
      {"MATCH (t:Track) RETURN sum(t.m), count(t.m), count(t), count(*)", "Float64(1.5) | Int64(2) | Int64(3) | Int64(3)"},
      {"MATCH (n:Track) RETURN count(n) AS a, count(*) AS b", "Int64(3) | Int64(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto got = run_scan_aggregate(executor, c.query);
    if (std::string_view(c.line).empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "Integer overflow in sum: result is outside the 64-bit integer range");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    // The whole result is compared, so a second row would fail the test as well.
    EXPECT_EQ(scan_row_lines(*got), ScanLines{c.line});
  }
}

// Aggregates that read one property share its read; the extremes of floats keep the first of
// equal values (0.0 before -0.0) and put NaN above every number, as total_order does.
TEST(FusedNodeScanAggregate, AggregatesReadingOnePropertyGiveTheUnfusedRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The order matters: 0.0 stands before -0.0, so it is the first of the two equal values that a
  // scan meets.
  const Value xs[] = {Value::float64(0.0), Value::float64(-0.0), Value::float64(nan), Value::float64(1.5),
                      Value::int64(2),     Value::null(),        Value::string("x"), Value::float64(-3.25)};
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < std::size(xs); ++i) {
    std::vector<std::pair<std::string, Value>> properties;
    // The Null is turned into a missing property, so node 5 has a y but no x.
    if (!xs[i].is_null()) properties.emplace_back("x", xs[i]);
    properties.emplace_back("y", Value::float64(static_cast<double>(i % 3)));
    // Two titles split the nodes into even and odd positions for the grouped query, which puts 0.0
    // and NaN in one group and -0.0 and -3.25 in the other.
    nodes.push_back({"Track", Value::int64(i), Value::string(fmt::format("t{}", i % 2)), std::move(properties)});
  }
  const char* const queries[] = {
      "MATCH (t:Track) RETURN min(t.x), max(t.x), avg(t.x), count(t.x), sum(t.y), min(t.y), max(t.y), avg(t.y)",
      "MATCH (t:Track) WHERE t.x <> 1.5 RETURN t.title, max(t.x), min(t.x), count(t.x), max(t.y), min(t.y)",
  };
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, nodes, {}, [&](DirGraph& graph) {
      for (std::uint32_t i = 0; i < std::size(xs); ++i) graph.type_indices.push_to_type("Track", i);
    });
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
    for (const char* query : queries) {
      SCOPED_TRACE(query);
      const auto want = run_unfused(executor, query);
      ASSERT_TRUE(want.has_value()) << want.error();
      const auto got = run_scan_aggregate(executor, query);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(scan_sorted(scan_row_lines(*got)), scan_sorted(scan_row_lines(*want)));
    }
  }
}

TEST(FusedNodeScanAggregate, AGlobalAggregateOverNoMatchGivesOneRowWithoutANode) {
  StoredGraph stored(StoredAs::OwnMap, scan_nodes(50), {}, [](DirGraph& graph) { declare_scan_types(graph, 50); });
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
  const auto got = run_scan_aggregate(executor, "MATCH (t:Track) WHERE t.year < 0 RETURN count(*), sum(t.bpm), avg(t.bpm)");
  ASSERT_TRUE(got.has_value()) << got.error();
  // Over no nodes count and sum are 0 and avg is Null. The node bindings are printed too, so the
  // missing " @t=" part shows that the row carries no representative.
  EXPECT_EQ(scan_row_lines(*got, true), ScanLines{"Int64(0) | Int64(0) | Null"});
}

TEST(FusedNodeScanAggregate, WhereNullsDropTheNodeAndErrorsFailTheQuery) {
  StoredGraph stored(StoredAs::Columnar, scan_nodes(60), {}, [](DirGraph& graph) { declare_scan_types(graph, 60); });
  auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
  // bpm is a string on some nodes: comparing it with a number is Null there, and so is
  // subtracting a number from it, which drops just those nodes.
  const char* dropping = "MATCH (t:Track) WHERE t.bpm - 1 > -100 RETURN count(*) AS c";
  const auto dropped = run_scan_aggregate(executor, dropping);
  ASSERT_TRUE(dropped.has_value()) << dropped.error();
  // Every numeric bpm is at least 0, so this counts the Tracks with a number in bpm. The
  // subtraction above must leave the same ones, as bpm - 1 is never below -1.
  const auto numeric = run_scan_aggregate(executor, "MATCH (t:Track) WHERE t.bpm > -100 RETURN count(*) AS c");
  ASSERT_TRUE(numeric.has_value()) << numeric.error();
  EXPECT_EQ(scan_row_lines(*dropped), scan_row_lines(*numeric));

  const auto missing = run_scan_aggregate(executor, "MATCH (t:Track) WHERE t.year > $nope RETURN count(*)");
  ASSERT_FALSE(missing.has_value());
  // The parameter is not defined, and the error has to name it; the rest of the wording is left
  // open.
  EXPECT_NE(missing.error().find("nope"), std::string::npos) << missing.error();

  // A deadline one second in the past makes the next scan fail by time. It is set last, because it
  // stays on the executor for all calls after it.
  executor.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto late = run_scan_aggregate(executor, "MATCH (t:Track) RETURN count(*)");
  ASSERT_FALSE(late.has_value());
  // Both roads have to report the passed deadline with the same text.
  EXPECT_EQ(late.error(), run_unfused(executor, "MATCH (t:Track) RETURN count(*)").error());
}

TEST(FusedNodeScanAggregate, ANonNodeFirstElementIsRefused) {
  StoredGraph stored(StoredAs::OwnMap, scan_nodes(5), {}, [](DirGraph& graph) { declare_scan_types(graph, 5); });
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
  // An empty pattern list has no first element to scan, so the executor must answer with an error
  // before it looks for a node. The default FusedNodeScanTopK below is the same case for the other
  // clause.
  const auto got = executor.execute_fused_node_scan_aggregate({}, nullptr, ast::ReturnClause{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "FusedNodeScanAggregate: expected node pattern");
  const auto top = executor.execute_fused_node_scan_top_k(ast::FusedNodeScanTopK{});
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(top.error(), "FusedNodeScanTopK: expected node pattern");
}

// The limits range from 0 through a few rows to 400, which is more than the 240 Tracks of the test
// graph and so keeps them all. Several queries sort by keys that are not returned. The one with
// count(*) is an aggregate and is not expected to become a top k scan.
const char* const kTopKQueries[] = {
    "MATCH (t:Track) RETURN t.title, t.bpm ORDER BY t.bpm DESC LIMIT 7",
    "MATCH (t:Track) RETURN t.title AS title, t.bpm AS b ORDER BY b, title DESC LIMIT 12",
    "MATCH (t:Track) WHERE t.year > 1991 RETURN t.genre, t.year ORDER BY t.genre, t.year DESC LIMIT 9",
    "MATCH (t) RETURN t.title, t.bpm ORDER BY t.title, t.bpm LIMIT 25",
    "MATCH (t:Track) RETURN t.title ORDER BY t.bpm DESC LIMIT 400",
    "MATCH (t:Track) RETURN t.title, t.bpm ORDER BY t.bpm LIMIT 0",
    "MATCH (:Track) RETURN count(*) AS one ORDER BY one LIMIT 2",
    "MATCH (t:Track) RETURN t.title, t.year ORDER BY t.year DESC, t.title LIMIT 5",
    "MATCH (t:Track) RETURN t.title, t.bpm ORDER BY t.bpm DESC, t.genre, t.title LIMIT 6",
    // Nulls lead or trail the first key, and the ties among them (and among equal years) are
    // broken by text keys that tie again (17 titles, a genre some lack) and by later keys.
    "MATCH (t:Track) RETURN t.title AS title, t.bpm AS b ORDER BY b DESC, title LIMIT 30",
    "MATCH (t:Track) RETURN t.genre, t.title, t.bpm ORDER BY t.genre DESC NULLS LAST, t.title, t.bpm LIMIT 230",
    "MATCH (t:Track) RETURN t.genre, t.title ORDER BY t.genre NULLS FIRST, t.title DESC, t.year LIMIT 40",
    "MATCH (t:Track) RETURN t.title, t.year ORDER BY t.year DESC, t.title DESC, t.genre, t.bpm LIMIT 15",
    "MATCH (t:Track) RETURN t.title, t.bpm ORDER BY t.bpm NULLS FIRST, t.genre DESC, t.title LIMIT 20",
};

// Expects the fused top k of `query` to give the rows of its unfused clauses; false when the
// planner does not fuse `query` (aggregates stay unfused).
bool top_k_gives_unfused_rows(const CypherExecutor& executor, const char* query) {
  SCOPED_TRACE(query);
  const ast::Clause clause = planned_scan_clause(query, "fuse_node_scan_top_k");
  // Reports the query as not fused without failing, which leaves it to the caller whether that is
  // allowed.
  if (!std::holds_alternative<ast::FusedNodeScanTopK>(clause.form)) return false;
  const auto want = run_unfused(executor, query);
  const auto got = run_scan_top_k(executor, query);
  EXPECT_TRUE(want.has_value()) << want.error();
  EXPECT_TRUE(got.has_value()) << got.error();
  // The EXPECTs above do not end the function, so the values may be read only once both results
  // are known to hold one.
  if (want.has_value() && got.has_value()) {
    EXPECT_EQ(got->columns, want->columns);
    // Compared without sorting: rows that tie on all sort keys must also come out in the same
    // order, and be cut at the same place, as in the unfused sort and limit.
    EXPECT_EQ(scan_row_lines(*got), scan_row_lines(*want));
  }
  return true;
}

TEST(FusedNodeScanTopK, GivesTheRowsOfTheUnfusedOrderByAndLimit) {
  const auto nodes = scan_nodes(300, 11);
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Disk}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, nodes, {}, [](DirGraph& graph) { declare_scan_types(graph, 300); });
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
    std::size_t fused = 0;
    for (const char* query : kTopKQueries) fused += top_k_gives_unfused_rows(executor, query) ? 1 : 0;
    // Up to two of the queries may stay unfused; more would mean that the comparison has lost much
    // of its reach.
    EXPECT_GE(fused, std::size(kTopKQueries) - 2);
    const ast::Clause first = planned_scan_clause(kTopKQueries[0], "fuse_node_scan_top_k");
    auto none = std::get<ast::FusedNodeScanTopK>(first.form);
    // Sets the limit by hand, so the executor itself is shown to return no rows for 0 while still
    // naming the columns.
    none.limit = 0;
    const auto empty = executor.execute_fused_node_scan_top_k(none);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->columns, (std::vector<std::string>{"t.title", "t.bpm"}));
  }
}

TEST(FusedNodeScanTopK, TiesBrokenByTextIdsGiveTheUnfusedRows) {
  // Text ids that repeat no order of the nodes, and a bpm that every 13th Track lacks.
  auto nodes = scan_nodes(300, 5);
  // 37 and 300 share no factor, so the 300 ids are distinct: nodes 0, 1, 2 and 9 get h000, h037,
  // h074 and h033. Distinct ids as the last sort key settle every tie, and the padding to three
  // digits makes the text order equal the numeric order.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i].id = Value::string(fmt::format("h{:03}", (i * 37) % 300));
  // The ids have to decide the cut: the 240 Tracks share six years, so the second query's limit of
  // 50 can end among nodes of equal year.
  const char* const queries[] = {
      "MATCH (t:Track) RETURN t.id AS id, t.bpm AS b ORDER BY b DESC, id LIMIT 25",
      "MATCH (t:Track) RETURN t.id AS id, t.year AS y ORDER BY y, id DESC LIMIT 50",
      "MATCH (t:Track) RETURN t.id, t.genre ORDER BY t.genre DESC, t.id LIMIT 230",
  };
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Disk}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, nodes, {}, [](DirGraph& graph) { declare_scan_types(graph, 300); });
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
    // Unlike the test above, this one allows no query to stay unfused.
    for (const char* query : queries) EXPECT_TRUE(top_k_gives_unfused_rows(executor, query)) << query << " is not fused";
  }
}

TEST(FusedNodeScanTopK, AnAnonymousNodeIsBoundAsUnderscoreN) {
  StoredGraph stored(StoredAs::OwnMap, scan_nodes(20), {}, [](DirGraph& graph) { declare_scan_types(graph, 20); });
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoScanParams, std::nullopt);
  ast::FusedNodeScanTopK clause;
  // The RETURN 1 is there to complete the query; just the MATCH is taken from it.
  clause.match_clause = std::get<ast::MatchClause>(cypher::testing::parsed_query("MATCH (:Track) RETURN 1").clauses[0].form);
  // The items refer to `_n`, the name under which the scan binds a node that the pattern leaves
  // without a variable.
  const ast::CypherQuery items = cypher::testing::parsed_query("RETURN id(_n) AS i");
  ASSERT_FALSE(items.clauses.empty());
  clause.return_clause = std::get<ast::ReturnClause>(items.clauses[0].form);
  // The `false` asks for descending order, as the expected rows show.
  clause.sort_keys.push_back({clause.return_clause.items[0].expression, false, ast::NullsPlacement::Last, 0});
  clause.limit = 2;
  const auto got = executor.execute_fused_node_scan_top_k(clause);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Of the nodes 0 to 19 the last is a Venue, because 19 % 5 is 4, so the two highest Tracks are
  // 18 and 17. The binding is printed to show the name `_n` on the row itself.
  EXPECT_EQ(scan_row_lines(*got, true), (ScanLines{"Int64(18) @_n=18", "Int64(17) @_n=17"}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
