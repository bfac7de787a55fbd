/*
 * Runs the procedures that report broken inverse, transitivity, cardinality and endpoint-type
 * rules over one hand-built graph. Four builders supply the cases; Table joins them, runs the
 * successful ones twice on each storage and compares the rows as text. The other two tests reuse
 * these runners with a RuleGuard that stops them, by interrupt or by work budget. Guard also
 * drives the helper scans that take the guard by reference, to show that they pass a stop on as an
 * error.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/ontology_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_ontology.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_support.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;
using OntologyRunner =
    std::function<RuleRows(const DirGraph&, const CallParams&, std::span<const ast::YieldItem>, RuleGuard)>;

// Positions and edges:
//   OWNS 0 -> 1 answered by OWNED_BY 1 -> 0; OWNS 2 -> 3 twice, unanswered; a lone OWNED_BY
//   3 -> 4; OWNS 5 -> 1 from an Employee carrying Person as a secondary label.
//   KNOWS 6 <-> 7, 6 -> 8 one way, and a self-loop on 8.
//   LINKS 9 -> 10 -> 11 with a self-loop on 10; 12 -> 13 -> 14 closed by 12 -> 14; 15 <-> 16;
//   17 -> 18, 17 -> 19, 18 -> 20, 19 -> 20, 19 -> 21.
const std::vector<std::string_view> kOntologyRuleTypes = {
    "Person", "Thing", "Person", "Thing", "Person", "Employee", "X", "X", "X", "X", "X",
    "X",      "X",     "X",      "X",     "X",      "X",        "X", "X", "X", "X", "X"};
// 2 -> 3 is listed twice on purpose: parallel edges are not merged, so that pair yields two rows
// in the edge checks and a count of 2 in the cardinality check.
const std::vector<RuleEdge> kOntologyRuleEdges = {
    {0, 1, "OWNS"},    {1, 0, "OWNED_BY"}, {2, 3, "OWNS"},   {2, 3, "OWNS"},   {3, 4, "OWNED_BY"},
    {5, 1, "OWNS"},    {6, 7, "KNOWS"},    {7, 6, "KNOWS"},  {6, 8, "KNOWS"},  {8, 8, "KNOWS"},
    {9, 10, "LINKS"},  {10, 11, "LINKS"},  {10, 10, "LINKS"}, {12, 13, "LINKS"}, {13, 14, "LINKS"},
    {12, 14, "LINKS"}, {15, 16, "LINKS"},  {16, 15, "LINKS"}, {17, 18, "LINKS"}, {17, 19, "LINKS"},
    {18, 20, "LINKS"}, {19, 20, "LINKS"},  {19, 21, "LINKS"}};

// The graph above, with an ontology in which Person is_a Agent: the runners never read it.
struct OntologyRuleGraph : RuleGraph {
  // Node 5 keeps Employee as its main type and gains Person as an extra label. That separates
  // checks on the main type from checks on any label: the cardinality cases for Person never list
  // node 5, and the domain case reports it.
  explicit OntologyRuleGraph(RuleStorage storage) : RuleGraph(storage, kOntologyRuleTypes, kOntologyRuleEdges) {
    EXPECT_TRUE(dir_graph::add_node_label(graph(), node(5), InternedKey::from_name("Person")));
    ontology::OntologyStore store;
    // The subscript creates an empty Agent class, so the parent named on the next line exists in
    // the store.
    store.classes["Agent"];
    store.classes["Person"].is_a = "Agent";
    graph().ontology = std::make_shared<const ontology::OntologyStore>(store);
  }
};

// Each row as "name=position" per node binding, then "name=value" per projected value.
std::vector<std::string> row_texts(const RuleGraph& fixture, const std::vector<ResultRow>& rows) {
  std::vector<std::string> texts;
  for (const ResultRow& row : rows) {
    std::string text;
    // Puts a space before each part but the first, giving for example "a=2 b=3".
    const auto add = [&](std::string part) { text += (text.empty() ? "" : " ") + part; };
    // Node bindings are written before projected values whatever the YIELD order: yielding count
    // as n and then node as who still gives "who=4 n=Int64(0)".
    for (const auto& [name, node] : row.nodes.entries) add(fmt::format("{}={}", name, fixture.position(node)));
    for (const auto& [name, value] : row.projected.entries) add(fmt::format("{}={}", name, datatypes::debug_string(value)));
    texts.push_back(std::move(text));
  }
  return texts;
}

// A non-empty error marks a case that must fail, and its rows are then not looked at. With an
// empty error the run must succeed, and empty rows mean that nothing is reported.
struct OntologyRuleCase {
  const char* name;
  OntologyRunner runner;
  CallParams params;
  std::vector<ast::YieldItem> yields;
  std::vector<std::string> rows{};  // when the run succeeds
  std::string error{};              // when it fails
  bool any_order = false;           // rows of one node follow its storage's edge order
};

// Makes String parameters only; cases that need numbers or mixed kinds go through rule_params_of.
CallParams texts_of(std::vector<std::pair<std::string, std::string>> pairs) {
  CallParams params;
  for (auto& [key, text] : pairs) params.insert(key, Value::string(text));
  return params;
}

// Each rel_a edge a -> b needs a rel_b edge b -> a. 0 -> 1 is answered by 1 -> 0. 5 -> 1 is
// reported because node 1 points back to 0 and not to 5. 3 -> 4 is a rel_b edge, so it is never a
// candidate itself.
std::vector<OntologyRuleCase> inverse_cases() {
  const auto inverse = execute_inverse_violation;
  const auto ab = yields_of({{"a", ""}, {"b", ""}});
  // With KNOWS as its own inverse, 8 -> 8 answers itself and 6 -> 8 lacks 8 -> 6. When a and b
  // share the alias x, the later binding replaces the earlier one, so 2 -> 3 is shown as x=3.
  // Unknown relationship names are no error: they just match no edge.
  return {
      {"an unanswered OWNS, not a lone OWNED_BY; parallel edges twice", inverse,
       texts_of({{"rel_a", "OWNS"}, {"rel_b", "OWNED_BY"}}), ab, {"a=2 b=3", "a=2 b=3", "a=5 b=1"}},
      {"symmetric: mutual pairs and self-loops are silent", inverse, texts_of({{"rel_a", "KNOWS"}, {"rel_b", "KNOWS"}}),
       ab, {"a=6 b=8"}},
      {"an unknown rel_b reports every rel_a edge", inverse, texts_of({{"rel_a", "OWNS"}, {"rel_b", "NONE"}}), ab,
       {"a=0 b=1", "a=2 b=3", "a=2 b=3", "a=5 b=1"}},
      {"an unknown rel_a reports nothing", inverse, texts_of({{"rel_a", "NONE"}, {"rel_b", "OWNS"}}), ab, {}},
      {"a and b under one alias keep b", inverse, texts_of({{"rel_a", "OWNS"}, {"rel_b", "OWNED_BY"}}),
       yields_of({{"a", "x"}, {"b", "x"}}), {"x=3", "x=3", "x=1"}},
      {"without rel_b", inverse, texts_of({{"rel_a", "OWNS"}}), ab, {},
       "CALL inverse_violation: missing required parameter 'rel_b'. Use map syntax \u2014 e.g. CALL "
       "inverse_violation({rel_b: 'X'}). Accepted parameters \u2014 required: [rel_a, rel_b]."},
      {"a numeric rel_a", inverse, rule_params_of({{"rel_a", Value::int64(1)}, {"rel_b", Value::string("X")}}), ab, {},
       "CALL inverse_violation: parameter 'rel_a' must be a string, got Int64(1)"},
      {"without b", inverse, texts_of({{"rel_a", "OWNS"}, {"rel_b", "OWNED_BY"}}), yields_of({{"a", ""}}), {},
       "CALL inverse_violation: must YIELD 'b'. Got [\"a\"]."},
  };
}

// A chain a -> b -> c is reported when there is no edge a -> c. 9 -> 10 -> 11 lacks 9 -> 11, while
// 12 -> 14 closes the chain through 13. 15 -> 16 -> 15 stays silent although 15 has no self-loop,
// so chains that return to their start are left out.
std::vector<OntologyRuleCase> transitivity_cases() {
  const auto transitive = execute_transitivity_violation;
  const auto abc = yields_of({{"a", ""}, {"b", ""}, {"c", ""}});
  // Node 20 is reached from 17 through both 18 and 19, and each middle node gives its own row. The
  // three rows of node 17 may come in another order on another storage, so the cases that list
  // them set any_order.
  return {
      {"open chains only; closed ones, back-and-forth pairs and self-loops are silent", transitive,
       texts_of({{"rel", "LINKS"}}), abc,
       {"a=9 b=10 c=11", "a=17 b=18 c=20", "a=17 b=19 c=20", "a=17 b=19 c=21"}, "", true},
      {"aliased", transitive, texts_of({{"rel", "LINKS"}}), yields_of({{"a", "p"}, {"b", "q"}, {"c", "r"}}),
       {"p=9 q=10 r=11", "p=17 q=18 r=20", "p=17 q=19 r=20", "p=17 q=19 r=21"}, "", true},
      {"an unknown relationship", transitive, texts_of({{"rel", "NONE"}}), abc, {}},
      {"without rel", transitive, {}, abc, {},
       "CALL transitivity_violation: missing required parameter 'rel'. Use map syntax \u2014 e.g. CALL "
       "transitivity_violation({rel: 'X'}). Accepted parameters \u2014 required: [rel]."},
      {"without c", transitive, texts_of({{"rel", "LINKS"}}), yields_of({{"a", ""}, {"b", ""}}), {},
       "CALL transitivity_violation: must YIELD 'c'. Got [\"a\", \"b\"]."},
  };
}

// The nodes whose main type is Person are 0, 2 and 4, with 1, 2 and 0 outgoing OWNS edges. A node
// is reported when its count is below min or above max, and the row carries that count.
std::vector<OntologyRuleCase> cardinality_cases() {
  const auto cardinality = execute_cardinality_violation;
  const auto counted = yields_of({{"node", ""}, {"count", ""}});
  // Adds the type and edge shared by most cases to the given bounds, so callers must pass min and
  // max only.
  const auto owns = [](std::vector<std::pair<std::string, Value>> bounds) {
    bounds.emplace_back("type", Value::string("Person"));
    bounds.emplace_back("edge", Value::string("OWNS"));
    return rule_params_of(std::move(bounds));
  };
  // Bounds are cut to whole numbers and negative ones become 0. With min 2.7 taken as 2, node 2
  // with its two edges passes; uncut, it would be reported. With max -3 taken as 0, node 4 passes
  // with its count of 0. An unknown edge name counts as zero edges everywhere, but an unknown type
  // is an error.
  return {
      {"min 1", cardinality, owns({{"min", Value::int64(1)}}), counted, {"node=4 count=Int64(0)"}},
      {"max 0", cardinality, owns({{"max", Value::int64(0)}}), counted,
       {"node=0 count=Int64(1)", "node=2 count=Int64(2)"}},
      {"max -3 as 0", cardinality, owns({{"max", Value::int64(-3)}}), counted,
       {"node=0 count=Int64(1)", "node=2 count=Int64(2)"}},
      {"max 1.9 as 1", cardinality, owns({{"max", Value::float64(1.9)}}), counted, {"node=2 count=Int64(2)"}},
      {"min -5 as 0", cardinality, owns({{"min", Value::int64(-5)}}), counted, {}},
      {"min 2.7 as 2", cardinality, owns({{"min", Value::float64(2.7)}}), counted,
       {"node=0 count=Int64(1)", "node=4 count=Int64(0)"}},
      {"min 1 and max 1: parallel edges count twice", cardinality,
       owns({{"min", Value::int64(1)}, {"max", Value::int64(1)}}), counted,
       {"node=2 count=Int64(2)", "node=4 count=Int64(0)"}},
      {"neither bound", cardinality, owns({}), counted, {}},
      {"a text max is no upper bound", cardinality, owns({{"min", Value::int64(1)}, {"max", Value::string("1")}}),
       counted, {"node=4 count=Int64(0)"}},
      {"min 1 on an unknown edge reports every node", cardinality,
       rule_params_of({{"type", Value::string("Person")}, {"edge", Value::string("NONE")}, {"min", Value::int64(1)}}),
       counted, {"node=0 count=Int64(0)", "node=2 count=Int64(0)", "node=4 count=Int64(0)"}},
      {"aliased", cardinality, owns({{"min", Value::int64(1)}}), yields_of({{"count", "n"}, {"node", "who"}}),
       {"who=4 n=Int64(0)"}},
      {"an unknown type", cardinality,
       rule_params_of({{"type", Value::string("Nobody")}, {"edge", Value::string("OWNS")}}), counted, {},
       "Type 'Nobody' has no nodes in this graph"},
      {"without count", cardinality, owns({}), yields_of({{"node", ""}}), {},
       "CALL cardinality_violation: must YIELD 'count'. Got [\"node\"]."},
      {"without edge", cardinality, rule_params_of({{"type", Value::string("Person")}}), counted, {},
       "CALL cardinality_violation: missing required parameter 'edge'. Use map syntax \u2014 e.g. CALL "
       "cardinality_violation({edge: 'X'}). Accepted parameters \u2014 required: [type, edge], optional: [min, "
       "max]."},
  };
}

// The domain check looks at the source of each edge and the range check at its target. Both
// compare the main type by exact name: extra labels, parent classes and different letter case do
// not satisfy them.
std::vector<OntologyRuleCase> endpoint_type_cases() {
  const auto domain = execute_type_domain_violation;
  const auto range = execute_type_range_violation;
  const auto ends = yields_of({{"source", ""}, {"target", ""}});
  // The key decides which check the parameters fit, expected_source for domain and expected_target
  // for range; the edge is fixed to OWNS.
  const auto expected = [](std::string key, std::string type) {
    return texts_of({{"edge", "OWNS"}, {std::move(key), std::move(type)}});
  };
  // These rows need no any_order: node 2 is the only source with more than one OWNS edge, and its
  // two rows read the same.
  const std::vector<std::string> every_owns = {"source=0 target=1", "source=2 target=3", "source=2 target=3",
                                               "source=5 target=1"};
  // The sources are Person, Person, Person and Employee, so expecting Person reports 5 -> 1 alone.
  // The targets 1 and 3 are both Thing, so the range check for Thing finds nothing, even on the
  // edge whose source is wrong.
  return {
      {"a secondary label does not count", domain, expected("expected_source", "Person"), ends, {"source=5 target=1"}},
      {"a parent class of the real type is still reported", domain, expected("expected_source", "Agent"), ends,
       every_owns},
      {"a misspelt type reports every edge", domain, expected("expected_source", "person"), ends, every_owns},
      {"the range ignores a wrong source", range, expected("expected_target", "Thing"), ends, {}},
      {"wrong targets", range, expected("expected_target", "Person"), ends, every_owns},
      {"an unknown edge", range, texts_of({{"edge", "NONE"}, {"expected_target", "Person"}}), ends, {}},
      {"under aliases", domain, expected("expected_source", "Person"), yields_of({{"target", "t"}, {"source", "s"}}),
       {"s=5 t=1"}},
      {"without expected_source", domain, texts_of({{"edge", "OWNS"}}), ends, {},
       "CALL type_domain_violation: missing required parameter 'expected_source'. Use map syntax \u2014 e.g. CALL "
       "type_domain_violation({expected_source: 'X'}). Accepted parameters \u2014 required: [edge, "
       "expected_source]."},
      {"without source", range, expected("expected_target", "Thing"), yields_of({{"target", ""}}), {},
       "CALL type_range_violation: must YIELD 'source'. Got [\"target\"]."},
  };
}

TEST(OntologyRunners, Table) {
  std::vector<OntologyRuleCase> cases;
  // Elements of a braced list are const, so each part is copied first and the cases are then moved
  // out of that copy.
  for (auto part : {inverse_cases(), transitivity_cases(), cardinality_cases(), endpoint_type_cases()}) {
    for (auto& c : part) cases.push_back(std::move(c));
  }
  for (const RuleStorage storage : kRuleStorages) {
    SCOPED_TRACE(rule_storage_name(storage));
    OntologyRuleGraph fixture(storage);
    // Keeps one query scope open for all runs on this storage; it ends before the fixture is
    // destroyed because it is declared after it.
    const auto scope = fixture.graph().backend.begin_query();
    for (const OntologyRuleCase& c : cases) {
      SCOPED_TRACE(c.name);
      const RuleRows rows = c.runner(fixture.graph(), c.params, c.yields, RuleGuard{});
      // Failing cases end here, so the row comparisons below only see runs that must succeed.
      if (!c.error.empty()) {
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error(), c.error);
        continue;
      }
      ASSERT_TRUE(rows.has_value()) << rows.error();
      std::vector<std::string> texts = row_texts(fixture, *rows);
      const RuleRows again = c.runner(fixture.graph(), c.params, c.yields, RuleGuard{});
      ASSERT_TRUE(again.has_value());
      // Compared before any sorting: even a case marked any_order must give the same order twice
      // on the same storage. Its order may differ between storages only.
      EXPECT_EQ(row_texts(fixture, *again), texts) << "the same order on every run";
      if (c.any_order) std::sort(texts.begin(), texts.end());
      // The case is const and is used again for the next storage, so a copy is sorted.
      std::vector<std::string> expected = c.rows;
      if (c.any_order) std::sort(expected.begin(), expected.end());
      EXPECT_EQ(texts, expected);
    }
  }
}

// Runs each walk twice, first with a guard that must stop it and then with a plain one that must
// let it finish. The second run shows that the error in the first came from the guard and not from
// the parameters.
TEST(OntologyRunners, Guard) {
  OntologyRuleGraph fixture(RuleStorage::Memory);
  const DirGraph& graph = fixture.graph();
  ontology::RelationshipDecl owns;
  owns.required_properties = {"since"};
  const auto ab = yields_of({{"a", ""}, {"b", ""}});
  const auto ends = yields_of({{"source", ""}, {"target", ""}});
  // Adapts a runner, which takes its guard by value, to the shape of the helper scans, which take
  // it by reference. The runner, parameters and yields are copied into the closure, but the graph
  // is held by reference, so the fixture must outlive the walks. Rows are dropped, since only the
  // error text matters here.
  const auto runner = [&graph](OntologyRunner run, CallParams params, std::vector<ast::YieldItem> yields) {
    return [run, params, yields, &graph](RuleGuard& guard) -> std::string {
      const RuleRows rows = run(graph, params, yields, guard);
      return rows ? "" : rows.error();
    };
  };
  // The name serves as the trace label and also as the guard's procedure name. All walks are held
  // to the same stop text, so that text cannot depend on the name.
  const struct {
    const char* name;
    std::function<std::string(RuleGuard&)> run;  // the stop text, or "" when it ran through
  } walks[] = {
      {"inverse_violation", runner(execute_inverse_violation, texts_of({{"rel_a", "OWNS"}, {"rel_b", "OWNED_BY"}}), ab)},
      {"transitivity_violation",
       runner(execute_transitivity_violation, texts_of({{"rel", "LINKS"}}), yields_of({{"a", ""}, {"b", ""}, {"c", ""}}))},
      {"cardinality_violation",
       runner(execute_cardinality_violation, texts_of({{"type", "Person"}, {"edge", "OWNS"}}),
              yields_of({{"node", ""}, {"count", ""}}))},
      {"type_domain_violation",
       runner(execute_type_domain_violation, texts_of({{"edge", "OWNS"}, {"expected_source", "Person"}}), ends)},
      {"type_range_violation",
       runner(execute_type_range_violation, texts_of({{"edge", "OWNS"}, {"expected_target", "Thing"}}), ends)},
      {"edge_property_findings",
       [&](RuleGuard& guard) -> std::string {
         // Findings are a normal result here and not an error, so edges that break the declaration
         // still count as a run that went through.
         const auto found = ontology_procedures::edge_property_findings(
             graph, "OWNS", owns, ontology_procedures::DeclaredCheck::RequiredProperties, guard);
         return found ? "" : found.error();
       }},
      {"scan_endpoint_mismatch",
       [&](RuleGuard& guard) -> std::string {
         const std::string accepted[] = {"Person"};
         const auto found = ontology_procedures::scan_endpoint_mismatch(graph, "OWNS", accepted,
                                                                        ontology_procedures::EndpointSide::Source, guard);
         return found ? "" : found.error();
       }},
      {"edge_type_exists",
       [&](RuleGuard& guard) -> std::string {
         const auto found = ontology_procedures::edge_type_exists(graph, "OWNS", guard);
         return found ? "" : found.error();
       }},
      {"node findings",
       [&](RuleGuard& guard) -> std::string {
         const std::string required[] = {"name"};
         const auto found = node_ontology::findings(graph, "Person", {}, ontology_procedures::DeclaredCheck::RequiredProperties,
                                                    required, guard);
         return found ? "" : found.error();
       }},
  };
  const std::atomic<bool> cancelled{true};
  for (const RuleStop& stop : rule_stops(cancelled)) {
    SCOPED_TRACE(stop.name);
    for (const auto& walk : walks) {
      SCOPED_TRACE(walk.name);
      // A new guard is made for each walk, so nothing that one walk has counted or noticed carries
      // over to the next.
      RuleGuard stopping(stop.interrupt, nullptr, walk.name);
      EXPECT_EQ(walk.run(stopping), stop.expected);
      RuleGuard free;
      EXPECT_EQ(walk.run(free), "") << "unguarded";
    }
  }
}

// The endpoint scan checks the budget as its pairs grow and once more at the end.
TEST(OntologyRunners, BudgetOfTheEndpointScan) {
  // Node 0 is the one Person and is only ever a target. The other 5000 nodes are Things that each
  // own it, so with Person expected as the source each edge is a violation and adds one pair.
  std::vector<std::string_view> types(5001, "Thing");
  types[0] = "Person";
  std::vector<RuleEdge> edges;
  for (std::uint32_t source = 1; source <= 5000; ++source) edges.push_back({source, 0, "OWNS"});
  RuleGraph fixture(RuleStorage::Memory, types, edges);
  const CallParams params = texts_of({{"edge", "OWNS"}, {"expected_source", "Person"}});
  const auto ends = yields_of({{"source", ""}, {"target", ""}});
  // The check during growth falls at 4096 pairs, so a budget of 4000 is reported with 4096 work
  // units and not 4001. A budget of 4999 passes that check and is caught by the final one at 5000.
  // A budget of exactly 5000 is allowed, as only going over it fails.
  const struct {
    std::uint64_t budget;
    std::string error;  // none: all 5000 rows
  } cases[] = {
      {4000,
       "Query produced 4096 work units while executing CALL type_domain_violation, exceeding the max_work_units "
       "budget of 4000. Add a LIMIT clause or raise max_work_units."},
      {4999,
       "Query produced 5000 work units while executing CALL type_domain_violation, exceeding the max_work_units "
       "budget of 4999. Add a LIMIT clause or raise max_work_units."},
      {5000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    // The guard gets a pointer to this object, so it must live until the call has returned.
    const budget::ExecutionBudget budget(c.budget);
    // The empty first argument means no interrupt, which leaves the budget as the only thing that
    // can stop the scan. The name given to the guard appears in the message after CALL.
    const RuleRows rows = execute_type_domain_violation(fixture.graph(), params, ends,
                                                        RuleGuard({}, &budget, "type_domain_violation"));
    if (c.error.empty()) {
      ASSERT_TRUE(rows.has_value()) << rows.error();
      EXPECT_EQ(rows->size(), 5000u);
    } else {
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
