// The vector_score(...) threshold filter of WHERE: the query vector parsed and its scorer built
// once, then each row's node scored against its type's embedding store.
#include <fmt/format.h>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/vector_options.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/pushdown_filters.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::languages::cypher::executor::where_clause {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;
using Pred = ast::Predicate;
using ast::ComparisonOp;

// Narrows to float, so large integers may be rounded: Int64 16777217 becomes 16777216. Any other
// kind, Null included, gives nothing, and one such element makes constant_query refuse the whole
// list.
std::optional<float> component(const Value& value) {
  if (value.is(Kind::Float64)) return static_cast<float>(value.as_float64());
  if (value.is(Kind::Int64)) return static_cast<float>(value.as_int64());
  return std::nullopt;
}

// A text list of numbers, a list literal of Int64 and Float64 literals, or its folded List.
std::optional<std::vector<float>> constant_query(const Expr& expr) {
  std::vector<float> query;
  // Each item must itself be a literal by now. A property or variable among the items means the
  // query may change with the row, so no vector can be fixed ahead.
  if (const auto* list = std::get_if<Expr::ListLiteral>(&expr.kind)) {
    for (const Expr& item : list->items) {
      const auto* literal = std::get_if<Expr::Literal>(&item.kind);
      const auto number = literal == nullptr ? std::nullopt : component(literal->value);
      if (!number) return std::nullopt;
      query.push_back(*number);
    }
    // The length is not judged here, since the dimension to match belongs to a store that is known
    // only once judge has a row's node.
    return query;
  }
  const auto* literal = std::get_if<Expr::Literal>(&expr.kind);
  if (literal == nullptr) return std::nullopt;
  if (literal->value.is(Kind::String)) {
    auto parsed = parse_json_float_list(literal->value.as_string());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  if (!literal->value.is(Kind::List)) return std::nullopt;
  for (const Value& item : literal->value.as_list()) {
    const auto number = component(item);
    if (!number) return std::nullopt;
    query.push_back(*number);
  }
  return query;
}

// The metric the trailing arguments name, evaluated against an empty row: none (the store's)
// when they name none; nothing at all when they cannot be read.
std::optional<std::optional<algorithms::DistanceMetric>> requested_metric(const CypherExecutor& executor,
                                                                          std::span<const Expr> trailing) {
  std::vector<Value> values;
  for (const Expr& arg : trailing) {
    auto value = executor.evaluate_expression(arg, ResultRow{});
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  const auto options = vector_options::parse(values);
  if (!options) return std::nullopt;
  // The two levels mean different things to the caller: an empty outer value stops the extraction,
  // while an empty inner one lets it go on and leaves the metric to each store.
  return options->metric;
}

// Accepts the call on either side of the comparison. For `0.8 <= vector_score(n, 'e', q)` the left
// side is no call, so the second attempt swaps the operands and passes `less` (true) as
// greater_than with inclusive true, which reads as score >= 0.8.
std::optional<VectorScoreFilterSpec> vector_score_leaf(const CypherExecutor& executor, const Pred& leaf) {
  const auto* comparison = std::get_if<Pred::Comparison>(&leaf.kind);
  if (comparison == nullptr) return std::nullopt;
  const ComparisonOp op = comparison->op;
  const bool greater = op == ComparisonOp::GreaterThan || op == ComparisonOp::GreaterThanEq;
  const bool less = op == ComparisonOp::LessThan || op == ComparisonOp::LessThanEq;
  // Equality and the other operators set no one-sided threshold, so they are not taken.
  if (!greater && !less) return std::nullopt;
  const bool inclusive = op == ComparisonOp::LessThanEq || op == ComparisonOp::GreaterThanEq;
  if (auto spec = extract_vector_score_spec(executor, comparison->left, comparison->right, greater, inclusive)) {
    return spec;
  }
  return extract_vector_score_spec(executor, comparison->right, comparison->left, less, inclusive);
}

// What becomes of one row; a failure ends the pass.
enum class Verdict { kKeep, kDrop };

// Type, store and dimension are looked up for each row, because the variable may bind nodes of
// different types. An unbound variable, an untyped node or a node with no embedding drops the row;
// a type with no store for the property, a wrong dimension or an unknown metric name is a failure.
Outcome<Verdict> judge(const CypherExecutor& executor, const ResultRow& row, const VectorScoreFilterSpec& spec) {
  const dir_graph::DirGraph& graph = executor.graph;
  const std::uint32_t* node = row.nodes.get(spec.variable);
  if (node == nullptr) return Verdict::kDrop;
  const auto type_key = graph.backend.node_type_of(*node);
  if (!type_key) return Verdict::kDrop;
  const std::string type(graph.interner.try_resolve(*type_key).value_or(""));
  const schema::EmbeddingStore* store = graph.embedding_store(type, spec.property);
  if (store == nullptr) return std::unexpected(missing_embedding_error(graph, type, spec.property));
  // Must come before scoring, which pairs the query with the stored values: a query of 3 numbers
  // against a store of dimension 4 stops here.
  if (store->dimension() != spec.query.size()) {
    return std::unexpected(fmt::format("vector_score(): query vector dimension {} does not match embedding dimension {}",
                                       spec.query.size(), store->dimension()));
  }
  const auto embedding = store->get_embedding_with_norm(*node);
  if (!embedding) return Verdict::kDrop;
  std::optional<algorithms::Scorer> stored_scorer;
  // With no metric in the call, the scorer is built here from the store's own metric, or cosine
  // when it records none. spec.scorer is not used then, as it may have been built for another
  // metric.
  if (!spec.metric) {
    const std::string stored = store->metric().value_or("cosine");
    const auto metric = algorithms::from_name(stored);
    if (!metric) return std::unexpected(fmt::format("vector_score(): unknown stored metric '{}'", stored));
    stored_scorer.emplace(*metric, spec.query);
  }
  const algorithms::Scorer& scorer = stored_scorer ? *stored_scorer : spec.scorer;
  const double score = scorer.score(spec.query, embedding->values, embedding->norm);
  // With threshold 0.8 and `>=`, a score of exactly 0.8 fails the strict test and is kept by the
  // equality below. A NaN score fails all three comparisons, so its row is dropped.
  const bool passes = spec.greater_than ? score > spec.threshold : score < spec.threshold;
  return passes || (spec.inclusive && score == spec.threshold) ? Verdict::kKeep : Verdict::kDrop;
}

}  // namespace

// Gives nothing, and no error, for a call it cannot turn into a fixed filter. The threshold, the
// property name and the query vector must all be constants, and the first argument a plain
// variable.
std::optional<VectorScoreFilterSpec> extract_vector_score_spec(const CypherExecutor& executor,
                                                               const ast::Expression& call,
                                                               const ast::Expression& threshold, bool greater_than,
                                                               bool inclusive) {
  const auto* function = std::get_if<Expr::FunctionCall>(&call.kind);
  if (function == nullptr || function->name != "vector_score") return std::nullopt;
  const std::span<const Expr> args = function->args;
  // Three arguments are required: variable, property and query. Up to two more may follow and are
  // read by requested_metric.
  if (args.size() < 3 || args.size() > 5) return std::nullopt;
  const auto limit = number_constant(threshold);
  const auto* variable = std::get_if<Expr::Variable>(&args[0].kind);
  const auto* property = std::get_if<Expr::Literal>(&args[1].kind);
  if (!limit || variable == nullptr || property == nullptr || !property->value.is(Kind::String)) return std::nullopt;
  auto query = constant_query(args[2]);
  // The key is only tested for existence and then discarded: arguments that VectorScoreCache
  // cannot key are refused as well.
  if (!query || !VectorScoreCache::key_for(args)) return std::nullopt;
  const auto metric = requested_metric(executor, args.subspan(3));
  if (!metric) return std::nullopt;
  // Built while `query` still holds its numbers, since the initializer below moves them into the
  // spec. Cosine only fills the place when no metric was named; `.metric` stays empty in that
  // case, which tells judge to ask the store.
  algorithms::Scorer scorer(metric->value_or(algorithms::DistanceMetric::Cosine), *query);
  return VectorScoreFilterSpec{.variable = variable->name,
                               .property = std::string(property->value.as_string()),
                               .query = std::move(*query),
                               .scorer = scorer,
                               .threshold = *limit,
                               .greater_than = greater_than,
                               .inclusive = inclusive,
                               .metric = *metric,
                               .residual = nullptr};
}

// Looks at the whole predicate or at the left side of its topmost And, no deeper. For
// `vector_score(...) > 0.8 AND n.age > 3` the spec takes the score test and `residual` points at
// the age test. That pointer borrows from `folded`, which must outlive the spec; a null residual
// means nothing is left to test.
std::optional<VectorScoreFilterSpec> try_extract_vector_score_filter(const CypherExecutor& executor,
                                                                     const ast::Predicate& folded) {
  const auto* conjunction = std::get_if<Pred::And>(&folded.kind);
  if (conjunction == nullptr) return vector_score_leaf(executor, folded);
  auto spec = vector_score_leaf(executor, *conjunction->left);
  if (spec) spec->residual = &*conjunction->right;
  return spec;
}

// `error` must be empty on entry, or each row is erased unjudged. When it is set on return, the
// rows left are only those kept before the failure and are no result.
void retain_vector_score_rows(const CypherExecutor& executor, std::vector<ResultRow>& rows,
                              const VectorScoreFilterSpec& spec, std::optional<std::string>& error) {
  std::erase_if(rows, [&](const ResultRow& row) {
    // std::erase_if cannot be stopped midway, so after the first failure the remaining rows are
    // erased without being judged, and the first message is the one that stays.
    if (error) return true;
    auto verdict = judge(executor, row, spec);
    if (!verdict) {
      error = std::move(verdict.error());
      return true;
    }
    return *verdict == Verdict::kDrop;
  });
}

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
