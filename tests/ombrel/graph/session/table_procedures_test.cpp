/*
 * Calls the Cypher procedures table.upsert and table.delete, which edit a list of maps held in one
 * node property, and checks their answers, the list stored afterwards and the refusals.
 * table_graph builds the fixture, execute_mut runs the call, table_only_row takes the single
 * answer row, and stored_table reads the property back through a separate query, so the checks do
 * not depend on how the graph is stored. The tests of the edits themselves repeat over three
 * storage forms. Later ones cover the write scope, node references and the places where a call is
 * refused.
 */
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "session_graph.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::OmError;
using datatypes::PropMap;
using datatypes::Value;
using languages::cypher::executor::MutationStats;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

Value table_row(std::initializer_list<std::pair<std::string_view, Value>> cells) {
  return Value::map(PropMap::from_borrowed(cells));
}

Value sku_row(Value sku, std::int64_t quantity) {
  return table_row({{"sku", std::move(sku)}, {"q", Value::int64(quantity)}});
}

// T 7 holds the tables: items (keyed on sku, b twice), floats ({sku: 1.0}), mixed (rows, other
// values and a map without sku) and the String p; U 1 and U 2 hold nothing.
StoredGraph table_graph(StoredAs storage = StoredAs::OwnMap) {
  const Value s = Value::string("s");
  const std::vector<FixtureNode> nodes = {
      {"T", Value::int64(7), Value::string("seven"),
       {{"items", Value::list({sku_row(Value::string("a"), 1), sku_row(Value::string("b"), 2),
                               sku_row(Value::string("c"), 3), sku_row(Value::string("b"), 4)})},
        {"floats", Value::list({table_row({{"sku", Value::float64(1.0)}})})},
        {"mixed", Value::list({sku_row(Value::string("x"), 1), Value::string("loose"), sku_row(Value::string("y"), 2),
                               table_row({{"name", Value::string("keyless")}}), sku_row(Value::string("x"), 3),
                               Value::int64(5)})},
        {"p", Value::string("text")}}},
      {"U", Value::int64(1), Value::null(), {}},
      {"U", Value::int64(2), Value::null(), {}},
  };
  // The numbers are positions in nodes, so they have to follow any change of that list. Position
  // 0, the T node, is also what the node reference test passes to Value::node_ref.
  return StoredGraph(storage, nodes, {}, [](dir_graph::DirGraph& graph) {
    graph.type_indices.push_to_type("T", 0);
    graph.type_indices.push_to_type("U", 1);
    graph.type_indices.push_to_type("U", 2);
  });
}

std::string table_outcome_text(const std::expected<ExecuteOutcome, OmError>& outcome) {
  return outcome ? std::string("ok") : outcome.error().message();
}

// The one row of a successful statement.
std::vector<Value> table_only_row(const std::expected<ExecuteOutcome, OmError>& outcome) {
  // On an error the caller gets an empty vector after a recorded failure, so a comparison that
  // follows fails instead of reading a result that is not there.
  if (!outcome) {
    ADD_FAILURE() << outcome.error().message();
    return {};
  }
  EXPECT_EQ(outcome->result.rows.size(), 1u);
  return outcome->result.rows.empty() ? std::vector<Value>{} : outcome->result.rows.front();
}

// The stored value of T 7's property; Null when it has none.
Value stored_table(const dir_graph::DirGraph& graph, std::string_view property) {
  // The property name is spliced into the query text, so it has to be a plain identifier. A failed
  // read also ends as Null, but table_only_row has recorded the failure by then.
  const auto read = execute_read(graph, "MATCH (n:T {id: 7}) RETURN n." + std::string(property), {});
  const auto row = table_only_row(read);
  return row.empty() ? Value() : row.front();
}

