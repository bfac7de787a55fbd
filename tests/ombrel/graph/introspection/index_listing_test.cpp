/*
 * Checks the list of indexes that collect_indexes_structured reports for a graph: equality, range,
 * composite, text and vector ones. The helpers put text indexes and embedding stores straight into
 * the graph's maps, while the property indexes go through the dir_graph functions. Each test then
 * compares names, states and lag figures. Lag is measured against what the graph held when an
 * index was built, so it matters whether nodes are added before or after the index.
 */
#include "ombrel/graph/introspection/index_listing.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::introspection {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using IndexNames = std::vector<std::string>;

// Two Person nodes with a name, a first and a last name.
void add_people(DirGraph& graph) {
  // First and name hold the same text, and both people share the last name X.
  for (const char* name : {"Ann", "Bob"}) {
    dir_graph::testing::add_node(graph, "Person", Value::string(name),
                                 {{"name", Value::string(name)}, {"first", Value::string(name)}, {"last", Value::string("X")}});
  }
}

// A text index on (type, property) covering every node slot the graph has now.
algorithms::TextIndexStore& add_text_index(DirGraph& graph, const std::string& type, const std::string& property) {
  // The freshness record keeps the slot bound of this moment; nodes added later lie past it and
  // count as lag.
  auto store = std::make_shared<algorithms::TextIndexStore>(property, algorithms::text_index::TextIndex{}, 0,
                                                            IndexFreshness(1000, graph.backend.node_slot_bound()));
  graph.text_indexes[{type, property}] = store;
  // The map shares ownership of the store, so the reference stays valid after the local pointer is
  // gone, for as long as the entry keeps this store.
  return *store;
}

// An embedding store of `vectors` vectors on (type, property), with a search index when `indexed`.
void add_embedding_store(DirGraph& graph, const std::string& type, const std::string& property, std::uint32_t vectors,
                         bool indexed) {
  auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "euclidean"));
  // Vectors go to node numbers from 0 up, so the graph should already hold at least that many
  // nodes of the type.
  for (std::uint32_t node = 0; node < vectors; ++node) {
    // A failed ASSERT leaves just this helper, and the calling test goes on. It also requires the
    // helper to return void.
    ASSERT_TRUE(store->set_embedding(node, std::vector<float>{static_cast<float>(node), 1}));
  }
  if (indexed) algorithms::testing::attach(*store, algorithms::testing::build_hnsw(*store, algorithms::DistanceMetric::Euclidean));
  graph.embeddings[{type, property}] = store;
}

// Stale, delta and unembedded keep their defaults; tests for text and vector indexes set them on
// the result.
IndexInfo listed(std::string name, IndexKind kind, std::string label, IndexNames properties, std::string state) {
  IndexInfo info;
  info.name = std::move(name);
  info.kind = kind;
  info.labels_or_types = {std::move(label)};
  info.properties = std::move(properties);
  info.state = std::move(state);
  return info;
}

TEST(IndexListing, NamesKindsAndOrder) {
  EXPECT_TRUE(collect_indexes_structured(DirGraph()).empty());

  DirGraph graph;
  add_people(graph);
  // The range index is created before the equality index, so the expected order cannot come from
  // creation. Names sort by bytes, which puts "(" ahead of letters, and the three indexes named
  // Person.name follow as equality, range, text.
  ASSERT_TRUE(dir_graph::create_range_index(graph, "Person", "name"));
  ASSERT_TRUE(dir_graph::create_index(graph, "Person", "name"));
  ASSERT_TRUE(dir_graph::create_composite_index(graph, "Person", IndexNames{"first", "last"}));
  add_text_index(graph, "Person", "name");
  IndexInfo text = listed("Person.name", IndexKind::Text, "Person", {"name"}, "ONLINE");
  text.stale = false;
  text.delta = 0;
  EXPECT_EQ(collect_indexes_structured(graph),
            (std::vector<IndexInfo>{listed("Person.(first,last)", IndexKind::Composite, "Person", {"first", "last"}, "ONLINE"),
                                    listed("Person.name", IndexKind::Equality, "Person", {"name"}, "ONLINE"),
                                    listed("Person.name", IndexKind::Range, "Person", {"name"}, "ONLINE"), text}));
  // Equality and composite indexes share one type text, so the text alone does not tell them
  // apart.
  const struct {
    IndexKind kind;
    const char* text;
  } texts[] = {{IndexKind::Equality, "PROPERTY"}, {IndexKind::Composite, "PROPERTY"}, {IndexKind::Range, "RANGE"},
               {IndexKind::Text, "FULLTEXT"},     {IndexKind::Vector, "VECTOR"}};
  for (const auto& t : texts) EXPECT_EQ(index_type_text(t.kind), t.text);
  EXPECT_EQ(index_name("Person", IndexNames{"first", "last"}), "Person.(first,last)");
}

