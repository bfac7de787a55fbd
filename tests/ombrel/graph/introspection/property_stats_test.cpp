/*
 * Checks the rows that compute_property_stats gives for a node type: their order, type names,
 * counts, value lists and samples, with and without sampling. Builder functions first make a graph
 * whose nodes hold their own property maps or sit in a column store. The tests then change that
 * graph if needed, compute the rows and compare them whole or by name. Many cases run the same
 * data through both layouts, because the reading path may differ while the rows must agree. The
 * last test goes one layer lower and feeds a typed column straight to PropAccum.
 */
#include "ombrel/graph/introspection/property_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "../storage/blob_builder.hpp"
#include "../storage/column_file_fixture.hpp"
#include "../storage/temp_dir.hpp"
#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/detail/prop_accum.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"

namespace ombrel::graph::introspection {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the enclosing
// namespace. Inside the unnamed namespace below it would not be found, and failed comparisons
// would not print readable rows.
void PrintTo(const PropertyStatInfo& row, std::ostream* out) {
  *out << fmt::format("{{{} {} non_null={} unique={} approximate={}", row.name, row.type_name, row.non_null, row.unique,
                      row.approximate);
  // The value list and the sample are optional and printed only when set, so a row without a list
  // can be told from one whose list is empty.
  if (row.values) {
    *out << " values=[";
    for (const auto& value : *row.values) *out << datatypes::debug_string(value) << " ";
    *out << "]";
  }
  if (row.sample) *out << " sample=" << datatypes::debug_string(*row.sample);
  *out << "}";
}

namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using storage::KeyValue;
using storage::PropertyStorage;
using Rows = std::vector<PropertyStatInfo>;
using Values = std::vector<Value>;
using NamedValues = std::vector<std::pair<std::string, Value>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Adds a node of `type` keeping its own property map, listed in the type index.
std::uint32_t add_own_map_node(DirGraph& graph, std::string_view type, Value id, const NamedValues& properties,
                               Value title = Value::null()) {
  // The key is computed from the name alone, so the name has to be interned as well or the
  // statistics could not turn the key back into text. EXPECT is used because the ASSERT macros
  // return without a value and do not compile in a function that returns one.
  EXPECT_TRUE(graph.interner.get_or_intern(type));
  storage::PropertyMap map;
  for (const auto& [name, value] : properties) {
    EXPECT_TRUE(graph.interner.get_or_intern(name));
    map.emplace(InternedKey::from_name(name), value);
  }
  auto node = graph.backend.add_node({std::move(id), std::move(title), InternedKey::from_name(type),
                                      PropertyStorage(std::move(map))});
  EXPECT_TRUE(node.has_value());
  // The statistics find the nodes of a type through this list, so a node added to the backend
  // alone would not be counted. If adding failed, the EXPECT above has recorded it and 0 only
  // stands in as the index.
  graph.type_indices.push_to_type(type, node.value_or(0));
  return node.value_or(0);
}

// The row that leads each result. It has one distinct value, the type's own name, and this holds
// even for n = 0; only non_null follows the number of nodes.
PropertyStatInfo type_row(std::string_view type, std::uint64_t n) {
  return {"type", "str", n, 1, false, Values{Value::string(type)}, std::nullopt};
}

// Returns a pointer into `rows`, so it is valid only while that vector lives and stays unchanged.
// A missing name gives nullptr, which some tests expect and others rule out before they
// dereference it.
const PropertyStatInfo* row_named(const Rows& rows, std::string_view name) {
  for (const auto& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

TEST(PropertyStats, EmptyAndUnknownTypes) {
  DirGraph graph;
  // Creates the type with an empty node list. This makes it known but without nodes, which has to
  // give three rows, while a name absent from the index has to give an error.
  graph.type_indices.entry_or_default("Empty");
  for (const bool sampled : {false, true}) {
    SCOPED_TRACE(sampled);
    const auto stats = compute_property_stats(graph, "Empty", sampled);
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(*stats, (Rows{type_row("Empty", 0),
                            {"title", "unknown", 0, 0, false, std::nullopt, std::nullopt},
                            {"id", "unknown", 0, 0, false, std::nullopt, std::nullopt}}));
    const auto unknown = compute_property_stats(graph, "Nope", sampled);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Node type 'Nope' not found");
  }
}

// Four tracks loaded in bulk: a NaN bpm and missing cells count as no value.
DataFrame four_tracks() {
  using Ints = std::vector<std::optional<std::int64_t>>;
  using Texts = std::vector<std::optional<std::string>>;
  // Tallied by hand: genre has 3 values and 2 distinct ones, since rock repeats; bpm has 2 of
  // each, as the NaN and the missing cell both drop out; plays has 3 values and 2 distinct ones,
  // since 3 repeats.
  DataFrame table;
  EXPECT_TRUE(table.add_column("id", ColumnType::Int64, Ints{1, 2, 3, 4}));
  EXPECT_TRUE(table.add_column("title", ColumnType::String, Texts{"b", "a", "c", "a"}));
  EXPECT_TRUE(table.add_column("genre", ColumnType::String, Texts{"rock", "jazz", std::nullopt, "rock"}));
  EXPECT_TRUE(table.add_column("bpm", ColumnType::Float64, std::vector<std::optional<double>>{120.5, kNaN, 90.0, {}}));
  EXPECT_TRUE(table.add_column("plays", ColumnType::Int64, Ints{3, std::nullopt, 3, 7}));
  EXPECT_TRUE(table.add_column("live", ColumnType::Boolean, std::vector<std::optional<bool>>{true, false, true, true}));
  return table;
}

// Loads the same table into three storages and compares whole rows, so order and type names count
// too. The type names here are those of the table's columns, such as Int64, where nodes with
// undeclared properties further down give int or str.
TEST(PropertyStats, LoadedTracksGiveTheSameRowsOnEveryStorage) {
  const storage::testing::TempDir dir;
  auto disk = DirGraph::new_disk(dir / "graph");
  ASSERT_TRUE(disk.has_value()) << disk.error();
  DirGraph memory;
  DirGraph mapped;
  mapped.backend = storage::backend::GraphBackend::mapped(storage::StableGraph());
  for (DirGraph* graph : {&memory, &mapped, &*disk}) {
    const auto loaded = mutation::add_nodes(*graph, four_tracks(), "Track", "id", "title", std::nullopt);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
  }
  // The clone is made after loading, so it has to report the rows of the graph it came from.
  auto forked = memory.clone();
  ASSERT_TRUE(forked.has_value());
  const Rows expected{
      type_row("Track", 4),
      {"title", "String", 4, 3, false, Values{Value::string("a"), Value::string("b"), Value::string("c")}, {}},
      {"id", "Int64", 4, 4, false, Values{Value::int64(1), Value::int64(2), Value::int64(3), Value::int64(4)}, {}},
      {"bpm", "Float64", 2, 2, false, Values{Value::float64(90.0), Value::float64(120.5)}, {}},
      {"genre", "String", 3, 2, false, Values{Value::string("jazz"), Value::string("rock")}, {}},
      {"live", "Boolean", 4, 2, false, Values{Value::boolean(false), Value::boolean(true)}, {}},
      {"plays", "Int64", 3, 2, false, Values{Value::int64(3), Value::int64(7)}, {}},
  };
  const std::pair<const char*, const DirGraph*> graphs[] = {
      {"memory", &memory}, {"mapped", &mapped}, {"disk", &*disk}, {"forked", &*forked}};
  for (const auto& [name, graph] : graphs) {
    SCOPED_TRACE(name);
    // Four nodes are fewer than the 200 that sampling reads, so both modes read everything and
    // share one expected result, with nothing marked approximate.
    for (const bool sampled : {false, true}) {
      const auto stats = compute_property_stats(*graph, "Track", sampled);
      ASSERT_TRUE(stats.has_value()) << stats.error();
      EXPECT_EQ(*stats, expected) << "sampled " << sampled;
    }
  }
}

// A type of n own-map nodes: id i, "every" = i % 3 on every node, "even" on even positions,
// "x" at position `x_at` only and "y" right after it.
DirGraph sampling_graph(std::size_t n, std::size_t x_at, std::size_t split = 0) {
  DirGraph graph;
  // Nodes go to whatever `target` points at: first `graph`, then the clone once position `split`
  // is reached. With split = 300 and n = 600, nodes 0 to 299 are added before the clone and 300 to
  // 599 only to the copy.
  DirGraph* target = &graph;
  std::optional<DirGraph> copy;
  for (std::size_t i = 0; i < n; ++i) {
    if (split > 0 && i == split) {  // the copy's type list gets a second level
      auto cloned = graph.clone();
      EXPECT_TRUE(cloned.has_value());
      copy.emplace(std::move(*cloned));
      target = &*copy;
    }
    NamedValues properties{{"every", Value::int64(static_cast<std::int64_t>(i % 3))}};
    if (i % 2 == 0) properties.emplace_back("even", Value::boolean(true));
    if (i == x_at) properties.emplace_back("x", Value::string("x"));
    if (i == x_at + 1) properties.emplace_back("y", Value::string("y"));
    add_own_map_node(*target, "T", Value::int64(static_cast<std::int64_t>(i)), properties);
  }
  // Both operands are lvalues, so without std::move the conditional would ask for a copy of the
  // whole graph.
  return copy ? std::move(*copy) : std::move(graph);
}

// Sampling reads 200 positions at a step of n / 200 rounded down, then multiplies the counts by n
// / 200 unrounded. For n = 600 the step is 3 and the last position read is 597. "x" sits exactly
// there and "y" one further, so reading one position too few loses "x" and, at step 1, reading one
// too many lists "y".
TEST(PropertyStats, SamplingReadsEvenlySpacedNodesAndScalesTheCounts) {
  struct Case {
    const char* name;
    std::size_t n;
    bool sampled;
    std::size_t x_at;      // the last position read when sampled
    std::size_t split;     // where the type's list starts its second level; 0 for one level
    std::uint64_t every;   // non_null of "every"
    std::uint64_t even;    // non_null of "even"
    std::uint64_t x;       // non_null of "x"
    bool y_listed;
    bool approximate;
  };
  const Case cases[] = {
      // 200 of 201 read, counts times the double nearest 1.005 (just below it).
      {"201 sampled", 201, true, 199, 0, 201, 100, 1, false, true},
      {"201 unsampled", 201, false, 199, 0, 201, 101, 1, true, false},
      // Counts times 1.5: the one x gives 1.5, rounded away from zero.
      {"300 sampled, step 1", 300, true, 199, 0, 300, 150, 2, false, true},
      {"200 sampled reads all", 200, true, 198, 0, 200, 100, 1, true, false},
      {"1000 sampled, step 5", 1000, true, 995, 0, 1000, 500, 5, false, true},
      {"600 sampled over two levels", 600, true, 597, 300, 600, 300, 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DirGraph graph = sampling_graph(c.n, c.x_at, c.split);
    // Makes sure that the split really produced a list of two levels. Otherwise the case would
    // pass while testing the same single list as the others.
    if (c.split > 0) {
      ASSERT_TRUE(std::holds_alternative<storage::TypeNodesRef::Levels>(graph.type_indices.get("T")->form()));
    }
    const auto stats = compute_property_stats(graph, "T", c.sampled);
    ASSERT_TRUE(stats.has_value()) << stats.error();
    ASSERT_NE(row_named(*stats, "every"), nullptr);
    EXPECT_EQ(row_named(*stats, "every")->non_null, c.every);
    // In the 201 case 100 even positions are read, and 100 times a factor just below 1.005 stays
    // under 100.5, so the result is 100 and not 101. The unsampled count is 101, as positions 0 to
    // 200 hold one more even number.
    EXPECT_EQ(row_named(*stats, "even")->non_null, c.even);
    ASSERT_NE(row_named(*stats, "x"), nullptr);
    EXPECT_EQ(row_named(*stats, "x")->non_null, c.x);
    EXPECT_EQ(row_named(*stats, "y") != nullptr, c.y_listed);
    EXPECT_EQ(stats->front(), type_row("T", c.n)) << "the type row counts every node";
    // Starts at 1 because the type row is exact in either mode. The other rows are approximate
    // when their counts were scaled, or when 16 distinct values were reached, as happens to "id"
    // even in an unsampled run.
    for (std::size_t i = 1; i < stats->size(); ++i) {
      const auto& row = (*stats)[i];
      EXPECT_EQ(row.approximate, c.approximate || row.unique == 16) << row.name;
    }
    EXPECT_EQ(row_named(*stats, "id")->non_null, c.n);
    EXPECT_EQ(row_named(*stats, "id")->sample, Value::int64(0)) << "the least of the 16 ids seen";
  }
}

// A type of 150 nodes is read whole even when sampling is asked for, yet the sampled mode still
// starts from the schema's keys. The test separates the two effects: exact counts on one side, an
// additional row for an unused key on the other.
TEST(PropertyStats, SampledSmallTypeListsSchemaKeysNoNodeCarries) {
  DirGraph graph = sampling_graph(150, 10);
  // "ghost" is interned but given to no node, so the schema is the one place that can bring it
  // into the result. Without a known name its key would be left out.
  ASSERT_TRUE(graph.interner.get_or_intern("ghost"));
  const std::vector<InternedKey> keys{InternedKey::from_name("every"), InternedKey::from_name("ghost")};
  (*graph.type_schemas)["T"] = std::make_shared<dir_graph::TypeSchema>(*dir_graph::TypeSchema::from_keys(keys));
  const auto sampled = compute_property_stats(graph, "T", true);
  ASSERT_TRUE(sampled.has_value());
  ASSERT_NE(row_named(*sampled, "ghost"), nullptr);
  EXPECT_EQ(*row_named(*sampled, "ghost"), (PropertyStatInfo{"ghost", "unknown", 0, 0, false, {}, {}}));
  EXPECT_EQ(row_named(*sampled, "every")->non_null, 150u) << "all 150 read, scaled by 1";
  EXPECT_FALSE(row_named(*sampled, "every")->approximate);
  const auto unsampled = compute_property_stats(graph, "T", false);
  EXPECT_EQ(row_named(*unsampled, "ghost"), nullptr) << "only sampling lists the schema's keys up front";
}

// Values of "p", one per node, on own-map nodes or (columnar) the same nodes moved into a
// column store; the other nodes carry no "p".
DirGraph distinct_graph(const Values& values, bool columnar, const dir_graph::PropertyTypes& declared = {}) {
  DirGraph graph;
  // Two nodes more than there are values, so "p" is missing on some nodes in each case. Its
  // non_null must then differ from the node count, and a count of nodes cannot pass for a count of
  // values.
  for (std::size_t i = 0; i < values.size() + 2; ++i) {
    NamedValues properties{{"q", Value::int64(1)}};
    if (i < values.size()) properties.emplace_back("p", values[i]);
    add_own_map_node(graph, "T", Value::int64(static_cast<std::int64_t>(i)), properties);
  }
  // The declared types are set before the rebuild, because the rebuild chooses the column types
  // from them.
  if (!declared.empty()) (*graph.node_type_metadata)["T"] = declared;
  if (columnar) {
    EXPECT_TRUE(dir_graph::rebuild_column_stores(graph));
  }
  return graph;
}

Values int_values(std::initializer_list<std::int64_t> ints) {
  Values out;
  for (const std::int64_t i : ints) out.push_back(Value::int64(i));
  return out;
}

// At most 16 distinct values are kept. Up to 15 the row lists them all, sorted, and is exact; at
// 16 the list gives way to a sample, the least value kept, and the row becomes approximate, since
// a full set cannot tell 16 from more.
TEST(PropertyStats, DistinctValuesTypesAndDeclarations) {
  struct Case {
    const char* name;
    Values values;
    dir_graph::PropertyTypes declared;
    PropertyStatInfo expected;
  };
  const Values fifteen = int_values({9, 3, 14, 0, 7, 1, 12, 5, 2, 11, 4, 13, 6, 10, 8});
  // Fifteen values and then 0 as the sixteenth. It still fits into the set, so the sample has to
  // be 0 even though it is read last.
  Values sixteen = int_values({9, 3, 14, 7, 1, 12, 5, 2, 11, 4, 13, 6, 10, 8, 15});
  sixteen.push_back(Value::int64(0));  // the least comes last
  Values seventeen = sixteen;
  // With 99 in front, the set is full after 15, the value just before 0. The 0 comes seventeenth:
  // it raises non_null to 17 but is not kept, so the sample is 1.
  seventeen.insert(seventeen.begin(), Value::int64(99));  // fills the set before the least
  Values sorted_fifteen = int_values({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  // Distinctness goes by type as well as number, so Int64 1 and Float64 1.0 are two values. NaN
  // counts as absent and leaves the type name to the values that remain. Strings sort by bytes,
  // which puts "B" before "a". A declared type replaces the name but leaves the values as they are
  // stored.
  const Case cases[] = {
      {"15 distinct", fifteen, {}, {"p", "int", 15, 15, false, sorted_fifteen, {}}},
      {"16 distinct", sixteen, {}, {"p", "int", 16, 16, true, {}, Value::int64(0)}},
      {"17 values keep the first 16", seventeen, {}, {"p", "int", 17, 16, true, {}, Value::int64(1)}},
      {"repeats", int_values({4, 4, 4, 2}), {}, {"p", "int", 4, 2, false, int_values({2, 4}), {}}},
      {"Int64 1 and Float64 1.0", {Value::int64(1), Value::float64(1.0)}, {},
       {"p", "int", 2, 2, false, Values{Value::int64(1), Value::float64(1.0)}, {}}},
      {"NaN everywhere", {Value::float64(kNaN), Value::float64(kNaN)}, {}, {"p", "unknown", 0, 0, false, {}, {}}},
      {"NaN beside a float", {Value::float64(kNaN), Value::float64(2.5)}, {},
       {"p", "float", 1, 1, false, Values{Value::float64(2.5)}, {}}},
      {"strings", {Value::string("b"), Value::string("B"), Value::string("a")}, {},
       {"p", "str", 3, 3, false, Values{Value::string("B"), Value::string("a"), Value::string("b")}, {}}},
      {"declared type wins", int_values({1, 2}), {{"p", "String"}},
       {"p", "String", 2, 2, false, int_values({1, 2}), {}}},
      {"declared empty type stays", int_values({1}), {{"p", ""}}, {"p", "", 1, 1, false, int_values({1}), {}}},
  };
  for (const Case& c : cases) {
    // Each case runs on nodes with their own maps and on the same nodes moved to a column store,
    // with a single expected row for both.
    for (const bool columnar : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, columnar ? "column store" : "own maps"));
      const DirGraph graph = distinct_graph(c.values, columnar, c.declared);
      const auto stats = compute_property_stats(graph, "T", false);
      ASSERT_TRUE(stats.has_value());
      ASSERT_NE(row_named(*stats, "p"), nullptr);
      EXPECT_EQ(*row_named(*stats, "p"), c.expected);
      EXPECT_EQ((*stats)[1].name, "title");
      EXPECT_EQ((*stats)[2].name, "id");
    }
  }
}

TEST(PropertyStats, OtherNamesFollowTitleAndIdInByteOrder) {
  DirGraph graph;
  add_own_map_node(graph, "T", Value::string("k"), {{"b", Value::int64(1)}, {"B", Value::int64(1)}, {"_", Value::int64(1)},
                                                   {"aa", Value::int64(1)}, {"a", Value::int64(1)}},
                   Value::string("name"));
  const auto stats = compute_property_stats(graph, "T", false);
  ASSERT_TRUE(stats.has_value());
  std::vector<std::string> names;
  for (const auto& row : *stats) names.push_back(row.name);
  // Title and id keep fixed places after the type row and do not take part in the sorting. The
  // rest is ordered by byte: "B" is 0x42, "_" is 0x5F and "a" is 0x61, with "a" before "aa"
  // because a prefix comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"type", "title", "id", "B", "_", "a", "aa", "b"}));
  EXPECT_EQ((*stats)[1], (PropertyStatInfo{"title", "str", 1, 1, false, Values{Value::string("name")}, {}}));
}

TEST(PropertyStats, KeysTheInternerCannotNameAreLeftOut) {
  DirGraph graph;
  for (const char* name : {"T", "known"}) ASSERT_TRUE(graph.interner.get_or_intern(name));
  // The second key is built from a raw number and its name is never interned, so no name can be
  // found for it. The node stores its value all the same.
  storage::PropertyMap map{{InternedKey::from_name("known"), Value::int64(1)}, {InternedKey{12345}, Value::int64(2)}};
  const auto node = graph.backend.add_node(
      {Value::int64(1), Value::null(), InternedKey::from_name("T"), PropertyStorage(std::move(map))});
  ASSERT_TRUE(node.has_value());
  graph.type_indices.push_to_type("T", *node);
  const auto stats = compute_property_stats(graph, "T", false);
  ASSERT_TRUE(stats.has_value());
  // Type, title, id and "known" make four rows. The title has its row although this node's title
  // is Null, while the unnamed key adds none.
  ASSERT_EQ(stats->size(), 4u);
  EXPECT_EQ(stats->back().name, "known");
}

// 500 nodes: "n" = i % 40 (Int64), "f" = i / 4.0 with NaN on every 7th, "s" = "s{i % 20}",
// "flag" on even nodes, "mixed" alternating Int64 and String, "nothing" always Null.
NamedValues path_properties(std::size_t i) {
  // Node 0 already covers the awkward cases: its "f" is NaN, its "mixed" is an Int64 and its
  // "nothing" is a stored Null.
  NamedValues properties{{"n", Value::int64(static_cast<std::int64_t>(i % 40))},
                         {"f", Value::float64(i % 7 == 0 ? kNaN : static_cast<double>(i) / 4.0)},
                         {"s", Value::string(fmt::format("s{}", i % 20))},
                         {"mixed", i % 2 == 0 ? Value::int64(1) : Value::string("one")},
                         {"nothing", Value::null()}};
  // Odd nodes lack the key altogether, unlike "nothing", which is present and Null. The values
  // alternate along the even nodes: true at 0, false at 2, true at 4.
  if (i % 2 == 0) properties.emplace_back("flag", Value::boolean(i % 4 == 0));
  return properties;
}

// The 500 nodes, titled "t{i % 30}", in a column store (its columns typed as `declared` says,
// mixed otherwise); with `own_first`, the first node's record keeps its own id, title and
// property map instead of pointing at its row.
DirGraph path_graph(bool own_first, const dir_graph::PropertyTypes& declared = {}) {
  constexpr std::size_t kNodes = 500;
  DirGraph graph;
  std::vector<std::uint32_t> nodes;
  const auto title = [](std::size_t i) { return Value::string(fmt::format("t{}", i % 30)); };
  for (std::size_t i = 0; i < kNodes; ++i) {
    nodes.push_back(
        add_own_map_node(graph, "T", Value::int64(static_cast<std::int64_t>(i)), path_properties(i), title(i)));
  }
  if (!declared.empty()) (*graph.node_type_metadata)["T"] = declared;
  // Moves the properties, ids and titles of all the nodes into the store, with one row per node in
  // node order. Tests below rely on row i belonging to node i.
  EXPECT_TRUE(dir_graph::rebuild_column_stores(graph));
  // One record that does not point at its row is enough to have the whole type read node by node.
  // Since the contents stay the same, the two graphs differ only in the path taken.
  if (own_first) {
    storage::PropertyMap map;
    for (const auto& [name, value] : path_properties(0)) map.emplace(InternedKey::from_name(name), value);
    dir_graph::NodeData* record = graph.backend.node_weight_mut(nodes.front());
    EXPECT_NE(record, nullptr);
    // The id and title are given back along with the map, so that this record holds all its data
    // itself and the expected counts do not change.
    record->id = Value::int64(0);
    record->title = title(0);
    record->properties = PropertyStorage(std::move(map));
  }
  return graph;
}

TEST(PropertyStats, ColumnAndNodePathsAgreeButForAllNullKeys) {
  const DirGraph columnar = path_graph(false);
  const DirGraph own_first = path_graph(true);
  for (const bool sampled : {false, true}) {
    SCOPED_TRACE(sampled);
    const auto by_column = compute_property_stats(columnar, "T", sampled);
    const auto by_node = compute_property_stats(own_first, "T", sampled);
    ASSERT_TRUE(by_column.has_value());
    ASSERT_TRUE(by_node.has_value());
    ASSERT_NE(row_named(*by_node, "nothing"), nullptr) << "the node path lists a key that holds only Null";
    // The row holds no values, but its approximate flag still follows the mode, because 500 nodes
    // are more than a sample reads.
    EXPECT_EQ(*row_named(*by_node, "nothing"), (PropertyStatInfo{"nothing", "unknown", 0, 0, sampled, {}, {}}));
    EXPECT_EQ(row_named(*by_column, "nothing") != nullptr, sampled)
        << "the column path lists it only as a schema key of a sampled type";
    Rows column_rows = *by_column;
    Rows node_rows = *by_node;
    // "nothing" is the one key on which the paths may differ, and it was checked above. With it
    // removed, all the other rows have to be equal, their order included.
    for (Rows* rows : {&column_rows, &node_rows}) std::erase_if(*rows, [](const auto& row) { return row.name == "nothing"; });
    EXPECT_EQ(column_rows, node_rows);
    if (!sampled) {
      // The multiples of 7 from 0 to 497 are 72 nodes, which leaves 428 of 500. Node 0 is NaN, so
      // the least value comes from node 1: 1 / 4.0 = 0.25.
      EXPECT_EQ(*row_named(*by_column, "f"), (PropertyStatInfo{"f", "float", 428, 16, true, {}, Value::float64(0.25)}));
      EXPECT_EQ(*row_named(*by_column, "flag"),
                (PropertyStatInfo{"flag", "bool", 250, 2, false, Values{Value::boolean(false), Value::boolean(true)}, {}}));
      EXPECT_EQ(row_named(*by_column, "n")->non_null, 500u);
      EXPECT_EQ(*row_named(*by_column, "title"), (PropertyStatInfo{"title", "str", 500, 16, true, {}, Value::string("t0")}));
      EXPECT_EQ(*row_named(*by_column, "id"), (PropertyStatInfo{"id", "int", 500, 16, true, {}, Value::int64(0)}));
      EXPECT_EQ(*row_named(*by_column, "mixed"),
                (PropertyStatInfo{"mixed", "int", 500, 2, false, Values{Value::int64(1), Value::string("one")}, {}}));
    }
  }
}

// Writes after the build: cells made null, a title and an id given to nodes, a node removed.
// The column path (which skips the null flags of a typed column that never held a null) must
// count what the node path counts.
TEST(PropertyStats, WritesAfterTheBuildAreCountedOnBothPaths) {
  const dir_graph::PropertyTypes typed{{"n", "Int64"}, {"f", "Float64"}, {"s", "String"}, {"flag", "Boolean"}};
  // Makes the same writes on either layout, so that any difference in the rows comes from the
  // reading path and not from the data.
  const auto changed = [&](bool own_first) {
    DirGraph graph = path_graph(own_first, typed);
    const auto* store = graph.backend.column_store(InternedKey::from_name("T"));
    // The column must not have held a null before the write below. This is what makes the test
    // cover a column whose null flags could be skipped after the build but matter after the write.
    EXPECT_FALSE(store->column(*store->schema()->slot_of(InternedKey::from_name("n")))->may_hold_nulls());
    // A copy of the list, because the type's own list is changed further down while these indices
    // are still in use.
    const std::vector<std::uint32_t> nodes = graph.type_indices.get("T")->to_vec();
    EXPECT_TRUE(graph.backend.set_node_property(nodes[3], InternedKey::from_name("n"), Value::null()));
    EXPECT_TRUE(graph.backend.set_node_property(nodes[6], InternedKey::from_name("s"), Value::null()));
    graph.backend.set_node_title(nodes[4], Value::string("retitled"));
    graph.backend.node_weight_mut(nodes[5])->id = Value::int64(-5);
    // The backend and the type list are separate, so the removal is told to each of them, just as
    // adding a node takes two calls.
    EXPECT_TRUE(graph.backend.remove_node(nodes[7]));
    graph.type_indices.undo_append("T", nodes[7]);
    return graph;
  };
  const DirGraph columnar = changed(false);
  const DirGraph own_first = changed(true);
  for (const bool sampled : {false, true}) {
    SCOPED_TRACE(sampled);
    Rows by_column = *compute_property_stats(columnar, "T", sampled);
    Rows by_node = *compute_property_stats(own_first, "T", sampled);
    for (Rows* rows : {&by_column, &by_node}) std::erase_if(*rows, [](const auto& row) { return row.name == "nothing"; });
    EXPECT_EQ(by_column, by_node);
  }
  const Rows rows = *compute_property_stats(columnar, "T", false);
  // "n" loses node 3, now Null, and node 7, now removed: 500 - 2 = 498. "s" loses nodes 6 and 7 in
  // the same way. Title and id lose only node 7, since nodes 4 and 5 were given other values and
  // not Null.
  EXPECT_EQ(row_named(rows, "n")->non_null, 498u);
  EXPECT_EQ(row_named(rows, "s")->non_null, 498u);
  EXPECT_EQ(row_named(rows, "title")->non_null, 499u);
  EXPECT_EQ(row_named(rows, "id")->non_null, 499u);
}

TEST(PropertyStats, RemovedRowsOfAColumnStoreAreNotCounted) {
  DirGraph graph = path_graph(false);
  storage::SharedColumnStore* store = graph.backend.column_store_mut(InternedKey::from_name("T"));
  ASSERT_NE(store, nullptr);
  // Marks the row as removed in the store alone; node 0 stays in the type list. Row 0 holds both
  // "n" and "flag", as 0 is even, so each count drops by one: 500 to 499 and 250 to 249.
  storage::make_private(*store).set_row_removed(0, true);
  const auto stats = compute_property_stats(graph, "T", false);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(row_named(*stats, "n")->non_null, 499u);
  EXPECT_EQ(row_named(*stats, "flag")->non_null, 249u);
}

TEST(PropertyStats, RowsOutOfStoreOrderCountAsRowsInOrder) {
  const DirGraph in_order = path_graph(false);
  DirGraph reversed = path_graph(false);
  std::vector<std::uint32_t> nodes = reversed.type_indices.get("T")->to_vec();
  std::ranges::reverse(nodes);
  // The list now starts 498, 499, 497, so the rows form no run in either direction and have to be
  // read as a list. It still begins with an even node, whose "mixed" value is an Int64.
  std::swap(nodes[0], nodes[1]);  // no run backwards either
  reversed.type_indices.entry_or_default("T") = std::move(nodes);
  DirGraph removed = path_graph(false);
  storage::make_private(*removed.backend.column_store_mut(InternedKey::from_name("T"))).set_row_removed(499, true);
  // Which values a row of 16 distinct ones samples depends on the order the nodes are read in.
  const auto order_free = [](const DirGraph& graph) {
    Rows rows = *compute_property_stats(graph, "T", false);
    // For example, "n" keeps 0 to 15 when read forwards, with 0 as the sample. The changed order
    // starts at 498 % 40 = 18 and keeps 4 to 19, with 4 as the sample. Counts and complete value
    // lists do not depend on the order.
    for (PropertyStatInfo& row : rows) row.sample.reset();
    return rows;
  };
  const Rows expected = order_free(in_order);
  EXPECT_EQ(order_free(reversed), expected);
  const Rows without_last = order_free(removed);
  ASSERT_EQ(without_last.size(), expected.size());
  EXPECT_EQ(row_named(without_last, "n")->non_null, 499u);
  EXPECT_EQ(row_named(without_last, "flag")->non_null, 250u) << "the removed last row holds no flag";
  EXPECT_EQ(row_named(without_last, "title")->non_null, 500u) << "titles and ids are read for every node";
}

// 300 nodes in a column store: "b" Null on every third node, false before node 200 and true
// from there on; "x" NaN on every fifth node, else i % 17.
DirGraph boolean_and_float_graph() {
  DirGraph graph;
  for (std::size_t i = 0; i < 300; ++i) {
    // The multiples of 3 are 100 of the 300 nodes, which leaves 200 Booleans. Read forwards, true
    // first appears at node 200, so the second distinct value turns up late and both stages of the
    // counting get many cells.
    const Value b = i % 3 == 0 ? Value::null() : Value::boolean(i >= 200);
    // The multiples of 5 are 60 nodes, which leaves 240 numbers. Read forwards, the sixteenth
    // distinct value is the 10 at node 27, so nearly all the cells come after the set is full and
    // must still be counted.
    const Value x = Value::float64(i % 5 == 0 ? kNaN : static_cast<double>(i % 17));
    add_own_map_node(graph, "B", Value::int64(static_cast<std::int64_t>(i)), {{"b", b}, {"x", x}});
  }
  EXPECT_TRUE(dir_graph::rebuild_column_stores(graph));
  return graph;
}

// Counting by flags once both Booleans are known, and tallying floats past the distinct
// values, must count what value by value would: in a run of rows and in a list of them.
TEST(PropertyStats, BooleanAndFloatTailsCountEveryStoredCell) {
  struct Case {
    const char* name;
    bool reversed;
    std::vector<std::uint32_t> removed;
    std::uint64_t booleans;
    std::uint64_t numbers;
  };
  // Rows 250 and 251 both hold a Boolean, as neither is a multiple of 3, so 200 becomes 198. Row
  // 250 is NaN in "x" and was not counted anyway, so only row 251 lowers the numbers, from 240 to
  // 239.
  const Case cases[] = {
      {"run", false, {}, 200, 240},
      {"list", true, {}, 200, 240},
      {"run with removed rows", false, {250, 251}, 198, 239},
      {"list with removed rows", true, {250, 251}, 198, 239},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph = boolean_and_float_graph();
    if (c.reversed) {
      std::vector<std::uint32_t> nodes = graph.type_indices.get("B")->to_vec();
      // Turns the ascending run into a list. Now true is met first and false only at node 199, so
      // the removed rows come before both Booleans are known, where in the run they come after.
      std::ranges::reverse(nodes);
      graph.type_indices.entry_or_default("B") = std::move(nodes);
    }
    for (const std::uint32_t row : c.removed) {
      storage::make_private(*graph.backend.column_store_mut(InternedKey::from_name("B"))).set_row_removed(row, true);
    }
    const auto stats = compute_property_stats(graph, "B", false);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(*row_named(*stats, "b"), (PropertyStatInfo{"b", "bool", c.booleans, 2, false,
                                                         Values{Value::boolean(false), Value::boolean(true)}, {}}));
    EXPECT_EQ(row_named(*stats, "x")->non_null, c.numbers);
    EXPECT_EQ(row_named(*stats, "x")->unique, 16u);
  }
}

TEST(PropertyStats, OverflowBlobsSendTheTypeDownTheNodePath) {
  DirGraph graph = path_graph(false);
  storage::SharedColumnStore* store = graph.backend.column_store_mut(InternedKey::from_name("T"));
  ASSERT_NE(store, nullptr);
  // No node carries "extra" in its columns; it occurs only in the overflow data. The name is
  // interned so that the row can be listed.
  ASSERT_TRUE(graph.interner.get_or_intern("extra"));
  storage::testing::OverflowColumnsFixture overflow;
  overflow.add_row(storage::testing::BlobBuilder().prefixed("extra", 6, {'o', 'v'}).bytes());
  // The overflow data needs an entry for each row of the store, so the rows after the first get an
  // empty one.
  for (std::uint32_t row = 1; row < (*store)->row_count(); ++row) overflow.add_row({});
  storage::make_private(*store).set_overflow(storage::mapped::MmapOrVec<std::uint64_t>::from_vec(overflow.offsets),
                                             storage::mapped::MmapBytes::from_vec(overflow.data));
  const auto stats = compute_property_stats(graph, "T", false);
  ASSERT_TRUE(stats.has_value());
  ASSERT_NE(row_named(*stats, "extra"), nullptr);
  EXPECT_EQ(*row_named(*stats, "extra"), (PropertyStatInfo{"extra", "str", 1, 1, false, Values{Value::string("ov")}, {}}));
  // The regular columns must still be counted in full when the type is read node by node because
  // of its overflow data.
  EXPECT_EQ(row_named(*stats, "n")->non_null, 500u);
}

TEST(PropertyStats, AMappedBaseSendsTheTypeDownTheNodePath) {
  const storage::testing::TempDir dir;
  storage::testing::ColumnFileFixture file;
  // Describes a file of two rows. A null flag of 0 marks a present cell, so both ids exist, while
  // the second "name" is missing. col_map ties the key of "name" to string column 0, the one
  // pushed just before.
  io::ColumnTypeMeta meta;
  meta.row_count = 2;
  meta.id_data = file.add(std::vector<std::int64_t>{10, 11});
  meta.id_nulls = file.add(std::vector<std::uint8_t>{0, 0});
  const auto titles = file.add_strings({"t0", "t1"});
  meta.title_data = titles.data;
  meta.title_offsets = titles.offsets;
  meta.title_nulls = titles.nulls;
  meta.str_cols.push_back(file.add_strings({"a", std::nullopt}));
  meta.col_map = {{InternedKey::from_name("name").value, "string", 0}};
  auto base = storage::mapped::MmapColumnStore::open(file.map(dir), meta, "Base");
  ASSERT_TRUE(base.has_value()) << base.error().message();

  DirGraph graph;
  for (const char* name : {"Base", "name"}) ASSERT_TRUE(graph.interner.get_or_intern(name));
  graph.backend.install_column_store(InternedKey::from_name("Base"),
                                     std::make_shared<storage::ColumnStore>(storage::ColumnStore::overlay(*base)));
  for (std::uint32_t row = 0; row < 2; ++row) {
    // The nodes carry a Null id and title and point only at a row number. The ids 10 and 11 and
    // the titles expected below can therefore come only from the mapped file beneath the store.
    auto node = graph.backend.add_node({Value::null(), Value::null(), InternedKey::from_name("Base"),
                                        PropertyStorage(PropertyStorage::Columnar{row})});
    ASSERT_TRUE(node.has_value());
    graph.type_indices.push_to_type("Base", *node);
  }
  const auto stats = compute_property_stats(graph, "Base", false);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(*stats, (Rows{type_row("Base", 2),
                          {"title", "str", 2, 2, false, Values{Value::string("t0"), Value::string("t1")}, {}},
                          {"id", "int", 2, 2, false, Values{Value::int64(10), Value::int64(11)}, {}},
                          {"name", "str", 1, 1, false, Values{Value::string("a")}, {}}}));
}

// A day count outside the calendar is what only a damaged file holds; its cell reads as absent.
TEST(PropAccum, DateCellsOutsideTheCalendarFoldAsAbsent) {
  using detail::PropAccum;
  using storage::column_store::FixedCells;
  using storage::mapped::MmapOrVec;
  const auto date = [](std::int32_t days) { return Value::date_time(*datatypes::Date::from_days(days)); };
  constexpr std::int32_t kDamaged = std::numeric_limits<std::int32_t>::max();
  // The test rests on this day count being refused by the calendar, so that is checked first. The
  // `date` helper dereferences its result and may be given valid day counts only.
  ASSERT_FALSE(datatypes::Date::from_days(kDamaged));
  // No cell is flagged as null, so the two damaged ones can be recognised by their content alone.
  // What remains is 0, 0 and 1: three values, two of them distinct.
  const storage::column_store::TypedColumn column(
      FixedCells<std::int32_t>{MmapOrVec<std::int32_t>::from_vec({0, kDamaged, 0, 1, kDamaged}),
                               MmapOrVec<std::uint8_t>::from_vec({0, 0, 0, 0, 0})});
  // The same five rows out of order, starting with a damaged one, so the type name has to come
  // from a later cell that holds a date.
  const std::vector<std::uint32_t> listed{4, 3, 1, 0, 2};
  for (const bool as_run : {true, false}) {
    SCOPED_TRACE(as_run ? "run" : "list");
    PropAccum accum;
    const bool stored = as_run ? accum.add_column(column, detail::RowRun{0, 5}) : accum.add_column(column, listed);
    EXPECT_TRUE(stored);
    EXPECT_EQ(accum.non_null, 3u);
    EXPECT_EQ(accum.type_name, "datetime");
    ASSERT_EQ(accum.distinct.size(), 2u);
    // Looks each date up instead of comparing the whole set, because the order in which values
    // were kept depends on the order of reading.
    EXPECT_TRUE(std::ranges::find(accum.distinct, date(0)) != accum.distinct.end());
    EXPECT_TRUE(std::ranges::find(accum.distinct, date(1)) != accum.distinct.end());
  }
  PropAccum only_damaged;
  only_damaged.add_column(column, detail::RowRun{1, 1});
  EXPECT_EQ(only_damaged.non_null, 0u);
  // The type name is set by a value that is present, so it stays unset when none was found.
  EXPECT_FALSE(only_damaged.type_name);
}

}  // namespace
}  // namespace ombrel::graph::introspection
