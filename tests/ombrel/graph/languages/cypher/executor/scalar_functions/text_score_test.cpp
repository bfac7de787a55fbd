#include "ombrel/graph/languages/cypher/executor/scalar_functions/text_score.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../expression/expression_fixture.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/deletion_undo.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::evaluated;
using testing::outcome_line;
using testing::parsed_expression;

// Tracks titled "jazz piano trio", "rock guitar" and none, indexed on their titles with an
// auto-refresh limit of two documents.
class TextScoring : public ::testing::Test {
 protected:
  TextScoring() {
    add_track(Value::string("jazz piano trio"));
    add_track(Value::string("rock guitar"));
    add_track(Value::null());
    index_titles();
  }

  // A new index of the tracks' titles, in place of any.
  void index_titles() {
    graph_.text_indexes[{"Track", "title"}] = std::make_shared<algorithms::TextIndexStore>(
        "title", algorithms::text_index::TextIndex{}, 0, IndexFreshness(2));
    algorithms::refresh_text_index(graph_, "Track", "title");
  }

  std::uint32_t add_track(Value title) { return add_track_to(graph_, std::move(title)); }
  static std::uint32_t add_track_to(DirGraph& graph, Value title) {
    const auto key = storage::InternedKey::from_name("Track");
    EXPECT_TRUE(graph.interner.try_register(key, "Track"));
    auto node = graph.backend.add_node(dir_graph::NodeData{Value::int64(graph.backend.node_count()),
                                                           std::move(title), key, {}});
    EXPECT_TRUE(node);
    graph.type_indices.push_to_type("Track", *node);
    return *node;
  }
  static ResultRow row_of(std::uint32_t node) {
    ResultRow row;
    row.nodes.insert("n", node);
    return row;
  }
  std::string scored(const CypherExecutor& executor, std::string_view text, std::uint32_t node) {
    return evaluated(executor, text, row_of(node));
  }
  CypherExecutor query() { return CypherExecutor::with_params(graph_, params_, std::nullopt); }

  DirGraph graph_;
  QueryParams params_;
};

TEST_F(TextScoring, Table) {
  const std::string missing = "error: " + algorithms::missing_text_index_error(graph_, "Track", "summary");
  struct Case {
    const char* text;
    std::uint32_t node;
    std::string expected;
  };
  const Case cases[] = {
      {"text_bm25(n, 'title', 'jazz piano') > 0.0", 0, "Boolean(true)"},
      {"text_bm25(n, 'title', 'jazz piano')", 1, "Float64(0.0)"},
      {"text_bm25(n, 'title', 'jazz piano')", 2, "Null"},
      {"text_bm25(n, 'title', null)", 0, "Null"},
      {"text_bm25(nobody, 'title', $missing)", 0, "Null"},
      {"text_bm25(n, 'summary', null)", 0, missing},
      {"text_bm25(n, 'title', 42)", 0, "error: text_bm25(): third argument must be a query string"},
      {"text_bm25(n, 7, 'x')", 0, "error: text_bm25(): second argument must be a string property name"},
      {"text_bm25('n', 'title', 'x')", 0, "error: text_bm25(): first argument must be a node variable"},
      {"text_bm25(n, 'title')", 0, "error: text_bm25() requires 3 arguments: (node, property, query_text)"},
      {"text_bm25(n, 'title', $missing)", 0, "error: Missing parameter: $missing"},
      {"text_score(n, 'title', 'x')", 0,
       "error: text_score() requires set_embedder(). Call g.set_embedder(model) first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scored(query(), c.text, c.node), c.expected);
  }
}

TEST_F(TextScoring, AConstantCallIsPreparedOncePerQuery) {
  const CypherExecutor executor = query();
  const ast::Expression call = parsed_expression("text_bm25(n, 'title', 'jazz piano')");
  const std::uint64_t before = scalar_functions::text_bm25_preparations();
  for (std::uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(executor.evaluate_expression(call, row_of(i % 3)));
  EXPECT_EQ(scalar_functions::text_bm25_preparations() - before, 1u);
  // Another constant call finds the slot taken and prepares on each row.
  const ast::Expression other = parsed_expression("text_bm25(n, 'title', 'rock')");
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(executor.evaluate_expression(other, row_of(1)));
  EXPECT_EQ(scalar_functions::text_bm25_preparations() - before, 4u);
}

// A call site remembers the preparation its arguments were found to fit; a copy of the call,
// made or assigned, that is then given another query compares its arguments afresh.
TEST_F(TextScoring, ACopyGivenAnotherQueryIsScoredWithItsOwn) {
  const CypherExecutor executor = query();
  const ast::Expression rock = parsed_expression("text_bm25(n, 'title', 'rock')");
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(outcome_line(executor.evaluate_expression(rock, row_of(1))), "Float64(0.0)");
  }
  ast::Expression made = rock;
  ast::Expression assigned = parsed_expression("text_bm25(n, 'title', 'piano')");
  ASSERT_TRUE(executor.evaluate_expression(assigned, row_of(1)));
  assigned = rock;  // the same alternative: the call is assigned, not rebuilt
  const std::string jazz = scored(query(), "text_bm25(n, 'title', 'jazz')", 0);
  for (ast::Expression* copy : {&made, &assigned}) {
    std::get<ast::Expression::FunctionCall>(copy->kind).args[2] =
        ast::Expression{ast::Expression::Literal{Value::string("jazz")}};
    EXPECT_EQ(outcome_line(executor.evaluate_expression(*copy, row_of(1))), "Float64(0.0)");
    EXPECT_EQ(outcome_line(executor.evaluate_expression(*copy, row_of(0))), jazz);
  }
}

// A call site's memory names one preparation of one query: another query's preparation, made
// for other arguments, never passes for it. Each call's second row is the one that finds the
// query's cache and leaves the memory.
TEST_F(TextScoring, ACallSiteMatchedInOneQueryIsComparedAgainInAnother) {
  const ast::Expression rock = parsed_expression("text_bm25(n, 'title', 'rock')");
  const ast::Expression jazz = parsed_expression("text_bm25(n, 'title', 'jazz')");
  const CypherExecutor first = query();
  const std::string rock_score = outcome_line(first.evaluate_expression(rock, row_of(1)));
  ASSERT_NE(rock_score, "Float64(0.0)");
  ASSERT_EQ(outcome_line(first.evaluate_expression(rock, row_of(1))), rock_score);
  const CypherExecutor second = query();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(outcome_line(second.evaluate_expression(jazz, row_of(1))), "Float64(0.0)");
  }
  EXPECT_EQ(outcome_line(second.evaluate_expression(rock, row_of(1))), rock_score);
  EXPECT_EQ(outcome_line(first.evaluate_expression(jazz, row_of(1))), "Float64(0.0)");
  EXPECT_EQ(outcome_line(first.evaluate_expression(rock, row_of(1))), rock_score);
}

