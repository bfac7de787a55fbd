/*
 * Checks how the texts of text_score() calls are turned into vectors by the embedding model and
 * handed on as query parameters. The first test calls embed_into_params with a scripted model that
 * answers, fails or is absent; the second goes through prepare and execute_read to see when the
 * model is called and whether a plan is reused. The scripted model counts its calls and keeps the
 * texts it was given, so the tests judge both the result and the traffic.
 */
#include "ombrel/graph/session/embed_into_params.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/session/prepare.hpp"
#include "session_graph.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using languages::cypher::planner::TextScoreRewrite;
using testing::ScriptedEmbedder;

const std::string kTextScoreQuery = "MATCH (n:Person) RETURN text_score(n, 'name', 'hello') AS s";
// Compared with starts_with, so the message may go on after this.
const std::string kNoModelStart =
    "Cypher execution error: text_score() requires a registered embedding model. Call g.set_embedder(model) first "
    "(Python) or pass an embedder via ExecuteOptions::embedder";

// A model whose embed() gives these vectors whatever the texts are; a test may then replace an
// answer with an error.
std::shared_ptr<ScriptedEmbedder> model_answering(std::vector<std::vector<float>> vectors) {
  auto model = std::make_shared<ScriptedEmbedder>();
  model->embed_answer = std::move(vectors);
  return model;
}

TEST(TextScore, ModelAnswersAndFailures) {
  // The third name, x, is also a parameter of the caller, to see which of the two wins.
  const std::vector<TextScoreRewrite> entries = {{"__ts_0", "one"}, {"__ts_1", "two"}, {"x", "three"}};
  struct Case {
    const char* name;
    std::shared_ptr<ScriptedEmbedder> model;
    std::string error;  // empty: succeeds
    // Also the number of releases expected: a model that was not ready is neither asked nor
    // released.
    int embed_calls;
  };
  auto not_ready = model_answering({});
  not_ready->ready_answer = std::unexpected(std::string("model file missing"));
  auto failing = model_answering({});
  failing->embed_answer = std::unexpected(std::string("out of memory"));
  const std::vector<Case> cases = {
      {"no model", nullptr, kNoModelStart, 0},
      {"not ready", not_ready, "Cypher execution error: model file missing", 0},
      {"embed fails", failing, "Cypher execution error: out of memory", 1},
      {"too few vectors", model_answering({{1}, {2}}),
       "Cypher execution error: text_score: model.embed() returned 2 vectors for 3 texts", 1},
      {"one vector per text", model_answering({{0.5f, 1}, {2}, {0.25f}}), "", 1},
  };
  // x is overwritten by an entry and y has to come through untouched.
  const QueryParams own = {{"x", Value::string("replaced")}, {"y", Value::int64(7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteOptions options;
    options.params = own;
    options.embedder = c.model;
    const auto params = embed_into_params(options, entries);
    if (c.model) {
      EXPECT_EQ(c.model->embed_calls, c.embed_calls);
      EXPECT_EQ(c.model->release_calls, c.embed_calls) << "released after every embed, whatever it gave";
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(params);
      EXPECT_TRUE(params.error().message().starts_with(c.error)) << params.error().message();
      continue;
    }
    ASSERT_TRUE(params) << params.error().message();
    EXPECT_EQ(c.model->texts, (std::vector<std::string>{"one", "two", "three"}));
    // Three entries plus y; x was replaced, not added, so it does not make a fifth.
    EXPECT_EQ(params->size(), 4u);
    // 0.5, 1 and 0.25 are exact in both float and double, so the widened values can be compared
    // for equality.
    EXPECT_EQ(params->at("__ts_0"), Value::list({Value::float64(0.5), Value::float64(1.0)}));
    EXPECT_EQ(params->at("x"), Value::list({Value::float64(0.25)})) << "a parameter of that name is replaced";
    EXPECT_EQ(params->at("y"), Value::int64(7));
  }
}

TEST(TextScore, PreparationEmbedsUnlessExplainedAndNeverCachesTheEmbeddedPlan) {
  auto stored = testing::people_graph();
  const auto& graph = stored.graph();
  const auto missing = prepare(graph, kTextScoreQuery, ExecuteOptions{});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(kNoModelStart)) << missing.error().message();

  auto model = model_answering({{0.5f, 0.5f}});
  ExecuteOptions options;
  options.embedder = model;
  const auto explained = execute_read(graph, "EXPLAIN " + kTextScoreQuery, options);
  ASSERT_TRUE(explained) << explained.error().message();
  EXPECT_TRUE(explained->explained);
  // The calls are counted from zero, so a zero sum means EXPLAIN did not touch the model at all.
  EXPECT_EQ(model->ready_calls + model->embed_calls + model->release_calls, 0);
  EXPECT_TRUE(execute_read(graph, "EXPLAIN " + kTextScoreQuery, ExecuteOptions{})) << "no model needed";

  // The EXPLAIN runs above may have counted too, so only the difference is checked. Two prepares
  // of one text must give two plans: the vectors are part of the parameters, and a reused plan
  // would skip the second embedding.
  const PreparationCounts before = preparation_counts();
  for (int run = 0; run < 2; ++run) {
    const auto prepared = prepare(graph, kTextScoreQuery, options);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->params.at("__ts_0"), Value::list({Value::float64(0.5), Value::float64(0.5)}));
  }
  EXPECT_EQ(preparation_counts().plans - before.plans, 2u);
  EXPECT_EQ(model->embed_calls, 2);
  EXPECT_EQ(model->texts, std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace ombrel::graph::session
