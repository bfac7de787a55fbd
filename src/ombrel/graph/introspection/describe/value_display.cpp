/*
 * Turns property values into short texts and describes the shape of nested values.
 * value_display_compact chooses a form by the value's kind, and truncated_value_displays runs a
 * list of values through it and drops repeated texts. Shapes take a separate path:
 * infer_nested_shape starts the recursion of value_shape at depth 0, which ends at scalars, empty
 * containers or the depth limit.
 */
#include "ombrel/graph/introspection/describe/value_display.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>

#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Kind;
using datatypes::Value;

// Containers below this depth are shown as "...".
constexpr int kMaxShapeDepth = 3;
// ASCII, so its size in bytes is also its length in characters; cut_string relies on that.
constexpr std::string_view kEllipsis = "...";

// The byte length of the first `chars` Unicode scalar values of UTF-8 `text` (all of it when it
// holds fewer); a scalar's continuation bytes are never split off.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have 10 as their top bits and are not counted. For "aéb" and 2
    // characters, the third start byte is at offset 3, which is returned.
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char && seen++ == chars) return i;
  }
  return text.size();
}

std::string cut_string(std::string_view text, std::optional<std::size_t> limit) {
  // A limit of 3 or less leaves the text whole, which also keeps the subtraction below from
  // wrapping. With limit 5, "abcde" stays whole and "abcdef" becomes "ab...".
  if (!limit || *limit <= kEllipsis.size()) return std::string(text);
  if (prefix_bytes(text, *limit) == text.size()) return std::string(text);  // at most limit characters
  return std::string(text.substr(0, prefix_bytes(text, *limit - kEllipsis.size()))) + std::string(kEllipsis);
}

std::string timestamp_text(const datatypes::Timestamp& ts) {
  // The date goes through format_date, as for DateTime values, so both kinds write dates alike.
  return datatypes::format_date(ts.date) + " " + datatypes::format_timestamp(ts, "%H:%M:%S%.f");
}

std::string value_shape(const Value& value, int depth) {
  // Tested before the kind, so scalars are hidden too: integers inside four nested lists give
  // list<list<list<list<...>>>>.
  if (depth > kMaxShapeDepth) return std::string(kEllipsis);
  switch (value.kind()) {
    case Kind::UniqueId:
    case Kind::Int64: return "integer";
    case Kind::Float64: return "float";
    case Kind::String: return "string";
    case Kind::Boolean: return "boolean";
    case Kind::DateTime:
    case Kind::Timestamp: return "datetime";
    case Kind::Point: return "point";
    case Kind::Null: return "null";
    case Kind::NodeRef: return "noderef";
    case Kind::Duration: return "duration";
    case Kind::Node: return "node";
    case Kind::Relationship: return "relationship";
    case Kind::Path: return "path";
    case Kind::List: {
      const auto items = value.as_list();
      // Only the first element is looked at, so a list of 1 and "a" is shown as list<integer>.
      return items.empty() ? "list<?>" : "list<" + value_shape(items.front(), depth + 1) + ">";
    }
    case Kind::Map: {
      std::string entries;
      for (const auto& [key, entry] : value.as_map()) {
        // An empty `entries` marks the first pair, which takes no separator; an empty map gives
        // map{}.
        if (!entries.empty()) entries += ", ";
        entries += key + ": " + value_shape(entry, depth + 1);
      }
      return "map{" + entries + "}";
    }
  }
  return {};
}

}  // namespace

std::string value_display_compact(const Value& value, std::optional<std::size_t> limit) {
  switch (value.kind()) {
    case Kind::UniqueId: return std::to_string(value.as_unique_id());
    case Kind::Int64: return std::to_string(value.as_int64());
    case Kind::Float64: return datatypes::shortest_float_text(value.as_float64());
    case Kind::String: return cut_string(value.as_string(), limit);
    case Kind::Boolean: return value.as_boolean() ? "true" : "false";
    case Kind::DateTime: return datatypes::format_date(value.as_date_time());
    case Kind::Point:
      return fmt::format("({},{})", datatypes::shortest_float_text(value.as_point().lat),
                         datatypes::shortest_float_text(value.as_point().lon));
    case Kind::Null: return {};
    case Kind::NodeRef: return fmt::format("node#{}", value.as_node_ref());
    case Kind::Duration: {
      const auto& d = value.as_duration();
      return fmt::format("dur(M={},D={},S={})", d.months, d.days, d.seconds);
    }
    case Kind::Timestamp: return timestamp_text(value.as_timestamp());
    // These kinds leave the switch for the general formatter, where `limit` plays no part.
    case Kind::Node:
    case Kind::Relationship:
    case Kind::Path:
    case Kind::List:
    case Kind::Map: break;
  }
  return datatypes::format_value_with_timestamp(value, datatypes::kDisplayTimestampPattern);
}

std::vector<std::string> truncated_value_displays(std::span<const Value> values, std::optional<std::size_t> limit) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const Value& value : values) {
    std::string text = value_display_compact(value, limit);
    // Repeats are judged after cutting: with limit 5, "abcdef" and "abxyzw" both become "ab..."
    // and are kept once. The set takes its own copy before the text is moved away.
    if (seen.insert(text).second) kept.push_back(std::move(text));
  }
  return kept;
}

std::string infer_nested_shape(const Value& value) { return value_shape(value, 0); }

}  // namespace ombrel::graph::introspection::describe
