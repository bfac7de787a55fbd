/*
 * Drives the whole-payload encode and decode calls with two small records defined here, so the
 * rules of the entry points are tested apart from any real data type. The calls find a record's
 * layout through its WireFormat specialization, which writes fields to a Writer and reads them
 * back from a Reader in the same order. Around that the tests check what the calls add: refusal of
 * leftover bytes, size and allocation limits, and the text of each error.
 */
#include "ombrel/datatypes/codec/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::datatypes::codec {
namespace {

// A small record exercising each wire rule the entry points carry.
struct Sample {
  std::uint32_t id = 0;
  std::int64_t delta = 0;
  bool flag = false;
  std::optional<std::string> name;
  std::vector<double> values;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

// The unnamed namespace is closed before this point because a specialization must sit in a
// namespace that encloses its primary template.
template <>
struct WireFormat<Sample> {
  static void encode(Writer& out, const Sample& s) {
    out.u32(s.id);
    out.i64(s.delta);
    out.boolean(s.flag);
    // The presence byte goes out even when there is no name; the text follows only when it is 1,
    // and decode branches on the same byte.
    out.option(s.name.has_value());
    if (s.name) out.text(*s.name);
    out.length(s.values.size());
    for (double v : s.values) out.f64(v);
  }
  // Fields carry no names or tags on the wire, so the reads must keep the order of encode. The
  // first failed read returns its error and the half-filled record is dropped.
  static WireResult<Sample> decode(Reader& in) {
    Sample s;
    auto id = in.u32();
    if (!id) return std::unexpected(id.error());
    auto delta = in.i64();
    if (!delta) return std::unexpected(delta.error());
    auto flag = in.boolean();
    if (!flag) return std::unexpected(flag.error());
    auto has_name = in.option();
    if (!has_name) return std::unexpected(has_name.error());
    if (*has_name) {
      auto name = in.text();
      if (!name) return std::unexpected(name.error());
      s.name = std::string(*name);
    }
    auto count = in.length();
    if (!count) return std::unexpected(count.error());
    // The count comes from the input, so it is not passed straight to reserve. A count larger than
    // the bytes left reserves nothing, and the loop then fails at the first missing double.
    s.values.reserve(in.reserve_count(*count, sizeof(double)));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto v = in.f64();
      if (!v) return std::unexpected(v.error());
      s.values.push_back(*v);
    }
    s.id = *id;
    s.delta = *delta;
    s.flag = *flag;
    return s;
  }
};

// A record whose encoder always fails, to show how a write failure reaches the caller.
struct Unwritable {};
template <>
struct WireFormat<Unwritable> {
  static void encode(Writer& out, const Unwritable&) {
    // One value is written before the failure, so the encoder has partial output to discard.
    out.u32(1);
    out.fail(WireError::kFormatFailed);
  }
};

namespace {

using Bytes = std::vector<std::uint8_t>;

// Equality treats -0.0 and 0.0 as the same, so the sign of the last value is checked only by the
// expected bytes, where it is the final 0x80.
const Sample kSample{300, -2, true, "ab", {1.0, -0.0}};
const std::string kEndOfInput = "postcard-v1 decode failed: Hit the end of buffer, expected more data";

TEST(Codec, RecordsEncodeFieldByFieldAndRoundTrip) {
  auto bytes = encode_bounded(kSample);
  ASSERT_TRUE(bytes.has_value());
  // 300 splits into 0xAC 0x02, -2 maps to 3, then come the flag, the presence byte, length 2 with
  // the text, count 2 and two little-endian doubles: 25 bytes.
  const Bytes expected = {0xAC, 0x02, 0x03, 0x01, 0x01, 0x02, 'a', 'b', 0x02,
                          0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(encode_versioned(kSample), bytes);
  EXPECT_EQ(decode_exact<Sample>(*bytes), kSample);
}

// Tries lengths 0 to 24 of the 25-byte record. Each cut must report missing input, not a shorter
// record.
TEST(Codec, EveryTruncationFailsAtEndOfInput) {
  const Bytes bytes = *encode_bounded(kSample);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    auto decoded = decode_exact<Sample>(std::span(bytes).first(length));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), kEndOfInput);
  }
}

