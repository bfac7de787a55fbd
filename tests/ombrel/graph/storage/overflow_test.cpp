/*
 * Checks how a row's overflow blob, a count followed by coded entries, is found, read and rebuilt.
 * Blobs are made by hand with BlobBuilder, which also allows wrong counts and undefined codes.
 * row_blob cuts one row out of the shared data, scan_blob looks for one key, decode_blob reads all
 * pairs it can, and rebuild_without writes the rows again without chosen entries. Much of the
 * testing concerns where scanning and decoding part ways on entries that cannot be decoded.
 */
#include "ombrel/graph/storage/overflow.hpp"

#include <gtest/gtest.h>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/storage/blob_builder.hpp"

namespace ombrel::graph::storage::overflow {
namespace {

using datatypes::Value;
using testing::BlobBuilder;

const InternedKey kA = InternedKey::from_name("a");
const InternedKey kB = InternedKey::from_name("b");

// The optional extra byte follows a complete list, giving a payload that begins well but must be
// rejected as a whole.
std::vector<std::uint8_t> encoded_list(std::vector<Value> values, bool trailing_byte = false) {
  auto bytes = datatypes::codec::encode_bounded(values).value();
  if (trailing_byte) bytes.push_back(0);
  return bytes;
}

TEST(OverflowBlob, DecodesEveryCode) {
  // One second before the epoch is day -1 plus 86399 seconds, so the split into days must round
  // down, not toward zero.
  auto ts = datatypes::Timestamp{*datatypes::Date::from_days(-1), 86399, 0};
  // An empty value means that the scan yields nothing, which differs from finding a stored null.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::optional<Value> value;
  };
  // Day 10957 after 1970-01-01 is 2000-01-01. The byte 0xFF is not valid UTF-8 and becomes U+FFFD,
  // the three bytes EF BF BD. With count 0 the entry's bytes are present but are not read, and a
  // single byte is too short for the two-byte count.
  const Case cases[] = {
      {"null", BlobBuilder().null("a").bytes(), Value::null()},
      {"int64", BlobBuilder().fixed<std::int64_t>("a", 1, -5).bytes(), Value::int64(-5)},
      {"float64", BlobBuilder().fixed<double>("a", 2, 2.5).bytes(), Value::float64(2.5)},
      {"uniqueid", BlobBuilder().fixed<std::uint32_t>("a", 3, 9).bytes(), Value::unique_id(9)},
      {"bool byte 2", BlobBuilder().fixed<std::uint8_t>("a", 4, 2).bytes(), Value::boolean(true)},
      {"date", BlobBuilder().fixed<std::int32_t>("a", 5, 10957).bytes(),
       Value::date_time(*datatypes::Date::from_civil(2000, 1, 1))},
      {"string, lossy", BlobBuilder().prefixed("a", 6, {'o', 0xFF, 'k'}).bytes(), Value::string("o\xEF\xBF\xBDk")},
      {"timestamp -1 s", BlobBuilder().fixed<std::int64_t>("a", 7, -1).bytes(), Value::timestamp(ts)},
      {"list", BlobBuilder().prefixed("a", 9, encoded_list({Value::int64(1)})).bytes(), Value::list({Value::int64(1)})},
      {"list with a trailing byte", BlobBuilder().prefixed("a", 9, encoded_list({Value::int64(1)}, true)).bytes(),
       std::nullopt},
      {"reserved code", BlobBuilder().prefixed("a", 8, {1, 2}).bytes(), std::nullopt},
      {"date out of range", BlobBuilder().fixed<std::int32_t>("a", 5, INT32_MAX).bytes(), std::nullopt},
      {"count 0", BlobBuilder().fixed<std::int64_t>("a", 1, 1).count(0).bytes(), std::nullopt},
      {"one byte", {1}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_blob(c.blob, kA), c.value);
  }
}

TEST(OverflowBlob, ScanStopsAtTheWantedKeysEntry) {
  const auto blob = BlobBuilder()
                        .prefixed("a", 9, encoded_list({Value::int64(1)}, true))
                        .fixed<std::int64_t>("a", 1, 7)
                        .fixed<std::int64_t>("b", 1, 8)
                        .bytes();
  EXPECT_FALSE(scan_blob(blob, kA)) << "an undecodable match ends the scan";
  // The broken list belongs to another key, so the scan steps over it by its length without
  // decoding it.
  EXPECT_EQ(scan_blob(blob, kB), Value::int64(8));

  const auto skipped = BlobBuilder().prefixed("a", 11, {1, 2, 3}).fixed<std::int64_t>("a", 1, 4).bytes();
  EXPECT_EQ(scan_blob(skipped, kA), Value::int64(4)) << "undefined codes are skipped by their length";
}

TEST(OverflowBlob, DecodeStopsAtTheFirstUndecodablePayload) {
  // Unlike a scan for one key, full decoding has to read the payload of "b", fails there and also
  // gives up the sound entry for "c".
  const auto blob = BlobBuilder()
                        .fixed<std::int64_t>("a", 1, 1)
                        .prefixed("b", 9, {0xFF})
                        .fixed<std::uint8_t>("c", 4, 1)
                        .bytes();
  const auto pairs = decode_blob(blob);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (KeyValue{kA, Value::int64(1)}));

