/*
 * Compares the JSON text of an ontology store, byte by byte, with texts written out by hand. Small
 * stores show which members are left out, and one full store shows the order and layout of the
 * members. The same store is then placed in a FileMetadata to check how the two metadata writers
 * embed it: the directory one in declaration order with indentation, the portable one compact with
 * sorted keys. A new or moved member in a declaration changes several of these texts at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json/writer.hpp"
#include "full_store.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/ontology/ontology_json.hpp"

namespace ombrel::graph::ontology {
namespace {

using common::json::Layout;

std::string compact(const OntologyStore& store) { return common::json::encode(store, Layout::kCompact); }

// `version` is the exception to the rule: it is written even at 0, so an empty store still gives
// `{"version":0}`.
TEST(OntologyJson, LeavesOutMembersAtTheirDefaults) {
  struct Case {
    const char* name;
    OntologyStore store;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"empty store", {}, R"({"version":0})"});
  {
    OntologyStore store;
    // The missing `min` is left out, not written as null.
    store.relationships["R"].cardinality = CardinalityDecl{std::nullopt, 3};
    cases.push_back({"max only", store, R"({"version":0,"relationships":{"R":{"cardinality":{"max":3}}}})"});
    // Changes the same entry after the earlier case took its own copy of the store. A cardinality
    // without bounds is still written, as `{}`.
    store.relationships["R"].cardinality = CardinalityDecl{};
    cases.push_back({"no bounds", store, R"({"version":0,"relationships":{"R":{"cardinality":{}}}})"});
  }
  {
    OntologyStore store;
    // The class's own level stays at advisory and is not written; the override is.
    store.classes["C"].enforcement_overrides["required_properties"] = Enforcement::Error;
    cases.push_back(
        {"advisory with override", store, R"({"version":0,"classes":{"C":{"enforcement_overrides":{"required_properties":"error"}}}})"});
  }
  {
    OntologyStore store;
    store.version = 7;
    store.classes["alpha"].abstract = false;
    // Indexing alone declares the class. Names sort by byte value, and 'Z' (0x5A) is below 'a'
    // (0x61), so Zeta comes first.
    store.classes["Zeta"];
    RelationshipDecl& rel = store.relationships["R"];
    // A flag set to false cannot be told from one never set, so R shrinks to `{}`.
    rel.inverse_enforced = rel.required = rel.transitive = rel.ancestry = rel.symmetric = false;
    cases.push_back({"false flags, byte order", store, R"({"version":7,"classes":{"Zeta":{},"alpha":{}},"relationships":{"R":{}}})"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact(c.store), c.text);
  }
}

TEST(OntologyJson, FullStoreInEachLayout) {
  const OntologyStore store = testing::full_store();
  // The string is raw, so its backslashes are the JSON escapes themselves: the description's line
  // break must appear as a backslash and an n.
  const std::string compact_text =
      R"({"version":2,"classes":{"Agent":{"abstract":true},"Person":{"is_a":"Agent","abstract":true,)"
      R"("description":"A \"quoted\" back\\slash\nline","required_properties":["name"],"property_types":{"born":"date"},)"
      R"("enforcement":"warn","enforcement_overrides":{"property_types":"error"},"by":"kind"}},)"
      R"("relationships":{"KNOWS":{"domain":"Person","range":"Person","required_properties":["since"],)"
      R"("property_types":{"since":"integer"},"inverse_name":"KNOWN_BY","inverse_enforced":true,)"
      R"("cardinality":{"min":1,"max":5},"required":true,"transitive":true,"ancestry":true,"symmetric":true,)"
      R"("enforcement":"error","enforcement_overrides":{"cardinality":"warn"},)"
      R"("exempt":{"required_properties":["Agent"]},"description":"knows"}}})";
  EXPECT_EQ(compact(store), compact_text);

  // Two blanks per level, one array element to a line, and no newline at the end.
  const std::string pretty_text = R"({
  "version": 2,
  "classes": {
    "Agent": {
      "abstract": true
    },
    "Person": {
      "is_a": "Agent",
      "abstract": true,
      "description": "A \"quoted\" back\\slash\nline",
      "required_properties": [
        "name"
      ],
      "property_types": {
        "born": "date"
      },
      "enforcement": "warn",
      "enforcement_overrides": {
        "property_types": "error"
      },
      "by": "kind"
    }
  },
  "relationships": {
    "KNOWS": {
      "domain": "Person",
      "range": "Person",
      "required_properties": [
        "since"
      ],
      "property_types": {
        "since": "integer"
      },
      "inverse_name": "KNOWN_BY",
      "inverse_enforced": true,
      "cardinality": {
        "min": 1,
        "max": 5
      },
      "required": true,
      "transitive": true,
      "ancestry": true,
      "symmetric": true,
      "enforcement": "error",
      "enforcement_overrides": {
        "cardinality": "warn"
      },
      "exempt": {
        "required_properties": [
          "Agent"
        ]
      },
      "description": "knows"
    }
  }
})";
  EXPECT_EQ(common::json::encode(store, Layout::kPretty), pretty_text);
  io::FileMetadata metadata;
  metadata.ontology = store;
  std::string nested = pretty_text;
  // Inside the metadata the store sits one level deeper, so each line after the first gets two
  // more blanks. The first follows the key and gets none. The search resumes past the newline just
  // handled, and the escaped `\n` in the description is not a newline character, so it is left
  // alone.
  for (std::size_t at = nested.find('\n'); at != std::string::npos; at = nested.find('\n', at + 1)) {
    nested.insert(at + 1, "  ");
  }
  EXPECT_NE(io::pretty_metadata_json(metadata).find("\"ontology\": " + nested), std::string::npos)
      << "the directory snapshot writes the store in declaration order";

  // The sorting reaches the smallest objects: `max` comes before `min` in the cardinality, and
  // `version` moves from the front to the end.
  const std::string sorted_text =
      R"({"classes":{"Agent":{"abstract":true},"Person":{"abstract":true,"by":"kind",)"
      R"("description":"A \"quoted\" back\\slash\nline","enforcement":"warn",)"
      R"("enforcement_overrides":{"property_types":"error"},"is_a":"Agent","property_types":{"born":"date"},)"
      R"("required_properties":["name"]}},"relationships":{"KNOWS":{"ancestry":true,"cardinality":{"max":5,"min":1},)"
      R"("description":"knows","domain":"Person","enforcement":"error","enforcement_overrides":{"cardinality":"warn"},)"
      R"("exempt":{"required_properties":["Agent"]},"inverse_enforced":true,"inverse_name":"KNOWN_BY",)"
      R"("property_types":{"since":"integer"},"range":"Person","required":true,"required_properties":["since"],)"
      R"("symmetric":true,"transitive":true}},"version":2})";
  // No blank follows the colon here, unlike in the directory's text.
  EXPECT_NE(io::portable_metadata_json(metadata).find("\"ontology\":" + sorted_text), std::string::npos)
      << "the portable head sorts the store's keys at every depth";
}

}  // namespace
}  // namespace ombrel::graph::ontology
