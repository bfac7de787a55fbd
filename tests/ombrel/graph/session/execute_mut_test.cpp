/*
 * Checks execute_mut as a whole: reads pass through, a write commits with one step of the
 * generation, and a failed write leaves nodes, types and generation as they were. Most tests
 * replace the real write clauses with FakeWriteStep, which creates one node per row or fails on
 * demand by label and records each call. The session under test parses the statement, hands each
 * write clause with its rows to that step, then commits or undoes and classifies the error. The
 * tests read the step's records to learn what ran, in which batches and under which settings, and
 * compare the graph with its state before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/numbered_csv.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_step.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/session/execute_mut_error.hpp"
#include "ombrel/graph/session/execute_names.hpp"
#include "session_graph.hpp"

namespace ombrel::graph::session {
namespace {

namespace ast = languages::cypher::ast;
namespace write = languages::cypher::executor::write;
namespace load_csv = languages::cypher::executor::load_csv;
using datatypes::OmError;
using datatypes::Value;
using dir_graph::DirGraph;
using load_csv::testing::NumberedCsv;
using testing::people_graph;

// Returned by the step for the label Boom, and expected back behind the prefix of a plain
// execution error.
constexpr std::string_view kBoom = "boom: the write step failed";

// What the fake step saw of the graph's per-statement settings.
struct SeenSettings {
  // Copies taken during the call, because the session takes the settings off the graph again once
  // the statement ends.
  std::optional<dir_graph::TextSet> write_scope;
  std::optional<std::string> git_sha;
  std::optional<std::string> modified_by;
};

// A write step that creates one node per row, of the first label of a CREATE, through the
// graph's bulk insertion, and counts them. The label picks a failure instead: "Boom" fails
// with kBoom when it has a row, "Violate" records a constraint violation and fails with its
// message, "Wrapped" records one and fails with other words.
class FakeWriteStep : public write::WriteStep {
 public:
  // One entry per call, in call order, holding the number of rows handed in; an empty list proves
  // that no write clause ran.
  std::vector<std::size_t> batch_sizes;
  std::vector<SeenSettings> seen;
  std::atomic<bool>* cancel_before_failing = nullptr;  // may be null: set, when given, before a failure

  std::expected<languages::cypher::ResultSet, std::string> run(DirGraph& graph, const ast::Clause& clause,
                                                               languages::cypher::ResultSet rows,
                                                               write::MutationCtx& ctx) override {
    // Both records are made before the label is looked at, so a call that fails is recorded as
    // well.
    batch_sizes.push_back(rows.rows.size());
    seen.push_back({graph.write_scope, graph.git_sha, graph.modified_by});
    const std::string label = first_label(clause);
    // With no rows Boom goes on to insert zero nodes and succeeds. A streamed statement can thus
    // pass through early batches whose filter lets nothing by and fail in a later one.
    if (label == "Boom" && !rows.rows.empty()) return fail(std::string(kBoom));
    if (label == "Violate" || label == "Wrapped") {
      // The violation stays recorded on the graph while the step returns only text. Violate
      // returns exactly the recorded message, which lets the session match the two; the extra
      // words of Wrapped break that match.
      std::string message = dir_graph::record_constraint_violation(
          graph, constraints::ConstraintViolation::missing(constraints::ConstraintKind::NotNull, "Person", "email"));
      return fail(label == "Violate" ? message : "while writing: " + message);
    }
    // The bulk load commits as a statement of its own and raises the generation; a write
    // clause inside a statement leaves that to the session.
    const std::uint64_t generation = graph.generation;
    auto created = add_nodes(graph, label, rows.rows.size());
    graph.generation = generation;
    if (!created) return std::unexpected(std::move(created.error()));
    // Added only after the insertion succeeded, and accumulated across clauses and batches of the
    // statement.
    ctx.stats.nodes_created += *created;
    // The rows go on unchanged, so the next clause receives as many as this one did.
    return rows;
  }

 private:
  // Clauses other than CREATE and nodes without a label fall back to Fake. Only the first element
  // of the first pattern is looked at, and of its labels only the first.
  static std::string first_label(const ast::Clause& clause) {
    const auto* create = std::get_if<ast::CreateClause>(&clause.form);
    if (create == nullptr) return "Fake";
    const auto& node = std::get<ast::CreateNodePattern>(create->patterns.front().elements.front().kind);
    return node.label.value_or("Fake");
  }

  std::unexpected<std::string> fail(std::string message) const {
    // Raised before the error is returned, so the session finds the flag set when it decides what
    // kind of failure this was.
    if (cancel_before_failing != nullptr) cancel_before_failing->store(true);
    return std::unexpected(std::move(message));
  }

  std::expected<std::size_t, std::string> add_nodes(DirGraph& graph, const std::string& label, std::size_t count) {
    std::vector<std::optional<std::int64_t>> ids;
    // Ids run on from call to call: a call with two rows takes 1000 and 1001, and the next starts
    // at 1002. Two CREATE clauses in one statement therefore do not reuse an id.
    for (std::size_t i = 0; i < count; ++i) ids.push_back(next_id_++);
    datatypes::DataFrame table;
    if (auto added = table.add_column("id", datatypes::ColumnType::Int64, ids); !added) {
      return std::unexpected(added.error());
    }
    auto report = mutation::add_nodes(graph, std::move(table), label, "id", std::nullopt, std::nullopt);
    if (!report) return std::unexpected(std::move(report.error()));
    return report->nodes_created;
  }

  // Not wound back when a statement fails; the ids are then simply skipped.
  std::int64_t next_id_ = 1000;
};

// The people graph with the fake step installed, and what a test compares before and after.
class MutatingSession : public ::testing::Test {
 protected:
  DirGraph& graph() { return stored_.graph(); }
  std::uint32_t nodes() { return graph().backend.node_count(); }

  testing::StoredGraph stored_ = people_graph();
  // Must stand before installed_, which refers to it. Members are destroyed in reverse order, so
  // the step is uninstalled before it goes away.
  FakeWriteStep step_;
  write::ScopedWriteStep installed_{step_};
};

// The display text of a plain statement failure with `text`.
std::string execution_error(std::string_view text) { return fmt::format("Cypher execution error: {}", text); }

void expect_error(const std::expected<ExecuteOutcome, OmError>& outcome, std::string_view message) {
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), message);
}

using ExecuteMut = MutatingSession;

TEST_F(ExecuteMut, AReadRunsAsExecuteReadRunsIt) {
  const std::string text = "MATCH (n:Person) RETURN n.name AS name ORDER BY name";
  const std::uint64_t generation = graph().generation;
  const auto read = execute_read(graph(), text, ExecuteOptions{});
  const auto mut = execute_mut(graph(), text, ExecuteOptions{});
  // If either run failed, the message of the failing one is shown, execute_mut's first.
  ASSERT_TRUE(read && mut) << (mut ? read.error().message() : mut.error().message());
  EXPECT_FALSE(mut->is_mutation);
  EXPECT_FALSE(mut->explained);
  EXPECT_EQ(mut->result.columns, read->result.columns);
  EXPECT_EQ(mut->result.rows, read->result.rows);
  EXPECT_FALSE(mut->result.mutation_stats);
  EXPECT_EQ(graph().generation, generation);
  EXPECT_TRUE(step_.batch_sizes.empty());
}

TEST_F(ExecuteMut, AnExplainedWriteGivesPlanRowsAndChangesNothing) {
  const std::uint64_t generation = graph().generation;
  const auto outcome = execute_mut(graph(), "EXPLAIN CREATE (n:Person {name: 'Carol'})", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->is_mutation);
  EXPECT_TRUE(outcome->explained);
  // These are the columns of the plan listing; a CREATE that really ran without RETURN would give
  // none.
  EXPECT_EQ(outcome->result.columns, (std::vector<std::string>{"step", "operation", "estimated_rows"}));
  EXPECT_FALSE(outcome->result.rows.empty());
  EXPECT_EQ(nodes(), 2u);
  EXPECT_EQ(graph().generation, generation);
  EXPECT_TRUE(step_.batch_sizes.empty());
}

TEST_F(ExecuteMut, ASuccessfulWriteRaisesTheGenerationByOne) {
  const std::uint64_t generation = graph().generation;
  // Two write clauses in one statement: the generation has to rise once for the statement, not
  // once per clause.
  const auto outcome = execute_mut(graph(), "CREATE (n:Fake) CREATE (m:Fake)", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->is_mutation);
  EXPECT_FALSE(outcome->explained);
  EXPECT_TRUE(outcome->result.columns.empty());
  EXPECT_TRUE(outcome->result.rows.empty());
  ASSERT_TRUE(outcome->result.mutation_stats);
  EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 2u);
  EXPECT_EQ(nodes(), 4u);
  EXPECT_EQ(graph().generation, generation + 1);
  EXPECT_EQ(step_.batch_sizes, (std::vector<std::size_t>{1, 1})) << "each CREATE runs once from the seed row";
}

TEST_F(ExecuteMut, AFailedWriteLeavesGraphAndGenerationAsTheyWere) {
  const std::uint64_t generation = graph().generation;
  // The failure comes at the first clause, after one node was made, and after three were made. The
  // later cases have something to undo, including the new type Fake itself.
  for (const std::string text : {"CREATE (n:Boom)", "CREATE (n:Fake) CREATE (m:Boom)",
                                 "UNWIND [1, 2, 3] AS x CREATE (n:Fake) WITH n CREATE (m:Boom)"}) {
    SCOPED_TRACE(text);
    const auto outcome = execute_mut(graph(), text, ExecuteOptions{});
    expect_error(outcome, execution_error(kBoom));
    EXPECT_TRUE(std::holds_alternative<OmError::CypherExecution>(outcome.error().kind()));
    EXPECT_EQ(nodes(), 2u);
    EXPECT_EQ(graph().generation, generation);
    EXPECT_FALSE(graph().has_node_type("Fake"));
  }
}

TEST_F(ExecuteMut, ReturnedRowsCarryTheCountersAndTheRowLimit) {
  ExecuteOptions options;
  options.row_limit = 2;
  const auto outcome = execute_mut(graph(), "UNWIND [1, 2, 3] AS x CREATE (n:Fake) RETURN x", options);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->result.columns, std::vector<std::string>{"x"});
  // Three rows are made and two returned; truncated_from keeps the number before the cut.
  EXPECT_EQ(outcome->result.rows, (std::vector<std::vector<Value>>{{Value::int64(1)}, {Value::int64(2)}}));
  ASSERT_TRUE(outcome->result.diagnostics);
  EXPECT_EQ(outcome->result.diagnostics->truncated_from, 3u);
  ASSERT_TRUE(outcome->result.mutation_stats);
  EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 3u) << "the cap cuts rows, not writes";
  EXPECT_EQ(nodes(), 5u);
}

TEST_F(ExecuteMut, AMatchAfterTheRowsRanOutIsSkipped) {
  const auto outcome = execute_mut(graph(), "PROFILE UNWIND [] AS x MATCH (p:Person) CREATE (n:Fake)", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The step is still called, with zero rows. A MATCH that started from a seed row would have
  // found the two people and passed 2.
  EXPECT_EQ(step_.batch_sizes, std::vector<std::size_t>{0}) << "the MATCH did not start afresh";
  ASSERT_TRUE(outcome->result.profile);
  ASSERT_EQ(outcome->result.profile->size(), 3u);
  const languages::cypher::ClauseStats& match = (*outcome->result.profile)[1];
  EXPECT_EQ(match.rows_in, 0u);
  EXPECT_EQ(match.rows_out, 0u);
  EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 0u);
}

TEST_F(ExecuteMut, TheWorkBudgetCountsTheWrites) {
  ExecuteOptions options;
  options.max_work_units = 2;
  // Two rows through two CREATE clauses make 4 nodes, 4 units against a budget of 2. With one
  // CREATE the cost is exactly 2, and reaching the budget is allowed.
  expect_error(execute_mut(graph(), "UNWIND [1, 2] AS x CREATE (n:Fake) CREATE (m:Fake)", options),
               "Cypher execution error: Query produced 4 work units while executing mutation clauses, exceeding the max_work_units budget "
               "of 2. Add a LIMIT clause or raise max_work_units.");
  EXPECT_EQ(nodes(), 2u);
  EXPECT_TRUE(execute_mut(graph(), "UNWIND [1, 2] AS x CREATE (n:Fake)", options));
}

TEST(NamesFirstCollection, EveryNameAWriteMayRegisterInClauseOrder) {
  struct Case {
    std::string text;
    std::vector<std::string_view> names;
  };
  // Labels, relationship types and property keys come out in the order written. Keys in a MATCH
  // pattern and in a map assigned whole, as in a += {x: 1}, are left out. FOREACH bodies and both
  // sides of a UNION are included.
  const std::vector<Case> cases = {
      {"CREATE (a:A:B {p: 1})-[:R {q: 2}]->(b {s: 3})", {"A", "B", "p", "R", "q", "s"}},
      {"MERGE (a:A {k: 1}) ON CREATE SET a.c = 1, a:L ON MATCH SET a.m = 2, a += {x: 1}", {"A", "k", "c", "L", "m"}},
      {"MATCH (a {ignored: 1}) SET a = {y: 2}, a.p = 1 REMOVE a.r, a:Gone", {"p", "r", "Gone"}},
      {"UNWIND [1] AS x FOREACH (i IN [x] | CREATE (:F {f: i}))", {"F", "f"}},
      {"CREATE (:D) RETURN 1 AS one UNION CREATE (:E) RETURN 2 AS one", {"D", "E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::CypherQuery query = languages::cypher::testing::parsed_query(c.text);
    // The collected names are views, so query has to outlive them; it is declared first for that.
    std::vector<std::string_view> names;
    collect_clause_names(query.clauses, names);
    EXPECT_EQ(names, c.names);
  }
}

using NamesFirst = MutatingSession;

TEST_F(NamesFirst, ANewNameWhoseKeyIsTakenFailsBeforeAnyWrite) {
  // Filling the key of Newlabel with another name imitates a hash collision, which could not be
  // had reliably from real names.
  const storage::InternedKey key = storage::InternedKey::from_name("Newlabel");
  ASSERT_TRUE(graph().interner.try_register(key, "Squatter"));
  const std::uint64_t generation = graph().generation;
  // The colliding name is in the second clause, so an empty step record proves that names are
  // registered for the whole statement before its first clause runs.
  const auto outcome = execute_mut(graph(), "CREATE (a:Fake) CREATE (n:Newlabel {name: 'x'})", ExecuteOptions{});
  expect_error(outcome,
               fmt::format("InternedKey hash collision at {}: 'Newlabel' conflicts with 'Squatter'", key.value));
  EXPECT_TRUE(std::holds_alternative<OmError::InternerCollision>(outcome.error().kind()));
  EXPECT_TRUE(step_.batch_sizes.empty()) << "nothing ran";
  EXPECT_EQ(nodes(), 2u);
  EXPECT_EQ(graph().generation, generation);
}

using FailureKinds = MutatingSession;

TEST_F(FailureKinds, TheFailingStepDecidesTheErrorKind) {
  const std::string violation =
      constraints::ConstraintViolation::missing(constraints::ConstraintKind::NotNull, "Person", "email").message();
  std::atomic<bool> cancel{false};
  struct Case {
    std::string text;
    bool cancel_in_step;
    std::string message;
  };
  // The first two cases run the same text and differ only in the flag: a cancel raised during the
  // step outranks the violation. In the third a violation is recorded too, but the text differs,
  // so it stays a plain execution error.
  const std::vector<Case> cases = {
      {"CREATE (a:Fake) CREATE (n:Violate)", false, violation},
      {"CREATE (a:Fake) CREATE (n:Violate)", true, "Query cancelled"},
      {"CREATE (a:Fake) CREATE (n:Wrapped)", false, execution_error("while writing: " + violation)},
      {"CREATE (a:Fake) CREATE (n:Boom)", false, execution_error(kBoom)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // One flag serves all cases, so it is cleared before each; left set, it would cancel the next
    // statement at its start.
    cancel = false;
    // The step raises the same flag that the options hand to the session.
    step_.cancel_before_failing = c.cancel_in_step ? &cancel : nullptr;
    ExecuteOptions options;
    options.cancel = &cancel;
    const auto outcome = execute_mut(graph(), c.text, options);
    expect_error(outcome, c.message);
    const auto& kind = outcome.error().kind();
    if (c.cancel_in_step) {
      EXPECT_TRUE(std::holds_alternative<OmError::Cancelled>(kind));
    } else if (c.message == violation) {
      ASSERT_TRUE(std::holds_alternative<OmError::ConstraintViolation>(kind));
      const auto& fields = std::get<OmError::ConstraintViolation>(kind);
      // The fields come from the recorded violation, since the step itself passes on nothing but
      // text.
      EXPECT_EQ(fields.kind, "NOT NULL");
      EXPECT_EQ(fields.node_type, "Person");
      EXPECT_EQ(fields.properties, std::vector<std::string>{"email"});
      EXPECT_EQ(fields.descriptor, "Person.email");
    } else {
      EXPECT_TRUE(std::holds_alternative<OmError::CypherExecution>(kind));
    }
    EXPECT_FALSE(graph().last_violation) << "taken by the classification";
    EXPECT_EQ(nodes(), 2u);
  }
}

TEST_F(FailureKinds, APassedDeadlineIsATimeout) {
  ExecuteOptions options;
  // A deadline one millisecond in the past has already run out when the statement starts, so the
  // test does not depend on timing.
  options.deadline = testing::deadline_in(std::chrono::milliseconds(-1));
  const auto outcome = execute_mut(graph(), "CREATE (a:Fake) CREATE (n:Fake)", options);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(std::holds_alternative<OmError::CypherTimeout>(outcome.error().kind()));
  EXPECT_EQ(nodes(), 2u);
}

TEST(MutationErr, CancelThenAMatchingViolationThenTheDeadline) {
  const auto violation =
      constraints::ConstraintViolation::missing(constraints::ConstraintKind::NotNull, "Person", "email");
  const auto preexisting =
      constraints::ConstraintViolation::preexisting_missing(constraints::ConstraintKind::NotNull, "Person", "email", 2);
  // Compares error kinds by their place in the variant, so the contents of a kind do not matter
  // here.
  const auto index_of = [](OmError::Kind kind) { return kind.index(); };
  const std::size_t cancelled = index_of(OmError::Cancelled{});
  const std::size_t violated = index_of(OmError::ConstraintViolation{});
  const std::size_t creation = index_of(OmError::ConstraintCreationFailed{});
  const std::size_t timeout = index_of(OmError::CypherTimeout{});
  const std::size_t plain = index_of(OmError::CypherExecution{});
  std::atomic<bool> set{true};
  const storage::Deadline passed = testing::deadline_in(std::chrono::milliseconds(-1));
  struct Case {
    const char* name;
    const constraints::ConstraintViolation* recorded;  // may be null: none
    bool same_message;
    const std::atomic<bool>* cancel;
    storage::Deadline deadline;
    std::size_t kind;
  };
  // The order is checked by stacking the reasons: the first case has all of them and cancel wins,
  // the second lacks the cancel and the violation wins over the passed deadline. In the fourth the
  // message is not the recorded one, so the deadline decides. With nothing left the error is a
  // plain one.
  const std::vector<Case> cases = {
      {"cancel wins", &violation, true, &set, passed, cancelled},
      {"a matching violation wins over the deadline", &violation, true, nullptr, passed, violated},
      {"a declaration met existing data", &preexisting, true, nullptr, std::nullopt, creation},
      {"another message drops the violation", &violation, false, nullptr, passed, timeout},
      {"nothing else", nullptr, false, nullptr, std::nullopt, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirGraph graph;
    std::string message = "plain failure";
    if (c.recorded != nullptr) {
      // Recording returns the message the session looks for; only with same_message set is it
      // passed on as the failure text.
      std::string recorded = dir_graph::record_constraint_violation(graph, *c.recorded);
      if (c.same_message) message = recorded;
    }
    ExecuteOptions options;
    options.cancel = c.cancel;
    options.deadline = c.deadline;
    const OmError error = mutation_err(graph, options, std::chrono::steady_clock::now(), message);
    EXPECT_EQ(error.kind().index(), c.kind) << error.debug();
    EXPECT_FALSE(graph.last_violation) << "taken, whatever the outcome";
    // The violation kinds must give the message back word for word. The other kinds use wording or
    // a prefix of their own.
    if (c.kind == violated || c.kind == creation) {
      EXPECT_EQ(error.message(), message);
    }
  }
}

TEST_F(FailureKinds, PerStatementSettingsAreGoneAfterTheStatement) {
  // Set before the statement, so that putting the old value back can be told from merely clearing
  // the field.
  graph().git_sha = "sha-before";
  // The options hold a pointer to this set, so it has to live as long as they are used.
  const TypeScope scope = {"Fake"};
  ExecuteOptions options;
  options.write_scope = &scope;
  options.git_sha = "sha-statement";
  options.modified_by = "tester";
  // One statement succeeds and one fails in its second clause; the settings have to be taken back
  // on both ways out.
  for (const std::string text : {"CREATE (a:Fake) CREATE (n:Fake)", "CREATE (a:Fake) CREATE (n:Boom)"}) {
    SCOPED_TRACE(text);
    // The step outlives the statement and keeps adding, so the records of the previous round are
    // dropped first.
    step_.seen.clear();
    (void)execute_mut(graph(), text, options);
    ASSERT_EQ(step_.seen.size(), 2u);
    for (const SeenSettings& during : step_.seen) {
      EXPECT_EQ(during.write_scope, std::optional(dir_graph::TextSet{"Fake"}));
      EXPECT_EQ(during.git_sha, "sha-statement");
      EXPECT_EQ(during.modified_by, "tester");
    }
    EXPECT_FALSE(graph().write_scope);
    EXPECT_EQ(graph().git_sha, "sha-before");
    EXPECT_FALSE(graph().modified_by);
  }
}

// Adds the $file parameter and the access rule for LOAD CSV to each statement it runs.
class LoadCsvWrites : public MutatingSession {
 protected:
  std::expected<ExecuteOutcome, OmError> run(const std::string& text, const Value& file) {
    // Replaces the file of an earlier run, so a test may run several statements one after another.
    params_["file"] = file;
    ExecuteOptions options;
    options.params = params_;
    options.csv_import = access_;
    return execute_mut(graph(), text, options);
  }
  std::expected<ExecuteOutcome, OmError> run(const std::string& text, const NumberedCsv& csv) {
    return run(text, Value::string(csv.path().string()));
  }

  QueryParams params_;
  // Lets files be read unless a test sets another rule before it calls run.
  load_csv::LoadCsvAccess access_ = load_csv::Unrestricted{};
};

TEST_F(LoadCsvWrites, StreamableRowsReachTheStepInBatchesOfAThousand) {
  const NumberedCsv csv(2500);
  const std::uint64_t generation = graph().generation;
  const auto outcome = run("PROFILE LOAD CSV WITH HEADERS FROM $file AS row CREATE (n:Fake)", csv);
  ASSERT_TRUE(outcome) << outcome.error().message();
  // 2500 rows are cut into 1000, 1000 and a rest of 500, and the whole pipeline runs once for each
  // batch. Counters and profile still have to read as one statement, with 2500 new nodes beside
  // the 2 that were there.
  EXPECT_EQ(step_.batch_sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  ASSERT_TRUE(outcome->result.mutation_stats);
  EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 2500u);
  EXPECT_EQ(nodes(), 2502u);
  EXPECT_EQ(graph().generation, generation + 1) << "one statement, one generation";
  ASSERT_TRUE(outcome->result.profile);
  ASSERT_EQ(outcome->result.profile->size(), 1u) << "the batches' entries merged by position";
  EXPECT_EQ((*outcome->result.profile)[0].rows_in, 2500u);
  EXPECT_EQ((*outcome->result.profile)[0].rows_out, 2500u);
}

TEST_F(LoadCsvWrites, AFailingBatchUndoesTheEarlierOnes) {
  const NumberedCsv csv(2500);
  const auto outcome =
      run("LOAD CSV WITH HEADERS FROM $file AS row CREATE (n:Fake) WITH row WHERE toInteger(row.id) >= 2000 "
          "CREATE (m:Boom)",
          csv);
  expect_error(outcome, execution_error(kBoom));
  // Two entries per batch, one for each CREATE. The ids count from 0, so the first two batches
  // hold none from 2000 up and Boom gets 0 rows. The third holds 2000 to 2499, Boom gets 500 and
  // fails, and the 2500 nodes made by then have to go again.
  EXPECT_EQ(step_.batch_sizes, (std::vector<std::size_t>{1000, 0, 1000, 0, 500, 500}));
  EXPECT_EQ(nodes(), 2u);
}

TEST_F(LoadCsvWrites, RowsThatCannotStreamAreRefusedPastTheCeiling) {
  // One row more than may be held. ORDER BY needs all rows at once, so the statement cannot be run
  // in batches, and the refusal has to come before the step is first called.
  const NumberedCsv csv(load_csv::kCsvMaxHeldRows + 1);
  const std::uint64_t generation = graph().generation;
  const auto outcome =
      run("LOAD CSV WITH HEADERS FROM $file AS row CREATE (n:Fake) RETURN row.id AS id ORDER BY id", csv);
  expect_error(outcome,
               execution_error(load_csv::csv_ceiling_message("ORDER BY sorts the whole result", csv.path().string())));
  EXPECT_TRUE(step_.batch_sizes.empty());
  EXPECT_EQ(nodes(), 2u);
  EXPECT_EQ(graph().generation, generation);
}

TEST_F(LoadCsvWrites, AFileWithoutDataRowsRunsNoPipeline) {
  const NumberedCsv csv(0);
  const auto outcome = run("LOAD CSV WITH HEADERS FROM $file AS row CREATE (n:Fake) RETURN row.id AS id", csv);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(step_.batch_sizes.empty());
  EXPECT_TRUE(outcome->result.rows.empty());
  // The counters are there and all zero, although no clause ran that could have filled them.
  EXPECT_EQ(outcome->result.mutation_stats, languages::cypher::executor::MutationStats{});
}

TEST_F(LoadCsvWrites, SourcesThatAreNotReadableTextsAreRefused) {
  const NumberedCsv csv(3);
  const std::string create = "CREATE (n:Fake)";
  // A null and a number are refused with different messages. The second statement uses the literal
  // 42, so the parameter passed with it plays no part.
  expect_error(run("LOAD CSV FROM $file AS row " + create, Value::null()),
               execution_error("LOAD CSV FROM evaluated to null \u2014 check the parameter you passed"));
  expect_error(run("LOAD CSV FROM 42 AS row " + create, Value::null()),
               execution_error("LOAD CSV FROM expects a string path or file:// URL, got Int64"));
  // The file is the same kind that loads in the tests above, so the refusal comes from the access
  // rule alone.
  access_ = load_csv::Disabled{};
  expect_error(run("LOAD CSV WITH HEADERS FROM $file AS row " + create, csv),
               execution_error(load_csv::kLoadCsvDisabledMessage));
  EXPECT_TRUE(step_.batch_sizes.empty());
  EXPECT_EQ(nodes(), 2u);
}

}  // namespace
}  // namespace ombrel::graph::session
