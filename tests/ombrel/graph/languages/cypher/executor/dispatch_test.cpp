/*
 * Checks how CypherExecutor picks and runs the arm for each kind of clause, over an empty graph.
 * Tests either send a whole query through execute_with_cap, where rows pass from clause to clause,
 * or hand one clause to execute_single_clause with rows made by hand. Fused top-k clauses are
 * built directly as syntax tree nodes, on a RETURN taken from parsed text, so their limit and sort
 * keys can be set at will. The executor gathers retrieval diagnostics across the calls of a test,
 * so the order of those calls matters where retrieval() is compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

class DispatchArms : public ::testing::Test {
 protected:
  // Parses and runs every clause of the text in order with no cap given. Use this instead of
  // dispatch_last when the test depends on rows handed from one clause to the next.
  Outcome<CypherResult> run(const std::string& text) {
    return executor_.execute_with_cap(cypher::testing::parsed_query(text), std::nullopt);
  }
  // The last clause of `text` dispatched on its own over no rows.
  Outcome<ResultSet> dispatch_last(const std::string& text) {
    const ast::CypherQuery query = cypher::testing::parsed_query(text);
    // Calling back() on an empty vector is undefined, so a text that parses to no clauses becomes
    // an error that the callers' has_value checks report.
    if (query.clauses.empty()) return std::unexpected(std::string("no clauses"));
    // Earlier clauses are parsed but never run: for "MATCH (n) SET n.x = 1" the SET arm gets an
    // empty set, not the rows of the MATCH.
    return executor_.execute_single_clause(query.clauses.back(), ResultSet{});
  }
  // Rows binding `s` to each of `scores` (Null for a missing one) and `n` to its position.
  static ResultSet scored_rows(const std::vector<std::optional<double>>& scores) {
    ResultSet set;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      // The reference stays valid while the row is filled, because the next emplace_back comes in
      // the next turn of the loop.
      ResultRow& row = set.rows.emplace_back();
      // The position works as an identity, so a test can tell two rows with equal scores apart and
      // see which one came first.
      row.projected.insert("n", Value::int64(static_cast<std::int64_t>(i)));
      row.projected.insert("s", scores[i] ? Value::float64(*scores[i]) : Value());
    }
    return set;
  }
  // RETURN n, s AS score: the items of a fused top-k whose score item is 1.
  static ast::ReturnClause scored_return() {
    const ast::CypherQuery query = cypher::testing::parsed_query("RETURN n, s AS score");
    // The clause is copied out because the parsed query dies with this function. std::get throws
    // if the first clause is not a RETURN.
    return std::get<ast::ReturnClause>(query.clauses.front().form);
  }
  // Joins the debug text of `n` from each row with blanks, as in "Int64(1) Int64(0)", and gives an
  // empty string for no rows. It looks the value up by the name "n" and dereferences the result,
  // so every row must carry that projection.
  static std::string first_column(const ResultSet& set) {
    std::string text;
    for (const ResultRow& row : set.rows) {
      if (!text.empty()) text += ' ';
      text += datatypes::debug_string(*row.projected.get("n"));
    }
    return text;
  }

  // Members are initialised in the order they are declared, so the graph and the parameters must
  // stay above the executor that is built from them. Both stay empty, which is why a query that
  // names any parameter reports it as missing.
  DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

TEST_F(DispatchArms, WithFiltersTheProjectedRowsAndOnlyThem) {
  // The projection gives 10, 20 and 30, and the filter on y then drops 10. Since y exists only
  // after the projection, the filter has to read the projected row.
  const auto kept = run("UNWIND [1, 2, 3] AS x WITH x * 10 AS y WHERE y > 10 RETURN y");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_EQ(kept->rows.size(), 2u);
  EXPECT_EQ(kept->rows[0][0].as_int64(), 20);
  EXPECT_EQ(kept->rows[1][0].as_int64(), 30);
  // The WHERE would fail with its own text; the projection's failure comes first.
  const auto failed = run("WITH $missing AS x WHERE $other = 1 RETURN x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Missing parameter: $missing");
}

TEST_F(DispatchArms, WritingClausesAndLoadCsvAreRefused) {
  // In the texts that start with MATCH, the writing clause comes last, which is the one
  // dispatch_last picks.
  const char* const writing[] = {
      "CREATE (n:Person)",
      "MATCH (n) SET n.x = 1",
      "MATCH (n) DELETE n",
      "MATCH (n) REMOVE n.x",
      "MERGE (n:Person {id: 1})",
      "FOREACH (x IN [1] | CREATE (:Person))",
      "CREATE INDEX FOR (n:Person) ON (n.name)",
      "DROP INDEX person_name",
      "CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.id IS UNIQUE",
      "DROP CONSTRAINT c",
  };
  for (const char* text : writing) {
    SCOPED_TRACE(text);
    const auto result = dispatch_last(text);
    ASSERT_FALSE(result.has_value());
    // The refusal comes even though there are no input rows to change, so it rests on the kind of
    // clause and not on the work it would do.
    EXPECT_EQ(result.error(), "Mutation clauses cannot be executed in read-only mode");
  }
  const ast::CypherQuery load = cypher::testing::parsed_query("LOAD CSV FROM 'rows.csv' AS row RETURN row");
  // LOAD CSV is the first clause here; dispatch_last would pick the RETURN after it.
  const auto loaded = executor_.execute_single_clause(load.clauses.front(), ResultSet{});
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(),
            "internal error: LOAD CSV reached the clause dispatcher instead of its batch driver. Please report this "
            "query.");
}

TEST_F(DispatchArms, TheShowCommandsReachTheSchemaReads) {
  struct Case {
    const char* text;
    std::size_t columns;
    std::size_t rows;
  };
  // The graph is empty, so the 61 procedures and 126 functions do not come from stored data.
  // Adding or removing a listed procedure or function means changing its count here.
  const Case shows[] = {{"SHOW ONTOLOGY", 11, 0},   {"SHOW INDEXES", 9, 0},   {"SHOW PROCEDURES", 4, 61},
                        {"SHOW FUNCTIONS", 3, 126}, {"SHOW CONSTRAINTS", 6, 0}};
  for (const Case& c : shows) {
    SCOPED_TRACE(c.text);
    const auto result = dispatch_last(c.text);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->columns.size(), c.columns);
    EXPECT_EQ(result->rows.size(), c.rows);
  }
}

TEST_F(DispatchArms, CallRunsTheChangeCaptureReadsAndRefusesTheWritingOnes) {
  struct Case {
    const char* query;
    const char* columns;  // joined by commas, when it succeeds
    const char* error;    // the whole text, or its start when it ends with "..."
  };
  // Procedure names match in any case and with an optional "ombrel." prefix, while YIELD names are
  // case-sensitive: `Enabled` is refused. One field may be yielded twice under different names,
  // and a CALL without YIELD gives the full column list in its fixed order.
  const Case cases[] = {
      {"CALL db.cdc.status() YIELD enabled", "enabled", nullptr},
      {"CALL OMBREL.DB.CDC.Status() YIELD enabled AS on, enabled", "on,enabled", nullptr},
      {"CALL db.cdc.status()", "enabled,epoch,capacity,enrichment,buffered,earliest,current", nullptr},
      {"CALL nope()", nullptr, "Unknown procedure 'nope'. Available: pagerank, betweenness, degree, ..."},
      {"CALL db.cdc.enable()", nullptr,
       "Procedure 'db.cdc.enable' changes graph state and cannot run on the read path. ..."},
      {"CALL db.cdc.status() YIELD Enabled", nullptr,
       "Procedure 'db.cdc.status' does not yield 'Enabled'. Available: enabled, epoch, capacity, enrichment, buffered, "
       "earliest, current"},
      {"CALL db.cdc.status({bad: 1}) YIELD enabled", nullptr, "db.cdc.status..."},
      {"CALL db.cdc.current() YIELD id", nullptr, "db.cdc.current: change data capture is not enabled on this graph..."},
      {"CALL db.cdc.query({from: $missing}) YIELD id", nullptr, "Missing parameter: $missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = run(c.query);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error();
      std::string columns;
      for (const std::string& column : result->columns) {
        if (!columns.empty()) columns += ',';
        columns += column;
      }
      EXPECT_EQ(columns, c.columns);
      ASSERT_EQ(result->rows.size(), 1u);
      // Each successful case puts `enabled`, or its alias, in the first column, and change capture
      // is off on this fresh graph.
      EXPECT_EQ(datatypes::debug_string(result->rows[0][0]), "Boolean(false)");
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const std::string_view expected = c.error;
    if (expected.ends_with("...")) {
      // The three dots are cut off and the rest must open the message: "db.cdc.status..." accepts
      // any error that starts with "db.cdc.status".
      EXPECT_TRUE(result.error().starts_with(expected.substr(0, expected.size() - 3))) << result.error();
      EXPECT_FALSE(result.error().starts_with("Cypher execution error")) << "not wrapped twice";
    } else {
      EXPECT_EQ(result.error(), expected);
    }
  }
}

TEST_F(DispatchArms, ACallRunsOnceWhateverItsInputAndReplacesIt) {
  // Three rows go into the CALL and one comes out, so it does not run per input row. The later
  // RETURN finds no x in that row and reads it as Null instead of failing.
  const auto result = run("UNWIND [1, 2, 3] AS x CALL db.cdc.status() YIELD enabled RETURN enabled, x");
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(result->rows[0][1]), "Null") << "x is not carried across the CALL";
}

TEST(ProcedureNames, NormalisedForLookup) {
  // The name is put in lower case and a leading "ombrel." is dropped. The dot belongs to the
  // prefix, so "ombrelx.a" stays whole, and "ombrel." alone leaves nothing.
  EXPECT_EQ(normalized_procedure_name("OMBREL.PageRank"), "pagerank");
  EXPECT_EQ(normalized_procedure_name("ombrel."), "");
  EXPECT_EQ(normalized_procedure_name("DB.CDC.Status"), "db.cdc.status");
  EXPECT_EQ(normalized_procedure_name("ombrelx.a"), "ombrelx.a");
}

TEST_F(DispatchArms, FusedVectorTopKWithNothingToRankGivesTheColumnsAlone) {
  // Index 1 counts from zero and points at `s AS score`; index 0 would be `n`.
  ast::FusedVectorScoreTopK top_k{.return_clause = scored_return(), .score_item_index = 1, .descending = true,
                                  .limit = 0};
  for (const bool with_rows : {true, false}) {
    // Two ways to have nothing to rank: one row with a limit of 0, then no rows with a limit of 3.
    // The columns must come from the RETURN items in both, as there is no output row to take them
    // from.
    top_k.limit = with_rows ? 0 : 3;
    const auto result = executor_.execute_single_clause(ast::Clause{top_k}, with_rows ? scored_rows({1.0}) : ResultSet{});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->columns, (std::vector<std::string>{"n", "score"}));
    EXPECT_TRUE(result->rows.empty());
    EXPECT_FALSE(result->lazy_return.has_value());
  }
}

TEST_F(DispatchArms, DeclinedFusedTopKsTakeTheGenericTopK) {
  // Descending order gives Null (1), 0.9 (2), 0.9 (4), and a limit of 3 cuts off 0.5. Ascending
  // gives 0.1 (3), 0.5 (0) and 0.9 (2); row 4 ties with row 2 but comes later in the input, and
  // the Null goes last.
  const std::vector<std::optional<double>> scores = {0.5, std::nullopt, 0.9, 0.1, 0.9};
  ast::FusedVectorScoreTopK vector{.return_clause = scored_return(), .score_item_index = 1, .descending = true,
                                   .limit = 3};
  auto best = executor_.execute_single_clause(ast::Clause{vector}, scored_rows(scores));
  ASSERT_TRUE(best.has_value()) << best.error();
  EXPECT_EQ(first_column(*best), "Int64(1) Int64(2) Int64(4)") << "Nulls first when descending, ties in input order";
  vector.descending = false;
  auto worst = executor_.execute_single_clause(ast::Clause{vector}, scored_rows(scores));
  ASSERT_TRUE(worst.has_value()) << worst.error();
  EXPECT_EQ(first_column(*worst), "Int64(3) Int64(0) Int64(2)");

  ast::FusedTextBm25TopK text{.return_clause = scored_return(), .score_item_index = 1, .sort_keys = {}, .limit = 2};
  // This clause has no descending flag and ranks by its sort keys instead. The key reuses the
  // expression of item 1, and return_item says so, which means the two must be changed together.
  text.sort_keys.push_back({.expression = text.return_clause.items[1].expression,
                            .ascending = false,
                            .nulls = ast::NullsPlacement::First,
                            .return_item = 1});
  auto ranked = executor_.execute_single_clause(ast::Clause{text}, scored_rows(scores));
  ASSERT_TRUE(ranked.has_value()) << ranked.error();
  EXPECT_EQ(first_column(*ranked), "Int64(1) Int64(2)") << "the clause's own keys: Nulls first";
  // The clause was copied into the ast::Clause of the earlier call, so changing the limit here
  // affects the next call alone.
  text.limit = 0;
  auto none = executor_.execute_single_clause(ast::Clause{text}, scored_rows(scores));
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->columns, (std::vector<std::string>{"n", "score"}));
  // The whole list is compared, in order. By the message below both entries come from the vector
  // arm, so the two text runs above add none.
  const std::vector<RetrievalDiagnostics> declines = {
      RetrievalDiagnostics::exact("row_dependent_selectors"), RetrievalDiagnostics::exact("unsupported_shape")};
  EXPECT_EQ(executor_.retrieval(), declines) << "the vector arm records why the index could not serve it";
}

TEST_F(DispatchArms, FusedOrderByTopKRanksByItsKeys) {
  ast::FusedOrderByTopK top_k{.return_clause = scored_return(), .sort_keys = {}, .limit = 2};
  // Parsed just to obtain a vector_score call as an expression; the query itself is never run.
  const ast::CypherQuery scored = cypher::testing::parsed_query("RETURN vector_score(n, 'embedding', [1.0, 0.0])");
  top_k.sort_keys.push_back({.expression = std::get<ast::ReturnClause>(scored.clauses[0].form).items[0].expression,
                             .ascending = true,
                             .nulls = ast::NullsPlacement::Last,
                             .return_item = std::nullopt});
  (void)executor_.execute_single_clause(ast::Clause{top_k}, scored_rows({0.5}));
  // The outcome of the call above is dropped on purpose, since this check needs the diagnostic and
  // not the rows.
  EXPECT_EQ(executor_.retrieval(), std::vector{RetrievalDiagnostics::exact("ordering_requires_exact")})
      << "a key that scores by vector_score is served exactly";

  // The same clause now ranks by the plain `s` value, ascending: 0.2 is row 1 and 0.5 is row 0,
  // and the limit of 2 drops 0.7.
  top_k.sort_keys.front().expression = top_k.return_clause.items[1].expression;
  const auto ranked = executor_.execute_single_clause(ast::Clause{top_k}, scored_rows({0.5, 0.2, 0.7}));
  ASSERT_TRUE(ranked.has_value()) << ranked.error();
  EXPECT_EQ(first_column(*ranked), "Int64(1) Int64(0)");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
