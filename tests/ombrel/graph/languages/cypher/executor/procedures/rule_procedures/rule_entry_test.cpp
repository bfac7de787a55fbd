/*
 * Runs rule procedures through their common entry and checks rows, rule labels and messages.
 * EntryReads holds a small graph with an ontology and sends CALL text through the session's read
 * path, while some tests call execute_rule_procedure directly to set the guard or see the raw
 * rows. With no parameters and a non-empty ontology, the declared relationships drive a check and
 * label its rows like OWNS.domain. Passing parameters switches to the parameterised form, which
 * labels rows with the edge name alone. The last tests stop runs by deadline, cancel flag or work
 * budget, through RuleGuard or the session options.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_entry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../procedure_rows_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;
using executor::testing::FixtureEdge;
using executor::testing::FixtureNode;
using executor::testing::StoredAs;
using executor::testing::StoredGraph;
using ontology::OntologyStore;
using EntryCells = std::vector<std::vector<std::string>>;

// The same text fills both value fields, and titles are not repeated within a graph, so a title in
// an expected cell picks out one node.
FixtureNode entry_node(const char* type, const char* title) {
  return FixtureNode{type, Value::string(title), Value::string(title), {}};
}

// Titles give each node's position: p Person, c Company, x Part, i Item. PART_OF x3→x4 answered
// by HAS_PART x4→x3 but not by PART_OF x4→x3; PART_OF x4→x5 and x5→x4 without HAS_PART. OWNS
// p0→i6 and c2→i7. LINKS i6→i7→i8 without i6→i8.
const std::vector<FixtureNode> kEntryNodes = {
    entry_node("Person", "p0"), entry_node("Person", "p1"), entry_node("Company", "c2"),
    entry_node("Part", "x3"),   entry_node("Part", "x4"),   entry_node("Part", "x5"),
    entry_node("Item", "i6"),   entry_node("Item", "i7"),   entry_node("Item", "i8")};
// The two numbers are positions in kEntryNodes, so inserting or reordering nodes there silently
// changes what these edges mean. For example {2, 7, "OWNS"} is c2→i7, the one OWNS edge that does
// not start at a Person and so the one domain violation.
const std::vector<FixtureEdge> kEntryEdges = {
    {3, 4, "PART_OF", {}}, {4, 3, "HAS_PART", {}}, {4, 5, "PART_OF", {}}, {5, 4, "PART_OF", {}},
    {0, 6, "OWNS", {}},    {2, 7, "OWNS", {}},     {6, 7, "LINKS", {}},   {7, 8, "LINKS", {}}};

// PART_OF with its enforced inverse HAS_PART and symmetric, OWNS from Person, LINKS transitive.
OntologyStore entry_ontology() {
  OntologyStore store;
  // PART_OF carries two checks at once, which is why one inverse_violation call can return rows
  // labelled PART_OF.inverse and PART_OF.symmetric. x4→x5 and x5→x4 satisfy symmetry but lack
  // HAS_PART; x3→x4 is the reverse case.
  auto& part_of = store.relationships["PART_OF"];
  part_of.inverse_name = "HAS_PART";
  part_of.inverse_enforced = true;
  part_of.symmetric = true;
  store.relationships["OWNS"].domain = "Person";
  // No relationship here is marked required, and the missing_required_edge case that expects zero
  // rows depends on that.
  store.relationships["LINKS"].transitive = true;
  return store;
}

// The entry graph under `ontology`, read through the session's read entry.
class EntryReads {
 public:
  // The node and edge defaults give the shared entry graph; a test that needs other data passes
  // its own lists, with edge positions counted in its own node list.
  explicit EntryReads(OntologyStore ontology, std::vector<FixtureNode> nodes = kEntryNodes,
                      std::vector<FixtureEdge> edges = kEntryEdges)
      : stored_(StoredAs::OwnMap, nodes, edges, [&](DirGraph& graph) {
          // The ontology is moved out of the constructor's parameter, so this setup callback can
          // install it once; a second run would find a moved-from store.
          graph.ontology = std::make_shared<const OntologyStore>(std::move(ontology));
          executor::testing::index_node_types(graph);
        }) {}
  // Mutable on purpose: a test may still change the graph between construction and the first read,
  // as the direction test does when it records connection metadata.
  DirGraph& graph() { return stored_.graph(); }

  // The result's cells as debug texts, or the executor's message.
  std::expected<EntryCells, std::string> read(const std::string& text, const session::ExecuteOptions& options = {}) {
    auto outcome = session::execute_read(graph(), text, options);
    if (!outcome) {
      // A CypherExecution error is unpacked to its bare message so that tests can compare the
      // executor's exact text. Other error kinds fall back to the message of the whole error.
      const auto* failed = std::get_if<datatypes::OmError::CypherExecution>(&outcome.error().kind());
      return std::unexpected(failed != nullptr ? failed->message : outcome.error().message());
    }
    // Rows keep the order of the result, so comparisons against these cells check row order too. A
    // result without rows gives an empty vector, which is a success and not an error.
    EntryCells cells;
    for (const auto& row : outcome->result.rows) {
      auto& texts = cells.emplace_back();
      for (const Value& cell : row) texts.push_back(datatypes::debug_string(cell));
    }
    return cells;
  }

 private:
  StoredGraph stored_;
};

// A non-empty error marks a case that must fail, and its cells are then ignored. With both left
// empty, the case demands a successful read with zero rows.
struct EntryReadCase {
  const char* name;
  std::string query;
  EntryCells cells{};       // when the read succeeds
  std::string error{};  // when it fails
};

// The fatal assertions return from this helper alone, so after one failing case the caller's loop
// still runs the remaining ones, and the trace names the case that failed.
void expect_entry_read(EntryReads& reads, const EntryReadCase& c) {
  SCOPED_TRACE(c.name);
  const auto outcome = reads.read(c.query);
  if (!c.error.empty()) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
    return;
  }
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, c.cells);
}

// Builds one expected row of string cells in the form debug_string gives them: "x4" becomes
// String("x4"). The text is inserted without escaping, so it suits plain titles and labels. Cells
// of other types, such as Int64(1), have to be written out by hand.
std::vector<std::string> entry_strings(std::initializer_list<const char*> strings) {
  std::vector<std::string> out;
  for (const char* text : strings) out.push_back(fmt::format("String(\"{}\")", text));
  return out;
}

TEST(RuleEntry, ParameterFreeAndStampedRows) {
  EntryReads reads(entry_ontology());
  // Labels show which form ran. The domain check finds c2→i7 both times, but labels it OWNS.domain
  // without parameters and OWNS with them. In the parameterised cases the label comes from edge,
  // rel or rel_a, and edge wins over type. Even an unknown key such as x counts as passing
  // parameters, so that call fails on the missing rel_a instead of using the ontology.
  const EntryReadCase cases[] = {
      {"the inverse rows, then the symmetric ones",
       "CALL inverse_violation() YIELD a, b, rule RETURN a.title, b.title, rule",
       {entry_strings({"x4", "x5", "PART_OF.inverse"}), entry_strings({"x5", "x4", "PART_OF.inverse"}),
        entry_strings({"x3", "x4", "PART_OF.symmetric"})}},
      {"aliases name the bindings and the label",
       "CALL inverse_violation() YIELD rule AS label, b, a AS left RETURN left.title, label",
       {entry_strings({"x4", "PART_OF.inverse"}), entry_strings({"x5", "PART_OF.inverse"}), entry_strings({"x3", "PART_OF.symmetric"})}},
      {"parameter-free domain", "CALL type_domain_violation() YIELD source, target, rule "
                                "RETURN source.title, target.title, rule",
       {entry_strings({"c2", "i7", "OWNS.domain"})}},
      {"parameter-free transitivity", "CALL transitivity_violation() YIELD a, b, c, rule "
                                      "RETURN a.title, b.title, c.title, rule",
       {entry_strings({"i6", "i7", "i8", "LINKS.transitive"})}},
      {"no relationship declares the check", "CALL missing_required_edge() YIELD node, rule RETURN node.title", {}},
      {"edge stamps", "CALL type_domain_violation({edge: 'OWNS', expected_source: 'Person'}) YIELD source, target, "
                      "rule RETURN source.title, target.title, rule",
       {entry_strings({"c2", "i7", "OWNS"})}},
      {"a non-String edge gives way to rel",
       "CALL transitivity_violation({rel: 'LINKS', edge: 5}) YIELD a, b, c, rule RETURN a.title, rule",
       {entry_strings({"i6", "LINKS"})}},
      {"rel_a stamps", "CALL inverse_violation({rel_a: 'PART_OF', rel_b: 'PART_OF'}) YIELD a, b, rule RETURN rule",
       {entry_strings({"PART_OF"})}},
      {"edge stamps before type", "CALL missing_required_edge({type: 'Person', edge: 'OWNS'}) YIELD node, rule "
                                  "RETURN node.title, rule",
       {entry_strings({"p1", "OWNS"})}},
      {"unread parameters select the parameterised form",
       "CALL inverse_violation({x: 1}) YIELD a, b", {},
       "CALL inverse_violation: missing required parameter 'rel_a'. Use map syntax \u2014 e.g. CALL "
       "inverse_violation({rel_a: 'X'}). Accepted parameters \u2014 required: [rel_a, rel_b]."},
      {"a parameter-free form insists on its columns", "CALL type_domain_violation() YIELD rule", {},
       "CALL type_domain_violation: must YIELD 'source'. Got [\"rule\"]."},
  };
  for (const EntryReadCase& c : cases) expect_entry_read(reads, c);
}

TEST(RuleEntry, WithoutRuleInTheYieldNoRowCarriesIt) {
  EntryReads reads(entry_ontology());
  // Only the two node columns are requested, so a rule label in the rows would come from the
  // procedure itself and not from the YIELD.
  const auto yields = yields_of({{"source", ""}, {"target", ""}});
  // The empty set takes the parameter-free form and the second set the parameterised one. Both
  // find the same single violation, so the same expectations hold for both.
  for (const CallParams& params :
       {CallParams{}, rule_params_of({{"edge", Value::string("OWNS")}, {"expected_source", Value::string("Person")}})}) {
    // A default RuleGuard carries no deadline, cancel flag or budget, so a failure here comes from
    // the procedure.
    const RuleRows rows = execute_rule_procedure("type_domain_violation", reads.graph(), params, yields, RuleGuard{});
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    // A label would appear among the projected values, while source and target are node bindings;
    // hence zero projected entries beside two node entries.
    EXPECT_TRUE(rows->front().projected.entries.empty());
    EXPECT_EQ(rows->front().nodes.entries.size(), 2u);
  }
}

TEST(RuleEntry, ParameterFreeFormsNeedDeclaredRelationships) {
  OntologyStore classes_only;
  // The subscript alone inserts a default Person entry. That makes the store non-empty while it
  // still declares no relationship, which is the difference between the two graphs below.
  classes_only.classes["Person"];
  EntryReads with_classes(classes_only);
  EntryReads without(OntologyStore{});
  const struct {
    const char* procedure;
    const char* yields;
    const char* missing;
  } rules[] = {{"type_domain_violation", "source, target", "CALL type_domain_violation: missing required parameter 'edge'"},
               {"type_range_violation", "source, target", "CALL type_range_violation: missing required parameter 'edge'"},
               {"missing_required_edge", "node", "CALL missing_required_edge: missing required parameter 'type'"},
               {"cardinality_violation", "node, count", "CALL cardinality_violation: missing required parameter 'type'"},
               {"inverse_violation", "a, b", "CALL inverse_violation: missing required parameter 'rel_a'"},
               {"transitivity_violation", "a, b, c", "CALL transitivity_violation: missing required parameter 'rel'"}};
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.procedure);
    const std::string query = fmt::format("CALL {}() YIELD {}, rule", rule.procedure, rule.yields);
    // One declared class is enough to select the parameter-free form; with no relationships to
    // walk, it succeeds with zero rows.
    const auto none = with_classes.read(query);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty()) << "classes alone give no rows";
    // With nothing declared, the same query falls through to the parameterised form and fails on
    // its first required parameter.
    const auto refused = without.read(query);
    ASSERT_FALSE(refused.has_value());
    // The message goes on with syntax help and the accepted parameters, so the loop compares the
    // start. The full wording is compared once below, for inverse_violation.
    EXPECT_TRUE(refused.error().starts_with(rule.missing)) << refused.error();
  }
  EXPECT_EQ(without.read("CALL inverse_violation() YIELD a, b").error(),
            "CALL inverse_violation: missing required parameter 'rel_a'. Use map syntax \u2014 e.g. CALL "
            "inverse_violation({rel_a: 'X'}). Accepted parameters \u2014 required: [rel_a, rel_b].");
}

// Every rule name reaches its own runner: called without parameters, each fails with its own
// first message rather than an internal one.
TEST(RuleEntry, EveryRuleNameIsRouted) {
  // The store must stay empty. With a class or relationship in it, the calls that have a
  // parameter-free form could succeed, and the last three queries would no longer report a missing
  // ontology.
  EntryReads reads(OntologyStore{});
  const struct {
    const char* query;
    const char* error;
  } cases[] = {
      {"CALL self_loop() YIELD node", "CALL self_loop: missing required parameter 'type'"},
      {"CALL parallel_edges() YIELD a, b, count", "CALL parallel_edges: missing required parameter 'edge'"},
      {"CALL duplicate_title() YIELD node", "CALL duplicate_title: missing required parameter 'type'"},
      {"CALL duplicate_id() YIELD node", "CALL duplicate_id: missing required parameter 'type'"},
      {"CALL null_property() YIELD node", "CALL null_property: missing required parameter 'type'"},
      {"CALL outline() YIELD node", "CALL outline: missing required parameter 'edge'"},
      {"CALL om_knn() YIELD node, distance_m", "CALL om_knn: missing required parameter 'lat'"},
      {"CALL orphan_node() YIELD node", "CALL orphan_node: missing required parameter 'type'"},
      {"CALL cycle_2step() YIELD node_a, node_b", "CALL cycle_2step: missing required parameter 'type'"},
      {"CALL missing_inbound_edge() YIELD node", "CALL missing_inbound_edge: missing required parameter 'type'"},
      {"CALL missing_required_edge() YIELD node", "CALL missing_required_edge: missing required parameter 'type'"},
      {"CALL inverse_violation() YIELD a, b", "CALL inverse_violation: missing required parameter 'rel_a'"},
      {"CALL transitivity_violation() YIELD a, b, c", "CALL transitivity_violation: missing required parameter 'rel'"},
      {"CALL cardinality_violation() YIELD node, count", "CALL cardinality_violation: missing required parameter"},
      {"CALL type_domain_violation() YIELD source", "CALL type_domain_violation: missing required parameter 'edge'"},
      {"CALL type_range_violation() YIELD source", "CALL type_range_violation: missing required parameter 'edge'"},
      {"CALL ontology_audit() YIELD rule", "ontology_audit: no ontology declared"},
      {"CALL node_property_violation() YIELD node", "node_property_violation: no ontology declared"},
      {"CALL edge_property_violation() YIELD source", "edge_property_violation: no ontology declared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto outcome = reads.read(c.query);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
  }
  // A name that is not a rule comes back as an error value carrying the internal message, which a
  // caller can handle like any other failed call.
  const RuleRows other = execute_rule_procedure("pagerank", reads.graph(), {}, {}, RuleGuard{});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(),
            "internal error: entered unreachable code: non-rule procedure routed to rule dispatcher: pagerank");
}

// OWNS is required of Person, but so far only Company nodes own anything: the recorded sources
// of OWNS do not hold Person, yet every Person node lacks the edge.
TEST(RuleEntry, RequiredWithoutDirection) {
  // Two checks on one relationship disagree about Person on purpose. The edge c2→t3 starts at a
  // Company, so the domain check counts 1 violation in 1 edge. Neither p0 nor p1 has an outgoing
  // OWNS, so the required check counts 2 violations in 2 nodes.
  OntologyStore store;
  store.relationships["OWNS"].domain = "Person";
  store.relationships["OWNS"].required = true;
  EntryReads reads(store, {entry_node("Person", "p0"), entry_node("Person", "p1"), entry_node("Company", "c2"),
                           entry_node("Thing", "t3")},
                   {{2, 3, "OWNS", {}}});
  // The parameterised rule compares its type with these recorded endpoints and quotes them in the
  // mismatch message. The ontology-driven forms still report both Person nodes in spite of this
  // record.
  dir_graph::upsert_connection_type_metadata(reads.graph(), "OWNS", "Company", "Thing", {});
  const EntryReadCase cases[] = {
      {"the scorecard counts both Person nodes",
       "CALL ontology_audit() YIELD rule, violations, total RETURN rule, violations, total",
       {{"String(\"OWNS.domain\")", "Int64(1)", "Int64(1)"}, {"String(\"OWNS.required\")", "Int64(2)", "Int64(2)"}}},
      {"the parameter-free form lists them", "CALL missing_required_edge() YIELD node, rule RETURN node.title, rule",
       {entry_strings({"p0", "OWNS.required"}), entry_strings({"p1", "OWNS.required"})}},
      {"the parameterised rule keeps its direction check",
       "CALL missing_required_edge({type: 'Person', edge: 'OWNS'}) YIELD node", {},
       "DirectionMismatch in CALL missing_required_edge: 'OWNS' flows [\"Company\"] \u2192 [\"Thing\"] \u2014 "
       "'Person' isn't a source type for this edge. Set type to one of [\"Company\"], or pick a different edge."},
  };
  for (const EntryReadCase& c : cases) expect_entry_read(reads, c);
}

TEST(RuleEntry, GuardStopsTheAuditBeforeItsFirstLine) {
  EntryReads reads(entry_ontology());
  // The stops keep a pointer to this flag, so it has to outlive the loop, and it must be true for
  // the cancelled case to fire.
  const std::atomic<bool> cancelled{true};
  for (const RuleStop& stop : rule_stops(cancelled)) {
    SCOPED_TRACE(stop.name);
    // The guard's budget is null, which leaves the deadline or the cancel flag as its one reason
    // to stop.
    const RuleRows rows = execute_rule_procedure("ontology_audit", reads.graph(), {}, yields_of({{"rule", ""}}),
                                                 RuleGuard(stop.interrupt, nullptr, "ontology_audit"));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), stop.expected);
  }
  // The same stop set from outside: a deadline already one second past must reach the procedure
  // through the session options and give the unchanged timeout text.
  session::ExecuteOptions late;
  late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto timed_out = reads.read("CALL ontology_audit() YIELD rule", late);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), kQueryTimeoutMessage);
}

TEST(RuleEntry, GuardBudgetRefusesTooManyParameterFreeRows) {
  // No Person has an edge, so the required check would produce 10,000 rows, twice the budget of
  // 5000.
  const std::vector<std::string_view> people(10'000, "Person");
  RuleGraph fixture(RuleStorage::Memory, people, {});
  OntologyStore store;
  store.relationships["OWNS"].domain = "Person";
  store.relationships["OWNS"].required = true;
  fixture.graph().ontology = std::make_shared<const OntologyStore>(store);
  const budget::ExecutionBudget tight(5000);
  // The refusal reports 8192 rows rather than 5001 or 10,000: the count is checked at intervals
  // while the rows grow, so a run can pass its limit by some rows before it stops.
  const RuleRows refused = execute_rule_procedure("missing_required_edge", fixture.graph(), {},
                                                  yields_of({{"node", ""}, {"rule", ""}}),
                                                  RuleGuard({}, &tight, "missing_required_edge"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Query produced 8192 work units while executing CALL missing_required_edge, exceeding the "
            "max_work_units budget of 5000. Add a LIMIT clause or raise max_work_units.");
  session::ExecuteOptions budgeted;
  budgeted.max_work_units = 5000;
  // This error is not unpacked as EntryReads::read does, so the budget text is searched for within
  // the whole message instead of being compared with it.
  const auto through_call = session::execute_read(fixture.graph(), "CALL missing_required_edge() YIELD node", budgeted);
  ASSERT_FALSE(through_call.has_value());
  EXPECT_NE(through_call.error().message().find("Query produced 8192 work units while executing CALL "
                                                "missing_required_edge"),
            std::string::npos)
      << through_call.error().message();
  // The budget measures rows held, not violations found. The audit returns one row per declared
  // check, here two, and passes under 5000 although one of them reports 10,000 violations.
  const RuleRows counted = execute_rule_procedure("ontology_audit", fixture.graph(), {}, yields_of({{"violations", ""}}),
                                                  RuleGuard({}, &tight, "ontology_audit"));
  ASSERT_TRUE(counted.has_value()) << "the audit's rows are counted, not returned: " << counted.error();
  // With no edges in the graph the domain check counts 0, and its row comes before the required
  // one.
  EXPECT_EQ(executor::testing::procedure_row_texts(*counted), (std::vector<std::string>{"violations=Int64(0)", "violations=Int64(10000)"}))
      << "OWNS.domain, then OWNS.required";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
