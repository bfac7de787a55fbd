/*
 * Checks that updates and creations through add_nodes keep the equality index on genre and the
 * unique map on code in step with the nodes, whether entries are moved singly or lists are
 * rebuilt. Most tests build a fresh graph of 1000 nodes, send one batch, then read the indexes
 * back through genre and holder_of_code. List order tells the two paths apart: a moved node goes
 * to the end of its new list, a rebuilt list follows node order. The last test replays an undo
 * journal and expects the old lists back, order included.
 */
#include "ombrel/graph/mutation/update_fold.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;
using Nodes = std::vector<std::uint32_t>;

// An std::nullopt cell stands for a missing value; the replace test relies on this to clear a
// genre.
DataFrame rows(Ints ids, Texts genres, Ints codes) {
  DataFrame table;
  EXPECT_TRUE(table.add_column("id", ColumnType::Int64, std::move(ids)));
  EXPECT_TRUE(table.add_column("genre", ColumnType::String, std::move(genres)));
  EXPECT_TRUE(table.add_column("code", ColumnType::Int64, std::move(codes)));
  return table;
}

// 1000 Tracks, node i with id i, genre "a" for even and "b" for odd i, code i; an equality
// index on genre and a unique constraint on code.
dir_graph::DirGraph thousand_tracks() {
  Ints ids, codes;
  Texts genres;
  for (std::int64_t i = 0; i < 1000; ++i) {
    ids.push_back(i);
    genres.push_back(i % 2 == 0 ? "a" : "b");
    codes.push_back(i);
  }
  dir_graph::DirGraph graph;
  EXPECT_TRUE(add_nodes(graph, rows(ids, genres, codes), "Track", "id", std::nullopt, std::nullopt));
  EXPECT_TRUE(dir_graph::create_index(graph, "Track", "genre"));
  const std::vector<std::string> code{"code"};
  // The map is keyed by the type and the list of its columns, so readers must build the same pair.
  // Dereferencing the build result relies on the codes being distinct, which the loop above
  // ensures.
  graph.unique_indices[{"Track", code}] = dir_graph::build_unique_index(graph, "Track", code)->index;
  return graph;
}

// Returns a copy, so a list taken before an update stays as it was. A lookup without a result
// reads as an empty list.
Nodes genre(const dir_graph::DirGraph& graph, const char* value) {
  return dir_graph::lookup_by_index(graph, "Track", "genre", Value::string(value)).value_or(Nodes{});
}

// A missing constraint map makes at throw and fails the test, so std::nullopt can only mean that
// no node claims the code.
std::optional<std::uint32_t> holder_of_code(const dir_graph::DirGraph& graph, std::int64_t code) {
  const auto& unique = graph.unique_indices.at({"Track", std::vector<std::string>{"code"}});
  const auto found = unique.find(dir_graph::CompositeValue{Value::int64(code)});
  return found == unique.end() ? std::nullopt : std::optional(found->second);
}

// With 1000 Tracks the limit is a quarter of the type and is exclusive: 249 rows are tracked, 250
// are not. SIZE_MAX must fall on the untracked side as well.
TEST(UpdateFold, PreImagesAreTakenOnlyForASmallShareOfTheType) {
  const dir_graph::DirGraph graph = thousand_tracks();
  struct Case {
    std::size_t rows;
    bool tracks;
  } cases[] = {{10, true}, {249, true}, {250, false}, {300, false}, {SIZE_MAX, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateFold::for_batch(graph, "Track", c.rows).tracks(), c.tracks) << c.rows;
  }
  EXPECT_FALSE(UpdateFold::for_batch(graph, "Album", 1).tracks()) << "nothing is indexed on Album";

  UpdateFold fold = UpdateFold::for_batch(graph, "Track", 10);
  // The call gets only the graph and a node number, so the values it captures are those stored at
  // that moment.
  fold.note_update(graph, "Track", 7);
  fold.note_update(graph, "Track", 7);
  ASSERT_EQ(fold.pre_images().size(), 1u) << "a node met twice gives one pre-image";
  const UpdatedRowPreImage& pre = fold.pre_images().front();
  EXPECT_EQ(pre.node, 7u);
  // Only genre has an equality index, so it is the one value kept, b because 7 is odd. The code
  // appears as a claim on the unique map instead.
  ASSERT_EQ(pre.values.size(), 1u);
  EXPECT_EQ(pre.values.front(), (std::pair<std::string, std::optional<Value>>{"genre", Value::string("b")}));
  ASSERT_EQ(pre.claims.size(), 1u);
  EXPECT_EQ(pre.claims.front().values, dir_graph::CompositeValue{Value::int64(7)});
}