// A prepared call finds the graph's store again on every row: a store replaced or dropped
// between two rows of one query is never read after.
TEST_F(TextScoring, EachRowReadsTheStoreTheGraphHoldsThen) {
  const CypherExecutor executor = query();
  const ast::Expression call = parsed_expression("text_bm25(n, 'title', 'rock') > 0.0");
  const std::uint64_t before = scalar_functions::text_bm25_preparations();
  const auto scored_row = [&](std::uint32_t node) {
    return outcome_line(executor.evaluate_expression(call, row_of(node)));
  };
  EXPECT_EQ(scored_row(1), "Boolean(true)");
  graph_.text_indexes[{"Track", "title"}] = std::make_shared<algorithms::TextIndexStore>(
      "title", algorithms::text_index::TextIndex{}, 0, IndexFreshness(2));
  EXPECT_EQ(scored_row(1), "Null");
  ASSERT_TRUE(algorithms::drop_text_index(graph_, "Track", "title"));
  EXPECT_EQ(scored_row(1), "error: " + algorithms::missing_text_index_error(graph_, "Track", "title"));
  EXPECT_EQ(scalar_functions::text_bm25_preparations() - before, 1u);  // every row after the first was a hit
}

// A prepared call keeps the store it found while the graph's map of stores is unchanged: each
// road that puts another store under the key, or takes it away, is seen by the next row.
TEST_F(TextScoring, EveryChangeToTheMapOfStoresIsSeenByTheNextRow) {
  constexpr const char* kMissing = "the missing-index error";
  struct Case {
    const char* name;
    std::function<void(DirGraph&)> change;
    std::string expected;
  };
  const Case cases[] = {
      // A store shared with a copy of the graph is copied before it changes: the row must read
      // the copy, where track 1 has no document, not the store the other graph keeps.
      {"store unshared for a change",
       [](DirGraph& graph) {
         const auto copy = graph.clone();
         ASSERT_TRUE(copy);
         ASSERT_TRUE(dir_graph::text_index_store_mut(graph, {"Track", "title"})->remove_document(1));
         ASSERT_NE(algorithms::text_index_store(*copy, "Track", "title"),
                   algorithms::text_index_store(graph, "Track", "title"));
       },
       "Null"},
      {"stores cleared", [](DirGraph& graph) { graph.text_indexes.clear(); }, kMissing},
      {"stores swapped with an empty map",
       [](DirGraph& graph) {
         DirGraph other;
         swap(graph.text_indexes, other.text_indexes);
       },
       kMissing},
      {"stores taken from a graph without them",
       [](DirGraph& graph) { graph.text_indexes = DirGraph().text_indexes; }, kMissing},
  };
  const ast::Expression call = parsed_expression("text_bm25(n, 'title', 'rock') > 0.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    index_titles();
    const CypherExecutor executor = query();
    ASSERT_EQ(outcome_line(executor.evaluate_expression(call, row_of(1))), "Boolean(true)");
    c.change(graph_);
    const std::string expected = c.expected == kMissing
                                     ? "error: " + algorithms::missing_text_index_error(graph_, "Track", "title")
                                     : c.expected;
    EXPECT_EQ(outcome_line(executor.evaluate_expression(call, row_of(1))), expected);
  }
}

