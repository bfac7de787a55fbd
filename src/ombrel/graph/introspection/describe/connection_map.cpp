/*
 * Writes the connections part of a full graph description from statistics the caller has already
 * computed. Records that only tie supporting types to their parent are filtered out first, then
 * the rest is cut to the most used ones if there are too many. Each kept record becomes one line,
 * with supporting types removed from its endpoints. The filter and the line writer both read the
 * graph's parent_types map, whose keys are the supporting types.
 */
#include "ombrel/graph/introspection/describe/connection_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/describe/connections_overview.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;
using Parents = dir_graph::TextMap<std::string>;

// True for a record whose every source is a supporting type of its single target.
bool links_children_to_parent(const Parents& parents, const ConnectionTypeStats& record) {
  // With Wing mapped to the parent Plane, a record from Wing to Plane is a pure link. Adding a
  // second target, or a source such as Pilot that has no parent entry, makes it an ordinary
  // record. An empty source list passes the all_of test.
  if (record.target_types.size() != 1) return false;
  const std::string& parent = record.target_types.front();
  return std::ranges::all_of(record.source_types, [&](const std::string& source) {
    const auto entry = parents.find(source);
    return entry != parents.end() && entry->second == parent;
  });
}

std::vector<std::string> core_types_of(const Parents& parents, const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (!parents.contains(name)) kept.push_back(name);
  }
  return kept;
}

// Gives an empty text for a type without temporal configuration. Otherwise each piece starts with
// a space, so the result can follow another attribute directly.
std::string temporal_attributes(const DirGraph& graph, const std::string& connection_type) {
  std::string attributes;
  const auto configs = graph.temporal_edge_configs.find(connection_type);
  if (configs == graph.temporal_edge_configs.end()) return attributes;
  for (const schema::TemporalConfig& config : configs->second) {
    attributes += fmt::format(" temporal_from=\"{}\" temporal_to=\"{}\"", xml_escape(config.valid_from),
                              xml_escape(config.valid_to));
  }
  return attributes;
}

void write_conn_line(std::string& out, const DirGraph& graph, const ConnectionTypeStats& record) {
  const Parents& parents = *graph.parent_types;
  // Filtering can empty either list, for example when all sources are supporting types but the
  // targets are several. The record then has no endpoint to name and is skipped.
  const std::vector<std::string> from = core_types_of(parents, record.source_types);
  const std::vector<std::string> to = core_types_of(parents, record.target_types);
  if (from.empty() || to.empty()) return;
  out += fmt::format("    <conn type=\"{}\" count=\"{}\" from=\"{}\" to=\"{}\"{}{}/>\n",
                     xml_escape(record.connection_type), record.count, endpoint_list(from), endpoint_list(to),
                     connection_props_attr(graph, record), temporal_attributes(graph, record.connection_type));
}

}  // namespace

void write_connection_map(std::string& out, const DirGraph& graph, const std::vector<ConnectionTypeStats>& stats,
                          HintStyle style) {
  const Parents& parents = *graph.parent_types;
  std::vector<const ConnectionTypeStats*> kept;
  for (const ConnectionTypeStats& record : stats) {
    // The check for an empty map is more than a shortcut: without it, a record with no sources and
    // one target would be dropped even in a graph that has no supporting types.
    if (parents.empty() || !links_children_to_parent(parents, record)) kept.push_back(&record);
  }
  if (kept.empty()) {
    out += "  <connections/>\n";
    return;
  }
  // Taken before the resize, because the header and the closing line both need the full number.
  const std::size_t total = kept.size();
  const bool capped = total > kConnectionsShown;
  if (capped) {
    // The sort is stable, so records with equal counts stay in the order of stats. Without a cap,
    // that order is kept for the whole list.
    std::ranges::stable_sort(kept, std::ranges::greater{},
                             [](const ConnectionTypeStats* record) { return record->count; });
    kept.resize(kConnectionsShown);
    out += fmt::format("  <connections total=\"{}\" shown=\"{}\">\n", total, kConnectionsShown);
  } else {
    out += "  <connections>\n";
  }
  for (const ConnectionTypeStats* record : kept) write_conn_line(out, graph, *record);
  if (capped) {
    out += fmt::format("    <more count=\"{}\" hint=\"{} for every connection type\"/>\n", total - kConnectionsShown,
                       hint_form(style, "connections=True", "--connections"));
  }
  out += "  </connections>\n";
}

}  // namespace ombrel::graph::introspection::describe
