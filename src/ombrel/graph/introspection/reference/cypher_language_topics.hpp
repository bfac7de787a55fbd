#pragma once
#include <string>

// The Cypher reference topics of the operators, the functions, the pattern syntax and the spatial
// and temporal functions: one stored block each, appended whole.
namespace ombrel::graph::introspection::reference {

void write_topic_operators(std::string& out);
void write_topic_functions(std::string& out);
void write_topic_patterns(std::string& out);
void write_topic_spatial(std::string& out);
void write_topic_temporal(std::string& out);

}  // namespace ombrel::graph::introspection::reference
