/*
 * Keeps the property, range and composite indexes in step when a node is added or one of its
 * properties is set or removed. An update finds the affected index keys of the node type,
 * resolving aliases so that an index on an alias follows its canonical field, then takes the node
 * out of its old entry, if it has one, and appends it to the new. While an undo journal is open, a
 * change is recorded before it is made. Current values are read back from the graph, so the node's
 * data must be written before an update runs.
 */
#include "ombrel/graph/dir_graph/index_upkeep.hpp"

#include <algorithm>

#include "ombrel/graph/dir_graph/index_undo.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"

namespace ombrel::graph::dir_graph {

namespace {

// Gives the run of map entries that belong to one node type, found by a walk from its first key.
// With keys (City, name), (Person, age) and (Person, email), Person yields the last two; a type
// without entries yields two equal iterators.
template <class Map>
auto type_range(Map& map, std::string_view node_type) {
  using Second = typename std::remove_cvref_t<Map>::key_type::second_type;
  // A default-constructed second part sorts before any other, so the bound lands on the type's
  // first key.
  auto first = map.lower_bound(std::pair<std::string_view, Second>{node_type, Second{}});
  auto last = first;
  while (last != map.end() && last->first.first == node_type) ++last;
  return std::pair{first, last};
}

template <class Map>
bool has_type(const Map& map, std::string_view node_type) {
  const auto [first, last] = type_range(map, node_type);
  return first != last;
}

// Null when the property has no such index; append_single and evict_single accept that and do
// nothing.
template <class Map>
auto* index_at(Map& map, const TypeProperty& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

template <class Bucket, class Index>
void append_single(DirGraph& graph, Index* index, const TypeProperty& key, const Value& value, std::uint32_t node) {
  if (index == nullptr) return;
  if (undo_open(graph)) {
    // Whether the key is absent must be read before entry_or_default creates it, or a rollback
    // would leave an empty entry behind.
    push_undo(graph, IndexAppend{Bucket{key.first, key.second, value}, node, index->get(value) == nullptr});
  }
  index->entry_or_default(value).push_back(node);
}

void append_to_single_value_indexes(DirGraph& graph, const TypeProperty& key, const Value& value, std::uint32_t node) {
  append_single<bucket::Property>(graph, index_at(graph.property_indices, key), key, value, node);
  append_single<bucket::Range>(graph, index_at(graph.range_indices, key), key, value, node);
}

// Takes the node out of the entry for its old value. A value that is not a key, or a list without
// the node, leaves the index's contents as they were.
template <class Bucket, class Index>
void evict_single(DirGraph& graph, Index* index, const TypeProperty& key, const Value& old, std::uint32_t node) {
  if (index == nullptr) return;
  if (undo_open(graph)) {
    if (const NodeList* list = index->get(old)) {
      const auto first = std::find(list->begin(), list->end(), node);
      // Recorded only when the node is really listed; otherwise a rollback would insert a node
      // that was never there.
      if (first != list->end()) {
        push_undo(graph, IndexEviction{Bucket{key.first, key.second, old}, node,
                                       static_cast<std::size_t>(first - list->begin())});
      }
    }
  }
  // Fetched again for writing: the pointer from get is for reading only, and get_mut may copy the
  // list into the tail layer.
  NodeList* list = index->get_mut(old);
  if (list == nullptr) return;
  std::erase(*list, node);
  // Dropping the emptied key keeps a null result from get a true sign that no node has this value.
  if (list->empty()) index->remove(old);
}

void add_to_composite(DirGraph& graph, const TypeProperties& key, CompositeIndex& index, std::uint32_t node) {
  CompositeValue value = composite_value_of(graph, key.first, key.second, node);
  // A node with none of the index's properties set is left out, while a partly filled key is
  // listed: (null, 5) goes in, (null, null) does not.
  if (std::all_of(value.begin(), value.end(), [](const Value& v) { return v.is_null(); })) return;
  if (undo_open(graph)) {
    // The value is copied into the record, not moved, because the append below still needs it.
    push_undo(graph, IndexAppend{bucket::Composite{key.first, key.second, value}, node,
                                 index.entries.get(value) == nullptr});
  }
  index.append(value, node);
}

}  // namespace

bool type_has_user_indexes(const DirGraph& graph, std::string_view node_type) {
  return has_type(graph.property_indices, node_type) || has_type(graph.range_indices, node_type) ||
         has_type(graph.composite_indices, node_type);
}

std::vector<std::string> single_value_indexed_properties(const DirGraph& graph, std::string_view node_type) {
  std::vector<std::string> names;
  for (auto [it, last] = type_range(graph.property_indices, node_type); it != last; ++it) names.push_back(it->first.second);
  for (auto [it, last] = type_range(graph.range_indices, node_type); it != last; ++it) names.push_back(it->first.second);
  // A property with both a property and a range index appears twice at this point. Sorting brings
  // the two together so that unique drops one; otherwise an added node would be appended twice to
  // each index.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<Value> indexed_value(const DirGraph& graph, std::string_view node_type, std::string_view property,
                                   std::uint32_t node) {
  return read_field(graph, field_reader(graph, node_type, property), node);
}

// Names the index keys that may hold a field's value: indexed names that resolve to the canonical
// one, and the canonical name itself. If user_id is indexed and is an alias of id, the field id
// gives user_id and id. A name without an index is harmless, since index_at then gives null.
std::vector<std::string> index_keys_for_field(const DirGraph& graph, std::string_view node_type,
                                              std::string_view canonical) {
  // With no aliases registered, the search through the indexed names is skipped.
  if (graph.id_field_aliases->empty() && graph.title_field_aliases->empty()) return {std::string(canonical)};
  std::vector<std::string> names;
  for (std::string& name : single_value_indexed_properties(graph, node_type)) {
    if (graph.resolve_alias(node_type, name) == canonical) names.push_back(std::move(name));
  }
  if (std::find(names.begin(), names.end(), canonical) == names.end()) names.emplace_back(canonical);
  return names;
}

CompositeValue composite_value_of(const DirGraph& graph, std::string_view node_type,
                                  const std::vector<std::string>& properties, std::uint32_t node) {
  CompositeValue value;
  value.reserve(properties.size());
  for (const std::string& property : properties) {
    // A property without a value becomes null, so the key keeps one value per property and its
    // positions match the index's order.
    value.push_back(read_field(graph, field_reader(graph, node_type, property), node).value_or(Value::null()));
  }
  return value;
}

void update_property_indices_for_add(DirGraph& graph, std::string_view node_type, std::uint32_t node) {
  if (!type_has_user_indexes(graph, node_type)) return;
  for (std::string& name : single_value_indexed_properties(graph, node_type)) {
    TypeProperty key{std::string(node_type), std::move(name)};
    const auto value = indexed_value(graph, node_type, key.second, node);
    // A node without a value for the property gets no entry in that index.
    if (value.has_value()) append_to_single_value_indexes(graph, key, *value, node);
  }
  for (auto [it, last] = type_range(graph.composite_indices, node_type); it != last; ++it) {
    add_to_composite(graph, it->first, it->second, node);
  }
}

void update_property_indices_for_set(DirGraph& graph, std::string_view node_type, std::uint32_t node,
                                     std::string_view property, const std::optional<Value>& old, const Value& value) {
  if (!type_has_user_indexes(graph, node_type)) return;
  // What gets indexed is the value as the graph now reads it; the passed value serves only when
  // the read gives none.
  const Value indexed = indexed_value(graph, node_type, property, node).value_or(value);
  const std::string canonical(graph.resolve_alias(node_type, property));
  for (std::string& name : index_keys_for_field(graph, node_type, canonical)) {
    const TypeProperty key{std::string(node_type), std::move(name)};
    // Eviction has to come before the append. When the old and new values are equal, both touch
    // the same list, and erasing second would also remove the fresh entry.
    if (old.has_value()) evict_from_single_value_indexes(graph, key, *old, node);
    append_to_single_value_indexes(graph, key, indexed, node);
  }
  update_composite_indices_for_property_change(graph, node_type, node, property);
}

// Needs the value that was removed, since the graph no longer holds it and the single-value
// indexes are searched by value.
void update_property_indices_for_remove(DirGraph& graph, std::string_view node_type, std::uint32_t node,
                                        std::string_view property, const Value& removed) {
  if (!type_has_user_indexes(graph, node_type)) return;
  const std::string canonical(graph.resolve_alias(node_type, property));
  for (std::string& name : index_keys_for_field(graph, node_type, canonical)) {
    evict_from_single_value_indexes(graph, TypeProperty{std::string(node_type), std::move(name)}, removed, node);
  }
  update_composite_indices_for_property_change(graph, node_type, node, property);
}

void evict_from_single_value_indexes(DirGraph& graph, const TypeProperty& key, const Value& old, std::uint32_t node) {
  evict_single<bucket::Property>(graph, index_at(graph.property_indices, key), key, old, node);
  evict_single<bucket::Range>(graph, index_at(graph.range_indices, key), key, old, node);
}

// Relists the node in the composite indexes that include the changed property. Only the indexes'
// contents change, not the map's keys, so the iterators stay valid throughout the loop.
void update_composite_indices_for_property_change(DirGraph& graph, std::string_view node_type, std::uint32_t node,
                                                  std::string_view property) {
  const std::string_view canonical = graph.resolve_alias(node_type, property);
  for (auto [it, last] = type_range(graph.composite_indices, node_type); it != last; ++it) {
    const auto& [key, index] = *it;
    // Both sides are compared after alias resolution, so a change to id also reaches a composite
    // index declared on its alias.
    const bool involved = std::any_of(key.second.begin(), key.second.end(), [&](const std::string& p) {
      return graph.resolve_alias(node_type, p) == canonical;
    });
    if (!involved) continue;
    // The node-to-key map finds the old entry without a scan of the index. Recorded before the
    // eviction, whose reversal does nothing when a failed allocation stopped it.
    if (undo_open(graph)) {
      if (auto listed = it->second.listing(node)) {
        push_undo(graph, IndexEviction{bucket::Composite{key.first, key.second, std::move(listed->first)}, node,
                                       listed->second});
      }
    }
    (void)it->second.evict(node);
    // The new key is built from the graph's current values. If the change left all of them null,
    // the node stays out of the index after its eviction.
    add_to_composite(graph, key, it->second, node);
  }
}

}  // namespace ombrel::graph::dir_graph
