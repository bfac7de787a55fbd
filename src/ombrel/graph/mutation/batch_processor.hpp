#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/property_storage.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// How a bulk load's row changes a node it names: Replace its properties, Skip it, Update the
// given properties (clearing "_provisional"), Preserve what it has, or Sum (as Update).
enum class ConflictMode : std::uint8_t { Replace, Skip, Update, Preserve, Sum };

// A node to create: its type, interned property pairs, id and title.
struct NodeCreation {
  std::string node_type;
  std::vector<storage::KeyValue> properties;
  datatypes::Value id;
  datatypes::Value title;
};
// A change to an existing node; no title means the title is left alone.
struct NodeUpdate {
  std::vector<storage::KeyValue> properties;
  std::optional<datatypes::Value> title;
  std::uint32_t node = 0;
  ConflictMode mode = ConflictMode::Update;
};
using NodeAction = std::variant<NodeCreation, NodeUpdate>;

// What a processor applied: nodes created, updates applied, seconds spent applying.
struct BatchTotals {
  std::size_t created = 0;
  std::size_t updated = 0;
  double seconds = 0;
};

// Applies the node actions of one bulk load in chunks: each chunk appends its creations to the
// types' column stores (each taken out of the storage once per chunk), then applies its updates.
// A load of 1000 actions or more is applied every 1000 creations, a smaller one at execute().
// Open undo journals receive each chunk's store pre-images and type-index pushes. One writer.
class BatchProcessor {
 public:
  explicit BatchProcessor(std::size_t expected);

  // Queues the action, applying a chunk when a chunked load has 1000 creations pending. The
  // error is the text of the action that failed; what was applied before it stays.
  [[nodiscard]] std::expected<void, std::string> add_action(NodeAction action, dir_graph::DirGraph& graph);
  // Applies what is pending (always once for an unchunked load) and gives the totals.
  [[nodiscard]] std::expected<BatchTotals, std::string> execute(dir_graph::DirGraph& graph) &&;

 private:
  std::expected<void, std::string> flush_chunk(dir_graph::DirGraph& graph);
  std::expected<void, std::string> apply_creations(dir_graph::DirGraph& graph);
  std::expected<void, std::string> apply_updates(dir_graph::DirGraph& graph);

  std::vector<NodeCreation> creations_;
  std::vector<NodeUpdate> updates_;
  std::size_t chunk_size_;
  BatchTotals totals_;
  bool chunked_;
};

}  // namespace ombrel::graph::mutation
