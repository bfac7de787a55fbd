/*
 * Covers the identity, sharing and cleanup rules of a whole graph: how a new one gets its id and
 * defaults, which fields a clone shares with its source and which it copies, and when spill
 * directories on disk are removed. Between these come the lookups that depend on a graph's tables,
 * such as type names, property aliases, property readers and embedding stores. The last two tests
 * check the ontology's ancestor walk and a fresh selection on their own, without a graph.
 */
#include "ombrel/graph/dir_graph/dir_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using storage::testing::TempDir;
using testing::cloned;

// Ids come from a counter shared by the whole process, so absolute values can be checked only
// where no other test has created a graph. The child process reports the outcome through its exit
// code.
TEST(DirGraphDeathTest, FirstGraphsOfAProcessHaveIdsOneAndTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the statement in a freshly started process.
  EXPECT_EXIT(
      {
        const DirGraph first;
        const DirGraph second;
        std::exit(first.graph_id == 1 && second.graph_id == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DirGraph, NewGraphIsEmptyWithDefaults) {
  const DirGraph first;
  const DirGraph second;
  // Compared with the graph made just before, so the check holds however many graphs earlier tests
  // created.
  EXPECT_EQ(second.graph_id, first.graph_id + 1);
  EXPECT_NE(first.graph_id, 0u);
  EXPECT_TRUE(first.get_node_types().empty());
  EXPECT_FALSE(first.has_node_type("Track"));
  EXPECT_EQ(first.generation, 0u);
  EXPECT_EQ(first.auto_vacuum_threshold, 0.3);
  EXPECT_FALSE(first.index_rebuild_deferred || first.has_secondary_labels);
  EXPECT_FALSE(first.edge_type_counts_cache.is_built() || first.type_connectivity_cache.is_built());
  EXPECT_EQ(first.ndv_cache->generation, 0u);
  EXPECT_EQ(first.ontology->version, 0u);
  EXPECT_TRUE(first.ontology->classes.empty());
  EXPECT_FALSE(first.schema_definition || first.memory_limit || first.spill_dir || first.write_scope ||
               first.cdc_handoff || first.cdc_log || first.wal_sidecar);
  EXPECT_EQ(first.backend.node_count(), 0u);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<storage::MemoryGraph>>(first.backend.storage()));
  // Every graph has shared maps of its own.
  EXPECT_NE(first.node_type_metadata, second.node_type_metadata);
  // Spill roots are deleted when the last graph holding the set goes away, so two unrelated graphs
  // must not share one set.
  EXPECT_NE(first.spill_dirs, second.spill_dirs);
}

TEST(DirGraph, FromGraphWrapsALoadedStorage) {
  storage::StableGraph tables;
  ASSERT_TRUE(tables.add_node(NodeData{}));
  auto loaded = std::make_shared<storage::MemoryGraph>(std::move(tables));
  // Exists only to read the id counter: the wrapped graph must take the next id, just as a newly
  // built one does.
  const DirGraph before;
  const DirGraph graph = DirGraph::from_graph(loaded);
  EXPECT_EQ(graph.graph_id, before.graph_id + 1);
  // Pointer equality shows that the storage is adopted as it is, without a copy of its nodes.
  EXPECT_EQ(std::get<std::shared_ptr<storage::MemoryGraph>>(graph.backend.storage()), loaded);
  EXPECT_EQ(graph.backend.node_count(), 1u);
  EXPECT_EQ(graph.auto_vacuum_threshold, 0.3);
}

// Fields fall into groups: ids and counters are carried over by value, large tables are shared by
// pointer, the two count caches start unbuilt in the copy, and the rest can be changed on one side
// without touching the other.
TEST(DirGraph, CopyFollowsTheFieldTable) {
  DirGraph source;
  source.type_indices.push_to_type("Track", 0);
  (*source.node_type_metadata)["Track"]["bpm"] = "Float64";
  source.graph_instructions["note"] = "kept";
  source.schema_definition = schema::SchemaDefinition{};
  source.generation = 7;
  source.next_auto_id = 12;
  source.edge_type_counts_cache.set(std::make_shared<const EdgeTypeCounts>());
  source.type_connectivity_cache.set({schema::ConnectivityTriple{"Artist", "MADE", "Album", 2}});
  // The path should not exist on the machine, because releasing the last holder of the set removes
  // the directories listed in it.
  source.spill_dirs->add("/nonexistent/ombrel_spill_test");

  DirGraph copy = cloned(source);
  EXPECT_EQ(copy.graph_id, source.graph_id);
  EXPECT_EQ(copy.generation, 7u);
  EXPECT_EQ(copy.next_auto_id, 12u);
  // For the pointer fields == compares addresses, so a copy with equal contents would fail here.
  // The interner keeps its map inside itself and therefore has a check of its own.
  for (const bool shared : {copy.node_type_metadata == source.node_type_metadata,
                            copy.connection_type_metadata == source.connection_type_metadata,
                            copy.id_field_aliases == source.id_field_aliases,
                            copy.title_field_aliases == source.title_field_aliases,
                            copy.parent_types == source.parent_types, copy.ontology == source.ontology,
                            copy.geometry_cache == source.geometry_cache, copy.ndv_cache == source.ndv_cache,
                            copy.spill_dirs == source.spill_dirs, copy.type_schemas == source.type_schemas,
                            copy.interner.shares_map_with(source.interner)}) {
    EXPECT_TRUE(shared);
  }
  EXPECT_FALSE(copy.edge_type_counts_cache.is_built());
  EXPECT_FALSE(copy.type_connectivity_cache.is_built());
  EXPECT_TRUE(source.edge_type_counts_cache.is_built());
  // The type index starts out sharing its levels with the source. Pushing node 1 into the copy
  // below must leave that shared level alone, so the source still lists node 0 only.
  EXPECT_EQ(copy.type_indices.bucket("Track")->levels()[0], source.type_indices.bucket("Track")->levels()[0]);

  // Deep-copied fields change on one side only.
  copy.graph_instructions["note"] = "changed";
  copy.schema_definition->node_schemas["Track"] = {};
  copy.type_indices.push_to_type("Track", 1);
  EXPECT_EQ(source.graph_instructions["note"], "kept");
  EXPECT_TRUE(source.schema_definition->node_schemas.empty());
  EXPECT_EQ(source.type_indices.get("Track")->to_vec(), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(copy.has_node_type("Track"));
}

TEST(DirGraph, NodeTypesComeFromTheTypeIndexAndTheMetadata) {
  DirGraph graph;
  // Track is entered in both the index and the metadata and must be reported once, while Genre is
  // known from the metadata alone.
  graph.type_indices.push_to_type("Track", 0);
  (*graph.node_type_metadata)["Track"];
  (*graph.node_type_metadata)["Genre"];  // metadata without nodes
  auto types = graph.get_node_types();
  // Sorting keeps the test independent of the order in which the types are returned.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"Genre", "Track"}));
  EXPECT_TRUE(graph.has_node_type("Genre"));
  EXPECT_FALSE(graph.has_node_type("Album"));
}

TEST(DirGraph, ResolveAliasCases) {
  // Without alias tables a name passes through unchanged.
  DirGraph plain;
  EXPECT_EQ(plain.resolve_alias("Track", "id"), "id");
  EXPECT_EQ(plain.resolve_alias("Track", "path"), "path");

  // Each table maps a node type to the one property name that stands for its id or its title, and
  // resolve_alias turns that name back into "id" or "title". Track uses "path" in both tables, so
  // the order of the two lookups shows.
  DirGraph graph;
  (*graph.id_field_aliases)["Track"] = "path";
  (*graph.title_field_aliases)["Track"] = "path";
  (*graph.title_field_aliases)["Album"] = "name";
  struct Case {
    const char* type;
    const char* property;
    const char* resolved;
  };
  const Case cases[] = {
      {"Track", "path", "id"},    // id alias wins over the title alias
      {"Album", "name", "title"},
      {"Track", "name", "name"},  // an alias of another type does not apply
      {"Genre", "path", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.property);
    EXPECT_EQ(graph.resolve_alias(c.type, c.property), c.resolved);
  }
}

TEST(DirGraph, PropertyReaderRegistersTheResolvedName) {
  DirGraph graph;
  (*graph.id_field_aliases)["Track"] = "path";
  // The alias is resolved before the name is interned, so a reader asked for "path" carries the
  // name and key of "id", and "id" is what the interner learns.
  const auto reader = graph.property_reader("Track", "path");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->name, "id");
  EXPECT_EQ(reader->key, InternedKey::from_name("id"));
  EXPECT_EQ(graph.interner.try_resolve(reader->key), "id");

  const InternedKey forged = InternedKey::from_name("bpm");
  // Putting "other" under the key that "bpm" hashes to imitates a hash collision. The reader must
  // be refused, since its key would otherwise resolve to a different name.
  ASSERT_TRUE(graph.interner.try_register(forged, "other"));
  const auto refused = graph.property_reader("Track", "bpm");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("InternedKey hash collision at {}: 'bpm' conflicts with 'other'", forged.value));
}

TEST(DirGraph, LookupsOfConfigurationAndStorage) {
  DirGraph graph;
  graph.spatial_configs["Venue"].geometry = "wkt";
  ASSERT_NE(graph.get_spatial_config("Venue"), nullptr);
  EXPECT_EQ(graph.get_spatial_config("Venue")->geometry, "wkt");
  // A type without a configuration gives null, and so does a missing embedding store on the next
  // line.
  EXPECT_EQ(graph.get_spatial_config("Track"), nullptr);
  EXPECT_EQ(graph.embedding_store("Track", "vector"), nullptr);
  // A graph on memory storage has no disk edges to build, and the call still reports success.
  EXPECT_TRUE(graph.ensure_disk_edges_built());
}

TEST(DirGraph, CopiesShareEmbeddingStoresUntilOneSideWrites) {
  DirGraph graph;
  graph.embeddings[{"Track", "sound"}] =
      std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "euclidean"));
  const float first[] = {1.0f, 0.0f};
  ASSERT_TRUE(graph.embedding_store_mut("Track", "sound")->set_embedding(0, first));
  // Kept only to compare addresses: it tells whether a later write happened in place or on a new
  // store.
  const schema::EmbeddingStore* sole = graph.embedding_store("Track", "sound");
  EXPECT_EQ(graph.embedding_store_mut("Track", "sound"), sole);  // sole holder: written in place
  // Asking for write access to an unknown store gives null and does not create one.
  EXPECT_EQ(graph.embedding_store_mut("Track", "mood"), nullptr);

  DirGraph copy = cloned(graph);
  EXPECT_EQ(copy.embedding_store("Track", "sound"), sole);
  const float second[] = {0.0f, 1.0f};
  // Graph and copy both hold the store by now, so write access first gives the copy a store of its
  // own, with the earlier vector carried over. It ends with 2 entries while the source keeps 1.
  ASSERT_TRUE(copy.embedding_store_mut("Track", "sound")->set_embedding(1, second));
  EXPECT_NE(copy.embedding_store("Track", "sound"), sole);
  EXPECT_EQ(copy.embedding_store("Track", "sound")->len(), 2u);
  EXPECT_EQ(graph.embedding_store("Track", "sound")->len(), 1u);
}

