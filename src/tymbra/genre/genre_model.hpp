#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::genre {

// A ModelError carrying `text`.
error::TymbraError err(std::string text);

enum class Activation : std::uint8_t { kRelu, kSoftmax, kIdentity };

// "relu", "softmax" or "identity" (case-sensitive); nothing for any other text.
std::optional<Activation> activation_from_str(std::string_view text);

// One dense layer: out = activation(bias + weights * in).
struct Layer {
  std::vector<std::vector<float>> weights;  // out_dim rows of in_dim values
  std::vector<float> bias;                  // out_dim values
  Activation activation = Activation::kIdentity;
};

// A feed-forward classifier over a track's similarity embedding, ending in a softmax over
// `labels`. Immutable once built; share it as std::shared_ptr<const GenreModel>. Predictions
// keep no state, so any number of threads may predict at once.
struct GenreModel {
  std::vector<Layer> layers;
  std::vector<std::string> labels;
  std::optional<std::string> id;
  std::uint32_t embedding_version = 0;

  // One probability per label. Inputs past the first layer's width are cut, missing ones are 0
  // and non-finite ones count as 0. Fails with ModelError when a layer or its output is unusable.
  [[nodiscard]] std::expected<std::vector<float>, error::TymbraError> try_predict_probs(
      std::span<const float> input) const;
  // The most probable label (lowest index among equals) and its probability.
  [[nodiscard]] std::expected<std::pair<std::string, float>, error::TymbraError> try_predict(
      std::span<const float> input) const;
};

// Parses and strictly validates a JSON model text; fails with ModelError naming the first fault.
[[nodiscard]] std::expected<GenreModel, error::TymbraError> build_model(std::string_view text);

}  // namespace tymbra::genre
