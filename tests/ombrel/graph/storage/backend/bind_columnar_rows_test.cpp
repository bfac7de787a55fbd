/*
 * Checks that binding a list of nodes to column rows in one pass leaves a backend in the same
 * state as changing the nodes one at a time. Each case builds the same graph twice, applies its
 * bindings in order by both routes, and compares text descriptions of the slots and of the
 * columnar slot lists. The comparison runs on memory and mapped backends; a last test spells out
 * the expected slots and rows directly, without the node-by-node route.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using namespace testing;

// One type's list of nodes to bind to rows 0, 1, …, and whether its store serves ids and titles.
struct Binding {
  // The position in the list is the row number, so the order matters: {4, 0} binds node 4 to row 0
  // and node 0 to row 1.
  std::vector<std::uint32_t> nodes;
  // When true, binding sets the record's own id and title to null; when false, they stay on the
  // record.
  bool drop_id_title = false;
};

struct Case {
  const char* name;
  std::function<StableGraph()> graph;
  std::vector<Binding> bindings;
};

// What the open did before binding came in one pass: each node changed on its own.
void bind_node_by_node(GraphBackend& backend, const Binding& binding) {
  std::uint32_t row = 0;
  for (const std::uint32_t node : binding.nodes) {
    // A null record means that the slot holds no node. It is skipped, but the row below still
    // advances, so later nodes keep the row of their list position.
    if (NodeData* record = backend.node_weight_mut(node)) {
      record->properties = PropertyStorage(PropertyStorage::Columnar{row});
      if (binding.drop_id_title) {
        record->id = Value::null();
        record->title = Value::null();
      }
      // Called once the record has its final contents, and only for nodes that were in fact
      // changed.
      backend.node_written(node);
    }
    ++row;
  }
}

// Tries the memory backend first and otherwise takes the mapped one without a check, so it must be
// given one of those two.
const StableGraph& tables_of(GraphBackend& backend) {
  if (MemoryGraph* memory = backend.memory_mut()) return memory->tables().graph();
  return backend.mapped_mut()->tables().graph();
}

// Every slot's record (row, id, title, type) and the columnar slots of every type named.
std::vector<std::string> bound_state(GraphBackend& backend) {
  const StableGraph& tables = tables_of(backend);
  std::vector<std::string> lines;
  // Goes over slots and not over live nodes, so that vacancies appear in the text and a shifted
  // slot would show as a difference.
  for (std::uint32_t slot = 0; slot < tables.node_slots().size(); ++slot) {
    const NodeData* record = tables.node(slot);
    if (record == nullptr) {
      lines.push_back(fmt::format("slot {} vacant", slot));
      continue;
    }
    const auto row = record->properties.columnar_row();
    // A row of -1 stands for a record that is not columnar; it cannot clash with a real row, which
    // is unsigned. The map flag shows whether the record still has its own property map.
    lines.push_back(fmt::format("slot {} type {} row {} id {} title {} map {}", slot, record->node_type.value,
                                row ? static_cast<std::int64_t>(*row) : -1, datatypes::debug_string(record->id),
                                datatypes::debug_string(record->title), record->properties.map() != nullptr));
  }
  for (const char* type : {"Track", "Artist", "Mood"}) {
    const auto slots = tables.columnar_slots().slots_of(key(type));
    lines.push_back(fmt::format("{} slots {}", type, fmt::join(slots, ",")));
  }
  return lines;
}

StableGraph tracks(std::uint32_t count) {
  StableGraph g;
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_TRUE(g.add_node(map_node("Track", Value::string(fmt::format("t{}", i)), Value::string("T"),
                                    {{key("n"), Value::int64(i)}})));
  }
  return g;
}

// Slots 0 to 2 and 5 are tracks, 3 and 4 artists, so the Track list in the cases has to skip over
// the artists.
StableGraph mixed() {
  StableGraph g = tracks(3);
  EXPECT_TRUE(g.add_node(map_node("Artist", Value::int64(7), Value::null())));
  EXPECT_TRUE(g.add_node(map_node("Artist", Value::null(), Value::null())));
  EXPECT_TRUE(g.add_node(map_node("Track", Value::null(), Value::null())));
  return g;
}

StableGraph with_vacancies() {
  StableGraph g = tracks(5);
  EXPECT_TRUE(g.remove_node(1));
  EXPECT_TRUE(g.remove_node(3));
  return g;
}

// Nodes already columnar in their own type's rows, so that binding them under another label's
// list drops their former entries.
StableGraph already_columnar() {
  StableGraph g = tracks(2);
  EXPECT_TRUE(g.add_node(columnar_node("Track", 0)));
  EXPECT_TRUE(g.add_node(columnar_node("Track", 1)));
  EXPECT_TRUE(g.add_node(columnar_node("Mood", 0)));
  return g;
}

// In the vacancy case slots 1 and 3 are empty and 99 does not exist, so slots 0, 2 and 4 get rows
// 0, 2 and 4, not 0, 1 and 2. In the last case the list {2, 4, 0} mixes Track and Mood nodes: slot
// 4 moves from row 0 to row 1, and slot 3, bound by a list of its own, from row 1 to row 0.
const Case kCases[] = {
    {"empty graph", [] { return StableGraph(); }, {{{}, true}}},
    {"empty list", [] { return tracks(2); }, {{{}, true}}},
    {"one type, ids and titles served", [] { return tracks(4); }, {{{0, 1, 2, 3}, true}}},
    {"one type, own ids kept", [] { return tracks(3); }, {{{0, 1, 2}, false}}},
    {"several types", mixed, {{{0, 1, 2, 5}, true}, {{3, 4}, false}}},
    {"vacant and missing slots keep their rows unused", with_vacancies, {{{0, 1, 2, 3, 4, 99}, true}}},
    {"nodes listed under another label", already_columnar, {{{2, 4, 0}, true}, {{3}, false}}},
};

using Make = GraphBackend (*)(StableGraph);

TEST(BindColumnarRows, GivesWhatBindingNodeByNodeGives) {
  for (const Make make : {&GraphBackend::memory, &GraphBackend::mapped}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      // The graph function is called once for each route, so neither backend shares records with
      // the other.
      GraphBackend by_node = make(c.graph());
      GraphBackend in_one_pass = make(c.graph());
      for (const Binding& binding : c.bindings) {
        bind_node_by_node(by_node, binding);
        in_one_pass.bind_columnar_rows(binding.nodes, binding.drop_id_title);
      }
      EXPECT_EQ(bound_state(in_one_pass), bound_state(by_node));
    }
  }
}

TEST(BindColumnarRows, ListsTheBoundRecordsAmongTheColumnarSlots) {
  GraphBackend backend = GraphBackend::memory(with_vacancies());
  backend.bind_columnar_rows(std::vector<std::uint32_t>{4, 1, 0, 2}, true);
  const auto slots = tables_of(backend).columnar_slots().slots_of(key("Track"));
  // Entries are indexed by row: slot 4 has row 0, the vacant slot 1 leaves kUnknown at row 1, and
  // slots 0 and 2 follow at rows 2 and 3.
  EXPECT_EQ(std::vector<std::uint32_t>(slots.begin(), slots.end()),
            (std::vector<std::uint32_t>{4, ColumnarSlotIndex::kUnknown, 0, 2}));
  EXPECT_EQ(tables_of(backend).node(4)->properties.columnar_row(), std::optional<std::uint32_t>{0});
  EXPECT_TRUE(tables_of(backend).node(4)->id.is_null());
  EXPECT_EQ(tables_of(backend).node(3), nullptr);
}

}  // namespace
}  // namespace ombrel::graph::storage::backend
