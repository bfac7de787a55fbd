/*
 * Checks the text of the conventions line and of the extensions block, the list of usage hints
 * inside a graph description. Small helpers run a writer on an empty string and hand the result
 * back. The hints are then compared by element name and order over a table of graphs, or word for
 * word for one graph that turns the data-dependent hints on together. That data is put straight
 * into the graph's maps, since an entry there is enough to bring a hint out. The last test checks
 * how the commands quoted in the hints change with the hint style.
 */
#include "ombrel/graph/introspection/describe/extensions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "own_map_node.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using capabilities::CapabilityMap;
using capabilities::TypeCapabilities;
using datatypes::Value;
using dir_graph::DirGraph;

// Starts from an empty string, so a comparison with the result covers the whole line, including
// its two-space indentation and final newline.
std::string conventions_of(const CapabilityMap& map) {
  std::string out;
  write_conventions(out, map);
  return out;
}

// Mcp is the default because the tests of presence and order do not depend on the style; a style
// test passes its own.
std::string extensions_of(const DirGraph& graph, HintStyle style = HintStyle::Mcp) {
  std::string out;
  write_extensions(out, graph, style);
  return out;
}

// The element names of the hint lines, in order.
std::vector<std::string> hint_elements(const std::string& text) {
  // Relies on the layout: hint lines are indented by four spaces, while the opening and closing
  // extensions tags have two and so never match the search text.
  std::vector<std::string> names;
  for (std::size_t at = text.find("\n    <"); at != std::string::npos; at = text.find("\n    <", at + 1)) {
    // The search text is six characters long (newline, four spaces, angle bracket), so the name
    // starts at offset 6 and runs to the first space. For a line that begins with the rules
    // element and its hint attribute this gives "rules".
    const std::size_t start = at + 6;
    names.push_back(text.substr(start, text.find(' ', start) - start));
  }
  return names;
}

// Files an embedding store under the pair of type and "text" without adding vectors. The semantic
// hint needs no more than this entry.
void add_store(DirGraph& graph, const std::string& type) {
  graph.embeddings[{type, "text"}] =
      std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "cosine"));
}

// The hints expected for a graph with no data at all, in output order. The order matters beyond
// the comparison, because with_always splits this list by position.
const std::vector<std::string> kAlwaysLines{"algorithms", "rules", "cypher", "fluent_api", "temporal", "bug_report",
                                            "indexing"};

// Builds the full expected list around the fixed names: `first` goes ahead of them and
// `after_fluent` goes between fluent_api and temporal. For example, an empty `first` with
// {"connections"} gives algorithms, rules, cypher, fluent_api, connections, temporal, bug_report,
// indexing.
std::vector<std::string> with_always(std::vector<std::string> first, const std::vector<std::string>& after_fluent = {}) {
  std::vector<std::string> names = std::move(first);
  // The 4 counts the names up to and including fluent_api. A name added or removed ahead of
  // temporal in kAlwaysLines means changing it both here and in the last insert.
  names.insert(names.end(), kAlwaysLines.begin(), kAlwaysLines.begin() + 4);
  names.insert(names.end(), after_fluent.begin(), after_fluent.end());
  names.insert(names.end(), kAlwaysLines.begin() + 4, kAlwaysLines.end());
  return names;
}

// The optional part names the capabilities found in at least one type, each of them once, and is
// left out when there are none.
TEST(Extensions, ConventionsName) {
  const TypeCapabilities location{.has_location = true};
  const TypeCapabilities embeddings{.has_embeddings = true};
  EXPECT_EQ(conventions_of({}), "  <conventions>All nodes have .id and .title</conventions>\n");
  // Types without capabilities read the same as no types at all.
  EXPECT_EQ(conventions_of({{"A", {}}, {"B", {}}}), "  <conventions>All nodes have .id and .title</conventions>\n");
  EXPECT_EQ(conventions_of({{"Vec", embeddings}, {"Geo", location}}),
            "  <conventions>All nodes have .id and .title. Some have: location, embeddings</conventions>\n");
  // The names come in a fixed order, not in type order: A brings timeseries and embeddings, B
  // geometry and C location, yet location is written first and embeddings last.
  EXPECT_EQ(conventions_of({{"A", {.has_timeseries = true, .has_embeddings = true}},
                            {"B", {.has_geometry = true}},
                            {"C", location}}),
            "  <conventions>All nodes have .id and .title. Some have: location, geometry, timeseries, "
            "embeddings</conventions>\n");
}

