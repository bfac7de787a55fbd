/*
 * Opens a saved graph directory as a DiskGraph, and moves a live graph over to a newly written
 * generation directory. Both roads take a GenerationHold first, read everything that can fail into
 * locals, and only then assign members, so an error returns without a partly filled graph. They
 * share install_csr for the arrays and finish the new state with reset_property_index_state.
 */
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/load_timing.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/overflow_file.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"
#include "ombrel/graph/storage/disk/segment_csr.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

// Both constants have to agree with the literals that write_metadata_to stores, or the engine
// refuses the graphs it has just saved.
constexpr std::uint8_t kCodecVersion = 2;
constexpr std::uint8_t kEdgePropertiesFormat = 2;

// Runs on the parsed record before any array is opened. With codec 2, an edge property format of
// 1, or an absent one read as 0, gets the first refusal, while 3 gets the second, which names the
// number.
std::expected<void, IoError> check_versions(const DiskGraphMeta& meta) {
  if (meta.serde_codec_version != kCodecVersion || meta.edge_properties_format < kEdgePropertiesFormat) {
    return std::unexpected(io::io_error(io::IoKind::InvalidData, io::pre_014_refusal("disk graph snapshot")));
  }
  if (meta.edge_properties_format > kEdgePropertiesFormat) {
    return std::unexpected(io::io_error(io::IoKind::InvalidData,
                                        fmt::format("unsupported edge property format {}", meta.edge_properties_format)));
  }
  return {};
}

}  // namespace

std::expected<DiskGraph, IoError> DiskGraph::load_from_dir(const fs::path& dir, ArrayChecks checks,
                                                          PendingChecks* pending) {
  // Taken before the metadata is read, so the whole load happens under it. It stays a local until
  // the graph is assembled, and an early return drops it.
  auto hold = GenerationHold::take(dir);
  if (!hold) return std::unexpected(std::move(hold.error()));
  io::StageTimer timer = io::stage_timer();
  auto meta = read_disk_graph_meta(dir);
  if (!meta) return std::unexpected(io::io_context("reading", (dir / kMetaFile).string(), meta.error()));
  if (auto ok = check_versions(*meta); !ok) return std::unexpected(std::move(ok.error()));
  io::log_stage("dg.meta_parse", timer);

  timer = io::stage_timer();
  const fs::path cache_dir = dir / kZstCacheDir;
  // Skipping works by emptying the recorded sums: load_csr_for_layout receives only the record,
  // and then finds no sums in it.
  if (checks == ArrayChecks::kSkip) meta->array_crc32c.clear();
  auto loaded = load_csr_for_layout(dir, *meta, cache_dir, pending);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // These names refer into loaded and are moved from further down, so data_dir has to serve the
  // shape check and the edge property store before the graph takes it.
  auto& [data_dir, csr] = *loaded;
  if (checks == ArrayChecks::kVerify) {
    if (auto ok = check_csr_shape(data_dir, *meta, csr, pending); !ok) return std::unexpected(std::move(ok.error()));
  }
  io::log_stage("dg.segment_csr", timer);

  timer = io::stage_timer();
  // The lengths come from the parsed record here, whereas finish_generation, which parses none,
  // asks meta_for for them.
  auto edge_properties =
      EdgePropertyStore::open_base(data_dir, meta->edge_properties_meta.offsets_len, meta->edge_properties_meta.heap_len);
  if (!edge_properties) return std::unexpected(std::move(edge_properties.error()));
  io::log_stage("dg.edge_properties", timer);

  timer = io::stage_timer();
  auto overflow = read_overflow_file(dir);
  if (!overflow) return std::unexpected(std::move(overflow.error()));
  io::log_stage("dg.overflow_edges", timer);

  timer = io::stage_timer();
  std::vector<SegmentSummary> segments = read_segment_summaries(dir);
  io::log_stage("dg.segment_manifest", timer);

  // Everything that returns an error has succeeded by now; what follows only fills in members.
  DiskGraph graph;
  graph.install_csr(std::move(csr));
  graph.data_dir_ = std::move(data_dir);
  graph.root_dir_ = dir;
  graph.snapshot_dir_ = dir;
  graph.cache_dir_ = cache_dir;
  graph.node_count_ = meta->node_count;
  graph.edge_count_ = meta->edge_count;
  graph.next_edge_idx_ = meta->next_edge_idx;
  graph.free_node_slots_ = std::move(meta->free_node_slots);
  graph.free_edge_slots_ = std::move(meta->free_edge_slots);
  graph.csr_sorted_by_type_ = meta->csr_sorted_by_type;
  graph.has_tombstones_ = meta->has_tombstones;
  // A stored 0 is read as "not recorded". With 500 nodes, a stored 300 gives 300, a stored 0 gives
  // 500 if there are segments, and 0 if there are none. This has to run before segments is moved
  // into the graph below.
  graph.sealed_nodes_bound_ = meta->sealed_nodes_bound != 0 ? meta->sealed_nodes_bound
                              : segments.empty()            ? 0
                                                            : static_cast<std::uint32_t>(meta->node_count);
  graph.edge_properties_ = std::move(*edge_properties);
  graph.overflow_out_ = std::move(overflow->outgoing);
  graph.overflow_in_ = std::move(overflow->incoming);
  graph.segments_ = std::move(segments);
  graph.generation_hold_ = std::move(*hold);
  graph.may_hold_legacy_references_ = meta->legacy_references;
  // Called once the arrays, directories and edge properties are in place; finish_generation keeps
  // the same order.
  graph.reset_property_index_state();
  return graph;
}

