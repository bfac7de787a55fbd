/*
 * Checks the counting of edges by source type, connection type and target type, and what is built
 * on those rows: their orders, saved forms, caches and regrouping per node type. The count must
 * agree across the storages tried here, leave out edges with a dead end, and not depend on how
 * edges are split among threads. Computed rows come largest count first, while saved rows are in
 * byte order. The graph caches both the rows and the edge counts per connection type, and the
 * tests fill, distrust and drop these caches.
 */
#include "ombrel/graph/introspection/connectivity.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <tbb/task_arena.h>

#include <fmt/format.h>

#include "../storage/file_bytes.hpp"
#include "connectivity_fixture.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/io/disk/metadata_sidecars.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"

namespace ombrel::graph::introspection {
namespace {

using namespace testing;
using ConnectivityRows = std::vector<ConnectivityTriple>;
using storage::StableGraph;

// Sorts its own copy, so the caller's rows keep the order they were computed in.
ConnectivityRows byte_sorted(ConnectivityRows rows) {
  sort_connectivity_triples(rows);
  return rows;
}

// Forked is a clone of a memory storage, and the Recorded kinds wrap a memory or disk storage in
// two recording layers.
enum class StorageKind { Memory, Forked, Mapped, RecordedMemory, Disk, RecordedDisk };

// Nodes a1, a2 (A), b (B), c (C). Edges of R: a1->b, a2->b, b->a1 and b->a2 (on disk built
// into the CSR), then a1->a1 and a1->c; then b->a2 is removed and c deleted (on disk only its
// slot dies, its edge stays recorded).
void build_storage_fixture(DirGraph& graph, StorageKind kind, const TempDir& dir, bool with_edges) {
  intern_names(graph, {"A", "B", "C", "R"});
  const bool disk = kind == StorageKind::Disk || kind == StorageKind::RecordedDisk;
  GraphBackend backend = disk                          ? disk_backend(dir)
                         : kind == StorageKind::Mapped ? GraphBackend::mapped(StableGraph())
                                                       : GraphBackend::memory(StableGraph());
  const auto nodes = add_typed_nodes(graph, backend, {"A", "A", "B", "C"});
  if (with_edges) {
    // Bulk mode has to be on before the first edges are added, so that they queue up for the CSR
    // build. build_disk_edges turns it off again, and the two later edges are then added outside
    // the CSR, which gives the disk walk both kinds to read.
    if (disk) backend.disk_mut()->set_deferred_bulk(true);
    const auto built = add_fixture_edges(backend, nodes, {{0, 2, "R"}, {1, 2, "R"}, {2, 0, "R"}, {2, 1, "R"}});
    if (disk) build_disk_edges(backend);
    add_fixture_edges(backend, nodes, {{0, 0, "R"}, {0, 3, "R"}});
    // On disk this removes an edge that is already built into the CSR, so the count must notice
    // removals there.
    ASSERT_TRUE(backend.remove_edge(built[3]).value());
    if (disk) {
      // Leaves the edge a1->c recorded with a dead target. The other storages lose the node
      // itself, and all kinds must still give the same rows.
      kill_disk_slot(*backend.disk_mut(), nodes[3]);
    } else {
      ASSERT_TRUE(backend.remove_node(nodes[3]).value());
    }
  }
  if (kind == StorageKind::Forked) {
    // Taken after the edits, so the fork has to answer from a state that already contains the
    // removals.
    GraphBackend fork = backend.clone();
    // A failed ASSERT leaves only this function, not the calling test, which would then go on with
    // a graph that never received the backend.
    ASSERT_TRUE(std::holds_alternative<storage::forked::ForkedGraph>(fork.storage()));
    backend = std::move(fork);
  }
  if (kind == StorageKind::RecordedMemory || kind == StorageKind::RecordedDisk) {
    backend = GraphBackend::recording(GraphBackend::recording(std::move(backend), false, false), true, true);
  }
  graph.backend = std::move(backend);
}

TEST(TypeConnectivity, Storages) {
  const struct {
    const char* name;
    StorageKind kind;
  } storages[] = {{"memory", StorageKind::Memory},
                  {"forked", StorageKind::Forked},
                  {"mapped", StorageKind::Mapped},
                  {"memory under two recordings", StorageKind::RecordedMemory},
                  {"disk", StorageKind::Disk},
                  {"disk under two recordings", StorageKind::RecordedDisk}};
  for (const auto& storage : storages) {
    SCOPED_TRACE(storage.name);
    const TempDir dir;
    DirGraph graph;
    build_storage_fixture(graph, storage.kind, dir, true);
    const ConnectivityRows rows = compute_type_connectivity(graph);
    // a1->b and a2->b make 2, a1->a1 makes 1 and b->a1 makes 1. The removed b->a2 and the edge to
    // the deleted c add nothing, so C is absent.
    EXPECT_EQ(rows, (ConnectivityRows{{"A", "R", "B", 2}, {"A", "R", "A", 1}, {"B", "R", "A", 1}}))
        << "count first, equal counts by name";
    EXPECT_EQ(byte_sorted(rows), (ConnectivityRows{{"A", "R", "A", 1}, {"A", "R", "B", 2}, {"B", "R", "A", 1}}));

    const TempDir bare_dir;
    DirGraph bare;
    // Without edges the nodes all stay alive, and node types alone must give no rows.
    build_storage_fixture(bare, storage.kind, bare_dir, false);
    EXPECT_TRUE(compute_type_connectivity(bare).empty());
  }
}

TEST(TypeConnectivity, SortComparesBytesShorterFirst) {
  const ConnectivityRows shuffled = {{"\xc3\xa9", "R", "A", 1}, {"a", "R", "A", 1}, {"A", "S", "A", 9}, {"A", "R", "Ba", 1},
                         {"B", "R", "A", 1},        {"A", "R", "B", 7}, {"A", "Q", "Z", 1}};
  // Rows are ordered by source, then connection, then target; the count plays no part, as the 7
  // and the 9 among the ones show. B comes before Ba because a prefix goes first. Bytes must
  // compare as unsigned: as a signed char, \xc3 would be negative and sort before A.
  EXPECT_EQ(byte_sorted(shuffled), (ConnectivityRows{{"A", "Q", "Z", 1},
                                         {"A", "R", "B", 7},
                                         {"A", "R", "Ba", 1},
                                         {"A", "S", "A", 9},
                                         {"B", "R", "A", 1},
                                         {"a", "R", "A", 1},
                                         {"\xc3\xa9", "R", "A", 1}}))
      << "upper case before lower case, a multi-byte name last";
}

TEST(TypeConnectivity, SaversWriteRowsInByteOrder) {
  const TempDir dir;
  DirGraph graph;
  intern_names(graph, {"a", "b", "B", "R", "S"});
  dir_graph::install_type_connectivity(graph, {{"b", "R", "a", 1}, {"B", "R", "a", 5}, {"a", "S", "b", 2}, {"a", "R", "b", 3}});
  // The rows were installed in another order, so both saved forms have to sort them; the result
  // then doesn't depend on how the cached list was arranged.
  const ConnectivityRows expected = {{"B", "R", "a", 5}, {"a", "R", "b", 3}, {"a", "S", "b", 2}, {"b", "R", "a", 1}};
  EXPECT_EQ(io::FileMetadata::from_graph(graph).type_connectivity, expected);
  ASSERT_TRUE(io::disk::write_type_connectivity_bin(dir.path(), graph));
  const auto read = io::disk::read_type_connectivity_bin(dir.path(), graph);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, expected);
}

TEST(TypeConnectivity, ChunkPlan) {
  constexpr std::uint32_t kMin = kMinChunkEdges;
  // Ranges are half open and adjoin each other. The rows fit a chunk size of edges divided by
  // threads, rounded down, but at least kMin. With 4 * kMin + 1 edges on 4 threads that is kMin,
  // and the one edge left over makes a fifth chunk, so there can be more chunks than threads. 5 *
  // kMin on 2 threads gives two chunks of 5 * kMin / 2. Zero threads still give one chunk for 10
  // edges, and zero edges give none.
  const struct {
    std::uint32_t edges;
    std::uint32_t threads;
    std::vector<EdgeIdRange> chunks;
  } cases[] = {
      {0, 4, {}},
      {10, 0, {{0, 10}}},
      {kMin, 1, {{0, kMin}}},
      {kMin, 2, {{0, kMin}}},
      {kMin + 1, 1, {{0, kMin + 1}}},
      {kMin + 1, 2, {{0, kMin}, {kMin, kMin + 1}}},
      {4 * kMin + 1, 4, {{0, kMin}, {kMin, 2 * kMin}, {2 * kMin, 3 * kMin}, {3 * kMin, 4 * kMin}, {4 * kMin, 4 * kMin + 1}}},
      {5 * kMin, 2, {{0, 5 * kMin / 2}, {5 * kMin / 2, 5 * kMin}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} edges on {} threads", c.edges, c.threads));
    EXPECT_EQ(plan_edge_chunks(c.edges, c.threads), c.chunks);
  }
}

// Work started inside execute is limited to the arena's threads, so the caller sets the
// parallelism whatever the machine has. execute returns after the lambda has finished, so rows is
// filled by then.
ConnectivityRows connectivity_in_arena(int threads, const DirGraph& graph) {
  tbb::task_arena arena(threads);
  ConnectivityRows rows;
  arena.execute([&] { rows = compute_type_connectivity(graph); });
  return rows;
}

TEST(TypeConnectivity, ChunksMergeToTheSameCountsOnAnyArena) {
  const TempDir dir;
  DirGraph graph;
  intern_names(graph, {"X", "Y", "Z", "R", "LAST"});
  GraphBackend backend = disk_backend(dir);
  const auto nodes = add_typed_nodes(graph, backend, {"X", "Y", "Z"});
  DiskGraph& disk = *backend.disk_mut();
  // Queues the edges for a single CSR build instead of recording a million of them one at a time.
  // The loop below uses i % 3 as a node index, which relies on the three nodes being the first in
  // a new storage.
  disk.set_deferred_bulk(true);
  // Edge i of the first 2^20 runs from node i % 3 to the next; the one edge past them, alone in
  // the second chunk on two threads, is the only LAST edge.
  for (std::uint32_t i = 0; i < kMinChunkEdges; ++i) ASSERT_TRUE(disk.add_edge(i % 3, (i + 1) % 3, edge_of("R")));
  ASSERT_TRUE(disk.add_edge(nodes[0], nodes[0], edge_of("LAST")));
  build_disk_edges(backend);
  graph.backend = std::move(backend);

  // 2^20 is 1048576, or 3 * 349525 + 1. The extra edge has i % 3 == 0, so X to Y gets 349526 and
  // the other two pairs get 349525 each.
  const ConnectivityRows expected = {{"X", "R", "Y", 349'526}, {"Y", "R", "Z", 349'525}, {"Z", "R", "X", 349'525}, {"X", "LAST", "X", 1}};
  EXPECT_EQ(connectivity_in_arena(1, graph), expected);
  // On two threads the R counts come from the first chunk and LAST from the second, so the row of
  // LAST is present only if the partial results are merged.
  EXPECT_EQ(connectivity_in_arena(2, graph), expected);
}

// A saved and reloaded disk graph of three R edges among nodes of types X and Y.
std::expected<DiskGraph, storage::disk::IoError> reloaded_disk_graph(const TempDir& dir) {
  GraphBackend backend = disk_backend(dir);
  DirGraph scratch;
  const auto nodes = add_typed_nodes(scratch, backend, {"X", "Y"});
  DiskGraph& disk = *backend.disk_mut();
  disk.set_deferred_bulk(true);
  add_fixture_edges(backend, nodes, {{0, 1, "R"}, {0, 1, "R"}, {1, 0, "R"}});
  build_disk_edges(backend);
  auto txn = storage::disk::GenerationTxn::begin(dir / "saved");
  if (!txn) return std::unexpected(std::move(txn.error()));
  // The files go to the staging directory and become loadable only by publishing, so the order is
  // save, write the metadata file, publish, load. The first failure is returned as it is.
  if (auto saved = disk.save_to_dir(txn->stage_dir); !saved) return std::unexpected(std::move(saved.error()));
  storage::testing::write_text(txn->stage_dir / storage::disk::kSnapshotMetadataFile, "{}");
  // publish consumes the transaction, so txn isn't used after this; its result is the directory to
  // load from.
  auto published = std::move(*txn).publish();
  if (!published) return std::unexpected(std::move(published.error()));
  return DiskGraph::load_from_dir(*published);
}

TEST(TypeConnectivity, ReadAheadAdviceOnlyForAMappedEndpointArray) {
  const TempDir dir;
  auto loaded = reloaded_disk_graph(dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // Confirms the premise of the first half: the advice is expected because the endpoint array is a
  // file mapping.
  ASSERT_TRUE(loaded->edge_endpoints().is_mapped());
  const ConnectivityRows expected = {{"X", "R", "Y", 2}, {"Y", "R", "X", 1}};

  DirGraph graph;
  intern_names(graph, {"X", "Y", "R"});
  graph.backend = GraphBackend::disk(std::move(*loaded));
  std::vector<int> advice;
  {
    // The probe lives only for this block, and its callback appends to advice in the order of the
    // calls.
    const ScopedReadAheadProbe probe([&](int given) { advice.push_back(given); });
    EXPECT_EQ(compute_type_connectivity(graph), expected);
  }
  // One request before the walk asks the kernel for sequential read-ahead, and one after it lets
  // the pages go. The order matters: dropping them first would do nothing for the memory the walk
  // brings in.
  EXPECT_EQ(advice, (std::vector<int>{MADV_SEQUENTIAL, MADV_DONTNEED}));

  // The same records moved onto the heap get no advice.
  DiskGraph& disk = *graph.backend.disk_mut();
  using storage::mapped::MmapOrVec;
  // All arguments are evaluated before the call, so each array is copied out of its mapping before
  // the swap replaces it. The edges stay the same and only where they are kept changes, so the
  // expected rows are unchanged.
  ASSERT_TRUE(disk.swap_csr_files(disk.live_dir(), disk.node_slot_bound(), static_cast<std::uint32_t>(disk.edge_count()),
                                  MmapOrVec<std::uint64_t>::from_vec(disk.out_offsets().to_vec()),
                                  MmapOrVec<storage::disk::CsrEdge>::from_vec(disk.out_edges().to_vec()),
                                  MmapOrVec<std::uint64_t>::from_vec(disk.in_offsets().to_vec()),
                                  MmapOrVec<storage::disk::CsrEdge>::from_vec(disk.in_edges().to_vec()),
                                  MmapOrVec<storage::disk::EdgeEndpoints>::from_vec(disk.edge_endpoints().to_vec())));
  ASSERT_FALSE(disk.edge_endpoints().is_mapped());
  // Forgets the two calls of the first walk, so that anything recorded from here on belongs to the
  // second.
  advice.clear();
  {
    const ScopedReadAheadProbe probe([&](int given) { advice.push_back(given); });
    EXPECT_EQ(compute_type_connectivity(graph), expected);
  }
  EXPECT_TRUE(advice.empty());
}

TEST(TypeConnectivity, DerivedEdgeCounts) {
  const DerivedEdgeStats stats =
      derive_edge_counts_from_triples(ConnectivityRows{{"A", "R", "B", 3}, {"C", "R", "B", 2}, {"A", "S", "A", 0}});
  // R adds up its two rows, 3 + 2 = 5. S keeps an entry although its sum is 0.
  EXPECT_EQ(stats.edge_counts, (std::unordered_map<std::string, std::uint64_t>{{"R", 5}, {"S", 0}}));
  using Ends = std::pair<std::set<std::string>, std::set<std::string>>;
  // Endpoint types are gathered whatever the count, so the zero row of S still names A at both
  // ends.
  EXPECT_EQ(stats.endpoint_types, (std::unordered_map<std::string, Ends>{{"R", {{"A", "C"}, {"B"}}}, {"S", {{"A"}, {"A"}}}}));
  const DerivedEdgeStats none = derive_edge_counts_from_triples(ConnectivityRows{});
  EXPECT_TRUE(none.edge_counts.empty() && none.endpoint_types.empty());
}

// A memory graph with two R edges and one S edge from an A node to a B node.
void build_validation_graph(DirGraph& graph) {
  intern_names(graph, {"A", "B", "R", "S"});
  const auto nodes = add_typed_nodes(graph, graph.backend, {"A", "B"});
  add_fixture_edges(graph.backend, nodes, {{0, 1, "R"}, {0, 1, "R"}, {0, 1, "S"}});
}

TEST(TypeConnectivity, ValidatedCacheTrustsZeroCountsOnlyWhileTheSumsMatch) {
  {
    DirGraph graph;
    build_validation_graph(graph);
    // Having no cached list is no reason to count: the answer is empty and both caches stay
    // unfilled.
    EXPECT_EQ(validated_type_connectivity_cache(graph), std::nullopt);
    EXPECT_FALSE(dir_graph::has_edge_type_counts_cache(graph)) << "nothing is computed without a list";
    EXPECT_FALSE(dir_graph::has_type_connectivity_cache(graph));
  }
  // The graph has two R edges and one S edge. A list without a zero count is taken as it is, so
  // even R = 7 passes. One zero row calls for a comparison of the sums per connection type with
  // the graph: B-R-A adds 0 to R's 2 and passes, and X sums to 0, which agrees with a graph that
  // has no X. S summing to 0 against 1, or missing from the list altogether, makes the whole list
  // untrusted.
  const struct {
    const char* name;
    ConnectivityRows cached;
    bool trusted;
  } cases[] = {
      {"no zero count, disagreeing with the graph", {{"A", "R", "B", 7}}, true},
      {"a zero row, sums matching", {{"A", "R", "B", 2}, {"B", "R", "A", 0}, {"A", "S", "B", 1}}, true},
      {"a zero row for a type only the list has", {{"A", "R", "B", 2}, {"A", "S", "B", 1}, {"A", "X", "B", 0}}, true},
      {"a zero row short of the graph's count", {{"A", "R", "B", 2}, {"A", "S", "B", 0}}, false},
      {"a zero row, one graph type missing", {{"A", "R", "B", 2}, {"A", "X", "B", 0}}, false},
      {"only zero rows", {{"A", "R", "B", 0}, {"A", "S", "B", 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph;
    build_validation_graph(graph);
    dir_graph::install_type_connectivity(graph, c.cached);
    const auto validated = validated_type_connectivity_cache(graph);
    EXPECT_EQ(validated, c.trusted ? std::optional<ConnectivityRows>(c.cached) : std::nullopt);
    EXPECT_EQ(dir_graph::get_type_connectivity(graph), c.cached) << "the cache itself is left as it was";
  }
}

// `core` core types T0.. and three supporting ones in the type index; nodes of T0 and T1,
// joined by one R edge when `edge`.
void build_tier_graph(DirGraph& graph, std::size_t core, bool edge) {
  intern_names(graph, {"T0", "T1", "R"});
  const auto nodes = add_typed_nodes(graph, graph.backend, {"T0", "T1"});
  if (edge) add_fixture_edges(graph.backend, nodes, {{0, 1, "R"}});
  // Starts at 2 because T0 and T1 entered the index along with their nodes. The other types get an
  // entry without nodes, which is enough for them to be counted.
  for (std::size_t i = 2; i < core; ++i) graph.type_indices.entry_or_default(fmt::format("T{}", i));
  for (const char* supporting : {"S0", "S1", "S2"}) {
    graph.type_indices.entry_or_default(supporting);
    // Having a parent is what makes a type supporting, so core_type_count leaves these three out.
    // If they counted, the tier of 200 would have 203 types and pass the limit.
    graph.parent_types->emplace(supporting, "T0");
  }
}

TEST(TypeConnectivity, WarmUpFillsOnlyLargeGraphs) {
  // The limit lies between 200 and 201 core types: exactly 200 still leaves both caches empty.
  const struct {
    std::size_t core;
    bool filled;
  } tiers[] = {{16, false}, {200, false}, {201, true}};
  for (const auto& tier : tiers) {
    SCOPED_TRACE(fmt::format("{} core types", tier.core));
    DirGraph graph;
    build_tier_graph(graph, tier.core, true);
    EXPECT_EQ(core_type_count(graph), tier.core);
    warm_type_connectivity_cache(graph);
    EXPECT_EQ(dir_graph::has_type_connectivity_cache(graph), tier.filled);
    EXPECT_EQ(dir_graph::has_edge_type_counts_cache(graph), tier.filled);
    if (!tier.filled) continue;
    EXPECT_EQ(dir_graph::get_type_connectivity(graph), (ConnectivityRows{{"T0", "R", "T1", 1}}));
    EXPECT_EQ(*dir_graph::get_edge_type_counts(graph), (dir_graph::EdgeTypeCounts{{"R", 1}}));
  }

  DirGraph counted;
  build_tier_graph(counted, 201, true);
  // The count 99 contradicts the graph's single R edge, so a warm-up that replaced the counts
  // would be noticed.
  const auto installed = std::make_shared<const dir_graph::EdgeTypeCounts>(dir_graph::EdgeTypeCounts{{"R", 99}});
  dir_graph::install_edge_type_counts(counted, installed);
  warm_type_connectivity_cache(counted);
  // Compares the shared pointers and not the maps behind them: the very same object must still be
  // installed.
  EXPECT_EQ(dir_graph::get_edge_type_counts(counted), installed) << "present edge counts are kept";
  EXPECT_EQ(dir_graph::get_type_connectivity(counted), (ConnectivityRows{{"T0", "R", "T1", 1}}));
}

TEST(TypeConnectivity, WarmUpOfAGraphWithoutEdgesLeavesAnEmptyListAndWalksOnce) {
  DirGraph graph;
  build_tier_graph(graph, 201, false);
  warm_type_connectivity_cache(graph);
  // An empty list is a present cache and differs from no list. Without that difference, a graph
  // with no edges would be walked again on each request.
  EXPECT_EQ(dir_graph::get_type_connectivity(graph), ConnectivityRows{});
  EXPECT_EQ(*dir_graph::get_edge_type_counts(graph), dir_graph::EdgeTypeCounts{});

  // An edge written past the caches: a second warm-up that walked would count it.
  add_fixture_edges(graph.backend, {0, 1}, {{0, 1, "R"}});
  warm_type_connectivity_cache(graph);
  EXPECT_EQ(dir_graph::get_type_connectivity(graph), ConnectivityRows{});
  EXPECT_EQ(get_or_compute_type_connectivity(graph), ConnectivityRows{}) << "a present list is what the graph answers";
}

// Goes through the mutation functions and not straight to the backend as the fixtures above do,
// because the test is about what those functions do to the caches.
void load_connectivity_node(DirGraph& graph, std::string_view type, std::int64_t id) {
  datatypes::DataFrame rows;
  ASSERT_TRUE(rows.add_column("id", datatypes::ColumnType::Int64, std::vector<std::optional<std::int64_t>>{id}));
  ASSERT_TRUE(mutation::add_nodes(graph, std::move(rows), type, "id", std::nullopt, std::nullopt));
}

// source and target are values of the id column, not node indices; the specs find the nodes by
// type and id.
void load_connectivity_edge(DirGraph& graph, std::int64_t source, std::int64_t target) {
  const auto counts =
      mutation::add_edges_from_specs(graph, {{"Track", "Artist", "BY", Value::int64(source), Value::int64(target), {}}});
  ASSERT_TRUE(counts.has_value()) << counts.error();
}

TEST(TypeConnectivity, BulkEdgesDropBothCachesAndTheNextAskComputesAgain) {
  DirGraph graph;
  load_connectivity_node(graph, "Track", 1);
  load_connectivity_node(graph, "Artist", 2);
  load_connectivity_edge(graph, 1, 2);
  EXPECT_EQ(get_or_compute_type_connectivity(graph), (ConnectivityRows{{"Track", "BY", "Artist", 1}}));
  ASSERT_TRUE(dir_graph::has_type_connectivity_cache(graph));
  // The one request for connectivity has filled the edge counts as well, so there are two caches
  // to drop.
  ASSERT_EQ(dir_graph::get_edge_type_counts(graph)->at("BY"), 1u);

  load_connectivity_node(graph, "Track", 3);
  load_connectivity_edge(graph, 3, 2);
  EXPECT_FALSE(dir_graph::has_type_connectivity_cache(graph));
  EXPECT_FALSE(dir_graph::has_edge_type_counts_cache(graph));
  // A list left over from before would still answer 1; the 2 shows that the edges were walked
  // again, and the next line that the new rows were stored.
  EXPECT_EQ(get_or_compute_type_connectivity(graph), (ConnectivityRows{{"Track", "BY", "Artist", 2}}));
  EXPECT_EQ(dir_graph::get_type_connectivity(graph), (ConnectivityRows{{"Track", "BY", "Artist", 2}}));
}

TEST(TypeConnectivity, RegroupingPerType) {
  const ConnectivityRows rows = {{"A", "R", "B", 2}, {"A", "S", "A", 5}, {"A", "Q", "C", 2}};
  // The first list holds outgoing rows and the second incoming ones. A-S-A runs from A to itself
  // and so appears in both. R and Q tie at 2 and stay in row order, although Q comes first by
  // name, so the sort has to be stable.
  EXPECT_EQ(neighbors_from_triples(rows, "A"),
            (NeighborsSchema{{{"S", "A", 5}, {"R", "B", 2}, {"Q", "C", 2}}, {{"S", "A", 5}}}))
      << "largest first, equal counts in row order";
  // An unknown type gives an empty schema and no error.
  EXPECT_EQ(neighbors_from_triples(rows, "Nope"), NeighborsSchema{});

  const TypeConnectivityIndex index = TypeConnectivityIndex::from_triples(rows);
  // Types that occur just as targets get an entry too, so B and C stand beside A. The entries must
  // match what regrouping for a single type gives.
  ASSERT_EQ(index.schemas.size(), 3u);
  EXPECT_EQ(index.schemas.at("A"), neighbors_from_triples(rows, "A"));
  EXPECT_EQ(index.schemas.at("B"), (NeighborsSchema{{}, {{"R", "A", 2}}})) << "a type that is only a target";
  EXPECT_EQ(index.schemas.at("C"), (NeighborsSchema{{}, {{"Q", "A", 2}}}));
  EXPECT_TRUE(TypeConnectivityIndex::from_triples(ConnectivityRows{}).schemas.empty());
}

}  // namespace
}  // namespace ombrel::graph::introspection
