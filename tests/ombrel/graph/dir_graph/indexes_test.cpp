/*
 * Tests the property, range, composite and unique indexes of a graph from declaration to lookup,
 * upkeep and rollback. Indexes are built from the stored nodes, queried through lookups that widen
 * a value into its equal look-alikes, and then changed along with node writes. Text renderings of
 * the index contents let a test compare states before and after a rollback, or a step-by-step
 * update with a full rebuild. Upkeep is a separate call after the write to the backend and needs
 * the value from before that write, so the helpers read the old value first.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/index_upkeep.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/dir_graph/write_planning.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using datatypes::Date;
using datatypes::Timestamp;
using testing::add_node;
using Nodes = std::vector<std::uint32_t>;
using Names = std::vector<std::string>;

Value i64(std::int64_t x) { return Value::int64(x); }

// Declarations the storage journaled.
std::vector<wal::MutationOp> journaled(const DirGraph& graph) {
  std::vector<wal::MutationOp> out;
  // std::get throws for any other storage, so a test calls record() on the graph before it asks
  // for the journal. Operations that are not declarations, such as node writes, are passed over.
  for (const auto& op : std::get<storage::recording::RecordingGraph>(graph.backend.storage()).ops) {
    if (const auto* decl = std::get_if<storage::recording::DeclarationOp>(&op)) out.push_back(*decl->op);
  }
  return out;
}

void record(DirGraph& graph) {
  // The present backend is moved into the recording one, so nodes it already holds stay in the
  // graph.
  graph.backend = storage::backend::GraphBackend::recording(std::move(graph.backend), true, false);
}

TEST(Indexes, EqualityIndexCountsKindsApart) {
  DirGraph g;
  add_node(g, "Track", i64(1), {{"year", i64(1)}});
  add_node(g, "Track", i64(2), {{"year", Value::float64(1.0)}});
  add_node(g, "Track", i64(3), {{"year", i64(1)}});
  add_node(g, "Track", i64(4));
  // Int64 1 and Float64 1.0 are two separate keys, and the node without a year adds none, so the
  // count is 2. Reading the list directly below shows nodes 0 and 2 without the look-alikes a
  // lookup would add.
  EXPECT_EQ(*create_index(g, "Track", "year"), 2u);
  EXPECT_EQ(*create_index(g, "Album", "year"), 0u) << "a type without nodes gives an empty index";
  EXPECT_TRUE(has_index(g, "Album", "year"));
  EXPECT_EQ(*lookup_by_index(g, "Album", "year", i64(1)), Nodes{});
  EXPECT_EQ(*g.property_indices.at({"Track", "year"}).get(i64(1)), (Nodes{0, 2}));
}

TEST(Indexes, CompositeIsStoredSortedAndIndexesPartialNodes) {
  DirGraph g;
  record(g);
  add_node(g, "T", i64(1), {{"a", i64(1)}, {"b", i64(2)}});
  add_node(g, "T", i64(2), {{"a", i64(1)}});
  add_node(g, "T", i64(3));
  // The properties are passed as b, a but stored as a, b, so either order names the same index.
  // Node 1 has just "a" and is filed under {1, null}.
  ASSERT_TRUE(declare_composite_index(g, "T", Names{"b", "a"}));
  EXPECT_TRUE(has_composite_index(g, "T", Names{"a", "b"}));
  const CompositeIndex& index = g.composite_indices.at({"T", {"a", "b"}});
  EXPECT_EQ(index.entries.iter().size(), 2u) << "a node with neither property is not indexed";
  EXPECT_EQ(*index.entries.get({i64(1), Value::null()}), Nodes{1});
  EXPECT_TRUE(*drop_composite_index(g, "T", Names{"b", "a"}));
  EXPECT_FALSE(*drop_composite_index(g, "T", Names{"b", "a"}));
  const auto ops = journaled(g);
  // One declaration and one drop are journaled; the second drop finds no index and adds no entry.
  // The journaled drop keeps the property order the caller used.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(std::get<wal::DeclareIndex>(ops[1]),
            (wal::DeclareIndex{"T", {"b", "a"}, wal::IndexDeclKind::Composite, false}));
}

TEST(Indexes, RangeIndexOrdersKeysAndDropsAreJournaled) {
  DirGraph g;
  record(g);
  add_node(g, "T", i64(1), {{"n", i64(3)}});
  add_node(g, "T", i64(2), {{"n", i64(1)}});
  ASSERT_TRUE(declare_range_index(g, "T", "n"));
  const auto all = range(g.range_indices.at({"T", "n"}), Unbounded{}, Unbounded{});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(*all[0].first, i64(1));
  ASSERT_TRUE(create_property_index_routed(g, "T", "n"));
  EXPECT_TRUE(*drop_index(g, "T", "n"));
  EXPECT_FALSE(*drop_index(g, "T", "n"));
  EXPECT_TRUE(*drop_range_index(g, "T", "n"));
  const auto ops = journaled(g);
  // The four entries are two declarations and two drops. The repeated drop_index in between
  // returned false and journaled nothing.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(std::get<wal::DeclareIndex>(ops[0]), (wal::DeclareIndex{"T", {"n"}, wal::IndexDeclKind::Range, true}));
  EXPECT_EQ(std::get<wal::DeclareIndex>(ops[2]), (wal::DeclareIndex{"T", {"n"}, wal::IndexDeclKind::Property, false}));
}

TEST(Indexes, UniqueBuildKeepsTheFirstNodeAndCountsDuplicates) {
  DirGraph g;
  add_node(g, "P", i64(1), {{"e", Value::string("x")}});
  add_node(g, "P", i64(2), {{"e", Value::string("x")}});
  // A null value claims nothing, so this node neither appears in the index nor counts as a
  // duplicate.
  add_node(g, "P", i64(3), {{"e", Value::null()}});
  const auto build = build_unique_index(g, "P", Names{"e"});
  ASSERT_TRUE(build);
  EXPECT_EQ(build->index.at({Value::string("x")}), 0u);
  EXPECT_EQ(build->duplicate_count, 1u);
  EXPECT_EQ(build->first_duplicate, (CompositeValue{Value::string("x")}));
}

// Many duplicates spread over the buckets: the first node of each value in type-index order
// keeps it, and the duplicate reported first is the earliest one in that order.
TEST(Indexes, UniqueBuildOverManyNodesFollowsTypeIndexOrder) {
  DirGraph g;
  for (std::int64_t i = 0; i < 200; ++i) add_node(g, "P", i64(i), {{"e", Value::string(fmt::format("v{}", i))}});
  for (std::int64_t i = 0; i < 60; ++i) {
    // The 60 extra nodes repeat v199, v196 and so on down to v22, each a different value already
    // held by an earlier node. Node 200 comes first in type order, so v199 is the first duplicate
    // although it has the highest number.
    add_node(g, "P", i64(200 + i), {{"e", Value::string(fmt::format("v{}", 199 - 3 * i))}});
  }
  const auto build = build_unique_index(g, "P", Names{"e"});
  ASSERT_TRUE(build);
  EXPECT_EQ(build->index.size(), 200u);
  for (std::uint32_t i = 0; i < 200; ++i) EXPECT_EQ(build->index.at({Value::string(fmt::format("v{}", i))}), i);
  EXPECT_EQ(build->duplicate_count, 60u);
  EXPECT_EQ(build->first_duplicate, (CompositeValue{Value::string("v199")}));
}

TEST(Indexes, IdAliasIndexReadsTheNodeId) {
  DirGraph g;
  (*g.id_field_aliases)["T"] = "code";
  // No "code" property is stored. The alias makes the index read the node id 7, and lookups by
  // "id" and by "code" both reach it.
  add_node(g, "T", i64(7));
  ASSERT_TRUE(create_index(g, "T", "code"));
  EXPECT_EQ(*lookup_by_index(g, "T", "id", i64(7)), Nodes{0});
  EXPECT_EQ(*lookup_by_index(g, "T", "code", i64(7)), Nodes{0});
}

TEST(Indexes, SecondaryLabelOnlyTypeIsRefused) {
  DirGraph g;
  const auto node = add_node(g, "Track", i64(1));
  const InternedKey label = *g.interner.get_or_intern("Live");
  ASSERT_TRUE(add_node_label(g, node, label));
  const auto refused = create_property_index_routed(g, "Live", "year");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "'Live' is a secondary label, not a node type: property indexes are keyed by primary type, so this index "
            "would never be consulted. MATCH (n:Live) already resolves through the secondary-label candidate index; "
            "create property indexes on the nodes' primary type instead.");
  // Track is now a secondary label on the second node, but it is still the primary type of the
  // first, and that is enough for the index to be accepted.
  ASSERT_TRUE(add_node_label(g, add_node(g, "Other", i64(2)), *g.interner.get_or_intern("Track")));
  EXPECT_TRUE(create_property_index_routed(g, "Track", "year")) << "a label that is also a node type";
}

TEST(Indexes, DeferredLoadAnswersNoneUntilTheFirstWriteRebuilds) {
  DirGraph g;
  add_node(g, "T", i64(1), {{"n", i64(5)}});
  // The loaded lists may be unsorted and hold repeats. Deferring sorts them and drops the second
  // {T, n}, and the composite {n, id} becomes {id, n}.
  g.property_index_keys = {{"T", "n"}, {"Gone", "x"}, {"T", "n"}};
  g.unique_constraint_keys = {{"T", {"n"}}};
  g.composite_index_keys = {{"T", {"n", "id"}}};
  defer_index_rebuild_from_keys(g);
  EXPECT_EQ(g.property_index_keys, (std::vector<TypeProperty>{{"Gone", "x"}, {"T", "n"}}));
  EXPECT_EQ(g.composite_index_keys, (std::vector<TypeProperties>{{"T", {"id", "n"}}}));
  // No value means that the index cannot answer yet, which differs from an empty list, the answer
  // that no node matches.
  EXPECT_FALSE(lookup_by_index(g, "T", "n", i64(5)).has_value());
  // While the rebuild is pending the index maps do not hold the loaded indexes, so taking the keys
  // from the maps here would lose the declarations on the next save.
  populate_index_keys(g);
  EXPECT_EQ(g.property_index_keys.size(), 2u) << "a save while pending writes the loaded lists";

  ASSERT_TRUE(create_range_index(g, "T", "n"));  // any index operation rebuilds first
  EXPECT_FALSE(g.index_rebuild_deferred);
  EXPECT_EQ(*lookup_by_index(g, "T", "n", i64(5)), Nodes{0});
  EXPECT_TRUE(has_index(g, "Gone", "x")) << "a vanished type rebuilds empty";
  // The rebuild covers the unique constraint as well: the one node of type T holds the one claim.
  EXPECT_EQ(g.unique_indices.at({"T", {"n"}}).size(), 1u);
  populate_index_keys(g);
  EXPECT_EQ(g.range_index_keys, (std::vector<TypeProperty>{{"T", "n"}}));
}

TEST(IndexLookups, EqualityKeysTable) {
  const auto keys = [](const Value& v) { return equality_keys(v); };
  // The value's own kind comes first, followed by the kinds that can compare equal to it. A
  // negative number has no UniqueId form, so -5 gives two keys where 5 gives three.
  EXPECT_EQ(*keys(i64(5)), (std::vector<Value>{i64(5), Value::float64(5), Value::unique_id(5)}));
  EXPECT_EQ(*keys(i64(-5)), (std::vector<Value>{i64(-5), Value::float64(-5)}));
  EXPECT_EQ(*keys(Value::unique_id(5)), (std::vector<Value>{Value::unique_id(5), i64(5), Value::float64(5)}));
  EXPECT_EQ(*keys(Value::float64(5.5)), (std::vector<Value>{Value::float64(5.5)}));
  // From 2^53 on a double can no longer tell neighbouring integers apart, so a short list of keys
  // cannot cover every equal value and the function declines. 2^53 - 1 is the last integer that is
  // expanded.
  EXPECT_FALSE(keys(i64(9007199254740992)).has_value());
  EXPECT_TRUE(keys(i64(9007199254740991)).has_value());
  EXPECT_FALSE(keys(Value::float64(-9007199254740992.0)).has_value());
  EXPECT_FALSE(keys(Value::float64(INFINITY)).has_value());
  // NaN and null equal nothing, so the list is there but empty; a lookup can then answer "no
  // nodes" instead of giving up.
  EXPECT_EQ(*keys(Value::float64(NAN)), std::vector<Value>{});
  EXPECT_EQ(*keys(Value::null()), std::vector<Value>{});
  // A string also matches its form as a one-element list in text. A string already in that form is
  // both wrapped once more and unwrapped.
  EXPECT_EQ(*keys(Value::string("ab")), (std::vector<Value>{Value::string("ab"), Value::string("[\"ab\"]")}));
  EXPECT_EQ(*keys(Value::string("[\"ab\"]")),
            (std::vector<Value>{Value::string("[\"ab\"]"), Value::string("[\"[\"ab\"]\"]"), Value::string("ab")}));
  const Date day = *Date::from_civil(2024, 3, 1);
  // A date equals the timestamp at its midnight and the reverse, but a timestamp one second later
  // matches nothing besides itself.
  EXPECT_EQ(*keys(Value::date_time(day)), (std::vector<Value>{Value::date_time(day), Value::timestamp({day, 0, 0})}));
  EXPECT_EQ(keys(Value::timestamp({day, 1, 0}))->size(), 1u) << "one second past midnight";
  EXPECT_EQ(keys(Value::timestamp({day, 0, 0}))->size(), 2u);
  EXPECT_FALSE(keys(Value::list({})).has_value());
  EXPECT_FALSE(keys(Value::point(1, 2)).has_value());
  EXPECT_EQ(keys(Value::boolean(true))->size(), 1u);
}

TEST(IndexLookups, ExpandedKeysFindEqualNodesOnce) {
  DirGraph g;
  add_node(g, "T", i64(1), {{"v", Value::float64(5.0)}, {"s", Value::string("[\"x\"]")}, {"name", i64(1)}});
  add_node(g, "T", i64(2), {{"v", Value::unique_id(5)}, {"s", Value::string("x")}});
  const Date day = *Date::from_civil(2024, 3, 1);
  add_node(g, "T", i64(3), {{"d", Value::timestamp({day, 0, 0})}});
  for (const char* p : {"v", "s", "d", "name"}) ASSERT_TRUE(create_index(g, "T", p));
  // Node 0 stores Float64 5.0 and node 1 UniqueId 5, so neither sits under Int64 5. Both are found
  // because the lookup probes all three forms, the Float64 before the UniqueId.
  EXPECT_EQ(*lookup_by_index(g, "T", "v", i64(5)), (Nodes{0, 1}));
  // Node 1 is planted under Int64 5 by hand. That key is probed first, so node 1 now leads the
  // answer, and its second appearance under UniqueId 5 must be dropped.
  g.property_indices.at({"T", "v"}).entry_or_default(i64(5)).push_back(1);
  EXPECT_EQ(*lookup_by_index(g, "T", "v", i64(5)), (Nodes{1, 0})) << "a node under two probed keys, once";
  g.property_indices.at({"T", "v"}).remove(i64(5));
  EXPECT_EQ(*lookup_by_index(g, "T", "v", Value::float64(5.5)), Nodes{});
  // The exact spelling is probed before the look-alike: "x" finds node 1 first, the bracketed form
  // finds node 0 first.
  EXPECT_EQ(*lookup_by_index(g, "T", "s", Value::string("x")), (Nodes{1, 0}));
  EXPECT_EQ(*lookup_by_index(g, "T", "s", Value::string("[\"x\"]")), (Nodes{0, 1}));
  EXPECT_EQ(*lookup_by_index(g, "T", "d", Value::date_time(day)), Nodes{2});
  EXPECT_EQ(*lookup_by_index(g, "T", "v", Value::null()), Nodes{});
  // The index on "name" was created above, yet the lookup gives no answer instead of an empty one,
  // so the caller must find the nodes another way.
  EXPECT_FALSE(lookup_by_index(g, "T", "name", i64(1)).has_value()) << "structural names are never served";
  EXPECT_FALSE(lookup_by_index(g, "T", "v", i64(9007199254740992)).has_value());
}

TEST(IndexLookups, CompositeCombinationsAreCappedAtSixtyFour) {
  DirGraph g;
  add_node(g, "T", i64(1), {{"a", i64(1)}, {"b", Value::float64(2)}, {"c", Value::unique_id(3)}, {"d", i64(4)}});
  ASSERT_TRUE(create_composite_index(g, "T", Names{"a", "b", "c"}));
  ASSERT_TRUE(create_composite_index(g, "T", Names{"a", "b", "c", "d"}));
  // Each small positive integer expands to three keys, so three properties make 27 combinations
  // and four make 81, which is over the limit of 64.
  const std::vector<Value> three{i64(1), i64(2), i64(3)};
  EXPECT_EQ(*lookup_by_composite_predicate(g, "T", Names{"a", "b", "c"}, three), Nodes{0}) << "27 combinations";
  // Names and values are reordered together; the lookup has to keep c with 3, a with 1 and b with
  // 2 when it sorts the names.
  EXPECT_EQ(*lookup_by_composite_predicate(g, "T", Names{"c", "a", "b"}, std::vector<Value>{i64(3), i64(1), i64(2)}),
            Nodes{0});
  EXPECT_FALSE(lookup_by_composite_predicate(g, "T", Names{"a", "b", "c", "d"},
                                             std::vector<Value>{i64(1), i64(2), i64(3), i64(4)})
                   .has_value())
      << "81 combinations";
  // An index on a, b and c does not serve a query on a and b alone; the set of properties has to
  // match.
  EXPECT_FALSE(lookup_by_composite_predicate(g, "T", Names{"a", "b"}, std::vector<Value>{i64(1), i64(2)}).has_value());
  // Null expands to no keys at all, which leaves zero combinations: an empty answer, not a
  // refusal.
  EXPECT_EQ(*lookup_by_composite_predicate(g, "T", Names{"a", "b", "c"},
                                           std::vector<Value>{i64(1), Value::null(), i64(3)}),
            Nodes{});
}

// Every list of every index, as comparable text.
std::string snapshot(const DirGraph& g) {
  std::string out;
  for (const auto& [key, index] : g.property_indices) {
    // The keys are sorted by their text so that iteration order does not matter, but each node
    // list keeps its own order. The rollback test relies on this to notice a node restored at the
    // wrong position.
    std::map<std::string, Nodes> sorted;
    for (const auto& [v, list] : index.iter()) sorted[datatypes::to_string(*v)] = *list;
    for (const auto& [v, list] : sorted) out += fmt::format("P {} {} {}\n", key.second, v, fmt::join(list, ","));
  }
  for (const auto& [key, index] : g.range_indices) {
    for (const auto& [v, list] : range(index, Unbounded{}, Unbounded{})) {
      out += fmt::format("R {} {} {}\n", key.second, datatypes::to_string(*v), fmt::join(*list, ","));
    }
  }
  for (const auto& [key, index] : g.composite_indices) {
    std::map<std::string, Nodes> sorted;
    for (const auto& [v, list] : index.entries.iter()) {
      std::vector<std::string> parts;
      for (const Value& x : *v) parts.push_back(datatypes::to_string(x));
      sorted[fmt::format("{}", fmt::join(parts, "|"))] = *list;
    }
    for (const auto& [v, list] : sorted) out += fmt::format("C {} {}\n", v, fmt::join(list, ","));
    std::map<std::uint32_t, std::size_t> keys;
    // The reverse map from node to composite key is part of the state too; a rollback that
    // restored the lists and not this map would make later evictions go wrong.
    for (const auto& [node, v] : index.node_keys.iter()) keys.emplace(*node, v->size());
    for (const auto& [node, size] : keys) out += fmt::format("K {} {}\n", node, size);
  }
  std::map<std::uint64_t, Nodes> labels;
  for (const auto& [k, list] : g.secondary_labels) labels.emplace(k.value, list);
  for (const auto& [k, list] : labels) out += fmt::format("L {} {}\n", k, fmt::join(list, ","));
  return out;
}

void set(DirGraph& g, std::uint32_t node, std::string_view property, Value value) {
  const InternedKey key = *g.interner.get_or_intern(property);
  // The old value must be read before the write, since the index update needs it to find the list
  // the node has to leave.
  const auto old = g.backend.get_node_property(node, key);
  ASSERT_TRUE(g.backend.set_node_property(node, key, value));
  update_property_indices_for_set(g, "T", node, property, old, value);
}

void remove(DirGraph& g, std::uint32_t node, std::string_view property) {
  const InternedKey key = *g.interner.get_or_intern(property);
  // The node must hold the property: the old value is dereferenced below to find the entry to take
  // away.
  const auto old = g.backend.get_node_property(node, key);
  ASSERT_TRUE(g.backend.remove_node_property(node, key));
  update_property_indices_for_remove(g, "T", node, property, *old);
}

TEST(IndexUpkeep, RollbackRestoresEveryListWithPositions) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "copied graph" : "sole graph");
    DirGraph g;
    for (std::int64_t i = 0; i < 4; ++i) add_node(g, "T", i64(i), {{"a", i64(i % 2)}, {"b", i64(i)}});
    ASSERT_TRUE(create_index(g, "T", "a"));
    ASSERT_TRUE(create_range_index(g, "T", "b"));
    ASSERT_TRUE(create_composite_index(g, "T", Names{"a", "b"}));
    ASSERT_TRUE(add_node_label(g, 1, *g.interner.get_or_intern("X")));
    const DirGraph source = testing::cloned(g);
    // The same steps run on the graph itself and on a copy of it. After the move `g` is not used
    // again.
    DirGraph work = shared ? testing::cloned(g) : std::move(g);
    const std::string before = snapshot(work);

    // The journal is installed after `before` was taken, so replaying it undoes exactly the writes
    // that follow.
    work.backend.install_undo_journal();
    const auto created = add_node(work, "T", i64(9), {{"a", i64(0)}});
    // add_node does not touch the property indexes, so the new node is entered by a separate call.
    // The list for a=0 is then {0, 2, 4}; when node 0 leaves it below, undo must bring node 0 back
    // to the front.
    update_property_indices_for_add(work, "T", created);
    set(work, 0, "a", i64(1));  // node 0 leaves the head of a=0's list
    set(work, 2, "b", i64(2));  // same value: moves to the end of its list
    // The composite entry of node 3 moves from {1, 3} to {1, null}, so this also covers undoing a
    // change of composite key.
    remove(work, 3, "b");
    remove(work, 1, "a");
    ASSERT_TRUE(add_node_label(work, 0, *work.interner.get_or_intern("X")));
    ASSERT_TRUE(add_node_label(work, 2, *work.interner.get_or_intern("Y")));
    ASSERT_NE(snapshot(work), before);

    auto journal = work.backend.take_undo_journal();
    ASSERT_TRUE(journal.has_value());
    // The new node's place in the type list is taken back by a direct call before the journal is
    // replayed.
    work.type_indices.undo_append("T", created);
    storage::backend::replay_undo(work.backend, std::move(*journal), &work);
    EXPECT_EQ(snapshot(work), before);
    EXPECT_EQ(snapshot(source), before) << "the source graph never changed";
  }
}

TEST(IndexUpkeep, TypeWithoutIndexesRecordsNothing) {
  DirGraph g;
  add_node(g, "T", i64(1));
  g.backend.install_undo_journal();
  update_property_indices_for_add(g, "T", 0);
  // Without an index on the type there is nothing to undo, so the update must leave no entries in
  // the journal.
  EXPECT_TRUE(g.backend.open_undo_journal()->entries.empty());
}

TEST(IndexUpkeep, AliasAndCanonicalIndexesMoveTogether) {
  DirGraph g;
  (*g.title_field_aliases)["T"] = "label_text";
  const auto node = add_node(g, "T", i64(1));
  g.backend.set_node_title(node, Value::string("old"));
  ASSERT_TRUE(create_index(g, "T", "label_text"));
  ASSERT_TRUE(create_index(g, "T", "title"));
  g.backend.set_node_title(node, Value::string("new"));
  // The update names just the alias, yet the index on "title" covers the same value and has to
  // move with it.
  update_property_indices_for_set(g, "T", node, "label_text", Value::string("old"), Value::string("new"));
  for (const char* p : {"label_text", "title"}) {
    const ValueIndex& index = g.property_indices.at({"T", p});
    EXPECT_EQ(index.get(Value::string("old")), nullptr) << p;
    EXPECT_EQ(*index.get(Value::string("new")), Nodes{node}) << p;
  }
}

}  // namespace
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::dir_graph {
namespace {

// Every index of type T with its lists as sorted node sets, so that a fold (which appends a
// moved node at the end of its new list) and a rebuild (which lists nodes in type order)
// compare alike.
std::string normalised(const DirGraph& g) {
  std::set<std::string> lines;
  for (const auto& [key, index] : g.property_indices) {
    // Collecting the nodes in a std::set drops their order, which is the one thing a fold and a
    // rebuild may differ in.
    for (const auto& [v, list] : index.iter()) {
      lines.insert(fmt::format("P {} {} {}", key.second, datatypes::to_string(*v),
                               fmt::join(std::set<std::uint32_t>(list->begin(), list->end()), ",")));
    }
  }
  for (const auto& [key, index] : g.range_indices) {
    for (const auto& [v, list] : range(index, Unbounded{}, Unbounded{})) {
      lines.insert(fmt::format("R {} {} {}", key.second, datatypes::to_string(*v),
                               fmt::join(std::set<std::uint32_t>(list->begin(), list->end()), ",")));
    }
  }
  for (const auto& [key, index] : g.composite_indices) {
    for (const auto& [v, list] : index.entries.iter()) {
      // Composite keys are read as exactly two values and unique keys below as one, which fits the
      // indexes rebuild_all makes.
      lines.insert(fmt::format("C {}|{} {}", datatypes::to_string((*v)[0]), datatypes::to_string((*v)[1]),
                               fmt::join(std::set<std::uint32_t>(list->begin(), list->end()), ",")));
    }
  }
  for (const auto& [key, index] : g.unique_indices) {
    for (const auto& [v, node] : index) lines.insert(fmt::format("U {} {}", datatypes::to_string(v[0]), node));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

void rebuild_all(DirGraph& g) {
  ASSERT_TRUE(create_index(g, "T", "genre"));
  ASSERT_TRUE(create_range_index(g, "T", "year"));
  ASSERT_TRUE(create_composite_index(g, "T", Names{"genre", "year"}));
  // The claims are put in the map directly, replacing those from the fold, so the second rebuild
  // starts from the stored data.
  g.unique_indices[{"T", {"code"}}] = build_unique_index(g, "T", Names{"code"})->index;
}

// Updates `count` nodes of 1000 and folds the changes entry by entry, as a bulk load's update
// folding does with the pre-images it took; then a rebuild from the data must agree.
void fold_matches_rebuild(std::uint32_t count) {
  DirGraph g;
  for (std::int64_t i = 0; i < 1000; ++i) {
    add_node(g, "T", i64(i),
             {{"genre", Value::string(fmt::format("g{}", i % 10))}, {"year", i64(1990 + i % 7)}, {"code", i64(i)}});
  }
  rebuild_all(g);
  const Names fields{"code", "genre", "year"};
  for (std::uint32_t k = 0; k < count; ++k) {
    // 37 and 1000 share no factor, so up to 1000 steps visit as many different nodes: 0, 37, 74
    // and onwards, with step 28 landing on 36.
    const std::uint32_t node = (k * 37) % 1000;
    std::vector<std::optional<Value>> before;
    // Values and unique claims are taken before any write to the node; afterwards the entries to
    // leave could no longer be worked out from the graph.
    for (const auto& name : fields) before.push_back(indexed_value(g, "T", name, node));
    const auto claims = stored_unique_claims(g, "T", node);
    // The row: a new genre, the same year for every third node, a new code for odd nodes.
    std::vector<std::optional<Value>> after{node % 2 == 1 ? std::optional(i64(5000 + node)) : before[0],
                                            Value::string(fmt::format("h{}", k % 3)),
                                            node % 3 == 0 ? before[2] : std::optional(i64(2020))};
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Unchanged fields are skipped. At k = 1, node 37 gets code 5037, genre h1 and year 2020; at
      // k = 3, node 111 keeps its year because 111 is divisible by 3. The new codes start above
      // 5000, clear of the stored 0 to 999.
      if (after[f] == before[f]) continue;
      const InternedKey key = *g.interner.get_or_intern(fields[f]);
      ASSERT_TRUE(g.backend.set_node_property(node, key, *after[f]));
      update_property_indices_for_set(g, "T", node, fields[f], before[f], *after[f]);
    }
    // Old claims are released before the new ones are entered. An even node keeps its code, so in
    // the reverse order the release would delete the claim just written.
    release_unique_claims(g, claims, node);
    for (const auto& claim : stored_unique_claims(g, "T", node)) {
      g.unique_indices.at({claim.node_type, claim.properties})[claim.values] = node;
    }
  }
  // The folded state has to be turned into text first, because rebuild_all overwrites the same
  // indexes.
  const std::string folded = normalised(g);
  rebuild_all(g);
  EXPECT_EQ(folded, normalised(g));
}

TEST(IndexUpkeep, FoldingUpdatesEntryByEntryMatchesARebuild) {
  fold_matches_rebuild(10);
  fold_matches_rebuild(300);
}

}  // namespace
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::dir_graph {
namespace {

TEST(Indexes, WriterAccessCompactsLayersNoOtherCopyHolds) {
  auto handle = std::make_shared<DirGraph>();
  add_node(*handle, "T", i64(1), {{"n", i64(1)}});
  ASSERT_TRUE(create_index(*handle, "T", "n"));
  auto reader = handle;  // a second holder: the writer gets a copy sharing the index layer
  // Two holders share the graph, so asking for write access makes `handle` point to a copy while
  // `reader` keeps the old one.
  DirGraph* writer = *make_dir_graph_mut_preserving_lineage(handle);
  writer->property_indices.at({"T", "n"}).entry_or_default(i64(2)).push_back(0);
  // The write could not go into the shared layer, so it landed in a second one on top.
  EXPECT_EQ(writer->property_indices.at({"T", "n"}).layer_count(), 2u);
  reader.reset();  // the old layer is now the writer's alone
  // With the reader gone no other graph holds the lower layer. Asking for write access again
  // merges the two layers, and the entry for key 2 must survive that.
  writer = *make_dir_graph_mut_preserving_lineage(handle);
  EXPECT_EQ(writer->property_indices.at({"T", "n"}).layer_count(), 1u);
  EXPECT_EQ(*writer->property_indices.at({"T", "n"}).get(i64(2)), Nodes{0});
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
