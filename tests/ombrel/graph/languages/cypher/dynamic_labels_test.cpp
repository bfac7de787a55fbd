/*
 * Binds the parameters that stand for labels and relationship types in a parsed query, then
 * compares the debug rendering with that of a query whose labels were written out. resolve_clauses
 * edits the clause vector it is given, so every check parses its own query and renders that same
 * vector afterwards. A table covers the clauses and nested bodies the binding reaches, along with
 * the exact error texts. Two further tests alter the syntax tree by hand to build states that the
 * parser is not asked for here.
 */
#include "ombrel/graph/languages/cypher/dynamic_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using datatypes::Value;
namespace pm = core::pattern_matching;

// The message of a CypherExecution error, or the rendered clauses on success.
std::string bound_or_message(std::vector<ast::Clause>& clauses, const param::QueryValueMap& params) {
  // The rendering on success must come after this call, because the bound labels are written into
  // the clauses themselves and the result carries only success or an error.
  auto bound = resolve_clauses(clauses, params);
  if (bound) return ast::debug_string(clauses);
  // An error of another kind yields a null pointer here and comes back under a prefix that no
  // expected text has, so the case fails and shows the actual message.
  const auto* execution = std::get_if<datatypes::OmError::CypherExecution>(&bound.error().kind());
  return execution == nullptr ? "not a CypherExecution error: " + bound.error().message() : execution->message;
}

// Parsing the literal query with the same parser keeps the table free of the exact debug format: a
// change in how clauses are rendered alters both sides alike.
std::string rendered_query(const std::string& text) { return ast::debug_string(testing::parsed_query(text).clauses); }

