/*
 * Runs Cypher SET clauses on a small graph and compares the error text, the mutation counts and
 * the fields left in storage. The table tests hand their cases to run_set_cases, which builds a
 * new graph for each case and storage, so no case sees another's writes. Other tests call
 * execute_mut themselves to look at metadata, write scope or a whole picture of the graph. The
 * last two go below the statement level and pass hand-made rows to execute_set, which lets them
 * leave a variable unbound or raise the cancel flag.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/dir_graph/graph_picture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_clause.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "set_graph.hpp"

namespace ombrel::graph::session::set_clause_test {
namespace {

namespace ast = languages::cypher::ast;
namespace executor = languages::cypher::executor;
using dir_graph::DirGraph;
using testing::kAllSetStorages;
using testing::kSetStorages;
using executor::testing::StoredAs;
using testing::kAnn;
using testing::kKnows;
using testing::run_set_cases;
using testing::set_error;
using testing::set_graph;
using testing::set_outcome_text;
using testing::SetCase;
using testing::stored_field;

// Covers the item forms n.key = value, n:Label, n = map and n += map, on nodes and on
// relationships. A failing statement is judged by its message alone: run_set_cases moves on before
// it reads counts or fields, so the zeros in those entries are not checked.
TEST(SetItems, PropertyLabelAndMapItemsOverEveryStorage) {
  const std::string immutable = "Cannot SET node id \u2014 it is immutable";
  const std::string type = "Cannot SET node type via property assignment";
  // Replacing a map counts the dropped keys as removed. Ann holds a, b, name, tags and m, so SET n
  // = {a: 10} sets 1 and removes 4, and SET n = {} removes all 5; her title vanishes with name and
  // adds nothing. Bob has no name property, so his title counts itself: SET n = {b: 1} removes a
  // and title, which makes 2. Assigning null to a relationship key counts as a set, even when the
  // key is already gone, while adding a label counts once and a repeat adds 0.
  const std::vector<SetCase> cases = {
      {.text = kAnn + "SET n.id = 1", .error = immutable, .set = 0, .removed = 0, .fields = {}},
      {.text = "OPTIONAL MATCH (n:Missing) SET n.id = 1", .error = immutable, .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.label = 'x'", .error = type, .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.type = 'x'", .error = type, .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "SET n.node_type = 'x'", .error = type, .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "SET n = {id: 3}", .error = immutable, .set = 0, .removed = 0, .fields = {}},
      {.text = kKnows + "SET r.id = 1, r.type = 'fast'", .error = "", .set = 2, .removed = 0,
       .fields = {{"r0.id", "Int64(1)"}, {"r0.type", "String(\"fast\")"}, {"r0.a", "Int64(1)"}}},
      {.text = kAnn + "SET n.c = 3, n.a = 'one'", .error = "", .set = 2, .removed = 0,
       .fields = {{"n0.c", "Int64(3)"}, {"n0.a", "String(\"one\")"}, {"n1.c", "absent"}}},
      {.text = "MATCH (n:Person) SET n.c = n.a + 1", .error = "", .set = 2, .removed = 0,
       .fields = {{"n0.c", "Int64(2)"}, {"n1.c", "Int64(6)"}}},
      {.text = kAnn + "SET n.name = 'Z'", .error = "", .set = 1, .removed = 0,
       .fields = {{"n0.title", "String(\"Z\")"}, {"n0.name", "String(\"Z\")"}}},
      {.text = kAnn + "SET n = {a: 10}", .error = "", .set = 1, .removed = 4,
       .fields = {{"n0.a", "Int64(10)"}, {"n0.b", "absent"}, {"n0.title", "absent"}, {"n0.name", "absent"},
                  {"n0.tags", "absent"}, {"n1.a", "Int64(5)"}}},
      {.text = "MATCH (n:Person {id: 2}) SET n = {b: 1}", .error = "", .set = 1, .removed = 2,
       .fields = {{"n1.b", "Int64(1)"}, {"n1.a", "absent"}, {"n1.title", "absent"}}},
      {.text = kAnn + "SET n = {name: 'x'}", .error = "", .set = 1, .removed = 4,
       .fields = {{"n0.title", "String(\"x\")"}, {"n0.name", "String(\"x\")"}, {"n0.a", "absent"}, {"n0.b", "absent"}}},
      {.text = "MATCH (n:Person {id: 2}) SET n = {title: 'x'}", .error = "", .set = 1, .removed = 1,
       .fields = {{"n1.title", "String(\"x\")"}, {"n1.a", "absent"}}},
      {.text = kAnn + "SET n = {}", .error = "", .set = 0, .removed = 5,
       .fields = {{"n0.title", "absent"}, {"n0.name", "absent"}, {"n0.a", "absent"}, {"n0.m", "absent"}}},
      {.text = kAnn + "SET n += {b: 3, c: 4}", .error = "", .set = 2, .removed = 0,
       .fields = {{"n0.a", "Int64(1)"}, {"n0.b", "Int64(3)"}, {"n0.c", "Int64(4)"}, {"n0.title", "String(\"Ann\")"}}},
      {.text = kKnows + "SET r = {w: 2}", .error = "", .set = 1, .removed = 1,
       .fields = {{"r0.w", "Int64(2)"}, {"r0.a", "absent"}}},
      {.text = kKnows + "SET r += {a: null}", .error = "", .set = 1, .removed = 0, .fields = {{"r0.a", "absent"}}},
      {.text = kKnows + "SET r.a = null, r.a = null", .error = "", .set = 2, .removed = 0,
       .fields = {{"r0.a", "absent"}}},
      {.text = kAnn + "SET n = 5", .error = "SET n = expects a map expression", .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "SET n += null", .error = "SET n += expects a map expression", .set = 0, .removed = 0,
       .fields = {}},
      {.text = "OPTIONAL MATCH (n:Missing) SET n = 5", .error = "SET n = expects a map expression", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "SET n:Person", .error = "", .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "SET n:Admin, n:Admin", .error = "", .set = 1, .removed = 0, .fields = {}},
      {.text = "OPTIONAL MATCH (n:Missing) SET n.a = 1, n.m.x = 2, n:Admin, n = {a: 1}, n += {b: 2}", .error = "",
       .set = 0, .removed = 0, .fields = {}},
      {.text = kAnn + "WITH 5 AS m SET m.a = 1", .error = "Variable 'm' not bound to a node in SET", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "WITH 5 AS m SET m:Admin", .error = "Variable 'm' not bound to a node in SET", .set = 0,
       .removed = 0, .fields = {}},
      {.text = kAnn + "WITH 5 AS m SET m = {a: 1}", .error = "Variable 'm' is not bound in SET", .set = 0, .removed = 0,
       .fields = {}},
  };
  // The mapped base is left out because its nodes have no tags or m, which would make the removed
  // counts above wrong.
  run_set_cases(cases, kSetStorages);
}

// The same item forms over a mapped base, where Ann holds just a, b and name. The removed counts
// shrink to match: SET n = {a: 10} drops 2 keys and SET n = {} drops 3.
TEST(SetItems, ScalarItemsOverAMappedBase) {
  const std::vector<SetCase> cases = {
      {.text = kAnn + "SET n.a = 'one', n.c = 3", .error = "", .set = 2, .removed = 0,
       .fields = {{"n0.a", "String(\"one\")"}, {"n0.c", "Int64(3)"}, {"n1.a", "Int64(5)"}}},
      {.text = kAnn + "SET n = {a: 10}", .error = "", .set = 1, .removed = 2,
       .fields = {{"n0.a", "Int64(10)"}, {"n0.b", "absent"}, {"n0.title", "absent"}, {"n0.name", "absent"}}},
      {.text = kAnn + "SET n = {}", .error = "", .set = 0, .removed = 3, .fields = {{"n0.a", "absent"}}},
      {.text = kAnn + "SET n += {a: null}, n:Admin", .error = "", .set = 2, .removed = 0,
       .fields = {{"n0.a", "absent"}}},
      {.text = kKnows + "SET r.w = 1", .error = "", .set = 1, .removed = 0, .fields = {{"r0.w", "Int64(1)"}}},
  };
  run_set_cases(cases, std::array{StoredAs::MappedBase});
}

// The same += {a: null} has a different effect on each kind of entity, and what a node keeps also
// depends on its storage. The test pins down both the stored form and what a query sees.
TEST(SetItems, ANullIsStoredOnANodeAndDeletesTheKeyOfARelationship) {
  for (const StoredAs storage : kAllSetStorages) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    auto stored = set_graph(storage);
    DirGraph& graph = stored.graph();
    const auto outcome = execute_mut(graph, kKnows + "MATCH (n:Person {id: 1}) SET n += {a: null}, r += {a: null}",
                                     ExecuteOptions{});
    ASSERT_EQ(set_outcome_text(outcome), "ok");
    // Both nulls count as sets, although the relationship loses its key.
    EXPECT_EQ(outcome->result.mutation_stats->properties_set, 2u);
    EXPECT_EQ(stored_field(graph, "r0.a"), "absent");
    // A column cell holding Null reads as absent; a property map keeps the Null.
    const bool record_map = storage == StoredAs::OwnMap || storage == StoredAs::Forked || storage == StoredAs::Mapped;
    EXPECT_EQ(stored_field(graph, "n0.a"), record_map ? "Null" : "absent");
    // Whatever the storage kept, a query must read null, so callers cannot tell the two forms
    // apart.
    const auto read = execute_mut(graph, kAnn + "RETURN n.a AS a", ExecuteOptions{});
    ASSERT_EQ(set_outcome_text(read), "ok");
    EXPECT_TRUE(read->result.rows.at(0).at(0).is_null());
  }
}

// Asks through the db.propertyKeys procedure, so it sees what a user's query would see. A failed
// call is recorded as a test failure and yields an empty list, which keeps the caller running.
std::vector<std::string> property_keys_of(DirGraph& graph) {
  const auto outcome =
      execute_mut(graph, "CALL db.propertyKeys() YIELD propertyKey RETURN propertyKey", ExecuteOptions{});
  EXPECT_EQ(set_outcome_text(outcome), "ok");
  std::vector<std::string> keys;
  if (outcome) {
    for (const auto& row : outcome->result.rows) keys.emplace_back(row.at(0).as_string());
  }
  return keys;
}

// Returns the property names that the introspection statistics give for KNOWS, or an empty list
// when they do not mention that type.
std::vector<std::string> knows_properties(const DirGraph& graph) {
  for (const auto& stats : introspection::compute_connection_type_stats(graph)) {
    if (stats.connection_type == "KNOWS") return stats.property_names;
  }
  return {};
}

// A new relationship key has to show up in three places: the connection statistics, the property
// key listing and the type recorded in the connection metadata.
TEST(SetItems, RelationshipPropertiesReachTheConnectionMetadata) {
  for (const StoredAs storage : kAllSetStorages) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    auto stored = set_graph(storage);
    DirGraph& graph = stored.graph();
    ASSERT_EQ(knows_properties(graph), std::vector<std::string>{"a"});
    // The gone key is assigned null and never held a value, so it must not be announced as a
    // property.
    ASSERT_EQ(set_outcome_text(execute_mut(graph, kKnows + "SET r.w = 1, r.gone = null", ExecuteOptions{})), "ok");
    EXPECT_EQ(knows_properties(graph), (std::vector<std::string>{"a", "w"}));
    const auto keys = property_keys_of(graph);
    EXPECT_NE(std::ranges::find(keys, "w"), keys.end());
    EXPECT_EQ(std::ranges::find(keys, "gone"), keys.end());
    EXPECT_EQ(graph.connection_type_metadata->at("KNOWS").property_types.at("w"), "Int64");
    // Writing a string over the integer 1 must change the recorded type from Int64 to String;
    // keeping the first type seen would leave the metadata out of step with the data.
    ASSERT_EQ(set_outcome_text(execute_mut(graph, kKnows + "SET r.w = 'high'", ExecuteOptions{})), "ok");
    EXPECT_EQ(graph.connection_type_metadata->at("KNOWS").property_types.at("w"), "String");
    // Updating the property types must not disturb the endpoint types that set_graph recorded.
    EXPECT_EQ(graph.connection_type_metadata->at("KNOWS").source_types, (std::unordered_set<std::string>{"Person"}));
  }
}

// Items take effect in order, so n = {z: 1} is visible to n.z.q and makes it fail on an Int64. By
// then the earlier items have touched properties, labels and a relationship, and all of that has
// to be gone afterwards.
TEST(SetItems, AStatementThatFailsOnItsLastItemLeavesTheGraphAsItWas) {
  for (const StoredAs storage : kAllSetStorages) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    auto stored = set_graph(storage);
    DirGraph& graph = stored.graph();
    // The picture is taken before the statement and compared after it, so a leftover is caught
    // without listing the fields it might be in.
    const auto before = dir_graph::testing::picture(graph);
    const std::string text =
        kKnows + "MATCH (n:Person {id: 1}) SET n.a = 7, n.fresh = 1, n:Admin, r.a = 9, r.w = 1, n = {z: 1}, n.z.q = 2";
    EXPECT_EQ(set_outcome_text(execute_mut(graph, text, ExecuteOptions{})),
              set_error("z: expected a map for '.q', found Int64"));
    EXPECT_EQ(dir_graph::testing::picture(graph), before);
  }
}

// With Track as the allowed type, writes to a Person are refused for properties, labels and both
// map forms. A relationship is judged by its endpoints: KNOWS joins two Persons and is refused,
// while NEXT joins two Tracks and passes. The $missing case expects the scope error and not a
// missing parameter, so the scope must be checked before the value is evaluated.
TEST(SetItems, TheWriteScopeBoundsEveryItem) {
  const std::string person = "write scope violation: node type 'Person' is not in the allowed write set (Track)";
  const std::string knows = "write scope violation: relationship 'KNOWS' connects 'Person' to 'Person' and neither "
                            "endpoint type is in the allowed write set (Track)";
  struct ScopeCase {
    std::string text;
    std::string error;  // empty: succeeds
  };
  const std::vector<ScopeCase> cases = {
      {kAnn + "SET n.a = 2", person},
      {kAnn + "SET n:Admin", person},
      {kAnn + "SET n += {a: 2}", person},
      {kAnn + "SET n = {a: 2}", person},
      {kKnows + "SET r.w = $missing", knows},
      {kKnows + "SET r += {w: 1}", knows},
      {"MATCH (t:Track)-[r:NEXT]->() SET t.rating = 4, t:Top, r.w = 1", ""},
  };
  const session::TypeScope scope = {"Track"};
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto stored = set_graph(StoredAs::OwnMap);
    ExecuteOptions options;
    // The options hold a pointer to the scope, so the scope has to outlive the call.
    options.write_scope = &scope;
    EXPECT_EQ(set_outcome_text(execute_mut(stored.graph(), c.text, options)),
              c.error.empty() ? "ok" : set_error(c.error));
  }
}

// One row binding n to Ann and r to Ann KNOWS Bob, and nothing else.
executor::ResultRow ann_row() {
  executor::ResultRow row;
  row.nodes.insert("n", 0);
  // Edge 0 is the first edge that set_graph lists, KNOWS from node 0 to node 1; the numbers here
  // must follow any change of order there.
  row.relationships.insert("r", executor::EdgeBinding{.source = 0, .target = 1, .edge = 0});
  return row;
}

// Parses the whole query but returns a copy of the last clause's items. The text must end in a SET
// clause, as std::get throws on any other form. The leading MATCH is never run; the caller
// supplies the rows instead.
std::vector<ast::SetItem> set_items_of(std::string_view text) {
  const ast::CypherQuery query = languages::cypher::testing::parsed_query(std::string(text));
  return std::get<ast::SetClause>(query.clauses.back().form).items;
}

// execute_set on `rows` with no parameters and no interrupt, counting into `stats`.
std::expected<void, std::string> set_on_rows(DirGraph& graph, std::string_view text,
                                             const std::vector<executor::ResultRow>& rows,
                                             executor::MutationStats& stats,
                                             const executor::InterruptContext& interrupt = {}) {
  const param::QueryValueMap params;
  const auto budget = std::make_shared<executor::budget::ExecutionBudget>();
  return executor::write::execute_set(graph, set_items_of(text), rows, params, stats, interrupt, budget);
}

// A variable missing from the row makes its items do nothing, without an error or a count.
// Reserved names are checked first, so ghost.id is still refused although ghost is unbound.
TEST(SetItems, AnUnboundVariableIsSkippedAfterTheReservedNames) {
  auto stored = set_graph(StoredAs::OwnMap);
  executor::MutationStats stats;
  const std::vector rows = {ann_row()};
  const auto skipped = set_on_rows(stored.graph(), "MATCH (n) SET ghost.a = 1, ghost:L, ghost += {a: 1}", rows, stats);
  EXPECT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(stats, executor::MutationStats{});
  const auto refused = set_on_rows(stored.graph(), "MATCH (n) SET ghost.id = 1", rows, stats);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot SET node id \u2014 it is immutable");
  // With no rows at all even n.id = 1 succeeds, which shows that the reserved name check happens
  // per row and not once for the clause.
  EXPECT_TRUE(set_on_rows(stored.graph(), "MATCH (n) SET n.id = 1", {}, stats));
}

// The flag is already set when the clause starts, so a single row is enough to show that the check
// comes before the first write and not after it.
TEST(SetItems, TheCancelFlagStopsTheClauseBeforeItsFirstRow) {
  auto stored = set_graph(StoredAs::OwnMap);
  executor::MutationStats stats;
  const std::atomic<bool> cancel{true};
  const auto stopped =
      set_on_rows(stored.graph(), "MATCH (n) SET n.a = 2", {ann_row()}, stats, {.deadline = {}, .cancel = &cancel});
  ASSERT_FALSE(stopped);
  // execute_set returns the bare text; the "Cypher execution error: " prefix seen in other tests
  // belongs to the statement level.
  EXPECT_EQ(stopped.error(), "Query cancelled");
  EXPECT_EQ(stored_field(stored.graph(), "n0.a"), "Int64(1)");
}

}  // namespace
}  // namespace ombrel::graph::session::set_clause_test
