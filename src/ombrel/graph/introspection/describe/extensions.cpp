/*
 * Writes two sections of mostly fixed wording: a line naming the special properties found among
 * the types, and a list of one-line hints on query features. The wording lives in constants, and
 * the functions decide which lines appear and fill in the usage forms for the caller's style. Some
 * constants are format strings with gaps and others are copied as they stand, so a text has to go
 * through the path that fits its kind. Lines come out in the order of the calls.
 */
#include "ombrel/graph/introspection/describe/extensions.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using capabilities::TypeCapabilities;
using dir_graph::DirGraph;

// Pairs a capability flag, reached through a pointer to member, with the word shown for it, so one
// loop can test all flags.
struct CapabilityWord {
  bool TypeCapabilities::* flag;
  std::string_view word;
};
// The order of the rows is the order of the words in the output.
constexpr CapabilityWord kCapabilityWords[] = {{&TypeCapabilities::has_location, "location"},
                                               {&TypeCapabilities::has_geometry, "geometry"},
                                               {&TypeCapabilities::has_timeseries, "timeseries"},
                                               {&TypeCapabilities::has_embeddings, "embeddings"}};

// Ends up inside a double-quoted attribute, hence the single quotes around the date patterns. The
// same holds for the other hint texts.
constexpr std::string_view kTimeseriesHint =
    "ts_avg(n.ch, start?, end?), ts_sum, ts_min, ts_max, ts_count, ts_first, ts_last, ts_delta, ts_at, ts_series — "
    "date args: 'YYYY', 'YYYY-M', 'YYYY-M-D' or DateTime properties. NaN skipped.";
constexpr std::string_view kSpatialHint =
    "distance(a,b)→m, contains(a,b), intersects(a,b), centroid(n), area(n)→m², perimeter(n)→m";
constexpr std::string_view kLexicalHint =
    "text_bm25(n, 'prop', 'query text') — BM25 relevance of the node's indexed text; 0.0 = indexed but shares no "
    "word with the query, null = no document for that row. Build with build_text_index(node_type, property).";
constexpr std::string_view kHybridHint =
    "score_fuse(text_bm25(n, 'prop', $q), vector_score(n, 'col_emb', $qv)) — one score from both lanes (weights: a "
    "trailing list, e.g. [0.7, 0.3]). A lane that cannot see a row scores null and drops out of the average rather "
    "than zeroing it; all lanes absent = null. Rank with ORDER BY … DESC LIMIT k.";
constexpr std::string_view kSemanticHint =
    "text_score(n, 'col', 'query'|[0.1,0.2,...], metric) — similarity; a list query is scored as your query "
    "vector, a string query is embedded via set_embedder() (metric: 'cosine'|'poincare'|'dot_product'|'euclidean'); "
    "embedding_norm(n, 'col') — L2 norm (hierarchy depth in Poincaré space)";
// The braces around node_type and relationship are literal. They survive because this text reaches
// fmt as an argument; used as a format string it would raise a format error.
constexpr std::string_view kAlgorithmsHint =
    "CALL proc() YIELD node, col — score (pagerank/betweenness/degree/closeness), community "
    "(louvain/leiden/label_propagation), component (connected_components), coreness (k_core), coefficient "
    "(clustering_coefficient), cluster (cluster), dependency_count (ready_set — nodes whose outgoing-E "
    "dependencies all satisfy a `done` predicate). Algorithms take optional {node_type, relationship} scoping.";
// Also holds literal braces, in the outline call, and so must be passed as an argument and not as
// a format. It ends in a full stop so that a further sentence can follow.
constexpr std::string_view kRulesHint =
    "CALL proc(...) YIELD ... — structural validators. Unary: orphan_node, self_loop, missing_required_edge, "
    "missing_inbound_edge, duplicate_title, duplicate_id, null_property. Pair: cycle_2step, inverse_violation, "
    "parallel_edges. Schema: type_domain_violation, type_range_violation, edge_property_violation (ontology "
    "property checks). Cardinality: cardinality_violation. Triple: transitivity_violation. Projection: "
    "outline({root, root_type?, edge}) YIELD node, depth, parent_id, node_type, node_id_type, parent_type, "
    "parent_id_type, node_token, parent_token (BFS tree; tokens are result-local identity keys; render via "
    "ombrel.outline).";