// A spill root with a file, a nested directory and a symbolic link to a directory outside it.
struct SpillFixture {
  // Must stay the first member: members are initialised in declaration order, and the two paths
  // below are built from it.
  TempDir temp;
  std::filesystem::path root = temp / "ombrel_spill_root";
  std::filesystem::path outside = temp / "outside";

  SpillFixture() {
    std::filesystem::create_directories(root / "7" / "deep");
    std::filesystem::create_directories(outside);
    std::ofstream(root / "7" / "bpm.f64") << "x";
    std::ofstream(outside / "keep.txt") << "keep";
    // The link lies inside the root, so a removal that followed it would delete keep.txt outside.
    // The tests look for that file afterwards.
    std::filesystem::create_directory_symlink(outside, root / "7" / "link");
  }
};

TEST(DirGraph, LastCopyReleasedRemovesSpillRootsWithoutFollowingLinks) {
  SpillFixture fixture;
  const std::filesystem::path missing = fixture.temp / "ombrel_spill_gone";
  {
    auto source = std::make_unique<DirGraph>();
    // A root that no longer exists must not keep the other one from being removed.
    source->spill_dirs->add(missing);  // removed by someone else already
    source->spill_dirs->add(fixture.root);
    DirGraph copy = cloned(*source);
    // The copy still holds the shared set of roots, so destroying the source first must not delete
    // anything. The files go only when the copy leaves the block.
    source.reset();
    EXPECT_TRUE(std::filesystem::exists(fixture.root / "7" / "bpm.f64"));
  }
  EXPECT_FALSE(std::filesystem::exists(fixture.root));
  EXPECT_TRUE(std::filesystem::exists(fixture.outside / "keep.txt"));
}

