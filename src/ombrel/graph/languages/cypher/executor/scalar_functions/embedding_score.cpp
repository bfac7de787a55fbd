/*
 * Scores a node's stored embedding against a query vector, and measures the length of a stored
 * embedding. A vector_score call first asks the executor's vector_caches for a preparation under
 * its argument list and the node's type. On a miss it evaluates the property, query and trailing
 * arguments, builds a scorer and offers the result to the cache. Hit or miss, score_prepared then
 * finds the store, checks the dimension and scores the row's node. embedding_norm takes no part in
 * the caching and finds its store on each call.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/embedding_score.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cmath>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/scoring_handlers.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/vector_options.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions {
namespace {

using datatypes::Kind;
using datatypes::Value;

// Relaxed access is enough, since the counter is only read as a number and publishes no other data
// between threads.
std::atomic<std::uint64_t> g_vector_score_preparations{0};

using scalar_functions::shared::fail;

// Narrowing to 32 bits can lose digits: the integer 16777217 becomes 16777216. Any other kind is
// refused, Null included, so a query vector cannot have gaps.
Outcome<float> query_float(const Value& value) {
  if (value.is(Kind::Int64)) return static_cast<float>(value.as_int64());
  if (value.is(Kind::Float64)) return static_cast<float>(value.as_float64());
  return fail(fmt::format("vector_score(): query vector elements must be numeric, got {}", datatypes::debug_string(value)));
}

// The metric a call names, else the store's ("cosine" when it names none).
Outcome<algorithms::DistanceMetric> metric_for(const VectorScoreOptions& options, const schema::EmbeddingStore& store) {
  // A metric named by the call wins before the store's is looked at, so an unknown stored name
  // fails only the calls that rely on it.
  if (options.metric) return *options.metric;
  const std::string stored = store.metric().value_or("cosine");
  if (const auto metric = algorithms::from_name(stored)) return *metric;
  return fail(fmt::format("vector_score(): unknown stored metric '{}'", stored));
}

}  // namespace

Outcome<std::vector<float>> extract_float_list(const CypherExecutor& executor, const ast::Expression& arg,
                                               const ResultRow& row) {
  std::vector<float> query;
  // A literal is read item by item without first building a List value, and the first item that
  // fails ends the call. Any other expression is evaluated whole below and then judged by its
  // kind.
  if (const auto* literal = std::get_if<ast::Expression::ListLiteral>(&arg.kind)) {
    query.reserve(literal->items.size());
    for (const ast::Expression& item : literal->items) {
      auto value = executor.evaluate_expression(item, row);
      if (!value) return fail(std::move(value.error()));
      auto number = query_float(*value);
      if (!number) return fail(std::move(number.error()));
      query.push_back(*number);
    }
    return query;
  }
  auto value = executor.evaluate_expression(arg, row);
  if (!value) return fail(std::move(value.error()));
  if (value->is(Kind::String)) return parse_json_float_list(value->as_string());
  if (!value->is(Kind::List)) return fail("vector_score(): query vector must be a list of numbers");
  query.reserve(value->as_list().size());
  for (const Value& item : value->as_list()) {
    auto number = query_float(item);
    if (!number) return fail(std::move(number.error()));
    query.push_back(*number);
  }
  return query;
}

Outcome<VectorScoreCache> prepare_vector_score(const CypherExecutor& executor, std::span<const ast::Expression> args,
                                               const ResultRow& row, std::string_view node_type) {
  // Counted before anything can fail, so a preparation that ends in an error is included.
  g_vector_score_preparations.fetch_add(1, std::memory_order_relaxed);
  // args[1] and args[2] are read unchecked, which is why the caller must have made sure of at
  // least three arguments.
  auto property = executor.evaluate_expression(args[1], row);
  if (!property) return fail(std::move(property.error()));
  if (!property->is(Kind::String)) return fail("vector_score(): second argument must be a string property name");
  auto query = extract_float_list(executor, args[2], row);
  if (!query) return fail(std::move(query.error()));
  // Holds whatever follows the query vector: nothing for three arguments, args[3] and args[4] for
  // five. The option parser receives them as values, in call order.
  std::vector<Value> trailing;
  for (std::size_t i = 3; i < args.size(); ++i) {
    auto value = executor.evaluate_expression(args[i], row);
    if (!value) return fail(std::move(value.error()));
    trailing.push_back(std::move(*value));
  }
  const auto options = vector_options::parse(trailing);
  if (!options) return fail(options.error());
  // A view into property, which lives until the return; the cache entry therefore takes its own
  // copy of the name.
  const std::string_view name = property->as_string();
  const schema::EmbeddingStore* store = executor.graph.embedding_store(node_type, name);
  if (store == nullptr) return fail(missing_embedding_error(executor.graph, node_type, name));
  const auto metric = metric_for(*options, *store);
  if (!metric) return fail(metric.error());
  // The scorer must be built before the return statement, which moves the query vector out.
  algorithms::Scorer scorer(*metric, *query);
  return VectorScoreCache{std::string(node_type), std::string(name), std::move(*query),
                          VectorScoreCache::key_for(args), scorer};
}

Outcome<void> check_vector_score_dimension(std::size_t query, std::size_t store) {
  if (query == store) return {};
  return fail(fmt::format("vector_score(): query vector dimension {} does not match embedding dimension {}", query,
                          store));
}

std::uint64_t vector_score_preparations() { return g_vector_score_preparations.load(std::memory_order_relaxed); }

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions

namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail {
namespace {

// The score of the node at `node` under a preparation, parked or this row's own.
ValueOutcome score_prepared(const Call& call, const VectorScoreCache& cache, std::uint32_t node) {
  // The preparation is built with the type and property names rather than a pointer to the store,
  // so the store is looked up again for each scored row.
  const schema::EmbeddingStore* store = call.executor.graph.embedding_store(cache.node_type, cache.property);
  if (store == nullptr) return std::unexpected(missing_embedding_error(call.executor.graph, cache.node_type, cache.property));
  // prepare_vector_score does not compare dimensions, so the check belongs here: a query of 3
  // floats against a store of dimension 4 fails when a row is scored, also on a cache hit.
  if (auto fits = check_vector_score_dimension(cache.query.size(), store->dimension()); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  const auto embedding = store->get_embedding_with_norm(node);
  // A node without a vector scores Null, whereas a type without the store is a failure above.
  if (!embedding) return Value::null();
  return Value::float64(cache.scorer.score(cache.query, embedding->values, embedding->norm));
}

}  // namespace

// There are two ways to get nothing: the backend knows no type for the node, or the type's key has
// no name in the interner.
std::optional<std::string_view> node_type_name(const dir_graph::DirGraph& graph, std::uint32_t node) {
  const auto type = graph.backend.node_type_of(node);
  if (!type) return std::nullopt;
  return graph.interner.try_resolve(*type);
}

ValueOutcome vector_score_fn(const Call& call) {
  if (call.arity() < 3 || call.arity() > 5) {
    return std::unexpected(std::string(
        "vector_score() requires 3-5 arguments: (node, property, query_vector [, metric] [, options])"));
  }
  const auto* variable = std::get_if<ast::Expression::Variable>(&call.args.front().kind);
  if (variable == nullptr) return std::unexpected(std::string("vector_score(): first argument must be a node variable"));
  const std::uint32_t* node = call.row.nodes.get(variable->name);
  // An unbound variable answers Null before the other arguments are evaluated, so their errors do
  // not show for such a row.
  if (node == nullptr) return Value::null();
  // A hit compares type keys; only a preparation needs the type's name.
  const auto type_key = call.executor.graph.backend.node_type_of(*node);
  if (!type_key) return Value::null();
  // A hit evaluates none of the arguments again; the property, query and scorer come from the
  // parked preparation.
  if (const VectorScoreCache* cached = call.executor.vector_caches.get(call.args, *type_key)) {
    return score_prepared(call, *cached, *node);
  }
  const auto type = call.executor.graph.interner.try_resolve(*type_key);
  if (!type) return Value::null();
  auto prepared = prepare_vector_score(call.executor, call.args, call.row, *type);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // park() answers with either a pointer to the slot now holding the preparation or the
  // preparation itself, handed back. In the second case it lives in parked and serves this row
  // only.
  const auto parked = call.executor.vector_caches.park(std::move(*prepared));
  if (const auto* slot = std::get_if<const VectorScoreCache*>(&parked)) return score_prepared(call, **slot, *node);
  return score_prepared(call, std::get<VectorScoreCache>(parked), *node);
}

ValueOutcome embedding_norm_fn(const Call& call) {
  if (call.arity() != 2) return std::unexpected(std::string("embedding_norm() requires 2 arguments: (node, property)"));
  const auto* variable = std::get_if<ast::Expression::Variable>(&call.args.front().kind);
  if (variable == nullptr) {
    return std::unexpected(std::string("embedding_norm(): first argument must be a node variable"));
  }
  const std::uint32_t* node = call.row.nodes.get(variable->name);
  if (node == nullptr) return Value::null();
  // The property is evaluated and checked before the node's type is looked up, so a property that
  // is not a string fails even where the node would give Null.
  auto property = call.arg(1);
  if (!property) return property;
  if (!property->is(datatypes::Kind::String)) {
    return std::unexpected(std::string("embedding_norm(): second argument must be a string property name"));
  }
  const auto type = node_type_name(call.executor.graph, *node);
  if (!type) return Value::null();
  const schema::EmbeddingStore* store = call.executor.graph.embedding_store(*type, property->as_string());
  if (store == nullptr) {
    return std::unexpected(fmt::format("embedding_norm(): no embedding '{}' found for node type '{}'",
                                       property->as_string(), *type));
  }
  const auto vector = store->get_embedding(*node);
  if (!vector) return Value::null();
  // The Euclidean length: a stored vector (3, 4) gives 5.0.
  return Value::float64(algorithms::l2_norm(*vector));
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail
