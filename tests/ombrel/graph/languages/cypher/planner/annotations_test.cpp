/*
 * Runs single planner passes over parsed queries and reads back what they left on the relationship
 * patterns. Most tests turn one flag of each relationship into a letter and compare the resulting
 * string, such as "- p" for a query with two relationships. The lowering test compares whole
 * clause lists with those of a query written out by hand. Where the parser's output cannot supply
 * the starting state, a test edits the parsed query first and then calls the optimizer with every
 * other pass disabled.
 */
#include "ombrel/graph/languages/cypher/planner/annotations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

namespace pm = core::pattern_matching;

// One letter per relationship of every MATCH and OPTIONAL MATCH, space-separated: what `flag`
// says of it.
std::string relationship_flags(const ast::CypherQuery& query, char (*flag)(const pm::EdgePattern&)) {
  std::string out;
  testing::visit_match_elements<pm::EdgePattern>(query, [&](const pm::EdgePattern& edge) {
    if (!out.empty()) out += ' ';
    out += flag(edge);
  });
  return out;
}

// The two letters read in opposite directions: 'p' means the path is still recorded, so a
// successful mark shows as '-', whereas 's' below appears once the mark is set.
char path_info(const pm::EdgePattern& edge) { return edge.needs_path_info ? 'p' : '-'; }
char target_check(const pm::EdgePattern& edge) { return edge.skip_target_type_check ? 's' : '-'; }

struct FlagCase {
  const char* name;
  std::string text;
  std::string flags;
};

// The default graph is a temporary that lives until the call ends. It is empty, which is enough
// for passes that judge the query text alone; target type checks need a graph with metadata.
void expect_flags(std::string_view pass, const std::vector<FlagCase>& cases, char (*flag)(const pm::EdgePattern&),
                  const dir_graph::DirGraph& graph = dir_graph::DirGraph()) {
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relationship_flags(testing::planned_with_only(c.text, {pass}, {}, graph), flag), c.flags);
  }
}

TEST(Annotations, Lowering) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // "" when the clause list stays as written
  };
  // A fixed count of one or two hops is written out as single hops with unnamed nodes between
  // them, as long as the pattern ends up with at most two: `*1..1` beside one more hop makes two
  // and is lowered, `*2` beside one more makes three and is not. A name on the relationship or the
  // path also blocks it, since that name would have to stand for the variable-length form.
  const std::vector<Case> cases = {
      {"two hops", "MATCH (a)-[:R*2..2]->(b) RETURN a", "MATCH (a)-[:R]->()-[:R]->(b) RETURN a"},
      {"two hops written short", "MATCH (a)-[:R*2]->(b) RETURN a", "MATCH (a)-[:R]->()-[:R]->(b) RETURN a"},
      {"one hop beside another", "MATCH (a)-[:R*1..1]->(b)<-[:S]-(c) RETURN a",
       "MATCH (a)-[:R]->(b)<-[:S]-(c) RETURN a"},
      {"alternatives and properties are copied", "OPTIONAL MATCH (a)-[:R|S*2 {w: 1}]-(b) RETURN a",
       "OPTIONAL MATCH (a)-[:R|S {w: 1}]-()-[:R|S {w: 1}]-(b) RETURN a"},
      {"a named relationship", "MATCH (a)-[r:R*2]->(b) RETURN a", ""},
      {"a range", "MATCH (a)-[:R*1..3]->(b) RETURN a", ""},
      {"zero hops", "MATCH (a)-[:R*0..0]->(b) RETURN a", ""},
      {"three hops in all", "MATCH (a)-[:R*2]->(b)-[:S]->(c) RETURN a", ""},
      {"a path assignment", "MATCH p = (a)-[:R*2]->(b) RETURN p", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ast::CypherQuery query = testing::planned_with_only(c.text, {"lower_fixed_var_length_hops"});
    // An empty expectation compares the result with the query's own parse, which proves that the
    // pass left the clauses alone.
    EXPECT_EQ(ast::debug_string(query.clauses),
              ast::debug_string(testing::parsed_query(c.expected.empty() ? c.text : c.expected).clauses));
  }
}

// A lowered hop records its path again and has its target checked again, whatever the
// relationship it copies said.
TEST(Annotations, LoweredHopsResetTheirFlags) {
  ast::CypherQuery query = testing::parsed_query("MATCH (a)-[:R*2]->(b) RETURN a");
  // Pattern elements alternate between nodes and relationships, so element 1 is the relationship
  // between a and b.
  auto& edge = std::get<pm::EdgePattern>(std::get<ast::MatchClause>(query.clauses[0].form).patterns[0].elements[1]);
  // Both flags are set against the values expected below, so hops that merely copied the
  // relationship would show "- -" and "s s".
  edge.needs_path_info = false;
  edge.skip_target_type_check = true;
  optimize_with_disabled(query, dir_graph::DirGraph(), {}, testing::all_passes_but({"lower_fixed_var_length_hops"}));
  EXPECT_EQ(relationship_flags(query, path_info), "p p");
  EXPECT_EQ(relationship_flags(query, target_check), "- -");
}

