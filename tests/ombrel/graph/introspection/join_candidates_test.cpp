/*
 * Checks how pairs of node types are proposed for joining because their properties hold equal
 * values. Three layers are tested in turn: whether two declared types can be compared, how values
 * become a cached sample of texts, and how compute_join_candidates combines both into a ranked,
 * capped list. The helpers keep declared types and stored nodes apart, so a test can supply either
 * one alone. The last test loads the same tables into a memory graph and a disk graph and expects
 * the same answer from both.
 */
#include "ombrel/graph/introspection/join_candidates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "../storage/temp_dir.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::introspection {

// GoogleTest finds this through argument-dependent lookup, so it must sit in the namespace of
// JoinCandidate; inside the unnamed namespace it would not be found and failures would print raw
// bytes.
void PrintTo(const JoinCandidate& c, std::ostream* out) {
  *out << fmt::format("{{{}.{} ({}) ~ {}.{} ({}) overlap {}}}", c.left_type, c.left_property, c.left_unique,
                      c.right_type, c.right_property, c.right_unique, c.overlap);
}

namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using Candidates = std::vector<JoinCandidate>;
using Texts = std::unordered_set<std::string>;

// Adds a node of `type` whose own map holds `property` = `value` (none: no property).
void add_join_node(DirGraph& graph, std::string_view type, std::string_view property, std::optional<Value> value) {
  // The node and its map store keys made from the names, so the names themselves have to be
  // interned separately.
  for (const std::string_view name : {type, property}) EXPECT_TRUE(graph.interner.get_or_intern(name));
  storage::PropertyMap map;
  // Passing no value leaves the map empty, which differs from storing a null under the property.
  if (value) map.emplace(InternedKey::from_name(property), std::move(*value));
  const auto node = graph.backend.add_node(
      {Value::null(), Value::null(), InternedKey::from_name(type), storage::PropertyStorage(std::move(map))});
  EXPECT_TRUE(node.has_value());
  graph.type_indices.push_to_type(type, node.value_or(0));
}

// Declares `property` on `type` with `declared`, and gives it one node per text.
void add_texts(DirGraph& graph, std::string_view type, std::string_view property, std::string_view declared,
               const std::vector<std::string>& texts) {
  (*graph.node_type_metadata)[std::string(type)][std::string(property)] = std::string(declared);
  for (const std::string& text : texts) add_join_node(graph, type, property, Value::string(text));
  // With no texts no node is pushed, so the type is entered here; otherwise it would be declared
  // in the metadata but absent from the type index.
  if (texts.empty()) graph.type_indices.entry_or_default(type);
}

// Both sides use the same property name, so it is copied into each and not moved.
JoinCandidate joined(std::string left, std::string property, std::uint64_t left_unique, std::string right,
                     std::uint64_t right_unique, std::uint64_t overlap) {
  return {std::move(left), property, left_unique, std::move(right), property, right_unique, overlap};
}

TEST(JoinCandidates, TypesCompatible) {
  struct Case {
    const char* a;
    const char* b;
    bool compatible;
  };
  // There are two groups, texts (str, string, uniqueid) and numbers (int, int64, float, float64),
  // matched without regard to case. Equal names are not enough, as bool and datetime show, and
  // names outside the groups, such as "integer" or the fragment "st", match nothing.
  const Case cases[] = {
      {"STR", "uniqueid", true}, {"String", "STRING", true}, {"int", "float64", true}, {"Int64", "FLOAT", true},
      {"int", "str", false},     {"bool", "bool", false},    {"datetime", "datetime", false},
      {"integer", "int", false}, {"st", "str", false},       {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} / {}", c.a, c.b));
    EXPECT_EQ(types_compatible(c.a, c.b), c.compatible);
    // The answer must not depend on which side is named first.
    EXPECT_EQ(types_compatible(c.b, c.a), c.compatible);
  }
}

