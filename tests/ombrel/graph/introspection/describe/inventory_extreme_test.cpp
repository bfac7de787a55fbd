/*
 * Checks the most condensed description, used for graphs with thousands of types: totals, a size
 * distribution, the largest types and connection types, shorter hints and advice on searching. The
 * shared graph has 5,001 types, nearly all of them present in the type index alone, and three real
 * edges. One golden test covers the whole text with connection counts already cached. The others
 * cover the connection summary when no counts are cached, when edges have no metadata, and when
 * there is nothing to summarise.
 */
#include "ombrel/graph/introspection/describe/inventory_extreme.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// 5,001 node types: one per bucket edge (B9 of 9 nodes up to B10000) and fillers F0000... of
// one node, listed in the type index only; then two real nodes of type F0000 and three edges.
DirGraph extreme_graph() {
  DirGraph graph;
  // Made-up indices start at 100, which leaves the low numbers to the two real nodes added at the
  // end.
  std::uint32_t next = 100;
  // The sizes come in pairs around the bucket limits 10, 100, 1000 and 10000. In the golden text
  // vl holds B10000, l holds B1000 and B9999, m and s hold two each, and vs holds B9 with the 4993
  // fillers, 4994 in all.
  for (const std::uint32_t nodes : {9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u}) {
    for (std::uint32_t i = 0; i < nodes; ++i) graph.type_indices.push_to_type(fmt::format("B{}", nodes), next++);
  }
  for (int i = 0; i < 4993; ++i) graph.type_indices.push_to_type(fmt::format("F{:04}", i), next++);
  // F0000 already has one made-up entry, so with these two nodes its count is 3, while the root
  // line, which reads the storage, says 2 nodes.
  const std::uint32_t a = testing::add_own_map_node(graph, "F0000", Value::string("a"), Value::string("a"));
  const std::uint32_t b = testing::add_own_map_node(graph, "F0000", Value::string("b"), Value::string("b"));
  for (int i = 0; i < 3; ++i) testing::add_plain_edge(graph, a, b, "C00");
  return graph;
}

// Indexing the map creates an empty entry, which is enough to declare a connection type. It adds
// no edge and no count.
void declare_connection_types(DirGraph& graph, int count) {
  for (int i = 0; i < count; ++i) (*graph.connection_type_metadata)[fmt::format("C{:02}", i)];
}

// The text between `from` (included) and `to` (excluded).
std::string between(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t start = text.find(from);
  // If `from` is not found, start is npos and this search fails as well, so the check below
  // catches both cases. The result is then a marker that cannot be mistaken for an empty but
  // present section.
  const std::size_t end = text.find(to, start);
  if (start == std::string::npos || end == std::string::npos) return "<missing>";
  return text.substr(start, end - start);
}

// Takes everything up to the extensions, so any extra text between the two sections would make a
// comparison fail.
std::string connection_summary(const std::string& text) { return between(text, "  <connection_summary", "  <extensions>"); }

