/*
 * Answers the same Cypher predicates and expressions over single nodes in two ways, with trees
 * from a ScanCompiler that may compile and with trees from one told not to, and expects equal text
 * from both. The differential test does this for each storage and each node of a fixed visiting
 * order. Agreement cannot show a mistake that both ways share, so the other tests pin slots, tree
 * shapes and single answers. Throughout, trees are compiled first, the ScanRuntime is then built
 * from the slots they used, and only after that is a node bound and a tree evaluated.
 */
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/expression/expression_fixture.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Four types in one scan, each column of one kind, so that every storage can hold them:
// Track and Odd (id alias "tid"), Venue (title alias "song") and Plain. Odd stores a number as
// its name, node 2 has only a title, node 3 stores the wrapped text ["x"], node 5 stores
// neither a name nor a title, node 4 a NaN.
const std::vector<FixtureNode>& scan_nodes() {
  // A node's position in this list is its number in the visiting order and in the pinned cases, so
  // inserting one in the middle shifts their meaning. Some stored properties carry the name of an
  // alias or of a built-in field on purpose: Odd stores "tid" although that is its id alias, and
  // Track stores "type" and "song".
  static const std::vector<FixtureNode> nodes = {
      {"Track",
       Value::string("t0"),
       Value::string("First"),
       {{"name", Value::string("abc")},
        {"v", Value::int64(5)},
        {"s", Value::string("x")},
        {"bpm", Value::float64(130.5)},
        {"genre", Value::string("rock")},
        {"type", Value::string("stored-type")},
        {"song", Value::string("track-song")}}},
      {"Odd",
       Value::string("t1"),
       Value::string("Second"),
       {{"name", Value::int64(5)},
        {"v", Value::int64(std::numeric_limits<std::int64_t>::min())},
        {"bpm", Value::int64(90)},
        {"genre", Value::string("jazz")},
        {"tid", Value::string("stored-tid")}}},
      {"Track",
       Value::string("t2"),
       Value::string("Only title"),
       {{"v", Value::int64(0)}, {"bpm", Value::float64(121)}}},
      {"Venue",
       Value::string("v0"),
       Value::string("Hall"),
       {{"name", Value::string("[\"x\"]")},
        {"v", Value::float64(2.5)},
        {"tid", Value::string("venue-tid")},
        {"genre", Value::string("rock")}}},
      {"Plain", Value::string("p1"), Value::string("Titled"), {{"bpm", Value::float64(std::nan(""))}}},
      {"Plain", Value::string("p0"), Value::null(), {{"s", Value::int64(3)}}},
  };
  return nodes;
}

// Track and Odd read n.tid as their id and Venue reads n.song as its title. For the other types
// those names are ordinary properties, so one predicate such as n.tid = 'venue-tid' has to be
// resolved anew for each node's type.
void declare_scan_aliases(DirGraph& graph) {
  (*graph.id_field_aliases)["Track"] = "tid";
  (*graph.id_field_aliases)["Odd"] = "tid";
  (*graph.title_field_aliases)["Venue"] = "song";
}

