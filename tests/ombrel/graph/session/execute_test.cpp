#include "ombrel/graph/session/execute.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/storage/stop_request.hpp"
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

TEST(ExecuteRead, ACallerStopCheckRunsOnTheCallingThreadAndStopsTheQueryWhenItAsks) {
  auto stored = people_graph();
  std::atomic<bool> cancel{false};
  ExecuteOptions options;
  options.cancel = &cancel;
  options.parallel = true;
  std::vector<std::thread::id> callers;
  {
    const storage::ScopedCallerStopCheck installed([&] {
      callers.push_back(std::this_thread::get_id());
      if (callers.size() == 3) cancel.store(true);
      return callers.size() >= 3;
    });
    const auto outcome = execute_read(
        stored.graph(), "UNWIND range(1, 5000000) AS x WITH x WHERE x % 7 = 0 RETURN count(*) AS n", options);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "Query cancelled");
  }
  ASSERT_EQ(callers.size(), 3u);
  EXPECT_TRUE(std::all_of(callers.begin(), callers.end(), [](std::thread::id id) { return id == std::this_thread::get_id(); }));
  EXPECT_FALSE(storage::stop_requested(nullptr));  // the check went with its scope

  cancel.store(false);
  const auto answered = execute_read(stored.graph(), "MATCH (n:Person) RETURN count(n) AS n", options);
  ASSERT_TRUE(answered) << answered.error().message();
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

