/*
 * Checks which property lookups try_index_lookup answers from an index, and with which nodes in
 * which order. The fixture makes one memory graph with equality, composite and range indexes, and
 * a table of cases runs over it; further tests cover id aliases, query parameters and the string
 * indexes of mapped and disk graphs. Throughout, an empty list means that an index answered and
 * found nothing, while nullopt means that no index could answer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../../storage/disk/disk_fixture.hpp"
#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

namespace m = matcher;
using dir_graph::DirGraph;
using dir_graph::testing::add_node;

const QueryParams kNoLookupParams;

Value lookup_int(std::int64_t x) { return Value::int64(x); }

// Type T: six nodes with ids 1..6 (node i holds id i + 1), an equality index on k, a composite
// index on (a, b) and a range index on n; type U: two nodes under a composite index on (a, b, c).
class TryIndexLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mixes number kinds and ends with the text "3", so a numeric range has to cross the kinds and
    // leave the string out. For 2 <= n < 4 it takes 2.0, the unique id 3 and 3.5, and drops the
    // integer 4.
    const Value n_values[] = {lookup_int(1), Value::float64(2.0), Value::unique_id(3), Value::float64(3.5),
                              lookup_int(4), Value::string("3")};
    const char* k_values[] = {"x", "y", "x", "z", "y", "w"};
    // Node i has a = i % 2 and b = i % 3, so each pair (a, b) occurs once among the six nodes; (0,
    // 0) is node 0 alone.
    for (std::int64_t i = 0; i < 6; ++i) {
      add_node(graph_, "T", lookup_int(i + 1),
               {{"k", Value::string(k_values[i])}, {"a", lookup_int(i % 2)}, {"b", lookup_int(i % 3)}, {"n", n_values[i]}});
    }
    // These two agree on a and b and differ only in c, the third property of their index.
    for (std::int64_t i = 0; i < 2; ++i) add_node(graph_, "U", lookup_int(i + 1), {{"a", lookup_int(0)}, {"b", lookup_int(0)}, {"c", lookup_int(i)}});
    ASSERT_TRUE(dir_graph::create_index(graph_, "T", "k"));
    ASSERT_TRUE(dir_graph::create_composite_index(graph_, "T", std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(dir_graph::create_range_index(graph_, "T", "n"));
    ASSERT_TRUE(dir_graph::create_composite_index(graph_, "U", std::vector<std::string>{"a", "b", "c"}));
  }
  // The result must keep its optional: a caller that took nullopt for an empty list would lose
  // matches that a scan could still find.
  std::optional<NodeList> lookup(std::string_view type, const PropertyMatchers& properties) const {
    const PatternExecutor executor{.graph = graph_, .prebound = empty_bindings(), .params = kNoLookupParams};
    return executor.try_index_lookup(type, properties);
  }
  DirGraph graph_;
};

TEST_F(TryIndexLookup, AnswersFromTheFirstIndexThatCan) {
  // The id 3 is node 2 and the id 1 is node 0. The second 3 and 1.0, which equals 1, add nothing,
  // and 99 has no node, so the answer is {2, 0}.
  const MembershipSet ids(std::vector<Value>{lookup_int(3), lookup_int(1), lookup_int(3), Value::float64(1.0), lookup_int(99)});
  // The answer follows the list, not the node numbers: y gives 1 and 4, then x gives 0 and 2.
  const MembershipSet keys(std::vector<Value>{Value::string("y"), Value::string("x")});
  // The y alone would find nodes 1 and 4, but returning them would pass a partial answer off as
  // complete, so the list value turns the whole lookup into nullopt.
  const MembershipSet unanswerable(std::vector<Value>{Value::string("y"), Value::list({lookup_int(1)})});
  struct Case {
    const char* name;
    const char* type;
    PropertyMatchers properties;
    std::optional<NodeList> answer;
  };
  // Matchers the chosen index does not cover are tested on its candidates: k = y finds 1 and 4,
  // and a = 0 leaves 4. The id 2 is node 1 with n = 2.0, which passes n > 1 and fails n > 10. The
  // bound 2^53 is where doubles stop telling neighbouring integers apart, as 2^53 + 1 rounds to
  // it, so the range index gives no answer there.
  const Case cases[] = {
      {"an empty IN list", "T", {{"k", m::In{MembershipSet(std::vector<Value>{})}}}, NodeList{}},
      {"an id IN list with repeats, in order of first appearance", "T", {{"id", m::In{ids}}}, NodeList{2, 0}},
      {"an id IN list filtered by the other matchers", "T", {{"id", m::In{ids}}, {"k", m::Equals{Value::string("x")}}},
       NodeList{2, 0}},
      {"an indexed IN list", "T", {{"k", m::In{keys}}}, NodeList{1, 4, 0, 2}},
      {"an indexed IN list with an unanswerable value is abandoned whole", "T", {{"k", m::In{unanswerable}}}, std::nullopt},
      {"an id equality", "T", {{"id", m::Equals{lookup_int(2)}}}, NodeList{1}},
      {"an id equality of another number kind", "T", {{"id", m::Equals{Value::float64(2.0)}}}, NodeList{1}},
      {"an id equality without a node is an empty answer", "T", {{"id", m::Equals{lookup_int(42)}}}, NodeList{}},
      {"an id equality filtered by a range matcher it fails", "T",
       {{"id", m::Equals{lookup_int(2)}}, {"n", m::GreaterThan{lookup_int(10)}}}, NodeList{}},
      {"an id equality filtered by a range matcher it passes", "T",
       {{"id", m::Equals{lookup_int(2)}}, {"n", m::GreaterThan{lookup_int(1)}}}, NodeList{1}},
      {"a composite index on exactly the two properties", "T", {{"a", m::Equals{lookup_int(0)}}, {"b", m::Equals{lookup_int(0)}}},
       NodeList{0}},
      {"a composite index on three properties does not serve two", "U",
       {{"a", m::Equals{lookup_int(0)}}, {"b", m::Equals{lookup_int(0)}}}, std::nullopt},
      {"a single-property index", "T", {{"k", m::Equals{Value::string("y")}}}, NodeList{1, 4}},
      {"a single-property index filtered by another matcher", "T",
       {{"k", m::Equals{Value::string("y")}}, {"a", m::Equals{lookup_int(0)}}}, NodeList{4}},
      {"no index on the property", "T", {{"b", m::Equals{lookup_int(1)}}}, std::nullopt},
      {"a prefix on memory storage", "T", {{"k", m::StartsWith{"x"}}}, std::nullopt},
      {"a numeric range over every number kind", "T", {{"n", m::Range{lookup_int(2), true, lookup_int(4), false}}},
       NodeList{2, 1, 3}},  // walked UniqueId, then Int64, then Float64 keys
      {"a range whose lower bound is above its upper is empty", "T",
       {{"n", m::Range{lookup_int(4), true, lookup_int(2), true}}}, NodeList{}},
      {"a range bound of 2^53 falls back", "T", {{"n", m::LessThan{Value::float64(9007199254740992.0)}}}, std::nullopt},
      {"a string range returns only strings", "T", {{"n", m::GreaterOrEqual{Value::string("")}}}, NodeList{5}},
      {"a range on an unindexed property", "T", {{"b", m::GreaterThan{lookup_int(0)}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookup(c.type, c.properties), c.answer);
  }
}

TEST_F(TryIndexLookup, AnIdAliasAnswersAsTheId) {
  // No node stores a property called code, so finding node 2 shows that the name was read as the
  // id.
  graph_.id_field_aliases->emplace("T", "code");
  EXPECT_EQ(lookup("T", {{"code", m::Equals{lookup_int(3)}}}), NodeList{2});
  const QueryParams params{{"wanted", lookup_int(3)}};
  const PatternExecutor executor{.graph = graph_, .prebound = empty_bindings(), .params = params};
  EXPECT_EQ(executor.try_index_lookup("T", {{"id", m::EqualsParam{"wanted"}}}), NodeList{2});
  // A parameter without a value gives nullopt, not an empty list, since nothing is known about
  // what it would match.
  EXPECT_EQ(executor.try_index_lookup("T", {{"id", m::EqualsParam{"unbound"}}}), std::nullopt);
}

// Persistent string indexes: a mapped graph builds its own on first use; a disk graph serves
// the ones it built.
TEST(TryIndexLookupPersistent, EqualityAndPrefixAnswerOnMappedAndDiskStorage) {
  DirGraph mapped;
  mapped.backend = storage::backend::GraphBackend::mapped(storage::StableGraph());
  for (const char* genre : {"jazz", "java", "rock"}) add_node(mapped, "M", Value::string(genre), {{"genre", Value::string(genre)}});

  storage::testing::TempDir dir;
  storage::StringInterner interner;
  storage::TypeIndexStore disk_types;
  auto disk = storage::disk::testing::new_graph(dir);
  // The keys below come from from_name, which does not touch the interner, so both names are
  // entered here before the graph takes its copy.
  for (const char* name : {"M", "genre"}) ASSERT_TRUE(interner.get_or_intern(name));
  auto& store = disk.column_stores_mut()[storage::InternedKey::from_name("M")];
  store = storage::backend::testing::track_store(interner, 0);
  for (const char* genre : {"jazz", "java", "rock"}) {
    storage::ColumnStore& writable = storage::make_private(store);
    writable.push_id(Value::string(genre));
    writable.push_title(Value::null());
    ASSERT_TRUE(writable.push_row(std::vector<storage::KeyValue>{{storage::InternedKey::from_name("genre"), Value::string(genre)}}));
    // Points at the row just pushed, so the push has to come before add_node.
    const auto node = disk.add_node(storage::backend::testing::columnar_node("M", writable.row_count() - 1));
    ASSERT_TRUE(node);
    disk_types.push_to_type("M", *node);
  }
  // Built after the three nodes are in and before the graph is moved into its backend.
  ASSERT_TRUE(disk.build_property_index("M", "genre"));
  DirGraph on_disk;
  on_disk.type_indices = std::move(disk_types);
  on_disk.interner = interner;
  on_disk.backend = storage::backend::GraphBackend::recording(storage::backend::GraphBackend::disk(std::move(disk)), false, false);

  for (const DirGraph* graph : {&mapped, &on_disk}) {
    SCOPED_TRACE(graph == &mapped ? "mapped" : "disk");
    const PatternExecutor executor{.graph = *graph, .prebound = empty_bindings(), .params = kNoLookupParams};
    // Held until the end of the loop body, so all the lookups on this graph run within one query.
    const auto guard = graph->backend.begin_query();
    EXPECT_EQ(executor.try_index_lookup("M", {{"genre", m::Equals{Value::string("jazz")}}}), NodeList{0});
    EXPECT_EQ(executor.try_index_lookup("M", {{"genre", m::Equals{Value::string("[\"java\"]")}}}), NodeList{1})
        << "every equality key of the text";
    // The index exists but has no such key, hence an empty list.
    EXPECT_EQ(executor.try_index_lookup("M", {{"genre", m::Equals{Value::string("blues")}}}), NodeList{});
    // Sorted before comparing because the order of a prefix answer is not part of what is checked.
    // Memory storage gives nullopt for the same kind of matcher.
    auto prefixed = executor.try_index_lookup("M", {{"genre", m::StartsWith{"ja"}}});
    ASSERT_TRUE(prefixed);
    std::sort(prefixed->begin(), prefixed->end());
    EXPECT_EQ(*prefixed, (NodeList{0, 1}));
    // The prefix alone fits nodes 0 and 1; the id java leaves node 1.
    EXPECT_EQ(executor.try_index_lookup("M", {{"genre", m::StartsWith{"ja"}}, {"id", m::Equals{Value::string("java")}}}),
              NodeList{1});
    EXPECT_EQ(executor.try_index_lookup("M", {{"other", m::StartsWith{"ja"}}}), std::nullopt) << "no index on the property";
  }
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
