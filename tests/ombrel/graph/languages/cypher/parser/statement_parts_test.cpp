/*
 * Checks the parsers for write clauses, schema statements and smaller clause pieces by comparing
 * their whole output as text. Each table row names an operation, a source text and the expected
 * string; check_parts hands the row to run_part, which tokenizes the text, calls the parser chosen
 * by the operation and renders the result. Successful records appear in debug form, while failures
 * carry a prefix, so one string comparison covers both outcomes. Because the match is exact, a
 * change to the debug form or to the wording of a message means updating the rows that show it.
 */
#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parser/clause_components.hpp"
#include "ombrel/graph/languages/cypher/parser/schema_ddl.hpp"
#include "ombrel/graph/languages/cypher/parser/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/tokenizer.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

// Selects the parser that run_part calls. It also settles how a row's text must begin: clause,
// schema and FORMAT rows start with their own keyword, whereas Yield and FieldTerminator rows
// start just after it, at the first column or at the separator literal. A new value needs its own
// case in run_part.
enum class Op { Create, Set, Delete, Remove, Merge, Foreach, Schema, Yield, FieldTerminator, Format };

// Flattens a parser result into one string, calling render only when a value is present. T is
// deduced from both arguments, so a renderer must take exactly the type the parser returns on
// success; a near match that would need a conversion does not compile. The error prefix keeps a
// message from being mistaken for a rendered record.
template <class T>
std::string outcome(const std::expected<T, std::string>& result, std::string (*render)(const T&)) {
  return result ? render(*result) : "error: " + result.error();
}

std::string clause_text(const ast::Clause& clause) { return ast::debug_string(clause); }
// The debug printer is reached through ast::Clause, so a schema command is wrapped in one first.
// That is why the expected texts of schema rows begin with Schema( around the command's own form.
std::string schema_text(const ast::SchemaCommand& command) { return ast::debug_string(ast::Clause{command}); }
// parse_yield_items returns a bare list, which is placed in a CallClause so that the clause
// printer can show it. The other two fields are the same for every row, so only yield_items tells
// one result from another.
std::string yield_text(const std::vector<ast::YieldItem>& items) {
  return ast::debug_string(ast::Clause{ast::CallClause{"", {}, items}});
}
// std::to_string takes the byte as an integer, so a separator is shown by its numeric code and not
// as a character: ';' gives "byte 59" and a tab gives "byte 9". This keeps unprintable separators
// readable in a failure.
std::string byte_text(const std::uint8_t& byte) { return "byte " + std::to_string(byte); }
// Names Csv explicitly and prints Default for any other value, so a format added to the enum would
// show up as Default until it gets its own branch here.
std::string format_text(const ast::OutputFormat& format) {
  return format == ast::OutputFormat::Csv ? "Csv" : "Default";
}