// Mixes shapes that compile with shapes that must fall back (size(), a label test, another
// variable, a prefix taken from n.s), because both have to give the general answer. Some entries
// are there for their edge: a division by zero, a pattern that is no valid regular expression, and
// a variable m that the row does not bind.
const char* const kScanPredicates[] = {
    "n.name = 'x'", "n.name <> 'abc'", "n.name < 'b'", "n.name >= 'abc'", "'abc' < n.name", "'b' >= n.name",
    "n.name STARTS WITH 'a'", "n.name ENDS WITH 'c'", "n.name CONTAINS 'b'", "n.name =~ 'a.*'",
    "n.title = 'First'", "n.title STARTS WITH 'O'", "n.id = 't0'", "n.id > 's'", "n.tid = 't0'",
    "n.tid = 'venue-tid'", "n.song = 'Hall'", "n.song = 'track-song'", "n.type = 'Track'",
    "n.type = 'stored-type'", "n.label STARTS WITH 'T'", "n.node_type = 'Venue'", "n.s = 'x'", "n.s < 'y'",
    "n.s CONTAINS 'x'", "n.v > 3", "n.v + 1 > 5", "n.v * 2 = 10", "-n.v < 0", "n.v / 0 = 1", "n.v % 2 = 1",
    "n.v IS NULL", "n.missing IS NULL", "n.name IS NOT NULL", "n.bpm > 120 AND n.genre = 'rock'",
    "n.bpm > 120 OR n.genre = 'rock'", "n.v > 1 XOR n.name = 'abc'", "NOT n.v > 3", "NOT n.missing = 1",
    "n.missing = 1 AND n.v > 100", "n.bpm < 200", "n.bpm >= 121", "n.bpm <= 90", "n.v < 2.5", "n.v >= -1",
    "n.bpm = 90", "n.bpm <> 90", "n.v > 9007199254740993.0",
    "n.missing = 1 OR n.v > 1", "n.v IN [1, 5]", "n.name STARTS WITH n.s",
    "size(n.name) = 3", "n.s + 'y' = 'xy'", "n:Track", "n.name =~ '('", "m.x = 1", "n.genre = 'rock'",
};

// Failures are compared like values, since outcome_line renders an error as text: -n.v on node 1
// negates the smallest Int64 and overflows. The CASE entries cover a missing ELSE, a condition
// that divides by zero and a branch that cannot be compiled.
const char* const kScanExpressions[] = {
    "n.v", "-n.v", "-n.s", "-n.bpm", "n.v + 1", "n.v - n.bpm", "n.bpm * 2", "n.v % 2", "n.v / 2", "n.name",
    "n.tid", "n.song", "n.type", "n.label", "n.title", "n.id", "n.name + '!'", "'a' + n.title", "n.missing",
    "toUpper(n.s)", "1 + 2", "n.s + n.name",
    "CASE WHEN n.v > 3 THEN 'big' WHEN n.v IS NULL THEN 'none' ELSE 'small' END",
    "CASE WHEN n.bpm < 100 THEN n.v + 1 END", "CASE WHEN n.v / 0 = 1 THEN 1 ELSE 2 END",
    "CASE n.v WHEN 5 THEN 'five' ELSE 'other' END", "CASE WHEN size(n.name) = 3 THEN 'three' ELSE n.name END",
};

// The membership tests the planner folds IN lists into: empty, short with a Null, long (with
// an index) without one.
std::vector<ast::Predicate> membership_predicates() {
  // Holds 10 to 19 and then 5, eleven members in all. The 5 is what lets node 0, whose v is 5,
  // find a match in the long list.
  std::vector<Value> long_list;
  for (std::int64_t i = 10; i < 20; ++i) long_list.push_back(Value::int64(i));
  long_list.push_back(Value::int64(5));
  const std::vector<std::vector<Value>> sets = {{}, {Value::int64(1), Value::null()}, {Value::int64(5)}, long_list};
  std::vector<ast::Predicate> predicates;
  for (const auto& members : sets) {
    // n.missing gives a null operand on each node, n.v a value on some. Four sets with two
    // operands make eight predicates.
    for (const char* operand : {"n.v", "n.missing"}) {
      predicates.push_back(
          ast::Predicate{ast::Predicate::InLiteralSet{parsed_expression(operand), datatypes::MembershipSet(members)}});
    }
  }
  return predicates;
}

// Nodes visited in an order that switches type at every step.
constexpr std::uint32_t kScanOrder[] = {0, 3, 1, 4, 2, 5, 3, 0, 7};

// The result of one pass: one line for each pair of visited node and tree, in a fixed order, so
// that two passes can be compared index by index.
struct ScanAnswers {
  std::vector<std::string> lines;
  std::size_t compiled = 0;  // trees without a Fallback
};

