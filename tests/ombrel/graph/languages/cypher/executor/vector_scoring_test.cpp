/*
 * Checks the parts that vector_score() is built from: the parsing of its optional arguments, the
 * error for a missing embedding, the cache of prepared calls and the population of rows to score.
 * ArgKey is tested first because the cache rests on it: a call can be found again only if its
 * arguments are constant and so have a key. The cache tests then follow the order an evaluator
 * uses, get first and park after a miss. Expressions are built by hand with small helpers, without
 * a parser.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/retrieval.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/vector_options.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using algorithms::DistanceMetric;
using ast::Expression;
using datatypes::PropMap;
using datatypes::Value;

Value map_of(std::vector<datatypes::PropPair> pairs) { return Value::map(PropMap::from_pairs(std::move(pairs))); }

TEST(VectorOptions, ParsesTheTrailingArgumentsOrSaysWhatIsWrong) {
  struct Case {
    const char* name;
    std::vector<Value> trailing;
    std::optional<VectorScoreOptions> options;
    std::string error;
  };
  const std::string usage = "vector_score(): expected (node, property, query [, metric] [, options])";
  const std::string not_map = "vector_score(): options must be a map containing an optional boolean 'exact'";
  // A row without options expects the error instead. One trailing value may be a metric or a map,
  // and a lone Null selects cosine, whereas no value at all leaves the metric unset. Of two values
  // the first must be text, or the usage error is given; then the second must be a map, or the
  // options error is given. Metric names are case-sensitive.
  const Case cases[] = {
      {"nothing", {}, VectorScoreOptions{false, std::nullopt}, ""},
      {"a metric", {Value::string("dot_product")}, VectorScoreOptions{false, DistanceMetric::DotProduct}, ""},
      {"exact", {map_of({{"exact", Value::boolean(true)}})}, VectorScoreOptions{true, std::nullopt}, ""},
      {"empty map", {map_of({})}, VectorScoreOptions{false, std::nullopt}, ""},
      {"null selects cosine", {Value::null()}, VectorScoreOptions{false, DistanceMetric::Cosine}, ""},
      {"metric and map", {Value::string("euclidean"), map_of({{"exact", Value::boolean(false)}})},
       VectorScoreOptions{false, DistanceMetric::Euclidean}, ""},
      {"three values", {Value::string("cosine"), map_of({}), Value::null()}, std::nullopt, usage},
      {"a first that is no text", {Value::null(), map_of({})}, std::nullopt, usage},
      {"a capitalised metric", {Value::string("Cosine")}, std::nullopt,
       "vector_score(): unknown metric 'Cosine'. Use 'cosine', 'dot_product', 'euclidean', or 'poincare'."},
      {"another key", {map_of({{"metric", Value::string("cosine")}})}, std::nullopt,
       "vector_score(): unknown options key 'metric'; use 'exact'"},
      {"a number for exact", {map_of({{"exact", Value::int64(1)}})}, std::nullopt,
       "vector_score(): options 'exact' must be a boolean"},
      {"a second that is no map", {Value::string("cosine"), Value::boolean(true)}, std::nullopt, not_map},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = vector_options::parse(c.trailing);
    // The expected options decide the branch; the error column is read only when they are absent.
    if (c.options) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.options);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(VectorOptions, TheMissingEmbeddingErrorPointsAtTheEmbStore) {
  dir_graph::DirGraph graph;
  // The store is registered as summary_emb, while the calls below ask for the text column summary.
  // That near miss is what brings the hint into the message.
  graph.embeddings[{"Track", "summary_emb"}] =
      std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "cosine"));
  EXPECT_EQ(missing_embedding_error(graph, "Track", "summary"),
            "vector_score(): no embedding 'summary' found for node type 'Track'. Did you mean 'summary_emb'? "
            "vector_score() takes the embedding store name; text_score(n, 'summary', <query text>) takes the text "
            "column.");
  // Album has no store of any name, so there is nothing to suggest and the message ends after the
  // first sentence.
  EXPECT_EQ(missing_embedding_error(graph, "Album", "summary"),
            "vector_score(): no embedding 'summary' found for node type 'Album'");
}

// These helpers take their argument by value and move it into the node, so a test can nest them
// freely without keeping the parts alive.
Expression literal(Value value) { return Expression{Expression::Literal{std::move(value)}}; }
Expression param(std::string name) { return Expression{Expression::Parameter{std::move(name)}}; }
Expression variable(std::string name) { return Expression{Expression::Variable{std::move(name)}}; }
Expression list(std::vector<Expression> items) { return Expression{Expression::ListLiteral{std::move(items)}}; }
Expression map(std::vector<std::pair<std::string, Expression>> entries) {
  return Expression{Expression::MapLiteral{std::move(entries)}};
}
// Builds a list expression whose items are separate Float64 literals, which is not the same as one
// literal holding a List value.
Expression floats(std::initializer_list<double> values) {
  std::vector<Expression> items;
  for (const double v : values) items.push_back(literal(Value::float64(v)));
  return list(std::move(items));
}

TEST(ArgKey, KeysConstantExpressionsAndMatchesOnlyTheSameForm) {
  // One variable is enough to deny a key, however deep it sits, because its value may change from
  // row to row.
  EXPECT_FALSE(ArgKey::of(variable("n")));
  EXPECT_FALSE(ArgKey::of(list({literal(Value::int64(1)), variable("x")})));
  EXPECT_FALSE(ArgKey::of(map({{"exact", variable("x")}})));
  struct Case {
    const char* name;
    Expression key;
    Expression other;
    bool matches;
  };
  // A text past the inline capacity lives in a block of its own: equal texts built apart differ
  // in their bytes, and only one built once and copied shares them.
  const std::string long_text(40, 'a');
  const Value shared_long = Value::string(long_text);
  // Parameters are keyed by name and not by value, so q differs from Q and also from the literal
  // text "q". Literals must agree in kind as well as in value: the Int64 1 and the Float64 1.0 do
  // not match, though a comparison in a query would call them equal.
  Case cases[] = {
      {"same literal", literal(Value::string("p")), literal(Value::string("p")), true},
      {"another short text of the same length", literal(Value::string("p")), literal(Value::string("q")), false},
      {"a long text built apart", literal(Value::string(long_text)), literal(Value::string(long_text)), true},
      {"a long text shared", literal(shared_long), literal(shared_long), true},
      {"another long text of the same length", literal(Value::string(long_text)),
       literal(Value::string(std::string(40, 'b'))), false},
      {"a text is not a number", literal(Value::string("1")), literal(Value::int64(1)), false},
      {"same number of another kind", literal(Value::int64(1)), literal(Value::float64(1.0)), false},
      {"same parameter", param("q"), param("q"), true},
      {"another parameter", param("q"), param("Q"), false},
      {"a parameter is not its value", param("q"), literal(Value::string("q")), false},
      {"same list", floats({1, 2}), floats({1, 2}), true},
      {"a list of long texts built apart", list({literal(Value::string(long_text))}),
       list({literal(Value::string(long_text))}), true},
      {"a shorter list", floats({1, 2}), floats({1}), false},
      {"same map", map({{"exact", param("e")}}), map({{"exact", param("e")}}), true},
      {"a map with another key", map({{"exact", param("e")}}), map({{"approx", param("e")}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first expression is turned into a key; the second is compared with it as it stands.
    const auto key = ArgKey::of(c.key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->matches(c.other), c.matches);
  }
}

// A query run's evaluator on one row: a hit, or a preparation that is then parked.
struct Evaluator {
  VectorScoreCaches caches;
  // Counts the misses, which is the number of times a real run would have to prepare the query
  // vector again.
  int preparations = 0;

  void row(const std::vector<Expression>& args, const std::string& node_type) {
    if (caches.get(args, node_type) != nullptr) return;
    ++preparations;
    // The vector is the same for every call, whatever its arguments say. The tests look only at
    // whether an entry is found, and that depends on the arguments and the node type.
    const std::vector<float> query{1, 0};
    VectorScoreCache cache{node_type, "p", query, VectorScoreCache::key_for(args), algorithms::Scorer(DistanceMetric::Cosine, query)};
    (void)caches.park(std::move(cache));
  }
};

// The node argument is a variable, yet such a call can still be cached, because key_for leaves the
// first argument out of the key.
std::vector<Expression> call(Expression query) {
  std::vector<Expression> args;
  args.push_back(variable("n"));
  args.push_back(literal(Value::string("p")));
  args.push_back(std::move(query));
  return args;
}

TEST(VectorScoreCaches, PreparesOncePerConstantCallAndHoldsFourOfThem) {
  Evaluator run;
  const auto by_param = call(param("q"));
  for (int row = 0; row < 10; ++row) run.row(by_param, "Track");
  EXPECT_EQ(run.preparations, 1);

  Evaluator per_row;
  // Here the query itself is a variable, so the call has no key: three rows cost three
  // preparations, and nothing can be found afterwards.
  const auto computed = call(variable("v"));
  for (int row = 0; row < 3; ++row) per_row.row(computed, "Track");
  EXPECT_EQ(per_row.preparations, 3);
  EXPECT_EQ(per_row.caches.get(computed, "Track"), nullptr);

  Evaluator five;
  std::vector<std::vector<Expression>> calls;
  // The calls differ only in the first number of the query, [0, 1] to [4, 1], so each needs an
  // entry of its own.
  for (int i = 0; i < 5; ++i) calls.push_back(call(floats({double(i), 1})));
  for (int row = 0; row < 4; ++row) {
    for (const auto& args : calls) five.row(args, "Track");
  }
  // The first row prepares five calls and fills the four slots; each of the other three rows
  // prepares only the fifth again, which makes 5 + 3 = 8. A full cache keeps what it has: were an
  // old entry dropped for the fifth call, the calls would push each other out on every row.
  EXPECT_EQ(five.preparations, 4 + 4);  // four cached once, the fifth on every row
  EXPECT_EQ(five.caches.get(calls[4], "Track"), nullptr);
}

TEST(VectorScoreCaches, AnotherNodeTypeTakesASlotOfItsOwn) {
  VectorScoreCaches caches;
  const auto args = call(param("q"));
  const std::vector<float> query{0, 1};
  // Both entries have the same arguments, so only the node type can tell them apart.
  for (const char* type : {"Track", "Album"}) {
    auto parked = caches.park(VectorScoreCache{type, "p", query, VectorScoreCache::key_for(args),
                                               algorithms::Scorer(DistanceMetric::Euclidean, query)});
    // park returns a variant, and the pointer alternative means that the entry was given a slot.
    ASSERT_TRUE(std::holds_alternative<const VectorScoreCache*>(parked));
  }
  ASSERT_NE(caches.get(args, "Album"), nullptr);
  EXPECT_EQ(caches.get(args, "Album")->node_type, "Album");
  EXPECT_EQ(caches.get(args, "Track")->node_type, "Track");
  EXPECT_EQ(caches.get(args, "Artist"), nullptr);
  // A call with the node argument only keys as an empty list.
  EXPECT_EQ(VectorScoreCache::key_for(std::span(args).first(1))->size(), 0u);
}

TEST(RetrievalPopulation, CountsAndBuildsRowsAcrossLevels) {
  // The empty level in the middle checks that a row index is carried across a level that adds
  // nothing.
  const std::vector<storage::TypeLevel> levels{std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{4, 5, 6}),
                                               std::make_shared<std::vector<std::uint32_t>>(),
                                               std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{9, 12})};
  const RetrievalPopulation nodes(RetrievalPopulation::Nodes{"t", storage::TypeNodesRef(storage::TypeNodesRef::Levels{levels})});
  EXPECT_EQ(nodes.len(), 5u);
  // The first level holds rows 0 to 2 and the second none, so row 3 is the first entry of the
  // third level, 9, and row 4 is the next one, 12.
  EXPECT_EQ(*row_of(nodes.row(3)).nodes.get("t"), 9u);
  EXPECT_EQ(*row_of(nodes.row(4)).nodes.get("t"), 12u);
  EXPECT_EQ(*row_of(nodes.row(0)).nodes.get("t"), 4u);

  // The population refers to these rows and does not copy them, so the vector must outlive it and
  // must not be resized while it is in use.
  std::vector<ResultRow> rows(2);
  rows[1].nodes.insert("x", 7);
  const RetrievalPopulation current(RetrievalPopulation::Rows{rows});
  EXPECT_EQ(current.len(), 2u);
  EXPECT_EQ(&row_of(current.row(1)), &rows[1]);  // the row itself, not a copy
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
