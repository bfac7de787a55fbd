#pragma once
#include <string>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// The notes every root element of the description carries.
namespace ombrel::graph::introspection::describe {

// Appends "  <instructions>{text}</instructions>" and a line break with the escaped entry of
// graph_instructions under the empty key; nothing without that entry.
void write_graph_instructions(std::string& out, const dir_graph::DirGraph& graph);

// Appends "  <user-schema-version>{n}</user-schema-version>" and a line break; nothing for 0.
void write_user_schema_version(std::string& out, const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::introspection::describe
