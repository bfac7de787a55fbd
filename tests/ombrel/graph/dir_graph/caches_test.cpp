/*
 * Checks the cached graph statistics: relationship counts per type, type connectivity, and the
 * number of distinct values a property takes within a node type. The two loaders write through the
 * bulk mutation path, and an edge write on that path is what drops the first two caches.
 * Distinct-value counts work differently: they are tied to the graph's generation, and clones
 * share them, so an uncommitted write does not refresh them.
 */
#include "ombrel/graph/dir_graph/caches.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using namespace testing;

// A node of `type` with the id `id`, written through the bulk loader.
void load_caches_node(DirGraph& graph, std::string_view type, std::int64_t id) {
  // A failed ASSERT returns from this helper alone, so the calling test carries on without the
  // node.
  datatypes::DataFrame rows;
  ASSERT_TRUE(rows.add_column("id", datatypes::ColumnType::Int64, std::vector<std::optional<std::int64_t>>{id}));
  ASSERT_TRUE(mutation::add_nodes(graph, std::move(rows), type, "id", std::nullopt, std::nullopt));
}

// The written count must be exactly 1, so a skipped edge fails here and not later as a puzzling
// statistic.
void load_caches_edge(DirGraph& graph, const char* source_type, std::int64_t source, const char* target_type,
                      std::int64_t target, const char* type) {
  const auto counts = mutation::add_edges_from_specs(
      graph, {{source_type, target_type, type, Value::int64(source), Value::int64(target), {}}});
  ASSERT_TRUE(counts.has_value()) << counts.error();
  ASSERT_EQ(counts->written, 1u);
}

TEST(StatisticsCaches, EdgeCountsAreBuiltOnceAndDroppedByAnEdgeWrite) {
  DirGraph graph;
  EXPECT_TRUE(get_edge_type_counts(graph)->empty());
  EXPECT_TRUE(has_edge_type_counts_cache(graph));
  // An empty map counts as cached too, so the read above left an entry that is dropped by hand
  // here.
  invalidate_edge_type_counts_cache(graph);

  load_caches_node(graph, "Track", 1);
  load_caches_node(graph, "Artist", 2);
  load_caches_node(graph, "Artist", 3);
  load_caches_edge(graph, "Track", 1, "Artist", 2, "BY");
  load_caches_edge(graph, "Artist", 2, "Track", 1, "MADE");
  const auto counts = get_edge_type_counts(graph);
  EXPECT_EQ(*counts, (EdgeTypeCounts{{"BY", 1}, {"MADE", 1}}));
  EXPECT_EQ(get_edge_type_counts(graph), counts);  // the shared map itself

  // Connectivity is put in place by hand because reading it does not build it: once dropped, the
  // read below gives nullopt, while the edge counts rebuild themselves.
  graph.type_connectivity_cache.set({schema::ConnectivityTriple{"Track", "BY", "Artist", 1}});
  EXPECT_EQ(get_type_connectivity(graph)->size(), 1u);
  // A clone starts without either cache, even though both are filled in the source graph.
  EXPECT_FALSE(has_type_connectivity_cache(cloned(graph)));
  EXPECT_FALSE(has_edge_type_counts_cache(cloned(graph)));

  // A new relationship written the way a query writes one drops both caches by itself.
  load_caches_edge(graph, "Artist", 3, "Track", 1, "MADE");
  EXPECT_FALSE(has_edge_type_counts_cache(graph));
  EXPECT_FALSE(has_type_connectivity_cache(graph));
  EXPECT_EQ(get_type_connectivity(graph), std::nullopt);
  EXPECT_EQ(counts->at("MADE"), 1u);  // a reader's map stays valid
  EXPECT_EQ(get_edge_type_counts(graph)->at("MADE"), 2u);
  EXPECT_TRUE(has_edge_type_counts_cache(graph)) << "the read rebuilt the counts";
}

TEST(StatisticsCaches, NdvLimitsAndEmptyTypes) {
  DirGraph graph;
  add_node(graph, "Track", Value::int64(1), {{"bpm", Value::int64(120)}});
  add_node(graph, "Track", Value::int64(2), {{"bpm", Value::float64(120.0)}});
  add_node(graph, "Track", Value::int64(3), {{"bpm", Value::int64(120)}});
  EXPECT_EQ(property_ndv(graph, "Track", "bpm"), 2u);  // Int64 120 and Float64 120.0 differ
  EXPECT_EQ(property_ndv(graph, "Album", "bpm"), std::nullopt);
  // No Track holds this property. The first call finds zero distinct values and the second meets
  // the cached zero; both must report nullopt, not 0.
  EXPECT_EQ(property_ndv(graph, "Track", "key"), std::nullopt);
  EXPECT_EQ(property_ndv(graph, "Track", "key"), std::nullopt);  // cached as zero
  // A type that is indexed but has no nodes answers like an unknown type.
  graph.type_indices.entry_or_default("Empty");
  EXPECT_EQ(property_ndv(graph, "Empty", "bpm"), std::nullopt);

  // Only the list's length decides the limit; the listed nodes need not exist.
  for (const std::size_t size : {kNdvMaxNodes, kNdvMaxNodes + 1}) {
    std::vector<std::uint32_t> nodes(size);
    for (std::uint32_t i = 0; i < size; ++i) nodes[i] = i;
    graph.type_indices.entry_or_default("Track") = nodes;
    // The generation is the same in both rounds, so the longer list must be refused even though
    // the shorter one has just produced a count for the same property.
    const auto ndv = property_ndv(graph, "Track", "id");
    EXPECT_EQ(ndv.has_value(), size == kNdvMaxNodes) << size;
  }
}

TEST(StatisticsCaches, NdvIsSharedByCopiesAndRecomputedForANewGeneration) {
  DirGraph graph;
  (*graph.id_field_aliases)["Track"] = "path";
  add_node(graph, "Track", Value::string("a.mp3"));
  add_node(graph, "Track", Value::string("b.mp3"));
  EXPECT_EQ(property_ndv(graph, "Track", "path"), 2u);
  EXPECT_EQ(graph.ndv_cache->counts.size(), 1u);
  EXPECT_EQ(property_ndv(graph, "Track", "id"), 2u);  // the alias and "id" share one entry
  EXPECT_EQ(graph.ndv_cache->counts.size(), 1u);

  DirGraph copy = cloned(graph);
  add_node(copy, "Track", Value::string("a.mp3"));  // written but not committed: same generation
  EXPECT_EQ(property_ndv(copy, "Track", "id"), 2u);  // served from the shared cache

  add_node(copy, "Track", Value::string("c.mp3"));
  ++copy.generation;  // the write is committed
  // The copy now holds a, b, a and c, which makes three distinct ids.
  EXPECT_EQ(property_ndv(copy, "Track", "id"), 3u);
  // The recount went through the shared cache, so the original graph sees generation 1 as well,
  // with the old entry replaced and not added to.
  EXPECT_EQ(graph.ndv_cache->generation, 1u);
  EXPECT_EQ(graph.ndv_cache->counts.size(), 1u);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