// Runs one operation over the tokens of `text`; the record's debug form or "error: " + message.
std::string run_part(Op op, std::string_view text) {
  auto tokens = tokenize_cypher_with_positions(text);
  // Tokenizer failures get a prefix of their own. No row expects it, so a text that stops
  // tokenizing fails its row with the tokenizer's message instead of looking like a parser error.
  if (!tokens) return "tokenizer: " + tokens.error();
  // Each row gets a fresh parser that starts at the first token, so no cursor or nesting state
  // carries over between rows. Only the returned value is compared, not the final cursor position;
  // trailing tokens matter only where the parser itself rejects them, as the schema parser does.
  CypherParser p(*tokens);
  switch (op) {
    // parse_create_clause recognises schema commands by itself: CREATE INDEX FOR ... given to it
    // returns the message that such commands are standalone. CREATE (n:Index) still parses,
    // because there the word is only a label.
    case Op::Create: return outcome(parse_create_clause(p), clause_text);
    case Op::Set: return outcome(parse_set_clause(p), clause_text);
    // The leading DETACH belongs to this parser too: a text starting with DETACH DELETE gives
    // detach: true, and one starting with DELETE gives false.
    case Op::Delete: return outcome(parse_delete_clause(p), clause_text);
    case Op::Remove: return outcome(parse_remove_clause(p), clause_text);
    // The ON parts may come in either order and may repeat. Repeated ones of the same kind are
    // joined in text order: SET n.a = 1 followed by a second ON CREATE SET n.b = 2, n.c = 3 gives
    // a single on_create list of a, b, c. A kind that does not appear is None, not an empty list.
    case Op::Merge: return outcome(parse_merge_clause(p), clause_text);
    // The body is a list of ordinary clauses, so a nested FOREACH appears as an element of the
    // outer body. An empty body is accepted, but reading clauses such as MATCH are refused. If the
    // closing parenthesis is missing after CREATE (n), the parser looks for another body clause
    // and reports end of input in the "may only contain" message.
    case Op::Foreach: return outcome(parse_foreach_clause(p), clause_text);
    case Op::Schema:
      // The test for an opening schema keyword comes first and has its own answer, so rows can
      // tell "this is another kind of statement" from "this is a malformed schema statement". SHOW
      // DATABASES and DROP PROCEDURE x stop here, while DROP ALL INDEX x passes the test and then
      // fails inside parse_schema_statement.
      if (!opens_schema_statement(p)) return "not a schema statement";
      return outcome(parse_schema_statement(p), schema_text);
    case Op::Yield: return outcome(parse_yield_items(p), yield_text);
    case Op::FieldTerminator: return outcome(parse_field_terminator(p), byte_text);
    case Op::Format: return outcome(parse_format_tail(p, false), format_text);
  }
  // Reached only if op matches no case, since each case above returns. A value added to Op without
  // a case would produce an empty string here, which shows up as a mismatch against any row that
  // expects text.
  return {};
}

// One table row. The text is a plain C string, so it ends at the first null byte and cannot
// contain one. The expected string is compared in full, not searched for as a fragment.
struct PartCase {
  Op op;
  const char* text;
  // Rows with quotes use the raw form with an x delimiter. The delimiter matters where the text
  // itself has a closing parenthesis followed by a quote, as in Name("Person.(a,b)"), which would
  // end an undelimited raw string too early.
  std::string expected;
};

void check_parts(const std::vector<PartCase>& cases) {
  for (const auto& c : cases) {
    // The comparison below sits on one shared source line, so the trace is what identifies the
    // failing row. It lasts for one pass of the loop.
    SCOPED_TRACE(c.text);
    // A non-fatal check, so one mismatch does not hide the results of later rows.
    EXPECT_EQ(run_part(c.op, c.text), c.expected);
  }
}