TEST(TableProcedures, UpsertReplacesTheFirstKeyedRowOrAppends) {
  struct Case {
    std::string call;
    std::string property;
    Value action;
    Value list;  // stored afterwards
  };
  // The first case starts without the property, so the call creates the list. Two rows hold sku
  // 'b': the first becomes q 9 and the last keeps q 4. The Int64 key 1 does not match the stored
  // Float64 1.0, so that row is appended, although the node id 7.0 does find T 7. With q as the
  // key, the row holding 3 is replaced as a whole, so its sku turns from 'c' to 'z'.
  const std::vector<Case> cases = {
      {"{type: 'T', id: 7, property: 'fresh', key: 'sku', row: {sku: 'a', q: 1}}", "fresh", Value::string("inserted"),
       Value::list({sku_row(Value::string("a"), 1)})},
      {"{type: 'T', id: 7, property: 'items', key: 'sku', row: {sku: 'b', q: 9}}", "items", Value::string("updated"),
       Value::list({sku_row(Value::string("a"), 1), sku_row(Value::string("b"), 9), sku_row(Value::string("c"), 3),
                    sku_row(Value::string("b"), 4)})},
      {"{type: 'T', id: 7, property: 'floats', key: 'sku', row: {sku: 1}}", "floats", Value::string("inserted"),
       Value::list({table_row({{"sku", Value::float64(1.0)}}), table_row({{"sku", Value::int64(1)}})})},
      {"{type: 'T', id: 7.0, property: 'items', key: 'q', row: {q: 3, sku: 'z'}}", "items", Value::string("updated"),
       Value::list({sku_row(Value::string("a"), 1), sku_row(Value::string("b"), 2), sku_row(Value::string("z"), 3),
                    sku_row(Value::string("b"), 4)})},
  };
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Disk}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(languages::cypher::executor::testing::stored_as_name(storage)) + ": " + c.call);
      // Two cases edit items, so each case needs the fixture's own list.
      auto stored = table_graph(storage);
      const auto upserted = execute_mut(stored.graph(), "CALL table.upsert(" + c.call + ")", {});
      ASSERT_TRUE(upserted.has_value()) << upserted.error().message();
      EXPECT_EQ(upserted->result.columns, (std::vector<std::string>{"action", "rows"}));
      // The rows column is the length of the list after the edit, so it is derived from the
      // expected list: 1, 4, 2 and 4 for the four cases.
      EXPECT_EQ(table_only_row(upserted),
                (std::vector<Value>{c.action, Value::int64(static_cast<std::int64_t>(c.list.as_list().size()))}));
      // The counters have to be present and all zero; an empty optional would not compare equal to
      // a default MutationStats.
      EXPECT_EQ(upserted->result.mutation_stats, MutationStats{}) << "a table edit is not counted";
      EXPECT_EQ(stored_table(stored.graph(), c.property), c.list)
          << datatypes::debug_string(stored_table(stored.graph(), c.property));
    }
  }
}

TEST(TableProcedures, DeleteRemovesEveryKeyedRowAndKeepsTheRest) {
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Disk}) {
    SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
    auto stored = table_graph(storage);
    // mixed has six entries, two of them rows with sku 'x'. Both go, which leaves 4; the string,
    // the number and the map without sku cannot match the key and stay in their order.
    const auto deleted = execute_mut(
        stored.graph(), "CALL table.delete({type: 'T', id: 7, property: 'mixed', key: 'sku', value: 'x'})", {});
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
    EXPECT_EQ(deleted->result.columns, (std::vector<std::string>{"removed", "rows"}));
    EXPECT_EQ(table_only_row(deleted), (std::vector<Value>{Value::int64(2), Value::int64(4)}));
    EXPECT_EQ(stored_table(stored.graph(), "mixed"),
              Value::list({Value::string("loose"), sku_row(Value::string("y"), 2),
                           table_row({{"name", Value::string("keyless")}}), Value::int64(5)}));

    // T 7 has no property none. The call removes nothing yet stores an empty list, which
    // stored_table tells apart from the Null of a missing property.
    const auto nothing = execute_mut(
        stored.graph(), "CALL table.delete({type: 'T', id: 7, property: 'none', key: 'sku', value: 1})", {});
    EXPECT_EQ(table_only_row(nothing), (std::vector<Value>{Value::int64(0), Value::int64(0)}));
    EXPECT_EQ(stored_table(stored.graph(), "none"), Value::list({})) << "the list is written even when empty";
  }
}