TEST(Annotations, FastVarLengthPaths) {
  // Recording paths can be dropped only when the number of paths to a node cannot alter the
  // result. DISTINCT, min, max and count(DISTINCT) ignore repeats; count, sum and collect do not,
  // and a LIMIT counts rows before a later DISTINCT removes them. The path is also needed when
  // another relationship of the same pattern could be the same one, as with a shared type or no
  // type, because a MATCH may not use one relationship twice. The lower bound must be zero or one.
  expect_flags("mark_fast_var_length_paths",
               {
                   {"count DISTINCT", "MATCH (a)-[:KNOWS*1..3]->(b) RETURN count(DISTINCT b)", "-"},
                   {"count without DISTINCT", "MATCH (a)-[:KNOWS*1..3]->(b) RETURN count(b)", "p"},
                   {"DISTINCT with min", "MATCH (a)-[:KNOWS*1..3]->(b) RETURN DISTINCT b, min(a.x)", "-"},
                   {"DISTINCT with sum", "MATCH (a)-[:KNOWS*1..3]->(b) RETURN DISTINCT b, sum(a.x)", "p"},
                   {"a plain projection", "MATCH (a)-[:KNOWS*1..3]->(b) RETURN b", "p"},
                   {"max without DISTINCT", "MATCH (a)-[:R*0..3]->(b) RETURN max(b.x)", "-"},
                   {"collect without DISTINCT", "MATCH (a)-[:R*]->(b) RETURN collect(b)", "p"},
                   {"WITH DISTINCT after ORDER BY and WHERE",
                    "MATCH (a)-[:R*1..3]->(b) WHERE b.x > 1 WITH DISTINCT b ORDER BY b.x RETURN b", "-"},
                   {"a later MATCH is passed over", "MATCH (a)-[:R*1..3]->(b) MATCH (b)-[:S]->(c) RETURN DISTINCT c",
                    "- p"},
                   {"a WITH passing every row on decides",
                    "MATCH (a)-[:R*1..3]->(b) WITH b LIMIT 3 RETURN DISTINCT b", "p"},
                   {"a minimum of two", "MATCH (a)-[:R*2..4]->(b) RETURN DISTINCT b", "p"},
                   {"a named relationship", "MATCH (a)-[r:R*1..3]->(b) RETURN DISTINCT b", "p"},
                   {"a shared type", "MATCH (a)-[:R*]->(b)-[:R]->(c) RETURN DISTINCT c", "p p"},
                   {"distinct types", "MATCH (a)-[:R*]->(b)-[:S]->(c) RETURN DISTINCT c", "- p"},
                   {"an untyped neighbour", "MATCH (a)-[:R*]->(b)-->(c) RETURN DISTINCT c", "p p"},
                   {"one untyped relationship alone", "MATCH (a)-[*1..2]->(b) RETURN DISTINCT b", "-"},
                   {"a path assignment", "MATCH p = (a)-[:R*1..3]->(b) RETURN DISTINCT b", "p"},
               },
               path_info);
}

// A LIMIT directly after the MATCH counts rows before the DISTINCT: fewer paths, fewer rows.
TEST(Annotations, LimitAfterTheMatchBlocksFastPaths) {
  ast::CypherQuery query = testing::parsed_query("MATCH (a)-[:R*1..3]->(b) RETURN DISTINCT b");
  const ast::Expression three{ast::Expression::Literal{datatypes::Value::int64(3)}};
  // Puts the LIMIT between MATCH and RETURN, so the clauses run Match, Limit, Return.
  query.clauses.insert(query.clauses.begin() + 1, ast::Clause{ast::LimitClause{three}});
  optimize_with_disabled(query, dir_graph::DirGraph(), {}, testing::all_passes_but({"mark_fast_var_length_paths"}));
  EXPECT_EQ(relationship_flags(query, path_info), "p");
}

// The reference points into the query, which must outlive it. The WHERE has to be the second
// clause and EXISTS its whole predicate; anything else throws.
const std::vector<pm::Pattern>& where_exists_patterns(const ast::CypherQuery& query) {
  return std::get<ast::Predicate::Exists>(std::get<ast::WhereClause>(query.clauses.at(1).form).predicate.kind).patterns;
}