// In CREATE, an edge needs a type and exactly one arrowhead. Nodes stay in written order:
// (a)<-[:KNOWS]-(b) still lists a first and records Incoming instead of swapping the ends. Label
// parameters carry a slot that counts over all labels of the node, starting at 0 with the main
// one: in (n:A:$b:C), A is slot 0 and $b is slot 1, so label_params holds only slot 1. Repeated
// property keys are both kept, in order, and {} gives the same record as no map.
TEST(CypherWriteClauses, Cases) {
  // SET makes one item per label, so n:A:B, m.x = 2 yields three items. The first name after the
  // variable is the property and the rest becomes its path: n.a.b[0] gives property a, then Field
  // b and Index 0. With a map, = sets replace to true and += sets it to false. REMOVE also splits
  // labels into separate items. A reserved word used as a name is echoed in capitals with a hint
  // to use backticks.
  check_parts({
      {Op::Create, "CREATE (a)-[:KNOWS]->(b)",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("a"), label: None, extra_labels: [], properties: [], label_params: [] }), Edge(CreateEdgePattern { variable: None, connection_type: "KNOWS", direction: Outgoing, properties: [], type_param: None }), Node(CreateNodePattern { variable: Some("b"), label: None, extra_labels: [], properties: [], label_params: [] })] }] }))x"},
      {Op::Create, "CREATE (a)<-[:KNOWS]-(b)",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("a"), label: None, extra_labels: [], properties: [], label_params: [] }), Edge(CreateEdgePattern { variable: None, connection_type: "KNOWS", direction: Incoming, properties: [], type_param: None }), Node(CreateNodePattern { variable: Some("b"), label: None, extra_labels: [], properties: [], label_params: [] })] }] }))x"},
      {Op::Create, "CREATE (a)-[:KNOWS]-(b)",
       "error: CREATE edges must have a direction (-> or <-)"},
      {Op::Create, "CREATE (a)<-[:KNOWS]->(b)",
       "error: Cannot have both < and > in CREATE edge pattern"},
      {Op::Create, "CREATE (a)-[r]->(b)",
       "error: CREATE requires a relationship type (e.g. [:KNOWS])"},
      {Op::Create, "CREATE (a)-[]->(b)",
       "error: CREATE requires a relationship type (e.g. [:KNOWS])"},
      {Op::Create, "CREATE (a)-[r:T {w: 1}]->(b), (c)",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("a"), label: None, extra_labels: [], properties: [], label_params: [] }), Edge(CreateEdgePattern { variable: Some("r"), connection_type: "T", direction: Outgoing, properties: [("w", Literal(Int64(1)))], type_param: None }), Node(CreateNodePattern { variable: Some("b"), label: None, extra_labels: [], properties: [], label_params: [] })] }, CreatePattern { elements: [Node(CreateNodePattern { variable: Some("c"), label: None, extra_labels: [], properties: [], label_params: [] })] }] }))x"},
      {Op::Create, "CREATE (n:$lbl)",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: Some("$lbl"), extra_labels: [], properties: [], label_params: [ParamLabel { slot: 0, param: "lbl" }] })] }] }))x"},
      {Op::Create, "CREATE (n:A:$b:C)",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: Some("A"), extra_labels: ["$b", "C"], properties: [], label_params: [ParamLabel { slot: 1, param: "b" }] })] }] }))x"},
      {Op::Create, "CREATE (a)-[:$t]->(b)",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("a"), label: None, extra_labels: [], properties: [], label_params: [] }), Edge(CreateEdgePattern { variable: None, connection_type: "$t", direction: Outgoing, properties: [], type_param: Some("t") }), Node(CreateNodePattern { variable: Some("b"), label: None, extra_labels: [], properties: [], label_params: [] })] }] }))x"},
      {Op::Create, "CREATE ()",
       "Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: None, label: None, extra_labels: [], properties: [], label_params: [] })] }] })"},
      {Op::Create, "CREATE (n {})",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: None, extra_labels: [], properties: [], label_params: [] })] }] }))x"},
      {Op::Create, "CREATE (n {x: 1, x: 2})",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: None, extra_labels: [], properties: [("x", Literal(Int64(1))), ("x", Literal(Int64(2)))], label_params: [] })] }] }))x"},
      {Op::Create, "CREATE (n:Index)",
       R"x(Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: Some("Index"), extra_labels: [], properties: [], label_params: [] })] }] }))x"},
      {Op::Create, "CREATE INDEX FOR (m:L) ON (m.p)",
       "error: schema commands (CREATE/DROP INDEX, CREATE/DROP CONSTRAINT, SHOW INDEXES) are standalone statements: they cannot follow another clause or appear inside a CALL { } subquery body"},
      {Op::Create, "CREATE (a)-[:A|B]->(b)",
       "error: Expected RBracket, found Pipe"},
      {Op::Create, "CREATE (n {x: 1",
       "error: Expected RBrace, but reached end of query"},
      {Op::Create, "CREATE (n {x: 1,})",
       "error: Expected property key, got }"},
      {Op::Set, "SET n.a.b[0] = 1",
       R"x(Set(SetClause { items: [Property { variable: "n", property: "a", path: [Field("b"), Index(Literal(Int64(0)))], expression: Literal(Int64(1)) }] }))x"},
      {Op::Set, "SET n = {a: 1}",
       R"x(Set(SetClause { items: [Map { variable: "n", expression: MapLiteral([("a", Literal(Int64(1)))]), replace: true }] }))x"},
      {Op::Set, "SET n += {a: 1}",
       R"x(Set(SetClause { items: [Map { variable: "n", expression: MapLiteral([("a", Literal(Int64(1)))]), replace: false }] }))x"},
      {Op::Set, "SET n:A:B, m.x = 2",
       R"x(Set(SetClause { items: [Label { variable: "n", label: "A", label_param: None }, Label { variable: "n", label: "B", label_param: None }, Property { variable: "m", property: "x", path: [], expression: Literal(Int64(2)) }] }))x"},
      {Op::Set, "SET n",
       "error: Expected '.', ':', '=', or '+=' after variable name in SET"},
      {Op::Set, "SET 1 = 2",
       "error: Expected variable name in SET, got 1"},
      {Op::Set, "SET",
       "error: Expected variable name in SET, got end of input"},
      {Op::Set, "SET n.x",
       "error: Expected Equals, but reached end of query"},
      {Op::Set, "SET n:$l",
       R"x(Set(SetClause { items: [Label { variable: "n", label: "$l", label_param: Some("l") }] }))x"},
      {Op::Delete, "DETACH DELETE a, b",
       R"x(Delete(DeleteClause { detach: true, expressions: [Variable("a"), Variable("b")] }))x"},
      {Op::Delete, "DELETE",
       "error: Expected variable name in DELETE, got end of input"},
      {Op::Delete, "DELETE match",
       "error: Expected variable name in DELETE, got MATCH — a reserved keyword; backtick it (`match`) to use it as a name"},
      {Op::Remove, "REMOVE n.p, n:L:M",
       R"x(Remove(RemoveClause { items: [Property { variable: "n", property: "p" }, Label { variable: "n", label: "L", label_param: None }, Label { variable: "n", label: "M", label_param: None }] }))x"},
      {Op::Remove, "REMOVE n",
       "error: Expected '.' or ':' after variable name in REMOVE"},
      {Op::Remove, "REMOVE n.",
       "error: Expected property name after '.' in REMOVE"},
      {Op::Remove, "REMOVE 5",
       "error: Expected variable name in REMOVE, got 5"},
      {Op::Merge, "MERGE (n:L {k: 1}) ON MATCH SET n.seen = true ON CREATE SET n.new = true",
       R"x(Merge(MergeClause { pattern: CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: Some("L"), extra_labels: [], properties: [("k", Literal(Int64(1)))], label_params: [] })] }, on_create: Some([Property { variable: "n", property: "new", path: [], expression: Literal(Boolean(true)) }]), on_match: Some([Property { variable: "n", property: "seen", path: [], expression: Literal(Boolean(true)) }]) }))x"},
      {Op::Merge, "MERGE (n) ON CREATE SET n.a = 1 ON CREATE SET n.b = 2, n.c = 3",
       R"x(Merge(MergeClause { pattern: CreatePattern { elements: [Node(CreateNodePattern { variable: Some("n"), label: None, extra_labels: [], properties: [], label_params: [] })] }, on_create: Some([Property { variable: "n", property: "a", path: [], expression: Literal(Int64(1)) }, Property { variable: "n", property: "b", path: [], expression: Literal(Int64(2)) }, Property { variable: "n", property: "c", path: [], expression: Literal(Int64(3)) }]), on_match: None }))x"},
      {Op::Merge, "MERGE (n) ON DELETE SET n.x = 1",
       "error: Expected CREATE or MATCH after ON in MERGE, got DELETE"},
      {Op::Merge, "MERGE (n) ON",
       "error: Expected CREATE or MATCH after ON in MERGE, got end of input"},
      {Op::Foreach, "FOREACH (x IN [1, 2] | CREATE (:N {v: x}) SET y.z = x)",
       R"x(Foreach { variable: "x", list: ListLiteral([Literal(Int64(1)), Literal(Int64(2))]), body: [Create(CreateClause { patterns: [CreatePattern { elements: [Node(CreateNodePattern { variable: None, label: Some("N"), extra_labels: [], properties: [("v", Variable("x"))], label_params: [] })] }] }), Set(SetClause { items: [Property { variable: "y", property: "z", path: [], expression: Variable("x") }] })] })x"},
      {Op::Foreach, "FOREACH (x IN l | )",
       R"x(Foreach { variable: "x", list: Variable("l"), body: [] })x"},
      {Op::Foreach, "FOREACH (x IN l | MATCH (n))",
       "error: FOREACH body may only contain CREATE / SET / DELETE / REMOVE / MERGE / FOREACH, got MATCH"},
      {Op::Foreach, "FOREACH (x IN l | CREATE CONSTRAINT FOR (n:P) REQUIRE n.a IS UNIQUE)",
       "error: schema commands (CREATE/DROP INDEX, CREATE/DROP CONSTRAINT, SHOW INDEXES) are standalone statements: they cannot follow another clause or appear inside a CALL { } subquery body"},
      {Op::Foreach, "FOREACH (x IN l | FOREACH (y IN x | DELETE y))",
       R"x(Foreach { variable: "x", list: Variable("l"), body: [Foreach { variable: "y", list: Variable("x"), body: [Delete(DeleteClause { detach: false, expressions: [Variable("y")] })] }] })x"},
      {Op::Foreach, "FOREACH (x IN l | CREATE (n)",
       "error: FOREACH body may only contain CREATE / SET / DELETE / REMOVE / MERGE / FOREACH, got end of input"},
  });
}


