#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "veltrano/artifact/error.hpp"
#include "veltrano/artifact/sha256.hpp"

namespace veltrano::linear_model::logistic {

// Training settings an artifact carries along; no operation reads them.
struct Settings {
  float regularization = 0.0f;
  std::uint32_t max_iterations = 0;
  float tolerance = 0.0f;
  std::uint32_t solver = 0;
  std::uint32_t reserved = 0;
};

// A binary logistic-regression model: the caller computes intercept + sum of weights[i] * x[i].
struct LogisticRegression {
  std::vector<float> weights;  // one per feature, in feature order
  float intercept = 0.0f;
  std::size_t n_features = 0;
  Settings settings;

  // Verifies and loads a "VELTRANO" logistic-regression artifact. Checks, in order: the size
  // limit (TooLarge), the SHA-256 digest of all of `artifact` against `expected_digest`
  // (ChecksumMismatch), the header (Truncated, InvalidMagic, the versions, flags and kind), the
  // feature-schema digest against `expected_schema` (FeatureSchemaMismatch), and the weights
  // (InvalidPayload when the count differs from the feature count or a weight is not finite,
  // Truncated, TrailingBytes). Pure.
  [[nodiscard]] static std::expected<LogisticRegression, artifact::error::ArtifactError> from_artifact(
      std::span<const std::uint8_t> artifact, const artifact::Digest& expected_digest,
      const artifact::Digest& expected_schema);
};

// The artifact layout, little-endian.
inline constexpr char kArtifactMagic[8] = {'V', 'E', 'L', 'T', 'R', 'A', 'N', 'O'};
inline constexpr std::uint16_t kArtifactVersion = 1;
inline constexpr std::uint16_t kPayloadVersion = 1;
inline constexpr std::uint16_t kLogisticKind = 0;
inline constexpr std::size_t kArtifactSizeLimit = 1 << 20;
inline constexpr std::size_t kVersionOffset = 8;          // u16 artifact version
inline constexpr std::size_t kPayloadVersionOffset = 10;  // u16 payload version
inline constexpr std::size_t kSchemaOffset = 12;          // 32-byte feature-schema digest
inline constexpr std::size_t kFeatureCountOffset = 44;    // u32
inline constexpr std::size_t kFlagsOffset = 48;           // u16 required flags, none defined
inline constexpr std::size_t kKindOffset = 50;            // u16 model kind
inline constexpr std::size_t kSettingsOffset = 52;        // f32, u32, f32, u32
inline constexpr std::size_t kInterceptOffset = 68;       // f32
inline constexpr std::size_t kWeightCountOffset = 72;     // u32
inline constexpr std::size_t kWeightsOffset = 76;         // f32 per weight

}  // namespace veltrano::linear_model::logistic
