#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/property_storage.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// The connection topic of the description: per requested connection type its endpoint pairs,
// the value statistics of its edge properties and two sample edges.
namespace ombrel::graph::introspection::describe {

// What one property holds on the edges of a type; Null and NaN values are never counted.
struct EdgePropertyAccum {
  std::vector<datatypes::Value> distinct;  // at most 16, each once
  std::uint64_t non_null = 0;
  std::optional<std::string_view> type_name;  // short kind name of the first value counted
};

struct SampleEdge {
  std::vector<storage::KeyValue> properties;  // as stored, Null values included
  std::uint32_t source = 0;
  std::uint32_t target = 0;
};

struct ConnectionTopicAccum {
  std::vector<SampleEdge> samples;  // at most 2, in walk order
  // (source type, target type) → edges; ordered so that equal counts list by name.
  std::map<std::pair<std::string, std::string>, std::uint64_t> pair_counts;
  std::unordered_map<storage::InternedKey, EdgePropertyAccum, storage::InternedKeyHash> properties;
};

// One walk over the edges of the connection type `name` (key `key`). The pairs come from the
// validated connectivity cache when there is one, else from the walk, an edge with a missing
// end left out; the properties are collected unless the type's metadata declares none, and
// then the walk stops at the second sample.
ConnectionTopicAccum accumulate_connection_topic(const dir_graph::DirGraph& graph, std::string_view name,
                                                 storage::InternedKey key);

// Appends one <prop> line: kind, counts, the distinct values (the least one alone when 16 are
// held) and the not-null and declared-type constraints of the relationship property.
void write_connection_property(std::string& out, const dir_graph::DirGraph& graph, std::string_view type,
                               std::string_view property, const EdgePropertyAccum& accum,
                               std::optional<std::size_t> value_len_limit);

// Appends the <connections> element with one topic per name in request order. A name no
// connection type of the graph has fails with "Connection type '{}' not found. Available: {}"
// before anything is appended.
[[nodiscard]] std::expected<void, std::string> write_connections_detail(std::string& out,
                                                                       const dir_graph::DirGraph& graph,
                                                                       std::span<const std::string> names,
                                                                       std::uint64_t max_pairs,
                                                                       std::optional<std::size_t> value_len_limit);

}  // namespace ombrel::graph::introspection::describe
