/*
 * Checks that a logistic regression model is loaded from a binary artifact and that damaged or
 * unsuitable artifacts are refused with the right error. A helper writes a well-formed artifact
 * field by field at the loader's own offsets, and the tests then change a copy. The order of the
 * loader's checks matters: the digest is compared before the contents are read, so a test of a
 * later check must supply a digest that fits the changed bytes.
 */
#include "veltrano/linear_model/logistic.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace veltrano::linear_model::logistic {
namespace {

using artifact::Digest;

// Stores the low byte first, so 4 becomes 04 00. The vector must already reach past `at + 1`;
// nothing is appended.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xff;
  b[at + 1] = v >> 8;
}
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
}
// Copies the float's bit pattern, so NaN and infinity reach the file unchanged.
void put_f32(std::vector<std::uint8_t>& b, std::size_t at, float v) { put_u32(b, at, std::bit_cast<std::uint32_t>(v)); }

Digest schema() {
  Digest d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return d;
}

// An artifact laid out as the loader expects, with `n` weights 0.5, 1.5, 2.5, ...
std::vector<std::uint8_t> artifact_bytes(std::uint32_t n = 39) {
  // Fields not written below, such as flags and kind, stay 0. With 39 weights the size is 76 + 4 *
  // 39 = 232 bytes.
  std::vector<std::uint8_t> b(kWeightsOffset + 4 * n, 0);
  std::copy(std::begin(kArtifactMagic), std::end(kArtifactMagic), b.begin());
  put_u16(b, kVersionOffset, 1);
  put_u16(b, kPayloadVersionOffset, 1);
  const auto s = schema();
  std::copy(s.begin(), s.end(), b.begin() + kSchemaOffset);
  put_u32(b, kFeatureCountOffset, n);
  put_f32(b, kSettingsOffset, 0.1f);
  put_u32(b, kSettingsOffset + 4, 100);
  put_f32(b, kSettingsOffset + 8, 1e-6f);
  put_u32(b, kSettingsOffset + 12, 4);
  put_f32(b, kInterceptOffset, 0.0f);
  put_u32(b, kWeightCountOffset, n);
  // Values ending in .5 are exact in a float, so the tests can compare weights with ==; the last
  // of 39 is 38.5.
  for (std::uint32_t i = 0; i < n; ++i) put_f32(b, kWeightsOffset + 4 * i, 0.5f + i);
  return b;
}

auto load(const std::vector<std::uint8_t>& bytes) {
  // The digest is taken from the bytes as given, so even an edited artifact passes the checksum
  // and reaches the later checks.
  return LogisticRegression::from_artifact(bytes, artifact::sha256(bytes), schema());
}

TEST(LogisticRegression, LoadsWeightsAndSettings) {
  const auto bytes = artifact_bytes();
  ASSERT_EQ(bytes.size(), 232u);
  auto model = load(bytes);
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(model->n_features, 39u);
  ASSERT_EQ(model->weights.size(), 39u);
  EXPECT_EQ(model->weights[0], 0.5f);
  EXPECT_EQ(model->weights[38], 38.5f);
  EXPECT_EQ(model->intercept, 0.0f);
  EXPECT_EQ(model->settings.regularization, 0.1f);
  EXPECT_EQ(model->settings.max_iterations, 100u);
  EXPECT_EQ(model->settings.tolerance, 1e-6f);
  EXPECT_EQ(model->settings.solver, 4u);
}

TEST(LogisticRegression, AnyChangedByteFailsTheChecksum) {
  const auto original = artifact_bytes();
  const auto digest = artifact::sha256(original);
  // Flips one bit in each position in turn, the magic and version included. The error is the
  // checksum's every time, which shows that this check comes before those on the fields.
  for (std::size_t at = 0; at < original.size(); ++at) {
    SCOPED_TRACE(at);
    auto bytes = original;
    bytes[at] ^= 0x01;
    auto model = LogisticRegression::from_artifact(bytes, digest, schema());
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().message(), "model artifact checksum mismatch");
  }
}

TEST(LogisticRegression, OtherSchemaIsRefused) {
  const auto bytes = artifact_bytes();
  auto other = schema();
  other[31] ^= 0x80;
  // The digest fits the bytes here, so the schema is the sole difference.
  auto model = LogisticRegression::from_artifact(bytes, artifact::sha256(bytes), other);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().message(), "model artifact feature schema mismatch");
}

TEST(LogisticRegression, MalformedArtifactsWithMatchingDigest) {
  struct Case { const char* name; std::vector<std::uint8_t> bytes; const char* text; };
  // Applies an edit to a fresh valid artifact, so a case has one defect and the cases don't affect
  // each other.
  auto with = [](auto edit) {
    auto b = artifact_bytes();
    edit(b);
    return b;
  };
  // The expected texts also fix the order of checks. A file one byte over the limit is all zeros,
  // yet reports its size and not its magic. A weight count of 38 disagrees with the feature count
  // of 39 and is an invalid payload, while one byte fewer is a truncation and one more is trailing
  // data.
  const Case cases[] = {
      {"empty", {}, "model artifact is truncated"},
      {"header only", with([](auto& b) { b.resize(kWeightsOffset - 1); }), "model artifact is truncated"},
      {"magic", with([](auto& b) { b[7] = 'X'; }), "model artifact has invalid magic"},
      {"version", with([](auto& b) { put_u16(b, kVersionOffset, 2); }), "unsupported model artifact version 2"},
      {"payload", with([](auto& b) { put_u16(b, kPayloadVersionOffset, 9); }), "unsupported model payload version 9"},
      {"flags", with([](auto& b) { put_u16(b, kFlagsOffset, 4); }), "unsupported required artifact flags 0x0004"},
      {"kind", with([](auto& b) { put_u16(b, kKindOffset, 3); }), "unsupported model artifact kind 3"},
      {"count", with([](auto& b) { put_u32(b, kWeightCountOffset, 38); }), "model artifact payload is invalid"},
      {"nan weight", with([](auto& b) { put_f32(b, kWeightsOffset + 8, std::nanf("")); }),
       "model artifact payload is invalid"},
      {"inf intercept",
       with([](auto& b) { put_f32(b, kInterceptOffset, std::numeric_limits<float>::infinity()); }),
       "model artifact payload is invalid"},
      {"short weights", with([](auto& b) { b.pop_back(); }), "model artifact is truncated"},
      {"trailing", with([](auto& b) { b.push_back(0); }), "model artifact contains trailing bytes"},
      {"too large", std::vector<std::uint8_t>(kArtifactSizeLimit + 1), "model artifact size 1048577 exceeds limit 1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = load(c.bytes);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().message(), c.text);
  }
}

}  // namespace
}  // namespace veltrano::linear_model::logistic
