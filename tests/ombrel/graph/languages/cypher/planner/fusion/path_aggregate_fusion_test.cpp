/*
 * Checks which aggregations over a path collapse into one FusedPathAggregate clause and which keep
 * their Match and Return. Only the sequence of clause names is compared, so the tests pin the
 * decision to fuse and not the contents of the fused clause. The first test runs the fusion pass
 * alone on path counts; the second adds the pass that joins patterns sharing a node and looks at
 * folds such as sum and max.
 */
#include <gtest/gtest.h>

#include <string>

#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using testing::planned_with_only;

// The clause forms of the planned query, joined by " ".
std::string clause_forms(const ast::CypherQuery& query) {
  std::string out;
  for (const ast::Clause& clause : query.clauses) {
    // The debug text starts with the clause's name, and the part from the first parenthesis on is
    // dropped, so FusedPathAggregate appears without its fields.
    const std::string text = ast::debug_string(clause);
    if (!out.empty()) out += " ";
    out += text.substr(0, text.find('('));
  }
  return out;
}

// The path fusion takes paths of two to four plain hops grouped by an end node with path counts
// and node inequalities; anything the walk from the group node would not test stays unfused.
TEST(PathAggregateFusion, FusesPathCountsGroupedByAnEndAndNothingElse) {
  struct Case {
    const char* query;
    const char* plan;
  };
  // In the first case g, t, u and back to g make three hops. An absorbed inequality shows as a
  // missing Where, while ORDER BY remains a clause of its own. The group node may be the last one,
  // as in the third case. One hop and five hops fall outside the range. An OR, a test on u.x, a
  // property map on an inner node or edge, a variable-length hop, a repeated relationship
  // variable, count(r) or a second pattern each stop the fusion.
  const Case cases[] = {
      {"MATCH (g:G)<-[:IN]-(t:T)-[:SIM]->(u:T)-[:IN]->(g) WHERE u <> t "
       "RETURN g.name AS genre, count(*) AS links, count(DISTINCT u) AS tracks ORDER BY genre",
       "FusedPathAggregate OrderBy"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]-(u)-[:IN]->(g) RETURN g, count(u)", "FusedPathAggregate"},
      {"MATCH (t:T)-[:SIM]->(u)-[:IN]->(g:G) RETURN g.name, g.rank, count(DISTINCT t)", "FusedPathAggregate"},
      {"MATCH (g {kind: 1})<-[:IN]-(t)-[:SIM]->(u)-[:SIM]->(v)-[r:IN]->(g) WHERE t <> v AND u <> t "
       "RETURN g.name, count(*)",
       "FusedPathAggregate"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u)-[:IN]->(g) WHERE u.x > 1 RETURN g.name, count(*)", "Match Where Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u)-[:IN]->(g) WHERE u <> t OR u = t RETURN g.name, count(*)",
       "Match Where Return"},
      {"MATCH (g:G)<-[:IN]-(t {x: 1})-[:SIM]->(u)-[:IN]->(g) RETURN g.name, count(*)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u)-[:IN]->(g) RETURN t.name, count(*)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[r:SIM]->(u)-[:IN]->(g) RETURN g.name, count(r)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM*1..2]->(u)-[:IN]->(g) RETURN g.name, count(*)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM {w: 1}]->(u)-[:IN]->(g) RETURN g.name, count(*)", "Match Return"},
      {"MATCH (g:G)<-[r:IN]-(t)-[r]->(g) RETURN g.name, count(*)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u)-[:IN]->(g) RETURN g.name, count(*) + 1", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u)-[:IN]->(g) RETURN DISTINCT g.name, count(*)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u)-[:IN]->(g) RETURN g.name", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t) RETURN g.name, count(*)", "Match Return"},
      {"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(d)-[:R]->(e)-[:R]->(a) RETURN a.name, count(*)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u), (x) RETURN g.name, count(*)", "Match Return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // With the fusion pass as the only one enabled, a refused case must come back with its clauses
    // exactly as parsed.
    EXPECT_EQ(clause_forms(planned_with_only(c.query, {"fuse_path_aggregate"})), c.plan);
  }
}

// Folds of one node property each, without DISTINCT, fuse where only the pattern's first node
// tests properties, since they are walked from it; other folds and tests stay unfused.
TEST(PathAggregateFusion, FusesFoldsOfNodePropertiesWalkedFromTheFirstNode) {
  struct Case {
    const char* query;
    const char* plan;
  };
  // The first two cases spread the path over two patterns or two MATCH clauses that share t;
  // joined, they form one path of two hops with t in the middle. The cases with g:G {x: 1} at the
  // far end form a pair: max(u.x) is refused, but count(*) on the same pattern fuses, so the limit
  // concerns folds and not the property test as such. The same test on the first node does no
  // harm. collect, stDev, DISTINCT, edge properties and arithmetic in or around a fold stay
  // unfused.
  const Case cases[] = {
      {"MATCH (t)-[:IN_KEY]->(k:Key), (t)-[:ON_ALBUM]->(al:Album) RETURN k.camelot AS key, count(*) AS tracks, "
       "max(al.year) AS latest ORDER BY key",
       "FusedPathAggregate OrderBy"},
      {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) MATCH (t)-[:IN_KEY]->(k:Key) RETURN k.camelot AS key, count(*) AS n, "
       "avg(t.energy) AS energy ORDER BY key",
       "FusedPathAggregate OrderBy"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u)-[:IN]->(g) RETURN g.name, sum(u.x), min(t.y), count(g.z)",
       "FusedPathAggregate"},
      {"MATCH (t:T {x: 1})-[:SIM]->(u)-[:IN]->(g:G) RETURN g, avg(u.x)", "FusedPathAggregate"},
      {"MATCH (g:G {x: 1})<-[:IN]-(t)-[:SIM]->(u) RETURN g.name, max(u.x)", "FusedPathAggregate"},
      {"MATCH (t)-[:SIM]->(u)-[:IN]->(g:G {x: 1}) RETURN g.name, max(u.x)", "Match Return"},
      {"MATCH (t)-[:SIM]->(u)-[:IN]->(g:G {x: 1}) RETURN g.name, count(*)", "FusedPathAggregate"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u {x: 1}) RETURN g.name, max(u.x)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u) RETURN g.name, sum(DISTINCT u.x)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u) RETURN g.name, sum(u.x), count(DISTINCT u)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[r:SIM]->(u) RETURN g.name, sum(r.w)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u) RETURN g.name, sum(u.x + 1)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u) RETURN g.name, collect(u.x)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u) RETURN g.name, stDev(u.x)", "Match Return"},
      {"MATCH (g:G)<-[:IN]-(t)-[:SIM]->(u) RETURN g.name, sum(u.x) + 1", "Match Return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Both passes are needed: without the join the first two cases would still be separate
    // patterns, which the fusion does not take.
    EXPECT_EQ(clause_forms(planned_with_only(c.query, {"join_patterns_on_shared_nodes", "fuse_path_aggregate"})),
              c.plan);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
