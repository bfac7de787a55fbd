/*
 * Runs Cypher REMOVE statements through execute_mut on a small fixed graph and checks the message,
 * the count of things removed and what the graph holds afterwards. remove_graph builds a new graph
 * for each run, since a successful REMOVE changes it, and the same expectations must hold for each
 * storage form in kRemoveStorages. The small readers turn outcomes and stored values into strings,
 * so that one comparison shows either the value or the error. The last test calls execute_remove
 * directly, with no statement text and no rows.
 */
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/graph_picture.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/write/remove.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session::remove_clause_test {
namespace {

using datatypes::OmError;
using datatypes::Value;
using dir_graph::DirGraph;
using languages::cypher::executor::testing::FixtureNode;
using languages::cypher::executor::testing::StoredAs;
using languages::cypher::executor::testing::StoredGraph;
using storage::InternedKey;

// The storage forms the looping tests go through. Expectations are written once and not per form,
// so a form added here must give the same messages, counts and remaining values as the others.
constexpr StoredAs kRemoveStorages[] = {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase,
                                        StoredAs::Forked, StoredAs::Disk,     StoredAs::Mapped};

// Node 0 is T 1 titled "x" with name "x-name", p 1 and empty 3, carrying the secondary label
// Extra; node 1 is T 2 titled "y" with p 2 and a Null "empty"; node 2 is U 10. Node 0 has an R
// relationship to node 2 with type "fast" and w 1. T's id alias is code, R.w is NOT NULL, Genre
// a label of the materialised ontology, and T.p has an equality index.
StoredGraph remove_graph(StoredAs storage) {
  // Positions in this list are the node numbers used below and in the tests: 0 and 1 are the T
  // nodes, 2 is the U node. They differ from the ids 1, 2 and 10 that the MATCH patterns use, so
  // reordering the list breaks the relationship's ends, the type indices and the node_field calls.
  const std::vector<FixtureNode> nodes = {
      {.type = "T",
       .id = Value::int64(1),
       .title = Value::string("x"),
       .properties = {{"name", Value::string("x-name")}, {"p", Value::int64(1)}, {"empty", Value::int64(3)}}},
      {.type = "T",
       .id = Value::int64(2),
       .title = Value::string("y"),
       .properties = {{"p", Value::int64(2)}, {"empty", Value::null()}}},
      {.type = "U", .id = Value::int64(10), .title = Value::null(), .properties = {}},
  };
  return StoredGraph(storage, nodes, {{.source = 0, .target = 2, .type = "R",
                                       .properties = {{"type", Value::string("fast")}, {"w", Value::int64(1)}}}},
                     [](DirGraph& graph) {
                       // The type indices are filled by hand here, so they must follow the order
                       // of the node list: a node added there needs its own push.
                       graph.type_indices.push_to_type("T", 0);
                       graph.type_indices.push_to_type("T", 1);
                       graph.type_indices.push_to_type("U", 2);
                       EXPECT_TRUE(dir_graph::add_node_label(graph, 0, *graph.interner.get_or_intern("Extra")));
                       // No node carries Genre, so the case that removes it from node 1 shows that
                       // the refusal depends on the label being managed, not on its being present.
                       graph.managed_labels["Genre"] = dir_graph::ManagedLabelState::Closed;
                       (*graph.id_field_aliases)["T"] = "code";
                       // The relationship already has w = 1, so the graph satisfies the constraint
                       // from the start and only a statement taking w away breaks it.
                       graph.rel_ddl_not_null_constraints.insert({"R", "w"});
                       EXPECT_TRUE(dir_graph::create_index(graph, "T", "p"));
                     });
}

// The prefix is added here for most expected errors; the NOT NULL case spells out its whole
// message because that one comes without the prefix.
std::string removal_error(std::string_view text) { return "Cypher execution error: " + std::string(text); }

// Yields the error message itself and not a plain failure mark, so a failed comparison with "ok"
// prints why the statement was refused.
std::string run_text(const std::expected<ExecuteOutcome, OmError>& outcome) {
  return outcome ? std::string("ok") : outcome.error().message();
}

// An outcome without mutation stats counts as 0, so a case expecting 0 passes whether the stats
// are missing or report nothing removed.
std::uint64_t removed_count(const ExecuteOutcome& outcome) {
  return outcome.result.mutation_stats ? outcome.result.mutation_stats->properties_removed : 0;
}

// The title has its own accessor; other names are looked up as properties by interned key. A
// missing value and a stored Null both read as "absent", so this cannot tell a removed property
// from one set to Null.
std::string node_field(const DirGraph& graph, std::uint32_t node, std::string_view field) {
  const auto scope = graph.backend.begin_query();
  const auto value = field == "title" ? graph.backend.get_node_title(node)
                                      : graph.backend.get_node_property(node, InternedKey::from_name(field));
  return value.has_value() && !value->is_null() ? datatypes::debug_string(*value) : "absent";
}

// Reads relationship 0, the only one in the graph, by scanning its property pairs. Unlike
// node_field, it gives "absent" only when the key itself is gone: a key left behind with a Null
// would be rendered as a value.
std::string edge_field(const DirGraph& graph, std::string_view field) {
  const auto scope = graph.backend.begin_query();
  for (const auto& [key, value] : graph.backend.edge_weight(0)->properties.pairs()) {
    if (key == InternedKey::from_name(field)) return datatypes::debug_string(value);
  }
  return "absent";
}

TEST(Remove, ItemsOverEveryStorage) {
  struct Case {
    std::string text;
    std::string error;       // empty: succeeds
    // Compared only when the statement succeeds; in the error cases the 0 is a filler.
    std::uint64_t removed;   // properties and labels counted
  };
  // The count follows what really went away: a missing property or a stored Null gives 0, and
  // Extra named twice gives 1. Without a matching row even n.id passes, and the null n of OPTIONAL
  // MATCH is skipped, while m, bound to 5, is an error. The name type is refused on a node but is
  // an ordinary property on a relationship.
  const std::vector<Case> cases = {
      {.text = "MATCH (n:T {id: 1}) REMOVE n.missing", .error = "", .removed = 0},
      {.text = "MATCH (n:T {id: 2}) REMOVE n.empty", .error = "", .removed = 0},
      {.text = "MATCH (n:T {id: 1}) REMOVE n.p", .error = "", .removed = 1},
      {.text = "MATCH (n:T {id: 1}) REMOVE n.title", .error = "", .removed = 1},
      {.text = "MATCH (n:T {id: 1}) REMOVE n.name", .error = "", .removed = 1},
      {.text = "MATCH (n:T {id: 1}) REMOVE n:Extra, n:Extra", .error = "", .removed = 1},
      {.text = "MATCH (n:T {id: 2}) REMOVE n:Extra", .error = "", .removed = 0},
      {.text = "MATCH ()-[r:R]->() REMOVE r.type", .error = "", .removed = 1},
      {.text = "MATCH ()-[r:R]->() REMOVE r.missing", .error = "", .removed = 0},
      {.text = "MATCH (n:Missing) REMOVE n.id, n:Missing", .error = "", .removed = 0},
      {.text = "OPTIONAL MATCH (n:Missing) REMOVE n.p, n:Extra", .error = "", .removed = 0},
      {.text = "MATCH (n:T {id: 1}) REMOVE n.type", .error = removal_error("Cannot REMOVE node type"), .removed = 0},
      {.text = "MATCH (n:T {id: 1}) REMOVE n.node_type",
       .error = removal_error("Cannot REMOVE node type"),
       .removed = 0},
      {.text = "MATCH (n:T {id: 1}) REMOVE n.id",
       .error = removal_error("Cannot REMOVE node id \u2014 it is immutable"),
       .removed = 0},
      {.text = "MATCH (n:T {id: 1}) REMOVE n.code",
       .error = removal_error("Cannot REMOVE node id \u2014 it is immutable ('code' is the id field of node type 'T', "
                              "so it names the identity)"),
       .removed = 0},
      {.text = "MATCH (n:T {id: 1}) REMOVE n:T",
       .error = removal_error("Cannot remove a node's primary label via REMOVE n:Label; the primary type is "
                              "immutable \u2014 recreate or migrate the node to change it."),
       .removed = 0},
      {.text = "MATCH (n:T {id: 2}) REMOVE n:Genre",
       .error = removal_error("label 'Genre' is managed by the materialized ontology; REMOVE would desynchronize it "
                              "from the declarations. Use dematerialize_ontology() to withdraw materialized labels."),
       .removed = 0},
      {.text = "MATCH ()-[r:R]->() REMOVE r.w",
       .error = "a relationship of type 'R' must have the property 'w' \u2014 the NOT NULL constraint on R.w rejects "
                "the write. Supply a non-null 'w', or drop the constraint.",
       .removed = 0},
      {.text = "MATCH (n:T {id: 1}) WITH 5 AS m REMOVE m.p",
       .error = removal_error("Variable 'm' not bound to a node in REMOVE"),
       .removed = 0},
  };
  for (const StoredAs storage : kRemoveStorages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(languages::cypher::executor::testing::stored_as_name(storage)) + ": " + c.text);
      // Rebuilt inside the inner loop, so that no case sees what an earlier one removed; n.title
      // and n.name, for instance, each need the title still there to count 1.
      auto stored = remove_graph(storage);
      const auto outcome = execute_mut(stored.graph(), c.text, ExecuteOptions{});
      EXPECT_EQ(run_text(outcome), c.error.empty() ? "ok" : c.error);
      if (outcome) {
        EXPECT_EQ(removed_count(*outcome), c.removed);
      }
    }
  }
}

