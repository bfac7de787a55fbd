/*
 * Turns the bytes of a model artifact into a logistic-regression model, or into the first reason
 * to refuse it. The size and digest of the whole input are checked before any field is read, then
 * the header, the schema digest and the weights. The header check also establishes the minimum
 * length that the later reads at fixed offsets rely on, so it must stay ahead of them.
 */
#include "veltrano/linear_model/logistic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace veltrano::linear_model::logistic {
namespace {

using artifact::error::ArtifactError;
namespace err = artifact::error;

// Builds the value byte by byte, so neither host byte order nor alignment matters: bytes 01 02
// read as 0x0201 = 513. It does not check the range; callers must ensure that offset + sizeof(T)
// lies within `bytes`.
template <class T>
T read_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(value));
  } else {
    return static_cast<T>(value);
  }
}

std::expected<void, ArtifactError> check_header(std::span<const std::uint8_t> bytes) {
  // Comes first because the fixed fields all end by byte 76, where the weights begin.
  if (bytes.size() < kWeightsOffset) return std::unexpected(err::Truncated{});
  if (std::memcmp(bytes.data(), kArtifactMagic, sizeof kArtifactMagic) != 0) {
    return std::unexpected(err::InvalidMagic{});
  }
  if (auto v = read_le<std::uint16_t>(bytes, kVersionOffset); v != kArtifactVersion) {
    return std::unexpected(err::UnsupportedArtifactVersion{v});
  }
  if (auto v = read_le<std::uint16_t>(bytes, kPayloadVersionOffset); v != kPayloadVersion) {
    return std::unexpected(err::UnsupportedPayloadVersion{v});
  }
  if (auto flags = read_le<std::uint16_t>(bytes, kFlagsOffset); flags != 0) {
    return std::unexpected(err::UnsupportedFlags{flags});
  }
  if (auto kind = read_le<std::uint16_t>(bytes, kKindOffset); kind != kLogisticKind) {
    return std::unexpected(err::UnsupportedKind{kind});
  }
  return {};
}

std::expected<std::vector<float>, ArtifactError> read_weights(std::span<const std::uint8_t> bytes) {
  const auto n_features = read_le<std::uint32_t>(bytes, kFeatureCountOffset);
  const auto count = read_le<std::uint32_t>(bytes, kWeightCountOffset);
  if (count != n_features) return std::unexpected(err::InvalidPayload{});
  // The count is widened before multiplying, so the product is not computed in 32 bits. Three
  // weights end at 76 + 12 = 88: 87 bytes are Truncated, 89 are TrailingBytes.
  const std::size_t end = kWeightsOffset + std::size_t{count} * sizeof(float);
  if (bytes.size() < end) return std::unexpected(err::Truncated{});
  if (bytes.size() > end) return std::unexpected(err::TrailingBytes{});
  // Allocated only once the input is known to hold exactly this many weights, so a wrong count
  // cannot request a huge buffer.
  std::vector<float> weights(count);
  for (std::size_t i = 0; i < count; ++i) {
    weights[i] = read_le<float>(bytes, kWeightsOffset + i * sizeof(float));
    if (!std::isfinite(weights[i])) return std::unexpected(err::InvalidPayload{});
  }
  return weights;
}

}  // namespace

std::expected<LogisticRegression, ArtifactError> LogisticRegression::from_artifact(
    std::span<const std::uint8_t> artifact, const artifact::Digest& expected_digest,
    const artifact::Digest& expected_schema) {
  // Bounds the hashing work; an input of exactly the limit still passes.
  if (artifact.size() > kArtifactSizeLimit) return std::unexpected(err::TooLarge{artifact.size(), kArtifactSizeLimit});
  // A damaged or shortened file within the limit normally ends here, so the later errors describe
  // inputs whose digest matched.
  if (artifact::sha256(artifact) != expected_digest) return std::unexpected(err::ChecksumMismatch{});
  if (auto header = check_header(artifact); !header) return std::unexpected(header.error());
  if (!std::equal(expected_schema.begin(), expected_schema.end(), artifact.begin() + kSchemaOffset)) {
    return std::unexpected(err::FeatureSchemaMismatch{});
  }
  auto weights = read_weights(artifact);
  if (!weights) return std::unexpected(weights.error());
  const float intercept = read_le<float>(artifact, kInterceptOffset);
  if (!std::isfinite(intercept)) return std::unexpected(err::InvalidPayload{});
  LogisticRegression model;
  // Must be read before the next line moves the vector away.
  model.n_features = weights->size();
  model.weights = std::move(*weights);
  model.intercept = intercept;
  model.settings = Settings{read_le<float>(artifact, kSettingsOffset), read_le<std::uint32_t>(artifact, kSettingsOffset + 4),
                            read_le<float>(artifact, kSettingsOffset + 8),
                            read_le<std::uint32_t>(artifact, kSettingsOffset + 12),
                            read_le<std::uint32_t>(artifact, kFlagsOffset)};
  return model;
}

}  // namespace veltrano::linear_model::logistic
