/*
 * Tests the helpers around a MATCH on small inputs: node bindings seeded from a row or from clause
 * anchors, whether an expression may read a variable, the edge indices a match uses, and counts
 * put into expressions or cut to a top k. Patterns and expressions are parsed from Cypher text,
 * while rows, matches and counts are built by hand. Bindings are compared as text, so their order
 * counts as well as their values.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "../expression/expression_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_count_support.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using datatypes::Value;
using executor::testing::parsed_expression;
using executor::testing::parsed_predicate;

// Wraps the pattern in a whole query for the parser and copies out the elements of its first
// comma-separated pattern only. A text that does not parse records a test failure and gives an
// empty list, since a gtest ASSERT cannot return from a function with a result.
std::vector<core::pattern_matching::PatternElement> pattern_of(std::string_view text) {
  auto query = parser::parse_cypher("MATCH " + std::string(text) + " RETURN 1");
  EXPECT_TRUE(query.has_value()) << text;
  if (!query.has_value()) return {};
  return std::get<ast::MatchClause>(query->clauses.front().form).patterns.front().elements;
}

// Keeps two outcomes apart: `absent` when there are no bindings at all, `empty` when there are
// bindings with no entry. The names follow the order of the entries.
std::string bindings_text(const std::optional<NodeBindings>& bindings) {
  if (!bindings.has_value()) return "absent";
  std::string text;
  for (const auto& [name, node] : bindings->entries) text += fmt::format("{}={} ", name, node);
  return text.empty() ? "empty" : text.substr(0, text.size() - 1);
}

Value relationship_value(std::uint32_t start, std::uint32_t end) {
  return Value::relationship(datatypes::RelValue{9, start, end, "R", {}});
}

// A bound relationship seeds the nodes at its ends only where the pattern fixes which end is
// which. With `r` running from 3 to 4, `(a)-[r]->(b)` gives a=3 b=4 and the reversed arrow swaps
// them, while an undirected or variable-length `r` seeds nothing. An unnamed end is skipped, so
// `()-[r]->(b)` gives b=4 alone.
TEST(MatchSeeding, Table) {
  ResultRow with_r;
  with_r.relationships.insert("r", EdgeBinding{3, 4, 0});
  ResultRow projected_r;
  projected_r.projected.insert("r", relationship_value(5, 6));
  ResultRow projected;
  projected.nodes.insert("x", 1);
  // A projected node seeds a pattern variable both as a full value (`a`, node 7) and as a
  // reference (`c`, node 2); the integer in `b` is no node and seeds nothing.
  projected.projected.insert("a", Value::node(datatypes::NodeValue{7, {"T"}, {}}));
  projected.projected.insert("b", Value::int64(8));
  projected.projected.insert("c", Value::node_ref(2));
  // Here `a` is already bound as node 1, so the projected reference to node 5 must not replace it,
  // and with no `r` in the row nothing is left to seed.
  ResultRow bound;
  bound.nodes.insert("a", 1);
  bound.projected.insert("a", Value::node_ref(5));
  struct Case {
    const char* pattern;
    const ResultRow* row;
    const char* expected;
  };
  const Case cases[] = {
      {"(a)-[r]->(b)", &with_r, "a=3 b=4"},
      {"(a)<-[r]-(b)", &with_r, "a=4 b=3"},
      {"(a)-[r]-(b)", &with_r, "absent"},
      {"(a)-[r*1..2]->(b)", &with_r, "absent"},
      {"(a)-[r]->(b)", &projected_r, "a=5 b=6"},
      {"()-[r]->(b)", &with_r, "b=4"},
      {"(a)-[s]->(b)", &with_r, "absent"},
      {"(a), (b), (c)", &projected, "x=1 a=7 c=2"},
      {"(a)-[r]->(b)", &bound, "absent"},
      {"(x)", &projected, "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto query = parser::parse_cypher("MATCH " + std::string(c.pattern) + " RETURN 1");
    ASSERT_TRUE(query.has_value());
    // Comma-separated patterns are seeded one after another, as the MATCH does.
    std::optional<NodeBindings> seeded;
    // Several cases share one row, so each seeds a copy.
    ResultRow row = *c.row;
    for (const auto& pattern : std::get<ast::MatchClause>(query->clauses.front().form).patterns) {
      // An absent result means that this pattern added nothing, and the bindings found so far
      // stand. For `(a), (b), (c)` the first pattern gives x=1 a=7, the second nothing, and the
      // third x=1 a=7 c=2. The row takes its copy before `more` is moved from.
      if (auto more = seed_prebound_pattern_vars(pattern.elements, row)) {
        row.nodes = *more;
        seeded = std::move(more);
      }
    }
    EXPECT_EQ(bindings_text(seeded), c.expected);
  }
  EXPECT_EQ(bindings_text(seed_prebound_pattern_vars({}, with_r)), "absent");

  // A pattern node seeded from the row keeps it against a relationship's endpoint.
  ResultRow both = with_r;
  both.projected.insert("a", Value::node_ref(9));
  EXPECT_EQ(bindings_text(seed_prebound_pattern_vars(pattern_of("(a)-[r]->(b)"), both)), "a=9 b=4");
}

// The result is the row's bindings followed by the anchors that are new, or absent when no anchor
// adds a name. With a=1 in the row, the anchors a=2, b=3 and b=7 give a=1 b=3: the row wins over
// an anchor, and an earlier anchor over a later one.
TEST(MatchSeeding, Anchors) {
  using Anchors = std::vector<std::pair<std::string, std::uint32_t>>;
  NodeBindings empty;
  NodeBindings row;
  row.insert("a", 1);
  struct Case {
    const char* name;
    Anchors anchors;
    const NodeBindings* row;
    const char* expected;
  };
  const Case cases[] = {
      {"no anchors", {}, &row, "absent"},
      {"no anchors, no row", {}, &empty, "absent"},
      {"first anchor of a name wins", {{"b", 4}, {"b", 5}, {"c", 6}}, &empty, "b=4 c=6"},
      {"anchors the row binds are left out", {{"a", 2}, {"b", 3}, {"b", 7}}, &row, "a=1 b=3"},
      {"nothing new", {{"a", 2}}, &row, "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bindings_text(seed_clause_node_anchors(c.anchors, *c.row)), c.expected);
  }
}

// The answer may err only towards true: `n` nested in a call, list or operand has to be found, and
// the CASE, the list comprehension and the EXISTS are expected to report a read though none of
// them names `n`.
TEST(MatchSeeding, MayReadVariable) {
  struct Case {
    const char* text;
    bool predicate;
    bool reads_n;
  };
  const Case cases[] = {
      {"n.x", false, true},
      {"m.x", false, false},
      {"n", false, true},
      {"1", false, false},
      {"$p", false, false},
      {"count(*)", false, false},
      {"f(m, [1, n])", false, true},
      {"-(m.x + 2 * n.y)", false, true},
      {"m.a + m.b % 2", false, false},
      {"'a' + m.s", false, false},
      {"CASE WHEN true THEN 1 END", false, true},  // conservative
      {"[x IN [1] | x]", false, true},
      {"m.x = 1 AND NOT m.y > 2", true, false},
      {"m.x = 1 OR n.y > 2", true, true},
      {"m.s STARTS WITH n.s", true, true},
      {"m.x IS NULL", true, false},
      {"m.x IN [1, n.y]", true, true},
      {"m.x IN m.list", true, false},
      {"n:Track", true, true},
      {"m:Track", true, false},
      {"EXISTS { (m)-->() }", true, true},  // conservative
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.predicate) {
      EXPECT_EQ(predicate_may_read_var(parsed_predicate(c.text), "n"), c.reads_n);
    } else {
      EXPECT_EQ(expression_may_read_var(parsed_expression(c.text), "n"), c.reads_n);
    }
  }
  // This form is built directly instead of parsed; the variable is in the tested expression, not
  // in the set of literals. Asking for `nn` shows that names are compared whole.
  const ast::Predicate folded{
      ast::Predicate::InLiteralSet{parsed_expression("n.x"), datatypes::MembershipSet({Value::int64(1)})}};
  EXPECT_TRUE(predicate_may_read_var(folded, "n"));
  EXPECT_FALSE(predicate_may_read_var(folded, "nn"));
}

TEST(MatchSeeding, EdgeIndices) {
  namespace binding = core::pattern_matching::binding;
  core::pattern_matching::PatternMatch match;
  match.path = core::pattern_matching::MatchPath{0, {{{}, 1, 10}, {{}, 2, 11}}};
  match.bindings.emplace_back("a", binding::NodeRef{0});
  match.bindings.emplace_back("r", binding::Edge{{}, 0, 1, 11});
  match.bindings.emplace_back("p", binding::VarPath{{{{}, 3, 12}, {{}, 4, 10}, {{}, 5, 13}}, 3, 2, 5});
  match.bindings.emplace_back("s", binding::Edge{{}, 5, 6, 14});
  // Indices already in the list stay in front and are not added again. After the 13, the path adds
  // 10 and 11, `r` repeats 11, `p` adds only 12 of its 12, 10 and 13, and `s` adds 14; the node
  // binding adds none.
  std::vector<std::uint32_t> out = {13};
  match_edge_indices(match, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{13, 10, 11, 12, 14}));
  // A second call with the same match finds each index present and leaves the list at five.
  match_edge_indices(match, out);
  EXPECT_EQ(out.size(), 5u);
}

// With 7 for `count(*)` and 3 for `count(n)`, counts are replaced inside arithmetic and negation,
// but stay as they are inside a function call or under `||`. Other aggregates, such as `sum(n.x)`,
// are left alone.
TEST(MatchSeeding, FusedCounts) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"count(*) + 1", "7 + 1"},
      {"count(n)", "3"},
      {"-(count(*) * 2) % count(n)", "-(7 * 2) % 3"},
      {"toString(count(*))", "toString(count(*))"},
      {"'n: ' || count(*)", "'n: ' || count(*)"},
      {"'n: ' + count(*)", "'n: ' + 7"},
      {"sum(n.x) - count(*)", "sum(n.x) - 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::Expression substituted = substitute_count_with_value(parsed_expression(c.text), 7, 3);
    const ast::Expression expected = parsed_expression(c.expected);
    EXPECT_EQ(expression_to_string(substituted), expression_to_string(expected));
  }
  // Looks at the literal itself, as equal text alone would not show that the count became an int64
  // value.
  const ast::Expression replaced = substitute_count_with_value(parsed_expression("count(*)"), 10, 3);
  const auto* literal = std::get_if<ast::Expression::Literal>(&replaced.kind);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->value, Value::int64(10));

  const std::vector<NodeCount> counts = {{1, 5}, {2, 0}, {3, -1}, {4, 2}, {5, 2}, {6, 5}};
  using Trimmed = std::vector<NodeCount>;
  // Without a top k the counts come back untouched, the zero and the negative one included; with
  // one, both are dropped even when the limit of 5 exceeds the two that remain.
  EXPECT_EQ(trim_counts_to_top_k(counts, std::nullopt), counts);
  EXPECT_EQ(trim_counts_to_top_k({{1, 5}, {2, 0}, {3, -1}, {4, 2}}, ast::AggregateTopK{5, true}),
            (Trimmed{{1, 5}, {4, 2}}));
  // The flag picks descending order when true and ascending when false, and equal counts keep
  // their input order. So nodes 1 and 6 (count 5) come first, then node 4 takes the last place
  // ahead of node 5, both with count 2.
  EXPECT_EQ(trim_counts_to_top_k(counts, ast::AggregateTopK{3, true}), (Trimmed{{1, 5}, {6, 5}, {4, 2}}));
  EXPECT_EQ(trim_counts_to_top_k(counts, ast::AggregateTopK{3, false}), (Trimmed{{4, 2}, {5, 2}, {1, 5}}));
  EXPECT_EQ(trim_counts_to_top_k(counts, ast::AggregateTopK{0, true}), Trimmed{});
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::match_clause
