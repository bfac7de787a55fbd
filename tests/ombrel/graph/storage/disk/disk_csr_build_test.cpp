/*
 * Builds the sorted adjacency arrays of a disk graph from queued edges and checks them against a
 * second build mode, a plain reference sort or hand-worked results. Most tests queue edges in bulk
 * mode, choose an algorithm or chunk size through scoped environment variables, and call
 * build_csr_from_pending. The lower tests call the sorters, the histogram writer and the edge
 * counter directly. Random inputs use fixed seeds, so two graphs can be given the same queue.
 * Failure cases check that the queue survives and that the build can be repeated.
 */
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "disk_fixture.hpp"
#include "ombrel/graph/storage/disk/builder.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using mapped::FileOp;
using mapped::ScopedFileFault;

// Supplies the directory and interner shared by the graphs of one test; graphs that are compared
// share the interner, so a type name has the same key in both.
class CsrBuild : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(interner_.get_or_intern("Track")); }
  // A graph of `nodes` nodes with `edges` queued in bulk mode (random ends, one of `types` types).
  DiskGraph queued_graph(const fs::path& where, std::uint32_t nodes, std::uint32_t edges, std::uint32_t seed,
                         std::uint32_t types = 4) {
    // The edges are still queued when the graph is returned, so that the caller can choose the
    // build settings. Equal seed, node, edge and type arguments give equal queues.
    auto graph = DiskGraph::new_at_path(where);
    EXPECT_TRUE(graph.has_value());
    EXPECT_TRUE(graph->prepare_mutation());
    add_nodes(*graph, interner_, "Track", nodes);
    graph->set_deferred_bulk(true);
    std::vector<EdgeData> kinds;
    for (std::uint32_t t = 0; t < types; ++t) {
      // Up to 26 types are single letters, as t = 2 gives "C"; beyond that the letters run out and
      // names such as "type37" are used.
      kinds.push_back(edge_of(types <= 26 ? std::string(1, static_cast<char>('A' + t)) : fmt::format("type{}", t)));
    }
    std::mt19937 random(seed);
    for (std::uint32_t i = 0; i < edges; ++i) {
      // The two ends are drawn in separate statements, which fixes their order; as arguments of
      // one call they could be drawn in either order.
      const std::uint32_t s = random() % nodes;
      const std::uint32_t t = random() % nodes;
      EXPECT_TRUE(graph->add_edge(s, t, kinds[random() % types]));
    }
    // The graph sits inside the result object, so it is not moved implicitly on return and needs
    // the explicit move.
    return std::move(*graph);
  }

  TempDir dir_;
  StringInterner interner_;
};

// Per node and direction: the entries (type, peer, edge) in order, types ascending.
std::vector<std::string> csr_shape(const DiskGraph& g) {
  // Turns the arrays into text lines so that a mismatch prints readably: the offsets, one line for
  // each node's run, and last the endpoint records in edge order.
  std::vector<std::string> shape;
  for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
    const auto& offsets = d == Direction::Outgoing ? g.out_offsets() : g.in_offsets();
    const auto& entries = d == Direction::Outgoing ? g.out_edges() : g.in_edges();
    shape.push_back(fmt::format("offsets {}", fmt::join(offsets.as_slice(), ",")));
    // Written as v + 1 < len so that an empty offsets array gives no rounds; len - 1 would wrap
    // around.
    for (std::size_t v = 0; v + 1 < offsets.len(); ++v) {
      std::vector<std::uint64_t> types;
      std::string text;
      for (std::uint64_t p = offsets.get(v); p < offsets.get(v + 1); ++p) {
        const CsrEdge e = entries.get(p);
        // The type is looked up through the edge number in the endpoint records. Checking that it
        // ascends here means each caller also verifies the order, not just that two builds agree.
        types.push_back(g.edge_endpoint(e.edge).conn_type);
        text += fmt::format("({},{},{})", types.back(), e.peer, e.edge);
      }
      EXPECT_TRUE(std::is_sorted(types.begin(), types.end())) << "run of " << v;
      shape.push_back(text);
    }
  }
  for (const EdgeEndpoints& e : g.edge_endpoints().as_slice()) {
    shape.push_back(fmt::format("{} {} {}", e.source, e.target, e.conn_type));
  }
  return shape;
}