// Each row prepares a fresh graph and names the hint lines it must give. The lambdas capture
// nothing, which is what lets them convert to the plain function pointer in Case.
TEST(Extensions, Table) {
  struct Case {
    const char* name;
    void (*setup)(DirGraph&);
    std::vector<std::string> lines;
  };
  // The spatial rows fix how a property type is matched: Point and POINT both count, so case is
  // ignored, while "points" does not, so a longer word that merely contains the name is no match.
  // The text index rows store a null pointer, so the lexical hint must follow from the key alone.
  const Case cases[] = {
      {"nothing", [](DirGraph&) {}, with_always({})},
      {"timeseries", [](DirGraph& g) { g.timeseries_configs["S"] = {}; }, with_always({"timeseries"})},
      {"spatial set-up", [](DirGraph& g) { g.spatial_configs["S"] = {}; }, with_always({"spatial"})},
      {"Point", [](DirGraph& g) { (*g.node_type_metadata)["S"] = {{"at", "Point"}}; }, with_always({"spatial"})},
      {"POINT", [](DirGraph& g) { (*g.node_type_metadata)["S"] = {{"at", "POINT"}}; }, with_always({"spatial"})},
      {"points", [](DirGraph& g) { (*g.node_type_metadata)["S"] = {{"at", "points"}}; }, with_always({})},
      {"embeddings only", [](DirGraph& g) { add_store(g, "V"); }, with_always({"semantic"})},
      {"text index only", [](DirGraph& g) { g.text_indexes[{"D", "body"}] = nullptr; }, with_always({"lexical"})},
      {"both",
       [](DirGraph& g) {
         // The store belongs to type V and the text index to type D. The hybrid hint is still
         // expected, so the two are looked for across the graph and need not meet on one type.
         add_store(g, "V");
         g.text_indexes[{"D", "body"}] = nullptr;
       },
       with_always({"lexical", "hybrid", "semantic"})},
      {"an edge",
       [](DirGraph& g) {
         // One node with an edge to itself is the smallest graph that has an edge, which is what
         // the connections hint depends on.
         const auto a = testing::add_own_map_node(g, "A", Value::int64(1), Value::null());
         testing::add_plain_edge(g, a, a, "R");
       },
       with_always({}, {"connections"})},
  };
  for (const Case& c : cases) {
    DirGraph graph;
    c.setup(graph);
    const std::string text = extensions_of(graph);
    // The two frame checks catch text before or after the block, which hint_elements would not
    // notice.
    EXPECT_TRUE(text.starts_with("  <extensions>\n")) << c.name;
    EXPECT_TRUE(text.ends_with("\n  </extensions>\n")) << c.name;
    EXPECT_EQ(hint_elements(text), c.lines) << c.name;
  }
}

