/*
 * Turns the relationship types of an edge pattern into hashed keys for testing edges, and checks
 * by name whether the graph knows any of them.
 */
#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"

#include <algorithm>

#include "ombrel/graph/dir_graph/type_metadata.hpp"

namespace ombrel::graph::core::pattern_matching {

ConnFilter::ConnFilter(const EdgePattern& edge) {
  if (edge.connection_types) {
    // The list is created even when it will stay empty, because passes() reads a missing list as
    // no restriction. A list takes precedence over a single type.
    list_.emplace();
    list_->reserve(edge.connection_types->size());
    for (const std::string& name : *edge.connection_types) list_->push_back(InternedKey::from_name(name));
  } else if (edge.connection_type) {
    single_ = InternedKey::from_name(*edge.connection_type);
  }
}

// Requires list_ to be set, which passes() checks first.
bool ConnFilter::listed(InternedKey type) const { return std::find(list_->begin(), list_->end(), type) != list_->end(); }

bool connection_types_exist(const dir_graph::DirGraph& graph, const EdgePattern& edge) {
  if (edge.connection_types) {
    return std::any_of(edge.connection_types->begin(), edge.connection_types->end(),
                       [&](const std::string& name) { return dir_graph::has_connection_type(graph, name); });
  }
  return !edge.connection_type || dir_graph::has_connection_type(graph, *edge.connection_type);
}

}  // namespace ombrel::graph::core::pattern_matching