// With enabled false this yields the reference answers, with true the compiled ones; all else is
// the same for both. Both kinds of tree go through the same compiler and so share one slot list.
ScanAnswers scan_answers(const DirGraph& graph, bool enabled, const std::vector<ast::Predicate>& predicates,
                         const std::vector<ast::Expression>& expressions) {
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  ScanCompiler compiler("n", enabled);
  std::vector<ScanPred> preds;
  std::vector<ScanExpr> exprs;
  ScanAnswers answers;
  // is_compiled counts as 0 or 1 here, so the sum is the number of trees that compiled.
  for (const auto& p : predicates) answers.compiled += is_compiled(preds.emplace_back(compiler.compile(p)));
  for (const auto& e : expressions) answers.compiled += is_compiled(exprs.emplace_back(compiler.compile(e)));
  // Compiling is what fills the slot list, so the runtime has to be built after the last tree.
  ScanRuntime runtime(compiler.slots());
  const auto scope = graph.backend.begin_query();
  // Number 7 lies past the six fixture nodes, so a node that does not exist is answered too. Nodes
  // 3 and 0 come up twice, which would expose state left over from a node of another type.
  for (const std::uint32_t node : kScanOrder) {
    ResultRow row;
    row.nodes.insert("n", node);
    // When all trees fell back there are no slots and nothing to bind, and the frame gets a null
    // view. A bind that returns nothing ends in the same null view.
    const auto view = compiler.slots().empty() ? std::nullopt : runtime.bind(graph, node);
    // The frame points into view, so view has to live until the last evaluation for this node.
    const ScanFrame frame{executor, runtime, view.has_value() ? &*view : nullptr, row};
    for (std::size_t i = 0; i < preds.size(); ++i) {
      // The line carries node number and tree index, so a mismatch names the case that caused it.
      const std::string line = truth_line(evaluate_scan(preds[i], frame));
      answers.lines.push_back(fmt::format("node {} pred {}: {}", node, i, line));
    }
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      const std::string line = outcome_line(evaluate_scan(exprs[i], frame));
      answers.lines.push_back(fmt::format("node {} expr {}: {}", node, i, line));
    }
  }
  return answers;
}

// For each variant the graph is answered once with compilation as the graph allows it and once
// without, and the answers are compared as text.
TEST(CompiledScan, Differential) {
  std::vector<ast::Predicate> predicates = membership_predicates();
  for (const char* text : kScanPredicates) predicates.push_back(parsed_predicate(text));
  std::vector<ast::Expression> expressions;
  for (const char* text : kScanExpressions) expressions.push_back(parsed_expression(text));
  struct Variant {
    std::string name;
    StoredAs storage;
    bool spatial;
  };
  std::vector<Variant> variants;
  for (const StoredAs storage : kEveryStorage) variants.push_back({stored_as_name(storage), storage, false});
  // Column stores would compile without the configuration, so this variant shows that a spatial
  // configuration on a single type turns compilation off.
  variants.push_back({"column stores with a spatial configuration", StoredAs::Columnar, true});
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.name);
    StoredGraph stored(variant.storage, scan_nodes(), {}, [&](DirGraph& graph) {
      declare_scan_aliases(graph);
      if (variant.spatial) graph.spatial_configs["Plain"] = schema::SpatialConfig{};
    });
    const DirGraph& graph = stored.graph();
    const bool enabled = scan_compilation_enabled(graph);
    // Compilation is expected everywhere but on disk storage and under a spatial configuration.
    EXPECT_EQ(enabled, variant.storage != StoredAs::Disk && !variant.spatial);
    const ScanAnswers compiled = scan_answers(graph, enabled, predicates, expressions);
    const ScanAnswers general = scan_answers(graph, false, predicates, expressions);
    EXPECT_EQ(general.compiled, 0u);
    if (enabled) {
      // Guards against a comparison that proves nothing because the trees fell back. There are 57
      // + 8 predicates and 27 expressions, 92 trees, and 92 * 3 / 4 is 69, so at least 70 must
      // compile.
      EXPECT_GT(compiled.compiled, (predicates.size() + expressions.size()) * 3 / 4);
    } else {
      EXPECT_EQ(compiled.compiled, 0u);
    }
    // Must stop the test on a mismatch, as the loop below indexes both lists by the length of one.
    // Nine visits of 92 trees make 828 lines.
    ASSERT_EQ(compiled.lines.size(), general.lines.size());
    for (std::size_t i = 0; i < compiled.lines.size(); ++i) EXPECT_EQ(compiled.lines[i], general.lines[i]);
  }
}

