/*
 * Runs a feed-forward model on one input vector and turns the outcome into class probabilities or
 * a single label. try_predict_probs fits the input to the first layer's width, passes it through
 * apply_layer for each layer in order, then checks the result against the labels; try_predict
 * picks the largest entry of that result. Errors built by err travel up as std::expected values,
 * and the first one ends the prediction. Dimensions and finiteness are checked on each prediction,
 * whatever built the model.
 */
#include "tymbra/genre/genre_model.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tymbra::genre {
namespace {

// An empty span sums to 0 and so fails. The tolerance absorbs float rounding: {0.5, 0.49999}
// passes, {0.5, 0.499} does not.
bool probabilities_normalized(std::span<const float> p) {
  float sum = 0.0f;
  for (const float v : p) {
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return false;
    sum += v;
  }
  return std::fabs(sum - 1.0f) <= 1e-4f;
}

std::expected<void, error::TymbraError> softmax(std::vector<float>& z) {
  if (z.empty()) return std::unexpected(err("softmax requires at least one value"));
  float largest = z[0];
  for (const float v : z) {
    // std::max would pass over a NaN after the first value, so it has to be caught here.
    if (!std::isfinite(v)) return std::unexpected(err("softmax logits must be finite"));
    largest = std::max(largest, v);
  }
  float sum = 0.0f;
  for (float& v : z) {
    // Subtracting the largest logit keeps each exponent at or below 0, so exp cannot overflow.
    // {1000, 1000} becomes {1, 1}, sum 2, and then {0.5, 0.5}; exp(1000) itself would be infinite
    // in a float.
    v = std::exp(v - largest);
    sum += v;
  }
  if (!std::isfinite(sum) || !(sum > 0.0f)) {
    return std::unexpected(err("softmax normalization is not finite and positive"));
  }
  for (float& v : z) v /= sum;
  if (!probabilities_normalized(z)) return std::unexpected(err("softmax probabilities are not finite and normalized"));
  return {};
}

bool all_finite(std::span<const float> values) {
  for (const float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

std::expected<std::vector<float>, error::TymbraError> apply_layer(const Layer& layer, const std::vector<float>& x) {
  // The first row stands for the layer's input width; a layer without rows has width 0.
  const std::size_t in_dim = layer.weights.empty() ? 0 : layer.weights[0].size();
  if (x.size() != in_dim) {
    return std::unexpected(err(fmt::format("inference input length {} does not match layer in_dim {}", x.size(), in_dim)));
  }
  if (layer.weights.size() != layer.bias.size()) {
    return std::unexpected(err("inference layer bias/output dimensions do not match"));
  }
  bool finite = all_finite(layer.bias);
  for (const auto& row : layer.weights) finite = finite && all_finite(row);
  if (!finite) return std::unexpected(err("inference layer contains a non-finite parameter"));
  std::vector<float> z(layer.weights.size());
  for (std::size_t j = 0; j < z.size(); ++j) {
    const auto& row = layer.weights[j];
    float sum = layer.bias[j];
    // Only the first row's width was compared with x, so the minimum keeps the reads inside both
    // vectors when rows differ in length.
    const std::size_t n = std::min(x.size(), row.size());
    for (std::size_t k = 0; k < n; ++k) sum += row[k] * x[k];
    z[j] = sum;
  }
  // Finite parameters can still overflow in the sum. This has to come before the activation,
  // because ReLU would turn a negative infinity into an ordinary 0.
  if (!all_finite(z)) return std::unexpected(err("inference produced a non-finite layer output"));
  if (layer.activation == Activation::kRelu) {
    for (float& v : z) v = std::max(v, 0.0f);
  } else if (layer.activation == Activation::kSoftmax) {
    if (auto ok = softmax(z); !ok) return std::unexpected(ok.error());
  }
  if (!all_finite(z)) return std::unexpected(err("inference produced a non-finite activation"));
  return z;
}

}  // namespace

error::TymbraError err(std::string text) { return error::ModelError{std::move(text)}; }

std::optional<Activation> activation_from_str(std::string_view text) {
  if (text == "relu") return Activation::kRelu;
  if (text == "softmax") return Activation::kSoftmax;
  if (text == "identity") return Activation::kIdentity;
  return std::nullopt;
}

std::expected<std::vector<float>, error::TymbraError> GenreModel::try_predict_probs(std::span<const float> input) const {
  // Guards the indexing below, which takes the input width from the first row of the first layer.
  if (layers.empty() || layers[0].weights.empty() || layers[0].weights[0].empty()) {
    return std::unexpected(err("model has no usable inference layers"));
  }
  std::vector<float> x(layers[0].weights[0].size(), 0.0f);
  for (std::size_t k = 0; k < std::min(input.size(), x.size()); ++k) {
    // With a width of 4, the input {0.5, NaN} becomes {0.5, 0, 0, 0}.
    x[k] = std::isfinite(input[k]) ? input[k] : 0.0f;
  }
  for (const auto& layer : layers) {
    auto next = apply_layer(layer, x);
    if (!next) return std::unexpected(next.error());
    x = std::move(*next);
  }
  if (x.size() != labels.size()) return std::unexpected(err("model probability/label dimensions do not match"));
  // The last layer need not be a softmax: an identity layer giving {0.7, 0.3} passes, one giving
  // {2, -1} fails.
  if (!probabilities_normalized(x)) return std::unexpected(err("model probabilities are not finite and normalized"));
  return x;
}

std::expected<std::pair<std::string, float>, error::TymbraError> GenreModel::try_predict(
    std::span<const float> input) const {
  auto probs = try_predict_probs(input);
  if (!probs) return std::unexpected(probs.error());
  if (probs->empty()) return std::unexpected(err("model produced no class probabilities"));
  std::size_t winner = 0;
  for (std::size_t i = 1; i < probs->size(); ++i) {
    // The strict comparison keeps the earlier index on a tie: {0.4, 0.4, 0.2} gives 0.
    if ((*probs)[i] > (*probs)[winner]) winner = i;
  }
  std::string label = winner < labels.size() ? labels[winner] : "unknown";
  return std::pair{std::move(label), (*probs)[winner]};
}

}  // namespace tymbra::genre