// When the FOR pattern binds a variable, each property reference must use it; when it binds none,
// the name is not checked, so (:Person) ON (m.name) is accepted. A closing semicolon is allowed,
// but any further statement or clause is an error. TEXT indexes parse successfully into an
// UnsupportedIndexType record, not into an error. For OPTIONS only its presence is recorded as
// has_options, though the block must still be closed.
TEST(CypherSchemaStatements, Cases) {
  // A NODE or RELATIONSHIP qualifier must agree with the FOR pattern and is then dropped, so both
  // kinds of key end as requirement Key. Several properties need parentheses; without them the
  // comma is met where IS is expected. Property types are rebuilt from tokens joined by single
  // spaces, so LIST<STRING NOT NULL> becomes "LIST < STRING NOT NULL >". Composite names differ by
  // statement: for Person.(a,b), DROP INDEX yields "Person.(a,b)" and DROP CONSTRAINT yields
  // "Person.(a, b)".
  check_parts({
      {Op::Schema, "CREATE INDEX FOR (n:Person) ON (n.name)",
       R"x(Schema(CreateIndex(CreateIndex { name: None, index_type: Unspecified, if_not_exists: false, target: Node { variable: Some("n"), label: "Person" }, properties: ["name"], has_options: false })))x"},
      {Op::Schema, "create index idx if not exists for (n:Person) on (n.name, n.age) options {indexProvider: 'x', n: {a: 1}}",
       R"x(Schema(CreateIndex(CreateIndex { name: Some("idx"), index_type: Unspecified, if_not_exists: true, target: Node { variable: Some("n"), label: "Person" }, properties: ["name", "age"], has_options: true })))x"},
      {Op::Schema, "CREATE RANGE INDEX r FOR ()-[e:KNOWS]-() ON (e.since)",
       R"x(Schema(CreateIndex(CreateIndex { name: Some("r"), index_type: Range, if_not_exists: false, target: Relationship { variable: Some("e"), rel_type: "KNOWS" }, properties: ["since"], has_options: false })))x"},
      {Op::Schema, "CREATE RANGE INDEX r FOR ()<-[:KNOWS]-() ON (e.since) RETURN 1",
       "error: unexpected token after RANGE statement: RETURN — schema commands are standalone statements and cannot be combined with other clauses"},
      {Op::Schema, "CREATE INDEX FOR (n:Person) ON (n.name) RETURN 1",
       "error: unexpected token after INDEX statement: RETURN — schema commands are standalone statements and cannot be combined with other clauses"},
      {Op::Schema, "CREATE TEXT INDEX t FOR (n:Doc) ON (n.body)",
       R"x(Schema(UnsupportedIndexType { index_type: Text, name: Some("t") }))x"},
      {Op::Schema, "CREATE INDEX FOR (n:Person) ON (m.name)",
       "error: property reference 'm.name' does not use the variable 'n' bound by the FOR pattern"},
      {Op::Schema, "CREATE INDEX FOR (:Person) ON (m.name)",
       R"x(Schema(CreateIndex(CreateIndex { name: None, index_type: Unspecified, if_not_exists: false, target: Node { variable: None, label: "Person" }, properties: ["name"], has_options: false })))x"},
      {Op::Schema, "CREATE INDEX ON :Person(name)",
       "error: Expected FOR in index or constraint pattern, got ON"},
      {Op::Schema, "CREATE INDEX FOR (n:P) ON (n.a) OPTIONS {x: 1",
       "error: unterminated OPTIONS { ... } block"},
      {Op::Schema, "CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.email IS UNIQUE",
       R"x(Schema(Constraint(Create(CreateConstraint { name: Some("c"), if_not_exists: false, target: Node { variable: Some("n"), label: "Person" }, properties: ["email"], requirement: Unique }))))x"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:Person) REQUIRE (n.a, n.b) IS NODE KEY",
       R"x(Schema(Constraint(Create(CreateConstraint { name: None, if_not_exists: false, target: Node { variable: Some("n"), label: "Person" }, properties: ["a", "b"], requirement: Key }))))x"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.a IS NOT NULL",
       R"x(Schema(Constraint(Create(CreateConstraint { name: None, if_not_exists: false, target: Node { variable: Some("n"), label: "Person" }, properties: ["a"], requirement: NotNull }))))x"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.born IS :: LOCAL DATETIME",
       R"x(Schema(Constraint(Create(CreateConstraint { name: None, if_not_exists: false, target: Node { variable: Some("n"), label: "Person" }, properties: ["born"], requirement: PropertyType("LOCAL DATETIME") }))))x"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.tags IS :: LIST<STRING NOT NULL>",
       R"x(Schema(Constraint(Create(CreateConstraint { name: None, if_not_exists: false, target: Node { variable: Some("n"), label: "Person" }, properties: ["tags"], requirement: PropertyType("LIST < STRING NOT NULL >") }))))x"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.age IS TYPED INTEGER",
       R"x(Schema(Constraint(Create(CreateConstraint { name: None, if_not_exists: false, target: Node { variable: Some("n"), label: "Person" }, properties: ["age"], requirement: PropertyType("INTEGER") }))))x"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:Person) REQUIRE n.age IS ::",
       "error: expected a property type after IS :: in CREATE CONSTRAINT"},
      {Op::Schema, "CREATE CONSTRAINT FOR ()-[r:T]-() REQUIRE r.k IS NODE KEY",
       "error: IS NODE KEY' does not match the FOR pattern: it is a relationship pattern, FOR ()-[r:TYPE]-(), targeting 'T'. Write IS RELATIONSHIP KEY (or plain IS KEY) for it, or change the pattern."},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:P) REQUIRE n.k IS RELATIONSHIP UNIQUE",
       "error: IS RELATIONSHIP UNIQUE' does not match the FOR pattern: it is a node pattern, FOR (n:Label), targeting 'P'. Write IS NODE UNIQUE (or plain IS UNIQUE) for it, or change the pattern."},
      {Op::Schema, "CREATE CONSTRAINT FOR ()-[r:T]-() ASSERT r.k IS RELATIONSHIP KEY",
       R"x(Schema(Constraint(Create(CreateConstraint { name: None, if_not_exists: false, target: Relationship { variable: Some("r"), rel_type: "T" }, properties: ["k"], requirement: Key }))))x"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:P) ON (n.a) IS UNIQUE",
       "error: expected REQUIRE (Neo4j 5) or ASSERT (Neo4j 4) in CREATE CONSTRAINT, found Some(On)"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:P) REQUIRE n.a IS",
       "error: expected UNIQUE, NOT NULL, NODE KEY, or a property type after IS in CREATE CONSTRAINT, found None"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:P) REQUIRE n.a, n.b IS UNIQUE",
       "error: Expected Is, found Comma"},
      {Op::Schema, "CREATE CONSTRAINT FOR (n:P) REQUIRE m.a IS UNIQUE",
       "error: property reference 'm.a' does not use the variable 'n' bound by the FOR pattern"},
      {Op::Schema, "DROP INDEX idx IF EXISTS",
       R"x(Schema(DropIndex(DropIndex { selector: Name("idx"), if_exists: true })))x"},
      {Op::Schema, "DROP INDEX Person.(a,b)",
       R"x(Schema(DropIndex(DropIndex { selector: Name("Person.(a,b)"), if_exists: false })))x"},
      {Op::Schema, "DROP INDEX Person.name",
       R"x(Schema(DropIndex(DropIndex { selector: Name("Person.name"), if_exists: false })))x"},
      {Op::Schema, "DROP INDEX Person.(a b)",
       R"x(error: Expected RParen, found Identifier("b"))x"},
      {Op::Schema, "DROP INDEX FOR (n:Person) ON (n.name)",
       R"x(Schema(DropIndex(DropIndex { selector: Descriptor { target: Node { variable: Some("n"), label: "Person" }, properties: ["name"] }, if_exists: false })))x"},
      {Op::Schema, "DROP INDEX ON :Person(name)",
       "error: DROP INDEX ON :Label(property) is Neo4j 3.x syntax and was removed in Neo4j 4.0; use `DROP INDEX <name>` or Ombrel's descriptor form `DROP INDEX FOR (n:Label) ON (n.property)`"},
      {Op::Schema, "DROP CONSTRAINT c IF EXISTS",
       R"x(Schema(Constraint(Drop { name: "c", if_exists: true })))x"},
      {Op::Schema, "DROP CONSTRAINT U.email",
       R"x(Schema(Constraint(Drop { name: "U.email", if_exists: false })))x"},
      {Op::Schema, "DROP CONSTRAINT Person.(a,b) IF EXISTS",
       R"x(Schema(Constraint(Drop { name: "Person.(a, b)", if_exists: true })))x"},
      {Op::Schema, "DROP CONSTRAINT Person.",
       "error: Expected property name in a constraint name"},
      {Op::Schema, "DROP CONSTRAINT c; MATCH (n) RETURN n",
       "error: unexpected token after DROP CONSTRAINT statement: MATCH — schema commands are standalone statements and cannot be combined with other clauses"},
      {Op::Schema, "DROP INDEXES x",
       "error: Expected INDEX in DROP INDEX, got INDEXES"},
      {Op::Schema, "DROP ALL INDEX x",
       "error: Expected INDEX in DROP INDEX, got ALL"},
      {Op::Schema, "SHOW INDEXES",
       "Schema(ShowIndexes)"},
      {Op::Schema, "show all indexes;",
       "Schema(ShowIndexes)"},
      {Op::Schema, "SHOW INDEX",
       "Schema(ShowIndexes)"},
      {Op::Schema, "SHOW CONSTRAINTS",
       "Schema(Constraint(Show))"},
      {Op::Schema, "SHOW INDEXES YIELD name",
       "error: SHOW INDEXES does not support YIELD / WHERE / BRIEF / VERBOSE modifiers; use `CALL db.indexes() YIELD name, type, entityType, labelsOrTypes, properties, state, stale, delta` for filtering and projection"},
      {Op::Schema, "SHOW constraints WHERE x",
       "error: SHOW CONSTRAINTS does not support YIELD / WHERE / BRIEF / VERBOSE modifiers; use `CALL db.constraints() YIELD name, type, entityType, labelsOrTypes, properties` for filtering and projection"},
      {Op::Schema, "SHOW PROCEDURES YIELD name, description",
       R"x(Schema(ShowProcedures { yield_items: [YieldItem { name: "name", alias: None }, YieldItem { name: "description", alias: None }] }))x"},
      {Op::Schema, "SHOW FUNCTION",
       "Schema(ShowFunctions { yield_items: [] })"},
      {Op::Schema, "SHOW FUNCTIONS WHERE name = 'x'",
       "error: SHOW FUNCTIONS supports at most a YIELD projection; WHERE and other modifiers are not supported"},
      {Op::Schema, "SHOW ONTOLOGY YIELD x",
       "error: SHOW ONTOLOGY does not support YIELD; project with RETURN over CALL ontology_audit() instead"},
      {Op::Schema, "SHOW ONTOLOGY",
       "Schema(ShowOntology)"},
      {Op::Schema, "SHOW DATABASES",
       "not a schema statement"},
      {Op::Schema, "DROP PROCEDURE x",
       "not a schema statement"},
      {Op::Schema, "CREATE (n:Index)",
       "not a schema statement"},
  });
}

