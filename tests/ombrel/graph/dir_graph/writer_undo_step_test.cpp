/*
 * Checks that a writer's own undo step lies in the storage journal among the storage's entries and
 * is reversed in its place there. NotingStep logs the state of the storage at the moment of its
 * reversal, so the log shows both the order and how much was already undone. The tests start from
 * two nodes, install a journal, write and append steps, then take the journal out and replay it on
 * the same backend.
 */
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using datatypes::Value;
using storage::InternedKey;
using storage::StableGraph;
using storage::backend::GraphBackend;
namespace undo = storage::undo;

NodeData artist(std::int64_t id) {
  return NodeData{Value::int64(id), Value::string("A"), InternedKey::from_name("Artist"), {}};
}

// A writer's own step: on reversal it notes its name and what the storage looks like then.
class NotingStep final : public undo::WriterUndo {
 public:
  // Keeps a reference to the log, so the caller's vector has to outlive the step, which the
  // journal holds through a shared pointer.
  NotingStep(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  // Called in the middle of a replay, so the node count and the age of node 0 tell how far it has
  // come. The graph pointer may be null and is tested first.
  void reverse(const undo::UndoTarget& target) const override {
    const auto age = target.storage.get_node_property(0, InternedKey::from_name("age"));
    log_.push_back(fmt::format("{}: {} nodes, age {}, graph {}", name_, target.storage.node_count(),
                               age.has_value() ? "set" : "unset", target.graph == nullptr ? "none" : "given"));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

GraphBackend two_artists(bool forked) {
  GraphBackend g = GraphBackend::memory(StableGraph());
  EXPECT_TRUE(g.add_node(artist(1)).has_value());
  EXPECT_TRUE(g.add_node(artist(2)).has_value());
  // A local is not moved from by itself inside a conditional expression, hence the explicit
  // std::move.
  return forked ? g.clone() : std::move(g);
}

TEST(WriterUndoStep, IsReversedInOrderWithTheStorageEntries) {
  for (const bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "forked" : "memory");
    std::vector<std::string> log;
    GraphBackend g = two_artists(forked);
    g.install_undo_journal();
    EXPECT_TRUE(g.set_node_property(0, InternedKey::from_name("age"), Value::int64(30)));
    undo::append_writer_step(g.open_undo_journal(), std::make_shared<NotingStep>("first", log));
    ASSERT_TRUE(g.add_node(artist(3)).has_value());
    undo::append_writer_step(g.open_undo_journal(), std::make_shared<NotingStep>("second", log));
    // An edge write folds a fork: the steps move over with the rest of the journal.
    ASSERT_TRUE(g.add_edge(0, 2, EdgeData{InternedKey::from_name("KNOWS"), {}}).has_value());

    auto journal = g.take_undo_journal();
    ASSERT_TRUE(journal.has_value());
    storage::backend::replay_undo(g, std::move(*journal));

    // Backwards: the edge goes, second sees three nodes, the third node goes, and first sees two.
    // The age was set before first was appended, so it is undone after it and both find it set.
    EXPECT_EQ(log, (std::vector<std::string>{"second: 3 nodes, age set, graph none",
                                             "first: 2 nodes, age set, graph none"}));
    EXPECT_EQ(g.node_count(), 2u);
    EXPECT_EQ(g.edge_count(), 0u);
    EXPECT_FALSE(g.get_node_property(0, InternedKey::from_name("age")).has_value());
  }
}

TEST(WriterUndoStep, IsDroppedWithoutAnOpenJournal) {
  std::vector<std::string> log;
  GraphBackend g = two_artists(false);
  EXPECT_EQ(g.open_undo_journal(), nullptr);
  // A null journal is accepted and the step dropped, so a writer need not ask whether a journal is
  // open. The one installed later starts empty.
  undo::append_writer_step(g.open_undo_journal(), std::make_shared<NotingStep>("lost", log));
  g.install_undo_journal();
  ASSERT_NE(g.open_undo_journal(), nullptr);
  EXPECT_TRUE(g.open_undo_journal()->entries.empty());
}

TEST(WriterUndoStep, SurvivesTheCopyOnWriteOfASharedStorage) {
  std::vector<std::string> log;
  GraphBackend g = two_artists(false);
  g.install_undo_journal();
  undo::append_writer_step(g.open_undo_journal(), std::make_shared<NotingStep>("kept", log));
  // Has to stay alive over the next write, which then finds the storage shared and must copy it.
  // The step appended earlier has to come along.
  const GraphBackend copy = g.clone();  // shares the memory storage
  EXPECT_TRUE(g.set_node_property(1, InternedKey::from_name("age"), Value::int64(5)));
  auto journal = g.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  storage::backend::replay_undo(g, std::move(*journal));
  // The log reads the age of node 0, which was never set; the write went to node 1.
  EXPECT_EQ(log, (std::vector<std::string>{"kept: 2 nodes, age unset, graph none"}));
  EXPECT_FALSE(g.get_node_property(1, InternedKey::from_name("age")).has_value());
  EXPECT_EQ(copy.node_count(), 2u);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
