// Saving with the portable writer, then loading, gives an equal graph.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/mutation/detach_delete.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::testing::add_node;
using storage::StorageMode;
using storage::testing::TempDir;

// Every node with its id, title and properties, every edge with its endpoints, type and
// properties, and every embedding, as text.
std::vector<std::string> contents(const DirGraph& g) {
  std::vector<std::string> out;
  // The result of begin_query is bound to a name so that it lives until the function returns; an
  // unnamed temporary would end on this very line, before the first node is read.
  const auto scope = g.backend.begin_query();
  for (const std::uint32_t node : g.backend.node_indices()) {
    const auto view = g.backend.node_view(node);
    auto props = view->property_pairs_named(g.interner);
    // Properties are put in name order, so a graph whose storage lists them in another order still
    // gives the same text. Edge properties below are not sorted, so their order counts in the
    // comparison.
    std::ranges::sort(props, {}, &std::pair<std::string, Value>::first);
    // debug_string writes the kind with the value, as in Int64(20), so an integer that comes back
    // as a float changes the line even when the number is the same. The node's id is in the text
    // too, so a load that renumbers nodes shows up as a difference.
    std::string line = fmt::format("node {} {} {} {}", node, *g.interner.try_resolve(view->node().node_type),
                                   datatypes::debug_string(*view->id()), datatypes::debug_string(*view->title()));
    for (const auto& [name, value] : props) line += fmt::format(" {}={}", name, datatypes::debug_string(value));
    out.push_back(line);
  }
  // Edge ids can have holes, so the loop counts the live edges it has met and stops when that
  // reaches edge_count; bounding the id itself by edge_count would miss edges. In sample() four
  // edges are added and one goes with its removed node, so the walk has to pass a vacant id to
  // reach the last of the three.
  for (std::uint32_t edge = 0, seen = 0; seen < g.backend.edge_count(); ++edge) {
    const auto* record = g.backend.edge_weight(edge);
    if (record == nullptr) continue;
    ++seen;
    const auto [source, target] = *g.backend.edge_endpoints(edge);
    std::string line = fmt::format("edge {} {}->{} {}", edge, source, target, *g.interner.try_resolve(record->conn_type));
    for (const auto& [key, value] : record->properties.pairs()) {
      line += fmt::format(" {}={}", *g.interner.try_resolve(key), datatypes::debug_string(value));
    }
    out.push_back(line);
  }
  for (const auto& [key, store] : g.embeddings) {
    // Vectors are listed in slot order, so a load that keeps the vectors but shuffles their slots
    // would not compare equal.
    for (const auto node : store->slot_to_node()) {
      const auto vector = *store->get_embedding_with_norm(node);
      std::string line = fmt::format("vec {}.{} {}", key.first, key.second, node);
      for (const float v : vector.values) line += fmt::format(" {}", v);
      out.push_back(fmt::format("{} norm {} {}", line, vector.norm, store->model_id().value_or("-")));
    }
  }
  return out;
}

