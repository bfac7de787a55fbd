/*
 * Pins the byte layout of the timeseries, embedding store and overflow edge records, and the
 * errors their decoders give for damaged input. Maps are filled out of key order on purpose, so
 * the expected bytes show that entries are written sorted. Expected bytes are spelled out by hand,
 * which catches a layout change that a round trip alone would miss.
 */
#include "ombrel/datatypes/codec/record_codecs.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <tuple>

namespace ombrel::datatypes::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The result is dereferenced unchecked, so callers must pass a date that exists.
Date civil_date(std::int64_t y, std::uint32_t m, std::uint32_t d) { return *Date::from_civil(y, m, d); }

// Node 9 is inserted before node 2 and channel "b" before "B", yet the bytes hold 2 then 9, and
// "B" (0x42) then "b" (0x62).
TEST(TimeseriesCodec, WritesNodesAscendingAndChannelsByNameThenRoundTrips) {
  TimeseriesMap map;
  map[9] = NodeTimeseries{{civil_date(2024, 1, 31)}, {{"b", {1.0}}, {"B", {}}}};
  map[2] = NodeTimeseries{{}, {}};
  auto bytes = encode_bounded(map);
  ASSERT_TRUE(bytes.has_value());
  // Two nodes: node 2 with no keys and no channels, then node 9 with one key, whose text is 10
  // bytes long.
  Bytes expected = {0x02, 0x02, 0x00, 0x00, 0x09, 0x01, 0x0A};
  for (char c : std::string_view("2024-01-31")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0x02, 0x01, 'B', 0x00, 0x01, 'b', 0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(decode_exact<TimeseriesMap>(*bytes), map);
}

TEST(TimeseriesCodec, BadDateTextOrHostileKeyCountFails) {
  Bytes bad_date = {0x01, 0x00, 0x01, 0x0A};
  for (char c : std::string_view("2024-13-01")) bad_date.push_back(static_cast<std::uint8_t>(c));
  // A zero channel count completes the record, so month 13 is the only thing wrong with it.
  bad_date.push_back(0x00);
  EXPECT_EQ(decode_exact<TimeseriesMap>(bad_date).error(), CodecError::decode(WireError::kDeserialize));
  // Node 0 claims 4,294,967,295 keys and the input stops there.
  const Bytes hostile = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_EQ(decode_exact<TimeseriesMap>(hostile).error(), CodecError::decode(WireError::kEndOfInput));
}

// One record: the key texts, then channels given as (name, declared count, raw value bytes).
Bytes record_bytes(std::initializer_list<std::string_view> keys,
                   std::initializer_list<std::tuple<std::string_view, std::uint8_t, Bytes>> channels) {
  // Counts and lengths are cast to a single byte, which is a complete varint only below 128; keep
  // the inputs shorter than that.
  Bytes out = {static_cast<std::uint8_t>(keys.size())};
  for (auto key : keys) {
    out.push_back(static_cast<std::uint8_t>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
  }
  out.push_back(static_cast<std::uint8_t>(channels.size()));
  for (const auto& [name, count, values] : channels) {
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    // The count is written as given, not taken from the bytes, so a case can declare more values
    // than it supplies.
    out.push_back(count);
    out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

TEST(TimeseriesRecord, DecodesOneRecordAndRefusesDamage) {
  EXPECT_EQ(encode_bounded(NodeTimeseries{}).value(), (Bytes{0x00, 0x00}));
  const Bytes one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  const Bytes two = {0, 0, 0, 0, 0, 0, 0, 0x40};
  // Channel "c" appears twice, with 1.0 and then 2.0; the later one replaces the earlier instead
  // of failing or appending.
  auto repeated = decode_exact<NodeTimeseries>(record_bytes({"2024-02-29"}, {{"c", 1, one}, {"c", 1, two}}));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(*repeated, (NodeTimeseries{{civil_date(2024, 2, 29)}, {{"c", {2.0}}}}));
  struct Case {
    const char* name;
    Bytes bytes;
    WireError error;
  };
  // Three doubles need 24 bytes but 16 are given, the key text promises 10 bytes and has 2, and
  // the four-byte count is 10,000,000. Only the impossible date has all its bytes, so it alone
  // gives kDeserialize.
  const Case cases[] = {
      {"30 February", record_bytes({"2024-02-30"}, {}), WireError::kDeserialize},
      {"three values in 16 bytes", record_bytes({}, {{"c", 3, Bytes(16, 0)}}), WireError::kEndOfInput},
      {"key text past the end", {0x01, 0x0A, '2', '0'}, WireError::kEndOfInput},
      {"ten million keys", {0x80, 0xAD, 0xE2, 0x04}, WireError::kEndOfInput},
      {"short buffer", {}, WireError::kEndOfInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_exact<NodeTimeseries>(c.bytes).error(), CodecError::decode(c.error));
  }
}

TEST(EmbeddingStoresCodec, WritesSevenFieldsWithSortedMapsAndRoundTrips) {
  EmbeddingStoresMap map;
  // Both number maps are listed with the larger key first, while the bytes below start with keys 3
  // and 1.
  map[{"Track", "vec"}] = EmbeddingStoreRecord{
      2, {1.0f, -0.0f}, {{7, 0}, {3, 1}}, {7}, "euclidean", std::nullopt, {{5, 6}, {1, 2}}};
  auto bytes = encode_bounded(map);
  ASSERT_TRUE(bytes.has_value());
  const Bytes expected = {0x01, 0x05, 'T', 'r', 'a', 'c', 'k', 0x03, 'v', 'e', 'c',
                          0x02,                                     // dimension
                          0x02, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x80,    // data
                          0x02, 0x03, 0x01, 0x07, 0x00,             // node to slot, by node
                          0x01, 0x07,                               // slot to node
                          0x01, 0x09, 'e', 'u', 'c', 'l', 'i', 'd', 'e', 'a', 'n',
                          0x00,                                     // second text absent
                          0x02, 0x01, 0x02, 0x05, 0x06};            // second map, by key
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(decode_exact<EmbeddingStoresMap>(*bytes), map);
  Bytes bad_option = expected;
  // Offset 28 is the presence byte in front of "euclidean". A change to the layout before it moves
  // this offset.
  bad_option[28] = 0x02;
  EXPECT_EQ(decode_exact<EmbeddingStoresMap>(bad_option).error(),
            CodecError::decode(WireError::kBadOption));
}

TEST(OverflowEdgeCodec, BothMapsRoundTrip) {
  OverflowEdgeMaps maps;
  maps.first[4] = {CsrEdge{1, 300}, CsrEdge{2, 0}};
  maps.second[0] = {};
  auto bytes = encode_versioned(maps);
  ASSERT_TRUE(bytes.has_value());
  // The first map has one entry, key 4 with the edges (1, 300) and (2, 0). The second follows
  // directly, and its key 0 stays as an entry although its edge list is empty.
  EXPECT_EQ(*bytes, (Bytes{0x01, 0x04, 0x02, 0x01, 0xAC, 0x02, 0x02, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(decode_exact<OverflowEdgeMaps>(*bytes), maps);
}

}  // namespace
}  // namespace ombrel::datatypes::codec
