/*
 * Tests the rules a store must meet and the short texts drawn from it, all in memory with no JSON
 * involved. A table of stores is run through validate(), which reports one fault as text, so
 * stores with several faults also fix the order of the checks. The other tests cover the walk up
 * the is_a chain, including chains that validate() would refuse, and the one-line summaries of
 * enforcement and exemptions. Messages are compared whole, so any change of wording shows up here.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ombrel/graph/ontology/ontology_store.hpp"

namespace ombrel::graph::ontology {
namespace {

using Names = std::vector<std::string>;

// Names run from C000 with three digits, so C000 exists for any count above zero.
OntologyStore numbered_classes(std::size_t count) {
  OntologyStore store;
  for (std::size_t i = 0; i < count; ++i) store.classes[fmt::format("C{:03}", i)];
  return store;
}

// The relationship exists with its defaults before `edit` runs, so a case states only what
// differs.
OntologyStore with_relationship(const std::function<void(RelationshipDecl&)>& edit) {
  OntologyStore store;
  edit(store.relationships["R"]);
  return store;
}

// The count 513 is part of the text, so it fits only a store of exactly that size.
const char* const kCountText =
    "ontology declares 513 classes; the layer is for schema-level vocabularies (max 512). Large taxonomies are data "
    "— model them as edges walked with `*1..` paths, declaring that relationship `ancestry: true`. Do not reach for "
    "`transitive: true` there: it audits a *stored* closure, so a parent-pointer taxonomy reports 100% violations.";
const char* const kExclusiveText =
    "relationship 'R': 'transitive' and 'ancestry' are mutually exclusive. 'transitive' audits a stored closure — "
    "transitivity_violation flags every a→b→c with no stored a→c edge. 'ancestry' annotates a parent-pointer "
    "taxonomy walked with `*1..` and enrolls no check. Declare one.";

std::string exempt_text(std::string_view check, std::string_view cls) {
  return fmt::format(
      "relationship 'R': exempt['{}'] names '{}', which is not a declared class. An exemption widens over the "
      "declared is_a forest, so a name outside it would silently exempt nothing — declare the class (abstract or "
      "concrete) first.",
      check, cls);
}

// A store with two faults must report the one that is checked first. Callers see a single message,
// so the order of the checks is part of the result.
TEST(OntologyValidate, ReportsTheFirstFaultInCheckOrder) {
  struct Case {
    const char* name;
    OntologyStore store;
    std::string error;  // empty: passes
  };
  std::vector<Case> cases;
  // The limit is inclusive: 512 passes and 513 does not.
  cases.push_back({"512 classes", numbered_classes(512), ""});
  {
    OntologyStore store = numbered_classes(513);
    // A second fault, which must stay hidden behind the count.
    store.classes["C000"].is_a = "C000";
    cases.push_back({"513 classes, counted first", store, kCountText});
  }
  {
    OntologyStore store;
    store.classes["A"].is_a = "Nowhere";
    cases.push_back({"undeclared parent", store, "class 'A': is_a target 'Nowhere' is not a declared class"});
    // Reuses the store; the case above holds its own copy and keeps "Nowhere".
    store.classes["A"].is_a = "A";
    cases.push_back({"own parent", store, "class 'A': is_a itself"});
  }
  {
    OntologyStore store;
    // The chain runs A, B, C, B. A is not part of the loop, yet it is the class named, because its
    // own chain leads into one.
    store.classes["A"].is_a = "B";
    store.classes["B"].is_a = "C";
    store.classes["C"].is_a = "B";
    cases.push_back({"leads into a cycle", store, "class 'A': is_a chain contains a cycle"});
  }
  // Both the empty domain and the pair of flags are faults; the endpoint is reported.
  cases.push_back({"empty domain before the flags", with_relationship([](RelationshipDecl& r) {
                     r.domain = "";
                     r.transitive = r.ancestry = true;
                   }),
                   "relationship 'R': empty endpoint name"});
  cases.push_back({"empty range", with_relationship([](RelationshipDecl& r) { r.range = ""; }),
                   "relationship 'R': empty endpoint name"});
  cases.push_back({"transitive with ancestry",
                   with_relationship([](RelationshipDecl& r) { r.transitive = r.ancestry = true; }), kExclusiveText});
  // An exemption is refused even when the store declares no classes at all.
  cases.push_back({"exempt without classes",
                   with_relationship([](RelationshipDecl& r) { r.exempt["required_properties"] = {"Legacy"}; }),
                   exempt_text("required_properties", "Legacy")});
  {
    // property_types comes before required_properties. Its first name, Legacy, is declared and
    // passes, so Ghost is the first fault and Phantom is not reported.
    OntologyStore store = with_relationship([](RelationshipDecl& r) {
      r.exempt["property_types"] = {"Legacy", "Ghost"};
      r.exempt["required_properties"] = {"Phantom"};
    });
    store.classes["Legacy"];
    store.classes["Stub"];
    cases.push_back({"exempt naming an undeclared class", store, exempt_text("property_types", "Ghost")});
  }
  cases.push_back({"cardinality 3..3", with_relationship([](RelationshipDecl& r) { r.cardinality = CardinalityDecl{3, 3}; }),
                   ""});
  cases.push_back({"cardinality 4..3", with_relationship([](RelationshipDecl& r) { r.cardinality = CardinalityDecl{4, 3}; }),
                   "relationship 'R': cardinality min 4 > max 3"});
  // With no max there is nothing to compare the min against.
  cases.push_back({"cardinality min 4 alone",
                   with_relationship([](RelationshipDecl& r) { r.cardinality = CardinalityDecl{4, std::nullopt}; }), ""});
  // Endpoints and the inverse name may be unknown, unlike an is_a target or an exempted class.
  cases.push_back({"endpoints need not be declared", with_relationship([](RelationshipDecl& r) {
                     r.domain = "Nowhere";
                     r.range = "Elsewhere";
                     r.inverse_name = "UNKNOWN";
                   }),
                   ""});
  {
    // Both relationships are faulty, and A's fault is the one returned.
    OntologyStore store;
    store.relationships["A"].cardinality = CardinalityDecl{2, 1};
    store.relationships["B"].domain = "";
    cases.push_back({"relationships in name order", store, "relationship 'A': cardinality min 2 > max 1"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = c.store.validate();
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the expectation fails, that is, when there is
      // an error to read.
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(OntologySummaries, AncestorsWalkNearestFirstAndStopOnACycle) {
  OntologyStore store;
  store.classes["Root"];
  store.classes["Mid"].is_a = "Root";
  store.classes["Low"].is_a = "Mid";
  store.classes["Leaf"].is_a = "Low";
  // An unknown name gives an empty list, the same answer as for a root class.
  EXPECT_TRUE(store.ancestors("Unknown").empty());
  EXPECT_TRUE(store.ancestors("Root").empty());
  EXPECT_EQ(store.ancestors("Leaf"), (Names{"Low", "Mid", "Root"}));

  OntologyStore cyclic;
  cyclic.classes["A"].is_a = "B";
  cyclic.classes["B"].is_a = "A";
  // The walk goes once round and ends with the first name that repeats, so B appears twice and the
  // start, A, is listed as its own ancestor.
  EXPECT_EQ(cyclic.ancestors("A"), (Names{"B", "A", "B"}));
  OntologyStore dangling;
  dangling.classes["A"].is_a = "Ghost";
  // The undeclared parent is still listed; the walk ends there because it has no entry to follow.
  EXPECT_EQ(dangling.ancestors("A"), (Names{"Ghost"}));
}

TEST(OntologySummaries, EnforcementAndExemptionTexts) {
  EXPECT_EQ(enforcement_summary(Enforcement::Error, {}), "error");
  EXPECT_EQ(enforcement_summary(Enforcement::Advisory, {}), "advisory");
  // The base level comes first, then the overrides in name order, so cardinality precedes domain
  // although it was given second.
  EXPECT_EQ(enforcement_summary(Enforcement::Warn, {{"domain", Enforcement::Advisory}, {"cardinality", Enforcement::Error}}),
            "warn; cardinality=error, domain=advisory");

  RelationshipDecl rel;
  // No exemptions gives no value, not an empty text.
  EXPECT_EQ(rel.exempt_summary(), std::nullopt);
  rel.exempt["required_properties"] = {"Archived", "Stub"};
  // Added second but printed first, since the check names are sorted.
  rel.exempt["property_types"] = {"Legacy"};
  EXPECT_EQ(rel.exempt_summary(), "property_types: [Legacy]; required_properties: [Archived, Stub]");
  rel.exempt["property_types"] = {"Stub", "Archived"};
  EXPECT_EQ(rel.exempt_summary(), "property_types: [Stub, Archived]; required_properties: [Archived, Stub]")
      << "class names keep their declared order";
}

}  // namespace
}  // namespace ombrel::graph::ontology
