#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "delete_graph.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/session/execute.hpp"

// A MERGE of many rows that no stored index serves looks its nodes up in a transient index of
// the clause; what it matches, creates and returns is what one row at a time finds by scanning.
namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// M nodes (the first naming every property the statements write, so that the schema knows
// them) holding k as an integer, a float, texts with and without the ["..."] wrapping, a
// list, booleans, twice the same value, none at all and beside a further label; another type
// holding k as well.
DirGraph keyed_fixture() {
  DirGraph graph;
  for (const std::string text :
       {"CREATE (:A {name: 'a'})", "CREATE (:M {k: 1, j: 2, made: false, seen: false})", "CREATE (:M {k: 2.0})", "CREATE (:M {k: 'x'})",
        "CREATE (:M {k: '[\"y\"]'})", "CREATE (:M {k: [1, 2]})", "CREATE (:M {k: true})", "CREATE (:M {k: 3})",
        "CREATE (:M {k: 3})", "CREATE (:M {j: 1})", "CREATE (:M:Extra {k: 4})", "CREATE (:O {k: 1})",
        "MATCH (a:A), (m:M {k: 3}) CREATE (a)-[:R]->(m)"}) {
    const auto outcome = execute_mut(graph, text, ExecuteOptions{});
    EXPECT_TRUE(outcome) << text << ": " << outcome.error().message();
  }
  return graph;
}

// The merged values: repeats, an integer beside its float and its text, a text beside its
// wrapped form, a list, booleans and values no node holds; more rows than the transient index
// waits for.
Value keyed_rows() {
  std::vector<Value> rows = {Value::int64(1),       Value::float64(1.0),   Value::string("1"),
                             Value::string("[\"1\"]"), Value::int64(1),
                             Value::int64(2),       Value::float64(2.0),   Value::float64(2.5),
                             Value::string("x"),    Value::string("[\"x\"]"), Value::string("y"),
                             Value::string("[\"y\"]"), Value::boolean(true), Value::boolean(false),
                             Value::int64(3),       Value::int64(4),       Value::int64(4),
                             Value::int64(5),       Value::int64(5),       Value::float64(5.0),
                             Value::string("z"),    Value::string("[\"z\"]"), Value::int64(1)};
  rows.push_back(Value::list({Value::int64(1), Value::int64(2)}));
  rows.push_back(Value::list({Value::int64(1), Value::int64(2)}));
  return Value::list(std::move(rows));
}

// What a run left behind: every returned row, the counters, then every node and relationship.
struct KeyedRun {
  std::vector<std::string> rows;
  std::vector<std::uint64_t> counters;  // nodes, relationships, properties
  std::vector<std::string> graph;
};

std::vector<std::string> keyed_texts(const ExecuteOutcome& outcome) {
  std::vector<std::string> texts;
  for (const auto& row : outcome.result.rows) {
    std::string line;
    for (const Value& value : row) line += datatypes::format_value_compact(value) + " ";
    texts.push_back(std::move(line));
  }
  return texts;
}

void keyed_count(KeyedRun& run, const ExecuteOutcome& outcome) {
  const auto& stats = outcome.result.mutation_stats;
  if (!stats) return;
  run.counters[0] += stats->nodes_created;
  run.counters[1] += stats->relationships_created;
  run.counters[2] += stats->properties_set;
}

// Every node with its labels and properties, then every relationship with its ends.
std::vector<std::string> keyed_graph(DirGraph& graph) {
  std::vector<std::string> lines;
  for (const std::string dump : {"MATCH (n) RETURN labels(n), properties(n)", "MATCH (a)-[r]->(b) RETURN a, type(r), b"}) {
    const auto read = execute_mut(graph, dump, ExecuteOptions{});
    EXPECT_TRUE(read) << read.error().message();
    if (read) {
      const auto texts = keyed_texts(*read);
      lines.insert(lines.end(), texts.begin(), texts.end());
    }
  }
  return lines;
}

// `text` after "UNWIND $rows AS x" on `graph` with `rows`: the outcome's text when it fails.
std::expected<ExecuteOutcome, std::string> keyed_statement(DirGraph& graph, const std::string& text, const Value& rows) {
  const QueryParams params = {{"rows", rows}};
  ExecuteOptions options;
  options.params = params;
  auto outcome = execute_mut(graph, "UNWIND $rows AS x " + text, options);
  if (!outcome) return std::unexpected(outcome.error().message());
  return std::move(*outcome);
}

