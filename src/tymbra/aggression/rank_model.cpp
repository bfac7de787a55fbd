/*
 * Decodes a ranking model from a binary blob and a separate linear artifact, and keeps the
 * built-in one for the whole process. The blob's digest is compared before anything is parsed; a
 * cursor then moves through transforms, feature centres and trees in order and must stop exactly
 * at the end. The linear part is loaded last, with the schema digest stored in the blob. The first
 * failure ends decoding and travels up as message text, so callers never receive a half-filled
 * model.
 */
#include "tymbra/aggression/rank_model.hpp"

#include <bit>
#include <cmath>

#include "tymbra/aggression/builtin_rank_model.hpp"

namespace tymbra::aggression {
namespace {

using Failure = std::unexpected<std::string>;

constexpr std::size_t kSchemaOffset = 24;
constexpr std::size_t kTransformsOffset = 68;
constexpr std::size_t kTreeCount = 16;
constexpr std::uint16_t kMaxTreeNodes = 31;
// The fixed transform constant: exactly the single-precision value nearest to 0.07.
constexpr float kTransformConstant = 0.07f;

std::expected<RankNode, std::string> read_node(Cursor& cursor) {
  RankNode node;
  auto feature = cursor.u8();
  if (!feature) return Failure(feature.error());
  auto flag = cursor.u8();
  if (!flag) return Failure(flag.error());
  if (*flag > 1) return Failure("invalid rank node flag");
  auto left = cursor.u16();
  if (!left) return Failure(left.error());
  auto right = cursor.u16();
  if (!right) return Failure(right.error());
  auto threshold = cursor.f32();
  if (!threshold) return Failure(threshold.error());
  auto value = cursor.f32();
  if (!value) return Failure(value.error());
  // A node is stored as feature, flag, left, right, threshold, value, 14 bytes in all, while the
  // struct is initialised in its own member order.
  return RankNode{*threshold, *value, *left, *right, *feature, *flag == 1};
}

// Lets the scorer walk a tree without bounds checks: branch features index the 39 inputs, and
// children lie after their parent and inside the tree, so a walk only moves forward and must end.
// The last node cannot be a branch, as its children would need an index above n - 1 and below n.
std::expected<void, std::string> check_tree(const std::vector<RankNode>& tree) {
  const std::size_t n = tree.size();
  for (std::size_t j = 0; j < n; ++j) {
    const RankNode& node = tree[j];
    if (!node.leaf) {
      if (node.feature >= kModelFeatureCount || j >= node.left || j >= node.right || node.left >= n ||
          node.right >= n) {
        return Failure("invalid rank branch");
      }
    } else if (node.feature != 255) {
      return Failure("invalid rank leaf");
    }
  }
  return {};
}

std::expected<std::vector<RankNode>, std::string> read_tree(Cursor& cursor) {
  auto count = cursor.u16();
  if (!count) return Failure(count.error());
  if (*count < 1 || *count > kMaxTreeNodes) return Failure("invalid rank tree size");
  std::vector<RankNode> tree;
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto node = read_node(cursor);
    if (!node) return Failure(node.error());
    tree.push_back(*node);
  }
  if (auto ok = check_tree(tree); !ok) return Failure(ok.error());
  return tree;
}

std::expected<void, std::string> read_transforms(Cursor& cursor, RankModel& model) {
  float values[4];
  for (float& v : values) {
    auto read = cursor.f32();
    if (!read) return Failure(read.error());
    v = *read;
  }
  model.logit_scale = values[0];
  model.logit_offset = values[1];
  model.prior_weight = values[3];
  // The third value is only compared with the expected constant, not stored. Rejected values are
  // already in the model by now, but the failure makes decode_rank_blob discard it.
  if (!(values[0] > 0.0f) || values[2] != kTransformConstant || !(values[3] >= 0.0f && values[3] <= 0.25f)) {
    return Failure("invalid rank artifact transforms");
  }
  return {};
}

std::expected<void, std::string> read_body(Cursor& cursor, RankModel& model) {
  if (auto ok = read_transforms(cursor, model); !ok) return ok;
  for (float& center : model.centers) {
    auto read = cursor.f32();
    if (!read) return Failure(read.error());
    center = *read;
  }
  for (std::size_t t = 0; t < kTreeCount; ++t) {
    auto tree = read_tree(cursor);
    if (!tree) return Failure(tree.error());
    model.trees.push_back(std::move(*tree));
  }
  return {};
}

}  // namespace

std::expected<float, std::string> Cursor::f32() {
  // The position is tested first because a cursor may start past the end of a short blob, where
  // the unsigned subtraction would wrap to a huge size.
  if (pos_ > bytes_.size() || bytes_.size() - pos_ < 4) return Failure("truncated rank artifact");
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{bytes_[pos_ + i]} << (8 * i);
  const float value = std::bit_cast<float>(bits);
  if (!std::isfinite(value)) return Failure("non-finite rank artifact value");
  pos_ += 4;
  return value;
}

std::expected<std::uint16_t, std::string> Cursor::u16() {
  if (pos_ > bytes_.size() || bytes_.size() - pos_ < 2) return Failure("truncated rank artifact");
  const auto value = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
  pos_ += 2;
  return value;
}

std::expected<std::uint8_t, std::string> Cursor::u8() {
  if (pos_ >= bytes_.size()) return Failure("truncated rank artifact");
  return bytes_[pos_++];
}

std::expected<RankModel, std::string> decode_rank_blob(const RankModelSource& source) {
  if (veltrano::artifact::sha256(source.blob) != source.blob_digest) return Failure("rank artifact checksum mismatch");
  RankModel model;
  Cursor cursor(source.blob, kTransformsOffset);
  if (auto body = read_body(cursor, model); !body) return Failure(body.error());
  if (cursor.position() != source.blob.size()) return Failure("rank artifact trailing bytes");
  veltrano::artifact::Digest schema{};
  // The body was read from offset 68 onwards, so the blob is known to be long enough for this
  // copy.
  std::copy_n(source.blob.begin() + kSchemaOffset, schema.size(), schema.begin());
  auto linear = veltrano::linear_model::logistic::LogisticRegression::from_artifact(source.linear_artifact,
                                                                                    source.linear_digest, schema);
  if (!linear) return Failure(linear.error().message());
  if (linear->n_features != kModelFeatureCount) return Failure("rank linear width mismatch");
  model.linear = std::move(*linear);
  // These three are set in code, not read from the blob. The two weights add up to 1, so blending
  // two values in [0, 1] stays in that range.
  model.tree_base = 0.0f;
  model.linear_weight = 0.2f;
  model.tree_weight = 0.8f;
  return model;
}

std::expected<RankModel, std::string> decode_rank_model() {
  return decode_rank_blob(RankModelSource{builtin::kRankBlob, builtin::kRankBlobDigest, builtin::kLinearArtifact,
                                          builtin::kLinearArtifactDigest});
}

const std::expected<RankModel, std::string>& RankModelSlot::get() {
  // A decoder that returns a failure still completes the call and is not run again; one that
  // throws leaves the flag unset, so the next caller retries.
  std::call_once(once_, [this] { outcome_ = decoder_(); });
  return outcome_;
}

RankModelSlot& RANK_MODEL() {
  static RankModelSlot slot(decode_rank_model);
  return slot;
}

}  // namespace tymbra::aggression
