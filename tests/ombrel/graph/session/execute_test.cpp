#include "ombrel/graph/session/execute.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "session_graph.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::OmError;
using datatypes::Value;
using testing::people_graph;

std::vector<std::string> column_texts(const languages::cypher::CypherResult& result, std::size_t column) {
  std::vector<std::string> texts;
  for (const auto& row : result.rows) {
    const Value& cell = row.at(column);
    texts.push_back(cell.is(datatypes::Kind::String) ? std::string(cell.as_string()) : datatypes::to_string(cell));
  }
  return texts;
}

TEST(ExecuteRead, RowsOfWholeQueries) {
  auto stored = people_graph();
  const std::vector<languages::cypher::ValueCodec> codecs = testing::p_codecs();
  ExecuteOptions coded;
  coded.value_codecs = codecs;
  struct Case {
    std::string text;
    const ExecuteOptions& options;
    std::vector<std::string> column;
  };
  const ExecuteOptions plain;
  const std::vector<Case> cases = {
      {"MATCH (n:Person) RETURN n.name AS name ORDER BY name DESC", plain, {"Bob", "Alice"}},
      {"UNWIND [3, 1, 2] AS x RETURN x ORDER BY x DESC LIMIT 1", plain, {"3"}},
      {"UNWIND [3, 1, 2] AS x WITH x WHERE x > 1 RETURN x ORDER BY x", plain, {"2", "3"}},
      {"MATCH (a:Person)-[:KNOWS]->(b) RETURN b.name", plain, {"Bob"}},
      {"MATCH (n:Person) RETURN n.p AS x ORDER BY x DESC SKIP 0", coded, {"TRK-002", "TRK-001"}},
      {"MATCH (n:Person) WITH n.friend AS f WHERE f IS NOT NULL RETURN f", plain, {"Bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto outcome = execute_read(stored.graph(), c.text, c.options);
    EXPECT_TRUE(outcome) << outcome.error().message();
    if (outcome) {
      EXPECT_EQ(column_texts(outcome->result, 0), c.column);
    }
  }
}

TEST(ExecuteRead, AWritingStatementIsRefusedUnlessExplained) {
  auto stored = people_graph();
  const auto& graph = stored.graph();
  const auto refused = execute_read(graph, "CREATE (n:Person {name: 'Carol'})", ExecuteOptions{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<OmError::Argument>(refused.error().kind()));
  EXPECT_EQ(refused.error().message(),
            "Invalid argument: execute_read called with a mutation query (CREATE/SET/DELETE/REMOVE/MERGE, CREATE "
            "INDEX/DROP INDEX) — use execute_mut against a mutable graph view");
  EXPECT_EQ(graph.backend.node_count(), 2u);

  const auto explained = execute_read(graph, "EXPLAIN CREATE (n:Person {name: 'Carol'})", ExecuteOptions{});
  ASSERT_TRUE(explained) << explained.error().message();
  EXPECT_TRUE(explained->is_mutation);
  EXPECT_TRUE(explained->explained);
  EXPECT_EQ(explained->result.columns, (std::vector<std::string>{"step", "operation", "estimated_rows"}));
  EXPECT_FALSE(explained->result.rows.empty());
  EXPECT_TRUE(explained->result.diagnostics);
  EXPECT_EQ(graph.backend.node_count(), 2u) << "nothing ran";

  const auto read_plan = execute_read(graph, "EXPLAIN MATCH (n:Person) RETURN n", ExecuteOptions{});
  ASSERT_TRUE(read_plan);
  EXPECT_FALSE(read_plan->is_mutation);
  EXPECT_TRUE(read_plan->explained);
}

TEST(ExecuteRead, APassedDeadlineIsATimeoutWithTheExecutorsTextAlone) {
  auto stored = people_graph();
  ExecuteOptions options;
  options.deadline = testing::deadline_in(std::chrono::milliseconds(-1000));
  const auto outcome = execute_read(stored.graph(), "MATCH (n:Person) RETURN n.name", options);
  ASSERT_FALSE(outcome);
  const auto* timeout = std::get_if<OmError::CypherTimeout>(&outcome.error().kind());
  ASSERT_NE(timeout, nullptr) << outcome.error().message();
  EXPECT_EQ(timeout->limit_ms, 0u);
  EXPECT_EQ(outcome.error().message(), languages::cypher::executor::kQueryTimeoutMessage);
}

TEST(ExecuteRead, ASetCancelFlagDecidesTheError) {
  auto stored = people_graph();
  std::atomic<bool> cancel{true};
  ExecuteOptions options;
  options.cancel = &cancel;
  options.deadline = testing::deadline_in(std::chrono::milliseconds(-1000));
  const auto outcome = execute_read(stored.graph(), "MATCH (n:Person) RETURN n.name", options);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Query cancelled");
}

TEST(ExecuteRead, CodecsEncodeOnlyTheColumnsThatReadTheirProperty) {
  auto stored = people_graph();
  const std::vector<languages::cypher::ValueCodec> codecs = testing::p_codecs();
  ExecuteOptions options;
  options.value_codecs = codecs;
  const auto projected = execute_read(stored.graph(), "MATCH (n:Person) RETURN n.p AS x, n.name", options);
  ASSERT_TRUE(projected) << projected.error().message();
  EXPECT_EQ(column_texts(projected->result, 0), (std::vector<std::string>{"TRK-001", "TRK-002"}));
  EXPECT_EQ(column_texts(projected->result, 1), (std::vector<std::string>{"Alice", "Bob"}));

  const auto decoded = execute_read(stored.graph(), "MATCH (n:Person) WHERE n.p = 'TRK-002' RETURN n.name", options);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(column_texts(decoded->result, 0), (std::vector<std::string>{"Bob"}));

  const auto whole = execute_read(stored.graph(), "MATCH (n:Person) RETURN n", options);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->result.rows.size(), 2u);
  const Value& node = whole->result.rows[0][0];
  ASSERT_TRUE(node.is(datatypes::Kind::Node)) << datatypes::to_string(node);
  EXPECT_EQ(*node.as_node().properties.get("p"), Value::string("001"));
}

TEST(ExecuteRead, ALazyRunKeepsItsRowsUnprojectedAndUnencoded) {
  auto stored = people_graph();
  const std::vector<languages::cypher::ValueCodec> codecs = testing::p_codecs();
  ExecuteOptions options;
  options.value_codecs = codecs;
  options.lazy_results = true;
  const auto outcome = execute_read(stored.graph(), "MATCH (n:Person) RETURN n.p AS x", options);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->result.rows.empty());
  ASSERT_TRUE(outcome->result.lazy);
  EXPECT_EQ(outcome->result.lazy->rows.size(), 2u);
  EXPECT_EQ(outcome->result.columns, std::vector<std::string>{"x"});
  EXPECT_TRUE(outcome->result.diagnostics);
}

TEST(ExecuteRead, ResultsCarryTitlesForReferences) {
  auto stored = people_graph();
  const auto outcome = execute_read(stored.graph(), "MATCH (n:Person) RETURN n.friend AS f, n", ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(column_texts(outcome->result, 0), (std::vector<std::string>{"Bob", "NULL"}));
  const Value& alice = outcome->result.rows.at(0).at(1);
  ASSERT_TRUE(alice.is(datatypes::Kind::Node));
  EXPECT_EQ(*alice.as_node().properties.get("friend"), Value::string("Bob"));
}

TEST(ExecuteRead, EveryResultHasDiagnostics) {
  auto stored = people_graph();
  const auto& graph = stored.graph();
  const auto plain = execute_read(graph, "MATCH (n:Person) RETURN n.name", ExecuteOptions{});
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(plain->result.diagnostics);
  EXPECT_FALSE(plain->result.diagnostics->timeout_ms);
  EXPECT_TRUE(plain->result.diagnostics->warnings.empty());
  EXPECT_FALSE(plain->explained);
  EXPECT_FALSE(plain->is_mutation);

  ExecuteOptions capped;
  capped.deadline = testing::deadline_in(std::chrono::minutes(1));
  capped.row_limit = 1;
  ::testing::internal::CaptureStderr();
  const auto cut = execute_read(graph, "MATCH (n:Person) RETURN n.nme", capped);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->result.rows.size(), 1u);
  const auto& diagnostics = *cut->result.diagnostics;
  ASSERT_TRUE(diagnostics.timeout_ms);
  EXPECT_GT(*diagnostics.timeout_ms, 50'000u);
  EXPECT_LE(*diagnostics.timeout_ms, 60'000u);
  EXPECT_EQ(diagnostics.row_limit, 1u);
  EXPECT_EQ(diagnostics.truncated_from, 2u);
  ASSERT_EQ(diagnostics.warnings.size(), 2u);
  EXPECT_TRUE(diagnostics.warnings[0].starts_with("RETURN projects property 'nme'")) << "preparation's first";
  EXPECT_TRUE(diagnostics.warnings[1].starts_with("Result truncated by row_limit: showing 1 of 2 rows."));

  const auto csv = execute_read(graph, "MATCH (n:Person) RETURN n.name FORMAT CSV", ExecuteOptions{});
  ASSERT_TRUE(csv) << csv.error().message();
  EXPECT_EQ(csv->output_format, languages::cypher::ast::OutputFormat::Csv);
}

}  // namespace
}  // namespace ombrel::graph::session
