/*
 * Rewrites a disk graph's edges into fresh CSR arrays once edges have gathered in the overflow
 * lists, giving the surviving edges consecutive new numbers. compact_edges copies the live
 * endpoints to a scratch file, builds a second edge layout around them and swaps it into the graph
 * before running the CSR build, because that build works on the graph's own members. A failed
 * build is undone by the same swap. Property lists reach their new numbers through a remap table
 * that fills a separate store.
 */
#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/storage/disk/builder.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCompactScratchFile = "_compact_pending.bin";

std::unexpected<std::string> compaction_failed(const IoError& error) {
  return std::unexpected(fmt::format("disk compaction failed: {}", error.message()));
}

std::uint64_t listed_edges(const std::unordered_map<std::uint32_t, std::vector<CsrEdge>>& lists) {
  std::uint64_t sum = 0;
  for (const auto& [node, list] : lists) sum += list.size();
  return sum;
}

// The lists of the kept edges under their new numbers; a list stored past the remap table
// belongs to no edge ever handed out and is dropped.
EdgePropertyStore renumbered(const EdgePropertyStore& old, std::span<const std::uint32_t> remap) {
  // The new store has no base, so every kept list lands in its overlay, even one decoded from the
  // old mapped files.
  EdgePropertyStore fresh;
  const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(old.index_bound(), remap.size()));
  for (std::uint32_t e = 0; e < end; ++e) {
    if (remap[e] == kNone) continue;
    if (auto list = old.get(e)) fresh.insert(remap[e], std::move(*list));
  }
  return fresh;
}

}  // namespace

// Holds one complete set of the members tied to edge numbering; a default-constructed one
// describes a graph without edges. A field added here also needs a line in swap_edge_layout,
// otherwise a switch would leave the graph with that member from one numbering and the rest from
// the other.
struct DiskGraph::EdgeLayout {
  EdgePropertyStore edge_properties;
  std::unordered_map<std::uint32_t, std::vector<CsrEdge>> overflow_out;
  std::unordered_map<std::uint32_t, std::vector<CsrEdge>> overflow_in;
  std::vector<std::uint32_t> free_edge_slots;
  std::uint64_t edge_count = 0;
  std::uint32_t next_edge_idx = 0;
  MmapOrVec<PendingEdge> pending_edges;
  MmapOrVec<std::uint64_t> out_offsets;
  MmapOrVec<CsrEdge> out_edges;
  MmapOrVec<std::uint64_t> in_offsets;
  MmapOrVec<CsrEdge> in_edges;
  MmapOrVec<EdgeEndpoints> edge_endpoints;
  std::vector<EdgeEndpoints> endpoint_tail;
  std::unordered_set<std::uint32_t> tombstones;
  std::optional<std::unordered_map<std::uint64_t, std::uint64_t>> conn_type_edge_counts;
  MmapOrVec<std::uint64_t> conn_type_index_types;
  MmapOrVec<std::uint64_t> conn_type_index_offsets;
  MmapOrVec<std::uint32_t> conn_type_index_sources;
  MmapOrVec<std::uint64_t> peer_count_types;
  MmapOrVec<std::uint64_t> peer_count_offsets;
  MmapOrVec<std::uint32_t> peer_count_entries;
  bool csr_sorted_by_type = false;
  bool deferred_bulk = false;
};

// Exchanging member by member makes the call its own inverse: compact_edges calls it once to bring
// in the new layout and, after a failed build, again with the same object to restore the old one.
void DiskGraph::swap_edge_layout(EdgeLayout& layout) {
  using std::swap;
  swap(edge_properties_, layout.edge_properties);
  swap(overflow_out_, layout.overflow_out);
  swap(overflow_in_, layout.overflow_in);
  swap(free_edge_slots_, layout.free_edge_slots);
  swap(edge_count_, layout.edge_count);
  swap(next_edge_idx_, layout.next_edge_idx);
  swap(pending_edges_, layout.pending_edges);
  swap(out_offsets_, layout.out_offsets);
  swap(out_edges_, layout.out_edges);
  swap(in_offsets_, layout.in_offsets);
  swap(in_edges_, layout.in_edges);
  swap(edge_endpoints_, layout.edge_endpoints);
  swap(endpoint_tail_, layout.endpoint_tail);
  swap(tombstones_, layout.tombstones);
  swap(conn_type_edge_counts_, layout.conn_type_edge_counts);
  swap(conn_type_index_types_, layout.conn_type_index_types);
  swap(conn_type_index_offsets_, layout.conn_type_index_offsets);
  swap(conn_type_index_sources_, layout.conn_type_index_sources);
  swap(peer_count_types_, layout.peer_count_types);
  swap(peer_count_offsets_, layout.peer_count_offsets);
  swap(peer_count_entries_, layout.peer_count_entries);
  swap(csr_sorted_by_type_, layout.csr_sorted_by_type);
  swap(deferred_bulk_, layout.deferred_bulk);
}