// Each case expects either a rendering or a message in one string field, so a query that wrongly
// succeeds fails its comparison just as one with the wrong error does.
TEST(DynamicLabels, Table) {
  const param::QueryValueMap track{{"label", Value::string("Track")}};
  struct Case {
    const char* name;
    std::string text;
    param::QueryValueMap params;
    std::string expected;  // the rendering of a query written with literal labels, or a message
  };
  // Property parameters are checked but not substituted, and the clause matters. MATCH with {name:
  // $b, id: $a} and no parameters reports $a, first by name though second in the text; once $a is
  // supplied, it reports $b. CREATE with {x: $missing} binds its label and succeeds with the
  // property parameter still in place. The HAVING case also succeeds with no parameters, and its
  // $t stays in the rendering.
  const std::vector<Case> cases = {
      {"a node label", "MATCH (n:$label) RETURN n", track, rendered_query("MATCH (n:Track) RETURN n")},
      {"a relationship type that is no string", "MATCH (a)-[r:$t]->(b) RETURN a", {{"t", Value::int64(5)}},
       "Parameter $t is used as a label or relationship type, so it must be a string, but a Int64 was supplied."},
      {"a Null label", "MATCH (n:$label) RETURN n", {{"label", Value::null()}},
       "Parameter $label is used as a label or relationship type, so it must be a string, but a Null was supplied."},
      {"no parameters at all", "MATCH (n:$label) RETURN n", {},
       "Missing parameter: $label (used as a label or relationship type)"},
      {"another parameter only", "MATCH (n:$label) RETURN n", {{"lable", Value::string("Track")}},
       "Missing parameter: $label (used as a label or relationship type)"},
      {"missing property parameters report the first by name", "MATCH (n {name: $b, id: $a}) RETURN n", {},
       "Missing parameter: $a"},
      {"a supplied property parameter is not reported", "MATCH (n {name: $b, id: $a}) RETURN n",
       {{"a", Value::int64(1)}}, "Missing parameter: $b"},
      {"a relationship's property parameter", "MATCH (a)-[r {w: $w}]->(b) RETURN a", {}, "Missing parameter: $w"},
      {"CREATE binds the label and leaves its values", "CREATE (n:$l {x: $missing})", {{"l", Value::string("Track")}},
       rendered_query("CREATE (n:Track {x: $missing})")},
      {"CREATE relationship and extra label", "CREATE (a:X:$l)-[:$t]->(b)",
       {{"l", Value::string("L")}, {"t", Value::string("T")}}, rendered_query("CREATE (a:X:L)-[:T]->(b)")},
      {"MERGE and its ON CREATE label", "MERGE (n:$l) ON CREATE SET n:$l", {{"l", Value::string("L")}},
       rendered_query("MERGE (n:L) ON CREATE SET n:L")},
      {"EXISTS inside WHERE", "MATCH (n) WHERE EXISTS { MATCH (n)-[:$t]->() } RETURN n", {{"t", Value::string("R")}},
       rendered_query("MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->() } RETURN n")},
      {"the property check reaches EXISTS", "MATCH (n) WHERE EXISTS { MATCH (n)-[]->({k: $k}) } RETURN n", {},
       "Missing parameter: $k"},
      {"HAVING is not visited", "MATCH (n) RETURN count(n) AS c HAVING EXISTS { MATCH (n)-[:$t]->() }", {},
       rendered_query("MATCH (n) RETURN count(n) AS c HAVING EXISTS { MATCH (n)-[:$t]->() }")},
      {"COUNT inside RETURN", "MATCH (n) RETURN COUNT { MATCH (n)-[:$t]->() } AS c", {{"t", Value::string("R")}},
       rendered_query("MATCH (n) RETURN COUNT { MATCH (n)-[:R]->() } AS c")},
      {"SET, REMOVE and a WHERE label check", "MATCH (n) WHERE n:$l SET n:$l REMOVE n:$l",
       {{"l", Value::string("L")}}, rendered_query("MATCH (n) WHERE n:L SET n:L REMOVE n:L")},
      {"label alternation", "MATCH (n:$a|B)-[:S|$t]->(m) RETURN n",
       {{"a", Value::string("A")}, {"t", Value::string("T")}}, rendered_query("MATCH (n:A|B)-[:S|T]->(m) RETURN n")},
      {"a label chain", "MATCH (n:A:$b:C) RETURN n", {{"b", Value::string("B")}},
       rendered_query("MATCH (n:A:B:C) RETURN n")},
      {"UNION, FOREACH and CALL bodies",
       "MATCH (n) CALL { MATCH (m:$l) RETURN m } FOREACH (x IN [1] | SET n:$l) RETURN n UNION MATCH (n:$l) RETURN n",
       {{"l", Value::string("L")}},
       rendered_query(
           "MATCH (n) CALL { MATCH (m:L) RETURN m } FOREACH (x IN [1] | SET n:L) RETURN n UNION MATCH (n:L) RETURN n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed afresh and not const: the binding overwrites the label slots, so a query already
    // bound could not serve another case.
    ast::CypherQuery query = testing::parsed_query(c.text);
    EXPECT_EQ(bound_or_message(query.clauses, c.params), c.expected);
  }
}

// A slot pairs a position in a label or type list with a parameter name. Positions with no entry
// in the list must be skipped without an error and without adding a label.
TEST(DynamicLabels, SlotsPastTheirListAreIgnored) {
  ast::CypherQuery query = testing::parsed_query("MATCH (n:A)-[r:R]->(m) RETURN n");
  // The single pattern alternates nodes and relationships, so element 0 is (n:A) and element 1 is
  // [r:R]. std::get throws if the parsed form ever differs.
  auto& match = std::get<ast::MatchClause>(query.clauses.front().form);
  // The node has one label, so position 3 is well past it. The relationship below has one type, so
  // its position 1 is the first one past the end.
  std::get<pm::NodePattern>(match.patterns[0].elements[0]).label_params.push_back({3, "x"});
  std::get<pm::EdgePattern>(match.patterns[0].elements[1]).type_params.push_back({1, "x"});
  // The parameter x is supplied, so a success cannot be put down to a missing value: the slots are
  // ignored because of their positions alone.
  EXPECT_EQ(bound_or_message(query.clauses, {{"x", Value::string("X")}}),
            rendered_query("MATCH (n:A)-[r:R]->(m) RETURN n"));
}

// A bound text is the label itself: whatever it holds, it never becomes query structure.
TEST(DynamicLabels, ATextThatReadsAsCypherStaysOneLabel) {
  // Pasted into the query text, this would close the node pattern and add a DELETE clause; as a
  // bound value it has to stay one label, brackets and spaces included.
  const std::string text = "Track) DETACH DELETE (n";
  ast::CypherQuery query = testing::parsed_query("MATCH (n:$label) RETURN n");
  ASSERT_TRUE(resolve_clauses(query.clauses, {{"label", Value::string(text)}}));
  // The expected tree cannot be parsed from the text itself, which would read as other clauses, so
  // a placeholder label X is parsed and then overwritten in the node.
  ast::CypherQuery expected = testing::parsed_query("MATCH (n:X) RETURN n");
  auto& node = std::get<pm::NodePattern>(std::get<ast::MatchClause>(expected.clauses[0].form).patterns[0].elements[0]);
  node.node_type = text;
  EXPECT_EQ(ast::debug_string(query.clauses), ast::debug_string(expected.clauses));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
