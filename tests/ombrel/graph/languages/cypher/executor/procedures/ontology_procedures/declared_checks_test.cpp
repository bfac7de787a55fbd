/*
 * Tests the layer that turns a declaration into a list of checks and runs one check at a time.
 * declared_checks and class_checks decide which checks apply and in what order, check_rows
 * produces the violating rows of one of them, and stamp_rule then adds the rule label to such
 * rows. The tests take these steps separately, with hand-built declarations where the audited
 * ontology has no fitting case.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/ontology_procedures/declared_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../procedure_rows_fixture.hpp"
#include "audited_graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

namespace ombrel::graph::languages::cypher::executor::ontology_procedures {
namespace {

using namespace testing;
using executor::testing::procedure_row_texts;
using rule_procedures::RuleGuard;
using DeclaredCheckNames = std::vector<std::string>;

// Compares checks by name, so that a mismatch prints words rather than enum values.
DeclaredCheckNames declared_check_names(const std::vector<DeclaredCheck>& checks) {
  DeclaredCheckNames names;
  for (const DeclaredCheck check : checks) names.emplace_back(check_name(check));
  return names;
}

std::vector<ast::YieldItem> declared_check_yields(std::initializer_list<const char*> columns) {
  std::vector<ast::YieldItem> items;
  for (const char* column : columns) items.push_back(ast::YieldItem{column, std::nullopt});
  return items;
}

TEST(DeclaredChecks, EnrolledInTheirFixedOrder) {
  RelationshipDecl everything;
  everything.transitive = true;
  everything.symmetric = true;
  everything.inverse_name = "BACK";
  everything.inverse_enforced = true;
  // Having a cardinality is enough to enrol the check, even when no bound is given.
  everything.cardinality = ontology::CardinalityDecl{};
  everything.property_types = {{"w", "float"}};
  everything.required_properties = {"w"};
  everything.required = true;
  everything.range = "B";
  everything.domain = "A";
  // Naming an inverse enrols nothing until inverse_enforced is set, and ancestry has no check of
  // its own.
  RelationshipDecl unenforced_inverse;
  unenforced_inverse.inverse_name = "BACK";
  unenforced_inverse.ancestry = true;
  const struct {
    const char* name;
    RelationshipDecl declaration;
    DeclaredCheckNames checks;
  } cases[] = {
      {"every check", everything,
       {"domain", "range", "required", "required_properties", "property_types", "cardinality", "inverse", "symmetric",
        "transitive"}},
      {"an unenforced inverse and ancestry enrol nothing", unenforced_inverse, {}},
      {"nothing declared", RelationshipDecl{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(declared_check_names(declared_checks(c.declaration)), c.checks);
  }

  // Declared as z and then a, the typed properties come back as a, z, and they share a single
  // check.
  ClassDecl typed_only;
  typed_only.property_types = {{"z", "string"}, {"a", "integer"}};
  const std::vector<ClassCheck> checks = class_checks(typed_only);
  // Has to stop the test on a wrong size, because the first element is read next.
  ASSERT_EQ(checks.size(), 1u) << "an empty required list enrols no check";
  EXPECT_EQ(checks[0].check, DeclaredCheck::PropertyTypes);
  EXPECT_EQ(checks[0].properties, (std::vector<std::string>{"a", "z"}));
}

TEST(DeclaredChecks, StampRuleUnderTheFirstRuleItem) {
  const struct {
    const char* name;
    std::vector<ast::YieldItem> yields;
    std::vector<std::string> rows;
  } cases[] = {
      {"not yielded", declared_check_yields({"node"}), {"node=4", "node=5"}},
      {"yielded", declared_check_yields({"node", "rule"}), {"node=4 rule=String(\"R.domain\")", "node=5 rule=String(\"R.domain\")"}},
      {"twice, the first alias wins",
       {ast::YieldItem{"rule", "label"}, ast::YieldItem{"rule", "again"}},
       {"node=4 label=String(\"R.domain\")", "node=5 label=String(\"R.domain\")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because stamp_rule changes the rows in place. It only adds the
    // label: in the alias case node is still there although it was not yielded, and the second
    // alias, again, never appears.
    std::vector<ResultRow> rows = {rule_procedures::make_node_row("node", 4), rule_procedures::make_node_row("node", 5)};
    stamp_rule(rows, c.yields, "R.domain");
    EXPECT_EQ(procedure_row_texts(rows), c.rows);
  }
}

TEST(DeclaredChecks, CheckRowsInsistOnTheirColumns) {
  AuditedGraph fixture;
  // Kept in a local because owns refers into it; taking the reference from a temporary store would
  // leave it dangling.
  const OntologyStore store = audited_ontology();
  const RelationshipDecl& owns = store.relationships.at("OWNS");
  // The first absent column is the one reported: yielding just rule complains about source, and
  // yielding source moves the complaint on to target. The required_properties check has no single
  // procedure of its own here and answers in the name of ontology_audit.
  const struct {
    DeclaredCheck check;
    std::vector<ast::YieldItem> yields;
    std::string error;
  } cases[] = {
      {DeclaredCheck::Domain, declared_check_yields({"rule"}), "CALL type_domain_violation: must YIELD 'source'. Got [\"rule\"]."},
      {DeclaredCheck::Range, declared_check_yields({"source"}), "CALL type_range_violation: must YIELD 'target'. Got [\"source\"]."},
      {DeclaredCheck::Required, declared_check_yields({"rule"}), "CALL missing_required_edge: must YIELD 'node'. Got [\"rule\"]."},
      {DeclaredCheck::RequiredProperties, declared_check_yields({"source"}),
       "CALL ontology_audit: must YIELD 'target'. Got [\"source\"]."},
      {DeclaredCheck::Cardinality, declared_check_yields({"node"}),
       "CALL cardinality_violation: must YIELD 'count'. Got [\"node\"]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(check_name(c.check));
    // A new guard each round, so nothing that one check leaves in it can reach the next.
    RuleGuard guard;
    const auto outcome = check_rows(fixture.graph(), "OWNS", owns, c.check, c.yields, guard);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
  }
}

TEST(DeclaredChecks, CheckRowsWithoutDataToCheck) {
  AuditedGraph fixture;
  // No node has the type Ghost, so its required and cardinality checks have nobody to look at.
  RelationshipDecl nobody;
  nobody.domain = "Ghost";
  nobody.required = true;
  nobody.cardinality = ontology::CardinalityDecl{1, std::nullopt};
  RelationshipDecl loose;
  loose.cardinality = ontology::CardinalityDecl{1, std::nullopt};
  loose.symmetric = true;
  const struct {
    const char* name;
    const char* relationship;
    // Refers to the declarations above, which outlive the table.
    const RelationshipDecl& declaration;
    DeclaredCheck check;
  } cases[] = {
      {"a domain type without nodes asks no column", "OWNS", nobody, DeclaredCheck::Required},
      {"cardinality without a domain", "OWNS", loose, DeclaredCheck::Cardinality},
      {"cardinality of a relationship without edges", "NONE", nobody, DeclaredCheck::Cardinality},
      {"symmetry of a relationship without edges", "NONE", loose, DeclaredCheck::Symmetric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuleGuard guard;
    // No column is yielded, yet the calls succeed: with nothing to check, the result is returned
    // before the demand for columns that the previous test sees.
    const auto outcome = check_rows(fixture.graph(), c.relationship, c.declaration, c.check, {}, guard);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->rows.empty());
  }
}

// A bound past the Int64 range is held at its largest value, not wrapped to a negative one.
TEST(DeclaredChecks, CardinalityBoundsBeyondInt64) {
  AuditedGraph fixture;
  RelationshipDecl owns = audited_ontology().relationships.at("OWNS");
  // The bound is 2^64 - 1, which would wrap to -1 as an Int64. No count lies below -1, so the
  // result would be empty. Held at 2^63 - 1 instead, it exceeds the counts of all three nodes: 1
  // for node 2, 2 for node 0 and 0 for node 1. The declared maximum of 1 is dropped, so node 0 is
  // listed for having too few edges, not too many.
  owns.cardinality = ontology::CardinalityDecl{std::numeric_limits<std::uint64_t>::max(), std::nullopt};
  RuleGuard guard;
  const auto outcome =
      check_rows(fixture.graph(), "OWNS", owns, DeclaredCheck::Cardinality, declared_check_yields({"node", "count"}), guard);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(procedure_row_texts(outcome->rows),
            (std::vector<std::string>{"node=2 count=Int64(1)", "node=0 count=Int64(2)", "node=1 count=Int64(0)"}))
      << "every Agent, then every Person, has fewer edges than the bound";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
