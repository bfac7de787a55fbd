/*
 * Exercises apply_node_property_set on small graphs, one assignment at a time, and checks the
 * outcome, the stored property and title, the type metadata, the counters and the stamp queue. A
 * Clause keeps the memos, counters and queue alive across calls, so a test that reuses one sees
 * the calls as rows of the same SET, and a test that needs fresh counts makes a new one. Refused
 * and skipped writes are checked by comparing a picture of the graph from before the call with one
 * from after it. The later tests repeat the writes over several storage kinds, where nodes come
 * from a fixture instead of add_nodes.
 */
#include "ombrel/graph/languages/cypher/executor/write/set_row.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_picture.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::languages::cypher::executor::set_row_test {
namespace {

using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;

using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;

// Three columnar tracks: ids 1 to 3, plays 10, 20, 30, genres a, b, c; Track's id alias is
// track_id and its title alias song_title.
DirGraph assignment_tracks() {
  DirGraph graph;
  DataFrame table;
  // EXPECT is used because a fatal ASSERT needs a void function, and this one returns the graph.
  EXPECT_TRUE(table.add_column("id", ColumnType::Int64, Ints{1, 2, 3}));
  EXPECT_TRUE(table.add_column("plays", ColumnType::Int64, Ints{10, 20, 30}));
  EXPECT_TRUE(table.add_column("genre", ColumnType::String, Texts{"a", "b", "c"}));
  // No title column is named, so the title comes from the id: node 0 has id 1 and the title
  // Int64(1), which the title test relies on. Node numbers count from 0 and ids from 1.
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(table), "Track", "id", std::nullopt, std::nullopt));
  (*graph.id_field_aliases)["Track"] = "track_id";
  (*graph.title_field_aliases)["Track"] = "song_title";
  return graph;
}

// One clause's worth of assignments: its memos, counters and stamp queue.
struct Clause {
  // Carried from row to row; its metadata_upserts count shows how often the type metadata was
  // really written.
  SetMemos memos;
  MutationStats stats;
  PendingNodeStamps pending;

  // Leaves replaces_title at its default, so a test of whole-map assignment has to build its own
  // NodePropertyAssignment and pass it with these same three members.
  std::expected<void, std::string> set(DirGraph& graph, std::string_view property, std::uint32_t node, Value value) {
    return apply_node_property_set(graph, NodePropertyAssignment{.value = std::move(value), .property = property,
                                                                 .node = node},
                                   memos, stats, pending);
  }
};

// Folds success and failure into one string, so a failed comparison prints the error message and
// not just false.
std::string outcome_of(const std::expected<void, std::string>& outcome) { return outcome ? "ok" : outcome.error(); }

std::string property_text(const DirGraph& graph, std::uint32_t node, std::string_view property) {
  // The query scope stays open until the function returns, so the value is both read and rendered
  // inside it.
  const auto scope = graph.backend.begin_query();
  const auto value = graph.backend.get_node_property(node, InternedKey::from_name(property));
  // "absent" means the backend returned no value. Present values carry their kind, as in Int64(1),
  // so a number and a string with the same digits cannot be confused.
  return value.has_value() ? datatypes::debug_string(*value) : "absent";
}

// Reads the title through its own backend call, since a title can exist with no property called
// "title" stored on the node.
std::string title_text(const DirGraph& graph, std::uint32_t node) {
  const auto scope = graph.backend.begin_query();
  const auto value = graph.backend.get_node_title(node);
  return value.has_value() ? datatypes::debug_string(*value) : "absent";
}

// The message quotes the field as the query spelled it, so "id" and "track_id" give different
// texts for the same refusal.
std::string immutable_id(std::string_view field) {
  return "Cannot SET node id \u2014 it is immutable ('" + std::string(field) +
         "' is the id field of node type 'Track', so it names the identity)";
}

TEST(NodeAssignment, TheIdAndItsAliasAreImmutable) {
  for (const std::string property : {"track_id", "id"}) {
    SCOPED_TRACE(property);
    DirGraph graph = assignment_tracks();
    // Taken before the call, because the refusal has to leave the graph exactly as it was and not
    // merely return an error.
    const auto before = dir_graph::testing::picture(graph);
    Clause clause;
    EXPECT_EQ(outcome_of(clause.set(graph, property, 0, Value::string("x"))), immutable_id(property));
    EXPECT_EQ(dir_graph::testing::picture(graph), before);
    EXPECT_EQ(clause.stats.properties_set, 0u);
  }
}

