/*
 * Runs the procedures for orphan nodes, two-step cycles and missing outgoing or incoming edges
 * over one ten-node graph. The first test goes through a table of calls on each storage kind, and
 * the second separates a listed type without nodes from an unknown one. Runners return rows that
 * refer to graph nodes; these are turned back into positions of the type list before comparing, so
 * expected values don't depend on how a storage numbers its nodes.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/labels.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;

using Runner = std::function<RuleRows(const DirGraph&, const CallParams&, std::span<const ast::YieldItem>, RuleGuard)>;

// Positions, all of type A unless noted:
//   0 self-loop L;  1 only an incoming L (from 2);  2 only an outgoing L;  3 only an outgoing M
//   (to 5);  4 no edge;  5 B;  6 B carrying A as a secondary label, no edge;  7 and 8 L both
//   ways, 7 -> 8 twice and 8 -> 7 twice;  9 L both ways with 5 (of type B).
const std::vector<std::string_view> kStructuralTypes = {"A", "A", "A", "A", "A", "B", "B", "A", "A", "A"};
// The edges between 7 and 8 are doubled in both directions to fix how cycles are counted. Pairing
// each edge with each return edge would give four rows, and the table expects two.
const std::vector<RuleEdge> kStructuralEdges = {{0, 0, "L"}, {2, 1, "L"}, {3, 5, "M"}, {7, 8, "L"}, {8, 7, "L"},
                                                {7, 8, "L"}, {8, 7, "L"}, {9, 5, "L"}, {5, 9, "L"}};

// The graph above, with a listed type Empty without nodes and OWNS recorded from B to Ghost.
struct StructuralGraph : RuleGraph {
  // Builds the plain graph first, then adds what the type and edge lists can't express.
  explicit StructuralGraph(RuleStorage storage) : RuleGraph(storage, kStructuralTypes, kStructuralEdges) {
    // Position 6 has no edge, yet an orphan search over A reports 4 alone. A secondary label
    // therefore doesn't make a node part of the type searched.
    EXPECT_TRUE(dir_graph::add_node_label(graph(), node(6), InternedKey::from_name("A")));
    // Gives Empty an entry in the type index without nodes. Ghost gets no such entry: it appears
    // in the metadata of OWNS and nowhere else, so a lookup of it fails.
    graph().type_indices.entry_or_default("Empty");
    (*graph().connection_type_metadata)["OWNS"] = schema::ConnectionTypeInfo{{"B"}, {"Ghost"}, {}};
  }
};

// Builds the expected rows of the procedures with one output column: one row per position, in the
// given order, under the column's output name.
std::vector<BoundPositions> nodes_at(std::vector<std::uint32_t> positions, const std::string& name = "node") {
  std::vector<BoundPositions> rows;
  for (const std::uint32_t position : positions) rows.push_back({{name, position}});
  return rows;
}

// The table test takes an empty error as success and compares rows; otherwise rows is left empty
// and ignored.
struct RunnerCase {
  const char* name;
  Runner runner;
  CallParams params;
  std::vector<ast::YieldItem> yields;
  std::vector<BoundPositions> rows;  // when the run succeeds
  std::string error;                 // when it fails
};

std::vector<RunnerCase> runner_cases() {
  // An orphan lacks edges on the side asked for, and 'both' is the default. With 'in', nodes 2, 3
  // and 4 have no incoming edge; with 'out', 1 and 4 have no outgoing one. A link_type narrows
  // which edges count, so 3, whose one edge is an M, becomes an orphan for L. For an unused type,
  // all eight A nodes are orphans.
  const auto orphan = execute_orphan_node;
  // Both ends must be of the type asked for, so 9 and 5 form no cycle for A or B. A row comes from
  // an edge leaving the lower index, which gives two rows for the two edges from 7 to 8 and none
  // for the way back. The self-loop of 0 is not a cycle. Under one shared alias, node_b is bound
  // last and replaces node_a, leaving 8.
  const auto cycle = execute_cycle_2step;
  // For L this reports 1, 3 and 4. Position 9 is satisfied by its edge to 5, so the type at the
  // other end doesn't matter. The direction check runs before the type lookup: Ghost, unknown to
  // the index, gets the mismatch text and not the message about missing nodes.
  const auto required = execute_missing_required_edge;
  // The mirror image of the outgoing rule, giving 2, 3 and 4 for L. Ghost is a recorded target of
  // OWNS and passes the direction check here, so the type lookup is what rejects it.
  const auto inbound = execute_missing_inbound_edge;
  const auto node = yields_of({{"node", ""}});
  const auto pair = yields_of({{"node_a", ""}, {"node_b", ""}});
  const auto a = Value::string("A");
  const auto l = Value::string("L");
  return {
      {"orphan: self-loops and incoming-only nodes are not orphans", orphan, rule_params_of({{"type", a}}), node,
       nodes_at({4}), ""},
      {"orphan 'both'", orphan, rule_params_of({{"type", a}, {"direction", Value::string("both")}}), node,
       nodes_at({4}), ""},
      {"orphan 'in'", orphan, rule_params_of({{"type", a}, {"direction", Value::string("in")}}), node,
       nodes_at({2, 3, 4}), ""},
      {"orphan 'out'", orphan, rule_params_of({{"type", a}, {"direction", Value::string("out")}}), node,
       nodes_at({1, 4}), ""},
      {"orphan link_type", orphan, rule_params_of({{"type", a}, {"link_type", l}}), node, nodes_at({3, 4}), ""},
      {"orphan link_type 'out'", orphan,
       rule_params_of({{"type", a}, {"link_type", l}, {"direction", Value::string("out")}}), node,
       nodes_at({1, 3, 4}), ""},
      {"orphan unknown link_type", orphan, rule_params_of({{"type", a}, {"link_type", Value::string("NONE")}}), node,
       nodes_at({0, 1, 2, 3, 4, 7, 8, 9}), ""},
      {"orphan aliased", orphan, rule_params_of({{"type", a}}), yields_of({{"node", "n"}}), nodes_at({4}, "n"), ""},
      {"orphan 'IN'", orphan, rule_params_of({{"type", a}, {"direction", Value::string("IN")}}), node, {},
       "CALL orphan_node: invalid direction 'IN'. Use 'in', 'out', or 'both'."},
      {"orphan null direction", orphan, rule_params_of({{"type", a}, {"direction", Value::null()}}), node, {},
       "CALL orphan_node: parameter 'direction' must be a string, got Null"},
      {"orphan numeric link_type", orphan, rule_params_of({{"type", a}, {"link_type", Value::int64(1)}}), node, {},
       "CALL orphan_node: parameter 'link_type' must be a string, got Int64(1)"},
      {"orphan without type", orphan, {}, node, {},
       "CALL orphan_node: missing required parameter 'type'. Use map syntax \u2014 e.g. CALL orphan_node({type: "
       "'X'}). Accepted parameters \u2014 required: [type], optional: [link_type, direction]."},
      {"orphan without node column", orphan, rule_params_of({{"type", a}}), {}, {},
       "CALL orphan_node: must YIELD 'node'. Got []."},

      {"cycle: one row per a->b edge, lower index first", cycle, rule_params_of({{"type", a}, {"edge", l}}), pair,
       {{{"node_a", 7}, {"node_b", 8}}, {{"node_a", 7}, {"node_b", 8}}}, ""},
      {"cycle of another connection type", cycle, rule_params_of({{"type", a}, {"edge", Value::string("M")}}), pair,
       {}, ""},
      {"cycle of an unknown connection type", cycle,
       rule_params_of({{"type", a}, {"edge", Value::string("NONE")}}), pair, {}, ""},
      {"cycle over B: its peer 9 is of another type", cycle,
       rule_params_of({{"type", Value::string("B")}, {"edge", l}}), pair, {}, ""},
      {"cycle under one alias keeps node_b", cycle, rule_params_of({{"type", a}, {"edge", l}}),
       yields_of({{"node_a", "x"}, {"node_b", "x"}}), {{{"x", 8}}, {{"x", 8}}}, ""},
      {"cycle yielding node_a only", cycle, rule_params_of({{"type", a}, {"edge", l}}), yields_of({{"node_a", ""}}),
       {}, "CALL cycle_2step: must YIELD 'node_b'. Got [\"node_a\"]."},
      {"cycle without edge", cycle, rule_params_of({{"type", a}}), pair, {},
       "CALL cycle_2step: missing required parameter 'edge'. Use map syntax \u2014 e.g. CALL cycle_2step({edge: "
       "'X'}). Accepted parameters \u2014 required: [type, edge]."},

      {"missing outgoing: incoming-only reported, self-loop satisfies", required,
       rule_params_of({{"type", a}, {"edge", l}}), node, nodes_at({1, 3, 4}), ""},
      {"missing incoming: self-loop satisfies", inbound, rule_params_of({{"type", a}, {"edge", l}}), node,
       nodes_at({2, 3, 4}), ""},
      {"missing outgoing of an unknown connection type", required,
       rule_params_of({{"type", a}, {"edge", Value::string("NONE")}}), node, nodes_at({0, 1, 2, 3, 4, 7, 8, 9}), ""},
      {"missing outgoing, aliased", required, rule_params_of({{"type", a}, {"edge", l}}),
       yields_of({{"rule", ""}, {"node", "n"}}), nodes_at({1, 3, 4}, "n"), ""},
      {"missing outgoing on the target side, before the type lookup", required,
       rule_params_of({{"type", Value::string("Ghost")}, {"edge", Value::string("OWNS")}}), node, {},
       "DirectionMismatch in CALL missing_required_edge: 'OWNS' flows [\"B\"] \u2192 [\"Ghost\"] \u2014 'Ghost' is on "
       "the target side. Use missing_inbound_edge with the same parameters instead."},
      {"missing incoming on the source side", inbound,
       rule_params_of({{"type", Value::string("B")}, {"edge", Value::string("OWNS")}}), node, {},
       "DirectionMismatch in CALL missing_inbound_edge: 'OWNS' flows [\"B\"] \u2192 [\"Ghost\"] \u2014 'B' is on the "
       "source side. Use missing_required_edge with the same parameters instead."},
      {"missing incoming, a target type passes", inbound,
       rule_params_of({{"type", Value::string("Ghost")}, {"edge", Value::string("OWNS")}}), node, {},
       "Type 'Ghost' has no nodes in this graph"},
      {"missing outgoing without the node column", required, rule_params_of({{"type", a}, {"edge", l}}),
       yields_of({{"rule", ""}}), {}, "CALL missing_required_edge: must YIELD 'node'. Got [\"rule\"]."},
      {"missing incoming with a numeric type", inbound, rule_params_of({{"type", Value::int64(3)}, {"edge", l}}), node,
       {}, "CALL missing_inbound_edge: parameter 'type' must be a string, got Int64(3)"},
  };
}

// Row order is part of the expectation, as are repeated rows.
TEST(StructuralRunners, Table) {
  for (const RuleStorage storage : kRuleStorages) {
    SCOPED_TRACE(rule_storage_name(storage));
    StructuralGraph fixture(storage);
    // Opened before the first run and held until the last case, so the reads of this storage share
    // one query.
    const auto scope = fixture.graph().backend.begin_query();
    for (const RunnerCase& c : runner_cases()) {
      SCOPED_TRACE(c.name);
      const RuleRows rows = c.runner(fixture.graph(), c.params, c.yields, RuleGuard{});
      if (!c.error.empty()) {
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error(), c.error);
        // A failed result holds no rows, so the dereference below must be skipped.
        continue;
      }
      ASSERT_TRUE(rows.has_value()) << rows.error();
      EXPECT_EQ(bound_positions(fixture, *rows), c.rows);
    }
  }
}

// All four runners must tell the two situations apart in the same way: a listed type without nodes
// succeeds with no rows, and an unlisted one fails.
TEST(StructuralRunners, TypesOutsideTheIndex) {
  StructuralGraph fixture(RuleStorage::Memory);
  const auto node = yields_of({{"node", ""}});
  const auto pair = yields_of({{"node_a", ""}, {"node_b", ""}});
  const struct {
    const char* name;
    Runner runner;
    // Holds a reference, so node and pair above have to outlive the table.
    const std::vector<ast::YieldItem>& yields;
  } runners[] = {{"orphan_node", execute_orphan_node, node},
                 {"cycle_2step", execute_cycle_2step, pair},
                 {"missing_required_edge", execute_missing_required_edge, node},
                 {"missing_inbound_edge", execute_missing_inbound_edge, node}};
  for (const auto& r : runners) {
    SCOPED_TRACE(r.name);
    // The same parameters go to all runners. orphan_node has no parameter named edge, and its
    // success here shows that an extra key is ignored.
    const auto empty = r.runner(fixture.graph(), rule_params_of({{"type", Value::string("Empty")}, {"edge", Value::string("L")}}),
                                r.yields, RuleGuard{});
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty()) << "a listed type without nodes";
    // The graph has type A, and the small letter alone makes this name unknown, since type names
    // match exactly.
    const auto unknown = r.runner(fixture.graph(), rule_params_of({{"type", Value::string("a")}, {"edge", Value::string("L")}}),
                                  r.yields, RuleGuard{});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Type 'a' has no nodes in this graph");
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
