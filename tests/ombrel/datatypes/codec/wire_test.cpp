/*
 * Checks the primitive layer that the record codecs build on: Writer appends varints, floats,
 * flags and text to a buffer, and Reader takes them back in the same order. Exact bytes are
 * compared for the normal forms, and hand-made bad input checks which error each read gives. The
 * last tests cover the two guards against oversized input, the bounded reserve count and the
 * nesting limit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ombrel/datatypes/codec/reader.hpp"
#include "ombrel/datatypes/codec/writer.hpp"

namespace ombrel::datatypes::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a plain function pointer, so only a lambda without captures can be passed.
Bytes written(void (*write)(Writer&)) {
  Writer out;
  write(out);
  return out.take();
}

TEST(Wire, UnsignedVarintsUseSevenBitGroupsLowFirst) {
  struct Case { std::uint64_t value; Bytes bytes; };
  // 300 is 2 * 128 + 44: the low group 44 goes first with the continuation bit set (0xAC), then 2.
  // A full 32-bit value leaves 4 bits for its fifth byte (0x0F), and a full 64-bit value leaves 1
  // bit for its tenth (0x01).
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0xFFFFFFFFULL, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {std::numeric_limits<std::uint64_t>::max(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Writer out;
    out.u64(c.value);
    const Bytes bytes = out.take();
    EXPECT_EQ(bytes, c.bytes);
    Reader in(bytes);
    EXPECT_EQ(in.u64(), c.value);
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST(Wire, SignedVarintsAreZigzagMapped) {
  struct Case { std::int64_t value; Bytes bytes; };
  // A value n of zero or more maps to 2n and a negative one to -2n - 1. So -64 becomes 127 and
  // fits one byte, while 64 becomes 128 and needs two.
  const Case cases[] = {
      {0, {0x00}}, {-1, {0x01}}, {1, {0x02}}, {-2, {0x03}}, {-64, {0x7F}}, {64, {0x80, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Writer out;
    out.i64(c.value);
    const Bytes bytes = out.take();
    EXPECT_EQ(bytes, c.bytes);
    Reader in(bytes);
    EXPECT_EQ(in.i64(), c.value);
  }
}

// The smallest value of each width maps to the largest unsigned number, so these use the full
// varint length.
TEST(Wire, SignedExtremesRoundTrip) {
  Writer out;
  out.i64(std::numeric_limits<std::int64_t>::min());
  out.i64(std::numeric_limits<std::int64_t>::max());
  out.i32(std::numeric_limits<std::int32_t>::min());
  out.i32(std::numeric_limits<std::int32_t>::max());
  const Bytes bytes = out.take();
  Reader in(bytes);
  EXPECT_EQ(in.i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(in.i64(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(in.i32(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(in.i32(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(Wire, MalformedVarintsFail) {
  // The flag wide selects u64 over u32. Expected results are held as 64 bits for both, and
  // narrowed again for the u32 comparison.
  struct Case { const char* name; Bytes bytes; bool wide; WireResult<std::uint64_t> expected; };
  const auto overflow = std::unexpected(WireError::kVarintOverflow);
  const auto end = std::unexpected(WireError::kEndOfInput);
  // Four bytes give a u32 28 bits, so the fifth may hold at most 0x0F, which alone gives
  // 0xF0000000. A fifth byte that asks for a sixth is an overflow even though the input ends
  // there. Zero padded to two bytes is accepted.
  const Case cases[] = {
      {"u32 fifth byte 0x10", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, false, overflow},
      {"u32 fifth byte continues", {0x80, 0x80, 0x80, 0x80, 0x81}, false, overflow},
      {"u32 fifth byte 0x0F", {0x80, 0x80, 0x80, 0x80, 0x0F}, false, 0xF0000000ULL},
      {"u64 tenth byte 0x02", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, true,
       overflow},
      {"u64 tenth byte continues",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}, true, overflow},
      {"non-minimal zero", {0x80, 0x00}, true, 0},
      {"truncated", {0x80}, true, end},
      {"empty", {}, false, end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader in(c.bytes);
    if (c.wide) {
      EXPECT_EQ(in.u64(), c.expected);
    } else {
      auto narrow = in.u32();
      if (c.expected) {
        EXPECT_EQ(narrow, static_cast<std::uint32_t>(*c.expected));
      } else {
        EXPECT_EQ(narrow.error(), c.expected.error());
      }
    }
  }
}

TEST(Wire, BooleanAndOptionBytesAboveOneFail) {
  // The same byte gives a different error depending on whether a boolean or an option was being
  // read.
  const Bytes two = {0x02};
  Reader bool_reader(two);
  EXPECT_EQ(bool_reader.boolean().error(), WireError::kBadBool);
  Reader option_reader(two);
  EXPECT_EQ(option_reader.option().error(), WireError::kBadOption);
  const Bytes ok = {0x00, 0x01};
  Reader in(ok);
  EXPECT_EQ(in.option(), false);
  EXPECT_EQ(in.boolean(), true);
}

TEST(Wire, FloatsKeepEveryBitPattern) {
  const double payload_nan = std::bit_cast<double>(0x7FF4000000000ABCULL);
  const float negative_nan = std::bit_cast<float>(0xFFC00001U);
  Writer out;
  out.f64(-0.0);
  out.f64(payload_nan);
  out.f32(negative_nan);
  out.f64(1.0);
  const Bytes bytes = out.take();
  ASSERT_EQ(bytes.size(), 28u);
  // The first three floats take 8 + 8 + 4 bytes, so offset 20 is where 1.0 begins.
  EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.end()),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}));
  Reader in(bytes);
  // Compared as bits because a NaN is unequal to itself and -0.0 equals 0.0.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*in.f64()), 0x8000000000000000ULL);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*in.f64()), 0x7FF4000000000ABCULL);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(*in.f32()), 0xFFC00001U);
  EXPECT_EQ(*in.f64(), 1.0);
  EXPECT_EQ(in.f64().error(), WireError::kEndOfInput);
}

TEST(Wire, TextIsLengthPrefixedUtf8) {
  const Bytes bytes = written([](Writer& out) {
    out.text("ab");
    out.text("");
    // The prefix counts bytes, not characters: this one character has length 2.
    out.text("\xC3\xA9");
  });
  EXPECT_EQ(bytes, (Bytes{0x02, 'a', 'b', 0x00, 0x02, 0xC3, 0xA9}));
  Reader in(bytes);
  EXPECT_EQ(in.text(), "ab");
  EXPECT_EQ(in.text(), "");
  EXPECT_EQ(in.text(), "\xC3\xA9");
}

TEST(Wire, MalformedTextFails) {
  struct Case { const char* name; Bytes bytes; WireError error; };
  // The cut sequence has both bytes its length promises, so it is bad UTF-8 and not missing input.
  // The stray byte follows eight ASCII letters, so checking must go on after a plain run.
  const Case cases[] = {
      {"overlong slash", {0x02, 0xC0, 0xAF}, WireError::kBadUtf8},
      {"surrogate", {0x03, 0xED, 0xA0, 0x80}, WireError::kBadUtf8},
      {"above U+10FFFF", {0x04, 0xF4, 0x90, 0x80, 0x80}, WireError::kBadUtf8},
      {"cut sequence", {0x02, 0xE2, 0x82}, WireError::kBadUtf8},
      {"stray continuation after ascii run",
       {0x09, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x80}, WireError::kBadUtf8},
      {"length past end", {0x05, 'a', 'b'}, WireError::kEndOfInput},
      {"length 1,000,000 and ten bytes", {0xC0, 0x84, 0x3D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       WireError::kEndOfInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader in(c.bytes);
    EXPECT_EQ(in.text().error(), c.error);
  }
}

TEST(Wire, ReserveCountIsBoundedByInputAndOneMebibyte) {
  const Bytes ten(10, 0);
  Reader in(ten);
  // A count above the number of bytes left gives 0, whatever the element size.
  EXPECT_EQ(in.reserve_count(4'000'000'000ULL, 8), 0u);
  EXPECT_EQ(in.reserve_count(11, 1), 0u);
  EXPECT_EQ(in.reserve_count(10, 1), 10u);
  const Bytes big(3 << 20, 0);
  Reader wide(big);
  EXPECT_EQ(wide.reserve_count(3 << 20, 1), std::size_t{1} << 20);
  // The element size lowers only the one-mebibyte cap, 1,048,576 / 16 = 65,536. The count is
  // compared with the bytes left, not multiplied by the size first, or this would give 0.
  EXPECT_EQ(wide.reserve_count(3 << 20, 16), std::size_t{1} << 16);
}

TEST(Wire, NestingStopsAt128Levels) {
  Reader in(Bytes{});
  Writer out;
  for (int level = 0; level < Reader::kMaxNesting; ++level) {
    ASSERT_TRUE(in.enter_compound());
    ASSERT_TRUE(out.enter_compound());
  }
  EXPECT_FALSE(in.enter_compound());
  EXPECT_FALSE(out.enter_compound());
  EXPECT_EQ(out.failure(), WireError::kNestingTooDeep);
  // One leave is enough to enter again, so the refused enter did not use up a level.
  in.leave_compound();
  EXPECT_TRUE(in.enter_compound());
}

}  // namespace
}  // namespace ombrel::datatypes::codec
