#pragma once
#include <string>

// The Cypher reference topics of the procedures (centrality, communities, clustering, rule checks)
// and of the ontology layer: one stored block each, appended whole.
namespace ombrel::graph::introspection::reference {

void write_topic_pagerank(std::string& out);
void write_topic_betweenness(std::string& out);
void write_topic_degree(std::string& out);
void write_topic_closeness(std::string& out);
void write_topic_louvain(std::string& out);
// The leiden block, which the topic lookup also writes through this function.
void write_topic_leiden(std::string& out);
void write_topic_label_propagation(std::string& out);
void write_topic_connected_components(std::string& out);
void write_topic_k_core(std::string& out);
void write_topic_clustering_coefficient(std::string& out);
void write_topic_cluster(std::string& out);
void write_topic_orphan_node(std::string& out);
void write_topic_self_loop(std::string& out);
void write_topic_cycle_2step(std::string& out);
void write_topic_missing_required_edge(std::string& out);
void write_topic_missing_inbound_edge(std::string& out);
void write_topic_duplicate_title(std::string& out);
void write_topic_duplicate_id(std::string& out);
void write_topic_null_property(std::string& out);
void write_topic_inverse_violation(std::string& out);
void write_topic_transitivity_violation(std::string& out);
void write_topic_cardinality_violation(std::string& out);
void write_topic_type_domain_violation(std::string& out);
void write_topic_type_range_violation(std::string& out);
void write_topic_parallel_edges(std::string& out);
void write_topic_ontology(std::string& out);

}  // namespace ombrel::graph::introspection::reference
