/*
 * Checks the graph-structure, task-readiness and clustering procedures by running whole CALL
 * queries against small stored graphs. A fixture lists nodes and edges, ProcedureReads stores them
 * and indexes the nodes by type, and its read function sends a query through the session and gives
 * either the result or the executor's own error text. Most checks sit in tables of query and
 * expected cells, compared in row order, so the order in which a procedure gives its rows is part
 * of what is tested.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/structural_procedures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// The result's cells as debug texts, row by row.
std::vector<std::vector<std::string>> procedure_cells(const CypherResult& result) {
  // Cells stay separate here, so a mismatch points to a row and a column. Rows keep the order of
  // the result.
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : result.rows) {
    std::vector<std::string> texts;
    for (const Value& cell : row) texts.push_back(debug_string(cell));
    cells.push_back(std::move(texts));
  }
  return cells;
}

// Reads through the session's read entry; a failure as its executor text.
class ProcedureReads {
 public:
  // The edges of a fixture refer to nodes by their position in this list, so inserting a node in
  // the middle shifts the meaning of the edges after it.
  ProcedureReads(const std::vector<FixtureNode>& nodes, const std::vector<FixtureEdge>& edges,
                 const std::function<void(DirGraph&)>& configure)
      : stored_(StoredAs::OwnMap, nodes, edges, [&](DirGraph& graph) {
          // Registers every node under its type, using its list position as the node number. This
          // happens before configure runs, so a configuration step already finds the type index
          // filled.
          for (std::uint32_t node = 0; node < nodes.size(); ++node) graph.type_indices.push_to_type(nodes[node].type, node);
          configure(graph);
        }) {}

  std::expected<CypherResult, std::string> read(const std::string& text, const session::ExecuteOptions& options = {}) {
    auto outcome = session::execute_read(stored_.graph(), text, options);
    // Moves the result out of the local outcome, which is not used again.
    if (outcome) return std::move(outcome->result);
    // An execution failure is reduced to its bare message, so tests can compare it with the
    // executor's texts directly. A failure of another kind falls through to the general message.
    if (const auto* failed = std::get_if<datatypes::OmError::CypherExecution>(&outcome.error().kind())) {
      return std::unexpected(failed->message);
    }
    return std::unexpected(outcome.error().message());
  }

 private:
  StoredGraph stored_;
};

FixtureNode titled(const char* type, const char* title, std::vector<std::pair<std::string, Value>> properties = {}) {
  // One text fills two fields of the node, and node.title reads it back in the queries, so each
  // row can be recognised by name.
  return {type, Value::string(title), Value::string(title), std::move(properties)};
}

// Two triangles of Node (0-2, 3-5) and the tasks A -> B -> C, C done and D without a status.
class StructuralProcedures : public ::testing::Test {
 protected:
  // Positions 0 to 5 are the Node entries, 6 to 9 the tasks A to D. A NEEDS edge runs from a task
  // to the one it depends on: A needs B, B needs C, and D is joined to nothing.
  ProcedureReads reads{{titled("Node", "n0"), titled("Node", "n1"), titled("Node", "n2"), titled("Node", "n3"),
                        titled("Node", "n4"), titled("Node", "n5"),
                        titled("Task", "A", {{"status", Value::string("todo")}}),
                        titled("Task", "B", {{"status", Value::string("todo")}}),
                        titled("Task", "C", {{"status", Value::string("done")}}), titled("Task", "D")},
                       {{0, 1, "LINK", {}}, {1, 2, "LINK", {}}, {2, 0, "LINK", {}}, {3, 4, "LINK", {}},
                        {4, 5, "LINK", {}}, {5, 3, "LINK", {}}, {6, 7, "NEEDS", {}}, {7, 8, "NEEDS", {}}},
                       [](DirGraph&) {}};
};

TEST_F(StructuralProcedures, RowsUnderTheYieldNames) {
  struct Case {
    std::string query;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> cells;
  };
  // Eccentricity ignores edge direction: C has no outgoing edge but is 2 steps from A. B is ready
  // because C, its one dependency, is done; A waits for B, and C is left out as done itself. Two
  // triangles have 6 connected triples, all closed, so transitivity is 3 * 2 / 6 = 1.0, and six
  // local coefficients of 1.0 sum to 6.0. Without nodes the ratio is 0.0, not NaN.
  const std::vector<Case> cases = {
      {"CALL connected_components({relationship: 'LINK'}) YIELD node, component RETURN node.title, component",
       {"node.title", "component"},
       {{"String(\"n0\")", "Int64(0)"},
        {"String(\"n1\")", "Int64(0)"},
        {"String(\"n2\")", "Int64(0)"},
        {"String(\"n3\")", "Int64(1)"},
        {"String(\"n4\")", "Int64(1)"},
        {"String(\"n5\")", "Int64(1)"}}},
      {"CALL k_core({node_type: 'Node'}) YIELD coreness",
       {"coreness"},
       {{"Int64(2)"}, {"Int64(2)"}, {"Int64(2)"}, {"Int64(2)"}, {"Int64(2)"}, {"Int64(2)"}}},
      {"CALL eccentricity({node_types: ['Task'], connection_types: ['NEEDS']}) YIELD node AS n, eccentricity AS e "
       "RETURN n.title AS t, e",
       {"t", "e"},
       {{"String(\"A\")", "Int64(2)"}, {"String(\"B\")", "Int64(1)"}, {"String(\"C\")", "Int64(2)"},
        {"String(\"D\")", "Int64(0)"}}},
      {"CALL ready_set({node_type: 'Task', relationship: 'NEEDS', done: 'n.status = \"done\"'}) "
       "YIELD node, dependency_count RETURN node.title, dependency_count",
       {"node.title", "dependency_count"},
       {{"String(\"B\")", "Int64(1)"}, {"String(\"D\")", "Int64(0)"}}},  // D's null status: not done
      {"CALL dependency_frontier({node_type: 'Task', relationship: 'NEEDS', done: 'n.status <> \"todo\"'}) "
       "YIELD node RETURN node.title",
       {"node.title"},
       {{"String(\"B\")"}, {"String(\"D\")"}}},
      {"CALL triangle_count({node_type: 'Nothing'}) YIELD triangles, transitivity",
       {"triangles", "transitivity"},
       {{"Int64(0)", "Float64(0.0)"}}},
      {"CALL transitivity({relationship: 'LINK'}) YIELD transitivity AS t, triangles", {"t", "triangles"},
       {{"Float64(1.0)", "Int64(2)"}}},
      {"CALL diameter({node_type: 'Nothing'}) YIELD diameter", {"diameter"}, {{"Int64(0)"}}},
      {"CALL clustering_coefficient({node_type: 'Node'}) YIELD coefficient RETURN sum(coefficient) AS s",
       {"s"},
       {{"Float64(6.0)"}}},
  };
  // The columns are compared apart from the cells, as an alias in YIELD or RETURN changes the
  // names and not the values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = reads.read(c.query);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->columns, c.columns);
    EXPECT_EQ(procedure_cells(*result), c.cells);
  }
}

// Both procedures share the text for a missing predicate, which names ready_set whichever was
// called; the type error further down names the procedure of the query.
TEST_F(StructuralProcedures, ReadySetNeedsADonePredicate) {
  const std::string requires_done =
      "CALL ready_set(): requires a `done` predicate over `n`, e.g. done: 'n.status = \"done\"'";
  ASSERT_EQ(requires_done.size(), 86u);
  for (const char* name : {"ready_set", "dependency_frontier"}) {
    // A predicate of blanks counts as missing, just like an absent key.
    for (const char* done : {"", ", done: '  '"}) {
      // Doubled braces are literal braces to fmt, so this gives, for example, CALL
      // ready_set({relationship: 'NEEDS'}) YIELD node.
      const std::string query = fmt::format("CALL {}({{relationship: 'NEEDS'{}}}) YIELD node", name, done);
      SCOPED_TRACE(query);
      const auto refused = reads.read(query);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), requires_done);
    }
    const auto number = reads.read(fmt::format("CALL {}({{relationship: 'NEEDS', done: 3}}) YIELD node", name));
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(), fmt::format("CALL {}(): config key 'done' takes a String, got Int64", name));
    // The predicate is refused with a text that speaks of `where`, though the key is done. Only
    // the beginning is compared, because what follows is the parser's own explanation.
    const auto unparsable = reads.read(fmt::format("CALL {}({{relationship: 'NEEDS', done: 'n.status = = 1'}}) YIELD node", name));
    ASSERT_FALSE(unparsable);
    EXPECT_TRUE(unparsable.error().starts_with("invalid `where` predicate 'n.status = = 1': ")) << unparsable.error();
  }
  // Every needed key is present, so the refusal can come only from the extra one, and the message
  // has to mention it.
  const auto other_key = reads.read("CALL ready_set({relationship: 'NEEDS', done: 'n.x = 1', edge: 'NEEDS'}) YIELD node");
  ASSERT_FALSE(other_key);
  EXPECT_TRUE(other_key.error().find("edge") != std::string::npos) << other_key.error();
}

// Ties the registry's description to the accepted keys: the names are cut out of the text and
// passed in a real call, so a described parameter that the procedure refuses fails here.
TEST_F(StructuralProcedures, ReadySetTakesEveryParameterItsDescriptionNames) {
  const std::string_view description = find_procedure("ready_set")->description;
  const std::size_t open = description.find("Params: {");
  ASSERT_NE(open, std::string_view::npos) << description;
  // "Params: {" has 9 characters, so the list begins at open + 9, and its length is the distance
  // from there to the closing brace.
  const std::string_view listed = description.substr(open + 9, description.find('}', open) - open - 9);
  // Holds a usable value for each parameter name. When the description gains a name, it needs an
  // entry here, or the check in the loop stops the test.
  const std::map<std::string_view, std::string_view> values = {
      {"node_type", "'Task'"}, {"relationship", "'NEEDS'"}, {"done", "'n.status = \"done\"'"}};
  std::vector<std::string> entries;
  for (const auto part : std::views::split(listed, std::string_view(", "))) {
    const std::string_view name(part.begin(), part.end());
    ASSERT_TRUE(values.contains(name)) << "the description names " << name;
    entries.push_back(fmt::format("{}: {}", name, values.at(name)));
  }
  // Of the three braces on each side, two print one literal brace and the third belongs to the
  // placeholder, so the joined entries end up inside a map literal.
  const auto result = reads.read(fmt::format("CALL ready_set({{{}}}) YIELD node RETURN node.title",
                                             fmt::join(entries, ", ")));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(procedure_cells(*result), (std::vector<std::vector<std::string>>{{"String(\"B\")"}, {"String(\"D\")"}}));
}

// Comparisons with NaN are false, so a point with this value is never within eps of another one
// and ends up as noise unless it is normalised away.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Cities with a spatial configuration (one with a text latitude, one with a UniqueId one),
// a Spot type without one, and Track nodes with numeric properties.
class ClusterProcedure : public ::testing::Test {
 protected:
  // Beside lies about 0.3 m north of Oslo (0.0000027 degrees), within the default eps. Drammen is
  // about 46 km away, within 50,000 m, and Bergen far beyond that. A text latitude is read as a
  // number, a UniqueId one is not; for the Track properties it is the other way round. Spot has
  // the same fields as City but no configuration, so its coordinates are not found.
  ProcedureReads reads{
      {titled("City", "Oslo", {{"latitude", Value::string("59.91")}, {"longitude", Value::float64(10.75)}}),
       titled("City", "Beside", {{"latitude", Value::float64(59.9100027)}, {"longitude", Value::float64(10.75)}}),
       titled("City", "Drammen", {{"latitude", Value::float64(59.74)}, {"longitude", Value::int64(10)}}),
       titled("City", "Bergen", {{"latitude", Value::float64(60.39)}, {"longitude", Value::float64(5.32)}}),
       titled("City", "Odd", {{"latitude", Value::unique_id(59)}, {"longitude", Value::float64(10.75)}}),
       titled("Spot", "Nowhere", {{"latitude", Value::float64(59.91)}, {"longitude", Value::float64(10.75)}}),
       titled("Track", "t0", {{"x", Value::float64(0.0)}, {"u", Value::unique_id(1)}, {"c", Value::float64(5)}}),
       titled("Track", "t1", {{"x", Value::float64(0.4)}, {"u", Value::unique_id(1)}, {"c", Value::float64(5)}}),
       titled("Track", "t2", {{"x", Value::float64(10)}, {"u", Value::unique_id(1)}, {"c", Value::float64(kNoValue)}}),
       titled("Track", "t3", {{"x", Value::string("59.91")}, {"u", Value::unique_id(1)}, {"c", Value::float64(5)}})},
      {},
      [](DirGraph& graph) { graph.spatial_configs.insert_or_assign("City", schema::SpatialConfig{}); }};
};

// The table also fixes the order of the checks: with no bound nodes, the missing MATCH is reported
// even though the method is unknown as well.
TEST_F(ClusterProcedure, RowsAndRefusals) {
  const std::string no_spatial_data =
      "No nodes have spatial data. Either configure spatial fields with set_spatial_config() or provide explicit "
      "'properties' parameter.";
  // The expected value is either the cells or the refusal text, so a case with no rows, as for k:
  // 0, stays distinct from a failure.
  struct Case {
    std::string query;
    std::expected<std::vector<std::vector<std::string>>, std::string> cells;
  };
  const auto rows = [](std::vector<std::vector<std::string>> cells) {
    return std::expected<std::vector<std::vector<std::string>>, std::string>(std::move(cells));
  };
  const auto refusal = [](std::string text) {
    return std::expected<std::vector<std::vector<std::string>>, std::string>(std::unexpected(std::move(text)));
  };
  // UNWIND doubles the rows, so the five cities arrive as ten, and the expected four rows show
  // that a node is clustered once and that Odd is dropped.
  const std::string spatial = "MATCH (c:City) UNWIND [1, 2] AS twice CALL cluster(";
  // A point does not count as its own neighbour: with min_points 1, a lone city is noise (-1), and
  // with 0 it forms its own cluster. A k of 10 over four points gives four clusters, numbered 0 to
  // 3. With max_iterations 0 no assignment round runs and the points stay in cluster 0. In
  // property mode t0 and t1 are 0.4 apart, within eps, and t2 at 10 is noise. A name list may also
  // be given as text, "['x']".
  const std::vector<Case> cases = {
      // Each city once, in order of first appearance; the default eps is half a metre; Odd has
      // no coordinate.
      {spatial + "{min_points: 1}) YIELD node, cluster RETURN node.title, cluster",
       rows({{"String(\"Oslo\")", "Int64(0)"},
             {"String(\"Beside\")", "Int64(0)"},
             {"String(\"Drammen\")", "Int64(-1)"},
             {"String(\"Bergen\")", "Int64(-1)"}})},
      {spatial + "{min_points: 1, eps: 50000}) YIELD cluster AS c RETURN c",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}, {"Int64(-1)"}})},
      {spatial + "{min_points: 9}) YIELD cluster RETURN cluster",
       rows({{"Int64(-1)"}, {"Int64(-1)"}, {"Int64(-1)"}, {"Int64(-1)"}})},
      {spatial + "{min_points: 0}) YIELD cluster RETURN cluster",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(1)"}, {"Int64(2)"}})},
      {spatial + "{method: 'KMeans', k: 2}) YIELD cluster RETURN cluster",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}, {"Int64(1)"}})},
      {spatial + "{method: 'kmeans', k: 0}) YIELD cluster RETURN cluster", rows({})},
      {spatial + "{method: 'kmeans', k: 10}) YIELD cluster RETURN cluster",
       rows({{"Int64(3)"}, {"Int64(2)"}, {"Int64(0)"}, {"Int64(1)"}})},
      {spatial + "{method: 'kmeans', max_iterations: 0}) YIELD cluster RETURN cluster",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}})},
      {spatial + "{method: 'optics'}) YIELD cluster RETURN cluster",
       refusal("Unknown clustering method 'optics'. Available: dbscan, kmeans")},
      // A value of a kind its key does not take is a type error naming the key.
      {spatial + "{eps: 'wide'}) YIELD cluster RETURN cluster",
       refusal("CALL cluster(): config key 'eps' takes a number (Int64 or Float64), got String")},
      {spatial + "{normalize: 1}) YIELD cluster RETURN cluster",
       refusal("CALL cluster(): config key 'normalize' takes a Boolean, got Int64")},
      {spatial + "{properties: 3}) YIELD cluster RETURN cluster",
       refusal("CALL cluster(): config key 'properties' takes a name (String) or a non-empty List of names, got "
               "Int64")},
      {"MATCH (c:Nothing) CALL cluster({method: 'optics'}) YIELD cluster RETURN cluster",
       refusal("cluster() requires a preceding MATCH clause that binds nodes")},
      {"MATCH (s:Spot) CALL cluster() YIELD cluster RETURN cluster", refusal(no_spatial_data)},
      {"MATCH (t:Track) CALL cluster() YIELD cluster RETURN cluster", refusal(no_spatial_data)},
      // Property mode: a text value skips t3, a UniqueId counts.
      {"MATCH (t:Track) CALL cluster({properties: ['x', 'u'], min_points: 1}) YIELD node, cluster "
       "RETURN node.title, cluster",
       rows({{"String(\"t0\")", "Int64(0)"}, {"String(\"t1\")", "Int64(0)"}, {"String(\"t2\")", "Int64(-1)"}})},
      {"MATCH (t:Track) CALL cluster({properties: \"['x']\", min_points: 1}) YIELD cluster RETURN cluster",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(-1)"}})},
      // c is 5 or NaN: only normalising makes every value 0, NaN included.
      {"MATCH (t:Track) CALL cluster({properties: ['c'], min_points: 1}) YIELD cluster RETURN cluster",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(-1)"}, {"Int64(0)"}})},
      {"MATCH (t:Track) CALL cluster({properties: ['c'], min_points: 1, normalize: true}) YIELD cluster RETURN cluster",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}})},
      // Every point coincides: the repeated second centroid stays empty.
      {"MATCH (t:Track) CALL cluster({properties: ['u'], method: 'kmeans', k: 2}) YIELD cluster RETURN cluster",
       rows({{"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}, {"Int64(0)"}})},
      {"MATCH (t:Track) CALL cluster({properties: ['nope']}) YIELD cluster RETURN cluster",
       refusal("No nodes have all required numeric properties: [\"nope\"]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = reads.read(c.query);
    // Refusals are handled first and skip the rest, since reading the value of an expected that
    // holds an error is undefined.
    if (!c.cells) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.cells.error());
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(procedure_cells(*result), *c.cells);
  }
}

TEST_F(ClusterProcedure, YieldsOnlyTheNamedColumnsAndStopsWithTheExecutorText) {
  // The query ends with YIELD, so its columns come from the yield items: cluster alone, without
  // the node column the procedure also offers.
  const auto alone = reads.read("MATCH (c:City) CALL cluster({min_points: 1}) YIELD cluster");
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->columns, std::vector<std::string>{"cluster"});
  session::ExecuteOptions late;
  // Already expired when the query starts, so the result does not depend on how long the
  // clustering takes.
  late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto stopped = reads.read("MATCH (c:City) CALL cluster() YIELD cluster RETURN cluster", late);
  ASSERT_FALSE(stopped);
  // Equality with the constant holds because read returns the bare executor text for this failure.
  EXPECT_EQ(stopped.error(), kQueryTimeoutMessage);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
