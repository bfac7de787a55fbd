/*
 * Reads loosely typed JSON answers into plain values without failing: whatever does not fit
 * becomes an empty result or a zero weight. Lookup and list access pass on pointers that may be
 * null, and the text and number readers accept null, so calls can be nested without checks between
 * them. The tag and name collectors are built from these pieces.
 */
#include "cadentia/enrich/answer_readers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "cadentia/enrich/detail/text.hpp"
#include "common/json/value.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::enrich {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Also protects text[0] below, since empty text ends here. "+" alone fails too, and so does
  // "+-7", because only one sign was removed.
  if (!all_digits(digits)) return std::nullopt;
  // from_chars takes a leading minus but no plus.
  const std::string_view number = text[0] == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal_float(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+' || (text[0] == '-' && text.size() > 1 && text[1] == '+')) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checked before the range error, because from_chars moves `end` past a number even when it does
  // not fit: "1e999" gives 0.0, but "1e999x" gives nothing.
  if (end != text.data() + text.size()) return std::nullopt;
  // Too large or too small for a double: either way not a usable weight.
  if (error == std::errc::result_out_of_range) return 0.0;
  if (error != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

const common::json::Value* member(const common::json::Value* value, std::string_view name) {
  return value != nullptr && value->as_object() != nullptr ? value->find(name) : nullptr;
}

std::optional<std::string> text_of(const common::json::Value* value) {
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = common::text::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The pointers refer into `value` and own nothing, so they are valid only while it lives
// unchanged.
std::vector<const common::json::Value*> list_items(const common::json::Value* value) {
  std::vector<const common::json::Value*> items;
  if (value == nullptr) return items;
  if (const auto* elements = value->as_array(); elements != nullptr) {
    for (const auto& element : *elements) items.push_back(&element);
  } else if (value->as_object() != nullptr) {
    items.push_back(value);
  }
  return items;
}

std::optional<std::int64_t> opt_int(const common::json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->as_number() != nullptr) return value->as_i64();
  if (const std::string* text = value->as_string(); text != nullptr) {
    return parse_decimal_integer(common::text::trim_unicode(*text));
  }
  return std::nullopt;
}

// A name with a missing or unusable count stays, with an empty count. For example, {"tag":
// {"name": "Rock", "count": "100"}} gives one pair, ("rock", 100), while a bare string in the list
// is skipped.
std::vector<std::pair<std::string, std::optional<std::int64_t>>> tag_pairs(const common::json::Value* value) {
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> pairs;
  for (const auto* item : list_items(member(value, "tag"))) {
    if (item->as_object() == nullptr) continue;
    if (auto name = text_of(member(item, "name"))) {
      pairs.emplace_back(detail::lower_unicode(*name), opt_int(member(item, "count")));
    }
  }
  return pairs;
}

std::vector<std::string> tag_names_unfiltered(const common::json::Value* value) {
  std::vector<std::string> names;
  for (auto& [name, count] : tag_pairs(value)) {
    // The linear search keeps the order of first appearance. Names are already lower-cased, so
    // "Rock" and "rock" merge into one.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> collect_names(const common::json::Value* value) {
  std::vector<std::string> names;
  for (const auto* item : list_items(value)) {
    // Items that are not objects need no check, since member gives null for them and text_of then
    // gives nothing.
    if (auto name = text_of(member(item, "name"))) names.push_back(std::move(*name));
  }
  return names;
}

float match_weight_of(const common::json::Value* value) {
  std::optional<double> weight;
  if (value != nullptr && value->as_number() != nullptr) weight = value->as_f64();
  if (const std::string* text = value != nullptr ? value->as_string() : nullptr; text != nullptr) {
    weight = parse_decimal_float(common::text::trim_unicode(*text));
  }
  const double wide = weight.value_or(0.0);
  // The range test must come before the cast: 1e39 is finite as a double, but converting it to
  // float is undefined behaviour. The finite test catches strings such as "nan" and "inf", which
  // from_chars accepts. Negative weights within range pass unchanged.
  if (!std::isfinite(wide) || std::fabs(wide) > std::numeric_limits<float>::max()) return 0.0f;
  return static_cast<float>(wide);
}

}  // namespace cadentia::enrich
