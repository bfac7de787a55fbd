#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/edge_walk.hpp"
#include "ombrel/graph/storage/forked/forked_graph.hpp"
#include "ombrel/graph/storage/mapped/mapped_graph.hpp"
#include "ombrel/graph/storage/memory_graph.hpp"
#include "ombrel/graph/storage/recording/recording_graph.hpp"

namespace ombrel::graph::storage::backend {

using datatypes::IoError;
using disk::DiskGraph;
using disk::DiskQueryGuard;
using forked::ForkedGraph;
using mapped::MappedGraph;
using recording::RecordingGraph;

enum class VisitAnswer : std::uint8_t { Continue, Stop };
using EdgeVisitor = std::function<VisitAnswer(const EdgeData&)>;
// Visits an edge's source node, target node and record.
using EndpointEdgeVisitor = std::function<VisitAnswer(std::uint32_t, std::uint32_t, const EdgeData&)>;
using EdgeEndpointKey = std::tuple<std::uint32_t, std::uint32_t, InternedKey>;

// The storage under a graph: a shared memory storage, a fork over one, a shared mapped
// storage, a disk graph, or a recording wrapper around any of them. Reads unwrap recordings and never
// fail; writes copy a shared storage first. Reads may run on many threads; writes need the
// backend exclusively.
class GraphBackend {
 public:
  using Storage =
      std::variant<std::shared_ptr<MemoryGraph>, ForkedGraph, std::shared_ptr<MappedGraph>, DiskGraph, RecordingGraph>;

  explicit GraphBackend(Storage storage) : storage_(std::move(storage)) {}
  static GraphBackend memory(StableGraph graph);
  static GraphBackend mapped(StableGraph graph);
  static GraphBackend disk(DiskGraph graph);
  static GraphBackend recording(GraphBackend inner, bool journaling, bool before_images);
  GraphBackend(GraphBackend&&) noexcept = default;
  GraphBackend& operator=(GraphBackend&&) noexcept = default;

  // A copy: a memory storage whose slot mirror agrees becomes a fork over it, otherwise a
  // deep copy; a fork a fork over the same base; a disk graph its copy (which can fail); a
  // recording a fresh recording of the copy.
  [[nodiscard]] std::expected<GraphBackend, IoError> try_clone() const;
  // try_clone for storages whose copy cannot fail; a failing disk copy throws
  // std::bad_expected_access, so disk callers use try_clone.
  GraphBackend clone() const;

  // A query scope: a guard keeping the records disk reads park alive; none on other storages.
  std::optional<DiskQueryGuard> begin_query() const;
  // When both storages are disk graphs, this one continues `other`'s writer lineage: its lease,
  // lineage and workspaces (as retired ones), without a workspace of its own.
  void adopt_shared_writer_lineage(const GraphBackend& other);
  // The innermost disk graph; nullptr for other storages.
  const DiskGraph* disk() const;
  DiskGraph* disk_mut();

  const Storage& storage() const { return storage_; }
  Storage& storage_mut() { return storage_; }
  // The backend under every recording layer.
  const GraphBackend& innermost() const;
  GraphBackend& innermost_mut();
  bool is_recording() const { return std::holds_alternative<RecordingGraph>(storage_); }

