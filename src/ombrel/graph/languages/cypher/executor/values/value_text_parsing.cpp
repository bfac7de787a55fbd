/*
 * Turns loosely written text into values and converts between scalar kinds. List text is cut at
 * its outer commas by split_top_level_commas, which steps through find_top_level, and the pieces
 * go to parse_value_token, which falls back to a String when nothing else fits. The number readers
 * at the top serve the token parser, the vector parser and the scalar conversions alike, so a
 * change to the accepted number syntax reaches them all. The functions share no state; the slices
 * they pass around point into the caller's text.
 */
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;

constexpr std::string_view kNodeRefPrefix = "__nref:";
constexpr double kTwoToThe63 = 9223372036854775808.0;

// `text` without one leading "+", or none when that leaves no number to read (a lone sign,
// or a second sign after it).
std::optional<std::string_view> without_plus(std::string_view text) {
  if (!text.starts_with('+')) return text;
  text.remove_prefix(1);
  // from_chars takes a leading minus but no plus, hence the removal by hand; without this test
  // "+-5" would read as -5.
  if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  return text;
}

// An optional sign, then only digits, within the signed 64-bit range.
std::optional<std::int64_t> read_decimal_integer(std::string_view text) {
  const auto digits = without_plus(text);
  if (!digits) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  // from_chars stops at the first character it cannot use, so the end test rejects "12abc" and
  // "1.5"; the error test rejects empty text and 9223372036854775808, one past the range.
  if (ec != std::errc{} || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

// The standard float form: a sign, digits with a fraction and an exponent, or inf, infinity
// and nan in any case; never hex. A number past the type's range reads as the infinity or the
// zero it rounds to.
template <class Float>
std::optional<Float> read_standard_float(std::string_view text) {
  const auto number = without_plus(text);
  if (!number || number->find('(') != std::string_view::npos) return std::nullopt;  // no nan(...)
  Float value = 0;
  const char* last = number->data() + number->size();
  const auto [end, ec] = std::from_chars(number->data(), last, value, std::chars_format::general);
  // The end is tested before the error because from_chars reports where the number ends even when
  // it is out of range: "1e999x" is refused here, while "1e999" goes on to strtod and becomes
  // infinity.
  if (end != last) return std::nullopt;
  if (ec == std::errc{}) return value;
  // Empty text gets this far, as its end equals its start, and is refused as an invalid argument.
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  const std::string copy(*number);  // strto* needs a terminated text
  if constexpr (std::is_same_v<Float, float>) return std::strtof(copy.c_str(), nullptr);
  return std::strtod(copy.c_str(), nullptr);
}

bool is_quoted(std::string_view text) {
  return text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front();
}

// Drops each escaping backslash and keeps the character after it as it stands: \' gives ' and \n
// gives the letter n, not a line break. A lone backslash at the very end has nothing to escape and
// stays.
std::string without_escapes(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out.push_back(inner[i]);
  }
  return out;
}

// The reference form must match in full: __nref:7 is node 7, while __nref:7x, or an index beyond
// 32 bits, falls through and becomes an ordinary String.
Value quoted_value(std::string_view inner) {
  if (inner.starts_with(kNodeRefPrefix)) {
    const std::string_view digits = inner.substr(kNodeRefPrefix.size());
    std::uint32_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec == std::errc{} && end == digits.data() + digits.size()) return Value::node_ref(index);
  }
  return Value::string(without_escapes(inner));
}

}  // namespace

std::vector<Value> parse_list_value(const Value& value) {
  if (value.is(Kind::List)) return {value.as_list().begin(), value.as_list().end()};
  if (!value.is(Kind::String)) return {};
  const std::string_view text = common::text::trim_unicode(value.as_string());
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return {};
  // Splitting the empty inside would yield one empty piece, which parse_value_token reads as Null,
  // so [] is answered before the split.
  if (text == "[]") return {};
  std::vector<Value> items;
  for (const std::string_view piece : split_top_level_commas(text.substr(1, text.size() - 2))) {
    items.push_back(parse_value_token(piece));
  }
  return items;
}