TEST(Annotations, ExistsPatternsAreMarkedInAnyWhere) {
  // RETURN has no DISTINCT here, so the mark comes from EXISTS itself: it asks whether a path
  // exists, and one is as good as many.
  const ast::CypherQuery query = testing::planned_with_only(
      "MATCH (n) WHERE EXISTS { (n)-[:R*1..2]->(m) } RETURN n", {"mark_fast_var_length_paths"});
  const auto& edge = std::get<pm::EdgePattern>(where_exists_patterns(query).at(0).elements.at(1));
  EXPECT_FALSE(edge.needs_path_info);
  // A COUNT subquery counts paths: each one still matters.
  const ast::CypherQuery counted = testing::planned_with_only("MATCH (n) RETURN COUNT { (n)-[:R*1..2]->(m) } AS c",
                                                              {"mark_fast_var_length_paths"});
  const auto& ret = std::get<ast::ReturnClause>(counted.clauses.at(1).form);
  const auto& sub = std::get<ast::Expression::CountSubquery>(ret.items.at(0).expression.kind);
  EXPECT_TRUE(std::get<pm::EdgePattern>(sub.patterns.at(0).elements.at(1)).needs_path_info);
}

TEST(Annotations, DisjointFixedTrails) {
  // When all relationships of a pattern have a fixed length and no type in common, none can be
  // matched twice, so no path is needed to rule that out. `R|S` beside `S` fails because both may
  // match one S relationship, and an untyped relationship may match anything. Relationships spread
  // over comma patterns keep their flags even with distinct types.
  expect_flags("mark_disjoint_fixed_trails",
               {
                   {"two distinct types", "MATCH (a)-[:R]->(b)-[:S]->(c) RETURN a", "- -"},
                   {"OPTIONAL MATCH", "OPTIONAL MATCH (a)-[:R]->(b)<-[:S]-(c) RETURN a", "- -"},
                   {"one type twice", "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN a", "p p"},
                   {"an alternative repeating a type", "MATCH (a)-[:R|S]->(b)-[:S]->(c) RETURN a", "p p"},
                   {"an untyped relationship", "MATCH (a)-[:R]->(b)-->(c) RETURN a", "p p"},
                   {"a variable length", "MATCH (a)-[:R*1..2]->(b)-[:S]->(c) RETURN a", "p p"},
                   {"two comma patterns", "MATCH (a)-[:R]->(b), (b)-[:S]->(c) RETURN a", "p p"},
                   {"a path assignment", "MATCH p = (a)-[:R]->(b)-[:S]->(c) RETURN p", "p p"},
               },
               path_info);
}

TEST(Annotations, TargetTypeChecks) {
  dir_graph::DirGraph graph;
  // Writes straight into the graph's metadata, without any nodes or relationships. DRIVES gets no
  // entry, and RENTS has no source types.
  auto& types = *graph.connection_type_metadata;
  types["OWNS"].source_types = {"Person"};
  types["OWNS"].target_types = {"Car"};
  types["RENTS"].target_types = {"Car"};
  types["SAILS"].target_types = {"Car", "Boat"};
  // The label check is redundant only if every allowed type leads to that one label. OWNS ends at
  // Car alone, so `:Car` may be skipped; SAILS may also end at Boat, so it may not. An incoming
  // arrow reads the source types instead, and an undirected one could arrive at either end. With
  // alternatives, one type lacking metadata is enough to keep the check.
  expect_flags("mark_skip_target_type_check",
               {
                   {"one target type", "MATCH (p)-[:OWNS]->(c:Car) RETURN c", "s"},
                   {"another label", "MATCH (p)-[:OWNS]->(c:Boat) RETURN c", "-"},
                   {"incoming reaches the source type", "MATCH (c:Car)<-[:OWNS]-(p:Person) RETURN c", "s"},
                   {"two target types", "MATCH (p)-[:SAILS]->(c:Car) RETURN c", "-"},
                   {"undirected", "MATCH (p)-[:OWNS]-(c:Car) RETURN c", "-"},
                   {"a second label", "MATCH (p)-[:OWNS]->(c:Car:Red) RETURN c", "-"},
                   {"alternative labels", "MATCH (p)-[:OWNS]->(c:Car|Boat) RETURN c", "-"},
                   {"alternative types all implying it", "MATCH (p)-[:OWNS|RENTS]->(c:Car) RETURN c", "s"},
                   {"an alternative without metadata", "MATCH (p)-[:OWNS|DRIVES]->(c:Car) RETURN c", "-"},
                   {"untyped", "MATCH (p)-->(c:Car) RETURN c", "-"},
                   {"only the node after counts", "MATCH (c:Car)-[:OWNS]->(p) RETURN c", "-"},
                   {"a path assignment does not matter", "MATCH q = (p)-[:OWNS]->(c:Car) RETURN q", "s"},
               },
               target_check, graph);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