// Here the configuration sits on Venue, while the predicate names no type. The compiler then
// returns one Fallback for the whole AND, not a compiled AND over fallback operands, and registers
// no slot.
TEST(CompiledScan, SpatialConfigurationDisablesCompilation) {
  StoredGraph stored(StoredAs::Columnar, scan_nodes(), {}, [](DirGraph& graph) {
    declare_scan_aliases(graph);
    graph.spatial_configs["Venue"] = schema::SpatialConfig{};
  });
  EXPECT_FALSE(scan_compilation_enabled(stored.graph()));
  ScanCompiler compiler("n", scan_compilation_enabled(stored.graph()));
  const ast::Predicate predicate = parsed_predicate("n.v > 3 AND n.name = 'abc'");
  EXPECT_TRUE(std::holds_alternative<scan_pred::Fallback>(compiler.compile(predicate).kind));
  EXPECT_TRUE(std::holds_alternative<scan_expr::Fallback>(compiler.compile(parsed_expression("n.v")).kind));
  EXPECT_TRUE(compiler.slots().empty());
}

// Checks the shape of the compiled trees without a graph, because equal answers cannot tell a
// compiled tree from a fallback.
TEST(CompiledScan, PinnedCompilations) {
  ScanCompiler compiler("n", true);
  const ast::Predicate mirrored = parsed_predicate("'abc' < n.name");
  const ScanPred test = compiler.compile(mirrored);
  const auto* str_test = std::get_if<scan_pred::StrTest>(&test.kind);
  ASSERT_NE(str_test, nullptr);
  // A literal on the left still becomes a string test on the slot. The operator is pinned by its
  // number, so renumbering the operators fails here.
  EXPECT_EQ(static_cast<int>(str_test->op), 4);
  EXPECT_EQ(str_test->text, "abc");

  // Slots are numbered in order of first use, once per name.
  const ast::Predicate both = parsed_predicate("n.bpm > 120 AND n.genre = 'rock' AND n.bpm < 200");
  const ScanPred compiled = compiler.compile(both);
  EXPECT_TRUE(is_compiled(compiled));
  // "name" comes first because the same compiler has already compiled the mirrored comparison; bpm
  // is used twice but listed once.
  EXPECT_EQ(compiler.slots(), (std::vector<std::string>{"name", "bpm", "genre"}));

  struct Case {
    const char* text;
    bool compiled;
  };
  const Case cases[] = {
      {"n.name =~ 'a'", true},          // a comparison, never a string test
      {"n.name STARTS WITH n.s", false},  // no String literal on the right
      {"'a' STARTS WITH n.name", false},  // the slot must be on the left
      {"m.name = 'a'", false},          // another variable
      {"n.v IN [1, 2]", false},         // IN over a written list
      {"size(n.name) = 3", false},      // one side falls back
      {"size(n.name) = size(n.s)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::Predicate predicate = parsed_predicate(c.text);
    // The flag is about the whole tree: in size(n.name) = 3 the literal side is no obstacle, yet
    // the one fallback side makes the result count as not compiled.
    EXPECT_EQ(is_compiled(compiler.compile(predicate)), c.compiled);
  }
  // Both sides falling back make one Fallback of the whole comparison.
  const ast::Predicate whole = parsed_predicate("size(n.name) = size(n.s)");
  EXPECT_TRUE(std::holds_alternative<scan_pred::Fallback>(compiler.compile(whole).kind));
}

// Fixes the answers themselves, which the differential test leaves open. Node 2 has no name, so
// n.name gives its title; node 5 has neither, so the string test is null.
TEST(CompiledScan, PinnedAnswers) {
  StoredGraph stored(StoredAs::Columnar, scan_nodes(), {}, declare_scan_aliases);
  const DirGraph& graph = stored.graph();
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  struct Case {
    const char* text;
    std::uint32_t node;
    const char* expected;
  };
  const Case cases[] = {
      {"n.name = 'x'", 1, "false"},  // an Int64 name equals no text
      {"n.name < 'x'", 1, "null"},   // nor is it ordered against one
      {"n.name STARTS WITH 'a'", 5, "null"},
      {"n.name STARTS WITH 'a'", 1, "false"},
      {"n.name = 'x'", 3, "true"},  // the stored ["x"]
      {"n.type = 'stored-type'", 0, "true"},
      {"n.type = 'Track'", 2, "true"},
      {"n.name = 'Only title'", 2, "true"},
      {"n.tid = 't1'", 1, "true"},           // the alias of Odd
      {"n.tid = 'venue-tid'", 3, "true"},    // stored on Venue
      {"n.song = 'Hall'", 3, "true"},        // the alias of Venue
      {"n.name = 'x'", 9, "null"},           // no such node
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} on node {}", c.text, c.node));
    // A compiler for each case keeps the runtime down to the slots of that one predicate.
    ScanCompiler compiler("n", true);
    const ast::Predicate predicate = parsed_predicate(c.text);
    const ScanPred compiled = compiler.compile(predicate);
    // Makes sure that the answer checked below comes from the compiled tree and not from the
    // general evaluator.
    EXPECT_TRUE(is_compiled(compiled));
    ScanRuntime runtime(compiler.slots());
    const auto view = runtime.bind(graph, c.node);
    ResultRow row;
    row.nodes.insert("n", c.node);
    EXPECT_EQ(truth_line(evaluate_scan(compiled, ScanFrame{executor, runtime, view ? &*view : nullptr, row})),
              c.expected);
  }
}

