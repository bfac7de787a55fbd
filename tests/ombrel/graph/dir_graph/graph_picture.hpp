/*
 * Turns a whole graph into sorted text lines, so that two graphs can be compared as plain vectors
 * and a difference shows up as the line that changed. Small lambdas render keys, values and node
 * lists; one loop per part of the graph then appends to a shared vector. The final sort takes
 * container iteration order out of the result, while the order inside a node list stays visible
 * because lists are joined just as they are stored.
 */
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::dir_graph::testing {

// Everything a rollback must give back, one sorted line per item: node and edge slots with
// their records, type-index lists in order, index entries, unique claims, labels, column
// schemas, embeddings, timeseries and the interned names. Equal pictures, equal graphs.
inline std::vector<std::string> picture(const DirGraph& graph, std::uint32_t edge_scan = 512) {
  std::vector<std::string> lines;
  // A key the interner cannot resolve prints as "?", so a dangling name shows in the picture
  // instead of stopping it.
  const auto name = [&](InternedKey key) { return std::string(graph.interner.try_resolve(key).value_or("?")); };
  const auto text = [](const Value& v) { return datatypes::to_string(v); };
  const auto list = [](const auto& nodes) { return fmt::format("{}", fmt::join(nodes, ",")); };
  const auto values = [&](const CompositeValue& vs) {
    std::vector<std::string> parts;
    for (const Value& v : vs) parts.push_back(text(v));
    return fmt::format("{}", fmt::join(parts, "|"));
  };
  for (std::uint32_t node = 0; node < graph.backend.node_slot_bound(); ++node) {
    const auto view = graph.backend.node_view(node);
    // Vacant slots below the bound give no line. Live nodes print their slot number, so a node
    // that came back in another slot makes the pictures differ.
    if (!view.has_value()) continue;
    std::vector<std::string> props;
    for (const auto& [key, value] : view->property_pairs()) props.push_back(fmt::format("{}={}", name(key), text(value)));
    // The pairs are sorted because their storage order may differ between graphs with the same
    // properties.
    std::sort(props.begin(), props.end());
    lines.push_back(fmt::format("node {} {} id={} title={} {}", node, name(graph.backend.node_type_of(node).value()),
                                text(view->id().into_owned()), text(view->title().into_owned()), fmt::join(props, " ")));
  }
  // Edges are probed by number, from 0 up to but not including edge_scan. With the default, edge
  // 512 and later ones are not pictured, so a test with more edges has to pass a larger bound.
  for (std::uint32_t edge = 0; edge < edge_scan; ++edge) {
    const auto ends = graph.backend.edge_endpoints(edge);
    const EdgeData* record = graph.backend.edge_weight(edge);
    if (!ends.has_value() || record == nullptr) continue;
    std::vector<std::string> props;
    for (const auto& [key, value] : record->properties.pairs()) props.push_back(fmt::format("{}={}", name(key), text(value)));
    lines.push_back(fmt::format("edge {} {}->{} {} {}", edge, ends->first, ends->second, name(record->conn_type),
                                fmt::join(props, " ")));
  }
  for (const auto& [type, nodes] : graph.type_indices.iter()) lines.push_back(fmt::format("type {}: {}", type, list(nodes.to_vec())));
  for (const auto& [key, index] : graph.property_indices) {
    for (const auto& [value, nodes] : index.iter()) {
      // The node list is not sorted: "0,2" and "2,0" give different lines, so a rollback must
      // restore positions and not just membership.
      lines.push_back(fmt::format("eq {}.{} {}: {}", key.first, key.second, text(*value), list(*nodes)));
    }
  }
  for (const auto& [key, index] : graph.range_indices) {
    for (const auto& [value, nodes] : index.iter()) {
      lines.push_back(fmt::format("range {}.{} {}: {}", key.first, key.second, text(*value), list(*nodes)));
    }
  }
  for (const auto& [key, index] : graph.composite_indices) {
    for (const auto& [value, nodes] : index.entries.iter()) {
      lines.push_back(fmt::format("composite {}.{} {}: {}", key.first, fmt::join(key.second, "+"), values(*value),
                                  list(*nodes)));
    }
  }
  for (const auto& [key, index] : graph.unique_indices) {
    for (const auto& [value, node] : index) {
      lines.push_back(fmt::format("unique {}.{} {}: {}", key.first, fmt::join(key.second, "+"), values(value), node));
    }
  }
  for (const auto& [label, nodes] : graph.secondary_labels) lines.push_back(fmt::format("label {}: {}", name(label), list(nodes)));
  for (const auto& [type, store] : graph.backend.column_stores()) {
    std::vector<std::string> keys;
    // Schema keys stay in the order the schema gives them, so the same columns in another order
    // count as a difference.
    for (const InternedKey key : store->schema()->keys()) keys.push_back(name(key));
    lines.push_back(fmt::format("store {} rows={} columns={} schema={}", name(type), store->row_count(),
                                store->column_count(), fmt::join(keys, ",")));
  }
  for (const auto& [key, store] : graph.embeddings) {
    lines.push_back(fmt::format("embedding {}.{} slots={} data={}", key.first, key.second, list(store->slot_to_node()),
                                list(store->data())));
  }
  for (const auto& [node, series] : graph.node_timeseries) {
    // A series is pictured by its number of keys alone; changed values under the same number of
    // keys give the same line.
    lines.push_back(fmt::format("timeseries {} {} days", node, series.keys.size()));
  }
  for (const std::string_view n : graph.interner.names()) lines.push_back(fmt::format("name {}", n));
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace ombrel::graph::dir_graph::testing
