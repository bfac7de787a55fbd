/*
 * Checks that runs of appends to the node list of one type can be undone through the graph's undo
 * journal, leaving the list as it was before. The helpers build a base of packed lists, read a
 * list back and replay the journal. Each case installs the journal after its setup, pushes through
 * two interleaved runs, then replays and compares.
 */
#include "ombrel/graph/dir_graph/type_index_appends.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using Nodes = std::vector<std::uint32_t>;
using storage::TypeIndexStore;

// Packs the lists one after another as 4-byte numbers and notes where each begins, before its
// nodes are appended. Base {1, 4} gets offset 0 and count 2, and a following list would start at
// byte 8.
std::shared_ptr<const storage::TypeIndexBase> appends_base(const std::map<std::string, Nodes>& lists) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  storage::TypeIndexBase::Entries entries;
  for (const auto& [name, nodes] : lists) {
    entries.emplace(name, storage::BaseEntry{bytes->size(), static_cast<std::uint32_t>(nodes.size())});
    for (const std::uint32_t node : nodes) storage::detail::append_le(*bytes, node);
  }
  // Taken once the bytes are complete, since a growing vector may move its buffer and leave the
  // span dangling.
  const std::span<const std::uint8_t> view(*bytes);
  return std::make_shared<storage::TypeIndexBase>(bytes, view, std::move(entries));
}

// Tells a missing type, nullopt, from one that is present with no nodes, an empty list.
std::optional<Nodes> list_or_none(const TypeIndexStore& store, std::string_view type) {
  if (!store.contains_key(type)) return std::nullopt;
  const auto view = store.get(type);
  return view ? view->to_vec() : Nodes{};
}

void replay_statement_undo(DirGraph& graph) {
  auto journal = graph.backend.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
}

// The type's list after a rolled-back run of appends, with a copy taken in the middle of the run
// and a second run of the same type beside the first, is what it was before; the copy keeps
// the nodes it saw.
TEST(TypeIndexAppends, RollbackLeavesTheTypeAsItWasBeforeTheRun) {
  struct Case {
    const char* name;
    const char* type;
    bool remove_first;
  };
  const Case cases[] = {
      {"a type in memory", "Mem", false},
      {"a type served by the base", "Base", false},
      {"a base type removed before", "Base", true},
      {"a new type", "New", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph;
    graph.type_indices = TypeIndexStore::from_base(appends_base({{"Base", {1, 4}}}));
    graph.type_indices.push_to_type("Mem", 2);
    graph.type_indices.push_to_type("Mem", 3);
    // Done before the journal is installed, so the removal belongs to the starting state and is
    // not undone.
    if (c.remove_first) (void)graph.type_indices.remove(c.type);
    const TypeIndexStore before = graph.type_indices;
    const std::optional<Nodes> listed = list_or_none(before, c.type);
    graph.backend.install_undo_journal();
    std::optional<TypeIndexStore> midway;
    {
      // Both runs end with this block, before the undo is replayed.
      TypeIndexAppends run(graph, c.type);
      TypeIndexAppends other(graph, c.type);
      for (std::uint32_t node = 10; node < 20; ++node) {
        run.push(node);
        if (node == 14) midway = graph.type_indices;
        if (node % 3 == 0) other.push(100 + node);
      }
    }
    const std::optional<Nodes> seen = list_or_none(*midway, c.type);
    ASSERT_TRUE(seen.has_value());
    // By node 14 the first run has pushed 10 to 14, five nodes, and the second has pushed 112,
    // which makes six.
    EXPECT_EQ(seen->size(), listed.value_or(Nodes{}).size() + 6);
    replay_statement_undo(graph);
    EXPECT_EQ(list_or_none(graph.type_indices, c.type), listed);
    EXPECT_EQ(graph.type_indices.len(), before.len());
    EXPECT_EQ(list_or_none(*midway, c.type), seen) << "the copy taken during the run is untouched";
    graph.type_indices.push_to_type(c.type, 50);
    // A type in memory gives {2, 3, 50} and a new type just {50}.
    Nodes grown = listed.value_or(Nodes{});
    grown.push_back(50);
    EXPECT_EQ(list_or_none(graph.type_indices, c.type), grown) << "the list takes appends after the rollback";
  }
}

// Nodes keep the order of their pushes, unsorted, and are visible while the run is still alive.
TEST(TypeIndexAppends, WithoutAJournalOnlyTheAppendsHappen) {
  DirGraph graph;
  TypeIndexAppends run(graph, "T");
  run.push(3);
  run.push(1);
  EXPECT_EQ(list_or_none(graph.type_indices, "T"), (Nodes{3, 1}));
  EXPECT_FALSE(graph.backend.take_undo_journal().has_value());
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
