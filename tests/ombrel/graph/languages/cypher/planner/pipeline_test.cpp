/*
 * Checks the planner's pass table, the disabling of passes by name, the tags recorded for EXPLAIN
 * queries and the marking of lazy RETURN clauses. Most tests run optimize_with_disabled over an
 * empty graph and use one rewrite as their probe, the folding of n.x = 1 OR n.x = 2 into n.x IN
 * [1, 2]. Plans are compared as rendered clause text, against either the parsed query or the plan
 * of the same query written with the IN list. The lazy marking is tested apart from the pipeline,
 * on clauses straight from the parser.
 */
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using Tags = std::vector<std::string>;

// A planned query with its rendered clauses, since some tests look at the optimizer tags and
// others at the text.
struct Optimised {
  ast::CypherQuery query;
  std::string rendered;
};

Optimised optimised(const std::string& text, const DisabledPasses& disabled = empty_disabled_set()) {
  ast::CypherQuery query = testing::parsed_query(text);
  const dir_graph::DirGraph graph;
  const QueryParams params;
  optimize_with_disabled(query, graph, params, disabled);
  // Rendered into a local first: the braces below are evaluated left to right, so rendering there
  // would read `query` after it was moved from.
  std::string rendered = ast::debug_string(query.clauses);
  return {std::move(query), std::move(rendered)};
}

// The text parsed and rendered with no pass run, which is the expected result when nothing may
// change.
std::string rendered_clauses(const std::string& text) { return ast::debug_string(testing::parsed_query(text).clauses); }

TEST(Pipeline, TableHoldsTheFortyOneNamesInOrder) {
  const auto table = pass_table();
  // An assertion that ends the test, because the indexing below reaches entry 40 and would run
  // past the end of a shorter table.
  ASSERT_EQ(table.size(), 41u);
  std::set<std::string_view> names;
  for (const PassEntry& entry : table) names.insert(entry.name);
  EXPECT_EQ(names.size(), 41u) << "names are unique";
  EXPECT_EQ(table[0].name, "optimize_nested_queries");
  // The pushdown stands on both sides of fold_or_to_in, so that an IN list made by the fold can
  // still move into the pattern. The two entries have different names, so each run can be disabled
  // separately.
  EXPECT_EQ(table[4].name, "push_where_into_match.1");
  EXPECT_EQ(table[5].name, "fold_or_to_in");
  EXPECT_EQ(table[6].name, "push_where_into_match.2");
  EXPECT_EQ(table[7].name, "anchor_element_id");
  EXPECT_EQ(table[13].name, "join_patterns_on_shared_nodes");
  EXPECT_EQ(table[14].name, "desugar_multi_match_return_aggregate");
  EXPECT_EQ(table[20].name, "widen_limit_over_skip");
  EXPECT_EQ(table[40].name, "mark_skip_target_type_check");
  EXPECT_EQ(table[4].run, table[6].run) << "both pushdown runs share one pass";
  // Unknown names in a disabled set are accepted silently, so this lookup is what reveals a
  // misspelt entry in the list.
  for (const std::string& fusion : seed_ignoring_fusion_passes()) {
    EXPECT_TRUE(names.contains(fusion)) << fusion;
  }
  EXPECT_EQ(seed_ignoring_fusion_passes().size(), 10u);
  EXPECT_TRUE(empty_disabled_set().empty());
}