// Two graphs with the same queue are built in different modes with very small chunks, and every
// derived array must match. The inner braces end the environment settings before the next build,
// so one mode's settings cannot leak into the other's.
TEST_F(CsrBuild, PartitionedAndMergeSortModesBuildTheSameArrays) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    DiskGraph partitioned = queued_graph(dir_ / fmt::format("p{}", seed), 37, 300, seed);
    {
      const ScopedEnv chunk("OMBREL_CSR_CHUNK", "5");
      const ScopedEnv mb("OMBREL_CSR_CHUNK_MB", nullptr);
      ASSERT_TRUE(partitioned.build_csr_from_pending());
    }
    DiskGraph merged = queued_graph(dir_ / fmt::format("m{}", seed), 37, 300, seed);
    {
      const ScopedEnv algo("OMBREL_CSR_ALGO", "merge_sort");
      const ScopedEnv chunks("OMBREL_CSR_FORCE_CHUNKS", "7");
      ASSERT_TRUE(merged.build_csr_from_pending());
    }
    EXPECT_EQ(csr_shape(partitioned), csr_shape(merged));
    EXPECT_TRUE(partitioned.csr_sorted_by_type());
    EXPECT_FALSE(merged.deferred_bulk());
    EXPECT_EQ(merged.pending_edge_count(), 0u);
    EXPECT_EQ(partitioned.conn_type_edge_counts(), merged.conn_type_edge_counts());
    // The partitioned runs yield the index and histogram; the merge-sort mode scans for them.
    EXPECT_EQ(partitioned.conn_type_index_types().to_vec(), merged.conn_type_index_types().to_vec());
    EXPECT_EQ(partitioned.conn_type_index_offsets().to_vec(), merged.conn_type_index_offsets().to_vec());
    EXPECT_EQ(partitioned.conn_type_index_sources().to_vec(), merged.conn_type_index_sources().to_vec());
    EXPECT_EQ(partitioned.peer_count_types().to_vec(), merged.peer_count_types().to_vec());
    EXPECT_EQ(partitioned.peer_count_offsets().to_vec(), merged.peer_count_offsets().to_vec());
    EXPECT_EQ(partitioned.peer_count_entries().to_vec(), merged.peer_count_entries().to_vec());
    // Looks for a leftover file whose name starts with "_csr_": rfind from position 0 matches only
    // at the start and gives npos otherwise.
    for (const auto& entry : fs::directory_iterator(merged.live_dir())) {
      EXPECT_EQ(entry.path().filename().string().rfind("_csr_", 0), std::string::npos) << "scratch left behind";
    }
  }
}

// Every array a build leaves, widened to u64, for comparing two builds of one queue.
std::vector<std::vector<std::uint64_t>> built_arrays(const DiskGraph& g) {
  // Packs an entry into one number, the peer in the upper 32 bits: peer 2 with edge 5 gives
  // 8589934597.
  const auto entries = [](const MmapOrVec<CsrEdge>& edges) {
    std::vector<std::uint64_t> out;
    for (const CsrEdge& e : edges.as_slice()) out.push_back(std::uint64_t{e.peer} << 32 | e.edge);
    return out;
  };
  const auto widened = [](const MmapOrVec<std::uint32_t>& values) {
    const auto v = values.to_vec();
    return std::vector<std::uint64_t>(v.begin(), v.end());
  };
  // The order of this list matters, as the next test picks arrays by position: 0 and 2 are the
  // offsets, 4 the types of the type index.
  return {g.out_offsets().to_vec(),         entries(g.out_edges()),
          g.in_offsets().to_vec(),          entries(g.in_edges()),
          g.conn_type_index_types().to_vec(), g.conn_type_index_offsets().to_vec(),
          widened(g.conn_type_index_sources()), g.peer_count_types().to_vec(),
          g.peer_count_offsets().to_vec(),  widened(g.peer_count_entries())};
}

