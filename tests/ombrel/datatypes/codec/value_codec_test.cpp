/*
 * Pins how a Value of each kind is written, as a tag followed by its payload, and what decoding
 * does with damaged or deeply nested bytes. Fixed byte tables hold the layout, while round trips
 * over extreme values compare the bytes as well as the values. The small builders at the top keep
 * the tables short, and decode failures are compared by message text. Plain lists of values, lists
 * of named values and id maps are covered at the end because they are written without a value tag.
 */
#include "ombrel/datatypes/codec/value_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ombrel::datatypes::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The head carries the tag and the text length by hand; nothing here computes the length, so it
// must be changed together with the text.
Bytes with_text(std::initializer_list<std::uint8_t> head, std::string_view text) {
  Bytes bytes(head);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

Date date(std::int64_t y, std::uint32_t m, std::uint32_t d) { return *Date::from_civil(y, m, d); }

// Time of day is given in seconds since midnight: 45296 is 12 * 3600 + 34 * 60 + 56, or 12:34:56.
Value timestamp(std::int64_t y, std::uint32_t m, std::uint32_t d, std::uint32_t seconds,
                std::uint32_t nanos) {
  return Value::timestamp(Timestamp{date(y, m, d), seconds, nanos});
}

// A failed encode is recorded as a test failure and gives empty bytes, so the calling test carries
// on.
Bytes encoded(const Value& value) {
  auto bytes = encode_bounded(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// Success returns the word "decoded", which matches no error text, so input that is wrongly
// accepted fails the comparison.
std::string decode_failure(const Bytes& bytes) {
  auto decoded = decode_exact<Value>(bytes);
  return decoded ? "decoded" : decoded.error().message();
}

std::string decode_message(WireError error) {
  return CodecError::decode(error).message();
}

// Depth counts the lists only: 0 gives the bare integer and 2 gives [[1]].
Value nested_lists(int depth) {
  Value value = Value::int64(1);
  for (int i = 0; i < depth; ++i) value = Value::list({std::move(value)});
  return value;
}

NodeValue node(std::uint32_t id, std::vector<std::string> labels, PropMap props = {}) {
  return NodeValue{id, std::move(labels), std::move(props)};
}

TEST(ValueCodec, KnownValuesEncodeToTheirBytes) {
  struct Case { const char* name; Value value; Bytes bytes; };
  // Signed integers are zigzag mapped, so Int64 1 is 0x02, while ids are plain varints. Dates are
  // stored as text, with a sign once the year leaves 0 to 9999. A timestamp's fraction takes 0, 3,
  // 6 or 9 digits, the fewest that lose nothing: 1000 ns gives .000001 and 1500 ns gives
  // .000001500. Nanoseconds of 1,000,000,000 or more mark a leap second, so 86399 s with
  // 1,250,000,000 ns reads 23:59:60.250.
  const Case cases[] = {
      {"Int64 1", Value::int64(1), {0x01, 0x02}},
      {"Int64 -1", Value::int64(-1), {0x01, 0x01}},
      {"UniqueId 300", Value::unique_id(300), {0x00, 0xAC, 0x02}},
      {"Null", Value::null(), {0x07}},
      {"true", Value::boolean(true), {0x04, 0x01}},
      {"Float64 1.0", Value::float64(1.0), {0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"ab", Value::string("ab"), {0x03, 0x02, 0x61, 0x62}},
      {"empty string", Value::string(""), {0x03, 0x00}},
      {"Duration", Value::duration(1, -1, 0), {0x09, 0x02, 0x01, 0x00}},
      {"NodeRef 7", Value::node_ref(7), {0x08, 0x07}},
      {"DateTime", Value::date_time(date(2024, 1, 31)), with_text({0x05, 0x0A}, "2024-01-31")},
      {"DateTime past 9999", Value::date_time(date(10000, 1, 1)),
       with_text({0x05, 0x0C}, "+10000-01-01")},
      {"DateTime before year 0", Value::date_time(date(-1, 3, 1)),
       with_text({0x05, 0x0B}, "-0001-03-01")},
      {"Timestamp half second", timestamp(2024, 1, 31, 45296, 500'000'000),
       with_text({0x0F, 0x17}, "2024-01-31T12:34:56.500")},
      {"Timestamp whole", timestamp(2024, 1, 31, 45296, 0),
       with_text({0x0F, 0x13}, "2024-01-31T12:34:56")},
      {"Timestamp microsecond", timestamp(2024, 1, 31, 45296, 1000),
       with_text({0x0F, 0x1A}, "2024-01-31T12:34:56.000001")},
      {"Timestamp nanosecond", timestamp(2024, 1, 31, 45296, 1500),
       with_text({0x0F, 0x1D}, "2024-01-31T12:34:56.000001500")},
      {"Timestamp leap second", timestamp(2016, 12, 31, 86399, 1'250'000'000),
       with_text({0x0F, 0x17}, "2016-12-31T23:59:60.250")},
      {"Map sorted by name", Value::map(PropMap::from_pairs({{"b", Value::int64(1)},
                                                             {"a", Value::int64(2)}})),
       {0x0E, 0x02, 0x01, 'a', 0x01, 0x04, 0x01, 'b', 0x01, 0x02}},
      {"List", Value::list({Value::null(), Value::boolean(false)}), {0x0D, 0x02, 0x07, 0x04, 0x00}},
      {"Node", Value::node(node(3, {"T"})), {0x0A, 0x03, 0x01, 0x01, 'T', 0x00}},
      {"Relationship", Value::relationship(RelValue{4, 1, 2, "R", {}}),
       {0x0B, 0x04, 0x01, 0x02, 0x01, 'R', 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded(c.value), c.bytes);
    // Decoding starts from the table's bytes, not from the encoder's output, so an error shared by
    // both directions still shows.
    EXPECT_EQ(decode_exact<Value>(c.bytes), c.value);
  }
}

TEST(ValueCodec, EveryKindRoundTripsBitForBit) {
  // The NaN has its sign bit and low payload bits set, so replacing it with a standard NaN would
  // change the bytes. The text is long to reach storage other than the inline cell.
  const PropMap props = PropMap::from_pairs(
      {{"nan", Value::float64(std::bit_cast<double>(0xFFF8000000000123ULL))},
       {"zero", Value::float64(-0.0)},
       {"name", Value::string("a text longer than the inline cell")}});
  const RelValue rel{9, 1, 2, "PLAYS", props};
  const std::vector<Value> values = {
      Value::unique_id(std::numeric_limits<std::uint32_t>::max()),
      Value::int64(std::numeric_limits<std::int64_t>::min()),
      Value::int64(std::numeric_limits<std::int64_t>::max()),
      Value::float64(std::bit_cast<double>(0x7FF0000000000001ULL)),
      Value::float64(-0.0),
      Value::float64(-std::numeric_limits<double>::infinity()),
      Value::string("caf\xC3\xA9 \xF0\x9F\x8E\xB5"),
      Value::boolean(false),
      Value::date_time(date(Date::kMinYear, 1, 1)),
      Value::date_time(date(Date::kMaxYear, 12, 31)),
      Value::point(-0.0, std::bit_cast<double>(0x7FF8000000000ABCULL)),
      Value::node_ref(0),
      Value::duration(std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(),
                      std::numeric_limits<std::int64_t>::min()),
      Value::node(node(1, {"Track", "Song"}, props)),
      Value::relationship(rel),
      Value::path(PathValue{{node(1, {"A"}), node(2, {}, props)}, {rel}}),
      Value::list({Value::list({}), Value::map({}), Value::null()}),
      Value::map(props),
      timestamp(Date::kMinYear, 1, 1, 0, 1),
      timestamp(Date::kMaxYear, 12, 31, 86399, 999'999'999),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(std::string(value.type_name()));
    const Bytes bytes = encoded(value);
    auto decoded = decode_exact<Value>(bytes);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a decoded value.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // Some entries hold NaN, so this check relies on Value equality accepting NaN against NaN,
    // which the == of double does not.
    EXPECT_EQ(*decoded, value);
    EXPECT_EQ(encoded(*decoded), bytes);  // floats compare equal loosely; bytes do not
  }
}

TEST(ValueCodec, PathKeepsNodesAndRelationshipsInOrder) {
  // Node 5 comes before node 2, so sorting by id would be noticed.
  const Value path = Value::path(PathValue{{node(5, {"A"}), node(2, {"B"})}, {RelValue{7, 5, 2, "R", {}}}});
  auto decoded = decode_exact<Value>(encoded(path));
  ASSERT_TRUE(decoded.has_value());
  const PathValue& p = decoded->as_path();
  ASSERT_EQ(p.nodes.size(), 2u);
  EXPECT_EQ(p.nodes[0].id, 5u);
  EXPECT_EQ(p.nodes[1].labels, std::vector<std::string>{"B"});
  ASSERT_EQ(p.rels.size(), 1u);
  EXPECT_EQ(p.rels[0].rel_type, "R");
}

TEST(ValueCodec, UnsortedOrRepeatedMapNamesDecodeSortedWithTheLastWinning) {
  // Stored 0x02 is the integer 1 and 0x04 is 2. Names out of order are accepted and sorted; for a
  // repeated name the second value, 2, stays.
  const Bytes b_then_a = {0x0E, 0x02, 0x01, 'b', 0x01, 0x02, 0x01, 'a', 0x01, 0x04};
  const Bytes a_twice = {0x0E, 0x02, 0x01, 'a', 0x01, 0x02, 0x01, 'a', 0x01, 0x04};
  EXPECT_EQ(decode_exact<Value>(b_then_a),
            Value::map(PropMap::from_pairs({{"a", Value::int64(2)}, {"b", Value::int64(1)}})));
  EXPECT_EQ(decode_exact<Value>(a_twice), Value::map(PropMap::from_pairs({{"a", Value::int64(2)}})));
}

TEST(ValueCodec, CorruptInputsGiveTheirDecodeErrors) {
  // Text that arrives whole but does not parse gives the deserialize error; input that stops early
  // gives the end error.
  const std::string deserialize = decode_message(WireError::kDeserialize);
  const std::string end = decode_message(WireError::kEndOfInput);
  struct Case { const char* name; Bytes bytes; std::string error; };
  // The over-long tag has a fifth byte of 0x10, which needs a 33rd bit. The list claims
  // 3,879,048,192 elements and holds one Null, so it fails on the second. The text claims
  // 1,000,000 bytes and has ten. In the last case the first 0x07 is a complete Null and the other
  // three are left over.
  const Case cases[] = {
      {"tag 16", {0x10}, deserialize},
      {"over-long tag varint", {0x80, 0x80, 0x80, 0x80, 0x10}, decode_message(WireError::kVarintOverflow)},
      {"boolean byte 2", {0x04, 0x02}, decode_message(WireError::kBadBool)},
      {"invalid utf-8", {0x03, 0x01, 0xFF}, decode_message(WireError::kBadUtf8)},
      {"February 30", with_text({0x05, 0x0A}, "2024-02-30"), deserialize},
      {"date with a time", with_text({0x05, 0x13}, "2024-01-31T00:00:00"), deserialize},
      {"timestamp hour 24", with_text({0x0F, 0x13}, "2024-01-31T24:00:00"), deserialize},
      {"timestamp ten fraction digits", with_text({0x0F, 0x1E}, "2024-01-31T12:34:56.0000000001"),
       deserialize},
      {"year out of range", with_text({0x05, 0x0D}, "+999999-01-01"), deserialize},
      {"empty", {}, end},
      {"hostile list count", {0x0D, 0x80, 0xA8, 0xD6, 0xB9, 0x0E, 0x07}, end},
      {"hostile map count", {0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, end},
      {"hostile label count", {0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, end},
      {"hostile text length", {0x03, 0xC0, 0x84, 0x3D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, end},
      {"trailing bytes", {0x07, 0x07, 0x07, 0x07}, "payload has 3 trailing bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_failure(c.bytes), c.error);
  }
}

// Nests a path, a map, a point, a duration and a timestamp, so cuts fall inside many kinds of
// field. A cut inside the timestamp text must count as missing input, not as a malformed
// timestamp, so the length is checked before the text is parsed.
TEST(ValueCodec, EveryTruncationOfACompoundValueFailsAtEndOfInput) {
  const Value value = Value::list(
      {Value::path(PathValue{{node(1, {"A"}, PropMap::from_pairs({{"k", Value::point(1, 2)}}))},
                             {RelValue{2, 1, 1, "R", {}}}}),
       Value::duration(-5, 6, -7), timestamp(2024, 1, 31, 1, 5)});
  const Bytes bytes = encoded(value);
  const std::string end = decode_message(WireError::kEndOfInput);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(decode_failure(Bytes(bytes.begin(), bytes.begin() + length)), end);
  }
}

TEST(ValueCodec, NestingIsBoundedAt128Levels) {
  // The integer in the middle takes no level, so 128 lists around it are still accepted.
  const Bytes deepest = encoded(nested_lists(128));
  EXPECT_EQ(decode_exact<Value>(deepest), nested_lists(128));

  Bytes shaped;  // 129 lists of one element each, around Null
  for (int i = 0; i < 129; ++i) shaped.insert(shaped.end(), {0x0D, 0x01});
  shaped.push_back(0x07);
  EXPECT_EQ(decode_failure(shaped), decode_message(WireError::kNestingTooDeep));

  Bytes maps;  // maps of maps: {"": {"": ...}}
  // Each level is a map tag, a count of one and an empty name, and no innermost value follows.
  // Decoding must therefore stop at the nesting limit: going on to the end would give a different
  // error, after 100,000 nested levels.
  for (int i = 0; i < 100000; ++i) maps.insert(maps.end(), {0x0E, 0x01, 0x00});
  EXPECT_EQ(decode_failure(maps), decode_message(WireError::kNestingTooDeep));

  // The encoder has the same limit, so it does not produce bytes that the decoder would refuse for
  // depth.
  auto refused = encode_bounded(nested_lists(129));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CodecError::encode(WireError::kNestingTooDeep));
}

TEST(ValueCodec, ListsOfValuesAndNamedValuesKeepOrder) {
  const std::vector<Value> values = {Value::int64(3), Value::string("x"), Value::null()};
  auto bytes = encode_bounded(values);
  ASSERT_TRUE(bytes.has_value());
  // A bare vector starts with its count, 3, and has no list tag 0x0D in front; each element still
  // carries its own tag.
  EXPECT_EQ(*bytes, (Bytes{0x03, 0x01, 0x06, 0x03, 0x01, 'x', 0x07}));
  EXPECT_EQ(decode_exact<std::vector<Value>>(*bytes), values);

  // Named pairs are a list, not a map: the order b, a, b and the repeated name both survive.
  const std::vector<PropPair> named = {{"b", Value::int64(1)}, {"a", Value::int64(2)},
                                       {"b", Value::int64(3)}};
  auto named_bytes = encode_bounded(named);
  ASSERT_TRUE(named_bytes.has_value());
  EXPECT_EQ(*named_bytes, (Bytes{0x03, 0x01, 'b', 0x01, 0x02, 0x01, 'a', 0x01, 0x04, 0x01, 'b',
                                 0x01, 0x06}));
  EXPECT_EQ(decode_exact<std::vector<PropPair>>(*named_bytes), named);
}

TEST(ValueCodec, IdMapRoundTripsAndKeepsTheLaterOfEqualKeys) {
  const ValueIdMap map = {{Value::string("a"), 1}, {Value::int64(5), 70000}};
  auto bytes = encode_bounded(map);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(decode_exact<ValueIdMap>(*bytes), map);

  // Two entries share the key Int64 1 (0x01 0x02), first with id 5 and then with id 6; the map
  // keeps 6.
  const Bytes repeated = {0x02, 0x01, 0x02, 0x05, 0x01, 0x02, 0x06};
  EXPECT_EQ(decode_exact<ValueIdMap>(repeated), (ValueIdMap{{Value::int64(1), 6}}));
}

}  // namespace
}  // namespace ombrel::datatypes::codec
