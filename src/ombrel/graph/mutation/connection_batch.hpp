#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/storage/property_storage.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// One relationship to write: its property pairs and its endpoints.
struct ConnectionCreation {
  std::vector<storage::KeyValue> properties;
  std::uint32_t source = 0;
  std::uint32_t target = 0;
};

// Writes the relationships of one (source type, target type, connection type) group of a bulk
// load in chunks of up to 1000. For a connection type the graph knew when the group started,
// a relationship between endpoints an edge of the type already joins merges into that edge
// (its values win, new keys are appended); for a new type every relationship is a new edge.
class ConnectionBatchProcessor {
 public:
  ConnectionBatchProcessor(std::size_t group_size, bool new_connection_type);

  // Queues a relationship, writing a chunk when a chunked group reaches the chunk size.
  [[nodiscard]] std::expected<void, std::string> add(ConnectionCreation creation, dir_graph::DirGraph& graph,
                                                     std::string_view connection_type);
  // Writes what is pending (always for an unchunked group, when anything is for a chunked one).
  [[nodiscard]] std::expected<void, std::string> finish(dir_graph::DirGraph& graph, std::string_view connection_type);
  // Writes the pending relationships; gives how many were added or merged.
  [[nodiscard]] std::expected<std::size_t, std::string> flush_chunk(dir_graph::DirGraph& graph,
                                                                    std::string_view connection_type);

  std::size_t written() const { return written_; }
  // Every property key of the group, and the kind name of the first non-Null value of each.
  std::unordered_set<storage::InternedKey, storage::InternedKeyHash> keys_seen;
  std::unordered_map<storage::InternedKey, std::string, storage::InternedKeyHash> kinds;

 private:
  std::vector<ConnectionCreation> pending_;
  std::size_t group_size_;
  std::size_t chunk_size_;
  std::size_t written_ = 0;
  bool new_connection_type_;
  bool chunked_;
};

}  // namespace ombrel::graph::mutation
