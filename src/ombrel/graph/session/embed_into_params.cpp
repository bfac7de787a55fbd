/*
 * Embeds the texts of rewritten text_score() calls in one batch and stores each vector as a query
 * parameter. The steps run in order: check for a model, make it ready, embed, release, check the
 * count, then fill the parameters. Each failure returns early as an execution error, before any
 * parameter is set.
 */
#include "ombrel/graph/session/embed_into_params.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/algorithms/embedder.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::OmError;
using datatypes::Value;

constexpr std::string_view kNoEmbedder =
    "text_score() requires a registered embedding model. Call g.set_embedder(model) first (Python) or pass an "
    "embedder via ExecuteOptions::embedder (library callers: set the embedder field of ExecuteOptions to a shared "
    "algorithms::Embedder)";

std::unexpected<OmError> execution_error(std::string message) {
  return std::unexpected(OmError{OmError::CypherExecution{std::move(message), std::nullopt}});
}

// The model's vectors for `texts`, released after it answered.
std::expected<std::vector<std::vector<float>>, std::string> embed_then_release(algorithms::Embedder& model,
                                                                               std::span<const std::string> texts) {
  // The destructor releases the model after the result of embed is made, and also if embed throws.
  // A model that failed ready() never gets here and is not released.
  struct Release {
    algorithms::Embedder& model;
    ~Release() { model.release(); }
  } release{model};
  return model.embed(texts);
}

Value float_list(const std::vector<float>& vector) {
  std::vector<Value> items;
  items.reserve(vector.size());
  // Widening a float to double is exact, so no precision is lost.
  for (const float element : vector) items.push_back(Value::float64(static_cast<double>(element)));
  return Value::list(std::move(items));
}

}  // namespace

std::expected<QueryParams, OmError> embed_into_params(
    const ExecuteOptions& options, std::span<const languages::cypher::planner::TextScoreRewrite> entries) {
  if (options.embedder == nullptr) return execution_error(std::string(kNoEmbedder));
  algorithms::Embedder& model = *options.embedder;
  if (auto ready = model.ready(); !ready) return execution_error(std::move(ready.error()));
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  // Keeps the order of `entries`, so vector i belongs to entry i.
  for (const auto& entry : entries) texts.push_back(entry.text);
  auto vectors = embed_then_release(model, texts);
  if (!vectors) return execution_error(std::move(vectors.error()));
  // The loop below indexes `vectors` by entry, so a short answer would read past its end.
  if (vectors->size() != texts.size()) {
    return execution_error(
        fmt::format("text_score: model.embed() returned {} vectors for {} texts", vectors->size(), texts.size()));
  }
  QueryParams params = options.params.get();
  // If two entries share a name, the later one wins.
  for (std::size_t i = 0; i < entries.size(); ++i) params.insert_or_assign(entries[i].name, float_list((*vectors)[i]));
  return params;
}

}  // namespace ombrel::graph::session