// `text` over `rows` on `graph` as one statement, or as one statement a row.
KeyedRun keyed_run(DirGraph& graph, const std::string& text, const Value& rows, bool row_by_row) {
  KeyedRun run{.rows = {}, .counters = {0, 0, 0}, .graph = {}};
  std::vector<Value> inputs;
  if (row_by_row) {
    for (const Value& row : rows.as_list()) inputs.push_back(Value::list({row}));
  } else {
    inputs.push_back(rows);
  }
  for (const Value& input : inputs) {
    const auto outcome = keyed_statement(graph, text, input);
    EXPECT_TRUE(outcome) << text << ": " << outcome.error();
    if (!outcome) return run;
    const auto texts = keyed_texts(*outcome);
    run.rows.insert(run.rows.end(), texts.begin(), texts.end());
    keyed_count(run, *outcome);
  }
  run.graph = keyed_graph(graph);
  return run;
}

TEST(MergeKeyedLookup, ManyRowsFindWhatOneRowAtATimeFinds) {
  const std::vector<std::string> statements = {
      "MERGE (n:M {k: x}) RETURN n",
      "MERGE (n:M:Extra {k: x}) RETURN n",
      "MERGE (:M {k: x})",
      "MERGE (n:M {k: x, j: 1}) RETURN n",
      "MERGE (n:M {title: x}) RETURN n",
      "MERGE (n:M {k: x}) ON CREATE SET n.made = true ON MATCH SET n.seen = true RETURN n",
      "MERGE (n:M {k: x}) ON MATCH SET n.k = 7 RETURN n",
      "MERGE (n:M {k: x}) ON CREATE SET n += {k: 1} RETURN n",
      "MATCH (a:A) MERGE (a)-[r:R]->(n:M {k: x}) RETURN n, r",
      "MATCH (a:A) MERGE (n:M {k: x})<-[r:R]-(a) RETURN n, r",
  };
  const Value rows = keyed_rows();
  for (const std::string& text : statements) {
    SCOPED_TRACE(text);
    DirGraph once = keyed_fixture();
    DirGraph each = keyed_fixture();
    const KeyedRun whole = keyed_run(once, text, rows, false);
    const KeyedRun single = keyed_run(each, text, rows, true);
    EXPECT_EQ(whole.rows, single.rows);
    EXPECT_EQ(whole.counters, single.counters);
    EXPECT_EQ(whole.graph, single.graph);
    EXPECT_GT(whole.counters[0] + whole.counters[1], 0u) << "the rows create something";
  }
}

TEST(MergeKeyedLookup, EveryStorageFindsWhatOneRowAtATimeFinds) {
  std::vector<Value> names;
  for (const char* name : {"Ann", "Bob", "Tina", "Ann's title", "Bob", "[\"Ann\"]"}) {
    for (int copy = 0; copy < 3; ++copy) names.push_back(Value::string(name));
  }
  const Value rows = Value::list(std::move(names));
  for (const auto storage : languages::cypher::executor::testing::kEveryStorage) {
    for (const std::string text : {"MERGE (n:T {name: x}) RETURN n", "MERGE (n:T {title: x}) RETURN n"}) {
      SCOPED_TRACE(std::string(languages::cypher::executor::testing::stored_as_name(storage)) + ": " + text);
      auto once = testing::delete_graph(storage);
      auto each = testing::delete_graph(storage);
      const KeyedRun whole = keyed_run(once.graph(), text, rows, false);
      const KeyedRun single = keyed_run(each.graph(), text, rows, true);
      EXPECT_EQ(whole.rows, single.rows);
      EXPECT_EQ(whole.counters, single.counters);
      EXPECT_EQ(whole.graph, single.graph);
      EXPECT_GT(whole.counters[0], 0u) << "some rows create";
    }
  }
}

// M nodes stored as asked, holding k as an integer (the first also j, made and seen, so that
// the schema knows every name the statements write), twice the same value, none at all (j
// alone) and one labelled Extra beside its type; an O node holding k as well, and an A node
// with a relationship to the first of the two M nodes of k 3. The other kinds of k come from
// the rows, so that a stored column holds one kind, as a mapped file's must.
languages::cypher::executor::testing::StoredGraph keyed_stored(languages::cypher::executor::testing::StoredAs storage) {
  using languages::cypher::executor::testing::FixtureNode;
  const auto m = [](std::int64_t id, std::int64_t k) {
    return FixtureNode{.type = "M", .id = Value::int64(id), .title = Value::null(), .properties = {{"k", Value::int64(k)}}};
  };
  const std::vector<FixtureNode> nodes = {
      {.type = "A", .id = Value::int64(1), .title = Value::string("a"), .properties = {{"name", Value::string("a")}}},
      {.type = "M",
       .id = Value::int64(2),
       .title = Value::null(),
       .properties = {{"k", Value::int64(1)}, {"j", Value::int64(2)}, {"made", Value::boolean(false)},
                      {"seen", Value::boolean(false)}}},
      m(3, 2),
      m(4, 3),
      m(5, 3),
      {.type = "M", .id = Value::int64(6), .title = Value::null(), .properties = {{"j", Value::int64(1)}}},
      m(7, 4),
      {.type = "O", .id = Value::int64(8), .title = Value::null(), .properties = {{"k", Value::int64(1)}}},
  };
  return languages::cypher::executor::testing::StoredGraph(
      storage, nodes, {{.source = 0, .target = 3, .type = "R", .properties = {}}}, [](DirGraph& graph) {
        languages::cypher::executor::testing::index_node_types(graph);
        EXPECT_TRUE(graph.interner.get_or_intern("Extra"));
        EXPECT_TRUE(dir_graph::add_node_label(graph, 6, storage::InternedKey::from_name("Extra")));
      });
}