  // Reads.
  std::uint32_t node_count() const;
  // One past the highest node slot the storage has allocated.
  std::uint32_t node_slot_bound() const;
  std::uint32_t edge_count() const;
  GraphNodeIndices node_indices() const;
  std::optional<NodeView> node_view(std::uint32_t node) const;
  const NodeData* node_weight(std::uint32_t node) const;
  // The node table that memory and mapped storages read records from in place, under every
  // recording layer; nullptr on forks and disk graphs. For scans that resolve the storage once.
  const StableGraph* node_table() const;
  // The node's type; none when there is no such node. A memory storage is read in line:
  // per-row callers (scoring functions, type tests) ask it of every node they meet.
  std::optional<InternedKey> node_type_of(std::uint32_t node) const {
    if (const auto* memory = std::get_if<std::shared_ptr<MemoryGraph>>(&storage_)) {
      const NodeData* record = (*memory)->tables().graph().node(node);
      if (record == nullptr) return std::nullopt;
      return record->node_type;
    }
    return stored_node_type_of(node);
  }
  std::optional<Value> get_node_id(std::uint32_t node) const;
  std::optional<Value> get_node_title(std::uint32_t node) const;
  std::optional<Value> get_node_property(std::uint32_t node, InternedKey key) const;
  std::optional<NodeData> owned_node_data(std::uint32_t node) const;
  const ColumnStore* column_store(InternedKey node_type) const;
  const ColumnStoreMap& column_stores() const;
  const EdgeData* edge_weight(std::uint32_t edge) const;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(std::uint32_t edge) const;
  std::vector<EdgeEndpointKey> edge_endpoint_keys() const;
  // The live edges of each connection type, counted over the edge slots in place.
  disk::EdgeTypeKeyCounts edge_counts_by_type() const;

  // Adjacency and counts. Filters are not applied by the edge walks of table storages.
  GraphEdges edges_directed(std::uint32_t node, Direction direction) const;
  GraphEdges edges_directed_filtered(std::uint32_t node, Direction direction,
                                     std::optional<InternedKey> conn_type) const;
  GraphNeighbors neighbors_directed(std::uint32_t node, Direction direction) const;
  GraphNeighbors neighbors_undirected(std::uint32_t node) const;
  PeerWalk iter_peers_filtered(std::uint32_t node, Direction direction, std::optional<InternedKey> conn_type) const;
  // The node's edges of one direction, of `conn_type` and with a peer of primary type
  // `peer_type` (each none: any); `skip_self_loops` leaves out the edges back to the node.
  CountResult count_edges_filtered(std::uint32_t node, Direction direction, std::optional<InternedKey> conn_type,
                                   std::optional<InternedKey> peer_type, const Deadline& deadline,
                                   bool skip_self_loops = false) const;
  std::expected<PeerCountMap, std::string> count_edges_grouped_by_peer(InternedKey conn_type, Direction direction,
                                                                       const Deadline& deadline) const;
  // Memory only: the shared cached map; none on other storages.
  std::expected<std::optional<SharedPeerCounts>, std::string> cached_edge_counts_grouped_by_peer(
      InternedKey conn_type, Direction direction, const Deadline& deadline) const;
  std::optional<PeerCountMap> lookup_peer_counts(InternedKey conn_type) const;
  std::vector<std::uint32_t> sources_for_conn_type_bounded(InternedKey conn_type,
                                                           std::optional<std::size_t> limit) const;
  void for_each_edge_of_conn_type(InternedKey conn_type, const EdgeVisitor& visitor) const;
  // Memory storages in edge-slot order; disk storage the CSR (through the connection-type
  // index when it has one), then the overlay.
  void for_each_edge_of_conn_type_with_ends(InternedKey conn_type, const EndpointEdgeVisitor& visitor) const;
  std::optional<std::vector<std::uint32_t>> lookup_by_property_eq_any_type(std::string_view property,
                                                                           std::string_view text) const;
  std::optional<std::vector<std::uint32_t>> lookup_by_property_prefix_any_type(std::string_view property,
                                                                               std::string_view prefix) const;

  // Node writes.
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_node(NodeData node);
  // Folds a fork first; none, with nothing changed, when it cannot be folded. A disk graph's
  // refused write-back of pending property changes is the error, and nothing is removed.
  [[nodiscard]] std::expected<std::optional<NodeData>, datatypes::OmError> remove_node(std::uint32_t node);
  // The record for change; its pre-image and journal records are taken first.
  NodeData* node_weight_mut(std::uint32_t node);
  // Ends a change begun with node_weight_mut, for writers that point records at their rows:
  // a memory or mapped node table lists the record among its columnar slots again, so scans
  // over the type's rows skip reading it. Nothing on other storages.
  void node_written(std::uint32_t node);
  // Points the record of each live node of `nodes` at the row of its position in the list, its
  // own id and title dropped when `drop_id_title`: what node_weight_mut, that change and
  // node_written give for each in turn, in one pass over a memory or mapped node table.
  void bind_columnar_rows(std::span<const std::uint32_t> nodes, bool drop_id_title);
  SharedColumnStore take_column_store(InternedKey node_type);
  void install_column_store(InternedKey node_type, SharedColumnStore store);
  SharedColumnStore* column_store_mut(InternedKey node_type);

