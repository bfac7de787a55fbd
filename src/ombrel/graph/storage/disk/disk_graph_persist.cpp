/*
 * Creates the files of a new disk graph, writes the metadata record, and puts rebuilt CSR files in
 * place of the current ones. live_dir() decides where the last two work: in the mutation workspace
 * if there is one, otherwise in the data directory. New arrays are mapped into locals first and
 * become members only when all of them have succeeded.
 */
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/fs_shim.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNewNodeSlots = 1024;
// One more than kNewNodeSlots, because an offsets array has n + 1 entries for n nodes;
// swap_csr_files maps it by the same rule. Change the two together.
constexpr std::size_t kNewOffsets = 1025;
constexpr std::size_t kNewPendingEdges = 1048576;

// Looks at the entry itself without following a link, so a dangling symlink counts as present. A
// status that cannot be read counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Why `dir` cannot take a new graph; none when it holds none.
std::optional<std::string> holds_graph(const fs::path& dir) {
  // Either name is enough by its presence alone, whatever the entry contains.
  for (const char* marker : {"CURRENT", kMetaFile}) {
    if (entry_exists(dir / marker)) return marker;
  }
  std::error_code ec;
  const fs::path slots = dir / kSegmentDir / "node_slots.bin";
  // Unlike the markers above, an empty slots file does not count. The !ec test is needed because
  // file_size returns the largest value on failure, which would pass as greater than 0.
  if (entry_exists(slots) && fs::file_size(slots, ec) > 0 && !ec) return fs::path(kSegmentDir) / "node_slots.bin";
  return std::nullopt;
}

IoError internal_error(std::string_view location, std::string_view message) {
  return io::io_error(io::IoKind::Other, fmt::format("Internal error at {}: {}", location, message));
}

// The length counts elements of T, not bytes, so callers holding a file size divide it first.
template <class T>
std::expected<MmapOrVec<T>, IoError> map_moved(const fs::path& dir, const char* name, std::size_t len) {
  return MmapOrVec<T>::load_mapped(dir / name, len);
}

}  // namespace

// Gives each new graph its own index state, arenas and lineage. load_from_dir, new_at_path and
// clone all start from this state.
DiskGraph::DiskGraph()
    : index_state_(std::make_unique<PropertyIndexState>(0)),
      arenas_(QueryArenas::create()),
      lineage_(std::make_shared<WriterLineage>()) {}
// A moved-from graph loses its index_state_, which clone() dereferences, so it may only be
// destroyed or assigned to.
DiskGraph::DiskGraph(DiskGraph&&) noexcept = default;
DiskGraph& DiskGraph::operator=(DiskGraph&&) noexcept = default;
DiskGraph::~DiskGraph() = default;

// Sets up the directory and maps the starting arrays, but writes no metadata file. Until one is
// written, node_slots.bin is what lets holds_graph recognise the directory.
std::expected<DiskGraph, IoError> DiskGraph::new_at_path(const fs::path& dir) {
  DiskGraph graph;
  graph.root_dir_ = dir;
  graph.data_dir_ = dir / kSegmentDir;
  if (entry_exists(dir)) {
    // Checked before the lease, so a directory that is refused for holding a graph is never leased
    // by this call.
    if (const auto marker = holds_graph(dir)) {
      return std::unexpected(IoError{std::make_error_code(std::errc::file_exists),
                                     fmt::format("disk graph directory {} already holds a graph ({}); open it "
                                                 "instead, or create the new graph in an empty directory",
                                                 dir.string(), *marker),
                                     std::nullopt});
    }
    auto lease = take_lease(*graph.lineage_, dir);
    if (!lease) return std::unexpected(std::move(lease.error()));
    graph.lease_ = std::move(*lease);
  }
  if (auto ok = create_dirs(graph.data_dir_); !ok) return std::unexpected(std::move(ok.error()));
  auto slots = MmapOrVec<DiskNodeSlot>::mapped(graph.data_dir_ / "node_slots.bin", kNewNodeSlots);
  if (!slots) return std::unexpected(std::move(slots.error()));
  graph.node_slots_ = std::move(*slots);
  auto out_offsets = MmapOrVec<std::uint64_t>::mapped(graph.data_dir_ / "out_offsets.bin", kNewOffsets);
  if (!out_offsets) return std::unexpected(std::move(out_offsets.error()));
  graph.out_offsets_ = std::move(*out_offsets);
  auto in_offsets = MmapOrVec<std::uint64_t>::mapped(graph.data_dir_ / "in_offsets.bin", kNewOffsets);
  if (!in_offsets) return std::unexpected(std::move(in_offsets.error()));
  graph.in_offsets_ = std::move(*in_offsets);
  // The one mapping whose failure is tolerated: pending_edges_ then keeps its default-constructed
  // value, the same state finish_generation resets it to.
  if (auto pending = MmapOrVec<PendingEdge>::mapped(graph.data_dir_ / "_pending_edges.bin", kNewPendingEdges)) {
    graph.pending_edges_ = std::move(*pending);
  }
  return graph;
}