// Kept apart because only write_extensions adds it; the extreme section writes the rules text
// without it. The leading space separates it from the sentence before.
constexpr std::string_view kRulesComposeSentence = " Compose with WHERE/RETURN/aggregation as normal Cypher rows.";
// A format string: the first gap takes the overview form and the second the topic form. A literal
// brace added here would have to be doubled.
constexpr std::string_view kCypherHint =
    "Standard openCypher is supported — MATCH/OPTIONAL MATCH/WHERE/WITH/UNWIND/RETURN, ORDER BY/SKIP/LIMIT, "
    "DISTINCT, variable-length paths, and the usual aggregates (count/sum/avg/min/max/collect) all work; write "
    "ordinary Cypher, not a dialect. The items listed here are Ombrel EXTENSIONS on top of it: ||, =~, coalesce(), "
    "CALL ombrel.cluster/ombrel.pagerank/ombrel.louvain/..., distance(), contains(). {} for reference, {} for "
    "detailed docs.";
constexpr std::string_view kFluentHint =
    "Method-chaining API: select/where/traverse/collect. {} for reference, {} for detailed docs.";
constexpr std::string_view kConnectionsHint =
    "{} for all connection types, {} for deep-dive with properties and samples.";
constexpr std::string_view kTemporalHint =
    "valid_at(entity, date, 'from', 'to'), valid_during(entity, start, end, 'from', 'to') — temporal filtering on "
    "nodes/edges. NULL = open-ended.";
// Has no final full stop because the callers finish the sentence: write_extensions appends the
// target file and a full stop, write_extreme_extensions the full stop alone.
constexpr std::string_view kBugReportHint =
    "bug_report(query, result, expected, description) — file a Cypher bug report";
constexpr std::string_view kBugReportTarget = " to reported_bugs.md";
// Has the same two gaps in the same order as kCypherHint, so both are filled by the same helper
// with the same arguments.
constexpr std::string_view kExtremeCypherHint =
    "Standard openCypher is supported — MATCH/WHERE/WITH/RETURN, ORDER BY/SKIP/LIMIT, variable-length paths and the "
    "usual aggregates all work; write ordinary Cypher, not a dialect. Ombrel adds documented extensions on top. {} for "
    "reference, {} for detailed docs.";
// Has a single gap, for the overview form, and is therefore formatted directly and not through
// with_two_hints.
constexpr std::string_view kExtremeFluentHint = "Method-chaining API: select/where/traverse/collect. {} for reference.";
// The comparison signs are written as entities because write_hint_line does not escape; a raw
// less-than sign would break the attribute. The braces in the MATCH pattern are literal, so this
// text must not be used as a format string.
constexpr std::string_view kIndexingHint =
    "Properties annotated indexed='eq' are O(log N) via MATCH (n:T {prop: value}); indexed='eq,prefix' also "
    "accelerates WHERE n.prop STARTS WITH 'x' (the sorted disk-backed string index only); indexed='range' "
    "accelerates &lt;, &lt;=, &gt;, &gt;= and ORDER BY. Prefer anchored queries over unanchored scans; Python and "
    "the MCP server apply a default Cypher deadline of 3 minutes (override per-call with timeout_ms, or globally in "
    "Python with set_default_timeout); the CLI and the Bolt server apply none.";

// The hint texts are fixed and hold no character that needs escaping.
void write_hint_line(std::string& out, std::string_view element, std::string_view hint) {
  // Element and hint are arguments of the format, so braces inside them are copied unchanged.
  out += fmt::format("    <{} hint=\"{}\"/>\n", element, hint);
}

// Looks through the declared property types of each node type and stops at the first point type.
// This lets a graph without any spatial configuration still get the spatial hint.
bool declares_a_point(const DirGraph& graph) {
  return std::ranges::any_of(*graph.node_type_metadata, [](const auto& type) {
    return std::ranges::any_of(type.second,
                               [](const auto& property) { return capabilities::is_point_type_name(property.second); });
  });
}

