#include "ombrel/graph/languages/cypher/executor/scalar_functions/text_score.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <variant>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/scoring_handlers.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor {

bool TextBm25Cache::terms_fit(const algorithms::TextIndexStore& store) const {
  return store.serial() == store_serial && store.generation() == generation;
}

}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::scalar_functions {
namespace {

using datatypes::Kind;
using datatypes::Value;

std::atomic<std::uint64_t> g_text_bm25_preparations{0};

using scalar_functions::shared::fail;

// The graph's own store of (node type, property): a refresh goes into the store every copy of
// the graph sharing it reads, which is what catching the index up means.
algorithms::TextIndexStore* shared_store(const dir_graph::DirGraph& graph, std::string_view node_type,
                                         std::string_view property) {
  for (const auto& [key, store] : graph.text_indexes) {
    if (key.first == node_type && key.second == property) return store.get();
  }
  return nullptr;
}

// Refreshes a stale index within its limit; warns of one past it.
void catch_up(const CypherExecutor& executor, algorithms::TextIndexStore& store, std::string_view node_type,
              std::string_view property) {
  const dir_graph::DirGraph& graph = executor.graph;
  if (!store.is_stale(graph)) return;
  if (store.can_auto_refresh(graph)) {
    store.refresh(graph, node_type);
    return;
  }
  const std::string reason = fmt::format("over its auto_refresh_limit of {}", store.freshness().change_threshold());
  executor.warn(fmt::format(
      "text index '{0}.{1}' is stale: up to {2} documents are unindexed, {3} \u2014 those rows score null. Rebuild "
      "with build_text_index('{0}', '{1}').",
      node_type, property, store.pending(graph), reason));
}

std::optional<std::pair<ArgKey, ArgKey>> key_of(std::span<const ast::Expression> args) {
  auto property = ArgKey::of(args[1]);
  auto query = ArgKey::of(args[2]);
  if (!property || !query) return std::nullopt;
  return std::pair{std::move(*property), std::move(*query)};
}

// A node's score as text_bm25 answers it: Null for a node without a document.
Outcome<Value> scored(std::optional<double> score) {
  if (!score) return Value::null();
  return Value::float64(*score);
}

// The score of `node` in the store's index of now, under its lock, with the terms prepared
// again unless they fit it. Out of line: rows reach it only once the index has moved.
[[gnu::noinline]] Outcome<Value> live_score(const algorithms::TextIndexStore& store, const TextBm25Cache& cache,
                                            std::uint32_t node) {
  const algorithms::TextIndexRead read = store.read();
  if (!cache.terms_fit(store)) return scored(read.index->indexed_score(node, read.index->prepare_query(*cache.query)));
  return scored(read.index->indexed_score(node, cache.terms));
}

// The score of `node` from `store`: in the pinned index while the store still holds it,
// without taking the store's lock.
[[gnu::always_inline]] inline Outcome<Value> store_score(const algorithms::TextIndexStore& store,
                                                         const TextBm25Cache& cache, std::uint32_t node) {
  if (!store.holds(cache.index.get())) return live_score(store, cache, node);
  return scored(cache.index->indexed_score(node, cache.terms));
}

// The score of `node` from the store the graph holds for the cache's pair now, looked up
// again. Out of line: rows reach it only once the map of text indexes has changed.
[[gnu::noinline]] Outcome<Value> found_store_score(const CypherExecutor& executor, const TextBm25Cache& cache,
                                                   std::uint32_t node) {
  const algorithms::TextIndexStore* store = algorithms::text_index_store(executor.graph, cache.node_type, cache.property);
  if (store == nullptr) return fail(algorithms::missing_text_index_error(executor.graph, cache.node_type, cache.property));
  return store_score(*store, cache, node);
}

// The body of score_text_bm25_row, in line on text_bm25's cache hits: the score is built
// where the call's result is, without a copy through another call's result. While the map of
// text indexes keeps its stamp, the row takes the prepared store without looking it up. The
// other roads are out of line, so that a hit keeps a small frame.
[[gnu::always_inline]] inline Outcome<Value> row_score(const CypherExecutor& executor, const TextBm25Cache& cache,
                                                       std::uint32_t node) {
  if (!cache.query) return Value::null();
  if (executor.graph.text_indexes.stamp() != cache.stores_stamp) return found_store_score(executor, cache, node);
  return store_score(*cache.store, cache, node);
}

}  // namespace

Outcome<TextBm25Cache> prepare_text_bm25(const CypherExecutor& executor, std::span<const ast::Expression> args,
                                         const ResultRow& row, std::string_view node_type) {
  const std::uint64_t serial = g_text_bm25_preparations.fetch_add(1, std::memory_order_relaxed) + 1;
  auto property = executor.evaluate_expression(args[1], row);
  if (!property) return fail(std::move(property.error()));
  if (!property->is(Kind::String)) return fail("text_bm25(): second argument must be a string property name");
  auto query = executor.evaluate_expression(args[2], row);
  if (!query) return fail(std::move(query.error()));
  if (!query->is(Kind::String) && !query->is_null()) return fail("text_bm25(): third argument must be a query string");
  const std::string_view name = property->as_string();
  algorithms::TextIndexStore* store = shared_store(executor.graph, node_type, name);
  if (store == nullptr) return fail(algorithms::missing_text_index_error(executor.graph, node_type, name));
  catch_up(executor, *store, node_type, name);
  algorithms::PinnedTextIndex pinned = store->pin();
  TextBm25Cache cache{std::string(node_type), std::string(name), {}, std::nullopt, pinned.generation,
                      store->serial(), store, executor.graph.text_indexes.stamp(), std::move(pinned.index),
                      key_of(args)};
  cache.serial = serial;
  if (query->is(Kind::String)) {
    cache.query = std::string(query->as_string());
    cache.terms = cache.index->prepare_query(*cache.query);
  }
  return cache;
}

Outcome<Value> score_text_bm25_row(const CypherExecutor& executor, const TextBm25Cache& cache, std::uint32_t node) {
  return row_score(executor, cache, node);
}

std::uint64_t text_bm25_preparations() { return g_text_bm25_preparations.load(std::memory_order_relaxed); }

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions

namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail {
namespace {

using datatypes::Kind;

// Whether `arg` has `key`, in line for the usual key: a string literal that the argument
// holds as the very copy the key was taken from, byte for byte. Any other pair is left to the
// key's own comparison.
[[gnu::always_inline]] inline bool has_key(const ArgKey& key, const ast::Expression& arg) {
  const auto* held = std::get_if<ArgKey::Literal>(&key.kind());
  const auto* written = std::get_if<ast::Expression::Literal>(&arg.kind);
  if (held != nullptr && written != nullptr && held->value.is(Kind::String) &&
      std::memcmp(&held->value, &written->value, sizeof(Value)) == 0) {
    return true;
  }
  return key.matches(arg);
}

// Whether the call's arguments have the cache's keys, compared in full; the call site then
// remembers the cache's serial.
bool keys_match(const TextBm25Cache& cache, const Call& call) {
  if (!cache.key || !has_key(cache.key->first, call.args[1]) || !has_key(cache.key->second, call.args[2])) return false;
  if (call.callee != nullptr) call.callee->remember_match(cache.serial);
  return true;
}

// Whether `cache` was prepared for the type of `node`: a hit compares type keys, and only a
// preparation needs the type's name.
bool fits_node(const TextBm25Cache& cache, const CypherExecutor& executor, std::uint32_t node) {
  return executor.graph.backend.node_type_of(node) == cache.node_type_key;
}

// A row the query's cache does not serve: Null for a node that is gone, else prepared for the
// node's type, and the preparation kept when the cache is still empty and the call constant.
[[gnu::noinline]] ValueOutcome prepared_score(const Call& call, std::uint32_t node) {
  const auto type_key = call.executor.graph.backend.node_type_of(node);
  if (!type_key) return Value::null();
  const auto type = call.executor.graph.interner.try_resolve(*type_key);
  if (!type) return Value::null();
  auto prepared = prepare_text_bm25(call.executor, call.args, call.row, *type);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto score = score_text_bm25_row(call.executor, *prepared, node);
  if (prepared->key) call.executor.text_cache.get_or_init([&] { return std::move(*prepared); });
  return score;
}

// text_bm25 on a row its call site's memo does not settle: the arguments checked in order,
// then the query's cache when it fits them and the node, else a preparation. Out of line, so
// that the hits keep a small frame.
[[gnu::noinline]] ValueOutcome checked_call(const Call& call) {
  if (call.arity() != 3) return std::unexpected(std::string("text_bm25() requires 3 arguments: (node, property, query_text)"));
  const auto* variable = std::get_if<ast::Expression::Variable>(&call.args.front().kind);
  if (variable == nullptr) return std::unexpected(std::string("text_bm25(): first argument must be a node variable"));
  const std::uint32_t* node = call.row.nodes.get(variable->name);
  if (node == nullptr) return Value::null();
  const TextBm25Cache* cached = call.executor.text_cache.get();
  if (cached != nullptr && fits_node(*cached, call.executor, *node) && keys_match(*cached, call)) {
    return row_score(call.executor, *cached, *node);
  }
  return prepared_score(call, *node);
}

// The node a call is made on: the binding of its first argument, a variable; null otherwise.
const std::uint32_t* bound_node(const Call& call) {
  const auto* variable = std::get_if<ast::Expression::Variable>(&call.args.front().kind);
  return variable != nullptr ? call.row.nodes.get(variable->name) : nullptr;
}

}  // namespace

// A call site that remembers the query's cache passed every check of its arguments against
// it before, so its rows only find their node and compare its type.
ValueOutcome text_bm25_fn(const Call& call) {
  const TextBm25Cache* cached = call.executor.text_cache.get();
  if (cached == nullptr || call.callee == nullptr || call.callee->matched_serial() != cached->serial) {
    return checked_call(call);
  }
  const std::uint32_t* node = bound_node(call);
  if (node == nullptr || !fits_node(*cached, call.executor, *node)) return checked_call(call);
  return row_score(call.executor, *cached, *node);
}

ValueOutcome text_score_fn(const Call&) {
  return std::unexpected(std::string("text_score() requires set_embedder(). Call g.set_embedder(model) first."));
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::detail
