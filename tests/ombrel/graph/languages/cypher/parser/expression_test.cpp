/*
 * Pins what the Cypher expression parser builds, what it says when it fails, and where it stops.
 * Most tests are tables fed through one runner, which tokenizes a text, calls one of three entry
 * points and records the debug form or the error together with the final token position. ORDER BY
 * items have their own entry point and so build a parser directly. The closing tests push nesting
 * towards its limit, first with a flat OR chain and then with deep operands parsed on a thread
 * with a small stack.
 */
#include "ombrel/graph/languages/cypher/parser/expression.hpp"

#include <pthread.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/expression_support.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

// Selects the entry point, and the same text can give different trees. A bare `a` read as a
// Predicate becomes the comparison `a <> false`, while Boolean leaves it as a plain variable.
// Boolean also accepts a comparison, but wraps it in PredicateExpr so that it can stand where an
// expression is expected.
enum class Level { Predicate, Boolean, Expression };

// Plain data that can be copied out of a worker thread. The text must stay the first field: the
// tokenizer failure path initializes only that one and leaves the rest at their defaults, so such
// an outcome has ok false and both counts 0.
struct Outcome {
  std::string text;  // the debug form, or the error message
  bool ok = false;
  // Index of the next unread token, not a character offset. It equals the token count when the
  // whole text was consumed, as the token list has no end marker.
  std::size_t pos = 0;
  std::size_t tokens = 0;
};

// Tokenizes `text` and runs one entry point of the expression parser on it.
Outcome run(Level level, std::string_view text) {
  auto tokens = tokenize_cypher_with_positions(text);
  // The prefix tells a text that never reached the parser from one the parser refused, so a table
  // entry with a tokenizing mistake cannot pass for a parser error.
  if (!tokens) return {"tokenizer: " + tokens.error()};
  CypherParser p(*tokens);
  Outcome out;
  // Generic because the entry points return different tree types, while success, debug form and
  // error text are read from each in the same way.
  const auto record = [&](const auto& result) {
    out.ok = result.has_value();
    out.text = result ? ast::debug_string(*result) : result.error();
  };
  switch (level) {
    case Level::Predicate: record(parse_predicate(p)); break;
    case Level::Boolean: record(parse_boolean_or_expression(p)); break;
    case Level::Expression: record(parse_expression(p)); break;
  }
  // Read after the parse and for failures too, since the error table checks where the parser was
  // left.
  out.pos = p.pos;
  out.tokens = p.tokens.size();
  return out;
}