TEST(Pipeline, Table) {
  const std::string text = "MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n";
  const std::string folded_text = "MATCH (n) WHERE n.x IN [1, 2] RETURN n";
  struct Case {
    const char* name;
    DisabledPasses disabled;
    // False means the clauses must equal the parsed ones, so with the fold off no other enabled
    // pass may change this query either.
    bool folds;
  };
  const std::vector<Case> cases = {
      {"nothing disabled", {}, true},
      {"the fold disabled", {"fold_or_to_in"}, false},
      {"an unknown name", {"fold_or_to_IN", "no_such_pass"}, true},
      {"a pushdown name without its run number", {"push_where_into_match"}, true},
      {"other passes disabled", {"anchor_element_id", "push_where_into_match.1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Optimised result = optimised(text, c.disabled);
    // Folded: the plan of the query written with the IN list under the same disabled set.
    EXPECT_EQ(result.rendered, c.folds ? optimised(folded_text, c.disabled).rendered : rendered_clauses(text));
    EXPECT_EQ(result.query.optimizer_tags, Tags{}) << "only EXPLAIN records tags";
  }
}

// Tags name the passes that changed the query, not those that ran, and follow table order. For the
// plain OR query the first pushdown leaves the OR alone, the fold turns it into n.x IN [1, 2] and
// the second pushdown moves that, so the last two are recorded.
TEST(Pipeline, ExplainRecordsThePassesThatChangedThePlan) {
  struct Case {
    std::string text;
    DisabledPasses disabled;
    Tags tags;
  };
  // A change inside a later UNION arm or a CALL body shows up as optimize_nested_queries alone,
  // without the names of the inner passes. When both arms hold an OR, the first arm adds its own
  // two tags after that one.
  const std::vector<Case> cases = {
      {"EXPLAIN MATCH (n) RETURN n", {}, {}},
      {"EXPLAIN MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n", {}, {"fold_or_to_in", "push_where_into_match.2"}},
      {"EXPLAIN MATCH (n) WHERE elementId(n) = '4' AND (n.x = 1 OR n.x = 2) RETURN n", {},
       {"fold_or_to_in", "push_where_into_match.2", "anchor_element_id"}},
      {"EXPLAIN MATCH (n) WHERE elementId(n) = '4' AND (n.x = 1 OR n.x = 2) RETURN n", {"fold_or_to_in"},
       {"anchor_element_id"}},
      {"EXPLAIN MATCH (n) RETURN n UNION MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n", {},
       {"optimize_nested_queries"}},
      {"EXPLAIN MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n UNION MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n", {},
       {"optimize_nested_queries", "fold_or_to_in", "push_where_into_match.2"}},
      {"EXPLAIN MATCH (a) CALL { WITH a MATCH (b) WHERE b.x = 1 OR b.x = 2 RETURN b } RETURN b", {},
       {"optimize_nested_queries"}},
      {"EXPLAIN MATCH (a) CALL { WITH a MATCH (a)-->(b) WHERE b.x = 1 OR b.x = 2 RETURN b } RETURN b",
       {"fold_or_to_in"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(optimised(c.text, c.disabled).query.optimizer_tags, c.tags);
  }
}

TEST(Pipeline, NestedQueriesAreOptimisedWithTheCallersDisabledSet) {
  // The first arm has nothing to rewrite, so a difference between the plans can only come from the
  // second arm. With fold_or_to_in disabled the whole text must stay as parsed, which shows that
  // the set reaches that arm.
  const std::string union_text = "MATCH (n) RETURN n UNION MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n";
  EXPECT_EQ(optimised(union_text).rendered,
            optimised("MATCH (n) RETURN n UNION MATCH (n) WHERE n.x IN [1, 2] RETURN n").rendered);
  EXPECT_EQ(optimised(union_text, {"fold_or_to_in"}).rendered, rendered_clauses(union_text));
  const std::string call_text = "MATCH (a) CALL { WITH a MATCH (a)-->(b) WHERE b.x = 1 OR b.x = 2 RETURN b } RETURN b";
  EXPECT_EQ(optimised(call_text).rendered,
            optimised("MATCH (a) CALL { WITH a MATCH (a)-->(b) WHERE b.x IN [1, 2] RETURN b } RETURN b").rendered)
      << "a body starting from an import still runs every other pass";
}

// The second run starts from a plan already folded and pushed. Its empty tag list shows that a run
// discards earlier tags instead of appending, and that the passes find nothing to change in their
// own output.
TEST(Pipeline, EachRunKeepsOnlyItsOwnTags) {
  ast::CypherQuery query = testing::parsed_query("EXPLAIN MATCH (n) WHERE n.x = 1 OR n.x = 2 RETURN n");
  const dir_graph::DirGraph graph;
  const QueryParams params;
  optimize_with_disabled(query, graph, params, empty_disabled_set());
  EXPECT_EQ(query.optimizer_tags, (Tags{"fold_or_to_in", "push_where_into_match.2"}));
  optimize_with_disabled(query, graph, params, empty_disabled_set());
  EXPECT_EQ(query.optimizer_tags, Tags{}) << "the second run changed nothing";
}

// The first RETURN of the clause list, after marking.
bool marked_lazy(std::vector<ast::Clause> clauses) {
  // `clauses` is the function's own copy, so the caller's list stays unmarked.
  mark_lazy_eligibility(clauses);
  for (const ast::Clause& clause : clauses) {
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) return ret->lazy_eligible;
  }
  return false;
}

TEST(Pipeline, LazyMarking) {
  struct Case {
    std::string text;
    bool lazy;
  };
  // The accepted shape is MATCH or OPTIONAL MATCH followed directly by a RETURN of plain property
  // reads; aliases, SKIP and LIMIT do not matter. A whole node or a computed item such as n.year +
  // 1 refuses it, as do DISTINCT, ORDER BY, UNION, a WHERE and the writing clauses.
  const std::vector<Case> cases = {
      {"MATCH (n:Track) RETURN n.title, n.year AS y SKIP 5 LIMIT 10", true},
      {"MATCH (n:Track), (m) RETURN n.title", true},
      {"OPTIONAL MATCH (n:Track) RETURN n.title", true},
      {"MATCH (n:Track) RETURN n", false},
      {"MATCH (n:Track) RETURN DISTINCT n.title", false},
      {"MATCH (n:Track) RETURN n.title ORDER BY n.title", false},
      {"MATCH (n:Track) RETURN n.title, n.year + 1 AS y", false},
      {"MATCH (n:Track) WITH n RETURN n.title", false},
      {"MATCH (n:Track) RETURN n.title UNION MATCH (n:Track) RETURN n.title", false},
      {"MATCH (n:Track) WHERE n.year > 2000 RETURN n.title", false},
      {"OPTIONAL MATCH (n:Track) WHERE n.year > 2000 RETURN n.title", false},
      {"UNWIND [1] AS x MATCH (n) RETURN n.title", false},
      {"CREATE (n:Track) RETURN n.title", false},
      {"MATCH (n:Track) SET n.x = 1 RETURN n.title", false},
      {"MATCH (n:Track) REMOVE n.x RETURN n.title", false},
      {"MERGE (n:Track {id: 1}) RETURN n.title", false},
      {"MATCH (n:Track) DELETE n RETURN n.title", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(marked_lazy(testing::parsed_query(c.text).clauses), c.lazy);
  }
  std::vector<ast::Clause> two_returns = testing::parsed_query("MATCH (n:Track) RETURN n.title").clauses;
  // Appends a copy of the RETURN, giving MATCH, RETURN, RETURN. The argument refers into the
  // vector being grown, which std::vector must handle even when it reallocates.
  two_returns.push_back(two_returns.back());
  EXPECT_FALSE(marked_lazy(two_returns)) << "a second RETURN";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
