/*
 * Checks that filtering a list of candidate nodes by property matchers and labels gives the same
 * answer whichever way it is computed: one node at a time, through a filter over a type's columns,
 * or in parallel. Most tests build a small graph, run an executor's filter_node_candidates over
 * it, and compare the result with a literal list, with the sequential run, or with
 * node_matches_properties applied to each candidate. Several tests filter once, change records or
 * cells, and filter again, so the order of filter, write and filter matters there. Other tests
 * cover the pieces below the filter: the interval form of Int64 comparisons and the conditions
 * under which a type scan memo carries a column filter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "../../storage/blob_builder.hpp"
#include "../../storage/disk/disk_fixture.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/property_matching.hpp"
#include "ombrel/graph/core/pattern_matching/type_scan_memo.hpp"
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

namespace m = matcher;
using dir_graph::DirGraph;
using dir_graph::NodeData;

// Shared empty parameter set: the matchers in these tests hold literal values, so nothing has to
// be looked up here.
const QueryParams kNoFilterParams;

Value filter_int(std::int64_t x) { return Value::int64(x); }

// Candidates cycling over `nodes` until there are `count`, so lists of any length repeat nodes.
NodeList cycled(const NodeList& nodes, std::size_t count) {
  // With four nodes and a count of 6 this gives nodes 0, 1, 2, 3, 0, 1. The node list must not be
  // empty unless count is 0, because the index is taken modulo its size.
  NodeList out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(nodes[i % nodes.size()]);
  return out;
}

// Own-map nodes of type P (n = 0..3, the odd ones also labelled X) and columnar nodes of type Q
// in a heap store (n = Int64 row, f = Float64 1.0 on row 1, s = "s{row}", id column 7 + row),
// the last of which keeps an inline id of 99; and one vacant slot.
class CandidateFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys in these tests are made with from_name, which is given no interner, so each name is
    // also registered with the graph's interner beforehand.
    ASSERT_TRUE(graph_.interner.get_or_intern("X"));
    for (std::int64_t i = 0; i < 4; ++i) {
      own_.push_back(dir_graph::testing::add_node(graph_, "P", filter_int(i), {{"n", filter_int(i)}}));
      if (i % 2 == 1) {
        ASSERT_TRUE(dir_graph::add_node_label(graph_, own_.back(), InternedKey::from_name("X")));
      }
    }
    for (const char* name : {"Q", "n", "f", "s"}) ASSERT_TRUE(graph_.interner.get_or_intern(name));
    auto store = std::make_shared<storage::ColumnStore>(
        *storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph_.interner));
    for (std::int64_t row = 0; row < 3; ++row) {
      store->push_id(filter_int(7 + row));
      store->push_title(Value::null());
      ASSERT_TRUE(store->push_row(std::vector<storage::KeyValue>{{InternedKey::from_name("n"), filter_int(row)},
                                                                 {InternedKey::from_name("f"), Value::float64(row)},
                                                                 {InternedKey::from_name("s"), Value::string("s" + std::to_string(row))}}));
    }
    graph_.backend.install_column_store(InternedKey::from_name("Q"), store);
    for (std::uint32_t row = 0; row < 3; ++row) {
      // Row 2 has two different ids, 9 in the id column and 99 in its record, so a test can tell
      // which source answered. Rows 0 and 1 have a null inline id, which leaves the column values
      // 7 and 8 as their ids.
      const Value inline_id = row == 2 ? filter_int(99) : Value::null();
      columnar_.push_back(*graph_.backend.add_node(
          NodeData{inline_id, Value::null(), InternedKey::from_name("Q"), storage::PropertyStorage(storage::PropertyStorage::Columnar{row})}));
    }
    // Adding a node and removing it at once yields an index that has no record behind it. Nothing
    // is added to the fixture's graph afterwards, so the slot stays vacant for the tests that put
    // it among their candidates.
    vacant_ = *graph_.backend.add_node(NodeData{filter_int(50), Value::null(), InternedKey::from_name("P"), {}});
    ASSERT_TRUE(graph_.backend.remove_node(vacant_));
  }
  // Runs the sequential path, as parallel is left unset. The returned result holds either the kept
  // nodes or an error, and comparing it directly with a NodeList fails if it is an error.
  NodeResult filter(const NodeList& candidates, const PropertyMatchers* properties,
                    std::vector<InternedKey> labels = {}) const {
    const PatternExecutor executor{.graph = graph_, .prebound = empty_bindings(), .params = kNoFilterParams};
    return executor.filter_node_candidates(candidates, properties, labels);
  }

  DirGraph graph_;
  // The index into own_ equals the node's n, and the index into columnar_ equals its row, so
  // expected lists can be read as values of n.
  NodeList own_, columnar_;
  std::uint32_t vacant_ = 0;
};

TEST_F(CandidateFilter, ParallelRunsGiveTheSequentialListAtEveryThreshold) {
  // Accepts n from 1 through 3 with both ends included, so 2 passes too. In the last case own_[2]
  // therefore passes the matcher, and it is the label X that drops it.
  const PropertyMatchers odd{{"n", m::Range{filter_int(1), true, filter_int(3), true}}};
  const PropertyMatchers row_one{{"n", m::Equals{filter_int(1)}}};
  const std::vector<InternedKey> x{InternedKey::from_name("X")};
  struct Case {
    const char* name;
    NodeList nodes;
    std::size_t count;
    const PropertyMatchers* properties;
    std::vector<InternedKey> labels;
    bool parallel;
  };
  // The switch point depends on the work per candidate: 5,000 for matchers that need the node's
  // own map, 20,000 when a column filter applies or there are no matchers. Each pair sits on both
  // sides of its limit. In the last case 6,000 candidates cycle over four slots, of which own_[1]
  // and own_[3] pass, so 3,000 are kept and the vacant slot is dropped.
  const Case cases[] = {
      {"no column filter, below", own_, 4'999, &odd, {}, false},
      {"no column filter, at the threshold", own_, 5'000, &odd, {}, true},
      {"a column filter, below", columnar_, 19'999, &row_one, {}, false},
      {"a column filter, at the threshold", columnar_, 20'000, &row_one, {}, true},
      {"labels only, below", own_, 19'999, nullptr, x, false},
      {"labels only, at the threshold", own_, 20'000, nullptr, x, true},
      {"matchers and labels with a vacant slot", NodeList{own_[1], vacant_, own_[3], own_[2]}, 6'000, &odd, x, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NodeList candidates = cycled(c.nodes, c.count);
    const PatternExecutor sequential{.graph = graph_, .prebound = empty_bindings(), .params = kNoFilterParams};
    const PatternExecutor parallel{.graph = graph_, .prebound = empty_bindings(), .params = kNoFilterParams, .parallel = true};
    // The executor without the flag must refuse at any length, otherwise the expected list below
    // would itself come from a parallel run.
    EXPECT_FALSE(sequential.filters_in_parallel(candidates, c.properties));
    EXPECT_EQ(parallel.filters_in_parallel(candidates, c.properties), c.parallel);
    const auto expected = sequential.filter_node_candidates(candidates, c.properties, c.labels);
    ASSERT_TRUE(expected);
    // A result that is neither empty nor the full list shows that the filter made decisions. Two
    // runs that both kept everything, or nothing, would agree without proving much.
    EXPECT_GT(expected->size(), 0u);
    EXPECT_LT(expected->size(), candidates.size());
    // Lists compare element by element, so this checks the order and the repeats as well as which
    // nodes are kept.
    EXPECT_EQ(parallel.filter_node_candidates(candidates, c.properties, c.labels), expected);
  }
}

TEST_F(CandidateFilter, ColumnFilterAnswersLikeTheGeneralTest) {
  struct Case {
    const char* name;
    PropertyMatchers properties;
    NodeList kept;
  };
  // Expected lists follow candidate order. In the case with two tests both must hold: row 2 has a
  // text starting with s but n = 2, which is not below 2, so rows 0 and 1 remain. The two cases on
  // ids 99 and 9 use row 2, where the inline id hides the column's 9.
  const Case cases[] = {
      {"Int64 1 matches the Float64 1.0 cell", {{"f", m::Equals{filter_int(1)}}}, {columnar_[1]}},
      {"a string test never matches an Int64 column", {{"n", m::StartsWith{""}}}, {}},
      {"a string test on a string column", {{"s", m::StartsWith{"s"}}, {"n", m::LessThan{filter_int(2)}}}, {columnar_[0], columnar_[1]}},
      {"a text equal to a string cell", {{"s", m::Equals{Value::string("s1")}}}, {columnar_[1]}},
      {"a one-item list text equals its inner text", {{"s", m::Equals{Value::string("[\"s2\"]")}}}, {columnar_[2]}},
      {"a text equal to no cell", {{"s", m::Equals{Value::string("s")}}}, {}},
      {"Int64 bounds on an Int64 column", {{"n", m::Range{filter_int(0), false, filter_int(2), true}}}, {columnar_[1], columnar_[2]}},
      {"Float64 bounds on an Int64 column", {{"n", m::GreaterThan{Value::float64(0.5)}}}, {columnar_[1], columnar_[2]}},
      {"the id column", {{"id", m::Equals{filter_int(8)}}}, {columnar_[1]}},
      {"an inline id is decided by the record, not the id column", {{"id", m::Equals{filter_int(99)}}}, {columnar_[2]}},
      {"the id column does not describe a node with an inline id", {{"id", m::Equals{filter_int(9)}}}, {}},
      {"a missing column", {{"gone", m::Equals{filter_int(1)}}}, {}},
      {"an empty map keeps every node with a record", {}, {columnar_[0], columnar_[1], columnar_[2], own_[0]}},
  };
  // Columnar nodes, a vacant slot and an own-map node are mixed, so one call has to handle them
  // all. own_[0] has n = 0 and neither f nor s, so a new case that tests only n and accepts 0 has
  // to list it as kept.
  const NodeList candidates{columnar_[0], vacant_, columnar_[1], columnar_[2], own_[0]};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter(candidates, &c.properties), c.kept);
  }
  // A null matcher pointer differs from the empty map in the last case above: the empty map still
  // demands a record and so drops the vacant slot.
  EXPECT_EQ(filter(candidates, nullptr), candidates) << "without matchers no record is read, a vacant slot stays";
}

TEST_F(CandidateFilter, RewrittenTextCellsAreComparedAsRewritten) {
  // The reference is held through the filter calls for one more write at the end, and each filter
  // has to see the cells as they stand at that moment.
  storage::ColumnStore& store = storage::make_private(*graph_.backend.column_store_mut(InternedKey::from_name("Q")));
  ASSERT_TRUE(store.set(0, InternedKey::from_name("s"), Value::string("t0")));        // same length: in place
  ASSERT_TRUE(store.set(1, InternedKey::from_name("s"), Value::string("a longer one")));  // out of place
  struct Case {
    const char* text;
    NodeList kept;
  };
  // The old texts s0 and s1 must keep nothing, which would go wrong if the filter still looked at
  // the replaced bytes. Row 2 is not written and serves as the control.
  const Case cases[] = {{"t0", {columnar_[0]}}, {"s0", {}}, {"a longer one", {columnar_[1]}}, {"s1", {}}, {"s2", {columnar_[2]}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PropertyMatchers equals{{"s", m::Equals{Value::string(c.text)}}};
    EXPECT_EQ(filter(columnar_, &equals), c.kept);
  }
  // Row 1 goes back from the longer text to its first value, so s1, which matched no node a moment
  // ago, has to match again.
  ASSERT_TRUE(store.set(1, InternedKey::from_name("s"), Value::string("s1")));
  const PropertyMatchers in_place_again{{"s", m::Equals{Value::string("s1")}}};
  EXPECT_EQ(filter(columnar_, &in_place_again), NodeList{columnar_[1]});
}

// Columnar nodes of type Q on rows 0..3 of a heap store (n = row, s = "s{row}", id column
// 7 + row), created in row order as a load creates them.
NodeList add_columnar_rows(DirGraph& graph) {
  // P is registered although no node here has that type, because the write cases later give a node
  // this type or add one of it. The checks are EXPECT since gtest's ASSERT macros return without a
  // value and cannot be used in a function that returns a list.
  for (const char* name : {"Q", "P", "n", "s"}) EXPECT_TRUE(graph.interner.get_or_intern(name));
  auto store = std::make_shared<storage::ColumnStore>(
      *storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph.interner));
  NodeList nodes;
  for (std::uint32_t row = 0; row < 4; ++row) {
    store->push_id(filter_int(7 + row));
    store->push_title(Value::null());
    EXPECT_TRUE(store->push_row(std::vector<storage::KeyValue>{{InternedKey::from_name("n"), filter_int(row)},
                                                               {InternedKey::from_name("s"), Value::string("s" + std::to_string(row))}}));
  }
  graph.backend.install_column_store(InternedKey::from_name("Q"), store);
  for (std::uint32_t row = 0; row < 4; ++row) {
    nodes.push_back(*graph.backend.add_node(
        NodeData{Value::null(), Value::null(), InternedKey::from_name("Q"), storage::PropertyStorage(storage::PropertyStorage::Columnar{row})}));
  }
  return nodes;
}

// A scan over a type's rows in order reads few records; what the filter keeps must follow
// every write to a record after a first filter ran, as the general test does.
TEST(CandidateFilterOverRows, FollowsWritesToTheRecords) {
  const PropertyMatchers by_text{{"s", m::Equals{Value::string("s3")}}};
  const PropertyMatchers by_id{{"id", m::Equals{filter_int(42)}}};
  const PropertyMatchers by_row{{"n", m::LessThan{filter_int(2)}}};
  const auto columnar_row = [](std::uint32_t row) { return storage::PropertyStorage(storage::PropertyStorage::Columnar{row}); };
  struct Case {
    const char* name;
    // Runs between the two filter calls on the same graph and executor, so an answer remembered
    // from the first call would show up as a wrong result.
    std::function<void(DirGraph&, std::uint32_t)> write;  // changes the node on row 1
    // Held by reference, so the matcher maps must outlive the table; they are declared ahead of it
    // for that reason.
    const PropertyMatchers& properties;
    std::vector<std::size_t> kept;  // rows of the nodes kept
    bool still_listed = false;       // among the node table's columnar slots
  };
  // Node 1 starts with n = 1, s1 and column id 8. Pointed at row 3 it reads s3, so the text test
  // keeps nodes 1 and 3. With inline id 42 the column's 8 no longer counts. As type P it has no
  // column store to read n from and drops out. Rewriting a cell leaves the record alone, which is
  // why only that case stays listed.
  const Case cases[] = {
      {"pointed at another row", [&](DirGraph& g, std::uint32_t n) { g.backend.node_weight_mut(n)->properties = columnar_row(3); },
       by_text, {1, 3}},
      {"given its own id", [](DirGraph& g, std::uint32_t n) { g.backend.node_weight_mut(n)->id = filter_int(42); }, by_id, {1}},
      {"given another type", [](DirGraph& g, std::uint32_t n) { g.backend.node_weight_mut(n)->node_type = InternedKey::from_name("P"); },
       by_row, {0}},
      {"removed", [](DirGraph& g, std::uint32_t n) { ASSERT_TRUE(g.backend.remove_node(n)); }, by_row, {0}},
      {"removed, its slot taken by a node that owns its map",
       [](DirGraph& g, std::uint32_t n) {
         ASSERT_TRUE(g.backend.remove_node(n));
         // Requires the new node to get the slot just freed. The same index then names a record
         // with its own map holding n = 1, which passes the test on n, so the node is kept again;
         // with a different index the case would not exercise reuse.
         ASSERT_EQ(dir_graph::testing::add_node(g, "P", filter_int(1), {{"n", filter_int(1)}}), n);
       },
       by_row, {0, 1}},
      {"a cell rewritten",
       [](DirGraph& g, std::uint32_t n) { ASSERT_TRUE(g.backend.set_node_property(n, InternedKey::from_name("s"), Value::string("s3"))); },
       by_text, {1, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph;
    const NodeList nodes = add_columnar_rows(graph);
    const PatternExecutor executor{.graph = graph, .prebound = empty_bindings(), .params = kNoFilterParams};
    // This first filter has to run before the write, to give the executor and the graph a chance
    // to retain something about the rows that the write then makes stale.
    ASSERT_EQ(executor.filter_node_candidates(nodes, &by_row, {}), (NodeList{nodes[0], nodes[1]}));
    c.write(graph, nodes[1]);
    const auto slots = graph.backend.node_table()->columnar_slots().slots_of(InternedKey::from_name("Q"));
    // The nodes were created in row order, so a still listed node 1 is found at position 1. The
    // size is tested first because the list may have shrunk.
    EXPECT_EQ(slots.size() > 1 && slots[1] == nodes[1], c.still_listed);
    NodeList expected;
    for (const std::size_t row : c.kept) expected.push_back(nodes[row]);
    const auto kept = executor.filter_node_candidates(nodes, &c.properties, {});
    EXPECT_EQ(kept, expected);
    const auto general = [&](const NodeList& candidates) {
      NodeList matching;
      for (const std::uint32_t n : candidates) {
        if (executor.node_matches_properties(n, c.properties)) matching.push_back(n);
      }
      return matching;
    };
    // The literal list pins the intended answer, and this second comparison ties it to the test of
    // single nodes, so a mistake shared by both paths still shows against the literal.
    EXPECT_EQ(kept, general(nodes));
    // A scan that starts at the written node expects a run of rows from that node's row on.
    const NodeList from_written(nodes.begin() + 1, nodes.end());
    EXPECT_EQ(executor.filter_node_candidates(from_written, &c.properties, {}), general(from_written))
        << "starting at the written node";
  }
}

// Writers that point records at their rows (a columnar rebuild, a rollback) list them among
// the node table's columnar slots again, and the filter then keeps what the general test keeps.
TEST(CandidateFilterOverRows, RebuiltAndRolledBackRecordsAreListedAgain) {
  const PropertyMatchers by_row{{"n", m::LessThan{filter_int(2)}}};
  // Copies the slots into a NodeList, so the result compares directly with the created nodes,
  // including their order.
  const auto listed = [](const DirGraph& graph) {
    const auto slots = graph.backend.node_table()->columnar_slots().slots_of(InternedKey::from_name("Q"));
    return NodeList(slots.begin(), slots.end());
  };
  const auto general = [&](const PatternExecutor& executor, const NodeList& nodes) {
    NodeList kept;
    for (const std::uint32_t n : nodes) {
      if (executor.node_matches_properties(n, by_row)) kept.push_back(n);
    }
    return kept;
  };
  {
    SCOPED_TRACE("rebuilt into columns");
    DirGraph graph;
    NodeList nodes;
    // These nodes start with their own maps and so are not columnar; the rebuild has to move them
    // into columns and list all five.
    for (std::int64_t i = 0; i < 5; ++i) nodes.push_back(dir_graph::testing::add_node(graph, "Q", filter_int(i), {{"n", filter_int(i)}}));
    ASSERT_TRUE(dir_graph::rebuild_column_stores(graph));
    EXPECT_EQ(listed(graph), nodes);
    const PatternExecutor executor{.graph = graph, .prebound = empty_bindings(), .params = kNoFilterParams};
    EXPECT_EQ(executor.filter_node_candidates(nodes, &by_row, {}), (NodeList{nodes[0], nodes[1]}));
    EXPECT_EQ(executor.filter_node_candidates(nodes, &by_row, {}), general(executor, nodes));
  }
  {
    SCOPED_TRACE("rolled back");
    DirGraph graph;
    const NodeList nodes = add_columnar_rows(graph);
    // The journal has to be in place before the record is handed out for change, or there would be
    // nothing to replay.
    graph.backend.install_undo_journal();
    graph.backend.node_weight_mut(nodes[1])->properties = storage::PropertyStorage(storage::PropertyStorage::Columnar{3});
    // Taking mutable access unlists the node, which shows that the equality after the replay is
    // the work of the replay and not simply the old state.
    EXPECT_NE(listed(graph), nodes) << "handed out for change";
    auto journal = graph.backend.take_undo_journal();
    ASSERT_TRUE(journal);
    // The journal is taken out of the backend and moved into the replay, so it is used once.
    storage::backend::replay_undo(graph.backend, std::move(*journal));
    EXPECT_EQ(listed(graph), nodes);
    const PatternExecutor executor{.graph = graph, .prebound = empty_bindings(), .params = kNoFilterParams};
    // Node 1 is kept only if its record is back on row 1, where n = 1; on row 3 it would read n =
    // 3 and be dropped.
    EXPECT_EQ(executor.filter_node_candidates(nodes, &by_row, {}), (NodeList{nodes[0], nodes[1]}));
    EXPECT_EQ(executor.filter_node_candidates(nodes, &by_row, {}), general(executor, nodes));
  }
}

// Columnar nodes of type Q on rows 0..rows-1, created in row order: n = row % 10 (null every
// 7th row), s = "s{row % 5}" (null every 11th row, ["s1"] every 13th) and m, a Mixed column of
// Int64 row % 6 on even rows and texts on odd ones.
NodeList add_long_columnar_run(DirGraph& graph, std::uint32_t rows) {
  for (const char* name : {"Q", "n", "s", "m"}) EXPECT_TRUE(graph.interner.get_or_intern(name));
  auto store = std::make_shared<storage::ColumnStore>(
      *storage::ColumnStore::create(std::make_shared<dir_graph::TypeSchema>(), {}, graph.interner));
  for (std::uint32_t row = 0; row < rows; ++row) {
    store->push_id(Value::null());
    store->push_title(Value::null());
    std::vector<storage::KeyValue> cells;
    // The null wins over the value: row 3 has no n, and neither has row 10. The text below works
    // the same way: row 26 is a multiple of 13 but also leaves 4 when divided by 11, so its s is
    // null.
    cells.push_back({InternedKey::from_name("n"), row % 7 == 3 ? Value::null() : filter_int(row % 10)});
    const std::string text = row % 13 == 0 ? "[\"s1\"]" : "s" + std::to_string(row % 5);
    cells.push_back({InternedKey::from_name("s"), row % 11 == 4 ? Value::null() : Value::string(text)});
    cells.push_back({InternedKey::from_name("m"), row % 2 == 0 ? filter_int(row % 6) : Value::string("odd")});
    EXPECT_TRUE(store->push_row(cells));
  }
  // Fails early if the column takes another form, since the matchers on m would then no longer
  // exercise the Mixed path.
  EXPECT_EQ(store->column(*store->schema()->slot_of(InternedKey::from_name("m")))->kind(),
            storage::column_store::ColumnKind::Mixed);
  graph.backend.install_column_store(InternedKey::from_name("Q"), store);
  NodeList nodes;
  for (std::uint32_t row = 0; row < rows; ++row) {
    nodes.push_back(*graph.backend.add_node(
        NodeData{Value::null(), Value::null(), InternedKey::from_name("Q"), storage::PropertyStorage(storage::PropertyStorage::Columnar{row})}));
  }
  return nodes;
}

// Runs of rows many blocks long are decided column by column, the cheapest test first: what
// they keep, in candidate order, must be what the general test keeps, through nulls, a Mixed
// column, removed rows, cells rewritten after a first filter, and candidates out of row order.
TEST(CandidateFilterOverRows, LongRunsAgreeWithTheGeneralTest) {
  DirGraph graph;
  const NodeList nodes = add_long_columnar_run(graph, 3000);
  // A row with the plain text s1 has n = 1 or 6, both outside the range from 2 up to but not
  // including 6. As loaded, a match must therefore come from a list text such as row 13, with n =
  // 3, so this pair also depends on ["s1"] being equal to s1.
  const PropertyMatchers range_and_text{{"n", m::Range{filter_int(2), true, filter_int(6), false}},
                                        {"s", m::Equals{Value::string("s1")}}};
  // On even rows m is 0, 2 or 4, so the bound of 3 admits just the 4 there. Row 4 has n = 4 and
  // passes both tests, while row 16 also has m = 4 but fails with n = 6.
  const PropertyMatchers mixed_and_range{{"m", m::GreaterOrEqual{filter_int(3)}}, {"n", m::LessThan{filter_int(5)}}};
  const PropertyMatchers text_only{{"s", m::Equals{Value::string("s3")}}};
  const PatternExecutor sequential{.graph = graph, .prebound = empty_bindings(), .params = kNoFilterParams};
  const PatternExecutor parallel{.graph = graph, .prebound = empty_bindings(), .params = kNoFilterParams, .parallel = true};
  const auto general = [&](const NodeList& candidates, const PropertyMatchers& properties) {
    NodeList kept;
    for (const std::uint32_t n : candidates) {
      if (sequential.node_matches_properties(n, properties)) kept.push_back(n);
    }
    return kept;
  };
  const NodeList reversed(nodes.rbegin(), nodes.rend());
  // Seven passes over the 3,000 nodes, which exceeds the 20,000 needed for parallel work with a
  // column filter. The rows jump back to 0 at each new pass, so the candidates are not one single
  // run.
  const NodeList repeated = cycled(nodes, 21'000);
  // Called once before and once after the writes with the same executors and candidate lists, so
  // the second call detects anything left over from the first.
  const auto check_all = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (const PropertyMatchers* properties : {&range_and_text, &mixed_and_range, &text_only}) {
      for (const NodeList* candidates : {&nodes, &reversed, &repeated}) {
        const NodeList expected = general(*candidates, *properties);
        // Keeps the comparison from passing with nothing kept; new matchers or data must leave at
        // least one match at both stages.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(sequential.filter_node_candidates(*candidates, properties, {}), expected);
      }
      EXPECT_TRUE(parallel.filters_in_parallel(repeated, properties));
      EXPECT_EQ(parallel.filter_node_candidates(repeated, properties, {}), general(repeated, *properties));
    }
  };
  check_all("as loaded");
  // Removes the first row, the last row and two neighbours in the middle. The candidate lists are
  // not updated, so they now contain vacant slots that the filter has to skip.
  for (const std::uint32_t row : {0u, 1500u, 1501u, 2999u}) ASSERT_TRUE(graph.backend.remove_node(nodes[row]));
  // Node 2051 already had the text s1 but n = 1, so changing n to 3 makes it a new match for the
  // range and text pair. The filter must pick it up although it was rejected before.
  ASSERT_TRUE(graph.backend.set_node_property(nodes[2051], InternedKey::from_name("n"), filter_int(3)));
  ASSERT_TRUE(graph.backend.set_node_property(nodes[2051], InternedKey::from_name("s"), Value::string("s1")));
  ASSERT_TRUE(graph.backend.set_node_property(nodes[2052], InternedKey::from_name("s"), Value::string("a longer text")));
  ASSERT_TRUE(graph.backend.set_node_property(nodes[2053], InternedKey::from_name("m"), Value::string("now a text")));
  check_all("after removals and rewrites");
}

TEST(Int64Interval, AgreesWithTheGeneralTestAtEveryEdge) {
  const std::int64_t values[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, 2, INT64_MAX - 1, INT64_MAX};
  // An exclusive bound at the end of the Int64 range cannot be turned into an inclusive one by
  // adding or subtracting 1 without overflow. Such matchers, and ranges like 2 to -1 or above 0 up
  // to 0, must still yield an interval, one that contains no value.
  const PropertyMatcher ordered[] = {
      m::GreaterThan{filter_int(0)},          m::GreaterThan{filter_int(INT64_MAX)},
      m::GreaterThan{filter_int(INT64_MIN)},  m::GreaterOrEqual{filter_int(INT64_MAX)},
      m::LessThan{filter_int(INT64_MIN)},     m::LessThan{filter_int(1)},
      m::LessOrEqual{filter_int(INT64_MIN)},  m::Range{filter_int(0), true, filter_int(2), false},
      m::Range{filter_int(0), false, filter_int(0), true},
      m::Range{filter_int(INT64_MAX), false, filter_int(INT64_MAX), true},
      m::Range{filter_int(2), true, filter_int(-1), true},
  };
  for (const PropertyMatcher& matcher : ordered) {
    const auto interval = int64_interval_of(matcher);
    ASSERT_TRUE(interval);
    for (const std::int64_t v : values) {
      SCOPED_TRACE(v);
      // The general comparison is the reference: above 0 up to 0 accepts nothing, while 0 up to
      // but not including 2 accepts 0 and 1.
      EXPECT_EQ(interval->contains(v), value_matches(kNoFilterParams, filter_int(v), matcher));
    }
  }
  // These must yield no interval: bounds that are Float64, null or text, a range with just one
  // Int64 end, and an equality even though its value is Int64.
  const PropertyMatcher general[] = {m::GreaterThan{Value::float64(0.5)}, m::LessThan{Value::null()},
                                     m::Range{filter_int(0), true, Value::string("9"), true}, m::Equals{filter_int(1)}};
  for (const PropertyMatcher& matcher : general) EXPECT_FALSE(int64_interval_of(matcher));
}

TEST_F(CandidateFilter, MemosHaveAColumnFilterOnlyWhenEveryMatcherReadsAColumn) {
  const InternedKey q = InternedKey::from_name("Q");
  const PropertyMatchers by_n{{"n", m::Equals{filter_int(1)}}, {"id", m::Equals{filter_int(7)}}};
  const auto memo = build_type_scan_memo(graph_, q, by_n);
  ASSERT_TRUE(memo);
  ASSERT_TRUE(memo->column_filter);
  ASSERT_EQ(memo->column_filter->checks.size(), 2u);
  EXPECT_TRUE(memo->column_filter->has_special);
  // The entry for id comes before the one for n, although the matchers above are written the other
  // way round.
  EXPECT_EQ(memo->entries[1].name, "n");

  // There are three outcomes to tell apart: no memo at all for a type name that was not interned,
  // a memo without a column filter, and a memo with one. The middle one still has its entries.
  const PropertyMatchers by_name{{"name", m::Equals{Value::string("x")}}};
  const auto named = build_type_scan_memo(graph_, q, by_name);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->entries.size(), 1u);
  EXPECT_FALSE(named->column_filter) << "name is never read from a column";
  EXPECT_FALSE(build_type_scan_memo(graph_, InternedKey::from_name("P"), by_n)->column_filter) << "no store";
  EXPECT_FALSE(build_type_scan_memo(graph_, InternedKey::from_name("Nameless"), by_n)) << "an unnamed type";

  storage::testing::OverflowColumnsFixture overflow;
  // One blob for each of the three rows in the store, built without adding any property. The
  // presence of overflow data is thus enough to rule out the column filter, for the same matchers
  // that had one above.
  for (int row = 0; row < 3; ++row) overflow.add_row(storage::testing::BlobBuilder().bytes());
  storage::make_private(*graph_.backend.column_store_mut(q))
      .set_overflow(storage::mapped::MmapOrVec<std::uint64_t>::from_vec(overflow.offsets),
                    storage::mapped::MmapBytes::from_vec(overflow.data));
  const auto with_overflow = build_type_scan_memo(graph_, q, by_n);
  ASSERT_TRUE(with_overflow);
  EXPECT_EQ(with_overflow->entries.size(), 2u);
  EXPECT_FALSE(with_overflow->column_filter) << "a store with overflow data";
}

TEST_F(CandidateFilter, DeadlineAndCancelStopBeforeTheFirstCandidate) {
  const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const std::atomic<bool> cancelled{true};
  // An empty map would keep each of these nodes, so an error can only come from the deadline. The
  // cancelled executor passes a null pointer instead, which covers the path without matchers.
  const PropertyMatchers any{};
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    const PatternExecutor late{.deadline = passed, .graph = graph_, .prebound = empty_bindings(), .params = kNoFilterParams,
                               .parallel = parallel};
    const PatternExecutor stopped{.graph = graph_, .prebound = empty_bindings(), .params = kNoFilterParams,
                                  .cancel = &cancelled, .parallel = parallel};
    // One candidate stays below both parallel limits and 20,000 reaches them, so with the flag set
    // the stop is checked on both paths.
    for (const std::size_t count : {std::size_t{1}, std::size_t{20'000}}) {
      EXPECT_EQ(late.filter_node_candidates(cycled(own_, count), &any, {}).error(), kNodeScanTimedOut);
      EXPECT_EQ(stopped.filter_node_candidates(cycled(own_, count), nullptr, {}).error(), "Query cancelled");
    }
    EXPECT_EQ(late.filter_node_candidates({}, &any, {}), NodeList{}) << "an empty list is never checked";
  }
}

TEST(CandidateFilterOnDisk, IsAlwaysSequential) {
  storage::testing::TempDir dir;
  DirGraph graph;
  auto disk = storage::disk::testing::new_graph(dir);
  ASSERT_TRUE(graph.interner.get_or_intern("Track"));
  ASSERT_TRUE(graph.interner.get_or_intern("n"));
  const auto nodes = storage::disk::testing::add_nodes(disk, graph.interner, "Track", 3);
  // The disk graph is moved into the backend, so the node indexes had to be collected before this
  // line and the local variable is not used after it.
  graph.backend = storage::backend::GraphBackend::recording(storage::backend::GraphBackend::disk(std::move(disk)), false, false);
  const PatternExecutor executor{.graph = graph, .prebound = empty_bindings(), .params = kNoFilterParams, .parallel = true};
  // Held until the end of the test, so the filter call runs within one open query.
  const auto guard = graph.backend.begin_query();
  const PropertyMatchers odd{{"n", m::Equals{filter_int(1)}}};
  // 30,000 is above both limits, so the refusal to run in parallel comes from the backend and not
  // from the length. One node in three has n = 1, which gives the 10,000 kept below.
  const NodeList candidates = cycled({nodes[0], nodes[1], nodes[2]}, 30'000);
  EXPECT_FALSE(executor.filters_in_parallel(candidates, &odd));
  EXPECT_FALSE(executor.filters_in_parallel(candidates, nullptr));
  const auto kept = executor.filter_node_candidates(candidates, &odd, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 10'000u);
  EXPECT_EQ(kept->front(), nodes[1]);
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
