/*
 * Rebuilds the input stream of each fingerprint by hand and hashes it with BLAKE3, so the byte
 * layout is fixed along with the digest. The stream is a leading tag, versions, a count, then
 * content hash and JSON of the records sorted by hash, each piece framed by field. Further tests
 * cover ties on the hash, shuffled input, which error is reported, and the stream over several
 * roots.
 */
#include "cadentia/graph/fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "common/hash/blake3.hpp"
#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::graph {
namespace {

using testing::fixture_library;

// A length-prefixed piece as the fingerprint frames it.
std::string field(std::string_view bytes) {
  // The length goes first as 8 bytes, lowest byte first. Without it "ab" then "c" and "a" then
  // "bc" would give the same stream.
  std::string out;
  for (std::uint64_t n = bytes.size(), i = 0; i < 8; ++i, n >>= 8) out.push_back(static_cast<char>(n & 0xFF));
  return out.append(bytes);
}

TEST(BuildInputFingerprint, HashesTheFramedVersionsCountAndRecordsInContentHashOrder) {
  const std::vector<record::AnalysisRecord> none;
  const std::string empty_stream =
      field("cadentia-build-input-v1") + field("6") + field("2") + field("3") + field("0");
  // The tag has 23 bytes, 0x17. The explicit length 8 keeps the zero bytes, where the literal
  // would otherwise end at the first one.
  EXPECT_EQ(empty_stream.substr(0, 8), std::string("\x17\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(*build_input_fingerprint(none), common::hash::blake3_hex(empty_stream));
  // A literal digest also catches a change made alike in field and in the hashed code, which the
  // comparison above would let through.
  EXPECT_EQ(*build_input_fingerprint(none), "1d1617f1323512f831285cfed34b850731dce6a91ab22988de8eb27cb4f0269e");

  auto records = fixture_library();
  std::string stream = field("cadentia-build-input-v1") + field("6") + field("2") + field("3") + field("5");
  // Pieces are added in list order, which relies on fixture_library returning its five records by
  // ascending content hash.
  for (const auto& r : records) stream += field(r.source.content_hash) + field(*r.to_json_pretty());
  const auto digest = build_input_fingerprint(records);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, common::hash::blake3_hex(stream));
  EXPECT_EQ(*digest, "cddaa9eb1d7beaeeb56f7dfb63e89fb0a9059867542843f6b7cbe4a01228c4b7");

  std::reverse(records.begin(), records.end());
  // The reversal gives 4 3 2 1 0 and the swap 4 1 2 3 0, so the list is neither ascending nor
  // descending.
  std::swap(records[1], records[3]);
  EXPECT_EQ(*build_input_fingerprint(records), *digest) << "the record order does not matter";
  records[2].source.path += "x";
  EXPECT_NE(*build_input_fingerprint(records), *digest) << "one changed byte changes it";
}

TEST(BuildInputFingerprint, RecordsSharingAContentHashBothCountOrderedByTheirJson) {
  auto records = fixture_library();
  records.resize(2);
  records[1].source.content_hash = records[0].source.content_hash;
  const auto a = *records[0].to_json_pretty();
  const auto b = *records[1].to_json_pretty();
  // std::minmax returns references to its arguments, so a and b must be named strings; temporaries
  // would be gone after this line.
  const auto& [first, second] = std::minmax(a, b);
  const std::string stream = field("cadentia-build-input-v1") + field("6") + field("2") + field("3") + field("2") +
                             field(records[0].source.content_hash) + field(first) +
                             field(records[0].source.content_hash) + field(second);
  EXPECT_EQ(*build_input_fingerprint(records), common::hash::blake3_hex(stream));
}

TEST(BuildInputFingerprint, AnUnrenderableRecordFailsWithItsError) {
  auto records = fixture_library();
  records[3].analysis.bpm = std::numeric_limits<float>::quiet_NaN();
  const auto failed = build_input_fingerprint(records);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), records[3].to_json_pretty().error().message());
}

// A list long enough to be rendered in many batches, with a run of records sharing a content
// hash across where batches would be cut, in shuffled order.
TEST(BuildInputFingerprint, ManyRecordsHashAsTheirSortedPairs) {
  std::vector<record::AnalysisRecord> records;
  // Numbers 12 to 20 all get the content hash of 12: nine records whose titles still give them
  // different JSON.
  for (unsigned n = 0; n < 70; ++n) records.push_back(testing::track(n >= 12 && n < 21 ? 12 : n, "Artist", std::to_string(n)));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& r : records) pairs.emplace_back(r.source.content_hash, *r.to_json_pretty());
  // Pairs compare by hash first, then by JSON, which is the tie rule for shared hashes.
  std::sort(pairs.begin(), pairs.end());
  std::string stream = field("cadentia-build-input-v1") + field("6") + field("2") + field("3") + field("70");
  for (const auto& [hash, json] : pairs) stream += field(hash) + field(json);
  std::mt19937 rng(5);
  std::shuffle(records.begin(), records.end(), rng);
  EXPECT_EQ(*build_input_fingerprint(records), common::hash::blake3_hex(stream));

  // Two unrenderable records: the error is that of the first one in the order given, though
  // it sorts after the other.
  auto& later = *std::max_element(records.begin(), records.begin() + 10, [](const auto& a, const auto& b) {
    return a.source.content_hash < b.source.content_hash;
  });
  // The names refer to hash order, not position: later stands among the first 10 records and
  // earlier behind them.
  later.analysis.bpm = std::numeric_limits<float>::quiet_NaN();
  const std::size_t first = static_cast<std::size_t>(&later - records.data());
  auto& earlier = *std::min_element(records.begin() + 10, records.end(), [](const auto& a, const auto& b) {
    return a.source.content_hash < b.source.content_hash;
  });
  earlier.analysis.onset_density = std::numeric_limits<float>::infinity();
  // These asserts guard the setup: if positions, hashes or messages did not differ this way, the
  // final check could not tell which rule picked the error.
  ASSERT_LT(first, static_cast<std::size_t>(&earlier - records.data()));
  ASSERT_LT(earlier.source.content_hash, later.source.content_hash);
  ASSERT_NE(earlier.to_json_pretty().error().message(), later.to_json_pretty().error().message());
  EXPECT_EQ(build_input_fingerprint(records).error().message(), later.to_json_pretty().error().message());
}

TEST(CombinedFingerprint, FramesEachRootWithItsSourceFingerprintInRootOrder) {
  // Root order and digest order disagree here: /b comes first by bytes but holds the larger
  // digest, so sorting by digest would give another stream.
  const std::map<std::string, std::string> sources{{"/b", std::string(64, '2')}, {"/é", std::string(64, '1')}};
  const std::string stream = field("cadentia-combined-build-input-v1") + field("2") + field("/b") +
                             field(std::string(64, '2')) + field("/é") + field(std::string(64, '1'));
  // The accented letter takes two bytes in UTF-8, which makes the root 3 long.
  EXPECT_EQ(field("/é").substr(0, 1), "\x03") << "lengths count bytes";
  EXPECT_EQ(combined_build_input_fingerprint(sources), common::hash::blake3_hex(stream));
}

}  // namespace
}  // namespace cadentia::graph
