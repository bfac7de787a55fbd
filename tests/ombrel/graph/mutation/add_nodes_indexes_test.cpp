/*
 * Loads rows through add_nodes into a graph whose type has equality, range and unique indexes,
 * then reads those indexes back. Indexes are built after a first load, so the second load has to
 * move, add and check entries itself. Another case leaves the rebuild pending and expects the next
 * load to run it.
 */
#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;
using Nodes = std::vector<std::uint32_t>;

DataFrame track_frame(Ints ids, Texts genres) {
  DataFrame table;
  EXPECT_TRUE(table.add_column("id", ColumnType::Int64, std::move(ids)));
  EXPECT_TRUE(table.add_column("genre", ColumnType::String, std::move(genres)));
  return table;
}

TEST(AddNodesIndexes, ABulkLoadLeavesTheTypesIndexesMatchingItsNodes) {
  dir_graph::DirGraph graph;
  ASSERT_TRUE(add_nodes(graph, track_frame({1, 2}, {"rock", "jazz"}), "Track", "id", std::nullopt, std::nullopt));
  ASSERT_TRUE(dir_graph::create_index(graph, "Track", "genre"));
  ASSERT_TRUE(dir_graph::create_range_index(graph, "Track", "id"));
  // The unique index is keyed by the type plus a list of properties, so even one property goes in
  // a vector.
  const std::vector<std::string> genre{"genre"};
  graph.unique_indices[{"Track", genre}] = dir_graph::build_unique_index(graph, "Track", genre)->index;

  // Id 2 matches node 1 and turns its jazz into pop; id 3 becomes node 2.
  ASSERT_TRUE(add_nodes(graph, track_frame({2, 3}, {"pop", "folk"}), "Track", "id", std::nullopt, "update"));
  EXPECT_EQ(*dir_graph::lookup_by_index(graph, "Track", "genre", Value::string("pop")), Nodes{1});
  EXPECT_EQ(*dir_graph::lookup_by_index(graph, "Track", "genre", Value::string("jazz")), Nodes{});
  EXPECT_EQ(*dir_graph::lookup_by_index(graph, "Track", "genre", Value::string("folk")), Nodes{2});
  EXPECT_EQ(range(graph.range_indices.at({"Track", "id"}), dir_graph::Unbounded{}, dir_graph::Unbounded{}).size(), 3u);
  // The entries are rock, pop and folk; a leftover jazz would make four.
  EXPECT_EQ(graph.unique_indices.at({"Track", genre}).size(), 3u);
  EXPECT_FALSE(add_nodes(graph, track_frame({4}, {"rock"}), "Track", "id", std::nullopt, "update"))
      << "the unique constraint refuses a second rock";
}

TEST(AddNodesIndexes, ABulkLoadRunsThePendingRebuildFirst) {
  dir_graph::DirGraph graph;
  ASSERT_TRUE(add_nodes(graph, track_frame({1}, {"rock"}), "Track", "id", std::nullopt, std::nullopt));
  graph.property_index_keys = {{"Track", "genre"}};
  dir_graph::defer_index_rebuild_from_keys(graph);
  ASSERT_TRUE(add_nodes(graph, track_frame({2}, {"rock"}), "Track", "id", std::nullopt, std::nullopt));
  EXPECT_FALSE(graph.index_rebuild_deferred);
  // Node 0 was stored before the rebuild and node 1 by the load that triggered it, so both paths
  // must feed the index.
  EXPECT_EQ(*dir_graph::lookup_by_index(graph, "Track", "genre", Value::string("rock")), (Nodes{0, 1}));
}

}  // namespace
}  // namespace ombrel::graph::mutation