  // Edge writes; forks are folded first. A fork that cannot be folded refuses the write: the
  // error, none or nullptr, with nothing changed.
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_edge(std::uint32_t source, std::uint32_t target,
                                                                        EdgeData edge);
  [[nodiscard]] std::expected<std::optional<EdgeData>, datatypes::OmError> remove_edge(std::uint32_t edge);
  EdgeData* edge_weight_mut(std::uint32_t edge);
  // Makes room for `additional` edges ahead of a bulk write; a hint that forks and disk skip.
  void reserve_edges(std::size_t additional);
  // Asks the cache for the nodes ahead of linking a chunk of edges to them; a hint.
  void prefetch_nodes(std::span<const std::uint32_t> nodes) const;

  // Property writes. A write to a missing node, or to a columnar node whose type has no store,
  // is dropped. A write the node's column store refuses (a key that would be the type's
  // 65,537th column) changes nothing and gives the refusal. A title is never refused: one the
  // title column cannot hold goes into the record.
  void set_node_title(std::uint32_t node, Value title);
  [[nodiscard]] PropertyWrite replace_node_properties(std::uint32_t node, std::vector<KeyValue> pairs);
  [[nodiscard]] PropertyWrite set_node_property(std::uint32_t node, InternedKey key, Value value);
  [[nodiscard]] PropertyWrite set_node_property_if_absent(std::uint32_t node, InternedKey key, Value value);
  [[nodiscard]] PropertyRemoval remove_node_property(std::uint32_t node, InternedKey key);

  // Turns a fork into a memory storage: in place when its base is no longer shared, else
  // over a deep copy of the base. No effect on other storages. A fork that cannot be folded
  // (an internal inconsistency) stays as it was and gives the internal error.
  [[nodiscard]] std::expected<void, datatypes::OmError> flatten_fork();
  // Folds a fork whose base nobody else holds; a fork over a shared base stays. A fork that
  // cannot be folded stays as it was and gives the internal error.
  [[nodiscard]] std::expected<void, datatypes::OmError> try_compact();

  // Statement undo: installs an empty journal on the innermost memory, mapped or forked
  // storage (made private first), replacing any; takes it off again.
  void install_undo_journal();
  std::optional<undo::UndoJournal> take_undo_journal();
  // The open journal of the innermost memory, mapped or forked storage, for a writer to append
  // its steps (a shared storage is made private first, keeping its journal); nullptr when no
  // statement records undo. Borrowed until the next write.
  undo::UndoJournal* open_undo_journal();

  // Recording hooks; no effect unless this backend is a recording.
  void note_recorded_node_labels(std::uint32_t node);
  // Journals a declaration when this is a recording with journaling on; drops it otherwise.
  void note_recorded_declaration(wal::MutationOp op);
  void note_node_before_image(std::uint32_t node, recording::BeforeImage image);
  void backfill_node_before_labels(std::uint32_t node, std::vector<std::string> labels);

  // The private memory or mapped storage (copied first when shared); nullptr for others.
  MemoryGraph* memory_mut();
  MappedGraph* mapped_mut();

 private:
  // node_type_of on the storages other than a memory one.
  std::optional<InternedKey> stored_node_type_of(std::uint32_t node) const;
  // The innermost storage's store map, the storage made private first.
  ColumnStoreMap& store_map_mut();
  template <class Result, class Write>
  Result property_write(std::uint32_t node, Write write);
  const StableGraph& edge_tables() const;
  const TableStorage* table_storage() const;

  Storage storage_;
};

// Existence of node `node` in the storage directly inside a recording layer.
bool node_exists(const GraphBackend& backend, std::uint32_t node);

}  // namespace ombrel::graph::storage::backend
