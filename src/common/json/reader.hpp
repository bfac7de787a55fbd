#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/error.hpp"

namespace common::json {

class Value;

// A pull reader over one JSON text: the cursor that typed decoders (decode.hpp) drive. It keeps
// the byte offset only; a fault's line and column are computed when the fault is made. Reading
// never allocates except for decoded strings and scratch text. The text is borrowed and must
// outlive the reader. Not thread-safe; one reader per text.
//
// Fault positions: a fault met while reading a value (wrong type, bad number, bad escape) carries
// the position where reading stopped. A fault made by a decoder without a position (MissingField,
// UnknownField, Custom, ...) gets one from the enclosing object or list reader, after it has looked
// for that container's end: `Fields::read`, lists and maps do this through `fix()`.
class Reader {
 public:
  // Nesting depth of arrays and objects beyond which reading fails ("recursion limit exceeded").
  static constexpr int kMaxDepth = 127;

  explicit Reader(std::string_view text) : text_(text) {}

  // Faults carry no position when `positions` is false (decoding an already-parsed value).
  void set_positions(bool positions) { positions_ = positions; }

  // Integer reads take an integral number written with a fraction or exponent ("10.0", "1e1"),
  // as JSON Schema counts such a number an integer, when `accepted`; off by default. Only
  // magnitudes up to 2^53 qualify, within which a float holds every integer exactly.
  void set_integral_floats(bool accepted) { integral_floats_ = accepted; }

  // --- Scalars: each reads one value, or fails with InvalidType/InvalidValue naming the
  // expectation ("a boolean", "a string", "u8", "u32", "u64", "i64", "f32", "f64").
  [[nodiscard]] Status read_bool(bool& out);
  [[nodiscard]] Status read_u8(std::uint8_t& out);
  [[nodiscard]] Status read_u32(std::uint32_t& out);
  [[nodiscard]] Status read_u64(std::uint64_t& out);
  [[nodiscard]] Status read_i64(std::int64_t& out);
  // Any JSON number, rounded once to the nearest float (integers too). Refuses a magnitude
  // beyond the largest finite float ("number out of range").
  [[nodiscard]] Status read_f32(float& out);
  [[nodiscard]] Status read_f64(double& out);
  [[nodiscard]] Status read_string(std::string& out);
  // Consumes the next value when it is null and returns true; otherwise consumes nothing.
  [[nodiscard]] Result<bool> take_null();
  // Consumes one well-formed value of any type.
  [[nodiscard]] Status skip_value();
  // Reads one value of any type into a document (members in text order).
  [[nodiscard]] Result<Value> read_any();
  // Reads an enum value: a string naming one of `names`, or a one-member object {"name": null}.
  // Returns the index into `names`; fails with UnknownVariant listing them, or InvalidType
  // expecting "enum <enum_name>".
  [[nodiscard]] Result<std::size_t> read_enum(std::string_view enum_name,
                                              std::span<const std::string_view> names);

  // --- Containers. begin_* fails with InvalidType expecting `expected` when the next value is of
  // another type, and past kMaxDepth nested containers. next_element() / next_key() return
  // false / nullopt at the container's end (before it is consumed); end_*() then consumes it.
  // After any fault the reader is spent: decoding stops at the first fault.
  [[nodiscard]] Status begin_list(std::string_view expected);
  [[nodiscard]] Result<bool> next_element();
  [[nodiscard]] Status end_list();
  [[nodiscard]] Status begin_object(std::string_view expected);
  // The next member's name (escapes decoded), valid until the next read; the cursor is left
  // before the ':' — call read_colon() before reading the member's value.
  [[nodiscard]] Result<std::optional<std::string_view>> next_key();
  [[nodiscard]] Status read_colon();
  [[nodiscard]] Status end_object();
  // Peeks past whitespace: '{' or '[' or the first byte of the next value; nullopt at the end.
  std::optional<char> peek();

  // After the top-level value: only space, tab, line feed and carriage return may follow.
  [[nodiscard]] Status finish();

  // --- Faults for decoders.
  // A fault describing the next value ("invalid type: <what it is>, expected <expected>");
  // consumes a scalar value, leaves an array or object in place.
  JsonError invalid_type(std::string_view expected);
  // Gives `error` the current position if it has none, after looking for the end of the
  // innermost container being read (an object's '}' or a list's ']', or past a ',').
  JsonError fix_in_object(JsonError error);
  JsonError fix_in_list(JsonError error);
  // Gives `error` the current position if it has none.
  JsonError fix(JsonError error);
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  friend class ReaderDetail;
  Result<Value> read_any_array();
  Result<Value> read_any_object();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool positions_ = true;
  bool integral_floats_ = false;
  std::string scratch_;  // decoded text of the last key or string
};

}  // namespace common::json
