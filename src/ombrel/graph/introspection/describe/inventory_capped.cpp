/*
 * Builds the compact inventory, in which all listed core types share one line of descriptors. The
 * capability flags are computed once and handed to both the head and the type list. Types are
 * sorted before the list is cut, so a capped inventory keeps the most populated ones. The parts
 * are appended strictly in reading order, and the closing graph tag comes last.
 */
#include "ombrel/graph/introspection/describe/inventory_capped.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/introspection/describe/inventory_frame.hpp"
#include "ombrel/graph/introspection/describe/xml_text.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using capabilities::TypeCapabilities;
using dir_graph::DirGraph;

// The name is a view, so an entry must not outlive the type name in the graph that it refers to.
struct TypeEntry {
  std::string_view name;
  std::uint64_t nodes = 0;
  std::uint64_t properties = 0;
};

// Most nodes first, equal counts by name in byte order.
std::vector<TypeEntry> sorted_core_entries(const DirGraph& graph) {
  std::vector<TypeEntry> entries;
  for (const auto& [type, nodes] : graph.type_indices.iter()) {
    if (graph.parent_types->contains(type)) continue;
    // A type without metadata is still listed, with a property count of 0.
    const auto metadata = graph.node_type_metadata->find(type);
    entries.push_back({type, nodes.size(), metadata == graph.node_type_metadata->end() ? 0 : metadata->second.size()});
  }
  // The name decides between equal counts, which makes the order independent of the index: Person
  // with 900 nodes comes first, then Area and City with 40 each.
  std::ranges::sort(entries, [](const TypeEntry& a, const TypeEntry& b) {
    return a.nodes != b.nodes ? a.nodes > b.nodes : a.name < b.name;
  });
  return entries;
}

std::unordered_map<std::string_view, std::size_t> children_counts(const DirGraph& graph) {
  std::unordered_map<std::string_view, std::size_t> counts;
  // The map leads from child to parent, and a new counter starts at 0, so two children of one
  // parent give 2. Types without children get no entry.
  for (const auto& [child, parent] : *graph.parent_types) ++counts[parent];
  return counts;
}

std::string descriptors_line(const DirGraph& graph, std::span<const TypeEntry> shown,
                             const capabilities::CapabilityMap& flags) {
  const auto children = children_counts(graph);
  std::string line;
  for (const TypeEntry& entry : shown) {
    if (!line.empty()) line += ", ";
    const auto found = flags.find(std::string(entry.name));
    line += capabilities::format_type_descriptor(entry.name, entry.nodes, entry.properties,
                                                 found == flags.end() ? TypeCapabilities{} : found->second);
    // A parent of three supporting types ends in " +3"; a type without any gets no suffix rather
    // than " +0".
    if (const auto count = children.find(entry.name); count != children.end()) {
      line += fmt::format(" +{}", count->second);
    }
  }
  return line;
}

void write_type_list(std::string& out, const DirGraph& graph, bool capped, HintStyle style,
                     const capabilities::CapabilityMap& flags) {
  const std::vector<TypeEntry> entries = sorted_core_entries(graph);
  const std::size_t core = entries.size();
  // With 120 core types, a capped list shows 50, carries the shown attribute and reports 70 more;
  // an uncapped one shows all 120 and has neither. Up to 50 core types, capping changes nothing.
  const std::size_t shown = capped ? std::min(core, kCappedTypesShown) : core;
  const std::string shown_attribute = shown == core ? "" : fmt::format(" shown=\"{}\"", shown);
  // The attribute names differ by case: count when all types are core, core and supporting as soon
  // as there is one supporting type.
  if (graph.parent_types->empty()) {
    out += fmt::format("  <types count=\"{}\"{}>\n    ", core, shown_attribute);
  } else {
    out += fmt::format("  <types core=\"{}\" supporting=\"{}\"{}>\n    ", core, graph.parent_types->size(),
                       shown_attribute);
  }
  // Taking the first `shown` entries requires at least that many, which the minimum above ensures.
  out += descriptors_line(graph, std::span(entries).first(shown), flags);
  if (core > shown) {
    out += fmt::format("\n    <more count=\"{}\" hint=\"{} to find more\"/>", core - shown,
                       hint_form(style, "type_search='pattern'", "--type-search pattern"));
  }
  out += "\n  </types>\n";
}

}  // namespace

std::string build_inventory_capped(const DirGraph& graph, bool capped, HintStyle style) {
  // Must outlive both calls that read it, and saves computing the flags a second time.
  const capabilities::CapabilityMap flags = bubbled_type_capabilities(graph);
  std::string out;
  write_inventory_head(out, graph, flags);
  write_type_list(out, graph, capped, style, flags);
  write_inventory_tail(out, graph, style);
  out += fmt::format("  <hint>Use {} for properties, samples. Use {} for edge property stats and samples.</hint>\n",
                     hint_form(style, "types=['TypeName']", "--types TypeName"),
                     hint_form(style, "connections=['CONN_TYPE']", "--connection-types CONN_TYPE"));
  out += "</graph>";
  return out;
}

}  // namespace ombrel::graph::introspection::describe
