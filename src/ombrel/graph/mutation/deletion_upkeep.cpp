#include "ombrel/graph/mutation/deletion_upkeep.hpp"

#include <algorithm>
#include <optional>

#include "ombrel/graph/dir_graph/deletion_undo.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_undo.hpp"

namespace ombrel::graph::mutation {
namespace {

using dir_graph::BucketId;
using dir_graph::DirGraph;
using dir_graph::IndexEviction;
using dir_graph::NodeList;
using storage::TypeIndexStore;

// Types of more nodes than this are filtered when more than one in 32 of their nodes go.
constexpr std::size_t kPositionalTypeLimit = 1024;

using Positions = std::unordered_map<std::string, std::vector<TypeIndexStore::Position>>;

thread_local std::uint64_t t_type_lists_cut_by_position = 0;

Positions type_positions(DirGraph& graph, const DeletedNodes& deleted) {
  Positions positions;
  std::size_t surveyed = 0;
  for (const auto& [type, pairs] : deleted.ids_by_type) surveyed += pairs.size();
  if (surveyed != deleted.nodes.size()) return positions;  // an absent node: filter every type
  for (const auto& [type, pairs] : deleted.ids_by_type) {
    if (const auto nodes = graph.type_indices.get(type)) {
      if (nodes->size() > kPositionalTypeLimit && 32 * pairs.size() > nodes->size()) continue;
    }
    std::vector<std::uint32_t> nodes;
    nodes.reserve(pairs.size());
    for (const auto& pair : pairs) nodes.push_back(pair.second);
    if (auto found = graph.type_indices.positions_of(type, nodes)) positions.emplace(type, std::move(*found));
  }
  return positions;
}

// The deleted nodes' places in one list, highest position first, as the journal takes them.
template <class List>
void note_evictions(std::vector<IndexEviction>& out, const BucketId& bucket, const List& list,
                    const std::unordered_set<std::uint32_t>& deleted) {
  std::vector<IndexEviction> found;
  std::size_t position = 0;
  for (const std::uint32_t node : list) {
    if (deleted.contains(node)) found.push_back({bucket, node, position});
    ++position;
  }
  out.insert(out.end(), found.rbegin(), found.rend());
}

template <class Map>
auto type_entries(Map& map, const std::string& type) {
  std::vector<std::pair<const typename Map::key_type*, typename Map::mapped_type*>> entries;
  for (auto& [key, index] : map) {
    if (key.first == type) entries.emplace_back(&key, &index);
  }
  return entries;
}

void journal_pre_images(DirGraph& graph, const DeletedNodes& deleted, const Positions& positions) {
  std::vector<IndexEviction> positional;
  std::vector<IndexEviction> listed;
  const auto& set = deleted.nodes;
  for (const std::string& type : deleted.affected_types) {
    if (const auto found = positions.find(type); found != positions.end()) {
      for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
        positional.push_back({dir_graph::bucket::Type{type}, it->second, it->first});
      }
    } else if (const auto nodes = graph.type_indices.get(type)) {
      note_evictions(listed, dir_graph::bucket::Type{type}, *nodes, set);
    }
    for (const auto& [key, index] : type_entries(graph.property_indices, type)) {
      for (const auto& [value, list] : index->iter()) {
        note_evictions(listed, dir_graph::bucket::Property{type, key->second, *value}, *list, set);
      }
    }
    for (const auto& [key, index] : type_entries(graph.range_indices, type)) {
      for (const auto& [value, list] : range(*index, dir_graph::Unbounded{}, dir_graph::Unbounded{})) {
        note_evictions(listed, dir_graph::bucket::Range{type, key->second, *value}, *list, set);
      }
    }
    for (const auto& [key, index] : type_entries(graph.composite_indices, type)) {
      for (const auto& [values, list] : index->entries.iter()) {
        note_evictions(listed, dir_graph::bucket::Composite{type, key->second, *values}, *list, set);
      }
    }
  }
  if (graph.has_secondary_labels) {
    for (const auto& [label, list] : graph.secondary_labels) note_evictions(listed, dir_graph::bucket::Label{label}, list, set);
  }
  for (auto& record : positional) dir_graph::push_undo(graph, std::move(record));
  for (auto& record : listed) dir_graph::push_undo(graph, std::move(record));
}

void keep_survivors(NodeList& list, const std::unordered_set<std::uint32_t>& deleted) {
  std::erase_if(list, [&](std::uint32_t node) { return deleted.contains(node); });
}

// Flattens the index to the one level it owns and filters every list of it; gives that level.
template <class Layers>
auto* filtered_level(Layers& index, const std::unordered_set<std::uint32_t>& deleted) {
  using Level = std::remove_reference_t<decltype(index.writable_tail())>;
  if (index.layer_count() == 0) return static_cast<Level*>(nullptr);
  index.flatten();
  Level& level = index.writable_tail();
  for (auto& [key, list] : level) {
    if (list.has_value()) keep_survivors(*list, deleted);
  }
  return &level;
}

// Takes the deleted nodes' claims out of the type's unique indexes, journalling them.
void release_claims(DirGraph& graph, const std::string& type, const std::unordered_set<std::uint32_t>& deleted,
                    bool journal) {
  for (const auto& [key, index] : type_entries(graph.unique_indices, type)) {
    dir_graph::ClaimsRemoved removed{*key, {}};
    for (auto claim = index->begin(); claim != index->end();) {
      if (!deleted.contains(claim->second)) {
        ++claim;
        continue;
      }
      if (journal) removed.claims.emplace_back(claim->first, claim->second);
      claim = index->erase(claim);
    }
    if (!removed.claims.empty()) dir_graph::push_undo(graph, std::move(removed));
  }
}

void filter_type(DirGraph& graph, const std::string& type, const DeletedNodes& deleted, const Positions& positions,
                 bool journal) {
  const auto& set = deleted.nodes;
  if (const auto found = positions.find(type); found != positions.end()) {
    graph.type_indices.remove_positions(type, found->second);
    ++t_type_lists_cut_by_position;
  } else if (graph.type_indices.contains_key(type)) {
    keep_survivors(graph.type_indices.entry_or_default(type), set);
  }
  if (deleted.complete_id_types.contains(type)) {
    graph.id_indices.evict_entries(type, deleted.ids_by_type.at(type));
    if (journal) dir_graph::push_undo(graph, dir_graph::IdIndexEvicted{type});
  } else {
    graph.id_indices.remove(type);  // rebuilt from the type's nodes when next needed
  }
  for (const auto& [key, index] : type_entries(graph.property_indices, type)) filtered_level(*index, set);
  for (const auto& [key, index] : type_entries(graph.composite_indices, type)) {
    filtered_level(index->entries, set);
    if (index->node_keys.layer_count() > 0) {
      index->node_keys.flatten();
      std::erase_if(index->node_keys.writable_tail(), [&](const auto& entry) { return set.contains(entry.first); });
    }
  }
  for (const auto& [key, index] : type_entries(graph.range_indices, type)) {
    if (auto* level = filtered_level(*index, set)) {
      std::erase_if(*level, [](const auto& entry) { return !entry.second.has_value() || entry.second->empty(); });
    }
  }
  release_claims(graph, type, set, journal);
}

void filter_labels(DirGraph& graph, const std::unordered_set<std::uint32_t>& deleted) {
  if (!graph.has_secondary_labels) return;
  for (auto& [label, list] : graph.secondary_labels) keep_survivors(list, deleted);
  std::erase_if(graph.secondary_labels, [](const auto& entry) { return entry.second.empty(); });
  if (graph.secondary_labels.empty()) graph.has_secondary_labels = false;
}

}  // namespace

void remove_deleted_from_indexes(DirGraph& graph, const DeletedNodes& deleted) {
  const Positions positions = type_positions(graph, deleted);
  const bool journal = dir_graph::undo_open(graph);
  if (journal) journal_pre_images(graph, deleted, positions);
  for (const std::string& type : deleted.affected_types) filter_type(graph, type, deleted, positions, journal);
  filter_labels(graph, deleted.nodes);
}

std::uint64_t type_lists_cut_by_position() { return t_type_lists_cut_by_position; }

}  // namespace ombrel::graph::mutation
