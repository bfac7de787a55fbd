#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/codec/codec_error.hpp"

namespace ombrel::datatypes::codec {

// Appends data by the wire rules of the compact codec to one growable buffer. A failure is
// recorded once (the first one wins) and reported by the entry point when encoding ends.
// Not thread-safe; one writer per encode.
class Writer {
 public:
  void u32(std::uint32_t value) { u64(value); }
  void u64(std::uint64_t value) {
    if (value < 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(value));
      return;
    }
    u64_long(value);
  }
  void i32(std::int32_t value) {
    u32((static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31));
  }
  void i64(std::int64_t value) {
    u64((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
  }
  void boolean(bool value) { bytes_.push_back(value ? 1 : 0); }
  // A byte, stored as itself.
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void f32(float value) { raw(&value, sizeof value); }
  void f64(double value) { raw(&value, sizeof value); }
  // Varint byte length, then the bytes.
  void text(std::string_view value) {
    length(value.size());
    raw(value.data(), value.size());
  }
  // An optional value's marker; the caller writes the value after a true marker.
  void option(bool present) { bytes_.push_back(present ? 1 : 0); }
  // A size or element count.
  void length(std::uint64_t count) { u64(count); }
  // An enum's variant index.
  void variant_index(std::uint32_t index) { u32(index); }
  void raw(const void* data, std::size_t size);

  // Records `error` unless an earlier failure is recorded already.
  void fail(WireError error) {
    if (!failure_) failure_ = error;
  }
  const std::optional<WireError>& failure() const { return failure_; }

  // Marks entering one compound value; false (with the nesting failure recorded) past 128
  // levels, the depth the decoder accepts. Pair a successful call with leave_compound().
  [[nodiscard]] bool enter_compound();
  void leave_compound() { --depth_; }

  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  void u64_long(std::uint64_t value);

  std::vector<std::uint8_t> bytes_;
  std::optional<WireError> failure_;
  int depth_ = 0;
};

}  // namespace ombrel::datatypes::codec
