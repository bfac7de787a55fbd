/*
 * Builds the on-disk CSR of a graph from its queue of pending edges and installs the result in the
 * DiskGraph. The build counts degrees, lays out the out-edges and in-edges by one of two methods
 * chosen through OMBREL_CSR_ALGO, and writes into a fresh output directory before the arrays are
 * swapped in. The connection-type index and the peer-count histogram follow the swap, installed
 * from arrays gathered on the way or else recomputed from the graph's new arrays. Metadata comes
 * after both, and the queue is dropped last.
 */
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/builder.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/detail/seconds_since.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultPartitionNodes = 1000000;

using detail::seconds_since;

// The match is exact and case-sensitive; an unset variable or another value selects the
// partitioned build.
bool merge_sort_mode() {
  const char* algo = std::getenv("OMBREL_CSR_ALGO");
  return algo != nullptr && std::string_view(algo) == "merge_sort";
}

IoError internal_error(std::string_view message) {
  return io::io_error(io::IoKind::Other, fmt::format("Internal error at DiskGraph::build_csr_from_pending: {}", message));
}

// The hex stamp of the scratch directories: wall-clock nanoseconds since the epoch.
std::string build_stamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("{:x}", ns < 0 ? 0 : static_cast<std::uint64_t>(ns));
}

// The offsets file of one direction from its node degrees.
std::expected<MmapOrVec<std::uint64_t>, IoError> degree_offsets(const std::vector<std::uint64_t>& degrees,
                                                               const fs::path& path) {
  // One slot more than there are nodes, so that the run of node v is offsets[v] to offsets[v + 1]
  // for the last node too: degrees 2, 0, 3 give 0, 2, 2, 5.
  auto offsets = MmapOrVec<std::uint64_t>::mapped_zeroed(path, degrees.size() + 1);
  if (!offsets) return offsets;
  std::uint64_t sum = 0;
  for (std::size_t v = 0; v < degrees.size(); ++v) {
    offsets->set(v, sum);
    sum += degrees[v];
  }
  offsets->set(degrees.size(), sum);
  return offsets;
}

}  // namespace