  const auto short_count = BlobBuilder().fixed<std::int64_t>("a", 1, 1).count(3).bytes();
  EXPECT_EQ(decode_blob(short_count).size(), 1u) << "a count above the entries present yields those that fit";
  // A reserved code does not stop the decoding: its entry is left out and "b" is still returned.
  const auto reserved = BlobBuilder().prefixed("a", 8, {1}).fixed<std::int64_t>("b", 1, 2).bytes();
  EXPECT_EQ(decode_blob(reserved), (std::vector<KeyValue>{{kB, Value::int64(2)}}));
}

TEST(OverflowBlob, RowBlobNeedsAValidRange) {
  // Row r spans offsets r to r + 1, so four offsets describe three rows. Row 1 runs from 0 to 11,
  // and row 2 would run from 11 to 99 in 20 bytes of data.
  const std::vector<std::uint64_t> offsets = {0, 0, 11, 99};
  const std::vector<std::uint8_t> data(20, 0);
  const OverflowBytes overflow{{reinterpret_cast<const std::uint8_t*>(offsets.data()), offsets.size() * 8}, data};
  EXPECT_FALSE(row_blob(overflow, 0)) << "equal offsets";
  EXPECT_EQ(row_blob(overflow, 1)->size(), 11u);
  EXPECT_FALSE(row_blob(overflow, 2)) << "end past the data";
  EXPECT_FALSE(row_blob(overflow, 3)) << "no offset after the row";
}

TEST(OverflowBlob, RebuildDropsSupersededEntriesOnly) {
  testing::OverflowColumnsFixture fixture;
  for (int row = 0; row < 4; ++row) {
    fixture.add_row(BlobBuilder().fixed<std::int64_t>("a", 1, row).prefixed("b", 8, {1}).bytes());
  }
  // The input only views the fixture's vectors, so the fixture must outlive it and stay unchanged.
  const OverflowBytes input{{reinterpret_cast<const std::uint8_t*>(fixture.offsets.data()), fixture.offsets.size() * 8},
                            fixture.data};
  // The predicate returns true for an entry to drop; here that is "a" in row 3 alone.
  const auto rebuilt = rebuild_without(input, [](std::uint32_t row, InternedKey key) { return row == 3 && key == kA; });
  EXPECT_EQ(rebuilt.offsets.size(), input.offsets.size());
  for (std::uint32_t row = 0; row < 3; ++row) EXPECT_EQ(scan_blob(*row_blob(rebuilt.view(), row), kA), Value::int64(row));
  const auto row3 = *row_blob(rebuilt.view(), 3);
  EXPECT_FALSE(scan_blob(row3, kA));
  EXPECT_EQ(row3[0], 1) << "the count is decremented and the reserved entry kept";
  // Two bytes of count, then the kept entry: 9 bytes before its length, 4 of length and 1 of
  // payload, 16 in all.
  EXPECT_EQ(row3.size(), 2u + 9 + 4 + 1);

  const auto none = rebuild_without({}, [](std::uint32_t, InternedKey) { return false; });
  // Even without rows there is one offset, the 8 zero bytes that mark the end of no data.
  EXPECT_EQ(none.offsets, std::vector<std::uint8_t>(8, 0));
  EXPECT_TRUE(none.data.empty());
}

}  // namespace
}  // namespace ombrel::graph::storage::overflow
