/*
 * Supplies the text pieces for writing the description: escaped text, attribute lists and usage
 * hints. Attribute values pass through xml_escape, while attribute names and hint arguments are
 * written as given.
 */
#include "ombrel/graph/introspection/describe/xml_text.hpp"

#include <fmt/format.h>

namespace ombrel::graph::introspection::describe {

// Output is not scanned again, but text that is already escaped gets escaped once more: "&lt;"
// becomes "&amp;lt;".
std::string xml_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void append_attribute(std::string& attributes, std::string_view name, std::string_view value) {
  if (!attributes.empty()) attributes += ' ';
  attributes += name;
  attributes += "=\"";
  attributes += xml_escape(value);
  attributes += '"';
}

std::string hint_form(HintStyle style, std::string_view keyword_args, std::string_view flags) {
  switch (style) {
    case HintStyle::Api: return fmt::format("describe({})", keyword_args);
    case HintStyle::Cli: return fmt::format("ombrel describe GRAPH {}", flags);
    // Mcp leaves the switch for the final return, which uses the keyword arguments and ignores
    // `flags`.
    case HintStyle::Mcp: break;
  }
  return fmt::format("graph_overview({})", keyword_args);
}

}  // namespace ombrel::graph::introspection::describe
