/*
 * Checks the audit of a declared ontology by flattening its lines to text and comparing them with
 * the lines worked out for one small graph. The first test fixes the lines of the three modes, and
 * the second runs the violation listings over the same graph and matches their row counts to the
 * audit's figures. The others cover a graph without an ontology and the same data in other
 * storages. The numbers depend on the fixture's edges: AuditedGraph adds a nameless node with an
 * OWNS edge, which a graph built straight from audited_edges() does not have.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/audit_lines.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audited_graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_entry.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {
namespace {

using namespace testing;
using rule_procedures::RuleGuard;
using AuditTexts = std::vector<std::string>;

// A line as "kind rule severity violations exempted total pct domain_class property", an
// absent text as "-".
AuditTexts audit_line_texts(const std::vector<AuditLine>& lines) {
  AuditTexts texts;
  for (const AuditLine& line : lines) {
    texts.push_back(fmt::format("{} {} {} {} {} {} {} {} {}", line.entity_kind, line.rule,
                                ontology::enforcement_text(line.severity), line.violations, line.exempted, line.total,
                                line.pct, line.domain_class.value_or("-"), line.property.value_or("-")));
  }
  return texts;
}

// A failed audit is recorded with its error text and then gives an empty list, so the caller's
// comparison still runs and the remaining modes are still tried.
AuditTexts audited_lines(AuditedGraph& fixture, AuditMode mode) {
  const auto lines = audit_lines(fixture.graph(), mode, RuleGuard{});
  EXPECT_TRUE(lines.has_value()) << (lines ? "" : lines.error());
  return lines ? audit_line_texts(*lines) : AuditTexts{};
}

TEST(OntologyAudit, LinesInCheckOrderWithTheirCounts) {
  AuditedGraph fixture;
  // OWNS has six edges with the nameless node's. Sources 3, 5 and 21 are no Agent, so the domain
  // check counts 3 of 6, or 50 percent. For required and cardinality the total is the three nodes
  // of Agent and its subclass Person: node 1 has no OWNS edge and node 0 has two, each 1 of 3.
  // Item misses one tag in 16 nodes, 6.25 percent, shown as 6.3. R has no edges and still gets a
  // line of zeros, while SEES gets none because its inverse is not enforced.
  const struct {
    const char* name;
    AuditMode mode;
    // Splitting a check leaves its total and exempted figures whole. The exempt edge 0→4 starts at
    // a Person and lacks just b, yet its 1 also stands on the Agent line and on the line for a.
    // Violations are split: edge 2→3 lacks both b and a and counts once under each, and Company
    // node 4 does the same, giving a 1 of 2 and b 2 of 2. The repeated b in the declarations adds
    // nothing.
    AuditTexts lines;
  } cases[] = {
      {"none", AuditMode::None,
       {"edge LINKS.transitive advisory 1 0 2 50 - -",
        "edge OWNS.domain error 3 0 6 50 - -",
        "edge OWNS.range advisory 1 0 6 16.7 - -",
        "edge OWNS.required advisory 1 0 3 33.3 - -",
        "edge OWNS.required_properties advisory 1 1 6 16.7 - -",
        "edge OWNS.property_types advisory 1 0 6 16.7 - -",
        "edge OWNS.cardinality advisory 1 0 3 33.3 - -",
        "edge PART_OF.inverse warn 2 0 3 66.7 - -",
        "edge PART_OF.symmetric warn 1 0 3 33.3 - -",
        "edge R.cardinality advisory 0 0 0 0 - -",
        "node Agent.required_properties warn 1 0 3 33.3 - -",
        "node Agent.property_types error 1 0 3 33.3 - -",
        "node Company.required_properties advisory 2 0 2 100 - -",
        "node Item.required_properties advisory 1 0 16 6.3 - -"}},
      {"by domain class: the unnamed class first, a clean check on one null line", AuditMode::ByDomainClass,
       {"edge LINKS.transitive advisory 1 0 2 50 Item -",
        "edge OWNS.domain error 1 0 6 16.7 - -",
        "edge OWNS.domain error 1 0 6 16.7 Company -",
        "edge OWNS.domain error 1 0 6 16.7 Item -",
        "edge OWNS.range advisory 1 0 6 16.7 Company -",
        "edge OWNS.required advisory 1 0 3 33.3 Person -",
        "edge OWNS.required_properties advisory 1 1 6 16.7 Agent -",
        "edge OWNS.property_types advisory 1 0 6 16.7 Agent -",
        "edge OWNS.cardinality advisory 1 0 3 33.3 Person -",
        "edge PART_OF.inverse warn 2 0 3 66.7 Item -",
        "edge PART_OF.symmetric warn 1 0 3 33.3 Item -",
        "edge R.cardinality advisory 0 0 0 0 - -",
        "node Agent.required_properties warn 1 0 3 33.3 Person -",
        "node Agent.property_types error 1 0 3 33.3 Person -",
        "node Company.required_properties advisory 2 0 2 100 Company -",
        "node Item.required_properties advisory 1 0 16 6.3 Item -"}},
      {"by property: declared order for an edge, name order for a node, an edge failing two counts twice",
       AuditMode::ByProperty,
       {"edge LINKS.transitive advisory 1 0 2 50 - -",
        "edge OWNS.domain error 3 0 6 50 - -",
        "edge OWNS.range advisory 1 0 6 16.7 - -",
        "edge OWNS.required advisory 1 0 3 33.3 - -",
        "edge OWNS.required_properties advisory 1 1 6 16.7 - b",
        "edge OWNS.required_properties advisory 1 1 6 16.7 - a",
        "edge OWNS.property_types advisory 1 0 6 16.7 - since",
        "edge OWNS.cardinality advisory 1 0 3 33.3 - -",
        "edge PART_OF.inverse warn 2 0 3 66.7 - -",
        "edge PART_OF.symmetric warn 1 0 3 33.3 - -",
        "edge R.cardinality advisory 0 0 0 0 - -",
        "node Agent.required_properties warn 1 0 3 33.3 - nick",
        "node Agent.property_types error 1 0 3 33.3 - age",
        "node Company.required_properties advisory 1 0 2 50 - a",
        "node Company.required_properties advisory 2 0 2 100 - b",
        "node Item.required_properties advisory 1 0 16 6.3 - tag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audited_lines(fixture, c.mode), c.lines);
  }
}

// The rule label of each row the parameter-free rules and edge_property_violation list, counted.
std::map<std::string, std::size_t> flagged_rows_by_rule(const DirGraph& graph) {
  const auto yields = [](std::initializer_list<const char*> columns) {
    std::vector<ast::YieldItem> items;
    for (const char* column : columns) items.push_back(ast::YieldItem{column, std::nullopt});
    return items;
  };
  // The first six listings yield a ready rule label, but edge_property_violation yields its two
  // halves, which are joined below into the same form, such as OWNS.required_properties.
  const struct {
    const char* procedure;
    std::vector<ast::YieldItem> yields;
  } listings[] = {
      {"type_domain_violation", yields({"source", "target", "rule"})},
      {"type_range_violation", yields({"source", "target", "rule"})},
      {"missing_required_edge", yields({"node", "rule"})},
      {"cardinality_violation", yields({"node", "count", "rule"})},
      {"inverse_violation", yields({"a", "b", "rule"})},
      {"transitivity_violation", yields({"a", "b", "c", "rule"})},
      {"edge_property_violation", yields({"relationship", "check"})},
  };
  std::map<std::string, std::size_t> counts;
  for (const auto& listing : listings) {
    const auto rows = rule_procedures::execute_rule_procedure(listing.procedure, graph, {}, listing.yields, RuleGuard{});
    EXPECT_TRUE(rows.has_value()) << listing.procedure << ": " << (rows ? "" : rows.error());
    // A listing that fails adds no counts, so its rules also show up as mismatches in the calling
    // test.
    if (!rows) continue;
    for (const ResultRow& row : *rows) {
      // The lookup gives null for the listing without a rule column. The fallback then
      // dereferences relationship and check unchecked, so both have to stay in that listing's
      // yields.
      const Value* rule = row.projected.get("rule");
      const std::string label = rule != nullptr ? std::string(rule->as_string())
                                                : fmt::format("{}.{}", row.projected.get("relationship")->as_string(),
                                                              row.projected.get("check")->as_string());
      ++counts[label];
    }
  }
  return counts;
}

TEST(OntologyAudit, ViolationsAndExemptedAddUpToTheFlaggedRows) {
  AuditedGraph fixture;
  // The undivided mode is needed here: by property, OWNS.required_properties would give two lines
  // of 1 + 1, each repeating the exempted edge.
  const auto lines = audit_lines(fixture.graph(), AuditMode::None, RuleGuard{});
  ASSERT_TRUE(lines.has_value()) << lines.error();
  const std::map<std::string, std::size_t> flagged = flagged_rows_by_rule(fixture.graph());
  std::size_t edge_lines = 0;
  for (const AuditLine& line : *lines) {
    // Node lines are left out because none of the listings run above reports node properties.
    if (line.entity_kind != "edge") continue;
    SCOPED_TRACE(line.rule);
    ++edge_lines;
    const auto counted = flagged.find(line.rule);
    // A rule without flagged rows never enters the map, so R.cardinality is compared with 0.
    EXPECT_EQ(line.violations + line.exempted, counted == flagged.end() ? 0 : counted->second);
  }
  // Shows that the loop compared something: LINKS has 1 line, OWNS 6, PART_OF 2 and R 1.
  EXPECT_EQ(edge_lines, 10u);
  EXPECT_EQ(flagged.at("OWNS.required_properties"), 2u) << "the exempted edge is listed too";
}

TEST(OntologyAudit, NoOntologyIsRefused) {
  // The nodes and edges are the usual ones and the types are indexed, so the missing ontology is
  // what the refusal is about.
  StoredGraph bare(StoredAs::OwnMap, audited_nodes(), audited_edges(), executor::testing::index_node_types);
  const auto lines = audit_lines(bare.graph(), AuditMode::None, RuleGuard{});
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error(), "ontology_audit: no ontology declared \u2014 define one with define_ontology()");
}

// Every storage whose files hold columns of mixed kinds gives the lines of the own-map graph.
TEST(OntologyAudit, SameLinesOnEveryStorage) {
  const auto configure = [](DirGraph& graph) {
    graph.ontology = std::make_shared<const OntologyStore>(audited_ontology());
    executor::testing::index_node_types(graph);
  };
  StoredGraph reference(StoredAs::OwnMap, audited_nodes(), audited_edges(), configure);
  const auto expected = audit_lines(reference.graph(), AuditMode::ByDomainClass, RuleGuard{});
  ASSERT_TRUE(expected.has_value()) << expected.error();
  // One line fewer than the 16 of the first test, since without the nameless node OWNS.domain has
  // no line for an unnamed class. The fixed size also keeps two empty audits from passing as
  // equal.
  ASSERT_EQ(expected->size(), 15u);
  for (const StoredAs storage : {StoredAs::Columnar, StoredAs::Forked, StoredAs::Disk, StoredAs::Mapped}) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    StoredGraph stored(storage, audited_nodes(), audited_edges(), configure);
    // Held in a named variable so that the query scope lasts through the audit and the comparison,
    // to the end of this round.
    const auto scope = stored.graph().backend.begin_query();
    const auto lines = audit_lines(stored.graph(), AuditMode::ByDomainClass, RuleGuard{});
    ASSERT_TRUE(lines.has_value()) << lines.error();
    EXPECT_EQ(audit_line_texts(*lines), audit_line_texts(*expected));
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
