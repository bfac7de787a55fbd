#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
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
  EdgePropertyStore fresh;
  const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(old.index_bound(), remap.size()));
  for (std::uint32_t e = 0; e < end; ++e) {
    if (remap[e] == kNone) continue;
    if (auto list = old.get(e)) fresh.insert(remap[e], std::move(*list));
  }
  return fresh;
}

}  // namespace

bool DiskGraph::saves_as_new_segment(const fs::path& target) const {
  if (segments_.empty() || sealed_nodes_bound_ >= static_cast<std::uint32_t>(node_count_)) return false;
  return !data_dir_.has_parent_path() || target == data_dir_.parent_path();
}

void DiskGraph::drop_csr_edges() {
  const std::vector<std::uint64_t> no_runs(std::size_t{node_slot_bound()} + 1, 0);
  out_offsets_ = MmapOrVec<std::uint64_t>::from_vec(no_runs);
  in_offsets_ = MmapOrVec<std::uint64_t>::from_vec(no_runs);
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
    if (!ends.live() || ends.source >= nodes || ends.target >= nodes) continue;
    remap[e] = static_cast<std::uint32_t>(kept->len());
    if (auto pushed = kept->try_push(PendingEdge{ends.source, ends.target, ends.conn_type}); !pushed) {
      return compaction_failed(pushed.error());
    }
  }
  const auto live = static_cast<std::uint32_t>(kept->len());

  // Property edits still held as change records are keyed by the old numbers.
  write_back_edges();
  edge_properties_ = renumbered(edge_properties_, remap);
  overflow_out_.clear();
  overflow_in_.clear();
  free_edge_slots_.clear();
  edge_count_ = live;
  next_edge_idx_ = live;

  std::optional<fs::path> old_file;
  if (const fs::path* path = pending_edges_.file_path()) old_file = *path;
  pending_edges_ = std::move(*kept);
  if (old_file) {
    if (auto removed = remove_scratch_file(*old_file); !removed) return compaction_failed(removed.error());
  }
  // The CSR build leaves the old arrays in place when it has no edge to build from.
  if (live == 0) {
    drop_csr_edges();
  } else if (auto built = build_csr_from_pending(); !built) {
    return compaction_failed(built.error());
  }
  if (const fs::path* path = pending_edges_.file_path(); path != nullptr && *path == scratch) pending_edges_ = {};
  if (auto removed = remove_scratch_file(scratch); !removed) return compaction_failed(removed.error());
  if (debug) fmt::print(stderr, "Compaction done: {} live edges (removed {} tombstoned)\n", live, old_bound - live);
  return {};
}

}  // namespace ombrel::graph::storage::disk