// Builds the shared fixture: two Track nodes, one Artist, a vacant node id between the tracks,
// three edges, two vectors, an index and a unique constraint. The tests rely on a being node 0 and
// b being node 2, so nodes must not be added or reordered here without adjusting them.
std::shared_ptr<DirGraph> sample() {
  auto graph = std::make_shared<DirGraph>();
  DirGraph& g = *graph;
  const auto a = add_node(g, "Track", Value::int64(1), {{"bpm", Value::int64(120)}, {"title", Value::string("One")}});
  // This node exists only to be removed below. It leaves a hole at id 1, so a save that packed the
  // ids together would turn b from 2 into 1 and fail.
  const auto gone = add_node(g, "Track", Value::int64(2), {{"bpm", Value::int64(80)}});
  const auto b = add_node(g, "Track", Value::int64(3), {{"genre", Value::string("jazz")}, {"rating", Value::float64(4.5)}});
  const auto c = add_node(g, "Artist", Value::string("ana"), {{"country", Value::string("PT")}});
  dir_graph::testing::add_edge(g, a, c, "BY");
  dir_graph::testing::add_edge(g, b, c, "BY");
  dir_graph::testing::add_edge(g, gone, c, "BY");
  const auto key = *g.interner.get_or_intern("weight");
  (void)g.backend.add_edge(a, b, storage::EdgeData{*g.interner.get_or_intern("NEXT"),
                                                   dir_graph::EdgeProperties({{key, Value::float64(0.5)}})});
  EXPECT_TRUE(g.backend.remove_node(gone));
  // The type index is held apart from the backend, so the removed node is taken out of Track's
  // list as a step of its own.
  g.type_indices.undo_append("Track", gone);
  *g.node_type_metadata = {{"Track", {{"bpm", "int64"}, {"genre", "string"}, {"rating", "float64"}, {"title", "string"}}},
                           {"Artist", {{"country", "string"}}}};
  *g.title_field_aliases = {{"Track", "title"}};
  // These two lists only name what should exist; rebuild_indices_from_keys then builds the indexes
  // from them, so they have to be filled before that call.
  g.property_index_keys = {{"Track", "bpm"}};
  g.unique_constraint_keys = {{"Artist", {"country"}}};
  EXPECT_TRUE(dir_graph::rebuild_indices_from_keys(g));  // a save lists the indexes that exist
  g.checkpoint_lsn = 7;
  auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "cosine"));
  // Each vector has two values to match the size given to with_metric. The lengths differ, 5 for
  // (3, 4) and 1 for (1, 0), so the two vectors cannot be swapped unnoticed.
  EXPECT_TRUE(store->set_embedding(a, std::vector<float>{3, 4}));
  EXPECT_TRUE(store->set_embedding(b, std::vector<float>{1, 0}));
  store->set_model_id("m1");
  g.embeddings[{"Track", "vec"}] = store;
  return graph;
}

TEST(PortableRoundTrip, SaveThenLoadGivesAnEqualGraph) {
  TempDir dir;
  for (const auto mode : {StorageMode::Memory, StorageMode::Mapped}) {
    // Each mode starts from a new sample, because a save may replace the graph behind the handle
    // it is given.
    auto graph = sample();
    const auto before = contents(*graph);
    // Three nodes, three edges and two vectors. Pinning the count keeps the later comparisons from
    // passing on two empty lists.
    ASSERT_EQ(before.size(), 3u + 3u + 2u);
    // The head is taken before the save, so it describes the graph as it was built and not as the
    // writer left it.
    const auto head_before = portable_metadata_json(FileMetadata::from_graph(*graph));
    ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
    LoadOptions options;
    options.storage = mode;
    auto loaded = load_file_with(dir / "g.omb", options);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(contents(**loaded), before);
    EXPECT_EQ(storage::storage_mode_of((*loaded)->backend), mode);
    EXPECT_TRUE(dir_graph::has_index(**loaded, "Track", "bpm"));
    auto head_after = FileMetadata::from_graph(**loaded);
    // The storage mode is chosen by the load options and is not part of the saved content, so it
    // is cleared before the heads are compared.
    head_after.storage_mode.reset();
    EXPECT_EQ(portable_metadata_json(head_after), head_before);
    // A second save of the loaded graph loads the same again.
    ASSERT_TRUE(save_graph_with(*loaded, dir / "again.omb"));
    auto again = load_file_with(dir / "again.omb", options);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(contents(**again), before);
  }
}

