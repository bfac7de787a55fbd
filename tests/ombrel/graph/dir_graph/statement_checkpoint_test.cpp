/*
 * Opens statement checkpoints on graphs in several storages, writes through them and checks what
 * commit and rollback leave behind. Most cases build a `Library`, which loads the same tracks,
 * albums and indexes into the chosen storage, and open a checkpoint from the shape of a parsed
 * query. That query text decides the checkpoint kind but is not executed: the writes come from
 * direct calls or from `ScriptWriter`. A test then compares a picture of the graph taken before
 * opening with one taken after rollback, beside the counters and indexes that matter to it. The
 * checkpoint has to be opened before the writes it should undo.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../storage/temp_dir.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/graph_picture.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/dir_graph/rollback.hpp"
#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/mutation/detach_delete.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"
#include "ombrel/graph/write_hooks.hpp"

namespace ombrel::graph::dir_graph::statement_checkpoint_test {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using languages::cypher::executor::write::statement_shape;
using rollback::StatementCheckpoint;
using storage::backend::GraphBackend;
using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;

// Memory, Forked and Recording are loaded in the default backend and converted at the end of the
// `Library` constructor, while Mapped is chosen before the first write.
enum class Storage { Memory, Forked, Mapped, Recording };

const char* storage_name(Storage storage) {
  switch (storage) {
    case Storage::Memory: return "memory";
    case Storage::Forked: return "forked";
    case Storage::Mapped: return "mapped";
    case Storage::Recording: return "recording";
  }
  return "";
}

// Adds `count` tracks with consecutive ids. Group is the id modulo 3, so id 7 gives g 1, name
// "track 7" and code "c7", and codes are distinct as long as ids are. The ASSERT macros return
// from this helper alone, so after a failure the calling test still runs on.
void add_tracks(DirGraph& graph, std::int64_t first, std::int64_t count) {
  Ints ids, groups;
  Texts names, codes;
  for (std::int64_t i = first; i < first + count; ++i) {
    ids.push_back(i);
    groups.push_back(i % 3);
    names.push_back(fmt::format("track {}", i));
    codes.push_back(fmt::format("c{}", i));
  }
  DataFrame table;
  ASSERT_TRUE(table.add_column("id", ColumnType::Int64, ids));
  ASSERT_TRUE(table.add_column("g", ColumnType::Int64, groups));
  ASSERT_TRUE(table.add_column("name", ColumnType::String, names));
  ASSERT_TRUE(table.add_column("code", ColumnType::String, codes));
  const auto added = mutation::add_nodes(graph, std::move(table), "Track", "id", std::nullopt, std::nullopt);
  ASSERT_TRUE(added.has_value()) << added.error();
}

// Joins a track to an album by their ids, not by node slots; the edge carries no properties.
void link(DirGraph& graph, std::int64_t track, std::int64_t album) {
  std::vector<mutation::EdgeSpec> specs{{"Track", "Album", "ON", Value::int64(track), Value::int64(album), {}}};
  const auto added = mutation::add_edges_from_specs(graph, std::move(specs));
  ASSERT_TRUE(added.has_value()) << added.error();
}

// Twelve tracks on three albums, with every index kind, labels, vectors, a text index and
// timeseries, on the given storage.
struct Library {
  DirGraph graph;
  DirGraph saved;  // holds the base of a forked storage

  // Loading order fixes the slots the tests rely on: tracks 0 to 11 take the slots equal to their
  // ids, since they go into an empty graph first, and the albums follow.
  explicit Library(Storage storage) {
    // Has to come before the first write, because assigning a backend later would drop the nodes
    // already loaded.
    if (storage == Storage::Mapped) graph.backend = GraphBackend::mapped(storage::StableGraph());
    add_tracks(graph, 0, 12);
    DataFrame albums;
    EXPECT_TRUE(albums.add_column("id", ColumnType::Int64, Ints{100, 101, 102}));
    EXPECT_TRUE(mutation::add_nodes(graph, std::move(albums), "Album", "id", std::nullopt, std::nullopt));
    // Gives each album four tracks: ids 0, 3, 6 and 9 go to album 100, and so on. The edges need
    // both end nodes, so this follows both loads.
    for (std::int64_t i = 0; i < 12; ++i) link(graph, i, 100 + i % 3);
    EXPECT_TRUE(create_index(graph, "Track", "g"));
    EXPECT_TRUE(create_range_index(graph, "Track", "g"));
    const std::vector<std::string> composite{"code", "g"};
    EXPECT_TRUE(create_composite_index(graph, "Track", composite));
    const std::vector<std::string> code{"code"};
    // Unique and id indexes are built from the rows present at this moment, so the tracks must
    // already be in the graph.
    graph.unique_indices[{"Track", code}] = build_unique_index(graph, "Track", code)->index;
    build_id_index(graph, "Track");
    const InternedKey fav = *graph.interner.get_or_intern("Fav");
    EXPECT_TRUE(add_node_label(graph, 0, fav));
    EXPECT_TRUE(add_node_label(graph, 3, fav));
    auto vectors = schema::EmbeddingStore::with_metric(2, "cosine");
    // Each vector has two components to match the dimension of the store; node 3 gets {3, 1}.
    for (std::uint32_t node = 0; node < 12; ++node) EXPECT_TRUE(vectors.set_embedding(node, std::vector<float>{1.0f * node, 1}));
    graph.embeddings[{"Track", "vec"}] = std::make_shared<schema::EmbeddingStore>(std::move(vectors));
    // The text index starts empty although the tracks have names; a test that needs its contents
    // calls refresh first.
    graph.text_indexes[{"Track", "name"}] = std::make_shared<algorithms::TextIndexStore>(
        "name", algorithms::text_index::TextIndex{}, 0, graph::IndexFreshness(1000, 15));
    graph.node_timeseries[1] = schema::NodeTimeseries{{datatypes::Date{}}, {{"plays", {3.0}}}};
    graph.node_timeseries[2] = schema::NodeTimeseries{{datatypes::Date{}}, {{"plays", {5.0}}}};
    if (storage == Storage::Forked) {
      saved = testing::cloned(graph);
      std::swap(graph.backend, saved.backend);  // the graph writes to a fork of the shared base
      EXPECT_TRUE(std::holds_alternative<storage::forked::ForkedGraph>(graph.backend.storage()));
    }
    // Wrapping comes last, so the recorder takes over a finished backend and the loading above is
    // done without it.
    if (storage == Storage::Recording) graph.backend = GraphBackend::recording(std::move(graph.backend), true, true);
  }
};

// The result is moved out even after a failed expectation, so callers must pass text that parses.
languages::cypher::ast::CypherQuery parsed(std::string_view text) {
  auto query = languages::cypher::parser::parse_cypher(text);
  EXPECT_TRUE(query.has_value()) << text;
  return std::move(*query);
}

// Opens a checkpoint for the shape of `text` without running the statement. An absent `budget`
// means that no limit is passed. It suits openings that should succeed; the test of a failed
// opening calls `open` itself in order to inspect the error.
StatementCheckpoint opened(DirGraph& graph, std::string_view text, std::optional<std::uint64_t> budget = std::nullopt) {
  auto checkpoint = StatementCheckpoint::open(graph, statement_shape(parsed(text)), budget);
  EXPECT_TRUE(checkpoint.has_value());
  return std::move(*checkpoint);
}

const char* kind_name(const StatementCheckpoint& checkpoint) {
  // The variant index picks the name, so this order must follow the order of the alternatives in
  // the type that kind() returns. A new alternative needs an entry at the same position.
  constexpr const char* names[] = {"Consumed", "LoneNode", "Journaled", "FullCopy"};
  return names[checkpoint.kind().index()];
}

// Creating one node in memory or forked storage takes the light LoneNode kind. A budget, PROFILE,
// another storage, a second node, an edge, a SET or a DELETE each moves the statement to a full
// journal.
TEST(CheckpointKind, FollowsStorageAndStatementShape) {
  struct Case {
    const char* text;
    Storage storage;
    std::optional<std::uint64_t> budget;
    const char* kind;
  };
  // The first three CREATE rows share their text, so the change from LoneNode to Journaled in the
  // third comes from the budget alone.
  const Case cases[] = {
      {"CREATE (n:Track {name: 'x', g: 1})", Storage::Memory, {}, "LoneNode"},
      {"CREATE (n:Track {name: 'x', g: 1})", Storage::Forked, {}, "LoneNode"},
      {"CREATE (n:Track {name: 'x', g: 1})", Storage::Memory, 100, "Journaled"},
      {"PROFILE CREATE (n:Track {name: 'x', g: 1})", Storage::Memory, {}, "Journaled"},
      {"CREATE (n:Track {name: 'x', g: 1})", Storage::Mapped, {}, "Journaled"},
      {"CREATE (n:Track {name: 'x', g: 1})", Storage::Recording, {}, "Journaled"},
      {"MATCH (n:Track) DELETE n", Storage::Memory, {}, "Journaled"},  // a failed allocation may stop it midway
      {"MATCH (n:Track) SET n.g = 4 DELETE n", Storage::Memory, {}, "Journaled"},
      {"MATCH (n:Track) DELETE n", Storage::Mapped, {}, "Journaled"},
      {"CREATE (a:Track)-[:ON]->(b:Album)", Storage::Memory, {}, "Journaled"},
      {"CREATE (a:Track), (b:Album)", Storage::Memory, {}, "Journaled"},
      {"MATCH (n:Track) SET n.g = 4", Storage::Forked, {}, "Journaled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} on {}", c.text, storage_name(c.storage)));
    Library library(c.storage);
    StatementCheckpoint checkpoint = opened(library.graph, c.text, c.budget);
    EXPECT_STREQ(kind_name(checkpoint), c.kind);
    // Holds for the LoneNode rows too: that kind also keeps an undo journal open until commit
    // closes it.
    EXPECT_NE(library.graph.backend.open_undo_journal(), nullptr);
    std::move(checkpoint).commit(library.graph);
    EXPECT_EQ(library.graph.backend.open_undo_journal(), nullptr);
  }
}

// The shape is taken from a syntax tree edited by hand, so that DELETE holds an expression that is
// not a plain variable.
TEST(CheckpointKind, ADeleteOfAnyOtherExpressionIsJournaled) {
  Library library(Storage::Memory);
  auto query = parsed("MATCH (n:Track) DELETE n, m");
  auto& items = std::get<languages::cypher::ast::DeleteClause>(query.clauses.back().form).expressions;
  // Replaces the second item, m, with the property access n.partner; the first item stays the
  // variable n.
  items[1] = {languages::cypher::ast::Expression::PropertyAccess{"n", "partner"}};
  auto checkpoint = StatementCheckpoint::open(library.graph, statement_shape(query), std::nullopt);
  ASSERT_TRUE(checkpoint.has_value());
  EXPECT_STREQ(kind_name(*checkpoint), "Journaled");
  std::move(*checkpoint).rollback(library.graph);
}

// On disk storage even a single-node CREATE, which is a LoneNode in memory, is guarded by a copy
// of the whole graph.
TEST(CheckpointKind, DiskStorageTakesAFullCopy) {
  // Declared before the graph so that it is destroyed after it, and the directory outlives the
  // graph stored in it.
  const storage::testing::TempDir dir;
  auto disk = DirGraph::new_disk(dir / "graph");
  ASSERT_TRUE(disk.has_value()) << disk.error();
  add_tracks(*disk, 0, 3);
  StatementCheckpoint checkpoint = opened(*disk, "CREATE (n:Track {name: 'x'})");
  EXPECT_STREQ(kind_name(checkpoint), "FullCopy");
  std::move(checkpoint).commit(*disk);
}

// Opening on disk has to clone the storage, and that can fail. The error must come back to the
// caller with the graph and its id as they were, since no checkpoint exists to restore them.
TEST(CheckpointKind, AFailedDiskCopyFailsTheOpeningAndChangesNothing) {
  const storage::testing::TempDir dir;
  auto disk = DirGraph::new_disk(dir / "graph");
  ASSERT_TRUE(disk.has_value()) << disk.error();
  add_tracks(*disk, 0, 3);
  // Gives the graph an edge and builds its disk form, so that the clone has edge data to deal with
  // as well as nodes.
  ASSERT_TRUE(disk->backend.add_edge(0, 1, EdgeData{*disk->interner.get_or_intern("ON"), {}}));
  ASSERT_TRUE(disk->ensure_disk_edges_built());
  const std::vector<std::string> before = testing::picture(*disk);
  const std::uint64_t graph_id = disk->graph_id;
  // Set after the graph is built and pictured, so the setup is not hit by it. It stays in scope to
  // the end of the test.
  const storage::mapped::ScopedFileFault fault(storage::mapped::FileOp::Map);
  const auto checkpoint = StatementCheckpoint::open(*disk, statement_shape(parsed("MATCH (n:Track) SET n.g = 1")), std::nullopt);
  ASSERT_FALSE(checkpoint.has_value());
  // rfind with position 0 can match at the start alone, which makes this a prefix test; the rest
  // of the message is left open.
  EXPECT_EQ(checkpoint.error().message().rfind("File I/O error: failed to clone disk ", 0), 0u)
      << checkpoint.error().message();
  EXPECT_EQ(testing::picture(*disk), before);
  EXPECT_EQ(disk->graph_id, graph_id);
}

// One random write of the kinds a statement makes; `next_id` numbers new tracks.
class ScriptWriter {
 public:
  // The same seed gives the same sequence of random numbers, so a failing seed shown by the trace
  // can be run again.
  ScriptWriter(DirGraph& graph, std::uint32_t seed) : graph_(graph), random_(seed) {}

  // Kinds 0 to 8 are equally likely. 3, 4, 5 and 8 need a live node and share the last branch, so
  // a step may write nothing if none is found. `next_id` goes up by the number of ids used: from
  // 1000, kind 0 takes 1000 and 1001 and leaves 1002.
  void write_one(std::int64_t& next_id) {
    const std::uint32_t kind = random_() % 9;
    if (kind == 0) {
      add_tracks(graph_, next_id, 2);
      next_id += 2;
    } else if (kind == 1) {
      update_track();
    } else if (kind == 2) {
      add_fresh_type(next_id++);
    } else if (kind == 6) {
      link(graph_, random_() % 12, 100 + random_() % 3);
    } else if (kind == 7) {
      remove_some_edge();
    } else if (const std::optional<std::uint32_t> node = some_node()) {
      write_node(kind, *node);
    }
  }

 private:
  // Kind 8 is the one left for the final branch, which deletes the node together with its edges.
  // The node may be an album or a fresh one, as the slot is drawn from the whole graph.
  void write_node(std::uint32_t kind, std::uint32_t node) {
    if (kind == 3) {
      graph_.backend.set_node_title(node, Value::string("renamed"));
    } else if (kind == 4) {
      (void)graph_.backend.set_node_property(node, key(fmt::format("p{}", random_() % 3)), Value::int64(7));
    } else if (kind == 5) {
      (void)add_node_label(graph_, node, key(random_() % 2 == 0 ? "Fav" : "Tmp"));
    } else {
      ASSERT_TRUE(mutation::detach_delete_nodes(graph_, {node}));
    }
  }
  // Interning a new name, such as "Tmp" or "p2", is itself a change to the graph's metadata, which
  // a rollback has to take back along with the data.
  InternedKey key(std::string_view name) { return *graph_.interner.get_or_intern(name); }
  // Draws slots at random and skips empty ones left by deletions. It gives up after eight misses,
  // and the check on `bound` keeps an empty graph from a modulo by zero.
  std::optional<std::uint32_t> some_node() {
    const std::uint32_t bound = graph_.backend.node_slot_bound();
    for (std::uint32_t tries = 0; tries < 8 && bound > 0; ++tries) {
      const std::uint32_t node = random_() % bound;
      if (graph_.backend.node_view(node).has_value()) return node;
    }
    return std::nullopt;
  }
  // Reuses an id from 0 to 11 so that the load meets existing tracks. The new g and code touch
  // columns held by the range, composite and unique indexes; g can reach 3 and 4, values the
  // fixture lacks.
  void update_track() {
    DataFrame table;
    const std::int64_t id = random_() % 12;
    ASSERT_TRUE(table.add_column("id", ColumnType::Int64, Ints{id}));
    ASSERT_TRUE(table.add_column("g", ColumnType::Int64, Ints{static_cast<std::int64_t>(random_() % 5)}));
    ASSERT_TRUE(table.add_column("code", ColumnType::String, Texts{fmt::format("u{}", random_() % 1000)}));
    ASSERT_TRUE(mutation::add_nodes(graph_, std::move(table), "Track", "id", std::nullopt, std::nullopt));
  }
  // The first call brings in a node type and a property name the fixture does not have, so
  // rollback must remove a type and not just rows.
  void add_fresh_type(std::int64_t id) {
    DataFrame table;
    ASSERT_TRUE(table.add_column("id", ColumnType::Int64, Ints{id}));
    ASSERT_TRUE(table.add_column("fresh_prop", ColumnType::String, Texts{"new"}));
    ASSERT_TRUE(mutation::add_nodes(graph_, std::move(table), "Fresh", "id", std::nullopt, std::nullopt));
  }
  // The fixture makes 12 edges and the script adds more, so slots are drawn below 40 and empty
  // ones skipped. After eight misses nothing is removed.
  void remove_some_edge() {
    for (std::uint32_t tries = 0; tries < 8; ++tries) {
      const std::uint32_t edge = random_() % 40;
      if (graph_.backend.edge_weight(edge) == nullptr) continue;
      ASSERT_TRUE(graph_.backend.remove_edge(edge));
      return;
    }
  }

  DirGraph& graph_;
  std::mt19937 random_;
};

// Runs 48 scripts, twelve seeds on each of four storages, with sixteen steps in each.
TEST(RollbackExact, RandomScriptsLeaveTheGraphAsItWas) {
  for (const Storage storage : {Storage::Memory, Storage::Forked, Storage::Mapped, Storage::Recording}) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(fmt::format("{} seed {}", storage_name(storage), seed));
      Library library(storage);
      DirGraph& graph = library.graph;
      const std::vector<std::string> before = testing::picture(graph);
      const std::uint64_t generation = graph.generation;
      const std::uint64_t graph_id = graph.graph_id;
      StatementCheckpoint checkpoint = opened(graph, "MATCH (n:Track) SET n.g = 1");
      ASSERT_STREQ(kind_name(checkpoint), "Journaled");
      ScriptWriter writer(graph, seed);
      // Starts well above the fixture's ids, 0 to 11 and 100 to 102, so new rows do not collide
      // with them.
      std::int64_t next_id = 1000;
      for (int step = 0; step < 16; ++step) writer.write_one(next_id);
      // Guards against an empty test: if the script changed nothing, the comparison after rollback
      // would prove nothing.
      ASSERT_NE(testing::picture(graph), before);
      std::move(checkpoint).rollback(graph);
      EXPECT_EQ(testing::picture(graph), before);
      // A clean journaled rollback gives back the same generation and graph id, unlike the disk
      // copy, which gets a new id, and the misplaced node, which raises the generation.
      EXPECT_EQ(graph.generation, generation);
      EXPECT_EQ(graph.graph_id, graph_id);
      EXPECT_EQ(graph.backend.open_undo_journal(), nullptr);
      // Id 5 must lead to slot 5 again, even where the script deleted or reloaded that track.
      EXPECT_EQ(lookup_by_id_normalized(graph, "Track", Value::int64(5)), 5u);
    }
  }
}

// Besides the length of the log, the bookkeeping that points into it by position must not refer to
// operations that were cut.
TEST(RollbackExact, ARecordingIsCutBackToItsOpeningLength) {
  Library library(Storage::Recording);
  DirGraph& graph = library.graph;
  // Written before the opening, so node 4 has an entry in the part of the log that must survive.
  ASSERT_TRUE(graph.backend.set_node_property(4, *graph.interner.get_or_intern("name"), Value::string("early")));
  const auto& recording = std::get<storage::recording::RecordingGraph>(graph.backend.storage());
  const std::size_t mark = recording.ops.size();
  ASSERT_GT(mark, 0u);
  StatementCheckpoint checkpoint = opened(graph, "MATCH (n:Track) SET n.g = 1");
  ScriptWriter writer(graph, 7);
  std::int64_t next_id = 1000;
  for (int step = 0; step < 24; ++step) writer.write_one(next_id);
  // Deleting node 4 makes the recorder forget the site of its early write, which rollback then has
  // to bring back.
  ASSERT_TRUE(mutation::detach_delete_nodes(graph, {4}));
  ASSERT_GT(recording.ops.size(), mark);
  std::move(checkpoint).rollback(graph);
  // Read again from the backend rather than through `recording`, so the checks do not depend on
  // that reference surviving the rollback.
  const auto& after = std::get<storage::recording::RecordingGraph>(graph.backend.storage());
  EXPECT_EQ(after.ops.size(), mark);
  EXPECT_FALSE(after.pending_image.has_value());
  for (const auto& [slot, site] : after.image_sites) {
    EXPECT_LT(site.first, mark);
    EXPECT_LT(site.latest, mark);
  }
  for (const auto& forgotten : after.forgotten_sites) EXPECT_LT(forgotten.op_count, mark);
  EXPECT_TRUE(after.image_sites.contains(storage::recording::BeforeSlot::node(4))) << "the forgotten site comes back";
}

// With the journal taken away there is nothing to replay, yet the interner, the write scope and
// the recorded operations must still return to their opening state. Node 4's property is not
// checked.
TEST(RollbackExact, WithoutAJournalTheMetadataStillComesBackAndTheRecordingIsCut) {
  Library library(Storage::Recording);
  DirGraph& graph = library.graph;
  const std::size_t mark = std::get<storage::recording::RecordingGraph>(graph.backend.storage()).ops.size();
  const std::size_t names = graph.interner.size();
  StatementCheckpoint checkpoint = opened(graph, "MATCH (n:Track) SET n.g = 1");
  (void)graph.backend.take_undo_journal();
  ASSERT_TRUE(graph.interner.get_or_intern("OnlyInTheStatement"));
  ASSERT_TRUE(graph.backend.set_node_property(4, *graph.interner.get_or_intern("name"), Value::string("late")));
  graph.write_scope = TextSet{"Track"};
  std::move(checkpoint).rollback(graph);
  EXPECT_EQ(graph.interner.size(), names);
  EXPECT_FALSE(graph.write_scope.has_value());
  EXPECT_EQ(std::get<storage::recording::RecordingGraph>(graph.backend.storage()).ops.size(), mark);
}

// Nine nodes fill slots 0 to 8. Node 3 is removed and its slot is taken by another, so undo has to
// put it on slot 9. Indexes that map to slots can then no longer be restored entry by entry.
TEST(RollbackExact, AReinsertedNodeRaisesTheGenerationAndRepairsItsType) {
  DirGraph graph;
  for (std::int64_t i = 0; i < 9; ++i) {
    testing::add_node(graph, "T", Value::int64(i), {{"code", Value::string(fmt::format("c{}", i))}});
  }
  const std::vector<std::string> code{"code"};
  graph.unique_indices[{"T", code}] = build_unique_index(graph, "T", code)->index;
  build_id_index(graph, "T");
  const std::uint64_t generation = graph.generation;
  StatementCheckpoint checkpoint = opened(graph, "MATCH (n:T) SET n.g = 1");
  ASSERT_TRUE(graph.backend.remove_node(3));
  // A write the journal does not see takes the freed slot.
  storage::undo::UndoJournal* journal = graph.backend.open_undo_journal();
  // The entries are set aside and later put back over whatever the insertion recorded, so the
  // journal still knows of the removal alone.
  std::vector<storage::undo::UndoEntry> entries = std::move(journal->entries);
  testing::add_node(graph, "T", Value::int64(99), {{"code", Value::string("c99")}});
  graph.backend.open_undo_journal()->entries = std::move(entries);
  ::testing::internal::CaptureStderr();
  std::move(checkpoint).rollback(graph);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("re-inserted a node on slot 9 instead of 3"), std::string::npos);
  // One step up, because the graph is not exactly what it was: node 3 now lives on another slot.
  EXPECT_EQ(graph.generation, generation + 1);
  const UniqueIndex& unique = graph.unique_indices.at({"T", code});
  ASSERT_TRUE(unique.contains({Value::string("c99")})) << "rebuilt from the data";
  // The intruder keeps the freed slot 3, and the rebuilt index has to say so.
  EXPECT_EQ(unique.at({Value::string("c99")}), 3u);
  EXPECT_FALSE(graph.id_indices.contains_key("T")) << "dropped, to be rebuilt when next needed";
}

// The refresh inside the statement leaves the index with text that rollback then removes.
// Restoring the old count of changed nodes, 0, would hide this, so node 4 must be marked as
// changed again.
TEST(RollbackExact, ATextIndexRefreshedDuringTheStatementRereadsTheNodeAfterwards) {
  Library library(Storage::Memory);
  DirGraph& graph = library.graph;
  algorithms::TextIndexStore& text = *graph.text_indexes.at({"Track", "name"});
  text.refresh(graph, "Track");
  ASSERT_EQ(text.freshness().changed_count(), 0u);
  StatementCheckpoint checkpoint = opened(graph, "MATCH (n:Track) SET n.name = 'x'");
  ASSERT_TRUE(graph.backend.set_node_property(4, *graph.interner.get_or_intern("name"), Value::string("rolled back")));
  // The property is set straight on the backend, so the text index is told of the change here by
  // hand.
  write_hooks::note_property_written(graph, 4, "Track", "name");
  // Looked up again instead of using `text`, so the test holds even if the key now leads to
  // another store.
  algorithms::TextIndexStore& during = *graph.text_indexes.at({"Track", "name"});
  during.refresh(graph, "Track");
  ASSERT_EQ(during.freshness().changed_count(), 0u) << "the index took in the statement's text";
  std::move(checkpoint).rollback(graph);
  EXPECT_EQ(graph.text_indexes.at({"Track", "name"})->freshness().changed_count(), 1u);
}

// Three tracks become five during the statement and three again after rollback. The generation
// returns to its opening value, but the graph id is new, unlike after a journaled rollback.
TEST(RollbackExact, ADiskGraphComesBackAsTheOpeningCopyWithAFreshId) {
  const storage::testing::TempDir dir;
  auto disk = DirGraph::new_disk(dir / "graph");
  ASSERT_TRUE(disk.has_value()) << disk.error();
  add_tracks(*disk, 0, 3);
  disk->generation = 5;
  const std::uint64_t graph_id = disk->graph_id;
  const std::vector<std::string> before = testing::picture(*disk);
  StatementCheckpoint checkpoint = opened(*disk, "MATCH (n:Track) SET n.g = 1");
  add_tracks(*disk, 10, 2);
  ASSERT_EQ(disk->backend.node_count(), 5u);
  std::move(checkpoint).rollback(*disk);
  EXPECT_EQ(testing::picture(*disk), before);
  EXPECT_NE(disk->graph_id, graph_id);
  EXPECT_EQ(disk->generation, 5u);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph::statement_checkpoint_test
