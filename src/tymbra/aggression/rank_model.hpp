#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tymbra/aggression/model_features.hpp"
#include "veltrano/artifact/sha256.hpp"
#include "veltrano/linear_model/logistic.hpp"

namespace tymbra::aggression {

// One node of a regression tree; node 0 is the root, children always have larger indices.
struct RankNode {
  float threshold = 0.0f;
  float value = 0.0f;  // the leaf output
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  std::uint8_t feature = 255;  // 255 in a leaf
  bool leaf = true;
};

// The decoded aggression ranking model: a calibrated logistic part blended with 16 trees.
struct RankModel {
  veltrano::linear_model::logistic::LogisticRegression linear;
  std::array<float, kModelFeatureCount> centers{};
  float logit_scale = 1.0f;
  float logit_offset = 0.0f;
  float tree_base = 0.0f;
  float linear_weight = 0.2f;
  float tree_weight = 0.8f;
  float prior_weight = 0.0f;
  std::vector<std::vector<RankNode>> trees;
};

// A read position over a rank blob. A failed read does not move the position.
class Cursor {
 public:
  Cursor(std::span<const std::uint8_t> bytes, std::size_t position) : bytes_(bytes), pos_(position) {}
  // Little-endian reads; "truncated rank artifact" past the end, "non-finite rank artifact value".
  [[nodiscard]] std::expected<float, std::string> f32();
  [[nodiscard]] std::expected<std::uint16_t, std::string> u16();
  [[nodiscard]] std::expected<std::uint8_t, std::string> u8();
  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

// The blob and artifact bytes a ranking model is decoded from, with their expected digests.
struct RankModelSource {
  std::span<const std::uint8_t> blob;
  veltrano::artifact::Digest blob_digest;
  std::span<const std::uint8_t> linear_artifact;
  veltrano::artifact::Digest linear_digest;
};

// Decodes a "TMBAGGR2" blob and its linear artifact; the failure is a message text such as
// "rank artifact checksum mismatch" or the artifact error's text.
[[nodiscard]] std::expected<RankModel, std::string> decode_rank_blob(const RankModelSource& source);
// Decodes the built-in model.
[[nodiscard]] std::expected<RankModel, std::string> decode_rank_model();

// A once-decoded model: the first get() runs the decoder, concurrent callers wait for it, and
// its outcome, success or failure, is returned by every later call. Thread-safe.
class RankModelSlot {
 public:
  explicit RankModelSlot(std::function<std::expected<RankModel, std::string>()> decoder)
      : decoder_(std::move(decoder)) {}
  const std::expected<RankModel, std::string>& get();

 private:
  std::function<std::expected<RankModel, std::string>()> decoder_;
  std::once_flag once_;
  std::expected<RankModel, std::string> outcome_ = std::unexpected(std::string());
};

// The process-wide slot of the built-in model.
RankModelSlot& RANK_MODEL();

}  // namespace tymbra::aggression
