// What collect, DISTINCT, text_ngrams and a write keep is weighed on the statement's budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::session {
namespace {

namespace load_csv = languages::cypher::executor::load_csv;
using datatypes::Value;
using dir_graph::DirGraph;

// Has to be constexpr, since fmt checks a format string at compile time. The placeholder takes the
// name of the clause or function that was running when the budget ran out.
constexpr const char* kRefusal =
    "Cypher execution error: Query used more than 64 MiB while executing {}, exceeding its memory budget of 64 MiB. "
    "Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
    "max_memory_mb.";

ExecuteOptions within_64_mib() {
  ExecuteOptions options;
  options.max_memory_mb = 64;
  return options;
}

// A list literal of `items` copies of i: built without weighing, so only what keeps it can
// be the one refused.
std::string wide_list(int items) {
  std::string list = "[i";
  for (int k = 1; k < items; ++k) list += ", i";
  return list + "]";
}

// Each refusal is followed by an ordinary query under the same limit, to show that what the
// refused query held is not charged to the next one.
TEST(KeptValuesBudget, CollectDistinctAndNgramsPastTheBudgetAreRefusedAndTheNextQueryRuns) {
  DirGraph graph;
  ASSERT_TRUE(execute_mut(graph, "UNWIND range(1, 100) AS i CREATE (:P {k: i})", ExecuteOptions{}).has_value());
  QueryParams params;
  // 16 MiB of text, well under the 64 MiB limit by itself, so the refusal has to come from the
  // n-grams built out of it.
  params.emplace("text", Value::string(std::string(std::size_t{16} << 20, 'a')));
  struct Case {
    std::string text;
    const char* label;
  };
  // 100000 rows of 96 integers are 9.6 million values. Even at 8 bytes each that is 76.8 million
  // bytes, above the 67.1 million of 64 MiB.
  const Case cases[] = {
      {fmt::format("UNWIND range(1, 100000) AS i RETURN size(collect({})) AS n", wide_list(96)), "collect()"},
      {fmt::format("UNWIND range(1, 100000) AS i RETURN count(DISTINCT {}) AS n", wide_list(96)), "count(DISTINCT)"},
      {"RETURN size(text_ngrams($text, 40)) AS n", "text_ngrams()"},
  };
  for (const auto& c : cases) {
    // The wide list makes the query text long, so the trace keeps its first 80 characters.
    SCOPED_TRACE(c.text.substr(0, 80));
    ExecuteOptions options = within_64_mib();
    options.params = params;
    const auto refused = execute_read(graph, c.text, options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), fmt::format(kRefusal, c.label));
    const auto next = execute_read(graph, "MATCH (a:P) RETURN count(DISTINCT a.k % 7) AS n, size(collect(a.k)) AS m",
                                   within_64_mib());
    ASSERT_TRUE(next.has_value()) << next.error().message();
    // The numbers 1 to 100 leave seven different remainders modulo 7, and collect keeps all 100
    // values.
    EXPECT_EQ(next->result.rows.at(0).at(0), Value::int64(7));
    EXPECT_EQ(next->result.rows.at(0).at(1), Value::int64(100));
  }
}

// Two writes are refused for different reasons, the first for what it stores and the second for
// its rows, and the final read checks that neither left anything behind.
TEST(KeptValuesBudget, AWriteThatOutgrowsTheBudgetIsRefusedAndRolledBack) {
  DirGraph graph;
  ASSERT_TRUE(execute_mut(graph, "UNWIND range(1, 100) AS i CREATE (:N {i: i, s: 'old'})", ExecuteOptions{}).has_value());
  ExecuteOptions options = within_64_mib();
  QueryParams params;
  // Cutting i % 7 characters off the front leaves 2042 to 2048, so 100000 rows would store over
  // 200 million bytes, about three times the limit.
  params.emplace("text", Value::string(std::string(2048, 'a')));
  options.params = params;
  // Few rows, each writing a long text: the graph grows, not the rows. The text is cut rather
  // than joined, so that only the write weighs it.
  const auto refused = execute_mut(graph, "UNWIND range(1, 100000) AS i CREATE (:N {i: i, s: substring($text, i % 7)})",
                                   options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), fmt::format(kRefusal, "CREATE"));
  // Here the stored text is tiny and the row count is large, so the refusal names UNWIND and not
  // CREATE.
  const auto unwound = execute_mut(graph, "UNWIND range(1, 1500000) AS i CREATE (:N {i: i, s: 'new'})", within_64_mib());
  ASSERT_FALSE(unwound.has_value());
  EXPECT_EQ(unwound.error().message(), fmt::format(kRefusal, "UNWIND"));
  EXPECT_EQ(graph.backend.node_count(), 100u);
  const auto after = execute_read(graph, "MATCH (n:N) RETURN count(*) AS c, sum(n.i) AS s, count(DISTINCT n.s) AS t",
                                  ExecuteOptions{});
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(after->result.rows.at(0).at(0), Value::int64(100));
  // 5050 is the sum of 1 to 100, and the single distinct text is 'old': together with the count
  // they show that the original nodes are the ones still there.
  EXPECT_EQ(after->result.rows.at(0).at(1), Value::int64(5050));
  EXPECT_EQ(after->result.rows.at(0).at(2), Value::int64(1));
}

