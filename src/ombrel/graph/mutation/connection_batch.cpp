#include "ombrel/graph/mutation/connection_batch.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::mutation {
namespace {

using storage::InternedKey;
using EndpointEdges = std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>;

constexpr std::size_t kConnectionChunk = 1000;

// The edges of the type leaving the chunk's sources, by (source, target); the last one met wins.
EndpointEdges existing_edges(const dir_graph::DirGraph& graph, const std::vector<ConnectionCreation>& pending,
                             InternedKey conn_type) {
  std::vector<std::uint32_t> sources;
  sources.reserve(pending.size());
  for (const ConnectionCreation& c : pending) sources.push_back(c.source);
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  EndpointEdges edges;
  for (const std::uint32_t source : sources) {
    for (const storage::GraphEdgeRef& edge : graph.backend.edges_directed(source, storage::Direction::Outgoing)) {
      if (edge.conn_type == conn_type) edges.insert_or_assign({source, edge.target}, edge.edge);
    }
  }
  return edges;
}

// The chunk's endpoints are met in no order: their slots are fetched together, not one miss
// per edge.
void prefetch_endpoints(const dir_graph::DirGraph& graph, const std::vector<ConnectionCreation>& pending) {
  std::vector<std::uint32_t> nodes;
  nodes.reserve(2 * pending.size());
  for (const ConnectionCreation& c : pending) {
    nodes.push_back(c.source);
    nodes.push_back(c.target);
  }
  graph.backend.prefetch_nodes(nodes);
}

void merge_properties(dir_graph::EdgeData& edge, std::vector<storage::KeyValue> pairs) {
  edge.properties.edit([&](std::vector<storage::KeyValue>& own) {
    for (auto& [key, value] : pairs) {
      const auto found = std::find_if(own.begin(), own.end(), [&](const storage::KeyValue& p) { return p.first == key; });
      if (found != own.end()) {
        found->second = std::move(value);
      } else {
        own.emplace_back(key, std::move(value));
      }
    }
  });
}

}  // namespace

ConnectionBatchProcessor::ConnectionBatchProcessor(std::size_t group_size, bool new_connection_type)
    : group_size_(group_size),
      chunk_size_(std::min(group_size, kConnectionChunk)),
      new_connection_type_(new_connection_type),
      chunked_(group_size >= kConnectionChunk) {
  pending_.reserve(chunk_size_);
}

std::expected<void, std::string> ConnectionBatchProcessor::add(ConnectionCreation creation, dir_graph::DirGraph& graph,
                                                               std::string_view connection_type) {
  pending_.push_back(std::move(creation));
  if (!chunked_ || pending_.size() < chunk_size_) return {};
  auto flushed = flush_chunk(graph, connection_type);
  if (!flushed) return std::unexpected(std::move(flushed.error()));
  written_ += *flushed;
  return {};
}

std::expected<void, std::string> ConnectionBatchProcessor::finish(dir_graph::DirGraph& graph,
                                                                  std::string_view connection_type) {
  if (chunked_ && pending_.empty()) return {};
  auto flushed = flush_chunk(graph, connection_type);
  if (!flushed) return std::unexpected(std::move(flushed.error()));
  written_ += *flushed;
  return {};
}

std::expected<std::size_t, std::string> ConnectionBatchProcessor::flush_chunk(dir_graph::DirGraph& graph,
                                                                              std::string_view connection_type) {
  const InternedKey key = InternedKey::from_name(connection_type);
  if (auto registered = graph.interner.try_register(key, connection_type); !registered) {
    return std::unexpected(registered.error().message());
  }
  // Every relationship of a new type is a new edge: the group's edge slots are taken at once.
  if (new_connection_type_ && written_ == 0 && !pending_.empty()) graph.backend.reserve_edges(group_size_);
  EndpointEdges edges = new_connection_type_ ? EndpointEdges{} : existing_edges(graph, pending_, key);
  prefetch_endpoints(graph, pending_);
  std::size_t count = 0;
  for (ConnectionCreation& c : pending_) {
    if (const auto found = edges.find({c.source, c.target}); found != edges.end()) {
      dir_graph::EdgeData* edge = graph.backend.edge_weight_mut(found->second);
      if (edge == nullptr) continue;
      merge_properties(*edge, std::move(c.properties));
      ++count;
      continue;
    }
    const auto added =
        graph.backend.add_edge(c.source, c.target, dir_graph::EdgeData{key, dir_graph::EdgeProperties(std::move(c.properties))});
    if (!added) return std::unexpected(added.error().message());
    if (!new_connection_type_) edges.insert_or_assign({c.source, c.target}, *added);
    ++count;
  }
  pending_.clear();
  dir_graph::invalidate_edge_type_counts_cache(graph);
  return count;
}

}  // namespace ombrel::graph::mutation