// Replaces the base arrays and nothing else. Patches, tails and tombstones are left alone, so a
// caller working on a graph already in use must clear them itself, as finish_generation does.
void DiskGraph::install_csr(SegmentCsr csr) {
  node_slots_ = std::move(csr.node_slots);
  out_offsets_ = std::move(csr.out_offsets);
  out_edges_ = std::move(csr.out_edges);
  in_offsets_ = std::move(csr.in_offsets);
  in_edges_ = std::move(csr.in_edges);
  edge_endpoints_ = std::move(csr.edge_endpoints);
  conn_type_index_types_ = std::move(csr.conn_type_index_types);
  conn_type_index_offsets_ = std::move(csr.conn_type_index_offsets);
  conn_type_index_sources_ = std::move(csr.conn_type_index_sources);
  peer_count_types_ = std::move(csr.peer_count_types);
  peer_count_offsets_ = std::move(csr.peer_count_offsets);
  peer_count_entries_ = std::move(csr.peer_count_entries);
}

// The graph keeps graph_dir as its root while snapshot, data and cache paths move into
// generation_dir; after load_from_dir, root and snapshot are the same directory. An error before
// the first assignment leaves every member untouched.
std::expected<void, IoError> DiskGraph::finish_generation(const fs::path& graph_dir, const fs::path& generation_dir) {
  const fs::path data_dir = generation_dir / kSegmentDir;
  // This local includes the segment folder, unlike the cache_dir_ member, which is set to the
  // cache root below.
  const fs::path cache_dir = generation_dir / kZstCacheDir / kSegmentDir;
  auto hold = GenerationHold::take(generation_dir);
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto csr = SegmentCsr::load_from(data_dir, cache_dir);
  if (!csr) return std::unexpected(std::move(csr.error()));
  const EdgePropertyStoreMeta edge_meta = EdgePropertyStore::meta_for(data_dir);
  auto edge_properties = EdgePropertyStore::open_base(data_dir, edge_meta.offsets_len, edge_meta.heap_len);
  if (!edge_properties) return std::unexpected(std::move(edge_properties.error()));

  root_dir_ = graph_dir;
  data_dir_ = data_dir;
  snapshot_dir_ = generation_dir;
  cache_dir_ = generation_dir / kZstCacheDir;
  generation_hold_ = std::move(*hold);
  install_csr(std::move(*csr));
  // These went with the arrays just replaced, so they are emptied together with the install. The
  // node and edge counts and the free lists are not touched.
  patched_slots_.clear();
  slot_tail_.clear();
  endpoint_tail_.clear();
  tombstones_.clear();
  pending_edges_ = MmapOrVec<PendingEdge>();
  edge_properties_ = std::move(*edge_properties);
  lease_.reset();
  reset_property_index_state();
  // From here live_dir() answers data_dir_, which was already switched above, and write_metadata
  // refuses until there is a workspace again.
  workspace_.reset();
  retired_workspaces_.clear();
  independent_root_.reset();
  return {};
}

}  // namespace ombrel::graph::storage::disk
