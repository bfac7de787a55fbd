#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cadentia/graph/node_tables.hpp"

namespace cadentia::graph::derive {

// A relationship between nodes named by type and String id, carrying `properties`.
EdgeSpec edge_prop(std::string_view source_type, std::string_view source_id, std::string_view target_type,
                   std::string_view target_id, std::string_view connection_type,
                   std::unordered_map<std::string, ombrel::datatypes::Value> properties);

// One String value per text, in order.
std::vector<ombrel::datatypes::Value> str_list(const std::vector<std::string>& items);

// Adds `specs` in one bulk call; a skipped spec is a fault of the builder:
// "{n} {label} edge(s) referenced a missing endpoint — a mapping bug" ("{n} edge(s) …" for an
// empty label).
[[nodiscard]] std::expected<void, error::CadentiaError> add_checked(DirGraph& graph, std::vector<EdgeSpec> specs,
                                                                    std::string_view label);

// Links every Key to its Camelot neighbours (energy_up, energy_down, mode_switch); returns 72.
[[nodiscard]] std::expected<std::size_t, error::CadentiaError> add_camelot_adjacent(DirGraph& graph);

}  // namespace cadentia::graph::derive
