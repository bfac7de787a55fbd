#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/property_storage.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::storage::backend {
class GraphBackend;
}

namespace ombrel::graph::storage::recording {

using datatypes::Value;

// A node or an edge slot of the journal.
struct BeforeSlot {
  enum class Kind : std::uint8_t { Node = 0, Edge = 1 };
  Kind kind;
  std::uint32_t index;
  static BeforeSlot node(std::uint32_t i) { return {Kind::Node, i}; }
  static BeforeSlot edge(std::uint32_t i) { return {Kind::Edge, i}; }
  friend bool operator==(const BeforeSlot&, const BeforeSlot&) = default;
};
struct BeforeSlotHash {
  std::size_t operator()(const BeforeSlot& slot) const {
    return (static_cast<std::size_t>(slot.kind) << 32) ^ slot.index;
  }
};

// Positions in `ops` of the first and the latest op that carries an image of a slot.
struct ImageSite {
  std::size_t first;
  std::size_t latest;
};

// A node or edge as it was before the statement first changed it.
struct BeforeImage {
  std::vector<KeyValue> properties;
  std::optional<std::vector<std::string>> labels;  // absent until known; always for edges
  Value title;                                     // Null for edges
};

struct NodeUpsertOp {
  bool is_update;
  std::uint32_t node;
  std::optional<BeforeImage> before;
};
struct NodeRemovedOp {
  InternedKey node_type;
  std::optional<BeforeImage> before;
  Value id;
};
struct EdgeUpsertOp {
  bool is_update;
  std::uint32_t edge;
  std::optional<BeforeImage> before;
};
struct EdgeRemovedOp {
  InternedKey conn_type;
  InternedKey source_type;
  InternedKey target_type;
  std::optional<BeforeImage> before;
  Value source_id;
  Value target_id;
};
struct NodeLabelsOp {
  std::uint32_t node;
  std::optional<BeforeImage> before;
};
// A declaration the statement made, kept for the write-ahead log.
struct DeclarationOp {
  std::unique_ptr<wal::MutationOp> op;
};
struct NodeIdentityOp {
  bool flag;
  std::uint32_t node;
  InternedKey node_type;
  Value id;
};
struct EdgeIdentityOp {
  std::uint32_t source;
  std::uint32_t target;
  InternedKey conn_type;
  InternedKey source_type;
  InternedKey target_type;
  Value source_id;
  Value target_id;
};
// One journaled write; the alternatives are in tag order.
using RawOp = std::variant<NodeUpsertOp, NodeRemovedOp, EdgeUpsertOp, EdgeRemovedOp, NodeLabelsOp, DeclarationOp,
                           NodeIdentityOp, EdgeIdentityOp>;

struct ForgottenSite {
  BeforeSlot slot;
  std::size_t op_count;
  ImageSite site;
};

// Wraps a backend: every write passes through to `inner` and is journaled as RawOps, each
// slot's first op carrying its before-image. Reads are the inner storage's. One writer.
class RecordingGraph {
 public:
  RecordingGraph(backend::GraphBackend inner, bool journaling, bool before_images);
  RecordingGraph(RecordingGraph&&) noexcept;
  RecordingGraph& operator=(RecordingGraph&&) noexcept;
  ~RecordingGraph();

  const backend::GraphBackend& inner() const { return *inner_; }
  backend::GraphBackend& inner_mut() { return *inner_; }
  // Takes the inner backend out, leaving this recording without one.
  backend::GraphBackend take_inner() &&;

  std::vector<RawOp> ops;
  std::vector<ForgottenSite> forgotten_sites;
  std::optional<std::pair<BeforeSlot, BeforeImage>> pending_image;
  std::unordered_map<BeforeSlot, ImageSite, BeforeSlotHash> image_sites;
  bool journaling;
  bool before_images;

  // Journal hooks; none fails, and missing nodes, edges, types or ids record nothing.
  void note_wal_node(std::uint32_t node, bool flag);
  void note_wal_group(std::uint32_t edge);
  std::optional<BeforeImage> take_node_image(std::uint32_t node);
  std::optional<BeforeImage> take_edge_image(std::uint32_t edge);
  void record_image_site(BeforeSlot slot, std::size_t op_index);
  void forget_slot(BeforeSlot slot);
  void push_node_upsert(std::uint32_t node);
  // Takes the journal back to its first `mark` ops (a statement rolled back): later ops go,
  // with the pending image and every image site at or past the mark; a site the statement
  // forgot comes back when its first op is kept.
  void cut_back(std::size_t mark);
  // The image carried by the first op of the slot's site; none without one.
  std::optional<BeforeImage> site_image(BeforeSlot slot) const;

 private:
  std::unique_ptr<backend::GraphBackend> inner_;
};

// The image an op carries; nullptr for ops without one.
const std::optional<BeforeImage>* op_image(const RawOp& op);
std::optional<BeforeImage>* op_image(RawOp& op);

}  // namespace ombrel::graph::storage::recording