TEST(PortableRoundTrip, ALoadedGraphListsItsColumnarRowsForScans) {
  namespace pm = core::pattern_matching;
  TempDir dir;
  auto saved = sample();
  ASSERT_TRUE(save_graph_with(saved, dir / "g.omb"));
  // Of the live tracks, a has bpm 120 and passes, while b has no bpm at all and must not match.
  // The track with bpm 80 is already gone.
  const pm::PropertyMatchers fast{{"bpm", pm::matcher::GreaterThan{Value::int64(100)}}};
  for (const auto mode : {StorageMode::Memory, StorageMode::Mapped}) {
    SCOPED_TRACE(mode == StorageMode::Memory ? "memory" : "mapped");
    LoadOptions options;
    options.storage = mode;
    auto loaded = load_file_with(dir / "g.omb", options);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    const DirGraph& g = **loaded;
    const auto tracks = g.type_indices.get("Track")->to_vec();
    // slots_of gives the node held by each columnar row. It has to agree with the type index entry
    // by entry, here nodes 0 and 2 for rows 0 and 1, or a scan over rows would report the wrong
    // node.
    const auto slots = g.backend.node_table()->columnar_slots().slots_of(storage::InternedKey::from_name("Track"));
    EXPECT_EQ(std::vector<std::uint32_t>(slots.begin(), slots.end()), tracks) << "row r is the r-th node of its type";
    const pm::QueryParams params;
    const pm::PatternExecutor executor{.graph = g, .prebound = pm::empty_bindings(), .params = params};
    pm::NodeList general;
    // Testing the nodes one at a time gives the reference answer; the batch filter below must
    // return the same nodes in the same order.
    for (const std::uint32_t n : tracks) {
      if (executor.node_matches_properties(n, fast)) general.push_back(n);
    }
    // Without this check the comparison that follows could hold with both lists empty.
    EXPECT_EQ(general.size(), 1u);
    EXPECT_EQ(executor.filter_node_candidates(tracks, &fast, {}), general);
  }
}

TEST(PortableRoundTrip, ADeferredLoadKeepsItsIndexesPending) {
  TempDir dir;
  auto graph = sample();
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  LoadOptions options;
  options.defer_index_rebuild = true;
  auto loaded = load_file_with(dir / "g.omb", options);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // A deferred load hands back the graph with the flag set, no index built, and the key list
  // intact. The keys matter most, since they are what rebuild_indices_from_keys works from; losing
  // them would lose the index for good.
  EXPECT_TRUE((*loaded)->index_rebuild_deferred);
  EXPECT_FALSE(dir_graph::has_index(**loaded, "Track", "bpm"));
  EXPECT_EQ((*loaded)->property_index_keys, (std::vector<dir_graph::TypeProperty>{{"Track", "bpm"}}));
}

