/*
 * Turns a list of requested topic names into fluent API reference text. A constant table maps each
 * accepted spelling to the function that appends its block, and several spellings may share one
 * function. A catalogue object ties that table to the overview writer, the element name, the case
 * conversion and the error text. The public function only hands this catalogue to the shared list
 * writer, so changing the set of topics means editing data here, not control flow.
 */
#include <array>
#include <string>
#include <string_view>

#include "common/text/utf8.hpp"
#include "ombrel/graph/introspection/reference/detail/topic_table.hpp"
#include "ombrel/graph/introspection/reference/fluent_analysis_topics.hpp"
#include "ombrel/graph/introspection/reference/fluent_data_topics.hpp"
#include "ombrel/graph/introspection/reference/fluent_selection_topics.hpp"
#include "ombrel/graph/introspection/reference/query_reference.hpp"

namespace ombrel::graph::introspection::reference {
namespace {

using detail::TopicName;

// Every accepted spelling, lower-cased: the topic names and their aliases.
constexpr std::array<TopicName, 31> kFluentTopicNames{{
    {"algorithms", write_fluent_topic_algorithms},
    {"calculate", write_fluent_topic_statistics},
    {"collect", write_fluent_topic_retrieval},
    {"compare", write_fluent_topic_compare},
    {"comparison", write_fluent_topic_compare},
    {"data_loading", write_fluent_topic_loading},
    {"embeddings", write_fluent_topic_vectors},
    {"export", write_fluent_topic_export},
    {"filtering", write_fluent_topic_selection},
    {"graph_algorithms", write_fluent_topic_algorithms},
    {"indexes", write_fluent_topic_indexes},
    {"loading", write_fluent_topic_loading},
    {"mutation", write_fluent_topic_mutation},
    {"persistence", write_fluent_topic_export},
    {"retrieval", write_fluent_topic_retrieval},
    {"schema", write_fluent_topic_schema},
    {"search", write_fluent_topic_vectors},
    {"select", write_fluent_topic_selection},
    {"selection", write_fluent_topic_selection},
    {"set_ops", write_fluent_topic_set_ops},
    {"spatial", write_fluent_topic_spatial},
    {"statistics", write_fluent_topic_statistics},
    {"subgraph", write_fluent_topic_subgraph},
    {"temporal", write_fluent_topic_temporal},
    {"timeseries", write_fluent_topic_timeseries},
    {"transactions", write_fluent_topic_transactions},
    {"traversal", write_fluent_topic_traversal},
    {"traverse", write_fluent_topic_traversal},
    {"update", write_fluent_topic_mutation},
    {"vectors", write_fluent_topic_vectors},
    {"where", write_fluent_topic_selection},
}};
// Checked at compile time, so a new spelling has to go in at its sorted place. The array length of
// 31 must grow with it, since surplus initialisers do not compile.
static_assert(detail::strictly_sorted(kFluentTopicNames));

// The names the error offers: select and where both name the selection block, and no other
// alias is listed.
constexpr std::string_view kAvailableFluentTopics =
    "select, where, traverse, compare, spatial, temporal, retrieval, statistics, algorithms, vectors, timeseries, "
    "mutation, loading, export, indexes, set_ops, subgraph, schema, transactions";

// With to_lower as the conversion, a request for "Traverse" becomes "traverse" and reaches the
// traversal writer. The two placeholders in the message stand for the rejected name and then the
// list of names on offer, so their order matters.
constexpr detail::TopicCatalogue kFluentCatalogue{write_fluent_overview, "fluent_api", kFluentTopicNames,
                                                  common::text::to_lower, "Unknown fluent API topic '{}'. Available: {}",
                                                  kAvailableFluentTopics};

}  // namespace

std::expected<void, std::string> write_fluent_topics(std::string& out, std::span<const std::string> topics,
                                                     HintStyle style) {
  // An error does not roll back the output, so a caller that needs all or nothing should pass a
  // scratch string.
  return detail::write_topic_list(out, topics, style, kFluentCatalogue);
}

}  // namespace ombrel::graph::introspection::reference
