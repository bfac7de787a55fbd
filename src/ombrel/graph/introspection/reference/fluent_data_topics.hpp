#pragma once
#include <string>

// The fluent API reference topics on changing, loading, exporting, indexing, combining and
// inspecting a graph, and on transactions: one stored block each, appended whole.
namespace ombrel::graph::introspection::reference {

void write_fluent_topic_mutation(std::string& out);
void write_fluent_topic_loading(std::string& out);
void write_fluent_topic_export(std::string& out);
void write_fluent_topic_indexes(std::string& out);
void write_fluent_topic_set_ops(std::string& out);
void write_fluent_topic_subgraph(std::string& out);
void write_fluent_topic_schema(std::string& out);
void write_fluent_topic_transactions(std::string& out);

}  // namespace ombrel::graph::introspection::reference
