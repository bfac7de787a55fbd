/*
 * Checks the labels of a node: its own type, which counts as one, and the further ones kept in
 * g.secondary_labels as an ascending node list per label key. The fixture builds the same five
 * nodes for each test, and the rollback test undoes its changes through the backend's undo
 * journal. The last two tests cover managed labels, which are open or closed, and the closures
 * built from an ontology's is_a chains.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using testing::add_node;
using Nodes = std::vector<std::uint32_t>;

// Nodes 0 to 3 are of type Track and node 4 is an Album. The tests use these numbers directly, so
// the order of insertion in SetUp matters.
struct Labelled : ::testing::Test {
  DirGraph g;
  void SetUp() override {
    for (std::int64_t i = 0; i < 4; ++i) add_node(g, "Track", Value::int64(i));
    add_node(g, "Album", Value::int64(9));
  }
  InternedKey key(const char* name) { return *g.interner.get_or_intern(name); }
  // Needs a journal installed earlier in the test. The replay takes the graph as well as the
  // backend, since secondary_labels belongs to the graph.
  void roll_back() {
    auto journal = g.backend.take_undo_journal();
    ASSERT_TRUE(journal.has_value());
    storage::backend::replay_undo(g.backend, std::move(*journal), &g);
  }
};

TEST_F(Labelled, AddRefusesOwnTypeMissingNodesAndRepeats) {
  g.backend.install_undo_journal();
  EXPECT_FALSE(add_node_label(g, 0, key("Track")));
  EXPECT_FALSE(add_node_label(g, 77, key("Live")));
  EXPECT_TRUE(add_node_label(g, 0, key("Live")));
  EXPECT_FALSE(add_node_label(g, 0, key("Live")));
  // Four calls but one entry: a refused label must leave nothing to undo.
  EXPECT_EQ(g.backend.open_undo_journal()->entries.size(), 1u);
  EXPECT_TRUE(node_has_label(g, 0, key("Live")));
  EXPECT_TRUE(node_has_label(g, 0, key("Track")));
  EXPECT_FALSE(node_has_label(g, 1, key("Live")));
}

TEST_F(Labelled, RollbackDropsANewLabelAndKeepsAnOldOne) {
  ASSERT_TRUE(add_node_label(g, 2, key("Old")));
  g.backend.install_undo_journal();
  ASSERT_TRUE(add_node_label(g, 0, key("Old")));
  ASSERT_TRUE(add_node_label(g, 1, key("New")));
  // Three are counted, nodes 3, 0 and 4; the repeated 3 and the missing 99 are passed over.
  EXPECT_EQ(add_node_labels_bulk(g, Nodes{3, 0, 3, 4, 99}, key("Bulk")), 3u);
  roll_back();
  EXPECT_EQ(g.secondary_labels.at(key("Old")), Nodes{2});
  // A label first used after the journal was installed loses its whole entry rather than keeping
  // an empty list.
  EXPECT_FALSE(g.secondary_labels.contains(key("New")));
  EXPECT_FALSE(g.secondary_labels.contains(key("Bulk")));
}

TEST_F(Labelled, BulkAddMergesAscendingOnce) {
  ASSERT_TRUE(add_node_label(g, 2, key("L")));
  // Node 2 has the label already and 0 is given twice, so only 0 and 3 are new.
  EXPECT_EQ(add_node_labels_bulk(g, Nodes{3, 0, 2, 0}, key("L")), 2u);
  EXPECT_EQ(g.secondary_labels.at(key("L")), (Nodes{0, 2, 3}));
  EXPECT_EQ(add_node_labels_bulk(g, Nodes{0, 3}, key("L")), 0u);
}

TEST_F(Labelled, ListingsOrderByNameBytesAndCountBothSources) {
  for (const char* name : {"alpha", "Gamma", "Beta"}) ASSERT_TRUE(add_node_label(g, 1, key(name)));
  // Byte order puts capitals before small letters, so "alpha" comes last.
  EXPECT_EQ(secondary_label_names(g, 1), (std::vector<std::string>{"Beta", "Gamma", "alpha"}));
  EXPECT_EQ(node_labels(g, 1).front(), key("Track"));
  EXPECT_TRUE(node_labels(g, 42).empty());
  // Node 4 is an Album, so Track reaches it only as a further label: four nodes by type and one by
  // label make 5.
  ASSERT_TRUE(add_node_label(g, 4, key("Track")));
  EXPECT_EQ(nodes_with_label(g, "Track"), (Nodes{0, 1, 2, 3, 4}));
  EXPECT_EQ(label_cardinality(g, "Track"), 5u);
  EXPECT_EQ(label_cardinality(g, "Nothing"), 0u);
}

TEST_F(Labelled, ManagedLabelOpensOnlyOutsideTheClosure) {
  g.managed_labels["Work"] = ManagedLabelState::Closed;
  // The closure of Track is set by hand: a Track node is expected to carry Work, so labelling node
  // 0 leaves Work closed. Album has no closure, so node 4 opens it.
  g.ontology_closures[key("Track")] = {key("Work")};
  ASSERT_TRUE(add_node_label(g, 0, key("Work")));
  EXPECT_EQ(g.managed_labels.at("Work"), ManagedLabelState::Closed);
  ASSERT_TRUE(add_node_label(g, 4, key("Work")));
  EXPECT_EQ(g.managed_labels.at("Work"), ManagedLabelState::Open);
}

TEST_F(Labelled, ClosuresOverAnEmptyOntologyStampNothing) {
  ASSERT_TRUE(rebuild_ontology_closures(g));
  EXPECT_TRUE(g.ontology_closures.empty());
  stamp_ontology_closure_on_tail(g, "Track", 4);
  EXPECT_TRUE(g.secondary_labels.empty());
  ontology::OntologyStore store;
  store.classes["Track"].is_a = "Work";
  store.classes["Work"].is_a = "Thing";
  store.classes["Thing"];
  g.ontology = std::make_shared<const ontology::OntologyStore>(store);
  ASSERT_TRUE(rebuild_ontology_closures(g));
  // The closure follows is_a upwards, nearest class first, and leaves out the class itself.
  EXPECT_EQ(g.ontology_closures.at(key("Track")), (std::vector<InternedKey>{key("Work"), key("Thing")}));
  stamp_ontology_closure_on_tail(g, "Track", 2);
  EXPECT_TRUE(g.secondary_labels.empty()) << "nothing is stamped while no label is managed";
  g.managed_labels["Work"] = ManagedLabelState::Closed;
  // The 2 counts from the end of the type's nodes: of Tracks 0 to 3, nodes 2 and 3 are stamped.
  // One managed label is enough to stamp the whole closure, Thing included.
  stamp_ontology_closure_on_tail(g, "Track", 2);
  EXPECT_EQ(g.secondary_labels.at(key("Work")), (Nodes{2, 3}));
  EXPECT_EQ(g.secondary_labels.at(key("Thing")), (Nodes{2, 3}));
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