TEST(ExtremeInventory, Golden) {
  DirGraph graph = extreme_graph();
  declare_connection_types(graph, 34);
  (*graph.connection_type_metadata)["AAA"];
  dir_graph::EdgeTypeCounts counts;
  // The first 19 types get 100, 101 or 102 in turn and the other 15 get 0. C00 has 3 real edges
  // but a cached count of 100, so the golden text shows that the summary reads the cache.
  for (int i = 0; i < 34; ++i) counts[fmt::format("C{:02}", i)] = i < 19 ? 100 + (i % 3) : 0;
  dir_graph::install_edge_type_counts(graph, std::make_shared<const dir_graph::EdgeTypeCounts>(counts));
  std::string conns;
  // Rebuilds the expected ranking: higher counts first, then by name, so C02, C05 and so on lead
  // with 102. These 19 lines leave one place in the top 20. AAA takes it: it has no cached count,
  // is shown with 0, and comes before the other zero types by name.
  for (const int count : {102, 101, 100}) {
    for (int i = 0; i < 19; ++i) {
      if (100 + (i % 3) == count) conns += fmt::format("      <conn type=\"C{:02}\" count=\"{}\"/>\n", i, count);
    }
  }
  std::string top;
  // The eight B types, F0000 with its 3 nodes and eleven fillers of one node, F0001 to F0011, make
  // up the 20 places.
  for (const int nodes : {10000, 9999, 1000, 999, 100, 99, 10, 9}) {
    top += fmt::format("      <type name=\"B{}\" count=\"{}\"/>\n", nodes, nodes);
  }
  top += "      <type name=\"F0000\" count=\"3\"/>\n";
  for (int i = 1; i < 12; ++i) top += fmt::format("      <type name=\"F{:04}\" count=\"1\"/>\n", i);
  // The hints here are a reduced set: there is no temporal or connections line even though the
  // graph has edges, and the rules, cypher, fluent_api and bug_report texts are shorter than in
  // the detailed description.
  EXPECT_EQ(build_extreme_inventory(graph, HintStyle::Mcp),
            R"(<graph ombrel_version="0.17.1" nodes="2" edges="3" types="5001" connection_types="35">
  <conventions>All nodes have .id and .title</conventions>
  <type_distribution>
    <by_size vl="1" l="2" m="2" s="2" vs="4994"/>
    <top count="20">
)" + top + R"(    </top>
  </type_distribution>
  <connection_summary count="35">
    <top count="20">
)" + conns + R"(      <conn type="AAA" count="0"/>
    </top>
  </connection_summary>
  <extensions>
    <algorithms hint="CALL proc() YIELD node, col — score (pagerank/betweenness/degree/closeness), community (louvain/leiden/label_propagation), component (connected_components), coreness (k_core), coefficient (clustering_coefficient), cluster (cluster), dependency_count (ready_set — nodes whose outgoing-E dependencies all satisfy a `done` predicate). Algorithms take optional {node_type, relationship} scoping."/>
    <rules hint="CALL proc(...) YIELD ... — structural validators. Unary: orphan_node, self_loop, missing_required_edge, missing_inbound_edge, duplicate_title, duplicate_id, null_property. Pair: cycle_2step, inverse_violation, parallel_edges. Schema: type_domain_violation, type_range_violation, edge_property_violation (ontology property checks). Cardinality: cardinality_violation. Triple: transitivity_violation. Projection: outline({root, root_type?, edge}) YIELD node, depth, parent_id, node_type, node_id_type, parent_type, parent_id_type, node_token, parent_token (BFS tree; tokens are result-local identity keys; render via ombrel.outline)."/>
    <cypher hint="Standard openCypher is supported — MATCH/WHERE/WITH/RETURN, ORDER BY/SKIP/LIMIT, variable-length paths and the usual aggregates all work; write ordinary Cypher, not a dialect. Ombrel adds documented extensions on top. graph_overview(cypher=True) for reference, graph_overview(cypher=['topic']) for detailed docs."/>
    <fluent_api hint="Method-chaining API: select/where/traverse/collect. graph_overview(fluent=True) for reference."/>
    <bug_report hint="bug_report(query, result, expected, description) — file a Cypher bug report."/>
    <indexing hint="Properties annotated indexed='eq' are O(log N) via MATCH (n:T {prop: value}); indexed='eq,prefix' also accelerates WHERE n.prop STARTS WITH 'x' (the sorted disk-backed string index only); indexed='range' accelerates &lt;, &lt;=, &gt;, &gt;= and ORDER BY. Prefer anchored queries over unanchored scans; Python and the MCP server apply a default Cypher deadline of 3 minutes (override per-call with timeout_ms, or globally in Python with set_default_timeout); the CLI and the Bolt server apply none."/>
  </extensions>
  <search_hint>5001 types — too many to list. Progressive discovery:
    graph_overview(type_search='software')   — find types by name + see their connections
    graph_overview(types=['software'])        — full detail: properties, samples
    graph_overview(connections=['P31'])        — connection detail: per-pair counts, properties, samples</search_hint>
</graph>)");

  // Checks just the end of the Cli text, where the search advice quotes shell commands in place of
  // calls.
  const std::string cli = build_extreme_inventory(graph, HintStyle::Cli);
  EXPECT_EQ(between(cli, "  <search_hint>", "</graph>"),
            R"(  <search_hint>5001 types — too many to list. Progressive discovery:
    ombrel describe GRAPH --type-search software   — find types by name + see their connections
    ombrel describe GRAPH --types software        — full detail: properties, samples
    ombrel describe GRAPH --connection-types P31        — connection detail: per-pair counts, properties, samples</search_hint>
)");
  EXPECT_TRUE(cli.ends_with("</search_hint>\n</graph>"));
}

TEST(ExtremeInventory, ConnectionSummaryWithoutCounts) {
  // The edges exist but no connection type is declared, so the summary can give no names, just the
  // total and the command to run.
  DirGraph graph = extreme_graph();
  EXPECT_EQ(connection_summary(build_extreme_inventory(graph, HintStyle::Cli)),
            "  <connection_summary hint=\"3 edges present, use ombrel describe GRAPH --connections for details\"/>\n")
      << "edges without connection metadata";
  // Without counts up to 30 names are listed, against 20 when counts are cached. Declaring 35
  // leaves 5 for the extra line, and exactly 30 must not produce one.
  for (const auto& [declared, more] : {std::pair{35, "    <more count=\"5\"/>\n"}, std::pair{30, ""}}) {
    DirGraph named = extreme_graph();
    declare_connection_types(named, declared);
    std::string expected = fmt::format(
        "  <connection_summary count=\"{}\" hint=\"counts not yet cached — use graph_overview(connections=True) to "
        "populate\">\n",
        declared);
    // With no counts to rank by, the types come in name order and carry no count attribute, not
    // even C00, which has real edges.
    for (int i = 0; i < 30; ++i) expected += fmt::format("    <conn type=\"C{:02}\"/>\n", i);
    EXPECT_EQ(connection_summary(build_extreme_inventory(named, HintStyle::Mcp)),
              expected + more + "  </connection_summary>\n")
        << declared;
    // Counting edges could be slow on a graph of this size, so the description must leave the
    // cache as empty as it found it.
    EXPECT_FALSE(dir_graph::has_edge_type_counts_cache(named)) << "no counting walk";
  }
}

TEST(ExtremeInventory, NoEdgesNoMetadataNoSummary) {
  DirGraph graph;
  // One node index per type gives 5,001 types, while the storage has neither nodes nor edges.
  for (std::uint32_t i = 0; i < 5001; ++i) graph.type_indices.push_to_type(fmt::format("T{:04}", i), i);
  const std::string text = build_extreme_inventory(graph, HintStyle::Mcp);
  EXPECT_EQ(text.find("connection_summary"), std::string::npos);
  // With nothing to report the summary is dropped entirely, so the extensions follow the
  // distribution directly and no empty element stands between them.
  EXPECT_NE(text.find("  </type_distribution>\n  <extensions>\n"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
