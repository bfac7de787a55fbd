#pragma once
#include <string>

// The fluent API reference topics on selecting, traversing, comparing, locating, dating and
// retrieving nodes: one stored block each, appended whole.
namespace ombrel::graph::introspection::reference {

void write_fluent_topic_selection(std::string& out);
void write_fluent_topic_traversal(std::string& out);
void write_fluent_topic_compare(std::string& out);
void write_fluent_topic_spatial(std::string& out);
void write_fluent_topic_temporal(std::string& out);
void write_fluent_topic_retrieval(std::string& out);

}  // namespace ombrel::graph::introspection::reference
