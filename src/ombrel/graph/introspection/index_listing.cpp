/*
 * Lists the indexes of a graph as uniform records, whichever part of the graph keeps them. Three
 * helpers append to one vector: property indexes from the graph's own maps or recorded keys, then
 * text and vector indexes from their own listings. Each builds its records through index_record,
 * so names are formed alike, and the final sort sets the order seen by callers.
 */
#include "ombrel/graph/introspection/index_listing.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/algorithms/vector_index_registry.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection {

using dir_graph::DirGraph;
using dir_graph::TypeProperty;

namespace {

constexpr const char* kOnline = "ONLINE";
constexpr const char* kDeferred = "DEFERRED";

IndexInfo index_record(IndexKind kind, std::string label, std::vector<std::string> properties, std::string state) {
  IndexInfo info;
  // The name has to be made first, because the label and the properties are moved away below.
  info.name = index_name(label, properties);
  info.kind = kind;
  info.labels_or_types = {std::move(label)};
  info.properties = std::move(properties);
  info.state = std::move(state);
  return info;
}

template <class Map>
std::vector<typename Map::key_type> keys_of(const Map& map) {
  std::vector<typename Map::key_type> keys;
  // The keys come in the map's own iteration order, which may be arbitrary; the sort in
  // collect_indexes_structured makes up for it.
  for (const auto& [key, index] : map) keys.push_back(key);
  return keys;
}

// Equality, composite and range: the recorded keys while the rebuild is deferred, else the
// live indexes.
void add_property_indexes(const DirGraph& graph, std::vector<IndexInfo>& out) {
  const bool deferred = graph.index_rebuild_deferred;
  const std::string state = deferred ? kDeferred : kOnline;
  const auto single = [&](IndexKind kind, const std::vector<TypeProperty>& keys) {
    for (const auto& [type, property] : keys) out.push_back(index_record(kind, type, {property}, state));
  };
  single(IndexKind::Equality, deferred ? graph.property_index_keys : keys_of(graph.property_indices));
  // Both branches end in a vector owned by this expression, and the range-for keeps it alive until
  // the loop is done.
  for (const auto& [type, properties] : deferred ? graph.composite_index_keys : keys_of(graph.composite_indices)) {
    out.push_back(index_record(IndexKind::Composite, type, properties, state));
  }
  single(IndexKind::Range, deferred ? graph.range_index_keys : keys_of(graph.range_indices));
}

void add_text_indexes(const DirGraph& graph, std::vector<IndexInfo>& out) {
  for (const algorithms::TextIndexEntry& entry : algorithms::list_text_indexes(graph)) {
    IndexInfo info =
        index_record(IndexKind::Text, std::string(entry.node_type), {std::string(entry.property)}, kOnline);
    info.delta = entry.store->pending(graph);
    // Staleness follows from the pending count alone: 3 pending changes give true, 0 gives false.
    // For a vector index both values are taken from its status.
    info.stale = *info.delta != 0;
    out.push_back(std::move(info));
  }
}

void add_vector_indexes(const DirGraph& graph, std::vector<IndexInfo>& out) {
  for (algorithms::VectorIndexStatus& status : algorithms::list_vector_indexes(graph)) {
    // A listed store may have no search index built; it then gets no record.
    if (!status.has_index) continue;
    IndexInfo info = index_record(IndexKind::Vector, std::move(status.node_type), {std::move(status.column)}, kOnline);
    info.stale = status.stale;
    info.delta = status.pending;
    info.unembedded = status.unembedded;
    out.push_back(std::move(info));
  }
}

}  // namespace

std::string_view index_type_text(IndexKind kind) {
  switch (kind) {
    case IndexKind::Equality:
    case IndexKind::Composite: return "PROPERTY";
    case IndexKind::Range: return "RANGE";
    case IndexKind::Text: return "FULLTEXT";
    case IndexKind::Vector: return "VECTOR";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "PROPERTY";
}

std::string index_name(std::string_view label, std::span<const std::string> properties) {
  if (properties.size() == 1) return fmt::format("{}.{}", label, properties.front());
  // No properties at all also end here and give "Person.()" for the label "Person".
  return fmt::format("{}.({})", label, fmt::join(properties, ","));
}

std::vector<IndexInfo> collect_indexes_structured(const DirGraph& graph) {
  std::vector<IndexInfo> indexes;
  add_property_indexes(graph, indexes);
  add_text_indexes(graph, indexes);
  add_vector_indexes(graph, indexes);
  // An equality and a range index on the same property share a name such as "Person.age"; the
  // enumerator order then puts the equality index first.
  std::ranges::stable_sort(indexes, [](const IndexInfo& a, const IndexInfo& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.kind < b.kind;
  });
  return indexes;
}

}  // namespace ombrel::graph::introspection
