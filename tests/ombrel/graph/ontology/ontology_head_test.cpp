// The ontology and the managed-label states as they travel in the metadata head of a saved
// graph: read from heads written by hand (as older or newer writers may have), saved again by
// this writer, and loaded once more, in both saved forms.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ombrel/graph/ontology/ontology_json.hpp"
#include "saved_head.hpp"

namespace ombrel::graph::ontology {
namespace {

using dir_graph::ManagedLabelState;
using testing::form_name;
using testing::Graph;
using testing::kSavedForms;
using testing::SavedForm;
using Labels = std::map<std::string, ManagedLabelState>;

// Data for one pass of RoundTrip in each saved form. An empty `portable` or `directory` skips the
// text search for that form, which leaves only the checks for absent keys and the reload.
struct HeadCase {
  const char* name;
  std::string members;     // written by hand at the front of the head
  OntologyStore ontology;  // what the graph holds after the load
  Labels labels;
  std::string portable;   // found in the next portable head
  std::string directory;  // found in the next directory metadata, white space removed
};

// The version is always passed in because an ontology written without one loads as version 1,
// while a default OntologyStore holds 0, so a bare store would not compare equal.
OntologyStore store_of(std::uint32_t version, std::map<std::string, ClassDecl> classes,
                       std::map<std::string, RelationshipDecl> relationships = {}) {
  OntologyStore store;
  store.version = version;
  store.classes = std::move(classes);
  store.relationships = std::move(relationships);
  return store;
}

// Tells two states apart: std::nullopt is no cardinality at all, and an empty CardinalityDecl is
// one without bounds. They are saved differently, as `{}` and as `{"cardinality":{}}`.
RelationshipDecl with_cardinality(std::optional<CardinalityDecl> cardinality) {
  RelationshipDecl rel;
  rel.cardinality = cardinality;
  return rel;
}

// The expected texts are matched without white space, and head_of strips blanks and newlines from
// the directory metadata even inside strings. A name or value with a blank in it would therefore
// never be found in that form.
std::vector<HeadCase> head_cases() {
  std::vector<HeadCase> cases;
  // The version is kept by the load even though no class or relationship comes with it.
  cases.push_back({"version 3 with nothing declared", R"("ontology":{"version":3})", store_of(3, {}), {}, "", ""});
  // The name alone is a declaration, so the entry has to survive the save as `{}`.
  cases.push_back({"a class that declares nothing", R"("ontology":{"version":1,"classes":{"C":{}}})",
                   store_of(1, {{"C", {}}}), {}, R"("ontology":{"classes":{"C":{}},"version":1})",
                   R"("ontology":{"version":1,"classes":{"C":{}}})"});
  {
    // Nulls, empty lists and default values read the same as missing members and are dropped on
    // the next save. The override stays although advisory is also the default level, because an
    // entry in that map counts by being there.
    ClassDecl cls;
    cls.enforcement_overrides["required_properties"] = Enforcement::Advisory;
    cases.push_back({"defaults spelled out, an advisory override",
                     R"("ontology":{"version":2,"classes":{"C":{"abstract":false,"enforcement":"advisory","is_a":null,)"
                     R"("description":null,"required_properties":[],"property_types":{},)"
                     R"("enforcement_overrides":{"required_properties":"advisory"}}}})",
                     store_of(2, {{"C", cls}}), {},
                     R"("ontology":{"classes":{"C":{"enforcement_overrides":{"required_properties":"advisory"}}},"version":2})",
                     R"("ontology":{"version":2,"classes":{"C":{"enforcement_overrides":{"required_properties":"advisory"}}}})"});
  }
  // With no version given, 1 is assumed. A null cardinality equals a missing one and a null `max`
  // equals a missing bound, so N is saved as `{}` and M keeps only `min`. The names come out as E,
  // M, N whatever order the head had.
  cases.push_back({"cardinality empty, min alone, null",
                   R"("ontology":{"relationships":{"N":{"cardinality":null},"E":{"cardinality":{}},)"
                   R"("M":{"cardinality":{"min":2,"max":null}}}})",
                   store_of(1, {},
                            {{"E", with_cardinality(CardinalityDecl{})},
                             {"M", with_cardinality(CardinalityDecl{2, std::nullopt})},
                             {"N", with_cardinality(std::nullopt)}}),
                   {}, R"("ontology":{"relationships":{"E":{"cardinality":{}},"M":{"cardinality":{"min":2}},"N":{}},"version":1})",
                   R"("ontology":{"version":1,"relationships":{"E":{"cardinality":{}},"M":{"cardinality":{"min":2}},"N":{}}})"});
  {
    // The head lists by, is_a, abstract, an order neither writer uses. The portable form sorts
    // them to abstract, by, is_a and puts `version` last; the directory form keeps declaration
    // order, is_a, abstract, by, with `version` first.
    ClassDecl cls;
    cls.is_a = "P";
    cls.abstract = true;
    cls.by = "kind";
    cases.push_back({"key order of each form",
                     R"("ontology":{"classes":{"C":{"by":"kind","is_a":"P","abstract":true},"P":{}}})",
                     store_of(1, {{"C", cls}, {"P", {}}}), {},
                     R"("ontology":{"classes":{"C":{"abstract":true,"by":"kind","is_a":"P"},"P":{}},"version":1})",
                     R"("ontology":{"version":1,"classes":{"C":{"is_a":"P","abstract":true,"by":"kind"},"P":{}}})"});
  }
  // Labels are written in name order, so Artist comes before Work in both forms. The head has no
  // ontology here, and a default store is expected.
  cases.push_back({"managed labels", R"("managed_labels":{"Work":"open","Artist":"closed"})", {},
                   {{"Artist", ManagedLabelState::Closed}, {"Work", ManagedLabelState::Open}},
                   R"("managed_labels":{"Artist":"closed","Work":"open"})",
                   R"("managed_labels":{"Artist":"closed","Work":"open"})"});
  {
    // Also installed as it stands: a class that is its own parent is not refused on load.
    ClassDecl cls;
    cls.is_a = "C";
    // `future` holds an array with an object inside, so the reader has to step over a whole nested
    // value. Neither it nor `colour` is carried into the next save.
    cases.push_back({"unknown keys skipped",
                     R"("ontology":{"version":1,"future":[1,{"x":null}],"classes":{"C":{"colour":"red","is_a":"C"}}})",
                     store_of(1, {{"C", cls}}), {}, R"("ontology":{"classes":{"C":{"is_a":"C"}},"version":1})",
                     R"("ontology":{"version":1,"classes":{"C":{"is_a":"C"}}})"});
  }
  return cases;
}

// Checks three stages in turn: what the hand-written head loads as, what text the next save
// produces, and whether that text loads back to the same state. The ASSERTs stop the test before a
// failed load is dereferenced.
TEST(OntologyHead, RoundTrip) {
  for (const HeadCase& c : head_cases()) {
    for (const SavedForm form : kSavedForms) {
      SCOPED_TRACE(std::string(c.name) + ", " + form_name(form));
      storage::testing::TempDir dir;
      auto loaded = testing::load_with_members(dir, form, c.members);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ(*(*loaded)->ontology, c.ontology);
      EXPECT_EQ((*loaded)->managed_labels, c.labels);

      Graph graph = std::move(*loaded);
      // The portable graph goes to a second file, while the disk graph is saved to the path it was
      // loaded from. head_of resolves the directory's snapshot again after the save.
      const auto again = form == SavedForm::kPortableFile ? dir / "again.omb" : testing::saved_path(dir, form);
      testing::save(graph, again);
      const std::string head = testing::head_of(form, again);
      const std::string& expected = form == SavedForm::kPortableFile ? c.portable : c.directory;
      if (!expected.empty()) {
        EXPECT_NE(head.find(expected), std::string::npos) << head;
      }
      // An empty store must leave no key behind, not even an empty object. The quotes in the
      // search keep it to the key itself.
      if (is_empty(c.ontology)) {
        EXPECT_EQ(head.find("\"ontology\""), std::string::npos) << head;
      }
      if (c.labels.empty()) {
        EXPECT_EQ(head.find("\"managed_labels\""), std::string::npos) << head;
      }

      auto reloaded = io::load_file(again);
      ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
      // A store that counts as empty was left out of the head, so its version is not kept: it
      // comes back as a default store.
      EXPECT_EQ(*(*reloaded)->ontology, is_empty(c.ontology) ? OntologyStore{} : c.ontology);
      EXPECT_EQ((*reloaded)->managed_labels, c.labels);
    }
  }
}

// Each head must fail to load in both forms. The reader's text is searched for as a part of the
// message, since other words may stand around it.
TEST(OntologyHead, Refusals) {
  struct Refusal {
    const char* members;
    const char* fault;  // the reader's text
  };
  // Level names are case-sensitive, and an object in a level's place has its key read as the
  // level. 4294967296 is one past the largest u32, 4294967295. An array is read by position as
  // version, classes, relationships, so "2" fails as a version and a fourth element is left over.
  // `abstract` refuses null although `is_a` accepts it.
  const Refusal refusals[] = {
      {R"("ontology":{"classes":{"C":{"is_a":"A","is_a":"B"}}})", "duplicate field `is_a`"},
      {R"("ontology":{"classes":{"C":{"enforcement":"Warn"}}})",
       "unknown variant `Warn`, expected one of `advisory`, `warn`, `error`"},
      {R"("ontology":{"relationships":{"R":{"enforcement":{"domain":"warn"}}}})",
       "unknown variant `domain`, expected one of `advisory`, `warn`, `error`"},
      {R"("managed_labels":{"Work":"shut"})", "unknown variant `shut`, expected `closed` or `open`"},
      {R"("ontology":{"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"("ontology":{"relationships":{"R":{"cardinality":{"min":-1}}}})", "invalid value: integer `-1`, expected u64"},
      {R"("ontology":{"relationships":{"R":{"cardinality":{"max":1.5}}}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"("ontology":["2"])", "invalid type: string \"2\", expected u32"},
      {R"("ontology":[2,{},{},0])", "trailing characters"},
      {R"("ontology":{"classes":{"C":{"abstract":null}}})", "invalid type: null, expected a boolean"},
      {R"("ontology":{"classes":{"C":3}})", "invalid type: integer `3`, expected struct ClassDecl"},
      {R"("ontology":{"classes":{"C":{"required_properties":"name"}}})",
       "invalid type: string \"name\", expected a sequence"},
  };
  for (const Refusal& r : refusals) {
    for (const SavedForm form : kSavedForms) {
      SCOPED_TRACE(std::string(r.members) + ", " + form_name(form));
      storage::testing::TempDir dir;
      const auto loaded = testing::load_with_members(dir, form, r.members);
      ASSERT_FALSE(loaded.has_value());
      const std::string message = loaded.error().message();
      // Only the portable form is held to this opening; for the directory just the fault itself is
      // checked.
      if (form == SavedForm::kPortableFile) {
        EXPECT_TRUE(message.starts_with("failed to parse ")) << message;
      }
      EXPECT_NE(message.find(r.fault), std::string::npos) << message;
    }
  }
}

// Inputs that lie close to the refused ones but must load, so that a stricter reader does not turn
// them away.
TEST(OntologyHead, TolerantReadsBesideTheRefusals) {
  struct Accepted {
    const char* members;
    OntologyStore ontology;
    Labels labels;
  };
  ClassDecl later;
  later.by = "k";
  // Expected from the array `["P",true]`: the elements fill is_a and abstract, the first two
  // members in declaration order, and the rest keep their defaults.
  ClassDecl positional;
  positional.is_a = "P";
  positional.abstract = true;
  // A repeated class name is accepted, unlike a repeated field: the second C replaces the first
  // whole, so is_a "A" is gone and not merged. A label state may also be an object with the state
  // as key and null as value. An array may stop early, as `[2]` does after the version.
  const Accepted accepted[] = {
      {R"("ontology":{"classes":{"C":{"is_a":"A"},"C":{"by":"k"}}})", store_of(1, {{"C", later}}), {}},
      {R"("managed_labels":{"Work":{"open":null}})", {}, {{"Work", ManagedLabelState::Open}}},
      {R"("ontology":{"classes":{"C":{}}})", store_of(1, {{"C", {}}}), {}},
      {R"("ontology":[2])", store_of(2, {}), {}},
      {R"("ontology":[3,{"C":["P",true]}])", store_of(3, {{"C", positional}}), {}},
  };
  for (const Accepted& a : accepted) {
    for (const SavedForm form : kSavedForms) {
      SCOPED_TRACE(std::string(a.members) + ", " + form_name(form));
      storage::testing::TempDir dir;
      const auto loaded = testing::load_with_members(dir, form, a.members);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ(*(*loaded)->ontology, a.ontology);
      EXPECT_EQ((*loaded)->managed_labels, a.labels);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::ontology