TEST(UpdateFold, ASmallUpdateMovesOnlyTheChangedNodes) {
  dir_graph::DirGraph graph = thousand_tracks();
  const Nodes evens_before = genre(graph, "a");
  // Node 0 moves from a to b, node 1 from b to c, node 2 keeps a.
  ASSERT_TRUE(add_nodes(graph, rows({0, 1, 2}, {"b", "c", "a"}, {0, 1, 2}), "Track", "id", std::nullopt, "update"));
  const Nodes b = genre(graph, "b");
  // The list b held 500 odd nodes, gains node 0 and loses node 1, so its size is unchanged. The
  // checks of the last entry and of node 1 are what prove the move.
  ASSERT_EQ(b.size(), 500u);
  EXPECT_EQ(b.back(), 0u) << "a folded move appends, a rebuild would list node 0 first";
  EXPECT_EQ(std::count(b.begin(), b.end(), 1u), 0);
  EXPECT_EQ(genre(graph, "c"), Nodes{1});
  const Nodes a = genre(graph, "a");
  EXPECT_EQ(a, Nodes(evens_before.begin() + 1, evens_before.end())) << "node 2 keeps its place";
}

TEST(UpdateFold, ALargeUpdateRebuildsFromTheNodes) {
  dir_graph::DirGraph graph = thousand_tracks();
  Ints ids, codes;
  Texts genres;
  // 300 rows exceed the limit of 250, though only node 0 gets a different genre. The list b
  // therefore grows from 500 to 501, with node 0 at its front rather than its end.
  for (std::int64_t i = 0; i < 300; ++i) {
    ids.push_back(i);
    genres.push_back(i == 0 || i % 2 == 1 ? "b" : "a");
    codes.push_back(i);
  }
  ASSERT_TRUE(add_nodes(graph, rows(ids, genres, codes), "Track", "id", std::nullopt, "update"));
  const Nodes b = genre(graph, "b");
  ASSERT_EQ(b.size(), 501u);
  EXPECT_EQ(b.front(), 0u) << "rebuilt lists follow the type's node order";
}

TEST(UpdateFold, AClearedPropertyLeavesTheIndex) {
  dir_graph::DirGraph graph = thousand_tracks();
  // Under replace the missing genre clears the stored one, so node 4 must leave a without joining
  // another list: 500 entries become 499.
  ASSERT_TRUE(add_nodes(graph, rows({4}, {std::nullopt}, {4}), "Track", "id", std::nullopt, "replace"));
  const Nodes a = genre(graph, "a");
  EXPECT_EQ(a.size(), 499u);
  EXPECT_EQ(std::count(a.begin(), a.end(), 4u), 0);
}

TEST(UpdateFold, UniqueClaimsFollowUpdatedAndCreatedNodes) {
  dir_graph::DirGraph graph = thousand_tracks();
  // One batch mixes both cases. Id 5 exists and is updated; id 2000 is new and takes the next node
  // number, 1000, so here id and node number differ.
  ASSERT_TRUE(add_nodes(graph, rows({5, 2000}, {"b", "a"}, {5000, 7000}), "Track", "id", std::nullopt, "update"));
  EXPECT_EQ(holder_of_code(graph, 5), std::nullopt) << "the old claim is released";
  EXPECT_EQ(holder_of_code(graph, 5000), 5u);
  EXPECT_EQ(holder_of_code(graph, 7000), 1000u);
  EXPECT_EQ(genre(graph, "a").back(), 1000u) << "the new node is added to the equality index";
}

TEST(UpdateFold, ManyCreationsLeaveEveryIndexMatchingTheNodes) {
  dir_graph::DirGraph graph = thousand_tracks();
  Ints ids, codes;
  Texts genres;
  for (std::int64_t i = 0; i < 300; ++i) {  // over a fifth of the type: the unique map is rebuilt
    ids.push_back(1000 + i);
    genres.push_back("a");
    codes.push_back(1000 + i);
  }
  ASSERT_TRUE(add_nodes(graph, rows(ids, genres, codes), "Track", "id", std::nullopt, std::nullopt));
  EXPECT_EQ(holder_of_code(graph, 3), 3u);
  EXPECT_EQ(holder_of_code(graph, 1299), 1299u);
  // The 1000 old claims and 300 new ones must all be present; the two lookups above sample one of
  // each.
  EXPECT_EQ(graph.unique_indices.at({"Track", std::vector<std::string>{"code"}}).size(), 1300u);
  EXPECT_EQ(genre(graph, "a").size(), 800u);
}

TEST(UpdateFold, ARollbackTakesFoldedEntriesBack) {
  dir_graph::DirGraph graph = thousand_tracks();
  const Nodes a_before = genre(graph, "a");
  const Nodes b_before = genre(graph, "b");
  // Installed after the fixture is built, so that the journal covers the update alone and the
  // replay does not undo the fixture too.
  graph.backend.install_undo_journal();
  ASSERT_TRUE(add_nodes(graph, rows({0, 1}, {"b", "c"}, {0, 1}), "Track", "id", std::nullopt, "update"));
  auto journal = graph.backend.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  // The indexes live on the graph and not in its backend, hence the extra pointer to the graph.
  storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
  // Vector equality includes order, so node 0 has to return to the front of a, not merely be in it
  // again.
  EXPECT_EQ(genre(graph, "a"), a_before);
  EXPECT_EQ(genre(graph, "b"), b_before);
  EXPECT_EQ(genre(graph, "c"), Nodes{});
}

}  // namespace
}  // namespace ombrel::graph::mutation