// Each tree fixes grouping as well as node kinds. `10 - 3 - 2` groups to the left, which means 5,
// where grouping to the right would mean 9. `a OR b AND c` puts the And inside the Or, and `a XOR
// b OR c` puts the Xor inside it. IS NULL applies to the whole sum in `a + b IS NULL`, but only to
// `b` in `a = b IS NULL`, so it binds looser than arithmetic and tighter than a comparison.
TEST(CypherExpressionParser, Structures) {
  struct Case {
    Level level;
    std::string_view text;
    std::string_view tree;
    // Set where a successful parse must leave tokens for its caller. `n.x:Person` stops at 3,
    // after `n`, `.` and `x`, because a label check takes a plain variable on its left. In `a
    // -->(b)` the dash opens a relationship and not a subtraction, so only `a` is taken, while `a
    // - -1` does subtract.
    std::optional<std::size_t> stop = std::nullopt;  // where parsing stops, when not at the end
  };
  // Calls have the most special cases. Function names are lowered, and an `ombrel.` prefix is
  // dropped in any case, yet `a.b(1)` keeps its dotted name. DISTINCT is a flag only when an
  // argument follows it; alone in `count(DISTINCT)` it is a variable. `size` of a pattern becomes
  // a CountSubquery, and `any(x)` without IN falls back to an ordinary call. The literal
  // -9223372036854775808 is a single Int64, because its positive half does not fit in 64 signed
  // bits, whereas `-5` is a Negate around 5.
  const Case cases[] = {
      {Level::Predicate, "n.flag",
       "Comparison { left: PropertyAccess { variable: \"n\", property: \"flag\" }, operator: NotEquals, right: Literal(Boolean(false)) }"},
      {Level::Predicate, "n.x IS NULL",
       "IsNull(PropertyAccess { variable: \"n\", property: \"x\" })"},
      {Level::Predicate, "NOT n.x IS NULL",
       "Not(IsNull(PropertyAccess { variable: \"n\", property: \"x\" }))"},
      {Level::Predicate, "NOT NOT a",
       "Not(Not(Comparison { left: Variable(\"a\"), operator: NotEquals, right: Literal(Boolean(false)) }))"},
      {Level::Boolean, "a + b IS NULL",
       "IsNull(Add(Variable(\"a\"), Variable(\"b\")))"},
      {Level::Boolean, "a = b IS NULL",
       "PredicateExpr(Comparison { left: Variable(\"a\"), operator: Equals, right: IsNull(Variable(\"b\")) })"},
      {Level::Expression, "1 + 2 * 3",
       "Add(Literal(Int64(1)), Multiply(Literal(Int64(2)), Literal(Int64(3))))"},
      {Level::Expression, "10 - 3 - 2",
       "Subtract(Subtract(Literal(Int64(10)), Literal(Int64(3))), Literal(Int64(2)))"},
      {Level::Expression, "'a' || 'b' + 'c'",
       "Add(Concat(Literal(String(\"a\")), Literal(String(\"b\"))), Literal(String(\"c\")))"},
      {Level::Predicate, "a OR b AND c",
       "Or(Comparison { left: Variable(\"a\"), operator: NotEquals, right: Literal(Boolean(false)) }, And(Comparison { left: Variable(\"b\"), operator: NotEquals, right: Literal(Boolean(false)) }, Comparison { left: Variable(\"c\"), operator: NotEquals, right: Literal(Boolean(false)) }))"},
      {Level::Predicate, "a XOR b OR c",
       "Or(Xor(Comparison { left: Variable(\"a\"), operator: NotEquals, right: Literal(Boolean(false)) }, Comparison { left: Variable(\"b\"), operator: NotEquals, right: Literal(Boolean(false)) }), Comparison { left: Variable(\"c\"), operator: NotEquals, right: Literal(Boolean(false)) })"},
      {Level::Predicate, "n:Person:Admin",
       "And(LabelCheck { variable: \"n\", label: \"Person\", label_param: None }, LabelCheck { variable: \"n\", label: \"Admin\", label_param: None })"},
      {Level::Predicate, "n:$lab",
       "LabelCheck { variable: \"n\", label: \"$lab\", label_param: Some(\"lab\") }"},
      {Level::Boolean, "n.x:Person",
       "PropertyAccess { variable: \"n\", property: \"x\" }", 3},
      {Level::Predicate, "x IN []",
       "In { expr: Variable(\"x\"), list: [] }"},
      {Level::Predicate, "x IN $ids",
       "InExpression { expr: Variable(\"x\"), list_expr: Parameter(\"ids\") }"},
      {Level::Expression, "list[1..3]",
       "ListSlice { expr: Variable(\"list\"), start: Some(Literal(Int64(1))), end: Some(Literal(Int64(3))) }"},
      {Level::Expression, "list[..3]",
       "ListSlice { expr: Variable(\"list\"), start: None, end: Some(Literal(Int64(3))) }"},
      {Level::Expression, "list[1..]",
       "ListSlice { expr: Variable(\"list\"), start: Some(Literal(Int64(1))), end: None }"},
      {Level::Expression, "list[..]",
       "ListSlice { expr: Variable(\"list\"), start: None, end: None }"},
      {Level::Expression, "list[1]",
       "IndexAccess { expr: Variable(\"list\"), index: Literal(Int64(1)) }"},
      {Level::Expression, "a.b.c",
       "ExprPropertyAccess { expr: PropertyAccess { variable: \"a\", property: \"b\" }, property: \"c\" }"},
      {Level::Expression, "a - -1",
       "Subtract(Variable(\"a\"), Negate(Literal(Int64(1))))"},
      {Level::Expression, "a - - 1",
       "Subtract(Variable(\"a\"), Negate(Literal(Int64(1))))"},
      {Level::Boolean, "a -->(b)",
       "Variable(\"a\")", 1},
      {Level::Boolean, "a -[r]->(b)",
       "Variable(\"a\")", 1},
      {Level::Predicate, "n.name STARTS WITH 'a' AND n.name ENDS WITH 'b' OR n.name CONTAINS 'c'",
       "Or(And(StartsWith { expr: PropertyAccess { variable: \"n\", property: \"name\" }, pattern: Literal(String(\"a\")) }, EndsWith { expr: PropertyAccess { variable: \"n\", property: \"name\" }, pattern: Literal(String(\"b\")) }), Contains { expr: PropertyAccess { variable: \"n\", property: \"name\" }, pattern: Literal(String(\"c\")) })"},
      {Level::Predicate, "n.x =~ 'a.*'",
       "Comparison { left: PropertyAccess { variable: \"n\", property: \"x\" }, operator: RegexMatch, right: Literal(String(\"a.*\")) }"},
      {Level::Predicate, "(n)-[:KNOWS]->(m)",
       "Exists { patterns: [Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] }), Edge(EdgePattern { variable: None, connection_type: Some(\"KNOWS\"), connection_types: None, direction: Outgoing, properties: None, var_length: None, needs_path_info: true, skip_target_type_check: false, edge_filter: None, type_params: [] }), Node(NodePattern { variable: Some(\"m\"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], pattern_groups: [0], where_clause: None }"},
      {Level::Predicate, "(n:Person)",
       "Exists { patterns: [Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), node_type: Some(\"Person\"), extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], pattern_groups: [0], where_clause: None }"},
      {Level::Boolean, "f(distinct)",
       "FunctionCall { name: \"f\", args: [Variable(\"distinct\")], distinct: false }"},
      {Level::Boolean, "count(DISTINCT x)",
       "FunctionCall { name: \"count\", args: [Variable(\"x\")], distinct: true }"},
      {Level::Boolean, "count(DISTINCT)",
       "FunctionCall { name: \"count\", args: [Variable(\"DISTINCT\")], distinct: false }"},
      {Level::Expression, "-5",
       "Negate(Literal(Int64(5)))"},
      {Level::Boolean, "COUNT(*)",
       "FunctionCall { name: \"count\", args: [Star], distinct: false }"},
      {Level::Boolean, "toUpper()",
       "FunctionCall { name: \"toupper\", args: [], distinct: false }"},
      {Level::Boolean, "ombrel.foo(1)",
       "FunctionCall { name: \"foo\", args: [Literal(Int64(1))], distinct: false }"},
      {Level::Boolean, "OMBREL.Foo(1)",
       "FunctionCall { name: \"foo\", args: [Literal(Int64(1))], distinct: false }"},
      {Level::Boolean, "a.b(1)",
       "FunctionCall { name: \"a.b\", args: [Literal(Int64(1))], distinct: false }"},
      {Level::Boolean, "a.b.c(x)",
       "ExprPropertyAccess { expr: PropertyAccess { variable: \"a\", property: \"b\" }, property: \"c\" }", 5},
      {Level::Boolean, "rank() OVER (ORDER BY n.x DESC)",
       "WindowFunction { name: \"rank\", partition_by: [], order_by: [OrderItem { expression: PropertyAccess { variable: \"n\", property: \"x\" }, ascending: false, nulls: None }] }"},
      {Level::Boolean, "dense_rank() OVER (PARTITION BY a, b ORDER BY c NULLS LAST)",
       "WindowFunction { name: \"dense_rank\", partition_by: [Variable(\"a\"), Variable(\"b\")], order_by: [OrderItem { expression: Variable(\"c\"), ascending: true, nulls: Some(Last) }] }"},
      {Level::Boolean, "size((n)-->())",
       "CountSubquery { patterns: [Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] }), Edge(EdgePattern { variable: None, connection_type: None, connection_types: None, direction: Outgoing, properties: None, var_length: None, needs_path_info: true, skip_target_type_check: false, edge_filter: None, type_params: [] }), Node(NodePattern { variable: None, node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], pattern_groups: [0], where_clause: None }"},
      {Level::Boolean, "size(list)",
       "FunctionCall { name: \"size\", args: [Variable(\"list\")], distinct: false }"},
      {Level::Boolean, "size('abc')",
       "FunctionCall { name: \"size\", args: [Literal(String(\"abc\"))], distinct: false }"},
      {Level::Boolean, "CASE x WHEN 1 THEN 'a' END",
       "Case { operand: Some(Variable(\"x\")), when_clauses: [(Expression(Literal(Int64(1))), Literal(String(\"a\")))], else_expr: None }"},
      {Level::Boolean, "CASE WHEN x = 1 THEN 'a' ELSE 'b' END",
       "Case { operand: None, when_clauses: [(Predicate(Comparison { left: Variable(\"x\"), operator: Equals, right: Literal(Int64(1)) }), Literal(String(\"a\")))], else_expr: Some(Literal(String(\"b\"))) }"},
      {Level::Boolean, "[x IN list]",
       "ListComprehension { variable: \"x\", list_expr: Variable(\"list\"), filter: None, map_expr: None }"},
      {Level::Boolean, "[x IN list | x * 2]",
       "ListComprehension { variable: \"x\", list_expr: Variable(\"list\"), filter: None, map_expr: Some(Multiply(Variable(\"x\"), Literal(Int64(2)))) }"},
      {Level::Boolean, "[x IN list WHERE x > 1 | x * 2]",
       "ListComprehension { variable: \"x\", list_expr: Variable(\"list\"), filter: Some(Comparison { left: Variable(\"x\"), operator: GreaterThan, right: Literal(Int64(1)) }), map_expr: Some(Multiply(Variable(\"x\"), Literal(Int64(2)))) }"},
      {Level::Boolean, "[]",
       "ListLiteral([])"},
      {Level::Boolean, "{}",
       "MapLiteral([])"},
      {Level::Boolean, "{a: 1, a: 2}",
       "MapLiteral([(\"a\", Literal(Int64(1))), (\"a\", Literal(Int64(2)))])"},
      {Level::Boolean, "n{}",
       "MapProjection { variable: \"n\", items: [] }"},
      {Level::Boolean, "n{.*, .name, total: n.a + n.b}",
       "MapProjection { variable: \"n\", items: [AllProperties, Property(\"name\"), Alias { key: \"total\", expr: Add(PropertyAccess { variable: \"n\", property: \"a\" }, PropertyAccess { variable: \"n\", property: \"b\" }) }] }"},
      {Level::Boolean, "reduce(s = 0, x IN [1, 2, 3] | s + x)",
       "Reduce { accumulator: \"s\", init: Literal(Int64(0)), variable: \"x\", list_expr: ListLiteral([Literal(Int64(1)), Literal(Int64(2)), Literal(Int64(3))]), body: Add(Variable(\"s\"), Variable(\"x\")) }"},
      {Level::Boolean, "reduce(x)",
       "FunctionCall { name: \"reduce\", args: [Variable(\"x\")], distinct: false }"},
      {Level::Boolean, "any(x IN list WHERE x > 1)",
       "QuantifiedList { quantifier: Any, variable: \"x\", list_expr: Variable(\"list\"), filter: Comparison { left: Variable(\"x\"), operator: GreaterThan, right: Literal(Int64(1)) } }"},
      {Level::Boolean, "any(x)",
       "FunctionCall { name: \"any\", args: [Variable(\"x\")], distinct: false }"},
      {Level::Boolean, "all(x IN xs WHERE x > 0)",
       "QuantifiedList { quantifier: All, variable: \"x\", list_expr: Variable(\"xs\"), filter: Comparison { left: Variable(\"x\"), operator: GreaterThan, right: Literal(Int64(0)) } }"},
      {Level::Boolean, "none(x IN xs WHERE x > 0)",
       "QuantifiedList { quantifier: None, variable: \"x\", list_expr: Variable(\"xs\"), filter: Comparison { left: Variable(\"x\"), operator: GreaterThan, right: Literal(Int64(0)) } }"},
      {Level::Boolean, "single(x IN xs WHERE x > 0)",
       "QuantifiedList { quantifier: Single, variable: \"x\", list_expr: Variable(\"xs\"), filter: Comparison { left: Variable(\"x\"), operator: GreaterThan, right: Literal(Int64(0)) } }"},
      {Level::Boolean, "EXISTS { (n)-[:R]->(m) WHERE m.x > 1 }",
       "PredicateExpr(Exists { patterns: [Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] }), Edge(EdgePattern { variable: None, connection_type: Some(\"R\"), connection_types: None, direction: Outgoing, properties: None, var_length: None, needs_path_info: true, skip_target_type_check: false, edge_filter: None, type_params: [] }), Node(NodePattern { variable: Some(\"m\"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], pattern_groups: [0], where_clause: Some(Comparison { left: PropertyAccess { variable: \"m\", property: \"x\" }, operator: GreaterThan, right: Literal(Int64(1)) }) })"},
      {Level::Boolean, "EXISTS((n)-[:R]->())",
       "PredicateExpr(Exists { patterns: [Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] }), Edge(EdgePattern { variable: None, connection_type: Some(\"R\"), connection_types: None, direction: Outgoing, properties: None, var_length: None, needs_path_info: true, skip_target_type_check: false, edge_filter: None, type_params: [] }), Node(NodePattern { variable: None, node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], pattern_groups: [0], where_clause: None })"},
      {Level::Boolean, "n.a.b",
       "ExprPropertyAccess { expr: PropertyAccess { variable: \"n\", property: \"a\" }, property: \"b\" }"},
      {Level::Boolean, "$p.a",
       "ExprPropertyAccess { expr: Parameter(\"p\"), property: \"a\" }"},
      {Level::Boolean, "f(x).a",
       "ExprPropertyAccess { expr: FunctionCall { name: \"f\", args: [Variable(\"x\")], distinct: false }, property: \"a\" }"},
      {Level::Boolean, "COUNT { (n)--() WHERE n.x > 1 }",
       "CountSubquery { patterns: [Pattern { elements: [Node(NodePattern { variable: Some(\"n\"), node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] }), Edge(EdgePattern { variable: None, connection_type: None, connection_types: None, direction: Both, properties: None, var_length: None, needs_path_info: true, skip_target_type_check: false, edge_filter: None, type_params: [] }), Node(NodePattern { variable: None, node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: [] })] }], pattern_groups: [0], where_clause: Some(Comparison { left: PropertyAccess { variable: \"n\", property: \"x\" }, operator: GreaterThan, right: Literal(Int64(1)) }) }"},
      {Level::Boolean, "n.order",
       "PropertyAccess { variable: \"n\", property: \"order\" }"},
      {Level::Boolean, "n.`end`",
       "PropertyAccess { variable: \"n\", property: \"end\" }"},
      {Level::Boolean, "null",
       "Literal(Null)"},
      {Level::Boolean, "true",
       "Literal(Boolean(true))"},
      {Level::Boolean, "1.5",
       "Literal(Float64(1.5))"},
      {Level::Boolean, "'x'",
       "Literal(String(\"x\"))"},
      {Level::Boolean, "$p",
       "Parameter(\"p\")"},
      {Level::Boolean, "*",
       "Star"},
      {Level::Boolean, "(1 + 2) * 3",
       "Multiply(Add(Literal(Int64(1)), Literal(Int64(2))), Literal(Int64(3)))"},
      {Level::Boolean, "x IS NOT NULL",
       "IsNotNull(Variable(\"x\"))"},
      {Level::Boolean, "-9223372036854775808",
       "Literal(Int64(-9223372036854775808))"},
      {Level::Boolean, "[x IN [1,2] WHERE x > 1]",
       "ListComprehension { variable: \"x\", list_expr: ListLiteral([Literal(Int64(1)), Literal(Int64(2))]), filter: Some(Comparison { left: Variable(\"x\"), operator: GreaterThan, right: Literal(Int64(1)) }), map_expr: None }"},
      {Level::Boolean, "{a: 1, b: 'x'}.a",
       "ExprPropertyAccess { expr: MapLiteral([(\"a\", Literal(Int64(1))), (\"b\", Literal(String(\"x\")))]), property: \"a\" }"},
      {Level::Boolean, "f(x)[0]",
       "IndexAccess { expr: FunctionCall { name: \"f\", args: [Variable(\"x\")], distinct: false }, index: Literal(Int64(0)) }"},
      {Level::Boolean, "count((x > 1))",
       "FunctionCall { name: \"count\", args: [PredicateExpr(Comparison { left: Variable(\"x\"), operator: GreaterThan, right: Literal(Int64(1)) })], distinct: false }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome out = run(c.level, c.text);
    // Not fatal, so a failing entry prints its parser message here and the rest of the table still
    // runs.
    EXPECT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, c.tree);
    // Without this check a parse that gave up early could pass on its tree alone. `1 + 2 * 3` must
    // end at 5, its token count; `n.x:Person` also has five tokens but must stop at 3.
    EXPECT_EQ(out.pos, c.stop.value_or(out.tokens));
  }
}

