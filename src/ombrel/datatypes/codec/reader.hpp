#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>

#include "ombrel/datatypes/codec/codec_error.hpp"

namespace ombrel::datatypes::codec {

static_assert(std::endian::native == std::endian::little, "floats are copied as little endian");

template <class T>
using WireResult = std::expected<T, WireError>;

// Reads the wire rules of the compact codec from a borrowed byte span with a moving cursor.
// Every read either consumes its bytes and returns the datum or returns the wire failure.
// Not thread-safe; one reader per decode.
class Reader {
 public:
  // Bytes a declared count may reserve in one container before elements are decoded.
  static constexpr std::size_t kMaxReserveBytes = 1 << 20;
  // Compound values (lists, maps, nodes, relationships, paths) nest at most this deep.
  static constexpr int kMaxNesting = 128;

  explicit Reader(std::span<const std::uint8_t> bytes)
      : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

  WireResult<std::uint32_t> u32() {
    if (pos_ != end_ && *pos_ < 0x80) return *pos_++;
    return u32_slow();
  }
  WireResult<std::uint64_t> u64() {
    if (pos_ != end_ && *pos_ < 0x80) return *pos_++;
    return u64_slow();
  }
  WireResult<std::int32_t> i32();
  WireResult<std::int64_t> i64();
  WireResult<bool> boolean();
  // A byte, stored as itself.
  WireResult<std::uint8_t> u8() { return fixed<std::uint8_t>(); }
  WireResult<float> f32() { return fixed<float>(); }
  WireResult<double> f64() { return fixed<double>(); }
  // A length-prefixed UTF-8 text, checked and borrowed from the input.
  WireResult<std::string_view> text();
  // Passes over a length-prefixed text without checking its bytes, for a reader that only
  // finds where records end.
  WireResult<void> skip_text();
  // The bytes of a length-prefixed text, borrowed from the input and not checked as UTF-8:
  // for a reader that matches them against texts it checked before, and checks the rest.
  WireResult<std::string_view> unchecked_text();
  // An optional value's marker: true when the value follows.
  WireResult<bool> option();
  // A size or element count.
  WireResult<std::uint64_t> length() { return u64(); }
  // An enum's variant index.
  WireResult<std::uint32_t> variant_index() { return u32(); }

  // How many elements of `element_size` bytes a container with `declared` elements may reserve
  // up front: none when the count exceeds the bytes left, else at most kMaxReserveBytes worth.
  std::size_t reserve_count(std::uint64_t declared, std::size_t element_size) const;

  // Marks entering one compound value; false when that would pass kMaxNesting. Pair a
  // successful call with leave_compound().
  [[nodiscard]] bool enter_compound() {
    if (depth_ == kMaxNesting) return false;
    ++depth_;
    return true;
  }
  void leave_compound() { --depth_; }

 private:
  WireResult<std::uint32_t> u32_slow();
  WireResult<std::uint64_t> u64_slow();

  template <class T>
  WireResult<T> fixed() {
    if (remaining() < sizeof(T)) return std::unexpected(WireError::kEndOfInput);
    T value;
    std::memcpy(&value, pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  int depth_ = 0;
};

}  // namespace ombrel::datatypes::codec