// Sets up each kind of data from the table in one graph, so that the conditional hints and the
// fixed ones appear together and their relative order is checked as well as their wording.
TEST(Extensions, FixedLinesVerbatim) {
  DirGraph graph;
  const auto a = testing::add_own_map_node(graph, "A", Value::int64(1), Value::null());
  testing::add_plain_edge(graph, a, a, "R");
  graph.timeseries_configs["S"] = {};
  graph.spatial_configs["S"] = {};
  add_store(graph, "V");
  graph.text_indexes[{"D", "body"}] = nullptr;
  // Comparison signs inside a hint are expected in escaped form, as the hint is an XML attribute
  // in double quotes; single quotes stay as they are. The fixed hints are also spelled out in the
  // golden text of the detailed inventory test, and partly in that of the extreme one, so a change
  // of wording has to be made there too.
  EXPECT_EQ(
      extensions_of(graph),
      "  <extensions>\n"
      "    <timeseries hint=\"ts_avg(n.ch, start?, end?), ts_sum, ts_min, ts_max, ts_count, ts_first, ts_last, "
      "ts_delta, ts_at, ts_series — date args: 'YYYY', 'YYYY-M', 'YYYY-M-D' or DateTime properties. NaN "
      "skipped.\"/>\n"
      "    <spatial hint=\"distance(a,b)→m, contains(a,b), intersects(a,b), centroid(n), area(n)→m², "
      "perimeter(n)→m\"/>\n"
      "    <lexical hint=\"text_bm25(n, 'prop', 'query text') — BM25 relevance of the node's indexed text; 0.0 = "
      "indexed but shares no word with the query, null = no document for that row. Build with "
      "build_text_index(node_type, property).\"/>\n"
      "    <hybrid hint=\"score_fuse(text_bm25(n, 'prop', $q), vector_score(n, 'col_emb', $qv)) — one score from "
      "both lanes (weights: a trailing list, e.g. [0.7, 0.3]). A lane that cannot see a row scores null and drops "
      "out of the average rather than zeroing it; all lanes absent = null. Rank with ORDER BY … DESC LIMIT k.\"/>\n"
      "    <semantic hint=\"text_score(n, 'col', 'query'|[0.1,0.2,...], metric) — similarity; a list query is "
      "scored as your query vector, a string query is embedded via set_embedder() (metric: "
      "'cosine'|'poincare'|'dot_product'|'euclidean'); embedding_norm(n, 'col') — L2 norm (hierarchy depth in "
      "Poincaré space)\"/>\n"
      "    <algorithms hint=\"CALL proc() YIELD node, col — score (pagerank/betweenness/degree/closeness), "
      "community (louvain/leiden/label_propagation), component (connected_components), coreness (k_core), "
      "coefficient (clustering_coefficient), cluster (cluster), dependency_count (ready_set — nodes whose "
      "outgoing-E dependencies all satisfy a `done` predicate). Algorithms take optional {node_type, "
      "relationship} scoping.\"/>\n"
      "    <rules hint=\"CALL proc(...) YIELD ... — structural validators. Unary: orphan_node, self_loop, "
      "missing_required_edge, missing_inbound_edge, duplicate_title, duplicate_id, null_property. Pair: "
      "cycle_2step, inverse_violation, parallel_edges. Schema: type_domain_violation, type_range_violation, "
      "edge_property_violation (ontology property checks). Cardinality: cardinality_violation. Triple: "
      "transitivity_violation. Projection: outline({root, root_type?, edge}) YIELD node, depth, parent_id, "
      "node_type, node_id_type, parent_type, parent_id_type, node_token, parent_token (BFS tree; tokens are "
      "result-local identity keys; render via ombrel.outline). Compose with WHERE/RETURN/aggregation as normal "
      "Cypher rows.\"/>\n"
      "    <cypher hint=\"Standard openCypher is supported — MATCH/OPTIONAL MATCH/WHERE/WITH/UNWIND/RETURN, ORDER "
      "BY/SKIP/LIMIT, DISTINCT, variable-length paths, and the usual aggregates (count/sum/avg/min/max/collect) "
      "all work; write ordinary Cypher, not a dialect. The items listed here are Ombrel EXTENSIONS on top of it: "
      "||, =~, coalesce(), CALL ombrel.cluster/ombrel.pagerank/ombrel.louvain/..., distance(), contains(). "
      "graph_overview(cypher=True) for reference, graph_overview(cypher=['topic']) for detailed docs.\"/>\n"
      "    <fluent_api hint=\"Method-chaining API: select/where/traverse/collect. graph_overview(fluent=True) for "
      "reference, graph_overview(fluent=['topic']) for detailed docs.\"/>\n"
      "    <connections hint=\"graph_overview(connections=True) for all connection types, "
      "graph_overview(connections=['TYPE']) for deep-dive with properties and samples.\"/>\n"
      "    <temporal hint=\"valid_at(entity, date, 'from', 'to'), valid_during(entity, start, end, 'from', 'to') — "
      "temporal filtering on nodes/edges. NULL = open-ended.\"/>\n"
      "    <bug_report hint=\"bug_report(query, result, expected, description) — file a Cypher bug report to "
      "reported_bugs.md.\"/>\n"
      "    <indexing hint=\"Properties annotated indexed='eq' are O(log N) via MATCH (n:T {prop: value}); "
      "indexed='eq,prefix' also accelerates WHERE n.prop STARTS WITH 'x' (the sorted disk-backed string index "
      "only); indexed='range' accelerates &lt;, &lt;=, &gt;, &gt;= and ORDER BY. Prefer anchored queries over "
      "unanchored scans; Python and the MCP server apply a default Cypher deadline of 3 minutes (override per-call "
      "with timeout_ms, or globally in Python with set_default_timeout); the CLI and the Bolt server apply "
      "none.\"/>\n"
      "  </extensions>\n");
}

// Covers the Cli and Api styles, with Mcp covered by the verbatim test. The edge is needed because
// the connections hint, one of those that quote a command, is absent without one.
TEST(Extensions, ReferenceHintsFollowTheStyle) {
  DirGraph graph;
  const auto a = testing::add_own_map_node(graph, "A", Value::int64(1), Value::null());
  testing::add_plain_edge(graph, a, a, "R");
  const std::string cli = extensions_of(graph, HintStyle::Cli);
  for (const char* hint : {"ombrel describe GRAPH --cypher for reference, ombrel describe GRAPH --cypher-topics topic",
                           "ombrel describe GRAPH --fluent for reference, ombrel describe GRAPH --fluent-topics topic",
                           "ombrel describe GRAPH --connections for all connection types, ombrel describe GRAPH "
                           "--connection-types TYPE for deep-dive"}) {
    EXPECT_NE(cli.find(hint), std::string::npos) << hint;
  }
  // The searched text cannot match Mcp output by accident: there the same argument follows
  // graph_overview, not describe.
  const std::string api = extensions_of(graph, HintStyle::Api);
  EXPECT_NE(api.find("describe(cypher=True) for reference, describe(cypher=['topic']) for detailed docs"),
            std::string::npos);
  EXPECT_NE(api.find("describe(connections=True) for all connection types, describe(connections=['TYPE'])"),
            std::string::npos);
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
