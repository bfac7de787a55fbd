#pragma once
#include <string>

// The fluent API reference topics on statistics, graph algorithms, vectors and timeseries: one
// stored block each, appended whole.
namespace ombrel::graph::introspection::reference {

void write_fluent_topic_statistics(std::string& out);
void write_fluent_topic_algorithms(std::string& out);
void write_fluent_topic_vectors(std::string& out);
void write_fluent_topic_timeseries(std::string& out);

}  // namespace ombrel::graph::introspection::reference
