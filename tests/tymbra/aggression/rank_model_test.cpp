/*
 * Tests decoding of the rank model from its two byte arrays, and the slot that decodes it on
 * demand for scoring. Most tests copy the built-in bytes, change a few at fixed offsets and expect
 * one exact error text. Whether the digests are recomputed after the edit decides what is tested:
 * with the built-in digests the checksum refuses the change, with fresh ones the edit reaches the
 * structural checks. The slot tests count decoder calls to show that decoding is lazy and happens
 * once, even when it fails.
 */
#include "tymbra/aggression/rank_model.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <thread>

#include "tymbra/aggression/builtin_rank_model.hpp"
#include "tymbra/aggression/score_evidence.hpp"

namespace tymbra::aggression {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kTransformConstantAt = 76;
constexpr std::size_t kFirstTreeAt = 240;
// A tree starts with its 16-bit node count, so its first node lies two bytes further on. In a
// node, byte 0 is the feature, byte 1 the leaf flag, and bytes 2 and 4 start the two 16-bit child
// indices.
constexpr std::size_t kFirstNodeAt = kFirstTreeAt + 2;

Bytes builtin_blob() { return {builtin::kRankBlob.begin(), builtin::kRankBlob.end()}; }
Bytes builtin_artifact() { return {builtin::kLinearArtifact.begin(), builtin::kLinearArtifact.end()}; }

// Decodes `blob` and `artifact` as if they were the built-in data, their digests matching.
std::expected<RankModel, std::string> decode(const Bytes& blob, const Bytes& artifact) {
  // Hashing the edited bytes themselves lets them pass the checksum, which would otherwise hide
  // every later check.
  return decode_rank_blob(RankModelSource{blob, veltrano::artifact::sha256(blob), artifact,
                                          veltrano::artifact::sha256(artifact)});
}

// Writes little-endian, the order the decoder reads: 32 becomes 0x20, 0x00. There is no bounds
// check, so at + 1 must lie inside the buffer.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xff;
  b[at + 1] = v >> 8;
}
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  std::copy(std::begin(le), std::end(le), b.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(RankModel, BuiltInModelDecodes) {
  EXPECT_EQ(builtin::kRankBlob.size(), 7048u);
  EXPECT_EQ(builtin::kLinearArtifact.size(), 232u);
  auto model = decode_rank_model();
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(model->trees.size(), 16u);
  for (const auto& tree : model->trees) {
    // The upper limit is also the largest size the decoder accepts: a count of 32 is refused
    // below.
    EXPECT_GE(tree.size(), 27u);
    EXPECT_LE(tree.size(), 31u);
  }
  EXPECT_EQ(model->linear.n_features, 39u);
  EXPECT_EQ(model->linear.intercept, 0.0f);
  EXPECT_GT(model->logit_scale, 0.0f);
  EXPECT_EQ(model->linear_weight, 0.2f);
  EXPECT_EQ(model->tree_weight, 0.8f);
  EXPECT_EQ(model->tree_base, 0.0f);
}

TEST(RankModel, AnyChangedByteFailsTheDigest) {
  const Bytes blob = builtin_blob();
  const Bytes artifact = builtin_artifact();
  // A step of 7 samples about a thousand positions of the 7048-byte blob; the 232-byte artifact is
  // small enough to test at each byte.
  for (std::size_t at = 0; at < blob.size(); at += 7) {
    Bytes changed = blob;
    // Flipping a bit changes the byte whatever its value, which storing a constant would not
    // guarantee.
    changed[at] ^= 0x40;
    auto model = decode_rank_blob(RankModelSource{changed, builtin::kRankBlobDigest, artifact, builtin::kLinearArtifactDigest});
    ASSERT_FALSE(model.has_value()) << at;
    ASSERT_EQ(model.error(), "rank artifact checksum mismatch") << at;
  }
  for (std::size_t at = 0; at < artifact.size(); ++at) {
    Bytes changed = artifact;
    changed[at] ^= 0x01;
    auto model = decode_rank_blob(RankModelSource{blob, builtin::kRankBlobDigest, changed, builtin::kLinearArtifactDigest});
    ASSERT_FALSE(model.has_value()) << at;
    ASSERT_EQ(model.error(), "model artifact checksum mismatch") << at;
  }
}

// Each edit breaks one rule of an otherwise valid blob. The node edits rely on the first node
// being a split: setting only its flag to 1 makes it a leaf that still names a feature, which is
// refused. Features run from 0 to 38, and a child index of 0 in the first node would point back to
// that node.
TEST(RankModel, RefusesMalformedBlobs) {
  struct Case { const char* name; std::function<void(Bytes&)> edit; const char* error; };
  const Case cases[] = {
      {"constant off by one bit", [](Bytes& b) { b[kTransformConstantAt] ^= 0x01; }, "invalid rank artifact transforms"},
      {"scale zero", [](Bytes& b) { put_u32(b, 68, 0); }, "invalid rank artifact transforms"},
      {"prior above 0.25", [](Bytes& b) { put_u32(b, 80, std::bit_cast<std::uint32_t>(0.3f)); }, "invalid rank artifact transforms"},
      {"nan centre", [](Bytes& b) { put_u32(b, 84, 0x7fc00000); }, "non-finite rank artifact value"},
      {"tree of 32 nodes", [](Bytes& b) { put_u16(b, kFirstTreeAt, 32); }, "invalid rank tree size"},
      {"empty tree", [](Bytes& b) { put_u16(b, kFirstTreeAt, 0); }, "invalid rank tree size"},
      {"node flag 2", [](Bytes& b) { b[kFirstNodeAt + 1] = 2; }, "invalid rank node flag"},
      {"split to itself", [](Bytes& b) { put_u16(b, kFirstNodeAt + 2, 0); }, "invalid rank branch"},
      {"split past the tree", [](Bytes& b) { put_u16(b, kFirstNodeAt + 4, 31); }, "invalid rank branch"},
      {"feature 39", [](Bytes& b) { b[kFirstNodeAt] = 39; }, "invalid rank branch"},
      {"leaf with a feature", [](Bytes& b) { b[kFirstNodeAt + 1] = 1; }, "invalid rank leaf"},
      {"trailing byte", [](Bytes& b) { b.push_back(0); }, "rank artifact trailing bytes"},
      {"cut short", [](Bytes& b) { b.resize(b.size() - 3); }, "truncated rank artifact"},
      {"header only", [](Bytes& b) { b.resize(70); }, "truncated rank artifact"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one edit from causing the error of the next.
    Bytes blob = builtin_blob();
    c.edit(blob);
    auto model = decode(blob, builtin_artifact());
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), c.error);
  }
}

