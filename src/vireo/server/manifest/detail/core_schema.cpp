#include "vireo/server/manifest/detail/core_schema.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <locale.h>
#include <stdlib.h>

namespace vireo::server::manifest::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_null_text(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<bool> bool_text(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_in_base(std::string_view digits, int base) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A decimal integer with an optional sign; nothing when it does not fit 64 bits.
std::optional<YamlNode::Data> decimal_integer(std::string_view t) {
  const bool negative = t.front() == '-';
  const auto magnitude = unsigned_in_base(t.front() == '-' || t.front() == '+' ? t.substr(1) : t, 10);
  if (!magnitude) return std::nullopt;
  if (!negative || *magnitude == 0) return YamlNode::Data{*magnitude};
  constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (*magnitude > kMinMagnitude) return std::nullopt;
  return YamlNode::Data{static_cast<std::int64_t>(0 - *magnitude)};
}

bool is_decimal_integer_text(std::string_view t) {
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  return all_of(t, is_digit);
}

// [-+]? ( . [0-9]+ | [0-9]+ ( . [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_float_text(std::string_view t) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < t.size() && is_digit(t[at])) ++at;
    return at - start;
  };
  if (at < t.size() && (t[at] == '-' || t[at] == '+')) ++at;
  const std::size_t whole = digits();
  std::size_t fraction = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    fraction = digits();
  }
  if (whole == 0 && fraction == 0) return false;
  if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
    ++at;
    if (at < t.size() && (t[at] == '-' || t[at] == '+')) ++at;
    if (digits() == 0) return false;
  }
  return at == t.size();
}

std::optional<double> special_float(std::string_view t) {
  const bool negative = !t.empty() && t.front() == '-';
  const std::string_view body = !t.empty() && (t.front() == '-' || t.front() == '+') ? t.substr(1) : t;
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// strtod rounds overflow to infinity and underflow to zero, as the schema wants; the C locale
// keeps "." the decimal point whatever the process's locale says.
double float_value(std::string_view t) {
  static const locale_t c_numeric = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(std::string(t).c_str(), nullptr, c_numeric);
}

// A 0x or 0o integer; one too large for 64 bits is no number of the schema and stays text.
YamlNode::Data radix_integer(std::string_view text, int base) {
  if (const auto v = unsigned_in_base(text.substr(2), base)) return *v;
  return std::string(text);
}

}  // namespace

YamlNode::Data plain_scalar(std::string_view text) {
  if (is_null_text(text)) return YamlNode::Null{};
  if (const auto b = bool_text(text)) return *b;
  if (text.starts_with("0x") && all_of(text.substr(2), is_hex_digit)) return radix_integer(text, 16);
  if (text.starts_with("0o") && all_of(text.substr(2), is_octal_digit)) return radix_integer(text, 8);
  if (is_decimal_integer_text(text)) {
    if (auto v = decimal_integer(text)) return *std::move(v);
    return float_value(text);
  }
  if (const auto special = special_float(text)) return *special;
  if (is_float_text(text)) return float_value(text);
  return std::string(text);
}

}  // namespace vireo::server::manifest::detail