TEST(JoinCandidates, SampleTextsByKind) {
  DirGraph graph;
  const double inf = std::numeric_limits<double>::infinity();
  // Thirteen values give ten texts: null and NaN give none, and the second -5 repeats the first.
  // An empty string does count as a text.
  for (Value value : {Value::int64(-5), Value::unique_id(7), Value::float64(1.0), Value::float64(2.5),
                      Value::float64(1e21), Value::float64(inf), Value::float64(-inf),
                      Value::float64(std::numeric_limits<double>::quiet_NaN()), Value::null(), Value::string("x"),
                      Value::string(""), Value::boolean(true), Value::int64(-5)}) {
    add_join_node(graph, "T", "p", std::move(value));
  }
  add_join_node(graph, "T", "p", std::nullopt);
  SampleCache cache;
  populate_sample(cache, graph, "T", "p");
  ASSERT_TRUE(cache.contains({"T", "p"}));
  EXPECT_EQ(cache.at({"T", "p"}),
            (Texts{"-5", "7", "1", "2.5", "1000000000000000000000", "inf", "-inf", "x", "", "Boolean(true)"}));

  // A failed lookup still leaves an entry, without a set in it, so the cache can tell a property
  // already looked up from one not yet tried.
  populate_sample(cache, graph, "Missing", "p");
  populate_sample(cache, graph, "T", "absent");
  ASSERT_TRUE(cache.contains({"Missing", "p"}));
  EXPECT_FALSE(cache.at({"Missing", "p"}).has_value()) << "an unknown type gives an empty entry";
  EXPECT_FALSE(cache.at({"T", "absent"}).has_value());
}

TEST(JoinCandidates, SampleStopsAtAHundredTextsAndIsFilledOnce) {
  DirGraph graph;
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) texts.push_back(fmt::format("v{:03}", i));
  add_texts(graph, "T", "p", "str", texts);
  SampleCache cache;
  populate_sample(cache, graph, "T", "p");
  const Texts first_hundred(texts.begin(), texts.begin() + 100);
  EXPECT_EQ(cache.at({"T", "p"}), first_hundred) << "the first 100 distinct texts in position order";

  // No node has a property q, so a fresh read would find no texts; the planted set survives just
  // because the entry exists.
  cache[{"T", "q"}] = Texts{"kept"};
  populate_sample(cache, graph, "T", "q");
  EXPECT_EQ(cache.at({"T", "q"}), Texts{"kept"}) << "an existing entry is not read again";
}

TEST(JoinCandidates, UnconnectedRootTypesWithOverlappingValues) {
  DirGraph graph;
  add_texts(graph, "A", "code", "str", {"x", "y", "z"});
  add_texts(graph, "B", "code", "String", {"x", "y"});
  // The repeated w counts once, so C has 3 unique texts from four nodes.
  add_texts(graph, "C", "code", "uniqueid", {"y", "z", "w", "w"});
  add_texts(graph, "D", "code", "str", {"z"});
  add_texts(graph, "Child", "code", "str", {"x", "y", "z"});
  (*graph.parent_types)["Child"] = "A";
  graph.type_indices.entry_or_default("E");  // no metadata
  add_texts(graph, "F", "code", "int", {"x", "y", "z"});
  add_texts(graph, "G", "code", "str", {});  // declared, without values
  // The first entry names B before A, yet it rules out the pair A~B. X is not a type of this
  // graph, so the second entry rules out nothing here.
  const std::vector<ConnectionTypeStats> stats{{"R", 1, {"B"}, {"A"}, {}}, {"S", 1, {"D"}, {"X"}, {}}};
  // A and C share y and z, which puts them first with overlap 2; the three pairs with overlap 1
  // follow by name. B and D have no text in common and are missing.
  EXPECT_EQ(compute_join_candidates(graph, stats),
            (Candidates{joined("A", "code", 3, "C", 3, 2), joined("A", "code", 3, "D", 1, 1),
                        joined("B", "code", 2, "C", 3, 1), joined("C", "code", 3, "D", 1, 1)}))
      << "A~B is connected (either way), Child has a parent, E has no metadata, F is numeric, G has no values";
}

TEST(JoinCandidates, NoMetadataGivesNone) {
  DirGraph graph;
  // The two nodes share a value, but the properties to compare are taken from node_type_metadata,
  // which is empty here.
  add_join_node(graph, "A", "code", Value::string("x"));
  add_join_node(graph, "B", "code", Value::string("x"));
  EXPECT_TRUE(compute_join_candidates(graph, {}).empty());
}

TEST(JoinCandidates, AnIntegerAndAWholeFloatShareTheirText) {
  DirGraph graph;
  (*graph.node_type_metadata)["A"]["num"] = "int";
  (*graph.node_type_metadata)["B"]["num"] = "float64";
  // The float 1.0 is sampled as "1", the same text as the integer 1, so the overlap is 1; 2 and
  // 3.5 have no partner.
  for (const std::int64_t i : {1, 2}) add_join_node(graph, "A", "num", Value::int64(i));
  for (const double f : {1.0, 3.5}) add_join_node(graph, "B", "num", Value::float64(f));
  EXPECT_EQ(compute_join_candidates(graph, {}), (Candidates{joined("A", "num", 2, "B", 2, 1)}));
}

