/*
 * Maps the accepted spellings of Cypher topics to the functions that write their text, and renders
 * a requested list of topics. A constant table pairs upper-case spellings with writers, and
 * aliases share a writer, as ORDER BY, ORDERBY and ORDER_BY do. The table, the upper-casing
 * function, the overview writer and the error wording are bundled in one constant catalogue, which
 * the public function hands to the shared topic-list code. A new topic needs a row in its sorted
 * place, a higher array count and its canonical name in the list of available topics.
 */
#include <array>
#include <string>
#include <string_view>

#include "common/text/unicode.hpp"
#include "ombrel/graph/introspection/reference/cypher_clause_topics.hpp"
#include "ombrel/graph/introspection/reference/cypher_language_topics.hpp"
#include "ombrel/graph/introspection/reference/cypher_procedure_topics.hpp"
#include "ombrel/graph/introspection/reference/detail/topic_table.hpp"
#include "ombrel/graph/introspection/reference/query_reference.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

using detail::TopicName;

// Every accepted spelling, upper-cased: the canonical names and their aliases.
constexpr std::array<TopicName, 58> kCypherTopicNames{{
    {"BETWEENNESS", write_topic_betweenness},
    {"CALL { }", write_topic_call_subquery},
    {"CALL {}", write_topic_call_subquery},
    {"CALLSUBQUERY", write_topic_call_subquery},
    {"CALL_SUBQUERY", write_topic_call_subquery},
    {"CARDINALITY_VIOLATION", write_topic_cardinality_violation},
    {"CASE", write_topic_case},
    {"CLOSENESS", write_topic_closeness},
    {"CLUSTER", write_topic_cluster},
    {"CLUSTERINGCOEFFICIENT", write_topic_clustering_coefficient},
    {"CLUSTERING_COEFFICIENT", write_topic_clustering_coefficient},
    {"CONNECTEDCOMPONENTS", write_topic_connected_components},
    {"CONNECTED_COMPONENTS", write_topic_connected_components},
    {"CORENESS", write_topic_k_core},
    {"CREATE", write_topic_create},
    {"CYCLE_2STEP", write_topic_cycle_2step},
    {"DEGREE", write_topic_degree},
    {"DELETE", write_topic_delete},
    {"DUPLICATE_ID", write_topic_duplicate_id},
    {"DUPLICATE_TITLE", write_topic_duplicate_title},
    {"EXPLAIN", write_topic_explain},
    {"FUNCTIONS", write_topic_functions},
    {"HAVING", write_topic_having},
    {"INVERSE_VIOLATION", write_topic_inverse_violation},
    {"KCORE", write_topic_k_core},
    {"K_CORE", write_topic_k_core},
    {"LABELPROPAGATION", write_topic_label_propagation},
    {"LABEL_PROPAGATION", write_topic_label_propagation},
    {"LEIDEN", write_topic_leiden},
    {"LOUVAIN", write_topic_louvain},
    {"MATCH", write_topic_match},
    {"MERGE", write_topic_merge},
    {"MISSING_INBOUND_EDGE", write_topic_missing_inbound_edge},
    {"MISSING_REQUIRED_EDGE", write_topic_missing_required_edge},
    {"NULL_PROPERTY", write_topic_null_property},
    {"ONTOLOGY", write_topic_ontology},
    {"OPERATORS", write_topic_operators},
    {"ORDER BY", write_topic_order_by},
    {"ORDERBY", write_topic_order_by},
    {"ORDER_BY", write_topic_order_by},
    {"ORPHAN_NODE", write_topic_orphan_node},
    {"PAGERANK", write_topic_pagerank},
    {"PARALLEL_EDGES", write_topic_parallel_edges},
    {"PATTERNS", write_topic_patterns},
    {"PROFILE", write_topic_profile},
    {"REMOVE", write_topic_delete},
    {"RETURN", write_topic_return},
    {"SELF_LOOP", write_topic_self_loop},
    {"SET", write_topic_set},
    {"SPATIAL", write_topic_spatial},
    {"TEMPORAL", write_topic_temporal},
    {"TRANSITIVITY_VIOLATION", write_topic_transitivity_violation},
    {"TYPE_DOMAIN_VIOLATION", write_topic_type_domain_violation},
    {"TYPE_RANGE_VIOLATION", write_topic_type_range_violation},
    {"UNION", write_topic_union},
    {"UNWIND", write_topic_unwind},
    {"WHERE", write_topic_where},
    {"WITH", write_topic_with},
}};
// Stops the build when a row is out of order. Plain character order applies: a space sorts before
// letters and an underscore after capitals, hence ORDER BY, ORDERBY, ORDER_BY. Strict order also
// rules out two rows with the same spelling.
static_assert(detail::strictly_sorted(kCypherTopicNames));

// The canonical names in the order the reference presents them.
constexpr std::string_view kAvailableCypherTopics =
    "MATCH, WHERE, RETURN, WITH, HAVING, ORDER BY, UNWIND, UNION, CALL_SUBQUERY, CASE, CREATE, SET, DELETE, MERGE, "
    "EXPLAIN, PROFILE, operators, functions, patterns, spatial, temporal, pagerank, betweenness, degree, closeness, "
    "louvain, leiden, label_propagation, connected_components, k_core, clustering_coefficient, cluster, orphan_node, "
    "self_loop, cycle_2step, missing_required_edge, missing_inbound_edge, duplicate_title, duplicate_id, "
    "null_property, inverse_violation, transitivity_violation, cardinality_violation, type_domain_violation, "
    "type_range_violation, parallel_edges, ontology";

// The initialisers are positional, so their order has to match the fields of TopicCatalogue. The
// upper-casing function belongs with the table: pagerank can match only as PAGERANK, and a row
// with lower-case letters would never be found. The two placeholders in the message take the
// unknown topic first and the available names second.
constexpr detail::TopicCatalogue kCypherCatalogue{write_cypher_overview, "cypher",
                                                  kCypherTopicNames, common::text::to_upper,
                                                  "Unknown Cypher topic '{}'. Available: {}", kAvailableCypherTopics};

}  // namespace

// Failure comes back as a message in the result, not through the output string, so callers have to
// check the result before they use the text.
std::expected<void, std::string> write_cypher_topics(std::string& out, std::span<const std::string> topics,
                                                     HintStyle style) {
  // Only the catalogue is specific to Cypher; the handling of the list and of the hint style lives
  // in the shared function, so a change there can affect other users of it.
  return detail::write_topic_list(out, topics, style, kCypherCatalogue);
}

}  // namespace ombrel::graph::introspection::reference