// Needs the whole edge set in the queue, since the arrays are built from it alone and then replace
// the current ones. An empty queue is a success that changes nothing. Until swap_csr_files the
// results are locals and files in the output directory, so a failure before it leaves the graph's
// arrays as they were.
std::expected<void, IoError> DiskGraph::build_csr_from_pending() {
  const std::size_t m = pending_edges_.len();
  if (m == 0) return {};
  // Position k in the queue becomes edge index k, so with a different length the indices already
  // handed out would name other edges or none.
  if (m != next_edge_idx_) {
    return std::unexpected(internal_error(fmt::format(
        "the pending-edge queue holds {} edges but the graph has handed out {} edge indices; a CSR build needs every "
        "edge queued",
        m, next_edge_idx_)));
  }
  if (workspace_ == nullptr) return std::unexpected(internal_error("the graph has no mutation workspace"));
  const bool debug = env_flag("OMBREL_BUILD_DEBUG");
  const bool merge_sort = merge_sort_mode();
  const MergeSortTuning tuning = merge_sort ? MergeSortTuning::from_env() : MergeSortTuning{};
  const std::uint32_t n = node_slot_bound();
  const fs::path live = live_dir();
  const Clock::time_point total = Clock::now();
  const std::string stamp = build_stamp();
  const fs::path build_dir = live / ("_csr_build_" + stamp);
  const fs::path output_dir = live / ("_csr_output_" + stamp);
  if (merge_sort) {
    if (auto ok = create_dirs(build_dir); !ok) return ok;
  }
  if (auto ok = create_dirs(output_dir); !ok) return ok;

  Clock::time_point step = Clock::now();
  // Record k of the endpoint file is queue record k unchanged, so the file is written from the
  // queue's bytes in one go, on a thread of its own while the passes below read the queue; it
  // is mapped once they are done. An early return waits for the write.
  const fs::path endpoints_path = output_dir / "edge_endpoints.bin";
  // Locals are destroyed in reverse order, so the thread is joined before the result and the path
  // it refers to go away. The queue must stay unchanged until the join, as the thread reads its
  // bytes.
  std::expected<void, IoError> endpoints_written;
  std::jthread endpoints_writer(
      [&] { endpoints_written = mapped::write_private_file(endpoints_path, pending_edges_.as_raw_bytes()); });
  const auto pending = pending_edges_.as_slice();
  EdgeCounts in_counts = count_edges(pending, n, Direction::Incoming);
  const TypeTable& types = in_counts.types;
  auto in_offsets = degree_offsets(in_counts.degrees, output_dir / "in_offsets.bin");
  if (!in_offsets) return std::unexpected(std::move(in_offsets.error()));
  in_counts.degrees = {};
  if (debug) fmt::print(stderr, "    CSR step 1/{}: endpoints + degrees ({:.1f}s)\n", merge_sort ? 4 : 3, seconds_since(step));

  MmapOrVec<std::uint64_t> out_offsets;
  MmapOrVec<CsrEdge> out_edges;
  MmapOrVec<CsrEdge> in_edges;
  std::optional<TypeArrays> index;
  std::optional<TypeArrays> histogram;
  if (merge_sort) {
    step = Clock::now();
    auto out_offs = degree_offsets(count_edges(pending, n, Direction::Outgoing).degrees,
                                   output_dir / "out_offsets.bin");
    if (!out_offs) return std::unexpected(std::move(out_offs.error()));
    if (debug) fmt::print(stderr, "    CSR step 2/4: build offsets ({:.1f}s)\n", seconds_since(step));
    step = Clock::now();
    auto out = merge_sort_build(pending, Direction::Outgoing, build_dir, output_dir, "out", tuning, debug);
    if (!out) return std::unexpected(std::move(out.error()));
    if (debug) fmt::print(stderr, "    CSR step 3/4: out_edges merge sort ({:.1f}s)\n", seconds_since(step));
    step = Clock::now();
    auto in = merge_sort_build(pending, Direction::Incoming, build_dir, output_dir, "in", tuning, debug);
    if (!in) return std::unexpected(std::move(in.error()));
    if (debug) fmt::print(stderr, "    CSR step 4/4: in_edges merge sort ({:.1f}s)\n", seconds_since(step));
    out_offsets = std::move(*out_offs);
    out_edges = std::move(*out);
    in_edges = std::move(*in);
    (void)remove_tree(build_dir);
  } else {
    // env_number reports 0 as unset, so the chunk passed on is at least 1.
    const std::uint64_t chunk = env_number("OMBREL_CSR_CHUNK").value_or(kDefaultPartitionNodes);
    step = Clock::now();
    auto out = build_out_runs(pending, types, n, chunk, output_dir);
    if (!out) return std::unexpected(std::move(out.error()));
    if (debug) fmt::print(stderr, "    CSR step 2/3: out offsets + out_edges by type ({:.1f}s)\n", seconds_since(step));
    out_offsets = std::move(out->offsets);
    index = std::move(out->groups);
    // The out-edges are unmapped while the in-edges are sorted, so that their pages need not
    // stay resident, and mapped again afterwards.
    out->edges = MmapOrVec<CsrEdge>();
    step = Clock::now();
    auto in = build_in_edges_merge_sort(pending, output_dir, debug);
    if (!in) return std::unexpected(std::move(in.error()));
    if (debug) fmt::print(stderr, "    CSR step 4/4: in_edges merge sort ({:.1f}s)\n", seconds_since(step));
    in_edges = std::move(*in);
    // The last in-offset is the sum of the in-degrees, which falls short of m when a target lies
    // at or past n: 10 edges with one such target give 9. That edge is in no run, so counting from
    // the runs would miss it, and the fallback below reads the endpoints instead. The fallback
    // also runs without edge_ranks, as past 256 types.
    if (in_offsets->get(n) == m && out->edge_ranks) {
      histogram = in_run_counts(in_offsets->as_slice(), in_edges.as_slice(), out->edge_ranks.get(), types.keys);
    }
    auto reopened = MmapOrVec<CsrEdge>::load_mapped(output_dir / "out_edges.bin", m);
    if (!reopened) return std::unexpected(std::move(reopened.error()));
    out_edges = std::move(*reopened);
  }

  // The join has to precede both the read of endpoints_written, which the thread assigns, and the
  // mapping of the file, which is complete only then.
  endpoints_writer.join();
  if (!endpoints_written) return endpoints_written;
  auto endpoints = MmapOrVec<EdgeEndpoints>::load_mapped(endpoints_path, m);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  if (auto ok = swap_csr_files(output_dir, n, static_cast<std::uint32_t>(m), std::move(out_offsets),
                               std::move(out_edges), std::move(*in_offsets), std::move(in_edges),
                               std::move(*endpoints));
      !ok) {
    return ok;
  }
  // Both must be empty before the histogram fallback runs: with either one filled it would copy
  // the endpoints through edge_endpoint instead of reading the new array directly.
  endpoint_tail_.clear();
  tombstones_.clear();
  csr_sorted_by_type_ = true;
  conn_type_edge_counts_ = types.counts;
  // The partitioned mode takes the index from its out-runs as they are sorted and the histogram
  // from its in-runs when they hold every edge; otherwise the writers make their own passes.
  if (auto ok = index ? install_conn_type_index(*index, debug) : build_conn_type_index(n, debug); !ok) return ok;
  if (auto ok = histogram ? install_peer_count_histogram(*histogram, debug) : build_peer_count_histogram(debug); !ok) {
    return ok;
  }
  if (auto ok = write_metadata(); !ok) return ok;
  // Ends the validity of pending, which views the queue. The error returns above do not get here,
  // so after them this function has neither released the queue nor cleared deferred_bulk_.
  pending_edges_ = MmapOrVec<PendingEdge>();
  if (debug) {
    fmt::print(stderr, "    CSR total: {:.1f}s ({} edges, {} nodes) [{}]\n", seconds_since(total), m, n,
               merge_sort ? "merge_sort" : "partitioned");
  }
  deferred_bulk_ = false;
  return {};
}

