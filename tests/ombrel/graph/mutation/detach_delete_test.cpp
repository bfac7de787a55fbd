/*
 * Checks the deletion of nodes together with their relationships: the counts it returns, the lists
 * it shortens and the state a rollback brings back. Most tests build a graph with one indexed
 * type, delete a spread of nodes and compare the index lists with lists worked out independently
 * or saved beforehand. The deletion can cut a type list by position or filter it, and a counter
 * tells the tests which way was taken. For a rollback the undo journal has to be installed before
 * the deletion, then taken from the backend and replayed with the graph.
 */
#include "ombrel/graph/mutation/detach_delete.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/mutation/deletion_upkeep.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"

namespace ombrel::graph::mutation::detach_delete_test {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::testing::add_edge;
using dir_graph::testing::add_node;
using Nodes = std::vector<std::uint32_t>;
using Set = std::unordered_set<std::uint32_t>;

// `count` nodes of type T with ids 0.., a property g = id % 3, n = id and a unique code.
DirGraph indexed_type(std::int64_t count) {
  // The graph starts empty, so the row with id i becomes node i. The tests rely on this when they
  // use ids as node indexes and compute a node's group as node % 3.
  DirGraph graph;
  std::vector<std::optional<std::int64_t>> ids, groups;
  std::vector<std::optional<std::string>> codes;
  for (std::int64_t i = 0; i < count; ++i) {
    ids.push_back(i);
    groups.push_back(i % 3);
    codes.push_back(fmt::format("c{}", i));
  }
  DataFrame table;
  EXPECT_TRUE(table.add_column("id", ColumnType::Int64, ids));
  EXPECT_TRUE(table.add_column("g", ColumnType::Int64, groups));
  EXPECT_TRUE(table.add_column("code", ColumnType::String, codes));
  EXPECT_TRUE(add_nodes(graph, std::move(table), "T", "id", std::nullopt, std::nullopt));
  // The indexes are created after the load, so they start out covering the loaded nodes.
  EXPECT_TRUE(dir_graph::create_index(graph, "T", "g"));
  EXPECT_TRUE(dir_graph::create_range_index(graph, "T", "g"));
  const std::vector<std::string> composite{"code", "g"};
  EXPECT_TRUE(dir_graph::create_composite_index(graph, "T", composite));
  const std::vector<std::string> code{"code"};
  // The unique index is built from the nodes and stored by hand, so it begins with one claim per
  // node, as the codes are distinct.
  graph.unique_indices[{"T", code}] = dir_graph::build_unique_index(graph, "T", code)->index;
  return graph;
}

// Every index list the deletion touches, for comparing graphs.
struct Lists {
  Nodes type;
  std::vector<Nodes> by_group;  // property index, g = 0, 1, 2
  std::vector<Nodes> by_range;
  std::size_t claims = 0;
  bool operator==(const Lists&) const = default;
};

// Reads the lists through at() and get("T"), so the type and its indexes must exist in the graph.
Lists lists_of(const DirGraph& graph) {
  Lists lists;
  lists.type = graph.type_indices.get("T")->to_vec();
  for (std::int64_t g = 0; g < 3; ++g) {
    // Both lookups turn a missing value into an empty list. A group that lost its nodes thus
    // compares the same whether the index keeps the value or drops it.
    lists.by_group.push_back(dir_graph::lookup_by_index(graph, "T", "g", Value::int64(g)).value_or(Nodes{}));
    const auto* range_list = graph.range_indices.at({"T", "g"}).get(Value::int64(g));
    lists.by_range.push_back(range_list != nullptr ? *range_list : Nodes{});
  }
  lists.claims = graph.unique_indices.at({"T", {"code"}}).size();
  return lists;
}

// `count` nodes spread over a type of `type_size` nodes (7 shares no factor with the sizes used).
Set first_nodes(std::uint32_t count, std::uint32_t type_size = 2000) {
  Set set;
  // With no shared factor the products stay distinct modulo the size, so the set holds exactly
  // count nodes while count is at most type_size. For count 3 it holds 0, 7 and 14.
  for (std::uint32_t i = 0; i < count; ++i) set.insert(i * 7 % type_size);
  return set;
}

enum class Road { Position, Filter };

// Runs the deletion and tells which way it took the nodes out of the type list.
Road deletion_road(DirGraph& graph, const Set& nodes) {
  // The counter runs on across deletions, so only its growth during this call matters. Filter is
  // the answer whenever it did not grow, so the helper suits deletions that do remove nodes from a
  // type list.
  const std::uint64_t cut_before = type_lists_cut_by_position();
  EXPECT_TRUE(detach_delete_nodes(graph, nodes));
  return type_lists_cut_by_position() > cut_before ? Road::Position : Road::Filter;
}

TEST(DetachDelete, CountsEveryRelationshipOnce) {
  DirGraph graph;
  const auto a = add_node(graph, "P", Value::int64(1));
  const auto b = add_node(graph, "P", Value::int64(2));
  const auto loop = add_node(graph, "P", Value::int64(3));
  const auto c = add_node(graph, "P", Value::int64(4));
  // Three relationships join a and b, one is a loop and one runs from c to a. Deleting a and b
  // later must count 4: the three between them once each, plus the one from c.
  add_edge(graph, a, b, "R");
  add_edge(graph, b, a, "R");
  add_edge(graph, a, b, "S");
  add_edge(graph, loop, loop, "R");
  add_edge(graph, c, a, "R");
  // The id index is built before the deletions, so the lookups at the end show that the deletion
  // removed the entries of deleted nodes and kept that of c.
  dir_graph::build_id_index(graph, "P");
  EXPECT_EQ(*detach_delete_nodes(graph, {}), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(*detach_delete_nodes(graph, {loop}), (std::pair<std::size_t, std::size_t>{1, 1})) << "a self-loop once";
  EXPECT_EQ(*detach_delete_nodes(graph, {a, b, 999}), (std::pair<std::size_t, std::size_t>{3, 4}))
      << "shared edges once; an absent index still counts as a node";
  EXPECT_EQ(graph.backend.edge_count(), 0u);
  EXPECT_EQ(graph.backend.node_count(), 1u);
  EXPECT_EQ(graph.type_indices.get("P")->to_vec(), Nodes{c});
  EXPECT_EQ(graph.id_indices.lookup("P", Value::int64(4)), c);
  EXPECT_FALSE(graph.id_indices.lookup("P", Value::int64(1)).has_value());
}

TEST(DetachDelete, PositionAndFilterStrategiesAgree) {
  // A type of up to 1024 nodes is cut by position; a larger one only while at most one in 32
  // of its nodes go; an absent node filters every type.
  struct Case {
    const char* name;
    std::uint32_t type_size;
    Set nodes;
    Road road;
  };
  // The limits follow from one in 32: 62 * 32 = 1984 fits in 2000 but 63 * 32 = 2016 does not, and
  // 32 * 32 = 1024 fits in 1025 but 33 * 32 = 1056 does not. The case of 100 of 1024 exceeds the
  // share yet is cut by position because the type is small.
  Set with_absent = first_nodes(62);
  // Index 5000 lies beyond the 2000 nodes, so it belongs to no type. The 62 real nodes alone would
  // have been cut by position.
  with_absent.insert(5000);
  const Case cases[] = {
      {"62 of 2000", 2000, first_nodes(62), Road::Position},
      {"63 of 2000", 2000, first_nodes(63), Road::Filter},
      {"62 of 2000 and an absent node", 2000, with_absent, Road::Filter},
      {"32 of 1025", 1025, first_nodes(32, 1025), Road::Position},
      {"33 of 1025", 1025, first_nodes(33, 1025), Road::Filter},
      {"100 of 1024", 1024, first_nodes(100, 1024), Road::Position},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph = indexed_type(c.type_size);
    EXPECT_EQ(deletion_road(graph, c.nodes), c.road);
    Nodes expected;
    // The survivors are collected in ascending order, so the comparisons check the order of the
    // lists as well as their content.
    for (std::uint32_t node = 0; node < c.type_size; ++node) {
      if (!c.nodes.contains(node)) expected.push_back(node);
    }
    const Lists lists = lists_of(graph);
    EXPECT_EQ(lists.type, expected);
    for (std::int64_t g = 0; g < 3; ++g) {
      Nodes in_group;
      for (const auto node : expected) {
        if (node % 3 == g) in_group.push_back(node);
      }
      EXPECT_EQ(lists.by_group[g], in_group);
      EXPECT_EQ(lists.by_range[g], in_group);
    }
    // Codes are distinct, so one claim must remain for each surviving node.
    EXPECT_EQ(lists.claims, expected.size());
    // Node 7 is in every set used here and node 1 in none, because the sets hold small multiples
    // of 7. The fallback of 0 makes a missing entry for id 1 fail the comparison.
    const auto id = graph.id_indices.lookup("T", Value::int64(7));
    EXPECT_FALSE(id.has_value());
    EXPECT_EQ(graph.id_indices.lookup("T", Value::int64(1)).value_or(0), 1u);
  }
}

TEST(DetachDelete, RollbackRestoresEveryListInOrder) {
  // The counts cover both ways of shortening a list, with 62 and 63 on either side of the limit
  // for 2000 nodes.
  for (const auto& [count, road] : {std::pair{2u, Road::Position}, std::pair{62u, Road::Position},
                                    std::pair{63u, Road::Filter}}) {
    DirGraph graph = indexed_type(2000);
    const auto label = *graph.interner.get_or_intern("Fav");
    // Nodes 0 and 7 are deleted for each count and 9 stays. Restoring the list must therefore put
    // two nodes in front of the survivor, and appending them would give 9, 0, 7.
    graph.secondary_labels[label] = {0, 7, 9};
    graph.has_secondary_labels = true;
    const Lists before = lists_of(graph);
    // The journal has to be in place before the deletion, since it records what the deletion
    // undoes later.
    graph.backend.install_undo_journal();
    EXPECT_EQ(deletion_road(graph, first_nodes(count)), road) << count;
    // Without this check a deletion that changed nothing would pass the comparisons after the
    // rollback.
    EXPECT_NE(lists_of(graph), before);
    auto journal = graph.backend.take_undo_journal();
    ASSERT_TRUE(journal.has_value());
    // The graph is passed along with its backend because the lists being restored belong to the
    // graph.
    storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
    const Lists after = lists_of(graph);
    EXPECT_EQ(after.type, before.type) << count;
    EXPECT_EQ(after.by_group, before.by_group) << count;
    EXPECT_EQ(after.by_range, before.by_range) << count;
    EXPECT_EQ(after.claims, before.claims) << count;
    // The id index is built again from the restored nodes before the lookup, so this shows that
    // node 7 has its id back and not that the replay restored the index entry itself.
    dir_graph::build_id_index(graph, "T");
    EXPECT_EQ(graph.id_indices.lookup("T", Value::int64(7)), 7u) << count;
    EXPECT_EQ(graph.secondary_labels.at(label), (Nodes{0, 7, 9})) << count;
    EXPECT_EQ(graph.backend.node_count(), 2000u);
  }
}

TEST(DetachDelete, EmbeddingsTextAndTimeseriesGoAndComeBackOnRollback) {
  // The first pass deletes without a journal and checks only the removal. The second repeats it
  // under a journal and goes on to the rollback.
  for (const bool checkpoint : {false, true}) {
    DirGraph graph = indexed_type(4);
    auto store = schema::EmbeddingStore::with_metric(2, "cosine");
    // Node n gets the vector {n, 1}, so node 1 can be recognised by {1, 1}. Adding the nodes in
    // order also makes slot and node numbers equal, which the slot checks below use.
    for (std::uint32_t node = 0; node < 4; ++node) ASSERT_TRUE(store.set_embedding(node, std::vector<float>{1.0f * node, 1}));
    graph.embeddings[{"T", "vec"}] = std::make_shared<schema::EmbeddingStore>(store);
    algorithms::text_index::TextIndex text;
    text.replace_doc(1, "blue train");
    graph.text_indexes[{"T", "name"}] = std::make_shared<algorithms::TextIndexStore>(
        "name", std::move(text), 0, graph::IndexFreshness(1000, 4));
    graph.node_timeseries[1] = schema::NodeTimeseries{{datatypes::Date{}}, {{"plays", {3.0}}}};
    if (checkpoint) graph.backend.install_undo_journal();
    ASSERT_TRUE(detach_delete_nodes(graph, {1}));
    const auto* vectors = graph.embedding_store("T", "vec");
    EXPECT_FALSE(vectors->get_embedding(1).has_value());
    EXPECT_EQ(vectors->len(), 3u);
    EXPECT_FALSE(graph.node_timeseries.contains(1));
    // Node 1 was indexed with "blue train", so a score of 0 for "blue" shows that its document has
    // left the index.
    EXPECT_EQ(graph.text_indexes.at({"T", "name"})->read().index->score(1, graph.text_indexes.at({"T", "name"})->read().index->prepare_query("blue")), 0.0);
    auto journal = graph.backend.take_undo_journal();
    ASSERT_EQ(journal.has_value(), checkpoint);
    if (!checkpoint) continue;
    storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
    // The store is looked up again after the replay, so the checks read the one the graph holds
    // now and do not depend on the earlier pointer.
    vectors = graph.embedding_store("T", "vec");
    ASSERT_TRUE(vectors->get_embedding(1).has_value());
    EXPECT_EQ((std::vector<float>(vectors->get_embedding(1)->begin(), vectors->get_embedding(1)->end())),
              (std::vector<float>{1, 1}));
    EXPECT_EQ(vectors->slot_to_node()[1], 1u) << "the vector is back in its slot";
    EXPECT_EQ(vectors->slot_to_node()[3], 3u);
    EXPECT_TRUE(graph.node_timeseries.contains(1));
    // Unlike the vector and the timeseries, the text comes back only as a mark: the node is noted
    // as changed and awaits indexing.
    EXPECT_EQ(graph.text_indexes.at({"T", "name"})->freshness().changed_count(), 1u) << "the document is to be indexed again";
  }
}

TEST(DetachDelete, AnEmptiedTypeStaysKnown) {
  // Three nodes put one node in each group, so the deletion empties every value of g along with
  // the type.
  DirGraph graph = indexed_type(3);
  ASSERT_TRUE(detach_delete_nodes(graph, {0, 1, 2}));
  ASSERT_TRUE(graph.type_indices.get("T").has_value());
  EXPECT_TRUE(graph.type_indices.get("T")->empty());
  EXPECT_TRUE(graph.has_node_type("T"));
  EXPECT_TRUE(graph.node_type_metadata->contains("T"));
  EXPECT_TRUE(graph.property_indices.contains({"T", "g"}));
  EXPECT_EQ(dir_graph::lookup_by_index(graph, "T", "g", Value::int64(0)), Nodes{}) << "the value stays with no nodes";
  EXPECT_EQ(graph.range_indices.at({"T", "g"}).get(Value::int64(0)), nullptr) << "a range index drops the value";
  EXPECT_TRUE(graph.unique_indices.at({"T", {"code"}}).empty());
}

}  // namespace
}  // namespace ombrel::graph::mutation::detach_delete_test