// The scan takes `from` to lie outside quotes and brackets. In [1,2],'a,b',3 the first comma found
// is at 5, and from 6 the next is at 11. Bracket kinds are not matched against each other, and a
// target that is itself a quote or bracket is never found, since those branches come first.
std::size_t find_top_level(std::string_view text, char target, std::size_t from) {
  int depth = 0;
  char quote = 0;  // the quote character of the open run; 0 outside quotes
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // A quote opens at an earlier position than it closes, so i - 1 stays within the text.
      if (c == quote && text[i - 1] != '\\') quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == target && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::vector<std::string_view> split_top_level_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // A top-level comma leaves the scan outside quotes at depth 0, so each piece starts afresh.
  for (std::size_t comma = find_top_level(text, ','); comma != std::string_view::npos;
       comma = find_top_level(text, ',', start)) {
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  // The rest after the last comma is kept even when empty, so "1," gives "1" and an empty piece.
  pieces.push_back(text.substr(start));
  return pieces;
}

// The order of the tests settles the kind: 12 is an Int64 because integers come first, 12.0 a
// Float64, and 9223372036854775808, too large for the integer reader, also a Float64. Quoted
// digits fail both number readers and stay a String.
Value parse_value_token(std::string_view text) {
  text = common::text::trim_unicode(text);
  if (text.empty() || text == "null") return Value::null();
  if (const auto integer = read_decimal_integer(text)) return Value::int64(*integer);
  if (const auto number = read_standard_float<double>(text)) return Value::float64(*number);
  if (text == "true" || text == "false") return Value::boolean(text == "true");
  if (is_quoted(text)) return quoted_value(text.substr(1, text.size() - 2));
  return Value::string(text);
}

std::expected<std::vector<float>, std::string> parse_json_float_list(std::string_view text) {
  text = common::text::trim_unicode(text);
  if (text.empty() || text.front() != '[' || text.back() != ']') {
    return std::unexpected(std::string("vector_score(): query vector must be a list like [1.0, 2.0, ...]"));
  }
  std::vector<float> numbers;
  if (text == "[]") return numbers;
  std::string_view rest = text.substr(1, text.size() - 2);
  for (;;) {
    // Plain commas suffice, as no number contains one. An empty piece is an error, so "[1,]" and
    // "[ ]" fail while "[]" gives an empty vector.
    const std::size_t comma = rest.find(',');
    const std::string_view piece = common::text::trim_unicode(rest.substr(0, comma));
    const auto number = read_standard_float<float>(piece);
    if (!number) return std::unexpected(fmt::format("vector_score(): cannot parse '{}' as a number", piece));
    numbers.push_back(*number);
    if (comma == std::string_view::npos) return numbers;
    rest.remove_prefix(comma + 1);
  }
}

Value to_float(const Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId: return Value::float64(static_cast<double>(value.as_unique_id()));
    case Kind::Int64: return Value::float64(static_cast<double>(value.as_int64()));
    case Kind::Float64: return value;
    case Kind::String: {
      const auto number = read_standard_float<double>(value.as_string());
      return number ? Value::float64(*number) : Value::null();
    }
    default: return Value::null();
  }
}

Value to_integer(const Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId: return Value::int64(value.as_unique_id());
    case Kind::Int64: return value;
    case Kind::Boolean: return Value::int64(value.as_boolean() ? 1 : 0);
    case Kind::Float64: {
      const double f = value.as_float64();
      // Casting a double outside the Int64 range is undefined behaviour, so the test must come
      // before the cast; -2^63 itself fits, 2^63 does not.
      if (!(f >= -kTwoToThe63 && f < kTwoToThe63)) return Value::null();  // NaN fails both
      return Value::int64(static_cast<std::int64_t>(f));
    }
    case Kind::String: {
      const auto integer = read_decimal_integer(value.as_string());
      return integer ? Value::int64(*integer) : Value::null();
    }
    default: return Value::null();
  }
}

std::expected<std::int64_t, std::string> as_i64(const Value& value) {
  switch (value.kind()) {
    case Kind::Int64: return value.as_int64();
    case Kind::Float64: {
      const double f = value.as_float64();
      // NaN compares false with both bounds and would reach the cast, so it is answered first. A
      // value such as 1e300 then gives the largest Int64, where to_integer gives Null.
      if (std::isnan(f)) return 0;
      if (f >= kTwoToThe63) return std::numeric_limits<std::int64_t>::max();
      if (f <= -kTwoToThe63) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(f);
    }
    case Kind::String: {
      if (const auto integer = read_decimal_integer(value.as_string())) return *integer;
      return std::unexpected(fmt::format("Cannot convert '{}' to integer", value.as_string()));
    }
    default: return std::unexpected(fmt::format("Expected integer, got {}", datatypes::debug_string(value)));
  }
}

Value coerce_to_string(const Value& value) {
  if (value.is(Kind::String) || value.is_null()) return value;
  return Value::string(datatypes::format_value_compact(value));
}

// Fills the distance table row by row, keeping only two rows, sized by the shorter text. For "ab"
// and "b" the rows are {0, 1}, {1, 1} and {2, 1}, so the distance is 1.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  std::u32string longer = common::text::to_code_points(a);
  std::u32string shorter = common::text::to_code_points(b);
  if (longer.size() < shorter.size()) std::swap(longer, shorter);
  if (shorter.empty()) return longer.size();
  std::vector<std::size_t> previous(shorter.size() + 1);
  std::vector<std::size_t> current(shorter.size() + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 0; i < longer.size(); ++i) {
    current[0] = i + 1;
    for (std::size_t j = 0; j < shorter.size(); ++j) {
      const std::size_t substitution = previous[j] + (longer[i] == shorter[j] ? 0 : 1);
      // The cheapest of dropping longer[i], inserting shorter[j], or pairing the two at cost 0 or
      // 1.
      current[j + 1] = std::min({previous[j + 1] + 1, current[j] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous.back();
}

}  // namespace ombrel::graph::languages::cypher::executor
