/*
 * Feeds pattern texts to parse_pattern and compares the outcome as text: the debug form of a
 * parsed pattern, or the message behind "error: ". The helpers assemble the long debug strings, so
 * that a case spells out little more than the fields it is about. A change to the debug form of
 * nodes or edges therefore has to be made in the helpers and also in the cases that write such
 * fields out in full.
 */
#include "ombrel/graph/core/pattern_matching/parser.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ombrel::graph::core::pattern_matching {
namespace {

// Folding success and failure into one string lets a single table hold both kinds of case, and a
// pattern that parses when it should fail shows up as a plain text difference.
std::string outcome(std::string_view text) {
  const auto result = parse_pattern(text);
  return result ? debug_string(*result) : "error: " + result.error();
}

// The debug form of a node with only a variable and the given rest of its fields.
std::string node(std::string_view variable, std::string_view rest = {}) {
  // An empty rest stands for a node whose other fields have their defaults, so single("TRUE", {})
  // describes a node with nothing but a variable.
  if (rest.empty()) {
    rest = "node_type: None, extra_labels: [], alt_labels: None, properties: None, label_params: []";
  }
  // Doubled braces are how fmt writes a literal brace, so the output has single ones. The variable
  // is inserted as given, without escaping.
  return fmt::format("Node(NodePattern {{ variable: Some(\"{}\"), {} }})", variable, rest);
}

// (a)<edge>(b) with an edge that has no variable: its type fields, direction and hop range.
std::string path(std::string_view types, std::string_view direction, std::string_view hops,
                 std::string_view type_params = "[]", std::string_view props = "None") {
  // `types` must supply both connection_type and connection_types, as kUntyped does. The arguments
  // follow the debug form and not the parameter list: properties print before var_length, although
  // `hops` comes before `props` in the signature.
  return fmt::format(
      "Pattern {{ elements: [{}, Edge(EdgePattern {{ variable: None, {}, direction: {}, "
      "properties: {}, var_length: {}, needs_path_info: true, skip_target_type_check: false, "
      "edge_filter: None, type_params: {} }}), {}] }}",
      node("a"), types, direction, props, hops, type_params, node("b"));
}

// Wraps one node as a whole pattern, for the cases without a relationship.
std::string single(std::string_view variable, std::string_view rest) {
  return fmt::format("Pattern {{ elements: [{}] }}", node(variable, rest));
}

// `map` brings its own braces. For (n {}) it is "{}", which gives Some({}): an empty property
// block stays distinct from no block at all, which is None.
std::string props(std::string_view map) {
  return fmt::format(
      "node_type: None, extra_labels: [], alt_labels: None, properties: Some({}), label_params: []",
      map);
}

// The type fields of a relationship that names no type, in the form that path() expects for its
// first argument.
constexpr std::string_view kUntyped = "connection_type: None, connection_types: None";

// Hop ranges are stored as minimum and maximum. Without a star the range is None, and a bare star
// gives (1, 10). An open end takes 10, or the minimum if that is larger: *2.. becomes (2, 10) and
// *12.. becomes (12, 12). An omitted minimum is 1, so *..3 becomes (1, 3), while a single number
// such as *2 fills both ends. Negative counts are rejected, and so is *3..1, where both ends are
// written in the wrong order.
TEST(PatternParser, Cases) {
  // Names given as $p keep their place in the label or type list, and a ParamLabel records that
  // place as its slot: in (n:A:$p:$q) A has slot 0, p slot 1 and q slot 2. Node alternatives drop
  // repeats, so (n:A|$p|B|$p) lists A, $p and B, and both ParamLabels point to slot 1.
  // Relationship types keep repeats: [:$t|A|A] lists three entries. In either case the first name
  // also fills the single type field.
  struct Case {
    std::string_view text;
    // Owned text, because the helpers return temporary strings that a string_view would outlive.
    std::string expected;
  };
  // Properties print in key order and a repeated key keeps its last value, so a: 7, a: 8 ends as
  // 8. Commas between entries may be missing or trailing. A bare word becomes EqualsVar, $p
  // EqualsParam and n.id EqualsNodeProp. TRUE is a boolean unless backticks make it a name. A
  // minus may stand apart from its number, as in - 2, but - -5 fails because -5 is already one
  // literal. A number may begin or end with its point, as .5 and 1. do.
  const Case cases[] = {
      {"(a)-->(b)", path(kUntyped, "Outgoing", "None")},
      {"(a)<--(b)", path(kUntyped, "Incoming", "None")},
      {"(a)--(b)", path(kUntyped, "Both", "None")},
      {"(a)-[]->(b)", path(kUntyped, "Outgoing", "None")},
      {"(a)-[*]->(b)", path(kUntyped, "Outgoing", "Some((1, 10))")},
      {"(a)-[*2]->(b)", path(kUntyped, "Outgoing", "Some((2, 2))")},
      {"(a)-[*2..]->(b)", path(kUntyped, "Outgoing", "Some((2, 10))")},
      {"(a)-[*10..]->(b)", path(kUntyped, "Outgoing", "Some((10, 10))")},
      {"(a)-[*12..]->(b)", path(kUntyped, "Outgoing", "Some((12, 12))")},
      {"(a)-[*..3]->(b)", path(kUntyped, "Outgoing", "Some((1, 3))")},
      {"(a)-[*1..3]->(b)", path(kUntyped, "Outgoing", "Some((1, 3))")},
      {"(a)-[*0]->(b)", path(kUntyped, "Outgoing", "Some((0, 0))")},
      {"(a)-[*..0]->(b)", path(kUntyped, "Outgoing", "Some((1, 0))")},
      {"(a)<-[:T*2..5]-(b)",
       path("connection_type: Some(\"T\"), connection_types: None", "Incoming", "Some((2, 5))")},
      {"(a)-[*2 {x: 1}]-(b)",
       path(kUntyped, "Both", "Some((2, 2))", "[]", "Some({\"x\": Equals(Int64(1))})")},
      {"(a)-[:KNOWS|$t]->(b)",
       path("connection_type: Some(\"KNOWS\"), connection_types: Some([\"KNOWS\", \"$t\"])",
            "Outgoing", "None", "[ParamLabel { slot: 1, param: \"t\" }]")},
      {"(a)-[:$t|A|A]->(b)",
       path("connection_type: Some(\"$t\"), connection_types: Some([\"$t\", \"A\", \"A\"])",
            "Outgoing", "None", "[ParamLabel { slot: 0, param: \"t\" }]")},
      {"(a)-[r:A {w: .5}]->(b)",
       "Pattern { elements: [" + node("a") +
           ", Edge(EdgePattern { variable: Some(\"r\"), connection_type: Some(\"A\"), "
           "connection_types: None, direction: Outgoing, properties: Some({\"w\": "
           "Equals(Float64(0.5))}), var_length: None, needs_path_info: true, "
           "skip_target_type_check: false, edge_filter: None, type_params: [] }), " +
           node("b") + "] }"},
      {"(n:A|B|A)", single("n", "node_type: Some(\"A\"), extra_labels: [], alt_labels: "
                                "Some([\"A\", \"B\"]), properties: None, label_params: []")},
      {"(n:A:B:C)", single("n", "node_type: Some(\"A\"), extra_labels: [\"B\", \"C\"], "
                                "alt_labels: None, properties: None, label_params: []")},
      {"(n:$lbl)", single("n", "node_type: Some(\"$lbl\"), extra_labels: [], alt_labels: None, "
                               "properties: None, label_params: [ParamLabel { slot: 0, param: "
                               "\"lbl\" }]")},
      {"(n:A|$p|B|$p)",
       single("n", "node_type: Some(\"A\"), extra_labels: [], alt_labels: Some([\"A\", \"$p\", "
                   "\"B\"]), properties: None, label_params: [ParamLabel { slot: 1, param: "
                   "\"p\" }, ParamLabel { slot: 1, param: \"p\" }]")},
      {"(n:A:$p:$q)",
       single("n", "node_type: Some(\"A\"), extra_labels: [\"$p\", \"$q\"], alt_labels: None, "
                   "properties: None, label_params: [ParamLabel { slot: 1, param: \"p\" }, "
                   "ParamLabel { slot: 2, param: \"q\" }]")},
      {"(:Person)", "Pattern { elements: [Node(NodePattern { variable: None, node_type: "
                    "Some(\"Person\"), extra_labels: [], alt_labels: None, properties: None, "
                    "label_params: [] })] }"},
      {"(`a b`:`1st`)", single("a b", "node_type: Some(\"1st\"), extra_labels: [], alt_labels: "
                                      "None, properties: None, label_params: []")},
      {"(`TRUE`)", single("TRUE", {})},
      {"(n {})", single("n", props("{}"))},
      {"(n {a: 1 b: 'x',})", single("n", props("{\"a\": Equals(Int64(1)), \"b\": "
                                               "Equals(String(\"x\"))}"))},
      {"(n {a: -1.5})", single("n", props("{\"a\": Equals(Float64(-1.5))}"))},
      {"(n {a: - 2})", single("n", props("{\"a\": Equals(Int64(-2))}"))},
      {"(n {a: -.5, b: 1.})",
       single("n", props("{\"a\": Equals(Float64(-0.5)), \"b\": Equals(Float64(1.0))}"))},
      {"(n {a: n.id})", single("n", props("{\"a\": EqualsNodeProp { var: \"n\", prop: \"id\" }}"))},
      {"(n {b: $p, c: x, d: TRUE, a: 7, a: 8, e: \"q\\\"\\\\n\\n\"})",
       single("n", props("{\"a\": Equals(Int64(8)), \"b\": EqualsParam(\"p\"), \"c\": "
                         "EqualsVar(\"x\"), \"d\": Equals(Boolean(true)), \"e\": "
                         "Equals(String(\"q\\\"\\\\n\\n\"))}"))},
      // Messages.
      {"", "error: Syntax error: expected '(', but reached end of pattern. Pattern may be "
           "incomplete."},
      {"(n)-[:T]", "error: Syntax error: expected '-', but reached end of pattern. Pattern may be "
                   "incomplete."},
      {"(n {a: 1}", "error: Syntax error: expected ')', but reached end of pattern. Pattern may "
                    "be incomplete."},
      {"(TRUE)", "error: Syntax error: expected ')', but found 'boolean'. Check your pattern "
                 "syntax."},
      {"(a)<-[r]->(b)", "error: Invalid edge pattern: cannot have both '<' and '>' arrows. Use "
                        "-[]-> for outgoing, <-[]- for incoming, or -[]- for both directions."},
      {"(a)<-->(b)", "error: Invalid edge pattern: cannot have both '<' and '>' arrows. Use --> "
                     "for outgoing, <-- for incoming, or -- for both directions."},
      {"(a)-[*3..1]->(b)", "error: Invalid variable-length range *3..1: minimum hop count (3) "
                           "exceeds maximum (1). Use *1..3 instead."},
      {"(a)-[*-1]->(b)", "error: Invalid hop count -1 in variable-length path: hop counts must "
                         "not be negative. Examples: *2, *1..3, *..5, *1.."},
      {"(a)-[*1..-2]->(b)", "error: Invalid hop count -2 in variable-length path: hop counts "
                            "must not be negative. Examples: *2, *1..3, *..5, *1.."},
      {"(a)-[*..]->(b)", "error: Expected max hop count after '*..'. Example: *..3 means up to 3 "
                         "hops"},
      {"(n|B)", "error: Label alternation needs a first label: (n:A|B)"},
      {"(n:A|B:C)", "error: Cannot mix label alternation '|' with a ':' label chain in one node "
                    "pattern — write (n:A|B) or (n:A:B), or split the predicate into WHERE"},
      {"(n:)", "error: Expected node type name after ':'. Example: (:Person), (n:Person) or "
               "(n:$label)"},
      {"(n:A|)", "error: Expected node label name after '|'. Example: (n:Law|Regulation)"},
      {"(n:A:)", "error: Expected node label name after ':'. Example: (n:Person:Manager)"},
      {"(a)-[:]->(b)", "error: Expected connection/edge type after ':'. Example: -[:KNOWS]->, "
                       "-[e:WORKS_AT]-> or -[:$type]->"},
      {"(a)-[:A|]->(b)", "error: Expected connection/edge type after '|'. Example: "
                         "-[:KNOWS|LIKES]->"},
      {"(n {a: [1]})", "error: Expected value, got LBracket"},
      {"(n {a: 1.5.x})", "error: Expected property key in properties block. Example: {name: "
                         "'Alice', age: 30}"},
      {"(n {a:", "error: Expected value, got end of input"},
      {"(n {a: n.})", "error: Expected a property name after '.' in inline map value (e.g. {id: "
                      "other.id})"},
      {"(n {a: - -5})", "error: Expected a numeric literal after '-' in an inline map value "
                        "(e.g. {temp: -1}), got IntLit(-5)"},
      {"(n {a: -", "error: Expected a numeric literal after '-' in an inline map value (e.g. "
                   "{temp: -1}), got end of input"},
      {"(n {1: 2})", "error: Expected property key in properties block. Example: {name: "
                     "'Alice', age: 30}"},
      {"(n {a: 1", "error: Expected property key or '}' to close properties block. Example: "
                   "{name: 'Alice'}"},
      // An unterminated string runs to the end of the text.
      {"(n {a: 'x})", "error: Expected property key or '}' to close properties block. Example: "
                      "{name: 'Alice'}"},
      {"(a) (b)", "error: unexpected trailing input after pattern: LParen (in \"(a) (b)\")"},
      {"(a),(b)", "error: unexpected trailing input after pattern: Comma (in \"(a),(b)\")"},
      {"(a) \"x\\\"", "error: unexpected trailing input after pattern: StringLit(\"x\\\"\") (in "
                      "\"(a) \\\"x\\\\\\\"\")"},
      {"(é)", "error: Unexpected character 'é' in pattern. Valid pattern syntax: "
              "(node)-[:EDGE]->(node). Use () for nodes, [] for edges, : for types, {} for "
              "properties."},
      {"(n\v)", "error: Unexpected character '\v' in pattern. Valid pattern syntax: "
                "(node)-[:EDGE]->(node). Use () for nodes, [] for edges, : for types, {} for "
                "properties."},
      {"(n {x: 99999999999999999999})", "error: Invalid integer: 99999999999999999999"},
      {"(n $)", "error: Expected parameter name after '$'"},
      {"(n:``)", "error: Empty backtick identifier"},
      {"(n:\xc3)", "error: invalid utf-8 sequence of 1 bytes from index 3"},
  };
  // The last cases fail at different stages: leftover input is reported by its first token
  // together with the quoted text, and malformed UTF-8 by byte position, where index 3 is the byte
  // after "(n:".
  for (const Case& c : cases) {
    // Names the pattern in a failure report, since the comparison below is the same line for the
    // whole table. A mismatch does not end the loop, so one run shows every failing case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

TEST(PatternParser, ArrowMessagesHaveTheirDocumentedLengths) {
  // Lengths are in bytes and exclude the "error: " prefix that outcome() adds. The bracketed
  // message is longer by 6, because it shows three arrow forms with an extra [] in each: 125 + 3 *
  // 2 = 131.
  EXPECT_EQ(parse_pattern("(a)<-[r]->(b)").error().size(), 131u);
  EXPECT_EQ(parse_pattern("(a)<-->(b)").error().size(), 125u);
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
