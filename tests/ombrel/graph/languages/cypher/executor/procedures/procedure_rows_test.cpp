/*
 * Runs the structural and cluster procedures on small memory graphs and checks the rows they
 * return, their order and their error messages. RowsGraph builds the graph, yields writes the
 * YIELD list, and int_column flattens one result column for comparison. Node bindings and
 * projected values are kept apart in a row, so the tests look at both. The cluster fixture makes
 * an executor for each call, which lets a test change the deadline or the options between calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/storage/backend/backend_fixture.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/cluster_procedure.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/structural_procedures.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using storage::InternedKey;

// Kept at namespace scope so that it outlives the executors built from it.
const QueryParams kNoRowParams;

// A memory graph whose nodes carry the given properties.
class RowsGraph {
 public:
  // Nodes go straight into the backend, so this method also interns the names and adds the node to
  // the type index. The type is interned separately because map_node receives only its text. Ids
  // count up from 0 in order of creation.
  std::uint32_t node(std::string_view type, std::vector<std::pair<std::string, Value>> properties = {}) {
    (void)graph_.interner.get_or_intern(type);
    std::vector<storage::KeyValue> pairs;
    for (auto& [name, value] : properties) pairs.emplace_back(*graph_.interner.get_or_intern(name), std::move(value));
    const std::uint32_t node = *graph_.backend.add_node(
        storage::backend::testing::map_node(type, Value::int64(next_id_++), Value::null(), std::move(pairs)));
    graph_.type_indices.push_to_type(type, node);
    return node;
  }
  void link(std::uint32_t from, std::uint32_t to, std::string_view type = "R") {
    (void)graph_.interner.get_or_intern(type);
    // A failed assertion leaves link alone, and the calling test carries on.
    ASSERT_TRUE(graph_.backend.add_edge(from, to, storage::backend::testing::edge_of(type)));
  }
  dir_graph::DirGraph& graph() { return graph_; }

 private:
  dir_graph::DirGraph graph_;
  std::int64_t next_id_ = 0;
};

std::vector<ast::YieldItem> yields(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<ast::YieldItem> list;
  for (const auto& [name, alias] : items) {
    // A null alias becomes an empty optional, meaning the column keeps its own name.
    list.push_back({name, alias == nullptr ? std::nullopt : std::optional<std::string>(alias)});
  }
  return list;
}

std::vector<std::int64_t> int_column(const std::vector<ResultRow>& rows, std::string_view key) {
  std::vector<std::int64_t> values;
  for (const ResultRow& row : rows) {
    const Value* value = row.projected.get(key);
    // A missing or non-Int64 value shows as -99, which stays distinct from the labels expected
    // here, including -1 for noise, and keeps one entry per row.
    values.push_back(value != nullptr && value->is(datatypes::Kind::Int64) ? value->as_int64() : -99);
  }
  return values;
}

TEST(StructuralProcedureRows, ColumnsFollowTheYieldItems) {
  RowsGraph g;
  std::vector<std::uint32_t> n;
  for (int i = 0; i < 6; ++i) n.push_back(g.node("N"));
  // Links 0, 1, 2 and 3, 4, 5 into two separate directed triangles.
  for (int t = 0; t < 2; ++t) {
    g.link(n[3 * t], n[3 * t + 1]);
    g.link(n[3 * t + 1], n[3 * t + 2]);
    g.link(n[3 * t + 2], n[3 * t]);
  }
  const auto executor = CypherExecutor::with_params(g.graph(), kNoRowParams, std::nullopt);
  const algorithms::NodeTypeNames everything;
  const algorithms::ConnectionKeys any_type;
  const auto run = [&](std::string_view name, const std::vector<ast::YieldItem>& items,
                       const algorithms::NodeTypeNames& types = std::nullopt) {
    const auto rows = run_structural_procedure(executor, StructuralCall{name, types, any_type, nullptr, items});
    // The lambda returns a value, so a fatal assertion cannot be used. A failed call is reported
    // here and yields an empty list, which the size checks then catch. The error text is read only
    // when the expectation fails.
    EXPECT_TRUE(rows) << rows.error();
    return rows.value_or(std::vector<ResultRow>{});
  };

  const auto components = run("connected_components", yields({{"node", nullptr}, {"component", nullptr}}));
  EXPECT_EQ(int_column(components, "component"), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1}));
  ASSERT_EQ(components.size(), 6u);
  EXPECT_EQ(*components[4].nodes.get("node"), n[4]);

  // In a triangle each node has two neighbours, hence coreness 2. Leaving node out of YIELD
  // removes the binding but not the rows.
  const auto cores = run("coreness", yields({{"coreness", nullptr}}));
  EXPECT_EQ(int_column(cores, "coreness"), (std::vector<std::int64_t>(6, 2)));
  for (const ResultRow& row : cores) {
    EXPECT_TRUE(row.nodes.entries.empty());
    EXPECT_EQ(row.projected.entries.size(), 1u);
  }

  const auto eccentricities = run("eccentricity", yields({{"node", "n"}, {"eccentricity", "e"}}));
  ASSERT_EQ(eccentricities.size(), 6u);
  EXPECT_EQ(*eccentricities[0].nodes.get("n"), n[0]);
  // Edges are followed both ways: along the arrows alone the farthest node of a triangle would be
  // 2 steps away, not 1.
  EXPECT_EQ(int_column(eccentricities, "e"), (std::vector<std::int64_t>(6, 1)));

  // Both columns share the alias c without a clash, because the node is bound among the nodes and
  // the coefficient among the projected values.
  const auto coefficients = run("local_clustering_coefficient", yields({{"coefficient", "c"}, {"node", "c"}}));
  ASSERT_EQ(coefficients.size(), 6u);
  EXPECT_EQ(*coefficients[0].projected.get("c"), Value::float64(1.0));
  EXPECT_EQ(*coefficients[0].nodes.get("c"), n[0]);

  // A type that no node has selects nothing, whereas the empty optional used by the calls above
  // selects the whole graph. The single-row procedures still return their one row, filled with
  // zeros.
  const algorithms::NodeTypeNames no_nodes(std::vector<std::string>{"Nope"});
  const auto triangles = run("transitivity", yields({{"transitivity", nullptr}, {"triangles", "t"}}), no_nodes);
  ASSERT_EQ(triangles.size(), 1u);
  EXPECT_EQ(*triangles[0].projected.get("t"), Value::int64(0));
  EXPECT_EQ(*triangles[0].projected.get("transitivity"), Value::float64(0.0));
  EXPECT_EQ(triangles[0].projected.entries.front().first, "transitivity");  // YIELD order
  const auto diameter = run("diameter", yields({{"diameter", nullptr}}), no_nodes);
  ASSERT_EQ(diameter.size(), 1u);
  EXPECT_EQ(*diameter[0].projected.get("diameter"), Value::int64(0));
  EXPECT_EQ(int_column(run("diameter", yields({{"diameter", nullptr}})), "diameter"), (std::vector<std::int64_t>{1}));
}

TEST(StructuralProcedureRows, AlgorithmStopsFailTheCall) {
  RowsGraph g;
  // The two node calls may run in either order, so the edge may point either way; the test does
  // not depend on it.
  g.link(g.node("N"), g.node("N"));
  // The deadline is already a second in the past, so the algorithm has to stop however small the
  // graph is.
  const auto late = CypherExecutor::with_params(g.graph(), kNoRowParams,
                                                std::chrono::steady_clock::now() - std::chrono::seconds(1));
  const algorithms::NodeTypeNames everything;
  const algorithms::ConnectionKeys any_type;
  const auto items = yields({{"node", nullptr}});
  const auto stopped = run_structural_procedure(late, StructuralCall{"eccentricity", everything, any_type, nullptr, items});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), algorithms::algorithm_timeout_err());
  // Sized to the slot bound of the graph so that the set covers its node slots.
  const algorithms::NodeSet nothing_done(g.graph().backend.node_slot_bound());
  const auto ready = run_structural_procedure(late, StructuralCall{"dependency_frontier", everything, any_type,
                                                                   &nothing_done, items});
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), algorithms::algorithm_timeout_err());
}

// The cluster procedure over nodes bound in rows.
class ClusterRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // City has a default configuration and Plain has none. The spatial test shows the difference:
    // City nodes are located by latitude and longitude, while a Plain node with the same
    // properties is left out.
    graph().spatial_configs.insert_or_assign("City", schema::SpatialConfig{});
    schema::SpatialConfig located;
    located.location = std::pair<std::string, std::string>{"lat", "lon"};
    located.geometry = "shape";
    graph().spatial_configs.insert_or_assign("Site", located);
  }

  dir_graph::DirGraph& graph() { return g.graph(); }
  // Each node is bound twice in its row, so the procedure has to remove duplicates within a row as
  // well as between rows.
  ResultSet bound(std::initializer_list<std::uint32_t> nodes) {
    ResultSet set;
    for (const std::uint32_t node : nodes) {
      ResultRow row;
      row.nodes.insert("a", node);
      row.nodes.insert("b", node);  // the same node under a second variable
      set.rows.push_back(row);
    }
    return set;
  }
  std::expected<std::vector<ResultRow>, std::string> cluster(const ClusterOptions& options, const ResultSet& rows,
                                                             const std::vector<ast::YieldItem>& items = yields(
                                                                 {{"node", nullptr}, {"cluster", nullptr}})) {
    // Built on each call so that it picks up the current value of deadline.
    const auto executor = CypherExecutor::with_params(graph(), kNoRowParams, deadline);
    return execute_cluster(executor, options, items, rows);
  }

  RowsGraph g;
  storage::Deadline deadline;
};

TEST_F(ClusterRows, SpatialPointsFromPropertiesTextAndGeometry) {
  const std::uint32_t oslo = g.node("City", {{"latitude", Value::string("59.91")}, {"longitude", Value::float64(10.75)}});
  const std::uint32_t near = g.node("City", {{"latitude", Value::float64(59.9100027)}, {"longitude", Value::int64(11)}});
  const std::uint32_t beside = g.node("City", {{"latitude", Value::float64(59.9100027)}, {"longitude", Value::float64(10.75)}});
  const std::uint32_t unique = g.node("City", {{"latitude", Value::unique_id(59)}, {"longitude", Value::float64(10.75)}});
  const std::uint32_t site = g.node("Site", {{"lat", Value::float64(59.6)}, {"lon", Value::float64(10.75)}});
  const std::uint32_t shaped = g.node("Site", {{"shape", Value::string("POINT(10.75 59.7)")}});
  const std::uint32_t untyped = g.node("Plain", {{"latitude", Value::float64(59.91)}, {"longitude", Value::float64(10.75)}});
  // Eight bindings lead to five rows: the second oslo is a duplicate, unique has a latitude of a
  // kind not taken as a coordinate, and untyped has no spatial configuration. The rows follow
  // first appearance.
  const ResultSet rows = bound({oslo, near, oslo, beside, unique, site, shaped, untyped});
  ClusterOptions options;
  options.min_points = 1;
  const auto tight = cluster(options, rows);  // the default eps: half a metre
  ASSERT_TRUE(tight) << tight.error();
  ASSERT_EQ(tight->size(), 5u);
  // oslo and beside differ by 0.0000027 degrees of latitude, about 0.3 metres, and share a
  // cluster. near lies about 14 km east. With min_points at 1 a lone point is still noise, so a
  // point does not count as its own neighbour.
  EXPECT_EQ(int_column(*tight, "cluster"), (std::vector<std::int64_t>{0, -1, 0, -1, -1}));
  const std::vector<std::uint32_t> order{oslo, near, beside, site, shaped};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(*(*tight)[i].nodes.get("node"), order[i]);
  // The eps for spatial points is in metres. The widest gap in latitude is 0.31 degrees, about 34
  // km, so 50 km joins the five points.
  options.eps = 50'000;
  const auto wide = cluster(options, rows);
  ASSERT_TRUE(wide);
  EXPECT_EQ(int_column(*wide, "cluster"), (std::vector<std::int64_t>{0, 0, 0, 0, 0}));
  options.method = "kmeans";
  options.k = 2;
  const auto means = cluster(options, rows, yields({{"cluster", "c"}}));
  ASSERT_TRUE(means);
  ASSERT_EQ(means->size(), 5u);
  EXPECT_TRUE((*means)[0].nodes.entries.empty());
  EXPECT_EQ((*means)[0].projected.entries.size(), 1u);
  // The first three points lie near latitude 59.91, the last two at 59.6 and 59.7. The latter
  // value comes from the geometry text, which puts longitude first.
  EXPECT_EQ(int_column(*means, "c"), (std::vector<std::int64_t>{0, 0, 0, 1, 1}));  // north and south

  const auto none = cluster(ClusterOptions{}, bound({unique, untyped}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "No nodes have spatial data. Either configure spatial fields with set_spatial_config() or provide "
            "explicit 'properties' parameter.");
}

TEST_F(ClusterRows, PropertyVectorsAndTheirRefusals) {
  const std::uint32_t a = g.node("T", {{"x", Value::float64(0.0)}, {"y", Value::int64(5)}});
  const std::uint32_t b = g.node("T", {{"x", Value::float64(0.1)}, {"y", Value::int64(5)}});
  const std::uint32_t c = g.node("T", {{"x", Value::unique_id(9)}, {"y", Value::int64(5)}});
  const std::uint32_t text = g.node("T", {{"x", Value::string("59.91")}, {"y", Value::int64(5)}});
  const std::uint32_t missing = g.node("T", {{"x", Value::float64(0.0)}});
  // Only a, b and c have numbers for both properties. A unique id counts as a number here, unlike
  // for a latitude, and numeric text is refused, although the spatial path accepts it.
  const ResultSet rows = bound({a, b, c, text, missing});
  ClusterOptions options;
  options.properties = std::vector<std::string>{"x", "y"};
  options.min_points = 1;
  const auto labelled = cluster(options, rows);
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(int_column(*labelled, "cluster"), (std::vector<std::int64_t>{0, 0, -1}));
  options.normalize = true;  // x spans 0 .. 9 and y is constant: 0.1 becomes 0.0111
  // The options object is reused, so normalize stays on for the calls that follow. The scaled
  // distance 0.0111 lies between this eps and the next one, 0.01, which is why a and b first join
  // and then become noise.
  options.eps = 0.02;
  EXPECT_EQ(int_column(*cluster(options, rows), "cluster"), (std::vector<std::int64_t>{0, 0, -1}));
  options.eps = 0.01;
  EXPECT_EQ(int_column(*cluster(options, rows), "cluster"), (std::vector<std::int64_t>{-1, -1, -1}));
  // With no neighbours required each point starts its own cluster, so nothing is noise.
  options.min_points = 0;
  EXPECT_EQ(int_column(*cluster(options, rows), "cluster"), (std::vector<std::int64_t>{0, 1, 2}));
  options.method = "kmeans";
  // Zero clusters give an empty result, not an error.
  options.k = 0;
  EXPECT_EQ(cluster(options, rows)->size(), 0u);
  options.k = 7;
  // Without iterations the three points report cluster 0, and a k above the number of points is
  // accepted.
  options.max_iterations = 0;
  EXPECT_EQ(int_column(*cluster(options, rows), "cluster"), (std::vector<std::int64_t>{0, 0, 0}));

  // No node has the second property, so the call fails and lists the requested names, x included.
  // The quote and backslash in the name check that the message escapes them.
  options.properties = std::vector<std::string>{"x", "say \"hi\\"};
  const auto missing_all = cluster(options, rows);
  ASSERT_FALSE(missing_all);
  EXPECT_EQ(missing_all.error(), "No nodes have all required numeric properties: [\"x\", \"say \\\"hi\\\\\"]");
}

TEST_F(ClusterRows, RefusalsComeInTheirOrder) {
  const std::uint32_t a = g.node("T", {{"x", Value::float64(0.0)}});
  ClusterOptions optics;
  optics.method = "optics";
  // The method is unknown here too, yet the message is about missing rows, so that check comes
  // first.
  const auto empty = cluster(optics, ResultSet{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "cluster() requires a preceding MATCH clause that binds nodes");
  const auto unknown = cluster(optics, bound({a}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown clustering method 'optics'. Available: dbscan, kmeans");
  // Set only now because the two calls above expect other messages. The options below use a known
  // method and a usable node, which leaves the expired deadline as the reason to fail.
  deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  ClusterOptions options;
  options.properties = std::vector<std::string>{"x"};
  const auto late = cluster(options, bound({a}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kQueryTimeoutMessage);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
