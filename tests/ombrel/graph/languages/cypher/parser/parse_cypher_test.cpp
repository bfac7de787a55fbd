/*
 * Checks parse_cypher from query text to finished tree or error. Most tests go through run, which
 * flattens either outcome into one string, so a table row can pin a whole debug form or a whole
 * message with its source line and caret. The later tests build very deep queries to pin the
 * nesting limit, once on a small stack, and check the facts that collect_query_features gathers
 * from a parsed tree.
 */
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/ast/tree_builders.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

// The parsed query's debug form, or "error: " and the error's display text.
std::string run(std::string_view text) {
  // Holds either the tree or the error, and just one of them is read below.
  auto query = parse_cypher(text);
  // The prefix keeps a failure from being mistaken for a debug form, and it is part of each
  // expected string in the table of bad statements.
  return query ? ast::debug_string(*query) : "error: " + query.error().message();
}

struct Case {
  const char* text;
  // Compared in full, so adding, renaming or reordering a field in the debug form changes every
  // successful row that prints it.
  std::string expected;
};

// Runs each row through run. A mismatch does not stop the loop, so one pass reports all failing
// rows, and the trace names the query each belongs to.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text), c.expected);
  }
}

// Pins the tree shape of accepted statements. A set operator does not produce a flat list: the
// rest of the statement becomes a nested query inside the Union clause. So in `RETURN 1 INTERSECT
// RETURN 2 EXCEPT RETURN 3` the Except sits inside the query held by the Intersect.
TEST(CypherParseCypher, GoodStatements) {
  // Some rows pin a choice that is easy to miss. WHERE after OPTIONAL MATCH is stored in the match
  // clause itself, while after a plain MATCH it becomes a clause of its own. The importing WITH of
  // a CALL body moves into the import list and leaves the body. Procedure names are lowercased,
  // the field terminator is stored as its character code (`;` is 59), and repeated ON CREATE SET
  // parts are merged into one list.
  check({
      {"MATCH (n) RETURN n;",
       R"x(CypherQuery { clauses: [Match(MatchClause { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], path_assignments: [], limit_hint: None, distinct_node_hint: None, where_clause: None, node_anchors: [] }), Return(ReturnClause { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"OPTIONAL MATCH (n) WHERE n.x > 1 RETURN n",
       R"x(CypherQuery { clauses: [OptionalMatch(MatchClause { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], path_assignments: [], limit_hint: None, distinct_node_hint: None, where_clause: Some(WhereClause { predicate: Comparison { left: PropertyAccess { variable: "n", property: "x" }, operator: GreaterThan, right: Literal(Int64(1)) } }), node_anchors: [] }), Return(ReturnClause { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"MATCH (n) WHERE n.x = 1 RETURN n",
       R"x(CypherQuery { clauses: [Match(MatchClause { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], path_assignments: [], limit_hint: None, distinct_node_hint: None, where_clause: None, node_anchors: [] }), Where(WhereClause { predicate: Comparison { left: PropertyAccess { variable: "n", property: "x" }, operator: Equals, right: Literal(Int64(1)) } }), Return(ReturnClause { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"RETURN 1 UNION ALL RETURN 2",
       "CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(1)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None }), Union(UnionClause { query: CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(2)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] }, all: true, kind: Union })], explain: false, profile: false, output_format: Default, optimizer_tags: [] }"},
      {"RETURN 1 INTERSECT RETURN 2 EXCEPT RETURN 3",
       "CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(1)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None }), Union(UnionClause { query: CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(2)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None }), Union(UnionClause { query: CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(3)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] }, all: false, kind: Except })], explain: false, profile: false, output_format: Default, optimizer_tags: [] }, all: false, kind: Intersect })], explain: false, profile: false, output_format: Default, optimizer_tags: [] }"},
      {"CALL { WITH x RETURN x } RETURN x",
       R"x(CypherQuery { clauses: [CallSubquery { import: ["x"], body: CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Variable("x"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] } }, Return(ReturnClause { items: [ReturnItem { expression: Variable("x"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"CALL { MATCH (n) RETURN n ORDER BY n.x LIMIT 3 } RETURN n",
       R"x(CypherQuery { clauses: [CallSubquery { import: [], body: CypherQuery { clauses: [Match(MatchClause { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], path_assignments: [], limit_hint: None, distinct_node_hint: None, where_clause: None, node_anchors: [] }), Return(ReturnClause { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None }), OrderBy(OrderByClause { items: [OrderItem { expression: PropertyAccess { variable: "n", property: "x" }, ascending: true, nulls: None }] }), Limit(LimitClause { count: Literal(Int64(3)) })], explain: false, profile: false, output_format: Default, optimizer_tags: [] } }, Return(ReturnClause { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"LOAD CSV WITH HEADERS FROM 'f.csv' AS row FIELDTERMINATOR ';' RETURN row",
       R"x(CypherQuery { clauses: [LoadCsv(LoadCsvClause { with_headers: true, source: Literal(String("f.csv")), variable: "row", field_terminator: Some(59) }), Return(ReturnClause { items: [ReturnItem { expression: Variable("row"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"EXPLAIN MATCH (n) RETURN n",
       R"x(CypherQuery { clauses: [Match(MatchClause { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], path_assignments: [], limit_hint: None, distinct_node_hint: None, where_clause: None, node_anchors: [] }), Return(ReturnClause { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: true, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"PROFILE RETURN 1",
       "CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(1)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: true, output_format: Default, optimizer_tags: [] }"},
      {"RETURN 1 FORMAT CSV",
       "CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(1)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Csv, optimizer_tags: [] }"},
      {"RETURN 1 FORMAT CSV;",
       "CypherQuery { clauses: [Return(ReturnClause { items: [ReturnItem { expression: Literal(Int64(1)), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Csv, optimizer_tags: [] }"},
      {"CALL db.labels()",
       R"x(CypherQuery { clauses: [Call(CallClause { procedure_name: "db.labels", parameters: [], yield_items: [] })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"CALL db.Delete({where: 1, k: 2}) YIELD label AS l RETURN l",
       R"x(CypherQuery { clauses: [Call(CallClause { procedure_name: "db.delete", parameters: [("where", Literal(Int64(1))), ("k", Literal(Int64(2)))], yield_items: [YieldItem { name: "label", alias: Some("l") }] }), Return(ReturnClause { items: [ReturnItem { expression: Variable("l"), alias: None }], distinct: false, having: None, lazy_eligible: false, group_limit_hint: None })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"EXPLAIN SHOW INDEXES",
       "CypherQuery { clauses: [Schema(ShowIndexes)], explain: true, profile: false, output_format: Default, optimizer_tags: [] }"},
      {"UNWIND [1, 2] AS order SKIP 1 LIMIT $n",
       R"x(CypherQuery { clauses: [Unwind(UnwindClause { expression: ListLiteral([Literal(Int64(1)), Literal(Int64(2))]), alias: "order", consume_source: false }), Skip(SkipClause { count: Literal(Int64(1)) }), Limit(LimitClause { count: Parameter("n") })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
      {"MERGE (n:L) ON CREATE SET n.a = 1 ON CREATE SET n.b = 2 WITH DISTINCT n HAVING n.a > 1 DETACH DELETE n",
       R"x(CypherQuery { clauses: [Merge(MergeClause { pattern: CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: Some("L"), extra_labels: [], properties: [], label_params: [] })] }, on_create: Some([Property { variable: "n", property: "a", path: [], expression: Literal(Int64(1)) }, Property { variable: "n", property: "b", path: [], expression: Literal(Int64(2)) }]), on_match: None }), With(WithClause { items: [ReturnItem { expression: Variable("n"), alias: None }], distinct: true, where_clause: Some(WhereClause { predicate: Comparison { left: PropertyAccess { variable: "n", property: "a" }, operator: GreaterThan, right: Literal(Int64(1)) } }), group_limit_hint: None }), Delete(DeleteClause { detach: true, expressions: [Variable("n")] })], explain: false, profile: false, output_format: Default, optimizer_tags: [] })x"},
  });
}

// Semicolons are skipped before, between and after clauses. Both sides are parsed and their debug
// forms compared, so these checks hold even when the layout of the debug form changes.
TEST(CypherParseCypher, SemicolonsSeparateNothing) {
  EXPECT_EQ(run(";; MATCH (n) RETURN n ;;"), run("MATCH (n) RETURN n"));
  EXPECT_EQ(run(";; UNWIND [1] AS x ;; RETURN x ;;"), run("UNWIND [1] AS x RETURN x"));
  // The semicolon does not split the text into two statements: RETURN still belongs to the same
  // query as the MATCH before it.
  EXPECT_EQ(run("MATCH (n); RETURN n"), run("MATCH (n) RETURN n"));
  EXPECT_EQ(run("MATCH (n);; RETURN n"), run("MATCH (n) RETURN n"));
  // Here the semicolon directly follows a relationship pattern, so it must end the pattern without
  // becoming part of its text.
  EXPECT_EQ(run("MATCH (n)-->(m);"), run("MATCH (n)-->(m)"));
  // After WITH, HAVING and WHERE yield the same tree, since both fill the where_clause of the With
  // clause.
  EXPECT_EQ(run("WITH n HAVING n.x > 1"), run("WITH n WHERE n.x > 1"));
}

// Pins message, position and snippet together. Lines and columns start at 1, and the caret line
// has three spaces of indent plus column minus one. Columns count characters, not bytes: in the
// row with accented letters OPTIONAL is at 19, where UTF-8 bytes would give 23.
TEST(CypherParseCypher, BadStatements) {
  // The reported place depends on when a rule is checked. Rules about a complete CALL body point
  // at the token after the closing brace: in `CALL { } RETURN 1` that is RETURN at column 10. A
  // UNION or FORMAT inside the body is refused on the spot, at column 17. At the end of input the
  // column is one past the last character, and an unterminated string carries no position at all.
  check({
      {"",
       "error: Cypher syntax error at line 1, col 1: Empty query"},
      {"   ",
       "error: Cypher syntax error at line 1, col 4: Empty query\n"
       "      \n"
       "      ^"},
      {"// comment",
       "error: Cypher syntax error at line 1, col 11: Empty query\n"
       "   // comment\n"
       "             ^"},
      {";",
       "error: Cypher syntax error at line 1, col 2: Empty query\n"
       "   ;\n"
       "    ^"},
      {"EXPLAIN",
       "error: Cypher syntax error at line 1, col 8: Empty query\n"
       "   EXPLAIN\n"
       "          ^"},
      {"RETURN 1 UNION\n",
       "error: Cypher syntax error at line 2, col 1: Empty query"},
      {"RETURN 'abc",
       "error: Cypher syntax error: Unterminated string literal: 'abc"},
      {"CALL db.labels() RETURN 1",
       "error: Cypher syntax error at line 1, col 26: CALL requires a YIELD clause when combined with other clauses, e.g. CALL pagerank() YIELD node, score. A bare CALL is only valid as the entire statement.\n"
       "   CALL db.labels() RETURN 1\n"
       "                            ^"},
      {"MATCH (n) /* note */ RETURN n",
       "error: Cypher syntax error at line 1, col 11: Block comments (/* ... */) are not supported; use a // line comment instead\n"
       "   MATCH (n) /* note */ RETURN n\n"
       "             ^"},
      {"MATCH (n)\n/* x */ RETURN n",
       "error: Cypher syntax error at line 2, col 1: Block comments (/* ... */) are not supported; use a // line comment instead\n"
       "   /* x */ RETURN n\n"
       "   ^"},
      {"RETURN 1\r\nOPTIONAL RETURN n",
       "error: Cypher syntax error at line 2, col 1: Expected MATCH after OPTIONAL\n"
       "   OPTIONAL RETURN n\n"
       "   ^"},
      {"EXPLAIN PROFILE MATCH (n) RETURN n",
       "error: Cypher syntax error at line 1, col 9: Unexpected token at start of clause: PROFILE\n"
       "   EXPLAIN PROFILE MATCH (n) RETURN n\n"
       "           ^"},
      {"CALL { } RETURN 1",
       "error: Cypher syntax error at line 1, col 10: CALL { } subquery body must contain at least one clause\n"
       "   CALL { } RETURN 1\n"
       "            ^"},
      {"CALL { WITH x } RETURN 1",
       "error: Cypher syntax error at line 1, col 17: CALL { } subquery body must contain at least one clause after the importing WITH\n"
       "   CALL { WITH x } RETURN 1\n"
       "                   ^"},
      {"CALL { WITH x AS y RETURN y } RETURN 1",
       "error: Cypher syntax error at line 1, col 31: the importing WITH of a CALL { } subquery may only list plain variables (no aliasing, projection, aggregation, DISTINCT, or WHERE)\n"
       "   CALL { WITH x AS y RETURN y } RETURN 1\n"
       "                                 ^"},
      {"CALL { MATCH (n) RETURN n WITH n } RETURN 1",
       "error: Cypher syntax error at line 1, col 36: a CALL { } subquery body must end with RETURN; unit subqueries (no RETURN) are not supported in this version\n"
       "   CALL { MATCH (n) RETURN n WITH n } RETURN 1\n"
       "                                      ^"},
      {"CALL { MATCH (n) } RETURN 1",
       "error: Cypher syntax error at line 1, col 20: a CALL { } subquery body must end with RETURN; unit subqueries (no RETURN) are not supported in this version\n"
       "   CALL { MATCH (n) } RETURN 1\n"
       "                      ^"},
      {"CALL { CREATE (n) RETURN n } RETURN 1",
       "error: Cypher syntax error at line 1, col 30: write clauses (CREATE / SET / DELETE / REMOVE / MERGE) inside a CALL { } subquery are not supported in this version\n"
       "   CALL { CREATE (n) RETURN n } RETURN 1\n"
       "                                ^"},
      {"CALL { RETURN 1 UNION RETURN 2 } RETURN 1",
       "error: Cypher syntax error at line 1, col 17: UNION / INTERSECT / EXCEPT inside a CALL { } subquery is not supported in this version\n"
       "   CALL { RETURN 1 UNION RETURN 2 } RETURN 1\n"
       "                   ^"},
      {"CALL { RETURN 1 FORMAT CSV } RETURN 1",
       "error: Cypher syntax error at line 1, col 17: FORMAT is not allowed inside a CALL { } subquery body\n"
       "   CALL { RETURN 1 FORMAT CSV } RETURN 1\n"
       "                   ^"},
      {"CALL { RETURN 1",
       "error: Cypher syntax error at line 1, col 16: Expected `}` to close CALL { } subquery\n"
       "   CALL { RETURN 1\n"
       "                  ^"},
      {"RETURN n FORMAT CSV LIMIT 5",
       "error: Cypher syntax error at line 1, col 21: FORMAT CSV must end the query, got LIMIT\n"
       "   RETURN n FORMAT CSV LIMIT 5\n"
       "                       ^"},
      {"RETURN 1 FORMAT json",
       "error: Cypher syntax error at line 1, col 17: Expected format name after FORMAT (supported: CSV), got json\n"
       "   RETURN 1 FORMAT json\n"
       "                   ^"},
      {"RETURN 'ééé', 'ü' OPTIONAL",
       "error: Cypher syntax error at line 1, col 19: Expected MATCH after OPTIONAL\n"
       "   RETURN 'ééé', 'ü' OPTIONAL\n"
       "                     ^"},
      {"RETURN 1 UNION CREATE INDEX FOR (n:L) ON (n.p)",
       "error: Cypher syntax error at line 1, col 16: schema commands (CREATE/DROP INDEX, CREATE/DROP CONSTRAINT, SHOW INDEXES) are standalone statements: they cannot follow another clause or appear inside a CALL { } subquery body\n"
       "   RETURN 1 UNION CREATE INDEX FOR (n:L) ON (n.p)\n"
       "                  ^"},
      {"MATCH (n) CREATE INDEX FOR (m:L) ON (m.p)",
       "error: Cypher syntax error at line 1, col 11: schema commands (CREATE/DROP INDEX, CREATE/DROP CONSTRAINT, SHOW INDEXES) are standalone statements: they cannot follow another clause or appear inside a CALL { } subquery body\n"
       "   MATCH (n) CREATE INDEX FOR (m:L) ON (m.p)\n"
       "             ^"},
      {"MATCH (n) LOAD CSV FROM 'f' AS r RETURN r",
       "error: Cypher syntax error at line 1, col 11: LOAD CSV must be the first clause of the query: it is a row source, and Ombrel streams the rest of the pipeline over batches of its rows. Move it to the front, or load the file separately and pass the rows in as a parameter.\n"
       "   MATCH (n) LOAD CSV FROM 'f' AS r RETURN r\n"
       "             ^"},
      {"CALL pagerank(0.85)",
       "error: Cypher syntax error at line 1, col 15: CALL parameters must use map syntax: CALL pagerank({key: value, ...}). Example: CALL pagerank({damping_factor: 0.85})\n"
       "   CALL pagerank(0.85)\n"
       "                 ^"},
      {"CALL pagerank",
       "error: Cypher syntax error at line 1, col 14: Expected LParen, but reached end of query\n"
       "   CALL pagerank\n"
       "                ^"},
      {"CALL db.create()",
       "error: Cypher syntax error at line 1, col 9: Expected identifier after `.` in procedure name, got CREATE\n"
       "   CALL db.create()\n"
       "           ^"},
      {"CALL 5",
       "error: Cypher syntax error at line 1, col 6: Expected procedure name after CALL (e.g. `pagerank`, `db.labels`), got 5\n"
       "   CALL 5\n"
       "        ^"},
      {"UNWIND [1, 2]",
       "error: Cypher syntax error at line 1, col 14: Expected As, but reached end of query\n"
       "   UNWIND [1, 2]\n"
       "                ^"},
      {"SHOW DATABASES",
       "error: Cypher syntax error at line 1, col 1: Unexpected token at start of clause: SHOW\n"
       "   SHOW DATABASES\n"
       "   ^"},
      // A word after a complete pattern starts the next clause: it is reported where it stands.
      {"MATCH (t:Track) RETRUN t",
       "error: Cypher syntax error at line 1, col 17: Unexpected token at start of clause: RETRUN\n"
       "   MATCH (t:Track) RETRUN t\n"
       "                   ^"},
      {"MATCH (a)-[:R]->(b)\n  RETRUN b",
       "error: Cypher syntax error at line 2, col 3: Unexpected token at start of clause: RETRUN\n"
       "     RETRUN b\n"
       "     ^"},
  });
}

// Calls the formatter directly with text, message, line and column, to reach positions that are
// hard to provoke through a query.
TEST(CypherParseCypher, CaretsAndLines) {
  // Column 2 of `cd` puts the caret under the d, after three spaces of indent and one more.
  EXPECT_EQ(format_parse_error_message("ab\ncd", "m", 2, 2), "m\n   cd\n    ^");
  // The carriage return before a newline is not part of the shown line, and a column beyond the
  // end is pulled back: 9 becomes 3, just past `ab`.
  EXPECT_EQ(format_parse_error_message("ab\r\ncd\r", "m", 1, 9), "m\n   ab\n     ^");
  // Without a newline after it, the carriage return stays in the line and counts as a character,
  // so column 3 points at it.
  EXPECT_EQ(format_parse_error_message("ab\ncd\r", "m", 2, 3), "m\n   cd\r\n     ^");
  // Nothing follows the final newline, so there is no second line to show and the message stands
  // alone.
  EXPECT_EQ(format_parse_error_message("ab\n", "m", 2, 1), "m");
  // Unlike the case above, this empty second line is ended by a newline of its own, so it is
  // shown, with the caret at its start.
  EXPECT_EQ(format_parse_error_message("ab\n\ncd", "m", 2, 1), "m\n   \n   ^");
  EXPECT_EQ(format_parse_error_message("ab", "m", 0, 0), "m");
  const std::string wide(70000, 'x');
  // Neither the line nor the caret is shortened: column 70000 needs 69999 spaces after the indent,
  // more than a 16-bit count could hold.
  EXPECT_EQ(format_parse_error_message(wide, "m", 1, 70000), "m\n   " + wide + "\n   " + std::string(69999, ' ') + "^");
}

// Joins count copies of part without a separator, so callers put any needed space into part
// itself. A count of 0 gives an empty string.
std::string repeated(std::string_view part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

std::string nested_calls(int levels) {
  std::string text = "RETURN 1";
  // Wraps from the inside out, so one level gives `CALL { RETURN 1 } RETURN 1`. Every body ends
  // with RETURN, as the parser demands, which leaves depth as the only thing that can be refused.
  for (int i = 0; i < levels; ++i) text = "CALL { " + text + " } RETURN 1";
  return text;
}

std::string nested_foreach(int levels) {
  // Two levels give `FOREACH (x IN l | FOREACH (x IN l | DELETE x))`. The closing parentheses must
  // match the number of openings, or the text would fail for another reason than its depth.
  return repeated("FOREACH (x IN l | ", levels) + "DELETE x" + repeated(")", levels);
}

// The tests look for this as a prefix or a substring, so whatever follows it in the real message
// is not pinned here. The number in it has to agree with the depths used below.
constexpr std::string_view kNestingMessage =
    "Clause nesting exceeds 512 levels; simplify the query. Every UNION, INTERSECT or EXCEPT, every CALL { } body "
    "and every FOREACH body nests one level — split the statement into smaller queries.";

// Checks both sides of the limit for each construct that nests: 512 levels parse and 513 are
// refused. Changing the limit means changing the depths here and the message above together.
TEST(CypherParseCypher, ClauseNestingIsBounded) {
  // Each operator nests the rest of the chain one level deeper, so 512 operators make 512 levels
  // even though the text looks flat.
  const std::string unions = "RETURN 1" + repeated(" UNION RETURN 1", 512);
  EXPECT_TRUE(parse_cypher(unions).has_value());
  EXPECT_TRUE(parse_cypher(nested_calls(512)).has_value());
  EXPECT_TRUE(parse_cypher(nested_foreach(512)).has_value());
  // The last entry goes far past the limit, to show that a huge chain gets the same refusal as one
  // that exceeds it by a single level.
  for (const std::string& text : {unions + " UNION RETURN 1", nested_calls(513), nested_foreach(513),
                                  "RETURN 1" + repeated(" UNION RETURN 1", 100000)}) {
    auto query = parse_cypher(text);
    ASSERT_FALSE(query.has_value());
    // std::get throws if the error holds another kind, so this line also checks that the refusal
    // is reported as a syntax error.
    const auto& syntax = std::get<datatypes::OmError::CypherSyntax>(query.error().kind());
    // Printing is cut to 200 characters because the queries are long; the largest has about 1.5
    // million.
    EXPECT_TRUE(syntax.message.starts_with(kNestingMessage)) << syntax.message.substr(0, 200);
  }
  // The refusal points at the token after the 513th operator.
  auto deep = parse_cypher(unions + " UNION RETURN 1");
  // The appended text starts with a space, so UNION begins at size + 2 and the RETURN after it at
  // size + 8. With 8 + 512 * 15 = 7688 characters in the chain, the column is 7696. Reading the
  // error here relies on the loop above, which has already asserted that this same text fails.
  EXPECT_EQ(std::get<datatypes::OmError::CypherSyntax>(deep.error().kind()).col, unions.size() + 8);
}

// The same refusal on a thread whose whole stack is 256 KiB: deep levels move to fresh stacks.
TEST(CypherParseCypher, LongUnionChainFailsOnASmallStack) {
  // The text is built before the switch to the small stack, so only parsing and reading the result
  // run there.
  const std::string text = "RETURN 1" + repeated(" UNION RETURN 1", 100000);
  // Declared outside the lambda to carry the outcome back, so that the check can run after the
  // small stack is left.
  std::string message;
  ast::testing::run_on_small_stack([&] {
    auto query = parse_cypher(text);
    // If the query were accepted, the placeholder word would make the search below fail and would
    // show up in its output.
    message = query ? "parsed" : query.error().message();
  });
  // A search rather than a prefix test, because message() puts the error kind and the position in
  // front of the text, unlike the message field read in the test above.
  EXPECT_NE(message.find(kNestingMessage), std::string::npos) << message.substr(0, 200);
}

// Checks what is gathered from a whole tree, including nested queries. Each query fills an object
// of its own, so the values checked come from that query alone.
TEST(CypherParseCypher, QueryFeatures) {
  QueryFeatures unions;
  // Dereferencing the result directly assumes that the query parses; the temporary lives until the
  // call is over.
  collect_query_features(*parse_cypher("MATCH (n) RETURN n LIMIT 10 UNION MATCH (m) RETURN m LIMIT 5"), unions);
  // The second LIMIT sits in the query nested under the Union clause, and its value follows the
  // outer one, in the order of the text.
  EXPECT_EQ(unions.limit_literals, (std::vector<std::int64_t>{10, 5}));
  // One check for three flags: it fails if even one of them is set.
  EXPECT_FALSE(unions.explain || unions.load_csv || unions.csv_output);

  QueryFeatures load;
  collect_query_features(*parse_cypher("EXPLAIN LOAD CSV FROM 'f' AS r RETURN r LIMIT $n"), load);
  EXPECT_TRUE(load.explain);
  EXPECT_TRUE(load.load_csv);
  // `LIMIT $n` has no number in the text, so it adds no entry to the list.
  EXPECT_TRUE(load.limit_literals.empty());

  QueryFeatures nested;
  collect_query_features(*parse_cypher("CALL { RETURN 1 AS x LIMIT 3 } RETURN x FORMAT CSV"), nested);
  // The only LIMIT is inside the CALL body, so the 3 shows that subquery bodies are searched as
  // well.
  EXPECT_EQ(nested.limit_literals, (std::vector<std::int64_t>{3}));
  // FORMAT CSV stands after the outer RETURN, because it is refused inside a CALL body.
  EXPECT_TRUE(nested.csv_output);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::parser
