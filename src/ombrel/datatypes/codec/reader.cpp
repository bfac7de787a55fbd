/*
 * Reads the wire's basic values by moving pos_ toward end_, and returns a WireError where the
 * input is too short or malformed. Integers are varints of seven bits per byte, lowest group
 * first, with signed ones folded into unsigned; a text is its length followed by its bytes. Text
 * results are views into the input, which must outlive them.
 */
#include "ombrel/datatypes/codec/reader.hpp"

#include <algorithm>

#include "ombrel/datatypes/codec/utf8.hpp"

namespace ombrel::datatypes::codec {
namespace {

// Reads an unsigned varint of `max_bytes` groups whose last group may hold at most `last_max`.
template <class T>
WireResult<T> read_varint(const std::uint8_t*& pos, const std::uint8_t* end, int max_bytes,
                          std::uint8_t last_max) {
  T value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (pos == end) return std::unexpected(WireError::kEndOfInput);
    const std::uint8_t byte = *pos++;
    // The last byte may hold only the bits that still fit the type. As the limit is below 0x80, a
    // continuation bit there is rejected too.
    if (i == max_bytes - 1 && byte > last_max) return std::unexpected(WireError::kVarintOverflow);
    // The bytes AC 02 give 44 + (2 << 7) = 300.
    value |= static_cast<T>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) return value;
  }
  return std::unexpected(WireError::kVarintOverflow);
}

}  // namespace

WireResult<std::uint32_t> Reader::u32_slow() {
  // Four groups carry 28 bits, which leaves 4 bits for the fifth.
  return read_varint<std::uint32_t>(pos_, end_, 5, 0x0F);
}

WireResult<std::uint64_t> Reader::u64_slow() {
  // Nine groups carry 63 bits, which leaves one bit for the tenth.
  return read_varint<std::uint64_t>(pos_, end_, 10, 0x01);
}

WireResult<std::int32_t> Reader::i32() {
  auto raw = u32();
  if (!raw) return std::unexpected(raw.error());
  // The lowest bit holds the sign: raw 0, 1, 2, 3 stand for 0, -1, 1, -2.
  return static_cast<std::int32_t>((*raw >> 1) ^ (0U - (*raw & 1U)));
}

WireResult<std::int64_t> Reader::i64() {
  auto raw = u64();
  if (!raw) return std::unexpected(raw.error());
  return static_cast<std::int64_t>((*raw >> 1) ^ (0ULL - (*raw & 1ULL)));
}

WireResult<bool> Reader::boolean() {
  if (pos_ == end_) return std::unexpected(WireError::kEndOfInput);
  const std::uint8_t byte = *pos_++;
  if (byte > 1) return std::unexpected(WireError::kBadBool);
  return byte == 1;
}

WireResult<bool> Reader::option() {
  if (pos_ == end_) return std::unexpected(WireError::kEndOfInput);
  const std::uint8_t byte = *pos_++;
  if (byte > 1) return std::unexpected(WireError::kBadOption);
  return byte == 1;
}

WireResult<std::string_view> Reader::text() {
  auto size = length();
  if (!size) return std::unexpected(size.error());
  // Compared before pos_ moves, so a length beyond the input cannot carry it past end_.
  if (*size > remaining()) return std::unexpected(WireError::kEndOfInput);
  const std::uint8_t* start = pos_;
  if (!is_valid_utf8(start, *size)) return std::unexpected(WireError::kBadUtf8);
  pos_ += *size;
  return std::string_view(reinterpret_cast<const char*>(start), *size);
}

// Differs from text() in not checking UTF-8, so the caller must cope with arbitrary bytes.
WireResult<std::string_view> Reader::unchecked_text() {
  auto size = length();
  if (!size) return std::unexpected(size.error());
  if (*size > remaining()) return std::unexpected(WireError::kEndOfInput);
  const std::uint8_t* start = pos_;
  pos_ += *size;
  return std::string_view(reinterpret_cast<const char*>(start), *size);
}

WireResult<void> Reader::skip_text() {
  auto size = length();
  if (!size) return std::unexpected(size.error());
  if (*size > remaining()) return std::unexpected(WireError::kEndOfInput);
  pos_ += *size;
  return {};
}

std::size_t Reader::reserve_count(std::uint64_t declared, std::size_t element_size) const {
  // A count above the bytes left reserves nothing, so a false length in the input cannot cause a
  // large allocation.
  if (declared > remaining()) return 0;
  // Caps the reservation by memory as well; the inner maximum avoids dividing by zero.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(declared, kMaxReserveBytes / std::max<std::size_t>(element_size, 1)));
}

}  // namespace ombrel::datatypes::codec
