/*
 * Runs the procedures for self-loops, parallel edges, duplicate titles or ids and empty properties
 * over one small graph and compares their rows or error text. A shared case table feeds both
 * tests: the first runs it in full on three storage forms, the second reruns the cases that yield
 * rows under guards that stop the run. Nodes are named by their position in the node list, so the
 * same expected rows serve all storage forms.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_defects.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../procedure_rows_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;
using executor::testing::FixtureEdge;
using executor::testing::FixtureNode;
using executor::testing::expect_procedure_outcome;
using executor::testing::StoredAs;
using executor::testing::StoredGraph;

using DefectRunner = RuleRows (*)(const DirGraph&, const CallParams&, std::span<const ast::YieldItem>, RuleGuard);

// Node i is entry i. Node 0 has two L self-loops, node 5 an M self-loop; A titles T, T, T, U,
// (none), V; A ids "a", "b", 5, "5", "c", "a"; B (node 4) shares title T and id "a".
const std::vector<FixtureNode> kDefectNodes = {
    {"A", Value::string("a"), Value::string("T"), {{"p", Value::string("")}}},
    {"A", Value::string("b"), Value::string("T"), {{"p", Value::string(" ")}}},
    {"A", Value::int64(5), Value::string("T"), {{"p", Value::null()}}},
    {"A", Value::string("5"), Value::string("U"), {{"p", Value::int64(0)}}},
    {"B", Value::string("a"), Value::string("T"), {}},
    {"A", Value::string("c"), Value::null(), {{"p", Value::boolean(false)}}},
    {"A", Value::string("a"), Value::string("V"), {{"p", Value::list({})}}},
};
// L pairs by their first edge: (4, 3) three times, (0, 0) twice, (1, 2) twice, (2, 1) once;
// M: (3, 4) twice and the self-loop of 5.
const std::vector<FixtureEdge> kDefectEdges = {
    {4, 3, "L", {}}, {0, 0, "L", {}}, {0, 0, "L", {}}, {1, 2, "L", {}}, {4, 3, "L", {}}, {2, 1, "L", {}},
    {1, 2, "L", {}}, {4, 3, "L", {}}, {5, 5, "M", {}}, {3, 4, "M", {}}, {3, 4, "M", {}},
};

// StoredGraph takes this as its setup step. The type index has to be filled because the procedures
// look types up there and reject an unlisted one. The edge build is asked for on all three storage
// forms, so it must also report success where nothing is on disk.
void index_defect_graph(DirGraph& graph) {
  executor::testing::index_node_types(graph);
  EXPECT_TRUE(graph.ensure_disk_edges_built());
}

// An empty error marks a case that succeeds, so a case with both rows and error empty expects a
// successful run without rows.
struct DefectCase {
  const char* name;
  DefectRunner runner;
  CallParams params;
  std::vector<ast::YieldItem> yields;
  std::vector<std::string> rows;  // when the run succeeds
  std::string error;              // when it fails
};

std::vector<DefectCase> defect_cases() {
  const auto node = yields_of({{"node", ""}});
  // parallel_edges insists on all three columns; leaving out count is an error, not a narrower
  // row.
  const auto pair = yields_of({{"a", ""}, {"b", ""}, {"count", ""}});
  const auto a = Value::string("A");
  const auto b = Value::string("B");
  const auto l = Value::string("L");
  const auto m = Value::string("M");
  const auto p = Value::string("p");
  // Pairs are directed and need at least two edges: over L, (1, 2) is reported with 2, while the
  // single (2, 1) is neither added to it nor listed. Rows follow the first edge of each pair, so
  // (4, 3) leads with its edge at entry 0. Duplicates are sought within one type, so node 4 shares
  // title T with nodes 0 to 2 but is not reported with them. For ids, nodes 0 and 6 share "a",
  // while Int64 5 and the string "5" are different values.
  return {
      {"two self-loops, one row", execute_self_loop, rule_params_of({{"type", a}, {"edge", l}}), node, {"node=0"}, ""},
      {"a self-loop of the asked type only", execute_self_loop, rule_params_of({{"type", a}, {"edge", m}}), node,
       {"node=5"}, ""},
      {"no self-loop in the type", execute_self_loop, rule_params_of({{"type", b}, {"edge", l}}), node, {}, ""},
      {"self_loop without type", execute_self_loop, rule_params_of({{"edge", l}}), node, {},
       "CALL self_loop: missing required parameter 'type'. Use map syntax \u2014 e.g. CALL self_loop({type: 'X'}). "
       "Accepted parameters \u2014 required: [type, edge]."},
      {"self_loop of an unknown type", execute_self_loop, rule_params_of({{"type", Value::string("X")}, {"edge", l}}),
       node, {}, "Type 'X' has no nodes in this graph"},

      {"parallel pairs in the order of their first edge", execute_parallel_edges, rule_params_of({{"edge", l}}), pair,
       {"a=4 b=3 count=Int64(3)", "a=0 b=0 count=Int64(2)", "a=1 b=2 count=Int64(2)"}, ""},
      {"parallel pairs of another type", execute_parallel_edges, rule_params_of({{"edge", m}}), pair,
       {"a=3 b=4 count=Int64(2)"}, ""},
      {"parallel pairs of an unused type", execute_parallel_edges, rule_params_of({{"edge", Value::string("NONE")}}),
       pair, {}, ""},
      {"parallel a under an alias", execute_parallel_edges, rule_params_of({{"edge", m}}),
       yields_of({{"count", "n"}, {"a", "x"}, {"b", ""}}), {"x=3 b=4 n=Int64(2)"}, ""},
      {"parallel without count", execute_parallel_edges, rule_params_of({{"edge", l}}),
       yields_of({{"a", ""}, {"b", ""}}), {}, "CALL parallel_edges: must YIELD 'count'. Got [\"a\", \"b\"]."},
      {"parallel with a numeric edge", execute_parallel_edges, rule_params_of({{"edge", Value::int64(1)}}), pair, {},
       "CALL parallel_edges: parameter 'edge' must be a string, got Int64(1)"},

      {"three shared titles in type-index order", execute_duplicate_title, rule_params_of({{"type", a}}), node,
       {"node=0", "node=1", "node=2"}, ""},
      {"a type of one node has no duplicates", execute_duplicate_title, rule_params_of({{"type", b}}), node, {}, ""},
      {"duplicate_title of an unknown type", execute_duplicate_title, rule_params_of({{"type", Value::string("X")}}),
       node, {}, "Type 'X' has no nodes in this graph"},
      {"duplicate_title without the node column", execute_duplicate_title, rule_params_of({{"type", a}}),
       yields_of({{"node_a", ""}}), {}, "CALL duplicate_title: must YIELD 'node'. Got [\"node_a\"]."},
      {"shared ids; Int64 5 and \"5\" differ", execute_duplicate_id, rule_params_of({{"type", a}}), node,
       {"node=0", "node=6"}, ""},
      {"duplicate_id under an alias", execute_duplicate_id, rule_params_of({{"type", a}}), yields_of({{"node", "n"}}),
       {"n=0", "n=6"}, ""},

      {"empty and Null flagged; blank, 0, false, [] kept", execute_null_property,
       rule_params_of({{"type", a}, {"property", p}}), node, {"node=0", "node=2"}, ""},
      {"an absent property is flagged", execute_null_property, rule_params_of({{"type", b}, {"property", p}}), node,
       {"node=4"}, ""},
      {"null_property without property", execute_null_property, rule_params_of({{"type", a}}), node, {},
       "CALL null_property: missing required parameter 'property'. Use map syntax \u2014 e.g. CALL "
       "null_property({property: 'X'}). Accepted parameters \u2014 required: [type, property]."},
      {"null_property of an unknown type", execute_null_property,
       rule_params_of({{"type", Value::string("X")}, {"property", p}}), node, {}, "Type 'X' has no nodes in this graph"},
  };
}

// The same table must give equal rows from own-map, columnar and disk storage, in the same order.
TEST(StructuralDefects, Table) {
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Disk}) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    StoredGraph fixture(storage, kDefectNodes, kDefectEdges, index_defect_graph);
    // The query scope is held across the whole case loop, so all runs on this storage read inside
    // one open query.
    const auto scope = fixture.graph().backend.begin_query();
    for (const DefectCase& c : defect_cases()) {
      SCOPED_TRACE(c.name);
      // A default guard carries no interrupt, so the run goes on to its own result.
      expect_procedure_outcome(c.runner(fixture.graph(), c.params, c.yields, RuleGuard{}), c.error, c.rows);
    }
  }
}

// A stopped run returns the stop's error in place of the rows, not the part collected so far. The
// graph has few nodes and edges, so the procedures must look at the guard early and not just after
// a large batch of work.
TEST(StructuralDefects, StopBeforeAnyRow) {
  StoredGraph fixture(StoredAs::OwnMap, kDefectNodes, kDefectEdges, index_defect_graph);
  // The flag is already set before the first run, so no second thread or timing is involved.
  const std::atomic<bool> cancelled{true};
  for (const RuleStop& stop : rule_stops(cancelled)) {
    SCOPED_TRACE(stop.name);
    for (const DefectCase& c : defect_cases()) {
      // A case that fails anyway would report its own text, and one without rows has nothing to
      // cut short. The remaining cases are known to return rows, so an error there comes from the
      // stop.
      if (!c.error.empty() || c.rows.empty()) continue;
      SCOPED_TRACE(c.name);
      const RuleRows rows = c.runner(fixture.graph(), c.params, c.yields, RuleGuard(stop.interrupt, nullptr, "rule"));
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error(), stop.expected);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
