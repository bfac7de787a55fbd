/*
 * Checks the catalogue, property-statistics and schema-graph procedures of the Cypher executor by
 * comparing the debug texts of their rows. Catalogue and schema-graph tests build a small
 * DirGraph, write type metadata straight into its fields and send a CALL through the read session,
 * which gives back columns with joined cells, or an error text. The statistics tests mainly hand
 * parameters and yield items to the dispatcher itself, so they can set a deadline or a cancel flag
 * on the executor and see error texts without the session's prefix. Rows are compared in order, so
 * the sorting of a listing is checked along with its content.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/schema_procedures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::testing::add_edge;
using dir_graph::testing::add_node;
using CallRows = std::vector<std::string>;

// What a CALL gave through the read session: its columns and each row's cells in debug form
// joined by " | "; or its error text.
struct Called {
  std::vector<std::string> columns;
  CallRows rows;
  std::string error;
};

// A failed query comes back with empty columns and rows, so a comparison with non-empty rows fails
// on an error too, while a test that expects no rows learns of an error from the error text alone.
Called catalogue_call(const DirGraph& graph, const std::string& text) {
  const auto outcome = session::execute_read(graph, text, session::ExecuteOptions{});
  if (!outcome) return {{}, {}, outcome.error().message()};
  // The error stays empty here, which is how callers recognise success.
  Called called{outcome->result.columns, {}, {}};
  for (const std::vector<Value>& row : outcome->result.rows) {
    std::vector<std::string> cells;
    for (const Value& cell : row) cells.push_back(datatypes::debug_string(cell));
    // Each row collapses to one string, so a whole result compares as a flat list. A one-column
    // row is just its cell, with no separator.
    called.rows.push_back(fmt::format("{}", fmt::join(cells, " | ")));
  }
  return called;
}

// Builds the expected text of a row of strings in the form catalogue_call gives: {"Award",
// "Award"} becomes String("Award") | String("Award"). The texts are put between quotes without
// escaping, so this suits plain names only.
std::string cells_of(std::initializer_list<const char*> texts) {
  std::vector<std::string> cells;
  for (const char* text : texts) cells.push_back(fmt::format("String(\"{}\")", text));
  return fmt::format("{}", fmt::join(cells, " | "));
}

// Nodes of Person, Movie and Award (Person holding a name nowhere declared), a declared
// connection type without edges, and metadata sharing one property name between two node types
// and a connection type.
DirGraph catalogue_graph() {
  // The person's nickname is stored on the node but missing from the metadata, and the
  // propertyKeys test expects it to be absent: that listing shows declared names, not stored ones.
  DirGraph graph;
  const auto ann = add_node(graph, "Person", Value::int64(1), {{"nickname", Value::string("A")}});
  const auto film = add_node(graph, "Movie", Value::int64(2));
  add_node(graph, "Award", Value::int64(3));
  // ACTED_IN exists as an edge without metadata, AWARDED below as metadata without an edge. The
  // relationship type listing has to merge both sources to show the two.
  add_edge(graph, ann, film, "ACTED_IN");
  (*graph.node_type_metadata)["Person"] = {{"name", "String"}, {"born", "Int64"}};
  (*graph.node_type_metadata)["Movie"] = {{"name", "String"}, {"gone", "Null"}};
  (*graph.connection_type_metadata)["AWARDED"] = {{"Award"}, {"Person"}, {{"name", "String"}, {"year", "Int64"}}};
  return graph;
}

// The cases cover the spellings that must reach the same procedure (upper case, the ombrel prefix)
// and the yield forms: an alias renames the column, and one column yielded under two aliases fills
// two cells per row. Labels were added as Person, Movie, Award and come back sorted. The name
// property is declared three times, on two node types and on AWARDED, yet is one key.
TEST(CatalogueProcedures, OneColumnListings) {
  const DirGraph graph = catalogue_graph();
  struct Case {
    const char* query;
    std::vector<std::string> columns;
    CallRows rows;
  };
  const Case cases[] = {
      {"CALL db.labels()", {"label"}, {cells_of({"Award"}), cells_of({"Movie"}), cells_of({"Person"})}},
      {"CALL db.labels() YIELD label AS l", {"l"}, {cells_of({"Award"}), cells_of({"Movie"}), cells_of({"Person"})}},
      {"CALL DB.LABELS()", {"label"}, {cells_of({"Award"}), cells_of({"Movie"}), cells_of({"Person"})}},
      {"CALL ombrel.db.labels()", {"label"}, {cells_of({"Award"}), cells_of({"Movie"}), cells_of({"Person"})}},
      {"CALL db.relationshipTypes()", {"relationshipType"}, {cells_of({"ACTED_IN"}), cells_of({"AWARDED"})}},
      {"CALL db.propertyKeys()", {"propertyKey"},
       {cells_of({"born"}), cells_of({"gone"}), cells_of({"name"}), cells_of({"year"})}},
      {"CALL db.labels() YIELD label AS a, label AS b", {"a", "b"},
       {cells_of({"Award", "Award"}), cells_of({"Movie", "Movie"}), cells_of({"Person", "Person"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Called called = catalogue_call(graph, c.query);
    // The error is checked first, so a refused query shows its message instead of a puzzling
    // difference in columns. ASSERT ends the test here, and later queries in the table are then
    // not run.
    ASSERT_EQ(called.error, "");
    EXPECT_EQ(called.columns, c.columns);
    EXPECT_EQ(called.rows, c.rows);
  }
  // On an empty graph these listings give no rows. db.graph_stats() is not among them because it
  // still gives one row, of zeros, and db.schema.visualization() gives one row of two empty lists;
  // both are checked in their own tests.
  for (const char* query : {"CALL db.labels()", "CALL db.relationshipTypes()", "CALL db.propertyKeys()",
                            "CALL db.indexes()", "CALL db.constraints()", "CALL db.schema()"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(catalogue_call(DirGraph(), query).rows.empty());
  }
}

// Person declares name before born and the expected list has born first, so the properties inside
// a cell are sorted as well as the rows. Connection types get no row: AWARDED is declared in this
// graph and does not appear.
TEST(CatalogueProcedures, SchemaRowsListEveryDeclaredPropertySorted) {
  const Called called = catalogue_call(catalogue_graph(), "CALL db.schema()");
  EXPECT_EQ(called.columns, (std::vector<std::string>{"nodeType", "properties"}));
  EXPECT_EQ(called.rows, (CallRows{"String(\"Award\") | List([])",
                                   "String(\"Movie\") | List([String(\"gone\"), String(\"name\")])",
                                   "String(\"Person\") | List([String(\"born\"), String(\"name\")])"}))
      << "a type without metadata lists nothing; a Null-typed property is listed";
}

// The composite index is one row whose name joins its properties, Person.(first,last), and whose
// properties cell lists them one by one. For this property index the last three columns are Null.
TEST(CatalogueProcedures, IndexesAndConstraints) {
  DirGraph graph;
  add_node(graph, "Person", Value::int64(1), {{"first", Value::string("A")}, {"last", Value::string("B")}});
  const std::vector<std::string> names = {"first", "last"};
  ASSERT_TRUE(dir_graph::declare_composite_index(graph, "Person", names));
  // Written straight into the constraint set, with no KNOWS edge or metadata in the graph. The
  // listing must therefore take the type name from the constraint itself.
  graph.rel_ddl_not_null_constraints.emplace("KNOWS", "since");
  const Called indexes = catalogue_call(graph, "CALL db.indexes()");
  EXPECT_EQ(indexes.columns, (std::vector<std::string>{"name", "type", "entityType", "labelsOrTypes", "properties",
                                                       "state", "stale", "delta", "unembedded"}));
  EXPECT_EQ(indexes.rows,
            CallRows{"String(\"Person.(first,last)\") | String(\"PROPERTY\") | String(\"NODE\") | "
                     "List([String(\"Person\")]) | List([String(\"first\"), String(\"last\")]) | String(\"ONLINE\") | "
                     "Null | Null | Null"});
  // The yield items decide the order and names of the columns: stale, renamed to s, precedes type
  // here, although type comes earlier in the full listing.
  EXPECT_EQ(catalogue_call(graph, "CALL db.indexes() YIELD stale AS s, type").rows, CallRows{"Null | String(\"PROPERTY\")"});
  const Called constraints = catalogue_call(graph, "CALL db.constraints()");
  EXPECT_EQ(constraints.rows,
            CallRows{"String(\"KNOWS.since\") | String(\"RELATIONSHIP_PROPERTY_EXISTENCE\") | String(\"RELATIONSHIP\") | "
                     "List([String(\"KNOWS\")]) | List([String(\"since\")]) | Null"});
}

// The statistics are a single row even without data. For the catalogue graph it reads 3 nodes, 1
// edge, 3 labels and 2 relationship types, the latter being ACTED_IN from the edge plus AWARDED
// from the metadata.
TEST(CatalogueProcedures, GraphStatsCountTheStorageAndTheTypes) {
  const Called empty = catalogue_call(DirGraph(), "CALL db.graph_stats()");
  EXPECT_EQ(empty.columns,
            (std::vector<std::string>{"node_count", "edge_count", "label_count", "relationship_type_count"}));
  EXPECT_EQ(empty.rows, CallRows{"Int64(0) | Int64(0) | Int64(0) | Int64(0)"});
  const DirGraph graph = catalogue_graph();
  EXPECT_EQ(catalogue_call(graph, "CALL db.graph_stats()").rows, CallRows{"Int64(3) | Int64(1) | Int64(3) | Int64(2)"})
      << "the declared connection type without edges is counted";
  EXPECT_EQ(catalogue_call(graph, "CALL db.graph_stats() YIELD relationship_type_count AS r, node_count").rows,
            CallRows{"Int64(2) | Int64(3)"});
}

// Both yield items write to the same name n. The column list keeps both entries, but the row's
// projection holds one value per name, so edge_count (1) replaces node_count (3).
TEST(CatalogueProcedures, AnOutputNameYieldedTwiceLeavesOneValue) {
  const DirGraph graph = catalogue_graph();
  const auto query = cypher::testing::parsed_query("CALL db.graph_stats() YIELD node_count AS n, edge_count AS n");
  QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  // The clauses run without the session because the projected entries of a row can be inspected on
  // the ResultSet, whereas catalogue_call hands over nothing but columns and cell texts.
  const auto set = executor.execute_clauses_profiled(query, ResultSet{}, nullptr);
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(set->columns, (std::vector<std::string>{"n", "n"}));
  // Fatal checks guard the indexing: rows[0] and the lookup of n below are valid only once both
  // sizes are known to be 1.
  ASSERT_EQ(set->rows.size(), 1u);
  ASSERT_EQ(set->rows[0].projected.entries.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(*set->rows[0].projected.get("n")), "Int64(1)") << "the later item's value";
}

// --- Property statistics ---

ast::YieldItem stats_item(const char* column) { return {column, std::nullopt}; }

// Runs a property procedure directly, with `params` and `executor`'s interrupts.
std::string property_call(const CypherExecutor& executor, std::string_view name, const CallParams& params,
                          const std::vector<ast::YieldItem>& items) {
  // Neither parser nor session takes part, so the name must be given in the dispatcher's own
  // lower-case spelling, and a failure carries the bare text without the "Cypher execution error:
  // " prefix.
  const auto rows = execute_schema_procedure(executor, name, params, items);
  // The error text is returned in place of the cells, which lets callers compare success and
  // refusal with the same EXPECT_EQ.
  if (!rows) return rows.error();
  // EXPECT rather than ASSERT, since the fatal form of the macro returns void and cannot be used
  // in a function that returns a string.
  EXPECT_EQ(rows->size(), 1u);
  std::vector<std::string> cells;
  // The cells appear in the order of the yield items, so the expected texts in the tests depend on
  // how the items were listed.
  for (const auto& [column, value] : rows->at(0).projected.entries) {
    cells.push_back(fmt::format("{}={}", column, datatypes::debug_string(value)));
  }
  return fmt::format("{}", fmt::join(cells, " "));
}

CallParams stats_params(std::initializer_list<std::pair<const char*, Value>> pairs) {
  CallParams params;
  for (const auto& [key, value] : pairs) params.insert(key, value);
  return params;
}

// Type T has five nodes and three values of p: a, a and b. The node without p and the one storing
// an explicit null both count as null, giving 3 values, 2 nulls and 2 distinct. Uniqueness then
// fails with a violation count of 1, as a is the one repeated value.
TEST(PropertyStatsProcedures, CountsValuesNullsAndDistinctTexts) {
  DirGraph graph;
  add_node(graph, "T", Value::int64(1), {{"p", Value::string("a")}});
  add_node(graph, "T", Value::int64(2), {{"p", Value::string("a")}});
  add_node(graph, "T", Value::int64(3), {{"p", Value::string("b")}});
  add_node(graph, "T", Value::int64(4));
  add_node(graph, "T", Value::int64(5), {{"p", Value::null()}});
  // The integer 1 and the float 1.0 are expected to be two distinct values, and so unique, because
  // values are told apart by kind or text and not by numeric equality.
  add_node(graph, "N", Value::int64(6), {{"x", Value::int64(1)}});
  add_node(graph, "N", Value::int64(7), {{"x", Value::float64(1.0)}});
  // Shares the property name p and even the id 1 with a T node. If the scan did not keep to the
  // node type, T.p would show 4 values and 3 distinct ones.
  add_node(graph, "Other", Value::int64(1), {{"p", Value::string("c")}});
  QueryParams query_params;
  const auto executor = CypherExecutor::with_params(graph, query_params, std::nullopt);
  const std::vector<ast::YieldItem> stats = {stats_item("value_count"), stats_item("null_count"),
                                             stats_item("distinct_count")};
  const std::vector<ast::YieldItem> unique = {stats_item("is_unique"), stats_item("violation_count"),
                                              stats_item("distinct_count")};
  struct Case {
    const char* node_type;
    const char* property;
    const char* stats;
    const char* uniqueness;
  };
  // T.id has no stored property behind it; it resolves to the node ids 1 to 5, hence five distinct
  // values. With no values at all, as for an absent property or an unknown node type, is_unique is
  // false although violation_count is 0: uniqueness needs at least one value. The absent property
  // counts five nulls, one per T node, the unknown type none.
  const Case cases[] = {
      {"T", "p", "value_count=Int64(3) null_count=Int64(2) distinct_count=Int64(2)",
       "is_unique=Boolean(false) violation_count=Int64(1) distinct_count=Int64(2)"},
      {"N", "x", "value_count=Int64(2) null_count=Int64(0) distinct_count=Int64(2)",
       "is_unique=Boolean(true) violation_count=Int64(0) distinct_count=Int64(2)"},
      {"T", "id", "value_count=Int64(5) null_count=Int64(0) distinct_count=Int64(5)",
       "is_unique=Boolean(true) violation_count=Int64(0) distinct_count=Int64(5)"},
      {"T", "absent", "value_count=Int64(0) null_count=Int64(5) distinct_count=Int64(0)",
       "is_unique=Boolean(false) violation_count=Int64(0) distinct_count=Int64(0)"},
      {"Missing", "p", "value_count=Int64(0) null_count=Int64(0) distinct_count=Int64(0)",
       "is_unique=Boolean(false) violation_count=Int64(0) distinct_count=Int64(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}.{}", c.node_type, c.property));
    const CallParams params =
        stats_params({{"node_type", Value::string(c.node_type)}, {"property", Value::string(c.property)}});
    EXPECT_EQ(property_call(executor, "db.property_stats", params, stats), c.stats);
    EXPECT_EQ(property_call(executor, "db.property_uniqueness", params, unique), c.uniqueness);
  }
}

// With both parameters missing the message names node_type, so that one is checked first. A value
// of another kind (an Int64 node_type, a List property) is treated like a missing parameter and
// gets the same text. The graph is empty, so the refusal cannot depend on the node type being
// present.
TEST(PropertyStatsProcedures, RefusesMissingParametersNodeTypeFirst) {
  const DirGraph graph;
  QueryParams query_params;
  const auto executor = CypherExecutor::with_params(graph, query_params, std::nullopt);
  struct Case {
    CallParams params;
    const char* missing;
  };
  const Case cases[] = {
      {stats_params({}), "node_type"},
      {stats_params({{"property", Value::string("p")}}), "node_type"},
      {stats_params({{"node_type", Value::int64(1)}, {"property", Value::string("p")}}), "node_type"},
      {stats_params({{"node_type", Value::string("T")}}), "property"},
      {stats_params({{"node_type", Value::string("T")}, {"property", Value::list({})}}), "property"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"db.property_stats", "db.property_uniqueness"}) {
      SCOPED_TRACE(fmt::format("{} {}", name, c.missing));
      EXPECT_EQ(property_call(executor, name, c.params, {stats_item("distinct_count")}),
                fmt::format("{}() requires a `{}` string param", name, c.missing));
    }
  }
  // The same refusal through the session, where the message gains its prefix. The map literal
  // holds property alone, so node_type is again the one reported.
  EXPECT_EQ(catalogue_call(graph, "CALL DB.Property_Stats({property: 'p'})").error,
            "Cypher execution error: db.property_stats() requires a `node_type` string param")
      << "the routed name, lower-cased";
}

// An interrupted scan must return the interrupt's message as its error and no partial counts. The
// two procedures are both covered, one by the deadline and the other by the cancel flag.
TEST(PropertyStatsProcedures, TheScanStopsAtItsInterruptChecks) {
  DirGraph graph;
  // The values of p are i % 7, that is 0 to 6, so a scan that runs to its end reports 7 distinct
  // values.
  for (int i = 0; i < 10'000; ++i) add_node(graph, "T", Value::int64(i), {{"p", Value::int64(i % 7)}});
  QueryParams query_params;
  const CallParams params = stats_params({{"node_type", Value::string("T")}, {"property", Value::string("p")}});
  const std::vector<ast::YieldItem> items = {stats_item("distinct_count")};

  // A deadline one second in the past has expired before the call begins, which makes the outcome
  // independent of how fast the scan runs.
  const auto passed = CypherExecutor::with_params(graph, query_params,
                                                  std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(property_call(passed, "db.property_stats", params, items), kQueryTimeoutMessage);
  std::atomic<bool> cancel{true};
  auto cancelled = CypherExecutor::with_params(graph, query_params, std::nullopt);
  // The executor keeps a pointer to the flag, not its value, so the flag has to outlive the
  // executors that use it.
  cancelled.cancel = &cancel;
  EXPECT_EQ(property_call(cancelled, "db.property_uniqueness", params, items), kQueryCancelledMessage);
  auto both = CypherExecutor::with_params(graph, query_params, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  both.cancel = &cancel;
  EXPECT_EQ(property_call(both, "db.property_stats", params, items), kQueryTimeoutMessage) << "the deadline first";
  // Clearing the flag is enough for the same executor to finish a scan: the flag is read again
  // during the call, and an earlier cancellation leaves nothing behind in the executor.
  cancel = false;
  EXPECT_EQ(property_call(cancelled, "db.property_stats", params, items), "distinct_count=Int64(7)");
}

// The dispatcher reports a name it does not serve as an error value that quotes the name, and the
// process goes on. Reaching it means the caller chose the wrong dispatcher, hence the wording as
// an internal error.
TEST(CatalogueProcedures, OtherNamesAreARoutingFault) {
  const DirGraph graph;
  QueryParams query_params;
  const auto executor = CypherExecutor::with_params(graph, query_params, std::nullopt);
  const auto rows = execute_schema_procedure(executor, "pagerank", CallParams{}, {});
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(),
            "internal error: entered unreachable code: non-schema procedure routed to schema dispatcher: pagerank");
}

// --- The schema graph and the typed schema ---

TEST(SchemaGraphProcedures, VisualizationBuildsVirtualNodesAndRelationships) {
  // An empty graph still gives one row, with an empty list in each of its two columns.
  const Called empty = catalogue_call(DirGraph(), "CALL db.schema.visualization()");
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"nodes", "relationships"}));
  EXPECT_EQ(empty.rows, CallRows{"List([]) | List([])"});

  // Virtual ids follow the sorted type names and not the stored nodes: Person was added first, yet
  // Movie gets id 0 and Person id 1. The ACTED_IN relationship therefore runs from 1 to 0.
  DirGraph graph;
  const auto ann = add_node(graph, "Person", Value::int64(1), {{"name", Value::string("Ann")}});
  const auto film = add_node(graph, "Movie", Value::int64(2));
  add_edge(graph, ann, film, "ACTED_IN");
  ASSERT_TRUE(dir_graph::create_index(graph, "Person", "name"));
  // Set directly in the graph's field. It shows up as "Person.name" in the constraints list of the
  // virtual Person node, beside the index of the same name in the indexes list.
  graph.ddl_property_type_constraints["Person"]["name"] = constraints::DeclaredType::String;
  (*graph.connection_type_metadata)["ACTED_IN"] = {{"Person"}, {"Movie"}, {}};
  // The metadata that follows names Spirit and Ghost, which have no nodes. Of its four source and
  // target combinations just Person to Person has two known ends, and it takes id 1, directly
  // after ACTED_IN.
  add_edge(graph, ann, ann, "HAUNTS");
  (*graph.connection_type_metadata)["HAUNTS"] = {{"Spirit", "Person"}, {"Person", "Ghost"}, {}};
  const Called called = catalogue_call(graph, "CALL db.schema.visualization()");
  ASSERT_EQ(called.error, "");
  EXPECT_EQ(called.rows,
            CallRows{"List([Node(NodeValue { id: 0, labels: [\"Movie\"], properties: PropMap([(\"constraints\", "
                     "List([])), (\"indexes\", List([])), (\"name\", String(\"Movie\"))]) }), Node(NodeValue { id: 1, "
                     "labels: [\"Person\"], properties: PropMap([(\"constraints\", List([String(\"Person.name\")])), "
                     "(\"indexes\", List([String(\"Person.name\")])), (\"name\", String(\"Person\"))]) })]) | "
                     "List([Relationship(RelValue { id: 0, start_id: 1, end_id: 0, rel_type: \"ACTED_IN\", "
                     "properties: PropMap([]) }), Relationship(RelValue { id: 1, start_id: 1, end_id: 1, rel_type: "
                     "\"HAUNTS\", properties: PropMap([]) })])"})
      << "an end that is no node type gives no relationship and takes no id";
}

// A node type and connection types with the stored type names the typed schema renames.
DirGraph typed_graph() {
  // The declared names exercise the renaming: Int64 and UniqueId become Long, Float32 and Float64
  // become Double, String stays. The lower-case int64 is passed through unchanged, so the match is
  // case-sensitive.
  DirGraph graph;
  const auto ann = add_node(graph, "Person", Value::int64(1));
  add_node(graph, "Person", Value::int64(2));
  add_node(graph, "A`B", Value::int64(3));
  add_edge(graph, ann, ann, "KNOWS");
  (*graph.node_type_metadata)["Person"] = {
      {"name", "String"}, {"age", "Int64"}, {"gone", "Null"}, {"score", "Float32"}, {"code", "int64"}};
  (*graph.node_type_metadata)["A`B"] = {{"gone", "Null"}};
  (*graph.connection_type_metadata)["KNOWS"] = {{"Person"}, {"Person"}, {{"since", "UniqueId"}, {"w", "Float64"}}};
  return graph;
}

TEST(SchemaGraphProcedures, NodeTypePropertiesOneRowPerReportableProperty) {
  // Person declares five properties and gets four rows, since the Null-typed one is left out. A
  // type left with no property to report is still listed, with Null for name and types.
  const DirGraph graph = typed_graph();
  const Called plain = catalogue_call(graph, "CALL db.schema.nodeTypeProperties()");
  EXPECT_EQ(plain.columns,
            (std::vector<std::string>{"nodeType", "nodeLabels", "propertyName", "propertyTypes", "mandatory"}));
  // The first two cells are the same in the four Person rows: nodeType is the quoted form with a
  // colon, nodeLabels the plain name.
  const std::string person = "String(\":`Person`\") | List([String(\"Person\")])";
  EXPECT_EQ(plain.rows, (CallRows{
                            "String(\":`A``B`\") | List([String(\"A`B\")]) | Null | Null | Boolean(false)",
                            person + " | String(\"age\") | List([String(\"Long\")]) | Boolean(false)",
                            person + " | String(\"code\") | List([String(\"int64\")]) | Boolean(false)",
                            person + " | String(\"name\") | List([String(\"String\")]) | Boolean(false)",
                            person + " | String(\"score\") | List([String(\"Double\")]) | Boolean(false)",
                        }))
      << "a backtick in a type name is doubled; a type whose only property is Null gets one row";
  // The apoc variant adds the two counts. Person's nodes were added without properties, yet both
  // counts are 2, the number of its nodes; the row without a property has 0 observations out of 1
  // node.
  EXPECT_EQ(catalogue_call(graph, "CALL apoc.meta.nodeTypeProperties() YIELD nodeType, propertyObservations, totalObservations")
                .rows,
            (CallRows{"String(\":`A``B`\") | Int64(0) | Int64(1)", "String(\":`Person`\") | Int64(2) | Int64(2)",
                      "String(\":`Person`\") | Int64(2) | Int64(2)", "String(\":`Person`\") | Int64(2) | Int64(2)",
                      "String(\":`Person`\") | Int64(2) | Int64(2)"}));
}

TEST(SchemaGraphProcedures, RelTypePropertiesTakeTheirTypesFromTheMetadata) {
  // The plain procedure identifies a row by relationship type and property and shows no endpoints.
  // Both declared types are renamed here: UniqueId to Long and Float64 to Double.
  const DirGraph graph = typed_graph();
  const Called plain = catalogue_call(graph, "CALL db.schema.relTypeProperties()");
  EXPECT_EQ(plain.columns, (std::vector<std::string>{"relType", "propertyName", "propertyTypes", "mandatory"}));
  EXPECT_EQ(plain.rows, (CallRows{"String(\":`KNOWS`\") | String(\"since\") | List([String(\"Long\")]) | Boolean(false)",
                                  "String(\":`KNOWS`\") | String(\"w\") | List([String(\"Double\")]) | Boolean(false)"}));

  DirGraph walked;  // no metadata: the types come from the edges, their properties are Any
  const auto a = add_node(walked, "A", Value::int64(1));
  const auto b = add_node(walked, "B", Value::int64(2));
  // The edge is built by hand because it needs a property of its own. It is created with the
  // interner of the graph that will hold it, so that its names resolve there.
  auto knows = dir_graph::EdgeData::create("KNOWS", datatypes::PropMap::from_borrowed({{"since", Value::int64(1)}}),
                                           walked.interner);
  // Fatal, as the next step moves the edge data out of the result, which is valid only on success.
  ASSERT_TRUE(knows.has_value());
  ASSERT_TRUE(walked.backend.add_edge(a, b, std::move(*knows)));
  add_edge(walked, b, a, "PLAIN");
  // With no declared type the property is reported as Any. An edge type without properties still
  // has a row, with Null for name and types and 0 observations against its 1 edge.
  EXPECT_EQ(catalogue_call(walked, "CALL apoc.meta.relTypeProperties()").rows,
            (CallRows{"String(\":`KNOWS`\") | List([String(\"A\")]) | List([String(\"B\")]) | String(\"since\") | "
                      "List([String(\"Any\")]) | Boolean(false) | Int64(1) | Int64(1)",
                      "String(\":`PLAIN`\") | List([String(\"B\")]) | List([String(\"A\")]) | Null | Null | "
                      "Boolean(false) | Int64(0) | Int64(1)"}));
}

// The metadata lists 2 sources and 3 targets, which would combine to 6 pairs, but three edges join
// just 3 of them. With 2 properties that makes 6 rows. LONE has neither edges nor endpoints and
// still gets one row, with empty label lists.
TEST(SchemaGraphProcedures, ApocRelTypePropertiesListTheObservedEndpointPairs) {
  DirGraph graph;
  std::map<std::string, std::uint32_t> node_of;
  for (const char* type : {"S1", "S2", "T1", "T2", "T3"}) {
    // In an assignment the right side is evaluated first, so size() is read before node_of[type]
    // inserts its key, and the ids run from 0 to 4.
    node_of[type] = add_node(graph, type, Value::int64(static_cast<std::int64_t>(node_of.size())));
  }
  // Added out of sorted order on purpose of the check: the expected rows begin with S1 to T1, so
  // the order cannot come from the edges.
  const std::pair<const char*, const char*> joined[] = {{"S2", "T3"}, {"S1", "T1"}, {"S2", "T1"}};
  for (const auto& [source, target] : joined) add_edge(graph, node_of[source], node_of[target], "R");
  (*graph.connection_type_metadata)["R"] = {{"S2", "S1"}, {"T3", "T1", "T2"}, {{"q", "String"}, {"p", "Int32"}}};
  (*graph.connection_type_metadata)["LONE"] = {{}, {}, {}};
  const Called called =
      catalogue_call(graph, "CALL apoc.meta.relTypeProperties() YIELD relType, sourceNodeLabels, targetNodeLabels, propertyName");
  CallRows expected = {"String(\":`LONE`\") | List([]) | List([]) | Null"};
  for (const auto& [source, target] : {std::pair{"S1", "T1"}, std::pair{"S2", "T1"}, std::pair{"S2", "T3"}}) {
    // The metadata names q before p, while the rows list p first within each pair.
    for (const char* property : {"p", "q"}) {
      expected.push_back(fmt::format("String(\":`R`\") | List([String(\"{}\")]) | List([String(\"{}\")]) | "
                                     "String(\"{}\")",
                                     source, target, property));
    }
  }
  EXPECT_EQ(called.rows, expected) << "six rows by source, target and property; no edge joins S1 to T2 or T3";
  // One row for LONE and one for each of R's two properties make 3, however many endpoint pairs R
  // joins.
  EXPECT_EQ(catalogue_call(graph, "CALL db.schema.relTypeProperties() YIELD relType").rows.size(), 3u)
      << "the plain procedure has no endpoint rows";
}

// No metadata is set, so the pairs come from the edges. Combining the two sources with the two
// targets would give four relationships, among them Album to Genre, which no edge supports.
TEST(SchemaGraphProcedures, ListingsInventNoEndpointCombination) {
  DirGraph graph;  // BY_ARTIST leaves Album and Track and reaches Artist and Genre, but joins only two pairs
  const auto album = add_node(graph, "Album", Value::int64(1));
  const auto artist = add_node(graph, "Artist", Value::int64(2));
  const auto genre = add_node(graph, "Genre", Value::int64(3));
  const auto track = add_node(graph, "Track", Value::int64(4));
  add_edge(graph, album, artist, "BY_ARTIST");
  add_edge(graph, track, genre, "BY_ARTIST");
  // The virtual ids are Album 0, Artist 1, Genre 2 and Track 3, so the two edges appear as 0 to 1
  // and 3 to 2.
  const Called drawn = catalogue_call(graph, "CALL db.schema.visualization() YIELD relationships");
  EXPECT_EQ(drawn.rows,
            CallRows{"List([Relationship(RelValue { id: 0, start_id: 0, end_id: 1, rel_type: \"BY_ARTIST\", "
                     "properties: PropMap([]) }), Relationship(RelValue { id: 1, start_id: 3, end_id: 2, rel_type: "
                     "\"BY_ARTIST\", properties: PropMap([]) })])"});
  EXPECT_EQ(catalogue_call(graph, "CALL apoc.meta.relTypeProperties() YIELD sourceNodeLabels, targetNodeLabels").rows,
            (CallRows{"List([String(\"Album\")]) | List([String(\"Artist\")])",
                      "List([String(\"Track\")]) | List([String(\"Genre\")])"}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
