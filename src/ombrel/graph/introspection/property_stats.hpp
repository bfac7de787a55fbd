#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection {

// One property of a node type as the statistics see it.
struct PropertyStatInfo {
  std::string name;       // "type", "title" and "id" for the built-in rows
  std::string type_name;  // declared, else the short name of the first value's kind, else "unknown"
  std::uint64_t non_null = 0;  // nodes holding a value, scaled up when sampled
  std::uint64_t unique = 0;    // distinct values seen, at most 16
  bool approximate = false;    // sampled, or 16 distinct values
  std::optional<std::vector<datatypes::Value>> values;  // every distinct value, ascending, for 1 to 15
  std::optional<datatypes::Value> sample;               // the least distinct value, for 16
  friend bool operator==(const PropertyStatInfo&, const PropertyStatInfo&) = default;
};

// A sampled type larger than this is read at this many evenly spaced nodes.
inline constexpr std::size_t kSampledNodes = 200;

// The rows of `node_type`: the type row, "title", "id", then every other property in byte
// order. Null and NaN values never count. With `sampled`, a type of more than kSampledNodes
// nodes is read at kSampledNodes evenly spaced positions, counts are scaled back up, and the
// type's schema keys are listed even when no node read carries them. A type whose nodes all
// live in one plain column store (no overflow, no mapped base) is read column by column;
// otherwise node by node, where a key any node carries gets a row even when all its values are
// Null. Fails with "Node type '{}' not found" when the type index has no such type. Runs in one
// query scope of the storage.
[[nodiscard]] std::expected<std::vector<PropertyStatInfo>, std::string> compute_property_stats(
    const dir_graph::DirGraph& graph, std::string_view node_type, bool sampled);

}  // namespace ombrel::graph::introspection