// Lets go of the old arrays before the index files in live_dir are rewritten. On failure the three
// members stay empty, and the build returns the error before it writes the metadata.
std::expected<void, IoError> DiskGraph::install_conn_type_index(const TypeArrays& index, bool debug) {
  const Clock::time_point start = Clock::now();
  conn_type_index_types_ = {};
  conn_type_index_offsets_ = {};
  conn_type_index_sources_ = {};
  auto written = write_conn_type_index(index, live_dir());
  if (!written) return std::unexpected(std::move(written.error()));
  conn_type_index_types_ = std::move(written->types);
  conn_type_index_offsets_ = std::move(written->offsets);
  conn_type_index_sources_ = std::move(written->sources);
  if (debug) {
    fmt::print(stderr, "    Built conn-type inverted index: {} types, {} source entries ({:.1f}s)\n",
               index.types.size(), index.values.size(), seconds_since(start));
  }
  return {};
}

// Keeps the order of install_conn_type_index: clear, write, then take the new mappings. The log
// halves the value count because an entry is two u32.
std::expected<void, IoError> DiskGraph::install_peer_count_histogram(const TypeArrays& histogram, bool debug) {
  const Clock::time_point start = Clock::now();
  peer_count_types_ = {};
  peer_count_offsets_ = {};
  peer_count_entries_ = {};
  auto written = write_peer_count_histogram(histogram, live_dir());
  if (!written) return std::unexpected(std::move(written.error()));
  peer_count_types_ = std::move(written->types);
  peer_count_offsets_ = std::move(written->offsets);
  peer_count_entries_ = std::move(written->entries);
  if (debug) {
    fmt::print(stderr, "    Built peer-count histogram: {} types, {} (peer, count) pairs ({:.1f}s)\n",
               histogram.types.size(), histogram.values.size() / 2, seconds_since(start));
  }
  return {};
}

// Scans the out arrays held by the graph, so it has to run after the swap, and their runs must be
// sorted by type for a source to appear once per type.
std::expected<void, IoError> DiskGraph::build_conn_type_index(std::uint32_t node_bound, bool debug) {
  conn_type_index_types_ = {};
  conn_type_index_offsets_ = {};
  conn_type_index_sources_ = {};
  auto index = write_conn_type_index(out_offsets_.as_slice(), out_edges_.as_slice(), edge_endpoints_.as_slice(),
                                     node_bound, live_dir(), debug);
  if (!index) return std::unexpected(std::move(index.error()));
  conn_type_index_types_ = std::move(index->types);
  conn_type_index_offsets_ = std::move(index->offsets);
  conn_type_index_sources_ = std::move(index->sources);
  return {};
}

std::expected<void, IoError> DiskGraph::build_peer_count_histogram(bool debug) {
  const std::uint32_t e = std::min(next_edge_idx_, edge_bound());
  if (e == 0) return {};
  peer_count_types_ = {};
  peer_count_offsets_ = {};
  peer_count_entries_ = {};
  std::vector<EdgeEndpoints> overlaid;
  std::span<const EdgeEndpoints> endpoints = edge_endpoints_.as_slice().first(std::min<std::size_t>(e, edge_endpoints_.len()));
  const bool use_overlay = !endpoint_tail_.empty() || !tombstones_.empty();
  if (use_overlay) {
    // With a tail or tombstones present, the records are read one by one through edge_endpoint
    // into a vector at 16 bytes an edge, 16 MB for a million. The span then views that vector,
    // which therefore is declared outside the branch.
    overlaid.reserve(e);
    for (std::uint32_t k = 0; k < e; ++k) overlaid.push_back(edge_endpoint(k));
    endpoints = overlaid;
  }
  // The flag asks for sequential-read advice on a mapped file, so it is false for the copied
  // vector even when the member array is mapped.
  auto histogram =
      write_peer_count_histogram(endpoints, !use_overlay && edge_endpoints_.is_mapped(), live_dir(), debug);
  if (!histogram) return std::unexpected(std::move(histogram.error()));
  peer_count_types_ = std::move(histogram->types);
  peer_count_offsets_ = std::move(histogram->offsets);
  peer_count_entries_ = std::move(histogram->entries);
  return {};
}

}  // namespace ombrel::graph::storage::disk