TEST(IndexListing, DeferredIndexesStayDeferredUntilTheFirstWrite) {
  DirGraph graph;
  add_people(graph);
  // The keys are set by hand and no index is built from them, which is the state that
  // defer_index_rebuild_from_keys then marks as pending. The text index has no such key and stays
  // ONLINE throughout.
  graph.property_index_keys = {{"Person", "name"}};
  graph.range_index_keys = {{"Person", "last"}};
  graph.composite_index_keys = {{"Person", {"first", "last"}}};
  add_text_index(graph, "Person", "first");
  dir_graph::defer_index_rebuild_from_keys(graph);
  // Collects anew on each call, so comparing two calls shows whether the listing itself changed
  // any state.
  const auto states = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const IndexInfo& index : collect_indexes_structured(graph)) out.emplace_back(index.name, index.state);
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> deferred = {
      {"Person.(first,last)", "DEFERRED"}, {"Person.first", "ONLINE"}, {"Person.last", "DEFERRED"}, {"Person.name", "DEFERRED"}};
  EXPECT_EQ(states(), deferred);
  EXPECT_EQ(states(), deferred) << "a read builds nothing";
  // The explicit rebuild turns the three deferred entries ONLINE; their order stays the same.
  ASSERT_TRUE(dir_graph::run_pending_index_rebuild(graph));
  EXPECT_EQ(states(), (std::vector<std::pair<std::string, std::string>>{
                          {"Person.(first,last)", "ONLINE"}, {"Person.first", "ONLINE"}, {"Person.last", "ONLINE"}, {"Person.name", "ONLINE"}}));
}

TEST(IndexListing, TextIndexLag) {
  DirGraph graph;
  // Six nodes exist when the index is built. Five of their slots are then marked, and the last
  // add_people raises the slot bound from 6 to 8, so the lag is 5 + 2 = 7. Adding those two nodes
  // before the index would leave 5.
  add_people(graph);
  add_people(graph);
  add_people(graph);
  algorithms::TextIndexStore& store = add_text_index(graph, "Person", "name");
  for (std::uint32_t slot = 0; slot < 5; ++slot) store.freshness_mut().mark(slot);
  add_people(graph);
  const auto indexes = collect_indexes_structured(graph);
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].stale, true);
  EXPECT_EQ(indexes[0].delta, 7u) << "5 changes and 2 node slots past the build";
  EXPECT_EQ(indexes[0].unembedded, std::nullopt);
}

TEST(IndexListing, VectorIndexesOfBuiltStoresOnly) {
  DirGraph graph;
  for (std::int64_t i = 0; i < 10; ++i) dir_graph::testing::add_node(graph, "Doc", Value::int64(i));
  // The listing drops the "_emb" ending from a property, while "similarity" has none and stays as
  // it is. The body store holds vectors but no search index, so it is left out.
  add_embedding_store(graph, "Doc", "summary_emb", 7, true);
  add_embedding_store(graph, "Doc", "body_emb", 7, false);
  add_embedding_store(graph, "Doc", "similarity", 10, true);
  std::vector<IndexInfo> expected = {listed("Doc.similarity", IndexKind::Vector, "Doc", {"similarity"}, "ONLINE"),
                                     listed("Doc.summary", IndexKind::Vector, "Doc", {"summary"}, "ONLINE")};
  expected[0].stale = false;
  expected[0].delta = 0;
  expected[0].unembedded = 0;
  expected[1].stale = false;
  expected[1].delta = 0;
  // Ten Doc nodes less seven vectors leaves three without one.
  expected[1].unembedded = 3;
  EXPECT_EQ(collect_indexes_structured(graph), expected);
}

}  // namespace
}  // namespace ombrel::graph::introspection
