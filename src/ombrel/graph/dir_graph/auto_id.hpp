#pragma once
#include <cstdint>
#include <optional>

#include "ombrel/datatypes/value.hpp"

// The automatic id counter of a graph (next_auto_id), which CREATE and the bulk loader share:
// a node created without an id gets the counter's value, and every given id that fits its 32
// bits keeps the counter above itself.
namespace ombrel::graph::dir_graph {

// The largest automatic id; the counter stays there once it gets there.
inline constexpr std::uint32_t kMaxAutoId = 0xFFFFFFFFu;

// The integer a given id contributes to the counter: a UniqueId, or an Int64 from 0 to
// kMaxAutoId; none for any other id.
std::optional<std::uint32_t> counted_id(const datatypes::Value& id);

// The counter's value after handing out (or meeting) `id`: id + 1, saturating at kMaxAutoId.
inline std::uint32_t auto_id_after(std::uint32_t id) { return id == kMaxAutoId ? kMaxAutoId : id + 1; }

}  // namespace ombrel::graph::dir_graph