// Title "x" and name "x-name" are stored with different values, yet removing either one clears
// both. Property p of the same node and the title of the other T node must survive.
TEST(Remove, TheTitleAndNameGoTogether) {
  for (const StoredAs storage : kRemoveStorages) {
    for (const std::string text : {"MATCH (n:T {id: 1}) REMOVE n.title", "MATCH (n:T {id: 1}) REMOVE n.name"}) {
      SCOPED_TRACE(std::string(languages::cypher::executor::testing::stored_as_name(storage)) + ": " + text);
      auto stored = remove_graph(storage);
      ASSERT_EQ(run_text(execute_mut(stored.graph(), text, ExecuteOptions{})), "ok");
      EXPECT_EQ(node_field(stored.graph(), 0, "title"), "absent");
      EXPECT_EQ(node_field(stored.graph(), 0, "name"), "absent");
      EXPECT_EQ(node_field(stored.graph(), 0, "p"), "Int64(1)");
      EXPECT_EQ(node_field(stored.graph(), 1, "title"), "String(\"y\")");
    }
  }
}

TEST(Remove, RemovedValuesLeaveTheNodeTheIndexAndTheRelationship) {
  for (const StoredAs storage : kRemoveStorages) {
    SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
    auto stored = remove_graph(storage);
    DirGraph& graph = stored.graph();
    const std::string text = "MATCH (n:T {id: 1})-[r:R]->() REMOVE n.p, r.type, n:Extra";
    const auto outcome = execute_mut(graph, text, ExecuteOptions{});
    ASSERT_EQ(run_text(outcome), "ok");
    // One row with three items: p, the relationship's type and the label Extra each count once.
    EXPECT_EQ(removed_count(*outcome), 3u);
    EXPECT_EQ(node_field(graph, 0, "p"), "absent");
    EXPECT_EQ(edge_field(graph, "type"), "absent");
    EXPECT_EQ(edge_field(graph, "w"), "Int64(1)");
    // No result and an empty result both mean that no node is found under p = 1 any more, so
    // either is accepted.
    const auto indexed = dir_graph::lookup_by_index(graph, "T", "p", Value::int64(1));
    EXPECT_TRUE(!indexed.has_value() || indexed->empty());
    EXPECT_FALSE(dir_graph::node_has_label(graph, 0, InternedKey::from_name("Extra")));
    // Node 0 was the only carrier of Extra, so the label's entry must go with its last node and
    // the flag must drop back to false, not merely the node's own membership.
    EXPECT_TRUE(graph.secondary_labels.empty());
    EXPECT_FALSE(graph.has_secondary_labels);
  }
}