// Queues long enough for two blocks of the parallel passes, with more types than the short type
// list holds, and with more than a byte of type ranks.
TEST_F(CsrBuild, ModesAgreeOnQueuesOfManyBlocksAndTypes) {
  // 300 types exceed the 256 values of a byte. The type count doubles as the seed, so both graphs
  // of a round get the same 270000 edges.
  for (const std::uint32_t types : {40u, 300u}) {
    SCOPED_TRACE(types);
    DiskGraph partitioned = queued_graph(dir_ / fmt::format("p{}", types), 3000, 270000, types, types);
    ASSERT_TRUE(partitioned.build_csr_from_pending());
    DiskGraph merged = queued_graph(dir_ / fmt::format("m{}", types), 3000, 270000, types, types);
    {
      const ScopedEnv algo("OMBREL_CSR_ALGO", "merge_sort");
      const ScopedEnv chunks("OMBREL_CSR_FORCE_CHUNKS", "2");
      ASSERT_TRUE(merged.build_csr_from_pending());
    }
    const auto built = built_arrays(partitioned);
    EXPECT_EQ(built, built_arrays(merged));
    EXPECT_EQ(built[4].size(), types) << "every type has sources";
    // The offsets, which both modes count alike, against degrees counted here.
    std::vector<std::uint64_t> out_offsets(3001, 0), in_offsets(3001, 0);
    // Each degree is counted one slot after its node, so the running sum turns degrees into
    // starts. With degrees 2 and 1 the slots hold 0, 2, 1 and become 0, 2, 3. That is why the
    // arrays have 3001 slots for 3000 nodes.
    for (const EdgeEndpoints& e : partitioned.edge_endpoints().as_slice()) {
      ++out_offsets[e.source + 1];
      ++in_offsets[e.target + 1];
    }
    std::partial_sum(out_offsets.begin(), out_offsets.end(), out_offsets.begin());
    std::partial_sum(in_offsets.begin(), in_offsets.end(), in_offsets.begin());
    EXPECT_EQ(built[0], out_offsets);
    EXPECT_EQ(built[2], in_offsets);
  }
}

