/*
 * Joins point probes to the polygons that contain them and checks the resulting pairs of node
 * indexes. The clause tests build an ast::SpatialJoin by hand and run it on three storage kinds,
 * covering the join itself, its remaining predicate, the row budget and errors. Two further tests
 * call execute_spatial_join directly on generated graphs: one compares the join with a brute-force
 * test of all pairs, the other sets the cancel flag before the join starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../match_execution/match_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureNode;
using testing::index_node_types;
using testing::StoredAs;
using testing::StoredGraph;

// Two overlapping squares, a zone without geometry, and probes inside one, inside both, on a
// boundary, outside, with a geometry only and with a point only.
const std::vector<FixtureNode> kJoinNodes = {
    {"Zone", Value::string("a"), Value::string("a"), {{"wkt_geometry", Value::string("POLYGON((0 0,4 0,4 4,0 4,0 0))")}, {"rank", Value::int64(1)}}},
    {"Zone", Value::string("b"), Value::string("b"), {{"wkt_geometry", Value::string("POLYGON((2 2,6 2,6 6,2 6,2 2))")}, {"rank", Value::int64(2)}}},
    {"Zone", Value::string("bare"), Value::string("bare"), {{"colour", Value::string("red")}}},
    {"Spot", Value::string("in_a"), Value::string("in_a"), {{"lat", Value::float64(1)}, {"lon", Value::float64(1)}}},
    {"Spot", Value::string("in_both"), Value::string("in_both"), {{"lat", Value::float64(3)}, {"lon", Value::float64(3)}}},
    {"Spot", Value::string("on_edge"), Value::string("on_edge"), {{"lat", Value::float64(0)}, {"lon", Value::float64(2)}}},
    {"Spot", Value::string("outside"), Value::string("outside"), {{"lat", Value::float64(10)}, {"lon", Value::float64(10)}}},
    {"Spot", Value::string("shape"), Value::string("shape"),
     {{"wkt", Value::string("POLYGON((4.5 4.5,5.5 4.5,5.5 5.5,4.5 5.5,4.5 4.5))")}}},
    {"Blank", Value::string("blank"), Value::string("blank"), {{"colour", Value::string("blue")}}},
};

// Takes the storage kind as its parameter, so the same expectations must hold for all three ways
// of storing the nodes.
class SpatialJoinClause : public ::testing::TestWithParam<StoredAs> {
 protected:
  // Binds containers to z and probes to s, the names that the remainder texts and pairs() rely on.
  // The join runs as a single clause on an empty result set, so its rows come from the graph
  // alone.
  Outcome<ResultSet> join(const std::string& containers, const std::string& probes, ast::SpatialProbeKind kind,
                          std::optional<std::string> remainder = std::nullopt) {
    ast::SpatialJoin clause{.container_var = "z", .probe_var = "s", .container_type = containers,
                            .probe_type = probes, .probe_kind = kind, .remainder = std::nullopt};
    // Without a remainder the clause keeps nullopt and no pair is filtered out after the geometry
    // test.
    if (remainder) clause.remainder = testing::where_predicate(*remainder);
    return executor_.execute_single_clause(ast::Clause{clause}, ResultSet{});
  }
  // Each row as "container>probe" by node index.
  static std::vector<std::string> pairs(const ResultSet& set) {
    // Indexes follow kJoinNodes: zones 0 to 2, spots 3 to 7, the blank node 8. "0>4" therefore
    // says that square a holds in_both.
    std::vector<std::string> out;
    for (const ResultRow& row : set.rows) out.push_back(fmt::format("{}>{}", *row.nodes.get("z"), *row.nodes.get("s")));
    return out;
  }

  // Declaration order matters: executor_ is built from stored_ and params_, so both must come
  // before it.
  StoredGraph stored_{GetParam(), kJoinNodes, {}, index_node_types};
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

TEST_P(SpatialJoinClause, JoinsProbesToTheContainersThatHoldThem) {
  struct Case {
    const char* what;
    const char* containers;
    const char* probes;
    ast::SpatialProbeKind kind;
    std::optional<std::string> remainder;
    std::vector<std::string> rows;  // in production order
  };
  using enum ast::SpatialProbeKind;
  // in_both at (3, 3) lies in both squares and yields 0>4 and 1>4. on_edge at longitude 2,
  // latitude 0 touches the border of square a and joins nothing. For centroids, the shape around
  // (5, 5) lies in square b alone, whose sides run from 2 to 6. The filter z.rank = 1 keeps the
  // rows of square a. A null predicate counts as not true, so z.missing = 1 leaves no rows but is
  // no error.
  const Case cases[] = {
      // in_a once, in_both twice, on_edge only by its envelope, outside never, shape has no point
      {"locations", "Zone", "Spot", Location, std::nullopt, {"0>3", "0>4", "1>4"}},
      // only the geometry's centroid (5, 5) counts: the probes with a point alone are skipped
      {"centroids", "Zone", "Spot", Centroid, std::nullopt, {"1>7"}},
      {"a remainder that is false removes the row", "Zone", "Spot", Location, "z.rank = 1", {"0>3", "0>4"}},
      {"a remainder that is null removes every row", "Zone", "Spot", Location, "z.missing = 1", {}},
      {"containers without geometry", "Blank", "Spot", Location, std::nullopt, {}},
      {"an unknown container type", "Nowhere", "Spot", Location, std::nullopt, {}},
      {"probes without points", "Zone", "Blank", Location, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto set = join(c.containers, c.probes, c.kind, c.remainder);
    ASSERT_TRUE(set.has_value()) << c.what << ": " << set.error();
    // The probes come in their order; the containers of one probe in the tree's.
    for (std::size_t i = 1; i < set->rows.size(); ++i) {
      // Equal neighbours are allowed because a probe inside two containers produces two rows.
      EXPECT_LE(*set->rows[i - 1].nodes.get("s"), *set->rows[i].nodes.get("s")) << c.what;
    }
    std::vector<std::string> rows = pairs(*set);
    // The order of containers within one probe is not pinned down, so the rows are sorted as text
    // and the expected lists must be in text order too.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows) << c.what;
    EXPECT_TRUE(set->columns.empty()) << c.what;
  }
}

TEST_P(SpatialJoinClause, RowsPastTheBudgetFailTheJoin) {
  // GoogleTest creates a new fixture for each test, so a budget set here does not reach the
  // others.
  executor_.budget = std::make_shared<budget::ExecutionBudget>(1);
  // Two pairs pass the filter, 0>3 and 0>4, and the second one goes over the budget of 1.
  auto set = join("Zone", "Spot", ast::SpatialProbeKind::Location, "z.rank = 1");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(),
            "Query produced 2 rows while executing spatial join, exceeding the max_work_units budget of 1. Add a "
            "LIMIT clause or raise max_work_units.");
  // The same join without the filter yields three rows. A budget of exactly 3 admits them, so the
  // limit is inclusive.
  executor_.budget = std::make_shared<budget::ExecutionBudget>(3);
  EXPECT_TRUE(join("Zone", "Spot", ast::SpatialProbeKind::Location).has_value());
}

TEST_P(SpatialJoinClause, AFailingRemainderFailsTheJoin) {
  // The predicate divides by zero. The error must surface instead of being treated as false, which
  // would silently drop rows; its wording is left open.
  auto set = join("Zone", "Spot", ast::SpatialProbeKind::Location, "z.rank / 0 = 1");
  ASSERT_FALSE(set.has_value());
  EXPECT_FALSE(set.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Storages, SpatialJoinClause, ::testing::Values(StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Disk),
                         [](const auto& info) { return std::string(info.param == StoredAs::OwnMap ? "OwnMap" : info.param == StoredAs::Columnar ? "Columnar" : "Disk"); });

// The envelope walk is only a filter: every probe of a grid is joined exactly to the squares
// that hold it strictly inside, as a test of every pair says.
TEST(SpatialJoinGrid, AgreesWithATestOfEveryPair) {
  std::vector<FixtureNode> nodes;
  // Lays out 40 squares of side 2 in 8 columns and 5 rows, 1.5 apart, so neighbours overlap by 0.5
  // and a probe can have several containers. They take the node indexes 0 to 39.
  for (int i = 0; i < 40; ++i) {
    const double x = (i % 8) * 1.5;
    const double y = (i / 8) * 1.5;
    nodes.push_back({"Zone", Value::string(fmt::format("z{}", i)), Value::null(),
                     {{"wkt_geometry", Value::string(fmt::format("POLYGON(({0} {1},{2} {1},{2} {3},{0} {3},{0} {1}))", x, y, x + 2, y + 2))}}});
  }
  for (int i = 0; i < 300; ++i) {
    // The multipliers scatter the probes over longitudes 0 to 12.9 and latitudes 0 to 7.9 in steps
    // of 0.1, identically on each run. Probe 1 lands at longitude 3.7, latitude 5.3, inside zone
    // 26 alone. Some fall exactly on a border, such as probe 0 on the corner of zone 0.
    const double lon = (i * 37 % 130) / 10.0;
    const double lat = (i * 53 % 80) / 10.0;
    nodes.push_back({"Spot", Value::string(fmt::format("s{}", i)), Value::null(), {{"lat", Value::float64(lat)}, {"lon", Value::float64(lon)}}});
  }
  StoredGraph stored(StoredAs::OwnMap, nodes, {}, index_node_types);
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  auto set = executor.execute_spatial_join({.container_var = "z", .probe_var = "s", .container_type = "Zone",
                                            .probe_type = "Spot", .probe_kind = ast::SpatialProbeKind::Location,
                                            .remainder = std::nullopt});
  ASSERT_TRUE(set.has_value()) << set.error();
  // A multiset keeps repeats, so a pair joined twice makes the comparison fail; a set would hide
  // it.
  std::multiset<std::pair<std::uint32_t, std::uint32_t>> joined;
  std::uint32_t last_probe = 0;
  for (const ResultRow& row : set->rows) {
    EXPECT_GE(*row.nodes.get("s"), last_probe) << "rows come in probe order";
    last_probe = *row.nodes.get("s");
    joined.emplace(*row.nodes.get("z"), last_probe);
  }
  std::multiset<std::pair<std::uint32_t, std::uint32_t>> expected;
  // Spots were added after the 40 zones, so their indexes start at 40.
  for (std::uint32_t s = 40; s < nodes.size(); ++s) {
    // Properties are read by position: latitude was stored first and longitude second, and
    // changing that order above would swap the axes here.
    const double lon = nodes[s].properties[1].second.as_float64();
    const double lat = nodes[s].properties[0].second.as_float64();
    for (std::uint32_t z = 0; z < 40; ++z) {
      const double x = (z % 8) * 1.5;
      const double y = (z / 8) * 1.5;
      // Strict comparisons leave out the border. They are exact, since the borders are multiples
      // of 0.5, which a double represents without rounding.
      if (lon > x && lon < x + 2 && lat > y && lat < y + 2) expected.emplace(z, s);
    }
  }
  // Without this, a layout in which no probe hits a square would let two empty results agree.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(joined, expected);
}

// The interrupt check runs after every 2048th probe, so a cancelled join of 2047 probes
// finishes and one of 2048 stops.
TEST(SpatialJoinInterrupt, ACancelledJoinStopsAfterTheProbeStride) {
  for (const int probes : {2047, 2048}) {
    std::vector<FixtureNode> nodes = {
        {"Zone", Value::string("z"), Value::null(), {{"wkt_geometry", Value::string("POLYGON((0 0,4 0,4 4,0 4,0 0))")}}}};
    // These spots have no coordinates and join nothing, yet they still count towards the stride,
    // which keeps the setup cheap.
    for (int i = 0; i < probes; ++i) nodes.push_back({"Spot", Value::int64(i), Value::null(), {}});
    StoredGraph stored(StoredAs::OwnMap, nodes, {}, index_node_types);
    const QueryParams params;
    CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
    const std::atomic<bool> cancel{true};
    // The executor is given the flag's address, so the flag must stay alive until the join
    // returns.
    executor.cancel = &cancel;
    auto set = executor.execute_spatial_join({.container_var = "z", .probe_var = "s", .container_type = "Zone",
                                              .probe_type = "Spot", .probe_kind = ast::SpatialProbeKind::Location,
                                              .remainder = std::nullopt});
    // The shorter run succeeds although the flag is already set, because the loop ends before its
    // first check.
    if (probes == 2047) {
      EXPECT_TRUE(set.has_value()) << probes;
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error(), "Query cancelled");
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
