// The first node and relationship created after a load go into room the load left: no column
// of the node's label and neither table moves.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::column_store::TypedColumn;

// Where each array of the column's cells starts; a regrown array starts elsewhere. An empty
// array starts nowhere and gets its first room at its first append.
template <class Array>
const void* start_of(const Array& array) {
  return array.as_raw_bytes().data();
}

std::vector<const void*> array_starts(const TypedColumn& column) {
  return std::visit(common::Overloaded{
                        [](const storage::column_store::StrCells& c) {
                          return std::vector{start_of(c.offsets), start_of(c.data), start_of(c.nulls)};
                        },
                        [](const storage::column_store::MixedCells& c) {
                          return std::vector<const void*>{c.values.data()};
                        },
                        [](const auto& c) { return std::vector{start_of(c.data), start_of(c.nulls)}; }},
                    column.cells());
}

// The starts of every array of the label's store and of the node and relationship tables.
std::vector<const void*> starts(const DirGraph& graph, const char* label) {
  const auto* store = graph.backend.column_store(storage::InternedKey::from_name(label));
  std::vector<const void*> out;
  for (std::uint16_t slot = 0; slot < store->column_count(); ++slot) {
    const auto column = array_starts(*store->column(slot));
    out.insert(out.end(), column.begin(), column.end());
  }
  for (const TypedColumn* column : {store->id_column(), store->title_column()}) {
    if (column == nullptr) continue;
    const auto arrays = array_starts(*column);
    out.insert(out.end(), arrays.begin(), arrays.end());
  }
  out.push_back(graph.backend.node_table()->node_slots().data());
  out.push_back(graph.backend.node_table()->edge_slots().data());
  return out;
}

// How many arrays that held records in `before` start elsewhere in `after`.
std::size_t moved(const std::vector<const void*>& before, const std::vector<const void*>& after) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) count += before[i] != nullptr && before[i] != after[i];
  return count;
}

// Tracks with typed columns, as a bulk load makes them, and artists whose properties are
// whole values (mixed columns), with one relationship.
std::shared_ptr<DirGraph> library() {
  auto graph = std::make_shared<DirGraph>();
  std::vector<std::optional<std::int64_t>> ids;
  std::vector<std::optional<double>> bpms;
  std::vector<std::optional<std::string>> genres;
  for (int i = 0; i < 300; ++i) {
    ids.emplace_back(i);
    bpms.emplace_back(100.0 + i);
    genres.emplace_back("g" + std::to_string(i));
  }
  datatypes::DataFrame tracks;
  EXPECT_TRUE(tracks.add_column("id", datatypes::ColumnType::Int64, std::move(ids)));
  EXPECT_TRUE(tracks.add_column("bpm", datatypes::ColumnType::Float64, std::move(bpms)));
  EXPECT_TRUE(tracks.add_column("genre", datatypes::ColumnType::String, std::move(genres)));
  EXPECT_TRUE(mutation::add_nodes(*graph, std::move(tracks), "Track", "id", std::nullopt, std::nullopt));
  for (int i = 0; i < 300; ++i) {
    dir_graph::testing::add_node(*graph, "Artist", Value::string("a" + std::to_string(i)),
                                 {{"country", Value::string("PT")}, {"founded", Value::int64(1990 + i % 30)}});
  }
  dir_graph::testing::add_edge(*graph, 0, 1, "SIMILAR_TO");
  return graph;
}

// The library saved in `dir` and opened again.
std::shared_ptr<DirGraph> loaded_library(const storage::testing::TempDir& dir) {
  auto saved = library();
  EXPECT_TRUE(save_graph_with(saved, dir / "g.omb"));
  auto loaded = load_file(dir / "g.omb");
  EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
  return loaded.value_or(nullptr);
}

TEST(FirstAppendAfterLoad, TheFirstNodeAndRelationshipGoIntoRoomTheLoadLeft) {
  storage::testing::TempDir dir;
  auto loaded = loaded_library(dir);
  ASSERT_NE(loaded, nullptr);
  DirGraph& graph = *loaded;
  const std::vector<const void*> tracks_before = starts(graph, "Track");
  const std::vector<const void*> artists_before = starts(graph, "Artist");

  const char* const writes[] = {
      "CREATE (:Track {id: 300, bpm: 99.5, genre: 'new'})",
      "CREATE (:Artist {id: 'a300', country: 'NO'})",
      "MATCH (a:Track {id: 2}), (b:Track {id: 300}) CREATE (a)-[:SIMILAR_TO]->(b)",
  };
  for (const char* write : writes) {
    auto written = session::execute_mut(graph, write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
  }
  EXPECT_EQ(moved(tracks_before, starts(graph, "Track")), 0u) << "no typed column and no table was regrown";
  EXPECT_EQ(moved(artists_before, starts(graph, "Artist")), 0u) << "no mixed column was regrown";

  auto read = session::execute_read(
      graph, "MATCH (a:Track {id: 2})-[:SIMILAR_TO]->(b), (c:Artist {id: 'a300'}) "
      "RETURN b.bpm AS bpm, b.genre AS genre, c.country AS country",
      session::ExecuteOptions{});
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->result.rows.size(), 1u);
  EXPECT_EQ(read->result.rows[0], (std::vector{Value::float64(99.5), Value::string("new"), Value::string("NO")}));
}

// A node CREATE leaves the columns of the properties it lacks as they were; they read null
// for it, and the file saved from them holds the same bytes as one saved after a reload,
// which fills every column to its last row.
TEST(FirstAppendAfterLoad, ANodeLackingAPropertyLeavesItsColumnUntouched) {
  storage::testing::TempDir dir;
  auto loaded = loaded_library(dir);
  ASSERT_NE(loaded, nullptr);
  DirGraph& graph = *loaded;
  for (const char* write : {"CREATE (:Track {id: 300})", "CREATE (:Track {id: 301, genre: 'late'})"}) {
    auto written = session::execute_mut(graph, write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
  }
  const auto* store = graph.backend.column_store(storage::InternedKey::from_name("Track"));
  const auto rows_of = [&](const char* name) {
    return store->column(*store->slot_of(storage::InternedKey::from_name(name)))->row_count();
  };
  EXPECT_EQ(rows_of("bpm"), 300u) << "no row was pushed to the column of a property no CREATE gave";
  EXPECT_EQ(rows_of("genre"), 302u) << "a column catches up on the rows it missed when it gets a value";

  const char* const read_text =
      "MATCH (t:Track) WHERE t.id >= 299 RETURN t.id AS id, t.bpm AS bpm, t.genre AS genre ORDER BY id";
  const auto read = [&](DirGraph& g) { return session::execute_read(g, read_text, session::ExecuteOptions{}); };
  const auto before = read(graph);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  EXPECT_EQ(before->result.rows,
            (std::vector<std::vector<Value>>{{Value::int64(299), Value::float64(399.0), Value::string("g299")},
                                             {Value::int64(300), Value::null(), Value::null()},
                                             {Value::int64(301), Value::null(), Value::string("late")}}));
  ASSERT_TRUE(save_graph_with(loaded, dir / "short.omb"));
  auto reloaded = load_file(dir / "short.omb");
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
  const auto after = read(**reloaded);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(after->result.rows, before->result.rows);
  ASSERT_TRUE(save_graph_with(*reloaded, dir / "full.omb"));
  EXPECT_EQ(storage::testing::read_bytes(dir / "short.omb"), storage::testing::read_bytes(dir / "full.omb"));
}

}  // namespace
}  // namespace ombrel::graph::io
