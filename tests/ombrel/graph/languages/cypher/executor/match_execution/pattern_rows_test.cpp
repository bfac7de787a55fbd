/*
 * Tests the steps that turn pattern matches into result rows: whether a match agrees with what a
 * row holds, how it is merged into the row, how property conditions that refer to the row are
 * resolved, and how the first pattern of a clause makes its rows under limits and deduplication.
 * The functions of match_clause are called directly, with rows and matches built by hand, so each
 * rule shows without a whole clause around it. The final test ties two routes together by
 * comparing the rows of a lone node pattern with those merged from the engine's own matches.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "match_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;
using core::pattern_matching::MatchBinding;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PatternMatch;
namespace binding = core::pattern_matching::binding;

// Six A nodes with x = 0..5; node 0 has two R edges to node 1.
class PatternRows : public MatchGraphTest {
 protected:
  PatternRows() : MatchGraphTest(typed_nodes("A", "x", int_values(6)), {{0, 1, "R", {}}, {0, 1, "R", {}}}) {}

  // Calls first_pattern_rows on the clause's first pattern. The result has two layers: the outer
  // one carries an error, and an empty inner optional means that deduplication was given up, which
  // is neither an error nor a result of zero rows. Callers must check both before they read rows.
  Outcome<std::optional<std::vector<ResultRow>>> first_rows(const ast::MatchClause& clause,
                                                            std::optional<std::uint64_t> row_limit,
                                                            const ast::Predicate* predicate,
                                                            std::optional<std::string> hint) {
    return match_clause::first_pattern_rows(executor_, {.clause = clause,
                                                        .elements = clause.patterns[0].elements,
                                                        .row_limit = row_limit,
                                                        .predicate = predicate,
                                                        .dedup_hint = std::move(hint)});
  }
};

TEST_F(PatternRows, BindingsCompatible) {
  ResultRow node5 = row_binding("n", 5);
  ResultRow node6 = row_binding("n", 6);
  ResultRow null_n;
  null_n.projected.insert("n", Value());
  ResultRow int_n;
  int_n.projected.insert("n", Value::int64(5));
  ResultRow ref_n;
  ref_n.projected.insert("n", Value::node_ref(5));
  ResultRow edge_r;
  edge_r.relationships.insert("r", EdgeBinding{1, 2, 3});
  ResultRow path_p;
  // This path has one hop and no recorded steps, so there is no chain of relationships to compare
  // it with.
  path_p.paths.insert("p", PathBinding{9, 1, {}});
  // Relationships 3 then 4, bound by a range and carried as a projected list.
  const std::vector<core::pattern_matching::PathHop> walked = {{{}, 2, 3}, {{}, 3, 4}};
  ResultRow range_r;
  range_r.paths.insert("r", PathBinding{1, 2, walked, true});
  ResultRow list_r;
  list_r.projected.insert("r", Value::list({Value::relationship({3, 1, 2, "R", {}}),
                                            Value::relationship({4, 2, 3, "R", {}})}));
  const MatchBinding chain = binding::VarPath{walked, 2, 1, 3};
  // Holds the same two relationships as the chain in the opposite order, so a comparison as sets
  // would wrongly accept it.
  const MatchBinding reversed = binding::VarPath{{walked[1], walked[0]}, 2, 1, 3};
  // A true prefix of the chain, which a comparison that stops at the shorter side would accept.
  const MatchBinding shorter = binding::VarPath{{walked[0]}, 1, 1, 2};
  const MatchBinding n5 = binding::NodeRef{5};
  // Relationship 3 again with its ends swapped. It must agree with the row's r, since the
  // relationship's index decides and not the direction it was walked in; r4 joins the same nodes
  // as the row's r but has another index.
  const MatchBinding r3 = binding::Edge{{}, 2, 1, 3};
  const MatchBinding r4 = binding::Edge{{}, 1, 2, 4};
  struct Case {
    const char* name;
    const ResultRow& row;
    std::string var;
    MatchBinding bound;
    bool agrees;
  };
  // A name the row does not hold is no conflict, while a name held as null is one. A name held as
  // a value agrees if that value refers to the same node, so reference 5 passes and integer 5
  // fails. The kind counts too: a node called n never agrees with a relationship called n.
  const Case cases[] = {
      {"same node", node5, "n", n5, true},
      {"other node", node6, "n", n5, false},
      {"projected Null", null_n, "n", n5, false},
      {"projected integer", int_n, "n", n5, false},
      {"projected node reference", ref_n, "n", n5, true},
      {"unbound name", node5, "m", n5, true},
      {"relationship named like a node", node5, "n", r3, false},
      {"same relationship, other direction", edge_r, "r", r3, true},
      {"other relationship", edge_r, "r", r4, false},
      {"variable-length against any path", path_p, "p", binding::VarPath{{}, 2, 0, 1}, true},
      {"the bound range's chain", range_r, "r", chain, true},
      {"the bound range's relationships in another order", range_r, "r", reversed, false},
      {"part of the bound range", range_r, "r", shorter, false},
      {"the projected list's chain", list_r, "r", chain, true},
      {"the projected list's relationships in another order", list_r, "r", reversed, false},
      {"part of the projected list", list_r, "r", shorter, false},
      {"a range against a projected integer", int_n, "n", chain, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_clause::bindings_compatible(c.row, {{c.var, c.bound}}), c.agrees) << c.name;
  }
  EXPECT_TRUE(match_clause::bindings_compatible(node6, {})) << "no bindings agree with every row";
}

TEST_F(PatternRows, MergeReplacesInPlaceAndPutsTheFixedPathFirst) {
  ResultRow row = row_binding("a", 1);
  row.nodes.insert("n", 2);
  PatternMatch match;
  // Here n is already in the row as 2 and must change to 3 without moving, m is new, and v is a
  // variable-length path, which belongs with the paths and not the nodes.
  match.bindings = {{"n", binding::NodeRef{3}}, {"m", binding::NodeRef{4}}, {"v", binding::VarPath{{}, 2, 3, 4}}};
  match.path = core::pattern_matching::MatchPath{3, {{fixture_key("R"), 4, 0}}};
  match_clause::merge_match_into_row(row, match, stored_.graph());
  EXPECT_EQ(rows_of({row}, {"a", "n", "m"}), std::vector<std::string>{"a=1 n=3 m=4"});
  EXPECT_EQ(row.nodes.entries[1].first, "n");
  // The row had no paths before, so these two are v and the match's own fixed path. The fixed one
  // has to come first although it is not among the bindings.
  ASSERT_EQ(row.paths.entries.size(), 2u);
  EXPECT_EQ(row.paths.entries[0].first, match_clause::kFixedPathName);
  EXPECT_EQ(path_of(row, match_clause::kFixedPathName), "3:0>4");
  // Bindings of nodes and paths go to their own stores and leave nothing among the projected
  // values.
  EXPECT_TRUE(row.projected.entries.empty());
}

// A match's node names are bound once each, the last binding of a name winning in the place
// of its first, and names of one length that differ in any byte are kept apart.
TEST_F(PatternRows, MergeBindsEachNodeNameOnceWhereItFirstCame) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint32_t>> bound;
    std::vector<std::pair<std::string, std::uint32_t>> row;
  };
  // With its suffix each name is 31 bytes long and differs from the other in the last byte alone,
  // so comparing just a leading part would merge two variables into one.
  const std::string longer = "a_variable_past_sixteen_bytes_";
  const Case cases[] = {
      {"one name twice", {{"a", 1}, {"a", 2}}, {{"a", 2}}},
      {"the last byte differs",
       {{"artist_name_1", 1}, {"artist_name_2", 2}},
       {{"artist_name_1", 1}, {"artist_name_2", 2}}},
      {"the first byte differs", {{"xb", 1}, {"yb", 2}, {"xb", 3}}, {{"xb", 3}, {"yb", 2}}},
      {"long names",
       {{longer + "x", 1}, {longer + "y", 2}, {longer + "x", 3}},
       {{longer + "x", 3}, {longer + "y", 2}}},
      {"a name and its prefix", {{"ab", 1}, {"a", 2}, {"abc", 3}}, {{"ab", 1}, {"a", 2}, {"abc", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternMatch match;
    for (const auto& [name, node] : c.bound) match.bindings.emplace_back(name, binding::NodeRef{node});
    ResultRow row;
    match_clause::merge_match_into_row(row, match, stored_.graph());
    // Compares the entries as a list, so their order counts: xb, yb, xb must give xb with 3 first
    // and yb with 2 after it.
    EXPECT_EQ(row.nodes.entries, c.row);
  }
}

// The debug text of a matcher over an empty set of values, which no property value can satisfy.
constexpr const char* kMatchesNothing = "In(MembershipSet { values: [], has_null: false, index: None })";

// Replaces a condition taken from the row, either a plain variable or a property of one, by a
// matcher on its value. A name that is missing or null, or a value without properties, must give a
// matcher that accepts nothing. Dropping the condition instead would let the pattern match each A
// node.
TEST_F(PatternRows, ResolvePatternVars) {
  const ast::MatchClause by_var = leading_match("MATCH (q:A {name: x})");
  const ast::MatchClause by_prop = leading_match("MATCH (q:A {name: m.name})");
  ResultRow none;
  ResultRow null_x;
  null_x.projected.insert("x", Value());
  ResultRow ada_x;
  ada_x.projected.insert("x", Value::string("Ada"));
  ResultRow map_m;
  map_m.projected.insert("m", Value::map(datatypes::PropMap::from_borrowed({{"name", Value::string("Ada")}})));
  ResultRow int_m;
  int_m.projected.insert("m", Value::int64(5));
  struct Case {
    const char* name;
    const ast::MatchClause& clause;
    const ResultRow& row;
    const char* matcher;
  };
  const Case cases[] = {
      {"x unprojected", by_var, none, kMatchesNothing},
      {"x Null", by_var, null_x, kMatchesNothing},
      {"x Ada", by_var, ada_x, "Equals(String(\"Ada\"))"},
      {"m a map", by_prop, map_m, "Equals(String(\"Ada\"))"},
      {"m an integer", by_prop, int_m, kMatchesNothing},
  };
  for (const Case& c : cases) {
    // Confirms that the pattern is recognised as depending on the row, without which there would
    // be nothing to resolve.
    ASSERT_TRUE(match_clause::refers_to_row(c.clause.patterns[0].elements)) << c.name;
    const auto resolved = match_clause::resolve_pattern_vars(executor_, c.clause.patterns[0].elements, c.row);
    const auto& node = std::get<NodePattern>(resolved.at(0));
    EXPECT_EQ(core::pattern_matching::debug_string(node.properties->at("name")), c.matcher) << c.name;
  }
}

TEST_F(PatternRows, FirstPatternRowsLimitsAndDedup) {
  ast::MatchClause clause = leading_match("MATCH (a:A)");
  const ast::Predicate from3 = where_predicate("a.x >= 3");
  const ast::Predicate from1 = where_predicate("a.x >= 1");
  // The limit counts rows that pass the predicate. Cutting to two rows first would leave x = 0 and
  // x = 1, both of which fail x >= 3, and the result would be empty instead of 3 and 4.
  auto limited = first_rows(clause, 2, &from3, std::nullopt);
  ASSERT_TRUE(limited.has_value() && limited->has_value());
  EXPECT_EQ(rows_of(**limited, {"a"}), (std::vector<std::string>{"a=3", "a=4"}));
  auto plain = first_rows(clause, 2, nullptr, std::nullopt);
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  EXPECT_EQ(rows_of(**plain, {"a"}), (std::vector<std::string>{"a=0", "a=1"}));
  clause.distinct_node_hint = ast::DistinctNodeHint{"a", false};
  // A limit, a predicate and a hint on the same variable come together here. The call succeeds but
  // hands back no row list, which the caller must not read as zero matches.
  auto given_up = first_rows(clause, 2, &from1, "a");
  ASSERT_TRUE(given_up.has_value()) << given_up.error();
  EXPECT_FALSE(given_up->has_value()) << "dedup given up";

  ast::MatchClause fan_out = leading_match("MATCH (a:A)-[:R]->(b)");
  fan_out.distinct_node_hint = ast::DistinctNodeHint{"a", false};
  // The dedup_hint argument is empty, so the deduplication comes from the clause's own
  // distinct_node_hint. The two parallel edges make two matches with a=0 and b=1, and one row is
  // left.
  auto distinct = first_rows(fan_out, std::nullopt, nullptr, std::nullopt);
  ASSERT_TRUE(distinct.has_value() && distinct->has_value());
  EXPECT_EQ(rows_of(**distinct, {"a", "b"}), std::vector<std::string>{"a=0 b=1"});
}

// A lone node pattern makes its rows from the engine's candidates without the engine's
// matches: each row must still bind exactly what merging the engine's match would.
TEST_F(PatternRows, LoneNodeRowsBindWhatTheEnginesMatchesBind) {
  // The unnamed (:A) must still give one row per node although it binds nothing, and the unknown
  // label must give none.
  for (const char* text : {"MATCH (a:A)", "MATCH (a:A {x: 3})", "MATCH (a)", "MATCH (:A)", "MATCH (a:Missing)"}) {
    SCOPED_TRACE(text);
    const ast::MatchClause clause = leading_match(text);
    auto rows = first_rows(clause, std::nullopt, nullptr, std::nullopt);
    ASSERT_TRUE(rows.has_value() && rows->has_value());
    // Runs the same elements through the engine with nothing bound beforehand, to have matches to
    // compare with.
    auto matches = match_clause::run_pattern(
        executor_, {.elements = clause.patterns[0].elements,
                    .prebound = core::pattern_matching::empty_bindings(),
                    .ceiling_label = "MATCH expansion"});
    ASSERT_TRUE(matches.has_value());
    // Stops the test on unequal counts, since the loop below uses one index for both lists.
    ASSERT_EQ((*rows)->size(), matches->size());
    for (std::size_t i = 0; i < matches->size(); ++i) {
      ResultRow merged;
      match_clause::merge_match_into_row(merged, (*matches)[i], executor_.graph);
      // Rows are compared by position, so the shortcut has to keep the engine's order as well as
      // its bindings.
      EXPECT_EQ((**rows)[i].nodes.entries, merged.nodes.entries) << "row " << i;
      EXPECT_TRUE((**rows)[i].paths.entries.empty() && (**rows)[i].relationships.entries.empty());
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