// A yield list needs at least one column, and a comma must be followed by another; both an empty
// text and "a," end with the same end-of-input message. A star is not accepted as a column.
// Aliases may be words that are keywords elsewhere, such as order, and keep their written case,
// but a number is refused.
TEST(CypherCallComponents, Cases) {
  // The separator's length is counted in bytes, not characters: é takes two bytes in UTF-8, so it
  // fails just as ab does. The tab row holds a real tab between the quotes, since C++ resolves the
  // escape before the tokenizer sees it. An unquoted 9 is refused because the token must be a
  // string literal. FORMAT and its format name match in any letter case, and an unknown name is
  // echoed in the error.
  check_parts({
      {Op::Yield, "node, score AS s",
       R"x(Call(CallClause { procedure_name: "", parameters: [], yield_items: [YieldItem { name: "node", alias: None }, YieldItem { name: "score", alias: Some("s") }] }))x"},
      {Op::Yield, "n AS order",
       R"x(Call(CallClause { procedure_name: "", parameters: [], yield_items: [YieldItem { name: "n", alias: Some("order") }] }))x"},
      {Op::Yield, "",
       "error: Expected column name in YIELD, got end of input"},
      {Op::Yield, "a,",
       "error: Expected column name in YIELD, got end of input"},
      {Op::Yield, "*",
       "error: Expected column name in YIELD, got *"},
      {Op::Yield, "a AS 5",
       "error: Expected alias name after AS, got 5"},
      {Op::FieldTerminator, "';'",
       "byte 59"},
      {Op::FieldTerminator, "'\t'",
       "byte 9"},
      {Op::FieldTerminator, "''",
       "error: FIELDTERMINATOR cannot be the empty string"},
      {Op::FieldTerminator, "'ab'",
       R"x(error: FIELDTERMINATOR must be a single-byte character, got "ab" (2 bytes). Multi-character and non-ASCII separators are not supported.)x"},
      {Op::FieldTerminator, "'\"x'",
       R"x(error: FIELDTERMINATOR must be a single-byte character, got "\"x" (2 bytes). Multi-character and non-ASCII separators are not supported.)x"},
      {Op::FieldTerminator, "'é'",
       R"x(error: FIELDTERMINATOR must be a single-byte character, got "é" (2 bytes). Multi-character and non-ASCII separators are not supported.)x"},
      {Op::FieldTerminator, "9",
       "error: FIELDTERMINATOR expects a quoted single-character separator, got IntLit(9)"},
      {Op::FieldTerminator, "",
       "error: FIELDTERMINATOR expects a quoted single-character separator, but reached end of query"},
      {Op::Format, "FORMAT csv",
       "Csv"},
      {Op::Format, "format CSV",
       "Csv"},
      {Op::Format, "FORMAT json",
       "error: Expected format name after FORMAT (supported: CSV), got json"},
      {Op::Format, "FORMAT",
       "error: Expected format name after FORMAT (supported: CSV), got end of input"},
  });
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::parser
