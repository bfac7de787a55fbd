/*
 * Checks how an ontology is read from its declared document: which inputs are refused and with
 * what exact message, which are accepted, and whether the result survives saving and loading. JSON
 * text passes through document_from_json into a value tree, and ontology_from_value turns that
 * into a store or a single error string. Where a document has two faults, the expected message
 * shows which part is read first, so the table pins reading order as well as wording. The last
 * test installs a store with define_ontology and compares it after a round trip in each of the
 * listed saved forms.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "ombrel/graph/dir_graph/define_ontology.hpp"
#include "ombrel/graph/ontology/ontology_document.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "saved_head.hpp"

namespace ombrel::graph::ontology {
namespace {

// The document as the manifest's reader hands it over: JSON converted to a value tree.
Parsed<OntologyStore> document_from_json(std::string_view text) {
  // Malformed JSON makes parse throw, so a typing slip in a test document fails the test and
  // cannot pass for a refusal by the reader. JSON keeps integers and floats apart, which is what
  // lets the table refuse a version of 1.0.
  auto value = param::json_value_to_ombrel_value(nlohmann::json::parse(text));
  EXPECT_TRUE(value.has_value()) << text;
  // If the conversion fails, the expectation above has already recorded it, and a default value is
  // read so that the function can still return a result.
  return ontology_from_value(value.value_or(datatypes::Value()));
}

// Reason given for checks that are judged per domain class; the table expects it for domain and
// cardinality.
constexpr const char* kDomainSide =
    "that check already tests the domain-side class, so exempting a class would disable it for that class outright";
// Reason given for checks over several nodes at once; the table expects it for symmetric.
constexpr const char* kTuple =
    "it flags a tuple of nodes rather than one edge, so there is no single domain-side class to exempt";

// Only the check and the reason vary. The list of exemptable checks is fixed text here and again
// in the rows for the keys required_property and zzz, so accepting a further check means changing
// all of them.
std::string refused_exempt(const char* check, const char* reason) {
  return std::string("relationship 'R': 'exempt' does not accept check '") + check + "' — " + reason +
         ". Exemption is accepted for [\"required_properties\", \"property_types\"] only, where the exempted class is "
         "the edge's source type.";
}

// Each document yields one message, the first problem met. The version is read before the classes
// and the classes before the relationships, even when the JSON lists relationships first. Rules
// that need the whole store come last: undeclared is_a targets, exemptions naming unknown classes,
// empty endpoint names, and a cardinality such as min 3 with max 2. Rows holding two faults pin
// this order, so moving a read in the parser changes which message a user sees.
TEST(OntologyDocument, Table) {
  // Zero, negative numbers, floats, strings and null share this message. So does 4294967296, one
  // more than the largest unsigned 32-bit value, which AcceptedForms shows to be the highest
  // version accepted.
  const std::string version = "ontology 'version' must be a positive integer";
  // Type names form a closed list when a document is read, so a near miss such as int32 is refused
  // here instead of being stored as a declared type.
  const std::string unknown_type =
      "class 'C': 'property_types' entry 'n: int32' names an unknown type — use one of string, integer, float, "
      "boolean, date, datetime, timestamp, point, list (array), any";
  // The message is an owned string because some rows build theirs at run time with refused_exempt,
  // while the documents are literals.
  struct Case {
    const char* document;
    std::string message;
  };
  const Case cases[] = {
      {R"([])", "ontology document must be a map"},
      {R"("ontology")", "ontology document must be a map"},
      {R"({"clases":{}})", "ontology: unknown key 'clases'. Did you mean 'classes'?"},
      {R"({"Classes":{}})", "ontology: unknown key 'Classes'. Did you mean 'classes'?"},
      {R"({"zzz":1})", "ontology: unknown key 'zzz'. Accepted keys: 'version', 'classes', 'relationships'."},
      {R"({"version":0})", version},
      {R"({"version":-3})", version},
      {R"({"version":1.0})", version},
      {R"({"version":"1"})", version},
      {R"({"version":null})", version},
      {R"({"version":4294967296})", version},
      {R"({"version":0,"classes":3})", version},
      {R"({"classes":3})", "ontology 'classes' must be a map"},
      {R"({"classes":{"B":1,"A":2}})", "class 'A' must be a map"},
      {R"({"classes":{"C":{"isa":"P"}}})", "class 'C': unknown key 'isa'. Did you mean 'is_a'?"},
      {R"({"classes":{"C":{"abstract":null}}})", "'C': 'abstract' must be a boolean"},
      {R"({"classes":{"C":{"is_a":3}}})", "'C': 'is_a' must be a string"},
      {R"({"classes":{"C":{"by":true}}})", "'C': 'by' must be a string"},
      {R"({"classes":{"C":{"property_types":{"n":"int32"}}}})", unknown_type},
      {R"({"classes":{"C":{"property_types":[]}}})", "class 'C': 'property_types' must be a map"},
      {R"({"classes":{"C":{"property_types":{"n":1}}}})", "class 'C': 'property_types' values must be strings"},
      {R"({"classes":{"C":{"required_properties":"n"}}})", "class 'C': 'required_properties' must be a list"},
      {R"({"classes":{"C":{"required_properties":["n",1]}}})",
       "class 'C': 'required_properties' entries must be strings"},
      {R"({"classes":{"C":{"enforcement":"Warn"}}})", "class 'C': enforcement 'Warn' is not one of 'advisory', 'warn', 'error'"},
      {R"({"classes":{"C":{"enforcement":null}}})",
       "class 'C': 'enforcement' must be a severity string or a {check: severity} map"},
      {R"({"classes":{"C":{"enforcement":{"domain":"warn"}}}})",
       "class 'C': enforcement key 'domain' is not a check — use one of [\"required_properties\", \"property_types\"]"},
      {R"({"classes":{"C":{"enforcement":{"property_types":1}}}})",
       "class 'C': enforcement['property_types'] must be a severity string"},
      {R"({"classes":{"C":{"enforcement":{"property_types":"fatal"}}}})",
       "class 'C': enforcement 'fatal' is not one of 'advisory', 'warn', 'error'"},
      // Within a class: the property contract, then the enforcement, then the texts and flags.
      {R"({"classes":{"C":{"is_a":3,"enforcement":"x"}}})",
       "class 'C': enforcement 'x' is not one of 'advisory', 'warn', 'error'"},
      {R"({"classes":{"C":{"enforcement":"x","property_types":3}}})", "class 'C': 'property_types' must be a map"},
      {R"({"relationships":[]})", "ontology 'relationships' must be a map"},
      {R"({"relationships":{"R":null}})", "relationship 'R' must be a map"},
      {R"({"relationships":{"R":{"domian":"A"}}})", "relationship 'R': unknown key 'domian'. Did you mean 'domain'?"},
      {R"({"relationships":{"R":{"enforcement":{"sideways":"warn"}}}})",
       "relationship 'R': enforcement key 'sideways' is not a check — use one of [\"domain\", \"range\", \"required\", "
       "\"required_properties\", \"property_types\", \"cardinality\", \"inverse\", \"symmetric\", \"transitive\"]"},
      {R"({"relationships":{"R":{"cardinality":null}}})", "relationship 'R': 'cardinality' must be a map"},
      {R"({"relationships":{"R":{"cardinality":{"min":-1}}}})",
       "relationship 'R': cardinality 'min' must be a non-negative integer"},
      {R"({"relationships":{"R":{"cardinality":{"max":null}}}})",
       "relationship 'R': cardinality 'max' must be a non-negative integer"},
      {R"({"relationships":{"R":{"cardinality":{"closed":1}}}})",
       "relationship 'R' cardinality: unknown key 'closed'. Accepted keys: 'min', 'max'."},
      {R"({"relationships":{"R":{"inverse_enforced":true}}})",
       "relationship 'R': 'inverse_enforced' requires 'inverse_name'"},
      {R"({"relationships":{"R":{"inverse_enforced":true,"inverse_name":null}}})",
       "relationship 'R': 'inverse_enforced' requires 'inverse_name'"},
      {R"({"relationships":{"R":{"exempt":["A"]}}})",
       "relationship 'R': 'exempt' must be a {check: [class, ...]} map, not a list — name the check each exemption "
       "applies to, e.g. exempt: {required_properties: ['PetregLicence']}"},
      {R"({"relationships":{"R":{"exempt":null}}})", "relationship 'R': 'exempt' must be a {check: [class, ...]} map"},
      {R"({"relationships":{"R":{"exempt":{"domain":["A"]}}}})", refused_exempt("domain", kDomainSide)},
      {R"({"relationships":{"R":{"exempt":{"cardinality":["A"]}}}})", refused_exempt("cardinality", kDomainSide)},
      {R"({"relationships":{"R":{"exempt":{"symmetric":["A"]}}}})", refused_exempt("symmetric", kTuple)},
      {R"({"relationships":{"R":{"exempt":{"required_property":["A"]}}}})",
       "relationship 'R': 'exempt' key 'required_property' is not a check name. Did you mean 'required_properties'? "
       "Exemption is accepted for [\"required_properties\", \"property_types\"] only."},
      {R"({"relationships":{"R":{"exempt":{"zzz":["A"]}}}})",
       "relationship 'R': 'exempt' key 'zzz' is not a check name. Exemption is accepted for [\"required_properties\", "
       "\"property_types\"] only."},
      {R"({"relationships":{"R":{"exempt":{"property_types":"A"}}}})",
       "relationship 'R': exempt['property_types'] must be a list of class names"},
      {R"({"relationships":{"R":{"exempt":{"property_types":[1]}}}})",
       "relationship 'R': exempt['property_types'] entries must be strings"},
      {R"({"relationships":{"R":{"exempt":{"property_types":["",1]}}}})",
       "relationship 'R': exempt['property_types'] has an empty class name"},
      // Within a relationship: enforcement, cardinality, property contract, inverse, exempt, the rest.
      {R"({"relationships":{"R":{"cardinality":null,"enforcement":"x"}}})",
       "relationship 'R': enforcement 'x' is not one of 'advisory', 'warn', 'error'"},
      {R"({"relationships":{"R":{"cardinality":null,"required_properties":3}}})",
       "relationship 'R': 'cardinality' must be a map"},
      {R"({"relationships":{"R":{"inverse_name":3,"required_properties":3}}})",
       "relationship 'R': 'required_properties' must be a list"},
      {R"({"relationships":{"R":{"domain":3,"inverse_enforced":3}}})", "'R': 'inverse_enforced' must be a boolean"},
      {R"({"relationships":{"R":{"domain":3,"exempt":[]}}})",
       "relationship 'R': 'exempt' must be a {check: [class, ...]} map, not a list — name the check each exemption "
       "applies to, e.g. exempt: {required_properties: ['PetregLicence']}"},
      {R"({"relationships":{"R":{"description":3,"symmetric":"yes"}}})", "'R': 'symmetric' must be a boolean"},
      // The classes are read before the relationships, and the finished store is validated.
      {R"({"relationships":{"R":{"domain":3}},"classes":{"C":1}})", "class 'C' must be a map"},
      {R"({"classes":{"A":{}},"relationships":{"R":{"exempt":{"required_properties":["Ghost"]}}}})",
       "relationship 'R': exempt['required_properties'] names 'Ghost', which is not a declared class. An exemption "
       "widens over the declared is_a forest, so a name outside it would silently exempt nothing — declare the class "
       "(abstract or concrete) first."},
      {R"({"classes":{"C":{"is_a":"P"}}})", "class 'C': is_a target 'P' is not a declared class"},
      {R"({"relationships":{"R":{"domain":""}}})", "relationship 'R': empty endpoint name"},
      {R"({"relationships":{"R":{"cardinality":{"min":3,"max":2}}}})", "relationship 'R': cardinality min 3 > max 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const auto store = document_from_json(c.document);
    // Fatal, because error may only be read from a refused result. One document wrongly accepted
    // therefore ends the whole table, whereas a wrong message lets the remaining rows run.
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), c.message);
  }
}

TEST(OntologyDocument, AcceptedForms) {
  // An empty document is valid and gets version 1 with no classes or relationships.
  EXPECT_EQ(document_from_json("{}").value(), (OntologyStore{1, {}, {}}));

  // Covers the edges of what a class may hold: the highest version, a null is_a, an explicit
  // false, and enforcement given as a map per check instead of a single severity.
  const auto classes = document_from_json(
      R"({"version":4294967295,"classes":{"C":{"is_a":null,"abstract":false,"property_types":{"n":"Integer","m":"UniqueId"},)"
      R"("enforcement":{"required_properties":"error"}}}})");
  ASSERT_TRUE(classes.has_value()) << classes.error();
  EXPECT_EQ(classes->version, 4294967295u);
  // Only members that differ from a default ClassDecl are set, so the comparison proves that a
  // null is_a and a false abstract read the same as leaving them out.
  ClassDecl cls;
  // Type names keep the spelling of the document: Integer and UniqueId are accepted but not
  // rewritten to a normalised form.
  cls.property_types = {{"m", "UniqueId"}, {"n", "Integer"}};
  cls.enforcement_overrides = {{"required_properties", Enforcement::Error}};
  EXPECT_EQ(classes->classes, (std::map<std::string, ClassDecl>{{"C", cls}}));

  const auto relationship = document_from_json(
      R"({"relationships":{"R":{"domain":null,"cardinality":{},"enforcement":{"domain":"warn"},)"
      R"("exempt":{"property_types":[]}}}})");
  ASSERT_TRUE(relationship.has_value()) << relationship.error();
  RelationshipDecl rel;
  // An empty cardinality map is accepted and must equal a default CardinalityDecl, with neither
  // bound required.
  rel.cardinality = CardinalityDecl{};
  rel.enforcement_overrides = {{"domain", Enforcement::Warn}};
  // A check with an empty exemption list stays in the store as an entry without classes; it is not
  // dropped.
  rel.exempt = {{"property_types", {}}};
  EXPECT_EQ(relationship->relationships, (std::map<std::string, RelationshipDecl>{{"R", rel}}));
}

// A declared ontology with every kind of member, as a manifest would give it.
constexpr const char* kCatalogue = R"({
  "version": 3,
  "classes": {
    "Work": {"abstract": true, "description": "a created work", "required_properties": ["title", "year"],
             "property_types": {"year": "int", "title": "String"}, "enforcement": "warn", "by": "medium"},
    "Album": {"is_a": "Work", "enforcement": {"property_types": "error"}},
    "Track": {"is_a": "Work"},
    "Artist": {}
  },
  "relationships": {
    "PERFORMED": {"domain": "Artist", "range": "Work", "inverse_name": "PERFORMED_BY", "inverse_enforced": true,
                  "cardinality": {"min": 1, "max": 40}, "required": true, "symmetric": false,
                  "required_properties": ["role"], "property_types": {"role": "string"},
                  "enforcement": {"cardinality": "error", "domain": "warn"},
                  "exempt": {"required_properties": ["Album", "Track"]}, "description": "who performs"}
  }
})";

// The hand-written counterpart of kCatalogue, built without the reader so that a misread member
// shows up as a difference. The two must be edited together.
OntologyStore catalogue_store() {
  OntologyStore store;
  store.version = 3;
  // The classes are held in a std::map, whose references stay valid when further entries are
  // inserted.
  ClassDecl& work = store.classes["Work"];
  work.abstract = true;
  work.description = "a created work";
  work.required_properties = {"title", "year"};
  work.property_types = {{"title", "String"}, {"year", "int"}};
  work.enforcement = Enforcement::Warn;
  work.by = "medium";
  store.classes["Album"].is_a = "Work";
  store.classes["Album"].enforcement_overrides = {{"property_types", Enforcement::Error}};
  store.classes["Track"].is_a = "Work";
  // The bare subscript inserts Artist with default members. Without it the store would lack a
  // class that the document declares and that PERFORMED uses as its domain.
  store.classes["Artist"];
  RelationshipDecl& performed = store.relationships["PERFORMED"];
  performed.domain = "Artist";
  performed.range = "Work";
  performed.required_properties = {"role"};
  performed.property_types = {{"role", "string"}};
  performed.inverse_name = "PERFORMED_BY";
  performed.inverse_enforced = true;
  performed.cardinality = CardinalityDecl{1, 40};
  // The document also sets symmetric to false; nothing is assigned for it here because that must
  // equal the default.
  performed.required = true;
  performed.enforcement_overrides = {{"cardinality", Enforcement::Error}, {"domain", Enforcement::Warn}};
  // Exemptions must name declared classes, so removing Album or Track from the catalogue means
  // changing this entry as well.
  performed.exempt = {{"required_properties", {"Album", "Track"}}};
  performed.description = "who performs";
  return store;
}

TEST(OntologyDocument, DeclaredCatalogueIsInstalledSavedAndLoaded) {
  const auto store = document_from_json(kCatalogue);
  ASSERT_TRUE(store.has_value()) << store.error();
  // Compared before anything is saved, so a reading error can be told from one introduced by a
  // saved form.
  EXPECT_EQ(*store, catalogue_store());
  for (const testing::SavedForm form : testing::kSavedForms) {
    SCOPED_TRACE(testing::form_name(form));
    // Each form gets its own directory and graph, so a file written for one form cannot be loaded
    // for the next. The directory is declared first in the loop body because it has to outlive the
    // save and the load.
    storage::testing::TempDir dir;
    const auto path = testing::saved_path(dir, form);
    testing::Graph graph = testing::empty_graph(form, path);
    // Installing can fail, and stopping here keeps a graph without the ontology from being saved
    // and compared.
    ASSERT_TRUE(dir_graph::define_ontology(*graph, *store).has_value());
    testing::save(graph, path);
    const auto loaded = io::load_file(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // The dereferences unwrap the load result, then the graph, then the ontology it holds. The
    // comparison is with the store that was installed, so it measures the round trip alone.
    EXPECT_EQ(*(*loaded)->ontology, *store);
  }
}

}  // namespace
}  // namespace ombrel::graph::ontology