TEST(Codec, TrailingBytesAreCounted) {
  Bytes bytes = *encode_bounded(kSample);
  bytes.insert(bytes.end(), {1, 2, 3});
  auto decoded = decode_exact<Sample>(bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), CodecError{TrailingBytes{3}});
  EXPECT_EQ(decoded.error().message(), "payload has 3 trailing bytes");
}

// The four zeros are id, delta, flag and an absent name. The next five bytes are the count
// 3,879,048,192, with three bytes left behind it.
TEST(Codec, HostileCountFailsWithoutReserving) {
  const Bytes bytes = {0x00, 0x00, 0x00, 0x00, 0x80, 0xA8, 0xD6, 0xB9, 0x0E, 1, 2, 3};
  auto decoded = decode_exact<Sample>(bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), kEndOfInput);
}

// Both limits are inclusive. With n at 25, a max_bytes of 24 refuses the payload and an estimate
// of 26 breaks a max_allocation of 25; when both are broken the size error is reported.
TEST(Codec, DecodeLimitsApplySizeFirstThenAllocation) {
  const Bytes bytes = *encode_bounded(kSample);
  const std::uint64_t n = bytes.size();
  struct Case { const char* name; std::uint64_t estimate; DecodeLimits limits; const char* error; };
  // The case table keeps c_str() pointers into these two strings, so they must outlive it.
  const std::string size_limit = "payload is " + std::to_string(n) + " bytes; limit is " +
                                 std::to_string(n - 1);
  const std::string allocation_limit =
      "payload allocation is " + std::to_string(n + 1) + " bytes; limit is " + std::to_string(n);
  const Case cases[] = {
      {"both equal to their limits", n, {n, n}, nullptr},
      {"one byte over max_bytes", n, {n - 1, n}, size_limit.c_str()},
      {"estimate over max_allocation", n + 1, {n, n}, allocation_limit.c_str()},
      {"both over: size first", n + 1, {n - 1, n}, size_limit.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_exact_with<Sample>(bytes, c.estimate, c.limits);
    if (c.error == nullptr) {
      EXPECT_EQ(decoded, kSample);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().message(), c.error);
    }
  }
}

// The check takes only a number, so the 2^31 byte ceiling and the first size above it are tested
// without building such a payload.
TEST(Codec, SizeLimitRefusesNothingBeyondTheCeilingAndNothingWithinIt) {
  EXPECT_TRUE(check_encoded_size(2'147'483'648ULL).has_value());
  auto over = check_encoded_size(2'147'483'649ULL);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (CodecError{SizeLimit{2'147'483'649ULL, 2'147'483'648ULL}}));
  EXPECT_EQ(over.error().message(), "payload is 2147483649 bytes; limit is 2147483648");
}

TEST(Codec, WriteFailureReturnsEncodeErrorAndNoBytes) {
  auto bytes = encode_bounded(Unwritable{});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message(),
            "postcard-v1 encode failed: " + std::string(wire_message(WireError::kFormatFailed)));
}

TEST(Codec, CodecNumberMustBeTwo) {
  EXPECT_TRUE(check_codec_number(2).has_value());
  auto other = check_codec_number(3);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "unknown binary codec version 3");
}

TEST(Codec, WireMessagesReachDecodeErrors) {
  struct Case { Bytes bytes; const char* message; };
  // Each input is valid up to its last byte: a flag of 2, a presence byte of 2, then a one-byte
  // name holding 0xFF, which cannot occur in UTF-8.
  const Case cases[] = {
      {{0x00, 0x00, 0x02}, "Found a bool that wasn't 0 or 1"},
      {{0x00, 0x00, 0x00, 0x02}, "Found an Option discriminant that wasn't 0 or 1"},
      {{0x00, 0x00, 0x00, 0x01, 0x01, 0xFF}, "Tried to parse invalid utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto decoded = decode_exact<Sample>(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), (CodecError{DecodeFailed{"postcard-v1", c.message}}));
    EXPECT_EQ(decoded.error().message(), std::string("postcard-v1 decode failed: ") + c.message);
  }
}

}  // namespace
}  // namespace ombrel::datatypes::codec