// Small enough to work by hand. Type a has the edges 3 to 5 and 4 to 5, type b has 3 to 6 and 4 to
// 5, and the expected arrays follow from those four.
TEST_F(CsrBuild, FourEdgeExampleGivesTheExactIndexAndHistogram) {
  auto graph = DiskGraph::new_at_path(dir_ / "g");
  ASSERT_TRUE(graph->prepare_mutation());
  add_nodes(*graph, interner_, "Track", 7);
  graph->set_deferred_bulk(true);
  InternedKey a = key("A");
  InternedKey b = key("B");
  // The arrays are ordered by key value, and the test does not assume which name got the smaller
  // key, so a is made the smaller one.
  if (b < a) std::swap(a, b);
  // An ASSERT inside this lambda returns only from the lambda, so the test itself would go on.
  const auto edge = [&](std::uint32_t s, std::uint32_t t, InternedKey type) {
    ASSERT_TRUE(graph->add_edge(s, t, EdgeData{type, {}}));
  };
  edge(3, 5, a);
  edge(4, 5, a);
  edge(3, 6, b);
  edge(4, 5, b);
  ASSERT_TRUE(graph->build_csr_from_pending());
  using V64 = std::vector<std::uint64_t>;
  using V32 = std::vector<std::uint32_t>;
  EXPECT_EQ(graph->conn_type_index_types().to_vec(), (V64{a.value, b.value}));
  // Sources 0 to 1 belong to a and 2 to 3 to b, each run ascending.
  EXPECT_EQ(graph->conn_type_index_offsets().to_vec(), (V64{0, 2, 4}));
  EXPECT_EQ(graph->conn_type_index_sources().to_vec(), (V32{3, 4, 3, 4}));
  EXPECT_EQ(graph->peer_count_types().to_vec(), (V64{a.value, b.value}));
  // These offsets count (peer, count) pairs, not single numbers. Type a has one pair, (5, 2); type
  // b has two, (5, 1) and (6, 1), so the bounds are 0, 1, 3 while the entries hold six numbers.
  EXPECT_EQ(graph->peer_count_offsets().to_vec(), (V64{0, 1, 3}));
  EXPECT_EQ(graph->peer_count_entries().to_vec(), (V32{5, 2, 5, 1, 6, 1}));
  EXPECT_EQ(graph->lookup_peer_counts(b), (PeerCounts{{5, 1}, {6, 1}}));
  // Type a has the sources 3 and 4; the limit of 1 cuts the list after the first.
  EXPECT_EQ(graph->sources_for_conn_type_bounded(a, true, 1), (std::vector<std::uint32_t>{3}));
  // The build has ended bulk mode, so this edge goes to the overlay. The lookup then gives no
  // answer rather than counts that miss the edge.
  ASSERT_TRUE(graph->add_edge(0, 5, EdgeData{a, {}}));
  EXPECT_EQ(graph->lookup_peer_counts(a), std::nullopt) << "an overlay edge makes the histogram stale";
}

// Pins the metadata file's form as well as its values: the exact set and order of keys, no newline
// at the end, and empty lists written as [].
TEST_F(CsrBuild, MetadataFollowsTheBuild) {
  DiskGraph graph = queued_graph(dir_ / "g", 10, 20, 9);
  ASSERT_TRUE(graph.build_csr_from_pending());
  std::ifstream in(graph.workspace()->dir / "disk_graph_meta.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().back(), '\n');
  // Parsed with ordered_json because the default json type sorts its keys, which would hide a
  // change in their order.
  const auto meta = nlohmann::ordered_json::parse(text.str());
  std::vector<std::string> keys;
  for (const auto& [k, v] : meta.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"serde_codec_version", "node_count", "node_slots_len", "edge_count",
                                            "next_edge_idx", "out_offsets_len", "out_edges_len", "in_offsets_len",
                                            "in_edges_len", "edge_endpoints_len", "free_node_slots", "free_edge_slots",
                                            "csr_sorted_by_type", "has_tombstones", "edge_properties_format",
                                            "edge_properties_meta", "csr_layout_version", "sealed_nodes_bound",
                                            "legacy_references"}));
  // Ten nodes need eleven offsets, one more than the nodes, to close the last run; the twenty
  // edges give twenty endpoint records.
  EXPECT_EQ(meta["node_slots_len"], 10);
  EXPECT_EQ(meta["out_offsets_len"], 11);
  EXPECT_EQ(meta["edge_endpoints_len"], 20);
  EXPECT_NE(text.str().find("\"free_node_slots\": []"), std::string::npos);
}

TEST_F(CsrBuild, RefusesAQueueThatLacksEdgesAndAGraphWithoutWorkspace) {
  auto graph = DiskGraph::new_at_path(dir_ / "g");
  ASSERT_TRUE(graph->prepare_mutation());
  add_nodes(*graph, interner_, "Track", 3);
  ASSERT_TRUE(graph->add_edge(0, 1, edge_of("A")));  // in the overlay, not queued
  graph->set_deferred_bulk(true);
  ASSERT_TRUE(graph->add_edge(1, 2, edge_of("A")));
  // The graph has two edges but only one is queued. Arrays built from the queue alone would lose
  // the first edge, so the build is refused and the queue is kept.
  const auto refused = graph->build_csr_from_pending();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind("Internal error at DiskGraph::build_csr_from_pending", 0), 0u);
  EXPECT_EQ(graph->pending_edge_count(), 1u);
  EXPECT_TRUE(graph->out_edges().empty()) << "nothing was built";

  // No prepare_mutation call here, so this graph has no workspace to write into. The empty queue
  // is still accepted, as there is nothing to build.
  auto bare = DiskGraph::new_at_path(dir_ / "h");
  EXPECT_FALSE(bare->write_metadata().has_value()) << "metadata needs a mutation workspace";
  EXPECT_TRUE(bare->build_csr_from_pending()) << "an empty queue is a no-op";
}