// Every clause that writes builds its values on the statement's budget: a 128 MiB text is
// refused as it is built, whichever clause builds it, and the graph stays as it was.
TEST(KeptValuesBudget, WritesBuildingLargeTextsAreRefusedAndTheGraphStaysAsItWas) {
  DirGraph graph;
  ASSERT_TRUE(execute_mut(graph, "UNWIND range(1, 2) AS i CREATE (:N {id: 'n' + toString(i), i: i, s: 'old'})",
                          ExecuteOptions{})
                  .has_value());
  // The process id keeps test processes running at the same time from sharing a file.
  const std::filesystem::path csv =
      std::filesystem::temp_directory_path() / fmt::format("kept_values_budget_{}.csv", ::getpid());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LOAD CSV reads it. The row n1,n2 names the ids of the two nodes created above, so
  // both MATCH clauses find a node and the CREATE is reached.
  std::ofstream(csv) << "a,b\nn1,n2\n";
  // One character doubled 27 times is 2^27, or 134217728 characters.
  const std::string text = "reduce(s = 'x', i IN range(1, 27) | s + s)";  // 128 MiB
  // Doubled braces are how fmt writes a literal brace; the single pair is where the large text
  // expression goes.
  const std::string cases[] = {
      fmt::format("CREATE (:N {{i: 3, s: {}}})", text),
      fmt::format("MATCH (a:N {{i: 1}}), (b:N {{i: 2}}) CREATE (a)-[:R {{s: {}}}]->(b)", text),
      fmt::format("MERGE (:N {{i: 3, s: {}}})", text),
      fmt::format("MERGE (n:N {{i: 3}}) ON CREATE SET n.s = {}", text),
      fmt::format("MATCH (n:N {{i: 1}}) SET n.s = {}", text),
      fmt::format("FOREACH (x IN [{}] | CREATE (:N {{i: 3, s: x}}))", text),
      fmt::format("LOAD CSV WITH HEADERS FROM $file AS row MATCH (a:N {{id: row.a}}) MATCH (b:N {{id: row.b}}) "
                  "CREATE (a)-[:R {{s: {}}}]->(b)",
                  text),
  };
  QueryParams params;
  params.emplace("file", Value::string(csv.string()));
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    ExecuteOptions options = within_64_mib();
    options.params = params;
    options.csv_import = load_csv::Unrestricted{};
    const auto refused = execute_mut(graph, c, options);
    ASSERT_FALSE(refused.has_value()) << "a 128 MiB text was written under 64 MiB";
    // The same label is expected for all the cases, because the concatenation is refused while the
    // text grows, before the clause around it has a value to write.
    EXPECT_EQ(refused.error().message(), fmt::format(kRefusal, "a string or list concatenation"));
    const auto after = execute_read(graph, "MATCH (n:N) RETURN count(*) AS c, collect(n.s) AS s", ExecuteOptions{});
    ASSERT_TRUE(after.has_value()) << after.error().message();
    EXPECT_EQ(after->result.rows.at(0).at(0), Value::int64(2));
    // Both nodes must still hold 'old', which covers the SET case; the node count covers the cases
    // that create or merge a node, and the edge count those that create a relationship.
    EXPECT_EQ(after->result.rows.at(0).at(1), Value::list({Value::string("old"), Value::string("old")}));
    EXPECT_EQ(graph.backend.edge_count(), 0u);
  }
  std::filesystem::remove(csv);
}

}  // namespace
}  // namespace ombrel::graph::session