// A store replaced by one at the same generation whose index numbers its terms otherwise:
// the row scores with the new store's terms, not with the ones prepared on the old store.
TEST_F(TextScoring, AStoreReplacedAtTheSameGenerationIsScoredWithItsOwnTerms) {
  const CypherExecutor executor = query();
  const ast::Expression call = parsed_expression("text_bm25(n, 'title', 'rock')");
  ASSERT_EQ(outcome_line(executor.evaluate_expression(call, row_of(0))), "Float64(0.0)");
  const std::uint64_t generation = algorithms::text_index_store(graph_, "Track", "title")->generation();
  // "rock" comes first in the new index and has another term id; the titles of the first two
  // tracks swap so that node 0 now holds "rock guitar".
  DirGraph other;
  for (const char* title : {"rock guitar", "jazz piano trio", "rock"}) add_track_to(other, Value::string(title));
  other.text_indexes[{"Track", "title"}] = std::make_shared<algorithms::TextIndexStore>(
      "title", algorithms::text_index::TextIndex{}, 0, IndexFreshness(2));
  algorithms::refresh_text_index(other, "Track", "title");
  const auto& replacement = other.text_indexes.at({"Track", "title"});
  ASSERT_EQ(replacement->generation(), generation);
  graph_.text_indexes[{"Track", "title"}] = replacement;
  const CypherExecutor fresh = query();
  for (std::uint32_t node = 0; node < 3; ++node) {
    SCOPED_TRACE(node);
    EXPECT_EQ(outcome_line(executor.evaluate_expression(call, row_of(node))),
              outcome_line(fresh.evaluate_expression(call, row_of(node))));
  }
  EXPECT_NE(outcome_line(executor.evaluate_expression(call, row_of(0))), "Float64(0.0)");
}

// A prepared call reads its pinned index only while the store holds it: a removal or a
// refresh between two rows is seen by the next row.
TEST_F(TextScoring, AChangeToTheIndexBetweenRowsIsSeenByTheNextRow) {
  const CypherExecutor executor = query();
  const ast::Expression call = parsed_expression("text_bm25(n, 'title', 'jazz') > 0.0");
  const auto scored_row = [&](std::uint32_t node) {
    return outcome_line(executor.evaluate_expression(call, row_of(node)));
  };
  const std::uint64_t before = scalar_functions::text_bm25_preparations();
  EXPECT_EQ(scored_row(0), "Boolean(true)");
  algorithms::TextIndexStore& store = *graph_.text_indexes.at({"Track", "title"});
  ASSERT_TRUE(store.remove_document(0));
  EXPECT_EQ(scored_row(0), "Null");
  const std::uint32_t added = add_track(Value::string("jazz waltz"));
  store.refresh(graph_, "Track");
  EXPECT_EQ(scored_row(added), "Boolean(true)");
  EXPECT_EQ(scored_row(1), "Boolean(false)");
  EXPECT_EQ(scalar_functions::text_bm25_preparations() - before, 1u);
}

TEST_F(TextScoring, AStaleIndexIsRefreshedWithinItsLimit) {
  const std::uint32_t added = add_track(Value::string("piano solo"));
  const CypherExecutor executor = query();
  EXPECT_EQ(scored(executor, "text_bm25(n, 'title', 'piano') > 0.0", added), "Boolean(true)");
  EXPECT_TRUE(executor.warnings().empty());
}

TEST_F(TextScoring, OverItsLimitTheQueryIsWarnedOnceAndNewNodesAreNull) {
  std::uint32_t added = 0;
  for (int i = 0; i < 3; ++i) added = add_track(Value::string("piano solo"));
  const CypherExecutor executor = query();
  EXPECT_EQ(scored(executor, "text_bm25(n, 'title', 'piano')", added), "Null");
  EXPECT_EQ(scored(executor, "text_bm25(n, 'title', 'piano') > 0.0", 0), "Boolean(true)");
  EXPECT_EQ(scored(executor, "text_bm25(n, 'title', 'jazz')", added), "Null");
  EXPECT_EQ(executor.warnings(),
            std::vector<std::string>{"text index 'Track.title' is stale: up to 3 documents are unindexed, over its "
                                     "auto_refresh_limit of 2 \u2014 those rows score null. Rebuild with "
                                     "build_text_index('Track', 'title')."});
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