// Each pair gives an operation and how many calls of it succeed first, so the faults hit the first
// resize, the third rename and the tenth mapping, at different stages of a build.
TEST_F(CsrBuild, AFailedBuildLeavesTheGraphReadableAndRebuildable) {
  for (const auto& [op, successes] : {std::pair{FileOp::Resize, 0}, std::pair{FileOp::Rename, 2},
                                      std::pair{FileOp::Map, 9}}) {
    SCOPED_TRACE(fmt::format("op {} after {}", static_cast<int>(op), successes));
    DiskGraph graph = queued_graph(dir_ / fmt::format("g{}{}", static_cast<int>(op), successes), 8, 40, 5);
    {
      // The fault ends with this block, so the second build below runs without it.
      const ScopedFileFault fault(op, successes);
      ASSERT_FALSE(graph.build_csr_from_pending().has_value());
    }
    // After the failure the queue and bulk mode are unchanged, and a walk finds no edges instead
    // of a half-built array. This is what allows the same call to be repeated.
    EXPECT_EQ(graph.pending_edge_count(), 40u);
    EXPECT_TRUE(graph.deferred_bulk());
    EXPECT_EQ(GraphEdges(graph.edges_directed_filtered_iter(0, Direction::Outgoing, std::nullopt)).count(), 0u);
    ASSERT_TRUE(graph.build_csr_from_pending());
    std::size_t walked = 0;
    for (std::uint32_t n = 0; n < 8; ++n) {
      walked += GraphEdges(graph.edges_directed_filtered_iter(n, Direction::Outgoing, std::nullopt)).count();
    }
    // Each of the 40 queued edges has one source, so the out degrees of all 8 nodes add up to 40:
    // none was lost or built twice by the retry.
    EXPECT_EQ(walked, 40u);
  }
}

// The same small input is counted on both sides of the limit: 2^26 is 67,108,864, so 70,000,000
// takes the sorting way and 9 the dense one.
TEST(PeerCountHistogram, SparseAndDenseCountsAgree) {
  TempDir dir;
  // Peers past 2^26 are counted by sorting, the others in dense arrays.
  for (const std::uint32_t far : {9u, 70000000u}) {
    SCOPED_TRACE(far);
    // Type 8 reaches the far peer twice and type 4 reaches peer 3 twice; the deleted record counts
    // for neither. Types come out ascending, so the entries are 3, 2 and then far, 2, with one
    // pair for each type.
    const std::vector<EdgeEndpoints> ends{{0, far, 8}, {1, 3, 4}, {2, far, 8}, EdgeEndpoints::deleted(), {4, 3, 4}};
    auto histogram = write_peer_count_histogram(ends, false, dir.path(), false);
    ASSERT_TRUE(histogram.has_value());
    EXPECT_EQ(histogram->types.to_vec(), (std::vector<std::uint64_t>{4, 8}));
    EXPECT_EQ(histogram->offsets.to_vec(), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(histogram->entries.to_vec(), (std::vector<std::uint32_t>{3, 2, far, 2}));
  }
  // With deleted records only, the offsets still hold their closing 0, which is 8 bytes, and the
  // entries file exists but is empty.
  auto none = write_peer_count_histogram(std::vector<EdgeEndpoints>{EdgeEndpoints::deleted()}, false, dir.path(), false);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->offsets.to_vec(), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(fs::file_size(dir / "peer_count_offsets.bin"), 8u);
  EXPECT_EQ(fs::file_size(dir / "peer_count_entries.bin"), 0u);
}

// An unusable number yields no value, as if there were no setting, and the flag differs from it:
// set to an empty text it counts as on.
TEST(CsrSettings, NumbersAndModesFollowTheirRules) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  // Zero, a sign of minus, an exponent, trailing letters and a leading space are refused, while a
  // leading plus is accepted. The last two cases are the largest 64-bit value, which is taken, and
  // the next number, which would overflow and is refused.
  for (const Case& c : {Case{"0", {}}, Case{"-5", {}}, Case{"", {}}, Case{"1e6", {}}, Case{"12x", {}},
                        Case{" 5", {}}, Case{"+500", 500}, Case{"18446744073709551615", ~std::uint64_t{0}},
                        Case{"18446744073709551616", {}}}) {
    const ScopedEnv env("OMBREL_CSR_CHUNK", c.text);
    EXPECT_EQ(env_number("OMBREL_CSR_CHUNK"), c.expected) << c.text;
  }
  const ScopedEnv debug("OMBREL_BUILD_DEBUG", "");
  EXPECT_TRUE(env_flag("OMBREL_BUILD_DEBUG")) << "the empty text turns it on";
}

