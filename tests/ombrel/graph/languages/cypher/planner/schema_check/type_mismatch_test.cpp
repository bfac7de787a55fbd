/*
 * Collects the type mismatch findings for WHERE comparisons and compares each message together
 * with its strict flag. typed_people_graph gives Person properties types from two sources,
 * constraints and a declared schema, and findings_of reduces the collected warnings to Finding
 * values that the table can compare. Constraint types yield strict findings and schema types do
 * not; that flag decides whether a mismatch keeps the plan out of the cache. The closing tests
 * cover the order among other warnings, cacheability and a graph that declares no types.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/type_mismatch.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/warnings.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {
namespace {

using constraints::DeclaredType;
using cypher::testing::parsed_query;
using datatypes::Value;

// Person: age INTEGER, flag BOOLEAN, email STRING and at DURATION by PROPERTY TYPE constraints;
// born, uid and score typed by the declared schema only; nick has no type.
dir_graph::DirGraph typed_people_graph() {
  // The metadata has to name the properties too, since a read of an unrecorded one is reported as
  // absent instead of as a mismatch. Its storage types are not declarations and cause no finding:
  // nick is String here, yet comparing it with 42 is accepted.
  dir_graph::DirGraph graph;
  (*graph.node_type_metadata)["Person"] = {{"age", "Int64"},  {"at", "Duration"}, {"born", "String"},
                                          {"email", "String"}, {"flag", "Boolean"}, {"nick", "String"},
                                          {"score", "Float64"}, {"uid", "String"}};
  (*graph.node_type_metadata)["Tag"] = {{"label", "String"}};
  // These types appear in messages as "declared INTEGER" and so on, and make a finding strict.
  auto& declared = graph.ddl_property_type_constraints["Person"];
  declared["age"] = DeclaredType::Integer;
  declared["flag"] = DeclaredType::Boolean;
  declared["email"] = DeclaredType::String;
  declared["at"] = DeclaredType::Duration;
  // Type names are free text and are quoted as written, so score is reported as F64. age is also
  // given as str here, but the constraint wins: comparing age with '42' is still a mismatch
  // against INTEGER.
  graph.schema_definition.emplace().node_schemas["Person"].field_types = {
      {"born", "Date"}, {"uid", "uuid"}, {"score", "F64"}, {"age", "str"}};
  return graph;
}

// The parts of a TypeMismatch that the table compares, with the equality that EXPECT_EQ needs on
// vectors.
struct Finding {
  std::string message;
  bool strict;
  friend bool operator==(const Finding&, const Finding&) = default;
  // GoogleTest finds this by argument-dependent lookup and uses it to print a failing case as
  // readable text, with the flag shown when it is set.
  friend void PrintTo(const Finding& finding, std::ostream* out) {
    *out << finding.message << (finding.strict ? " (strict)" : "");
  }
};

// Builds a new graph on each call, so the cases share no state. params supplies the values from
// which the type of a $name is taken.
std::vector<Finding> findings_of(const std::string& text, const QueryParams& params) {
  const QueryWarnings warnings = collect_query_warnings(parsed_query(text), typed_people_graph(), params);
  std::vector<Finding> findings;
  // Keeps the collector's order and drops its other warnings, so `n.agee = 'x'` gives an empty
  // list here although the absent property is reported elsewhere.
  for (const TypeMismatch& m : warnings.type_mismatches) findings.push_back({m.message, m.strict});
  return findings;
}

TEST(TypeMismatch, Table) {
  // The constraint form of the prefix; a property typed by the schema alone reads "schema-defined"
  // in place of "declared".
  const std::string age = "WHERE compares Person.age (declared INTEGER) with ";
  // Used for = alone. The wording for <> is the reverse, because values of different types always
  // count as unequal and the filter lets the rows through.
  const std::string equal = "cross-type values are never equal, so this filters out every row that has the property.";
  // Used for < and >, where the comparison gives null instead of false.
  const std::string ordering = "a cross-type ordering comparison is null in openCypher, so this filters out every row.";
  // With no value supplied the type of $x is unknown, so `n.age = $x` produces no finding.
  const QueryParams none;
  // A string that looks like a number still counts as STRING, so it mismatches an INTEGER
  // property.
  const QueryParams x_text = {{"x", Value::string("42")}};
  struct Case {
    std::string text;
    QueryParams params;
    std::vector<Finding> findings;
  };
  // Quoted text is cut after 40 characters, counted as characters and not bytes: 39 letters plus ö
  // take 41 bytes in UTF-8 and are shown whole, while 40 letters plus ö lose the last one to an
  // ellipsis. INTEGER against 1.5 is no mismatch, nor is a date property against a string, since
  // dates may be written as text. An IN list is reported when it has elements and none can match;
  // one fitting element, a parameter or an empty list prevents it. DURATION properties give no
  // finding here.
  const std::vector<Case> cases = {
      {"MATCH (n:Person) WHERE n.age = '42' RETURN n", none, {{age + "a STRING literal '42' — " + equal, true}}},
      {"MATCH (n:Person) WHERE '42' = n.age RETURN n", none, {{age + "a STRING literal '42' — " + equal, true}}},
      {"MATCH (n:Person) WHERE n.age <> '42' RETURN n", none,
       {{age + "a STRING literal '42' — this matches every row that has the property (cross-type values are never "
               "equal).",
         true}}},
      {"MATCH (n:Person) WHERE n.age > '42' RETURN n", none, {{age + "a STRING literal '42' — " + ordering, true}}},
      {"MATCH (n:Person) WHERE n.age = 42 AND n.age > 1.5 RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.age = $x RETURN n", x_text,
       {{age + "a STRING parameter $x ('42') — " + equal, true}}},
      {"MATCH (n:Person) WHERE n.age = $x RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.age = $x RETURN n", {{"x", Value::boolean(true)}},
       {{age + "a BOOLEAN parameter $x (true) — " + equal, true}}},
      {"MATCH (n:Person) WHERE n.age = 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnö' RETURN n", none,
       {{age + "a STRING literal 'abcdefghijklmnopqrstuvwxyzabcdefghijklmn…' — " + equal, true}}},
      {"MATCH (n:Person) WHERE n.age = 'abcdefghijklmnopqrstuvwxyzabcdefghijklmö' RETURN n", none,
       {{age + "a STRING literal 'abcdefghijklmnopqrstuvwxyzabcdefghijklmö' — " + equal, true}}},
      {"MATCH (n:Person) WHERE n.flag = 1 RETURN n", none,
       {{"WHERE compares Person.flag (declared BOOLEAN) with a INTEGER literal 1 — " + equal, true}}},
      {"MATCH (n:Person) WHERE n.email = true RETURN n", none,
       {{"WHERE compares Person.email (declared STRING) with a BOOLEAN literal true — " + equal, true}}},
      {"MATCH (n:Person) WHERE n.email = 'x' OR n.flag = false RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.email = null RETURN n", none, {}},
      // Schema-defined types: never strict; a name outside the family table is never a finding.
      {"MATCH (n:Person) WHERE n.born = '1990-01-01' RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.born = 1990 RETURN n", none,
       {{"WHERE compares Person.born (schema-defined Date) with a INTEGER literal 1990 — " + equal, false}}},
      {"MATCH (n:Person) WHERE n.score = 'high' RETURN n", none,
       {{"WHERE compares Person.score (schema-defined F64) with a STRING literal 'high' — " + equal, false}}},
      {"MATCH (n:Person) WHERE n.uid = 42 RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.nick = 42 RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.at = 42 RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.agee = 'x' RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.name = 42 RETURN n", none, {}},
      // Two properties.
      {"MATCH (n:Person), (m:Person) WHERE n.email = m.born RETURN n", none, {}},
      {"MATCH (n:Person), (m:Person) WHERE n.age = m.email RETURN n", none,
       {{"WHERE compares Person.age (declared INTEGER) with Person.email (declared STRING) — cross-type values are "
         "never equal, so this filters out every row that has both properties.",
         true}}},
      {"MATCH (n:Person), (m:Person) WHERE n.flag < m.born RETURN n", none,
       {{"WHERE compares Person.flag (declared BOOLEAN) with Person.born (schema-defined Date) — " + ordering,
         false}}},
      // IN lists.
      {"MATCH (n:Person) WHERE n.age IN ['a', 'b'] RETURN n", none,
       {{"WHERE tests Person.age (declared INTEGER) with IN against a list holding no INTEGER value — cross-type "
         "values are never equal, so this filters out every row.",
         true}}},
      {"MATCH (n:Person) WHERE n.age IN ['a', 1] RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.age IN ['a', $x] RETURN n", x_text, {}},
      {"MATCH (n:Person) WHERE n.age IN [] RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.born IN ['1990-01-01'] RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.born IN [1, true] RETURN n", none,
       {{"WHERE tests Person.born (schema-defined Date) with IN against a list holding no Date value — cross-type "
         "values are never equal, so this filters out every row.",
         false}}},
      // String predicates.
      {"MATCH (n:Person) WHERE n.age STARTS WITH '4' RETURN n", none,
       {{"WHERE applies STARTS WITH to Person.age (declared INTEGER) — string predicates only match STRING values, "
         "so this filters out every row.",
         true}}},
      {"MATCH (n:Person) WHERE n.flag =~ 't.*' RETURN n", none,
       {{"WHERE applies =~ to Person.flag (declared BOOLEAN) — string predicates only match STRING values, so this "
         "filters out every row.",
         true}}},
      {"MATCH (n:Person) WHERE n.email CONTAINS 'x' AND n.email ENDS WITH 'y' RETURN n", none, {}},
      {"MATCH (n:Person) WHERE n.at CONTAINS 'x' RETURN n", none, {}},
      // One finding per text, and only single-label bindings are examined.
      {"MATCH (n:Person) WHERE n.age = '42' OR n.age = '42' RETURN n", none,
       {{age + "a STRING literal '42' — " + equal, true}}},
      {"MATCH (n:Person:Tag) WHERE n.age = '42' RETURN n", none, {}},
      {"MATCH (n) WHERE n.age = '42' RETURN n", none, {}},
      // Where the scan looks.
      {"MATCH (n:Person) WITH n WHERE n.age = '42' RETURN n", none,
       {{age + "a STRING literal '42' — " + equal, true}}},
      {"MATCH (n:Person) OPTIONAL MATCH (n)-->(m) WHERE n.age = '42' RETURN n", none,
       {{age + "a STRING literal '42' — " + equal, true}}},
      {"MATCH (n:Person) RETURN n.age = '42'", none, {}},
  };
  for (const Case& c : cases) {
    // Names the query in the failure output, as the messages of different cases are often
    // identical.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findings_of(c.text, c.params), c.findings);
  }
}

TEST(TypeMismatch, FindingsFollowTheOtherWarnings) {
  // The mismatch on age stands first in the query and the absent agee second, so the reversed
  // order below comes from the grouping of warnings, not from the text.
  const QueryWarnings warnings = collect_query_warnings(
      parsed_query("MATCH (n:Person) WHERE n.age = '42' AND n.agee = 1 RETURN n"), typed_people_graph(), {});
  const std::vector<std::string> texts = warning_texts(warnings);
  // An ASSERT, because the lines after it index into the vector.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("WHERE references property 'agee'"));
  EXPECT_TRUE(texts[1].starts_with("WHERE compares Person.age"));
  EXPECT_TRUE(keeps_plan_uncached(warnings));
}

TEST(TypeMismatch, SchemaDefinedFindingLeavesThePlanCacheable) {
  // born is typed by the schema alone, so the mismatch with 1990 is not strict.
  const QueryWarnings warnings =
      collect_query_warnings(parsed_query("MATCH (n:Person) WHERE n.born = 1990 RETURN n"), typed_people_graph(), {});
  // Makes sure that a finding exists; without it the next check would also hold for an empty
  // result.
  ASSERT_EQ(warnings.type_mismatches.size(), 1u);
  EXPECT_FALSE(keeps_plan_uncached(warnings));
}

TEST(TypeMismatch, NoTypesDeclaredNoScan) {
  // The metadata records Int64 for age, but there is neither a constraint nor a schema definition,
  // and a recorded type alone does not count as declared.
  dir_graph::DirGraph graph;
  (*graph.node_type_metadata)["Person"] = {{"age", "Int64"}};
  EXPECT_TRUE(collect_query_warnings(parsed_query("MATCH (n:Person) WHERE n.age = '42' RETURN n"), graph, {})
                  .type_mismatches.empty());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner::schema_check
