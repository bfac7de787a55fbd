/*
 * Turns the optional trailing arguments of a vector_score call into options, and words the errors
 * for bad arguments and for a missing embedding. parse decides by argument count and kind which
 * argument is the metric and which the options map, then leaves the checking to metric and exact,
 * whose errors it passes on unchanged. The functions keep no state, so they can be called in any
 * order.
 */
#include "ombrel/graph/languages/cypher/executor/retrieval/vector_options.hpp"

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor {

using datatypes::Kind;
using datatypes::Value;

namespace vector_options {

std::expected<VectorScoreOptions, std::string> parse(std::span<const Value> trailing) {
  constexpr std::string_view kUsage = "vector_score(): expected (node, property, query [, metric] [, options])";
  VectorScoreOptions options;
  if (trailing.empty()) return options;
  if (trailing.size() > 2) return std::unexpected(std::string(kUsage));
  const Value& first = trailing[0];
  // A map counts as options only when it stands alone. As the first of two arguments it falls
  // through to the text check below and gets the usage error.
  if (trailing.size() == 1 && first.is(Kind::Map)) {
    auto exact_flag = exact(first);
    if (!exact_flag) return std::unexpected(std::move(exact_flag.error()));
    options.exact = *exact_flag;
    return options;
  }
  if (!first.is(Kind::String)) {
    if (trailing.size() == 2) return std::unexpected(std::string(kUsage));
    // This sets cosine explicitly, which differs from leaving the metric empty: a lone 5 gives
    // cosine, while no argument at all keeps the store's own metric.
    options.metric = algorithms::DistanceMetric::Cosine;
    return options;
  }
  auto named = metric(first.as_string());
  if (!named) return std::unexpected(std::move(named.error()));
  options.metric = *named;
  // The second argument's kind is not tested here, because exact rejects anything but a map. For
  // example, 'cosine' with {exact: true} gives the cosine metric and exact true.
  if (trailing.size() == 2) {
    auto exact_flag = exact(trailing[1]);
    if (!exact_flag) return std::unexpected(std::move(exact_flag.error()));
    options.exact = *exact_flag;
  }
  return options;
}

std::expected<algorithms::DistanceMetric, std::string> metric(std::string_view name) {
  if (const auto found = algorithms::from_name(name)) return *found;
  return std::unexpected(fmt::format(
      "vector_score(): unknown metric '{}'. Use 'cosine', 'dot_product', 'euclidean', or 'poincare'.", name));
}

std::expected<bool, std::string> exact(const Value& options) {
  if (!options.is(Kind::Map)) {
    return std::unexpected(std::string("vector_score(): options must be a map containing an optional boolean 'exact'"));
  }
  bool flag = false;
  // Every entry is checked, so {exact: true, k: 5} fails on 'k' whichever entry comes first, and
  // an empty map leaves the flag false.
  for (const auto& [key, value] : options.as_map()) {
    if (key != "exact") return std::unexpected(fmt::format("vector_score(): unknown options key '{}'; use 'exact'", key));
    if (!value.is(Kind::Boolean)) return std::unexpected(std::string("vector_score(): options 'exact' must be a boolean"));
    flag = value.as_boolean();
  }
  return flag;
}

}  // namespace vector_options

std::string missing_embedding_error(const dir_graph::DirGraph& graph, std::string_view node_type,
                                    std::string_view property) {
  std::string base = fmt::format("vector_score(): no embedding '{}' found for node type '{}'", property, node_type);
  const std::string emb = fmt::format("{}_emb", property);
  // The hint appears only if the suffixed store exists: for property 'title' it looks up
  // 'title_emb' on the same node type, and without that store the plain message is returned.
  if (graph.embedding_store(node_type, emb) == nullptr) return base;
  return fmt::format(
      "{}. Did you mean '{}'? vector_score() takes the embedding store name; text_score(n, '{}', <query text>) takes "
      "the text column.",
      base, emb, property);
}

}  // namespace ombrel::graph::languages::cypher::executor
