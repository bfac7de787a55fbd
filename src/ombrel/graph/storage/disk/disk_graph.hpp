#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "ombrel/graph/storage/disk/array_checks.hpp"
#include "ombrel/graph/storage/disk/csr.hpp"
#include "ombrel/graph/storage/disk/edge_properties.hpp"
#include "ombrel/graph/storage/disk/query_arena.hpp"
#include "ombrel/graph/storage/disk/segment_manifest.hpp"
#include "ombrel/graph/storage/disk/writer_lease.hpp"
#include "ombrel/graph/storage/edge_walk.hpp"
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::storage::disk {

struct TypeArrays;
class GenerationHold;
class PendingChecks;
class PropertyIndex;
struct PropertyIndexState;
using SharedPropertyIndex = std::shared_ptr<const PropertyIndex>;

using datatypes::Value;

// What a persistent index holds for a property: the property's own values, or the node's id or
// title (for the names "id" and "title", and for the aliases a graph declares for them).
enum class IndexedField : std::uint8_t { Property, Id, Title };
// The field of a property of one node type; an empty function stands for plain_indexed_field.
using IndexedFieldOf = std::function<IndexedField(InternedKey node_type, std::string_view property)>;
// Id for "id", Title for "title", else Property.
IndexedField plain_indexed_field(std::string_view property);

using PeerCounts = std::unordered_map<std::uint32_t, std::uint64_t>;
using EdgeKeyTriple = std::tuple<std::uint32_t, std::uint32_t, InternedKey>;
// Live edges per connection type key.
using EdgeTypeKeyCounts = std::unordered_map<InternedKey, std::uint64_t, InternedKeyHash>;
// Visits (source, peer, edge); false stops the walk.
using CsrVisitor = std::function<bool(std::uint32_t, std::uint32_t, std::uint32_t)>;
// Visits an edge's source, target and properties; false stops the walk.
using EndpointEdgeVisitor = std::function<bool(std::uint32_t, std::uint32_t, const EdgePropertyList&)>;

inline constexpr const char* kMetaFile = "disk_graph_meta.json";
inline constexpr const char* kSegmentDir = "seg_000";

// A graph kept in a directory: node slots, CSR adjacency and edge endpoints in heap-or-mapped
// arrays, and every edit since the last CSR build in an in-memory overlay. Node properties
// live in per-type column stores, edge properties in the edge property store. Reads take the
// graph shared and may run on many threads (they park records in the query arenas under the
// arenas' locks); writes take it exclusively.
struct SegmentCsr;

class DiskGraph {
 public:
  // An empty graph over `dir`/seg_000 with pre-sized node slot, offset and pending-edge files.
  // Refuses a directory that already holds a graph; takes the directory lease first when the
  // directory exists.
  [[nodiscard]] static std::expected<DiskGraph, IoError> new_at_path(const std::filesystem::path& dir);
  // Opens the snapshot directory `dir` (the one holding disk_graph_meta.json) without writing
  // to it: arrays are mapped read-only, compressed ones decompressed into `dir`/_zst_cache.
  // Takes no lease; the first write does.
  // Refuses arrays whose counts, offsets or recorded checksums show damage, naming the file.
  // With `pending`, the checksums are compared beside the rest of the load, as a check started
  // there: the caller takes its refusal (PendingChecks::finish) before using the graph.
  [[nodiscard]] static std::expected<DiskGraph, IoError> load_from_dir(const std::filesystem::path& dir,
                                                                      ArrayChecks checks = ArrayChecks::kVerify,
                                                                      PendingChecks* pending = nullptr);
  DiskGraph(DiskGraph&&) noexcept;
  DiskGraph& operator=(DiskGraph&&) noexcept;
  ~DiskGraph();

  // A copy that maps the arrays again, copies the overlay, shares the column stores and the
  // edge property base, and starts its own lineage without a lease, workspace or records.
  // Fails with "failed to clone disk {name} snapshot: {error}".
  [[nodiscard]] std::expected<DiskGraph, IoError> clone() const;

  // Reads.
  std::uint32_t node_slot_bound() const { return static_cast<std::uint32_t>(node_slots_.len() + slot_tail_.size()); }
  std::uint32_t edge_bound() const {
    return static_cast<std::uint32_t>(edge_endpoints_.len() + endpoint_tail_.size());
  }
  DiskNodeSlot node_slot(std::uint32_t i) const;
  std::optional<InternedKey> node_type_of(std::uint32_t i) const;
  std::optional<NodeData> materialize_node_data(std::uint32_t i) const;
  // The materialised record, parked in the arenas; nullptr for a dead node.
  const NodeData* node_weight(std::uint32_t i) const;
  // Reads show the pending changes of a node's change record (a pending Null is a removal).
  std::optional<Value> get_node_property(std::uint32_t i, InternedKey key) const;
  // The id (mapped base, then id column) and title (title column, then base) of a live node
  // whose type has a store; none otherwise.
  std::optional<Value> get_node_id(std::uint32_t i) const;
  std::optional<Value> get_node_title(std::uint32_t i) const;
  // The endpoints of edge e (below the edge bound), or the deleted marker.
  EdgeEndpoints edge_endpoint(std::uint32_t e) const {
    if (!tombstones_.empty() && tombstones_.contains(e)) return EdgeEndpoints::deleted();
    if (e < edge_endpoints_.len()) return edge_endpoints_.as_slice()[e];
    return endpoint_tail_[e - edge_endpoints_.len()];
  }
  // True when e is a live edge below next_edge_idx.
  bool edge_live(std::uint32_t e) const { return e < next_edge_idx_ && e < edge_bound() && edge_endpoint(e).live(); }
  std::vector<EdgeKeyTriple> edge_endpoint_keys() const;
  // The live edges of each connection type, counted over the endpoint records in place.
  EdgeTypeKeyCounts edge_counts_by_type() const;
  const EdgeData& materialize_edge(std::uint32_t e) const;
  DiskEdges edges_directed_filtered_iter(std::uint32_t node, Direction direction,
                                         std::optional<InternedKey> filter) const;
  std::vector<std::uint32_t> neighbors(std::uint32_t node, Direction direction) const;
  std::vector<std::uint32_t> neighbors_undirected(std::uint32_t node) const;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> peers_filtered(std::uint32_t node, Direction direction,
                                                                      std::optional<InternedKey> filter) const;
  bool visit_csr_source_of_conn_type(std::uint32_t source, InternedKey conn_type, const CsrVisitor& visitor) const;
  // Sources with out-edges of a type; none when no index and no overflow edge can answer it,
  // or when the index is absent while the CSR holds edges (the caller then scans).
  std::optional<std::vector<std::uint32_t>> sources_for_conn_type_bounded(InternedKey conn_type, bool bounded,
                                                                          std::size_t limit) const;
  CountResult count_edges_filtered_impl(std::uint32_t node, Direction direction, std::optional<InternedKey> conn_type,
                                        std::optional<InternedKey> peer_type, const Deadline& deadline,
                                        bool exclude_self_loops) const;
  std::expected<PeerCounts, std::string> count_edges_grouped_by_peer(InternedKey conn_type, Direction direction,
                                                                     const Deadline& deadline) const;
  // The histogram's counts per target; none when the type is absent or the overlay has
  // changed edges since the last build.
  std::optional<PeerCounts> lookup_peer_counts(InternedKey conn_type) const;
  void for_each_edge_of_conn_type(InternedKey conn_type, const EndpointEdgeVisitor& visitor) const;
  // Every live edge of one type in index order; the visitor's first error ends the scan.
  std::expected<void, std::string> scan_edges_of_conn_type_linear(
      InternedKey conn_type, const std::function<std::expected<void, std::string>(std::uint32_t, std::uint32_t)>& visitor)
      const;
  void prefetch_hot_regions() const;

  const ColumnStoreMap& column_stores() const { return column_stores_; }
  ColumnStoreMap& column_stores_mut() { return column_stores_; }
  const std::shared_ptr<QueryArenas>& arenas() const { return arenas_; }
  const EdgePropertyStore& edge_properties() const { return edge_properties_; }

  // Overlay writes.
  // Takes the writer lease and creates the mutation workspace when missing.
  [[nodiscard]] std::expected<void, IoError> prepare_mutation();
  // Holds the writer lease on `dir` (a save's target): keeps the graph's lease when it is
  // active and guards `dir`, else takes one through the graph's lineage and keeps it.
  [[nodiscard]] std::expected<void, IoError> hold_lease_on(const std::filesystem::path& dir);
  void set_node_slot(std::uint32_t i, DiskNodeSlot slot);
  // The change record of a live node; its property map holds only pending changes.
  NodeData* node_weight_mut(std::uint32_t i);
  // Writes every change record back into the column stores and the edge property store,
  // then frees every parked record. A value the column store refuses (a key that would be
  // its type's 65,537th column) is not written; the rest is, and the first refusal is returned.
  [[nodiscard]] std::expected<void, datatypes::OmError> clear_arenas();
  // clear_arenas for the saves and index builds, whose failures are I/O errors.
  [[nodiscard]] std::expected<void, IoError> clear_arenas_or_io_error();

  // Node and edge writes.
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_node(NodeData node);
  // Removals give none for a missing node or edge; a refused write-back removes nothing.
  [[nodiscard]] std::expected<std::optional<NodeData>, datatypes::OmError> remove_node(std::uint32_t i);
  [[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> add_edge(std::uint32_t source, std::uint32_t target,
                                                                        EdgeData edge);
  [[nodiscard]] std::expected<std::optional<EdgeData>, datatypes::OmError> remove_edge(std::uint32_t e);
  EdgeData* edge_weight_mut(std::uint32_t e);
  // Property writes: pending changes of the node's change record, which cannot be refused
  // here (the results match the other storages' property writes).
  void set_node_title(std::uint32_t i, Value title);
  std::expected<void, datatypes::OmError> set_node_property(std::uint32_t i, InternedKey key, Value value);
  std::expected<void, datatypes::OmError> set_node_property_if_absent(std::uint32_t i, InternedKey key, Value value);
  std::expected<std::optional<Value>, datatypes::OmError> remove_node_property(std::uint32_t i, InternedKey key);
  std::expected<void, datatypes::OmError> replace_node_properties(std::uint32_t i, std::vector<KeyValue> pairs);

  // While set, new edges are queued for the next CSR build instead of the overlay.
  void set_deferred_bulk(bool on) { deferred_bulk_ = on; }
  bool deferred_bulk() const { return deferred_bulk_; }

  // CSR build: turns the pending-edge queue, which must hold every edge, into new CSR arrays,
  // swaps them in, rebuilds the connection-type index and histogram, writes the metadata.
  [[nodiscard]] std::expected<void, IoError> build_csr_from_pending();
  [[nodiscard]] std::expected<void, IoError> build_conn_type_index(std::uint32_t node_bound, bool debug);
  [[nodiscard]] std::expected<void, IoError> build_peer_count_histogram(bool debug);
  // Writes and installs an index or histogram the CSR build produced.
  [[nodiscard]] std::expected<void, IoError> install_conn_type_index(const TypeArrays& index, bool debug);
  [[nodiscard]] std::expected<void, IoError> install_peer_count_histogram(const TypeArrays& histogram, bool debug);
  // Moves rebuilt CSR files from `build_dir` into the live directory and maps them; on any
  // failure the old arrays stay installed.
  [[nodiscard]] std::expected<void, IoError> swap_csr_files(const std::filesystem::path& build_dir, std::uint32_t n,
                                                            std::uint32_t m, MmapOrVec<std::uint64_t> out_offsets,
                                                            MmapOrVec<CsrEdge> out_edges,
                                                            MmapOrVec<std::uint64_t> in_offsets,
                                                            MmapOrVec<CsrEdge> in_edges,
                                                            MmapOrVec<EdgeEndpoints> edge_endpoints);
  // Snapshot edge compaction, run only while some out-overflow list holds an edge: renumbers
  // the kept edges (live, both endpoints below the node slot bound) densely in index order,
  // moves their properties to the new numbers, empties the overflow and free-slot lists and
  // builds a fresh CSR from them through the scratch list "_compact_pending.bin" in the write
  // directory. Fails with "disk compaction failed: {error}".
  [[nodiscard]] std::expected<void, std::string> compact_edges();
  // True when a snapshot into `target` appends a segment to this graph's own data: sealed
  // segments exist, nodes were added past them, and `target` is the data directory's parent
  // (a data directory without one counts as such). Such a save skips the compactions.
  bool saves_as_new_segment(const std::filesystem::path& target) const;
  // Writes disk_graph_meta.json beside the live data (needs a mutation workspace).
  [[nodiscard]] std::expected<void, IoError> write_metadata();
  // With `checksums`, the array files' CRC-32C go into the record too.
  [[nodiscard]] std::expected<void, IoError> write_metadata_to(const std::filesystem::path& dir,
                                                               const EdgePropertyStoreMeta& edge_meta,
                                                               const ArrayChecksums& checksums = {}) const;
  // The segment directory of the workspace when there is one, else the data directory.
  const std::filesystem::path& live_dir() const;

  // Snapshot save (the caller holds the directory lease and writes into a generation stage).
  // Writes seg_000 with every in-memory change applied, the overflow lists, the carried index
  // files, seg_manifest.json and disk_graph_meta.json into `dir`. The graph keeps reading its
  // own files; only its segment summaries and sealed-node bound change. The graph's own
  // snapshot directory is refused with InvalidInput.
  [[nodiscard]] std::expected<void, IoError> save_to_dir(const std::filesystem::path& dir);
  // Every effective node slot (patched and appended ones included), in index order.
  [[nodiscard]] std::expected<void, IoError> save_logical_node_slots(const std::filesystem::path& path) const;
  // Every edge record, deleted edges as the deleted marker, in index order.
  [[nodiscard]] std::expected<void, IoError> save_logical_edge_endpoints(const std::filesystem::path& path) const;
  // The manifest of a one-segment snapshot whose seg_000 is `data_dir`.
  [[nodiscard]] std::expected<SegmentManifest, IoError> build_single_segment_manifest(
      const std::filesystem::path& data_dir) const;
  // Moves the graph onto the generation just published from it: loads the generation's arrays
  // and edge property base, then switches to them at once, empties the overlay the snapshot
  // now holds, and lets go of the lease and workspaces. On failure the graph is unchanged.
  [[nodiscard]] std::expected<void, IoError> finish_generation(const std::filesystem::path& graph_dir,
                                                               const std::filesystem::path& generation_dir);
  // Persistent property indexes: typed ones per (node type, property), global ones per
  // property over every type. Builds write a bundle into the workspace (the data directory
  // without one) and register it; serving opens a bundle of the data directory on first use
  // and hands an index out only while no write has made it stale. A build indexes the text
  // values of the field `field_of` names (a non-empty id or title, the title else the id).
  [[nodiscard]] std::expected<std::uint64_t, IoError> build_property_index(std::string_view node_type,
                                                                           std::string_view property,
                                                                           const IndexedFieldOf& field_of = {});
  [[nodiscard]] std::expected<std::uint64_t, IoError> build_global_property_index(std::string_view property,
                                                                                  const IndexedFieldOf& field_of = {});
  bool has_property_index(std::string_view node_type, std::string_view property) const;
  SharedPropertyIndex serving_property_index(std::string_view node_type, std::string_view property) const;
  SharedPropertyIndex serving_global_index(std::string_view property) const;
  // The disk side of an index drop: marks the pair dropped, forgets its index and tracker and
  // deletes its files; false when the pair has no index. Fails with "persistent index
  // removal failed: {error}".
  [[nodiscard]] std::expected<bool, std::string> drop_property_index(std::string_view node_type,
                                                                     std::string_view property);
  // Rebuilds every typed, then every global, index the graph persists (open here, or lying in
  // the data, retired or current workspace directory) that is not fresh, into `workspace`
  // (by default the mutation workspace); the first build error ends it. Run before a save.
  [[nodiscard]] std::expected<void, IoError> refresh_persistent_indexes(
      const std::optional<std::filesystem::path>& workspace = std::nullopt, const IndexedFieldOf& field_of = {});
  // The bundle file names a save leaves out: those of dropped and invalidated indexes.
  std::set<std::string> withdrawn_index_files() const;
  PropertyIndexState& property_index_state() const { return *index_state_; }
  // Empty registries and sets, with trackers covering every current node slot (a load).
  void reset_property_index_state();

  // Writer lineage.
  // Parks an ended lineage's workspace and moves the graph to a fresh private root; false
  // while the lineage has not ended.
  bool detach_ended_lineage();
  // Continues `other`'s lineage: its lease and lineage, its workspaces as retired ones.
  void adopt_shared_writer_lineage(const DiskGraph& other);

  std::uint64_t node_count() const { return node_count_; }
  std::uint64_t edge_count() const { return edge_count_; }
  std::uint32_t next_edge_idx() const { return next_edge_idx_; }
  bool csr_sorted_by_type() const { return csr_sorted_by_type_; }
  bool has_tombstones() const { return has_tombstones_; }
  // False when the loaded snapshot's metadata says it holds no legacy node references.
  bool may_hold_legacy_references() const { return may_hold_legacy_references_; }
  std::size_t pending_edge_count() const { return pending_edges_.len(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& root_dir() const { return root_dir_; }
  // The graph directory (the one holding CURRENT) a loaded snapshot belongs to: where the
  // first write takes the lease and makes its workspace.
  void set_root_dir(std::filesystem::path root) { root_dir_ = std::move(root); }
  const std::filesystem::path& snapshot_dir() const { return snapshot_dir_; }
  // Where packed arrays of the snapshot are decompressed to (made on demand); a scratch folder
  // that the graph's owner removes when it is done with the graph.
  const std::filesystem::path& cache_dir() const { return cache_dir_; }
  const std::vector<SegmentSummary>& segments() const { return segments_; }
  std::uint32_t sealed_nodes_bound() const { return sealed_nodes_bound_; }
  const std::unordered_map<std::uint32_t, std::vector<CsrEdge>>& overflow_out() const { return overflow_out_; }
  const std::unordered_map<std::uint32_t, std::vector<CsrEdge>>& overflow_in() const { return overflow_in_; }
  const std::unordered_set<std::uint32_t>& tombstones() const { return tombstones_; }
  const std::shared_ptr<GraphDirectoryLock>& lease() const { return lease_; }
  const std::shared_ptr<MutationWorkspace>& workspace() const { return workspace_; }
  const std::vector<std::shared_ptr<MutationWorkspace>>& retired_workspaces() const { return retired_workspaces_; }
  const std::optional<std::unordered_map<std::uint64_t, std::uint64_t>>& conn_type_edge_counts() const {
    return conn_type_edge_counts_;
  }
  // The CSR and index arrays, for inspection.
  const MmapOrVec<std::uint64_t>& out_offsets() const { return out_offsets_; }
  const MmapOrVec<CsrEdge>& out_edges() const { return out_edges_; }
  const MmapOrVec<std::uint64_t>& in_offsets() const { return in_offsets_; }
  const MmapOrVec<CsrEdge>& in_edges() const { return in_edges_; }
  const MmapOrVec<EdgeEndpoints>& edge_endpoints() const { return edge_endpoints_; }
  const MmapOrVec<std::uint64_t>& conn_type_index_types() const { return conn_type_index_types_; }
  const MmapOrVec<std::uint64_t>& conn_type_index_offsets() const { return conn_type_index_offsets_; }
  const MmapOrVec<std::uint32_t>& conn_type_index_sources() const { return conn_type_index_sources_; }
  const MmapOrVec<std::uint64_t>& peer_count_types() const { return peer_count_types_; }
  const MmapOrVec<std::uint64_t>& peer_count_offsets() const { return peer_count_offsets_; }
  const MmapOrVec<std::uint32_t>& peer_count_entries() const { return peer_count_entries_; }

 private:
  DiskGraph();
  struct Run {
    std::span<const CsrEdge> entries;
    bool narrowed = false;
  };
  // The node's CSR run of one direction, narrowed to `filter` when the runs are type-sorted.
  Run csr_run(std::uint32_t node, Direction direction, std::optional<InternedKey> filter) const;
  std::span<const CsrEdge> overflow_list(std::uint32_t node, Direction direction) const;
  // An entry names a live edge below the edge bound.
  bool entry_live(const CsrEdge& entry) const {
    return entry.edge != kNone && entry.edge < edge_bound() && edge_endpoint(entry.edge).live();
  }
  // The change record of node i while it holds pending changes; nullptr otherwise.
  const NodeData* pending_record(std::uint32_t i) const;
  // The pending value of (i, key), Null for a pending removal; nullptr when none is pending.
  const Value* pending_change(std::uint32_t i, InternedKey key) const;
  NodeData merged_record(const NodeData& pending, const DiskNodeSlot& slot) const;
  std::optional<Value> store_id(InternedKey node_type, std::uint32_t row) const;
  std::optional<Value> store_title(InternedKey node_type, std::uint32_t row) const;
  void drop_overflow_entries(std::uint32_t edge, const EdgeEndpoints& ends);
  // Writes the changed edge records back into the edge property store and forgets them.
  void write_back_edges();
  // Empties the CSR, edge record and connection-type arrays: what a CSR build of no edge gives.
  void drop_csr_edges();
  // The edge numbering and the CSR arrays built over it, which a compaction replaces as one.
  struct EdgeLayout;
  // Exchanges the graph's edge numbering and CSR arrays with `layout`'s.
  void swap_edge_layout(EdgeLayout& layout);
  // Takes the twelve arrays in place of the graph's own.
  void install_csr(SegmentCsr csr);
  std::expected<void, datatypes::OmError> write_back_nodes();
  // Reports a write to the index trackers while the data directory holds index files.
  void note_index_write(std::uint32_t node, std::optional<InternedKey> node_type);
  void note_index_creation(std::uint32_t node, InternedKey node_type);
  // note_index_write for a live node's property write.
  void note_written(std::uint32_t node);
  [[nodiscard]] std::expected<std::uint64_t, IoError> build_typed_into(std::string_view node_type,
                                                                       std::string_view property,
                                                                       const std::filesystem::path& dir,
                                                                       const IndexedFieldOf& field_of);
  [[nodiscard]] std::expected<std::uint64_t, IoError> build_global_into(std::string_view property,
                                                                        const std::filesystem::path& dir,
                                                                        const IndexedFieldOf& field_of);

  std::unique_ptr<PropertyIndexState> index_state_;
  MmapOrVec<DiskNodeSlot> node_slots_;
  std::unordered_map<std::uint32_t, DiskNodeSlot> patched_slots_;
  std::vector<DiskNodeSlot> slot_tail_;
  std::vector<std::uint32_t> free_node_slots_;
  std::shared_ptr<QueryArenas> arenas_;
  ColumnStoreMap column_stores_;
  MmapOrVec<std::uint64_t> out_offsets_;
  MmapOrVec<CsrEdge> out_edges_;
  MmapOrVec<std::uint64_t> in_offsets_;
  MmapOrVec<CsrEdge> in_edges_;
  MmapOrVec<EdgeEndpoints> edge_endpoints_;
  std::vector<EdgeEndpoints> endpoint_tail_;
  std::unordered_set<std::uint32_t> tombstones_;
  EdgePropertyStore edge_properties_;
  std::unordered_map<std::uint32_t, EdgeData> mutated_edges_;
  std::unordered_map<std::uint32_t, NodeData> mutated_nodes_;
  MmapOrVec<PendingEdge> pending_edges_;
  std::unordered_map<std::uint32_t, std::vector<CsrEdge>> overflow_out_;
  std::unordered_map<std::uint32_t, std::vector<CsrEdge>> overflow_in_;
  std::vector<std::uint32_t> free_edge_slots_;
  std::filesystem::path data_dir_;
  std::filesystem::path root_dir_;
  std::filesystem::path snapshot_dir_;
  std::filesystem::path cache_dir_;
  std::shared_ptr<const GenerationHold> generation_hold_;  // on snapshot_dir_, while it is read
  std::vector<SegmentSummary> segments_;
  std::shared_ptr<GraphDirectoryLock> lease_;
  std::shared_ptr<WriterLineage> lineage_;
  std::shared_ptr<MutationWorkspace> workspace_;
  std::vector<std::shared_ptr<MutationWorkspace>> retired_workspaces_;
  std::shared_ptr<IndependentGraphRoot> independent_root_;
  std::optional<std::unordered_map<std::uint64_t, std::uint64_t>> conn_type_edge_counts_;
  MmapOrVec<std::uint64_t> conn_type_index_types_;
  MmapOrVec<std::uint64_t> conn_type_index_offsets_;
  MmapOrVec<std::uint32_t> conn_type_index_sources_;
  MmapOrVec<std::uint64_t> peer_count_types_;
  MmapOrVec<std::uint64_t> peer_count_offsets_;
  MmapOrVec<std::uint32_t> peer_count_entries_;

  std::uint64_t node_count_ = 0;
  std::uint64_t edge_count_ = 0;
  std::uint32_t next_edge_idx_ = 0;
  std::uint32_t sealed_nodes_bound_ = 0;
  bool csr_sorted_by_type_ = false;
  bool deferred_bulk_ = false;
  bool has_tombstones_ = false;
  bool may_hold_legacy_references_ = true;
};

}  // namespace ombrel::graph::storage::disk