TEST(DirGraph, ReleasedSpillRootThatIsALinkIsUnlinkedOnly) {
  SpillFixture fixture;
  const std::filesystem::path link = fixture.temp / "ombrel_spill_link";
  std::filesystem::create_directory_symlink(fixture.outside, link);
  { DirGraph graph; graph.spill_dirs->add(link); }
  // symlink_status examines the link itself. Calling exists on the path directly would follow the
  // link and report on the outside directory, which must survive.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_TRUE(std::filesystem::exists(fixture.outside / "keep.txt"));
}

TEST(OntologyStore, AncestorsFollowIsAAndStopOnACycle) {
  ontology::OntologyStore store;
  store.classes["Track"].is_a = "Work";
  store.classes["Work"].is_a = "Thing";
  // Naming the key is enough to declare the class; it has no parent, so the walk from Track ends
  // here.
  store.classes["Thing"];
  store.classes["A"].is_a = "B";
  store.classes["B"].is_a = "A";
  EXPECT_EQ(store.ancestors("Track"), (std::vector<std::string>{"Work", "Thing"}));
  EXPECT_TRUE(store.ancestors("Thing").empty());
  EXPECT_TRUE(store.ancestors("Unknown").empty());
  // The walk is stopped by length, not by noticing a repeated class. The store has 5 classes, so
  // the list for A grows to 6 entries, B and A by turns. Callers must therefore expect repeats
  // when the classes form a cycle.
  EXPECT_EQ(store.ancestors("A").size(), store.classes.size() + 1);
}

TEST(CurrentSelection, NewSelectionHasOneEmptyLevel) {
  const schema::CurrentSelection selection;
  // There is a level from the start, so levels[0] can be used before anything has been selected.
  ASSERT_EQ(selection.levels.size(), 1u);
  EXPECT_TRUE(selection.levels[0].groups.empty() && selection.levels[0].operations.empty());
  EXPECT_TRUE(selection.plan.empty());
  EXPECT_EQ(selection.counter, 0u);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
