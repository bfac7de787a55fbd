/*
 * Writes the short overview of a graph's connection types and supplies the endpoint and property
 * formatting that its lines use. The overview computes its own statistics, lists them whole up to
 * one limit, and beyond it keeps only the most used types and adds a closing hint. Both formatting
 * helpers return text that is already escaped, so callers insert it as it is.
 */
#include "ombrel/graph/introspection/describe/connections_overview.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::describe {

std::string endpoint_list(std::span<const std::string> names) {
  std::string joined;
  for (std::size_t i = 0; i < std::min(names.size(), kEndpointNamesShown); ++i) {
    if (i > 0) joined += ',';
    joined += xml_escape(names[i]);
  }
  // The number in the suffix counts all names, including those already listed. An empty list gives
  // an empty text.
  if (names.size() > kEndpointNamesShown) joined += fmt::format(",... ({} total)", names.size());
  return joined;
}

void write_connections_overview(std::string& out, const dir_graph::DirGraph& graph, HintStyle style) {
  std::vector<ConnectionTypeStats> records = compute_connection_type_stats(graph);
  const std::size_t total = records.size();
  if (total == 0) {
    out += "<connections/>\n";
    return;
  }
  // One limit decides whether to cut, another how many records remain. The resize and the
  // subtraction further down rely on kConnectionsShown not exceeding total here; a larger value
  // would pad the list with blank records and wrap the count.
  const bool capped = total > kConnectionsListedWhole;
  if (capped) {
    // Equal counts keep the order in which the statistics were returned.
    std::ranges::stable_sort(records, std::ranges::greater{}, &ConnectionTypeStats::count);
    records.resize(kConnectionsShown);
    out += fmt::format("<connections total=\"{}\" shown=\"{}\">\n", total, kConnectionsShown);
  } else {
    out += "<connections>\n";
  }
  for (const ConnectionTypeStats& record : records) {
    out += fmt::format("  <conn type=\"{}\" count=\"{}\" from=\"{}\" to=\"{}\"{}/>\n",
                       xml_escape(record.connection_type), record.count, endpoint_list(record.source_types),
                       endpoint_list(record.target_types), connection_props_attr(graph, record));
  }
  if (capped) {
    out += fmt::format("  <more count=\"{}\" hint=\"{} for specific connection details\"/>\n",
                       total - kConnectionsShown, hint_form(style, "connections=['TYPE']", "--connection-types TYPE"));
  }
  out += "</connections>\n";
}

// For since and weight, with only weight declared as int, the result is
// properties="since,weight:int" with a leading space. A record without properties gives an empty
// text, so the attribute disappears entirely.
std::string connection_props_attr(const dir_graph::DirGraph& graph, const ConnectionTypeStats& record) {
  if (record.property_names.empty()) return {};
  const auto& metadata = *graph.connection_type_metadata;
  const auto entry = metadata.find(record.connection_type);
  std::string items;
  for (const std::string& name : record.property_names) {
    // Comparing addresses instead of texts finds the first element even if a name occurs twice.
    if (&name != &record.property_names.front()) items += ',';
    items += name;
    if (entry == metadata.end()) continue;
    if (const auto declared = entry->second.property_types.find(name); declared != entry->second.property_types.end()) {
      items += ':';
      items += declared->second;
    }
  }
  // The items are joined raw and escaped once here; escaping them earlier as well would double the
  // escapes.
  return fmt::format(" properties=\"{}\"", xml_escape(items));
}

}  // namespace ombrel::graph::introspection::describe