// Reads answered end to end: paths, graph values inside lists, variable scope across WITH and
// RETURN, and the names of unaliased columns.
namespace answers {

using datatypes::Kind;
using datatypes::NodeValue;
using datatypes::RelValue;
using dir_graph::DirGraph;

std::string node_text(const NodeValue& node) {
  const Value* name = node.properties.get("name");
  return "(" + (name != nullptr && name->is(Kind::String) ? std::string(name->as_string()) : "?") + ")";
}

std::string rel_text(const RelValue& rel) { return "[" + rel.rel_type + "]"; }

std::string value_text(const Value& value);

std::string list_text(const Value& list) {
  std::string out = "[";
  for (const Value& item : list.as_list()) out += (out.size() > 1 ? ", " : "") + value_text(item);
  return out + "]";
}

std::string path_text(const datatypes::PathValue& path) {
  std::string out;
  for (std::size_t i = 0; i < path.nodes.size(); ++i) {
    if (i > 0) out += "-" + rel_text(path.rels[i - 1]) + "->";
    out += node_text(path.nodes[i]);
  }
  return out;
}

// Nodes by their name, relationships by their type, paths as the chain they walk.
std::string value_text(const Value& value) {
  switch (value.kind()) {
    case Kind::Node: return node_text(value.as_node());
    case Kind::NodeRef: return "#" + std::to_string(value.as_node_ref());
    case Kind::Relationship: return rel_text(value.as_relationship());
    case Kind::Path: return path_text(value.as_path());
    case Kind::List: return list_text(value);
    default: return datatypes::debug_string(value);
  }
}

// Each row as its values joined by " | ", sorted so that row order does not matter.
std::vector<std::string> rows_text(const languages::cypher::CypherResult& result) {
  std::vector<std::string> rows;
  for (const auto& row : result.rows) {
    std::string line;
    for (const Value& value : row) line += (line.empty() ? "" : " | ") + value_text(value);
    rows.push_back(line);
  }
  std::ranges::sort(rows);
  return rows;
}

// (A)-[:KNOWS]->(B)-[:KNOWS]->(C), each node named after its label.
DirGraph chain_graph() {
  DirGraph graph;
  const auto created =
      execute_mut(graph, "CREATE (a:A {name: 'A'})-[:KNOWS]->(b:B {name: 'B'})-[:KNOWS]->(c:C {name: 'C'})", {});
  EXPECT_TRUE(created) << created.error().message();
  return graph;
}

struct Case {
  const char* text;
  std::vector<std::string> rows;
  std::vector<std::string> columns = {};  // left unchecked when empty
};

void expect_answers(DirGraph& graph, const Case& c, bool writes, const ExecuteOptions& options = {}) {
  SCOPED_TRACE(c.text);
  const auto outcome = writes ? execute_mut(graph, c.text, options) : execute_read(graph, c.text, options);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(rows_text(outcome->result), c.rows);
  if (!c.columns.empty()) {
    EXPECT_EQ(outcome->result.columns, c.columns);
  }
}

TEST(ReadAnswers, PathsGraphValuesAndScope) {
  const Case cases[] = {
      {"MATCH p = (a:A)-[:KNOWS*1..2]->(x) RETURN p, length(p), nodes(p), relationships(p)",
       {"(A)-[KNOWS]->(B) | Int64(1) | [(A), (B)] | [[KNOWS]]",
        "(A)-[KNOWS]->(B)-[KNOWS]->(C) | Int64(2) | [(A), (B), (C)] | [[KNOWS], [KNOWS]]"}},
      {"MATCH p = (a:A)-[:KNOWS*0..1]->(x) RETURN length(p), x.name",
       {"Int64(0) | String(\"A\")", "Int64(1) | String(\"B\")"}},
      {"MATCH p = (a:A) RETURN p, length(p), nodes(p)", {"(A) | Int64(0) | [(A)]"}},
      {"MATCH p = (a:A)-[r:KNOWS*1..2]->(x) RETURN length(p), length(r)",
       {"Int64(1) | Int64(1)", "Int64(2) | Int64(2)"}},
      {"MATCH p = (a:A)-[:KNOWS]->(b)-[:KNOWS*1..3]->(c) RETURN p", {"(A)-[KNOWS]->(B)-[KNOWS]->(C)"}},
      {"MATCH p = (x)-[:KNOWS*1..3]->(b:B)-[:KNOWS]->(c) RETURN p", {"(A)-[KNOWS]->(B)-[KNOWS]->(C)"}},
      {"MATCH (c:C) OPTIONAL MATCH p = (c)-[:KNOWS*1..2]->(x) RETURN c.name, p", {"String(\"C\") | Null"}},
      {"MATCH (b:B) OPTIONAL MATCH p = (b)-[:KNOWS*1..2]->(x) RETURN p", {"(B)-[KNOWS]->(C)"}},
      {"MATCH p = shortestPath((a:A)-[:KNOWS*]->(c:C)) RETURN length(p), nodes(p)",
       {"Int64(2) | [(A), (B), (C)]"}},
      {"MATCH p = (n)-->(x) WHERE length(p) = 1 RETURN x.name", {"String(\"B\")", "String(\"C\")"}},
      {"MATCH p = (a:A)-[:KNOWS*1..2]->(x) WHERE length(p) = 2 RETURN x.name", {"String(\"C\")"}},
      {"MATCH p = (a:A)-[r]->(b) WITH p WHERE size(nodes(p)) = 2 RETURN 1", {"Int64(1)"}},
      {"MATCH p = (a:A)-[r]->(b) WITH p WHERE p IS NOT NULL RETURN 1", {"Int64(1)"}},
      {"MATCH p = (a:A)-[r]->(b) WITH p RETURN length(p)", {"Int64(1)"}},
      {"MATCH (a)-[r]->() WITH [r, 1] AS l RETURN type(l[0])", {"String(\"KNOWS\")", "String(\"KNOWS\")"}},
      {"MATCH (a:A)-[r]->(b) WITH {rel: r, node: b} AS m RETURN type(m.rel), m.node.name",
       {"String(\"KNOWS\") | String(\"B\")"}},
      {"MATCH p = (a:A)-->() RETURN [x IN collect(p) | head(nodes(x))] AS h", {"[(A)]"}},
      {"MATCH (a:A)-[r]->() WITH collect(r) AS rs RETURN type(rs[0])", {"String(\"KNOWS\")"}},
      {"MATCH (a:A) WITH a.name AS x MATCH (a:C) RETURN x, a.name", {"String(\"A\") | String(\"C\")"}},
      {"MATCH (a:A)-[r]->(b) WITH a.name AS x, count(*) AS c MATCH (a:C) RETURN x, c, a.name",
       {"String(\"A\") | Int64(1) | String(\"C\")"}},
      {"MATCH (a:A)-[:KNOWS]->(b) WITH a.name AS x, count(b) AS n MATCH (a:C) RETURN x, n, a.name",
       {"String(\"A\") | Int64(1) | String(\"C\")"}},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:KNOWS]->(b) WITH a.name AS x, count(b) AS n MATCH (a:C) RETURN x, n, a.name",
       {"String(\"A\") | Int64(1) | String(\"C\")"}},
      {"MATCH (a:A)-[r]->(b) WITH b AS a MATCH (a)-->(c) RETURN a.name, c.name", {"String(\"B\") | String(\"C\")"}},
      {"MATCH p = (a:A)-->(b) WITH * RETURN length(p), b.name", {"Int64(1) | String(\"B\")"}},
      {"MATCH (a) WITH a.x AS name WHERE name IS NULL RETURN *", {"Null", "Null", "Null"}, {"name"}},
      {"MATCH (a:B) WITH a.name AS name WHERE name = 'B' RETURN *", {"String(\"B\")"}, {"name"}},
      {"MATCH ()-[r]->() MATCH (r) RETURN r", {}},
      {"MATCH ()-[r]->(), (r) RETURN r", {}},
      {"MATCH p = (a:A)-->() MATCH (p) RETURN p", {}},
      {"RETURN cOuNt( * )", {"Int64(1)"}, {"count(*)"}},
      {"RETURN 12 / 4 * (3 - 2 * 4)", {"Int64(-15)"}, {"12 / 4 * (3 - 2 * 4)"}},
      {"RETURN {a: 1, b: 'foo'}",
       {"Map(PropMap([(\"a\", Int64(1)), (\"b\", String(\"foo\"))]))"},
       {"{a: 1, b: 'foo'}"}},
  };
  DirGraph graph = chain_graph();
  for (const bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "lazy results" : "projected results");
    ExecuteOptions options;
    options.lazy_results = lazy;
    for (const Case& c : cases) expect_answers(graph, c, false, options);
  }
}

