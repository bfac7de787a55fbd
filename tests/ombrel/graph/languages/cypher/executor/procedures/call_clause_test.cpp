/*
 * Checks the CALL clause from name to rows. Many tests run one parsed clause through execute_call
 * on a graph of four people and a track; others run whole queries or enter through a session's
 * execute_read. A RecordingRunner often stands in for the procedures, so that the checks see what
 * the clause does first: normalising the name, checking columns and keys, evaluating parameters,
 * building the node scope and guarding large graphs. A refused call must leave the recorder empty.
 * The counts of 61 rows and the position 40 follow the procedure registry and change with it.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// The position in this list is the node index that scopes are compared with. The predicate n.age >
// 30 gives 1 and 3; Cid and the track have no age, so a comparison with a number does not select
// them.
const std::vector<FixtureNode> kCallPeople = {
    {"Person", Value::string("p0"), Value::string("Ann"), {{"age", Value::int64(25)}}},
    {"Person", Value::string("p1"), Value::string("Bob"), {{"age", Value::int64(35)}}},
    {"Person", Value::string("p2"), Value::string("Cid"), {}},
    {"Person", Value::string("p3"), Value::string("Dee"), {{"age", Value::int64(45)}}},
    {"Track", Value::string("t0"), Value::string("Song"), {}},
};
const std::vector<FixtureEdge> kCallEdges = {{0, 1, "KNOWS", {}}};

storage::Deadline call_deadline_in_an_hour() { return std::chrono::steady_clock::now() + std::chrono::hours(1); }

// On a query without clauses, or one that begins with another clause, the failure is recorded and
// an empty clause is returned, so the test goes on without touching a missing clause.
ast::CallClause call_clause_of(const std::string& text) {
  const ast::CypherQuery query = cypher::testing::parsed_query(text);
  EXPECT_FALSE(query.clauses.empty()) << text;
  if (query.clauses.empty()) return {};
  const auto* call = std::get_if<ast::CallClause>(&query.clauses[0].form);
  EXPECT_NE(call, nullptr) << text;
  return call == nullptr ? ast::CallClause{} : *call;
}

// What one runner call received, in a form a test compares whole.
struct ReceivedCall {
  std::string name;
  std::vector<std::string> params;  // key=debug form, in map order
  // Absent when the call carried no scope, which means the whole graph; an empty list is a scope
  // that no node matched. WherePredicatesScopeTheNodes depends on the two staying apart.
  std::optional<std::vector<std::uint32_t>> scope;
  bool skip_deadline = false;
  std::vector<std::string> yield_items;  // name or name AS alias
};

// Replaces every runner while it lives, recording what each call received; the runner's rows
// are one empty row per call.
class RecordingRunner {
 public:
  // The hook's function captures this, so a recorder must stay where it was built for as long as
  // it lives.
  RecordingRunner()
      : hook_([this](const ProcedureCall& call) -> std::expected<std::vector<ResultRow>, std::string> {
          calls.push_back(received(call));
          return std::vector<ResultRow>(1);
        }) {}
  // Declared before hook_: members are destroyed in reverse order, so the hook goes first and no
  // runner can write into a destroyed vector.
  std::vector<ReceivedCall> calls;

 private:
  // Turns the call into values of its own, so that a test can still compare it after the scope it
  // points at is gone.
  static ReceivedCall received(const ProcedureCall& call) {
    ReceivedCall seen{std::string(call.name), {}, std::nullopt, call.skip_deadline, {}};
    for (const auto& [key, value] : call.params.entries) seen.params.push_back(key + "=" + debug_string(value));
    if (call.scope != nullptr) {
      seen.scope.emplace();
      // Scans up to the slot bound and not the number of nodes, so a range of indexes with gaps is
      // covered too, and gives the scope in ascending order.
      for (std::uint32_t node = 0; node < call.executor.graph.backend.node_slot_bound(); ++node) {
        if (call.scope->contains(node)) seen.scope->push_back(node);
      }
    }
    for (const ast::YieldItem& item : call.yield_items) {
      seen.yield_items.push_back(item.alias ? item.name + " AS " + *item.alias : item.name);
    }
    return seen;
  }
  ScopedRunnerHook hook_;
};

// Four people (Cid without an age) and a track, in the type index and the metadata, with one
// KNOWS edge.
class CallClauseTest : public ::testing::Test {
 protected:
  // The preparation step given to stored_ does nothing, so the type index and the metadata are
  // filled here. The index finds nodes by type; the metadata holds the known names behind the
  // unknown-type warnings and their suggestions.
  CallClauseTest() {
    DirGraph& graph = stored_.graph();
    for (std::uint32_t node = 0; node < kCallPeople.size(); ++node) {
      graph.type_indices.push_to_type(kCallPeople[node].type, node);
    }
    dir_graph::upsert_node_type_metadata(graph, "Person", {{"age", "Int64"}});
    dir_graph::upsert_node_type_metadata(graph, "Track", {});
    dir_graph::upsert_connection_type_metadata(graph, "KNOWS", "Person", "Person", {});
  }

  std::expected<ResultSet, std::string> run(const std::string& text, ResultSet incoming = {}) {
    return executor_.execute_call(call_clause_of(text), std::move(incoming));
  }

  // stored_ and params_ come before executor_, which is built from them, because members are
  // initialised in declaration order.
  StoredGraph stored_{StoredAs::OwnMap, kCallPeople, kCallEdges, [](DirGraph&) {}};
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

TEST(ProcedureNames, LowerCasedFullyWithoutThePrefix) {
  struct Case {
    const char* written;
    const char* normalised;
  };
  const Case cases[] = {
      {"OMBREL.PageRank", "pagerank"}, {"ombrel.", ""},           {"ombrel", "ombrel"},
      {"Ombrel.DB.Labels", "db.labels"}, {"ombrel.ombrel.x", "ombrel.x"}, {"\u00c9COLE", "\u00e9cole"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalized_procedure_name(c.written), c.normalised) << c.written;
}

// The message repeats the name with its prefix, not the normalised form, and lists the registered
// names in registry order, with pagerank and betweenness first.
TEST_F(CallClauseTest, UnknownProcedureNamesEveryRegisteredProcedure) {
  std::vector<std::string_view> names;
  for (const ProcedureEntry& entry : PROCEDURES) names.push_back(entry.name);
  const auto result = run("CALL ombrel.nosuch() YIELD node");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), fmt::format("Unknown procedure 'ombrel.nosuch'. Available: {}", fmt::join(names, ", ")));
  EXPECT_TRUE(result.error().starts_with("Unknown procedure 'ombrel.nosuch'. Available: pagerank, betweenness, "));
}

// Procedure names ignore case but columns do not. The error quotes PageRank as written, while the
// runner gets the normalised pagerank. A column may be yielded twice under different aliases; the
// result columns take the alias where there is one.
TEST_F(CallClauseTest, YieldColumnsAreCaseSensitiveAndKeptAsWritten) {
  const auto wrong = run("CALL PageRank() YIELD Node");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "Procedure 'PageRank' does not yield 'Node'. Available: node, score");

  RecordingRunner runner;
  const auto result = run("CALL OMBREL.PageRank() YIELD node AS n, node AS m, score");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"n", "m", "score"}));
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].name, "pagerank");
  EXPECT_EQ(runner.calls[0].yield_items, (std::vector<std::string>{"node AS n", "node AS m", "score"}));
}

// Without YIELD the clause takes the procedure's columns in their registered order. Row 40 is
// list_procedures itself, so the expected numbers move when a procedure is added before it.
TEST_F(CallClauseTest, ListProceduresWithoutYieldGivesEveryColumn) {
  const auto all = run("CALL OMBREL.List_Procedures()");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->columns, (std::vector<std::string>{"name", "description", "yield_columns"}));
  ASSERT_EQ(all->rows.size(), 61u);
  EXPECT_EQ(debug_string(*all->rows[40].projected.get("name")), "String(\"list_procedures\")");

  const auto aliased = run("CALL list_procedures() YIELD description AS d");
  ASSERT_TRUE(aliased.has_value()) << aliased.error();
  EXPECT_EQ(aliased->columns, std::vector<std::string>{"d"});
  EXPECT_EQ(aliased->rows.size(), 61u);
}

// The incoming rows neither multiply the call nor join its result: with three rows carrying p
// there are still 61 rows, and p is gone from columns and bindings.
TEST_F(CallClauseTest, RunsOnceWhateverTheIncomingRows) {
  for (const std::size_t incoming_rows : {0u, 3u}) {
    ResultSet incoming;
    incoming.columns = {"p"};
    for (std::uint32_t i = 0; i < incoming_rows; ++i) incoming.rows.emplace_back().nodes.insert("p", i);
    const auto result = run("CALL list_procedures() YIELD name", std::move(incoming));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->rows.size(), 61u) << incoming_rows;
    EXPECT_EQ(result->columns, std::vector<std::string>{"name"});
    EXPECT_EQ(result->rows[0].nodes.get("p"), nullptr);
  }
}

// The late call names an unknown procedure on purpose: it must report the timeout, which proves
// that the deadline is checked before the name is looked up.
TEST_F(CallClauseTest, StopsBeforeAnythingRunsPastTheDeadlineOrWhenCancelled) {
  RecordingRunner runner;
  auto late = CypherExecutor::with_params(stored_.graph(), params_,
                                          std::chrono::steady_clock::now() - std::chrono::seconds(1));
  const auto timed_out = late.execute_call(call_clause_of("CALL nosuch() YIELD x"), {});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), kQueryTimeoutMessage);

  const std::atomic<bool> cancel{true};
  executor_.cancel = &cancel;
  const auto cancelled = run("CALL list_procedures() YIELD name");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), kQueryCancelledMessage);
  EXPECT_TRUE(runner.calls.empty());
}

// Each produced row costs one work unit. A budget of 10 fails on 61 rows, and one of exactly 61
// passes, so reaching the limit is still allowed.
TEST_F(CallClauseTest, ResultOverTheWorkBudgetFails) {
  executor_.budget = std::make_shared<budget::ExecutionBudget>(10);
  const auto over = run("CALL list_procedures()");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(),
            "Query produced 61 work units while executing CALL list_procedures, exceeding the max_work_units budget "
            "of 10. Add a LIMIT clause or raise max_work_units.");
  executor_.budget = std::make_shared<budget::ExecutionBudget>(61);
  EXPECT_TRUE(run("CALL list_procedures()").has_value());
}

TEST_F(CallClauseTest, WritingProceduresAreRefusedOnTheReadPath) {
  struct Case {
    const char* query;
    const char* named;
  };
  const Case cases[] = {
      {"CALL table.upsert({node_type: 'Person', id: 'p0', property: 'rows', key: 'k', row: {k: 1}}) YIELD action",
       "table.upsert"},
      {"CALL Table.Delete({node_type: 'Person'}) YIELD removed", "table.delete"},
      {"CALL db.cdc.disable() YIELD enabled", "db.cdc.disable"},
      {"CALL OMBREL.db.cdc.enable() YIELD enabled", "db.cdc.enable"},
  };
  for (const Case& c : cases) {
    const auto result = run(c.query);
    ASSERT_FALSE(result.has_value()) << c.query;
    EXPECT_EQ(result.error(),
              fmt::format("Procedure '{}' changes graph state and cannot run on the read path. Run it as its own "
                          "statement on a writable graph \u2014 a read-only transaction or a read-only graph cannot "
                          "execute it.",
                          c.named));
  }
}

// Reading the capture status works while capture is off and answers false and Null, but asking for
// the current id is an error then. The row holds the two yielded columns, the first under its
// alias on.
TEST_F(CallClauseTest, ChangeCaptureReadsAnswerUnderTheYieldNames) {
  const auto status = run("CALL OMBREL.DB.CDC.Status() YIELD enabled AS on, current");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->columns, (std::vector<std::string>{"on", "current"}));
  ASSERT_EQ(status->rows.size(), 1u);
  ASSERT_EQ(status->rows[0].projected.entries.size(), 2u);
  EXPECT_EQ(debug_string(*status->rows[0].projected.get("on")), "Boolean(false)");
  EXPECT_EQ(debug_string(*status->rows[0].projected.get("current")), "Null");

  const auto current = run("CALL db.cdc.current() YIELD id");
  ASSERT_FALSE(current.has_value());
  EXPECT_TRUE(current.error().starts_with("db.cdc.current: change data capture is not enabled on this graph."))
      << current.error();
}

// No recorder is installed here, so the message comes from the real rule procedure, which shows
// that the normalised name was routed to it.
TEST_F(CallClauseTest, RuleProceduresReachTheirRunners) {
  EXPECT_EQ(run("CALL ombrel.Self_Loop() YIELD node").error(),
            "CALL self_loop: missing required parameter 'type'. Use map syntax \u2014 e.g. CALL self_loop({type: "
            "'X'}). Accepted parameters \u2014 required: [type, edge].");
}

// The parameter map is evaluated even for list_procedures, and a failing expression ends the call
// with its own message.
TEST_F(CallClauseTest, ParameterEvaluationErrorsFailTheCall) {
  const auto result = run("CALL list_procedures({x: 1 / 0}) YIELD name");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Integer division by zero");
}

// A key is refused if the procedure does not take it, even when others do: k_core has no where and
// ready_set no edge. The first bad key in written order is named, zeta before alpha. A suggestion
// is added when a known key is close in spelling, as damping_factor is to dampingfactor.
TEST_F(CallClauseTest, UnknownKeysAreRefusedWithASuggestion) {
  RecordingRunner runner;
  struct Case {
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"CALL pagerank({dampingfactor: 0.9}) YIELD node",
       "CALL pagerank(): unknown config key 'dampingfactor'. Did you mean 'damping_factor'?"},
      {"CALL k_core({where: 'n.age > 1'}) YIELD node", "CALL k_core(): unknown config key 'where'."},
      {"CALL ready_set({edge: 'KNOWS', done: 'n.age > 1'}) YIELD node",
       "CALL ready_set(): unknown config key 'edge'."},
      {"CALL OMBREL.Louvain({zeta: 1, alpha: 2}) YIELD node", "CALL louvain(): unknown config key 'zeta'."},
      {"CALL degree({normalised: true}) YIELD node",
       "CALL degree(): unknown config key 'normalised'. Did you mean 'normalized'?"},
  };
  for (const Case& c : cases) {
    const auto result = run(c.query);
    ASSERT_FALSE(result.has_value()) << c.query;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(runner.calls.empty());
  // timeout_ms is taken by procedures that otherwise accept different keys, so it must not be
  // reported as unknown.
  for (const char* query : {"CALL pagerank({timeout_ms: 5}) YIELD node", "CALL k_core({timeout_ms: 5}) YIELD node",
                            "CALL ready_set({timeout_ms: 5, done: 'n.age > 1'}) YIELD node"}) {
    const auto result = run(query);
    EXPECT_TRUE(result.has_value()) << query << ": " << result.error();
  }
  EXPECT_EQ(runner.calls.size(), 3u);
}

// A value of a kind its key does not take is refused before any run, naming the key, on every
// procedure that takes a configuration map; a value of the right kind, and null, run.
TEST_F(CallClauseTest, WrongTypedConfigValuesAreTypeErrorsNamingTheKey) {
  RecordingRunner runner;
  struct Case {
    const char* query;
    const char* error;
  };
  // The expected kind belongs to the key. A number key takes Int64 and Float64, sample_size and
  // max_depth take Int64 alone, and a name key takes a String or a non-empty List that holds
  // nothing but Strings. Some cases leave out required parameters, such as from and to of
  // rev_diff, and still report the wrong kind, because kinds are checked before the procedure
  // runs.
  const Case cases[] = {
      {"CALL louvain({resolution: 'x'}) YIELD node",
       "CALL louvain(): config key 'resolution' takes a number (Int64 or Float64), got String"},
      {"CALL connected_components({node_type: []}) YIELD node",
       "CALL connected_components(): config key 'node_type' takes a name (String) or a non-empty List of names, got "
       "an empty List"},
      {"CALL leiden({node_types: ['Person', 3]}) YIELD node",
       "CALL leiden(): config key 'node_types' takes a name (String) or a non-empty List of names, got a List "
       "holding other values than Strings"},
      {"CALL pagerank({damping_factor: true}) YIELD node",
       "CALL pagerank(): config key 'damping_factor' takes a number (Int64 or Float64), got Boolean"},
      {"CALL pagerank({max_iterations: '10'}) YIELD node",
       "CALL pagerank(): config key 'max_iterations' takes a number (Int64 or Float64), got String"},
      {"CALL betweenness({sample_size: 2.5}) YIELD node",
       "CALL betweenness(): config key 'sample_size' takes an integer (Int64), got Float64"},
      {"CALL closeness({normalized: 'no'}) YIELD node",
       "CALL closeness(): config key 'normalized' takes a Boolean, got String"},
      {"CALL degree({where: 1}) YIELD node", "CALL degree(): config key 'where' takes a String, got Int64"},
      {"CALL label_propagation({relationship: {a: 1}}) YIELD node",
       "CALL label_propagation(): config key 'relationship' takes a name (String) or a non-empty List of names, "
       "got Map"},
      {"CALL ready_set({done: ['n.age > 1']}) YIELD node",
       "CALL ready_set(): config key 'done' takes a String, got List"},
      {"CALL k_core({timeout_ms: 'soon'}) YIELD node",
       "CALL k_core(): config key 'timeout_ms' takes a number (Int64 or Float64), got String"},
      {"CALL triangle_count({connection_types: 7}) YIELD triangles",
       "CALL triangle_count(): config key 'connection_types' takes a name (String) or a non-empty List of names, "
       "got Int64"},
      {"CALL louvain({weight_property: 2}) YIELD node",
       "CALL louvain(): config key 'weight_property' takes a String, got Int64"},
      {"CALL om_knn({target_type: 'Person', lat: 1, lon: 2, k: 'many'})",
       "CALL om_knn(): config key 'k' takes a number (Int64 or Float64), got String"},
      {"CALL cardinality_violation({type: 'Person', edge: 'KNOWS', max: '2'})",
       "CALL cardinality_violation(): config key 'max' takes a number (Int64 or Float64), got String"},
      {"CALL affected_tests({files: ['a.py'], max_depth: 2.5})",
       "CALL affected_tests(): config key 'max_depth' takes an integer (Int64), got Float64"},
      {"CALL db.property_stats({property: 1})", "CALL db.property_stats(): config key 'property' takes a String, got Int64"},
      {"CALL rev_diff({node_type: []})",
       "CALL rev_diff(): config key 'node_type' takes a name (String) or a non-empty List of names, got an empty List"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = run(c.query);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(runner.calls.empty());
  // The accepted side: an Int64 for resolution, a Float64 for max_iterations, and null for
  // damping_factor, which passes the kind check.
  for (const char* query : {"CALL louvain({resolution: 2, node_type: 'Person'}) YIELD node",
                            "CALL pagerank({damping_factor: null, max_iterations: 5.0}) YIELD node",
                            "CALL degree({node_type: ['Person'], normalized: false}) YIELD node"}) {
    const auto result = run(query);
    EXPECT_TRUE(result.has_value()) << query << ": " << result.error();
  }
  EXPECT_EQ(runner.calls.size(), 3u);
}

// relationship stands in for connection_types, and node_types for node_type. The filled key is
// added after the written ones and the written key stays, so the runner sees both. When both are
// written, neither is changed: with node_types ['Track'] and node_type 'Person' the scope is the
// four people.
TEST_F(CallClauseTest, KeyAliasesFillOnlyAbsentKeys) {
  RecordingRunner runner;
  ASSERT_TRUE(run("CALL pagerank({relationship: 'KNOWS'}) YIELD node").has_value());
  ASSERT_TRUE(run("CALL pagerank({connection_types: 'KNOWS', relationship: ['KNOWS']}) YIELD node").has_value());
  ASSERT_TRUE(run("CALL degree({node_types: ['Person', 'Track']}) YIELD node").has_value());
  ASSERT_TRUE(run("CALL degree({node_types: ['Track'], node_type: 'Person'}) YIELD node").has_value());
  ASSERT_EQ(runner.calls.size(), 4u);
  EXPECT_EQ(runner.calls[0].params,
            (std::vector<std::string>{"relationship=String(\"KNOWS\")", "connection_types=String(\"KNOWS\")"}));
  EXPECT_EQ(runner.calls[1].params, (std::vector<std::string>{"connection_types=String(\"KNOWS\")",
                                                              "relationship=List([String(\"KNOWS\")])"}));
  EXPECT_EQ(runner.calls[2].params,
            (std::vector<std::string>{"node_types=List([String(\"Person\"), String(\"Track\")])",
                                      "node_type=List([String(\"Person\"), String(\"Track\")])"}));
  EXPECT_EQ(runner.calls[2].scope, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(runner.calls[3].scope, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

// A warning is given once per text, and the text contains the procedure's name. Hence the second
// pagerank call with KNWS is silent, while betweenness warns about the same type again. The list
// from warnings and the lines on standard error must agree. An unknown type warns here and the
// call still runs.
TEST_F(CallClauseTest, UnknownTypeNamesWarnOncePerQuery) {
  RecordingRunner runner;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run("CALL pagerank({relationship: 'KNWS', node_type: 'Persn'}) YIELD node").has_value());
  ASSERT_TRUE(run("CALL betweenness({relationship: ['KNWS', 'KNOWS']}) YIELD node").has_value());
  ASSERT_TRUE(run("CALL pagerank({relationship: 'KNWS'}) YIELD node").has_value());
  const std::string relationship =
      "CALL pagerank() references unknown relationship type 'KNWS' \u2014 the graph has no such edge type, so the "
      "scoped subgraph has no edges of it. Did you mean 'KNOWS'?";
  const std::string node_type =
      "CALL pagerank() references unknown node type 'Persn' \u2014 the graph has no such type, so it contributes no "
      "nodes. Did you mean 'Person'?";
  const std::string other_procedure =
      "CALL betweenness() references unknown relationship type 'KNWS' \u2014 the graph has no such edge type, so the "
      "scoped subgraph has no edges of it. Did you mean 'KNOWS'?";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\twarning: " + relationship + "\n\twarning: " + node_type + "\n\twarning: " + other_procedure + "\n");
  EXPECT_EQ(executor_.warnings(), (std::vector<std::string>{relationship, node_type, other_procedure}));
  EXPECT_EQ(runner.calls.size(), 3u);
}

// ready_set fails where pagerank warns, since its answer would be wrong and not just empty. The
// node type Persn is unknown too, but a refused call leaves the warnings list empty.
TEST_F(CallClauseTest, ReadySetRefusesAnUnknownRelationshipAndDropsItsWarnings) {
  RecordingRunner runner;
  const auto result = run("CALL ready_set({node_type: 'Persn', relationship: 'KNWS'}) YIELD node");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "CALL ready_set(): unknown relationship type 'KNWS'. Did you mean 'KNOWS'?\n  Valid types: KNOWS\n  A "
            "relationship type that matches no edges would report every node as ready (an empty dependency list "
            "satisfies the 'all dependencies done' test vacuously), so this is refused rather than answered.");
  EXPECT_TRUE(executor_.warnings().empty());
  EXPECT_TRUE(runner.calls.empty());
}

// A graph without type metadata has no known names to check against, so the call runs with an
// unknown relationship and node type and gives no warning.
TEST(CallTypeChecks, GraphsWithoutTypesCheckNoNames) {
  DirGraph graph;
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  RecordingRunner runner;
  ::testing::internal::CaptureStderr();
  const auto result = executor.execute_call(
      call_clause_of("CALL dependency_frontier({relationship: 'KNWS', node_type: 'X'}) YIELD node"), {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(executor.warnings().empty());
}

TEST_F(CallClauseTest, WherePredicatesScopeTheNodes) {
  RecordingRunner runner;
  struct Case {
    const char* params;
    std::optional<std::vector<std::uint32_t>> scope;  // none: the whole graph
    const char* error;                               // empty: reaches the runner
  };
  using Nodes = std::vector<std::uint32_t>;
  // A where without node_type looks at nodes of each type: the predicate with IS NULL takes Ann
  // with 25, Cid without an age and the track, giving 0, 2 and 4. A predicate that matches nothing
  // gives an empty scope and the procedure still runs. A where of blanks means no scope, but one
  // that holds just a comment is an error, as is text that goes on after the condition. A failure
  // while evaluating, like the division by zero, ends the call.
  const Case cases[] = {
      {"{where: '   '}", std::nullopt, ""},
      {"{where: 5}", std::nullopt, "CALL pagerank(): config key 'where' takes a String, got Int64"},
      {"{where: 'n.age > 30'}", Nodes{1, 3}, ""},
      {"{where: 'n.age > 30', node_type: 'Person'}", Nodes{1, 3}, ""},
      {"{where: ' n.age < 30 OR n.age IS NULL '}", Nodes{0, 2, 4}, ""},
      {"{where: 'n.age > 100'}", Nodes{}, ""},
      {"{node_type: 'Track'}", Nodes{4}, ""},
      {"{node_type: ['Nobody', 'Track']}", Nodes{4}, ""},
      {"{node_type: []}", std::nullopt,
       "CALL pagerank(): config key 'node_type' takes a name (String) or a non-empty List of names, got an empty List"},
      {"{node_type: 5}", std::nullopt,
       "CALL pagerank(): config key 'node_type' takes a name (String) or a non-empty List of names, got Int64"},
      {"{where: 'n.age > 30 WITH n WHERE n.x = 1'}", std::nullopt,
       "invalid `where` predicate 'n.age > 30 WITH n WHERE n.x = 1': Unexpected token after the condition: WITH"},
      {"{where: 'n.age >'}", std::nullopt,
       "invalid `where` predicate 'n.age >': Unexpected end of query in expression"},
      {"{where: 'n.age > 1 RETURN n'}", std::nullopt,
       "invalid `where` predicate 'n.age > 1 RETURN n': Unexpected token after the condition: RETURN"},
      {"{where: '// just a comment'}", std::nullopt,
       "`where` predicate '// just a comment' did not parse to a condition"},
      {"{where: 'n.age / 0 > 1'}", std::nullopt, "Integer division by zero"},
  };
  ::testing::internal::CaptureStderr();  // the unknown type Nobody warns
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The recorder is shared by the cases, so it is emptied to let each one count its own calls.
    runner.calls.clear();
    const auto result = run(fmt::format("CALL pagerank({}) YIELD node", c.params));
    if (*c.error != '\0') {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(runner.calls.empty());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].scope, c.scope);
  }
  ::testing::internal::GetCapturedStderr();
}

// k_core and ready_set accept node_type without getting a scope from the clause, so the runner
// sees none for them.
TEST_F(CallClauseTest, OnlyScopeTakingProceduresGetAScope) {
  RecordingRunner runner;
  ASSERT_TRUE(run("CALL connected_components({node_type: 'Track'}) YIELD node").has_value());
  ASSERT_TRUE(run("CALL k_core({node_type: 'Track'}) YIELD node").has_value());
  ASSERT_TRUE(run("CALL ready_set({node_type: 'Track', done: 'n.age > 1'}) YIELD node").has_value());
  ASSERT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(runner.calls[0].scope, std::vector<std::uint32_t>{4});
  EXPECT_FALSE(runner.calls[1].scope.has_value());
  EXPECT_FALSE(runner.calls[2].scope.has_value());
}

// Calls the scope builder directly. The cancellation stops it while it collects the nodes; without
// node_type or where there is nothing to collect, so it returns no scope and does not fail
// although the flag is set.
TEST_F(CallClauseTest, ScopeBuildStopsWhenCancelled) {
  const std::atomic<bool> cancel{true};
  executor_.cancel = &cancel;
  CallParams params;
  params.insert("node_type", Value::string("Person"));
  const auto stopped = build_call_scope(executor_, params);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kQueryCancelledMessage);
  const auto unscoped = build_call_scope(executor_, CallParams{});
  ASSERT_TRUE(unscoped.has_value());
  EXPECT_FALSE(unscoped->has_value());
}

// Whole queries through the clause loop.
class CallInQueries : public CallClauseTest {
 protected:
  // Runs the full clause loop without a row cap, in contrast to run, which executes a single CALL
  // clause.
  std::expected<CypherResult, std::string> query(const std::string& text) {
    return executor_.execute_with_cap(cypher::testing::parsed_query(text), std::nullopt);
  }
};

// The call is independent of the rows before it. Four matched people give 61 rows and not 244, and
// an empty match gives 61 and not none.
TEST_F(CallInQueries, TheCallRunsOnceWhateverTheMatchFound) {
  for (const char* label : {"Person", "Nobody"}) {
    SCOPED_TRACE(label);
    const auto result =
        query(fmt::format("MATCH (p:{}) CALL list_procedures() YIELD name RETURN count(*) AS c", label));
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(debug_string(result->rows[0][0]), "Int64(61)");
  }
}

// A query that consists of a CALL needs no RETURN; the procedure's rows become the result, with
// values in column order, so index 2 is yield_columns.
TEST_F(CallInQueries, AWholeStatementCallGivesTheResult) {
  const auto result = query("CALL OMBREL.List_Procedures()");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"name", "description", "yield_columns"}));
  ASSERT_EQ(result->rows.size(), 61u);
  EXPECT_EQ(debug_string(result->rows[40][0]), "String(\"list_procedures\")");
  EXPECT_EQ(debug_string(result->rows[40][2]), "String(\"name, description, yield_columns\")");
}

// Warnings are remembered across the clauses of one query: the second call runs but adds no second
// line, and the diagnostics carry the text once.
TEST_F(CallInQueries, TwoCallsNamingOneUnknownTypeWarnOnce) {
  RecordingRunner runner;
  ::testing::internal::CaptureStderr();
  const auto result = query(
      "CALL pagerank({relationship: 'KNWS'}) YIELD node CALL pagerank({relationship: 'KNWS'}) YIELD score "
      "RETURN count(*) AS c");
  const std::string warning =
      "CALL pagerank() references unknown relationship type 'KNWS' \u2014 the graph has no such edge type, so the "
      "scoped subgraph has no edges of it. Did you mean 'KNOWS'?";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\twarning: " + warning + "\n");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(runner.calls.size(), 2u);
  ASSERT_TRUE(result->diagnostics.has_value());
  EXPECT_EQ(result->diagnostics->warnings, std::vector<std::string>{warning});
}

// Three people aged 25, 35 and 45, through the read entry of a session.
class CallDispatch : public ::testing::Test {
 protected:
  // Fills in what the empty preparation step of stored_ leaves out; the node indexes are 0 to 2 in
  // the order of its list.
  CallDispatch() {
    DirGraph& graph = stored_.graph();
    for (std::uint32_t node = 0; node < 3; ++node) graph.type_indices.push_to_type("Person", node);
    dir_graph::upsert_node_type_metadata(graph, "Person", {{"age", "Int64"}});
  }

  // Flattens the session's error into a string. An execution error gives its bare message, so the
  // tests can compare it with the texts that execute_call gives; other kinds give their general
  // message.
  std::expected<CypherResult, std::string> read(const std::string& text, const session::ExecuteOptions& options = {}) {
    auto outcome = session::execute_read(stored_.graph(), text, options);
    if (outcome) return std::move(outcome->result);
    if (const auto* failed = std::get_if<datatypes::OmError::CypherExecution>(&outcome.error().kind())) {
      return std::unexpected(failed->message);
    }
    return std::unexpected(outcome.error().message());
  }

  StoredGraph stored_{StoredAs::OwnMap,
                      {{"Person", Value::string("a"), Value::string("Ann"), {{"age", Value::int64(25)}}},
                       {"Person", Value::string("b"), Value::string("Bob"), {{"age", Value::int64(35)}}},
                       {"Person", Value::string("c"), Value::string("Cat"), {{"age", Value::int64(45)}}}},
                      {},
                      [](DirGraph&) {}};
};

// The run-once rule must hold through the session too: with three matched people or none, the
// count stays 61 and not 183 or 0.
TEST_F(CallDispatch, RunsOnceAfterAMatchOfNoneOrThreePeople) {
  for (const char* filter : {"", "WHERE p.age > 100 "}) {
    SCOPED_TRACE(filter);
    const auto result =
        read(fmt::format("MATCH (p:Person) {}CALL list_procedures() YIELD name RETURN count(*) AS c", filter));
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(debug_string(result->rows[0][0]), "Int64(61)");
  }
}

TEST_F(CallDispatch, ListsTheRegistryUnderTheYieldNames) {
  const auto all = read("CALL OMBREL.List_Procedures()");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->columns, (std::vector<std::string>{"name", "description", "yield_columns"}));
  ASSERT_EQ(all->rows.size(), 61u);
  EXPECT_EQ(debug_string(all->rows[40][0]), "String(\"list_procedures\")");
  EXPECT_EQ(debug_string(all->rows[40][1]), "String(\"List all available procedures\")");

  const auto described = read("CALL list_procedures() YIELD description AS d RETURN d");
  ASSERT_TRUE(described.has_value()) << described.error();
  EXPECT_EQ(described->columns, std::vector<std::string>{"d"});
  EXPECT_EQ(described->rows.size(), 61u);
}

// The same checks as on the executor and with the same texts, which the session must pass on
// unchanged. Here the unknown name is tried without a YIELD.
TEST_F(CallDispatch, NamesAndColumnsAreChecked) {
  std::vector<std::string_view> names;
  for (const ProcedureEntry& entry : PROCEDURES) names.push_back(entry.name);
  const auto unknown = read("CALL ombrel.nosuch()");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), fmt::format("Unknown procedure 'ombrel.nosuch'. Available: {}", fmt::join(names, ", ")));
  const auto column = read("CALL pagerank() YIELD Node");
  ASSERT_FALSE(column.has_value());
  EXPECT_EQ(column.error(), "Procedure 'pagerank' does not yield 'Node'. Available: node, score");

  RecordingRunner runner;
  const auto repeated = read("CALL pagerank() YIELD node AS n, node AS m, score");
  ASSERT_TRUE(repeated.has_value()) << repeated.error();
  EXPECT_EQ(repeated->columns, (std::vector<std::string>{"n", "m", "score"}));
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].yield_items, (std::vector<std::string>{"node AS n", "node AS m", "score"}));
}

// The budget is given as an option here and not set on the executor; the procedure's 61 rows must
// still be charged to it.
TEST_F(CallDispatch, TheWorkBudgetCountsTheProcedureRows) {
  session::ExecuteOptions options;
  options.max_work_units = 10;
  const auto result = read("CALL list_procedures()", options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Query produced 61 work units while executing CALL list_procedures, exceeding the max_work_units budget "
            "of 10. Add a LIMIT clause or raise max_work_units.");
}

// The session refuses with its own Argument error, not with the read-path text of execute_call.
// The second query has the writing call behind a MATCH, so looking at the first clause would not
// be enough.
TEST_F(CallDispatch, TheReadEntryRefusesWritingProceduresBeforeAnythingRuns) {
  RecordingRunner runner;
  for (const char* text : {"CALL table.upsert({node_type: 'Person', id: 'a', property: 'rows', key: 'k', "
                           "row: {k: 1}}) YIELD action",
                           "MATCH (p:Person) CALL TABLE.DELETE({node_type: 'Person'}) YIELD removed RETURN removed",
                           "CALL db.cdc.disable() YIELD enabled"}) {
    SCOPED_TRACE(text);
    const auto outcome = session::execute_read(stored_.graph(), text, {});
    ASSERT_FALSE(outcome.has_value());
    // The kind of error matters as much as its text. read would flatten it to a string, which is
    // why execute_read is called directly.
    const auto* refused = std::get_if<datatypes::OmError::Argument>(&outcome.error().kind());
    ASSERT_NE(refused, nullptr) << outcome.error().message();
    EXPECT_EQ(refused->text, session::kReadRefusesMutation);
  }
  EXPECT_TRUE(runner.calls.empty());
}

// A trailing comment after a condition is accepted, as it adds nothing to the condition. The
// unterminated string shows that an error in the text of a literal gets the same prefix as one in
// the grammar.
TEST(ParseScopePredicate, ParsesExactlyOneCondition) {
  EXPECT_TRUE(parse_scope_predicate("n.age > 30 AND n:Person").has_value());
  EXPECT_TRUE(parse_scope_predicate("n.title STARTS WITH 'A' // trailing comment").has_value());
  const auto unterminated = parse_scope_predicate("n.name = 'x");
  ASSERT_FALSE(unterminated.has_value());
  EXPECT_TRUE(unterminated.error().starts_with("invalid `where` predicate 'n.name = 'x': ")) << unterminated.error();
  const auto empty = parse_scope_predicate("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "`where` predicate '' did not parse to a condition");
}

// A List contributes its Strings and skips the Int64, a lone String becomes a list of one, and
// relationship names turn into interned keys. An absent parameter leaves the field without a
// value, which differs from an empty list.
TEST(StructuralScope, NamesAndRelationshipKeys) {
  CallParams params;
  params.insert("node_type", Value::list({Value::string("A"), Value::int64(1), Value::string("B")}));
  params.insert("relationship", Value::string("KNOWS"));
  const StructuralScope scope = scoped_node_and_rel(params);
  EXPECT_EQ(scope.node_types, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(scope.relationship_keys, std::vector<storage::InternedKey>{storage::InternedKey::from_name("KNOWS")});
  const StructuralScope none = scoped_node_and_rel(CallParams{});
  EXPECT_FALSE(none.node_types.has_value());
  EXPECT_FALSE(none.relationship_keys.has_value());
}

// A graph of `nodes` untyped nodes on `backend`.
DirGraph guard_graph(std::uint32_t nodes, GraphBackend backend) {
  DirGraph graph;
  graph.backend = std::move(backend);
  for (std::uint32_t i = 0; i < nodes; ++i) {
    // The ids run from 0 up, so the where of n.id < 0 in the guard test matches no node. The type
    // Thing is not entered in the type metadata, so the graph has no known type names.
    EXPECT_TRUE(graph.backend.add_node(
        dir_graph::NodeData{Value::int64(i), Value::null(), fixture_key("Thing"), storage::PropertyStorage()}));
  }
  return graph;
}

TEST(WholeGraphGuard, RefusesUnscopedRunsOverTheLimitUnderADeadline) {
  // Lowers the limit to 100 for this test, so graphs of 100 and 101 nodes are enough to stand on
  // either side of it.
  const ScopedWholeGraphLimit limit(100);
  RecordingRunner runner;
  const QueryParams params;
  const DirGraph at_limit = guard_graph(100, GraphBackend::memory(storage::StableGraph()));
  const DirGraph over = guard_graph(101, GraphBackend::memory(storage::StableGraph()));
  const DirGraph mapped = guard_graph(101, GraphBackend::mapped(storage::StableGraph()));
  struct Case {
    const char* name;
    const DirGraph& graph;
    storage::Deadline deadline;
    const char* query;
    bool refused;
  };
  // The guard fires when the graph is over the limit, the executor has a deadline and a
  // scope-taking procedure got no scope. A where counts as a scope even when it matches nothing.
  // louvain passes on mapped storage but not in memory, while pagerank is refused on both. k_core
  // takes no scope and is not guarded.
  const Case cases[] = {
      {"at the limit", at_limit, call_deadline_in_an_hour(), "CALL PageRank() YIELD node", false},
      {"over it", over, call_deadline_in_an_hour(), "CALL PageRank() YIELD node", true},
      {"no deadline", over, std::nullopt, "CALL PageRank() YIELD node", false},
      {"with a node type", over, call_deadline_in_an_hour(), "CALL PageRank({node_type: 'Thing'}) YIELD node", false},
      {"with a where", over, call_deadline_in_an_hour(), "CALL PageRank({where: 'n.id < 0'}) YIELD node", false},
      {"louvain on mapped storage", mapped, call_deadline_in_an_hour(), "CALL louvain() YIELD node", false},
      {"louvain in memory", over, call_deadline_in_an_hour(), "CALL louvain() YIELD node", true},
      {"pagerank on mapped storage", mapped, call_deadline_in_an_hour(), "CALL pagerank() YIELD node", true},
      {"components", over, call_deadline_in_an_hour(), "CALL weakly_connected_components() YIELD node", true},
      {"not scope-taking", over, call_deadline_in_an_hour(), "CALL k_core() YIELD node", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.calls.clear();
    const auto executor = CypherExecutor::with_params(c.graph, params, c.deadline);
    const auto result = executor.execute_call(call_clause_of(c.query), {});
    EXPECT_EQ(result.has_value(), !c.refused);
    EXPECT_EQ(runner.calls.size(), c.refused ? 0u : 1u);
  }
  const auto executor = CypherExecutor::with_params(over, params, call_deadline_in_an_hour());
  // Repeats a refused case to check the message, which quotes PageRank as written and the graph's
  // node count.
  const auto refused = executor.execute_call(call_clause_of("CALL PageRank() YIELD node"), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "CALL PageRank() on a graph with 101 nodes would scan the whole graph. Scope it with {node_type: '...', "
            "where: '...'}, try a smaller graph, or pass timeout_ms=0 to override this guard.");

  // A run that is let through on mapped storage reaches the runner with skip_deadline set,
  // although the executor has a deadline.
  const auto on_mapped = CypherExecutor::with_params(mapped, params, call_deadline_in_an_hour());
  ASSERT_TRUE(on_mapped.execute_call(call_clause_of("CALL leiden_communities() YIELD node"), {}).has_value());
  EXPECT_TRUE(runner.calls.back().skip_deadline);
}

// Checks the boundary by number, without building a graph: two million nodes pass and one more is
// refused. No ScopedWholeGraphLimit is alive here, so the built-in limit applies.
TEST(WholeGraphGuard, TheRealLimitIsTwoMillionNodes) {
  EXPECT_TRUE(check_whole_graph_guard("pagerank", 2'000'000).has_value());
  const auto refused = check_whole_graph_guard("pagerank", 2'000'001);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("CALL pagerank() on a graph with 2000001 nodes would scan the whole graph."));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