// Fixes the exact wording, which users see, and the position with it. Some entries mark limits of
// the grammar: no unary plus, no trailing comma in a list, no pattern comprehension, and no
// comprehension directly after IN, where the bracket is read as a list of values. `count(x > 1)`
// fails because a bare comparison is not an argument; the same call with the comparison in
// parentheses succeeds in the table of trees.
TEST(CypherExpressionParser, Messages) {
  struct Case {
    Level level;
    std::string_view text;
    std::string_view message;
    // A missing token leaves the parser on the one found instead: `list[1, 2]` stops at 3, the
    // comma. Name checks consume what they refuse, so `n.end` gives 3, one past `end`. Checks on a
    // complete construct come later still: `count()` is refused at 3, after its closing
    // parenthesis, whereas the missing ORDER BY is reported at 10, before the parenthesis that
    // closes OVER.
    std::size_t pos;  // the parser's position when the failure comes back
  };
  // `any(x)` and `all(x)` differ because ALL is reserved: without IN the first can still be an
  // ordinary call, while the second cannot begin an expression and fails at 0. An empty `COUNT {
  // }` reports a message that speaks of EXISTS.
  const Case cases[] = {
      {Level::Predicate, "x IN [1, 2,]",
       "Unexpected token in expression: ]", 7},
      {Level::Expression, "a -",
       "Unexpected end of query in expression", 2},
      {Level::Expression, "x IS",
       "Expected Null, but reached end of query", 2},
      {Level::Expression, "x IS NOT 5",
       "Expected Null, found IntLit(5)", 3},
      {Level::Predicate, "n.name STARTS 1",
       "Expected With, found IntLit(1)", 4},
      {Level::Expression, "list[1, 2]",
       "Expected RBracket, found Comma", 3},
      {Level::Boolean, "count()",
       "count() requires an argument — use count(*) to count rows", 3},
      {Level::Boolean, "sum()",
       "sum() requires an argument", 3},
      {Level::Boolean, "row_number() OVER (PARTITION BY n.g)",
       "Window function requires ORDER BY in OVER clause", 10},
      {Level::Boolean, "sum(x) OVER (ORDER BY y)",
       "OVER clause is only supported for window functions (row_number, rank, dense_rank), not 'sum'", 4},
      {Level::Boolean, "CASE x END",
       "CASE expression requires at least one WHEN clause", 2},
      {Level::Boolean, "CASE END",
       "Unexpected token in expression: END — a reserved keyword; backtick it (`end`) to use it as a name", 1},
      {Level::Boolean, "[1, 2,]",
       "Unexpected token in expression: ]", 5},
      {Level::Boolean, "n{.name total: 1}",
       "Expected Comma, found Identifier(\"total\")", 4},
      {Level::Boolean, "reduce(s = 0, 1 IN x | s)",
       "Expected iteration variable in reduce(), got 1", 7},
      {Level::Boolean, "any(x IN list)",
       "Expected Where, found RParen", 5},
      {Level::Boolean, "all(x)",
       "Unexpected token in expression: ALL — a reserved keyword; backtick it (`all`) to use it as a name", 0},
      {Level::Boolean, "exists(n.prop)",
       "exists(n.prop) is Neo4j legacy syntax for property-existence. Use `WHERE n.prop IS NOT NULL` instead. (For pattern-existence, EXISTS takes a pattern: `EXISTS { (n)-[:REL]->() }` or `EXISTS((n)-[:REL]->())`.)", 2},
      {Level::Boolean, "EXISTS(n)",
       "EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->()). For property-existence checks, use `WHERE n.prop IS NOT NULL` (Neo4j-style `exists(n.prop)` is not supported).", 2},
      {Level::Boolean, "EXISTS n",
       "Expected '{' or '(' after EXISTS", 1},
      {Level::Boolean, "+1",
       "Unexpected token in expression: +", 0},
      {Level::Boolean, "[(a)-->(b) | b.name]",
       "Expected RBracket, found Dash", 4},
      {Level::Boolean, "shortestPath((a)-[*]-(b))",
       "Expected RParen, found Dash", 5},
      {Level::Boolean, "f(1 2)",
       "Expected RParen, found IntLit(2)", 3},
      {Level::Boolean, "COUNT { }",
       "Expected a pattern inside EXISTS { }", 2},
      {Level::Boolean, "COUNT { (n)--() ",
       "Expected RBrace, but reached end of query", 9},
      {Level::Boolean, "n.end",
       "Expected property name after '.', got END — a reserved keyword; backtick it (`end`) to use it as a name", 3},
      {Level::Boolean, "x IN [y IN l | y]",
       "Expected RBracket, found In", 4},
      {Level::Boolean, "",
       "Unexpected end of query in expression", 0},
      {Level::Boolean, "CASE",
       "Unexpected end of query in expression", 1},
      {Level::Boolean, "count(x > 1)",
       "Expected RParen, found GreaterThan", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome out = run(c.level, c.text);
    EXPECT_FALSE(out.ok);
    // On an unexpected success the text holds the tree, so this comparison then shows what was
    // built.
    EXPECT_EQ(out.text, c.message);
    EXPECT_EQ(out.pos, c.pos);
  }
}

// Direction and null placement are both optional: ascending is the default, and without NULLS the
// placement stays unset instead of being derived from the direction. FIRST and LAST match in any
// case but only as whole words, so `firsts` is refused.
TEST(CypherExpressionParser, OrderItems) {
  struct Case {
    std::string_view text;
    std::string_view item;  // debug form or message
    // On a bad placement word the parser has passed NULLS but not the word after it. `n.x NULLS`
    // fails at 4, after `n`, `.`, `x` and NULLS; with DESC in front of NULLS it is 5.
    std::size_t pos;
  };
  const Case cases[] = {
      {"n.x NULLS first",
       "OrderItem { expression: PropertyAccess { variable: \"n\", property: \"x\" }, ascending: "
       "true, nulls: Some(First) }",
       5},
      {"n.x ASC NULLS LAST",
       "OrderItem { expression: PropertyAccess { variable: \"n\", property: \"x\" }, ascending: "
       "true, nulls: Some(Last) }",
       6},
      {"n.x DESCENDING",
       "OrderItem { expression: PropertyAccess { variable: \"n\", property: \"x\" }, ascending: "
       "false, nulls: None }",
       4},
      {"n.x NULLS", "Expected FIRST or LAST after NULLS in ORDER BY, found None", 4},
      {"n.x NULLS firsts", "Expected FIRST or LAST after NULLS in ORDER BY, found "
                           "Some(Identifier(\"firsts\"))", 4},
      {"n.x DESC NULLS 5", "Expected FIRST or LAST after NULLS in ORDER BY, found Some(IntLit(5))", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Built directly because the shared runner covers only the three expression levels. The text
    // has to tokenize, as the result is dereferenced without a check.
    CypherParser p(*tokenize_cypher_with_positions(c.text));
    const auto item = parse_order_item(p);
    // One column serves both results: a success is compared by its debug form, a failure by its
    // message.
    EXPECT_EQ(item ? ast::debug_string(*item) : item.error(), c.item);
    EXPECT_EQ(p.pos, c.pos);
  }
}

// Builds a chain without parentheses: three terms give "x = 0 OR x = 1 OR x = 2". A term is three
// tokens and each OR adds one, so the term with index i starts at token 4 * i; the position check
// in the limit test depends on this.
std::string or_chain(std::size_t terms) {
  std::string text;
  for (std::size_t i = 0; i < terms; ++i) {
    if (i > 0) text += " OR ";
    text += "x = " + std::to_string(i);
  }
  return text;
}

// A chain looks flat but still uses up nesting, one level for each further term. 512 terms are the
// most that fit, and one more is refused even though the text has no brackets at all.
TEST(CypherExpressionParser, NestingLimitCountsOneLevelPerOr) {
  EXPECT_TRUE(run(Level::Predicate, or_chain(512)).ok);
  const Outcome over = run(Level::Predicate, or_chain(513));
  EXPECT_EQ(over.text, detail::nesting_message());
  // The 513th term has index 512, and 512 * 4 = 2048 is its first token. The limit is therefore
  // noticed before any of that term is consumed.
  EXPECT_EQ(over.pos, 512u * 4u);  // the first token of the term that would not fit
  // The comparison with nesting_message alone would accept any rewording, so the start of the text
  // is also spelled out here.
  EXPECT_TRUE(over.text.starts_with("Expression nesting exceeds 512 levels; simplify the query."));
}

// Repeats the opening text n times, then the core, then the closing text n times: "(", "1", ")"
// and 3 give "(((1)))". An empty closing text suits prefix operators, and n = 0 leaves just the
// core.
std::string nested(std::string_view open, std::string_view core, std::string_view close, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += open;
  text += core;
  for (int i = 0; i < n; ++i) text += close;
  return text;
}

// Has the signature pthread_create requires. The argument is both input and output: the text is
// read from the pair and the outcome written back into it, so the caller must keep the pair alive
// and leave it alone until the thread is joined.
void* parse_on_this_thread(void* arg) {
  auto& [text, out] = *static_cast<std::pair<std::string, Outcome>*>(arg);
  out = run(Level::Boolean, text);
  return nullptr;
}

// Deep atoms continue on fresh stack segments, so a small thread stack parses them alike.
TEST(CypherExpressionParser, DeepNestingParsesOnASmallThreadStack) {
  // The depths 500, 500 and 400 stay under the limit of 512, so the texts are valid and the
  // nesting error does not cut the recursion short. They nest through three different constructs:
  // parentheses, unary minus and list literals.
  const std::string texts[] = {nested("(", "1", ")", 500), nested("-", "1", "", 500),
                               nested("[", "1", "]", 400)};
  for (const std::string& text : texts) {
    // Eight characters are enough to tell the three texts apart without printing hundreds of
    // brackets in a failure.
    SCOPED_TRACE(text.substr(0, 8));
    const Outcome direct = run(Level::Boolean, text);
    // The reference result must be a real parse. Two runs that failed alike would otherwise
    // compare equal and prove nothing about the small stack.
    ASSERT_TRUE(direct.ok) << direct.text;
    std::pair<std::string, Outcome> job{text, {}};
    // Raw pthreads are used because std::thread has no way to choose a stack size.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 256 KiB, far below the usual default for threads on Linux. The size has to be in the
    // attributes before the thread is created, as it cannot be changed afterwards.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, parse_on_this_thread, &job), 0);
    // The join must come before the outcome is read, since it is what makes the worker's writes
    // visible here, and before `job` leaves scope, since the worker uses it by address.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The debug form spells out every level, so a tree that lost or changed a level on the way
    // would differ. Equal positions show that both runs also consumed the same tokens.
    EXPECT_EQ(job.second.text, direct.text);
    EXPECT_EQ(job.second.pos, direct.pos);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::parser