// False when the graph has no segments or when sealed_nodes_bound_ already reaches the node count:
// with a bound of 100, 120 nodes can pass this test and 100 cannot.
bool DiskGraph::saves_as_new_segment(const fs::path& target) const {
  if (segments_.empty() || sealed_nodes_bound_ >= static_cast<std::uint32_t>(node_count_)) return false;
  return !data_dir_.has_parent_path() || target == data_dir_.parent_path();
}

void DiskGraph::drop_csr_edges() {
  // A graph of n node slots needs n + 1 offsets; all zeros give every node the empty range [0, 0),
  // so 3 slots get 4 zeros.
  const std::size_t offsets = std::size_t{node_slot_bound()} + 1;
  out_offsets_ = MmapOrVec<std::uint64_t>::from_records(mapped::HeapRecords<std::uint64_t>(offsets, 0));
  in_offsets_ = MmapOrVec<std::uint64_t>::from_records(mapped::HeapRecords<std::uint64_t>(offsets, 0));
  out_edges_ = {};
  in_edges_ = {};
  edge_endpoints_ = {};
  endpoint_tail_.clear();
  tombstones_.clear();
  conn_type_index_types_ = {};
  conn_type_index_offsets_ = {};
  conn_type_index_sources_ = {};
  peer_count_types_ = {};
  peer_count_offsets_ = {};
  peer_count_entries_ = {};
  conn_type_edge_counts_.emplace();
}

std::expected<void, std::string> DiskGraph::compact_edges() {
  const std::uint64_t overflow = listed_edges(overflow_out_);
  if (overflow == 0) return {};
  if (detach_ended_lineage()) {
    if (auto prepared = prepare_mutation(); !prepared) return compaction_failed(prepared.error());
  }
  const bool debug = env_flag("OMBREL_BUILD_DEBUG");
  if (debug) {
    fmt::print(stderr, "Compacting: {} CSR edges + {} overflow edges\n", edge_count_ > overflow ? edge_count_ - overflow : 0,
               overflow);
  }
  const std::uint32_t old_bound = next_edge_idx_;
  const fs::path scratch = (workspace_ != nullptr ? workspace_->dir : data_dir_) / kCompactScratchFile;
  auto kept = MmapOrVec<PendingEdge>::mapped(scratch, old_bound);
  if (!kept) return compaction_failed(kept.error());
  std::vector<std::uint32_t> remap(old_bound, kNone);
  const std::uint32_t nodes = node_slot_bound();
  for (std::uint32_t e = 0; e < old_bound && e < edge_bound(); ++e) {
    const EdgeEndpoints ends = edge_endpoint(e);
    // An edge is kept only when it is live and both ends lie inside the node slots. With five
    // edges of which 1 and 3 are dead, remap becomes 0, kNone, 1, kNone, 2 and kept holds three
    // records.
    if (!ends.live() || ends.source >= nodes || ends.target >= nodes) continue;
    remap[e] = static_cast<std::uint32_t>(kept->len());
    if (auto pushed = kept->try_push(PendingEdge{ends.source, ends.target, ends.conn_type}); !pushed) {
      return compaction_failed(pushed.error());
    }
  }
  const auto live = static_cast<std::uint32_t>(kept->len());

  // Property edits still held as change records are keyed by the old numbers.
  write_back_edges();
  // The CSR build reads the renumbered edges from the graph and writes the metadata from it, so
  // they are switched in for the build; a failed build switches the old numbering back together
  // with the CSR arrays built over it, and the graph reads as before.
  EdgeLayout layout;
  layout.edge_properties = renumbered(edge_properties_, remap);
  layout.edge_count = live;
  layout.next_edge_idx = live;
  layout.pending_edges = std::move(*kept);
  // Both flags default to false in a new layout, so they are copied for the build to find the
  // graph's present settings after the swap.
  layout.csr_sorted_by_type = csr_sorted_by_type_;
  layout.deferred_bulk = deferred_bulk_;
  swap_edge_layout(layout);
  // A CSR build of no edge builds nothing: the empty arrays are made here.
  if (live == 0) {
    drop_csr_edges();
  } else if (auto built = build_csr_from_pending(); !built) {
    swap_edge_layout(layout);
    // Releases the half-built arrays and any mapping of the scratch file before that file is
    // removed.
    layout = {};
    (void)remove_scratch_file(scratch);
    return compaction_failed(built.error());
  }
  // After a successful build pending_edges_ may still be mapped from the scratch file, which is
  // removed below.
  if (const fs::path* path = pending_edges_.file_path(); path != nullptr && *path == scratch) pending_edges_ = {};
  std::optional<fs::path> old_file;
  // The swap left the old pending edges in layout; their path must be copied out before the reset,
  // after which layout no longer knows it.
  if (const fs::path* path = layout.pending_edges.file_path()) old_file = *path;
  layout = {};
  if (old_file) {
    if (auto removed = remove_scratch_file(*old_file); !removed) return compaction_failed(removed.error());
  }
  if (auto removed = remove_scratch_file(scratch); !removed) return compaction_failed(removed.error());
  if (debug) fmt::print(stderr, "Compaction done: {} live edges (removed {} tombstoned)\n", live, old_bound - live);
  return {};
}

}  // namespace ombrel::graph::storage::disk