TEST(TableProcedures, RefusalsComeInTheOrderOfTheChecksAndChangeNothing) {
  struct Case {
    std::string call;
    std::string error;
  };
  // Some calls are wrong in more than one way, and the message shows which check comes first: type
  // 5 is reported even when property, key and row are missing too, and a missing id is reported
  // although p holds no list. A null key counts as given but of the wrong type, unlike an absent
  // one. The id 'seven' finds nothing, since it is the node's title and not its id.
  const std::vector<Case> cases = {
      {"table.upsert({type: 'T', id: 7, property: 'p', key: 'sku', row: {sku: 1}})",
       "table procedure target 'p' holds String — expected a list of maps"},
      {"table.upsert({type: 'T', id: 8, property: 'items', key: 'sku', row: {sku: 1}})",
       "CALL table.upsert: no T node with id 8"},
      {"table.delete({type: 'T', id: 'seven', property: 'items', key: 'sku', value: 1})",
       "CALL table.delete: no T node with id \"seven\""},
      {"table.upsert({type: 5, id: 7, property: 'items', key: 'sku', row: {sku: 1}})",
       "CALL table.upsert: 'type' must be a string, got Int64"},
      {"table.upsert({type: 5, id: 8})", "CALL table.upsert: 'type' must be a string, got Int64"},
      {"table.delete({type: 'T', id: 7, key: 'sku', value: 1})", "CALL table.delete: missing parameter 'property'"},
      {"table.delete({type: 'T', id: 7, property: 'items', key: null, value: 1})",
       "CALL table.delete: 'key' must be a string, got Null"},
      {"table.upsert({type: 'T', property: 'p', key: 'sku', row: {sku: 1}})",
       "CALL table.upsert: missing parameter 'id'"},
      {"table.upsert({type: 'T', id: 7, property: 'items', key: 'sku'})", "CALL table.upsert: missing parameter 'row'"},
      {"table.upsert({type: 'T', id: 7, property: 'items', key: 'sku', row: [1]})",
       "CALL table.upsert: 'row' must be a map, got List"},
      {"table.upsert({type: 'T', id: 7, property: 'items', key: 'sku', row: {q: 1}})",
       "CALL table.upsert: the row carries no 'sku' cell to key on"},
      {"table.delete({type: 'T', id: 7, property: 'items', key: 'sku'})",
       "CALL table.delete: missing parameter 'value'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    auto stored = table_graph();
    // Most of the calls target items, so a partial edit before the refusal would show when the two
    // lists are compared.
    const Value items = stored_table(stored.graph(), "items");
    EXPECT_EQ(table_outcome_text(execute_mut(stored.graph(), "CALL " + c.call, {})),
              "Cypher execution error: " + c.error);
    EXPECT_EQ(stored_table(stored.graph(), "items"), items);
  }
}

TEST(TableProcedures, TheWriteObeysTheWriteScopeAsASetWould) {
  auto stored = table_graph();
  const TypeScope scope = {"U"};
  ExecuteOptions scoped;
  // The options take a pointer, so scope has to outlive the call.
  scoped.write_scope = &scope;
  const std::string upsert = "CALL table.upsert({type: 'T', id: 7, property: 'fresh', key: 'k', row: {k: 1}})";
  EXPECT_EQ(table_outcome_text(execute_mut(stored.graph(), upsert, scoped)),
            "Cypher execution error: write scope violation: node type 'T' is not in the allowed write set (U)");
  // Value() is Null, which is what stored_table gives for a property that was not written.
  EXPECT_EQ(stored_table(stored.graph(), "fresh"), Value());
}

TEST(TableProcedures, NodeReferencesInTheRowAndTheValueAreStoredAsTitles) {
  auto stored = table_graph();
  // Position 0 is T 7 itself, whose title is 'seven'.
  const QueryParams params = {{"seven", Value::node_ref(0)}};
  ExecuteOptions options;
  options.params = params;
  ASSERT_EQ(table_outcome_text(execute_mut(
                stored.graph(), "CALL table.upsert({type: 'T', id: 7, property: 'refs', key: 'to', row: {to: $seven}})",
                options)),
            "ok");
  EXPECT_EQ(stored_table(stored.graph(), "refs"), Value::list({table_row({{"to", Value::string("seven")}})}));
  // The value to delete goes through the same conversion as the row: left as a reference it would
  // not equal the stored string 'seven', and the answer would be 0 removed.
  const auto deleted = execute_mut(
      stored.graph(), "CALL table.delete({type: 'T', id: 7, property: 'refs', key: 'to', value: $seven})", options);
  EXPECT_EQ(table_only_row(deleted), (std::vector<Value>{Value::int64(1), Value::int64(0)}));
}

TEST(TableProcedures, TheCallRunsOnceWhateverTheRowsAndOnlyAsAWritingClause) {
  auto stored = table_graph();
  const std::string upsert = "({type: 'T', id: 7, property: 'log', key: 'k', row: {k: 1}})";
  // The graph has three nodes, so LIMIT 3 still hands the call three rows, yet one row comes back.
  const auto once = execute_mut(stored.graph(), "MATCH (n) WITH n LIMIT 3 CALL table.upsert" + upsert +
                                                    " YIELD action RETURN action", {});
  ASSERT_TRUE(once.has_value()) << once.error().message();
  // A second run would have found the row the first inserted and answered "updated".
  EXPECT_EQ(once->result.rows, (std::vector<std::vector<Value>>{{Value::string("inserted")}}));
  EXPECT_EQ(once->result.mutation_stats, MutationStats{});
  // The procedure name is matched without regard to case. This run finds the row with k 1 and
  // replaces it, so the count stays at 1.
  const auto again = execute_mut(stored.graph(), "CALL Table.Upsert" + upsert + " YIELD rows AS n RETURN n", {});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->result.rows, (std::vector<std::vector<Value>>{{Value::int64(1)}}));
  EXPECT_EQ(stored_table(stored.graph(), "log"), Value::list({table_row({{"k", Value::int64(1)}})}));

  for (const std::string& text : std::vector<std::string>{
           "CALL Table.Upsert" + upsert, "CALL table.delete({type: 'T', id: 7, property: 'log', key: 'k', value: 1})"}) {
    SCOPED_TRACE(text);
    const auto refused = execute_read(stored.graph(), text, {});
    ASSERT_FALSE(refused.has_value());
    // The refusal is of the Argument kind and carries the fixed text for mutations on a read,
    // unlike the execution errors that the procedures raise for their parameters.
    const auto* argument = std::get_if<OmError::Argument>(&refused.error().kind());
    ASSERT_NE(argument, nullptr) << refused.error().message();
    EXPECT_EQ(argument->text, kReadRefusesMutation);
  }
  // Inside a CALL subquery the procedure is refused even under execute_mut, because the body of
  // the subquery runs on the read path.
  EXPECT_EQ(table_outcome_text(execute_mut(stored.graph(),
                                           "CALL { CALL table.delete({type: 'T', id: 7, property: 'log', key: 'k', "
                                           "value: 1}) YIELD removed RETURN removed } RETURN removed",
                                           {})),
            "Cypher execution error: Procedure 'table.delete' changes graph state and cannot run on the read path. Run "
            "it as its own statement on a writable graph — a read-only transaction or a read-only graph cannot execute "
            "it.");
}

}  // namespace
}  // namespace ombrel::graph::session
