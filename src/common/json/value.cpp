/*
 * Implements the JSON document model: factories that wrap data in a Value, typed views of its
 * numbers, lookup, parsing, printing and sorting. Numbers stay text throughout and are converted
 * when asked for, so a parsed number prints as it was written. Parsing is handed to Reader and
 * printing to Writer, and equality is built on the printed text.
 */
#include "common/json/value.hpp"

#include <algorithm>
#include <charconv>

#include "common/json/float_text.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace common::json {
namespace {

bool is_integer_text(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  if (!is_integer_text(text)) return std::nullopt;
  Int n{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so the whole text must have been
  // consumed. A number too large for Int also gives nullopt, such as 18446744073709551616 read as
  // a 64-bit unsigned integer.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

Value Value::boolean(bool b) { return Value(Data{b}); }
Value Value::string(std::string text) { return Value(Data{std::move(text)}); }
// The Number wrapper keeps the text apart from a JSON string, which is also held as std::string.
// The text is stored unchecked and later printed without quotes.
Value Value::number_text(std::string text) { return Value(Data{Number{std::move(text)}}); }
Value Value::from_u64(std::uint64_t n) { return number_text(std::to_string(n)); }
Value Value::from_i64(std::int64_t n) { return number_text(std::to_string(n)); }
Value Value::from_f64(double x) {
  const std::string text = float_text(x);
  // A non-finite number becomes a real null value, not a Number whose text is "null", so is_null()
  // holds for it.
  return text == "null" ? Value() : number_text(text);
}
Value Value::array(Array elements) { return Value(Data{std::move(elements)}); }
Value Value::object(Object members) { return Value(Data{std::move(members)}); }

std::optional<std::uint64_t> Value::as_u64() const {
  const auto* n = as_number();
  // "-0" is refused here too, although as_i64() reads it as 0.
  if (!n || n->text.starts_with('-')) return std::nullopt;
  return parse_integer<std::uint64_t>(n->text);
}

std::optional<std::int64_t> Value::as_i64() const {
  const auto* n = as_number();
  if (!n) return std::nullopt;
  return parse_integer<std::int64_t>(n->text);
}

std::optional<double> Value::as_f64() const {
  const auto* n = as_number();
  if (!n) return std::nullopt;
  Reader in(n->text);
  double x = 0;
  if (!in.read_f64(x)) return std::nullopt;
  return x;
}

const Value* Value::find(std::string_view name) const {
  const auto* members = as_object();
  if (!members) return nullptr;
  // Searching from the back makes the last of repeated names win, the same choice sorted() makes.
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

Result<Value> Value::parse(std::string_view text) {
  Reader in(text);
  auto value = in.read_any();
  if (!value) return value;
  // Without this check, text after the first value would pass unnoticed, as in "1 2".
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

std::string Value::to_text(Layout layout) const {
  Writer out(layout);
  out.value(*this);
  return out.take();
}

Value Value::sorted() const {
  if (const auto* a = as_array()) {
    Array elements;
    elements.reserve(a->size());
    for (const auto& element : *a) elements.push_back(element.sorted());
    return array(std::move(elements));
  }
  const auto* o = as_object();
  if (!o) return *this;
  Object members;
  members.reserve(o->size());
  for (const auto& [name, member] : *o) members.emplace_back(name, member.sorted());
  // Names compare as unsigned bytes, so "B" comes before "a" and non-ASCII names follow ASCII
  // ones.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of equal names keep the later one, which stable sorting leaves last in its run.
  Object unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Only the next entry is compared, so members already moved out are not read again.
    // {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3, and b:1 is skipped.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    unique.push_back(std::move(members[i]));
  }
  return object(std::move(unique));
}

// Member order and number spelling count: 1 and 1.0 differ, as do objects listing the same members
// in another order. Compare sorted() copies to ignore member order.
bool operator==(const Value& a, const Value& b) { return a.to_text(Layout::kCompact) == b.to_text(Layout::kCompact); }

}  // namespace common::json
