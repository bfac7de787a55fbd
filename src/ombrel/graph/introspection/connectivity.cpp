/*
 * Counts live edges by source type, connection type and target type, then names, orders, caches
 * and regroups the rows. A disk graph is split into id ranges that are counted in parallel into
 * separate maps and summed; other storages are walked on the calling thread. Both produce the same
 * key-based counts, which named_connectivity_rows turns into text. The cache functions compute
 * rows before installing them, and the neighbor functions work on finished rows without touching
 * the graph.
 */
#include "ombrel/graph/introspection/connectivity.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <tuple>

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/detail/live_edges.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"

namespace ombrel::graph::introspection {

using storage::InternedKey;
using storage::backend::GraphBackend;
using storage::disk::DiskGraph;
using storage::disk::DiskNodeSlot;

namespace {

// Being thread-local, the probe sees just the advice given on its own thread. That suffices
// because compute_disk_parallel gives advice outside its parallel loop.
thread_local const std::function<void(int)>* read_ahead_probe = nullptr;

// Advice on the base endpoint array, which only a mapped one gets.
void advise_base_endpoints(const DiskGraph& disk, int advice) {
  const auto& endpoints = disk.edge_endpoints();
  if (!endpoints.is_mapped() || endpoints.empty()) return;
  if (read_ahead_probe != nullptr) (*read_ahead_probe)(advice);
  storage::disk::advise_pages(endpoints.as_raw_bytes(), advice);
}

// Fills a map of its own and just reads the graph, so ranges can run at the same time without a
// lock.
ConnectivityCounts count_disk_range(const DiskGraph& disk, EdgeIdRange range) {
  ConnectivityCounts counts;
  const std::uint32_t nodes = disk.node_slot_bound();
  for (std::uint32_t e = range.begin; e < range.end; ++e) {
    const auto ends = disk.edge_endpoint(e);
    // The ends are checked against the slot bound before node_slot is called with them; the order
    // of these tests matters.
    if (!ends.live() || ends.source >= nodes || ends.target >= nodes) continue;
    const DiskNodeSlot source = disk.node_slot(ends.source);
    if (!source.alive()) continue;
    const DiskNodeSlot target = disk.node_slot(ends.target);
    if (!target.alive()) continue;
    ++counts[{InternedKey{source.node_type}, InternedKey{ends.conn_type}, InternedKey{target.node_type}}];
  }
  return counts;
}

auto names_of(const ConnectivityTriple& row) { return std::tie(row.src, row.conn, row.tgt); }

void sort_by_count(std::vector<NeighborConnection>& list) {
  // The sort must be stable: neighbors of equal count keep the order of the rows they came from.
  std::ranges::stable_sort(list, std::ranges::greater(), &NeighborConnection::count);
}

}  // namespace

std::size_t ConnectivityKeyHash::operator()(const ConnectivityKey& key) const {
  // The keys are hashes already; rotations keep (a, r, b) and (b, r, a) apart.
  return static_cast<std::size_t>(key.src.value ^ std::rotl(key.conn.value, 21) ^ std::rotl(key.tgt.value, 42));
}

ConnectivityCounts compute_serial(const GraphBackend& storage) {
  ConnectivityCounts counts;
  detail::visit_live_edges(storage, [&](const detail::EdgeEnds& edge) {
    const auto source = storage.node_type_of(edge.source);
    const auto target = storage.node_type_of(edge.target);
    // Both ends need a type. An edge with one untyped end adds nothing, so the sums here can be
    // lower than the plain number of edges.
    if (source && target) ++counts[{*source, edge.conn, *target}];
    return true;
  });
  return counts;
}

std::vector<ConnectivityTriple> named_connectivity_rows(const storage::StringInterner& names,
                                                       const ConnectivityCounts& counts) {
  std::vector<ConnectivityTriple> rows;
  rows.reserve(counts.size());
  for (const auto& [key, count] : counts) {
    const auto src = names.try_resolve(key.src);
    const auto conn = names.try_resolve(key.conn);
    const auto tgt = names.try_resolve(key.tgt);
    if (!src || !conn || !tgt) continue;
    rows.push_back({std::string(*src), std::string(*conn), std::string(*tgt), count});
  }
  return rows;
}

std::vector<EdgeIdRange> plan_edge_chunks(std::uint32_t edges, std::uint32_t threads) {
  // The max avoids a division by zero when threads is 0.
  const std::uint32_t even = edges / std::max(threads, 1u);
  // With 4 threads, 10,000,000 edges give four chunks of 2,500,000. For 3,000,000 edges the even
  // share of 750,000 is below the minimum, so the chunks are 1,048,576, 1,048,576 and 902,848. A
  // remainder of the division can add one chunk beyond the thread count.
  const std::uint32_t length = even > kMinChunkEdges ? even : kMinChunkEdges;
  std::vector<EdgeIdRange> chunks;
  for (std::uint32_t begin = 0; begin < edges;) {
    // Taking the minimum with what is left, rather than clamping begin + length, keeps the sum
    // from overflowing 32 bits near the top of the range.
    const std::uint32_t end = begin + std::min(length, edges - begin);
    chunks.push_back({begin, end});
    begin = end;
  }
  return chunks;
}

ConnectivityCounts compute_disk_parallel(const DiskGraph& disk) {
  const std::uint32_t edges = std::min(disk.next_edge_idx(), disk.edge_bound());
  // Beyond saving work, this guarantees at least one chunk, which parts.front() below relies on.
  if (edges == 0) return {};
  advise_base_endpoints(disk, MADV_SEQUENTIAL);
  const auto threads = static_cast<std::uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::vector<EdgeIdRange> chunks = plan_edge_chunks(edges, threads);
  std::vector<ConnectivityCounts> parts(chunks.size());
  // Task k writes parts[k] alone, and the vector is sized beforehand, so no synchronisation is
  // needed. The simple partitioner splits down to single chunks, since each is already large.
  tbb::parallel_for(
      std::size_t{0}, chunks.size(), [&](std::size_t k) { parts[k] = count_disk_range(disk, chunks[k]); },
      tbb::simple_partitioner());
  // The parallel loop returns after its last chunk is finished, so this walk no longer needs the
  // pages when they are released.
  advise_base_endpoints(disk, MADV_DONTNEED);
  ConnectivityCounts merged = std::move(parts.front());
  for (std::size_t k = 1; k < parts.size(); ++k) {
    for (const auto& [key, count] : parts[k]) merged[key] += count;
  }
  return merged;
}

ScopedReadAheadProbe::ScopedReadAheadProbe(std::function<void(int)> probe) : probe_(std::move(probe)) {
  // The pointer refers to this object's own member, so a copy or move of the object would not
  // carry the registration along; the deleted copy operations rule that out.
  read_ahead_probe = &probe_;
}

ScopedReadAheadProbe::~ScopedReadAheadProbe() { read_ahead_probe = nullptr; }

std::vector<ConnectivityTriple> compute_type_connectivity(const dir_graph::DirGraph& graph) {
  const DiskGraph* disk = graph.backend.disk();
  auto rows = named_connectivity_rows(graph.interner,
                                      disk != nullptr ? compute_disk_parallel(*disk) : compute_serial(graph.backend));
  // The rows arrive in hash map order; comparing names on equal counts makes the result
  // repeatable.
  std::ranges::sort(rows, [](const ConnectivityTriple& a, const ConnectivityTriple& b) {
    if (a.count != b.count) return a.count > b.count;
    return names_of(a) < names_of(b);
  });
  return rows;
}

void sort_connectivity_triples(std::vector<ConnectivityTriple>& rows) {
  std::ranges::sort(rows, [](const ConnectivityTriple& a, const ConnectivityTriple& b) {
    return names_of(a) < names_of(b);
  });
}

DerivedEdgeStats derive_edge_counts_from_triples(std::span<const ConnectivityTriple> rows) {
  DerivedEdgeStats stats;
  for (const ConnectivityTriple& row : rows) {
    stats.edge_counts[row.conn] += row.count;
    auto& [sources, targets] = stats.endpoint_types[row.conn];
    sources.insert(row.src);
    targets.insert(row.tgt);
  }
  return stats;
}

std::size_t core_type_count(const dir_graph::DirGraph& graph) {
  return static_cast<std::size_t>(std::ranges::count_if(
      graph.type_indices.keys(), [&](std::string_view type) { return !graph.parent_types->contains(type); }));
}

void warm_type_connectivity_cache(const dir_graph::DirGraph& graph) {
  if (dir_graph::has_type_connectivity_cache(graph) || core_type_count(graph) <= kWarmCoreTypes) return;
  auto rows = compute_type_connectivity(graph);
  // The counts must be summed before the rows are moved into the cache below. Counts that are
  // already cached are left alone.
  if (!dir_graph::has_edge_type_counts_cache(graph)) {
    auto counts = std::make_shared<dir_graph::EdgeTypeCounts>();
    for (const ConnectivityTriple& row : rows) (*counts)[row.conn] += row.count;
    dir_graph::install_edge_type_counts(graph, std::move(counts));
  }
  dir_graph::install_type_connectivity(graph, std::move(rows));
}

std::optional<std::vector<ConnectivityTriple>> validated_type_connectivity_cache(const dir_graph::DirGraph& graph) {
  auto rows = dir_graph::get_type_connectivity(graph);
  if (!rows || std::ranges::none_of(*rows, [](const ConnectivityTriple& row) { return row.count == 0; })) return rows;
  // The keys are views into the strings of rows, which must not change while the sums are in use.
  std::unordered_map<std::string_view, std::uint64_t> sums;
  for (const ConnectivityTriple& row : *rows) sums[row.conn] += row.count;
  for (const auto& [conn, total] : *dir_graph::get_edge_type_counts(graph)) {
    const auto found = sums.find(conn);
    // A connection type without rows counts as 0. Rows of 0 and 5 match a total of 5; a total of 7
    // rejects the whole list.
    if ((found == sums.end() ? 0 : found->second) != total) return std::nullopt;
  }
  return rows;
}

std::vector<ConnectivityTriple> get_or_compute_type_connectivity(const dir_graph::DirGraph& graph) {
  if (auto cached = dir_graph::get_type_connectivity(graph)) return std::move(*cached);
  auto rows = compute_type_connectivity(graph);
  // The rows are passed without a move because they are still returned to the caller.
  dir_graph::install_type_connectivity(graph, rows);
  return rows;
}

NeighborsSchema neighbors_from_triples(std::span<const ConnectivityTriple> rows, std::string_view node_type) {
  NeighborsSchema schema;
  for (const ConnectivityTriple& row : rows) {
    // Two separate tests, not an else: a row from a type to itself, with count 3, appears as 3 in
    // both lists.
    if (row.src == node_type) schema.outgoing.push_back({row.conn, row.tgt, row.count});
    if (row.tgt == node_type) schema.incoming.push_back({row.conn, row.src, row.count});
  }
  sort_by_count(schema.outgoing);
  sort_by_count(schema.incoming);
  return schema;
}

TypeConnectivityIndex TypeConnectivityIndex::from_triples(std::span<const ConnectivityTriple> rows) {
  TypeConnectivityIndex index;
  // One pass serves all types, whereas calling neighbors_from_triples for each would reread the
  // rows every time. A type that is just a target still gets an entry, with an empty outgoing
  // list.
  for (const ConnectivityTriple& row : rows) {
    index.schemas[row.src].outgoing.push_back({row.conn, row.tgt, row.count});
    index.schemas[row.tgt].incoming.push_back({row.conn, row.src, row.count});
  }
  for (auto& [type, schema] : index.schemas) {
    sort_by_count(schema.outgoing);
    sort_by_count(schema.incoming);
  }
  return index;
}

}  // namespace ombrel::graph::introspection