// Covers the sorter alone, first with an order worked by hand and then with the same records split
// into differing numbers of chunks.
TEST(MergeSort, SortsByNodeThenTypeAcrossForcedChunks) {
  TempDir dir;
  // By source and then type, record 2 (source 0) comes first, then record 1 (source 5, type 4),
  // then record 0 (source 5, type 9). Each result entry is the target with the record's position:
  // (7, 2), (2, 1), (1, 0).
  const std::vector<PendingEdge> three{{5, 1, 9}, {5, 2, 4}, {0, 7, 4}};
  auto out = merge_sort_build(three, Direction::Outgoing, dir.path(), dir.path(), "out", {}, false);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->to_vec(), (std::vector<CsrEdge>{{7, 2}, {2, 1}, {1, 0}}));

  std::vector<PendingEdge> ten;
  // Sources run 9, 8, 7 and repeat, against the wanted order, and types alternate between 0 and 1.
  // Ten records share six possible keys, so equal keys occur and can fall into different chunks.
  for (std::uint32_t k = 0; k < 10; ++k) ten.push_back(PendingEdge{9 - k % 3, k, k % 2});
  for (const std::uint64_t chunks : {1u, 4u, 10u}) {
    const fs::path out_dir = dir / fmt::format("o{}", chunks);
    fs::create_directories(out_dir);
    auto sorted = merge_sort_build(ten, Direction::Outgoing, dir.path(), out_dir, "out",
                                   MergeSortTuning{std::nullopt, chunks}, false);
    ASSERT_TRUE(sorted.has_value());
    // Keys are fetched back through the edge number, so a wrong number in an entry would show as a
    // break in the order. Ties are not checked here.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> keys;
    for (const CsrEdge& e : sorted->as_slice()) keys.emplace_back(ten[e.edge].source, ten[e.edge].conn_type);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << chunks;
    EXPECT_FALSE(fs::exists(dir / "chunk_out_0.bin")) << "chunk files are removed";
  }
  // The chunk size comes from the environment this time, through from_env, and the incoming
  // direction is sorted.
  const ScopedEnv mb("OMBREL_CSR_CHUNK_MB", "1");
  auto one_chunk = merge_sort_build(ten, Direction::Incoming, dir.path(), dir.path(), "in", MergeSortTuning::from_env(),
                                    false);
  ASSERT_TRUE(one_chunk.has_value());
  EXPECT_EQ(one_chunk->len(), 10u);
}

