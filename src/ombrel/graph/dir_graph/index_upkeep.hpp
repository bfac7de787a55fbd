#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// Keeps the user indexes in step with node writes; each call follows the storage write it
// reports. Every index change is recorded in the storage's undo journal when one is open.

// After a node was created.
void update_property_indices_for_add(DirGraph& graph, std::string_view node_type, std::uint32_t node);
// After a property was set; `old` is what it held before (none when nothing).
void update_property_indices_for_set(DirGraph& graph, std::string_view node_type, std::uint32_t node,
                                     std::string_view property, const std::optional<Value>& old, const Value& value);
// After a property was removed; `removed` is what it held.
void update_property_indices_for_remove(DirGraph& graph, std::string_view node_type, std::uint32_t node,
                                        std::string_view property, const Value& removed);

bool type_has_user_indexes(const DirGraph& graph, std::string_view node_type);
// The properties of the type's single-property and range indexes, sorted, once each.
std::vector<std::string> single_value_indexed_properties(const DirGraph& graph, std::string_view node_type);
// The node's value of the property as the indexes read it.
std::optional<Value> indexed_value(const DirGraph& graph, std::string_view node_type, std::string_view property,
                                   std::uint32_t node);
// The indexed names that resolve to `canonical`, then `canonical` itself when not among them.
std::vector<std::string> index_keys_for_field(const DirGraph& graph, std::string_view node_type,
                                              std::string_view canonical);
// Takes the node out of `old`'s list in the single-property and range indexes under the key.
void evict_from_single_value_indexes(DirGraph& graph, const TypeProperty& key, const Value& old, std::uint32_t node);
// Moves the node to its current composite value in every composite index on the property.
void update_composite_indices_for_property_change(DirGraph& graph, std::string_view node_type, std::uint32_t node,
                                                  std::string_view property);
// The node's composite value for the index's (sorted) properties, absent fields as Null.
CompositeValue composite_value_of(const DirGraph& graph, std::string_view node_type,
                                  const std::vector<std::string>& properties, std::uint32_t node);

}  // namespace ombrel::graph::dir_graph
