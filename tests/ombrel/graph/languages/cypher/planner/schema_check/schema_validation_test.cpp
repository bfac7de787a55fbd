/*
 * Feeds Cypher texts to check_query and compares the outcome with the exact refusal text, an empty
 * string meaning that the query was accepted. declared_people_graph supplies a graph that mixes
 * recorded property metadata with a declared schema, and schema_refusal turns a query into the
 * message that the cases compare. That helper expects an UnknownProperty error, so the case whose
 * failure is an undefined variable calls check_query directly. An empty graph covers the situation
 * where there is no metadata to check against.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/schema_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/check_graph.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {
namespace {

using cypher::testing::parsed_query;

// Person additionally declares a primary key, a unique group, a typed and an optional field
// that no node holds yet; Empty is a type whose nodes have no properties.
dir_graph::DirGraph declared_people_graph() {
  dir_graph::DirGraph graph = testing::people_graph();
  (*graph.node_type_metadata)["Empty"] = {};
  // None of the names declared below appear in the Person metadata, so a pattern that uses one
  // passes on the strength of this definition alone.
  schema::NodeSchemaDefinition person;
  person.required_fields = {"surname"};
  person.optional_fields = {"nickname"};
  person.field_types = {{"born", "date"}};
  person.primary_key = "pk";
  // One group of two properties. The table queries region without code, so a single member of a
  // group is enough to make the name known.
  person.unique = std::vector<std::vector<std::string>>{{"code", "region"}};
  graph.schema_definition.emplace().node_schemas["Person"] = person;
  return graph;
}

// The message of the check's refusal, or "" when the query passes.
std::string schema_refusal(const std::string& text, const dir_graph::DirGraph& graph) {
  // check_query also validates scope, so a query passed here must bind its variables; otherwise
  // the error kind is not the one expected below.
  const auto checked = check_query(parsed_query(text), graph);
  if (checked) return "";
  // The text is taken from the Schema payload because error().message() puts "Schema error: " in
  // front of it.
  const auto* schema = std::get_if<datatypes::OmError::Schema>(&checked.error().kind());
  EXPECT_NE(schema, nullptr) << checked.error().message();
  EXPECT_EQ(schema->kind, datatypes::SchemaErrorKind::UnknownProperty);
  return schema->message;
}

TEST(SchemaValidation, Table) {
  const dir_graph::DirGraph graph = declared_people_graph();
  // The valid properties are those recorded in the metadata; declared names such as pk or born are
  // accepted but not listed.
  const std::string emial = "Unknown property 'emial' on Person. Did you mean 'email'?\n  Valid properties: age, email";
  const std::string agee = "Unknown property 'agee' on Person. Did you mean 'age'?\n  Valid properties: age, email";
  struct Case {
    std::string text;
    std::string refusal;
  };
  // Acceptance is broad where the type is uncertain: unlabelled nodes, unknown types and
  // relationship properties pass. With alternative labels one type that has the property suffices,
  // so Person|Book accepts pages, while agee is on neither and is reported against Person.
  // Persn|Book accepts agee because Persn is unknown. A null value adds the MERGE hint only when
  // the property is refused, so `age: null` passes.
  const std::vector<Case> cases = {
      {"MATCH (n:Person {emial: 'x'}) RETURN n", emial},
      {"MATCH (n:Person {email: 'x', age: 3}) RETURN n", ""},
      {"MATCH (n:Person {title: 'x'}) RETURN n", ""},
      {"MATCH (n:Person {id: 1, type: 'x', name: 'y'}) RETURN n", ""},
      {"MATCH (n:Book {name: 'x'}) RETURN n", ""},
      {"MATCH (n:Person {pk: 1}) RETURN n", ""},
      {"MATCH (n:Person {region: 'eu'}) RETURN n", ""},
      {"MATCH (n:Person {born: 'x', surname: 'y', nickname: 'z'}) RETURN n", ""},
      {"MATCH (n:Empty {anything: 1}) RETURN n", ""},
      {"MATCH (n:Persn {anything: 1}) RETURN n", ""},
      {"MATCH (n:Persn) RETURN n", ""},
      {"MATCH (n {anything: 1}) RETURN n", ""},
      {"MATCH (n:Person)-[:WROTE {anything: 1}]->(b:Book) RETURN n", ""},
      {"MATCH (a:Book)-[:WROTE]-(n:Person {emial: 'x'}) RETURN n", emial},
      {"MATCH (n:Person {zzz: 1}) RETURN n", "Unknown property 'zzz' on Person.\n  Valid properties: age, email"},
      // The first refusal in walk order is the one reported.
      {"MATCH (n:Person {agee: 1}), (m:Person {emial: 1}) RETURN n", agee},
      {"MATCH (n:Person|Book {pages: 1}) RETURN n", ""},
      {"MATCH (n:Person|Book {agee: 1}) RETURN n", agee},
      {"MATCH (n:Persn|Book {agee: 1}) RETURN n", ""},
      {"CREATE (n:Person {agee: 1})", agee},
      {"CREATE (n:NewType {anything: 1})", ""},
      {"CREATE (:Person {age: 1})-[:WROTE {anything: 1}]->(:Book {pagez: 2})",
       "Unknown property 'pagez' on Book. Did you mean 'pages'?\n  Valid properties: pages, title"},
      {"CREATE (n {anything: 1})", ""},
      {"MERGE (n:Person {agee: null})",
       agee + "\n  The value supplied for 'agee' was null. If this key came from a data row rather than a typo, MERGE "
              "cannot key on null — filter the row or supply a value."},
      {"CREATE (n:Person {agee: null})",
       agee + "\n  The value supplied for 'agee' was null. If this key came from a data row rather than a typo, MERGE "
              "cannot key on null — filter the row or supply a value."},
      {"MERGE (n:Person {age: null})", ""},
      {"MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(:Person {emial: 'x'}) } RETURN n", emial},
      {"MATCH (n:Person) WHERE n.age > 3 AND NOT EXISTS { (n)-->(:Person {emial: 'x'}) } RETURN n", emial},
      {"MATCH (n:Person) RETURN n UNION MATCH (n:Person {emial: 'x'}) RETURN n", emial},
      {"MATCH (n:Person) CALL { MATCH (m:Person {emial: 'x'}) RETURN m } RETURN n", emial},
      {"MATCH (n:Person) WITH n WHERE EXISTS { (n)-->(:Person {emial: 'x'}) } RETURN n", emial},
      {"MATCH (n:Person) FOREACH (x IN [1] | CREATE (:Person {emial: x}))", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(schema_refusal(c.text, graph), c.refusal);
  }
}

// Without recorded types Person itself is unknown, so neither a reading nor a writing pattern can
// be refused.
TEST(SchemaValidation, GraphsWithoutMetadataAcceptEverything) {
  const dir_graph::DirGraph empty;
  EXPECT_EQ(schema_refusal("MATCH (n:Person {emial: 'x'}) RETURN n", empty), "");
  EXPECT_EQ(schema_refusal("CREATE (n:Person {agee: 1})", empty), "");
}

TEST(SchemaValidation, ScopeIsCheckedFirst) {
  // The query holds two errors, the misspelt emial and the unbound m; the scope error is the one
  // returned.
  const auto checked = check_query(parsed_query("MATCH (n:Person {emial: 'x'}) RETURN m"), testing::people_graph());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), "Schema error: Undefined variable 'm'");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner::schema_check
