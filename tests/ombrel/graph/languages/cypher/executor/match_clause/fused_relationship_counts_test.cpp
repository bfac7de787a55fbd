/*
 * Runs each query of a table through the session twice, with all planner passes and with the two
 * fusing passes switched off, and expects the same rows. The query is also planned separately, so
 * that a case fails when the planner stops choosing the expected form even though the rows still
 * agree. The suite is repeated for six kinds of storage, and each test instance builds the same
 * small graph in its own. The graph mixes numbers, text and missing values in `w`, so that
 * comparisons yielding Null take part in the filters and CASE branches.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

// The fused counts over one relationship (the relationship pass of a count, CASE bands, the
// ordered cut of property groups) against the rows of the clauses they stand for.
namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// A nodes 0 to 5 and B nodes 6 to 11, each w = i % 3 (B 11 has none); R and S relationships
// from A to B, among the A nodes and back from B to A, each w = e % 4 except every seventh,
// which has none, and every eleventh, whose w is the text "1"; a self-loop R on A 0.
StoredGraph banded_graph(StoredAs storage) {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < 12; ++i) {
    FixtureNode node{i < 6 ? "A" : "B", Value::int64(i), Value::string(fmt::format("n{}", i)), {}};
    // Node 11 is left without w, so `b.w > 0` is Null for it and a WHERE drops its matches.
    if (i != 11) node.properties.emplace_back("w", Value::int64(i % 3));
    nodes.push_back(std::move(node));
  }
  std::vector<FixtureEdge> edges;
  for (std::uint32_t e = 0; e < 60; ++e) {
    const std::uint32_t source = e % 6;
    // As 7 leaves remainder 1 when divided by 6, (e * 7) % 6 equals e % 6, and every fifth
    // relationship joins an A node to itself: e = 10 runs from 4 to 4. The others go to one B node
    // per source, for example e = 1 from 1 to 11 and e = 2 from 2 to 10.
    const std::uint32_t target = e % 5 == 0 ? (e * 7) % 6 : 6 + (e * 5) % 6;
    // Multiples of 3 become S, so S relationships start at nodes 0 and 3, while the R ones of this
    // loop start at 1, 2, 4 and 5.
    FixtureEdge edge{source, target, e % 3 == 0 ? "S" : "R", {}};
    // Tested before the seventh rule, so e = 0, which fits both, gets the text "1". The text is
    // there to show that a comparison with a number does not treat it as 1.
    if (e % 11 == 0) {
      edge.properties.emplace_back("w", Value::string("1"));
    } else if (e % 7 != 0) {
      edge.properties.emplace_back("w", Value::int64(e % 4));
    }
    // Turns around e = 4, 13, 22 and so on up to 58. Each of these leaves remainder 1 when divided
    // by 3, so the relationships from B back to A are of type R; e = 40 is a self-loop and stays
    // as it is.
    if (e % 9 == 4) std::swap(edge.source, edge.target);
    edges.push_back(std::move(edge));
  }
  edges.push_back({0, 0, "R", {{"w", Value::int64(1)}}});
  return StoredGraph(storage, nodes, edges, [](DirGraph& graph) {
    index_node_types(graph);
    EXPECT_TRUE(graph.ensure_disk_edges_built());
  });
}

// Count is a fused count with neither bands nor an ordered cut, Bands and Cut name the part that
// must be present, and Unbanded covers whatever planned_as finds without bands, fused or not.
enum class Plan { Count, Bands, Cut, Unbanded };

struct RelationshipCountCase {
  const char* query;
  Plan plan;  // what the planner makes of it
  // Set when the query has an ORDER BY; the rows are then compared in their order and not sorted
  // first.
  bool ordered = false;
};

// The Bands cases have CASE branches that test the relationship alone and give literals of one
// type or null; two branches with the same literal, as 'even' here, share a group. A relationship
// without w meets no `r.w < 1` or `r.w < 2` and so falls to the ELSE. The Unbanded cases each step
// outside that form, for example with IS NULL, mixed result types, a test on a node or a pattern
// without direction. In the Cut cases the sort keys settle every tie, so LIMIT leaves no choice
// between rows.
const RelationshipCountCase kRelationshipCountCases[] = {
    {"MATCH (a:A)-[r:R]->(b:B) WHERE r.w > 0 AND b.w > 0 RETURN count(*) AS n", Plan::Count},
    {"MATCH (a)-[r:R]->(b) WHERE r.w <> 2 RETURN count(*) AS n", Plan::Count},
    {"MATCH (a:B)<-[r:S]-(b) WHERE r.w >= 1 RETURN count(r) AS n", Plan::Count},
    {"MATCH (a:A)-[r:R]->(b) RETURN CASE WHEN r.w < 1 THEN 'low' WHEN r.w < 2 THEN 'mid' ELSE 'high' END AS band, "
     "count(*) AS n ORDER BY band",
     Plan::Bands, true},
    {"MATCH (a)-[r:S]->(b:B) RETURN CASE WHEN r.w = 0 THEN 0 WHEN r.w = 2 THEN 2 END AS band, count(r) AS n",
     Plan::Bands},
    {"MATCH (a:B)<-[r:R]-(b) RETURN count(*) AS n, CASE WHEN r.w > 0 THEN true ELSE false END AS positive, count(b) AS m",
     Plan::Bands},
    {"MATCH (a)-[r:R]->(b) RETURN CASE WHEN r.w = 0 THEN 'even' WHEN r.w = 1 THEN 'odd' WHEN r.w = 2 THEN 'even' "
     "END AS parity, count(*) AS n",
     Plan::Bands},
    {"MATCH (a)-[r:R]->(b) RETURN CASE WHEN r.w = 1 OR type(r) = 'S' THEN null ELSE 'x' END AS band, count(*) AS n",
     Plan::Bands},
    {"MATCH (a:A)-[r:R]->(b) WHERE r.w <> 1 AND b.w > 0 RETURN CASE WHEN NOT r.w < 2 THEN 'far' ELSE 'near' END AS band, "
     "count(*) AS n",
     Plan::Bands},
    {"MATCH (a:A)-[r:S]->(b) RETURN CASE WHEN r.w IS NULL THEN 'none' WHEN r.w = 3 THEN 'three' END AS band, "
     "count(*) AS n",
     Plan::Unbanded},
    {"MATCH (a)-[r:R]->(b) RETURN CASE WHEN r.w = 0 THEN 1 ELSE 'other' END AS band, count(*) AS n", Plan::Unbanded},
    {"MATCH (a)-[r:R]->(b) RETURN CASE WHEN r.w > a.w THEN 'up' ELSE 'down' END AS band, count(*) AS n",
     Plan::Unbanded},
    {"MATCH (a)-[r:R]->(b) RETURN CASE WHEN b.w > 0 THEN 'up' ELSE 'down' END AS band, count(*) AS n",
     Plan::Unbanded},
    {"MATCH (a)-[r:R]-(b) RETURN CASE WHEN r.w < 2 THEN 'low' ELSE 'high' END AS band, count(*) AS n",
     Plan::Unbanded},
    {"MATCH (a)-[r:R]->(b) RETURN CASE WHEN r.w < 2 THEN r.w ELSE 5 END AS band, count(*) AS n", Plan::Unbanded},
    {"MATCH (t:B)<-[:R]-(:A) RETURN t.w AS w, count(*) AS n ORDER BY n DESC, w LIMIT 2", Plan::Cut, true},
    {"MATCH (t:B)<-[:R]-(:A) RETURN t.w AS w, count(*) AS n ORDER BY w DESC LIMIT 2", Plan::Cut, true},
    {"MATCH (t:B)<-[:R]-(:A) RETURN t.w AS w, t.id AS id, count(*) AS n ORDER BY n, w DESC, id LIMIT 3", Plan::Cut,
     true},
    {"MATCH (t)<-[:S]-(u) RETURN count(*) AS n, t.w ORDER BY n DESC, t.w LIMIT 1", Plan::Cut, true},
};

bool planned_as(const ast::CypherQuery& query, Plan plan) {
  // Null when the first planned clause is of another kind, which counts as a mismatch for each
  // plan but Unbanded.
  const auto* fused = std::get_if<ast::FusedMatchReturnAggregate>(&query.clauses.front().form);
  switch (plan) {
    case Plan::Count: return fused != nullptr && !fused->bands && !fused->ordered_cut;
    case Plan::Bands: return fused != nullptr && fused->bands.has_value();
    case Plan::Cut: return fused != nullptr && fused->ordered_cut.has_value();
    case Plan::Unbanded: return fused == nullptr || !fused->bands;
  }
  return false;
}

class FusedRelationshipCounts : public ::testing::TestWithParam<StoredAs> {
 protected:
  std::expected<std::vector<std::string>, std::string> rows(const RelationshipCountCase& c, bool fuse) {
    // Static because the options keep a pointer to the set. Both passes are switched off together,
    // so the reference run cannot be fused by one of them.
    static const planner::DisabledPasses kUnfused = {"fuse_relationship_bands", "fuse_match_return_aggregate"};
    session::ExecuteOptions options;
    if (!fuse) options.disabled_passes = &kUnfused;
    // The session gets the query text and plans it anew; the query planned in the test body is
    // used for planned_as alone.
    auto outcome = session::execute_read(stored_.graph(), c.query, options);
    if (!outcome) return std::unexpected(outcome.error().message());
    std::vector<std::string> lines;
    for (const auto& row : outcome->result.rows) {
      std::string line;
      for (const Value& value : row) line += datatypes::debug_string(value) + " ";
      lines.push_back(std::move(line));
    }
    // Without an ORDER BY the order of the rows is not part of the result, so it must not decide
    // the comparison.
    if (!c.ordered) std::ranges::sort(lines);
    return lines;
  }

  // GetParam() can be used in a member initializer, because GoogleTest sets the parameter before
  // it constructs the fixture.
  StoredGraph stored_ = banded_graph(GetParam());
};

TEST_P(FusedRelationshipCounts, GiveTheRowsOfTheClausesTheyStandFor) {
  const QueryParams params;
  for (const RelationshipCountCase& c : kRelationshipCountCases) {
    SCOPED_TRACE(c.query);
    ast::CypherQuery planned = cypher::testing::parsed_query(c.query);
    // The empty set of disabled passes gives the planner its full set, the same condition under
    // which rows(c, true) runs.
    planner::optimize_with_disabled(planned, stored_.graph(), params, planner::empty_disabled_set());
    EXPECT_TRUE(planned_as(planned, c.plan));
    const auto fused = rows(c, true);
    const auto unfused = rows(c, false);
    ASSERT_TRUE(fused.has_value()) << fused.error();
    ASSERT_TRUE(unfused.has_value()) << unfused.error();
    // Two empty results would agree without showing anything, so each case has to match at least
    // one row.
    EXPECT_FALSE(fused->empty());
    EXPECT_EQ(*fused, *unfused);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, FusedRelationshipCounts,
                         ::testing::Values(StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase,
                                           StoredAs::Forked, StoredAs::Disk, StoredAs::Mapped),
                         [](const auto& info) {
                           // These strings become part of the test names, which GoogleTest
                           // requires to be unique and free of spaces and punctuation.
                           switch (info.param) {
                             case StoredAs::OwnMap: return std::string("Memory");
                             case StoredAs::Columnar: return std::string("Columns");
                             case StoredAs::MappedBase: return std::string("MappedBase");
                             case StoredAs::Forked: return std::string("Fork");
                             case StoredAs::Disk: return std::string("Disk");
                             case StoredAs::Mapped: return std::string("Mapped");
                           }
                           return std::string("Other");
                         });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
