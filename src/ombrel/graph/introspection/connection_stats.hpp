#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection {

// One connection type: its edges, the node types they leave and reach and the properties they
// carry, each list in byte order; the audit names git_sha, modified_by and updated_at are never
// among the properties.
struct ConnectionTypeStats {
  std::string connection_type;
  std::uint64_t count = 0;
  std::vector<std::string> source_types;
  std::vector<std::string> target_types;
  std::vector<std::string> property_names;
  friend bool operator==(const ConnectionTypeStats&, const ConnectionTypeStats&) = default;
};

// The completion of types without endpoint metadata reads at most this many edges.
inline constexpr std::size_t kEndpointScanEdges = 1'000'000;

// One record per connection type, by name in byte order; never fails. With connection type
// metadata the records come from it and the edge counts, reading no edge, and only types whose
// metadata names no endpoint type are completed: from the cached connectivity, else from the
// first kEndpointScanEdges edges. Without metadata every live edge is read, an end that is no
// live node adding no type. Keys the interner cannot name add nothing; an edge of an unnamed
// connection type is not counted. Runs in one query scope of the storage.
std::vector<ConnectionTypeStats> compute_connection_type_stats(const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::introspection
