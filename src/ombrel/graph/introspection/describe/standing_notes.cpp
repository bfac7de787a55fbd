/*
 * Writes the short notes that stand below a root element, each on a line of its own and only when
 * the graph carries one.
 */
#include "ombrel/graph/introspection/describe/standing_notes.hpp"

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::describe {

void write_graph_instructions(std::string& out, const dir_graph::DirGraph& graph) {
  const auto entry = graph.graph_instructions.find("");
  if (entry == graph.graph_instructions.end()) return;
  out += "  <instructions>";
  // Escaping makes markup inside the text read as text, so it cannot end the element early.
  out += xml_escape(entry->second);
  out += "</instructions>\n";
}

void write_user_schema_version(std::string& out, const dir_graph::DirGraph& graph) {
  if (graph.user_schema_version == 0) return;
  out += fmt::format("  <user-schema-version>{}</user-schema-version>\n", graph.user_schema_version);
}

}  // namespace ombrel::graph::introspection::describe