TEST(NodeAssignment, TheTitleAliasTitleAndNameWriteTheTitle) {
  struct Case {
    std::string property;
    std::string name_property;  // the stored "name" afterwards
  };
  // All three spellings set the title, but "name" is also stored as a property of its own. The
  // other two leave no property behind, neither under the alias nor under "title".
  const Case cases[] = {{.property = "song_title", .name_property = "absent"},
                        {.property = "title", .name_property = "absent"},
                        {.property = "name", .name_property = "String(\"x\")"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    // A fresh graph for each spelling, or the "name" stored by one case could show up in another.
    DirGraph graph = assignment_tracks();
    Clause clause;
    ASSERT_EQ(outcome_of(clause.set(graph, c.property, 1, Value::string("x"))), "ok");
    EXPECT_EQ(title_text(graph, 1), "String(\"x\")");
    EXPECT_EQ(property_text(graph, 1, "name"), c.name_property);
    EXPECT_EQ(property_text(graph, 1, "song_title"), "absent");
    EXPECT_EQ(property_text(graph, 1, "title"), "absent");
    // Node 0 keeps the title it got from its id, so the write reached node 1 alone.
    EXPECT_EQ(title_text(graph, 0), "Int64(1)");
    // Writing "name" changes both title and property but still counts as one assignment.
    EXPECT_EQ(clause.stats.properties_set, 1u);
  }
}

TEST(NodeAssignment, TheMetadataRecordsTheKindOfTheLastChange) {
  struct Case {
    const char* name;
    // The position in the list is the node number, so a case can hold at most three values.
    std::vector<Value> values;  // for nodes 0, 1, 2 in turn
    std::string recorded;
    // Upserts grow when the kind changes, not with the rows: Int64, Int64, Int64 needs one, while
    // Int64 followed by String needs two.
    std::uint64_t upserts;
  };
  const Case cases[] = {
      {.name = "Int64 then String",
       .values = {Value::int64(1), Value::string("s")},
       .recorded = "String",
       .upserts = 2},
      {.name = "Int64 on every row",
       .values = {Value::int64(1), Value::int64(2), Value::int64(3)},
       .recorded = "Int64",
       .upserts = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph = assignment_tracks();
    // One Clause serves all rows of a case; with a new one per row the memo would start empty each
    // time and the upsert count could not be checked.
    Clause clause;
    for (std::uint32_t node = 0; node < c.values.size(); ++node) {
      ASSERT_EQ(outcome_of(clause.set(graph, "rating", node, c.values[node])), "ok");
    }
    // The last kind wins: after Int64 on node 0 and String on node 1 the type's entry reads
    // String, although node 0 was given an Int64.
    EXPECT_EQ(graph.node_type_metadata->at("Track").at("rating"), c.recorded);
    EXPECT_EQ(clause.memos.metadata_upserts, c.upserts);
    EXPECT_EQ(clause.stats.properties_set, c.values.size());
    // The last value went to node size - 1, so two values mean node 1.
    EXPECT_EQ(property_text(graph, c.values.size() - 1, "rating"), datatypes::debug_string(c.values.back()));
  }
}

TEST(NodeAssignment, ARefusedAssignmentWritesNothing) {
  struct Case {
    const char* name;
    // Puts one constraint on a fresh graph whose existing data already satisfies it, so the
    // refusal comes from the assignment alone.
    std::function<void(DirGraph&)> declare;
    std::string property;
    Value value;
    bool recorded;  // the refusal is the graph's last violation
  };
  // The UNIQUE case captures this by reference, so it has to outlive the cases that hold the
  // lambda.
  const std::vector<std::string> genre{"genre"};
  const Case cases[] = {
      {.name = "PROPERTY TYPE INTEGER",
       .declare =
           [](DirGraph& g) { g.ddl_property_type_constraints["Track"]["plays"] = constraints::DeclaredType::Integer; },
       .property = "plays",
       .value = Value::string("many"),
       .recorded = true},
      {.name = "UNIQUE duplicate",
       .declare =
           [&](DirGraph& g) {
             // The index is built from the stored genres a, b and c. Giving node 1, whose genre is
             // b, the value "a" then collides with node 0.
             g.unique_indices[{"Track", genre}] = dir_graph::build_unique_index(g, "Track", genre)->index;
           },
       .property = "genre",
       .value = Value::string("a"),
       .recorded = true},
      {.name = "NOT NULL",
       .declare = [](DirGraph& g) { g.schema_definition.emplace().node_schemas["Track"].required_fields = {"genre"}; },
       .property = "genre",
       .value = Value::null(),
       .recorded = true},
      {.name = "shape",
       .declare = [](DirGraph& g) {
         // Declares genre as a list of strings, so the plain string "rock" has the wrong shape
         // even though its element kind would fit.
         g.property_shapes[dir_graph::property_shape_key("Track", "genre")] =
             tables::PropertyShape::list(tables::PropertyShape::scalar(tables::ScalarShape::String));
       },
       .property = "genre",
       .value = Value::string("rock"),
       .recorded = false},
      {.name = "write scope",
       .declare = [](DirGraph& g) { g.write_scope = dir_graph::TextSet{"Album"}; },
       .property = "plays",
       .value = Value::int64(1),
       .recorded = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph = assignment_tracks();
    // Both properties the cases write are indexed, so the refusals are tested on a graph that has
    // index entries to keep in step. The indexes are created before the constraint is declared.
    ASSERT_TRUE(dir_graph::create_index(graph, "Track", "genre"));
    ASSERT_TRUE(dir_graph::create_index(graph, "Track", "plays"));
    c.declare(graph);
    const auto before = dir_graph::testing::picture(graph);
    // Copies the metadata itself, not the pointer to it; a copied pointer would compare the map
    // with itself and could not show a change.
    const dir_graph::NodeTypeMetadata metadata_before = *graph.node_type_metadata;
    Clause clause;
    const auto outcome = clause.set(graph, c.property, 1, c.value);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(dir_graph::testing::picture(graph), before);
    EXPECT_EQ(clause.stats.properties_set, 0u);
    EXPECT_EQ(*graph.node_type_metadata, metadata_before);
    // The constraint cases leave a violation on the graph, while shape and write scope refusals
    // return only the error. Being an ASSERT, this also guards the dereference below.
    ASSERT_EQ(graph.last_violation.has_value(), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(graph.last_violation->message, outcome.error());
    }
  }
}

TEST(NodeAssignment, AnIndexedNodeIsFoundUnderItsNewValueOnly) {
  DirGraph graph = assignment_tracks();
  ASSERT_TRUE(dir_graph::create_index(graph, "Track", "plays"));
  Clause clause;
  // Node 0 moves from 10 to 99, so its index entry has to leave the old key as well as appear
  // under the new one.
  ASSERT_EQ(outcome_of(clause.set(graph, "plays", 0, Value::int64(99))), "ok");
  EXPECT_EQ(dir_graph::lookup_by_index(graph, "Track", "plays", Value::int64(99)), std::vector<std::uint32_t>{0});
  const auto old = dir_graph::lookup_by_index(graph, "Track", "plays", Value::int64(10));
  // No result and an empty list both mean that nothing is found under 10, so either is accepted.
  EXPECT_TRUE(!old.has_value() || old->empty());
}

TEST(NodeAssignment, OnlyOtherPropertiesThanUpdatedAtQueueAStamp) {
  DirGraph graph = assignment_tracks();
  // Stamps are queued for types with auto_timestamp, so without this line the queue would stay
  // empty in both halves of the test.
  graph.schema_definition.emplace().node_schemas["Track"].auto_timestamp = true;
  Clause stamped;
  ASSERT_EQ(outcome_of(stamped.set(graph, "plays", 2, Value::int64(1))), "ok");
  // The entry pairs the node number with its type name.
  EXPECT_EQ(stamped.pending, (PendingNodeStamps{{2, "Track"}}));
  // A second Clause is needed because the first still holds the entry for node 2, which would hide
  // whether this write queued one.
  Clause unstamped;
  ASSERT_EQ(outcome_of(unstamped.set(graph, "updated_at", 2, Value::int64(1))), "ok");
  EXPECT_TRUE(unstamped.pending.empty());
  EXPECT_EQ(property_text(graph, 2, "updated_at"), "Int64(1)");
}

TEST(NodeAssignment, ADeletedNodeIsSuccessWithNothingWritten) {
  DirGraph graph = assignment_tracks();
  // Node 1 is removed and node 77 never existed. Both are treated alike: the call succeeds, but
  // the counter stays at 0.
  ASSERT_TRUE(graph.backend.remove_node(1));
  const auto before = dir_graph::testing::picture(graph);
  Clause clause;
  EXPECT_EQ(outcome_of(clause.set(graph, "plays", 1, Value::int64(5))), "ok");
  EXPECT_EQ(outcome_of(clause.set(graph, "plays", 77, Value::int64(5))), "ok");
  EXPECT_EQ(dir_graph::testing::picture(graph), before);
  EXPECT_EQ(clause.stats.properties_set, 0u);
}

// Every storage an assignment writes through, the mapped one included.
constexpr testing::StoredAs kAssignedStorages[] = {testing::StoredAs::OwnMap,     testing::StoredAs::Columnar,
                                                   testing::StoredAs::MappedBase, testing::StoredAs::Forked,
                                                   testing::StoredAs::Disk,       testing::StoredAs::Mapped};

// A title the node was given as the property "title", or one apart from its name, outlives a
// write of name; a title that mirrors the name, or one the node was never given as "title",
// follows it; an entry of a whole-map assignment replaces any title.
TEST(NodeAssignment, ANameGivesTheTitleUnlessTheNodeHasOneOfItsOwn) {
  // Builds a node of type T with an explicit title and a single property, so each node below
  // differs just in how title and property relate.
  const auto fixture = [](std::int64_t id, const char* title, const char* property, const char* value) {
    return testing::FixtureNode{.type = "T", .id = Value::int64(id), .title = Value::string(title),
                                .properties = {{property, Value::string(value)}}};
  };
  // Node 0 has "title" as a property, node 1 a title that differs from its name, node 2 a title
  // equal to its name, and node 3 neither property. Node 4 starts like node 0 but is written with
  // replaces_title.
  const std::vector<testing::FixtureNode> nodes = {fixture(1, "CEO", "title", "CEO"), fixture(2, "CEO", "name", "Ann"),
                                                   fixture(3, "Ann", "name", "Ann"), fixture(4, "T_4", "p", "x"),
                                                   fixture(5, "CEO", "title", "CEO")};
  const std::string kept = "String(\"CEO\")";
  const std::string named = "String(\"Emil\")";
  for (const testing::StoredAs storage : kAssignedStorages) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    testing::StoredGraph stored(storage, nodes, {}, [](DirGraph&) {});
    DirGraph& graph = stored.graph();
    Clause clause;
    for (std::uint32_t node = 0; node < 4; ++node) {
      ASSERT_EQ(outcome_of(clause.set(graph, "name", node, Value::string("Emil"))), "ok");
    }
    // Since node 4 begins with the same title and property as node 0, the different result, Emil
    // against CEO, comes from replaces_title alone.
    const NodePropertyAssignment whole_map{.value = Value::string("Emil"), .property = "name", .node = 4,
                                           .replaces_title = true};
    ASSERT_EQ(outcome_of(apply_node_property_set(graph, whole_map, clause.memos, clause.stats, clause.pending)), "ok");
    const std::vector<std::string> titles = {title_text(graph, 0), title_text(graph, 1), title_text(graph, 2),
                                             title_text(graph, 3), title_text(graph, 4)};
    EXPECT_EQ(titles, (std::vector<std::string>{kept, kept, named, named, named}));
    // The name itself is stored on all five nodes, whether or not the title followed it.
    for (std::uint32_t node = 0; node < 5; ++node) EXPECT_EQ(property_text(graph, node, "name"), named);
  }
}

TEST(NodeAssignment, AssignsOnEveryStorage) {
  const std::vector<testing::FixtureNode> nodes = {
      {.type = "T", .id = Value::int64(1), .title = Value::string("one"), .properties = {{"p", Value::int64(1)}}},
      {.type = "T", .id = Value::int64(2), .title = Value::string("two"), .properties = {{"p", Value::int64(2)}}},
  };
  for (const testing::StoredAs storage : kAssignedStorages) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    testing::StoredGraph stored(storage, nodes, {}, [](DirGraph&) {});
    DirGraph& graph = stored.graph();
    Clause clause;
    // Changes p from Int64 to String, so storage that keeps a column per kind has to cope with a
    // new kind.
    ASSERT_EQ(outcome_of(clause.set(graph, "p", 1, Value::string("b"))), "ok");
    // No fixture node has q, so this adds a property the storage did not start with.
    ASSERT_EQ(outcome_of(clause.set(graph, "q", 1, Value::float64(0.5))), "ok");
    // The title "one" was not given as a property, so it follows the name and becomes "uno".
    ASSERT_EQ(outcome_of(clause.set(graph, "name", 0, Value::string("uno"))), "ok");
    ASSERT_EQ(outcome_of(clause.set(graph, "p", 0, Value::null())), "ok");
    EXPECT_EQ(property_text(graph, 1, "p"), "String(\"b\")");
    EXPECT_EQ(property_text(graph, 1, "q"), "Float64(0.5)");
    EXPECT_EQ(title_text(graph, 0), "String(\"uno\")");
    EXPECT_EQ(property_text(graph, 0, "name"), "String(\"uno\")");
    EXPECT_EQ(title_text(graph, 1), "String(\"two\")");
    // Four assignments on one Clause, and the one that sets p to Null counts like the others.
    EXPECT_EQ(clause.stats.properties_set, 4u);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::set_row_test