// The statements each stored form runs over keyed_rows: one or several properties, with and
// without a label or with a further one, with the ON CREATE and ON MATCH items, and with a
// bound end.
const std::vector<std::string>& keyed_statements() {
  static const std::vector<std::string> statements = {
      "MERGE (n:M {k: x}) RETURN n",
      "MERGE (:M {k: x})",
      "MERGE (n:M:Extra {k: x}) RETURN n",
      "MERGE (n {k: x}) RETURN n",
      "MERGE (n:M {k: x, j: 1}) RETURN n",
      "MERGE (n:M {j: 2, k: x}) RETURN n",
      "MERGE (n:M {k: x}) ON CREATE SET n.made = true ON MATCH SET n.seen = true RETURN n",
      "MERGE (n:M {k: x}) ON CREATE SET n.j = x RETURN n.k, n.j",
      "MATCH (a:A) MERGE (a)-[r:R]->(n:M {k: x}) RETURN n, r",
  };
  return statements;
}

TEST(MergeKeyedLookup, EveryStoredFormFindsWhatOneRowAtATimeFinds) {
  const Value rows = keyed_rows();
  for (const auto storage : languages::cypher::executor::testing::kEveryStoredAs) {
    for (const std::string& text : keyed_statements()) {
      SCOPED_TRACE(std::string(languages::cypher::executor::testing::stored_as_name(storage)) + ": " + text);
      auto once = keyed_stored(storage);
      auto each = keyed_stored(storage);
      const KeyedRun whole = keyed_run(once.graph(), text, rows, false);
      const KeyedRun single = keyed_run(each.graph(), text, rows, true);
      EXPECT_EQ(whole.rows, single.rows);
      EXPECT_EQ(whole.counters, single.counters);
      EXPECT_EQ(whole.graph, single.graph);
      EXPECT_GT(whole.counters[0] + whole.counters[1], 0u) << "the rows create something";
    }
  }
}

// Rows 0 to 39 repeating each key once; the last row fails when `failing`, after the others
// created and updated nodes.
Value failing_rows(bool failing, Value last) {
  std::vector<Value> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Value::int64(i % 20));
  if (failing) rows.push_back(std::move(last));
  return Value::list(std::move(rows));
}

TEST(MergeKeyedLookup, AFailedStatementLeavesNothingThatALaterOneFinds) {
  struct Case {
    std::string text;
    Value last;  // the row that fails
    std::uint64_t nodes_created;  // by the rows without it
  };
  const std::vector<Case> cases = {
      {.text = "MERGE (n:M {k: x}) RETURN n", .last = Value::null(), .nodes_created = 16},
      {.text = "MERGE (n:M {k: x}) ON CREATE SET n.made = true ON MATCH SET n.seen = true RETURN n",
       .last = Value::null(),
       .nodes_created = 16},
      {.text = "MERGE (n:M {k: x}) ON CREATE SET n.j = 100 / (x - 99) RETURN n",
       .last = Value::int64(99),
       .nodes_created = 16},
      {.text = "MATCH (a:A) MERGE (a)-[r:R]->(n:M {k: x}) ON CREATE SET r.w = 100 / (x - 99) RETURN n, r",
       .last = Value::int64(99),
       .nodes_created = 19},
  };
  for (const auto storage : languages::cypher::executor::testing::kEveryStoredAs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(languages::cypher::executor::testing::stored_as_name(storage)) + ": " + c.text);
      auto failed = keyed_stored(storage);
      auto alone = keyed_stored(storage);
      const std::vector<std::string> before = keyed_graph(failed.graph());
      const auto refused = keyed_statement(failed.graph(), c.text, failing_rows(true, c.last));
      const auto refused_alone = keyed_statement(alone.graph(), c.text, Value::list({c.last}));
      ASSERT_FALSE(refused);
      ASSERT_FALSE(refused_alone);
      EXPECT_EQ(refused.error(), refused_alone.error()) << "the failing row fails as it does alone";
      EXPECT_EQ(keyed_graph(failed.graph()), before);
      auto fresh = keyed_stored(storage);
      const KeyedRun after = keyed_run(failed.graph(), c.text, failing_rows(false, Value::null()), false);
      const KeyedRun first = keyed_run(fresh.graph(), c.text, failing_rows(false, Value::null()), false);
      EXPECT_EQ(after.rows, first.rows);
      EXPECT_EQ(after.counters, first.counters);
      EXPECT_EQ(after.graph, first.graph);
      // Keys 0 to 19 less the 1, 2, 3 and 4 the graph holds, or all but the 3 A links to.
      EXPECT_EQ(after.counters[0], c.nodes_created);
    }
  }
}