// Node 1 stores the smallest Int64 as v and has no s, so one negation overflows and the other
// gives Null. A null operand against the empty set is false and not null, since there is no member
// it could equal.
TEST(CompiledScan, NegationAndMembershipEdges) {
  StoredGraph stored(StoredAs::OwnMap, scan_nodes(), {}, declare_scan_aliases);
  const DirGraph& graph = stored.graph();
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  ScanCompiler compiler("n", true);
  const ast::Expression negation = parsed_expression("-n.v");
  const ast::Expression text_negation = parsed_expression("-n.s");
  const ScanExpr neg = compiler.compile(negation);
  const ScanExpr neg_text = compiler.compile(text_negation);
  // The membership predicates are built by hand because an IN over a written list does not
  // compile; only an InLiteralSet does.
  const ast::Predicate empty_set{
      ast::Predicate::InLiteralSet{parsed_expression("n.missing"), datatypes::MembershipSet({})}};
  const ast::Predicate with_null{ast::Predicate::InLiteralSet{
      parsed_expression("n.v"), datatypes::MembershipSet({Value::int64(1), Value::null()})}};
  const ScanPred in_empty = compiler.compile(empty_set);
  const ScanPred in_with_null = compiler.compile(with_null);
  // All four trees share the compiler, so the runtime holds the slots of v, s and missing.
  ScanRuntime runtime(compiler.slots());
  const auto view = runtime.bind(graph, 1);
  ResultRow row;
  row.nodes.insert("n", 1);
  const ScanFrame frame{executor, runtime, &*view, row};
  EXPECT_EQ(outcome_line(evaluate_scan(neg, frame)),
            "error: Integer overflow in negation: -(-9223372036854775808) is outside the 64-bit integer range");
  EXPECT_EQ(outcome_line(evaluate_scan(neg_text, frame)), "Null");
  EXPECT_EQ(truth_line(evaluate_scan(in_empty, frame)), "false");
  // The same runtime is bound again for node 0, after the answers for node 1 have been taken.
  const auto view0 = runtime.bind(graph, 0);
  ResultRow row0;
  row0.nodes.insert("n", 0);
  const ScanFrame frame0{executor, runtime, &*view0, row0};
  EXPECT_EQ(truth_line(evaluate_scan(in_with_null, frame0)), "null");  // 5 against {1, null}
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
