#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "tymbra/error/tymbra_error.hpp"
#include "tymbra/genre/genre_model.hpp"

namespace tymbra::vocal_model {

// The identifier the built-in vocalness model carries; records made with another are stale.
inline constexpr std::string_view VOCALNESS_MODEL_ID = "tymbra-vocalness-v2";
// The built-in vocalness network as a JSON model text (two classes over the 48-value embedding).
extern const std::string_view VOCALNESS_MODEL_JSON;

// Estimates the probability that a track holds singing from its similarity embedding: a
// two-class dense network, one of whose labels is "vocal". Immutable once built; share it as
// std::shared_ptr<const VocalnessModel>; predictions keep no state.
class VocalnessModel {
 public:
  // Builds and checks a model text: build_model's errors unchanged, and "vocalness model: ..."
  // for a missing or blank id, a label count other than two, or no label "vocal" (any case).
  [[nodiscard]] static std::expected<VocalnessModel, error::TymbraError> from_json(std::string_view text);

  // The probability of "vocal" for `embedding`, in [0, 1]; ModelError when the forward pass fails.
  [[nodiscard]] std::expected<float, error::TymbraError> try_predict_vocalness(std::span<const float> embedding) const;
  // The same for 48 embedding values, 0 whenever the prediction fails.
  float predict_vocalness(std::span<const float> embedding) const;

  const genre::GenreModel& network() const { return network_; }
  std::size_t vocal_index() const { return vocal_index_; }

 private:
  VocalnessModel(genre::GenreModel network, std::size_t vocal_index)
      : network_(std::move(network)), vocal_index_(vocal_index) {}

  genre::GenreModel network_;
  std::size_t vocal_index_;
};

}  // namespace tymbra::vocal_model