TEST(ReadAnswers, AProjectedNameShadowsTheNodeOfTheSameName) {
  DirGraph graph;
  expect_answers(graph,
                 {"CREATE (m {id: 0}) WITH {first: m.id} AS m WITH {second: m.first} AS m RETURN m.second",
                  {"Int64(0)"}},
                 true);
}

// Answers openCypher gives and this engine once got wrong, each on a fresh graph built by
// `setup`: a named relationship range as the list of relationships it walked, a range over a
// bound list, the id of what the statement deleted, a write of name beside a title of its own,
// subscripted relationship type, and a parse error whose advice fits it.
TEST(ReadAnswers, ListsOfRelationshipsAndWriteAnswers) {
  constexpr const char* kWeighted =
      "CREATE (a:N {id: 1})-[:R {w: 5}]->(b:N {id: 2})-[:R {w: 7}]->(c:N {id: 3})";
  struct Answer {
    const char* setup;
    Case query;
    const char* error = nullptr;  // the whole parse error, when the query must fail
  };
  const Answer answers[] = {
      {kWeighted, {"MATCH (a:N {id: 1})-[r:R*1..2]->(b) RETURN size(r), [x IN r | x.w]",
                   {"Int64(1) | [Int64(5)]", "Int64(2) | [Int64(5), Int64(7)]"}}},
      {kWeighted, {"MATCH (a:N {id: 1})-[r:R*0..0]->(b) RETURN r, size(r), b.id", {"[] | Int64(0) | Int64(1)"}}},
      {kWeighted, {"MATCH (a:N {id: 1})-[r:R*2]->(b) RETURN r[0].w, last(r).w, startNode(r[0]).id, r[1].w",
                   {"Int64(5) | Int64(7) | Int64(1) | Int64(7)"}}},
      {kWeighted, {"MATCH (a:N {id: 1})-[r:R*1..2]->(b) WHERE ALL(x IN r WHERE x.w > 4) UNWIND r AS x "
                   "RETURN b.id, x.w",
                   {"Int64(2) | Int64(5)", "Int64(3) | Int64(5)", "Int64(3) | Int64(7)"}}},
      {kWeighted, {"MATCH (c:N {id: 3}) OPTIONAL MATCH (c)-[r:R*1..2]->(x) RETURN c.id, r",
                   {"Int64(3) | Null"}}},
      {kWeighted, {"MATCH (a:N {id: 1})-[r:R*2]->(b) WITH r, b RETURN [x IN r | type(x)], b.id",
                   {"[String(\"R\"), String(\"R\")] | Int64(3)"}}},
      {kWeighted, {"MATCH (a)-[r1]->(b)-[r2]->(c) WITH [r1, r2] AS rs LIMIT 1 "
                   "MATCH (first)-[rs*]->(second) RETURN first.id, second.id",
                   {"Int64(1) | Int64(3)"}}},
      {kWeighted, {"MATCH (a:N {id: 1})-[r:R*2]->(b) WITH r AS rs MATCH (first)-[rs*]->(second) RETURN count(*)",
                   {"Int64(1)"}}},
      {"CREATE (a:N)-[:T]->(b:N)", {"MATCH (a)-[t:T]->(b) DELETE t RETURN id(t)", {"Int64(0)"}}},
      {"CREATE (a:N {id: 7})", {"MATCH (a:N) DELETE a RETURN id(a)", {"Int64(7)"}}},
      {"CREATE (:N {id: 1}), (:N {id: 2}), (:N {id: 3})",
       {"MATCH (a:N {id: 1}), (b:N {id: 2}), (c:N {id: 3}) DELETE c, a, b RETURN id(a), id(b), id(c)",
        {"Int64(1) | Int64(2) | Int64(3)"}}},
      {"CREATE (a:N)-[:T]->(b:N)",
       {"MATCH (a)-[t:T]->(b) DELETE t CREATE (a)-[u:U]->(b) RETURN id(t), id(u), type(t), type(u)",
        {"Int64(0) | Int64(0) | Null | String(\"U\")"}}},
      {"CREATE (a:N {id: 7})",
       {"MATCH (a:N) DELETE a CREATE (b:N {id: 8}) RETURN id(a), id(b)", {"Int64(7) | Int64(8)"}}},
      {kWeighted, {"MATCH (a:N {id: 1})-[r:R*2]->(b) DELETE r WITH count(*) AS walks MATCH (n:N) "
                   "OPTIONAL MATCH (n)-[s]->() RETURN walks, count(n), count(s)",
                   {"Int64(1) | Int64(3) | Int64(0)"}}},
      {"CREATE (n:P {name: 'Emil', title: 'CEO'})",
       {"MATCH (n:P) SET n.name = 'Emil2' RETURN n.name, n.title, properties(n).title",
        {"String(\"Emil2\") | String(\"CEO\") | String(\"CEO\")"}}},
      {"CREATE (n:P {name: 'Emil'})",
       {"MATCH (n:P) SET n.name = 'Emil2' RETURN n.name, n.title", {"String(\"Emil2\") | String(\"Emil2\")"}}},
      {kWeighted, {"MATCH ()-[r {w: 5}]->() RETURN r['type'], r.type, 'type' IN keys(r), r['w']",
                   {"String(\"R\") | String(\"R\") | Boolean(true) | Int64(5)"}}},
      {"CREATE (n:N)", {"MATCH (a:N)-->(n:N RETURN n", {}},
       "Cypher syntax error at line 1, col 15: Unclosed parenthesis in MATCH pattern: this '(' has no ')' before "
       "RETURN\n   MATCH (a:N)-->(n:N RETURN n\n                 ^"},
      {"CREATE (n:N)", {"MATCH (n:N)\nWHERE EXISTS { (n)-->(m:N }\nRETURN n", {}},
       "Cypher syntax error at line 2, col 22: Unclosed parenthesis in EXISTS pattern: this '(' has no ')' before "
       "RETURN\n   WHERE EXISTS { (n)-->(m:N }\n                        ^"},
      {"CREATE (n:N)", {"MATCH (n:N WHERE n.x > 1) RETURN n", {}},
       "Cypher syntax error at line 1, col 18: Unexpected token in MATCH pattern: WHERE \u2014 a reserved keyword; "
       "backtick it (`where`) to use it as a name\n   MATCH (n:N WHERE n.x > 1) RETURN n\n                    ^"},
  };
  for (const Answer& answer : answers) {
    DirGraph graph;
    ASSERT_TRUE(execute_mut(graph, answer.setup, {})) << answer.setup;
    if (answer.error == nullptr) {
      expect_answers(graph, answer.query, true);
      continue;
    }
    SCOPED_TRACE(answer.query.text);
    const auto refused = execute_mut(graph, answer.query.text, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), answer.error);
  }
}