TEST(MergeKeyedLookup, EveryStoredFormNeverMatchesANodeDeletedEarlierInTheStatement) {
  const std::string text =
      "MATCH (d:M) WHERE d.k = 3 OR d.k = 4 DETACH DELETE d WITH count(*) AS gone "
      "UNWIND range(0, 39) AS i MERGE (n:M {k: i % 6}) ON CREATE SET n.made = true RETURN n.k, n.made";
  for (const auto storage : languages::cypher::executor::testing::kEveryStoredAs) {
    SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
    auto stored = keyed_stored(storage);
    const auto outcome = execute_mut(stored.graph(), text, ExecuteOptions{});
    ASSERT_TRUE(outcome) << outcome.error().message();
    std::vector<std::vector<Value>> expected;
    for (int i = 0; i < 40; ++i) {
      const int k = i % 6;
      // 1 and 2 are held from before; 0, 3, 4 and 5 are made by the first row of each.
      const bool made = k != 1 && k != 2;
      expected.push_back({Value::int64(k), made ? Value::boolean(true) : (k == 1 ? Value::boolean(false) : Value::null())});
    }
    EXPECT_EQ(outcome->result.rows, expected);
    ASSERT_TRUE(outcome->result.mutation_stats);
    EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 4u);
    EXPECT_EQ(outcome->result.mutation_stats->nodes_deleted, 3u);
    const auto counted =
        execute_mut(stored.graph(), "MATCH (n:M) WHERE n.k IN [0, 1, 2, 3, 4, 5] RETURN n.k, count(*) ORDER BY n.k",
                    ExecuteOptions{});
    ASSERT_TRUE(counted) << counted.error().message();
    std::vector<std::vector<Value>> each_once;
    for (int k = 0; k < 6; ++k) each_once.push_back({Value::int64(k), Value::int64(1)});
    EXPECT_EQ(counted->result.rows, each_once);
  }
}

TEST(MergeKeyedLookup, ANodeDeletedEarlierInTheStatementIsNeverMatched) {
  DirGraph graph;
  const auto made = execute_mut(graph, "UNWIND range(0, 3) AS i CREATE (:M {k: i})", ExecuteOptions{});
  ASSERT_TRUE(made) << made.error().message();
  const auto outcome = execute_mut(graph,
                                   "MATCH (d:M {k: 3}) DELETE d WITH count(*) AS gone "
                                   "UNWIND range(0, 39) AS i MERGE (n:M {k: i % 4}) RETURN n.k",
                                   ExecuteOptions{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  std::vector<std::vector<Value>> expected;
  for (int i = 0; i < 40; ++i) expected.push_back({Value::int64(i % 4)});
  EXPECT_EQ(outcome->result.rows, expected) << "one row a row: the recreated node is matched once";
  ASSERT_TRUE(outcome->result.mutation_stats);
  EXPECT_EQ(outcome->result.mutation_stats->nodes_created, 1u);
  EXPECT_EQ(outcome->result.mutation_stats->nodes_deleted, 1u);
  const auto counted = execute_mut(graph, "MATCH (n:M) RETURN n.k, count(*) ORDER BY n.k", ExecuteOptions{});
  ASSERT_TRUE(counted) << counted.error().message();
  const std::vector<std::vector<Value>> each_once = {{Value::int64(0), Value::int64(1)},
                                                     {Value::int64(1), Value::int64(1)},
                                                     {Value::int64(2), Value::int64(1)},
                                                     {Value::int64(3), Value::int64(1)}};
  EXPECT_EQ(counted->result.rows, each_once);
}

}  // namespace
}  // namespace ombrel::graph::session
