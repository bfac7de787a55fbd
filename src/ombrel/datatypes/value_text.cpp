/*
 * Turns a Value into text in three forms: display, plain and compact. Each form has a switch for
 * the kinds it words in its own way and passes the rest on: compact to raw_string, the other two
 * to common_text. Lists and maps recurse through the display form, so their elements read as
 * display text whichever form was asked for, and the timestamp pattern travels down with them.
 */
#include "ombrel/datatypes/value_text.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ombrel/datatypes/number_text.hpp"

namespace ombrel::datatypes {
namespace {

std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

std::string point_text(const Point& p) {
  return fmt::format("point({}, {})", shortest_float_text(p.lat), shortest_float_text(p.lon));
}

// The plain and compact forms use this; the display form spells out months, days and seconds.
std::string short_duration_text(const Duration& d) {
  return fmt::format("duration(M={}, D={}, S={})", d.months, d.days, d.seconds);
}

std::string node_text(const NodeValue& node) {
  // Doubled braces print as single ones: labels A and B with id 7 give (:A:B {id: 7}).
  return fmt::format("(:{} {{id: {}}})", fmt::join(node.labels, ":"), node.id);
}

std::string relationship_text(const RelValue& rel) {
  return fmt::format("[:{} {{id: {}, start: {}, end: {}}}]", rel.rel_type, rel.id, rel.start_id,
                     rel.end_id);
}

std::string list_text(std::span<const Value> items, std::string_view pattern) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += format_value_with_timestamp(items[i], pattern);
  }
  return out + "]";
}

std::string map_text(const PropMap& map, std::string_view pattern) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
    out += format_value_with_timestamp(value, pattern);
  }
  return out + "}";
}

// The texts all three forms share; the caller handles the kinds whose text differs.
std::string common_text(const Value& v, std::string_view pattern) {
  switch (v.kind()) {
    case Kind::UniqueId: return fmt::format("{}", v.as_unique_id());
    case Kind::Int64: return fmt::format("{}", v.as_int64());
    case Kind::Boolean: return v.as_boolean() ? "true" : "false";
    case Kind::Point: return point_text(v.as_point());
    case Kind::NodeRef: return fmt::format("node#{}", v.as_node_ref());
    case Kind::Node: return node_text(v.as_node());
    case Kind::Relationship: return relationship_text(v.as_relationship());
    case Kind::Path:
      return fmt::format("path(nodes={}, rels={})", v.as_path().nodes.size(),
                         v.as_path().rels.size());
    case Kind::List: return list_text(v.as_list(), pattern);
    case Kind::Map: return map_text(v.as_map(), pattern);
    // Kinds not named above go to the display form, whose own default leads back here. The two
    // switches must cover every Kind between them: one named in neither would bounce back and
    // forth without end.
    default: return format_value_with_timestamp(v, pattern);
  }
}

}  // namespace

std::string format_value_with_timestamp(const Value& v, std::string_view pattern) {
  switch (v.kind()) {
    case Kind::Float64:
      // NaN reads the same as a Null in this form.
      return std::isnan(v.as_float64()) ? "NULL" : fixed_float_text(v.as_float64(), 2);
    case Kind::String: return in_quotes(v.as_string());
    case Kind::DateTime: return in_quotes(format_date(v.as_date_time()));
    case Kind::Null: return "NULL";
    case Kind::Duration: {
      const Duration& d = v.as_duration();
      return fmt::format("duration(months={}, days={}, seconds={})", d.months, d.days, d.seconds);
    }
    case Kind::Timestamp: return in_quotes(format_timestamp(v.as_timestamp(), pattern));
    default: return common_text(v, pattern);
  }
}

std::string to_string(const Value& value) {
  return format_value_with_timestamp(value, kDisplayTimestampPattern);
}

std::string raw_string(const Value& v) {
  switch (v.kind()) {
    case Kind::Float64: return shortest_float_text(v.as_float64());
    case Kind::String: return std::string(v.as_string());
    case Kind::DateTime: return format_date(v.as_date_time());
    case Kind::Null: return "";
    case Kind::Duration: return short_duration_text(v.as_duration());
    // A space parts date and time here, while Timestamps inside a list or map get the T of
    // kFractionTimestampPattern.
    case Kind::Timestamp: return format_timestamp(v.as_timestamp(), "%Y-%m-%d %H:%M:%S%.f");
    default: return common_text(v, kFractionTimestampPattern);
  }
}

std::string format_value_compact(const Value& v) {
  switch (v.kind()) {
    case Kind::Float64: {
      const double f = v.as_float64();
      // Infinity equals its own truncation, so the finite test keeps it out of the one-decimal
      // branch. 3.0 counts as whole, 2.5 does not.
      const bool whole = std::isfinite(f) && std::trunc(f) == f;
      return whole ? fixed_float_text(f, 1) : shortest_float_text(f);
    }
    case Kind::Null: return "null";
    case Kind::Timestamp: return format_timestamp(v.as_timestamp(), kFractionTimestampPattern);
    // Just a top-level Null becomes "null": a list holding one passes through raw_string to the
    // display form and gives [NULL].
    default: return raw_string(v);
  }
}

}  // namespace ombrel::datatypes