// Sorts the same 100000 edges with different chunk settings and demands identical output, so the
// chunk size may affect only memory use and scratch files, never the order.
TEST(InEdgeSort, ChunksGiveTheOrderOfOneSortAndCleanUp) {
  TempDir dir;
  std::mt19937 random(11);
  const auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
  std::vector<EdgeEndpoints> ends;
  for (std::uint32_t k = 0; k < 100000; ++k) ends.push_back(EdgeEndpoints{below(500), below(700), below(5)});
  // This edge must end up last, which the final check of the test relies on.
  ends[7] = EdgeEndpoints{3, 0xFFFFFFF0u, 2};  // a target far past the others
  struct Case {
    const char* chunk_mb;
    bool scratch_stays;
  };
  std::vector<std::vector<CsrEdge>> results;
  // A setting of 0 behaves as if unset: both sort in one chunk and leave the scratch directory.
  // With 1, chunks of 43,690 entries cut the 100000 edges into three, and the directory is removed
  // after the merge.
  for (const Case& c : {Case{nullptr, true}, Case{"1", false}, Case{"0", true}}) {
    SCOPED_TRACE(c.chunk_mb ? c.chunk_mb : "unset");
    const ScopedEnv mb("OMBREL_CSR_CHUNK_MB", c.chunk_mb);
    const fs::path out = dir / fmt::format("o{}", results.size());
    fs::create_directories(out);
    auto sorted = build_in_edges_merge_sort(ends, out, false);
    ASSERT_TRUE(sorted.has_value());
    // The result is backed by the file in the output directory, not by a scratch file.
    EXPECT_EQ(*sorted->file_path(), out / "in_edges.bin");
    EXPECT_EQ(fs::exists(out / "_in_sort"), c.scratch_stays) << "one chunk leaves the empty directory";
    results.push_back(sorted->to_vec());
  }
  EXPECT_EQ(results[1], results[0]) << "chunks of 43,690 entries merge into the order of one sort";
  EXPECT_EQ(results[2], results[0]);
  // The edge number is part of the key, so this checks ties too: edges with equal target and type
  // must keep their input order.
  std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>> keys;
  for (const CsrEdge& e : results[0]) {
    EXPECT_EQ(e.peer, ends[e.edge].source);
    keys.emplace_back(ends[e.edge].target, ends[e.edge].conn_type, e.edge);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "by target, type, then input position";
  EXPECT_EQ(results[0].back().edge, 7u);
}

// Records enough for several blocks of the parallel passes, with more types than the short type
// list holds and a few nodes far past the others.
std::vector<PendingEdge> many_block_records() {
  // The fixed seed matters less than the size here: 600000 records over 90000 nodes and 20 types
  // give long runs of work for each block.
  std::mt19937 random(23);
  const auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
  std::vector<PendingEdge> records;
  for (std::uint32_t k = 0; k < 600000; ++k) records.push_back(PendingEdge{below(90000), below(90000), below(20)});
  // One far source and one far target, so each direction meets a node number close to 2^32, where
  // an array with a slot for every node up to the largest would be huge.
  records[12] = PendingEdge{0xFFFFFFF0u, 5, 3};
  records[400000] = PendingEdge{4, 0xFFFFFFF0u, 3};
  return records;
}

// The entries of a stable sort of the records by (node, type): the order of every sorter.
std::vector<CsrEdge> stable_order(std::span<const PendingEdge> records, Direction direction) {
  // Sorts positions instead of records, because an entry needs the record's original position as
  // its edge number. The stable sort keeps equal (node, type) keys in input order, and the peer is
  // the end that was not sorted by.
  const bool out = direction == Direction::Outgoing;
  std::vector<std::uint32_t> order(records.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto key = [&](std::uint32_t k) {
    return std::pair(out ? records[k].source : records[k].target, records[k].conn_type);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  std::vector<CsrEdge> entries;
  for (const std::uint32_t k : order) entries.push_back(CsrEdge{out ? records[k].target : records[k].source, k});
  return entries;
}

// Compares each sorter with the reference order element by element, so ties across blocks and
// chunks have to come out in input order as well.
TEST(ParallelChunkSort, ManyBlocksGiveTheStableOrderInEverySorter) {
  TempDir dir;
  const std::vector<PendingEdge> records = many_block_records();
  // The in-edge sorter takes endpoint records, so the same edges are copied at the same positions
  // and the edge numbers stay comparable.
  std::vector<EdgeEndpoints> ends;
  for (const PendingEdge& r : records) ends.push_back(EdgeEndpoints{r.source, r.target, r.conn_type});
  const std::vector<CsrEdge> by_source = stable_order(records, Direction::Outgoing);
  const std::vector<CsrEdge> by_target = stable_order(records, Direction::Incoming);
  // Chunks of two blocks each where the chunking allows it.
  struct Case {
    const char* name;
    std::optional<std::uint64_t> force_chunks;  // the out direction of merge_sort_build; none: the in-edge sorter
    const char* chunk_mb;
  };
  for (const Case& c : {Case{"out one chunk", 1, nullptr}, Case{"out two chunks", 2, nullptr},
                        Case{"in one chunk", std::nullopt, nullptr}, Case{"in 8 MiB chunks", std::nullopt, "8"}}) {
    SCOPED_TRACE(c.name);
    const ScopedEnv mb("OMBREL_CSR_CHUNK_MB", c.chunk_mb);
    const fs::path out = dir / c.name;
    fs::create_directories(out);
    // A forced chunk count selects the outgoing sort; without one the in-edge sorter runs and is
    // steered only by the environment variable set above.
    auto sorted = c.force_chunks ? merge_sort_build(records, Direction::Outgoing, out, out, "out",
                                                    MergeSortTuning{std::nullopt, c.force_chunks}, false)
                                 : build_in_edges_merge_sort(ends, out, false);
    ASSERT_TRUE(sorted.has_value());
    EXPECT_EQ(sorted->to_vec(), c.force_chunks ? by_source : by_target);
  }
}

// Few nodes beside the edges are counted in per-worker arrays, many in one shared array; both
// over several blocks, in both directions, with ends past the bound left out.
TEST(EdgeCounting, DegreesAndTypesAgreeWithASerialCount) {
  std::mt19937 random(5);
  std::vector<EdgeEndpoints> ends;
  for (std::uint32_t k = 0; k < 300000; ++k) {
    // Ends run from 0 to 2499, so with a bound of 2000 the nodes from 2000 up fall outside, while
    // the bound of 2000000 takes them all in.
    const auto end = [&] { return static_cast<std::uint32_t>(random() % 2500); };
    ends.push_back(EdgeEndpoints{end(), end(), random() % 7});
  }
  // The smaller bound is far below the 300000 edges and the larger far above, which brings in both
  // ways of counting.
  for (const std::uint32_t bound : {2000u, 2000000u}) {
    for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
      SCOPED_TRACE(fmt::format("bound {} {}", bound, direction == Direction::Outgoing ? "out" : "in"));
      std::vector<std::uint64_t> degrees(bound, 0);
      std::map<std::uint64_t, std::uint64_t> types;
      for (const EdgeEndpoints& e : ends) {
        const std::uint32_t node = direction == Direction::Outgoing ? e.source : e.target;
        if (node < bound) ++degrees[node];
        // Outside the bound check on purpose: an edge whose node is past the bound adds no degree
        // but still counts for its type.
        ++types[e.conn_type];
      }
      const EdgeCounts counted = count_edges(ends, bound, direction);
      EXPECT_EQ(counted.degrees, degrees);
      using Counts = std::map<std::uint64_t, std::uint64_t>;
      // Copied into an ordered map so that the order in which the counter lists its types does not
      // matter; the keys are then checked separately to be ascending and complete.
      EXPECT_EQ(Counts(counted.types.counts.begin(), counted.types.counts.end()), types);
      EXPECT_EQ(counted.types.keys, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
