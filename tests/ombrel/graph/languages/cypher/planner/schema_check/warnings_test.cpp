/*
 * Runs queries through collect_query_warnings and compares the rendered texts in order. Four kinds
 * are covered: reads of properties that no node of the type has, unknown labels, unknown
 * relationship types and arrows that run against the recorded direction. warnings_of joins
 * collecting and rendering into one step, while the test on plan caching keeps the collected
 * object because keeps_plan_uncached needs it. Graphs stripped of node types, relationship types
 * or both show which checks depend on which metadata.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/warnings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/check_graph.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {
namespace {

using cypher::testing::parsed_query;
using Texts = std::vector<std::string>;

// Passes no parameters, so the content of $props in the table is unknown to the collector.
Texts warnings_of(const std::string& text, const dir_graph::DirGraph& graph) {
  return warning_texts(collect_query_warnings(parsed_query(text), graph, {}));
}

// The suggestion is appended as given and must bring its own leading space; an empty one stands
// for a label with no close match, such as Zebra.
std::string unknown_label(const std::string& label, const std::string& suggestion) {
  return "MATCH references unknown node label '" + label +
         "' — the graph has no such type, so this pattern returns no rows." + suggestion;
}

TEST(QueryWarnings, Table) {
  // Shared by all cases, which is possible because collecting warnings takes it as const.
  const dir_graph::DirGraph graph = testing::people_graph();
  const std::string persn = unknown_label("Persn", " Did you mean 'Person'?");
  // The wording for a pattern that cannot match at all. `KNOWS|KNOWZ` and `KNOWZ*0..2` have their
  // own texts, since another branch or the zero-length path can still return rows.
  const std::string knowz_no_rows =
      "MATCH references unknown relationship type 'KNOWZ' — the graph has no such edge type, so this pattern "
      "returns no rows. Did you mean 'KNOWS'?";
  // The types are given in the direction of travel, not in written order, so
  // `(p:Person)<-[:WROTE]-(b:Book)` produces the same text as the arrow written the other way
  // round.
  const std::string reversed_wrote =
      "MATCH traverses 'WROTE' as Book → Person, but every 'WROTE' relationship runs Person → Book — this pattern "
      "matches no edges. Reverse the arrow?";
  // Each clause has its own wording for an absent property. This one serves any WHERE predicate on
  // agee, be it a comparison, STARTS WITH or IS NULL.
  const std::string agee_where =
      "WHERE references property 'agee' which no Person node has — the comparison is null (always false), so this "
      "filters out every row. Did you mean 'age'?";
  // warnings is compared as a whole vector, so both the order and the absence of extra texts
  // matter.
  struct Case {
    std::string text;
    Texts warnings;
  };
  // Alternative labels pass if one exists, so Person|Persn is silent, whereas `Person:Staff` needs
  // both and warns. An arrow is reported when both ends have a single known type and all listed
  // types run the other way; `WROTE|KNOWS` is silent because KNOWS runs Person → Person. Property
  // reads are judged for variables with one certain type: Employee as a second label or a later
  // MATCH as Book silences them. A property that the query sets itself is not absent, and `+=
  // $props` could set anything, whereas `+= {nickname: 'x'}` still leaves zip reported.
  const std::vector<Case> cases = {
      {"MATCH (n:Person)-[:KNOWS]->(m:Person) RETURN n.age, m.email", {}},
      {"MATCH (n:Persn) RETURN n", {persn}},
      {"MATCH (n:Persn), (m:Persn) RETURN n", {persn}},
      {"MATCH (n:Persn) WHERE EXISTS { (n)-->(:Persn) } RETURN n", {persn}},
      {"MATCH (n:Person|Persn) RETURN n", {}},
      {"MATCH (n:Persn|Persnn) RETURN n", {persn, unknown_label("Persnn", " Did you mean 'Person'?")}},
      {"MATCH (n:Person:Employee) RETURN n", {}},
      {"MATCH (n:Person:Staff) RETURN n", {unknown_label("Staff", "")}},
      {"MATCH (n:Zebra) RETURN n", {unknown_label("Zebra", "")}},
      {"MATCH (n:Person) RETURN n UNION MATCH (n:Persn) RETURN n", {persn}},
      {"MATCH (n:Person) CALL { MATCH (m:Persn) RETURN m } RETURN n", {persn}},
      {"MATCH (a)-[:KNOWS|KNOWZ]->(b) RETURN a",
       {"MATCH references unknown relationship type 'KNOWZ' — the graph has no such edge type, so that branch "
        "matches no edges; the pattern can still return rows via 'KNOWS'. Did you mean 'KNOWS'?"}},
      {"MATCH (a)-[:KNOWZ*0..2]->(b) RETURN a",
       {"MATCH references unknown relationship type 'KNOWZ' — the graph has no such edge type, so no relationship "
        "matches; the pattern can still return its zero-length path. Did you mean 'KNOWS'?"}},
      {"MATCH (a)-[:KNOWZ]->(b) RETURN a", {knowz_no_rows}},
      {"MATCH (a)-[:KNOWZ]->(b), (c)-[:KNOWZ]->(d) RETURN a", {knowz_no_rows}},
      {"MATCH (a)-[:KNOWZ*1..2]->(b) RETURN a", {knowz_no_rows}},
      {"MATCH (a:Persn)-[:KNOWZ]->(b) RETURN a", {persn, knowz_no_rows}},
      // Arrows against the recorded direction.
      {"MATCH (b:Book)-[:WROTE]->(p:Person) RETURN b", {reversed_wrote}},
      {"MATCH (b:Book)-[:WROTE]->(p:Person), (c:Book)-[:WROTE]->(q:Person) RETURN b", {reversed_wrote}},
      {"MATCH (p:Person) MATCH (b:Book)-[:WROTE]->(p) RETURN b", {reversed_wrote}},
      {"MATCH (p:Person)<-[:WROTE]-(b:Book) RETURN b", {reversed_wrote}},
      {"MATCH (p:Person)-[:WROTE]->(b:Book) RETURN b", {}},
      {"MATCH (b:Book)<-[:WROTE]-(p:Person) RETURN b", {}},
      {"MATCH (b:Book)-[:WROTE]-(p:Person) RETURN b", {}},
      {"MATCH (b:Book)-[:WROTE*1..2]->(p:Person) RETURN b", {}},
      {"MATCH (b:Book)-[:WROTE]->(p) RETURN b", {}},
      {"MATCH (b:Book)-[:WROTE|KNOWS]->(p:Person) RETURN b", {}},
      {"MATCH (b:Book)-[:WROTE|EDITED|WROTE]->(p:Person) RETURN b",
       {"MATCH traverses 'WROTE' or 'EDITED' as Book → Person, but every one of them runs Person → Book — this "
        "pattern matches no edges. Reverse the arrow?"}},
      {"MATCH (b:Book:Employee)-[:WROTE]->(p:Person) RETURN b", {}},
      // Reads of absent properties, each pair once at its first read.
      {"MATCH (n:Person) WHERE n.agee > 3 RETURN n.agee", {agee_where}},
      {"MATCH (n:Person) RETURN n.agee",
       {"RETURN projects property 'agee' which no Person node has — every value will be null. Did you mean 'age'?"}},
      {"MATCH (n:Person) WITH n.zip AS z RETURN z",
       {"WITH projects property 'zip' which no Person node has — every value will be null."}},
      {"MATCH (n:Person) RETURN n ORDER BY n.agee",
       {"ORDER BY sorts on property 'agee' which no Person node has — every key is null, so the sort does nothing. "
        "Did you mean 'age'?"}},
      {"MATCH (n:Person) WHERE n.agee STARTS WITH 'x' OR NOT n.agee IS NULL RETURN n", {agee_where}},
      {"MATCH (n:Person) WHERE 'x' STARTS WITH n.agee RETURN n", {}},
      {"MATCH (n:Person) RETURN toUpper(n.nick) + n.agee",
       {"RETURN projects property 'nick' which no Person node has — every value will be null.",
        "RETURN projects property 'agee' which no Person node has — every value will be null. Did you mean 'age'?"}},
      {"MATCH (n:Person) SET n.nickname = 'x' RETURN n.nickname", {}},
      {"MATCH (n:Person) SET n += $props RETURN n.nickname", {}},
      {"MATCH (n:Person) SET n += {nickname: 'x'} RETURN n.nickname, n.zip",
       {"RETURN projects property 'zip' which no Person node has — every value will be null."}},
      {"MATCH (n:Person) MERGE (m:Person {age: 1}) ON CREATE SET n.nickname = 'x' RETURN n.nickname", {}},
      {"MATCH (n:Person:Employee) RETURN n.salary", {}},
      {"MATCH (n) RETURN n.salary", {}},
      {"MATCH (n:Person) RETURN n.name, n.title, n.id, n.type", {}},
      {"MATCH (n:Person) MATCH (n:Book) RETURN n.pages", {}},
      {"MATCH (n:Person) MATCH (n:Person:Employee) RETURN n.salary", {}},
      // Absent properties come first, then labels, types and arrows.
      {"MATCH (n:Person)-[:KNOWZ]->(b:Book)-[:WROTE]->(p:Person), (x:Persn) RETURN n.agee",
       {"RETURN projects property 'agee' which no Person node has — every value will be null. Did you mean 'age'?",
        persn, knowz_no_rows, reversed_wrote}},
  };
  // The query text in the trace identifies the case, since many of them expect the same warning.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(warnings_of(c.text, graph), c.warnings);
  }
}

TEST(QueryWarnings, DeclaredOnlyPropertyStillWarnsAndKeepsThePlanUncached) {
  dir_graph::DirGraph graph = testing::people_graph();
  // Declares nickname without any node holding it. Reads are judged by the recorded metadata, so
  // the declaration does not silence the warning.
  graph.schema_definition.emplace().node_schemas["Person"].optional_fields = {"nickname"};
  const QueryWarnings warnings = collect_query_warnings(parsed_query("MATCH (n:Person) RETURN n.nickname"), graph, {});
  EXPECT_EQ(warning_texts(warnings),
            Texts{"RETURN projects property 'nickname' which no Person node has — every value will be null."});
  // An absent property keeps the plan out of the cache, while the unknown label on the next line,
  // though also a warning, does not.
  EXPECT_TRUE(keeps_plan_uncached(warnings));
  EXPECT_FALSE(keeps_plan_uncached(collect_query_warnings(parsed_query("MATCH (n:Persn) RETURN n"), graph, {})));
}

TEST(QueryWarnings, GraphWithoutTypesGivesNone) {
  // With no node or relationship types recorded, any label would look unknown, so the label, type
  // and property checks all stay silent.
  const dir_graph::DirGraph empty;
  EXPECT_EQ(warnings_of("MATCH (n:Persn)-[:KNOWZ]->(m) RETURN n.agee", empty), Texts{});
}

TEST(QueryWarnings, LabelsAloneOrTypesAlone) {
  dir_graph::DirGraph labels_only = testing::people_graph();
  // Without relationship types KNOWZ cannot be called unknown, but Persn is still checked against
  // the node types.
  labels_only.connection_type_metadata->clear();
  EXPECT_EQ(warnings_of("MATCH (n:Persn)-[:KNOWZ]->(m) RETURN n", labels_only),
            Texts{unknown_label("Persn", " Did you mean 'Person'?")});
  dir_graph::DirGraph types_only = testing::people_graph();
  // The reverse case: Persn and the read of agee both depend on node types and go unreported,
  // leaving the relationship type as the single warning.
  types_only.node_type_metadata->clear();
  EXPECT_EQ(warnings_of("MATCH (n:Persn)-[:KNOWZ]->(m) RETURN n.agee", types_only),
            Texts{"MATCH references unknown relationship type 'KNOWZ' — the graph has no such edge type, so this "
                  "pattern returns no rows. Did you mean 'KNOWS'?"});
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner::schema_check