// The first REMOVE clause has five valid items, each with something to take away, and the second
// asks for the id through its alias code, which is refused. The changes of the first clause must
// therefore be undone.
TEST(Remove, AStatementThatFailsLastLeavesEverythingAsItWas) {
  for (const StoredAs storage : kRemoveStorages) {
    SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
    auto stored = remove_graph(storage);
    DirGraph& graph = stored.graph();
    // Taken before the statement runs, as the reference for the comparison after the failure.
    const auto before = dir_graph::testing::picture(graph);
    const std::string text =
        "MATCH (n:T {id: 1})-[r:R]->() REMOVE n.p, n.title, n.empty, r.type, n:Extra REMOVE n.code";
    EXPECT_NE(run_text(execute_mut(graph, text, ExecuteOptions{})), "ok");
    EXPECT_EQ(dir_graph::testing::picture(graph), before);
    EXPECT_TRUE(graph.has_secondary_labels);
    // Beyond the picture, the label and the index are checked by use: a MATCH on Extra must still
    // find its one node, and p = 1 must still lead to node 0.
    const auto extra = execute_mut(graph, "MATCH (n:Extra) RETURN n.p AS p", ExecuteOptions{});
    ASSERT_EQ(run_text(extra), "ok");
    EXPECT_EQ(extra->result.rows.size(), 1u);
    EXPECT_EQ(dir_graph::lookup_by_index(graph, "T", "p", Value::int64(1)), std::vector<std::uint32_t>{0});
  }
}

// Property id is refused as soon as a row binds a node, so success here shows that items are
// checked per row and not up front. The stats must also stay equal to a default-constructed value.
TEST(Remove, NoRowsCheckNothing) {
  auto stored = remove_graph(StoredAs::Columnar);
  languages::cypher::executor::MutationStats stats;
  const std::vector<languages::cypher::ast::RemoveItem> items = {
      {.kind = languages::cypher::ast::RemoveItem::Property{.variable = "n", .property = "id"}}};
  EXPECT_TRUE(languages::cypher::executor::write::execute_remove(stored.graph(), items, {}, stats, {}));
  EXPECT_EQ(stats, languages::cypher::executor::MutationStats{});
}

}  // namespace
}  // namespace ombrel::graph::session::remove_clause_test