TEST(PortableRoundTrip, NamedConstraintsDeclaredTypesAndManagedLabelsTravel) {
  TempDir dir;
  auto graph = sample();
  // A named constraint refers to its target by kind, entity, type and property names. The declared
  // types themselves sit in separate maps, so both are filled in by hand here and compared
  // separately after the load.
  const constraints::NamedConstraint bpm_type{constraints::ConstraintKind::PropertyType, constraints::EntityKind::Node,
                                              "Track", {"bpm"}};
  const constraints::NamedConstraint weight_type{constraints::ConstraintKind::PropertyType,
                                                 constraints::EntityKind::Relationship, "NEXT", {"weight"}};
  graph->constraint_names = {{"bpm_is_int", bpm_type}, {"weight_is_float", weight_type}};
  graph->ddl_property_type_constraints = {{"Track", {{"bpm", constraints::DeclaredType::Integer}}}};
  graph->rel_ddl_property_type_constraints = {{"NEXT", {{"weight", constraints::DeclaredType::Float}}}};
  // One label in each state, so a load that gave every label the same state would be caught.
  graph->managed_labels = {{"Artist", dir_graph::ManagedLabelState::Closed},
                           {"Track", dir_graph::ManagedLabelState::Open}};
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  auto loaded = load_file_with(dir / "g.omb", {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ((*loaded)->constraint_names, graph->constraint_names);
  EXPECT_EQ((*loaded)->ddl_property_type_constraints, graph->ddl_property_type_constraints);
  EXPECT_EQ((*loaded)->rel_ddl_property_type_constraints, graph->rel_ddl_property_type_constraints);
  EXPECT_EQ((*loaded)->managed_labels, graph->managed_labels);
}

TEST(PortableRoundTrip, SecondaryLabelsTravel) {
  TempDir dir;
  auto graph = sample();
  // The flag is a field of its own beside the label map, so the test sets both and expects both
  // back.
  graph->has_secondary_labels = true;
  // Nodes 0 and 2 are the two live tracks on either side of the vacant id. The list comes back
  // unchanged only if loading keeps that gap.
  graph->secondary_labels[*graph->interner.get_or_intern("Favourite")] = {0, 2};
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  auto loaded = load_file_with(dir / "g.omb", {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE((*loaded)->has_secondary_labels);
  // from_name makes the key from the text alone, so the entry can be looked up without asking the
  // loaded graph's interner.
  EXPECT_EQ((*loaded)->secondary_labels.at(storage::InternedKey::from_name("Favourite")),
            (std::vector<std::uint32_t>{0, 2}));
}

TEST(PortableRoundTrip, TimeSeriesTravel) {
  TempDir dir;
  auto graph = sample();
  // 2024 is a leap year, so 29 February is a valid date. from_civil's result is dereferenced
  // unchecked, so only real February days may be passed in.
  const auto day = [](std::uint32_t d) { return *datatypes::Date::from_civil(2024, 2, d); };
  // Each channel holds one value per day, two days and two values here.
  graph->node_timeseries[0] = schema::NodeTimeseries{{day(28), day(29)}, {{"plays", {3.0, 4.5}}, {"skips", {0.0, 1.0}}}};
  // A series with no dates and no channels must come back as an entry, not vanish as if the node
  // never had one.
  graph->node_timeseries[2] = schema::NodeTimeseries{{}, {}};
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  auto loaded = load_file_with(dir / "g.omb", {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ((*loaded)->node_timeseries, graph->node_timeseries);
}

// A loaded graph saved again after a write, then loaded once more.
std::shared_ptr<DirGraph> save_and_load(std::shared_ptr<DirGraph> graph, const std::filesystem::path& path,
                                        StorageMode mode) {
  // The handle is taken by value, so if the save swaps in another graph, the caller's pointer
  // still refers to the one it passed.
  EXPECT_TRUE(save_graph_with(graph, path));
  LoadOptions options;
  options.storage = mode;
  auto loaded = load_file_with(path, options);
  // EXPECT is used because a fatal assertion cannot return from a function that yields a value. A
  // failed load therefore gives null, and callers must test the result before using it.
  EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
  return loaded ? *loaded : nullptr;
}

datatypes::DataFrame id_rows(std::vector<std::optional<std::int64_t>> ids) {
  datatypes::DataFrame rows;
  EXPECT_TRUE(rows.add_column("id", datatypes::ColumnType::Int64, std::move(ids)));
  return rows;
}

// An integer past 2^53 beside a float in a property the metadata does not declare: the write
// after the load reuses a vacant slot, the next save rebuilds the stores, and the integer
// must come back as the same integer.
TEST(PortableRoundTrip, AResaveAfterAWriteKeepsIntegersThatShareAPropertyWithFloats) {
  TempDir dir;
  for (const auto mode : {StorageMode::Memory, StorageMode::Mapped}) {
    SCOPED_TRACE(storage::storage_mode_name(mode));
    auto graph = std::make_shared<DirGraph>();
    dir_graph::testing::add_node(*graph, "T", Value::int64(10), {{"x", Value::float64(2.5)}});
    const auto gone = dir_graph::testing::add_node(*graph, "T", Value::int64(11));
    // This is 2^53 + 1, which a double cannot hold: passing through one would give
    // 9007199254740992. Node 10 puts a float in the same property, which is what tempts a store to
    // widen the whole column.
    dir_graph::testing::add_node(*graph, "T", Value::int64(12), {{"x", Value::int64(9007199254740993)}});
    ASSERT_TRUE(mutation::detach_delete_nodes(*graph, {gone}));
    auto loaded = save_and_load(graph, dir / "first.omb", mode);
    ASSERT_TRUE(loaded);
    // No title column is given, and the new nodes take their id as title, which is why the line
    // searched for below shows Int64(20) twice.
    ASSERT_TRUE(mutation::add_nodes(*loaded, id_rows({20, 21}), "T", "id", std::nullopt, std::nullopt));
    const auto before = contents(*loaded);
    ASSERT_NE(std::ranges::find(before, "node 1 T Int64(20) Int64(20)"), before.end()) << "the vacant slot is reused";
    auto again = save_and_load(loaded, dir / "second.omb", mode);
    ASSERT_TRUE(again);
    EXPECT_EQ(contents(*again), before);
  }
}

// Random graphs of integer, float and text properties (integers past 2^53 among them), with
// vacant slots, saved, loaded, written to and saved again: every value keeps its kind.
TEST(PortableRoundTrip, RandomGraphsKeepEveryValueAndKindOverTwoSaves) {
  TempDir dir;
  // The seed is fixed and values are drawn with plain remainders, not library distributions, whose
  // results differ between implementations. A failing round can therefore be repeated anywhere.
  std::mt19937_64 rng(20261216);
  const auto random_value = [&]() -> std::optional<Value> {
    switch (rng() % 5) {
      case 0: return Value::int64(static_cast<std::int64_t>(rng() % 1000) - 500);
      // Values run from 2^53 to 2^53 + 999, and the odd ones have no exact double.
      case 1: return Value::int64((std::int64_t{1} << 53) + static_cast<std::int64_t>(rng() % 1000));
      // Eighths from 0 to 1249.875 are exact in binary, so no rounding blurs the comparison.
      case 2: return Value::float64(static_cast<double>(rng() % 10000) / 8.0);
      case 3: return Value::string(fmt::format("s{}", rng() % 100));
      // One draw in five leaves the property out, so columns have gaps as well as mixed kinds.
      default: return std::nullopt;
    }
  };
  for (int round = 0; round < 12; ++round) {
    // Even rounds load into memory and odd ones are mapped, six of each.
    const auto mode = round % 2 == 0 ? StorageMode::Memory : StorageMode::Mapped;
    SCOPED_TRACE(fmt::format("round {} {}", round, storage::storage_mode_name(mode)));
    auto graph = std::make_shared<DirGraph>();
    const int nodes = 20 + static_cast<int>(rng() % 40);
    std::unordered_set<std::uint32_t> doomed;
    for (int n = 0; n < nodes; ++n) {
      std::vector<std::pair<std::string, Value>> props;
      for (const char* name : {"a", "b", "c"}) {
        if (auto value = random_value()) props.emplace_back(name, std::move(*value));
      }
      const auto node = dir_graph::testing::add_node(*graph, n % 3 == 0 ? "U" : "T", Value::int64(n), std::move(props));
      if (rng() % 4 == 0) doomed.insert(node);
    }
    ASSERT_TRUE(mutation::detach_delete_nodes(*graph, doomed));
    const auto first = contents(*graph);
    auto loaded = save_and_load(graph, dir / "first.omb", mode);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(contents(*loaded), first);

    std::vector<std::optional<std::int64_t>> ids;
    // The built nodes have ids below 60 and these start at 1000, so every row is a new node and
    // none matches an existing one.
    for (int k = 0; k < 5; ++k) ids.push_back(1000 + round * 10 + k);
    ASSERT_TRUE(mutation::add_nodes(*loaded, id_rows(ids), rng() % 2 ? "T" : "U", "id", std::nullopt, std::nullopt));
    std::unordered_set<std::uint32_t> more;
    // Nodes are picked first and deleted afterwards, so the graph does not change while its
    // indices are being walked.
    for (const std::uint32_t node : loaded->backend.node_indices()) {
      if (rng() % 6 == 0) more.insert(node);
    }
    ASSERT_TRUE(mutation::detach_delete_nodes(*loaded, more));
    // The second snapshot is taken after both the additions and the deletions, so the last
    // comparison covers new nodes and new holes together.
    const auto second = contents(*loaded);
    auto again = save_and_load(loaded, dir / "second.omb", mode);
    ASSERT_TRUE(again);
    EXPECT_EQ(contents(*again), second);
  }
}

}  // namespace
}  // namespace ombrel::graph::io