// Each row as the debug forms of its values joined by " | ", sorted: a node shows its index,
// labels and properties whole.
std::vector<std::string> debug_rows(const languages::cypher::CypherResult& result) {
  std::vector<std::string> rows;
  for (const auto& row : result.rows) {
    std::string line;
    for (const Value& value : row) line += (line.empty() ? "" : " | ") + datatypes::debug_string(value);
    rows.push_back(line);
  }
  std::ranges::sort(rows);
  return rows;
}

// More answers openCypher gives and this engine once got wrong, each on a fresh graph built by
// `setup`: a title written on its own outlives a later write of name, a whole-map assignment
// gives the map's name as the title, a deleted node returned by its statement keeps its index,
// a list of other values in a relationship range is a type error, and a missing closer is
// reported where its opener stands.
TEST(ReadAnswers, TitlesDeletedNodesRangesAndUnclosedOpeners) {
  struct Answer {
    const char* setup;
    const char* query;
    std::vector<std::string> rows;  // the whole rows, when the query must succeed
    const char* error = nullptr;    // the whole error, when it must fail
  };
  const Answer answers[] = {
      {"CREATE (n:P {title: 'CEO'})", "MATCH (n:P) SET n.name = 'Emil' RETURN n.title, n.name",
       {"String(\"CEO\") | String(\"Emil\")"}},
      {"CREATE (n:P {title: 'CEO'})", "MATCH (n:P) SET n += {name: 'Emil'} RETURN n.title, n.name",
       {"String(\"CEO\") | String(\"Emil\")"}},
      {"CREATE (n:P)", "MATCH (n:P) SET n.name = 'Emil' RETURN n.title, n.name",
       {"String(\"Emil\") | String(\"Emil\")"}},
      {"CREATE (n:P {title: 'CEO'})", "MATCH (n:P) SET n = {name: 'E2'} RETURN n.title, n.name",
       {"String(\"E2\") | String(\"E2\")"}},
      {"CREATE (n:P {name: 'Emil', title: 'CEO'})", "MATCH (n:P) SET n = {name: 'E2'} RETURN properties(n)",
       {"Map(PropMap([(\"id\", UniqueId(0)), (\"name\", String(\"E2\")), (\"title\", String(\"E2\")), "
        "(\"type\", String(\"P\"))]))"}},
      {"CREATE (:Y), (:X {id: 7})", "MATCH (n:X) DELETE n RETURN n, id(n), elementId(n), labels(n)",
       {"Node(NodeValue { id: 1, labels: [], properties: PropMap([(\"id\", Int64(7))]) }) | Int64(7) | "
        "String(\"1\") | List([])"}},
      {"CREATE (:Y), (:X {id: 7})",
       "MATCH (n:X) DELETE n CREATE (m:X {id: 8}) WITH n, m MATCH (n) RETURN elementId(m), count(*)", {}},
      {"CREATE (:Y), (:X {id: 7})",
       "MATCH (n:X) DELETE n CREATE (m:X {id: 8}) WITH n DELETE n WITH count(*) AS rows MATCH (k:X) "
       "RETURN rows, k.id, elementId(k)",
       {"Int64(1) | Int64(8) | String(\"1\")"}},
      {"CREATE (a:N)-[:T]->(b:N)", "WITH [1, 2] AS rs MATCH (a)-[rs*]->(b) RETURN a", {},
       "Cypher execution error: Type mismatch: variable-length relationship 'rs' must be a list of relationships, "
       "got a List holding Int64"},
      {"CREATE (a:N)-[:T]->(b:N)", "MATCH (a)-[r:T]->() WITH r AS rs OPTIONAL MATCH (x)-[rs*]->(y) RETURN x", {},
       "Cypher execution error: Type mismatch: variable-length relationship 'rs' must be a list of relationships, "
       "got Relationship"},
      {"CREATE (a:N)-[:T]->(b:N)", "WITH null AS rs MATCH (a)-[rs*]->(b) RETURN a", {}},
      {"CREATE (n:N)", "MATCH (a)-[r:T->(b) RETURN a", {},
       "Cypher syntax error at line 1, col 11: Unclosed bracket in MATCH pattern: this '[' has no ']' before "
       "RETURN\n   MATCH (a)-[r:T->(b) RETURN a\n             ^"},
      {"CREATE (n:N)", "CREATE (m:N RETURN m", {},
       "Cypher syntax error at line 1, col 8: Unclosed parenthesis in CREATE pattern: this '(' has no ')' before "
       "RETURN\n   CREATE (m:N RETURN m\n          ^"},
      {"CREATE (n:N)", "MERGE (m:N {k: 1}) ON CREATE SET m.x = 1 MERGE (o:N RETURN o", {},
       "Cypher syntax error at line 1, col 48: Unclosed parenthesis in MERGE pattern: this '(' has no ')' before "
       "RETURN\n   MERGE (m:N {k: 1}) ON CREATE SET m.x = 1 MERGE (o:N RETURN o\n"
       "                                                  ^"},
      {"CREATE (n:N)", "MATCH (n:N) RETURN (1 + count(n AS c", {},
       "Cypher syntax error at line 1, col 30: Unclosed parenthesis: this '(' has no ')' before AS\n"
       "   MATCH (n:N) RETURN (1 + count(n AS c\n                                ^"},
      {"CREATE (n:N)", "MATCH (n:N) WHERE (n.x > 1\nRETURN n", {},
       "Cypher syntax error at line 1, col 19: Unclosed parenthesis: this '(' has no ')' before RETURN\n"
       "   MATCH (n:N) WHERE (n.x > 1\n                     ^"},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.query);
    DirGraph graph;
    ASSERT_TRUE(execute_mut(graph, answer.setup, {})) << answer.setup;
    const auto outcome = execute_mut(graph, answer.query, {});
    if (answer.error == nullptr) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(debug_rows(outcome->result), answer.rows);
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), answer.error);
  }
}

}  // namespace answers

}  // namespace
}  // namespace ombrel::graph::session
