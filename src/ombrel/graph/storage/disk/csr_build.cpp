#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/builder.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultPartitionNodes = 1000000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

// Per queued edge the rank of its connection type (ascending keys), and the count per type.
struct TypeRanks {
  std::vector<std::uint32_t> order;
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
};

TypeRanks rank_types(std::span<const PendingEdge> pending) {
  TypeRanks ranks;
  ranks.order.resize(pending.size());
  struct Seen {
    std::uint32_t first = 0;  // first-seen number + 1
    std::uint64_t count = 0;
  };
  TypeMap<Seen> seen;
  std::vector<std::uint64_t> types;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    Seen& type = seen[pending[k].conn_type];
    if (type.first == 0) {
      types.push_back(pending[k].conn_type);
      type.first = static_cast<std::uint32_t>(types.size());
    }
    ++type.count;
    ranks.order[k] = type.first - 1;
  }
  std::vector<std::uint32_t> by_first(types.size());
  std::vector<std::uint32_t> sorted(types.size());
  for (std::uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) { return types[a] < types[b]; });
  for (std::uint32_t r = 0; r < sorted.size(); ++r) by_first[sorted[r]] = r;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranks.order.size(), 65536),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k) ranks.order[k] = by_first[ranks.order[k]];
                    });
  seen.for_each([&](std::uint64_t type, const Seen& s) { ranks.counts.emplace(type, s.count); });
  return ranks;
}

}  // namespace

std::expected<void, IoError> DiskGraph::build_csr_from_pending() {
  const std::size_t m = pending_edges_.len();
  if (m == 0) return {};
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
  const char* steps = merge_sort ? "4" : "3";

  Clock::time_point step = Clock::now();
  // Record k of the endpoint file is queue record k unchanged (the two records share their
  // layout), so the file is written from the queue's bytes in one go.
  static_assert(sizeof(PendingEdge) == sizeof(EdgeEndpoints) &&
                offsetof(PendingEdge, target) == offsetof(EdgeEndpoints, target) &&
                offsetof(PendingEdge, conn_type) == offsetof(EdgeEndpoints, conn_type));
  const fs::path endpoints_path = output_dir / "edge_endpoints.bin";
  if (auto ok = mapped::write_private_file(endpoints_path, pending_edges_.as_raw_bytes()); !ok) return ok;
  auto endpoints = MmapOrVec<EdgeEndpoints>::load_mapped(endpoints_path, m);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  std::vector<std::uint64_t> out_degree(n, 0);
  std::vector<std::uint64_t> in_degree(n, 0);
  const auto pending = pending_edges_.as_slice();
  for (const PendingEdge& edge : pending) {
    if (edge.source < n) ++out_degree[edge.source];
    if (edge.target < n) ++in_degree[edge.target];
  }
  TypeRanks ranks = rank_types(pending);
  if (debug) fmt::print(stderr, "    CSR step 1/{}: endpoints + degrees ({:.1f}s)\n", steps, seconds_since(step));

  step = Clock::now();
  auto out_offsets = MmapOrVec<std::uint64_t>::mapped_zeroed(output_dir / "out_offsets.bin", std::size_t{n} + 1);
  if (!out_offsets) return std::unexpected(std::move(out_offsets.error()));
  auto in_offsets = MmapOrVec<std::uint64_t>::mapped_zeroed(output_dir / "in_offsets.bin", std::size_t{n} + 1);
  if (!in_offsets) return std::unexpected(std::move(in_offsets.error()));
  std::uint64_t out_sum = 0;
  std::uint64_t in_sum = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    out_offsets->set(v, out_sum);
    in_offsets->set(v, in_sum);
    out_sum += out_degree[v];
    in_sum += in_degree[v];
  }
  out_offsets->set(n, out_sum);
  in_offsets->set(n, in_sum);
  out_degree = {};
  in_degree = {};
  if (debug) {
    fmt::print(stderr, "    CSR step 2/{}: {} ({:.1f}s)\n", steps, merge_sort ? "build offsets" : "offsets",
               seconds_since(step));
  }

  MmapOrVec<CsrEdge> out_edges;
  MmapOrVec<CsrEdge> in_edges;
  if (merge_sort) {
    step = Clock::now();
    auto out = merge_sort_build(pending, Direction::Outgoing, build_dir, output_dir, "out", tuning, debug);
    if (!out) return std::unexpected(std::move(out.error()));
    if (debug) fmt::print(stderr, "    CSR step 3/4: out_edges merge sort ({:.1f}s)\n", seconds_since(step));
    step = Clock::now();
    auto in = merge_sort_build(pending, Direction::Incoming, build_dir, output_dir, "in", tuning, debug);
    if (!in) return std::unexpected(std::move(in.error()));
    if (debug) fmt::print(stderr, "    CSR step 4/4: in_edges merge sort ({:.1f}s)\n", seconds_since(step));
    out_edges = std::move(*out);
    in_edges = std::move(*in);
    (void)remove_tree(build_dir);
  } else {
    const std::uint64_t chunk = env_number("OMBREL_CSR_CHUNK").value_or(kDefaultPartitionNodes);
    auto out = build_csr_partitioned(
        endpoints->as_slice(), out_offsets->as_slice(), ranks.order, n, chunk, Direction::Outgoing, output_dir,
        debug ? PartitionedLabels{"CSR step 3a/4: out_edges scatter", "CSR step 3b/4: out_edges sort by type"}
              : PartitionedLabels{});
    if (!out) return std::unexpected(std::move(out.error()));
    step = Clock::now();
    auto in = build_csr_partitioned(endpoints->as_slice(), in_offsets->as_slice(), ranks.order, n, chunk,
                                    Direction::Incoming, output_dir, {});
    if (!in) return std::unexpected(std::move(in.error()));
    if (debug) fmt::print(stderr, "    CSR step 4/4: in_edges scatter + sort by type ({:.1f}s)\n", seconds_since(step));
    out_edges = std::move(*out);
    in_edges = std::move(*in);
  }

  if (auto ok = swap_csr_files(output_dir, n, static_cast<std::uint32_t>(m), std::move(*out_offsets),
                               std::move(out_edges), std::move(*in_offsets), std::move(in_edges),
                               std::move(*endpoints));
      !ok) {
    return ok;
  }
  endpoint_tail_.clear();
  tombstones_.clear();
  csr_sorted_by_type_ = true;
  conn_type_edge_counts_ = std::move(ranks.counts);
  if (auto ok = build_conn_type_index(n, debug); !ok) return ok;
  if (auto ok = build_peer_count_histogram(debug); !ok) return ok;
  if (auto ok = write_metadata(); !ok) return ok;
  pending_edges_ = MmapOrVec<PendingEdge>();
  if (debug) {
    fmt::print(stderr, "    CSR total: {:.1f}s ({} edges, {} nodes) [{}]\n", seconds_since(total), m, n,
               merge_sort ? "merge_sort" : "partitioned");
  }
  deferred_bulk_ = false;
  return {};
}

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
    overlaid.reserve(e);
    for (std::uint32_t k = 0; k < e; ++k) overlaid.push_back(edge_endpoint(k));
    endpoints = overlaid;
  }
  auto histogram =
      write_peer_count_histogram(endpoints, !use_overlay && edge_endpoints_.is_mapped(), live_dir(), debug);
  if (!histogram) return std::unexpected(std::move(histogram.error()));
  peer_count_types_ = std::move(histogram->types);
  peer_count_offsets_ = std::move(histogram->offsets);
  peer_count_entries_ = std::move(histogram->entries);
  return {};
}

}  // namespace ombrel::graph::storage::disk
