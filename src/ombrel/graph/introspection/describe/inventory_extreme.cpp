/*
 * Describes a very large graph through totals, rankings and capped lists, with sizes read from the
 * type index, the metadata and a count cache. build_extreme_inventory appends the sections to one
 * string in reading order, and each helper adds whole lines at its own indent. The connection
 * section takes one of several forms, depending on whether connection metadata and cached edge
 * counts exist. The guide at the end shows how to ask for the detail that is left out.
 */
#include "ombrel/graph/introspection/describe/inventory_extreme.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/describe/extensions.hpp"
#include "ombrel/graph/introspection/describe/ontology_section.hpp"
#include "ombrel/graph/introspection/describe/standing_notes.hpp"
#include "ombrel/graph/introspection/describe/ranking.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using dir_graph::DirGraph;
using Counted = NamedCount;

// These limits cap the listed lines only; the bucket numbers and the connection total still cover
// every entry.
constexpr std::size_t kTopTypes = 20;
constexpr std::size_t kTopCountedConnections = 20;
constexpr std::size_t kNamedConnections = 30;

// The bucket of a type of `nodes` nodes: 0 "vl", 1 "l", 2 "m", 3 "s", 4 "vs".
std::size_t size_bucket(std::uint64_t nodes) {
  // The limits are tested from the largest down, so the first match decides: 10000 gives 0, 9999
  // gives 1, 10 gives 3 and an empty type gives 4.
  if (nodes >= 10000) return 0;
  if (nodes >= 1000) return 1;
  if (nodes >= 100) return 2;
  if (nodes >= 10) return 3;
  return 4;
}

// Each type falls into exactly one bucket, so the five by_size numbers add up to the number of
// types. Types of 12000, 450 and 7 nodes give vl 1, m 1 and vs 1, with l and s at 0.
void write_type_distribution(std::string& out, const DirGraph& graph) {
  std::vector<Counted> sizes;
  for (const auto& [type, nodes] : graph.type_indices.iter()) sizes.emplace_back(type, nodes.size());
  sort_by_count_then_name(sizes);
  // The braces set every bucket to zero; without them the increments would start from unset
  // values.
  std::array<std::size_t, 5> buckets{};
  for (const Counted& entry : sizes) ++buckets[size_bucket(entry.second)];
  out += "  <type_distribution>\n";
  out += fmt::format("    <by_size vl=\"{}\" l=\"{}\" m=\"{}\" s=\"{}\" vs=\"{}\"/>\n", buckets[0], buckets[1],
                     buckets[2], buckets[3], buckets[4]);
  out += fmt::format("    <top count=\"{}\">\n", kTopTypes);
  // first() needs a count no larger than the span, hence the minimum: 7 types give 7 lines, 300
  // give 20.
  for (const Counted& entry : std::span(sizes).first(std::min(sizes.size(), kTopTypes))) {
    out += fmt::format("      <type name=\"{}\" count=\"{}\"/>\n", xml_escape(entry.first), entry.second);
  }
  out += "    </top>\n  </type_distribution>\n";
}

// Called only after has_edge_type_counts_cache has answered true, which keeps this form to counts
// that are already there.
void write_counted_connections(std::string& out, const DirGraph& graph) {
  const auto cached = dir_graph::get_edge_type_counts(graph);
  std::vector<Counted> counted;
  // The metadata decides which connection types are listed. One the cache does not name is kept
  // with 0 and so sorts behind those with edges; one found only in the cache is left out.
  for (const auto& entry : *graph.connection_type_metadata) {
    const auto found = cached->find(entry.first);
    counted.emplace_back(entry.first, found == cached->end() ? 0 : found->second);
  }
  sort_by_count_then_name(counted);
  out += fmt::format("  <connection_summary count=\"{}\">\n", counted.size());
  out += fmt::format("    <top count=\"{}\">\n", kTopCountedConnections);
  for (const Counted& entry : std::span(counted).first(std::min(counted.size(), kTopCountedConnections))) {
    out += fmt::format("      <conn type=\"{}\" count=\"{}\"/>\n", xml_escape(entry.first), entry.second);
  }
  out += "    </top>\n  </connection_summary>\n";
}

// Without counts there is nothing to rank by, so the names go out in byte order and the hint tells
// how to have them counted.
void write_named_connections(std::string& out, const DirGraph& graph, HintStyle style) {
  std::vector<std::string_view> names;
  for (const auto& entry : *graph.connection_type_metadata) names.emplace_back(entry.first);
  std::ranges::sort(names);
  out += fmt::format("  <connection_summary count=\"{}\" hint=\"counts not yet cached — use {} to populate\">\n",
                     names.size(), hint_form(style, "connections=True", "--connections"));
  for (const std::string_view name : std::span(names).first(std::min(names.size(), kNamedConnections))) {
    out += fmt::format("    <conn type=\"{}\"/>\n", xml_escape(name));
  }
  // The test also guards the unsigned subtraction. 42 names give 30 lines and a remainder of 12;
  // exactly 30 names give no remainder line.
  if (names.size() > kNamedConnections) out += fmt::format("    <more count=\"{}\"/>\n", names.size() - kNamedConnections);
  out += "  </connection_summary>\n";
}

// Edges without any connection metadata are still announced by their number, and only a graph with
// neither gets no section. Metadata without edges is listed all the same.
void write_connection_summary(std::string& out, const DirGraph& graph, HintStyle style) {
  const std::uint64_t edges = graph.backend.edge_count();
  if (graph.connection_type_metadata->empty()) {
    if (edges == 0) return;
    out += fmt::format("  <connection_summary hint=\"{} edges present, use {} for details\"/>\n", edges,
                       hint_form(style, "connections=True", "--connections"));
  } else if (dir_graph::has_edge_type_counts_cache(graph)) {
    write_counted_connections(out, graph);
  } else {
    write_named_connections(out, graph, style);
  }
}

// The names inside the example calls are fixed text and need not exist in the graph.
void write_search_guide(std::string& out, const DirGraph& graph, HintStyle style) {
  out += fmt::format("  <search_hint>{} types — too many to list. Progressive discovery:\n", graph.type_indices.len());
  out += fmt::format("    {}   — find types by name + see their connections\n",
                     hint_form(style, "type_search='software'", "--type-search software"));
  out += fmt::format("    {}        — full detail: properties, samples\n",
                     hint_form(style, "types=['software']", "--types software"));
  out += fmt::format("    {}        — connection detail: per-pair counts, properties, samples</search_hint>\n",
                     hint_form(style, "connections=['P31']", "--connection-types P31"));
}

}  // namespace

std::string build_extreme_inventory(const DirGraph& graph, HintStyle style) {
  std::string out;
  out += fmt::format("<graph ombrel_version=\"0.17.1\" nodes=\"{}\" edges=\"{}\" types=\"{}\" connection_types=\"{}\">\n",
                     graph.backend.node_count(), graph.backend.edge_count(), graph.type_indices.len(),
                     graph.connection_type_metadata->size());
  write_graph_instructions(out, graph);
  // Fixed text, where write_inventory_head derives its line from the capability flags; no flags
  // are computed on this path.
  out += "  <conventions>All nodes have .id and .title</conventions>\n";
  write_ontology(out, graph, std::nullopt);
  write_user_schema_version(out, graph);
  write_type_distribution(out, graph);
  write_connection_summary(out, graph, style);
  write_extreme_extensions(out, style);
  write_search_guide(out, graph, style);
  out += "</graph>";
  return out;
}

}  // namespace ombrel::graph::introspection::describe
