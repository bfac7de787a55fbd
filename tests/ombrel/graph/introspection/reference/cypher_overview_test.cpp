/*
 * Checks the text that write_cypher_overview produces, both as raw characters and as a parsed XML
 * tree. The Shape test renders the Api style once, parses it with xml::read and then compares
 * section names, attribute lists and selected texts against fixed literals. Raw searches cover
 * what the parsed tree would hide, such as escaping, indentation and line ends. The Surfaces test
 * hands the writer itself to a shared helper together with the three expected follow-up calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/introspection/reference/query_reference.hpp"
#include "ombrel/graph/introspection/reference/reference_requests.hpp"
#include "ombrel/graph/introspection/reference/xml_reader.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

// The writer appends to the string it is given, so starting from an empty one yields exactly the
// overview text.
std::string cypher_overview(HintStyle style) {
  std::string out;
  write_cypher_overview(out, style);
  return out;
}

TEST(CypherOverview, Shape) {
  const std::string text = cypher_overview(HintStyle::Api);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("</cypher>\n"));
  // From here on, most checks use the parsed tree, so they do not depend on escaping or
  // indentation. The assertion that follows ends the test before root is dereferenced if parsing
  // fails, and prints the whole text.
  const auto root = xml::read(text);
  ASSERT_TRUE(root.has_value()) << text;
  EXPECT_EQ(root->name, "cypher");
  EXPECT_EQ(root->child_names(), (std::vector<std::string>{"clauses", "operators", "functions", "procedures",
                                                            "patterns", "limitations", "hint"}));

  // The comparison is between ordered lists, so a clause that is added, dropped or moved fails the
  // test even if the rest of the section is unchanged.
  EXPECT_EQ(root->child("clauses")->child_attributes("name"),
            (std::vector<std::string>{"MATCH", "WHERE", "RETURN", "WITH", "ORDER BY", "UNWIND", "UNION", "CASE",
                                      "CREATE", "SET", "DELETE", "MERGE", "CALL { }", "HAVING", "CREATE INDEX",
                                      "DROP INDEX", "SHOW INDEXES", "CREATE CONSTRAINT", "DROP CONSTRAINT",
                                      "SHOW CONSTRAINTS", "SHOW ONTOLOGY", "EXPLAIN", "PROFILE"}));
  const xml::Element& operators = *root->child("operators");
  EXPECT_EQ(operators.child_attributes("name"), (std::vector<std::string>{"math", "string", "comparison", "logical",
                                                                            "null", "regex", "predicates"}));
  // Children are picked by position in the name list checked just above: index 2 is comparison and
  // index 5 is regex. The parsed text holds plain < and > characters.
  EXPECT_EQ(operators.children[2].text, "= <> < > <= >= IN");
  EXPECT_EQ(operators.children[5].text, "=~ 'pattern' (whole-value match; wrap with .* to search)");
  EXPECT_EQ(root->child("functions")->child_attributes("name"),
            (std::vector<std::string>{"math", "trig", "string", "aggregate", "graph", "spatial", "temporal", "window"}));

  const xml::Element& procedures = *root->child("procedures");
  EXPECT_EQ(procedures.child_attributes("name"),
            (std::vector<std::string>{"pagerank", "betweenness", "degree", "closeness", "louvain", "label_propagation",
                                      "connected_components", "cluster", "dead_code", "rev_diff", "db.cdc.*"}));
  // These entries pair up by position with the procedure names: the first four, pagerank to
  // closeness, yield node and score, while the last one, db.cdc.*, yields the twelve columns from
  // id to state.
  EXPECT_EQ(procedures.child_attributes("yields"),
            (std::vector<std::string>{"node, score", "node, score", "node, score", "node, score", "node, community",
                                      "node, community", "node, component", "node, cluster", "node",
                                      "bucket, type, qualified_name, name, file, line",
                                      "id, seq, operation, elementType, nodeType, nodeId, relationshipType, srcType, "
                                      "srcId, tgtType, tgtId, state"}));
  for (const xml::Element& proc : procedures.children) {
    EXPECT_EQ(proc.attribute_names(), (std::vector<std::string>{"name", "yields"}));
  }

  // Searched in the raw text because the arrows must appear escaped as -&gt; and the element must
  // sit on its own line with an indent of two blanks. A parsed comparison would show neither.
  EXPECT_NE(text.find("\n  <patterns>(n:Label), (n {prop: val}), (a)-[:TYPE]-&gt;(b), (a)-[:T*1..3]-&gt;(b), "
                      "[x IN list WHERE pred | expr], n {.p1, .p2}</patterns>\n"),
            std::string::npos);
  const xml::Element& limitations = *root->child("limitations");
  EXPECT_EQ(limitations.child_attributes("feature"),
            (std::vector<std::string>{"LOAD CSV http(s):// source",
                                      "Relationship UNIQUE / RELATIONSHIP KEY, and property types outside the accepted set",
                                      "TEXT / FULLTEXT / POINT / VECTOR / LOOKUP INDEX", "Primary-type mutation",
                                      "Variable-length weighted paths"}));
  for (const xml::Element& item : limitations.children) {
    EXPECT_EQ(item.attribute_names(), (std::vector<std::string>{"feature", "note"}));
    EXPECT_TRUE(item.children.empty() && item.text.empty());
  }
  // Index 4 is the entry for variable-length weighted paths, and index 1 the one for relationship
  // uniqueness. Reordering the feature list means changing these indexes as well.
  EXPECT_EQ(limitations.children[4].attribute("note"), "Unweighted variable-length paths (*1..3) are supported");
  EXPECT_NE(limitations.children[1].attribute("note").find("Ombrel"), std::string::npos);
  EXPECT_NE(text.find("\n    <item feature=\"Primary-type mutation\" note=\""), std::string::npos) << "self-closing";

  // Shows that the writer appends and leaves earlier content alone: a buffer that starts as x must
  // end up as x followed by the same text.
  std::string prefixed = "x";
  write_cypher_overview(prefixed, HintStyle::Api);
  EXPECT_EQ(prefixed, "x" + text);
}

TEST(CypherOverview, Surfaces) {
  // The same three sample topics appear in each call form: as a quoted list in the two function
  // calls and as a bare comma list on the command line, where the option is called cypher-topics.
  requests::expect_hint_calls(write_cypher_overview, "cypher", "describe(cypher=['MATCH','cluster','spatial',...])",
                              "ombrel describe GRAPH --cypher-topics MATCH,cluster,spatial",
                              "graph_overview(cypher=['MATCH','cluster','spatial',...])");
}

}  // namespace
}  // namespace ombrel::graph::introspection::reference