TEST(JoinCandidates, SevenEqualCandidatesKeepTheFirstFiveByName) {
  DirGraph graph;
  // Four types on k make six pairs and j adds a seventh, each with overlap 1. Names then decide,
  // and B~D and C~D on k fall off the end. Types go in from D to A, so insertion order would give
  // another result.
  for (const char* type : {"D", "C", "B", "A"}) add_texts(graph, type, "k", "str", {"same"});
  add_texts(graph, "A", "j", "str", {"same"});
  add_texts(graph, "B", "j", "str", {"same"});
  EXPECT_EQ(compute_join_candidates(graph, {}),
            (Candidates{
                {"A", "j", 1, "B", "j", 1, 1},
                {"A", "k", 1, "B", "k", 1, 1},
                joined("A", "k", 1, "C", 1, 1),
                joined("A", "k", 1, "D", 1, 1),
                joined("B", "k", 1, "C", 1, 1),
            }));
}

TEST(JoinCandidates, ScanStopsAfterThePairThatBroughtTheFifteenthCandidate) {
  // T0..T6 share "k" through "c"; pairs among T4..T6 would overlap by 4 but come after the
  // fifteenth candidate. T0~T6 is connected, so twenty pairs qualify. The fifteenth candidate
  // is T3~T4 on "k"; that pair is finished, so its "m" (overlap 5) is kept as well.
  DirGraph graph;
  // Pairs are scanned in name order: T0 brings 5 candidates, T1 another 5 and T2 another 4, so
  // T3~T4 is the fifteenth. T4, T5 and T6 have the extra texts that would rank their pairs higher
  // if the scan reached them.
  for (int i = 0; i < 7; ++i) {
    std::vector<std::string> texts{"c"};
    if (i >= 4) texts.insert(texts.end(), {"h1", "h2", "h3"});
    add_texts(graph, fmt::format("T{}", i), "k", "str", texts);
  }
  for (const char* type : {"T3", "T4"}) add_texts(graph, type, "m", "str", {"1", "2", "3", "4", "5"});
  const std::vector<ConnectionTypeStats> stats{{"R", 1, {"T6"}, {"T0"}, {}}};
  // The stop comes before the ranking: what was found is sorted by overlap, which lifts "m" to the
  // top, and then cut to five.
  EXPECT_EQ(compute_join_candidates(graph, stats),
            (Candidates{
                {"T3", "m", 5, "T4", "m", 5, 5},
                joined("T0", "k", 1, "T1", 1, 1),
                joined("T0", "k", 1, "T2", 1, 1),
                joined("T0", "k", 1, "T3", 1, 1),
                joined("T0", "k", 1, "T4", 4, 1),
            }));
}

TEST(JoinCandidates, LoadedTypesOnMemoryAndDisk) {
  // Declared before the disk graph, so it is destroyed after it and the directory outlives the
  // graph that uses it.
  const storage::testing::TempDir dir;
  auto disk = DirGraph::new_disk(dir / "graph");
  ASSERT_TRUE(disk.has_value()) << disk.error();
  DirGraph memory;
  using Ints = std::vector<std::optional<std::int64_t>>;
  using Names = std::vector<std::optional<std::string>>;
  // The frames are moved into add_nodes, so they are built afresh for each graph.
  for (DirGraph* graph : {&memory, &*disk}) {
    datatypes::DataFrame artists;
    ASSERT_TRUE(artists.add_column("id", datatypes::ColumnType::Int64, Ints{1, 2, 3}));
    ASSERT_TRUE(artists.add_column("city", datatypes::ColumnType::String, Names{"Oslo", "Lima", std::nullopt}));
    ASSERT_TRUE(mutation::add_nodes(*graph, std::move(artists), "Artist", "id", std::nullopt, std::nullopt));
    datatypes::DataFrame venues;
    // These ids share no value with the artists' ids, which leaves city as the one property with
    // an overlap.
    ASSERT_TRUE(venues.add_column("id", datatypes::ColumnType::Int64, Ints{7, 9}));
    ASSERT_TRUE(venues.add_column("city", datatypes::ColumnType::String, Names{"Lima", "Rome"}));
    ASSERT_TRUE(mutation::add_nodes(*graph, std::move(venues), "Venue", "id", std::nullopt, std::nullopt));
  }
  for (const DirGraph* graph : {&memory, &*disk}) {
    SCOPED_TRACE(graph == &memory ? "memory" : "disk");
    // The artist without a city adds no text, so each side has 2 unique values, with Lima in
    // common.
    EXPECT_EQ(compute_join_candidates(*graph, {}), (Candidates{joined("Artist", "city", 2, "Venue", 2, 1)}));
  }
}

}  // namespace
}  // namespace ombrel::graph::introspection