// Returns a reference into the workspace or into this graph, so it must not be kept across a
// workspace reset or a change of data_dir_; swap_csr_files takes a copy.
const fs::path& DiskGraph::live_dir() const { return workspace_ != nullptr ? workspace_->segment_dir : data_dir_; }

// Needs a workspace, since the record describes the files being changed there and must not land
// beside the data directory of an unmodified graph.
std::expected<void, IoError> DiskGraph::write_metadata() {
  if (workspace_ == nullptr) {
    return std::unexpected(internal_error("DiskGraph::write_metadata", "the graph has no mutation workspace"));
  }
  // The record goes one level above the segment files: for a live directory w/seg it is written
  // into w. A bare relative name has no parent, so the directory itself is used.
  const fs::path& base = live_dir();
  return write_metadata_to(base.has_parent_path() ? base.parent_path() : base, EdgePropertyStore::meta_for(base));
}

// The keys must match those read_value expects for DiskGraphMeta; dropping one that is required
// there makes the saved directory unreadable. The lengths are logical element counts, with which
// the arrays are opened again.
std::expected<void, IoError> DiskGraph::write_metadata_to(const fs::path& dir, const EdgePropertyStoreMeta& edge_meta,
                                                          const ArrayChecksums& checksums) const {
  nlohmann::ordered_json meta;
  meta["serde_codec_version"] = 2;
  meta["node_count"] = node_count_;
  meta["node_slots_len"] = static_cast<std::uint64_t>(node_slot_bound());
  meta["edge_count"] = edge_count_;
  meta["next_edge_idx"] = next_edge_idx_;
  meta["out_offsets_len"] = out_offsets_.len();
  meta["out_edges_len"] = out_edges_.len();
  meta["in_offsets_len"] = in_offsets_.len();
  meta["in_edges_len"] = in_edges_.len();
  meta["edge_endpoints_len"] = static_cast<std::uint64_t>(edge_bound());
  meta["free_node_slots"] = free_node_slots_;
  meta["free_edge_slots"] = free_edge_slots_;
  meta["csr_sorted_by_type"] = csr_sorted_by_type_;
  meta["has_tombstones"] = has_tombstones_;
  // The same value as kEdgePropertiesFormat in the loader; a smaller or larger one is refused at
  // load.
  meta["edge_properties_format"] = 2;
  meta["edge_properties_meta"] = {{"offsets_len", edge_meta.offsets_len}, {"heap_len", edge_meta.heap_len}};
  meta["csr_layout_version"] = 1;
  meta["sealed_nodes_bound"] = sealed_nodes_bound_;
  // With no sums the key is left out altogether, which the reader accepts and turns into an empty
  // set.
  if (!checksums.empty()) meta[kArrayChecksumsKey] = checksums;
  // Every write road of this engine stores a node reference as the node's title.
  meta["legacy_references"] = false;
  const std::string text = meta.dump(2);
  // Asked before the file is touched, so a refusal leaves any earlier record as it was.
  if (auto allowed = fs_step(FsStep::WriteFile, dir / kMetaFile); !allowed) {
    return std::unexpected(io::io_context("writing", (dir / kMetaFile).string(), allowed.error()));
  }
  return mapped::write_private_file(dir / kMetaFile,
                                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Installs CSR arrays built for n nodes and m edges, either directly or by moving their files into
// the live directory. The connection type index is picked up from its files, as no array for it is
// passed in.
std::expected<void, IoError> DiskGraph::swap_csr_files(const fs::path& build_dir, std::uint32_t n, std::uint32_t m,
                                                       MmapOrVec<std::uint64_t> out_offsets,
                                                       MmapOrVec<CsrEdge> out_edges,
                                                       MmapOrVec<std::uint64_t> in_offsets,
                                                       MmapOrVec<CsrEdge> in_edges,
                                                       MmapOrVec<EdgeEndpoints> edge_endpoints) {
  const fs::path live = live_dir();
  // Built in place, the arrays already map the live files, so they are adopted as they are. The
  // connection type index members stay unchanged, and build_dir is not removed, since it is the
  // live directory.
  if (same_dir(build_dir, live)) {
    out_offsets_ = std::move(out_offsets);
    out_edges_ = std::move(out_edges);
    in_offsets_ = std::move(in_offsets);
    in_edges_ = std::move(in_edges);
    edge_endpoints_ = std::move(edge_endpoints);
    return {};
  }
  // The handed-over arrays are let go; their files are moved and mapped again below. The
  // graph's own arrays stay installed (a mapping outlives a rename over its file) until every
  // new array is mapped, so a failure leaves the graph as it was.
  out_offsets = {};
  out_edges = {};
  in_offsets = {};
  in_edges = {};
  edge_endpoints = {};
  for (const char* name : {"out_offsets.bin", "out_edges.bin", "in_offsets.bin", "in_edges.bin", "edge_endpoints.bin",
                           "conn_type_index_types.bin", "conn_type_index_offsets.bin", "conn_type_index_sources.bin"}) {
    // An absent file is no error: a graph without connection types need not have the index files.
    if (!entry_exists(build_dir / name)) continue;
    if (auto ok = mapped::rename_file(build_dir / name, live / name); !ok) return ok;
  }
  // n is widened before the addition, so the largest 32-bit n gives 4294967296 instead of wrapping
  // to 0. For n = 3 and m = 5 this maps 4 offsets in each direction, 5 edges in each, and 5
  // endpoints.
  auto new_out_offsets = map_moved<std::uint64_t>(live, "out_offsets.bin", std::size_t{n} + 1);
  if (!new_out_offsets) return std::unexpected(std::move(new_out_offsets.error()));
  auto new_out_edges = map_moved<CsrEdge>(live, "out_edges.bin", m);
  if (!new_out_edges) return std::unexpected(std::move(new_out_edges.error()));
  auto new_in_offsets = map_moved<std::uint64_t>(live, "in_offsets.bin", std::size_t{n} + 1);
  if (!new_in_offsets) return std::unexpected(std::move(new_in_offsets.error()));
  auto new_in_edges = map_moved<CsrEdge>(live, "in_edges.bin", m);
  if (!new_in_edges) return std::unexpected(std::move(new_in_edges.error()));
  auto new_endpoints = map_moved<EdgeEndpoints>(live, "edge_endpoints.bin", m);
  if (!new_endpoints) return std::unexpected(std::move(new_endpoints.error()));
  // They stay empty if no types are found, and the assignments at the end then clear the old index
  // too.
  MmapOrVec<std::uint64_t> index_types;
  MmapOrVec<std::uint64_t> index_offsets;
  MmapOrVec<std::uint32_t> index_sources;
  std::error_code ec;
  const std::uint64_t types_bytes = entry_exists(live / "conn_type_index_types.bin")
                                        ? fs::file_size(live / "conn_type_index_types.bin", ec)
                                        : 0;
  // Has to precede the division, because a failed file_size returns a huge value that would pass
  // for a type count.
  if (ec) return std::unexpected(fs_error(ec));
  // Types are 8 bytes and sources 4. A types file of 24 bytes gives t = 3 and so 4 offsets; a
  // sources file of 40 bytes gives 10 entries. An absent or empty types file gives 0 and skips the
  // index.
  if (const std::size_t t = types_bytes / 8; t > 0) {
    auto types = map_moved<std::uint64_t>(live, "conn_type_index_types.bin", t);
    if (!types) return std::unexpected(std::move(types.error()));
    auto offsets = map_moved<std::uint64_t>(live, "conn_type_index_offsets.bin", t + 1);
    if (!offsets) return std::unexpected(std::move(offsets.error()));
    // The number of sources is not passed in, so the file size is what supplies it.
    const std::uint64_t sources_bytes = fs::file_size(live / "conn_type_index_sources.bin", ec);
    if (ec) return std::unexpected(fs_error(ec));
    auto sources = map_moved<std::uint32_t>(live, "conn_type_index_sources.bin", sources_bytes / 4);
    if (!sources) return std::unexpected(std::move(sources.error()));
    index_types = std::move(*types);
    index_offsets = std::move(*offsets);
    index_sources = std::move(*sources);
  }
  // Nothing from here on returns an error, so the members change together. build_dir is removed
  // only afterwards, and that result is ignored because the arrays now map files in the live
  // directory.
  out_offsets_ = std::move(*new_out_offsets);
  out_edges_ = std::move(*new_out_edges);
  in_offsets_ = std::move(*new_in_offsets);
  in_edges_ = std::move(*new_in_edges);
  edge_endpoints_ = std::move(*new_endpoints);
  conn_type_index_types_ = std::move(index_types);
  conn_type_index_offsets_ = std::move(index_offsets);
  conn_type_index_sources_ = std::move(index_sources);
  (void)remove_tree(build_dir);
  return {};
}

}  // namespace ombrel::graph::storage::disk
