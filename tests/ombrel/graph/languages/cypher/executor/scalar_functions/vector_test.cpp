/*
 * Checks vector arithmetic on literal lists and similarity scores against embeddings stored for
 * graph nodes. The first table needs no stored data, so it runs on an empty graph, row and
 * parameter set. The fixture for the scores registers embedding stores in the graph by node type
 * and name, and scored() evaluates a call with n bound to a chosen node. The last two tests read a
 * global count of query preparations before and after a run, so they must keep one executor and
 * one parsed expression for the whole run.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/vector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../expression/expression_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/embedding_score.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// The parameter set stays empty, which is what makes $missing an error here.
TEST(VectorFunctions, Table) {
  const DirGraph graph;
  QueryParams params;
  const ResultRow row;
  struct Case {
    const char* text;
    std::string expected;
  };
  // Both arguments are validated before a null one decides the result: dot(null, [1]) is Null, but
  // dot(null, 'x') is an error. Element numbers in the messages count from 0, so 'a' in [1, 'a']
  // is element 1. dot([1, 2, 3], [4, 5, 6]) is 4 + 10 + 18 = 32. cosine gives Null when there is
  // no usable norm: for a zero vector, and for 1e308, whose square overflows a double.
  const Case cases[] = {
      {"dot([1, 2, 3], [4, 5, 6])", "Float64(32.0)"},
      {"dot([], [])", "Float64(0.0)"},
      {"dot('[1, 2]', [3, 4])", "Float64(11.0)"},
      {"dot(null, [1])", "Null"},
      {"dot('1, 2', [3, 4])",
       "error: dot(): first argument must be a list of numbers, got a string that is not a bracketed list"},
      {"dot(null, 'x')",
       "error: dot(): second argument must be a list of numbers, got a string that is not a bracketed list"},
      {"dot({a: 1}, [1])", "error: dot(): first argument must be a list of numbers, got Map"},
      {"dot([1, 2], [1, 2, 3])", "error: dot(): vectors must have the same length, got 2 and 3"},
      {"dot([1, 'a'], [1, 2])", "error: dot(): first vector element 1 must be a number, got String"},
      {"dot([1, 2], [1, null])", "error: dot(): second vector element 1 must be a number, got Null"},
      {"dot([1])", "error: dot() requires 2 arguments: dot(a, b)"},
      {"dot($missing, [1])", "error: Missing parameter: $missing"},
      {"cosine([1, 0], [0, 1])", "Float64(0.0)"},
      {"cosine([2, 0], [3, 0])", "Float64(1.0)"},
      {"cosine([0, 0], [1, 1])", "Null"},
      {"cosine([1e308, 1e308], [1e308, 1e308])", "Null"},
      {"cosine([1], [1], [1])", "error: cosine() requires 2 arguments: cosine(a, b)"},
      {"norm([3, 4])", "Float64(5.0)"},
      {"norm([])", "Float64(0.0)"},
      {"norm(null)", "Null"},
      {"norm(' [3, 4] ')", "Float64(5.0)"},
      {"norm([3, true])", "error: norm(): first vector element 1 must be a number, got Boolean"},
      {"norm(7)", "error: norm(): first argument must be a list of numbers, got Int64"},
      {"norm()", "error: norm() requires 1 argument: norm(a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
    EXPECT_EQ(evaluated(executor, c.text, row), c.expected);
  }
}

// Tracks 0 and 1 hold the vectors [3, 4] and [1, 0] of a Euclidean store; Track 2 has none;
// Track 3 holds its own query vector. One node of each of the types A to E has a store too.
class EmbeddingScores : public ::testing::Test {
 protected:
  EmbeddingScores() {
    DirGraph& graph = stored_.graph();
    // The vectors have two components and the store's own metric is euclidean, which applies when
    // a call names no metric.
    auto tracks = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "euclidean"));
    EXPECT_TRUE(tracks->set_embedding(0, std::vector<float>{3, 4}));
    EXPECT_TRUE(tracks->set_embedding(1, std::vector<float>{1, 0}));
    // One store is registered under two names. The second exists for the call that asks for
    // 'summary' and expects the error to suggest 'summary_emb'.
    graph.embeddings[{"Track", "emb"}] = tracks;
    graph.embeddings[{"Track", "summary_emb"}] = tracks;
    // Nodes 4 to 8 are the ones of types A to E, so node - 4 indexes kTypes: node 4 gets the store
    // of A, node 8 that of E. They need separate stores because the key contains the node type.
    for (std::uint32_t node = 4; node < 9; ++node) {
      auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "cosine"));
      EXPECT_TRUE(store->set_embedding(node, std::vector<float>{1, 1}));
      graph.embeddings[{kTypes[node - 4], "emb"}] = store;
    }
    // $q is the query [1, 0] used by most cases. $short has one component and so cannot match the
    // two of the stores.
    params_["q"] = Value::list({Value::float64(1), Value::float64(0)});
    params_["short"] = Value::list({Value::float64(1)});
  }

  // Binds n alone, so the variable nobody in the table is unbound.
  ResultRow row_of(std::uint32_t node) const {
    ResultRow row;
    row.nodes.insert("n", node);
    return row;
  }
  std::string scored(std::string_view text, std::uint32_t node) {
    CypherExecutor executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
    return evaluated(executor, text, row_of(node));
  }

  // The order must follow the nodes from index 4 on in stored_, or a vector would be filed under
  // another node's type.
  static constexpr const char* kTypes[] = {"A", "B", "C", "D", "E"};
  // A node's index is its place in this list, and the tests and the constructor address nodes by
  // it. Inserting a node in the middle shifts the indexes after it.
  StoredGraph stored_{StoredAs::OwnMap,
                      {{"Track", Value::string("t0"), Value::null(), {}},
                       {"Track", Value::string("t1"), Value::null(), {}},
                       {"Track", Value::string("t2"), Value::null(), {}},
                       {"Track", Value::string("t3"), Value::null(), {{"query_vec", Value::list({Value::int64(0), Value::int64(1)})}}},
                       {"A", Value::int64(4), Value::null(), {}},
                       {"B", Value::int64(5), Value::null(), {}},
                       {"C", Value::int64(6), Value::null(), {}},
                       {"D", Value::int64(7), Value::null(), {}},
                       {"E", Value::int64(8), Value::null(), {}}},
                      {},
                      [](DirGraph&) {}};
  QueryParams params_;
};

// Scores are computed as float and widened to double for printing. The expected values must go the
// same way, since the root of 20 taken in double would print different digits.
std::string float_line(float score) { return datatypes::debug_string(Value::float64(score)); }

TEST_F(EmbeddingScores, Table) {
  // Expected both for node 0 and for node 2, which has no vector: the query's dimension is checked
  // before the missing vector can turn the result into Null.
  const std::string dimension = "error: vector_score(): query vector dimension 1 does not match embedding dimension 2";
  struct Case {
    const char* text;
    std::uint32_t node;
    std::string expected;
  };
  // Node 0 holds [3, 4] and $q is [1, 0]. The euclidean score is the negated distance, -sqrt(2 * 2
  // + 4 * 4) = -sqrt(20), so a nearer vector scores higher. The dot product is 3 and the cosine 3
  // / 5. A map as fourth argument is read as options and leaves the store's metric in force. With
  // nobody as the node the result is Null before $missing is evaluated, whereas with n bound the
  // same parameter is an error.
  const Case cases[] = {
      // the metric given, else the store's; a single Null selects cosine
      {"vector_score(n, 'emb', $q)", 0, float_line(-std::sqrt(20.0f))},
      {"vector_score(n, 'emb', $q, 'dot_product')", 0, float_line(3.0f)},
      {"vector_score(n, 'emb', $q, null)", 0, float_line(3.0f / 5.0f)},
      {"vector_score(n, 'emb', $q, {exact: true})", 0, float_line(-std::sqrt(20.0f))},
      {"vector_score(n, 'emb', $q, 'cosine', {exact: false})", 1, float_line(1.0f)},
      {"vector_score(n, 'emb', [1, 0.0], 'dot_product')", 1, float_line(1.0f)},
      {"vector_score(n, 'emb', '[0, 2]', 'dot_product')", 0, float_line(8.0f)},
      {"vector_score(n, 'emb', n.query_vec, 'dot_product')", 3, "Null"},
      {"vector_score(n, 'emb', $q, 'cos')", 0,
       "error: vector_score(): unknown metric 'cos'. Use 'cosine', 'dot_product', 'euclidean', or 'poincare'."},
      // Null for a node without a vector or an unbound variable; errors for a bad call
      {"vector_score(n, 'emb', $q)", 2, "Null"},
      {"vector_score(nobody, 'emb', $missing)", 0, "Null"},
      {"vector_score(n, 'emb', $short)", 2, dimension},
      {"vector_score(n, 'emb', $short)", 0, dimension},
      {"vector_score(n, 'summary', $q)", 0,
       "error: vector_score(): no embedding 'summary' found for node type 'Track'. Did you mean 'summary_emb'? "
       "vector_score() takes the embedding store name; text_score(n, 'summary', <query text>) takes the text "
       "column."},
      {"vector_score(n, 'other', $q)", 0, "error: vector_score(): no embedding 'other' found for node type 'Track'"},
      {"vector_score(n, 7, $q)", 0, "error: vector_score(): second argument must be a string property name"},
      {"vector_score(n, 'emb', [1, 'x'])", 0,
       "error: vector_score(): query vector elements must be numeric, got String(\"x\")"},
      {"vector_score(n, 'emb', null)", 0, "error: vector_score(): query vector must be a list of numbers"},
      {"vector_score(n, 'emb', '[1, x]')", 0, "error: vector_score(): cannot parse 'x' as a number"},
      {"vector_score(n, 'emb', $missing)", 0, "error: Missing parameter: $missing"},
      {"vector_score('n', 'emb', $q)", 0, "error: vector_score(): first argument must be a node variable"},
      {"vector_score(n, 'emb')", 0,
       "error: vector_score() requires 3-5 arguments: (node, property, query_vector [, metric] [, options])"},
      {"vector_score(n, 'emb', $q, 'cosine', {}, 1)", 0,
       "error: vector_score() requires 3-5 arguments: (node, property, query_vector [, metric] [, options])"},
      // embedding_norm
      {"embedding_norm(n, 'emb')", 0, "Float64(5.0)"},
      {"embedding_norm(n, 'emb')", 2, "Null"},
      {"embedding_norm(nobody, 1)", 0, "Null"},
      {"embedding_norm(n, 1)", 0, "error: embedding_norm(): second argument must be a string property name"},
      {"embedding_norm('x', 'emb')", 0, "error: embedding_norm(): first argument must be a node variable"},
      {"embedding_norm(n, 'nope')", 0, "error: embedding_norm(): no embedding 'nope' found for node type 'Track'"},
      {"embedding_norm(n)", 0, "error: embedding_norm() requires 2 arguments: (node, property)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scored(c.text, c.node), c.expected);
  }
}

TEST_F(EmbeddingScores, AConstantCallIsPreparedOncePerQuery) {
  CypherExecutor executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  // Parsed once and reused, so that the rows share the same expression object as they would within
  // a query.
  const ast::Expression call = parsed_expression("vector_score(n, 'emb', $q)");
  // The counter also includes work done by earlier tests in the process, so the difference is what
  // counts.
  const std::uint64_t before = scalar_functions::vector_score_preparations();
  // The rows cycle through nodes 0, 1 and 2, all of type Track. Node 2 has no vector, and its Null
  // still counts as a successful evaluation.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(executor.evaluate_expression(call, row_of(i % 3)));
  EXPECT_EQ(scalar_functions::vector_score_preparations() - before, 1u);

  // Here the query vector is read from the row's node, so a prepared query cannot be carried over
  // to the next row: 10 rows cost 10 preparations.
  const ast::Expression per_row = parsed_expression("vector_score(n, 'emb', n.query_vec)");
  const std::uint64_t rows_before = scalar_functions::vector_score_preparations();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(executor.evaluate_expression(per_row, row_of(3)));
  EXPECT_EQ(scalar_functions::vector_score_preparations() - rows_before, 10u);
}

TEST_F(EmbeddingScores, FourTypesFillTheSlotsAndTheFifthIsPreparedOnEachRow) {
  CypherExecutor executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  const ast::Expression call = parsed_expression("vector_score(n, 'emb', $q)");
  const std::uint64_t before = scalar_functions::vector_score_preparations();
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint32_t node = 4; node < 9; ++node) {
      // The cosine of [1, 1] and [1, 0] is 1 / sqrt(2) for all five types, so a result is the same
      // whether it came from a slot or from a fresh preparation.
      EXPECT_EQ(outcome_line(executor.evaluate_expression(call, row_of(node))), float_line(1.0f / std::sqrt(2.0f)));
    }
  }
  // In the first pass A to D are prepared once and keep their slots for the later passes, which
  // makes 4. E finds no slot and is prepared in each of the 3 passes.
  EXPECT_EQ(scalar_functions::vector_score_preparations() - before, 4u + 3u);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