// `text` with its two gaps filled by the hint forms of the two (keyword args, flags) pairs.
std::string with_two_hints(std::string_view text, HintStyle style, std::string_view overview_args,
                            std::string_view overview_flags, std::string_view topic_args,
                            std::string_view topic_flags) {
  // fmt::runtime is needed because `text` is a parameter and cannot be checked at compile time. A
  // text with more gaps than the two arguments would therefore fail only when it is formatted,
  // with an exception.
  return fmt::format(fmt::runtime(text), hint_form(style, overview_args, overview_flags),
                     hint_form(style, topic_args, topic_flags));
}

}  // namespace

void write_conventions(std::string& out, const capabilities::CapabilityMap& capabilities) {
  std::vector<std::string_view> words;
  // The words are the outer loop and the types the inner one, so a word appears once however many
  // types carry it. Three types with a location and one with embeddings give "location,
  // embeddings".
  for (const CapabilityWord& entry : kCapabilityWords) {
    if (std::ranges::any_of(capabilities, [&](const auto& type) { return type.second.*entry.flag; })) {
      words.push_back(entry.word);
    }
  }
  // Also covers an empty capability map, for which no flag can match.
  if (words.empty()) {
    out += "  <conventions>All nodes have .id and .title</conventions>\n";
    return;
  }
  out += fmt::format("  <conventions>All nodes have .id and .title. Some have: {}</conventions>\n",
                     fmt::join(words, ", "));
}

void write_extensions(std::string& out, const DirGraph& graph, HintStyle style) {
  const bool text_indexes = !graph.text_indexes.empty();
  const bool embeddings = !graph.embeddings.empty();
  out += "  <extensions>\n";
  if (!graph.timeseries_configs.empty()) write_hint_line(out, "timeseries", kTimeseriesHint);
  // The metadata scan runs only when no spatial configuration exists, since that test comes first.
  if (!graph.spatial_configs.empty() || declares_a_point(graph)) write_hint_line(out, "spatial", kSpatialHint);
  if (text_indexes) write_hint_line(out, "lexical", kLexicalHint);
  // The hybrid hint combines a text score with a vector score, so it needs both a text index and
  // embeddings. With only one of them, just the lexical or the semantic line appears.
  if (embeddings && text_indexes) write_hint_line(out, "hybrid", kHybridHint);
  if (embeddings) write_hint_line(out, "semantic", kSemanticHint);
  // From here on the lines are written for any graph, apart from the connections line, which needs
  // at least one edge.
  write_hint_line(out, "algorithms", kAlgorithmsHint);
  write_hint_line(out, "rules", fmt::format("{}{}", kRulesHint, kRulesComposeSentence));
  write_hint_line(out, "cypher",
                  with_two_hints(kCypherHint, style, "cypher=True", "--cypher", "cypher=['topic']",
                                  "--cypher-topics topic"));
  write_hint_line(out, "fluent_api",
                  with_two_hints(kFluentHint, style, "fluent=True", "--fluent", "fluent=['topic']",
                                  "--fluent-topics topic"));
  if (graph.backend.edge_count() > 0) {
    write_hint_line(out, "connections",
                    with_two_hints(kConnectionsHint, style, "connections=True", "--connections",
                                    "connections=['TYPE']", "--connection-types TYPE"));
  }
  write_hint_line(out, "temporal", kTemporalHint);
  write_hint_line(out, "bug_report", fmt::format("{}{}.", kBugReportHint, kBugReportTarget));
  write_hint_line(out, "indexing", kIndexingHint);
  out += "  </extensions>\n";
}

// Takes no graph, so its lines cannot depend on what the graph holds, and its cost does not grow
// with the number of types. Features that would need a look at the graph, such as embeddings or
// time series, get no line.
void write_extreme_extensions(std::string& out, HintStyle style) {
  out += "  <extensions>\n";
  write_hint_line(out, "algorithms", kAlgorithmsHint);
  write_hint_line(out, "rules", kRulesHint);
  write_hint_line(out, "cypher",
                  with_two_hints(kExtremeCypherHint, style, "cypher=True", "--cypher", "cypher=['topic']",
                                  "--cypher-topics topic"));
  write_hint_line(out, "fluent_api",
                  fmt::format(fmt::runtime(kExtremeFluentHint), hint_form(style, "fluent=True", "--fluent")));
  write_hint_line(out, "bug_report", fmt::format("{}.", kBugReportHint));
  write_hint_line(out, "indexing", kIndexingHint);
  out += "  </extensions>\n";
}

}  // namespace ombrel::graph::introspection::describe