TEST(RankModel, RefusesALinearPartOfAnotherWidthOrSchema) {
  Bytes narrow = builtin_artifact();
  // The width is lowered in both places that hold it and one float is dropped from the end, so the
  // artifact agrees with itself at 38 features. What remains to refuse is its disagreement with
  // the 39 the blob needs.
  put_u32(narrow, 44, 38);
  put_u32(narrow, 72, 38);
  narrow.resize(narrow.size() - 4);
  auto model = decode(builtin_blob(), narrow);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error(), "rank linear width mismatch");
  Bytes other_schema = builtin_blob();
  // This byte belongs to the blob's record of the feature schema, which must match the artifact's.
  other_schema[30] ^= 0x01;
  model = decode(other_schema, builtin_artifact());
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error(), "model artifact feature schema mismatch");
}

TEST(Cursor, FailedReadsDoNotMove) {
  // One byte, then 0x0302 in little-endian order, then 0x7f800000, which is the float +infinity.
  const Bytes bytes = {0x01, 0x02, 0x03, 0x00, 0x00, 0x80, 0x7f};
  Cursor cursor(bytes, 0);
  EXPECT_EQ(*cursor.u8(), 0x01);
  EXPECT_EQ(*cursor.u16(), 0x0302);
  EXPECT_EQ(cursor.f32().error(), "non-finite rank artifact value");  // +infinity
  // The four bytes of the refused float were all present, so this shows that a bad value, not just
  // a short buffer, leaves the position alone.
  EXPECT_EQ(cursor.position(), 3u);
  Cursor near_end(bytes, 6);
  EXPECT_EQ(near_end.u16().error(), "truncated rank artifact");
  EXPECT_EQ(near_end.f32().error(), "truncated rank artifact");
  // Still readable after two failed reads, which shows that neither consumed the last byte.
  EXPECT_EQ(*near_end.u8(), 0x7f);
  EXPECT_EQ(near_end.u8().error(), "truncated rank artifact");
  EXPECT_EQ(near_end.position(), 7u);
}

// Coverage of 0.8 is above the confidence floor, so scoring this summary has to ask the slot for
// the model.
EvidenceSummary confident_summary() {
  EvidenceSummary s;
  s.tonal_coverage = 0.8f;
  s.crest_median = 10.0f;
  return s;
}

TEST(RankModelSlot, DecodesOnceAndRemembersAFailure) {
  // Atomic because the decoder runs on whichever thread reaches the slot first, and a faulty slot
  // could run it on several at once.
  std::atomic<int> calls{0};
  RankModelSlot slot([&]() -> std::expected<RankModel, std::string> {
    ++calls;
    Bytes blob = builtin_blob();
    blob[100] ^= 0x01;
    return decode_rank_blob(RankModelSource{blob, builtin::kRankBlobDigest, builtin::kLinearArtifact,
                                            builtin::kLinearArtifactDigest});
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto scores = score_evidence_with(confident_summary(), slot);
      ASSERT_FALSE(scores.has_value());
      EXPECT_EQ(scores.error().message(),
                "Genre model error: invalid aggression rank model: rank artifact checksum mismatch");
    });
  }
  // The threads use the slot and the counter by reference, so they must end before the count is
  // read and before either goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  // A track that abstains never needs the model, so it succeeds even with a broken one.
  EvidenceSummary quiet;
  quiet.tonal_coverage = 0.05f;
  EXPECT_TRUE(score_evidence_with(quiet, slot).has_value());
}

TEST(RankModelSlot, AbstainingTracksNeverDecode) {
  int calls = 0;
  RankModelSlot slot([&]() -> std::expected<RankModel, std::string> {
    ++calls;
    return std::unexpected(std::string("unused"));
  });
  EvidenceSummary quiet;
  quiet.tonal_coverage = 0.05f;
  auto scores = score_evidence_with(quiet, slot);
  ASSERT_TRUE(scores.has_value());
  // Neither building the slot nor scoring an abstaining track ran the decoder; its "unused" error
  // would otherwise have made the scoring fail.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tymbra::aggression
