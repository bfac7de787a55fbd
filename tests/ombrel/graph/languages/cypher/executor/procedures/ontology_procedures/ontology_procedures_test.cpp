/*
 * Builds one small graph with deliberate gaps and wrong value kinds, runs the helpers behind the
 * ontology checks over it and compares whole results with expectations worked out by hand. The
 * ontology, node and edge functions are plain data that configure_checked and StoredGraph turn
 * into a graph. The Helpers test repeats the node, edge and endpoint checks on each listed storage
 * inside an open query scope. Expectations name nodes by their position in checked_nodes, so
 * inserting or reordering nodes changes them. AuditLines needs no graph and covers severities,
 * exemption counts and the rounding of percentages.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/values/node_ontology.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {
namespace {

using namespace executor::testing;
using ontology::ClassDecl;
using ontology::Enforcement;
using ontology::OntologyStore;
using ontology::RelationshipDecl;
using rule_procedures::RuleGuard;
using Names = std::vector<std::string>;

// Classes: Person (id alias pid; required pid, age, nick; age an Integer, nick a String),
// Employee is_a Person, Company, and Ghost without nodes. OWNS from Person to Company requires
// since (twice) and weight, types since as Integer and weight as Float, and exempts Person from
// required_properties.
OntologyStore checked_ontology() {
  OntologyStore store;
  ClassDecl person;
  person.required_properties = {"pid", "age", "nick"};
  person.property_types = {{"age", "Integer"}, {"nick", "String"}};
  store.classes["Person"] = person;
  store.classes["Employee"].is_a = "Person";
  // Indexing alone creates the entry, so Company and Ghost are declared with default settings.
  store.classes["Company"];
  store.classes["Ghost"];
  RelationshipDecl owns;
  owns.domain = "Person";
  owns.range = "Company";
  owns.required_properties = {"since", "since", "weight"};
  owns.property_types = {{"since", "Integer"}, {"weight", "Float"}};
  // Only Person is listed here, so an exempt Employee source has to come from the is_a link.
  owns.exempt = {{"required_properties", {"Person"}}};
  store.relationships["OWNS"] = owns;
  return store;
}

// Nodes 0-2 Person, 3-4 Employee (4 with a Null id), 5-6 Company. OWNS edges, by index:
// 0 from 0 complete; 1 from 3 bare; 2 from 5 with a String since and a Null weight; 3 a LIKES
// edge; 4 from 2 with a String weight; 5 from 1 without weight.
std::vector<FixtureNode> checked_nodes() {
  const auto i = [](std::int64_t v) { return Value::int64(v); };
  // Node 1 separates the two property checks: its String age is present and so satisfies
  // required_properties but fails property_types, while its Null nick does the reverse.
  return {
      {"Person", i(1), Value::null(), {{"age", i(30)}, {"nick", Value::string("a")}}},
      {"Person", i(2), Value::null(), {{"age", Value::string("thirty")}, {"nick", Value::null()}}},
      {"Person", i(3), Value::null(), {{"nick", i(5)}}},
      {"Employee", i(4), Value::null(), {{"age", i(40)}, {"nick", Value::string("e")}}},
      {"Employee", Value::null(), Value::null(), {}},
      {"Company", i(6), Value::string("Acme"), {}},
      {"Company", i(7), Value::null(), {}},
  };
}
std::vector<FixtureEdge> checked_edges() {
  // The two leading numbers are source and target positions in checked_nodes. The scans are
  // expected to report in the order of this list.
  return {
      {0, 5, "OWNS", {{"since", Value::int64(2000)}, {"weight", Value::float64(1.5)}}},
      {3, 5, "OWNS", {}},
      {5, 6, "OWNS", {{"since", Value::string("x")}, {"weight", Value::null()}}},
      {1, 5, "LIKES", {}},
      {2, 5, "OWNS", {{"since", Value::int64(1)}, {"weight", Value::string("heavy")}}},
      {1, 6, "OWNS", {{"since", Value::int64(5)}}},
  };
}

// The ontology, the id aliases and the type index, with a listed node that does not exist.
void configure_checked(DirGraph& graph) {
  graph.ontology = std::make_shared<const OntologyStore>(checked_ontology());
  (*graph.id_field_aliases)["Person"] = "pid";
  (*graph.id_field_aliases)["Employee"] = "pid";
  // Runs before slot 4000 is pushed, so that entry is an addition to the list of real nodes. The
  // examined counts expected in check_node_findings, 5 for Person and 2 for Employee, leave it
  // out.
  index_node_types(graph);
  graph.type_indices.push_to_type("Employee", 4000);
}

using FindingView = std::tuple<std::string, std::uint32_t, Names>;
// Copies the compared fields into tuples, so one EXPECT_EQ checks a whole list of findings, order
// included.
std::vector<FindingView> viewed(const std::vector<node_ontology::Finding>& findings) {
  std::vector<FindingView> out;
  for (const auto& f : findings) out.emplace_back(f.node_type, f.node, f.properties);
  return out;
}

using EdgeFindingView = std::tuple<std::uint32_t, std::uint32_t, Names, bool>;
// The edge form also keeps the exempt flag, because an exempt finding is still reported and merely
// marked.
std::vector<EdgeFindingView> viewed(const std::vector<PropertyFinding>& findings) {
  std::vector<EdgeFindingView> out;
  for (const auto& f : findings) out.emplace_back(f.source, f.target, f.properties, f.exempt);
  return out;
}

void check_class_names() {
  OntologyStore store;
  store.classes["A"];
  store.classes["Z"].is_a = "A";
  // C names its parent before B has an entry and reaches A only through B, so accepted_types has
  // to follow is_a over more than one step.
  store.classes["C"].is_a = "B";
  store.classes["B"].is_a = "A";
  store.classes["D"];
  // Results come in name order: Z is declared before B and C yet expected last. A name without a
  // declaration accepts just itself.
  const struct {
    const char* name;
    Names expected;
  } cases[] = {{"A", {"A", "B", "C", "Z"}}, {"B", {"B", "C"}}, {"D", {"D"}}, {"Undeclared", {"Undeclared"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accepted_types(store, c.name), c.expected);
  }
  // First occurrences keep their declared order, so b, a, b gives b, a and not a sorted list.
  EXPECT_EQ(unique_required_properties(Names{"b", "a", "b"}), (Names{"b", "a"}));
  EXPECT_EQ(unique_required_properties(Names{}), Names{});
  // Exempting Person also exempts its subclass Employee.
  EXPECT_EQ(exempt_source_types(checked_ontology(), checked_ontology().relationships["OWNS"],
                                DeclaredCheck::RequiredProperties),
            (TypeNameSet{"Employee", "Person"}));
  // Exemptions are held per check: OWNS lists Person under required_properties, which leaves
  // property_types without an exempt source.
  EXPECT_TRUE(exempt_source_types(checked_ontology(), checked_ontology().relationships["OWNS"],
                                  DeclaredCheck::PropertyTypes)
                  .empty());
}

void check_node_findings(const DirGraph& graph) {
  const OntologyStore store = checked_ontology();
  // Refers into store, which therefore has to live as long as the cases below use person.
  const ClassDecl& person = store.classes.at("Person");
  const Names required = unique_required_properties(person.required_properties);
  const Names typed = {"age", "nick"};
  // The properties member is a reference, so required and typed must be named objects that outlive
  // the table.
  const struct {
    const char* name;
    std::string class_name;
    DeclaredCheck check;
    const Names& properties;
    std::uint64_t examined;
    std::vector<FindingView> findings;
  } cases[] = {
      {"required: Null and absent fail, the id alias reads the id", "Person", DeclaredCheck::RequiredProperties,
       required, 5, {{"Person", 1, {"nick"}}, {"Person", 2, {"age"}}, {"Employee", 4, {"pid", "age", "nick"}}}},
      {"types: only present values of the wrong kind fail", "Person", DeclaredCheck::PropertyTypes, typed, 5,
       {{"Person", 1, {"age"}}, {"Person", 2, {"nick"}}}},
      {"a subclass alone", "Employee", DeclaredCheck::RequiredProperties, required, 2,
       {{"Employee", 4, {"pid", "age", "nick"}}}},
      {"a class without nodes", "Ghost", DeclaredCheck::RequiredProperties, required, 0, {}},
  };
  // For required_properties over Person, nodes 0 and 3 pass, 1 fails on its Null nick, 2 on its
  // absent age, and 4 on three names because pid reads its Null id. Ghost expects a success with 0
  // examined, not an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleGuard guard;
    // The class name picks the nodes, subclasses included, while the declaration is passed
    // separately. That is why the Employee and Ghost cases can be tested against the declaration
    // of Person.
    const auto found = node_ontology::findings(graph, c.class_name, person, c.check, c.properties, guard);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->examined, c.examined);
    EXPECT_EQ(viewed(found->findings), c.findings);
  }
}

void check_edge_findings(const DirGraph& graph) {
  // Copied by value because the store it comes from is a temporary that is gone after this
  // statement.
  const RelationshipDecl owns = checked_ontology().relationships.at("OWNS");
  RuleGuard guard;
  const auto required = edge_property_findings(graph, "OWNS", owns, DeclaredCheck::RequiredProperties, guard);
  ASSERT_TRUE(required.has_value()) << required.error();
  // Edge 4 is absent from the list because its String weight is present, and presence is what this
  // check tests. Source 3 is an Employee, exempt through is_a, and source 1 is a Person.
  EXPECT_EQ(viewed(*required), (std::vector<EdgeFindingView>{
                                   {3, 5, {"since", "weight"}, true}, {5, 6, {"weight"}, false}, {1, 6, {"weight"}, true}}))
      << "a Person or Employee source is exempt, a Company one is not; since is tested once";
  // Edge 2 is reported for since alone, as its Null weight has no kind to compare. Edge 4 comes
  // from a Person and still shows false in the exempt field.
  const auto typed = edge_property_findings(graph, "OWNS", owns, DeclaredCheck::PropertyTypes, guard);
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_EQ(viewed(*typed), (std::vector<EdgeFindingView>{{5, 6, {"since"}, false}, {2, 5, {"weight"}, false}}))
      << "the required_properties exemption marks no property_types finding";
  const auto none = edge_property_findings(graph, "NONE", owns, DeclaredCheck::RequiredProperties, guard);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

void check_endpoint_scans(const DirGraph& graph) {
  const Names person = {"Person"};
  const Names company = {"Company"};
  // Holds Employee and Person. The scan compares type names as given, so widening to subclasses is
  // the caller's step.
  const Names widened = accepted_types(checked_ontology(), "Person");
  const struct {
    const char* name;
    std::string relationship;
    const Names& accepted;
    EndpointSide side;
    std::vector<NodePair> pairs;
  } cases[] = {
      {"wrong sources, no widening", "OWNS", person, EndpointSide::Source, {{3, 5}, {5, 6}}},
      {"wrong sources, the accepted types", "OWNS", widened, EndpointSide::Source, {{5, 6}}},
      {"right targets", "OWNS", company, EndpointSide::Target, {}},
      {"wrong targets", "OWNS", person, EndpointSide::Target, {{0, 5}, {3, 5}, {5, 6}, {2, 5}, {1, 6}}},
      {"no edge of the type", "NONE", person, EndpointSide::Source, {}},
  };
  // OWNS sources in edge order are 0, 3, 5, 2 and 1. Against Person alone, Employee 3 and Company
  // 5 are wrong; against the widened list only 5 is. No target is a Person, so the fourth case
  // returns the five OWNS edges and leaves out the LIKES edge.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleGuard guard;
    const auto pairs = scan_endpoint_mismatch(graph, c.relationship, c.accepted, c.side, guard);
    ASSERT_TRUE(pairs.has_value()) << pairs.error();
    EXPECT_EQ(*pairs, c.pairs);
  }
  RuleGuard guard;
  EXPECT_EQ(edge_type_exists(graph, "LIKES", guard), true);
  EXPECT_EQ(edge_type_exists(graph, "NONE", guard), false);
}

// On disk an edge may point at a node slot that holds no node; the scans skip that end.
void check_missing_endpoints() {
  StoredGraph fixture(StoredAs::Disk, {{"Person", Value::int64(1), Value::null(), {}},
                                       {"Company", Value::int64(2), Value::null(), {}}},
                      {{0, 1, "OWNS", {}}}, configure_checked);
  DirGraph& graph = fixture.graph();
  // Slot 4000 is far above the two stored nodes, so one edge lacks its target and the next one its
  // source.
  ASSERT_TRUE(graph.backend.add_edge(0, 4000, storage::EdgeData{fixture_key("OWNS"), {}}));
  ASSERT_TRUE(graph.backend.add_edge(4000, 1, storage::EdgeData{fixture_key("OWNS"), {}}));
  const auto scope = graph.backend.begin_query();
  const Names nobody = {"Nobody"};
  RuleGuard guard;
  // No node has the type Nobody, so an end that exists is a mismatch and a pair left out was
  // skipped. Just the scanned side matters: 0 to 4000 is still reported for its source, while 4000
  // to 1 appears only in the target scan.
  const auto sources = scan_endpoint_mismatch(graph, "OWNS", nobody, EndpointSide::Source, guard);
  ASSERT_TRUE(sources.has_value());
  EXPECT_EQ(*sources, (std::vector<NodePair>{{0, 1}, {0, 4000}}));
  const auto targets = scan_endpoint_mismatch(graph, "OWNS", nobody, EndpointSide::Target, guard);
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(*targets, (std::vector<NodePair>{{0, 1}, {4000, 1}}));
}

void check_rows_and_params() {
  const std::vector<NodePair> pairs = {{3, 5}, {1, 2}};
  // Each pair becomes one row with the source bound to the first name and the target to the
  // second.
  const std::vector<ResultRow> rows = endpoint_rows(pairs, "s", "t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].nodes.entries, (std::vector<std::pair<std::string, std::uint32_t>>{{"s", 1}, {"t", 2}}));
  // A plain outcome gives each row a false exempt flag and an empty property list, which keeps the
  // three vectors the same length.
  const CheckOutcome outcome = CheckOutcome::plain(rows);
  EXPECT_EQ(outcome.rows.size(), 2u);
  EXPECT_EQ(outcome.exempt, (std::vector<bool>{false, false}));
  EXPECT_EQ(outcome.properties, (std::vector<Names>{{}, {}}));
  const CallParams params = string_params({{"rel_a", "OWNS"}, {"rel_b", "OWNED_BY"}});
  ASSERT_EQ(params.entries.size(), 2u);
  EXPECT_EQ(*params.get("rel_b"), Value::string("OWNED_BY"));
}

// Every storage whose files can hold columns of mixed kinds, as age and nick are here.
constexpr StoredAs kCheckedStorages[] = {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Forked, StoredAs::Disk,
                                         StoredAs::Mapped};

TEST(OntologyChecks, Helpers) {
  check_class_names();
  check_rows_and_params();
  // The storage name goes into the trace because the same expectations run on each storage, and a
  // failure would not otherwise tell which one differs.
  for (const StoredAs storage : kCheckedStorages) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph fixture(storage, checked_nodes(), checked_edges(), configure_checked);
    const auto scope = fixture.graph().backend.begin_query();
    check_node_findings(fixture.graph());
    check_edge_findings(fixture.graph());
    check_endpoint_scans(fixture.graph());
  }
  {
    SCOPED_TRACE("missing endpoints");
    check_missing_endpoints();
  }
  // Has nodes but an empty edge list, so even a type declared in the ontology must come back as
  // not existing.
  StoredGraph bare(StoredAs::OwnMap, checked_nodes(), {}, configure_checked);
  RuleGuard guard;
  EXPECT_EQ(edge_type_exists(bare.graph(), "OWNS", guard), false) << "a graph without edges";
}

TEST(OntologyChecks, AuditLines) {
  ClassDecl person;
  person.enforcement = Enforcement::Warn;
  person.enforcement_overrides = {{"property_types", Enforcement::Error}};
  RelationshipDecl owns;
  owns.enforcement_overrides = {{"cardinality", Enforcement::Error}};
  // Three rows with two of them exempt. The Cardinality case passes 1 violation beside this
  // outcome and expects 2 exempted, so the two numbers come from separate inputs.
  CheckOutcome flagged = CheckOutcome::plain(std::vector<ResultRow>(3));
  flagged.exempt = {true, false, true};

  // The braces passed last to the line builders hold violations, total, domain class and property.
  // An override for the check wins over the declaration's own severity, and owns, which sets none,
  // falls back to Advisory.
  const struct {
    const char* name;
    AuditLine line;
    AuditLine expected;
  } cases[] = {
      {"class default severity", class_audit_line("Person", DeclaredCheck::RequiredProperties, person, {3, 7, {}, {}}),
       {"node", "Person.required_properties", Enforcement::Warn, 3, 0, 7, 42.9, {}, {}}},
      {"class override", class_audit_line("Person", DeclaredCheck::PropertyTypes, person, {0, 0, {}, "age"}),
       {"node", "Person.property_types", Enforcement::Error, 0, 0, 0, 0.0, {}, "age"}},
      {"relationship override, exempted over the whole outcome",
       relationship_audit_line("OWNS", DeclaredCheck::Cardinality, owns, flagged, {1, 8, "Person", {}}),
       {"edge", "OWNS.cardinality", Enforcement::Error, 1, 2, 8, 12.5, "Person", {}}},
      {"relationship default, a plain outcome",
       relationship_audit_line("OWNS", DeclaredCheck::Domain, owns, CheckOutcome::plain({}), {1, 3, {}, {}}),
       {"edge", "OWNS.domain", Enforcement::Advisory, 1, 0, 3, 33.3, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tuple holds references into the table entry, which outlives the comparison.
    const auto fields = [](const AuditLine& l) {
      return std::tie(l.entity_kind, l.rule, l.severity, l.violations, l.exempted, l.total, l.pct, l.domain_class,
                      l.property);
    };
    EXPECT_EQ(fields(c.line), fields(c.expected));
  }

  const Names rules_in_order = {"R.domain",     "R.range",       "R.required",
                                "R.required_properties", "R.property_types", "R.cardinality",
                                "R.inverse",    "R.symmetric",   "R.transitive"};
  // The cast ties the list above to the numeric order of DeclaredCheck, starting at 0, so
  // reordering its enumerators breaks this loop.
  for (std::size_t check = 0; check < rules_in_order.size(); ++check) {
    const auto line =
        relationship_audit_line("R", static_cast<DeclaredCheck>(check), owns, CheckOutcome::plain({}), {});
    EXPECT_EQ(line.rule, rules_in_order[check]);
  }

  // Percentages keep one decimal and round halves up: 1 of 16 is 6.25 and becomes 6.3. A total of
  // 0 gives 0.0 even with 5 violations, which avoids a division by zero.
  const struct {
    std::uint64_t violations, total;
    double pct;
  } pcts[] = {{3, 7, 42.9}, {1, 8, 12.5}, {1, 3, 33.3}, {2, 3, 66.7}, {1, 16, 6.3},
              {0, 0, 0.0},  {5, 0, 0.0},  {7, 7, 100.0}, {0, 9, 0.0}};
  for (const auto& p : pcts) {
    SCOPED_TRACE(::testing::Message() << p.violations << " of " << p.total);
    // Compares doubles exactly, so the rounded result must be the same double as the literal.
    EXPECT_EQ(audit_pct(p.violations, p.total), p.pct);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
