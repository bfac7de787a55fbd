/*
 * Picks a number's form from its text: without '.', 'e' or 'E' it is tried as a 64-bit integer of
 * the matching sign, and what fails that is read as a float through Reader.
 */
#include "common/json/number_form.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "common/json/reader.hpp"

namespace common::json {
namespace {

template <class Int>
std::optional<Int> integer_literal(std::string_view text) {
  Int n{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), n);
  // Out of range, as 18446744073709551616 is for uint64_t, means nullopt and so the float form.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

double float_literal(std::string_view text) {
  Reader in(text);
  double x = 0;
  if (!in.read_f64(x)) {
    const double huge = std::numeric_limits<double>::infinity();
    // Any read failure counts as overflow, so the text must already be a well-formed literal.
    return text.starts_with('-') ? -huge : huge;
  }
  return x;
}

}  // namespace

JsonNumber number_form(const Value::Number& number) {
  const std::string_view text = number.text;
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (!text.starts_with('-')) {
      if (auto n = integer_literal<std::uint64_t>(text)) return *n;
    } else if (auto n = integer_literal<std::int64_t>(text); n && *n != 0) {
      // "-0" is no negative integer: the reader takes it as the float -0.0.
      return *n;
    }
  }
  return float_literal(text);
}

}  // namespace common::json
