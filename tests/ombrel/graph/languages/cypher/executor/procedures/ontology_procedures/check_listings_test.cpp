/*
 * Runs the ontology audit and the node and edge property listings as procedures, the way a CALL
 * reaches them, and checks the rows or the refusal text they give. A table of cases passes
 * parameters and yielded columns straight to execute_rule_procedure, and the last test sends whole
 * queries through a session to cover how a map argument is read. The expected rows name nodes by
 * index, so they change with the node and edge lists of the audited graph. Two further tests take
 * away the ontology, or one half of it.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/check_listings.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../procedure_rows_fixture.hpp"
#include "audited_graph_fixture.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_entry.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {
namespace {

using namespace testing;
using executor::testing::expect_procedure_outcome;
using rule_procedures::RuleGuard;

// An empty alias stands for a column yielded under its own name and becomes nullopt, so a case
// cannot ask for an alias that is really empty.
std::vector<ast::YieldItem> listing_yields(std::vector<std::pair<std::string, std::string>> items) {
  std::vector<ast::YieldItem> yields;
  for (auto& [column, alias] : items) {
    yields.push_back(ast::YieldItem{column, alias.empty() ? std::nullopt : std::optional<std::string>(alias)});
  }
  return yields;
}

// Pairs are inserted in the order given, which lets a case put a valid key before an unknown one.
CallParams listing_params(std::vector<std::pair<std::string, Value>> pairs) {
  CallParams params;
  for (auto& [key, value] : pairs) params.insert(key, std::move(value));
  return params;
}

// The cases are filled by position, so the field order matters: one that sets first_rows must
// write out an empty error before it.
struct ListingCase {
  const char* name;
  const char* procedure;
  CallParams params;
  std::vector<ast::YieldItem> yields;
  std::vector<std::string> rows{};  // when the call succeeds
  std::string error{};              // when it fails
  std::size_t first_rows = 0;       // compare only the first rows when not 0
};

// Refusals come first for the audit, then its rows, then the node and edge listings. The case with
// a valid by followed by mode shows that an unknown key is refused even after a good one has been
// read, and the integer 1 is quoted in the message just like a string.
std::vector<ListingCase> listing_cases() {
  const auto audit_columns = listing_yields({{"rule", ""}, {"violations", ""}});
  // The class column names the class that declares the check, not the node's own type: node 1 is a
  // Person, but its rows say Agent, from which Person inherits the declarations.
  const auto node_columns =
      listing_yields({{"node", ""}, {"class", ""}, {"check", ""}, {"property", ""}, {"properties", ""}});
  // The exempt column is what tells an excused edge from a real violation here, because this
  // listing keeps both, while the audit counts them apart.
  const auto edge_columns = listing_yields({{"source", ""}, {"target", ""}, {"relationship", ""}, {"check", ""},
                                            {"property", ""}, {"properties", ""}, {"exempt", ""}});
  // Columns come out in the procedure's own order whatever the YIELD order: asking for exempt and
  // then target gives target first. A row stands for one failed check on one node or edge, so node
  // 1 appears twice, without nick and with a String age. Its properties are the failing names
  // without repeats, in declared order, and property is the first of them: node 4 lacks both names
  // of b, a, b and gives property b with the list b, a. With nothing yielded the five node rows
  // remain, each with empty text.
  return {
      {"by class", "ontology_audit", listing_params({{"by", Value::string("class")}}), audit_columns, {},
       "CALL ontology_audit(): invalid 'by' value 'class'. Valid values: domain_class, property."},
      {"by 1", "ontology_audit", listing_params({{"by", Value::int64(1)}}), audit_columns, {},
       "CALL ontology_audit(): invalid 'by' value '1'. Valid values: domain_class, property."},
      {"mode", "ontology_audit", listing_params({{"mode", Value::string("x")}}), audit_columns, {},
       "CALL ontology_audit(): unknown parameter 'mode'. The only accepted parameter is {by: 'domain_class' | "
       "'property'}."},
      {"a good by, then a bad key", "ontology_audit",
       listing_params({{"by", Value::string("property")}, {"mode", Value::string("x")}}), audit_columns, {},
       "CALL ontology_audit(): unknown parameter 'mode'. The only accepted parameter is {by: 'domain_class' | "
       "'property'}."},
      {"just the yielded columns", "ontology_audit", {}, audit_columns,
       {"rule=String(\"LINKS.transitive\") violations=Int64(1)", "rule=String(\"OWNS.domain\") violations=Int64(3)"},
       "", 2},
      {"every column, by domain class", "ontology_audit", listing_params({{"by", Value::string("domain_class")}}),
       listing_yields({{"property", ""}, {"domain_class", "class"}, {"pct", ""}, {"total", ""}, {"exempted", ""},
                       {"violations", ""}, {"severity", ""}, {"rule", ""}, {"entity_kind", ""}}),
       {"entity_kind=String(\"edge\") rule=String(\"LINKS.transitive\") severity=String(\"advisory\") "
        "violations=Int64(1) exempted=Int64(0) total=Int64(2) pct=Float64(50.0) class=String(\"Item\") property=Null",
        "entity_kind=String(\"edge\") rule=String(\"OWNS.domain\") severity=String(\"error\") violations=Int64(1) "
        "exempted=Int64(0) total=Int64(6) pct=Float64(16.7) class=Null property=Null"},
       "", 2},
      {"a column yielded twice, under its first item", "ontology_audit", {},
       listing_yields({{"rule", "first"}, {"rule", "second"}, {"pct", ""}}),
       {"first=String(\"LINKS.transitive\") pct=Float64(50.0)"}, "", 1},
      {"node rows: classes in name order, required before typed", "node_property_violation", {}, node_columns,
       {"node=1 class=String(\"Agent\") check=String(\"required_properties\") property=String(\"nick\") "
        "properties=List([String(\"nick\")])",
        "node=1 class=String(\"Agent\") check=String(\"property_types\") property=String(\"age\") "
        "properties=List([String(\"age\")])",
        "node=3 class=String(\"Company\") check=String(\"required_properties\") property=String(\"b\") "
        "properties=List([String(\"b\")])",
        "node=4 class=String(\"Company\") check=String(\"required_properties\") property=String(\"b\") "
        "properties=List([String(\"b\"), String(\"a\")])",
        "node=20 class=String(\"Item\") check=String(\"required_properties\") property=String(\"tag\") "
        "properties=List([String(\"tag\")])"}},
      {"node rows without yielded columns", "node_property_violation", {}, {}, {"", "", "", "", ""}},
      {"node rows refuse a parameter", "node_property_violation", listing_params({{"x", Value::int64(1)}}),
       node_columns, {}, "CALL node_property_violation takes no parameters \u2014 it reads class declarations."},
      {"edge rows: required_properties before property_types, exempt rows kept", "edge_property_violation", {},
       edge_columns,
       {"source=0 target=4 relationship=String(\"OWNS\") check=String(\"required_properties\") property=String(\"b\") "
        "properties=List([String(\"b\")]) exempt=Boolean(true)",
        "source=2 target=3 relationship=String(\"OWNS\") check=String(\"required_properties\") property=String(\"b\") "
        "properties=List([String(\"b\"), String(\"a\")]) exempt=Boolean(false)",
        "source=2 target=3 relationship=String(\"OWNS\") check=String(\"property_types\") property=String(\"since\") "
        "properties=List([String(\"since\")]) exempt=Boolean(false)"}},
      {"edge rows under aliases", "edge_property_violation", {},
       listing_yields({{"exempt", "excused"}, {"target", "to"}}),
       {"to=4 excused=Boolean(true)", "to=3 excused=Boolean(false)", "to=3 excused=Boolean(false)"}},
      {"edge rows refuse a parameter", "edge_property_violation", listing_params({{"x", Value::int64(1)}}),
       edge_columns, {},
       "CALL edge_property_violation takes no parameters \u2014 it lists the flagged edges of every declaration "
       "carrying required_properties or property_types."},
  };
}

TEST(CheckListings, RowsAndRefusals) {
  AuditedGraph fixture;
  for (const ListingCase& c : listing_cases()) {
    SCOPED_TRACE(c.name);
    auto outcome = rule_procedures::execute_rule_procedure(c.procedure, fixture.graph(), c.params, c.yields,
                                                           RuleGuard{});
    // The audit gives 14 lines or more on this graph, so a case may pin down just its first ones.
    // A result shorter than first_rows is left alone, and the comparison then fails on the missing
    // rows.
    if (c.first_rows != 0 && outcome && outcome->size() > c.first_rows) outcome->resize(c.first_rows);
    expect_procedure_outcome(outcome, c.error, c.rows);
  }
}

TEST(CheckListings, NoOntologyIsRefused) {
  StoredGraph bare(StoredAs::OwnMap, audited_nodes(), audited_edges(), executor::testing::index_node_types);
  for (const char* procedure : {"ontology_audit", "node_property_violation", "edge_property_violation"}) {
    SCOPED_TRACE(procedure);
    // No columns are yielded, and still the answer is the missing ontology. The text starts with
    // the bare procedure name, unlike the refusals of a parameter, which start with CALL.
    const auto outcome = rule_procedures::execute_rule_procedure(procedure, bare.graph(), {}, {}, RuleGuard{});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(),
              std::string(procedure) + ": no ontology declared \u2014 define one with define_ontology()");
  }
}

// Classes without relationships give no edge rows, relationships without classes no node rows.
TEST(CheckListings, HalfAnOntologyListsNothingOfTheOtherHalf) {
  // keep_classes says which half of the declarations stays, and the procedure is the one that
  // reads the other half.
  const struct {
    const char* name;
    const char* procedure;
    bool keep_classes;
  } cases[] = {{"classes only", "edge_property_violation", true},
               {"relationships only", "node_property_violation", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredGraph stored(StoredAs::OwnMap, audited_nodes(), audited_edges(), [&](DirGraph& graph) {
      // Starts from the full ontology over data that breaks it, so the empty result can come only
      // from the declarations removed here.
      OntologyStore half = audited_ontology();
      if (c.keep_classes) half.relationships.clear();
      else half.classes.clear();
      graph.ontology = std::make_shared<const OntologyStore>(half);
      executor::testing::index_node_types(graph);
    });
    const auto outcome = rule_procedures::execute_rule_procedure(c.procedure, stored.graph(), {}, {}, RuleGuard{});
    // An ontology with one half empty still counts as declared: the call succeeds with no rows
    // where the test above expects a refusal.
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->empty());
  }
}

// Runs a read query from its text and gives the number of rows, or the error as a plain string.
std::expected<std::size_t, std::string> listed_rows(DirGraph& graph, const std::string& query) {
  auto outcome = session::execute_read(graph, query, {});
  if (!outcome) {
    // For an execution error the message is taken from the variant itself, since the caller checks
    // how the text begins. Another kind of error gives null here and falls back to the general
    // message.
    const auto* failed = std::get_if<datatypes::OmError::CypherExecution>(&outcome.error().kind());
    return std::unexpected(failed != nullptr ? failed->message : outcome.error().message());
  }
  return outcome->result.rows.size();
}

TEST(CheckListings, AnEmptyMapIsNoParameter) {
  AuditedGraph fixture;
  for (const char* procedure : {"node_property_violation", "edge_property_violation"}) {
    SCOPED_TRACE(procedure);
    const auto bare = listed_rows(fixture.graph(), fmt::format("CALL {}() YIELD check", procedure));
    // The doubled braces are format escapes, so the query reads CALL node_property_violation({})
    // YIELD check. The argument is present but holds no key, and must behave like no argument at
    // all.
    const auto empty = listed_rows(fixture.graph(), fmt::format("CALL {}({{}}) YIELD check", procedure));
    ASSERT_TRUE(bare.has_value()) << bare.error();
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_EQ(*empty, *bare);
    // Without this, two calls that both list nothing would pass as equal.
    EXPECT_GT(*bare, 0u);
    const auto refused = listed_rows(fixture.graph(), fmt::format("CALL {}({{x: 1}}) YIELD check", procedure));
    // Must end the test when the query succeeds, because error() may not be read from a result
    // that holds a value.
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with(fmt::format("CALL {} takes no parameters", procedure))) << refused.error();
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
