/*
 * Checks execute_outline, which walks breadth-first from a root along outgoing edges of one type
 * and returns each node once with its depth and parent. The tests run on OwnMap and Disk through a
 * parameterised fixture that builds a new graph for each test. Most go through outline_of, which
 * opens a query scope and runs without a stop, and then compare rows as text. The id index test
 * changes the graph between runs to show that lookup of the root gives the same answer whatever
 * the index holds.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/outline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "../procedure_rows_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;
using executor::testing::FixtureEdge;
using executor::testing::FixtureNode;
using executor::testing::procedure_row_texts;
using executor::testing::StoredAs;
using executor::testing::StoredGraph;

// Doc tree from r (0): r -> x (1), r -> y (2), x -> z (3), y -> z, z -> r; w (4) -> r only;
// r -M-> v (5). a (9) and b (10) form an L cycle. Int64 7 is the id of a Doc (6) and of a
// Page (7); UniqueId 9 is the id of a Unit (8).
const std::vector<FixtureNode> kOutlineNodes = {
    {"Doc", Value::string("r"), Value::null(), {}},    {"Doc", Value::string("x"), Value::null(), {}},
    {"Doc", Value::string("y"), Value::null(), {}},    {"Doc", Value::string("z"), Value::null(), {}},
    {"Doc", Value::string("w"), Value::null(), {}},    {"Doc", Value::string("v"), Value::null(), {}},
    {"Doc", Value::int64(7), Value::null(), {}},       {"Page", Value::int64(7), Value::null(), {}},
    {"Unit", Value::unique_id(9), Value::null(), {}},  {"Doc", Value::string("a"), Value::null(), {}},
    {"Doc", Value::string("b"), Value::null(), {}},
};
// 3 -> 0 leads back to the root, so a walk from r would repeat without a record of visited nodes.
// 6 -> 0 gives the Doc with id 7 a child, while the Page with the same id has no edges; the rows
// thus show which of the two was chosen as root.
const std::vector<FixtureEdge> kOutlineEdges = {
    {0, 1, "L", {}}, {0, 2, "L", {}}, {1, 3, "L", {}}, {2, 3, "L", {}}, {3, 0, "L", {}},
    {4, 0, "L", {}}, {0, 5, "M", {}}, {6, 0, "L", {}}, {9, 10, "L", {}}, {10, 9, "L", {}},
};

// Setup hook for both storages: the node types are indexed and the edges must be built before the
// first walk, and a false result fails the test.
void index_outline_graph(DirGraph& graph) {
  executor::testing::index_node_types(graph);
  EXPECT_TRUE(graph.ensure_disk_edges_built());
}

// Appends edge and root to the optional parameters. Cases that leave either out must build their
// map another way.
CallParams outline_params(Value root, std::vector<std::pair<std::string, Value>> more = {}) {
  more.emplace_back("edge", Value::string("L"));
  more.emplace_back("root", std::move(root));
  return rule_params_of(std::move(more));
}

const std::vector<ast::YieldItem>& tree_yields() {
  // Built on the first call and then shared, so the returned reference stays valid. parent_token
  // is renamed, which is why the expected texts say "parent=".
  static const auto yields = yields_of({{"node", ""}, {"depth", ""}, {"parent_token", "parent"}});
  return yields;
}

RuleRows outline_of(DirGraph& graph, const CallParams& params,
                    const std::vector<ast::YieldItem>& yields = tree_yields()) {
  // Stays open until the rows have been returned.
  const auto scope = graph.backend.begin_query();
  return execute_outline(graph, params, yields, RuleGuard{});
}

// gtest makes a new object for each test and parameter, so an index installed by one test is not
// seen by another.
class OutlineTest : public ::testing::TestWithParam<StoredAs> {
 protected:
  StoredGraph fixture_{GetParam(), kOutlineNodes, kOutlineEdges, index_outline_graph};
  DirGraph& graph() { return fixture_.graph(); }
};

TEST_P(OutlineTest, RefusesBadParametersAndUnresolvedRoots) {
  // With no parameters at all, edge is reported although root is absent too, so edge is checked
  // first. max_depth must be an Int64: 3.0 is refused although it is whole. Id 7 belongs to nodes
  // 6 and 7, so it needs a root_type. The String "9" does not match UniqueId 9, and an unknown
  // root_type gives the same message as a known type without that id.
  const struct {
    const char* name;
    CallParams params;
    std::string error;
  } cases[] = {
      {"no parameter fails on edge", {},
       "CALL outline: missing required parameter 'edge'. Use map syntax \u2014 e.g. CALL outline({edge: 'X'}). "
       "Accepted parameters \u2014 required: [root, edge], optional: [root_type, max_depth]."},
      {"edge without root", rule_params_of({{"edge", Value::string("L")}}),
       "CALL outline: missing required parameter 'root'"},
      {"a numeric root_type", outline_params(Value::string("r"), {{"root_type", Value::int64(1)}}),
       "CALL outline: parameter 'root_type' must be a string, got Int64(1)"},
      {"a negative max_depth", outline_params(Value::string("r"), {{"max_depth", Value::int64(-1)}}),
       "CALL outline: 'max_depth' must be non-negative"},
      {"a Float64 max_depth", outline_params(Value::string("r"), {{"max_depth", Value::float64(3.0)}}),
       "CALL outline: 'max_depth' must be an integer, got Float64"},
      {"a root in two types", outline_params(Value::int64(7)),
       "CALL outline: root 7 is ambiguous; pass root_type to select one node"},
      {"the text 9 is no UniqueId", outline_params(Value::string("9")), "CALL outline: no node with id 9"},
      {"no such root in the type", outline_params(Value::string("r"), {{"root_type", Value::string("Page")}}),
       "CALL outline: no node with id r and root_type 'Page'"},
      {"a root_type the index lacks", outline_params(Value::string("r"), {{"root_type", Value::string("Nope")}}),
       "CALL outline: no node with id r and root_type 'Nope'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleRows rows = outline_of(graph(), c.params);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), c.error);
  }
}

TEST_P(OutlineTest, ResolvesTheRootByIdAndType) {
  // The parent column holds the parent's node number and is Null for the root. From Doc 7,
  // max_depth 1 ends the walk at node 0, before r's own children. From a, the edge back from b
  // adds no second row. Int64 9 does match UniqueId 9, unlike the text in the refusal cases.
  const struct {
    const char* name;
    CallParams params;
    std::vector<std::string> rows;
  } cases[] = {
      {"root_type selects the Doc 7", outline_params(Value::int64(7), {{"root_type", Value::string("Doc")}, {"max_depth", Value::int64(1)}}),
       {"node=6 depth=Int64(0) parent=Null", "node=0 depth=Int64(1) parent=Int64(6)"}},
      {"root_type selects the Page 7", outline_params(Value::int64(7), {{"root_type", Value::string("Page")}}),
       {"node=7 depth=Int64(0) parent=Null"}},
      {"Int64 9 finds UniqueId 9", outline_params(Value::int64(9)), {"node=8 depth=Int64(0) parent=Null"}},
      {"a cycle gives each node once", outline_params(Value::string("a")),
       {"node=9 depth=Int64(0) parent=Null", "node=10 depth=Int64(1) parent=Int64(9)"}},
      {"max_depth 0 gives the root only", outline_params(Value::string("r"), {{"max_depth", Value::int64(0)}}),
       {"node=0 depth=Int64(0) parent=Null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleRows rows = outline_of(graph(), c.params);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ(procedure_row_texts(*rows), c.rows);
  }
}

// The tree from r: x and y at depth 1 in the storage's edge order, z once under whichever of
// them came first; w (incoming only) and v (another type) never.
void expect_tree_from_r(const std::vector<std::string>& rows) {
  // Guards the fixed indexes below. A failed ASSERT leaves only this helper, and the calling test
  // carries on.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "node=0 depth=Int64(0) parent=Null");
  const std::vector<std::string> children = {rows[1], rows[2]};
  const std::string x = "node=1 depth=Int64(1) parent=Int64(0)";
  const std::string y = "node=2 depth=Int64(1) parent=Int64(0)";
  EXPECT_TRUE(children == std::vector<std::string>({x, y}) || children == std::vector<std::string>({y, x}))
      << rows[1] << " / " << rows[2];
  // Nodes are expanded in the order they were reached, so z belongs to whichever of x and y was
  // listed first: if x is in rows[1], z has parent 1, otherwise 2.
  const std::string first_parent = rows[1] == x ? "1" : "2";
  EXPECT_EQ(rows[3], "node=3 depth=Int64(2) parent=Int64(" + first_parent + ")");
}

TEST_P(OutlineTest, FollowsOnlyOutgoingEdgesOfTheTypeBreadthFirst) {
  const RuleRows rows = outline_of(graph(), outline_params(Value::string("r")));
  ASSERT_TRUE(rows.has_value()) << rows.error();
  expect_tree_from_r(procedure_row_texts(*rows));
  const RuleRows one_hop = outline_of(graph(), outline_params(Value::string("r"), {{"max_depth", Value::int64(1)}}));
  ASSERT_TRUE(one_hop.has_value()) << one_hop.error();
  // The root and its two children at depth 1; z at depth 2 is cut off.
  EXPECT_EQ(one_hop->size(), 3u);
}

TEST_P(OutlineTest, WritesTheYieldedIdentityColumnsOnly) {
  // The columns are asked for out of their usual order to show that projected values follow the
  // YIELD order, while the node binding is printed first although it comes last here. The root
  // writes Null in all its parent columns instead of leaving them out. rule is accepted in the
  // YIELD, but the rows hold no value for it.
  const auto every = yields_of({{"parent_token", ""}, {"node_token", ""}, {"parent_id_type", ""}, {"parent_type", ""},
                                {"node_id_type", ""}, {"node_type", "t"}, {"parent_id", ""}, {"depth", ""},
                                {"rule", ""}, {"node", "n"}});
  const RuleRows rows = outline_of(graph(), outline_params(Value::string("a")), every);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(procedure_row_texts(*rows),
            (std::vector<std::string>{
                "n=9 parent_token=Null node_token=Int64(9) parent_id_type=Null parent_type=Null "
                "node_id_type=String(\"String\") t=String(\"Doc\") parent_id=Null depth=Int64(0)",
                "n=10 parent_token=Int64(9) node_token=Int64(10) parent_id_type=String(\"String\") "
                "parent_type=String(\"Doc\") node_id_type=String(\"String\") t=String(\"Doc\") "
                "parent_id=String(\"a\") depth=Int64(1)"}));
}

TEST_P(OutlineTest, AnyIdIndexGivesTheSameRows) {
  // Taken before this test installs an id index, as the reference for the runs below.
  const std::vector<std::string> scanned = procedure_row_texts(*outline_of(graph(), outline_params(Value::string("r"))));
  // Each function changes the index on the same graph, from a full one to a partial one to one
  // with a false entry. An index may therefore speed up the lookup but must not decide it.
  const std::function<void(DirGraph&)> indexes[] = {
      [](DirGraph& g) { dir_graph::build_id_index(g, "Doc"); },
      [](DirGraph& g) {  // incomplete: holds one Doc of many
        g.id_indices.install("Doc", schema::TypeIdIndex::from_pairs({{Value::string("r"), 0}}));
      },
      [](DirGraph& g) {  // complete but wrong: r names x
        schema::TypeIdIndex index = dir_graph::compute_id_index(g, "Doc");
        // If this entry were believed, the walk would start at node 1 and its first row would be
        // "node=1 depth=Int64(0) parent=Null" instead of node 0.
        index.insert(Value::string("r"), 1);
        g.id_indices.install("Doc", std::move(index));
      },
  };
  for (const auto& install : indexes) {
    install(graph());
    const RuleRows rows = outline_of(graph(), outline_params(Value::string("r")));
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ(procedure_row_texts(*rows), scanned);
  }
  // The root is given as Int64 9 but the id is stored as a UniqueId, so the match between the two
  // kinds has to work through an index as well.
  dir_graph::build_id_index(graph(), "Unit");
  const RuleRows unique = outline_of(graph(), outline_params(Value::int64(9)));
  ASSERT_TRUE(unique.has_value()) << unique.error();
  EXPECT_EQ(procedure_row_texts(*unique), std::vector<std::string>{"node=8 depth=Int64(0) parent=Null"})
      << "the index is asked for the UniqueId too";
  // This test builds no id index for Page, yet the Page with id 7 must still be noticed. Finding
  // the Doc through its index is not enough to end the search.
  dir_graph::build_id_index(graph(), "Doc");
  const RuleRows ambiguous = outline_of(graph(), outline_params(Value::int64(7)));
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error(), "CALL outline: root 7 is ambiguous; pass root_type to select one node");
}

TEST_P(OutlineTest, StopsBeforeAnyRow) {
  const std::atomic<bool> cancelled{true};
  for (const RuleStop& stop : rule_stops(cancelled)) {
    SCOPED_TRACE(stop.name);
    // Calls execute_outline directly because outline_of passes a guard that never stops. Even the
    // root's row must not come back once the interrupt is set.
    const RuleRows rows = execute_outline(graph(), outline_params(Value::string("r")), tree_yields(),
                                          RuleGuard(stop.interrupt, nullptr, "outline"));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), stop.expected);
  }
}

// The names end up in the test names and must be unique, so another storage added to the values
// needs its own branch in the lambda; otherwise it would be called Disk too.
INSTANTIATE_TEST_SUITE_P(Storages, OutlineTest, ::testing::Values(StoredAs::OwnMap, StoredAs::Disk),
                         [](const auto& info) { return info.param == StoredAs::OwnMap ? "Memory" : "Disk"; });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
